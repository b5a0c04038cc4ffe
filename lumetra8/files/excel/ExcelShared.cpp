/*
 * Turns spectrometer serials into sheet names and back, chooses and claims free workbook file
 * names, words the messages about files that cannot be written back whole, and supplies memory
 * figures. Sheet names are built by one function and recognised by rebuilding them with that same
 * function, so both directions stay in step. A file name counts as free only when neither the
 * folder nor another workbook open in the host has it. The history export uses the free names for
 * its saves and the memory figures to decide when to stop.
 */
#include "files/excel/ExcelShared.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "SharedSource/TextHelpers.h"

namespace lumetra8 {

namespace xl = platform::excel;

bool IsExcelAvailable() { return true; }

// Columns count from 1: history function 9 starts at column 3 * 9 + 1 = 28, which is "AB".
std::string ColumnLetter(int column) { return xl::ColumnName(column); }

namespace {

// Pads to at least two digits, so 7 gives "_07" while 123 gives "_123".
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
    // Works byte by byte, so a two-byte UTF-8 character becomes two underscores. That also lets
    // the resize below cut anywhere without splitting a character.
    const bool refused = byte < 0x20 || byte >= 0x80 || std::string_view(":\\/?*[]'").find(c) != std::string_view::npos;
    base += refused ? '_' : c;
  }
  if (base.size() > room) base.resize(room);
  return base;
}

std::string SheetEntryName(std::string_view serial, std::string_view suffix, int number) {
  // The number is made first and its length taken off the room, so a long serial is shortened but
  // never its number. With a limit of 31 characters, "_01" leaves 28 for the base.
  const std::string tail = SheetNumberText(number);
  return SheetBase(serial, suffix, xl::kMaxSheetNameChars - tail.size()) + tail;
}

// Returns 0 when the sheet is not this entry's. For serial "SN5" and suffix "_b", "SN5_b_03"
// yields 3, is rebuilt as the same text and so matches.
int SheetEntryNumber(std::string_view sheetName, std::string_view serial, std::string_view suffix) {
  const auto underscore = sheetName.rfind('_');
  if (underscore == std::string_view::npos) return 0;
  const std::string_view digits = sheetName.substr(underscore + 1);
  // At most four digits reach std::stoi, so it can neither throw nor overflow.
  if (digits.size() < 2 || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return 0;
  const int number = std::stoi(std::string(digits));
  // Only the exact name this entry would give its sheet counts: "01", never "1" or "001". Letter case
  // does not tell sheet names apart, so it does not here either.
  return number > 0 && SameTextIgnoringCase(SheetEntryName(serial, suffix, number), sheetName) ? number : 0;
}

// The host's own letters are used because they vary with its language. With d, m, y, h, m and s
// the result is "dd/mm/yyyy hh:mm:ss".
std::string DateTimeNumberFormat(const xl::Application& app) {
  const std::string d = app.International(xl::xlDayCode), m = app.International(xl::xlMonthCode),
                    y = app.International(xl::xlYearCode), h = app.International(xl::xlHourCode),
                    n = app.International(xl::xlMinuteCode), s = app.International(xl::xlSecondCode);
  return d + d + "/" + m + m + "/" + y + y + y + y + " " + h + h + ":" + n + n + ":" + s + s;
}

TFreeName WorkbookFreeName(const std::filesystem::path& folder, const std::string& stem, bool numberFirst) {
  return {folder, stem, kWorkbookExtension, numberFirst};
}

// A workbook without a file lends its whole name as the stem; one from "run.xlsx" lends "run".
TFreeName FreeNameFor(const xl::Workbook& book, const std::filesystem::path& folder) {
  const auto from = book.FullName();
  if (from.empty()) return WorkbookFreeName(folder, book.Name());
  return WorkbookFreeName(folder, from.stem().string(), true);
}

namespace {

[[noreturn]] void ThrowNoFreeName(const TFreeName& name) {
  throw xl::ExcelError("every name from \"" + name.Stem + kWorkbookExtension + "\" to \"" + name.Stem + "_" +
                       std::to_string(kHighestFreeNameNumber) + kWorkbookExtension + "\" is taken in " +
                       name.Folder.string());
}

// Compares the bare file name without its folder, since a spreadsheet host cannot hold two open
// workbooks of the same name.
bool OpenWorkbookNamed(const xl::Application& host, const std::optional<xl::Workbook>& book,
                       const std::filesystem::path& file) {
  return host.Workbooks().NameTaken(file.filename().string(), book);
}

}  // namespace

// Only finds a name and reserves nothing, so another program may still take it before the save.
std::filesystem::path FreeWorkbookName(const xl::Application& host, const TFreeName& name,
                                       const std::optional<xl::Workbook>& book) {
  const auto file = FreeFileName(
      name, [&](const std::filesystem::path& candidate) { return OpenWorkbookNamed(host, book, candidate); });
  if (file.empty()) ThrowNoFreeName(name);
  return file;
}

std::filesystem::path SaveAsFreeWorkbookName(const xl::Workbook& book, const xl::Application& host,
                                             const TFreeName& name) {
  std::string failure;
  const auto save = [&](const std::filesystem::path& file) {
    try {
      book.SaveAs(file, xl::xlNoChange, true);
      return TNameWrite::Written;
    } catch (const std::exception& e) {
      // Looked up after the failure: a name that exists by now was lost to someone else, which is
      // no reason to give up. Other errors keep their text for the caller.
      if (NameInFolder(file) || OpenWorkbookNamed(host, book, file)) return TNameWrite::Taken;
      failure = e.what();
      return TNameWrite::Failed;
    }
  };
  const auto file = WriteUnderFreeName(
      name, save, [&](const std::filesystem::path& candidate) { return OpenWorkbookNamed(host, book, candidate); });
  if (!file.empty()) return file;
  // No recorded failure means that the names simply ran out; otherwise the save's own error is
  // passed on.
  if (failure.empty()) ThrowNoFreeName(name);
  throw xl::ExcelError(failure);
}

// The original file is offered only if opening it lost nothing, because saving over it would make
// the loss permanent.
std::filesystem::path ProposedWorkbookFileName(const xl::Workbook& book, const xl::Application& host,
                                               const std::filesystem::path& dataFolder) {
  const auto from = book.FullName();
  if (!from.empty() && book.Report().Complete()) return from;
  const TFreeName name = FreeNameFor(book, from.empty() ? dataFolder : from.parent_path());
  try {
    return FreeWorkbookName(host, name, book);
  } catch (const xl::ExcelError&) {
    // With every name taken the dialog still opens; it asks before a file is replaced.
    return name.Folder / (name.Stem + kWorkbookExtension);
  }
}

std::string WhatWasNotKept(const xl::OpenReport& report) {
  std::string why;
  for (const std::string& note : report.notes) why += (why.empty() ? "" : " ") + note;
  return why;
}

// An empty result means no obstacle was found. Errors while reading become text too, so the caller
// gets a reason instead of an exception.
std::string WhyNotWrittenBack(const std::filesystem::path& file) {
  if (!SameTextIgnoringCase(file.extension().string(), kWorkbookExtension))
    return "Workbooks are written as .xlsx files only.";
  try {
    return WhatWasNotKept(xl::InspectWorkbookFile(file));
  } catch (const std::exception& e) {
    return std::string("It cannot be read: ") + e.what() + ".";
  }
}

std::string NotWrittenBackNote(const std::filesystem::path& existing, const std::string& why,
                               const std::filesystem::path& target) {
  const std::string name = "\"" + existing.filename().string() + "\"";
  // An empty target means no new name has been chosen yet, so the text asks the user to save under
  // one.
  if (target.empty())
    return name + " cannot be written back whole. " + why +
           " Save the workbook with the spectra under a new name to keep " + name + " as it is.";
  return name + " is kept as it is, since it cannot be written back whole. " + why + " The spectra go to \"" +
         target.filename().string() + "\".";
}

// Returns 0 when the file or its entry is missing, which WriteHistoryPoint takes as an unknown
// size.
std::uint64_t PhysicalMemoryKB() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemTotal:", 0) != 0) continue;
    // Skips the nine characters of "MemTotal:"; the extraction passes over the blanks and stops
    // before the unit.
    std::istringstream fields(line.substr(9));
    std::uint64_t kb = 0;
    fields >> kb;
    return kb;
  }
  return 0;
}

// The host runs inside this program, so its process is our own.
bool FindExcelProcess(int& processId) {
  processId = static_cast<int>(::getpid());
  return true;
}

// WriteHistoryPoint compares this figure with half the machine's memory: with 16000000 KB in all,
// points stop above 8000000.
bool ExcelWorkingSetKB(const xl::Application& app, std::uint64_t& kb) {
  kb = app.MemoryUseKB();
  return true;
}

}  // namespace lumetra8
