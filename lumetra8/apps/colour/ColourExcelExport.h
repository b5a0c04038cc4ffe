#pragma once
// The colour results file into a workbook: the sheet "Lumetra Color Database" with its title row, and
// record k in row k + 3, numbers as number cells (texts read with the decimal separator they were
// written with), the rest as text.

#include <filesystem>

#include "files/FileResult.h"

namespace lumetra8 {
class TExcelAutomation;
}

namespace lumetra8::colour {

// Fails without a workbook when the host cannot start one ("" message) or the results file is not one
// ("Error in file format!"). Otherwise saves under `target`, or when a file or another open workbook has
// that name, under the first free name after it ("_1", "_2", ... before ".xlsx"), never over a file;
// `written` is the file.
TFileResult ExportExcel(const std::filesystem::path& resultsFile, const std::filesystem::path& target,
                        char decimalSeparator, TExcelAutomation& excel, std::filesystem::path& written);

}  // namespace lumetra8::colour
