// Workbooks saved as .xlsx and read back by an independent reader; existing files opened and extended.
#include <optional>
#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "excel/Excel.h"
#include "TempFileHook.h"
#include "XlsxProbe.h"
#include "support/MadeLocale.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define LEAKS_IGNORED_BEGIN __lsan_disable()
#define LEAKS_IGNORED_END __lsan_enable()
#else
#define LEAKS_IGNORED_BEGIN
#define LEAKS_IGNORED_END
#endif

namespace {

using namespace platform::excel;
using excel_probe::ExpectFileMatches;
using excel_probe::ReadBack;
using excel_probe::TempFolder;

// A workbook with every kind of value, formats on cells, columns and rows, and column widths.
Workbook FillSample(const Application& app) {
  const auto book = app.Workbooks().Add();
  const auto first = book.Sheets().Item(1);
  first.SetName("1234567U1_01");
  first.Cells(1, 1).SetValue(std::string("Filename-->"));
  first.Cells(1, 2).SetValue(std::string("Grün ü € 温度 \"quoted\" <tag> & more"));
  first.Cells(2, 2).SetValue(std::string());
  first.Cells(3, 2).SetValue(double(float(12.7f)));
  first.Cells(4, 2).SetValue(1e300);
  first.Cells(5, 2).SetValue(-0.000123456789012345);
  first.Cells(6, 2).SetValue(true);
  first.Cells(6, 3).SetValue(false);
  first.Cells(7, 2).SetValue(EncodeDateTime(2024, 3, 5, 10, 20, 30.5));
  first.Range("A1", "A1").EntireColumn().SetNumberFormat("0.000");
  first.Range("A7", "A12").SetValues(Matrix::Column({400.123, 401.5, 402, 403.25, 404, 405.75}));
  first.Range("A1", "A1").SetColumnWidth(14);
  first.Range("B1", "XFD1").SetColumnWidth(18);
  first.Cells(9, 4).SetNumberFormat("0.00E+00");
  first.Cells(9, 4).SetValue(123456.789);
  const auto second = book.Sheets().Add(std::nullopt, first);
  second.SetName("Lumetra Data");
  second.Range("A1", "A1").EntireColumn().SetNumberFormat("dd/mm/yyyy hh:mm:ss");
  second.Range("A5", "A5").EntireRow().SetNumberFormat("0.0");
  second.Cells(4, 1).SetValue(EncodeDateTime(2025, 12, 31, 23, 59, 59));
  second.Cells(5, 3).SetValue(2.25);
  return book;
}

TEST(XlsxFile, SavedWorkbookReadsBackCellByCell) {
  TempFolder folder;
  Application app;
  const auto book = FillSample(app);
  EXPECT_FALSE(book.Saved());
  book.SaveAs(folder / "sample.xlsx");
  EXPECT_EQ(book.Name(), "sample.xlsx");
  EXPECT_EQ(book.FullName(), folder / "sample.xlsx");
  EXPECT_TRUE(book.Saved());
  EXPECT_EQ(folder.Files(), std::vector<std::string>{"sample.xlsx"});  // no temporary file left behind
  ExpectFileMatches(book, folder / "sample.xlsx");
  const auto read = ReadBack(folder / "sample.xlsx");
  EXPECT_TRUE(read.at(1).active);  // the sheet added last is the active one
}

TEST(XlsxFile, OwnFilesReopenWithoutLoss) {
  TempFolder folder;
  Application writer;
  const auto original = FillSample(writer);
  original.SaveAs(folder / "sample.xlsx");
  Application reader;
  const auto reopened = reader.Workbooks().Open(folder / "sample.xlsx");
  EXPECT_TRUE(reopened.Report().Complete());
  EXPECT_TRUE(reopened.Saved());
  ASSERT_EQ(reopened.Sheets().Count(), 2);
  for (int i = 1; i <= 2; ++i) {
    const auto a = original.Sheets().Item(i), b = reopened.Sheets().Item(i);
    EXPECT_EQ(a.Name(), b.Name());
    const auto last = a.Cells().SpecialCells(xlCellTypeLastCell);
    const auto lastB = b.Cells().SpecialCells(xlCellTypeLastCell);
    EXPECT_EQ(last.Row(), lastB.Row());
    EXPECT_EQ(last.Column(), lastB.Column());
    for (int r = 1; r <= std::min(last.Row(), 20); ++r)
      for (int c = 1; c <= 5; ++c) {
        EXPECT_EQ(a.NumberFormat(r, c), b.NumberFormat(r, c)) << i << " " << r << " " << c;
        const auto va = a.Value(r, c), vb = b.Value(r, c);
        if (const auto* d = std::get_if<DateTime>(&va)) {
          ASSERT_TRUE(std::holds_alternative<DateTime>(vb));
          EXPECT_NEAR(d->serial, std::get<DateTime>(vb).serial, 1e-9);
        } else if (const auto* x = std::get_if<double>(&va)) {
          ASSERT_TRUE(std::holds_alternative<double>(vb));
          EXPECT_NEAR(*x, std::get<double>(vb), std::fabs(*x) * 1e-15);  // 16 significant digits are kept
        } else {
          EXPECT_EQ(va, vb) << i << " " << r << " " << c;
        }
      }
    EXPECT_EQ(a.ColumnWidth(1), b.ColumnWidth(1));
    EXPECT_EQ(a.ColumnWidth(16384), b.ColumnWidth(16384));
  }
}

TEST(XlsxFile, TheFarCornerOfASheetIsKept) {
  TempFolder folder;
  Application app;
  const auto book = app.Workbooks().Add();
  book.Sheets().Item(1).Cells(kMaxRows, kMaxColumns).SetValue(std::string("corner"));
  book.SaveAs(folder / "corner.xlsx");
  const auto read = ReadBack(folder / "corner.xlsx");
  ASSERT_EQ(read.at(0).cells.size(), 1u);
  EXPECT_EQ(read.at(0).cells.begin()->first, std::make_pair(kMaxRows, kMaxColumns));
  Application other;
  const auto last =
      other.Workbooks().Open(folder / "corner.xlsx").Sheets().Item(1).Cells().SpecialCells(xlCellTypeLastCell);
  EXPECT_EQ(last.Row(), kMaxRows);
  EXPECT_EQ(last.Column(), kMaxColumns);
}

TEST(XlsxFile, OpenpyxlWorkbookSurvivesBeingExtended) {
  TempFolder folder;
  excel_probe::MakeWithOpenpyxl(folder / "theirs.xlsx");
  const auto before = ReadBack(folder / "theirs.xlsx");
  Application app;
  const auto book = app.Workbooks().Open(folder / "theirs.xlsx");
  EXPECT_TRUE(book.Report().Complete()) << (book.Report().notes.empty() ? "" : book.Report().notes[0]);
  EXPECT_EQ(book.Name(), "theirs.xlsx");
  ExpectFileMatches(book, folder / "theirs.xlsx");  // everything openpyxl wrote is in the host

  const auto sheet = book.Sheets().Item("1234567U1_01");
  const auto last = sheet.Cells().SpecialCells(xlCellTypeLastCell);
  EXPECT_EQ(last.Row(), 7);
  EXPECT_EQ(last.Column(), 3);
  sheet.Range("D7", "D8").SetValues(Matrix::Column({1.25, 2.5}));
  const auto added = book.Sheets().Add(std::nullopt, sheet);
  added.SetName("1234567U1_02");
  added.Cells(1, 1).SetValue(std::string("new"));
  book.SaveAs(folder / "extended.xlsx");
  ExpectFileMatches(book, folder / "extended.xlsx");

  const auto after = ReadBack(folder / "extended.xlsx");
  ASSERT_EQ(after.size(), 3u);
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].name, before[i].name);
    for (const auto& [at, value] : before[i].cells) {
      const auto it = after[i].cells.find(at);
      ASSERT_NE(it, after[i].cells.end()) << before[i].name << " " << at.first << "," << at.second;
      EXPECT_EQ(it->second.index(), value.index());
      if (const auto* d = std::get_if<DateTime>(&value))
        EXPECT_NEAR(std::get<DateTime>(it->second).serial, d->serial, 1e-8);
      else
        EXPECT_EQ(it->second, value);
    }
    for (const auto& [at, format] : before[i].formats) EXPECT_EQ(after[i].formats.at(at), format);
    for (const auto& [column, width] : before[i].widths) EXPECT_NEAR(after[i].widths.at(column), width, 0.01);
  }
}

TEST(XlsxFile, WhatCannotBeKeptIsReported) {
  TempFolder folder;
  excel_probe::MakeRichWithOpenpyxl(folder / "rich.xlsx");
  const auto report = InspectWorkbookFile(folder / "rich.xlsx");
  EXPECT_TRUE(report.formatting);
  EXPECT_TRUE(report.charts);
  EXPECT_TRUE(report.formulas);
  EXPECT_FALSE(report.Complete());
  EXPECT_EQ(report.notes.size(), 3u);
  Application app;
  const auto book = app.Workbooks().Open(folder / "rich.xlsx");
  EXPECT_TRUE(book.Report().charts);
  EXPECT_EQ(book.Sheets().Item("Measured").Value(1, 1), CellValue(std::string("Wavelength [nm]")));
}

TEST(XlsxFile, DamagedOrMissingFilesAreRefusedAndTouchNothing) {
  TempFolder folder;
  Application app;
  const auto open = app.Workbooks().Add();
  open.Sheets().Item(1).Cells(1, 1).SetValue(1.0);
  excel_probe::MakeWithOpenpyxl(folder / "good.xlsx");
  std::ifstream in(folder / "good.xlsx", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(folder / name, std::ios::binary) << content;
    return folder / name;
  };
  const std::filesystem::path bad[] = {
      folder / "missing.xlsx",
      folder.path(),
      write("empty.xlsx", ""),
      write("text.xlsx", "this is not a workbook"),
      write("truncated.xlsx", bytes.substr(0, bytes.size() / 2)),
  };
  for (const auto& file : bad) {
    EXPECT_THROW(app.Workbooks().Open(file), ExcelError) << file;
    EXPECT_THROW(InspectWorkbookFile(file), ExcelError) << file;
  }
  EXPECT_EQ(app.Workbooks().Count(), 1);
  EXPECT_FALSE(open.Saved());  // the open workbook was neither saved nor changed
  EXPECT_EQ(open.Sheets().Item(1).Value(1, 1), CellValue(1.0));
}

TEST(XlsxFile, OpeningTwiceGivesTheSameWorkbook) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "other");
  excel_probe::MakeWithOpenpyxl(folder / "book.xlsx");
  excel_probe::MakeWithOpenpyxl(folder / "other" / "book.xlsx");
  Application app;
  const auto first = app.Workbooks().Open(folder / "book.xlsx");
  EXPECT_EQ(app.Workbooks().Open(folder / "book.xlsx"), first);
  EXPECT_THROW(app.Workbooks().Open(folder / "other" / "book.xlsx"), ExcelError);
  EXPECT_EQ(app.Workbooks().Count(), 1);
}

TEST(XlsxFile, SavingRefusesWhatItCannotWriteAndKeepsTheOldFile) {
  TempFolder folder;
  Application app;
  const auto book = FillSample(app);
  EXPECT_THROW(book.SaveAs(folder / "sample.xls"), ExcelError);
  EXPECT_THROW(book.SaveAs(folder / "no-such-folder" / "sample.xlsx"), ExcelError);
  EXPECT_THROW(book.Save(), ExcelError);  // never saved: it has no file yet
  std::filesystem::create_directory(folder / "taken.xlsx");
  EXPECT_THROW(book.SaveAs(folder / "taken.xlsx"), ExcelError);
  EXPECT_EQ(folder.Files(), std::vector<std::string>{"taken.xlsx"});
  EXPECT_EQ(book.Name(), "Book1");

  book.SaveAs(folder / "sample.xlsx");
  book.Sheets().Item(1).Cells(1, 1).SetValue(std::string("changed"));
  EXPECT_FALSE(book.Saved());
  book.Save();
  EXPECT_TRUE(book.Saved());
  EXPECT_EQ(ReadBack(folder / "sample.xlsx").at(0).cells.at({1, 1}), CellValue(std::string("changed")));
  const auto other = app.Workbooks().Add();
  EXPECT_THROW(other.SaveAs(folder / "SAMPLE.xlsx"), ExcelError);  // that name is open already
}

// Numbers must be written with a point even when the program runs under a locale with a decimal comma.
// A save in the background writes the workbook as it was at the call or later while the host goes
// on; a copy older than the file's is never written over it, what was asked for is written before the
// host ends, and a failure is reported by a later call.
TEST(XlsxFile, SavesInTheBackgroundKeepOrderAndLoseNothing) {
  TempFolder folder;
  const auto file = folder.path() / "book.xlsx";
  {
    Application app;
    const auto book = app.Workbooks().Add();
    const auto sheet = book.Sheets().Item(1);
    sheet.Cells(1, 1).SetValue(1.0);
    EXPECT_THROW(book.SaveInBackground(), ExcelError) << "no file yet";
    book.SaveAs(file);
    sheet.Cells(1, 1).SetValue(2.0);
    book.SaveInBackground();
    sheet.Cells(1, 1).SetValue(3.0);  // before or after the write began
    book.WaitForSaves();
    const CellValue saved = ReadBack(file).at(0).cells.at({1, 1});
    EXPECT_TRUE(saved == CellValue(2.0) || saved == CellValue(3.0));
    EXPECT_EQ(book.Saved(), saved == CellValue(3.0)) << "saved only when the file holds every change";
    // A copy handed over, then a newer one written at once: the file keeps the newer one whichever
    // is written last.
    book.SaveInBackground();
    sheet.Cells(1, 1).SetValue(4.0);
    book.Save();
    book.WaitForSaves();
    EXPECT_TRUE(book.Saved());
    EXPECT_EQ(ReadBack(file).at(0).cells.at({1, 1}), CellValue(4.0));
    // Handed over just before the host ends.
    for (int row = 2; row <= 5000; ++row) sheet.Cells(row, 1).SetValue(double(row));
    book.SaveInBackground();
  }
  EXPECT_EQ(ReadBack(file).at(0).cells.at({5000, 1}), CellValue(5000.0));

  Application app;
  const auto book = app.Workbooks().Open(file);
  const auto gone = folder.path() / "gone";
  std::filesystem::create_directories(gone);
  book.SaveAs(gone / "book.xlsx");
  std::filesystem::remove_all(gone);
  book.Sheets().Item(1).Cells(1, 1).SetValue(5.0);
  EXPECT_NO_THROW(book.SaveInBackground()) << "the failure comes later";
  try {
    book.WaitForSaves();
    ADD_FAILURE() << "a failed save in the background is reported";
  } catch (const ExcelError& e) {
    EXPECT_NE(std::string(e.what()).find("was not saved"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(book.WaitForSaves()) << "reported once";
  EXPECT_FALSE(book.Saved());

  // A first file taken in the background: at once, so that later saves go there; a file that exists
  // is not replaced, and the workbook is left without a file again, under its own name.
  const auto fresh = app.Workbooks().Add();
  const std::string name = fresh.Name();
  fresh.Sheets().Item(1).Cells(1, 1).SetValue(6.0);
  fresh.SaveAsInBackground(folder.path() / "new.xlsx", true);
  EXPECT_EQ(fresh.Name(), "new.xlsx");
  fresh.SaveAsInBackground(folder.path() / "other.xlsx", true);  // another user of it: goes to new.xlsx
  fresh.WaitForSaves();
  EXPECT_TRUE(fresh.Saved());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "other.xlsx"));
  ExpectFileMatches(fresh, folder.path() / "new.xlsx");
  const auto second = app.Workbooks().Add();
  const std::string secondName = second.Name();
  const auto taken = folder.path() / "taken.xlsx";
  std::filesystem::copy_file(file, taken);
  second.SaveAsInBackground(taken, true);
  EXPECT_THROW(second.WaitForSaves(), ExcelError);
  EXPECT_EQ(second.FullName(), std::filesystem::path());
  EXPECT_EQ(second.Name(), secondName);
  EXPECT_EQ(ReadBack(taken).at(0).cells.at({5000, 1}), CellValue(5000.0)) << "not replaced";
  EXPECT_NE(name, secondName);
}

// Another program makes a workbook's first file after its name was found unused and before the write
// in the background: that file is left as it is, the workbook has no file again and lost nothing, and the
// failure says the file was taken, also when a save asked for during that write comes after it.
TEST(XlsxFile, AFirstFileMadeBeforeItsWriteIsLeftAndSaidToBeTaken) {
  TempFolder folder;
  const auto file = folder / "first.xlsx";
  std::mutex lock;
  std::condition_variable changed;
  bool writing = false, goOn = false;
  excel_probe::BeforeTempFileOf(file, [&] {
    std::ofstream(file, std::ios::binary) << "theirs";
    std::unique_lock held(lock);
    writing = true;
    changed.notify_all();
    changed.wait_for(held, std::chrono::seconds(60), [&] { return goOn; });
  });
  Application app;
  const auto book = app.Workbooks().Add();
  const std::string name = book.Name();
  book.Sheets().Item(1).Cells(1, 1).SetValue(1.0);
  book.SaveAsInBackground(file, true);
  {
    std::unique_lock held(lock);
    EXPECT_TRUE(changed.wait_for(held, std::chrono::seconds(60), [&] { return writing; }));
  }
  book.Sheets().Item(1).Cells(2, 1).SetValue(2.0);
  EXPECT_NO_THROW(book.SaveInBackground());
  {
    std::lock_guard held(lock);
    goOn = true;
    changed.notify_all();
  }
  EXPECT_THROW(book.WaitForSaves(), FileTakenError);
  EXPECT_EQ(book.FullName(), std::filesystem::path());
  EXPECT_EQ(book.Name(), name);
  EXPECT_FALSE(book.Saved());
  std::ifstream theirs(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(theirs), {}), "theirs");

  // A file of its own makes that good: it holds everything.
  book.SaveAsInBackground(folder / "first_1.xlsx", true);
  EXPECT_NO_THROW(book.WaitForSaves());
  EXPECT_TRUE(book.Saved());
  ExpectFileMatches(book, folder / "first_1.xlsx");
}

TEST(XlsxFile, SavingIgnoresTheDecimalCommaOfTheLocale) {
  TempFolder folder;
  std::optional<support::MadeLocale> made(std::in_place, "de_DE");
  ASSERT_TRUE(made->Made()) << made->Error();
  LEAKS_IGNORED_BEGIN;  // the C library keeps the locale path it read for the rest of the run
  locale_t german = newlocale(LC_ALL_MASK, made->Name().c_str(), locale_t(0));
  LEAKS_IGNORED_END;
  made.reset();
  ASSERT_TRUE(german) << "the de_DE locale cannot be loaded";
  const locale_t previous = uselocale(german);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");

  Application app;
  const auto book = app.Workbooks().Add();
  book.Sheets().Item(1).Range("A1", "A3").SetValues(Matrix::Column({1.5, -2.25, 1234567.125}));
  book.Sheets().Item(1).Range("B1", "B1").SetColumnWidth(18.5);
  book.SaveAs(folder / "comma.xlsx");
  uselocale(previous);
  freelocale(german);
  ExpectFileMatches(book, folder / "comma.xlsx");
}

}  // namespace
