// The object-colour application below its widgets: the results file and its exports (read back by
// Python's csv module and openpyxl), the product colour table, the settings keys and the calculation
// thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "ColourTestSupport.h"
#include "SharedSource/XMLLib.h"
#include "TempFolder.h"
#include "WaitUntil.h"
#include "apps/colour/ColorCalc.h"
#include "apps/colour/ColourExcelExport.h"
#include "apps/colour/ColourResultsFile.h"
#include "apps/colour/ColourSettings.h"
#include "apps/colour/ProductColourTable.h"
#include "chromcore/Chromcore.h"
#include "history/HistoryCalculations.h"
#include "files/excel/ExcelAutomation.h"

namespace lumetra8::colour::test {
namespace {

// The values fit each other and the rounding: dL, da and db are the sample minus its reference,
// and dE is their root sum of squares, sqrt(2.5² + 0.25² + 2.126²) ≈ 3.29. b and db have a third
// decimal so that the two-decimal columns have to round. Many tests below compare with the text of
// this record, so changing a value here changes their expectations.
TColourRecord SampleRecord() {
  TColourRecord r;
  r.Date = "07.03.2024";
  r.Time = "09:05:02";
  r.Comment = "first";
  r.L = 52.5;
  r.a = 40.25;
  r.b = -12.126;
  r.H = 343.1;
  r.C = 42.0;
  r.X = 30.1;
  r.Y = 20.6;
  r.Z = 25.3;
  r.ProductID = "RED-1";
  r.LRef = 50;
  r.aRef = 40;
  r.bRef = -10;
  r.dL = 2.5;
  r.da = 0.25;
  r.db = -2.126;
  r.dE = 3.29;
  r.Channel = "COLA";
  r.Illuminant = "D65";
  r.Observer = "2 degrees";
  return r;
}

// ---- Results file ----------------------------------------------------------------------------------

TEST(ColourResultsFile, FieldsLieAtTheirColumnsUnderTheHeader) {
  // Spelled out in full rather than built from ResultFields(), so a change to the column table
  // cannot move the header and its expectation together.
  const std::string header =
      "Date            Time            Comments                                L         a         b         h    "
      "     c         X         Y         Z         ReferenceColorProductID                 LRef      aRef      bRef "
      "     dL        da        db        dE        Channel   Illumin.  Observer";
  EXPECT_EQ(ResultsHeader(), header);
  // The last title, "Observer", starts at 282 and has 8 letters, which ends the header at 290. Its
  // column is 9 wide, so a record line is one character longer, 291.
  ASSERT_EQ(ResultsHeader().size(), 290u);
  struct TCase {
    int Offset, Width;
  };
  // Neighbouring columns are one blank apart: 0 + 15 + 1 = 16, 16 + 15 + 1 = 32, and so on to 282.
  const TCase expected[kResultFieldCount] = {
      {0, 15},   {16, 15}, {32, 40}, {72, 9},  {82, 9},  {92, 9},  {102, 9}, {112, 9}, {122, 9}, {132, 9}, {142, 9},
      {152, 40}, {192, 9}, {202, 9}, {212, 9}, {222, 9}, {232, 9}, {242, 9}, {252, 9}, {262, 9}, {272, 9}, {282, 9}};
  for (int i = 0; i < kResultFieldCount; ++i) {
    EXPECT_EQ(ResultFields()[i].Offset, expected[i].Offset) << i;
    EXPECT_EQ(ResultFields()[i].Width, expected[i].Width) << i;
    // The search starts at the column's offset and must also end there, so a title that has
    // slipped to the right fails even though it is still found.
    EXPECT_EQ(header.find(ResultFields()[i].Title, size_t(expected[i].Offset)), size_t(expected[i].Offset)) << i;
  }
  const std::string line = FormatRecord(SampleRecord(), '.');
  ASSERT_EQ(line.size(), 291u);
  const TRecordFields f = TrimmedFields(SplitRecord(line));
  // Numbers get two decimals, with -12.126 rounded to -12.13, except dE, which gets three: 3.29
  // becomes 3.290.
  const TRecordFields want = {"07.03.2024", "09:05:02", "first", "52.50", "40.25", "-12.13",   "343.10", "42.00",
                              "30.10",      "20.60",    "25.30", "RED-1", "50.00", "40.00",    "-10.00", "2.50",
                              "0.25",       "-2.13",    "3.290", "COLA",  "D65",   "2 degrees"};
  EXPECT_EQ(f, want);
}

// A value too wide for its column must not push the later ones along, because records are found by
// fixed offsets. Text is cut at the column's end, while a number changes to exponent form instead
// of losing digits from its end.
TEST(ColourResultsFile, WideValuesAreCutToTheirColumns) {
  TColourRecord r = SampleRecord();
  r.Observer = "10 degrees";
  r.Comment = std::string(41, 'c');
  r.ProductID = std::string(40, 'p') + "q";
  // With two decimals this takes exactly 9 characters, "123456,78", the widest plain number the
  // column holds.
  r.L = 123456.78;
  // Plain form would need 11 characters, "-1234567,89", so the field falls back to "-1,235E+6",
  // which fills the 9 and uses the same decimal character.
  r.a = -1234567.891;
  r.Channel = "caf\u00e9";  // one byte in the file
  const std::string line = FormatRecord(r, ',');
  ASSERT_EQ(line.size(), 291u);
  const TRecordFields f = SplitRecord(line);
  EXPECT_EQ(f[21], "10 degree");
  EXPECT_EQ(f[2], std::string(40, 'c'));
  EXPECT_EQ(f[11], std::string(40, 'p'));
  EXPECT_EQ(f[3], "123456,78");
  EXPECT_EQ(TrimmedFields(f)[4], "-1,235E+6");
  EXPECT_EQ(TrimmedFields(f)[19], "caf\u00e9");
  // The accented letter is the single byte E9 in the line, although TrimmedFields gives it back in
  // the encoding of the source literal. A two-byte form would shift the columns after it by one.
  EXPECT_EQ(line.substr(262, 5), "caf\xe9 ");
  EXPECT_EQ(NumberField(1e300, 2, 9, '.'), "1.00E+300");
  // The width is judged after rounding: -99999.999 has two-decimal form -100000.00, which is 10
  // characters, so the exponent form is used here as well.
  EXPECT_EQ(NumberField(-99999.999, 2, 9, '.'), "-1.000E+5");
}

// The record count follows from the file size: 294 bytes of header block, then 293 for each record
// (291 characters and a line end). What is left over is a record that was broken off.
TEST(ColourResultsFile, CountsWholeRecordsAndPadsAPartialOneBeforeAppending) {
  support::TempFolder dir;
  const fs::path file = dir / "results.txt";
  ASSERT_TRUE(CreateResultsFile(file));
  // The 290 header characters and four more bytes; the first record starts at offset 294.
  EXPECT_EQ(fs::file_size(file), 294u);
  int64_t count = -1;
  EXPECT_EQ(ResultsFileState(file, count), TResultsState::Ok);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(CreateResultsFile(file)) << "an existing file is never replaced";

  ASSERT_TRUE(AppendRecord(file, SampleRecord(), '.'));
  ASSERT_TRUE(AppendRecord(file, SampleRecord(), '.'));
  // A crash in the middle of the third record.
  std::string bytes = ReadBytes(file) + FormatRecord(SampleRecord(), '.').substr(0, 100);
  WriteBytes(file, bytes);
  // That is 980 bytes. (980 - 294) / 293 gives 2 whole records and 100 bytes over, and the state
  // is still Ok because the header is intact.
  ASSERT_EQ(fs::file_size(file), 294u + 2 * 293 + 100);
  EXPECT_EQ(ResultsFileState(file, count), TResultsState::Ok);
  EXPECT_EQ(count, 2);

  TColourRecord fourth = SampleRecord();
  fourth.Comment = "after the crash";
  bool padded = false;
  ASSERT_TRUE(AppendRecord(file, fourth, '.', &padded));
  EXPECT_TRUE(padded);
  // The 100 stray bytes were filled up to a full 293 and the new record follows, so the broken one
  // counts as the third and the new one is the fourth.
  EXPECT_EQ(fs::file_size(file), 294u + 4 * 293);
  EXPECT_EQ(ResultsFileState(file, count), TResultsState::Ok);
  EXPECT_EQ(count, 4);
  // Record numbers start at 0, so 3 is the fourth record and 4 lies past the end.
  const auto last = ReadRecord(file, 3);
  ASSERT_TRUE(last);
  EXPECT_EQ(TrimmedFields(*last)[2], "after the crash");
  EXPECT_FALSE(ReadRecord(file, 4));
  const std::string all = ReadBytes(file);
  // Each record, the padded one included, must have its line end at byte 291 of its own 293. For
  // the third that is 294 + 2 * 293 + 291 = 1171.
  for (int n = 0; n < 4; ++n) EXPECT_EQ(all.substr(size_t(294 + 293 * n + 291), 2), "\r\n") << n;
}

// Appending and exporting both check the header before they write, so a wrongly chosen file keeps
// its bytes and no half-made export appears.
TEST(ColourResultsFile, AForeignFileIsRefusedAndKept) {
  support::TempFolder dir;
  const fs::path file = dir / "other.txt";
  const std::string foreign = "Name;Value\r\nx;1\r\n";
  WriteBytes(file, foreign);
  int64_t count = 0;
  EXPECT_EQ(ResultsFileState(file, count), TResultsState::ForeignHeader);
  const TFileResult r = AppendRecord(file, SampleRecord(), '.');
  EXPECT_FALSE(r);
  EXPECT_EQ(r.Message, "Error in file format!");
  // The refusal must come before the padding step, which would otherwise lengthen this file to a
  // record boundary.
  EXPECT_EQ(ReadBytes(file), foreign);
  EXPECT_EQ(ResultsFileState(dir / "none.txt", count), TResultsState::Missing);

  const fs::path csv = dir / "other_1.csv";
  EXPECT_EQ(ExportCsv(file, csv, '.').Message, "Error in file format!");
  EXPECT_FALSE(fs::exists(csv)) << "the target is made only after the header was checked";
}

// With a decimal comma the CSV separator has to be a semicolon, or "52,50" would split in two. The
// comment field holds a semicolon and quotes, so it survives only if the export quotes the field
// and doubles the quotes inside it.
TEST(ColourResultsFile, CsvUnderADecimalCommaIsReadBackWholeByPython) {
  support::TempFolder dir;
  const fs::path file = dir / "results.txt";
  ASSERT_TRUE(CreateResultsFile(file));
  TColourRecord r = SampleRecord();
  r.Comment = "red; \"glossy\" side";
  ASSERT_TRUE(AppendRecord(file, r, ','));
  ASSERT_TRUE(AppendRecord(file, SampleRecord(), ','));
  const fs::path csv = ExportFileName(file, "20240307090502", ".csv");
  // The stamp goes between the stem and the extension, in the folder of the results file.
  EXPECT_EQ(csv, dir / "results_20240307090502.csv");
  ASSERT_TRUE(ExportCsv(file, csv, ','));
  const std::string out = RunPython(dir.path(),
                                    "import csv, sys\n"
                                    "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='cp1252'), "
                                    "delimiter=';'))\n"
                                    "print(len(rows)); print(len(rows[0])); print(rows[0][2]); print(rows[0][3]); "
                                    "print(rows[1][18])\n",
                                    csv.string());
  // Two rows for two records: the CSV has no header row, so rows[0] is already data. All 22 fields
  // are there, and the numbers keep the decimal comma as text.
  EXPECT_EQ(out, "2\n22\nred; \"glossy\" side\n52,50\n3,290\n");
  EXPECT_EQ(CsvSeparator('.'), ',');
}

// The file stores text with a decimal comma, so the export has to parse each number with the
// decimal character it is given. Were the text passed on unchanged, Python would report 'text'
// here.
TEST(ColourResultsFile, ExcelHoldsNumbersAsNumbers) {
  support::TempFolder dir;
  const fs::path file = dir / "results.txt";
  ASSERT_TRUE(CreateResultsFile(file));
  for (int k = 0; k < 3; ++k) {
    TColourRecord r = SampleRecord();
    r.L = 10 + k;
    ASSERT_TRUE(AppendRecord(file, r, ','));
  }
  const fs::path target = ExportFileName(file, "20240307090502", ".xlsx");
  {
    // The inner scope ends the automation object before Python opens the workbook.
    TExcelAutomation excel;
    fs::path written;
    const TFileResult r = ExportExcel(file, target, ',', excel, written);
    ASSERT_TRUE(r) << r.Message;
    EXPECT_EQ(written, target);
  }
  const std::string out = RunPython(
      dir.path(),
      "import openpyxl, sys\n"
      "ws = openpyxl.load_workbook(sys.argv[1])['Lumetra Color Database']\n"
      "print([c.value for c in ws[1]][:4], ws.cell(1, 22).value)\n"
      "for k in range(3):\n"
      "  print(ws.cell(k + 3, 4).value, 'number' if isinstance(ws.cell(k + 3, 4).value, (int, float)) else 'text', "
      "ws.cell(k + 3, 19).value, ws.cell(k + 3, 20).value)\n",
      target.string());
  // Titles are in row 1 and records start in row 3, hence k + 3 in the script. Columns count from
  // 1: 4 is L, 19 is dE and 20 is the channel. The dE text 3,290 arrives as the number 3.29.
  EXPECT_EQ(out,
            "['Date', 'Time', 'Comments', 'L'] Observer\n10 number 3.29 COLA\n11 number 3.29 COLA\n12 number "
            "3.29 COLA\n");

  WriteBytes(dir / "foreign.txt", "something else entirely\r\n");
  TExcelAutomation excel;
  fs::path written;
  EXPECT_EQ(ExportExcel(dir / "foreign.txt", dir / "f.xlsx", '.', excel, written).Message, "Error in file format!");
  EXPECT_FALSE(fs::exists(dir / "f.xlsx"));
  // On refusal the output path stays empty, so a caller can tell that there is no workbook to
  // name.
  EXPECT_TRUE(written.empty());
}

// The export names its workbook itself: a file of that name, or another open workbook's, sends it to
// the first free name after it, and nothing is replaced.
TEST(ColourResultsFile, AnExcelExportReplacesNoFile) {
  // One situation in the target folder and the name the export must end up with.
  struct TCase {
    const char* Name;
    std::vector<std::string> Files;  // there beforehand
    const char* OpenElsewhere;       // the name of a workbook open from another folder; none when empty
    const char* Written;
  };
  for (const TCase& c :
       {TCase{"nothing there", {}, "", "results_20240307090502.xlsx"},
        TCase{"a file of the name", {"results_20240307090502.xlsx"}, "", "results_20240307090502_1.xlsx"},
        TCase{"a file, the next name open",
              {"results_20240307090502.xlsx"},
              "results_20240307090502_1.xlsx",
              "results_20240307090502_2.xlsx"}}) {
    SCOPED_TRACE(c.Name);
    support::TempFolder dir, elsewhere;
    const fs::path file = dir / "results.txt";
    ASSERT_TRUE(CreateResultsFile(file));
    ASSERT_TRUE(AppendRecord(file, SampleRecord(), ','));
    for (const std::string& name : c.Files) WriteBytes(dir / name, "kept");
    platform::excel::Application host;
    if (*c.OpenElsewhere != '\0') {
      // A separate Application makes the workbook, and the host used for the export then opens it.
      // Its name is taken only within that host, since the file lies in another folder and a look
      // at the target folder would not find it.
      platform::excel::Application().Workbooks().Add().SaveAs(elsewhere / c.OpenElsewhere);
      host.Workbooks().Open(elsewhere / c.OpenElsewhere);
    }
    TExcelAutomation excel(host);
    fs::path written;
    // In the third case the plain name exists as a file and _1 is open in the host, so both are
    // passed over and _2 is written.
    const TFileResult r = ExportExcel(file, ExportFileName(file, "20240307090502", ".xlsx"), '.', excel, written);
    ASSERT_TRUE(r) << r.Message;
    EXPECT_EQ(written, dir / c.Written);
    for (const std::string& name : c.Files) EXPECT_EQ(ReadBytes(dir / name), "kept") << name;
    // The whole folder listing is compared, so a leftover temporary file would fail as well.
    // Sorting puts "results.txt" in its place, since it is added last.
    std::vector<std::string> expected = c.Files;
    expected.push_back(c.Written);
    expected.push_back("results.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.Files(), expected);
  }
}

// ---- Product colour table ------------------------------------------------------------------------

std::string Line(double L, double a, double b, const std::string& id, int numbers = 19, char marker = 'X') {
  std::string line = std::to_string(L) + " " + std::to_string(a) + " " + std::to_string(b);
  for (int i = 3; i < numbers; ++i) line += " 0.00";
  return line + " " + marker + id;
}

TEST(ProductColourTable, AddGivesItsCodes) {
  support::TempFolder dir;
  const fs::path table = dir / "table.pct";
  // One table content and request, with the code expected for it. Overwrite is the answer the
  // callback gives if it is asked.
  struct TCase {
    const char* Name;
    std::optional<std::string> Table;  // nothing: no file
    std::string Id;
    bool Overwrite;
    int Code;
  };
  // The cases also fix the order of the checks. A line with the same id is offered for overwriting
  // even with 18 numbers, while the same fault under another id stops the call with
  // kUnreadableLine. Ids are compared with case, the marker without.
  const TCase cases[] = {
      {"appended to an empty table", "", "P1", false, kAdded},
      {"a long line without X", Line(1, 2, 3, "A").substr(0, 60) + "\r\n", "P1", false, kMissingMarker},
      {"another id with 18 numbers", Line(1, 2, 3, "A", 18) + "\r\n", "P1", false, kUnreadableLine},
      {"no table", std::nullopt, "P1", false, kNoTable},
      {"no id", "", "", false, kNoProductId},
      {"an id with a line break", "", "P\n1", false, kNoProductId},
      {"the id exists, No", Line(1, 2, 3, "P1") + "\r\n", "P1", false, kNotOverwritten},
      {"the id exists, Yes", Line(1, 2, 3, "P1") + "\r\n", "P1", true, kAdded},
      {"the id with 18 numbers is offered", Line(1, 2, 3, "P1", 18) + "\r\n", "P1", false, kNotOverwritten},
      {"ids differ in case", Line(1, 2, 3, "p1") + "\r\n", "P1", false, kAdded},
      {"a lower-case marker", Line(1, 2, 3, "P1", 19, 'x') + "\r\n", "P1", false, kNotOverwritten},
      {"a short line is skipped", "short\r\n", "P1", false, kAdded},
  };
  for (const TCase& c : cases) {
    // The path is shared by all cases, so the previous table has to go first, or the case without
    // a table would find one.
    fs::remove(table);
    if (c.Table) WriteBytes(table, *c.Table);
    const std::string before = fs::exists(table) ? ReadBytes(table) : "";
    int asked = 0;
    const TAddResult r =
        AddReferenceToTable(table, "50.00", "10.00", "-5.00", c.Id, {50, 10, -5}, [&](const TOverwriteQuestion& q) {
          ++asked;
          EXPECT_EQ(q.LNew, "50.00");
          // 2 is the a* value of the line already in the table, so the question shows the stored
          // colour next to the new one.
          EXPECT_DOUBLE_EQ(q.aInTable, 2);
          return c.Overwrite;
        });
    EXPECT_EQ(r.Code, c.Code) << c.Name << ": " << r.Message;
    // Each outcome but kAdded must leave the table byte for byte as it was.
    if (c.Code != kAdded && fs::exists(table)) {
      EXPECT_EQ(ReadBytes(table), before) << c.Name;
    }
    if (c.Code == kNotOverwritten) {
      EXPECT_EQ(asked, 1) << c.Name;
    }
  }
}

// The user is pointed to a line by number, so the numbers must match what an editor shows: counted
// from 1, with skipped lines included.
TEST(ProductColourTable, MessagesSayWhatWentWrong) {
  support::TempFolder dir;
  const fs::path table = dir / "t.pct";
  // No line in these tables has the id P, so no overwrite question arises and the last argument
  // can stay empty.
  EXPECT_EQ(AddReferenceToTable(table, "1", "2", "3", "P", {}, {}).Message,
            "Product Color Table file:" + table.string() + " not found");
  WriteBytes(table, "short\r\n" + Line(1, 2, 3, "A", 18) + "\r\n");
  EXPECT_EQ(AddReferenceToTable(table, "1", "2", "3", "P", {}, {}).Message,
            "Error in line  2 of Product Color Table file " + table.string());
  WriteBytes(table, std::string(50, '1') + "\r\n");
  EXPECT_EQ(
      AddReferenceToTable(table, "1", "2", "3", "P", {}, {}).Message,
      "Missing reference character (X) to identify ProductID in line 1 of Product Color Table file " + table.string());
  WriteBytes(table, "");
  // The comma in "1,50" shows that the texts go into the line as they were passed, without being
  // parsed and formatted again.
  const TAddResult added = AddReferenceToTable(table, "1,50", "2.00", "3.00", "P", {}, {});
  EXPECT_EQ(added.Message, "ProductID:P has been added to Product Color Table:" + table.string());
  // Three values and 16 zeros give the 19 numbers that a readable line needs, so a line written
  // here can be read back by the next call.
  EXPECT_EQ(
      ReadBytes(table), "1,50     2.00     3.00     " + [] {
        std::string s;
        for (int i = 0; i < 16; ++i) s += "0.00   ";
        return s;
      }() + "XP\r\n");
}

// The three lines end differently, in \r\n, in \n and in nothing. An overwrite must keep each
// line's own ending and may not use the .bak name for its working copy, since that file may be the
// user's.
TEST(ProductColourTable, OverwriteChangesOneLineAndLeavesTheUsersBakAlone) {
  support::TempFolder dir;
  const fs::path table = dir / "t.pct";
  const std::string first = Line(1, 2, 3, "A") + "\r\n", second = Line(4, 5, 6, "B") + "\n",
                    third = Line(7, 8, 9, "C");  // the last line unterminated
  WriteBytes(table, first + second + third);
  WriteBytes(dir / "t.pct.bak", "mine");
  const TAddResult r = AddReferenceToTable(table, "60.00", "1.00", "2.00", "B", {60, 1, 2},
                                           [](const TOverwriteQuestion&) { return true; });
  EXPECT_EQ(r.Code, kAdded);
  // AddedLine gives the text without a line end; the lone \n after it is the one the replaced line
  // had.
  EXPECT_EQ(ReadBytes(table), first + AddedLine("60.00", "1.00", "2.00", "B") + "\n" + third);
  EXPECT_EQ(ReadBytes(dir / "t.pct.bak"), "mine");
  // Appending first ends the unterminated last line.
  ASSERT_EQ(AddReferenceToTable(table, "1.00", "1.00", "1.00", "D", {}, {}).Code, kAdded);
  // Without the added \r\n after the third line, the new product would run on behind the id C.
  EXPECT_EQ(ReadBytes(table), first + AddedLine("60.00", "1.00", "2.00", "B") + "\n" + third + "\r\n" +
                                  AddedLine("1.00", "1.00", "1.00", "D") + "\r\n");
}

// Each file line gets a grid row, whatever its state: a good product, a short line left unfilled,
// a line with too few numbers shown as zeros, and a line without a marker shown with the id
// "None".
TEST(ProductColourTable, GridShowsNoneZerosAndWhite) {
  support::TempFolder dir;
  const fs::path table = dir / "t.pct";
  WriteBytes(table, Line(50, 10, -5, "Good") + "\r\nshort\r\n" + Line(1, 2, 3, "Short", 18) + "\r\n" +
                        std::string(45, '7') + "\r\n");
  const TTableGrid grid = LoadTableGrid(table, ',');
  ASSERT_EQ(grid.Rows.size(), 4u);
  EXPECT_EQ(grid.Rows[0].Id, "Good");
  // Grid values have three decimals and the decimal character that was passed in; RowColour needs
  // the same character to read them back.
  EXPECT_EQ(grid.Rows[0].L, "50,000");
  EXPECT_EQ(grid.Rows[0].b, "-5,000");
  EXPECT_FALSE(grid.Rows[1].Filled);
  EXPECT_EQ(grid.Rows[2].L, "0");
  EXPECT_FALSE(grid.Rows[2].Readable);
  EXPECT_EQ(grid.Rows[3].Id, "None");
  EXPECT_EQ(grid.BadLines, (std::vector<int>{3, 4}));
  EXPECT_EQ(RowColour("0", "0", "0", ','), LabToColor(0, 0, 0));
  EXPECT_EQ(RowColour("50,000", "10,000", "-5,000", ','), LabToColor(50, 10, -5));
  // Text that is not a number gives white, while an empty cell gives no colour at all, so the two
  // must be kept apart.
  EXPECT_EQ(RowColour("x", "1", "1", ','), TPackedColour{0xFFFFFF});
  EXPECT_FALSE(RowColour("", "1", "1", ','));
  EXPECT_TRUE(LoadTableGrid(dir / "none.pct", '.').Missing);
}

// Writing the grid back is not a plain copy. Readable products are put in one layout, short lines
// disappear, and unreadable ones are kept as text so that pressing OK does not lose them.
TEST(ProductColourTable, OkRewritesProductsAndKeepsUnreadableLines) {
  support::TempFolder dir;
  const fs::path table = dir / "t.pct";
  const std::string unreadable = Line(1, 2, 3, "Bad", 18);
  WriteBytes(table, Line(50, 10, -5, "Good") + "\r\nshort\r\n" + unreadable + "\r\n");
  const TTableGrid grid = LoadTableGrid(table, '.');
  // Readable and Line must be carried over with the visible cells: the grid shows only zeros for
  // an unreadable line, and its text can be restored only from Line.
  std::vector<TGridRow> rows;
  for (const TTableRow& row : grid.Rows)
    rows.push_back({.Id = row.Id, .L = row.L, .a = row.a, .b = row.b, .Readable = row.Readable, .Line = row.Line});
  std::string error;
  ASSERT_TRUE(WriteTable(table, rows, &error)) << error;
  std::string zeros;
  for (int i = 0; i < 16; ++i) zeros += "0.0     ";
  // The good line changes from six decimals to three and its 16 further numbers are written as
  // 0.0; the unreadable one comes back exactly.
  EXPECT_EQ(ReadBytes(table), "50.000     10.000     -5.000     " + zeros + "XGood\r\n" + unreadable + "\r\n");
  ASSERT_TRUE(WriteColorAppIni(dir.path(), 50, 10, -5, "Good"));
  const std::string ini = ReadBytes(dir / "colorapp.ini");
  EXPECT_NE(ini.find("[common]"), std::string::npos);
  EXPECT_NE(ini.find("lref=50"), std::string::npos);
  EXPECT_NE(ini.find("bref=-5"), std::string::npos);
  EXPECT_NE(ini.find("productid=Good"), std::string::npos);
}

// ---- Settings ------------------------------------------------------------------------------------

TEST(ColourSettings, EveryKeyRoundTrips) {
  support::TempFolder dir;
  colorsettings s = DefaultColorSettings(dir.path().string());
  EXPECT_EQ(s.PctFile, (dir / "empty.pct").string());
  EXPECT_EQ(s.illuminant, 5);
  EXPECT_DOUBLE_EQ(s.LRef, 100);
  s.observer = 1;
  s.illuminant = 2;
  s.LRef = 55.5;
  s.aRef = -3.25;
  s.bRef = 7;
  s.OutputFile = "/data/results.txt";
  s.PctFile = "/data/products.pct";
  s.ProductID = "Caf\u00e9 7";
  s.parameters[kDE].InUse = true;
  s.parameters[kX].InUse = true;
  TXMLLib xml;
  // Reading depends on this version: at the end of the test, changing it to 8.0 makes the read
  // fail.
  xml.LoadFromString("<?xml version=\"1.0\"?><Root><Version>8.1</Version></Root>");
  xml.SelectSection("Root");
  WriteColorSettings(xml, "plugins\\Color1", s, {.AddToRefDB = true, .SelectedDevice = "COLA"});
  EXPECT_EQ(xml.ReadString("plugins\\Color1\\SelectedDevice", ""), "COLA");
  colorsettings back = DefaultColorSettings("");
  TColourSessionExtras extras;
  // The section is given with a trailing backslash here and without one when written; both must
  // lead to the same keys.
  ASSERT_TRUE(ReadColorSettings(xml, "plugins\\Color1\\", "", back, extras));
  EXPECT_EQ(back.observer, 1);
  EXPECT_EQ(back.illuminant, 2);
  EXPECT_DOUBLE_EQ(back.LRef, 55.5);
  EXPECT_DOUBLE_EQ(back.aRef, -3.25);
  EXPECT_DOUBLE_EQ(back.bRef, 7);
  EXPECT_EQ(back.OutputFile, s.OutputFile);
  EXPECT_EQ(back.PctFile, s.PctFile);
  EXPECT_EQ(back.ProductID, s.ProductID);
  EXPECT_TRUE(extras.AddToRefDB);
  // Comparing all flags, not just the two set above, also catches a parameter stored under
  // another's key.
  for (int id = 0; id < kColourParameterCount; ++id) EXPECT_EQ(back.parameters[id].InUse, s.parameters[id].InUse);

  // Out of range: the defaults; another version: nothing read.
  xml.WriteInteger("plugins\\Color1\\observer", 7);
  xml.WriteInteger("plugins\\Color1\\illuminant", -1);
  ASSERT_TRUE(ReadColorSettings(xml, "plugins\\Color1", "", back, extras));
  // back held 1 and 2 from the read before, so an out-of-range number puts the default in place
  // and does not merely leave the old value.
  EXPECT_EQ(back.observer, 0);
  EXPECT_EQ(back.illuminant, 5);
  xml.WriteString("Version", "8.0");
  colorsettings untouched = s;
  EXPECT_FALSE(ReadColorSettings(xml, "plugins\\Color1", "", untouched, extras));
  // s had illuminant 2 and the default is 5, so the 2 shows that a refused read does not reset the
  // caller's settings.
  EXPECT_EQ(untouched.illuminant, 2);
}

// ---- Calculation ---------------------------------------------------------------------------------

TEST(ColourCalculation, ValuesAreTheLibrarysAndDifferencesSinglePrecision) {
  const PlugSpectrumType record = ReflectanceRecord(RedReflectance);
  for (int observer : {0, 1}) {
    colorsettings s = DefaultColorSettings("");
    s.observer = uint8_t(observer);
    s.illuminant = 3;
    s.LRef = 40.1;
    s.aRef = 20.3;
    s.bRef = -0.7;
    const TColourResults r = ComputeColour(record, s);
    const TVisibleSamples samples = ResampleVisibleSpectrum(record);
    // Observer 0 uses the 2 degree function and 1 the 10 degree one. Both fill L, a, b, h, C, X, Y
    // and Z in this order, which ids below maps to the parameter numbers.
    float v[8];
    (observer == 0 ? chromcore::Chromcore_GetAllParam : chromcore::Chromcore_GetAll_10)(
        samples.data(), 3, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    const auto& p = r.Settings.parameters;
    const int ids[8] = {kL, kA, kB, kH, kC, kX, kY, kZ};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[ids[i]].Value, double(v[i])) << observer << " " << i;
    // The double settings are narrowed to float before subtracting, as the f suffixes show. A
    // subtraction in double would differ in the last digits, and the comparisons are exact.
    const float dL = v[0] - 40.1f, da = v[1] - 20.3f, db = v[2] - (-0.7f);
    EXPECT_EQ(p[kDL].Value, double(dL));
    EXPECT_EQ(p[kDa].Value, double(da));
    EXPECT_EQ(p[kDb].Value, double(db));
    // The squares are summed and the root taken in double; only the result is narrowed to float.
    EXPECT_EQ(p[kDE].Value, double(float(std::sqrt(double(dL) * dL + double(da) * da + double(db) * db))));
    EXPECT_EQ(r.Sample, LabToColor(v[0], v[1], v[2]));
    EXPECT_GT(v[1], 20) << "a red sample";
    // A picture of 200 by 200 pixels with three bytes each, without padding between rows.
    ASSERT_EQ(r.Plane.size(), 200u * 200 * 3);
    for (auto [c, row] : {std::pair{0, 0}, std::pair{40, 160}, std::pair{199, 199}, std::pair{100, 100}}) {
      // Columns run along a* from -100 to 99, rows down b* from 100 to -99, all at the sample's
      // own L*. Column 40, row 160 is a* = -60, b* = -60, and its bytes start at (160 * 200 + 40)
      // * 3 = 96120.
      const TPackedColour want = LabToColor(v[0], c - 100, 100 - row);
      const size_t at = (size_t(row) * 200 + size_t(c)) * 3;
      // The lowest byte of the packed colour comes first in the plane.
      EXPECT_EQ(r.Plane[at] + 256u * r.Plane[at + 1] + 65536u * r.Plane[at + 2], want) << c << "," << row;
    }
    EXPECT_EQ(r.Serial, "COLA");
  }
  // No scan: 81 zeros go to the library.
  PlugSpectrumType empty = ReflectanceRecord(GreyReflectance);
  empty.ScanCount = 0;
  EXPECT_FALSE(ComputeColour(empty, DefaultColorSettings("")).Computed) << "nothing to save from";
}

// A call the library refuses gives no values at all: every value NaN, no sample colour, no plane, and
// the reason for the user.
TEST(ColourCalculation, AFailedCallGivesNoValuesAndSaysWhy) {
  PlugSpectrumType nan = ReflectanceRecord(GreyReflectance);
  nan.Scans[0][1000] = std::numeric_limits<double>::quiet_NaN();  // 600 nm
  struct TCase {
    const char* name;
    PlugSpectrumType record;
    int observer, illuminant;
    const char* reason;
  };
  // The two NaN cases go through different library functions, one for each observer; the last uses
  // a good spectrum, so only the illuminant can be the reason.
  const TCase cases[] = {
      {"one NaN pixel, 2 degrees", nan, 0, 5, "not a number"},
      {"one NaN pixel, 10 degrees", nan, 1, 3, "not a number"},
      {"no such illuminant", ReflectanceRecord(RedReflectance), 0, 9, "color tables cannot be used"},
  };
  for (const TCase& c : cases) {
    colorsettings s = DefaultColorSettings("");
    s.observer = uint8_t(c.observer);
    s.illuminant = uint8_t(c.illuminant);
    const TColourResults r = ComputeColour(c.record, s);
    EXPECT_FALSE(r.Computed) << c.name;
    EXPECT_NE(r.Failure.find(c.reason), std::string::npos) << c.name << ": " << r.Failure;
    // The loop also covers the differences from the reference, which must not be worked out from
    // values that do not exist.
    for (const TColourParameter& p : r.Settings.parameters) EXPECT_TRUE(std::isnan(p.Value)) << c.name << " " << p.Name;
    EXPECT_TRUE(r.Plane.empty()) << c.name;
  }
  // A good spectrum has no failure.
  const TColourResults good = ComputeColour(ReflectanceRecord(RedReflectance), DefaultColorSettings(""));
  EXPECT_TRUE(good.Computed);
  EXPECT_TRUE(good.Failure.empty());
}

// The history channels' colour function gets the same values, installed beside what others provide.
TEST(ColourCalculation, HistoryChannelsGetTheseValuesBesideOtherCalculators) {
  auto services = std::make_shared<THistoryServices>();
  // Set before the calculations are added, so the checks below show that the call fills in its own
  // function and does not replace the whole set.
  services->TranslateIrradiance = [](const char*) { return std::string("Bestrahlung"); };
  AddHistoryCalculations(*services);
  const auto installed = services;
  ASSERT_TRUE(installed->TranslateIrradiance) << "kept";
  EXPECT_EQ(installed->TranslateIrradiance("Irradiance"), "Bestrahlung");
  ASSERT_TRUE(installed->ColourValues);
  const PlugSpectrumType record = ReflectanceRecord(RedReflectance);
  const TColourOutcome outcome = installed->ColourValues(record, 1, 3);
  ASSERT_TRUE(outcome.Values.has_value());
  // The channels must show the same numbers as the colour window for the same record, observer and
  // illuminant.
  EXPECT_EQ(outcome.Values, ColourValues(record, 1, 3).Values);
  const TColourOutcome refused = installed->ColourValues(record, 0, 9);
  EXPECT_FALSE(refused.Values.has_value()) << "there is no illuminant 9";
  EXPECT_NE(refused.Failure.find("color tables cannot be used"), std::string::npos) << refused.Failure;
}

// The colour-matching functions are sampled over 380-780 nm and hold nearly all their weight within
// 400-700 nm: a spectrometer that misses part of the latter gives no colour (what it does not see
// would count as black), one that misses only the ends gives the values with a warning naming both
// ranges. 40 % grey is L* 69.47, a* = b* = 0.
TEST(ColourCalculation, ASpectrumMustCoverTheVisibleRange) {
  // A grey spectrum over one range and its outcome. covered is the range text expected in the
  // failure or the warning; with null the range is complete and no warning may appear.
  struct TCase {
    const char* name;
    double from, to;
    bool values;
    double tolerance;  // of L*, a* and b*
    const char* covered;
  } const cases[] = {
      {"near infrared", 900, 1719, false, 0, "900.0 - 1719.0 nm"},
      {"ultraviolet to orange", 200, 609, false, 0, "200.0 - 609.0 nm"},
      {"from 405 nm", 405, 900, false, 0, "405.0 - 900.0 nm"},
      {"up to 695 nm", 300, 695, false, 0, "300.0 - 695.0 nm"},
      {"395 - 705 nm", 395, 705, true, 0.6, "395.0 - 705.0 nm"},
      {"350 - 862 nm", 350, 861.75, true, 0.02, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    colorsettings s = DefaultColorSettings("");
    s.observer = 0;
    s.illuminant = 5;
    const TColourResults r = ComputeColour(GreyOver(c.from, c.to), s);
    const auto& p = r.Settings.parameters;
    if (c.values) {
      ASSERT_TRUE(r.Computed) << r.Failure;
      EXPECT_TRUE(r.Failure.empty());
      // From the definition of L*: 116 * 0.4^(1/3) - 16 = 116 * 0.7368 - 16 ≈ 69.47.
      EXPECT_NEAR(p[kL].Value, 69.47, c.tolerance);
      EXPECT_NEAR(p[kA].Value, 0, c.tolerance);
      EXPECT_NEAR(p[kB].Value, 0, c.tolerance);
      if (c.covered) {
        EXPECT_NE(r.Warning.find(c.covered), std::string::npos) << r.Warning;
        EXPECT_NE(r.Warning.find("380 - 780 nm"), std::string::npos) << r.Warning;
      } else {
        EXPECT_TRUE(r.Warning.empty()) << r.Warning;
      }
    } else {
      EXPECT_FALSE(r.Computed);
      EXPECT_NE(r.Failure.find(c.covered), std::string::npos) << r.Failure;
      EXPECT_NE(r.Failure.find("400 - 700 nm"), std::string::npos) << r.Failure;
      for (const TColourParameter& parameter : p) EXPECT_TRUE(std::isnan(parameter.Value)) << parameter.Name;
      EXPECT_TRUE(r.Plane.empty());
    }
  }
}

// A record whose last scan cannot be read as reflectance gives no colour and says why, never the
// colour of 81 zeros.
TEST(ColourCalculation, ARecordThatCannotBeProcessedGivesNoColour) {
  PlugSpectrumType pastPixels = ReflectanceRecord(GreyReflectance);
  // The pixel range to be read still ends at 2,047, so reading it would go beyond the 1,500 pixels
  // the record declares.
  pastPixels.PixelCount = 1500;  // the stop pixel 2,047 lies past it
  PlugSpectrumType missingScan = ReflectanceRecord(GreyReflectance);
  // The last scan is taken by the count, so the second one is looked for and does not exist.
  missingScan.ScanCount = 2;  // holds one
  for (const PlugSpectrumType* record : {&pastPixels, &missingScan}) {
    const TColourOutcome outcome = ColourValues(*record, 0, 5);
    EXPECT_FALSE(outcome.Values.has_value());
    EXPECT_NE(outcome.Failure.find("no color can be computed"), std::string::npos) << outcome.Failure;
    EXPECT_FALSE(ComputeColour(*record, DefaultColorSettings("")).Computed);
  }
}

// The display hook as the window's: it only wakes a taker.
struct THookWaker {
  std::mutex Lock;
  std::condition_variable Wake;
  int Calls = 0;
  void Hook() {
    std::lock_guard lock(Lock);
    ++Calls;
    Wake.notify_all();
  }
  bool WaitFor(int calls) {
    std::unique_lock lock(Lock);
    // calls is a total since construction, not the number still to come. After ten seconds the
    // wait gives false, so a calculation that hangs fails the test instead of blocking it.
    return Wake.wait_for(lock, std::chrono::seconds(10), [&] { return Calls >= calls; });
  }
};

TEST(ColourCalculation, SpectraDuringACalculationAreSkippedButARecomputeWaits) {
  // Declared before calc and so destroyed after it: the hook holds a reference to waker for as
  // long as calc exists.
  THookWaker waker;
  TColorCalc calc([&] { waker.Hook(); });
  colorsettings s = DefaultColorSettings("");
  EXPECT_FALSE(calc.Results().Computed);
  ASSERT_TRUE(calc.Submit(ReflectanceRecord(GreyReflectance), s));
  // The flag stays set until TakeResults, not just until the values are ready. That makes the
  // refusal below certain, however fast the first calculation is.
  EXPECT_TRUE(calc.Working());
  EXPECT_FALSE(calc.Submit(ReflectanceRecord(RedReflectance), s)) << "skipped while the flag is set";
  s.illuminant = 0;
  // A recompute is kept for later where a new spectrum is dropped. It brings its own settings and
  // record, illuminant 0 and COLB, by which the two results are told apart below.
  calc.Recompute(s, ReflectanceRecord(RedReflectance, "COLB"));
  EXPECT_TRUE(calc.HasPending());
  ASSERT_TRUE(waker.WaitFor(1));
  const TColourResults first = calc.TakeResults();
  // Still 5, although s was changed after the submit: a calculation works with the settings it was
  // given.
  EXPECT_EQ(first.Settings.illuminant, 5);
  EXPECT_EQ(first.Serial, "COLA");
  // The pending recompute started when the flag cleared.
  EXPECT_TRUE(calc.Working());
  // Two calls in all, the first calculation's included.
  ASSERT_TRUE(waker.WaitFor(2));
  const TColourResults second = calc.TakeResults();
  EXPECT_EQ(second.Settings.illuminant, 0);
  EXPECT_EQ(second.Serial, "COLB");
  // With nothing waiting, taking the second results leaves the calculator idle.
  EXPECT_FALSE(calc.Working());
  EXPECT_FALSE(calc.HasPending());
  calc.Close();
  EXPECT_FALSE(calc.Submit(ReflectanceRecord(GreyReflectance), s)) << "closed";
}

// Saves read the results and the record under the thread's lock while it computes (ThreadSanitizer
// watches this one).
TEST(ColourCalculation, SavesReadWhileTheThreadComputes) {
  support::TempFolder dir;
  const fs::path file = dir / "results.txt";
  ASSERT_TRUE(CreateResultsFile(file));
  // Atomic because the hook adds to it while the gui thread reads it.
  std::atomic<int> shown{0};
  TColorCalc* calcPtr = nullptr;
  TColorCalc calc([&] { shown.fetch_add(1); });
  calcPtr = &calc;
  colorsettings s = DefaultColorSettings("");
  std::thread gui([&] {
    for (int i = 0; i < 20; ++i) {
      // Rounds that find a calculation still going do not submit, so the number of calculations
      // varies from run to run while the number of saves does not.
      if (!calcPtr->Working()) calcPtr->Submit(ReflectanceRecord(i % 2 ? RedReflectance : GreyReflectance), s);
      // Results and Record are copied into locals, so the slow file write below works on them
      // without keeping the calculation waiting.
      const TColourResults r = calcPtr->Results();
      const PlugSpectrumType rec = calcPtr->Record();
      TColourRecord out;
      out.L = r.Settings.parameters[kL].Value;
      // sizeof gives the length of the whole field only while m_SerialNumber is an array; for a
      // pointer it would be the pointer's size.
      out.Channel = FixedText(rec.Identity.m_SerialNumber, sizeof rec.Identity.m_SerialNumber);
      // A failed ASSERT leaves only this lambda, not the test; the count at the end then comes out
      // below 20.
      ASSERT_TRUE(AppendRecord(file, out, '.'));
      // Taking the results clears the flag, so a later round can submit again. Nothing is taken
      // until the hook has run once.
      if (calcPtr->Working() && shown.load() > 0) calcPtr->TakeResults();
    }
  });
  // The thread uses calc, file and s by reference, so it must have ended before calc is closed and
  // the file is counted.
  gui.join();
  calc.Close();
  int64_t count = 0;
  EXPECT_EQ(ResultsFileState(file, count), TResultsState::Ok);
  // One record for each round, whether or not a calculation had finished in it.
  EXPECT_EQ(count, 20);
}

}  // namespace
}  // namespace lumetra8::colour::test
