#pragma once
// The product colour table (".pct"): a text file with one product per line, 19 numbers (L, a, b and 16
// unused zeros), then "X" (or "x") and the product id, which is the rest of the line. Lines of 40
// characters or fewer are ignored but keep their line numbers.
//
// Adding a product appends a line, or, for an id the table holds, asks whether to overwrite it and
// then replaces the whole table in one atomic step, so a crash leaves the old table or the new one
// and no ".bak" of the user's is touched. The two table dialogs load their grid from here and
// write it back from here on OK.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calculations/colour/ColourMath.h"

namespace lumetra8::colour {

inline constexpr int kTableNumbers = 19;
inline constexpr size_t kIgnoredLineLength = 40;  // lines this long or shorter hold no product

// One line of a table, read.
struct TTableLine {
  std::string Text;          // the line without its line end
  bool Product = false;      // longer than 40 characters
  bool HasMarker = false;    // holds an "X" or "x"
  std::string Id;            // after the first marker
  bool NumbersRead = false;  // the 19 numbers before the marker were read
  double L = 0, a = 0, b = 0;
};
TTableLine ParseTableLine(const std::string& line);

// The line adding or overwriting writes: the three texts as the reference edits show them.
std::string AddedLine(const std::string& L, const std::string& a, const std::string& b, const std::string& id);
// The line the table dialogs' OK writes: the three cells as shown (3 decimals).
std::string DialogLine(const std::string& L, const std::string& a, const std::string& b, const std::string& id);

// Result codes of adding a reference.
enum TAddCode : int {
  kAdded = 0,
  kMissingMarker = 1,
  kUnreadableLine = 2,
  kNoTable = 3,
  kNoProductId = 4,
  kNotOverwritten = 5,
};

// What the "ProductID already exists" question shows.
struct TOverwriteQuestion {
  std::string Id;
  double LInTable = 0, aInTable = 0, bInTable = 0;
  std::string LNew, aNew, bNew;  // the texts to be written
  double LSwatch = 0, aSwatch = 0, bSwatch = 0;
};
// True: overwrite.
using TAskOverwrite = std::function<bool(const TOverwriteQuestion&)>;

struct TAddResult {
  int Code = kAdded;
  std::string Message;   // to show; empty for none
  bool Warning = false;  // a warning rather than information
};

// Adds the reference texts under the id to the table (see the codes). `swatch` is the new colour as
// L*, a*, b* for the question.
TAddResult AddReferenceToTable(const std::filesystem::path& table, const std::string& LText, const std::string& aText,
                               const std::string& bText, const std::string& id, const std::array<double, 3>& swatch,
                               const TAskOverwrite& askOverwrite);

// One grid row per line of the file (row i is line i).
struct TTableRow {
  bool Filled = false;    // a product line; ignored lines leave their row empty
  bool Readable = false;  // it has its marker and its numbers were read
  std::string Line;       // the original line
  std::string Id;         // "None" without a marker
  std::string L, a, b;    // 3 decimals, or "0" when the numbers could not be read
};
struct TTableGrid {
  bool Missing = false;
  std::vector<TTableRow> Rows;  // the file's lines; the grid adds its title row
  std::vector<int> BadLines;    // line numbers (from 1) whose numbers could not be read
};
TTableGrid LoadTableGrid(const std::filesystem::path& table, char decimalSeparator);

// The colour a row's colour cell shows: nothing for a row with an empty number cell, white when one of
// them is not a number, else the colour of the three values.
std::optional<TPackedColour> RowColour(const std::string& L, const std::string& a, const std::string& b,
                                       char decimalSeparator);
// The three cells as numbers when all three are non-empty numbers.
std::optional<std::array<double, 3>> RowValues(const std::string& L, const std::string& a, const std::string& b,
                                               char decimalSeparator);

// A row of the grid as the dialog holds it (the cells may differ from the file's line).
struct TGridRow {
  std::string Id, L, a, b;
  bool Readable = true;  // false: written back as `Line`
  std::string Line;
};
// The table as OK writes it: one line per row with a product id; a row whose line could not be read is
// written as it was.
std::string TableText(const std::vector<TGridRow>& rows);
bool WriteTable(const std::filesystem::path& table, const std::vector<TGridRow>& rows, std::string* error);

// "colorapp.ini" in the folder, section "common": lref, aref, bref and productid.
bool WriteColorAppIni(const std::filesystem::path& folder, double L, double a, double b, const std::string& id);

}  // namespace lumetra8::colour
