/*
 * Keeps colour measurements in a fixed-width Windows-1252 text file and exports them as CSV.
 * ResultFields is the one layout table: the header, the writing and the splitting of records take
 * their offsets or widths from it. Appending checks the header, pads a broken tail to a record
 * boundary and adds one record of constant length, which lets ReadRecord find a record by
 * arithmetic. ReadAllRecords loads the whole file into trimmed fields, and ExportCsv writes those
 * under a free file name.
 */
#include "apps/colour/ColourResultsFile.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "SharedSource/DebugLog.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/Windows1252.h"
#include "atomicfile/AtomicFile.h"

namespace lumetra8::colour {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFormatError = "Error in file format!";
constexpr std::string_view kLineEnd = "\r\n";

// The Windows-1252 bytes of a text, cut to the width and padded with blanks.
std::string TextColumn(const std::string& utf8, int width) {
  // Converted first because the width counts Windows-1252 bytes. Cutting the UTF-8 text instead
  // could split a character and shift the columns after it.
  std::string bytes = Utf8ToWin1252(utf8);
  // A line end inside a field would split the record in two when the file is read as lines.
  std::replace_if(
      bytes.begin(), bytes.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  bytes.resize(static_cast<size_t>(width), ' ');
  return bytes;
}

// The byte a whole file has at `position`: blanks inside the header and the records, their line ends,
// and the empty line after the header.
char PaddingByteAt(int64_t position) {
  if (position < kHeaderWidth) return ' ';
  if (position < kHeaderBytes) return "\r\n\r\n"[position - kHeaderWidth];
  const int64_t inRecord = (position - kHeaderBytes) % kRecordBytes;
  return inRecord < kRecordWidth ? ' ' : kLineEnd[inRecord - kRecordWidth];
}

// What the file lacks up to the end of the record (or header) it ends in.
std::string PaddingFor(int64_t size) {
  std::string padding;
  // Rounds up to the next record end; a size already on one needs no padding. With the 293-byte
  // records AppendRecord writes, a file 300 bytes past the header gives (300 + 292) / 293 = 2, so
  // the boundary lies 586 bytes past it and 286 bytes are added: 284 blanks and the line end.
  const int64_t boundary =
      size <= kHeaderBytes ? kHeaderBytes
                           : kHeaderBytes + ((size - kHeaderBytes + kRecordBytes - 1) / kRecordBytes) * kRecordBytes;
  for (int64_t p = size; p < boundary; ++p) padding += PaddingByteAt(p);
  return padding;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Quotes a field only if it holds the separator, a quote or a line end, and doubles the quotes
// inside: 5" tile becomes "5"" tile".
std::string CsvField(const std::string& field, char separator) {
  if (field.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// Decimals of -1 marks a field written as text. Each offset must be the previous offset plus its
// width, plus one if a blank follows: Comments at 32 with width 40 and no blank puts L at 72. The
// last field ends at 282 + 9 = 291, the record length. Changing a row makes existing files read
// wrongly.
const std::array<TResultField, kResultFieldCount>& ResultFields() {
  static const std::array<TResultField, kResultFieldCount> fields = {{
      {"Date", 0, 15, true, -1},       {"Time", 16, 15, true, -1},    {"Comments", 32, 40, false, -1},
      {"L", 72, 9, true, 2},           {"a", 82, 9, true, 2},         {"b", 92, 9, true, 2},
      {"h", 102, 9, true, 2},          {"c", 112, 9, true, 2},        {"X", 122, 9, true, 2},
      {"Y", 132, 9, true, 2},          {"Z", 142, 9, true, 2},        {"ReferenceColorProductID", 152, 40, false, -1},
      {"LRef", 192, 9, true, 2},       {"aRef", 202, 9, true, 2},     {"bRef", 212, 9, true, 2},
      {"dL", 222, 9, true, 2},         {"da", 232, 9, true, 2},       {"db", 242, 9, true, 2},
      {"dE", 252, 9, true, 3},         {"Channel", 262, 9, true, -1}, {"Illumin.", 272, 9, true, -1},
      {"Observer", 282, 9, false, -1},
  }};
  return fields;
}

const std::string& ResultsHeader() {
  static const std::string header = [] {
    std::string text;
    for (const TResultField& f : ResultFields()) {
      // Pads with blanks up to the column. It would also cut a title that ran past the next
      // offset, so a title has to fit its column.
      text.resize(static_cast<size_t>(f.Offset), ' ');
      text += f.Title;
    }
    return text;
  }();
  return header;
}

bool IsNumberField(int index) { return index >= 0 && index < kResultFieldCount && ResultFields()[index].Decimals >= 0; }

// Keeps a number inside its column by giving up precision. For width 9, 1234567.891 with two
// decimals is "1234567.89", ten characters, so the exponent form is tried with fewer and fewer
// digits until it fits. The text itself is cut only when no form fits.
std::string NumberField(double value, int decimals, int width, char decimalSeparator) {
  std::string text = FormatFixed(value, decimals, decimalSeparator);
  if (static_cast<int>(text.size()) <= width) return text;
  for (int digits = width; digits >= 1; --digits) {
    text = FormatExponent(value, digits, decimalSeparator);
    if (static_cast<int>(text.size()) <= width) return text;
  }
  return text.substr(0, static_cast<size_t>(width));
}

std::string FormatRecord(const TColourRecord& r, char decimalSeparator) {
  // Both arrays follow the order of ResultFields, with 0 or null as filler for the other kind. A
  // null may stand only where Decimals is 0 or more, because the loop dereferences the text of the
  // remaining fields.
  const std::array<double, kResultFieldCount> numbers = {
      0, 0, 0, r.L, r.a, r.b, r.H, r.C, r.X, r.Y, r.Z, 0, r.LRef, r.aRef, r.bRef, r.dL, r.da, r.db, r.dE, 0, 0, 0};
  const std::array<const std::string*, kResultFieldCount> texts = {
      &r.Date, &r.Time, &r.Comment, nullptr,      nullptr,       nullptr,    nullptr, nullptr,
      nullptr, nullptr, nullptr,    &r.ProductID, nullptr,       nullptr,    nullptr, nullptr,
      nullptr, nullptr, nullptr,    &r.Channel,   &r.Illuminant, &r.Observer};
  std::string line;
  line.reserve(kRecordWidth);
  for (int i = 0; i < kResultFieldCount; ++i) {
    const TResultField& f = ResultFields()[i];
    const std::string text =
        f.Decimals >= 0 ? NumberField(numbers[i], f.Decimals, f.Width, decimalSeparator) : std::string();
    line += f.Decimals >= 0 ? TextColumn(text, f.Width) : TextColumn(*texts[i], f.Width);
    if (f.Blank) line += ' ';
  }
  return line;
}

// Fields keep their padding here; TrimmedFields removes it. A line that ends early leaves the
// fields beyond its end empty.
TRecordFields SplitRecord(std::string_view line) {
  TRecordFields fields;
  for (int i = 0; i < kResultFieldCount; ++i) {
    const TResultField& f = ResultFields()[i];
    if (static_cast<size_t>(f.Offset) < line.size())
      fields[i] = Win1252ToUtf8(line.substr(static_cast<size_t>(f.Offset), static_cast<size_t>(f.Width)));
  }
  return fields;
}

TRecordFields TrimmedFields(const TRecordFields& fields) {
  TRecordFields trimmed;
  for (int i = 0; i < kResultFieldCount; ++i) trimmed[i] = Trimmed(fields[i]);
  return trimmed;
}

bool HasResultsHeader(std::string_view firstBytes) { return firstBytes.starts_with(kHeaderSignature); }

// A file too short for the signature, even an empty one, counts as foreign; one that cannot be
// opened is unreadable. The count stays 0 unless the state is Ok.
TResultsState ResultsFileState(const fs::path& file, int64_t& count) {
  count = 0;
  std::error_code ec;
  if (!fs::exists(file, ec)) return TResultsState::Missing;
  std::ifstream in(file, std::ios::binary);
  std::string first(kHeaderSignature.size(), '\0');
  if (!in || !in.read(first.data(), static_cast<std::streamsize>(first.size()))) {
    return in.is_open() ? TResultsState::ForeignHeader : TResultsState::Unreadable;
  }
  if (!HasResultsHeader(first)) return TResultsState::ForeignHeader;
  const auto size = static_cast<int64_t>(fs::file_size(file, ec));
  if (ec) return TResultsState::Unreadable;
  // The division drops an incomplete tail: 300 bytes of 293-byte records count as one record.
  count = size > kHeaderBytes ? (size - kHeaderBytes) / kRecordBytes : 0;
  return TResultsState::Ok;
}

TFileResult CreateResultsFile(const fs::path& file) {
  const std::string text = ResultsHeader() + std::string(kLineEnd) + std::string(kLineEnd);
  std::string error;
  // NoReplace makes creation fail when the file already exists, so earlier results are not
  // overwritten by a bare header.
  if (!platform::WriteFileAtomically(file, text, &error, platform::TCommitMode::NoReplace))
    return TFileResult::Failure("Cannot create " + file.string() + ": " + error);
  return TFileResult::Success();
}

TFileResult AppendRecord(const fs::path& file, const TColourRecord& record, char decimalSeparator, bool* padded) {
  if (padded != nullptr) *padded = false;
  int64_t count = 0;
  const TResultsState state = ResultsFileState(file, count);
  if (state == TResultsState::Missing) return TFileResult::Failure(file.string() + " does not exist!");
  if (state != TResultsState::Ok) return TFileResult::Failure(kFormatError);
  std::error_code ec;
  const auto size = static_cast<int64_t>(fs::file_size(file, ec));
  if (ec) return TFileResult::Failure("Cannot read " + file.string() + ": " + ec.message());
  // Without this, the new record would start in the middle of a broken one, and the offset
  // arithmetic would miss it and the records after it. The broken record stays in the file, filled
  // up with blanks.
  const std::string padding = PaddingFor(size);
  if (!padding.empty()) {
    WriteDebugLog("Colour results: " + file.string() + " ended inside a record after " + std::to_string(size) +
                  " bytes; padded with " + std::to_string(padding.size()) + " bytes");
    if (padded != nullptr) *padded = true;
  }
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << padding << FormatRecord(record, decimalSeparator) << kLineEnd;
  // Flushed before the test so that an error in writing the buffered bytes shows in the stream
  // state.
  out.flush();
  if (!out) return TFileResult::Failure("Cannot write " + file.string());
  return TFileResult::Success();
}

// Counts n from 0 and returns the fields untrimmed. A negative n, an n at or past the count, or a
// file that is not a results file gives nothing.
std::optional<TRecordFields> ReadRecord(const fs::path& file, int64_t n) {
  int64_t count = 0;
  if (n < 0 || ResultsFileState(file, count) != TResultsState::Ok || n >= count) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  in.seekg(kHeaderBytes + n * kRecordBytes);
  std::string line(kRecordWidth, '\0');
  if (!in.read(line.data(), kRecordWidth)) return std::nullopt;
  return SplitRecord(line);
}

TFileResult ReadAllRecords(const fs::path& file, std::vector<TRecordFields>& records) {
  records.clear();
  int64_t count = 0;
  const TResultsState state = ResultsFileState(file, count);
  if (state == TResultsState::Missing) return TFileResult::Failure(file.string() + " does not exist!");
  if (state != TResultsState::Ok) return TFileResult::Failure(kFormatError);
  std::string error;
  const std::optional<std::string> bytes = platform::ReadWholeFile(file, &error);
  if (!bytes) return TFileResult::Failure("Cannot read " + file.string() + ": " + error);
  // Checked again on the bytes actually read, since the file may have changed after
  // ResultsFileState looked at it.
  if (!HasResultsHeader(*bytes)) return TFileResult::Failure(kFormatError);
  for (int64_t n = 0;; ++n) {
    const int64_t start = kHeaderBytes + n * kRecordBytes;
    // Only the record's text has to be complete, not its line end, so a last record lacking just
    // the line end is still taken, although ResultsFileState does not count it.
    if (start + kRecordWidth > static_cast<int64_t>(bytes->size())) break;
    records.push_back(TrimmedFields(SplitRecord(std::string_view(*bytes).substr(start, kRecordWidth))));
  }
  return TFileResult::Success();
}

// With a decimal comma, a number such as 52,31 would contain the separator and need quoting, so
// the semicolon is used.
char CsvSeparator(char decimalSeparator) { return decimalSeparator == '.' ? ',' : ';'; }

// Writes no title row; each record becomes one line, and no records give an empty text.
std::string CsvText(const std::vector<TRecordFields>& records, char separator) {
  std::string text;
  for (const TRecordFields& fields : records) {
    for (int i = 0; i < kResultFieldCount; ++i) {
      text += CsvField(fields[i], separator);
      text += i + 1 < kResultFieldCount ? std::string(1, separator) : std::string(kLineEnd);
    }
  }
  return text;
}

fs::path ExportFileName(const fs::path& resultsFile, const std::string& stamp, const std::string& extension) {
  fs::path stem = resultsFile;
  // Removes only the last extension and keeps the folder: run.a.txt with stamp S and extension
  // .csv becomes run.a_S.csv.
  stem.replace_extension();
  return fs::path(stem.string() + "_" + stamp + extension);
}

TFileResult ExportCsv(const fs::path& resultsFile, const fs::path& target, char decimalSeparator, fs::path* written) {
  std::vector<TRecordFields> records;
  if (TFileResult read = ReadAllRecords(resultsFile, records); !read) return read;
  const std::string text = Utf8ToWin1252(CsvText(records, CsvSeparator(decimalSeparator)));
  std::string error = "every name is taken";
  // The writer reads errno directly after a failed write, before another call can change it. Any
  // failure other than an existing name ends the search, and an empty path reports that nothing
  // was written.
  const fs::path file = WriteUnderFreeName(
      {target.parent_path(), target.stem().string(), target.extension().string()}, [&](const fs::path& candidate) {
        if (platform::WriteFileAtomically(candidate, text, &error, platform::TCommitMode::NoReplace))
          return TNameWrite::Written;
        // Only a name taken meanwhile tries the next.
        return errno == EEXIST ? TNameWrite::Taken : TNameWrite::Failed;
      });
  if (file.empty()) return TFileResult::Failure("Cannot write " + target.string() + ": " + error);
  if (written != nullptr) *written = file;
  return TFileResult::Success();
}

}  // namespace lumetra8::colour
