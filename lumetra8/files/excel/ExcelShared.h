#pragma once
// Functions the spreadsheet exports and the live output share: column letters, sheet names of the
// export, the date-time number format, and the memory rule that stops exports before the workbooks
// eat the machine's memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "excel/Excel.h"

namespace lumetra8 {

// The spreadsheet host always lives in the program.
bool IsExcelAvailable();

// 1 .. 26 give A .. Z, 27 .. 702 two letters, 703 .. 16384 three letters (16384: XFD); any other
// value gives the empty text.
std::string ColumnLetter(int column);

// The name of sheet `number` of an export entry: Serial, Suffix, "_" and the number with at least two
// digits (1234567U1_b_03). Characters a sheet name cannot hold become "_", and a long serial is cut so
// that the whole name fits the 31 characters of a sheet name with its number intact.
std::string SheetEntryName(std::string_view serial, std::string_view suffix, int number);
// Serial and suffix as they may stand in a sheet name, cut to `room` characters.
std::string SheetBase(std::string_view serial, std::string_view suffix, std::size_t room);
// The number of a sheet named exactly as SheetEntryName names it for this serial and suffix (letter
// case aside, as sheet names go); 0 for any other name.
int SheetEntryNumber(std::string_view sheetName, std::string_view serial, std::string_view suffix);

// The number format of date-time cells, built from the host's date and time letters:
// dd/mm/yyyy hh:mm:ss.
std::string DateTimeNumberFormat(const platform::excel::Application& app);

// The number format of the x column: three decimals, written locale-free (the point is the format
// code's decimal sign whatever the user's locale).
inline constexpr const char* kXValueNumberFormat = "0.000";

// Workbooks are saved as .xlsx only; there is no writer of the older binary format.
inline constexpr const char* kWorkbookExtension = ".xlsx";

// Refuses a name beyond the files that exist (a name in use elsewhere, or one a write found taken).
using TWorkbookNameTaken = std::function<bool(const std::filesystem::path&)>;

// `folder`/`stem`.xlsx, or with "_1", "_2", ... after the stem, the first that no file has and `taken`
// (when given) does not refuse; `numberFirst` starts with "_1".
std::filesystem::path UnusedWorkbookName(const std::filesystem::path& folder, const std::string& stem,
                                         bool numberFirst = false, const TWorkbookNameTaken& taken = {});

// Whether an open workbook of `host` other than `book` is named `fileName` (letter case aside): the host
// refuses to give a workbook the name another open one has.
bool AnotherOpenWorkbookIsNamed(const platform::excel::Application& host, const platform::excel::Workbook& book,
                                const std::string& fileName);

// A name in `folder` for `book` that no file and no other open workbook of `host` has yet (nor `taken`
// refuses): the workbook's own name for one never saved, else the name of the file it came from with a
// number after it, so that the new file is not taken for that one.
std::filesystem::path UnusedWorkbookNameFor(const platform::excel::Workbook& book,
                                            const platform::excel::Application& host,
                                            const std::filesystem::path& folder, const TWorkbookNameTaken& taken = {});

// The name to offer when saving `book`: the file it came from when nothing of that file was lost on
// opening, else an unused name (as above), in that file's folder or, for a workbook never saved, in
// `dataFolder`.
std::filesystem::path ProposedWorkbookFileName(const platform::excel::Workbook& book,
                                               const platform::excel::Application& host,
                                               const std::filesystem::path& dataFolder);

// Total physical memory in KiB, from /proc/meminfo ("MemTotal"); 0 when it cannot be read.
std::uint64_t PhysicalMemoryKB();
// The spreadsheet host lives in this process: its process id, always found.
bool FindExcelProcess(int& processId);
// What the host's open workbooks take, in KiB, standing in for the spreadsheet program's working set.
bool ExcelWorkingSetKB(const platform::excel::Application& app, std::uint64_t& kb);

}  // namespace lumetra8
