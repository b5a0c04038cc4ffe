#pragma once
// Names the spectrum window gives its files: automatic save names, the length limit of the save
// dialogs, and the names of ASCII exports of several series.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra8 {

class TAutoSaveNumbering;

inline constexpr int kHighestAutoNumber = 9999;
inline constexpr size_t kMaxFileNameLength = 200;

// stem + four zero-filled digits + extension.
std::string AutoNameOf(std::string_view stem, int number, std::string_view extension);

// The first free automatic name in the folder, numbered 1..9999; nothing when all are taken or the
// folder cannot be listed. The stem comes from the window's caption and the experiment name, so it is
// made a safe name part: a caption "a/b" stays inside the folder.
std::optional<std::filesystem::path> NextAutoSaveName(TAutoSaveNumbering& numbering,
                                                      const std::filesystem::path& folder, std::string_view stem,
                                                      std::string_view extension);

// Whether a chosen file name (without its folder) is too long for the save dialogs.
bool FileNameTooLong(const std::filesystem::path& chosen);
std::string FileNameTooLongText();

// The file of one series of an ASCII export. With one series shown the chosen name is used as it is;
// otherwise folder + base + "_" + serial (+ "_" + the loaded file's base name) + ".txt".
struct TAsciiNameInput {
  std::filesystem::path Chosen;
  int ShownSeries = 1;
  std::string Serial;
  std::string LoadedFileName;  // empty for a live series
};
std::filesystem::path AsciiExportFileName(const TAsciiNameInput& input);
// folder + base + "_merged.txt" (live) or folder + the loaded file's base name + ".txt".
std::filesystem::path MergedAsciiFileName(const std::filesystem::path& chosen, const std::string& loadedFileName);

// ".RTF" appended unless the upper-cased extension already is it.
std::filesystem::path RtfReportFileName(const std::filesystem::path& chosen);

}  // namespace lumetra8
