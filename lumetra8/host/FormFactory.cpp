/*
 * Maps class names to creator functions, so that a window can be made from its name alone.
 */
#include "host/FormFactory.h"

#include <map>

namespace lumetra8 {

namespace {

// Built on first use, so registering during static initialisation finds the map ready.
std::map<std::string, TFormCreator>& Classes() {
  static std::map<std::string, TFormCreator> classes;
  return classes;
}

}  // namespace

void RegisterFormClass(const std::string& className, TFormCreator creator) {
  Classes()[className] = std::move(creator);
}

void UnregisterFormClass(const std::string& className) { Classes().erase(className); }

bool IsFormClassRegistered(const std::string& className) { return Classes().count(className) != 0; }

TNorPlugInForm* CreateForm(const std::string& className, TPlugBase& host) {
  const auto it = Classes().find(className);
  // A class registered with an empty creator also makes no window.
  if (it == Classes().end() || !it->second) return nullptr;
  return it->second(host);
}

}  // namespace lumetra8
