#pragma once
// Writes an in-memory workbook as an .xlsx file.

#include <filesystem>

#include "excel/WorkbookModel.h"

namespace platform::excel::detail {

// Writes a temporary file beside `target` and renames it over `target` only when it is complete, so a
// failure never leaves a half-written file in place of a good one. Throws ExcelError.
// With newFileOnly an existing `target` is never replaced (the save fails instead).
void WriteXlsx(const WorkbookModel& book, const std::filesystem::path& target, bool newFileOnly = false);

}  // namespace platform::excel::detail
