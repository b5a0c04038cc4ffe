#pragma once
// File-name helpers.

#include <filesystem>
#include <functional>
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
// Whether the folder holds that name: a file, a folder or a link (a broken one too, since a write
// through it would land elsewhere).
bool NameInFolder(const std::filesystem::path& file);

// The one rule by which the program names a file it makes without asking for the name: a stem, then
// "_1", "_2", ... before the extension, the first name that nothing in the folder has (a link, even a
// broken one, counts) and no other user of names refuses; and a write that finds its name taken after
// all (made meanwhile) goes on to the next free name.
struct TFreeName {
  std::filesystem::path Folder;
  std::string Stem;
  std::string Extension;     // with its dot
  bool NumberFirst = false;  // begins with "_1": the bare name is the file the new one must not be taken for
};
// Refuses a name beyond the files that exist: a name in use elsewhere, or one a write found taken.
using TNameTaken = std::function<bool(const std::filesystem::path&)>;
// What a write under a name came to.
enum class TNameWrite { Written, Taken, Failed };

// Numbers after the stem go up to this; past it no name is free.
inline constexpr int kHighestFreeNameNumber = 9999;

// The first free name; empty when every name up to "_9999" is taken.
std::filesystem::path FreeFileName(const TFreeName& name, const TNameTaken& taken = {});
// Writes under the first free name; a name `write` finds taken sends it on to the next free one. The
// file written; empty when a write failed otherwise (`write` keeps why) or no name was left.
std::filesystem::path WriteUnderFreeName(const TFreeName& name,
                                         const std::function<TNameWrite(const std::filesystem::path&)>& write,
                                         const TNameTaken& taken = {});

}  // namespace lumetra8
