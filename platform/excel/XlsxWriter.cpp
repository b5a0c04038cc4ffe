#include "excel/XlsxWriter.h"

#include "atomicfile/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <locale.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <queue>
#include <vector>

namespace platform::excel::detail {

namespace {

[[noreturn]] void Fail(const std::filesystem::path& target, const std::string& why) {
  throw ExcelError("cannot save \"" + target.string() + "\": " + why);
}

void Check(lxw_error error, const std::filesystem::path& target) {
  if (error != LXW_NO_ERROR) Fail(target, lxw_strerror(error));
}

// The writer formats numbers with the C library, which follows the thread's locale: a program running
// under a locale with a decimal comma would write numbers the file format cannot read. The writing
// thread uses the "C" locale while it writes; other threads keep theirs.
class ClassicNumbers {
 public:
  ClassicNumbers() : m_Classic(newlocale(LC_ALL_MASK, "C", locale_t(0))) {
    if (m_Classic) m_Previous = uselocale(m_Classic);
  }
  ~ClassicNumbers() {
    if (!m_Classic) return;
    uselocale(m_Previous);
    freelocale(m_Classic);
  }
  ClassicNumbers(const ClassicNumbers&) = delete;
  ClassicNumbers& operator=(const ClassicNumbers&) = delete;
  bool Active() const { return m_Classic != locale_t(0); }

 private:
  locale_t m_Classic;
  locale_t m_Previous = locale_t(0);
};

// Owns the libxlsxwriter workbook until it has been closed, and the temporary file until it is renamed.
class Output {
 public:
  Output(const std::filesystem::path& target, bool newFileOnly) : m_Target(target), m_NewFileOnly(newFileOnly) {
    // Created as every other file of the program: exclusively, with the mode of the file it replaces,
    // else the usual mode less the user's umask.
    std::filesystem::path temp;
    std::string error;
    const int fd = CreateTempFile(target, temp, &error);
    if (fd < 0) Fail(target, error);
    m_Temp = temp.string();
    ::close(fd);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;  // rows go to disk as they are written; workbooks can be large
    options.use_zip64 = LXW_TRUE;
    m_Workbook = workbook_new_opt(m_Temp.c_str(), &options);
    if (!m_Workbook) Fail(target, "the file could not be created");
  }
  ~Output() {
    if (m_Workbook) lxw_workbook_free(m_Workbook);
    if (!m_Temp.empty()) ::unlink(m_Temp.c_str());
  }
  lxw_workbook* Workbook() const { return m_Workbook; }

  lxw_format* Format(const std::string& code) {
    auto [it, added] = m_Formats.try_emplace(code, nullptr);
    if (added) {
      it->second = workbook_add_format(m_Workbook);
      if (!it->second) Fail(m_Target, "out of memory");
      format_set_num_format(it->second, code.c_str());
    }
    return it->second;
  }

  void Commit() {
    lxw_workbook* workbook = m_Workbook;
    m_Workbook = nullptr;  // closing frees it, whatever the outcome
    Check(workbook_close(workbook), m_Target);
    std::string error;
    const bool committed =
        CommitTempFile(m_Temp, m_Target, &error, m_NewFileOnly ? TCommitMode::NoReplace : TCommitMode::Replace);
    m_Temp.clear();  // committed or already removed
    if (!committed) Fail(m_Target, error);
  }

 private:
  std::filesystem::path m_Target;
  bool m_NewFileOnly = false;
  std::string m_Temp;
  lxw_workbook* m_Workbook = nullptr;
  std::map<std::string, lxw_format*> m_Formats;
};

lxw_format* FormatOf(Output& out, const WorkbookModel& book, std::uint16_t id) {
  return id ? out.Format(book.formats.Code(id)) : nullptr;
}

void WriteColumns(Output& out, const WorkbookModel& book, const SheetModel& sheet, lxw_worksheet* ws,
                  const std::filesystem::path& target) {
  if (!sheet.HasColumnProps()) return;
  int first = 1;
  while (first <= kMaxColumns) {
    const ColumnProps props = sheet.Column(first);
    int last = first;
    while (last < kMaxColumns) {
      const ColumnProps next = sheet.Column(last + 1);
      if (next.width != props.width || next.format != props.format) break;
      ++last;
    }
    if (props.width >= 0 || props.format) {
      Check(worksheet_set_column(ws, lxw_col_t(first - 1), lxw_col_t(last - 1),
                                 props.width >= 0 ? props.width : LXW_DEF_COL_WIDTH, FormatOf(out, book, props.format)),
            target);
    }
    first = last + 1;
  }
}

void WriteCell(Output& out, const WorkbookModel& book, const SheetModel& sheet, lxw_worksheet* ws, int row, int column,
               const Cell& cell, const std::filesystem::path& target) {
  const auto r = lxw_row_t(row - 1);
  const auto c = lxw_col_t(column - 1);
  lxw_format* format = FormatOf(out, book, sheet.EffectiveFormat(row, column));
  switch (cell.kind) {
    case CellKind::Empty:
      return;
    case CellKind::Number:
      Check(worksheet_write_number(ws, r, c, cell.number, format), target);
      return;
    case CellKind::Text:
      Check(worksheet_write_string(ws, r, c, sheet.Text(cell.text).c_str(), format), target);
      return;
    case CellKind::Boolean:
      Check(worksheet_write_boolean(ws, r, c, cell.number != 0, format), target);
      return;
    case CellKind::DateTime:
      Check(worksheet_write_number(ws, r, c, cell.number, format), target);
      return;
  }
}

// Rows must go out in order: the writer keeps only the current row in memory. The stored cells of
// all columns are merged by row, then column, so that only stored cells cost time however far apart.
void WriteRows(Output& out, const WorkbookModel& book, const SheetModel& sheet, lxw_worksheet* ws,
               const std::filesystem::path& target) {
  const auto& columns = sheet.Columns();
  struct Cursor {
    std::int32_t row;
    int column;  // index into columns
    std::size_t next;
    bool operator>(const Cursor& other) const { return row != other.row ? row > other.row : column > other.column; }
  };
  std::priority_queue<Cursor, std::vector<Cursor>, std::greater<Cursor>> queue;
  for (std::size_t c = 0; c < columns.size(); ++c)
    if (!columns[c].rows.empty()) queue.push({columns[c].rows[0], static_cast<int>(c), 0});
  const auto& rowFormats = sheet.RowFormats();
  auto nextFormat = rowFormats.begin();
  const auto formatRowsUpTo = [&](int row) {
    for (; nextFormat != rowFormats.end() && nextFormat->first <= row; ++nextFormat)
      Check(worksheet_set_row(ws, lxw_row_t(nextFormat->first - 1), LXW_DEF_ROW_HEIGHT,
                              FormatOf(out, book, nextFormat->second)),
            target);
  };
  while (!queue.empty()) {
    Cursor cursor = queue.top();
    queue.pop();
    const auto& column = columns[std::size_t(cursor.column)];
    formatRowsUpTo(cursor.row);
    const Cell& cell = column.cells[cursor.next];
    if (cell.kind != CellKind::Empty) WriteCell(out, book, sheet, ws, cursor.row, cursor.column + 1, cell, target);
    if (++cursor.next < column.rows.size()) {
      cursor.row = column.rows[cursor.next];
      queue.push(cursor);
    }
  }
  formatRowsUpTo(kMaxRows);
}

}  // namespace

void WriteXlsx(const WorkbookModel& book, const std::filesystem::path& target, bool newFileOnly) {
  std::error_code error;
  if (!std::filesystem::is_directory(target.parent_path(), error)) Fail(target, "the folder does not exist");
  if (std::filesystem::is_directory(target, error)) Fail(target, "a folder of that name exists");
  if (book.sheets.empty()) Fail(target, "a workbook needs at least one sheet");
  ClassicNumbers classic;
  if (!classic.Active()) Fail(target, "the C locale is not available");
  Output out(target, newFileOnly);
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    const SheetModel& sheet = *book.sheets[i];
    lxw_worksheet* ws = workbook_add_worksheet(out.Workbook(), sheet.name.c_str());
    if (!ws) Fail(target, "the sheet name \"" + sheet.name + "\" was refused");
    if (i == book.activeSheet) worksheet_activate(ws);
    WriteColumns(out, book, sheet, ws, target);
    WriteRows(out, book, sheet, ws, target);
  }
  out.Commit();
}

}  // namespace platform::excel::detail
