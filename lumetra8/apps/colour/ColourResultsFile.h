#pragma once
// The colour results file: a fixed-width text file (Windows-1252, lines ending CR LF) with a header
// line, an empty line, and one 291-character record per saved colour, so that record n starts at
// byte 294 + 293 n and a browser can seek straight to it. Every field is cut to its column, so one
// wide value never shifts the columns after it or the record arithmetic.
//
// The CSV and spreadsheet exports read the records back from here. Nothing here consults the process
// locale: the decimal separator, the date and the time arrive as arguments.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/FileResult.h"

namespace lumetra8::colour {

inline constexpr int kResultFieldCount = 22;
inline constexpr int kHeaderWidth = 290;
inline constexpr int64_t kHeaderBytes = 294;  // the header, CR LF, and an empty line
inline constexpr int kRecordWidth = 291;
inline constexpr int64_t kRecordBytes = 293;  // with CR LF
// A file is a colour results file when it starts with these 40 characters.
inline constexpr std::string_view kHeaderSignature = "Date            Time            Comments";

struct TResultField {
  const char* Title;  // the header's title
  int Offset;
  int Width;     // without the blank that follows
  bool Blank;    // a blank follows the field
  int Decimals;  // a number with that many decimals; -1 for text
};
const std::array<TResultField, kResultFieldCount>& ResultFields();
// The 290-character header line.
const std::string& ResultsHeader();

// One saved colour, in file order. Texts in UTF-8.
struct TColourRecord {
  std::string Date;
  std::string Time;
  std::string Comment;
  double L = 0, a = 0, b = 0, H = 0, C = 0, X = 0, Y = 0, Z = 0;
  std::string ProductID;
  double LRef = 0, aRef = 0, bRef = 0, dL = 0, da = 0, db = 0, dE = 0;
  std::string Channel;
  std::string Illuminant;
  std::string Observer;
};

using TRecordFields = std::array<std::string, kResultFieldCount>;

// A number in at most `width` characters with the decimal separator: fixed with `decimals` decimals
// when that fits, else the exponent form with as many digits as fit (never cut inside the number).
std::string NumberField(double value, int decimals, int width, char decimalSeparator);
// The 291 bytes of a record (Windows-1252), without the line end.
std::string FormatRecord(const TColourRecord& record, char decimalSeparator);
// The record's 22 fields cut at their columns, not trimmed, in UTF-8. A shorter line gives empty or
// short fields.
TRecordFields SplitRecord(std::string_view line);
// The fields without their surrounding blanks.
TRecordFields TrimmedFields(const TRecordFields& fields);

enum class TResultsState { Ok, Missing, ForeignHeader, Unreadable };

// The file's state and record count ((size - 294) / 293, rounded down).
TResultsState ResultsFileState(const std::filesystem::path& file, int64_t& count);
// True when the text starts as a results file's header does.
bool HasResultsHeader(std::string_view firstBytes);
// Creates a new results file (header, CR LF, empty line) unless a file of that name exists.
TFileResult CreateResultsFile(const std::filesystem::path& file);
// Appends one record. A file that ends inside a record (a crash during a save) is first padded with
// blanks to the next record boundary, so the counts stay right; `padded` tells whether it was.
TFileResult AppendRecord(const std::filesystem::path& file, const TColourRecord& record, char decimalSeparator,
                         bool* padded = nullptr);
// Record n (from 0), or nothing when the file does not hold it.
std::optional<TRecordFields> ReadRecord(const std::filesystem::path& file, int64_t n);
// Every whole record, trimmed; fails on a missing file or a foreign header ("Error in file format!").
TFileResult ReadAllRecords(const std::filesystem::path& file, std::vector<TRecordFields>& records);

// The CSV text of the records: one line per record, fields separated by `separator`, a field that
// holds the separator, a quote or a line end quoted (quotes doubled), lines ending CR LF.
std::string CsvText(const std::vector<TRecordFields>& records, char separator);
// "," with the decimal point, ";" with a decimal comma, so the numbers keep their separator.
char CsvSeparator(char decimalSeparator);
// The export names: the results file without its extension + "_" + stamp + extension (".csv",
// ".xlsx"); the stamp is year, month, day, hour, minute, second as 14 digits.
std::filesystem::path ExportFileName(const std::filesystem::path& resultsFile, const std::string& stamp,
                                     const std::string& extension);
// Writes the CSV export of the results file; nothing is created when the results file is not one. The
// program names the file itself, so it never replaces one: `target` when that name is free, else the
// first free one with "_1", "_2", ... before the extension (two exports within one second). `written`,
// when given, gets the file written.
TFileResult ExportCsv(const std::filesystem::path& resultsFile, const std::filesystem::path& target,
                      char decimalSeparator, std::filesystem::path* written = nullptr);

// Which fields of a record are numbers (exported as numbers to a workbook).
bool IsNumberField(int index);

}  // namespace lumetra8::colour
