#pragma once
// Functions the spreadsheet exports and the live output share: column letters, sheet names of the
// export, the date-time number format, and the memory rule that stops exports before the workbooks
// eat the machine's memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "SharedSource/FileNames.h"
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

// The program's free-name rule (SharedSource/FileNames.h) for workbooks: `folder`/`stem`.xlsx, or with
// "_1", "_2", ... after the stem.
TFreeName WorkbookFreeName(const std::filesystem::path& folder, const std::string& stem, bool numberFirst = false);
// The free name for `book` in `folder`: its own name for a workbook never saved, else the name of the
// file it came from with a number after it, so that the new file is not taken for that one.
TFreeName FreeNameFor(const platform::excel::Workbook& book, const std::filesystem::path& folder);

// The first name of `name` that no file has and no open workbook of `host` but `book` has (as the host
// compares names, WorkbookList::NameTaken): the name every workbook the program names itself takes.
// Throws ExcelError when every name is taken.
std::filesystem::path FreeWorkbookName(const platform::excel::Application& host, const TFreeName& name,
                                       const std::optional<platform::excel::Workbook>& book = std::nullopt);

// Saves `book` as a new file under the first free name of `name` (as above), never over a file. A name
// taken between the look and the write (a file made, another workbook given that name meanwhile) sends
// it on to the next free one until it is written. The file; throws ExcelError when the save failed for
// another reason or every name is taken.
std::filesystem::path SaveAsFreeWorkbookName(const platform::excel::Workbook& book,
                                             const platform::excel::Application& host, const TFreeName& name);

// The name to offer when saving `book`: the file it came from when nothing of that file was lost on
// opening, else its free name (as above), in that file's folder or, for a workbook never saved, in
// `dataFolder`.
std::filesystem::path ProposedWorkbookFileName(const platform::excel::Workbook& book,
                                               const platform::excel::Application& host,
                                               const std::filesystem::path& dataFolder);

// Why an existing workbook is not written back over itself, in the user's words: what opening it loses
// (formatting, charts, formulas, ...), why it cannot be read, or that it is no .xlsx file. Empty when it
// opens whole and may be written back.
std::string WhyNotWrittenBack(const std::filesystem::path& file);
// What opening a workbook lost, in the user's words; empty when nothing.
std::string WhatWasNotKept(const platform::excel::OpenReport& report);
// What every export into an existing workbook says, once, when it does not write that workbook back:
// why (as above) and where the spectra go, `target`; with no target yet, that a new name is asked for.
std::string NotWrittenBackNote(const std::filesystem::path& existing, const std::string& why,
                               const std::filesystem::path& target = {});

// Total physical memory in KiB, from /proc/meminfo ("MemTotal"); 0 when it cannot be read.
std::uint64_t PhysicalMemoryKB();
// The spreadsheet host lives in this process: its process id, always found.
bool FindExcelProcess(int& processId);
// What the host's open workbooks take, in KiB, standing in for the spreadsheet program's working set.
bool ExcelWorkingSetKB(const platform::excel::Application& app, std::uint64_t& kb);

}  // namespace lumetra8
