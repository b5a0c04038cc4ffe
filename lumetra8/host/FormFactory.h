#pragma once
// Application window classes by name: each window class registers how to make it, and a host object
// makes its application's windows by the class name it was given. A class that is not registered
// makes no window (the start is refused).
//
// GUI thread only.

#include <functional>
#include <string>

namespace lumetra8 {

class TNorPlugInForm;
class TPlugBase;

using TFormCreator = std::function<TNorPlugInForm*(TPlugBase& host)>;

// Registers (or replaces) the class.
void RegisterFormClass(const std::string& className, TFormCreator creator);
void UnregisterFormClass(const std::string& className);
bool IsFormClassRegistered(const std::string& className);
// A new window of the class, or null when the class is not registered.
TNorPlugInForm* CreateForm(const std::string& className, TPlugBase& host);

}  // namespace lumetra8
