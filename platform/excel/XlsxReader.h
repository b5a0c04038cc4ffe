#pragma once
// Reads an existing .xlsx file into an in-memory workbook: sheets in order, cell values, number formats
// and column widths. What it cannot keep is listed in the workbook's report.

#include <cstdint>
#include <filesystem>

#include "excel/WorkbookModel.h"

namespace platform::excel::detail {

struct ReadLimits {
  std::uint64_t unpackedBytes = kMaxUnpackedBytes;  // all parts unpacked, in total
  std::uint64_t memoryBytes = kMaxReadMemoryBytes;  // parsed parts and the workbook read, at any time
};

// Throws ExcelError for a file that is missing, not a workbook, damaged, or beyond the limits.
WorkbookModel ReadXlsx(const std::filesystem::path& file, const ReadLimits& limits = {});

}  // namespace platform::excel::detail
