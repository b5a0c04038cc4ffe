#pragma once
// The in-memory workbook behind the handles of Excel.h. Not locked: the host's lock guards every call.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "excel/Excel.h"

namespace platform::excel::detail {

// What a date-time is shown with when it goes into a cell that has no format of its own, its row's or its column's.
inline constexpr const char* kDefaultDateTimeFormat = "yyyy-mm-dd hh:mm:ss";

enum class CellKind : std::uint8_t { Empty, Number, Text, Boolean, DateTime };

// 16 bytes per cell (and 4 for its row): spectra fill millions of them.
struct Cell {
  double number = 0;
  std::uint32_t text = 0;    // index into the sheet's text pool
  std::uint16_t format = 0;  // the cell's own number format (0: none)
  CellKind kind = CellKind::Empty;
};

// The stored cells of one column, by row: rows[i] holds cells[i]. Only cells that hold a value or a
// format of their own are stored, so a cell far down a sheet costs no more than one at its top.
struct ColumnCells {
  std::vector<std::int32_t> rows;  // ascending
  std::vector<Cell> cells;
};

struct ColumnProps {
  double width = -1;         // below 0: default width
  std::uint16_t format = 0;  // number format of the whole column (0: none)
};

// Number format codes of one workbook; id 0 is "General".
class FormatTable {
 public:
  FormatTable() : m_Codes{"General"} {}
  std::uint16_t Intern(const std::string& code);
  const std::string& Code(std::uint16_t id) const { return m_Codes.at(id); }

 private:
  std::vector<std::string> m_Codes;
};

class SheetModel {
 public:
  explicit SheetModel(std::string sheetName) : name(std::move(sheetName)) {}

  std::string name;

  void Set(int row, int column, const CellValue& value);
  CellValue Get(int row, int column) const;
  const Cell* Find(int row, int column) const;
  void SetCellFormat(int row, int column, std::uint16_t format);
  void SetColumnWidth(int column, double width);
  void SetColumnFormat(int column, std::uint16_t format);
  void SetRowFormat(int row, std::uint16_t format);
  ColumnProps Column(int column) const;
  std::uint16_t RowFormat(int row) const;
  // The format a cell is shown with: its own, else its row's, else its column's.
  std::uint16_t EffectiveFormat(int row, int column) const;

  // Last used row and column (1, 1 for an empty sheet).
  int LastRow() const { return m_LastRow ? m_LastRow : 1; }
  int LastColumn() const { return m_LastColumn ? m_LastColumn : 1; }
  // Stored cells by column (index column - 1); the vector ends at the last column holding any.
  const std::vector<ColumnCells>& Columns() const { return m_Cells; }
  const std::string& Text(std::uint32_t index) const { return m_Texts[index]; }
  const std::map<int, std::uint16_t>& RowFormats() const { return m_RowFormats; }
  bool HasColumnProps() const { return !m_ColumnProps.empty(); }
  std::uint64_t MemoryBytes() const;

 private:
  Cell& At(int row, int column);
  Cell* FindCell(int row, int column);
  std::vector<ColumnCells> m_Cells;
  int m_LastStoredRow = 0;  // of any stored cell, with or without a value
  std::vector<std::string> m_Texts{std::string()};
  std::vector<ColumnProps> m_ColumnProps;  // kMaxColumns entries once any column is set
  std::map<int, std::uint16_t> m_RowFormats;
  int m_LastRow = 0;
  int m_LastColumn = 0;
};

// The writing of one workbook's file. Copies are written one at a time, outside the host's lock; each
// carries the change count it was taken at, so a copy older than the one in the file never replaces it.
// Lock order: the saving lock, then the host's.
struct BookSaving {
  std::mutex mutex;  // held while a copy is written; guards writtenPath and writtenChanges
  std::filesystem::path writtenPath;
  std::uint64_t writtenChanges = 0;  // of the copy in writtenPath
  // A failed save in the background, not yet reported (guarded by the host's lock); errorFileTaken when
  // it failed because its first file had been made by someone else meanwhile.
  std::string error;
  bool errorFileTaken = false;
};

struct WorkbookModel {
  std::string name;
  std::filesystem::path path;  // empty until saved or when created here
  std::vector<std::shared_ptr<SheetModel>> sheets;
  std::size_t activeSheet = 0;
  int nextSheetNumber = 1;
  int windowState = xlNormal;
  bool open = true;
  bool dirty = false;
  std::uint64_t changes = 0;  // counts every change
  std::shared_ptr<BookSaving> saving = std::make_shared<BookSaving>();
  FormatTable formats;
  OpenReport report;

  std::shared_ptr<SheetModel> FindSheet(const std::string& sheetName) const;
  std::size_t IndexOf(const SheetModel* sheet) const;
  // "SheetN" with the lowest free N from the workbook's counter on.
  std::string NewSheetName();
  void Touch() {
    dirty = true;
    ++changes;
  }
  // A copy with copies of the sheets, for writing while the workbook changes on.
  std::shared_ptr<const WorkbookModel> Snapshot() const;
};

// Writes workbooks to their files on one thread of its own, in the order they were asked for. Each
// write copies its workbook under the host's lock when it begins and writes the copy outside it, so
// the users of the host wait only for the copy, once per write however many asked for it meanwhile.
// The destructor writes what was asked for, then ends the thread: nothing asked for is lost.
class BackgroundSaver {
 public:
  explicit BackgroundSaver(std::mutex& hostMutex) : m_HostMutex(hostMutex) {}
  ~BackgroundSaver();
  BackgroundSaver(const BackgroundSaver&) = delete;
  BackgroundSaver& operator=(const BackgroundSaver&) = delete;

  // The book goes to the file it has when it is written. With newFileOnly the book took that file for
  // the first time: an existing file is never replaced, and when the write fails the book is left
  // without a file again, under `previousName`.
  void Add(std::shared_ptr<WorkbookModel> book, bool newFileOnly, std::string previousName);
  // Until no copy of the book waits or is written.
  void WaitFor(const WorkbookModel* book);

 private:
  struct Job {
    std::shared_ptr<WorkbookModel> Book;
    bool NewFileOnly = false;
    std::string PreviousName;
  };
  void Run();
  void Write(const Job& job);

  std::mutex& m_HostMutex;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::deque<Job> m_Jobs;
  const WorkbookModel* m_Writing = nullptr;
  bool m_Stopping = false;
  std::thread m_Thread;  // started with the first copy
};

// Writes a copy of a workbook to `file` (WriteXlsx) unless the file holds a copy as new already. The
// caller holds the book's saving lock and not the host's; throws ExcelError.
void WriteCopyLocked(BookSaving& saving, const WorkbookModel& copy, const std::filesystem::path& file,
                     bool newFileOnly = false);

struct HostState {
  std::mutex mutex;
  BackgroundSaver saver{mutex};  // declared after the mutex it uses, so it ends first
  std::vector<std::shared_ptr<WorkbookModel>> books;
  std::shared_ptr<WorkbookModel> active;
  int nextBookNumber = 1;
  bool interactive = true;
  std::filesystem::path defaultPath;
};

// Case-insensitive comparison of names (ASCII letters), as the application compares sheet and workbook names.
bool SameName(const std::string& a, const std::string& b);

}  // namespace platform::excel::detail
