#pragma once
// The in-memory workbook behind the handles of Excel.h. Not locked: the host's lock guards every call.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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

struct WorkbookModel {
  std::string name;
  std::filesystem::path path;  // empty until saved or when created here
  std::vector<std::shared_ptr<SheetModel>> sheets;
  std::size_t activeSheet = 0;
  int nextSheetNumber = 1;
  int windowState = xlNormal;
  bool open = true;
  bool dirty = false;
  FormatTable formats;
  OpenReport report;

  std::shared_ptr<SheetModel> FindSheet(const std::string& sheetName) const;
  std::size_t IndexOf(const SheetModel* sheet) const;
  // "SheetN" with the lowest free N from the workbook's counter on.
  std::string NewSheetName();
};

struct HostState {
  std::mutex mutex;
  std::vector<std::shared_ptr<WorkbookModel>> books;
  std::shared_ptr<WorkbookModel> active;
  int nextBookNumber = 1;
  bool interactive = true;
  std::filesystem::path defaultPath;
};

// Case-insensitive comparison of names (ASCII letters), as the application compares sheet and workbook names.
bool SameName(const std::string& a, const std::string& b);

}  // namespace platform::excel::detail
