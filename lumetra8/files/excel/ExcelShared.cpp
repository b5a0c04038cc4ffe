#include "files/excel/ExcelShared.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "SharedSource/TextHelpers.h"

namespace lumetra8 {

namespace xl = platform::excel;

bool IsExcelAvailable() { return true; }

std::string ColumnLetter(int column) { return xl::ColumnName(column); }

namespace {

std::string SheetNumberText(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "_%2.2d", number);
  return text;
}

}  // namespace

// Serial and suffix as they may stand in a sheet name.
std::string SheetBase(std::string_view serial, std::string_view suffix, std::size_t room) {
  std::string base;
  for (char c : std::string(serial) + std::string(suffix)) {
    const auto byte = static_cast<unsigned char>(c);
    const bool refused = byte < 0x20 || byte >= 0x80 || std::string_view(":\\/?*[]'").find(c) != std::string_view::npos;
    base += refused ? '_' : c;
  }
  if (base.size() > room) base.resize(room);
  return base;
}

std::string SheetEntryName(std::string_view serial, std::string_view suffix, int number) {
  const std::string tail = SheetNumberText(number);
  return SheetBase(serial, suffix, xl::kMaxSheetNameChars - tail.size()) + tail;
}

int SheetEntryNumber(std::string_view sheetName, std::string_view serial, std::string_view suffix) {
  const auto underscore = sheetName.rfind('_');
  if (underscore == std::string_view::npos) return 0;
  const std::string_view digits = sheetName.substr(underscore + 1);
  if (digits.size() < 2 || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return 0;
  const int number = std::stoi(std::string(digits));
  // Only the exact name this entry would give its sheet counts: "01", never "1" or "001". Letter case
  // does not tell sheet names apart, so it does not here either.
  return number > 0 && SameTextIgnoringCase(SheetEntryName(serial, suffix, number), sheetName) ? number : 0;
}

std::string DateTimeNumberFormat(const xl::Application& app) {
  const std::string d = app.International(xl::xlDayCode), m = app.International(xl::xlMonthCode),
                    y = app.International(xl::xlYearCode), h = app.International(xl::xlHourCode),
                    n = app.International(xl::xlMinuteCode), s = app.International(xl::xlSecondCode);
  return d + d + "/" + m + m + "/" + y + y + y + y + " " + h + h + ":" + n + n + ":" + s + s;
}

std::filesystem::path UnusedWorkbookName(const std::filesystem::path& folder, const std::string& stem, bool numberFirst,
                                         const TWorkbookNameTaken& taken) {
  std::error_code error;
  for (int i = numberFirst ? 1 : 0;; ++i) {
    const auto candidate = folder / (stem + (i ? "_" + std::to_string(i) : std::string()) + kWorkbookExtension);
    if (!std::filesystem::exists(candidate, error) && !(taken && taken(candidate))) return candidate;
  }
}

bool AnotherOpenWorkbookIsNamed(const xl::Application& host, const xl::Workbook& book, const std::string& fileName) {
  const xl::WorkbookList books = host.Workbooks();
  for (int i = 1; i <= books.Count(); ++i) {
    const xl::Workbook other = books.Item(i);
    if (!(other == book) && SameTextIgnoringCase(other.Name(), fileName)) return true;
  }
  return false;
}

std::filesystem::path UnusedWorkbookNameFor(const xl::Workbook& book, const xl::Application& host,
                                            const std::filesystem::path& folder, const TWorkbookNameTaken& taken) {
  const TWorkbookNameTaken takenHere = [&](const std::filesystem::path& candidate) {
    return AnotherOpenWorkbookIsNamed(host, book, candidate.filename().string()) || (taken && taken(candidate));
  };
  const auto from = book.FullName();
  if (from.empty()) return UnusedWorkbookName(folder, book.Name(), false, takenHere);
  return UnusedWorkbookName(folder, from.stem().string(), true, takenHere);
}

std::filesystem::path ProposedWorkbookFileName(const xl::Workbook& book, const xl::Application& host,
                                               const std::filesystem::path& dataFolder) {
  const auto from = book.FullName();
  if (!from.empty() && book.Report().Complete()) return from;
  return UnusedWorkbookNameFor(book, host, from.empty() ? dataFolder : from.parent_path());
}

std::uint64_t PhysicalMemoryKB() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemTotal:", 0) != 0) continue;
    std::istringstream fields(line.substr(9));
    std::uint64_t kb = 0;
    fields >> kb;
    return kb;
  }
  return 0;
}

bool FindExcelProcess(int& processId) {
  processId = static_cast<int>(::getpid());
  return true;
}

bool ExcelWorkingSetKB(const xl::Application& app, std::uint64_t& kb) {
  kb = app.MemoryUseKB();
  return true;
}

}  // namespace lumetra8
