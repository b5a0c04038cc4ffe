/*
 * Keeps workbooks in memory and reads and saves them as .xlsx files. Application, workbook, sheet
 * and range objects are light handles that share one HostState and its models; its mutex guards
 * the models, and work on a closed workbook is mostly refused. A save copies the book under that
 * mutex and writes the copy without it, on the caller's thread or on that of BackgroundSaver. Each
 * book's saving mutex puts its writes in order, and its change counter tells whether the written
 * copy is still current. Code that needs both mutexes at once takes the saving mutex first.
 */
#include "excel/Excel.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <new>
#include <stdexcept>
#include <utility>

#include "excel/WorkbookModel.h"
#include "excel/XlsxReader.h"
#include "excel/XlsxWriter.h"

namespace platform::excel {

using detail::HostState;
using detail::SheetModel;
using detail::WorkbookModel;

namespace {

using Lock = std::lock_guard<std::mutex>;

// Handles keep a closed workbook's model alive, so this test is what ends their use. The caller
// holds the host's mutex, which guards the flag.
void CheckOpen(const WorkbookModel& book) {
  if (!book.open) throw ExcelError("the workbook \"" + book.name + "\" has been closed");
}

// Sheets are never deleted: a sheet lives as long as its workbook is open.
void CheckSheet(const WorkbookModel& book, const SheetModel&) { CheckOpen(book); }

// Rows and columns count from 1, and the limits themselves are allowed.
void CheckCell(int row, int column) {
  if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns)
    throw ExcelError("cell row " + std::to_string(row) + ", column " + std::to_string(column) +
                     " lies outside the sheet");
}

// Days from 1 January 1970 to a Gregorian date, negative before it.
long long DaysFromCivil(int y, unsigned m, unsigned d) {
  // The year is taken to begin in March, so January and February belong to the year before and a
  // leap day comes last, where it shifts no other month.
  y -= m <= 2;
  // The calendar repeats every 400 years, or 146097 days. The correction by 399 rounds years below
  // 0 down instead of towards zero.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: April is month 1 of this count and gives (153 + 2) / 5 = 31, the length of
  // March.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1 January 1970 the sum before the subtraction is 4 * 146097 + 135080 = 719468, so that day
  // comes out as 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool IsHistory(const std::string& name) { return detail::SameName(name, "History"); }

// The one rule by which the host tells a workbook's name taken: every refusal and every look-up for a
// free name asks it, so that a name found free is never refused.
const WorkbookModel* NamedLocked(const HostState& host, const std::string& name, const WorkbookModel* except) {
  // The caller holds the host's mutex, and the pointer returned is good while it does. `except`
  // leaves out the book being saved, which may keep its own name.
  for (const auto& other : host.books)
    if (other.get() != except && detail::SameName(other->name, name)) return other.get();
  return nullptr;
}

bool NameTakenLocked(const HostState& host, const std::string& name, const WorkbookModel* except) {
  return NamedLocked(host, name, except) != nullptr;
}

// Every failure reaches the caller as ExcelError, running out of memory too.
template <typename F>
void WithinMemory(const char* what, F&& f) {
  // length_error comes from a container or string asked to grow past its greatest size, so it is
  // reported like a failed allocation. Other exceptions pass through unchanged.
  try {
    f();
  } catch (const std::bad_alloc&) {
    throw ExcelError(std::string("there is not enough memory ") + what);
  } catch (const std::length_error&) {
    throw ExcelError(std::string("there is not enough memory ") + what);
  }
}

// Called with the host's mutex held, so that no other user changes the book while it is copied.
// The copy can then be written without that mutex.
std::shared_ptr<const WorkbookModel> Copy(const WorkbookModel& book) {
  std::shared_ptr<const WorkbookModel> copy;
  WithinMemory(("to copy \"" + book.name + "\" for saving").c_str(), [&] { copy = book.Snapshot(); });
  return copy;
}

// A failed save in the background, taken from its book to be reported (under the host's lock).
struct SaveFailure {
  std::string text;
  bool fileTaken = false;
};

// Reading a failure also empties it, so it is reported once.
SaveFailure TakeFailureLocked(detail::BookSaving& saving) {
  return {std::exchange(saving.error, {}), std::exchange(saving.errorFileTaken, false)};
}

void ClearFailureLocked(detail::BookSaving& saving) { TakeFailureLocked(saving); }

// An empty text means that nothing failed. The separate type lets a caller tell a file name
// already in use from other failures.
void ThrowIfFailed(const SaveFailure& failure) {
  if (failure.text.empty()) return;
  if (failure.fileTaken) throw FileTakenError(failure.text);
  throw ExcelError(failure.text);
}

// The absolute file of a workbook to be saved; only .xlsx is written.
std::filesystem::path XlsxTarget(const std::filesystem::path& file) {
  // Compared in lower case, so "Data.XLSX" is accepted and keeps its spelling.
  auto ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext != ".xlsx") throw ExcelError("workbooks are saved as .xlsx files only: " + file.string());
  // One spelling for each path: Open and WriteCopyLocked compare paths as they stand, and
  // "a/../b.xlsx" would otherwise not equal "b.xlsx".
  return std::filesystem::absolute(file).lexically_normal();
}

}  // namespace

// ---- writing copies ----

namespace detail {

// The lock meant here is the book's saving mutex, not the host's. After a copy with 7 changes was
// written to a file, copies with 5 or 7 are skipped for that file and one with 8 is written.
void WriteCopyLocked(BookSaving& saving, const WorkbookModel& copy, const std::filesystem::path& file,
                     bool newFileOnly) {
  // A copy handed over earlier, written after a newer one, would take back what the newer one holds.
  if (saving.writtenPath == file && copy.changes <= saving.writtenChanges) return;
  WithinMemory(("to save \"" + file.string() + "\"").c_str(), [&] { WriteXlsx(copy, file, newFileOnly); });
  // Noted after the write has succeeded; when WriteXlsx throws, the old values stay and the same
  // copy can be tried again.
  saving.writtenPath = file;
  saving.writtenChanges = copy.changes;
}

// Finishes the queued writes before it returns. Those writes lock the host's mutex, which must
// therefore still exist and must not be held by the thread that destroys the saver.
BackgroundSaver::~BackgroundSaver() {
  {
    // The inner block releases the mutex before join, because Run needs it to empty the queue and
    // end.
    Lock lock(m_Mutex);
    m_Stopping = true;
    m_Changed.notify_all();
  }
  if (m_Thread.joinable()) m_Thread.join();
}

// Queues a save, with at most one waiting job for each workbook. A job already being written has
// left the queue, so a change made during the write gets a job of its own.
void BackgroundSaver::Add(std::shared_ptr<WorkbookModel> book, bool newFileOnly, std::string previousName) {
  Lock lock(m_Mutex);
  // The thread starts with the first request; a host that does not save in the background has
  // none.
  if (!m_Thread.joinable()) m_Thread = std::thread([this] { Run(); });
  // A write not yet begun takes the workbook as it is when it begins: it serves this request too.
  for (Job& job : m_Jobs)
    if (job.Book == book) {
      // The name to return to belongs to the request that took the new file, so it is stored just
      // when that request joins a job without one.
      if (newFileOnly && !job.NewFileOnly) job.PreviousName = std::move(previousName);
      job.NewFileOnly = job.NewFileOnly || newFileOnly;
      return;
    }
  // The job shares ownership of the workbook, so one closed before its turn is still written.
  m_Jobs.push_back({std::move(book), newFileOnly, std::move(previousName)});
  m_Changed.notify_all();
}

// Returns when the book is neither queued nor being written. The caller must not hold the host's
// mutex: Write needs it to finish, and both threads would wait for ever.
void BackgroundSaver::WaitFor(const WorkbookModel* book) {
  std::unique_lock lock(m_Mutex);
  m_Changed.wait(lock, [&] {
    return m_Writing != book &&
           std::none_of(m_Jobs.begin(), m_Jobs.end(), [&](const Job& j) { return j.Book.get() == book; });
  });
}

// Saves one book and leaves the outcome in it. Failures of the copy or the write are not thrown,
// as this thread has no caller to receive them; they are stored until a later call on the workbook
// reports them.
void BackgroundSaver::Write(const Job& job) {
  WorkbookModel& book = *job.Book;
  BookSaving& saving = *book.saving;
  // Held from choosing the file to recording the result, so that no other save of this book writes
  // in between. The host's mutex is taken inside it; taking the two in the opposite order
  // elsewhere could block both threads.
  std::lock_guard writing(saving.mutex);
  std::filesystem::path file;
  std::shared_ptr<const WorkbookModel> copy;
  std::string name, error;
  try {
    // The host's mutex covers the copying and is released before the slow write.
    Lock lock(m_HostMutex);
    file = book.path;
    name = book.name;
    if (!file.empty()) copy = Copy(book);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // A file taken for the first time and not yet written by this host is never replaced: another
  // program may have made it since its name was found unused.
  const bool newFileOnly = job.NewFileOnly && saving.writtenPath != file;
  // A save asked for while the write of its first file ran, which gave that file back: the workbook
  // waits for its next save to choose one, and the failure that says why stays the one reported.
  if (file.empty()) return;
  if (copy) {
    try {
      WriteCopyLocked(saving, *copy, file, newFileOnly);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  Lock lock(m_HostMutex);
  if (error.empty()) {
    // The book counts as saved if it still has this file and has not changed since the copy: a
    // copy made at change 12 leaves it dirty when change 13 came during the write.
    if (book.path == file && book.changes == copy->changes) book.dirty = false;
    return;
  }
  // Stays with the book until SaveInBackground, SaveAsInBackground or WaitForSaves takes it, or a
  // successful Save or SaveAs clears it. A later failure replaces it.
  saving.error = "the workbook \"" + name + "\" was not saved: " + error;
  saving.errorFileTaken = false;
  // The path is compared again because the book may have been given another file during the write,
  // which must not be taken from it.
  if (newFileOnly && book.path == file) {
    // The file it took is not its own: it has none again, and the next save chooses anew.
    book.path.clear();
    book.name = job.PreviousName;
    std::error_code ec;
    // symlink_status does not follow links, so a link that points to nothing also counts as a name
    // in use.
    saving.errorFileTaken = std::filesystem::exists(std::filesystem::symlink_status(file, ec));
  }
}

// A single thread writes the jobs one after another, in the order they were queued.
void BackgroundSaver::Run() {
  for (;;) {
    // Declared inside the loop, so the workbook is released after each round and not held while
    // the thread waits for work.
    Job job;
    {
      std::unique_lock lock(m_Mutex);
      m_Changed.wait(lock, [&] { return !m_Jobs.empty() || m_Stopping; });
      // What was handed over is written before the thread ends.
      if (m_Jobs.empty()) return;
      // The job leaves the queue and becomes the one being written under one hold of the mutex;
      // otherwise WaitFor could look in between and take the book for finished.
      job = std::move(m_Jobs.front());
      m_Jobs.pop_front();
      m_Writing = job.Book.get();
    }
    // Runs without m_Mutex, so new saves can be queued during a long write.
    Write(job);
    Lock lock(m_Mutex);
    // Cleared when the result is already stored in the book, so whoever returns from WaitFor finds
    // it there.
    m_Writing = nullptr;
    m_Changed.notify_all();
  }
}

}  // namespace detail

// ---- free functions ----

DateTime EncodeDateTime(int year, int month, int day, int hour, int minute, double second) {
  // Day 0 is 30 December 1899, which agrees with Excel's day numbers from March 1900 on: 1 January
  // 2000 is 36526.
  const long long days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - DaysFromCivil(1899, 12, 30);
  // The time is the fraction of a day, so noon on that date is 36526.5.
  return DateTime{static_cast<double>(days) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0};
}

DateTime NowDateTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // time_t holds whole seconds; the milliseconds are taken from the same instant, so that both
  // parts belong together.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec + millis / 1000.0);
}

// With a single column the values need no rearranging, whichever way a matrix stores its cells.
Matrix Matrix::Column(const std::vector<double>& column) {
  Matrix block(static_cast<int>(column.size()), 1);
  block.values = column;
  return block;
}

std::string ColumnName(int column) {
  if (column < 1 || column > kMaxColumns) return {};
  std::string letters;
  // Base 26 without a zero digit, hence the n - 1: 28 gives 'B' and leaves 1, which puts 'A' in
  // front: "AB".
  for (int n = column; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), char('A' + (n - 1) % 26));
  return letters;
}

// Reads letters, then digits, and nothing else: "AB12" is column 1 * 26 + 2 = 28, row 12. Small
// letters are accepted, a "$" is not.
CellAddress ParseCellAddress(const std::string& a1) {
  std::size_t i = 0;
  long long column = 0, row = 0;
  // At most three letters and eight digits are read, which keeps the numbers small. Anything
  // longer leaves i short of the end and is refused below.
  while (i < a1.size() && std::isalpha(static_cast<unsigned char>(a1[i])) && i < 3)
    column = column * 26 + (std::toupper(static_cast<unsigned char>(a1[i++])) - 'A' + 1);
  const std::size_t digits = i;
  while (i < a1.size() && std::isdigit(static_cast<unsigned char>(a1[i])) && i - digits < 8)
    row = row * 10 + (a1[i++] - '0');
  if (digits == 0 || i == digits || i != a1.size() || row < 1 || row > kMaxRows || column > kMaxColumns)
    throw ExcelError("\"" + a1 + "\" is not a cell address of the sheet");
  return {static_cast<int>(row), static_cast<int>(column)};
}

// Returns the reason why a name is refused, or an empty string for a usable one. Whether another
// sheet has the name is checked by SetName, as that takes a workbook.
std::string SheetNameProblem(const std::string& name) {
  if (name.empty()) return "a sheet name cannot be empty";
  std::size_t characters = 0;
  // Counts characters of UTF-8 text, not bytes: continuation bytes (binary 10xxxxxx) are skipped,
  // so an "é" of two bytes counts once.
  for (unsigned char c : name) characters += (c & 0xC0) != 0x80;
  if (characters > kMaxSheetNameChars) return "a sheet name has at most 31 characters: \"" + name + "\"";
  if (name.find_first_of(":\\/?*[]") != std::string::npos)
    return "a sheet name cannot contain : \\ / ? * [ or ]: \"" + name + "\"";
  // Read as unsigned char, since bytes of non-ASCII letters could be negative as plain char and
  // pass for control characters.
  for (unsigned char c : name)
    if (c < 0x20) return "a sheet name cannot contain control characters";
  if (name.front() == '\'' || name.back() == '\'')
    return "a sheet name cannot begin or end with an apostrophe: \"" + name + "\"";
  if (IsHistory(name)) return "\"History\" is reserved and cannot name a sheet";
  return {};
}

// Reads the whole file but keeps just the report; no host gains a workbook.
OpenReport InspectWorkbookFile(const std::filesystem::path& file) { return detail::ReadXlsx(file).report; }

// ---- CellRange ----

CellRange::CellRange(std::shared_ptr<HostState> host, std::shared_ptr<WorkbookModel> book,
                     std::shared_ptr<SheetModel> sheet, int r1, int c1, int r2, int c2)
    : m_Host(std::move(host)),
      m_Book(std::move(book)),
      m_Sheet(std::move(sheet)),
      m_FirstRow(std::min(r1, r2)),
      m_FirstColumn(std::min(c1, c2)),
      m_LastRow(std::max(r1, r2)),
      m_LastColumn(std::max(c1, c2)) {
  // The corners are sorted by now and may be given in any order. The constructor takes no lock, so
  // methods that hold the host's mutex can build a range.
  CheckCell(m_FirstRow, m_FirstColumn);
  CheckCell(m_LastRow, m_LastColumn);
}

long long CellRange::Count() const {
  // Widened before multiplying, because the cells of a large range may be more than an int can
  // count.
  return static_cast<long long>(m_LastRow - m_FirstRow + 1) * (m_LastColumn - m_FirstColumn + 1);
}

void CellRange::SetValue(const CellValue& value) const {
  Lock lock(m_Host->mutex);
  CheckSheet(*m_Book, *m_Sheet);
  // Clearing is exempt from the limit, so an empty value can be given to a whole sheet.
  if (Count() > 16LL * 1024 * 1024 && !std::holds_alternative<std::monostate>(value))
    throw ExcelError("a value cannot be given to more than 16777216 cells at once");
  const bool date = std::holds_alternative<DateTime>(value);
  const auto dateFormat = date ? m_Book->formats.Intern(detail::kDefaultDateTimeFormat) : 0;
  // Marked as changed before the first cell is set: if memory runs out half-way, some cells are
  // already different.
  m_Book->Touch();
  WithinMemory("for these cells", [&] {
    for (int c = m_FirstColumn; c <= m_LastColumn; ++c)
      for (int r = m_FirstRow; r <= m_LastRow; ++r) {
        m_Sheet->Set(r, c, value);
        // A date in a cell without a format would show as a bare number of days.
        if (date && m_Sheet->EffectiveFormat(r, c) == 0) m_Sheet->SetCellFormat(r, c, dateFormat);
      }
  });
}

// Writes a block whose shape must equal that of the range; it is neither cut nor repeated.
void CellRange::SetValues(const Matrix& block) const {
  if (block.rows != m_LastRow - m_FirstRow + 1 || block.columns != m_LastColumn - m_FirstColumn + 1 ||
      block.values.size() != std::size_t(block.rows) * block.columns)
    throw ExcelError("a block of " + std::to_string(block.rows) + " x " + std::to_string(block.columns) +
                     " values does not fit a range of " + std::to_string(m_LastRow - m_FirstRow + 1) + " x " +
                     std::to_string(m_LastColumn - m_FirstColumn + 1) + " cells");
  // The whole block is checked before the first cell is set, so a bad number leaves the sheet as
  // it was.
  for (double value : block.values)
    if (!std::isfinite(value)) throw ExcelError("a cell cannot hold a number that is not finite");
  Lock lock(m_Host->mutex);
  CheckSheet(*m_Book, *m_Sheet);
  m_Book->Touch();
  WithinMemory("for these cells", [&] {
    for (int c = 0; c < block.columns; ++c)
      for (int r = 0; r < block.rows; ++r) m_Sheet->Set(m_FirstRow + r, m_FirstColumn + c, block.at(r, c));
  });
}

CellValue CellRange::Value() const {
  Lock lock(m_Host->mutex);
  CheckSheet(*m_Book, *m_Sheet);
  // A range of several cells answers with its top left one.
  return m_Sheet->Get(m_FirstRow, m_FirstColumn);
}

void CellRange::SetColumnWidth(double width) const {
  // Written as a negated range so that NaN, for which every comparison is false, is refused too.
  if (!(width >= 0 && width <= 255)) throw ExcelError("a column width lies between 0 and 255");
  Lock lock(m_Host->mutex);
  CheckSheet(*m_Book, *m_Sheet);
  for (int c = m_FirstColumn; c <= m_LastColumn; ++c) m_Sheet->SetColumnWidth(c, width);
  m_Book->Touch();
}

void CellRange::SetNumberFormat(const std::string& code) const {
  if (code.empty() || code.size() > 255) throw ExcelError("a number format has 1 to 255 characters");
  Lock lock(m_Host->mutex);
  CheckSheet(*m_Book, *m_Sheet);
  const auto format = m_Book->formats.Intern(code);
  // Whole columns, and below them whole rows, get one format each instead of one for every cell. A
  // range that covers the entire sheet is handled as columns.
  if (m_FirstRow == 1 && m_LastRow == kMaxRows) {
    for (int c = m_FirstColumn; c <= m_LastColumn; ++c) m_Sheet->SetColumnFormat(c, format);
  } else if (m_FirstColumn == 1 && m_LastColumn == kMaxColumns) {
    for (int r = m_FirstRow; r <= m_LastRow; ++r) m_Sheet->SetRowFormat(r, format);
  } else {
    if (Count() > 16LL * 1024 * 1024) throw ExcelError("a format cannot be given to that many single cells");
    WithinMemory("for these cells", [&] {
      for (int c = m_FirstColumn; c <= m_LastColumn; ++c)
        for (int r = m_FirstRow; r <= m_LastRow; ++r) m_Sheet->SetCellFormat(r, c, format);
    });
  }
  m_Book->Touch();
}

// The result spans all rows, the form in which SetNumberFormat sets column formats.
CellRange CellRange::EntireColumn() const {
  return CellRange(m_Host, m_Book, m_Sheet, 1, m_FirstColumn, kMaxRows, m_LastColumn);
}

CellRange CellRange::EntireRow() const {
  return CellRange(m_Host, m_Book, m_Sheet, m_FirstRow, 1, m_LastRow, kMaxColumns);
}

// Last row and last column are asked for separately, so the cell where they meet need not hold
// anything itself.
CellRange CellRange::SpecialCells(int type) const {
  if (type != xlCellTypeLastCell) throw ExcelError("only the last cell can be asked for");
  Lock lock(m_Host->mutex);
  CheckSheet(*m_Book, *m_Sheet);
  const int row = m_Sheet->LastRow(), column = m_Sheet->LastColumn();
  return CellRange(m_Host, m_Book, m_Sheet, row, column, row, column);
}

// ---- Worksheet ----

Worksheet::Worksheet(std::shared_ptr<HostState> host, std::shared_ptr<WorkbookModel> book,
                     std::shared_ptr<SheetModel> sheet)
    : m_Host(std::move(host)), m_Book(std::move(book)), m_Sheet(std::move(sheet)) {}

std::string Worksheet::Name() const {
  Lock lock(m_Host->mutex);
  CheckSheet(*m_Book, *m_Sheet);
  return m_Sheet->name;
}

void Worksheet::SetName(const std::string& name) const {
  if (auto problem = SheetNameProblem(name); !problem.empty()) throw ExcelError(problem);
  Lock lock(m_Host->mutex);
  CheckSheet(*m_Book, *m_Sheet);
  // Finding the sheet itself is no clash, so a sheet can be given its own name again.
  if (auto other = m_Book->FindSheet(name); other && other != m_Sheet)
    throw ExcelError("the workbook has a sheet named \"" + other->name + "\" already");
  // Setting the same name again does not mark the workbook as changed.
  if (m_Sheet->name != name) m_Book->Touch();
  m_Sheet->name = name;
}

int Worksheet::Index() const {
  Lock lock(m_Host->mutex);
  CheckSheet(*m_Book, *m_Sheet);
  // Sheets are stored from 0 and numbered from 1.
  return static_cast<int>(m_Book->IndexOf(m_Sheet.get())) + 1;
}

// Makes the sheet the active one of its book and the book the active one of the host, without
// marking the book as changed.
void Worksheet::Activate() const {
  Lock lock(m_Host->mutex);
  CheckSheet(*m_Book, *m_Sheet);
  m_Book->activeSheet = m_Book->IndexOf(m_Sheet.get());
  m_Host->active = m_Book;
}

// Takes no lock and does not look whether the workbook is open; a position outside the sheet
// throws here, a closed workbook when the range is used.
CellRange Worksheet::Cells(int row, int column) const {
  return CellRange(m_Host, m_Book, m_Sheet, row, column, row, column);
}

CellRange Worksheet::Cells() const { return CellRange(m_Host, m_Book, m_Sheet, 1, 1, kMaxRows, kMaxColumns); }

CellRange Worksheet::Range(const std::string& firstCell, const std::string& lastCell) const {
  const auto first = ParseCellAddress(firstCell);
  const auto last = ParseCellAddress(lastCell);
  return CellRange(m_Host, m_Book, m_Sheet, first.row, first.column, last.row, last.column);
}

CellValue Worksheet::Value(int row, int column) const { return Cells(row, column).Value(); }

std::string Worksheet::NumberFormat(int row, int column) const {
  CheckCell(row, column);
  Lock lock(m_Host->mutex);
  CheckSheet(*m_Book, *m_Sheet);
  return m_Book->formats.Code(m_Sheet->EffectiveFormat(row, column));
}

std::optional<double> Worksheet::ColumnWidth(int column) const {
  CheckCell(1, column);
  Lock lock(m_Host->mutex);
  CheckSheet(*m_Book, *m_Sheet);
  const double width = m_Sheet->Column(column).width;
  // A negative width stands for a column that was not given one, which differs from a width of 0.
  if (width < 0) return std::nullopt;
  return width;
}

// ---- WorksheetList ----

WorksheetList::WorksheetList(std::shared_ptr<HostState> host, std::shared_ptr<WorkbookModel> book)
    : m_Host(std::move(host)), m_Book(std::move(book)) {}

int WorksheetList::Count() const {
  Lock lock(m_Host->mutex);
  CheckOpen(*m_Book);
  return static_cast<int>(m_Book->sheets.size());
}

Worksheet WorksheetList::Item(int index) const {
  Lock lock(m_Host->mutex);
  CheckOpen(*m_Book);
  if (index < 1 || static_cast<std::size_t>(index) > m_Book->sheets.size())
    throw ExcelError("the workbook \"" + m_Book->name + "\" has no sheet number " + std::to_string(index));
  return Worksheet(m_Host, m_Book, m_Book->sheets[index - 1]);
}

Worksheet WorksheetList::Item(const std::string& name) const {
  Lock lock(m_Host->mutex);
  CheckOpen(*m_Book);
  auto sheet = m_Book->FindSheet(name);
  if (!sheet) throw ExcelError("the workbook \"" + m_Book->name + "\" has no sheet \"" + name + "\"");
  return Worksheet(m_Host, m_Book, sheet);
}

// Adds count sheets and returns the one made last, which also becomes the active sheet of the
// book.
Worksheet WorksheetList::Add(const std::optional<Worksheet>& before, const std::optional<Worksheet>& after, int count,
                             int type) const {
  if (type != xlWBATWorksheet) throw ExcelError("only worksheets can be added");
  if (count < 1 || count > 255) throw ExcelError("between 1 and 255 sheets can be added at once");
  Lock lock(m_Host->mutex);
  CheckOpen(*m_Book);
  // Without an anchor the new sheets go in front of the active one.
  std::size_t position = m_Book->activeSheet;
  // If both anchors are given, `before` wins.
  if (const auto& anchor = before ? before : after) {
    if (anchor->m_Book != m_Book) throw ExcelError("a new sheet can only be placed beside a sheet of its workbook");
    CheckSheet(*m_Book, *anchor->m_Sheet);
    // Beside the sheet at index 2, `before` inserts at 2 and `after` at 3.
    position = m_Book->IndexOf(anchor->m_Sheet.get()) + (before ? 0 : 1);
  }
  position = std::min(position, m_Book->sheets.size());
  std::shared_ptr<SheetModel> sheet;
  for (int i = 0; i < count; ++i) {
    sheet = std::make_shared<SheetModel>(m_Book->NewSheetName());
    // Each sheet goes in at the same position and pushes the earlier ones back: sheets made in the
    // order A, B, C end up as C, B, A. So `position` is where the returned sheet stands.
    m_Book->sheets.insert(m_Book->sheets.begin() + static_cast<std::ptrdiff_t>(position), sheet);
  }
  m_Book->activeSheet = position;
  m_Book->Touch();
  return Worksheet(m_Host, m_Book, sheet);
}

// ---- Workbook ----

Workbook::Workbook(std::shared_ptr<HostState> host, std::shared_ptr<WorkbookModel> book)
    : m_Host(std::move(host)), m_Book(std::move(book)) {}

std::string Workbook::Name() const {
  Lock lock(m_Host->mutex);
  CheckOpen(*m_Book);
  return m_Book->name;
}

std::filesystem::path Workbook::FullName() const {
  Lock lock(m_Host->mutex);
  CheckOpen(*m_Book);
  return m_Book->path;
}

bool Workbook::IsOpen() const {
  // A closed workbook gives false here, where most other methods would throw.
  Lock lock(m_Host->mutex);
  return m_Book->open;
}

bool Workbook::Saved() const {
  Lock lock(m_Host->mutex);
  CheckOpen(*m_Book);
  return !m_Book->dirty;
}

// Saves on the calling thread to the file the workbook already has, and throws if it has none or
// the write fails.
void Workbook::Save() const {
  // After the copies handed over before: the file they take (a first one may fail and give it back)
  // is the one this copy goes to.
  m_Host->saver.WaitFor(m_Book.get());
  std::filesystem::path path;
  std::shared_ptr<const WorkbookModel> copy;
  {
    Lock lock(m_Host->mutex);
    CheckOpen(*m_Book);
    path = m_Book->path;
    if (!path.empty()) copy = Copy(*m_Book);
  }
  // Outside the block above, since Name() locks the host's mutex itself and a std::mutex cannot be
  // locked twice by one thread.
  if (path.empty()) throw ExcelError("the workbook \"" + Name() + "\" has no file yet; it needs a name first");
  {
    std::lock_guard writing(m_Book->saving->mutex);
    detail::WriteCopyLocked(*m_Book->saving, *copy, path);
  }
  Lock lock(m_Host->mutex);
  // Changes made by other users during the write are not in the file, so they keep the workbook
  // dirty.
  if (m_Book->path == path && m_Book->changes == copy->changes) m_Book->dirty = false;
  // The file holds this newer copy: an earlier save that failed in the background lost nothing.
  ClearFailureLocked(*m_Book->saving);
}

// Returns without waiting for the write. An exception may speak of an earlier save: its failure is
// thrown after the new save has been queued.
void Workbook::SaveInBackground() const {
  bool dirty = false;
  SaveFailure failed;
  {
    Lock lock(m_Host->mutex);
    CheckOpen(*m_Book);
    if (m_Book->path.empty())
      throw ExcelError("the workbook \"" + m_Book->name + "\" has no file yet; it needs a name first");
    failed = TakeFailureLocked(*m_Book->saving);
    dirty = m_Book->dirty;
  }
  // A workbook without changes is not queued. One whose last save failed is still dirty, so
  // calling again is also the way to retry.
  if (dirty) m_Host->saver.Add(m_Book, false, {});
  ThrowIfFailed(failed);
}

// Gives the workbook its new name and file at once, before the file exists, so that other
// workbooks find the name taken. If the write fails and newFileOnly was asked for,
// BackgroundSaver::Write takes both back.
void Workbook::SaveAsInBackground(const std::filesystem::path& file, bool newFileOnly) const {
  const auto target = XlsxTarget(file);
  const std::string newName = target.filename().string();
  std::string previousName;
  SaveFailure failed;
  bool taken = false, dirty = false;
  {
    Lock lock(m_Host->mutex);
    CheckOpen(*m_Book);
    failed = TakeFailureLocked(*m_Book->saving);
    // Another user of the workbook may have given it its file meanwhile: then the copy goes there.
    if (m_Book->path.empty()) {
      if (NameTakenLocked(*m_Host, newName, m_Book.get()))
        throw ExcelError("a workbook named \"" + newName + "\" is open already");
      // The old name travels with the job, to be restored if the new file cannot be had.
      previousName = std::exchange(m_Book->name, newName);
      m_Book->path = target;
      taken = true;
    }
    // A workbook that has just taken a file is written even without changes, as the file has yet
    // to be made.
    dirty = m_Book->dirty || taken;
  }
  // newFileOnly counts just when this call set the file; a file the workbook had before may be
  // replaced.
  if (dirty) m_Host->saver.Add(m_Book, taken && newFileOnly, std::move(previousName));
  ThrowIfFailed(failed);
}

// Waits for the queued saves of this workbook and throws the stored failure, if there is one. It
// does not ask for an open workbook, so the outcome can still be learned after Close.
void Workbook::WaitForSaves() const {
  m_Host->saver.WaitFor(m_Book.get());
  SaveFailure failed;
  {
    Lock lock(m_Host->mutex);
    failed = TakeFailureLocked(*m_Book->saving);
  }
  ThrowIfFailed(failed);
}

// Writes first and renames after: if the write throws, the workbook keeps its former name and
// file.
void Workbook::SaveAs(const std::filesystem::path& file, int accessMode, bool newFileOnly) const {
  if (accessMode != xlNoChange) throw ExcelError("only the access mode \"no change\" is supported");
  const auto target = XlsxTarget(file);
  const std::string newName = target.filename().string();
  // Background saves come first, so that one which fails cannot take back a file or leave its
  // error after this save.
  m_Host->saver.WaitFor(m_Book.get());
  std::shared_ptr<const WorkbookModel> copy;
  {
    Lock lock(m_Host->mutex);
    CheckOpen(*m_Book);
    // Checked before the write, so that a refused name does not leave a file behind.
    if (NameTakenLocked(*m_Host, newName, m_Book.get()))
      throw ExcelError("a workbook named \"" + newName + "\" is open already");
    copy = Copy(*m_Book);
  }
  // Written outside the lock: a large workbook must not hold up the other users of the host.
  {
    std::lock_guard writing(m_Book->saving->mutex);
    detail::WriteCopyLocked(*m_Book->saving, *copy, target, newFileOnly);
  }
  Lock lock(m_Host->mutex);
  m_Book->path = target;
  m_Book->name = newName;
  // The workbook has moved to the new file either way, but stays dirty if it was changed during
  // the write.
  if (m_Book->changes == copy->changes) m_Book->dirty = false;
  ClearFailureLocked(*m_Book->saving);
}

// Does not save: changes not yet handed over for saving are dropped without a message, while a
// queued save still runs. Closing a second time does nothing.
void Workbook::Close() const {
  Lock lock(m_Host->mutex);
  if (!m_Book->open) return;
  // The flag is in the shared model, so all handles to this workbook see it closed.
  m_Book->open = false;
  auto& books = m_Host->books;
  books.erase(std::remove(books.begin(), books.end(), m_Book), books.end());
  // The workbook last in the list becomes the active one, or none if the list is empty.
  if (m_Host->active == m_Book) m_Host->active = books.empty() ? nullptr : books.back();
}

WorksheetList Workbook::Sheets() const {
  Lock lock(m_Host->mutex);
  CheckOpen(*m_Book);
  return WorksheetList(m_Host, m_Book);
}

void Workbook::SetWindowState(int window, int state) const {
  if (window != 1) throw ExcelError("a workbook has one window");
  Lock lock(m_Host->mutex);
  CheckOpen(*m_Book);
  m_Book->windowState = state;
}

int Workbook::WindowState(int window) const {
  if (window != 1) throw ExcelError("a workbook has one window");
  Lock lock(m_Host->mutex);
  CheckOpen(*m_Book);
  return m_Book->windowState;
}

OpenReport Workbook::Report() const {
  // No check for an open workbook here, so the report can be read after closing.
  Lock lock(m_Host->mutex);
  return m_Book->report;
}

// ---- WorkbookList ----

WorkbookList::WorkbookList(std::shared_ptr<HostState> host) : m_Host(std::move(host)) {}

int WorkbookList::Count() const {
  Lock lock(m_Host->mutex);
  return static_cast<int>(m_Host->books.size());
}

Workbook WorkbookList::Item(int index) const {
  Lock lock(m_Host->mutex);
  if (index < 1 || static_cast<std::size_t>(index) > m_Host->books.size())
    throw ExcelError("there is no open workbook number " + std::to_string(index));
  // Numbers follow the list of open workbooks, so closing one moves those behind it down by one.
  return Workbook(m_Host, m_Host->books[index - 1]);
}

Workbook WorkbookList::Item(const std::string& name) const {
  Lock lock(m_Host->mutex);
  for (const auto& book : m_Host->books)
    if (detail::SameName(book->name, name)) return Workbook(m_Host, book);
  throw ExcelError("there is no open workbook \"" + name + "\"");
}

bool WorkbookList::NameTaken(const std::string& fileName, const std::optional<Workbook>& except) const {
  Lock lock(m_Host->mutex);
  return NameTakenLocked(*m_Host, fileName, except ? except->m_Book.get() : nullptr);
}

// Makes a workbook with one sheet and no file, and makes it the active one.
Workbook WorkbookList::Add(int templateKind) const {
  if (templateKind != xlWBATWorksheet) throw ExcelError("workbooks are made from the worksheet template only");
  Lock lock(m_Host->mutex);
  auto book = std::make_shared<WorkbookModel>();
  // A number is used up even if its name turns out to be taken, so the counter moves on with each
  // try and the loop ends at a free name.
  do {
    book->name = "Book" + std::to_string(m_Host->nextBookNumber++);
  } while (NameTakenLocked(*m_Host, book->name, nullptr));
  book->sheets.push_back(std::make_shared<SheetModel>(book->NewSheetName()));
  m_Host->books.push_back(book);
  m_Host->active = book;
  return Workbook(m_Host, book);
}

// Opens a file once: if it is open already, that workbook becomes active and is returned with its
// unsaved changes, and the file is not read again.
Workbook WorkbookList::Open(const std::filesystem::path& file) const {
  const auto target = std::filesystem::absolute(file).lexically_normal();
  {
    Lock lock(m_Host->mutex);
    for (const auto& book : m_Host->books)
      if (!book->path.empty() && book->path == target) {
        m_Host->active = book;
        return Workbook(m_Host, book);
      }
  }
  // Read outside the lock: a large file must not hold up the other users of the host.
  auto loaded = std::make_shared<WorkbookModel>(detail::ReadXlsx(target));
  loaded->path = target;
  loaded->name = target.filename().string();
  // Looked up a second time, because another caller may have opened the same file during the read.
  // The copy just loaded is then dropped, so both share one model.
  Lock lock(m_Host->mutex);
  for (const auto& book : m_Host->books)
    if (book->path == target) {
      m_Host->active = book;
      return Workbook(m_Host, book);
    }
  // Names are unique across folders: with "a/Data.xlsx" open, "b/Data.xlsx" is refused, since
  // look-ups by name could not tell them apart.
  if (const WorkbookModel* namesake = NamedLocked(*m_Host, loaded->name, nullptr))
    throw ExcelError("a workbook named \"" + namesake->name + "\" is open already; \"" + target.string() +
                     "\" cannot be opened beside it");
  m_Host->books.push_back(loaded);
  m_Host->active = loaded;
  return Workbook(m_Host, loaded);
}

// ---- Application ----

Application::Application() : m_Host(std::make_shared<HostState>()) {}

Application& Application::Shared() {
  // Made at the first call, which the language keeps to a single construction even with several
  // threads. Other Application objects made by the default constructor have a host of their own.
  static Application shared;
  return shared;
}

WorkbookList Application::Workbooks() const { return WorkbookList(m_Host); }

std::optional<Workbook> Application::ActiveWorkbook() const {
  Lock lock(m_Host->mutex);
  if (!m_Host->active) return std::nullopt;
  return Workbook(m_Host, m_Host->active);
}

Worksheet Application::ActiveSheet() const {
  Lock lock(m_Host->mutex);
  if (!m_Host->active || m_Host->active->sheets.empty()) throw ExcelError("no workbook is open");
  auto& book = *m_Host->active;
  // The stored index is limited to the last sheet, so it cannot reach past the list; the test
  // above has made sure that there is one.
  return Worksheet(m_Host, m_Host->active, book.sheets[std::min(book.activeSheet, book.sheets.size() - 1)]);
}

void Application::SetDefaultFilePath(const std::filesystem::path& folder) const {
  Lock lock(m_Host->mutex);
  m_Host->defaultPath = folder;
}

std::filesystem::path Application::DefaultFilePath() const {
  Lock lock(m_Host->mutex);
  return m_Host->defaultPath;
}

bool Application::Interactive() const {
  Lock lock(m_Host->mutex);
  return m_Host->interactive;
}

void Application::SetInteractive(bool interactive) const {
  Lock lock(m_Host->mutex);
  m_Host->interactive = interactive;
}

// Answers with fixed settings, whatever the system's locale. Month and minute share the code "m".
std::string Application::International(int index) const {
  switch (index) {
    case xlDecimalSeparator:
      return ".";
    case xlThousandsSeparator:
      return ",";
    case xlYearCode:
      return "y";
    case xlMonthCode:
      return "m";
    case xlDayCode:
      return "d";
    case xlHourCode:
      return "h";
    case xlMinuteCode:
      return "m";
    case xlSecondCode:
      return "s";
    default:
      throw ExcelError("no international setting number " + std::to_string(index));
  }
}

std::vector<Workbook> Application::UnsavedWorkbooks() const {
  Lock lock(m_Host->mutex);
  std::vector<Workbook> unsaved;
  // Close takes a workbook out of this list, so one closed with unsaved changes does not appear
  // here.
  for (const auto& book : m_Host->books)
    if (book->dirty) unsaved.push_back(Workbook(m_Host, book));
  return unsaved;
}

std::uint64_t Application::MemoryUseKB() const {
  Lock lock(m_Host->mutex);
  std::uint64_t bytes = 0;
  for (const auto& book : m_Host->books)
    for (const auto& sheet : book->sheets) bytes += sheet->MemoryBytes();
  // Rounded down: 2047 bytes count as 1.
  return bytes / 1024;
}

}  // namespace platform::excel
