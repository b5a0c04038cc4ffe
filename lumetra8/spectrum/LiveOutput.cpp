/*
 * Copies the latest scan of a series into a TLiveScan and writes such scans, or thin-film results,
 * into the sheets of one open workbook. A write looks up the record of its sheet name, lets
 * ChooseSheet open the workbook or start a sheet where needed, and fills the column or row that
 * the record gives. Cells change in memory only; SaveLocked makes the file. Public methods take
 * m_Lock once and the private ones expect it held, because the mutex is not recursive. Once the
 * memory rule has set m_Stopped, writes are dropped until StopOutput clears it.
 */
#include "spectrum/LiveOutput.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "SharedSource/DateTimeValue.h"
#include "SharedSource/DebugLog.h"
#include "files/excel/ExcelShared.h"
#include "spectrum/ChartThread.h"
#include "SharedSource/PixelMath.h"
#include "SharedSource/WallClock.h"
#include "spectrum/SeriesInfo.h"

namespace lumetra8 {
namespace xl = platform::excel;

namespace {

// Keeps the thin-film sheet of a spectrometer apart from its scan sheet: serial 123 gives "TF-123"
// here and "123" for scans.
constexpr const char* kThinFilmPrefix = "TF-";

// Records and worksheets are both found by this shortened name, so keys that come out the same
// share one TLiveSheetInfo and one sheet.
std::string SheetNameOf(const std::string& key) { return SheetBase(key, "", xl::kMaxSheetNameChars); }

// Sheet names compare without regard to case.
bool SheetExists(const xl::Workbook& book, const std::string& name) {
  const xl::WorksheetList sheets = book.Sheets();
  for (int i = 1; i <= sheets.Count(); ++i) {
    std::string a = sheets.Item(i).Name(), b = name;
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can have. Only the copies are changed, so "tf-1" matches "TF-1" and the sheets keep
    // their spelling.
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::transform(b.begin(), b.end(), b.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (a == b) return true;
  }
  return false;
}

}  // namespace

std::optional<TLiveScan> CaptureLiveScan(const TSeriesInfo& series) {
  const PlugSpectrumType& r = series.Spectrum;
  // Without this return the index ScanCount - 1 below would wrap around for a series with no scan.
  if (r.ScanCount == 0) return std::nullopt;
  TLiveScan scan;
  scan.Key = series.Key;
  scan.IntegrationTime = r.MeasConfig.m_IntegrationTime;
  scan.Averages = int32_t(r.MeasConfig.m_NrAverages);
  scan.MeasType = series.MeasureMode;
  scan.Wavenumber = series.WavenumberAxis;
  scan.Photons = series.MeasureMode == 4 && series.DisplayPhotons;
  // With fewer stamps than scans the time stamp stays 0.
  if (r.TimeStamps.size() >= r.ScanCount) scan.TimeStamp = r.TimeStamps[r.ScanCount - 1];
  const size_t first = r.MeasConfig.m_StartPixel;
  const size_t last = r.MeasConfig.m_StopPixel;
  // Values is used only when it reaches the stop pixel, otherwise Y. With a stop pixel of 2047 it
  // needs at least 2048 entries.
  const std::vector<double>& values = series.Values.size() > last ? series.Values : series.Y;
  // Both pixel limits are included: 2 to 5 gives four values. The loop also ends with the shorter
  // array, so X and Values come out equally long and may be empty.
  for (size_t i = first; i <= last && i < r.Wavelength.size() && i < values.size(); ++i) {
    scan.X.push_back(series.WavenumberAxis ? WavelengthToWavenumber(r.Wavelength[i]) : r.Wavelength[i]);
    scan.Values.push_back(values[i]);
  }
  return scan;
}

std::string LiveUnitText(int measType, bool photons) {
  // The displayed values are written: their unit follows them into photons.
  if (measType == 4 && photons) return TChartThread::LeftAxisTitle(measType, true);
  switch (measType) {
    case 0:
    case 1:
      return "Counts";
    case 2:
      return "A.U.";
    case 3:
    case 5:
    case 6:
      return "%";
    case 4:
      return "Intensity [\u00b5W/cm\u00b2]";
    // An unlisted type gets an empty unit text, and its scan is still written.
    default:
      return {};
  }
}

TLiveOutput::TLiveOutput(xl::Application& host) : m_Host(host), m_PhysicalMemory(PhysicalMemoryKB) {}

TLiveOutput::~TLiveOutput() {
  try {
    std::lock_guard lock(m_Lock);
    // SaveLocked is called directly because Save would lock m_Lock a second time. The exception is
    // caught here since one that leaves a destructor ends the program.
    if (m_Dirty || m_SaveNow) SaveLocked();
  } catch (const std::exception& e) {
    WriteDebugLog(std::string(" - TLiveOutput > workbook not saved: ") + e.what());
  }
}

void TLiveOutput::SetDefaultFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(m_Lock);
  m_DefaultFolder = folder;
}

void TLiveOutput::SetPhysicalMemory(std::function<uint64_t()> physicalMemory) {
  std::lock_guard lock(m_Lock);
  m_PhysicalMemory = std::move(physicalMemory);
}

bool TLiveOutput::Stopped() const {
  std::lock_guard lock(m_Lock);
  return m_Stopped;
}

std::filesystem::path TLiveOutput::WorkbookFile() const {
  std::lock_guard lock(m_Lock);
  return m_TargetFile;
}

std::vector<TLiveSheetInfo> TLiveOutput::SheetInfos() const {
  std::lock_guard lock(m_Lock);
  return m_Sheets;
}

int TLiveOutput::SaveCount() const {
  std::lock_guard lock(m_Lock);
  return m_SaveCount;
}

std::string TLiveOutput::TakeNote() {
  std::lock_guard lock(m_Lock);
  return std::exchange(m_Note, {});
}

// Finds the record by exact name or adds one. The reference points into m_Sheets, and a later call
// that adds a record can invalidate it, so a write looks it up once and passes it on.
TLiveSheetInfo& TLiveOutput::SheetInfo(const std::string& name) {
  for (TLiveSheetInfo& info : m_Sheets)
    if (info.Name == name) return info;
  TLiveSheetInfo info;
  info.Name = name;
  m_Sheets.push_back(info);
  return m_Sheets.back();
}

bool TLiveOutput::BookOpen() const { return m_Book && m_Book->IsOpen(); }

// Leaves in m_Sheet the worksheet the coming write goes to and returns false when none could be
// started. The sheet is looked up again at each call, because series take turns in one workbook
// and a sheet may have been renamed or deleted in between.
bool TLiveOutput::ChooseSheet(const std::string& fileName, TLiveSheetInfo& info) {
  m_Sheet.reset();
  if (fileName == m_WorkbookSource && BookOpen()) {
    const xl::WorksheetList sheets = m_Book->Sheets();
    for (int j = 1; j <= sheets.Count(); ++j) {
      if (sheets.Item(j).Name() == info.Name) {
        m_Sheet = sheets.Item(j);
        break;
      }
    }
  } else {
    OpenWorkbook(fileName);
    // Recorded only after OpenWorkbook has returned, so that a failed open is tried again at the
    // next write.
    m_WorkbookSource = fileName;
    m_LastSave.reset();
    // The column and row counters belong to the earlier workbook. Clearing the flag sends each
    // name through StartNewSheet, which resets them.
    for (TLiveSheetInfo& s : m_Sheets) s.SheetChosen = false;
    // The workbook is a file from its first write.
    m_SaveNow = true;
  }
  if (info.SheetChosen) {
    // The last column is still used: only when NextColumn has passed kMaxColumns, or the sheet is
    // no longer found, does a new one begin.
    if (m_Sheet && info.NextColumn <= xl::kMaxColumns) return true;
    return StartNewSheet(info);
  }
  // First use of this name in the workbook: count the sheets whose names start with it and keep
  // the one with the bare name for renaming. With "A" and "A_2" present the count is 2, so "A"
  // becomes "A_3". "TF-12" also counts for "TF-1", which is harmless as the number is only where
  // the search for a free name starts.
  info.MatchingSheets = 0;
  const xl::WorksheetList sheets = m_Book->Sheets();
  for (int j = 1; j <= sheets.Count(); ++j) {
    const std::string name = sheets.Item(j).Name();
    if (name == info.Name) m_Sheet = sheets.Item(j);
    if (name.rfind(info.Name, 0) == 0) ++info.MatchingSheets;
  }
  const bool started = StartNewSheet(info);
  info.SheetChosen = true;
  return started;
}

void TLiveOutput::OpenWorkbook(const std::string& fileName) {
  std::error_code ec;
  // An empty name, a missing file and a failed check all lead to a new workbook; with ec the check
  // returns false instead of throwing.
  if (!fileName.empty() && std::filesystem::is_regular_file(fileName, ec)) {
    const std::filesystem::path file(fileName);
    // Written back only when opening it lost nothing; else the output goes beside it.
    const std::string why = WhyNotWrittenBack(file);
    // Opened first: a file that cannot be read leaves the workbook in use and its names as they were.
    m_Book = m_Host.Workbooks().Open(file);
    // An empty path makes SaveLocked take a free name from m_Beside; a set one makes it replace
    // that file.
    m_TargetFile = why.empty() ? file : std::filesystem::path();
    m_Beside = WorkbookFreeName(file.parent_path(), file.stem().string(), true);
    m_KeptFile = why.empty() ? std::filesystem::path() : file;
    m_KeptWhy = why;
    if (why.empty()) WriteDebugLog(" - TLiveOutput > live output goes to " + m_TargetFile.string());
  } else {
    m_Book = m_Host.Workbooks().Add(xl::xlWBATWorksheet);
    const std::string stamp = FormatDateTime("yyyymmdd_hhnnss", WallClockNow());
    m_TargetFile.clear();
    m_Beside = WorkbookFreeName(m_DefaultFolder, "LiveOutput_" + stamp);
    m_KeptFile.clear();
    m_KeptWhy.clear();
  }
}

bool TLiveOutput::StartNewSheet(TLiveSheetInfo& info) {
  uint64_t kb = 0;
  ExcelWorkingSetKB(m_Host, kb);
  const uint64_t physical = m_PhysicalMemory ? m_PhysicalMemory() : PhysicalMemoryKB();
  // With 16777216 KiB of memory, new sheets are refused from 8388608 KiB on. The check comes
  // before any renaming, so a refusal leaves the workbook as it was.
  if (kb >= physical / 2) {
    m_Stopped = true;
    m_Sheet.reset();
    WriteDebugLog(" - TLiveOutput > no new sheet: the workbooks take half of the memory");
    return false;
  }
  m_Stopped = false;
  std::optional<xl::Worksheet> after;
  if (m_Sheet) {
    // The full (or older) sheet takes a numbered name; the newest sheet always has the bare one.
    int number = info.MatchingSheets + 1;
    std::string renamed;
    do {
      const std::string tail = "_" + std::to_string(number++);
      // The base is shortened to leave room for the number: with a limit of 31, "_2" leaves 29
      // characters and "_10" leaves 28.
      renamed = SheetBase(info.Name, "", xl::kMaxSheetNameChars - tail.size()) + tail;
    } while (SheetExists(*m_Book, renamed));
    // The rename has to come before the new sheet is named, since two sheets of a workbook cannot
    // share the bare name.
    m_Sheet->SetName(renamed);
    after = m_Sheet;
  }
  m_Sheet = m_Book->Sheets().Add(std::nullopt, after, 1, xl::xlWBATWorksheet);
  m_Sheet->SetName(info.Name);
  // Thin-film sheets hold their dates down column A, scan sheets along row 5, so the date format
  // goes to a whole column or a whole row.
  if (info.ThinFilm)
    m_Sheet->Range("A2", "A2").EntireColumn().SetNumberFormat(DateTimeNumberFormat(m_Host));
  else
    m_Sheet->Range("A5", "A5").EntireRow().SetNumberFormat(DateTimeNumberFormat(m_Host));
  // Column 1 and row 1 hold titles, so data starts at 2. Clearing HeaderWritten makes the next
  // scan write its axis into the new sheet.
  info.NextColumn = 2;
  info.HeaderWritten = false;
  ++info.MatchingSheets;
  info.NextRow = 2;
  m_SaveNow = true;
  return true;
}

// Fills column A once per sheet from the first scan; later columns rely on having the same pixels
// in the same axis unit.
void TLiveOutput::WriteLiveHeader(const TLiveScan& scan, TLiveSheetInfo& info) {
  if (info.HeaderWritten) return;
  m_Sheet->Cells(1, 1).SetValue(std::string("Integration Time [msec]"));
  m_Sheet->Cells(2, 1).SetValue(std::string("Number of Averages"));
  m_Sheet->Cells(3, 1).SetValue(std::string(scan.Wavenumber ? "Wavenumber [cm-1]" : "Wavelength [nm]"));
  m_Sheet->Cells(4, 1).SetValue(std::string("Timestamp"));
  m_Sheet->Cells(5, 1).SetValue(std::string("Date/Time"));
  const int n = int(scan.X.size());
  // Pixel data starts in row 6, so three pixels fill A6 to A8. Without pixels the range would run
  // backwards, hence the test.
  if (n > 0) m_Sheet->Range("A6", "A" + std::to_string(n + 5)).SetValues(xl::Matrix::Column(scan.X));
  info.HeaderWritten = true;
  m_Dirty = true;
}

void TLiveOutput::WriteScanColumn(const TLiveScan& scan, TLiveSheetInfo& info, bool columnPerScan) {
  if (!columnPerScan) info.NextColumn = 2;
  const int c = info.NextColumn;
  m_Sheet->Cells(1, c).SetValue(double(scan.IntegrationTime));
  m_Sheet->Cells(2, c).SetValue(double(scan.Averages));
  m_Sheet->Cells(3, c).SetValue(LiveUnitText(scan.MeasType, scan.Photons));
  // Taking the difference in 64 bits and narrowing it to 32 keeps it right when the counter wraps:
  // origin 4294967290 and stamp 4 give -4294967286, which narrows to 10.
  m_Sheet->Cells(4, c).SetValue(double(int32_t(int64_t(scan.TimeStamp) - info.TimeOrigin)));
  m_Sheet->Cells(5, c).SetValue(xl::DateTime{WallClockNow()});
  const int n = int(scan.Values.size());
  if (n > 0) {
    const std::string column = ColumnLetter(c);
    m_Sheet->Range(column + "6", column + std::to_string(n + 5)).SetValues(xl::Matrix::Column(scan.Values));
  }
  if (columnPerScan) ++info.NextColumn;
  m_Dirty = true;
}

void TLiveOutput::WriteScan(const std::string& fileName, bool columnPerScan, const TLiveScan& scan) {
  std::lock_guard lock(m_Lock);
  TLiveSheetInfo& info = SheetInfo(SheetNameOf(scan.Key));
  if (m_Stopped || !ChooseSheet(fileName, info)) return;
  WriteLiveHeader(scan, info);
  if (!info.HeaderWritten) return;
  // The scan that goes into column 2 sets the origin, so row 4 counts from the first scan of the
  // sheet. In single-column mode NextColumn stays 2, and each scan then reads 0 there.
  if (info.NextColumn == 2) info.TimeOrigin = scan.TimeStamp;
  WriteScanColumn(scan, info, columnPerScan);
}

void TLiveOutput::WriteThinFilmHeader(const std::string& fileName, const std::string& serial) {
  std::lock_guard lock(m_Lock);
  TLiveSheetInfo& info = SheetInfo(SheetNameOf(kThinFilmPrefix + serial));
  // Must be set before ChooseSheet, because StartNewSheet reads it to choose the date format.
  info.ThinFilm = true;
  // Zero means not set yet, so the next result sets the origin.
  info.TimeOrigin = 0;
  if (m_Stopped || !ChooseSheet(fileName, info)) return;
  const char* titles[] = {"Time", "Timestamp", "Thickness", "Fit Quality"};
  for (int i = 0; i < 4; ++i) m_Sheet->Cells(1, i + 1).SetValue(std::string(titles[i]));
  m_Sheet->Range("A1", "A1").SetColumnWidth(25);
  m_Sheet->Range("B1", "B1").SetColumnWidth(10);
  m_Sheet->Range("C1", "C1").SetColumnWidth(15);
  m_Sheet->Range("D1", "D1").SetColumnWidth(15);
  m_Dirty = true;
}

void TLiveOutput::WriteThinFilmRow(const std::string& fileName, const std::string& serial, int32_t time,
                                   double thickness, double fitQuality) {
  std::lock_guard lock(m_Lock);
  TLiveSheetInfo& info = SheetInfo(SheetNameOf(kThinFilmPrefix + serial));
  info.ThinFilm = true;
  // With a first result at 5000, that row reads 0 and one at 5200 reads 200.
  if (info.TimeOrigin == 0) info.TimeOrigin = time;
  if (m_Stopped || !ChooseSheet(fileName, info)) return;
  const int r = info.NextRow;
  m_Sheet->Cells(r, 1).SetValue(xl::DateTime{WallClockNow()});
  m_Sheet->Cells(r, 2).SetValue(double(int32_t(int64_t(time) - info.TimeOrigin)));
  m_Sheet->Cells(r, 3).SetValue(thickness);
  m_Sheet->Cells(r, 4).SetValue(fitQuality);
  ++info.NextRow;
  m_Dirty = true;
}

void TLiveOutput::StartOutput() {
  std::lock_guard lock(m_Lock);
  if (BookOpen()) m_Host.SetInteractive(false);
}

void TLiveOutput::StopOutput() {
  std::lock_guard lock(m_Lock);
  m_Stopped = false;
  // Input is given back before saving, so a save that throws does not leave the spreadsheet
  // program locked to the user.
  if (BookOpen()) m_Host.SetInteractive(true);
  if (m_Dirty || m_SaveNow) SaveLocked();
}

void TLiveOutput::SaveIfDue() {
  std::lock_guard lock(m_Lock);
  if (!BookOpen()) return;
  const auto now = platform::CurrentClock()->Now();
  // After a save at 100 s, changed cells wait until 130 s. An unchanged workbook is not due, and
  // one without a save time is due at its first change.
  if (m_SaveNow || (m_Dirty && (!m_LastSave || now - *m_LastSave >= kSaveInterval))) SaveLocked();
}

void TLiveOutput::Save() {
  std::lock_guard lock(m_Lock);
  SaveLocked();
}

// Does nothing without an open workbook, and otherwise saves even when nothing has changed; the
// callers decide whether a save is needed.
void TLiveOutput::SaveLocked() {
  if (!BookOpen()) return;
  if (!m_TargetFile.empty()) {
    // The workbook's own file (once written, or the existing file it came from) is replaced whole.
    m_Book->SaveAs(m_TargetFile, xl::xlNoChange);
  } else {
    // The first save takes the free name, and a name taken meanwhile sends it on to the next.
    m_TargetFile = SaveAsFreeWorkbookName(*m_Book, m_Host, m_Beside);
    WriteDebugLog(" - TLiveOutput > live output goes to " + m_TargetFile.string());
    // The note is made here because the final name is known only now. It is made once per
    // workbook, as m_TargetFile is set from here on.
    if (!m_KeptWhy.empty()) m_Note = NotWrittenBackNote(m_KeptFile, m_KeptWhy, m_TargetFile);
  }
  // Cleared only after the save has succeeded: if it throws, both flags stand and the next
  // SaveIfDue tries again.
  m_Dirty = false;
  m_SaveNow = false;
  m_LastSave = platform::CurrentClock()->Now();
  ++m_SaveCount;
}

}  // namespace lumetra8
