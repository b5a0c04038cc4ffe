#pragma once
// Rules of the "Convert File" window below its widgets: the file dialog's filters, which on this file
// system match letter case, and the name of the target workbook.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "SharedSource/FileNames.h"

namespace lumetra8 {

// "Text|*.A;*.b|Other|*.c|" as file-dialog filters "Text (*.A *.a *.B *.b)": every pattern in upper
// and in lower case, so files named either way are offered.
std::vector<std::string> BothCaseNameFilters(const std::string& filter);

// The batch converter's workbooks are ".xlsx" files only.
inline constexpr const char* kExcelTargetFilter = "Excel Workbook|*.xlsx|";
inline constexpr const char* kExcelTargetTitle = "Select target Excel File, Press Cancel for a New File";

// The file a chosen workbook name gives: a name without extension (or ending in a bare ".") and a name
// ending in ".xls" become ".xlsx"; a ".xlsx" name stays; any other extension gets ".xlsx" appended.
// Empty stays empty (a new workbook).
std::filesystem::path ExcelTargetName(const std::filesystem::path& chosen);

// Where the batch converter writes when the user chose `chosen` (already through ExcelTargetName): the
// file itself when it is new or a workbook that opens without losing anything; otherwise the spectra go
// to a new workbook under the free name beside it ("stem_1.xlsx", ..., found when it is saved), so that
// a workbook with formatting, charts or formulas is never overwritten with less. `Why` then says why
// (WhyNotWrittenBack), for the note every export into an existing workbook gives.
struct TExcelWriteTarget {
  std::filesystem::path File;  // empty: a new workbook, saved under `Beside` or under a name asked for
  std::optional<TFreeName> Beside;
  std::string Why;
};
TExcelWriteTarget ExcelWriteTarget(const std::filesystem::path& chosen);

}  // namespace lumetra8
