/*
 * Holds a workbook's contents in memory, storing just the cells that were given a value or a
 * format. Each column keeps two parallel lists, ascending row numbers and their cells, so a lookup
 * is a binary search by row. Set validates a value and then goes through At, which finds or
 * creates the cell; Get and the format functions read through Find. Texts sit in a table per sheet
 * that cells refer to by index, and formats are small numbers handed out by FormatTable, with 0
 * meaning no format of its own. Rows and columns are 1-based, and no lock is taken here.
 */
#include "excel/WorkbookModel.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace platform::excel::detail {

namespace {

// Text must be UTF-8 without the control characters an XML file cannot carry.
bool IsStorableText(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int extra = 0;
    // The lead byte tells how many continuation bytes follow. 0xC0 and 0xC1 could start only
    // overlong forms, and bytes above 0xF4 only code points past U+10FFFF, so they are refused, as
    // is a continuation byte with no lead.
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    // Must come before the loop below, which reads up to text[i + extra]. A three-byte lead at i =
    // 0 in a text of 2 bytes gives 0 + 2 >= 2 and is refused.
    if (i + extra >= text.size() && extra > 0) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// The cell itself may hold any value the file format can store; anything else is refused here so that
// saving never fails on a value written long before.
void CheckStorable(const CellValue& value) {
  if (const auto* number = std::get_if<double>(&value)) {
    if (!std::isfinite(*number)) throw ExcelError("a cell cannot hold a number that is not finite");
  } else if (const auto* date = std::get_if<DateTime>(&value)) {
    if (!std::isfinite(date->serial) || date->serial < 0)
      throw ExcelError("a cell cannot hold a date before 1899-12-30");
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    if (text->size() > kMaxTextBytes) throw ExcelError("a cell holds at most 32767 characters of text");
    if (!IsStorableText(*text)) throw ExcelError("cell text is not valid UTF-8 or holds control characters");
  }
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) {
  // The size test comes first because this form of std::equal takes no end for b. The casts matter
  // too: std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns the index of an equal code, so the same code always gets the same number within a table.
// The limit keeps every index within 16 bits.
std::uint16_t FormatTable::Intern(const std::string& code) {
  for (std::size_t i = 0; i < m_Codes.size(); ++i)
    if (m_Codes[i] == code) return static_cast<std::uint16_t>(i);
  if (m_Codes.size() >= 60000) throw ExcelError("too many different number formats in one workbook");
  m_Codes.push_back(code);
  return static_cast<std::uint16_t>(m_Codes.size() - 1);
}

// Cells arrive in row order almost always (blocks go down a column, files list rows in order), so
// the common case appends; a cell above the column's last one is found or put in place by search.
Cell& SheetModel::At(int row, int column) {
  if (m_Cells.size() < static_cast<std::size_t>(column)) m_Cells.resize(column);
  auto& stored = m_Cells[column - 1];
  auto& rows = stored.rows;
  std::size_t index = rows.size();
  if (!rows.empty() && row <= rows.back()) {
    // With rows 2, 5, 9, asking for 5 finds index 1 and returns that cell; asking for 7 gives
    // index 2, so the new cell goes in before 9. The returned reference holds only until the next
    // insertion into the column.
    index = static_cast<std::size_t>(std::lower_bound(rows.begin(), rows.end(), row) - rows.begin());
    if (rows[index] == row) return stored.cells[index];
  }
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(index), row);
  try {
    stored.cells.insert(stored.cells.begin() + static_cast<std::ptrdiff_t>(index), Cell{});
  } catch (...) {
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));  // rows and cells stay paired
    throw;
  }
  // Counts cells created for a format alone as well, unlike m_LastRow, which only Set raises, and
  // only for a value that isn't empty.
  m_LastStoredRow = std::max(m_LastStoredRow, row);
  return stored.cells[index];
}

Cell* SheetModel::FindCell(int row, int column) {
  if (column < 1 || static_cast<std::size_t>(column) > m_Cells.size()) return nullptr;
  auto& stored = m_Cells[column - 1];
  const auto& rows = stored.rows;
  if (rows.empty() || row < rows.front() || row > rows.back()) return nullptr;
  const auto it = std::lower_bound(rows.begin(), rows.end(), row);
  if (it == rows.end() || *it != row) return nullptr;
  return &stored.cells[static_cast<std::size_t>(it - rows.begin())];
}

const Cell* SheetModel::Find(int row, int column) const { return const_cast<SheetModel*>(this)->FindCell(row, column); }

void SheetModel::Set(int row, int column, const CellValue& value) {
  // Checked before anything is touched, so a refused value leaves the sheet as it was.
  CheckStorable(value);
  // An empty text empties the cell, as it does when typed.
  const auto* text = std::get_if<std::string>(&value);
  if (std::holds_alternative<std::monostate>(value) || (text && text->empty())) {
    // The cell stays stored and keeps its format; the last used row and column do not shrink.
    if (auto* cell = FindCell(row, column)) {
      // The text's slot is emptied, not erased, since erasing would shift the indexes that other
      // cells hold.
      if (cell->kind == CellKind::Text) m_Texts[cell->text].clear();
      cell->kind = CellKind::Empty;
    }
    return;
  }
  Cell& cell = At(row, column);
  if (text) {
    if (cell.kind == CellKind::Text) {
      m_Texts[cell.text] = *text;
    } else {
      m_Texts.push_back(*text);
      cell.text = static_cast<std::uint32_t>(m_Texts.size() - 1);
    }
    cell.kind = CellKind::Text;
  } else {
    // Must run before kind changes, because cell.text is a valid index only while kind is Text.
    if (cell.kind == CellKind::Text) m_Texts[cell.text].clear();
    if (const auto* number = std::get_if<double>(&value)) {
      cell.kind = CellKind::Number;
      cell.number = *number;
    } else if (const auto* flag = std::get_if<bool>(&value)) {
      cell.kind = CellKind::Boolean;
      cell.number = *flag ? 1 : 0;
    } else {
      cell.kind = CellKind::DateTime;
      cell.number = std::get<DateTime>(value).serial;
    }
  }
  m_LastRow = std::max(m_LastRow, row);
  m_LastColumn = std::max(m_LastColumn, column);
}

CellValue SheetModel::Get(int row, int column) const {
  const Cell* cell = Find(row, column);
  if (!cell) return std::monostate{};
  switch (cell->kind) {
    case CellKind::Empty:
      return std::monostate{};
    case CellKind::Number:
      return cell->number;
    case CellKind::Text:
      return m_Texts[cell->text];
    case CellKind::Boolean:
      return cell->number != 0;
    case CellKind::DateTime:
      return DateTime{cell->number};
  }
  return std::monostate{};
}

void SheetModel::SetCellFormat(int row, int column, std::uint16_t format) {
  // Clearing the format of a cell that isn't stored needs no work; any other format creates an
  // empty cell to carry it.
  if (format == 0 && !Find(row, column)) return;
  At(row, column).format = format;
}

void SheetModel::SetColumnWidth(int column, double width) {
  // The first width or format allocates entries for all columns at once, so later calls can index
  // directly. The column must lie within 1 .. kMaxColumns.
  if (m_ColumnProps.empty()) m_ColumnProps.resize(kMaxColumns);
  m_ColumnProps[column - 1].width = width;
}

void SheetModel::SetColumnFormat(int column, std::uint16_t format) {
  if (m_ColumnProps.empty()) m_ColumnProps.resize(kMaxColumns);
  m_ColumnProps[column - 1].format = format;
  // A format given to a whole column replaces the cells' own formats there, as it does on screen.
  if (static_cast<std::size_t>(column) <= m_Cells.size())
    for (auto& cell : m_Cells[column - 1].cells) cell.format = 0;
}

void SheetModel::SetRowFormat(int row, std::uint16_t format) {
  if (format == 0)
    m_RowFormats.erase(row);
  else
    m_RowFormats[row] = format;
  if (row > m_LastStoredRow) return;  // no cell of that row is stored (rows read from a file come in order)
  // The cells' own formats would win over the row's in EffectiveFormat, so they are reset.
  for (int column = 1; column <= static_cast<int>(m_Cells.size()); ++column)
    if (Cell* cell = FindCell(row, column)) cell->format = 0;
}

ColumnProps SheetModel::Column(int column) const {
  return m_ColumnProps.empty() ? ColumnProps{} : m_ColumnProps[column - 1];
}

std::uint16_t SheetModel::RowFormat(int row) const {
  auto it = m_RowFormats.find(row);
  return it == m_RowFormats.end() ? 0 : it->second;
}

std::uint16_t SheetModel::EffectiveFormat(int row, int column) const {
  // The cell's own format wins, then the row's, then the column's. With row format 7 and column
  // format 3, a cell whose own format is 0 shows 7.
  if (const Cell* cell = Find(row, column); cell && cell->format) return cell->format;
  if (auto format = RowFormat(row)) return format;
  return Column(column).format;
}

std::uint64_t SheetModel::MemoryBytes() const {
  // An estimate: vectors count by capacity, and each row format at a flat size.
  std::uint64_t bytes = sizeof(SheetModel) + m_ColumnProps.capacity() * sizeof(ColumnProps);
  bytes += m_Cells.capacity() * sizeof(ColumnCells);
  for (const auto& column : m_Cells)
    bytes += column.rows.capacity() * sizeof(std::int32_t) + column.cells.capacity() * sizeof(Cell);
  for (const auto& text : m_Texts) bytes += sizeof(text) + text.capacity();
  return bytes + m_RowFormats.size() * 48;
}

std::shared_ptr<SheetModel> WorkbookModel::FindSheet(const std::string& sheetName) const {
  for (const auto& sheet : sheets)
    if (SameName(sheet->name, sheetName)) return sheet;
  return nullptr;
}

// Gives a 0-based position, or sheets.size() when the sheet isn't in this workbook, so callers
// must test for that before indexing.
std::size_t WorkbookModel::IndexOf(const SheetModel* sheet) const {
  for (std::size_t i = 0; i < sheets.size(); ++i)
    if (sheets[i].get() == sheet) return i;
  return sheets.size();
}

std::shared_ptr<const WorkbookModel> WorkbookModel::Snapshot() const {
  // This copies only the pointers to the sheets; the loop then gives the copy sheets of its own,
  // so later edits to the workbook don't reach it.
  auto copy = std::make_shared<WorkbookModel>(*this);
  for (auto& sheet : copy->sheets) sheet = std::make_shared<SheetModel>(*sheet);
  return copy;
}

std::string WorkbookModel::NewSheetName() {
  for (;; ++nextSheetNumber) {
    std::string candidate = "Sheet" + std::to_string(nextSheetNumber);
    if (!FindSheet(candidate)) {
      // The return skips the loop's own increment. With Sheet1 and Sheet2 present and the counter
      // at 1, the result is Sheet3 and the counter is left at 4.
      ++nextSheetNumber;
      return candidate;
    }
  }
}

}  // namespace platform::excel::detail
