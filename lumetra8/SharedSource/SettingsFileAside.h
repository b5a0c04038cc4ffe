#pragma once
// Keeping a damaged settings file: the settings store moves a file it cannot read aside under a
// ".bad" name (SetAsideUnreadableSettingsFile in XMLLib.h); readers of settings files of other kinds
// hand theirs to the same step.

#include <filesystem>
#include <string>

namespace lumetra8 {

// Moves a settings file that its reader found damaged for `why` aside under an unused ".bad" name
// beside it, so that the next save writes a new file and the old one is kept. Returns what to tell
// the user (the file, why, where it was kept, that defaults are used), or empty when there is no file.
// A path that is not a regular file is left alone (and the message says the file is not written).
std::string SetAsideSettingsFile(const std::filesystem::path& fileName, const std::string& why);

}  // namespace lumetra8
