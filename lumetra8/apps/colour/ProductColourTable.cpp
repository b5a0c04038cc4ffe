/*
 * Reads, extends and rewrites the product colour table as lines of Windows-1252 text, while ids
 * are held in UTF-8. One line parser serves both adding a product and loading the grid, so both
 * agree on what a product, its id and a readable line are. Adding works on the raw lines and keeps
 * the other products' bytes; the grid route goes from LoadTableGrid through the dialog's cells to
 * TableText, which rebuilds the file from rows. The last function stores a chosen reference in an
 * ini file.
 */
#include "apps/colour/ProductColourTable.h"

#include <fstream>
#include <system_error>

#include "SharedSource/NumberText.h"
#include "SharedSource/Windows1252.h"
#include "atomicfile/AtomicFile.h"
#include "ini/IniFile.h"

namespace lumetra8::colour {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr int kUnusedNumbers = 16;

struct TRawLine {
  std::string Text;    // without the line end
  std::string Ending;  // "\r\n", "\n" or "" for an unterminated last line
};

// Text and Ending of the lines, joined in order, give the input bytes back, which lets an
// overwrite leave the other lines alone. "a\r\nb" gives a with CR LF and b with an empty ending; a
// final line end adds no empty line after it.
std::vector<TRawLine> SplitLines(const std::string& bytes) {
  std::vector<TRawLine> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t newline = bytes.find('\n', start);
    if (newline == std::string::npos) {
      lines.push_back({bytes.substr(start), ""});
      break;
    }
    size_t end = newline;
    // The check against start keeps an empty line from looking at a byte before it, which for the
    // first line would lie outside the string.
    if (end > start && bytes[end - 1] == '\r') --end;
    lines.push_back({bytes.substr(start, end - start), bytes.substr(end, newline + 1 - end)});
    start = newline + 1;
  }
  return lines;
}

std::string Cell(double value, char decimalSeparator) { return FormatFixed(value, 3, decimalSeparator); }

}  // namespace

TTableLine ParseTableLine(const std::string& line) {
  TTableLine t;
  t.Text = line;
  t.Product = line.size() > kIgnoredLineLength;
  // The first marker ends the numbers, so later ones belong to the id: "X12X" gives "12X".
  const size_t marker = line.find_first_of("Xx");
  if (marker == std::string::npos) return t;
  t.HasMarker = true;
  t.Id = Win1252ToUtf8(std::string_view(line).substr(marker + 1));
  std::vector<float> values;
  // Starts as a failure, and a conversion error is turned into one, so a bad line marks itself
  // instead of ending the whole load.
  bool failed = true;
  try {
    ParseNumberList(kTableNumbers, std::string_view(line).substr(0, marker), values, failed);
  } catch (const ConversionError&) {
    failed = true;
  }
  t.NumbersRead = !failed;
  if (values.size() >= 3) {
    t.L = values[0];
    t.a = values[1];
    t.b = values[2];
  }
  return t;
}

// Three values and 16 zeros make the 19 numbers ParseTableLine asks for, and the zeros alone fill
// 112 characters, so the line is always longer than the 40 that would have it ignored.
std::string AddedLine(const std::string& L, const std::string& a, const std::string& b, const std::string& id) {
  std::string line = L + "     " + a + "     " + b + "     ";
  for (int i = 0; i < kUnusedNumbers; ++i) line += "0.00   ";
  return line + "X" + id;
}

std::string DialogLine(const std::string& L, const std::string& a, const std::string& b, const std::string& id) {
  std::string line = L + "     " + a + "     " + b + "     ";
  for (int i = 0; i < kUnusedNumbers; ++i) line += "0.0     ";
  return line + "X" + id;
}

// Walks the lines until one decides the result: a product line without a marker, the id itself, or
// a line whose numbers fail. Faults below a matching id are therefore never seen, and the id is
// compared before the numbers are judged, so a product with unreadable numbers can still be
// overwritten. Only a scan that reaches the end appends.
TAddResult AddReferenceToTable(const fs::path& table, const std::string& LText, const std::string& aText,
                               const std::string& bText, const std::string& id, const std::array<double, 3>& swatch,
                               const TAskOverwrite& askOverwrite) {
  if (id.empty()) return {kNoProductId, "Product cannot be added to table, please enter ProductID", true};
  // One product per line: an id with a line end would make a second, broken line.
  if (id.find_first_of("\r\n") != std::string::npos)
    return {kNoProductId, "Product cannot be added to table, the ProductID must be one line", true};
  std::error_code ec;
  if (!fs::exists(table, ec)) return {kNoTable, "Product Color Table file:" + table.string() + " not found", true};
  std::string error;
  const std::optional<std::string> bytes = platform::ReadWholeFile(table, &error);
  if (!bytes) return {kNoTable, "Product Color Table file:" + table.string() + " not found (" + error + ")", true};

  const std::string newLine = Utf8ToWin1252(AddedLine(LText, aText, bText, id));
  std::vector<TRawLine> lines = SplitLines(*bytes);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    const TTableLine line = ParseTableLine(lines[i].Text);
    if (!line.Product) continue;
    if (!line.HasMarker)
      return {kMissingMarker,
              "Missing reference character (X) to identify ProductID in line " + number +
                  " of Product Color Table file " + table.string(),
              true};
    // Compared in UTF-8, exactly: a difference in case or a trailing blank makes a different id.
    if (line.Id == id) {
      const TOverwriteQuestion question{.Id = id,
                                        .LInTable = line.L,
                                        .aInTable = line.a,
                                        .bInTable = line.b,
                                        .LNew = LText,
                                        .aNew = aText,
                                        .bNew = bText,
                                        .LSwatch = swatch[0],
                                        .aSwatch = swatch[1],
                                        .bSwatch = swatch[2]};
      // Without a callback the answer is no.
      if (!askOverwrite || !askOverwrite(question)) return {kNotOverwritten, {}, false};
      lines[i].Text = newLine;
      std::string text;
      for (const TRawLine& l : lines) text += l.Text + l.Ending;
      if (!platform::WriteFileAtomically(table, text, &error))
        return {kNoTable, "Cannot write " + table.string() + ": " + error, true};
      return {kAdded, {}, false};
    }
    if (!line.NumbersRead)
      return {kUnreadableLine, "Error in line  " + number + " of Product Color Table file " + table.string(), true};
  }

  // An unterminated last line is ended first, or the new product would join it.
  const bool unterminated = !lines.empty() && lines.back().Ending.empty();
  std::ofstream out(table, std::ios::binary | std::ios::app);
  if (unterminated) out << kLineEnd;
  out << newLine << kLineEnd;
  // Flushed before the test, since a full disk may show only when the buffered bytes are written.
  out.flush();
  if (!out) return {kNoTable, "Cannot write " + table.string(), true};
  return {kAdded, "ProductID:" + id + " has been added to Product Color Table:" + table.string(), false};
}

TTableGrid LoadTableGrid(const fs::path& table, char decimalSeparator) {
  TTableGrid grid;
  std::error_code ec;
  const std::optional<std::string> bytes = fs::exists(table, ec) ? platform::ReadWholeFile(table) : std::nullopt;
  if (!bytes) {
    grid.Missing = true;
    return grid;
  }
  for (const TRawLine& raw : SplitLines(*bytes)) {
    TTableRow row;
    row.Line = raw.Text;
    const TTableLine line = ParseTableLine(raw.Text);
    if (line.Product) {
      row.Filled = true;
      row.Readable = line.HasMarker && line.NumbersRead;
      row.Id = line.HasMarker ? line.Id : "None";
      if (line.NumbersRead) {
        row.L = Cell(line.L, decimalSeparator);
        row.a = Cell(line.a, decimalSeparator);
        row.b = Cell(line.b, decimalSeparator);
      } else {
        row.L = row.a = row.b = "0";
        grid.BadLines.push_back(static_cast<int>(grid.Rows.size()) + 1);
      }
    }
    grid.Rows.push_back(std::move(row));
  }
  return grid;
}

std::optional<std::array<double, 3>> RowValues(const std::string& L, const std::string& a, const std::string& b,
                                               char decimalSeparator) {
  std::array<double, 3> values{};
  const std::array<const std::string*, 3> cells = {&L, &a, &b};
  for (size_t i = 0; i < cells.size(); ++i) {
    const std::optional<double> v = TryParseFloat(*cells[i], decimalSeparator);
    if (cells[i]->empty() || !v) return std::nullopt;
    values[i] = *v;
  }
  return values;
}

std::optional<TPackedColour> RowColour(const std::string& L, const std::string& a, const std::string& b,
                                       char decimalSeparator) {
  // RowValues gives nothing for empty and for non-numeric cells alike, so the empty case, which
  // shows no colour, has to be split off first.
  if (L.empty() || a.empty() || b.empty()) return std::nullopt;
  const std::optional<std::array<double, 3>> v = RowValues(L, a, b, decimalSeparator);
  if (!v) return TPackedColour{0xFFFFFF};
  return LabToColor((*v)[0], (*v)[1], (*v)[2]);
}

std::string TableText(const std::vector<TGridRow>& rows) {
  std::string text;
  for (const TGridRow& row : rows) {
    if (row.Id.empty()) continue;
    // The cells are UTF-8 and need converting, while Line still holds the file's own bytes, which
    // a second conversion could garble. A readable row is built anew, so its 16 unused numbers
    // become 0.0.
    text += row.Readable ? Utf8ToWin1252(DialogLine(row.L, row.a, row.b, row.Id)) : row.Line;
    text += kLineEnd;
  }
  return text;
}

bool WriteTable(const fs::path& table, const std::vector<TGridRow>& rows, std::string* error) {
  return platform::WriteFileAtomically(table, TableText(rows), error);
}

bool WriteColorAppIni(const fs::path& folder, double L, double a, double b, const std::string& id) {
  const fs::path file = folder / "colorapp.ini";
  std::error_code ec;
  platform::ini::IniFile ini = fs::exists(file, ec) ? platform::ini::IniFile::Load(file) : platform::ini::IniFile();
  ini.Set("common", "lref", FormatGeneral(L, '.'));
  ini.Set("common", "aref", FormatGeneral(a, '.'));
  ini.Set("common", "bref", FormatGeneral(b, '.'));
  ini.Set("common", "productid", Utf8ToWin1252(id));
  return ini.Save(file);
}

}  // namespace lumetra8::colour
