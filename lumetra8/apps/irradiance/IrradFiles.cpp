/*
 * Builds the text of the values file, appends rows to it on disk and chooses names for spectrum
 * files. Header and row must be made from the same parameter table, because AppendValues decides
 * by the header alone whether a row fits an existing file. Nothing is remembered here between
 * calls: the file number and the auto-save numbering belong to the caller and are updated through
 * references.
 */
#include "apps/irradiance/IrradFiles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "SharedSource/NumberText.h"
#include "SharedSource/Windows1252.h"
#include "atomicfile/AtomicFile.h"

namespace lumetra8::irradiance {

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr size_t kDateWidth = 15;
constexpr size_t kNameWidth = 15;
constexpr size_t kUnitWidth = 6;
// Equals name, space and unit in the header (15 + 1 + 6), so values stand under their titles
// unless a text is wider than its field.
constexpr size_t kValueWidth = 22;
constexpr int kValueDecimals = 4;
constexpr int kHighestValuesNumber = 1000000;

// Right-aligned in `width` bytes (never cut), as the values file has always been laid out.
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Conversion comes before padding, because Padded counts bytes: a character such as "²" takes two
// bytes in UTF-8 but one in Windows-1252.
std::string Win(std::string_view utf8) { return Utf8ToWin1252(utf8); }

bool Exists(const std::filesystem::path& file) {
  // With the error code a failed query does not throw; it reads as "does not exist".
  std::error_code ec;
  return std::filesystem::exists(file, ec);
}

// The first line of the file, without its line end; nothing when it cannot be read.
std::optional<std::string> FirstLine(const std::filesystem::path& file) {
  const std::optional<std::string> text = platform::ReadWholeFile(file);
  if (!text) return std::nullopt;
  const size_t end = text->find('\n');
  // The line keeps its CR LF, because AppendValues compares it with a header that ends in one. A
  // file without a line feed gives its whole text.
  std::string line = text->substr(0, end == std::string::npos ? text->size() : end + 1);
  return line;
}

}  // namespace

// Only the last extension is split off: "a.b.txt" and 3 give "a.b_3.txt".
std::filesystem::path ValuesFileOf(const std::filesystem::path& outputFile, int number) {
  return outputFile.parent_path() /
         (outputFile.stem().string() + "_" + std::to_string(number) + outputFile.extension().string());
}

int NextValuesFileNumber(const std::filesystem::path& outputFile, int from) {
  // A negative start counts as 0, and the limit ends the search at 1000000.
  int n = std::max(from, 0);
  while (n < kHighestValuesNumber && Exists(ValuesFileOf(outputFile, n))) ++n;
  return n;
}

std::string ValuesHeader(const TIrradParameters& table) {
  std::string line = Padded("Date", kDateWidth) + ";" + Padded("Time", kDateWidth) + ";";
  for (int id = 0; id < kIrradParameterCount; ++id)
    if (table[size_t(id)].InUse)
      line += Padded(Win(ParameterName(id)), kNameWidth) + " " + Padded(Win(ParameterUnit(id)), kUnitWidth) + ";";
  return line + kLineEnd;
}

std::string ValuesRow(const std::string& date, const std::string& time, const TIrradParameters& table,
                      char decimalSeparator) {
  std::string line = Padded(Win(date), kDateWidth) + ";" + Padded(Win(time), kDateWidth) + ";";
  // Skips the same entries in the same order as ValuesHeader, and an invalid value still fills its
  // column, so later values stay under their titles.
  for (const IrradParameter& e : table) {
    if (!e.InUse) continue;
    // A value the library did not give is no number to compute with.
    const std::string text = e.Status == kValid ? FormatFixed(e.Value, kValueDecimals, decimalSeparator) : "N.A.";
    line += Padded(text, kValueWidth) + ";";
  }
  return line + kLineEnd;
}

TFileResult AppendValues(const std::filesystem::path& outputFile, int& number, const std::string& header,
                         const std::string& row, std::filesystem::path* written) {
  std::filesystem::path file = ValuesFileOf(outputFile, number);
  if (Exists(file)) {
    const std::optional<std::string> first = FirstLine(file);
    // A file that cannot be read is treated like one with another header. If number 0 does not
    // match and 1 is taken, the row goes to number 2, which is then created below.
    if (!first || *first != header) {
      number = NextValuesFileNumber(outputFile, number + 1);
      file = ValuesFileOf(outputFile, number);
    }
  }
  // Set before the write, so the caller learns the intended file even when writing fails.
  if (written != nullptr) *written = file;
  std::string error;
  if (!Exists(file)) {
    // Header and first row go out in one atomic write, so a failure cannot leave a new file with
    // only a header.
    if (!platform::WriteFileAtomically(file, header + row, &error))
      return TFileResult::Failure("The values file " + file.string() + " could not be written: " + error);
    return TFileResult::Success();
  }
  if (!platform::AppendToExistingFile(file, row, error))
    return TFileResult::Failure("The values file " + file.string() + " could not be written: " + error);
  return TFileResult::Success();
}

std::string SpectrumExtension(uint8_t measType) {
  static constexpr std::array<const char*, 7> kExtensions{".Raw8", ".Rwd8", ".Abs8", ".Trm8",
                                                          ".Irr8", ".Rfl8", ".Rir8"};
  // Types above 6 fall back to ".Irr8".
  return measType < kExtensions.size() ? kExtensions[measType] : kExtensions[4];
}

std::optional<std::filesystem::path> AutoSpectrumFileName(const std::filesystem::path& folder, const std::string& stem,
                                                          uint8_t measType, TAutoSaveNumbering& numbering) {
  const std::string extension = SpectrumExtension(measType);
  const auto nameOf = [&](int q) {
    char digits[16];
    // Pads to four digits, so 7 gives "0007".
    std::snprintf(digits, sizeof digits, "%4.4d", q);
    return stem + digits + extension;
  };
  const int q = numbering.FirstFree(folder, stem + extension, nameOf);
  // A number outside 1..9999 counts as no free name.
  if (q <= 0 || q > kMaxSpectrumFileNumber) return std::nullopt;
  return folder / nameOf(q);
}

std::string WithIrr8Extension(const std::string& fileName) {
  std::string extension = std::filesystem::path(fileName).extension().string();
  // The cast to unsigned char matters because toupper is undefined for negative char values.
  // "scan.irr8" is kept as typed, while "scan.txt" becomes "scan.txt.IRR8".
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  return extension == kIrr8Extension ? fileName : fileName + kIrr8Extension;
}

}  // namespace lumetra8::irradiance
