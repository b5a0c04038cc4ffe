/*
 * Turns filter strings and workbook names into what the batch conversion window needs, without
 * touching widgets. A chosen name goes through ExcelTargetName first and then ExcelWriteTarget,
 * which looks on the disk whether that file can take the spectra.
 */
#include "spectrum/ConvertFileRules.h"

#include <algorithm>
#include <cctype>

#include "files/excel/ExcelShared.h"

namespace lumetra8 {
namespace {

// The byte passes as unsigned char, since toupper and tolower are undefined for negative values
// other than EOF.
std::string Cased(std::string text, int (*change)(int)) {
  std::transform(text.begin(), text.end(), text.begin(), [change](unsigned char c) { return char(change(c)); });
  return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

std::vector<std::string> BothCaseNameFilters(const std::string& filter) {
  const std::vector<std::string> parts = Split(filter, '|');
  std::vector<std::string> filters;
  // The last "|" leaves an empty final part: "Text|*.A|" splits into three, the pass at 0 takes
  // the pair, and at 2 the test 3 < 3 ends the loop.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::vector<std::string> patterns;
    for (const std::string& pattern : Split(parts[i + 1], ';')) {
      if (pattern.empty()) continue;
      for (const std::string& cased : {Cased(pattern, ::toupper), Cased(pattern, ::tolower)})
        if (std::find(patterns.begin(), patterns.end(), cased) == patterns.end()) patterns.push_back(cased);
    }
    std::string joined;
    for (const std::string& p : patterns) joined += (joined.empty() ? "" : " ") + p;
    filters.push_back(parts[i] + " (" + joined + ")");
  }
  return filters;
}

std::filesystem::path ExcelTargetName(const std::filesystem::path& chosen) {
  if (chosen.empty()) return chosen;
  std::filesystem::path name = chosen;
  const std::string ext = Cased(name.extension().string(), ::tolower);
  if (ext == ".xlsx") return name;
  if (ext.empty() || ext == "." || ext == ".xls") return name.replace_extension(".xlsx");
  // Appended, not replaced, so "run.5nm" becomes "run.5nm.xlsx" and keeps its ending.
  name += ".xlsx";
  return name;
}

TExcelWriteTarget ExcelWriteTarget(const std::filesystem::path& chosen) {
  TExcelWriteTarget target{chosen, std::nullopt, {}};
  std::error_code ec;
  if (chosen.empty() || !std::filesystem::exists(chosen, ec)) return target;
  target.Why = WhyNotWrittenBack(chosen);
  if (target.Why.empty()) return target;
  // With File empty the spectra go to a new workbook, and the existing one is left as it is.
  target.File.clear();
  target.Beside = WorkbookFreeName(chosen.parent_path(), chosen.stem().string(), true);
  return target;
}

}  // namespace lumetra8
