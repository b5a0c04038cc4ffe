/*
 * Writes spectra into an Excel workbook, one column per spectrum, below a six-row header and
 * beside a shared column of x values. Sheet entries, one per serial and configuration hash, are
 * collected first; PrepareWorkbook then sorts them, connects to the host and gives each entry its
 * sheet and next free column. The write methods select the entry's sheet, write at NextColumn and
 * move it on, going over to a further sheet when the columns run out. They all work on the shared
 * XLSheet, which selecting or starting a sheet replaces. Finish ends the connection and closes the
 * workbook only if it is saved and not a history export.
 */
#include "files/excel/ExcelAutomation.h"

#include <algorithm>

#include "SharedSource/DebugLog.h"
#include "SharedSource/PixelMath.h"
#include "SharedSource/spectrum/ProcessedSpectrum.h"
#include "SharedSource/UserMessages.h"
#include "profile/UserProfile.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace xl = platform::excel;

namespace {

constexpr int kHeaderRows = 6;  // rows 1 .. 6 hold the header block; values start in row 7
constexpr int kLocaleUserDefault = 1024;

std::string WithoutFolder(const std::string& fileName) {
  // Both separators count, so paths of either style are cut down to the bare name.
  const auto slash = fileName.find_last_of("/\\");
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// The suffix of a serial's (k + 1)-th configuration: "", "_b", "_c", ... "_z", then "_aa", "_ab", ...
std::string ConfigurationSuffix(int k) {
  if (k == 0) return {};
  // ColumnLetter counts from 1, so k = 1 gives "B" and then "_b"; "_a" is never used, as the first
  // configuration has no suffix.
  std::string letters = ColumnLetter(k + 1);
  std::transform(letters.begin(), letters.end(), letters.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return "_" + letters;
}

xl::CellRange ColumnBlock(const xl::Worksheet& sheet, int column, int firstRow, int rows) {
  const std::string letters = ColumnLetter(column);
  // Both ends are included: column 3, first row 7 and 10 rows give C7 to C16. The row count must
  // be at least 1, or the range would reach upwards.
  return sheet.Range(letters + std::to_string(firstRow), letters + std::to_string(firstRow + rows - 1));
}

std::vector<double> ProcessedScan(const PlugSpectrumType& spectrum, int scan) {
  std::vector<double> values;
  if (!CalculateProcessedSpectrum(spectrum, scan, values))
    throw ExcelExportError("the values of scan " + std::to_string(scan) + " cannot be calculated");
  // Callers index the result by pixel number up to the stop pixel, so a shorter result is filled
  // with zeros: stop pixel 1023 needs 1024 values.
  if (values.size() <= spectrum.MeasConfig.m_StopPixel) values.resize(spectrum.MeasConfig.m_StopPixel + 1u, 0.0);
  return values;
}

}  // namespace

TExcelAutomation::TExcelAutomation(xl::Application& host) : Host(host) {}

TExcelAutomation::~TExcelAutomation() {
  // XLApp is null before Connect and again after Finish, so nothing is left to do in either case.
  if (!XLApp) return;
  // An exception leaving a destructor would end the program, so a failure here goes to the debug
  // log instead.
  try {
    if (HistoryExport) {
      // A history window that closes without stopping first still keeps its points; its workbook
      // stays open for the other history windows.
      XLApp->SetInteractive(true);
      SaveHistoryWorkbook();
    } else {
      Finish();  // discards nothing: a workbook the window did not save stays open in the host
    }
  } catch (const std::exception& error) {
    WriteDebugLog(std::string("Excel workbook not saved at close: ") + error.what());
  }
}

bool TExcelAutomation::Connect() {
  Locale = kLocaleUserDefault;
  // XLApp only points at the host handed to the constructor, so that host has to outlive the
  // connection; Finish merely clears the pointer.
  XLApp = &Host;
  XLApp->SetVisible(true);
  XLApp->SetDefaultFilePath(DefaultFolder);
  XLApp->SetDisplayAlerts(false);
  return true;
}

// ---- entries ----

void TExcelAutomation::AddSheetEntry(const std::string& Serial, uint16_t FirstPixel, uint16_t LastPixel,
                                     int32_t ConfigHash) {
  // A known pair of serial and hash only widens its pixel range, so one sheet can take all its
  // spectra: 100 to 900 followed by 50 to 800 becomes 50 to 900.
  int index = 0;
  if (FindSheetEntry(Serial, ConfigHash, index)) {
    Entries[index].FirstPixel = std::min(Entries[index].FirstPixel, FirstPixel);
    Entries[index].LastPixel = std::max(Entries[index].LastPixel, LastPixel);
    return;
  }
  // The number of entries this serial already has picks the suffix: the first gets none, the
  // second "_b". Suffixes therefore depend on the order in which entries are added, not on the
  // hash.
  const int k = static_cast<int>(
      std::count_if(Entries.begin(), Entries.end(), [&](const xlinfo& entry) { return entry.Serial == Serial; }));
  xlinfo entry;
  entry.Serial = Serial;
  entry.Suffix = ConfigurationSuffix(k);
  entry.SheetNumber = 1;
  // Column 1 holds the x values, so spectra start in column 2.
  entry.NextColumn = 2;
  entry.FirstPixel = FirstPixel;
  entry.LastPixel = LastPixel;
  entry.ConfigHash = ConfigHash;
  Entries.push_back(entry);
}

bool TExcelAutomation::FindSheetEntry(const std::string& Serial, int32_t ConfigHash, int& Index) const {
  for (std::size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i].Serial == Serial && Entries[i].ConfigHash == ConfigHash) {
      Index = static_cast<int>(i);
      return true;
    }
  // When nothing matches, Index is one past the last entry and must not be used to read one.
  Index = static_cast<int>(Entries.size());
  return false;
}

void TExcelAutomation::SortSheetEntries(std::vector<xlinfo>& entries) const {
  // The order is that of plain text, so "_aa" comes before "_b". Sorting moves entries: an index
  // FindSheetEntry gave earlier no longer holds if the vector sorted is Entries itself.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const xlinfo& a, const xlinfo& b) { return a.Serial + a.Suffix < b.Serial + b.Suffix; });
}

// ---- workbook ----

void TExcelAutomation::PrepareWorkbook(const std::filesystem::path& FileName, std::vector<xlinfo>& entries,
                                       int& Count) {
  // Sorting comes first because new sheets are added in the order of the entries.
  SortSheetEntries(entries);
  Count = static_cast<int>(entries.size());
  if (!Connect()) return;
  // An error while looking for the file counts as no file, which leads to a new workbook rather
  // than an exception.
  std::error_code error;
  if (!FileName.empty() && std::filesystem::exists(FileName, error))
    OpenExistingWorkbook(FileName, entries);
  else
    CreateWorkbook(entries);
  for (int i = 1; i <= XLBook->WindowsCount(); ++i) XLBook->SetWindowState(i, xl::xlMaximized);
  XLApp->SetScreenUpdating(true);
}

// The sheet with the highest number named exactly as this entry names its sheets, with its index;
// 0 when there is none.
int TExcelAutomation::HighestSheetNumber(const xlinfo& entry, int& index) const {
  const auto sheets = XLBook->Worksheets();
  // Starting at 0 means only a sheet number above 0 is a match. Index stays 1 without one, so
  // callers must test the returned number before using it.
  int highest = 0;
  index = 1;
  for (int j = 1; j <= sheets.Count(); ++j) {
    const int number = SheetEntryNumber(sheets.Item(j).Name(), entry.Serial, entry.Suffix);
    if (number > highest) {
      highest = number;
      index = j;
    }
  }
  return highest;
}

void TExcelAutomation::OpenExistingWorkbook(const std::filesystem::path& FileName, std::vector<xlinfo>& entries) {
  // The other open workbooks are left as they are: opening one file must not save another.
  XLBook = XLApp->Workbooks().Open(FileName);
  auto sheets = XLBook->Worksheets();
  sheets.Item(1).Activate();
  XLSheet = sheets.Item(sheets.Count());
  for (auto& entry : entries) {
    int index = 1;
    // The highest number is the sheet to go on with, since StartNewSheet counts up each time it
    // adds one.
    entry.SheetNumber = HighestSheetNumber(entry, index);
    if (entry.SheetNumber > 0) {
      entry.SheetName = SheetEntryName(entry.Serial, entry.Suffix, entry.SheetNumber);
      XLSheet = sheets.Item(index);
      // New data goes behind the last used column, but never into column 1: a last column of 1
      // gives 2, and 5 gives 6. If the last column of the sheet is in use, the entry is marked
      // full and SelectEntrySheet starts a new sheet at the next write.
      const int last = XLSheet->Cells().SpecialCells(xl::xlCellTypeLastCell).Column();
      if (last < XLSheet->ColumnsCount())
        entry.NextColumn = std::max(2, last + 1);
      else
        entry.SheetFull = 1;
      continue;
    }
    // No sheet of this entry yet: a new one after the last sheet.
    XLSheet = sheets.Add(std::nullopt, sheets.Item(sheets.Count()));
    entry.SheetNumber = 1;
    entry.SheetName = SheetEntryName(entry.Serial, entry.Suffix, 1);
    XLSheet->SetName(entry.SheetName);
    entry.NextColumn = 2;
  }
}

void TExcelAutomation::CreateWorkbook(std::vector<xlinfo>& entries) {
  // This template gives a workbook with a single worksheet. The first entry takes that sheet over,
  // and each later one is added behind the sheet before it, which keeps the tabs in sorted order.
  XLBook = XLApp->Workbooks().Add(xl::xlWBATWorksheet);
  XLSheet = XLApp->ActiveSheet();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& entry = entries[i];
    if (entry.SheetName.empty()) entry.SheetName = SheetEntryName(entry.Serial, entry.Suffix, 1);
    if (i > 0) XLSheet = XLBook->Sheets().Add(std::nullopt, *XLSheet);
    XLSheet->SetName(entry.SheetName);
    entry.SheetNumber = 1;
    entry.NextColumn = 2;
  }
  if (!entries.empty()) XLBook->Sheets().Item(1).Activate();
}

void TExcelAutomation::WriteHeaderBlock(const std::vector<double>& X, bool Raman, bool Wavenumber,
                                        double LaserWavelength, uint16_t FirstPixel, uint16_t LastPixel) {
  const auto& sheet = *XLSheet;
  const char* labels[] = {"Filename-->", "Mode/Unit-->", "Int.time[ms]-->", "NrOfAverages-->", "Smoothing-->"};
  for (int row = 1; row <= 5; ++row) sheet.Cells(row, 1).SetValue(std::string(labels[row - 1]));
  // The title names the values below it: wave numbers take precedence, as they do for the values.
  sheet.Cells(6, 1).SetValue(std::string(Wavenumber ? "Wavenumber [cm-1]"
                                         : Raman    ? "Raman Shift [cm-1]"
                                                    : "Wavelength [nm]"));
  sheet.Range("A1", "A1").SetColumnWidth(Raman || Wavenumber ? 18 : 14);
  sheet.Range("B1", ColumnLetter(sheet.ColumnsCount()) + "1").SetColumnWidth(18);
  sheet.Range("A1", "A1").EntireColumn().SetNumberFormat(kXValueNumberFormat);
  if (X.empty()) return;
  // X is indexed by pixel number and may end before LastPixel: with 1024 values and pixels 10 to
  // 2000, the rows cover 10 to 1023, which is 1014 values.
  const int n = std::min<int>(LastPixel, static_cast<int>(X.size()) - 1) - FirstPixel + 1;
  if (n <= 0) return;
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double value = X[std::size_t(FirstPixel + i)];
    x[std::size_t(i)] = Wavenumber ? WavelengthToWavenumber(value)
                        : Raman    ? RamanShiftOf(LaserWavelength, value)
                                   : value;
  }
  // FirstPixel lands in row 7. The write methods place their values by the same offset, so each
  // value stands beside its own x value.
  ColumnBlock(sheet, 1, kHeaderRows + 1, n).SetValues(xl::Matrix::Column(x));
}

void TExcelAutomation::StartNewSheet(xlinfo& Entry) {
  // The old sheet has to be looked up before SheetName changes, because the new sheet is placed
  // right behind it.
  const auto old = XLBook->Sheets().Item(Entry.SheetName);
  Entry.SheetNumber += 1;
  Entry.SheetName = SheetEntryName(Entry.Serial, Entry.Suffix, Entry.SheetNumber);
  XLSheet = XLBook->Sheets().Add(std::nullopt, old);
  XLSheet->SetName(Entry.SheetName);
  XLSheet->Range("A1", ColumnLetter(XLSheet->ColumnsCount()) + "1").SetColumnWidth(18);
  // The new sheet is empty, so the column, header and full marks all start again. A caller that
  // read NextColumn before this call must read it again.
  Entry.NextColumn = 2;
  Entry.HeaderWritten = 0;
  Entry.SheetFull = 0;
}

void TExcelAutomation::SelectEntrySheet(xlinfo& Entry) {
  XLApp->SetScreenUpdating(true);
  XLSheet = XLBook->Worksheets().Item(Entry.SheetName);
  // This can replace both XLSheet and NextColumn, so callers read the column only after selecting
  // the sheet.
  if (Entry.SheetFull) StartNewSheet(Entry);
  if (Entry.NextColumn < 2 || Entry.NextColumn > XLSheet->ColumnsCount()) Entry.NextColumn = 2;
}

void TExcelAutomation::WriteColumnHeader(int Column, const std::string& FileName, const PlugSpectrumType& Spectrum) {
  // Only rows 1 to 5 are filled here. Row 6 is left to the caller: WriteSpectrum puts the comment
  // there, WriteSpectrum3D the time of each scan.
  const auto& sheet = *XLSheet;
  sheet.Cells(1, Column).SetValue(WithoutFolder(FileName));
  sheet.Cells(2, Column).SetValue(ModeUnit);
  sheet.Cells(3, Column).SetValue(double(Spectrum.MeasConfig.m_IntegrationTime));
  sheet.Cells(4, Column).SetValue(double(Spectrum.MeasConfig.m_NrAverages));
  sheet.Cells(5, Column).SetValue(double(Spectrum.MeasConfig.m_SmoothPixels));
}

void TExcelAutomation::AdvanceColumn(xlinfo& Entry) {
  // On a sheet of 256 columns, a spectrum written in column 255 moves on to 256, and one written
  // in 256 leads to a new sheet.
  if (Entry.NextColumn < XLSheet->ColumnsCount())
    Entry.NextColumn += 1;
  else
    StartNewSheet(Entry);
}

void TExcelAutomation::WriteSpectrum(xlinfo& Entry, const std::string& FileName, const PlugSpectrumType& Spectrum,
                                     int Scan) {
  if (!Connected()) return;
  const int f = Spectrum.MeasConfig.m_StartPixel, l = Spectrum.MeasConfig.m_StopPixel;
  // A start pixel below the entry's first one would give a row above 7 and overwrite the header
  // block.
  if (f < Entry.FirstPixel || l < f)
    throw ExcelExportError("the pixels " + std::to_string(f) + " to " + std::to_string(l) +
                           " lie outside the sheet entry of " + Entry.Serial);
  // Calculated before the sheet is touched, so a scan that cannot be calculated throws without
  // leaving a half-filled column.
  const auto values = ProcessedScan(Spectrum, Scan);
  SelectEntrySheet(Entry);
  // The x column covers the pixel range of the whole entry, not just of this spectrum, so spectra
  // with different start pixels share it.
  WriteHeaderBlock(Spectrum.Wavelength, Spectrum.Raman != 0, Spectrum.WavenumberAxis != 0, Spectrum.LaserWavelength,
                   Entry.FirstPixel, Entry.LastPixel);
  Entry.HeaderWritten = 1;
  const int c = Entry.NextColumn;
  WriteColumnHeader(c, FileName, Spectrum);
  // The comment's last byte holds the seconds of the save, never text.
  XLSheet->Cells(6, c).SetValue(Win1252ToUtf8(CommentText(Spectrum.Comment)));
  // With an entry starting at pixel 50, a spectrum starting at 100 begins in row 100 - 50 + 7 =
  // 57. The values are indexed by pixel, hence the slice from f up to and including l.
  ColumnBlock(*XLSheet, c, f - Entry.FirstPixel + kHeaderRows + 1, l - f + 1)
      .SetValues(xl::Matrix::Column(std::vector<double>(values.begin() + f, values.begin() + l + 1)));
  AdvanceColumn(Entry);
}

void TExcelAutomation::WriteMergedSpectrum(xlinfo& Entry, const std::string& Name, const std::vector<double>& Values,
                                           const std::vector<double>& Wavelengths) {
  if (!Connected()) return;
  if (Values.size() != Wavelengths.size())
    throw ExcelExportError("a merged spectrum needs as many values as wavelengths");
  SelectEntrySheet(Entry);
  // StartNewSheet clears HeaderWritten, so each further sheet gets its own header. The x column
  // comes from the merged spectrum that writes the header; those after it need the same
  // wavelengths for their rows to match.
  if (!Entry.HeaderWritten) {
    // The cap keeps the last index within 16 bits. For an empty list the subtraction wraps round
    // and gives 65535, which is not used because WriteHeaderBlock returns first when X is empty.
    WriteHeaderBlock(Wavelengths, false, false, 0, 0,
                     static_cast<uint16_t>(std::min<std::size_t>(Wavelengths.size(), 65536) - 1));
    Entry.HeaderWritten = 1;
  }
  const int c = Entry.NextColumn;
  const auto& sheet = *XLSheet;
  sheet.Cells(1, c).SetValue(WithoutFolder(Name));
  sheet.Cells(2, c).SetValue(ModeUnit);
  for (int row = 3; row <= 5; ++row) sheet.Cells(row, c).SetValue(0.0);
  sheet.Cells(6, c).SetValue(std::string());
  if (!Values.empty())
    ColumnBlock(sheet, c, kHeaderRows + 1, static_cast<int>(Values.size())).SetValues(xl::Matrix::Column(Values));
  AdvanceColumn(Entry);
}

bool TExcelAutomation::WriteSpectrum3D(xlinfo& Entry, const std::string& FileName, const PlugSpectrumType& Spectrum) {
  if (!Connected()) return false;
  XLApp->SetScreenUpdating(true);
  // Only the column count is needed yet. SelectEntrySheet may add a sheet, so it waits until the
  // data has passed the checks below.
  XLSheet = XLBook->Worksheets().Item(Entry.SheetName);
  const int cols = XLSheet->ColumnsCount();
  const int scans = static_cast<int>(Spectrum.ScanCount);
  // Column 1 is taken by the x values, so 256 columns hold at most 255 scans. The unsigned count
  // is compared, as a huge one could turn negative as an int.
  if (Spectrum.ScanCount >= static_cast<uint32_t>(cols)) {
    ShowUserMessage(cols == 256
                        ? "Too much data to convert to the current version of Excel. Please update your Excel version."
                        : "Too much data to convert to Excel");
    return false;
  }
  const int f = Spectrum.MeasConfig.m_StartPixel, l = Spectrum.MeasConfig.m_StopPixel;
  if (f < Entry.FirstPixel || l < f || scans < 1 || Spectrum.TimeStamps.size() < Spectrum.ScanCount)
    throw ExcelExportError("the 3D data of " + Entry.Serial + " does not fit its sheet entry");
  const int m = l - f + 1;
  // One row per pixel and one column per scan. The whole block is calculated before anything is
  // written, so a failing scan leaves the sheet as it was.
  xl::Matrix block(m, scans);
  for (int j = 0; j < scans; ++j) {
    const auto values = ProcessedScan(Spectrum, j);
    for (int i = 0; i < m; ++i) block.at(i, j) = values[std::size_t(f + i)];
  }
  // This settles NextColumn for the test that follows: with 256 columns and NextColumn at 200, 57
  // scans end in column 256 and fit, while 58 do not.
  SelectEntrySheet(Entry);
  // The block must lie on one sheet: when it does not fit behind the columns used, it starts a new one.
  if (Entry.NextColumn + scans - 1 > cols) StartNewSheet(Entry);
  WriteHeaderBlock(Spectrum.Wavelength, Spectrum.Raman != 0, Spectrum.WavenumberAxis != 0, Spectrum.LaserWavelength,
                   Entry.FirstPixel, Entry.LastPixel);
  Entry.HeaderWritten = 1;
  const int c = Entry.NextColumn;
  // The file name and settings stand only over the first column of the block.
  WriteColumnHeader(c, FileName, Spectrum);
  // Row 6 shows the time since the first scan. The 32-bit unsigned difference stays right when the
  // counter wraps: 4294967290 followed by 4 gives 10.
  for (int j = 0; j < scans; ++j)
    XLSheet->Cells(6, c + j).SetValue(
        std::to_string(uint32_t(Spectrum.TimeStamps[std::size_t(j)] - Spectrum.TimeStamps[0])));
  const int firstRow = f - Entry.FirstPixel + kHeaderRows + 1;
  XLSheet
      ->Range(ColumnLetter(c) + std::to_string(firstRow),
              ColumnLetter(c + scans - 1) + std::to_string(firstRow + m - 1))
      .SetValues(block);
  // A further record of the same entry goes behind this block instead of over it.
  Entry.NextColumn = c + scans;
  // The sheet is only marked full, so a new one is added by SelectEntrySheet if another write
  // follows, not straight after this block.
  if (Entry.NextColumn > cols) {
    Entry.NextColumn = cols;
    Entry.SheetFull = 1;
  }
  return true;
}

void TExcelAutomation::Finish() {
  if (!Connected()) return;
  XLApp->SetInteractive(true);
  XLApp->SetScreenUpdating(true);
  // A workbook whose file holds all of it is no longer needed in the host. One with changes no file
  // has stays open, unsaved but not lost, among the host's unsaved workbooks until the program saves
  // it or its user closes it. A history workbook stays for the other history windows writing into it.
  if (!HistoryExport && WorkbookSaved()) XLBook->Close();
  // The handles go only after the test above, which still needs the workbook. Clearing XLApp makes
  // the destructor skip its own closing work.
  XLBook.reset();
  XLSheet.reset();
  XLApp = nullptr;
}

// ---- saving ----

xl::OpenReport TExcelAutomation::OpenReport() const { return XLBook ? XLBook->Report() : xl::OpenReport{}; }

bool TExcelAutomation::WorkbookSaved() const {
  // Finish closes the workbook on this answer, so one that has no file name yet must not count as
  // saved.
  return XLBook && XLBook->IsOpen() && !XLBook->FullName().empty() && XLBook->Saved();
}

std::filesystem::path TExcelAutomation::ProposedFileName() const {
  // An empty path tells the caller that no workbook is open.
  if (!XLBook || !XLBook->IsOpen()) return {};
  return ProposedWorkbookFileName(*XLBook, Host, DataFolder());
}

std::filesystem::path TExcelAutomation::DataFolder() const {
  return DefaultFolder.empty() ? platform::UserProfileDir() : DefaultFolder;
}

void TExcelAutomation::SaveWorkbookAs(const std::filesystem::path& FileName) {
  // Saving without a workbook throws, whereas the write methods simply return when not connected:
  // the caller must not believe that a file was written.
  if (!Connected() || !XLBook) throw ExcelExportError("there is no workbook to save");
  XLBook->SaveAs(FileName, xl::xlNoChange);
}

std::filesystem::path TExcelAutomation::SaveWorkbookAsFreeName(const TFreeName& name) {
  if (!Connected() || !XLBook) throw ExcelExportError("there is no workbook to save");
  return SaveAsFreeWorkbookName(*XLBook, Host, name);
}

}  // namespace lumetra8
