#pragma once
// "buttons.ini" in the settings folder: which quick-access buttons the user keeps on the tool bar.
// Section "QAT", one key "button<i>" per button in tool bar order, "1" shown and "0" hidden. A missing
// file or key shows the button, and so does a value that is no whole number (the way the Windows
// programs of the suite read a Boolean), so a damaged file never hides buttons the user cannot get
// back. Qt-free.

#include <filesystem>
#include <string>
#include <vector>

namespace lumetra8 {

inline constexpr const char* kButtonIniName = "buttons.ini";
inline constexpr const char* kButtonIniSection = "QAT";
inline constexpr int kQuickAccessButtonCount = 5;

// The key of button `index`: "button0", "button1", ...
std::string ButtonIniKey(int index);

// The state of `count` buttons; every button shown when the file is missing or cannot be read.
std::vector<bool> ReadButtonIni(const std::filesystem::path& file, int count);

// Writes one key per button and keeps every other line of the file. False, with `error` set, when
// nothing was written: an existing file that cannot be read is never replaced, and a failed write
// leaves the old file as it was.
bool WriteButtonIni(const std::filesystem::path& file, const std::vector<bool>& shown, std::string* error = nullptr);

}  // namespace lumetra8
