/*
 * Builds file names without creating or writing a file; at most the folder is looked at through
 * the numbering object. Automatic saving goes through NextAutoSaveName, which makes the stem safe
 * once and builds both the candidates and the final path with AutoNameOf. The export and report
 * functions start from the path the user chose and change only its last component.
 */
#include "spectrum/window/SpectrumFileNaming.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "files/AutoSaveNumbering.h"
#include "files/SpectrumFileNames.h"

namespace lumetra8 {

// The precision pads with zeros but never cuts: 7 gives "0007", while 12345 would give five
// digits.
std::string AutoNameOf(std::string_view stem, int number, std::string_view extension) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%4.4d", number);
  return std::string(stem) + digits + std::string(extension);
}

std::optional<std::filesystem::path> NextAutoSaveName(TAutoSaveNumbering& numbering,
                                                      const std::filesystem::path& folder, std::string_view stem,
                                                      std::string_view extension) {
  const std::string safeStem = FileNamePart(stem);
  const std::string ext(extension);
  // The "\x1f" between stem and extension keeps keys distinct: "ab" with "c" and "a" with "bc"
  // would otherwise both read "abc".
  const int number =
      numbering.FirstFree(folder, safeStem + "\x1f" + ext, [&](int n) { return AutoNameOf(safeStem, n, ext); });
  // Anything outside 1..9999 counts as no free name, which also keeps the number at four digits.
  if (number <= 0 || number > kHighestAutoNumber) return std::nullopt;
  return folder / AutoNameOf(safeStem, number, ext);
}

bool FileNameTooLong(const std::filesystem::path& chosen) {
  return chosen.filename().string().size() > kMaxFileNameLength;
}

std::string FileNameTooLongText() {
  char text[128];
  std::snprintf(text, sizeof text, "Filename too long, maximum filename length is %d characters",
                static_cast<int>(kMaxFileNameLength));
  return text;
}

std::filesystem::path AsciiExportFileName(const TAsciiNameInput& input) {
  if (input.ShownSeries <= 1) return input.Chosen;
  // The chosen extension is dropped: "run.dat" with serial "S1" and loaded file "old.Raw8" becomes
  // "run_S1_old.txt", provided FileNamePart leaves the parts unchanged.
  std::string name = input.Chosen.stem().string() + "_" + FileNamePart(input.Serial);
  if (!input.LoadedFileName.empty())
    name += "_" + FileNamePart(std::filesystem::path(input.LoadedFileName).stem().string());
  return input.Chosen.parent_path() / (name + ".txt");
}

std::filesystem::path MergedAsciiFileName(const std::filesystem::path& chosen, const std::string& loadedFileName) {
  if (loadedFileName.empty()) return chosen.parent_path() / (chosen.stem().string() + "_merged.txt");
  // Here the loaded file's name replaces the chosen one, so only the folder of the chosen path
  // survives.
  return chosen.parent_path() / (FileNamePart(std::filesystem::path(loadedFileName).stem().string()) + ".txt");
}

std::filesystem::path RtfReportFileName(const std::filesystem::path& chosen) {
  std::string ext = chosen.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (ext == ".RTF") return chosen;
  // Appending instead of replacing keeps names with dots whole: "report.v2" becomes
  // "report.v2.RTF", while "report.rtf" is returned above with its case untouched.
  return std::filesystem::path(chosen.string() + ".RTF");
}

}  // namespace lumetra8
