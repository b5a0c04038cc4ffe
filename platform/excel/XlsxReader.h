#pragma once
// Reads an existing .xlsx file into an in-memory workbook: sheets in order, cell values, number formats
// and column widths. What it cannot keep is listed in the workbook's report.

#include <filesystem>

#include "WorkbookModel.h"

namespace platform::excel::detail {

// Throws ExcelError for a file that is missing, not a workbook or damaged.
WorkbookModel ReadXlsx(const std::filesystem::path& file);

}  // namespace platform::excel::detail
