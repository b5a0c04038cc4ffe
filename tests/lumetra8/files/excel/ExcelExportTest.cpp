// Spectrum, merged and 3D export into workbooks of the in-memory host, read back by an independent reader.
#include <gtest/gtest.h>

#include <cstring>

#include "files/excel/ExcelAutomation.h"
#include "lumetra8/files/FileTestHelpers.h"
#include "SharedSource/UserMessages.h"
#include "platform/excel/XlsxProbe.h"

namespace lumetra8 {
namespace {

namespace xl = platform::excel;
using excel_probe::ExpectFileMatches;
using excel_probe::TempFolder;
using test::MakeSet;

// Each test registers entries for a serial and a configuration, lets the export prepare a workbook
// in the shared in-memory host, writes spectra into it and checks the cells through the host.
// Where the workbook is saved, the file is read back as well and compared with it. User messages
// go to a recording sink, and files live in a temporary folder.
class ExcelExport : public ::testing::Test {
 protected:
  // The sink is shared by the whole program, so the one found here is kept and put back in
  // TearDown. Otherwise later tests would still report to this recorder.
  void SetUp() override { previousSink = SetUserMessageSink(messages); }
  void TearDown() override { SetUserMessageSink(previousSink); }

  // A spectrum of `serial` over pixels first..last of a 64-pixel detector.
  static PlugSpectrumType Spectrum(const std::string& serial, int first = 0, int last = 63, int scans = 1) {
    auto set = MakeSet(64, scans, MT_SCOPE, first, last);
    std::memset(set.Identity.m_SerialNumber, 0, sizeof set.Identity.m_SerialNumber);
    // At most ten characters are copied over a cleared field. A nine-character serial therefore
    // ends at a zero, while one of ten fills the whole length that FixedText reads.
    std::memcpy(set.Identity.m_SerialNumber, serial.data(), std::min<std::size_t>(serial.size(), 10));
    set.MeasConfig.m_SmoothPixels = 2;
    SetFixedText(set.Comment, "white tile");
    return set;
  }

  // Registers and writes each spectrum as one export of its own.
  void Export(TExcelAutomation& excel, const std::filesystem::path& file,
              const std::vector<PlugSpectrumType>& spectra) {
    // All spectra are registered before the workbook is prepared, because entries of one serial
    // and configuration share a sheet and its first row must stand for the lowest pixel of them
    // all.
    for (const auto& s : spectra)
      excel.AddSheetEntry(FixedText(s.Identity.m_SerialNumber, 10), s.MeasConfig.m_StartPixel, s.MeasConfig.m_StopPixel,
                          7);
    int count = 0;
    excel.PrepareWorkbook(file, count);
    for (std::size_t i = 0; i < spectra.size(); ++i) {
      int index = 0;
      // ASSERT leaves only this helper when it fails; the calling test runs on.
      ASSERT_TRUE(excel.FindSheetEntry(FixedText(spectra[i].Identity.m_SerialNumber, 10), 7, index));
      excel.WriteSpectrum(excel.Entries[std::size_t(index)], "/data/spec" + std::to_string(i) + ".Raw8", spectra[i], 0);
    }
  }

  // A workbook file with the named sheets, each holding values up to `lastColumn` of row 1.
  static void MakeWorkbook(const std::filesystem::path& file, const std::vector<std::string>& names,
                           int lastColumn = 4) {
    // The file is made in a host of its own, so it is not open in the fixture's host when a test
    // starts.
    xl::Application app;
    const auto book = app.Workbooks().Add();
    auto sheet = book.Sheets().Item(1);
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Each sheet is added behind the one before, so the tabs follow the order of the names.
      if (i > 0) sheet = book.Sheets().Add(std::nullopt, sheet);
      sheet.SetName(names[i]);
      sheet.Cells(1, 1).SetValue(std::string("earlier"));
      // This cell fixes the last used column, which a continued export has to find. Its value is
      // the index of the sheet, so the second sheet holds 1.0 there.
      sheet.Cells(1, lastColumn).SetValue(double(i));
    }
    book.SaveAs(file);
  }

  static std::vector<std::string> SheetNames(const xl::Workbook& book) {
    std::vector<std::string> names;
    // The host counts sheets from 1.
    for (int i = 1; i <= book.Sheets().Count(); ++i) names.push_back(book.Sheets().Item(i).Name());
    return names;
  }

  std::shared_ptr<TRecordingMessageSink> messages = std::make_shared<TRecordingMessageSink>();
  std::shared_ptr<TUserMessageSink> previousSink;
  TempFolder folder;
  xl::Application host;
};

TEST_F(ExcelExport, ColumnLetters) {
  // The letters count from A = 1 without a zero digit: 702 is 26 * 26 + 26, or ZZ, and 703 starts
  // three letters. XFD is 24 * 676 + 6 * 26 + 4 = 16384, the last column. Numbers outside 1 to
  // 16384 give an empty text.
  const std::pair<int, const char*> cases[] = {{1, "A"},     {26, "Z"},      {27, "AA"},  {702, "ZZ"},
                                               {703, "AAA"}, {16384, "XFD"}, {16385, ""}, {0, ""}};
  for (const auto& [column, letters] : cases) EXPECT_EQ(ColumnLetter(column), letters) << column;
}

TEST_F(ExcelExport, SheetNamesOfEntries) {
  EXPECT_EQ(SheetEntryName("1234567U1", "", 1), "1234567U1_01");
  EXPECT_EQ(SheetEntryName("1234567U1", "_b", 12), "1234567U1_b_12");
  EXPECT_EQ(SheetEntryName("1234567U1", "", 100), "1234567U1_100");
  // Too long for a sheet name: the serial is cut, the number stays.
  const std::string longSerial(40, 'S');
  // A sheet name holds at most 31 characters. The number "_03" takes three, so serial and suffix
  // together are cut to 28, and here the suffix is lost altogether.
  EXPECT_EQ(SheetEntryName(longSerial, "_b", 3), std::string(28, 'S') + "_03");
  EXPECT_EQ(SheetEntryName(longSerial, "_b", 3).size(), 31u);
  // Characters a sheet name cannot hold become "_".
  EXPECT_EQ(SheetEntryName("12/34:5*[]", "", 1), "12_34_5____01");
  // The apostrophe, the question mark, the backslash and the byte outside ASCII each become one
  // underscore; the fourth underscore after AB belongs to the number.
  EXPECT_EQ(SheetEntryName("'AB?\\\xE9", "", 2), "_AB____02");
  for (const auto& name : {SheetEntryName(longSerial, "", 99), SheetEntryName("a/b:c?d*e[f]g\\h'", "_c", 7)})
    EXPECT_EQ(xl::SheetNameProblem(name), "") << name;

  // SheetEntryNumber reads back what SheetEntryName writes, and 0 means that the sheet belongs to
  // another entry.
  EXPECT_EQ(SheetEntryNumber("1234567U1_03", "1234567U1", ""), 3);
  EXPECT_EQ(SheetEntryNumber("1234567U1_100", "1234567U1", ""), 100);
  EXPECT_EQ(SheetEntryNumber("1234567U1_b_02", "1234567U1", "_b"), 2);
  // Only the written form counts: at least two digits, no further leading zeros and no number 0. A
  // sheet with suffix "_b" is not one of the entry without a suffix.
  for (const char* other : {"1234567U1X_01", "1234567U1_b_01", "1234567U1_1", "1234567U1_001", "1234567U1_00",
                            "1234567U1_extra", "1234567U1", "x1234567U1_01"})
    EXPECT_EQ(SheetEntryNumber(other, "1234567U1", ""), 0) << other;
  EXPECT_EQ(SheetEntryNumber("1234567U1X_01", "1234567U1X", ""), 1);
  EXPECT_EQ(SheetEntryNumber("1234567u1_B_05", "1234567U1", "_b"), 5);  // one sheet name, whatever the case
}

TEST_F(ExcelExport, EntriesPerSerialAndConfiguration) {
  TExcelAutomation excel(host);
  excel.AddSheetEntry("1234567U1", 10, 100, 5);
  // The same serial and configuration widen the entry instead of adding one: 10 to 100 and 0 to 50
  // become 0 to 100.
  excel.AddSheetEntry("1234567U1", 0, 50, 5);
  excel.AddSheetEntry("1234567U1", 20, 200, 6);
  excel.AddSheetEntry("1234567U1", 20, 200, 8);
  excel.AddSheetEntry("0000001U2", 0, 10, 5);
  ASSERT_EQ(excel.Entries.size(), 4u);
  EXPECT_EQ(excel.Entries[0].FirstPixel, 0);
  EXPECT_EQ(excel.Entries[0].LastPixel, 100);
  EXPECT_EQ(excel.Entries[0].Suffix, "");
  // The suffix follows the order in which configurations of one serial arrive, not their numbers:
  // 5, 6 and 8 give none, "_b" and "_c". Another serial starts again without a suffix.
  EXPECT_EQ(excel.Entries[1].Suffix, "_b");
  EXPECT_EQ(excel.Entries[2].Suffix, "_c");
  EXPECT_EQ(excel.Entries[3].Suffix, "");
  int index = -1;
  EXPECT_TRUE(excel.FindSheetEntry("1234567U1", 8, index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(excel.FindSheetEntry("1234567u1", 5, index));  // serials compare with case
  // When nothing is found, the index is the number of entries, one past the last, so it must not
  // be used without checking the result.
  EXPECT_EQ(index, 4);
}

TEST_F(ExcelExport, NewWorkbookHasOneSortedSheetPerEntry) {
  TExcelAutomation excel(host);
  // The entries are added out of order on purpose, to show that the sheets of a new workbook are
  // sorted by name.
  excel.AddSheetEntry("B222", 0, 10, 1);
  excel.AddSheetEntry("A111", 0, 10, 1);
  excel.AddSheetEntry("A111", 0, 10, 2);
  int count = 0;
  excel.PrepareWorkbook("", count);
  EXPECT_EQ(count, 3);
  const auto book = *excel.Workbook();
  EXPECT_EQ(SheetNames(book), (std::vector<std::string>{"A111_01", "A111_b_01", "B222_01"}));
  EXPECT_EQ(host.ActiveSheet().Name(), "A111_01");
  EXPECT_EQ(book.WindowState(1), xl::xlMaximized);
  for (const auto& entry : excel.Entries) {
    EXPECT_EQ(entry.SheetNumber, 1);
    // Column A is kept for the x values, so the first spectrum goes to column B.
    EXPECT_EQ(entry.NextColumn, 2);
  }
  excel.SaveWorkbookAs(folder / "three.xlsx");
  ExpectFileMatches(book, folder / "three.xlsx");
}

TEST_F(ExcelExport, SpectraWithHeaderBlockAndPixelOffset) {
  TExcelAutomation excel(host);
  excel.DefaultFolder = folder.path();
  auto early = Spectrum("1234567U1", 5, 40);
  auto late = Spectrum("1234567U1", 15, 40);
  // This value marks pixel 20, which has to appear in row 7 + 20 - 5 = 22.
  late.Scans[0][20] = 0.125;
  Export(excel, "", {early, late});
  const auto sheet = excel.Workbook()->Sheets().Item("1234567U1_01");
  const char* labels[] = {"Filename-->",     "Mode/Unit-->", "Int.time[ms]-->",
                          "NrOfAverages-->", "Smoothing-->", "Wavelength [nm]"};
  for (int row = 1; row <= 6; ++row) EXPECT_EQ(sheet.Value(row, 1), xl::CellValue(std::string(labels[row - 1])));
  // Row 7 stands for pixel 5, the lowest of both spectra, so pixel 40 lies in row 42.
  EXPECT_EQ(sheet.Value(7, 1), xl::CellValue(early.Wavelength[5]));  // x from the entry's first pixel
  EXPECT_EQ(sheet.Value(42, 1), xl::CellValue(early.Wavelength[40]));
  // Row 100 lies below the data, so the format has to cover more than the cells that were filled.
  EXPECT_EQ(sheet.NumberFormat(100, 1), "0.000");
  EXPECT_EQ(sheet.ColumnWidth(1), 14);
  EXPECT_EQ(sheet.ColumnWidth(2), 18);
  EXPECT_EQ(sheet.ColumnWidth(16384), 18);
  // Column B: the first spectrum from row 7; column C: the later one 10 rows lower.
  EXPECT_EQ(sheet.Value(1, 2), xl::CellValue(std::string("spec0.Raw8")));
  EXPECT_EQ(sheet.Value(2, 2), xl::CellValue());
  EXPECT_EQ(sheet.Value(3, 2), xl::CellValue(10.0));
  EXPECT_EQ(sheet.Value(4, 2), xl::CellValue(3.0));
  EXPECT_EQ(sheet.Value(5, 2), xl::CellValue(2.0));
  EXPECT_EQ(sheet.Value(6, 2), xl::CellValue(std::string("white tile")));
  EXPECT_EQ(sheet.Value(7, 2), xl::CellValue(early.Scans[0][5]));
  // The later spectrum starts at pixel 15, so its column stays empty from row 7 to row 16. Without
  // that offset its values would stand beside the wrong wavelengths.
  EXPECT_EQ(sheet.Value(7, 3), xl::CellValue());
  EXPECT_EQ(sheet.Value(17, 3), xl::CellValue(late.Scans[0][15]));
  EXPECT_EQ(sheet.Value(22, 3), xl::CellValue(0.125));
  EXPECT_EQ(excel.Entries[0].NextColumn, 4);

  EXPECT_FALSE(excel.WorkbookSaved());
  EXPECT_EQ(excel.ProposedFileName(), folder / "Book1.xlsx");
  excel.SaveWorkbookAs(excel.ProposedFileName());
  EXPECT_TRUE(excel.WorkbookSaved());
  ExpectFileMatches(*excel.Workbook(), folder / "Book1.xlsx");
  const auto read = excel_probe::ReadBack(folder / "Book1.xlsx");
  EXPECT_EQ(read.at(0).formats.at({7, 1}), "0.000");
  // The workbook has been saved, so Finish may close it; an unsaved one would stay open.
  excel.Finish();
  EXPECT_EQ(host.Workbooks().Count(), 0);
}

// A comment as long as its field: the field's last byte holds the seconds of the save and stays out of
// the cell; the text reads as Windows-1252.
TEST_F(ExcelExport, ACommentOfTheFullFieldLeavesOutTheSecondsByte) {
  TExcelAutomation excel(host);
  excel.DefaultFolder = folder.path();
  auto set = Spectrum("1234567U1");
  std::string text(128, 'c');
  text += '\x80';  // the euro sign
  std::memcpy(set.Comment.data(), text.data(), text.size());
  // The byte 37 is a percent sign in ASCII, so it would show up at the end of the cell if it were
  // taken as text.
  set.Comment[kCommentLength - 1] = 37;
  Export(excel, "", {set});
  const auto sheet = excel.Workbook()->Sheets().Item("1234567U1_01");
  EXPECT_EQ(sheet.Value(6, 2), xl::CellValue(std::string(128, 'c') + "\u20ac"));
}

TEST_F(ExcelExport, AxisTitleFollowsTheValues) {
  struct Case {
    uint8_t raman, wavenumber;
    const char* title;
    double x0;  // x value of pixel 0 (400 nm)
    double width;
  };
  // A wavelength of 400 nm is 1e7 / 400 = 25000 cm-1. With the laser at 380 nm the shift is
  // 26315.79 - 25000, about 1315.79. When both flags are set, the wavenumber axis wins over the
  // Raman shift.
  const Case cases[] = {{0, 0, "Wavelength [nm]", 400.0, 14},
                        {0, 1, "Wavenumber [cm-1]", 1e7 / 400.0, 18},
                        {1, 0, "Raman Shift [cm-1]", 1e7 / 380.0 - 1e7 / 400.0, 18},
                        {1, 1, "Wavenumber [cm-1]", 1e7 / 400.0, 18}};
  for (const auto& c : cases) {
    TExcelAutomation excel(host);
    auto s = Spectrum("1234567U1");
    s.Raman = c.raman;
    s.WavenumberAxis = c.wavenumber;
    s.LaserWavelength = 380.0;
    Export(excel, "", {s});
    const auto sheet = excel.Workbook()->Sheets().Item(1);
    EXPECT_EQ(sheet.Value(6, 1), xl::CellValue(std::string(c.title))) << c.title;
    EXPECT_NEAR(std::get<double>(sheet.Value(7, 1)), c.x0, 1e-6) << c.title;
    EXPECT_EQ(sheet.ColumnWidth(1), c.width) << c.title;
    // Nothing was saved, so Finish leaves this workbook in the host. The next case adds another
    // one and looks only at its own.
    excel.Finish();
  }
}

TEST_F(ExcelExport, ContinuesAnExistingWorkbookAfterItsLastColumn) {
  MakeWorkbook(folder / "old.xlsx", {"1234567U1_01", "1234567U1_03", "Notes"}, 4);
  TExcelAutomation excel(host);
  Export(excel, folder / "old.xlsx", {Spectrum("1234567U1")});
  const auto book = *excel.Workbook();
  EXPECT_EQ(SheetNames(book), (std::vector<std::string>{"1234567U1_01", "1234567U1_03", "Notes"}));
  // The export continues the sheet with the highest number and does not fill the gap at 02.
  EXPECT_EQ(excel.Entries[0].SheetNumber, 3);
  EXPECT_EQ(excel.Entries[0].SheetName, "1234567U1_03");
  const auto sheet = book.Sheets().Item("1234567U1_03");
  EXPECT_EQ(sheet.Value(1, 5), xl::CellValue(std::string("spec0.Raw8")));  // column E, after D
  EXPECT_EQ(sheet.Value(1, 4), xl::CellValue(1.0));                        // what was there stays
  EXPECT_EQ(book.Sheets().Item("1234567U1_01").Value(1, 5), xl::CellValue());
  // Everything in the file could be taken over, so its own name may be proposed for saving.
  EXPECT_TRUE(excel.OpenReport().Complete());
  EXPECT_EQ(excel.ProposedFileName(), folder / "old.xlsx");
  excel.SaveWorkbookAs(folder / "old.xlsx");
  ExpectFileMatches(book, folder / "old.xlsx");
}

TEST_F(ExcelExport, AFullSheetOfAnExistingWorkbookIsFollowedByTheNextNumber) {
  // Row 1 is used up to the last column of the sheet, so no spectrum fits beside it any more.
  MakeWorkbook(folder / "full.xlsx", {"1234567U1_01", "1234567U1_03", "Notes"}, xl::kMaxColumns);
  TExcelAutomation excel(host);
  Export(excel, folder / "full.xlsx", {Spectrum("1234567U1")});
  const auto book = *excel.Workbook();
  // The new number follows the highest one, and the sheet is placed right behind its predecessor,
  // ahead of "Notes".
  EXPECT_EQ(SheetNames(book), (std::vector<std::string>{"1234567U1_01", "1234567U1_03", "1234567U1_04", "Notes"}));
  EXPECT_EQ(book.Sheets().Item("1234567U1_04").Value(1, 2), xl::CellValue(std::string("spec0.Raw8")));
  EXPECT_EQ(excel.Entries[0].NextColumn, 3);
}

TEST_F(ExcelExport, AfterTheLastColumnANewSheetFollowsAtOnce) {
  // One column is left free, so the first spectrum fills the sheet to its edge.
  MakeWorkbook(folder / "almost.xlsx", {"1234567U1_01"}, xl::kMaxColumns - 1);
  TExcelAutomation excel(host);
  const auto s = Spectrum("1234567U1");
  Export(excel, folder / "almost.xlsx", {s});
  const auto book = *excel.Workbook();
  EXPECT_EQ(book.Sheets().Item("1234567U1_01").Value(1, xl::kMaxColumns), xl::CellValue(std::string("spec0.Raw8")));
  EXPECT_EQ(SheetNames(book), (std::vector<std::string>{"1234567U1_01", "1234567U1_02"}));
  // The entry already points to column B of the new sheet, before a second spectrum has been
  // written. The next write relies on that.
  EXPECT_EQ(excel.Entries[0].NextColumn, 2);
  excel.WriteSpectrum(excel.Entries[0], "next.Raw8", s, 0);
  const auto second = book.Sheets().Item("1234567U1_02");
  EXPECT_EQ(second.Value(1, 2), xl::CellValue(std::string("next.Raw8")));
  EXPECT_EQ(second.Value(7, 1), xl::CellValue(s.Wavelength[0]));  // the new sheet has its header block
}

TEST_F(ExcelExport, NineAndTenCharacterSerialsFindOnlyTheirOwnSheets) {
  // The shorter serial is the beginning of the longer one, so comparing only the start of a sheet
  // name would mix the two. The sheets also stand out of order and must stay so, since an existing
  // workbook is not sorted.
  MakeWorkbook(folder / "serials.xlsx", {"1234567U1X_01", "1234567U1_01", "1234567U1X_02"}, 3);
  TExcelAutomation excel(host);
  Export(excel, folder / "serials.xlsx", {Spectrum("1234567U1X"), Spectrum("1234567U1")});
  const auto book = *excel.Workbook();
  EXPECT_EQ(SheetNames(book), (std::vector<std::string>{"1234567U1X_01", "1234567U1_01", "1234567U1X_02"}));
  EXPECT_EQ(book.Sheets().Item("1234567U1X_02").Value(1, 4), xl::CellValue(std::string("spec0.Raw8")));
  EXPECT_EQ(book.Sheets().Item("1234567U1_01").Value(1, 4), xl::CellValue(std::string("spec1.Raw8")));
  EXPECT_EQ(book.Sheets().Item("1234567U1X_01").Value(1, 4), xl::CellValue());
}

TEST_F(ExcelExport, AnEntryWithoutANumberedSheetGetsANewOne) {
  MakeWorkbook(folder / "odd.xlsx", {"1234567U1_extra", "Sheet9"}, 3);
  TExcelAutomation excel(host);
  Export(excel, folder / "odd.xlsx", {Spectrum("1234567U1")});
  const auto book = *excel.Workbook();
  // "_extra" is not a number, so that sheet does not count as one of the entry. Numbering starts
  // at 01, and the new sheet goes behind the last one.
  EXPECT_EQ(SheetNames(book), (std::vector<std::string>{"1234567U1_extra", "Sheet9", "1234567U1_01"}));
  EXPECT_EQ(excel.Entries[0].SheetNumber, 1);
  EXPECT_EQ(book.Sheets().Item("1234567U1_01").Value(1, 2), xl::CellValue(std::string("spec0.Raw8")));
  EXPECT_EQ(book.Sheets().Item("1234567U1_extra").Value(1, 3), xl::CellValue(0.0));  // untouched
}

TEST_F(ExcelExport, OpeningAnExistingFileLeavesOtherWorkbooksAlone) {
  MakeWorkbook(folder / "other.xlsx", {"Keep"}, 2);
  MakeWorkbook(folder / "target.xlsx", {"1234567U1_01"}, 2);
  const auto other = host.Workbooks().Open(folder / "other.xlsx");
  // The edit exists only in the open workbook. If the export saved or closed it, the user's work
  // would be written or lost without being asked.
  other.Sheets().Item(1).Cells(5, 5).SetValue(std::string("unsaved edit"));
  const auto before = std::filesystem::last_write_time(folder / "other.xlsx");
  TExcelAutomation excel(host);
  Export(excel, folder / "target.xlsx", {Spectrum("1234567U1")});
  EXPECT_FALSE(other.Saved());
  EXPECT_EQ(std::filesystem::last_write_time(folder / "other.xlsx"), before);
  // The file is read as well as its time, so a save that left the time unchanged would still show.
  EXPECT_EQ(excel_probe::ReadBack(folder / "other.xlsx").at(0).cells.count({5, 5}), 0u);
}

TEST_F(ExcelExport, LossyExistingFileProposesANewName) {
  excel_probe::MakeRichWithOpenpyxl(folder / "rich.xlsx");
  TExcelAutomation excel(host);
  Export(excel, folder / "rich.xlsx", {Spectrum("1234567U1")});
  EXPECT_TRUE(excel.OpenReport().charts);
  // The file holds a chart that the host cannot carry over, so saving under the old name would
  // destroy it. The proposal therefore takes the next free name beside it.
  EXPECT_EQ(excel.ProposedFileName(), folder / "rich_1.xlsx");
  excel.SaveWorkbookAs(excel.ProposedFileName());
  ExpectFileMatches(*excel.Workbook(), folder / "rich_1.xlsx");
}

// The name the program gives a workbook itself is the first one the host then takes: no file has it,
// and no other open workbook has it as the host compares names (ASCII letters without regard to case,
// other letters as they are), so every name before it is refused and it is not.
TEST_F(ExcelExport, AFreeWorkbookNameIsTheFirstTheHostTakes) {
  struct TCase {
    const char* OpenElsewhere;  // a workbook opened from another folder under this name
    const char* Stem;
    bool NumberFirst;
    const char* InFolder;  // a file of this name in the folder; none when empty
    const char* Free;
  };
  // The third case has to pass over two names for different reasons: "Lumetra Data" is open from
  // elsewhere, and "Lumetra Data_1" is a file in the folder. In the fourth, the capital and the
  // small accented letter count as different, so the plain name is free; in the fifth they are
  // equal and a number is needed.
  for (const TCase& c :
       {TCase{"rich_1.xlsx", "rich", true, "", "rich_2.xlsx"}, TCase{"RICH_1.XLSX", "rich", true, "", "rich_2.xlsx"},
        TCase{"Lumetra Data.xlsx", "Lumetra Data", false, "Lumetra Data_1.xlsx", "Lumetra Data_2.xlsx"},
        TCase{"\xC3\x89t\xC3\xA9.xlsx", "\xC3\xA9t\xC3\xA9", false, "", "\xC3\xA9t\xC3\xA9.xlsx"},
        TCase{"\xC3\xA9t\xC3\xA9.xlsx", "\xC3\xA9t\xC3\xA9", false, "", "\xC3\xA9t\xC3\xA9_1.xlsx"}}) {
    SCOPED_TRACE(std::string(c.OpenElsewhere) + " / " + c.Stem);
    const TempFolder data, elsewhere;
    xl::Application books;
    // A separate host writes the file, and only then is it opened in the host under test, from a
    // folder other than the target. The clash is thus one of names, not of paths.
    xl::Application().Workbooks().Add().SaveAs(elsewhere / c.OpenElsewhere);
    books.Workbooks().Open(elsewhere / c.OpenElsewhere);
    if (*c.InFolder != '\0') MakeWorkbook(data / c.InFolder, {"Kept"});
    const xl::Workbook mine = books.Workbooks().Add();
    const std::filesystem::path file =
        FreeWorkbookName(books, WorkbookFreeName(data.path(), c.Stem, c.NumberFirst), mine);
    EXPECT_EQ(file, data / c.Free);
    // Numbering starts at 1 or at the plain stem, as the case says, and stops at the name that was
    // chosen.
    for (int n = c.NumberFirst ? 1 : 0; n <= 3; ++n) {
      const auto earlier = data / (c.Stem + (n ? "_" + std::to_string(n) : std::string()) + ".xlsx");
      if (earlier == file) break;
      // A name taken by a file in the folder is left out, because there the file rules it out and
      // not a clash with an open workbook.
      if (earlier.filename() != c.InFolder) {
        EXPECT_THROW(mine.SaveAs(earlier), xl::ExcelError) << earlier;
      }
    }
    EXPECT_NO_THROW(mine.SaveAs(file, xl::xlNoChange, true));
  }
}

TEST_F(ExcelExport, MergedSpectrum) {
  TExcelAutomation excel(host);
  excel.AddSheetEntry("GroupA", 0, 3, 9);
  int count = 0;
  excel.PrepareWorkbook("", count);
  const std::vector<double> wavelengths{500, 501, 502, 503}, values{1.5, 2.5, 3.5, 4.5};
  excel.WriteMergedSpectrum(excel.Entries[0], "/x/merged.Raw8", values, wavelengths);
  const auto sheet = excel.Workbook()->Sheets().Item("GroupA_01");
  EXPECT_EQ(sheet.Value(1, 2), xl::CellValue(std::string("merged.Raw8")));
  // A merged spectrum brings only values and wavelengths, so the integration time is written as 0.
  EXPECT_EQ(sheet.Value(3, 2), xl::CellValue(0.0));
  EXPECT_EQ(sheet.Value(7, 1), xl::CellValue(500.0));
  EXPECT_EQ(sheet.Value(10, 1), xl::CellValue(503.0));
  EXPECT_EQ(sheet.Value(10, 2), xl::CellValue(4.5));
  // Four values with one wavelength cannot be paired row by row, so the call is refused.
  EXPECT_THROW(excel.WriteMergedSpectrum(excel.Entries[0], "bad", values, {1.0}), ExcelExportError);
  excel.SaveWorkbookAs(folder / "merged.xlsx");
  ExpectFileMatches(*excel.Workbook(), folder / "merged.xlsx");
}

TEST_F(ExcelExport, ThreeDimensionalBlock) {
  TExcelAutomation excel(host);
  auto s = Spectrum("3D00000001", 2, 9, 3);
  // Times are shown relative to the first scan and are taken modulo 2^32: 4 - 4294967290 wraps to
  // 10, which gives 0, 5 and 10.
  s.TimeStamps = {4294967290u, 4294967295u, 4u};  // the device clock wraps
  excel.AddSheetEntry("3D00000001", 0, 9, 0);
  int count = 0;
  excel.PrepareWorkbook("", count);
  ASSERT_TRUE(excel.WriteSpectrum3D(excel.Entries[0], "/d/burst.STR8", s));
  const auto sheet = excel.Workbook()->Sheets().Item(1);
  EXPECT_EQ(sheet.Value(1, 2), xl::CellValue(std::string("burst.STR8")));
  // The file name stands only above the first scan of the block.
  EXPECT_EQ(sheet.Value(1, 3), xl::CellValue());
  // The times are written as text, so the comparison is with strings, not numbers.
  EXPECT_EQ(sheet.Value(6, 2), xl::CellValue(std::string("0")));
  EXPECT_EQ(sheet.Value(6, 3), xl::CellValue(std::string("5")));
  EXPECT_EQ(sheet.Value(6, 4), xl::CellValue(std::string("10")));
  EXPECT_EQ(sheet.Value(9, 2), xl::CellValue(s.Scans[0][2]));  // first pixel 2 lies two rows below row 7
  EXPECT_EQ(sheet.Value(16, 4), xl::CellValue(s.Scans[2][9]));
  EXPECT_EQ(sheet.Value(17, 4), xl::CellValue());
  // Three scans fill columns B to D.
  EXPECT_EQ(excel.Entries[0].NextColumn, 5);  // a further record goes behind this one
  excel.SaveWorkbookAs(folder / "3d.xlsx");
  ExpectFileMatches(*excel.Workbook(), folder / "3d.xlsx");
}

TEST_F(ExcelExport, ThreeDimensionalDataTooWideForASheet) {
  TExcelAutomation excel(host);
  auto s = Spectrum("3D00000001", 0, 1, 1);
  // As many scans as a sheet has columns are one too many, since column A is taken by the x
  // values.
  s.ScanCount = xl::kMaxColumns;
  s.TimeStamps.assign(s.ScanCount, 0);
  s.Scans.assign(s.ScanCount, s.Scans[0]);
  excel.AddSheetEntry("3D00000001", 0, 1, 0);
  int count = 0;
  excel.PrepareWorkbook("", count);
  // Too much data is not an exception: the call returns false and tells the user through the
  // message sink.
  EXPECT_FALSE(excel.WriteSpectrum3D(excel.Entries[0], "wide.STR8", s));
  EXPECT_EQ(messages->UserMessages(), std::vector<std::string>{"Too much data to convert to Excel"});
  const auto last = excel.Workbook()->Sheets().Item(1).Cells().SpecialCells(xl::xlCellTypeLastCell);
  // The last used cell of an empty sheet is A1. The width is therefore checked before anything is
  // written, even the header labels.
  EXPECT_EQ(last.Row(), 1);
  EXPECT_EQ(last.Column(), 1);
}

TEST_F(ExcelExport, ErrorsReachTheCaller) {
  {
    std::ofstream(folder / "broken.xlsx") << "not a workbook";
    TExcelAutomation excel(host);
    excel.AddSheetEntry("1234567U1", 0, 63, 7);
    int count = 0;
    EXPECT_THROW(excel.PrepareWorkbook(folder / "broken.xlsx", count), xl::ExcelError);
    // A file that cannot be opened must not leave a half-prepared workbook in the host.
    EXPECT_EQ(host.Workbooks().Count(), 0);
  }
  {
    TExcelAutomation excel(host);
    Export(excel, "", {Spectrum("1234567U1")});
    EXPECT_THROW(excel.SaveWorkbookAs(folder / "old.xls"), xl::ExcelError);
    EXPECT_THROW(excel.SaveWorkbookAs(folder / "missing" / "a.xlsx"), xl::ExcelError);
    auto bad = Spectrum("1234567U1");
    // No measurement type has the number 99. Faults in the data are thrown as ExcelExportError,
    // those of the host as ExcelError.
    bad.MeasType = 99;
    EXPECT_THROW(excel.WriteSpectrum(excel.Entries[0], "bad.Raw8", bad, 0), ExcelExportError);
    // The spectrum has a single scan, so scan 5 is out of range.
    EXPECT_THROW(excel.WriteSpectrum(excel.Entries[0], "bad.Raw8", Spectrum("1234567U1"), 5), ExcelExportError);
    excel.Workbook()->Close();  // the workbook went away under the export
    EXPECT_THROW(excel.WriteSpectrum(excel.Entries[0], "x.Raw8", Spectrum("1234567U1"), 0), xl::ExcelError);
  }
  EXPECT_EQ(host.Workbooks().Count(), 0);  // an export dropped without Finish leaves nothing behind
}

TEST_F(ExcelExport, FinishKeepsAnUnsavedWorkbookOpenForLaterSaving) {
  TExcelAutomation excel(host);
  excel.DefaultFolder = folder.path();
  Export(excel, "", {Spectrum("1234567U1")});
  // Finish gives up the connection but does not ask about or discard the unsaved workbook, which
  // the host keeps.
  excel.Finish();
  EXPECT_FALSE(excel.Connected());
  // Writes after Finish do nothing ...
  excel.WriteSpectrum(excel.Entries[0], "late.Raw8", Spectrum("1234567U1"), 0);
  // ... and the workbook stays in the host with what was written, listed as unsaved.
  ASSERT_EQ(host.Workbooks().Count(), 1);
  const auto unsaved = host.UnsavedWorkbooks();
  ASSERT_EQ(unsaved.size(), 1u);
  const auto book = unsaved[0];
  const auto sheet = book.Sheets().Item("1234567U1_01");
  EXPECT_EQ(sheet.Value(1, 2), xl::CellValue(std::string("spec0.Raw8")));
  EXPECT_EQ(sheet.Value(1, 3), xl::CellValue());
  // The program saves it later under the name it would offer; then nothing is left unsaved.
  const auto file = ProposedWorkbookFileName(book, host, folder.path());
  EXPECT_EQ(file, folder / "Book1.xlsx");
  book.SaveAs(file);
  EXPECT_TRUE(host.UnsavedWorkbooks().empty());
  ExpectFileMatches(book, file);
}

TEST_F(ExcelExport, DestroyingAnExportNeverDiscardsItsWorkbook) {
  MakeWorkbook(folder / "kept.xlsx", {"1234567U1_01"}, 2);
  {
    TExcelAutomation excel(host);
    Export(excel, folder / "kept.xlsx", {Spectrum("1234567U1")});
  }  // dropped without saving and without Finish
  // The destructor has to treat an unsaved workbook as Finish does, so the spectrum in column C is
  // still there.
  ASSERT_EQ(host.UnsavedWorkbooks().size(), 1u);
  EXPECT_EQ(host.UnsavedWorkbooks()[0].FullName(), folder / "kept.xlsx");
  // The next export into the same file continues the unsaved workbook instead of the older file.
  TExcelAutomation next(host);
  Export(next, folder / "kept.xlsx", {Spectrum("1234567U1")});
  const auto sheet = next.Workbook()->Sheets().Item("1234567U1_01");
  EXPECT_EQ(sheet.Value(1, 3), xl::CellValue(std::string("spec0.Raw8")));
  // The file had two columns, the first export used C and the second D. If the older file had been
  // read again, the second spectrum would have gone to C and D would be empty. Both names are
  // spec0 because each call of Export counts from 0.
  EXPECT_EQ(sheet.Value(1, 4), xl::CellValue(std::string("spec0.Raw8")));
  next.SaveWorkbookAs(folder / "kept.xlsx");
  next.Finish();
  EXPECT_EQ(host.Workbooks().Count(), 0);  // saved: its file holds all of it
  EXPECT_EQ(excel_probe::ReadBack(folder / "kept.xlsx").at(0).cells.at({1, 4}),
            xl::CellValue(std::string("spec0.Raw8")));
}

}  // namespace
}  // namespace lumetra8
