#pragma once
// The user profile folder and the settings folder below it, as every program of the suite finds them.

#include <filesystem>

namespace platform {

// $USERPROFILE when set and non-empty, else $HOME, else the current folder.
std::filesystem::path UserProfileDir();

// The profile folder's "Quelmar/Lumetra8" subfolder; created when `create` is true and it is missing.
std::filesystem::path SettingsDir(bool create = false);

}  // namespace platform
