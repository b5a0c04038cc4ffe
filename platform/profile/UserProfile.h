#pragma once
// The user profile folder and the settings folder below it, as every program of the suite finds them.

#include <filesystem>

namespace platform {

// $USERPROFILE when set and non-empty, else $HOME, else the current folder.
std::filesystem::path UserProfileDir();

// The profile folder's "Quelmar/Lumetra8" subfolder; created when `create` is true and it is missing.
std::filesystem::path SettingsDir(bool create = false);

}  // namespace platform

namespace platform {

// The folder of the running program's executable (from /proc/self/exe); empty when unknown.
std::filesystem::path ProgramDir();

// The program's read-only resources: <executable's folder>/../share/lumetra8. Writable data lies in
// the settings folder.
std::filesystem::path ProgramResourceDir();

}  // namespace platform
