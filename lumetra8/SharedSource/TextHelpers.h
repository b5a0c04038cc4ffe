#pragma once
// Small text routines shared by the settings store and the helpers above it.

#include <string>
#include <string_view>
#include <vector>

namespace lumetra8 {

// Clears `list` and fills it with `text` split the way a delimited string list splits: `delimiter`
// and every run of characters at or below the blank separate items, a double-quoted part is one item
// (a doubled quote inside stands for one quote), and two delimiters in a row give an empty item.
void SplitDelimited(char delimiter, std::string_view text, std::vector<std::string>& list);

// Removes leading and trailing characters at or below the blank.
std::string_view TrimBlanks(std::string_view text);

// Equality ignoring case for ASCII and Latin-1 letters (the names in settings files).
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// The key path with a trailing backslash when it is not empty and lacks one.
std::string WithTrailingBackslash(std::string path);

// ASCII letters in lower case; every other byte as it is.
std::string LowerAscii(std::string text);

// The text with its first "%s" replaced by `name` (the messages that name a device).
std::string WithName(std::string text, const std::string& name);

// 1 "Minutes", 2 "Hours  " (two trailing blanks, as the history files hold it), else "Seconds".
std::string TimeUnitName(int unit);

}  // namespace lumetra8
