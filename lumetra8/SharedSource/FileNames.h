#pragma once
// File-name helpers.

#include <filesystem>
#include <string>
#include <string_view>

#include "SharedSource/DateTimeValue.h"
#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

// Each of : / * ? > < | & " is replaced, at every occurrence, by `replacement`.
std::string ReplaceInvalidFileNameChars(std::string_view text, std::string_view replacement);

// The stem of an automatic file name: the first of Name (UseName), Caption (UseCaption) or the fixed
// text (UseFixedText), then "ddmmmyy" when AddDate and "hhnnss" when AddTime, without separators.
std::string ComposeAutoFileName(std::string_view caption, std::string_view name, const TFileNameOptions& options,
                                TDateTime now = NowDateTime());

// A folder ready for a file name to follow: a non-empty folder ends with "/"; empty stays empty.
std::string WithTrailingSlash(std::string folder);

// Whether something is there under that name; false also when that cannot be told.
bool FileExists(const std::filesystem::path& file);

}  // namespace lumetra8
