// The in-memory spreadsheet host: names, addresses, workbooks, sheets, cells, formats and its lock.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <tuple>

#include "excel/Excel.h"

namespace {

using namespace platform::excel;

TEST(ExcelNames, ColumnNames) {
  // Letters count in base 26 without a zero digit: 26 is Z, 27 is AA, and 702 (26 + 26 * 26) is
  // the last two-letter name. A column outside 1 to 16384 gives an empty string and does not
  // throw.
  const std::pair<int, const char*> cases[] = {{1, "A"},     {26, "Z"},      {27, "AA"},  {52, "AZ"}, {702, "ZZ"},
                                               {703, "AAA"}, {16384, "XFD"}, {16385, ""}, {0, ""},    {-1, ""}};
  for (const auto& [column, letters] : cases) EXPECT_EQ(ColumnName(column), letters) << column;
}

TEST(ExcelNames, CellAddresses) {
  EXPECT_EQ(ParseCellAddress("A1").row, 1);
  EXPECT_EQ(ParseCellAddress("XFD1048576").column, 16384);
  EXPECT_EQ(ParseCellAddress("xfd1048576").row, 1048576);
  EXPECT_EQ(ParseCellAddress("IV7").column, 256);
  // The refused addresses sit just past what is accepted: row 0, row 1048577 and column XFE, one
  // after XFD. Dollar signs, blanks and anything after the row digits are refused too, although
  // lower case letters pass.
  for (const char* bad : {"", "A", "1", "A0", "XFE1", "A1048577", "AAAA1", "A1B", "$A$1", "A 1", "A123456789"})
    EXPECT_THROW(ParseCellAddress(bad), ExcelError) << bad;
}

TEST(ExcelNames, SheetNameRules) {
  const std::string thirtyOne(31, 'x');
  EXPECT_EQ(SheetNameProblem(thirtyOne), "");
  EXPECT_EQ(SheetNameProblem("1234567890_b_01"), "");
  EXPECT_EQ(SheetNameProblem("Lumetra Color Database"), "");
  // 31 characters of two bytes each are still 31 characters.
  std::string wide;
  // Each round adds one ü in UTF-8, so `wide` ends with 62 bytes but 31 characters. Below, the
  // same string with one more letter is refused as 32 characters.
  for (int i = 0; i < 31; ++i) wide += "\xC3\xBC";
  EXPECT_EQ(SheetNameProblem(wide), "");
  // An empty result means the name may be used; any other text is the reason against it. An
  // apostrophe is tried at both ends, and the reserved word History in two spellings, so that
  // check must ignore case.
  for (const std::string& bad :
       {thirtyOne + "x", std::string(), std::string("a:b"), std::string("a\\b"), std::string("a/b"), std::string("a?b"),
        std::string("a*b"), std::string("a[b"), std::string("a]b"), std::string("'ab"), std::string("ab'"),
        std::string("History"), std::string("HISTORY"), wide + "x", std::string("a\tb")})
    EXPECT_NE(SheetNameProblem(bad), "") << bad;
}

TEST(ExcelHost, WorkbooksAreFoundByIndexAndName) {
  Application app;
  auto books = app.Workbooks();
  EXPECT_EQ(books.Count(), 0);
  EXPECT_THROW(app.ActiveSheet(), ExcelError);
  const auto first = books.Add();
  const auto second = books.Add();
  EXPECT_EQ(first.Name(), "Book1");
  EXPECT_EQ(second.Name(), "Book2");
  EXPECT_EQ(books.Count(), 2);
  // Indexes start at 1, so with two books Item(3) is one past the end. Names are found regardless
  // of case.
  EXPECT_EQ(books.Item(1), first);
  EXPECT_EQ(books.Item("book2"), second);
  EXPECT_THROW(books.Item("Book3"), ExcelError);
  EXPECT_THROW(books.Item(3), ExcelError);
  EXPECT_THROW(books.Add(0), ExcelError);
  EXPECT_EQ(app.ActiveSheet().Name(), "Sheet1");
  EXPECT_TRUE(first.Saved());

  // `first` is only a handle: closing through it removes the workbook from the host while the
  // handle lives on. IsOpen() still answers then, but anything that needs the workbook throws.
  first.Close();
  EXPECT_EQ(books.Count(), 1);
  EXPECT_FALSE(first.IsOpen());
  EXPECT_THROW(first.Name(), ExcelError);
  EXPECT_THROW(first.Worksheets(), ExcelError);
  EXPECT_EQ(books.Add().Name(), "Book3");  // numbers are not reused in one run
}

TEST(ExcelHost, HandlesOfAClosedWorkbookFail) {
  Application app;
  const auto book = app.Workbooks().Add();
  const auto sheet = book.Worksheets().Item(1);
  const auto cell = sheet.Cells(1, 1);
  book.Close();
  // A sheet, a cell and a whole-sheet range taken before the close must all notice that their
  // workbook is gone, also when a new range is derived from an old sheet handle.
  EXPECT_THROW(sheet.Name(), ExcelError);
  EXPECT_THROW(cell.SetValue(1.0), ExcelError);
  EXPECT_THROW(sheet.Cells().SpecialCells(xlCellTypeLastCell), ExcelError);
}

TEST(ExcelHost, SheetsAreAddedWhereAsked) {
  Application app;
  const auto book = app.Workbooks().Add();
  auto sheets = book.Sheets();
  const auto s1 = sheets.Item(1);
  // The first argument is the sheet to insert before, the second the one to insert after. The new
  // sheet becomes the active one, which the later Add() without arguments depends on.
  const auto s2 = sheets.Add(std::nullopt, s1);  // after Sheet1
  EXPECT_EQ(s2.Name(), "Sheet2");
  EXPECT_EQ(s2.Index(), 2);
  EXPECT_EQ(app.ActiveSheet(), s2);
  const auto s3 = sheets.Add(s1);  // before Sheet1
  EXPECT_EQ(s3.Index(), 1);
  // The order was s3, Sheet1, s2 with s3 active, so the new sheet goes to the front and pushes s3
  // to index 2.
  const auto s4 = sheets.Add();  // before the active sheet (s3)
  EXPECT_EQ(s4.Index(), 1);
  EXPECT_EQ(s3.Index(), 2);
  EXPECT_EQ(sheets.Count(), 4);
  EXPECT_EQ(sheets.Item("sheet2"), s2);
  EXPECT_THROW(sheets.Item("nothing"), ExcelError);
  EXPECT_THROW(sheets.Add(std::nullopt, std::nullopt, 1, 11), ExcelError);
  const auto other = app.Workbooks().Add();
  // s1 belongs to the first workbook and cannot mark a place in another one.
  EXPECT_THROW(other.Sheets().Add(std::nullopt, s1), ExcelError);
}

TEST(ExcelHost, SheetNamesAreChecked) {
  Application app;
  const auto book = app.Workbooks().Add();
  const auto s1 = book.Sheets().Item(1);
  const auto s2 = book.Sheets().Add(std::nullopt, s1);
  s1.SetName("1234567U1_01");
  s1.SetName("1234567U1_01");  // its own name again
  // Names are unique within a workbook regardless of case: only the u differs from the name of s1.
  // After the three refusals s2 must still carry its old name.
  EXPECT_THROW(s2.SetName("1234567u1_01"), ExcelError);
  EXPECT_THROW(s2.SetName(std::string(32, 'a')), ExcelError);
  EXPECT_THROW(s2.SetName("a/b"), ExcelError);
  EXPECT_EQ(s2.Name(), "Sheet2");
  s2.SetName(std::string(31, 'a'));
  EXPECT_EQ(s2.Name(), std::string(31, 'a'));
}

TEST(ExcelHost, CellsRangesAndTheLastCell) {
  Application app;
  const auto sheet = app.Workbooks().Add().Sheets().Item(1);
  // A sheet with nothing in it reports A1 as its last cell, not an error or row 0.
  auto last = sheet.Cells().SpecialCells(xlCellTypeLastCell);
  EXPECT_EQ(last.Row(), 1);
  EXPECT_EQ(last.Column(), 1);

  sheet.Cells(3, 2).SetValue(std::string("text"));
  sheet.Cells(1, 5).SetValue(true);
  sheet.Range("B7", "B9").SetValues(Matrix::Column({1.5, 2.5, 3.5}));
  last = sheet.Cells().SpecialCells(xlCellTypeLastCell);
  // The last cell is the corner of the used area and may itself be empty: row 9 comes from B9 and
  // column 5 from E1, while nothing was written to E9.
  EXPECT_EQ(last.Row(), 9);
  EXPECT_EQ(last.Column(), 5);
  EXPECT_EQ(sheet.Value(8, 2), CellValue(2.5));
  EXPECT_EQ(sheet.Value(3, 2), CellValue(std::string("text")));
  EXPECT_EQ(sheet.Value(1, 5), CellValue(true));
  EXPECT_EQ(sheet.Value(100, 100), CellValue());

  Matrix block(2, 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) block.at(r, c) = r * 10 + c;
  // Matrix indexes start at 0 and cell indexes at 1, so E2 receives block.at(1, 2) = 1 * 10 + 2 =
  // 12.
  sheet.Range("C1", "E2").SetValues(block);
  EXPECT_EQ(sheet.Value(2, 5), CellValue(12.0));
  // SetValue on a range puts the one value into each of its cells; SetValues needs a matrix that
  // fits the range.
  sheet.Range("A1", "A3").SetValue(7.0);
  EXPECT_EQ(sheet.Value(3, 1), CellValue(7.0));
  EXPECT_EQ(sheet.Range("A1", "C4").Count(), 12);
  EXPECT_EQ(sheet.Range("C4", "A1").Row(), 1);  // corners in any order
}

TEST(ExcelHost, RefusedValuesAndAddresses) {
  Application app;
  const auto sheet = app.Workbooks().Add().Sheets().Item(1);
  EXPECT_THROW(sheet.Cells(0, 1), ExcelError);
  EXPECT_THROW(sheet.Cells(1, kMaxColumns + 1), ExcelError);
  EXPECT_THROW(sheet.Cells(kMaxRows + 1, 1), ExcelError);
  // Three cells but two values: the shape has to match, nothing is padded.
  EXPECT_THROW(sheet.Range("A1", "A3").SetValues(Matrix::Column({1, 2})), ExcelError);
  EXPECT_THROW(sheet.Cells(1, 1).SetValue(std::nan("")), ExcelError);
  EXPECT_THROW(sheet.Range("A1", "A2").SetValues(Matrix::Column({1, INFINITY})), ExcelError);
  EXPECT_THROW(sheet.Cells(1, 1).SetValue(std::string(kMaxTextBytes + 1, 'x')), ExcelError);
  // These two bytes are not valid UTF-8, and the next text holds a control character.
  EXPECT_THROW(sheet.Cells(1, 1).SetValue(std::string("\xff\xfe")), ExcelError);
  EXPECT_THROW(sheet.Cells(1, 1).SetValue(std::string("a\x01")), ExcelError);
  EXPECT_THROW(sheet.Cells(1, 1).SetColumnWidth(-1), ExcelError);
  EXPECT_THROW(sheet.Cells(1, 1).SetNumberFormat(""), ExcelError);
  EXPECT_THROW(sheet.Cells().SpecialCells(2), ExcelError);
  // The limit itself is still accepted. Row 1 as the last row also shows that the refused ranges
  // above left nothing in rows 2 and 3.
  sheet.Cells(1, 1).SetValue(std::string(kMaxTextBytes, 'x'));
  EXPECT_EQ(sheet.Cells().SpecialCells(xlCellTypeLastCell).Row(), 1);
}

TEST(ExcelHost, CellsWrittenInAnyOrderAreFoundWhereTheyWereWritten) {
  Application app;
  const auto sheet = app.Workbooks().Add().Sheets().Item(1);
  // Bottom first, then the top, then between, then over: each lands in its own cell.
  const std::tuple<int, int, double> writes[] = {{kMaxRows, 3, 1.0}, {1, 3, 2.0},   {500, 3, 3.0}, {2, 3, 4.0},
                                                 {500, 3, 5.0},      {499, 3, 6.0}, {501, 2, 7.0}, {1, 1, 8.0}};
  for (const auto& [row, column, value] : writes) sheet.Cells(row, column).SetValue(value);
  const std::tuple<int, int, double> expected[] = {{kMaxRows, 3, 1.0}, {1, 3, 2.0},   {500, 3, 5.0}, {2, 3, 4.0},
                                                   {499, 3, 6.0},      {501, 2, 7.0}, {1, 1, 8.0}};
  for (const auto& [row, column, value] : expected) EXPECT_EQ(sheet.Value(row, column), CellValue(value)) << row;
  // These are empty neighbours of written cells, where a lookup that settles for the nearest
  // stored cell would return a wrong value.
  for (const auto& [row, column] : {std::pair{3, 3}, {498, 3}, {501, 3}, {kMaxRows - 1, 3}, {kMaxRows, 2}})
    EXPECT_EQ(sheet.Value(row, column), CellValue()) << row << "," << column;
  // A format on a cell between others, then on its whole row.
  sheet.Cells(499, 3).SetNumberFormat("0.0");
  // This cell has no value; a format alone must be kept without disturbing the cells stored around
  // it.
  sheet.Cells(3, 3).SetNumberFormat("0.00");
  EXPECT_EQ(sheet.NumberFormat(499, 3), "0.0");
  EXPECT_EQ(sheet.NumberFormat(3, 3), "0.00");
  EXPECT_EQ(sheet.NumberFormat(500, 3), "General");
  // The newer row format replaces the cell's own "0.0", while the value in the cell stays.
  sheet.Range("A499", "A499").EntireRow().SetNumberFormat("0.000");
  EXPECT_EQ(sheet.NumberFormat(499, 3), "0.000");
  EXPECT_EQ(sheet.Value(499, 3), CellValue(6.0));
  // Writing an empty value clears the cell.
  sheet.Cells(500, 3).SetValue(CellValue());
  EXPECT_EQ(sheet.Value(500, 3), CellValue());
  EXPECT_EQ(sheet.Value(501, 2), CellValue(7.0));
}

TEST(ExcelHost, UnsavedWorkbooksAreListed) {
  Application app;
  EXPECT_TRUE(app.UnsavedWorkbooks().empty());
  const auto empty = app.Workbooks().Add();  // nothing in it to lose
  const auto first = app.Workbooks().Add();
  first.Sheets().Item(1).Cells(1, 1).SetValue(1.0);
  const auto second = app.Workbooks().Add();
  // A rename alone makes a workbook unsaved, without any cell written.
  second.Sheets().Item(1).SetName("Renamed");
  auto unsaved = app.UnsavedWorkbooks();
  ASSERT_EQ(unsaved.size(), 2u);
  EXPECT_EQ(unsaved[0], first);
  EXPECT_EQ(unsaved[1], second);
  second.Close();  // the user closed it
  unsaved = app.UnsavedWorkbooks();
  ASSERT_EQ(unsaved.size(), 1u);
  EXPECT_EQ(unsaved[0], first);
}

TEST(ExcelHost, NumberFormatsOfCellsColumnsAndRows) {
  Application app;
  const auto sheet = app.Workbooks().Add().Sheets().Item(1);
  sheet.Cells(2, 2).SetNumberFormat("0.0");
  sheet.Range("A1", "A1").EntireColumn().SetNumberFormat("0.000");
  sheet.Range("A5", "A5").EntireRow().SetNumberFormat("dd/mm/yyyy hh:mm:ss");
  EXPECT_EQ(sheet.NumberFormat(2, 2), "0.0");
  EXPECT_EQ(sheet.NumberFormat(900, 1), "0.000");
  // The row's format answers for column 300 too, where no cell was ever written.
  EXPECT_EQ(sheet.NumberFormat(5, 300), "dd/mm/yyyy hh:mm:ss");
  EXPECT_EQ(sheet.NumberFormat(5, 1), "dd/mm/yyyy hh:mm:ss");  // the row's format is the newer
  EXPECT_EQ(sheet.NumberFormat(3, 3), "General");
  sheet.Range("B1", "D1").SetColumnWidth(18);
  EXPECT_EQ(sheet.ColumnWidth(3), 18);
  // A column whose width was never set has no value here, rather than a default number.
  EXPECT_FALSE(sheet.ColumnWidth(5).has_value());
}

TEST(ExcelHost, ApplicationSwitchesAndInternationalCodes) {
  Application app;
  app.SetVisible(true);
  app.SetDisplayAlerts(false);
  app.SetScreenUpdating(true);
  EXPECT_TRUE(app.Interactive());
  app.SetInteractive(false);
  EXPECT_FALSE(app.Interactive());
  app.SetDefaultFilePath("/data");
  EXPECT_EQ(app.DefaultFilePath(), "/data");
  EXPECT_EQ(app.International(xlDecimalSeparator), ".");
  std::string dateTime;
  for (int code : {xlDayCode, xlMonthCode, xlYearCode, xlHourCode, xlMinuteCode, xlSecondCode})
    dateTime += app.International(code);
  EXPECT_EQ(dateTime, "dmyhms");
  EXPECT_THROW(app.International(999), ExcelError);
}

TEST(ExcelHost, DateTimesCountDaysFrom1899_12_30) {
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30).serial, 0);
  // From 30 December it is 2 days to 1 January, then 31 and 28 more: 61. Excel shows the same
  // number for this date, since it counts a 29 February 1900.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 3, 1).serial, 61);
  // The time is the fraction of a day: 10:20:30 is 37230 seconds, and 37230 / 86400 = 0.430902...
  EXPECT_NEAR(EncodeDateTime(2024, 3, 5, 10, 20, 30).serial, 45356.43090277778, 1e-9);
  EXPECT_GT(NowDateTime().serial, EncodeDateTime(2020, 1, 1).serial);
}

TEST(ExcelHost, MemoryUseGrowsWithTheData) {
  Application app;
  const auto before = app.MemoryUseKB();
  const auto sheet = app.Workbooks().Add().Sheets().Item(1);
  sheet.Range("A1", "A100000").SetValues(Matrix::Column(std::vector<double>(100000, 1.0)));
  // At least 16 bytes are expected for each cell, which makes 1562 KB for 100000 cells.
  EXPECT_GE(app.MemoryUseKB(), before + 100000 * 16 / 1024);
}

TEST(ExcelHost, ManyThreadsShareTheHost) {
  Application app;
  const auto shared = app.Workbooks().Add();
  std::vector<Worksheet> sheets{shared.Sheets().Item(1)};
  // Each sheet goes after the one before it, so sheets[t] is also Item(t + 1); the threads rely on
  // that.
  for (int i = 1; i < 4; ++i) sheets.push_back(shared.Sheets().Add(std::nullopt, sheets.back()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run; the rest is
    // shared by reference.
    threads.emplace_back([&, t] {
      const auto own = app.Workbooks().Add();
      for (int i = 1; i <= 500; ++i) {
        sheets[std::size_t(t)].Cells(i, 1).SetValue(double(i));
        own.Sheets().Item(1).Cells(i, t + 1).SetValue(double(i));
        // This reaches the thread's shared sheet again by lookup, so searching the collections
        // runs against other threads adding workbooks and writing cells. Item(1) is the shared
        // book because it was added first.
        app.Workbooks().Item(1).Sheets().Item(t + 1).Cells(i, 2).SetValue(std::string("x"));
        (void)app.MemoryUseKB();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The shared workbook and one from each of the four threads.
  EXPECT_EQ(app.Workbooks().Count(), 5);
  for (const auto& sheet : sheets) {
    EXPECT_EQ(sheet.Cells().SpecialCells(xlCellTypeLastCell).Row(), 500);
    EXPECT_EQ(sheet.Value(500, 1), CellValue(500.0));
  }
}

}  // namespace
