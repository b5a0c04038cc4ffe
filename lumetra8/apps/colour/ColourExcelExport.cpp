#include "apps/colour/ColourExcelExport.h"

#include <exception>
#include <vector>

#include "SharedSource/NumberText.h"
#include "apps/colour/ColourResultsFile.h"
#include "files/excel/ExcelAutomation.h"

namespace lumetra8::colour {

namespace {
constexpr int32_t kFirstRecordRow = 3;
}

TFileResult ExportExcel(const std::filesystem::path& resultsFile, const std::filesystem::path& target,
                        char decimalSeparator, TExcelAutomation& excel, std::filesystem::path& written) {
  try {
    // The file is checked before a workbook exists, so a foreign file leaves no unsaved workbook behind.
    std::vector<TRecordFields> records;
    if (TFileResult read = ReadAllRecords(resultsFile, records); !read) return read;
    if (!excel.BeginColorDatabaseExport()) return TFileResult::Failure({});
    for (size_t k = 0; k < records.size(); ++k) {
      const auto row = static_cast<int32_t>(k) + kFirstRecordRow;
      for (int i = 0; i < kResultFieldCount; ++i) {
        const std::string& field = records[k][i];
        const std::optional<double> number =
            IsNumberField(i) ? TryParseFloat(field, decimalSeparator) : std::optional<double>();
        if (number)
          excel.WriteNumber(*number, row, i + 1);
        else
          excel.WriteCell(field, row, i + 1);
      }
    }
    // Two exports within one second share the stamped name; neither replaces the other, nor any file.
    written = excel.SaveWorkbookAsFreeName(WorkbookFreeName(target.parent_path(), target.stem().string()));
    excel.Finish();
  } catch (const std::exception& e) {
    return TFileResult::Failure(std::string("Excel export failed: ") + e.what());
  }
  return TFileResult::Success();
}

}  // namespace lumetra8::colour
