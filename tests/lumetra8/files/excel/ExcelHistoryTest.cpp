// History points and the colour database in workbooks of the in-memory host.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "files/excel/ExcelAutomation.h"
#include "SharedSource/UserMessages.h"
#include "lumetra8/SharedSource/DebugLogCapture.h"
#include "platform/excel/TempFileHook.h"
#include "platform/excel/XlsxProbe.h"
#include "support/WaitUntil.h"

namespace lumetra8 {
namespace {

namespace xl = platform::excel;
using excel_probe::ExpectFileMatches;
using excel_probe::ReadBack;
using excel_probe::TempFolder;

class ExcelHistory : public ::testing::Test {
 protected:
  void SetUp() override { previousSink = SetUserMessageSink(messages); }
  void TearDown() override { SetUserMessageSink(previousSink); }

  // A history object on a clock the test moves.
  std::unique_ptr<TExcelAutomation> Window(const std::string& file = {}) {
    auto excel = std::make_unique<TExcelAutomation>(host);
    excel->DefaultFolder = folder.path();
    if (!file.empty()) excel->HistoryFileName = folder / file;
    excel->Clock = [this] { return now; };
    return excel;
  }

  std::shared_ptr<TRecordingMessageSink> messages = std::make_shared<TRecordingMessageSink>();
  std::shared_ptr<TUserMessageSink> previousSink;
  TempFolder folder;
  xl::Application host;
  std::chrono::steady_clock::time_point now{};
};

TEST_F(ExcelHistory, TwoWindowsShareOneSheet) {
  auto first = Window("history.xlsx");
  auto second = Window();
  xlinfo s0, s2;
  first->BeginHistoryExport(0, "Peak height", s0);
  EXPECT_FALSE(host.Interactive());
  second->BeginHistoryExport(2, "Band area", s2);
  EXPECT_EQ(host.Workbooks().Count(), 1);
  EXPECT_EQ(s0.SheetName, "Lumetra Data");
  EXPECT_EQ(s2.WorkbookName, s0.WorkbookName);
  EXPECT_EQ(s0.TimeFormat, "dd/mm/yyyy hh:mm:ss");
  EXPECT_EQ(s0.HeaderWritten, 1);

  const auto t0 = xl::EncodeDateTime(2026, 12, 14, 9, 30, 0).serial;
  first->WriteHistoryPoint(0, s0, 1.5, t0, 0);
  second->WriteHistoryPoint(2, s2, -7.25, t0 + 1.0 / 86400, 1000);
  first->WriteHistoryPoint(0, s0, 2.5, t0 + 2.0 / 86400, 2000);
  second->WriteHistoryPoint(2, s2, std::nan(""), t0 + 3.0 / 86400, 3000);

  const auto sheet = host.Workbooks().Item(1).Sheets().Item("Lumetra Data");
  const std::pair<int, const char*> titles[] = {{1, "Time"}, {2, "Elapsed msec."}, {3, "F00 Peak height"},
                                                {7, "Time"}, {8, "Elapsed msec."}, {9, "F02 Band area"}};
  for (const auto& [column, title] : titles) EXPECT_EQ(sheet.Value(2, column), xl::CellValue(std::string(title)));
  EXPECT_EQ(sheet.Value(4, 1), xl::CellValue(xl::DateTime{t0}));
  EXPECT_EQ(sheet.Value(4, 2), xl::CellValue(0.0));
  EXPECT_EQ(sheet.Value(4, 3), xl::CellValue(1.5));
  EXPECT_EQ(sheet.Value(5, 3), xl::CellValue(2.5));
  EXPECT_EQ(sheet.Value(4, 8), xl::CellValue(1000.0));
  EXPECT_EQ(sheet.Value(4, 9), xl::CellValue(-7.25));
  EXPECT_EQ(sheet.Value(5, 9), xl::CellValue(std::string("NaN")));
  EXPECT_EQ(sheet.NumberFormat(100, 7), "dd/mm/yyyy hh:mm:ss");
  EXPECT_EQ(sheet.ColumnWidth(1), 18);
  EXPECT_EQ(sheet.ColumnWidth(2), 13);
  EXPECT_EQ(sheet.ColumnWidth(8), 13);

  // Stopping saves the workbook to the file the user chose, and gives the host its input back.
  first->ResumeUpdating();
  EXPECT_TRUE(host.Interactive());
  ExpectFileMatches(host.Workbooks().Item(1), folder / "history.xlsx");
  const auto read = ReadBack(folder / "history.xlsx");
  EXPECT_EQ(read.at(0).formats.at({4, 1}), "dd/mm/yyyy hh:mm:ss");
  // The other window goes on writing into the same workbook after its save under a new name.
  second->WriteHistoryPoint(2, s2, 4.0, t0 + 4.0 / 86400, 4000);
  EXPECT_EQ(sheet.Value(6, 9), xl::CellValue(4.0));
}

TEST_F(ExcelHistory, PointsAreSavedEveryThirtySecondsAndAtClose) {
  auto window = Window();
  xlinfo state;
  window->BeginHistoryExport(0, "Value", state);
  const auto file = folder / "Lumetra Data.xlsx";
  window->WriteHistoryPoint(0, state, 1.0, 46000.5, 0);
  now += std::chrono::seconds(29);
  window->WriteHistoryPoint(0, state, 2.0, 46000.6, 29000);
  EXPECT_FALSE(std::filesystem::exists(file));
  now += std::chrono::seconds(1);
  window->WriteHistoryPoint(0, state, 3.0, 46000.7, 30000);
  host.Workbooks().Item(1).WaitForSaves();  // written beside the points
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(ReadBack(file).at(0).cells.at({6, 3}), xl::CellValue(3.0));
  window->WriteHistoryPoint(0, state, 4.0, 46000.8, 31000);
  const auto book = host.Workbooks().Item(1);
  window.reset();  // the window closes without a stop
  ExpectFileMatches(book, file);
  EXPECT_EQ(ReadBack(file).at(0).cells.at({7, 3}), xl::CellValue(4.0));
}

// The periodic save is written beside the passes: the point that starts it returns before the file is
// written, a save that fails there is reported by a later call, and the stop saves every point.
TEST_F(ExcelHistory, PeriodicSavesAreWrittenBesideThePoints) {
  const auto data = folder / "data";
  std::filesystem::create_directories(data);
  auto window = Window("data/history.xlsx");
  xlinfo state;
  window->BeginHistoryExport(0, "Value", state);
  window->WriteHistoryPoint(0, state, 1.0, 46000.5, 0);
  now += std::chrono::seconds(30);
  window->WriteHistoryPoint(0, state, 2.0, 46000.6, 30000);
  const auto book = host.Workbooks().Item(1);
  EXPECT_EQ(book.FullName(), data / "history.xlsx") << "the first save names the file at once";
  book.WaitForSaves();
  ASSERT_TRUE(std::filesystem::exists(data / "history.xlsx"));

  std::filesystem::remove_all(data);
  now += std::chrono::seconds(30);
  EXPECT_NO_THROW(window->WriteHistoryPoint(0, state, 3.0, 46000.7, 60000)) << "the point waits for no file";
  EXPECT_THROW(book.WaitForSaves(), xl::ExcelError);

  std::filesystem::create_directories(data);
  now += std::chrono::seconds(30);
  window->WriteHistoryPoint(0, state, 4.0, 46000.8, 90000);
  book.WaitForSaves();
  EXPECT_EQ(ReadBack(data / "history.xlsx").at(0).cells.at({7, 3}), xl::CellValue(4.0));
  window->WriteHistoryPoint(0, state, 5.0, 46000.9, 91000);
  window->ResumeUpdating();
  ExpectFileMatches(book, data / "history.xlsx");
  EXPECT_EQ(ReadBack(data / "history.xlsx").at(0).cells.at({8, 3}), xl::CellValue(5.0));
}

// A workbook of the history workbook's name open from another folder: the workbook takes the next free
// name, whether the periodic save beside the points gives it its file or the stop does, and keeps every
// point there.
TEST_F(ExcelHistory, ANamesakeOpenElsewhereSendsTheWorkbookToTheNextFreeName) {
  for (const bool periodic : {true, false}) {
    SCOPED_TRACE(periodic ? "the periodic save first" : "the stop only");
    const TempFolder data, elsewhere;
    xl::Application books;
    xl::Application().Workbooks().Add().SaveAs(elsewhere / "Lumetra Data.xlsx");
    books.Workbooks().Open(elsewhere / "Lumetra Data.xlsx");
    auto window = std::make_unique<TExcelAutomation>(books);
    window->DefaultFolder = data.path();
    window->Clock = [this] { return now; };
    xlinfo state;
    window->BeginHistoryExport(0, "Value", state);
    window->WriteHistoryPoint(0, state, 1.0, 46000.5, 0);
    if (periodic) now += TExcelAutomation::kHistorySaveInterval;
    EXPECT_NO_THROW(window->WriteHistoryPoint(0, state, 2.0, 46000.6, 30000));
    const auto book = books.Workbooks().Item(2);
    EXPECT_NO_THROW(book.WaitForSaves());
    const auto file = data / "Lumetra Data_1.xlsx";
    EXPECT_EQ(book.FullName(), periodic ? file : std::filesystem::path());
    window->WriteHistoryPoint(0, state, 3.0, 46000.7, 31000);
    EXPECT_NO_THROW(window->ResumeUpdating());
    EXPECT_EQ(book.FullName(), file);
    ExpectFileMatches(book, file);
    EXPECT_EQ(ReadBack(file).at(0).cells.at({6, 3}), xl::CellValue(3.0));
    EXPECT_FALSE(std::filesystem::exists(data / "Lumetra Data.xlsx"));
  }
  EXPECT_TRUE(messages->UserMessages().empty());
}

// Another program makes the history workbook's file between the look for its name and the periodic
// save's write beside the points: that file is left alone, the next periodic save writes every point
// under the next free name and reports nothing (the debug log says where the points went), and a real
// failure later is still reported.
TEST_F(ExcelHistory, AFileMadeBeforeTheFirstWriteIsMadeGoodUnreported) {
  const test::DebugLogCapture log;
  const auto data = folder / "data";
  std::filesystem::create_directories(data);
  auto window = Window();
  window->DefaultFolder = data;
  xlinfo state;
  window->BeginHistoryExport(0, "Value", state);
  const auto book = host.Workbooks().Item(1);
  const auto theirs = data / "Lumetra Data.xlsx";
  excel_probe::BeforeTempFileOf(theirs, [&] { std::ofstream(theirs, std::ios::binary) << "theirs"; });
  window->WriteHistoryPoint(0, state, 1.0, 46000.5, 0);
  now += TExcelAutomation::kHistorySaveInterval;
  EXPECT_NO_THROW(window->WriteHistoryPoint(0, state, 2.0, 46000.6, 30000));
  // The write found the name taken and gave it back.
  ASSERT_TRUE(support::WaitUntil([&] { return book.FullName().empty(); }));
  now += TExcelAutomation::kHistorySaveInterval;
  EXPECT_NO_THROW(window->WriteHistoryPoint(0, state, 3.0, 46000.7, 60000));
  const auto file = data / "Lumetra Data_1.xlsx";
  EXPECT_EQ(book.FullName(), file);
  EXPECT_NO_THROW(book.WaitForSaves());
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(ReadBack(file).at(0).cells.at({6, 3}), xl::CellValue(3.0));
  std::ifstream kept(theirs, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "theirs");
  EXPECT_NE(log.Text().find("its points go to " + file.string()), std::string::npos) << log.Text();

  std::filesystem::remove_all(data);
  window->WriteHistoryPoint(0, state, 4.0, 46000.8, 61000);
  EXPECT_THROW(window->ResumeUpdating(), xl::ExcelError) << "a real failure is reported";
  EXPECT_TRUE(messages->UserMessages().empty());
  excel_probe::DisarmTempFileHook();
}

TEST_F(ExcelHistory, ANewExportKeepsTheEarlierWorkbook) {
  auto window = Window();
  xlinfo state;
  window->BeginHistoryExport(0, "Value", state);
  window->WriteHistoryPoint(0, state, 1.0, 46000.5, 0);
  window->BeginHistoryExport(0, "Value", state);  // started again: a new workbook
  EXPECT_EQ(host.Workbooks().Count(), 2);
  EXPECT_TRUE(std::filesystem::exists(folder / "Lumetra Data.xlsx"));
  window->WriteHistoryPoint(0, state, 2.0, 46000.6, 0);
  window->ResumeUpdating();
  EXPECT_TRUE(std::filesystem::exists(folder / "Lumetra Data_1.xlsx"));
  EXPECT_EQ(ReadBack(folder / "Lumetra Data.xlsx").at(0).cells.at({4, 3}), xl::CellValue(1.0));
  EXPECT_EQ(ReadBack(folder / "Lumetra Data_1.xlsx").at(0).cells.at({4, 3}), xl::CellValue(2.0));
}

TEST_F(ExcelHistory, AClosedHistoryWorkbookIsReplacedByANewOne) {
  auto first = Window();
  xlinfo s0, s1;
  first->BeginHistoryExport(0, "A", s0);
  host.Workbooks().Item(1).Close();  // closed by someone else
  auto second = Window();
  second->BeginHistoryExport(1, "B", s1);
  EXPECT_EQ(host.Workbooks().Count(), 1);
  second->WriteHistoryPoint(1, s1, 5.0, 46000.5, 0);
  EXPECT_EQ(host.Workbooks().Item(1).Sheets().Item("Lumetra Data").Value(4, 6), xl::CellValue(5.0));
  EXPECT_THROW(first->WriteHistoryPoint(0, s0, 1.0, 46000.5, 0), xl::ExcelError);  // not dropped in silence
}

TEST_F(ExcelHistory, MemoryRuleStopsTheExport) {
  auto window = Window();
  window->PhysicalMemory = [] { return std::uint64_t(64); };  // a machine of 64 KiB: the sheet is too big at once
  xlinfo state;
  window->BeginHistoryExport(0, "Value", state);
  for (int i = 0; i < 1000; ++i) window->WriteHistoryPoint(0, state, i, 46000.5, i);
  const auto sheet = host.Workbooks().Item(1).Sheets().Item(1);
  // Rows 4 .. 999 are written; the check at row 1000 stops the export before its point.
  EXPECT_EQ(sheet.Value(999, 3), xl::CellValue(995.0));
  EXPECT_EQ(sheet.Value(1000, 3), xl::CellValue());
  EXPECT_EQ(messages->UserMessages(),
            std::vector<std::string>{"Memory is running short!\rNo more data will be added!"});
  window->WriteHistoryPoint(0, state, 1.0, 46000.5, 0);
  EXPECT_EQ(sheet.Value(1000, 3), xl::CellValue());
  EXPECT_EQ(messages->UserMessages().size(), 1u);

  // A new export may write again.
  window->PhysicalMemory = PhysicalMemoryKB;
  window->BeginHistoryExport(0, "Value", state);
  window->WriteHistoryPoint(0, state, 9.0, 46000.5, 0);
  EXPECT_EQ(host.Workbooks().Item(2).Sheets().Item(1).Value(4, 3), xl::CellValue(9.0));
}

TEST_F(ExcelHistory, FunctionNumbersOutsideTheSheetAreRefused) {
  auto window = Window();
  xlinfo state;
  EXPECT_THROW(window->BeginHistoryExport(256, "x", state), ExcelExportError);
  EXPECT_THROW(window->BeginHistoryExport(-1, "x", state), ExcelExportError);
  window->BeginHistoryExport(255, "last", state);
  EXPECT_EQ(host.ActiveSheet().Value(2, 768), xl::CellValue(std::string("F255 last")));
}

TEST_F(ExcelHistory, PhysicalMemoryMatchesTheSystemFigure) {
  // The C library counts the pages itself (sysinfo), independently of the text of /proc/meminfo.
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  ASSERT_GT(pages, 0);
  ASSERT_GT(pageSize, 0);
  const double systemKB = double(pages) * double(pageSize) / 1024.0;
  // A container may present its own figure in one of the two; they never differ by more than a percent.
  EXPECT_NEAR(double(PhysicalMemoryKB()), systemKB, systemKB * 0.01);
  std::uint64_t used = 0;
  EXPECT_TRUE(ExcelWorkingSetKB(host, used));
  int pid = 0;
  EXPECT_TRUE(FindExcelProcess(pid));
  EXPECT_EQ(pid, ::getpid());
  EXPECT_TRUE(IsExcelAvailable());
}

TEST_F(ExcelHistory, PointsWithoutAWorkbookGoNowhere) {
  auto window = Window();
  xlinfo state;
  window->WriteHistoryPoint(0, state, 1.0, 46000.5, 0);  // before any export
  EXPECT_EQ(host.Workbooks().Count(), 0);
  window->BeginHistoryExport(0, "Value", state);
  window->WriteHistoryPoint(1, state, 1.0, 46000.5, 0);  // a function whose export never began
  window->WriteHistoryPoint(0, state, 2.0, 46000.5, 0);
  window->Finish();
  window->WriteHistoryPoint(0, state, 3.0, 46000.6, 1);  // after Finish
  ASSERT_EQ(host.Workbooks().Count(), 1);
  const auto sheet = host.Workbooks().Item(1).Sheets().Item("Lumetra Data");
  EXPECT_EQ(sheet.Value(4, 3), xl::CellValue(2.0));
  EXPECT_EQ(sheet.Value(5, 3), xl::CellValue());
  EXPECT_EQ(sheet.Value(4, 6), xl::CellValue());
}

TEST_F(ExcelHistory, ColourDatabase) {
  TExcelAutomation excel(host);
  ASSERT_TRUE(excel.BeginColorDatabaseExport());
  excel.WriteCell("2026-12-14", 2, 1);
  excel.WriteCell("51.2", 2, 4);
  excel.WriteCell("D65", 2, 21);
  excel.SaveWorkbookAs(folder / "colours.xlsx");
  const auto book = *excel.Workbook();
  ExpectFileMatches(book, folder / "colours.xlsx");
  const auto read = ReadBack(folder / "colours.xlsx");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].name, "Lumetra Color Database");
  const char* titles[] = {"Date", "Time",    "Comments",   "L",       "a",  "b",
                          "h",    "c",       "X",          "Y",       "Z",  "ReferenceColorProductID",
                          "LRef", "aRef",    "bRef",       "dL",      "da", "db",
                          "dE",   "Channel", "Illuminant", "Observer"};
  for (int c = 1; c <= 22; ++c) EXPECT_EQ(read[0].cells.at({1, c}), xl::CellValue(std::string(titles[c - 1])));
  EXPECT_EQ(read[0].cells.count({1, 23}), 0u);
  EXPECT_EQ(read[0].cells.at({2, 21}), xl::CellValue(std::string("D65")));
  excel.Finish();
  EXPECT_EQ(host.Workbooks().Count(), 0);
}

}  // namespace
}  // namespace lumetra8
