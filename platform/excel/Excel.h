#pragma once
// The spreadsheet host: the objects of a spreadsheet application that the exports drive (application,
// workbooks found by index and by name, worksheets, cells, ranges, column widths, number formats, the
// last used cell) over in-memory workbooks. Workbooks are saved as .xlsx files and existing .xlsx files
// are read before they are extended.
//
// One host per process (`Application::Shared()`); every object below is a small handle that may be
// copied and used from any thread. The host serialises all calls with one lock. A handle to a workbook
// that was closed, or to a sheet of such a workbook, answers every call with `ExcelError`.
//
// Every failure (a bad address, a name the format refuses, a file that cannot be read or written)
// is thrown as `ExcelError`; nothing fails silently.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace platform::excel {

// The error a spreadsheet call reports to its caller.
class ExcelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A save in the background that found the workbook's first file made by another program before it was
// written: that file is left alone, and the workbook lost nothing (it has no file again, its changes
// unsaved). A later save that gives it a file of its own makes that good.
class FileTakenError : public ExcelError {
 public:
  using ExcelError::ExcelError;
};

// Constants with the values the callers pass.
inline constexpr int xlWBATWorksheet = -4167;
inline constexpr int xlCellTypeLastCell = 11;
inline constexpr int xlMaximized = -4137;
inline constexpr int xlNormal = -4143;
inline constexpr int xlNoChange = 1;
inline constexpr int xlDecimalSeparator = 3;
inline constexpr int xlThousandsSeparator = 4;
inline constexpr int xlYearCode = 19;
inline constexpr int xlMonthCode = 20;
inline constexpr int xlDayCode = 21;
inline constexpr int xlHourCode = 22;
inline constexpr int xlMinuteCode = 23;
inline constexpr int xlSecondCode = 24;

// Size of every worksheet: the limits of the .xlsx format.
inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxColumns = 16384;
// What reading one workbook file may take. Its parts may unpack to at most kMaxUnpackedBytes in all
// (a small archive can unpack to gigabytes), and the cell data read (the text of the part being read,
// its parsed form, and the cells, texts and formats read) may take at most kMaxReadMemoryBytes at any
// time. Each part is counted (its size, elements and attributes) before anything is allocated for it,
// and a sheet's rows are parsed a slice at a time. A file that needs more is refused with ExcelError;
// so is one that runs the machine out of memory while it is read. The program's own exports at their
// largest stay well inside the bounds.
inline constexpr std::uint64_t kMaxUnpackedBytes = 512ull << 20;
inline constexpr std::uint64_t kMaxReadMemoryBytes = 256ull << 20;

// Longest text a cell holds and longest sheet name.
inline constexpr std::size_t kMaxTextBytes = 32767;
inline constexpr std::size_t kMaxSheetNameChars = 31;

// A date and time as the workbook stores it: days since 1899-12-30, the fraction being the time of day.
struct DateTime {
  double serial = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};
DateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, double second = 0);
// The local date and time now.
DateTime NowDateTime();

// What a cell holds. Every number (integers, single and double precision) is held as a double.
using CellValue = std::variant<std::monostate, double, std::string, bool, DateTime>;

// A block of numbers, rows x columns, stored row by row.
struct Matrix {
  int rows = 0;
  int columns = 0;
  std::vector<double> values;
  Matrix() = default;
  Matrix(int rowCount, int columnCount)
      : rows(rowCount), columns(columnCount), values(std::size_t(rowCount) * columnCount) {}
  double& at(int row, int column) { return values[std::size_t(row) * columns + column]; }
  double at(int row, int column) const { return values[std::size_t(row) * columns + column]; }
  // An n x 1 block of the given values.
  static Matrix Column(const std::vector<double>& column);
};

// 1-based column index to its letters (1 = A, 16384 = XFD); the empty text outside 1 .. kMaxColumns.
std::string ColumnName(int column);
// "B7" -> row 7, column 2; throws ExcelError for anything that is not a cell inside the sheet.
struct CellAddress {
  int row = 0;
  int column = 0;
};
CellAddress ParseCellAddress(const std::string& a1);

// Why a sheet name is refused; empty when the name is allowed. Names must be 1 .. 31 characters,
// without : \ / ? * [ ], not begin or end with an apostrophe, and not be "History".
std::string SheetNameProblem(const std::string& name);

// What could not be kept when an existing file was opened. The host keeps cell values, number formats
// and column widths; everything else is dropped, and said so here.
struct OpenReport {
  bool formatting = false;         // fonts, fills, borders, alignment, merged cells, conditional formats
  bool charts = false;             // charts, chart sheets, drawings and pictures
  bool formulas = false;           // formulas, kept as their last calculated values
  bool other = false;              // macros, pivot tables, comments, other sheet kinds, defined names
  std::vector<std::string> notes;  // one plain sentence per kind of loss
  bool Complete() const { return !formatting && !charts && !formulas && !other; }
};

// Reads what opening `file` would lose, without opening it; throws ExcelError when it cannot be read.
OpenReport InspectWorkbookFile(const std::filesystem::path& file);

namespace detail {
struct HostState;
struct WorkbookModel;
struct SheetModel;
}  // namespace detail

class Worksheet;

// A rectangle of cells of one worksheet (the Range object).
class CellRange {
 public:
  int Row() const { return m_FirstRow; }
  int Column() const { return m_FirstColumn; }
  int LastRow() const { return m_LastRow; }
  int LastColumn() const { return m_LastColumn; }
  long long Count() const;

  // Every cell of the range receives the value.
  void SetValue(const CellValue& value) const;
  // The block must have exactly the range's rows and columns.
  void SetValues(const Matrix& block) const;
  // The value of the range's first cell.
  CellValue Value() const;

  void SetColumnWidth(double width) const;              // every column of the range
  void SetNumberFormat(const std::string& code) const;  // every cell, or the whole columns or rows
  CellRange EntireColumn() const;
  CellRange EntireRow() const;
  // With xlCellTypeLastCell: the cell at the last used row and the last used column of the sheet.
  CellRange SpecialCells(int type) const;

 private:
  friend class Worksheet;
  CellRange(std::shared_ptr<detail::HostState> host, std::shared_ptr<detail::WorkbookModel> book,
            std::shared_ptr<detail::SheetModel> sheet, int r1, int c1, int r2, int c2);
  std::shared_ptr<detail::HostState> m_Host;
  std::shared_ptr<detail::WorkbookModel> m_Book;
  std::shared_ptr<detail::SheetModel> m_Sheet;
  int m_FirstRow, m_FirstColumn, m_LastRow, m_LastColumn;
};

class Worksheet {
 public:
  std::string Name() const;
  void SetName(const std::string& name) const;  // refused names and names of other sheets throw
  int Index() const;                            // 1-based position in its workbook
  int ColumnsCount() const { return kMaxColumns; }
  int RowsCount() const { return kMaxRows; }
  void Activate() const;

  CellRange Cells(int row, int column) const;
  CellRange Cells() const;  // the whole sheet
  CellRange Range(const std::string& firstCell, const std::string& lastCell) const;

  // Readers for what the sheet holds.
  CellValue Value(int row, int column) const;
  std::string NumberFormat(int row, int column) const;  // the format the cell is shown with
  std::optional<double> ColumnWidth(int column) const;  // none when the column has the default width

  friend bool operator==(const Worksheet& a, const Worksheet& b) { return a.m_Sheet == b.m_Sheet; }

 private:
  friend class WorksheetList;
  friend class Application;
  Worksheet(std::shared_ptr<detail::HostState> host, std::shared_ptr<detail::WorkbookModel> book,
            std::shared_ptr<detail::SheetModel> sheet);
  std::shared_ptr<detail::HostState> m_Host;
  std::shared_ptr<detail::WorkbookModel> m_Book;
  std::shared_ptr<detail::SheetModel> m_Sheet;
};

// The Sheets and Worksheets collections of a workbook (one and the same here: every sheet is a worksheet).
class WorksheetList {
 public:
  int Count() const;
  Worksheet Item(int index) const;                // 1-based
  Worksheet Item(const std::string& name) const;  // names compare without regard to case
  // New sheets go before `before`, else after `after`, else before the active sheet; the last one
  // made becomes active and is returned.
  Worksheet Add(const std::optional<Worksheet>& before = std::nullopt,
                const std::optional<Worksheet>& after = std::nullopt, int count = 1, int type = xlWBATWorksheet) const;

 private:
  friend class Workbook;
  WorksheetList(std::shared_ptr<detail::HostState> host, std::shared_ptr<detail::WorkbookModel> book);
  std::shared_ptr<detail::HostState> m_Host;
  std::shared_ptr<detail::WorkbookModel> m_Book;
};

class Workbook {
 public:
  std::string Name() const;                // "Book1" for a new workbook, else the file's name
  std::filesystem::path FullName() const;  // the file; empty for a workbook never saved
  bool IsOpen() const;                     // false once closed
  bool Saved() const;                      // nothing changed since it was opened or last saved
  // To its file, through a temporary file; a workbook never saved throws. The workbook is copied under
  // the host's lock and the copy written outside it, so other calls go on while it is written; copies
  // handed over before (below) are written first.
  void Save() const;
  // The same done on the host's own saving thread: returns at once. The workbook is copied when the
  // write begins (under the host's lock, as above), so it holds at least what it held at this call;
  // several calls before the write begins make one write, a copy older than the file's is never
  // written over it, and what was asked for is written before the host ends. Throws for a workbook
  // never saved, and reports here (once) an earlier save in the background that failed.
  void SaveInBackground() const;
  // The same for a workbook that has no file yet: it takes `file` (and its name) at once, so that later
  // saves go there too. With newFileOnly an existing file is never replaced; when that write fails the
  // workbook has no file again and the failure is reported by a later call (as FileTakenError when
  // another program had made the file meanwhile). A workbook that has a file by now is saved to it.
  void SaveAsInBackground(const std::filesystem::path& file, bool newFileOnly = false) const;
  // Waits until no copy of the workbook waits or is written; reports a failed one as above.
  void WaitForSaves() const;
  // Writes the workbook as .xlsx (no other format), through a temporary file in the same folder that
  // replaces `file` only when complete (written outside the host's lock, as Save). The workbook takes
  // the file's name. With newFileOnly an
  // existing `file` is never replaced (ExcelError): for a name found unused, which another program
  // may have taken since.
  void SaveAs(const std::filesystem::path& file, int accessMode = xlNoChange, bool newFileOnly = false) const;
  void Close() const;  // leaves the host without saving
  WorksheetList Sheets() const;
  WorksheetList Worksheets() const { return Sheets(); }
  int WindowsCount() const { return 1; }
  void SetWindowState(int window, int state) const;
  int WindowState(int window) const;
  // What could not be kept when it was opened from a file; complete for a new workbook.
  OpenReport Report() const;

  friend bool operator==(const Workbook& a, const Workbook& b) { return a.m_Book == b.m_Book; }

 private:
  friend class WorkbookList;
  friend class Application;
  Workbook(std::shared_ptr<detail::HostState> host, std::shared_ptr<detail::WorkbookModel> book);
  std::shared_ptr<detail::HostState> m_Host;
  std::shared_ptr<detail::WorkbookModel> m_Book;
};

class WorkbookList {
 public:
  int Count() const;
  Workbook Item(int index) const;                // 1-based, in the order they were opened
  Workbook Item(const std::string& name) const;  // names compare without regard to case
  // Whether an open workbook other than `except` has the name `fileName` (ASCII letters compared without
  // regard to case): the name that SaveAs, SaveAsInBackground and Open refuse to give a second workbook.
  bool NameTaken(const std::string& fileName, const std::optional<Workbook>& except = std::nullopt) const;
  Workbook Add(int templateKind = xlWBATWorksheet) const;
  // Reads an existing .xlsx file (values, number formats, column widths); a file open already gives
  // its workbook. Throws ExcelError for a file that cannot be read or needs more memory than
  // kMaxUnpackedBytes and kMaxReadMemoryBytes allow, leaving the open workbooks alone.
  Workbook Open(const std::filesystem::path& file) const;

 private:
  friend class Application;
  explicit WorkbookList(std::shared_ptr<detail::HostState> host);
  std::shared_ptr<detail::HostState> m_Host;
};

// The application object. The switches that only mean something for a visible application on a desktop
// (Visible, DisplayAlerts, ScreenUpdating, window states) are accepted and change nothing.
class Application {
 public:
  Application();
  static Application& Shared();

  WorkbookList Workbooks() const;
  std::optional<Workbook> ActiveWorkbook() const;
  Worksheet ActiveSheet() const;  // throws when no workbook is open

  void SetVisible(bool) const {}
  void SetDisplayAlerts(bool) const {}
  void SetScreenUpdating(bool) const {}
  void SetDefaultFilePath(const std::filesystem::path& folder) const;
  std::filesystem::path DefaultFilePath() const;
  bool Interactive() const;
  void SetInteractive(bool interactive) const;
  // The host is locale-free: a point as decimal sign, the English date and time letters.
  std::string International(int index) const;

  // Approximate memory the open workbooks take, in KiB.
  std::uint64_t MemoryUseKB() const;

  // The open workbooks holding changes that no file has (never saved, or changed since they were
  // opened or last saved), in the order they were opened. An export leaves what its window did not
  // save open here, so that the program can still offer it for saving before it ends.
  std::vector<Workbook> UnsavedWorkbooks() const;

 private:
  std::shared_ptr<detail::HostState> m_Host;
};

}  // namespace platform::excel
