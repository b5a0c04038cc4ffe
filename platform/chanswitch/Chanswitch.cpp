#include "chanswitch/chanswitch.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Tell(char* reason, size_t reasonSize, const std::string& text) {
  if (reason == nullptr || reasonSize == 0) return;
  size_t n = std::min(text.size(), reasonSize - 1);
  std::memcpy(reason, text.data(), n);
  reason[n] = '\0';
}

template <class F>
bool Take(void* library, const char* name, F& slot, std::string& missing) {
  // dlsym on the library's own handle: a name the library lacks is missing, even when another
  // library of the process (the motor library) defines it.
  void* address = ::dlsym(library, name);
  if (address == nullptr) {
    missing += missing.empty() ? name : std::string(", ") + name;
    return false;
  }
  slot = reinterpret_cast<F>(address);
  return true;
}

}  // namespace

void* chanswitch_Open(ChanswitchCalls* calls, char* reason, size_t reasonSize) {
  if (calls == nullptr) {
    Tell(reason, reasonSize, "no table for the calls");
    return nullptr;
  }
  *calls = ChanswitchCalls{};
  const char* path = std::getenv(CHANSWITCH_ENVIRONMENT_VARIABLE);
  if (path == nullptr || *path == '\0') {
    Tell(reason, reasonSize, std::string(CHANSWITCH_ENVIRONMENT_VARIABLE) + " is not set");
    return nullptr;
  }
  ::dlerror();
  void* library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = ::dlerror();
    Tell(reason, reasonSize, std::string("cannot load ") + path + ": " + (error ? error : "unknown error"));
    return nullptr;
  }
  ChanswitchCalls found{};
  std::string missing;
  bool complete = Take(library, "MPX_Init", found.MPX_Init, missing);
  complete = Take(library, "MPX_GotoReference", found.MPX_GotoReference, missing) && complete;
  complete = Take(library, "MPX_Goto", found.MPX_Goto, missing) && complete;
  complete = Take(library, "MPX_Close", found.MPX_Close, missing) && complete;
  if (!complete) {
    ::dlclose(library);
    Tell(reason, reasonSize, std::string(path) + " lacks " + missing);
    return nullptr;
  }
  *calls = found;
  return library;
}

void chanswitch_Release(void* library) {
  if (library != nullptr) ::dlclose(library);
}
