#pragma once
// Conversion of folders of previous-version spectrum files into native files or store-to-RAM files:
// the list of a folder's files by kind, its compact view, and the conversion runs. The converter
// window shows and drives these; they touch no widget.
//
// A file that cannot be listed or imported never stops a listing or a conversion: it is skipped and
// named in the result.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumetra8 {

// Kinds 0..5: ".REF", ".DRK", ".ROH", ".ABS", ".TRM", ".IRR".
inline constexpr int kNor7KindCount = 6;
using TNor7Kinds = std::array<bool, kNor7KindCount>;
inline constexpr TNor7Kinds kAllNor7Kinds{true, true, true, true, true, true};

struct TNor7File {
  std::string FileName;  // with folder
  std::string Ext;       // upper case
  int Kind = 0;
  std::string BaseName;  // without folder and extension
  int Number = 0;        // kinds 2..5: the last four characters of BaseName as a number, else 0
  // The name files of one run share: BaseName without its four trailing digits (kinds 2..5).
  std::string RunName() const;
};

struct TNor7Listing {
  std::vector<TNor7File> Files;         // sorted by run name (letter case aside), kind and Number
  std::vector<std::string> Unreadable;  // entries of a listed kind that are no readable file
};

// The folder's previous-version files of the checked kinds. A folder that cannot be read gives an
// empty listing with the folder named as unreadable.
TNor7Listing ListNor7Folder(const std::filesystem::path& folder, const TNor7Kinds& kinds = kAllNor7Kinds);

// One line of the list: a file, or in the compact view a run of files of equal base name and kind.
struct TNor7Line {
  std::string Text;
  size_t First = 0;
  size_t Count = 1;
};
std::vector<TNor7Line> Nor7Lines(const std::vector<TNor7File>& files, bool compact);
std::string Nor7CountText(size_t count);

// The output extension by measurement type code (".RAW8" .. ".TMP8").
std::string Nor7OutputExtension(int measType);
// The measurement type code of a kind.
int Nor7MeasType(int kind);

struct TNor7Options {
  std::string OutputFolder;  // with a trailing separator
  bool UseFreeName = false;
  std::string FreeName = "NewName";
  bool NewComment = false;
  std::string Comment;  // its first line is taken, at most 128 characters
};

struct TNor7Result {
  int Converted = 0;                // files written
  std::vector<std::string> Failed;  // files not converted, each with the reason
  bool Ok() const { return Failed.empty() && Converted > 0; }
  // "Conversion done", or the failed files after "Conversion failed for these files:\r".
  std::string Report() const;
};

using TNor7Progress = std::function<void(int percent)>;

// One native file per entry: name (free or base), number "%4.4d", "_Ref" or "_Dark" for reference and
// dark files, and the extension of the measurement type. A source whose output name was already
// written by this conversion is not converted and listed; nothing written is replaced.
TNor7Result ConvertNor7Files(const std::vector<TNor7File>& files, const TNor7Options& options,
                             const TNor7Progress& progress = {});
// One store-to-RAM file per run: every file of the work list with equal run name and kind, by number (a
// run of one too), named after its first file, with "_Ref", "_Dark", "_Abs", "_Trm" or "_Irr" for kinds
// other than raw data. A member that cannot be imported, or whose serial, first or last pixel or
// measurement type differs from the run's first file, is left out and listed; no run replaces another's
// output.
TNor7Result ConvertNor7StoreToRam(const std::vector<TNor7File>& files, const TNor7Options& options,
                                  const TNor7Progress& progress = {});

}  // namespace lumetra8
