// History points and the colour database: the two further uses of TExcelAutomation.
#include <cmath>
#include <cstdio>

#include "files/excel/ExcelAutomation.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8 {

namespace xl = platform::excel;

namespace {

constexpr int kFirstPointRow = 4;
constexpr int kMemoryCheckRows = 1000;

const char* const kColorDatabaseTitles[] = {"Date", "Time",    "Comments",   "L",       "a",  "b",
                                            "h",    "c",       "X",          "Y",       "Z",  "ReferenceColorProductID",
                                            "LRef", "aRef",    "bRef",       "dL",      "da", "db",
                                            "dE",   "Channel", "Illuminant", "Observer"};

void CheckFunction(int32_t n) {
  if (n < 0 || n > 255) throw ExcelExportError("history function " + std::to_string(n) + " has no columns");
}

// A value that is not a number is kept as its text, so the row still shows that a point was taken.
xl::CellValue HistoryValue(double value) {
  if (std::isnan(value)) return std::string("NaN");
  if (std::isinf(value)) return std::string(value > 0 ? "INF" : "-INF");
  return value;
}

}  // namespace

void TExcelAutomation::BeginHistoryExport(int32_t n, const std::string& Description, xlinfo& State) {
  CheckFunction(n);
  HistoryExport = true;
  TotalMemoryKB = PhysicalMemory();
  PointCount = 0;
  Connect();
  PrepareHistorySheet(n);
  SuspendUpdating();
  if (!XLBook) return;
  State.HeaderWritten = 1;
  State.WorkbookName = XLBook->Name();
  State.SheetName = XLSheet->Name();
  State.TimeFormat = DateTimeNumberFormat(*XLApp);
  const std::string l1 = ColumnLetter(3 * n + 1), l2 = ColumnLetter(3 * n + 2);
  const auto& sheet = *XLSheet;
  sheet.Range(l1 + "1", l1 + "1").EntireColumn().SetNumberFormat(State.TimeFormat);
  sheet.Range(l1 + "1", l1 + "1").SetColumnWidth(18);
  sheet.Range(l2 + "1", l2 + "1").SetColumnWidth(13);
  sheet.Cells(2, 3 * n + 1).SetValue(std::string("Time"));
  sheet.Cells(2, 3 * n + 2).SetValue(std::string("Elapsed msec."));
  char title[16];
  std::snprintf(title, sizeof title, "F%.2d ", n);
  sheet.Cells(2, 3 * n + 3).SetValue(title + Description);
  RowLimit = sheet.RowsCount();
  LastPointIndex = RowLimit - 1;
  ChannelRow[std::size_t(n)] = kFirstPointRow;
  LastHistorySave = Clock();
}

void TExcelAutomation::PrepareHistorySheet(int32_t n) {
  if (!XLApp) return;
  if (n >= 1) {
    // Functions after the first join the sheet an earlier history window made, wherever it is.
    const auto books = XLApp->Workbooks();
    for (int i = 1; i <= books.Count(); ++i) {
      const auto book = books.Item(i);
      const auto sheets = book.Worksheets();
      for (int j = 1; j <= sheets.Count(); ++j)
        if (sheets.Item(j).Name() == kHistorySheetName) {
          XLBook = book;
          XLSheet = sheets.Item(j);
          return;
        }
    }
  }
  // A workbook of an earlier export keeps its points: it is saved before this export starts its own.
  SaveHistoryWorkbook();
  XLBook = XLApp->Workbooks().Add(xl::xlWBATWorksheet);
  XLSheet = XLApp->ActiveSheet();
  XLSheet->SetName(kHistorySheetName);
}

void TExcelAutomation::StopHistory(const std::string& Reason) {
  ShowUserMessage(Reason + "\rNo more data will be added!");
  PointCount = LastPointIndex + 1;
}

void TExcelAutomation::WriteHistoryPoint(int32_t n, const xlinfo& State, double Value, double Time, int64_t Elapsed) {
  CheckFunction(n);
  auto& row = ChannelRow[std::size_t(n)];
  // Every write needs a workbook: before BeginHistoryExport of this function, or after Finish, a
  // point has nowhere to go.
  if (!Connected() || !HistoryExport || row < kFirstPointRow) return;
  if (row % kMemoryCheckRows == 0 && PointCount <= LastPointIndex) {
    uint64_t kb = 0;
    if (!ExcelWorkingSetKB(*XLApp, kb)) kb = 0;
    // An unknown machine size (no /proc) leaves the rule off rather than stopping every export.
    if (TotalMemoryKB > 0 && TotalMemoryKB / 2 < kb) StopHistory("Memory is running short!");
  }
  if (Connected() && PointCount <= LastPointIndex && PointCount < RowLimit - 1) {
    XLApp->SetScreenUpdating(true);
    // The handle follows the workbook through a save under a new name; the name is the way back
    // only for an object that holds none.
    if (!XLBook || !XLBook->IsOpen()) XLBook = XLApp->Workbooks().Item(State.WorkbookName);
    XLSheet = XLBook->Worksheets().Item(State.SheetName);
    if (row > XLSheet->RowsCount()) {
      StopHistory("The sheet is full!");
    } else {
      XLSheet->Cells(row, 3 * n + 1).SetValue(xl::DateTime{Time});
      XLSheet->Cells(row, 3 * n + 2).SetValue(double(Elapsed));
      XLSheet->Cells(row, 3 * n + 3).SetValue(HistoryValue(Value));
      row += 1;
    }
  }
  PointCount += 1;
  // Written beside the passes: writing a long workbook takes seconds, and every history window
  // waits for the host meanwhile.
  if (Connected() && Clock() - LastHistorySave >= kHistorySaveInterval) SaveHistoryWorkbook(true);
}

TFreeName TExcelAutomation::HistoryFreeName() const { return WorkbookFreeName(DataFolder(), kHistorySheetName); }

std::filesystem::path TExcelAutomation::HistoryFile() const {
  if (!HistoryFileName.empty()) return HistoryFileName;
  return FreeWorkbookName(Host, HistoryFreeName(), XLBook);
}

void TExcelAutomation::SaveHistoryWorkbook(bool inBackground) {
  if (!HistoryExport || !XLBook || !XLBook->IsOpen()) return;
  LastHistorySave = Clock();
  if (inBackground) {
    // Every history window saves the workbook they share: the first to come gives it its file, the
    // others' copies join or replace the one waiting.
    try {
      if (XLBook->FullName().empty()) {
        const std::filesystem::path file = HistoryFile();
        XLBook->SaveAsInBackground(file, HistoryFileName.empty());
        WriteDebugLog("History workbook: goes to " + file.string());
      } else {
        XLBook->SaveInBackground();
      }
    } catch (const xl::FileTakenError& e) {
      // An earlier first file that another program made meanwhile: every point is in the copy this
      // save hands over to a file of the workbook's own, so nothing was lost.
      WriteDebugLog(std::string("History workbook: ") + e.what() + "; its points go to " + XLBook->FullName().string());
    }
    return;
  }
  try {
    XLBook->WaitForSaves();
  } catch (const xl::ExcelError& e) {
    // Made good by this save; should it fail as well, that failure is the one reported.
    WriteDebugLog(std::string("History workbook: ") + e.what());
  }
  if (!XLBook->FullName().empty()) {
    if (!XLBook->Saved()) XLBook->Save();
    return;
  }
  if (!HistoryFileName.empty()) {
    XLBook->SaveAs(HistoryFileName, xl::xlNoChange);
    return;
  }
  WriteDebugLog("History workbook: written to " + SaveAsFreeWorkbookName(*XLBook, Host, HistoryFreeName()).string());
}

void TExcelAutomation::ResumeUpdating() {
  if (!Connected()) return;
  XLApp->SetInteractive(true);
  SaveHistoryWorkbook();
}

void TExcelAutomation::SuspendUpdating() {
  if (Connected()) XLApp->SetInteractive(false);
}

bool TExcelAutomation::BeginColorDatabaseExport() {
  if (!Connect()) return false;
  XLBook = XLApp->Workbooks().Add(xl::xlWBATWorksheet);
  XLSheet = XLApp->ActiveSheet();
  XLSheet->SetName(kColorDatabaseSheetName);
  int column = 1;
  for (const char* title : kColorDatabaseTitles) XLSheet->Cells(1, column++).SetValue(std::string(title));
  return true;
}

void TExcelAutomation::WriteCell(const std::string& Text, int32_t Row, int32_t Column) {
  if (Connected()) XLSheet->Cells(Row, Column).SetValue(Text);
}

void TExcelAutomation::WriteNumber(double Value, int32_t Row, int32_t Column) {
  if (Connected()) XLSheet->Cells(Row, Column).SetValue(Value);
}

}  // namespace lumetra8
