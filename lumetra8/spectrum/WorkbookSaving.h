#pragma once
// Ending a workbook export and offering the workbooks nobody saved, before the program ends. GUI thread.

#include <filesystem>
#include <functional>

#include "excel/Excel.h"

class QWidget;

namespace lumetra8 {

class TExcelAutomation;

// Asks for a file name (the automation's proposed name by default), saves the workbook there and
// offers to open the file. A workbook read from a file that it could not keep whole (formatting,
// charts, formulas) says so first, once, in the words every export into an existing workbook uses
// (NotWrittenBackNote), since that is why a new name is proposed. A save the chosen name does not allow
// (a workbook of that name open, a folder that cannot be written) is said, and the name is asked for
// again with the first free name after it proposed. Cancelled, the workbook stays open in the host
// (Finish keeps it) and the answer is false.
bool FinishWorkbook(TExcelAutomation& automation, QWidget* parent);

// For every unsaved workbook of the host: asks whether to save it and, when so, for the name (a name
// no file and no other open workbook has yet, in the data folder for a workbook never saved), again
// after a save the chosen name does not allow, as FinishWorkbook does: a workbook the user said Yes to
// is written or the user cancels it. Call once the windows that write workbooks are freed.
//
// While `unasked` says so (it may begin while a question is open, which is then taken as No), nobody
// is there to answer: each workbook is written to the data folder under its own name, or the first
// after it that no file and no other open workbook has (the next again when a file took that name before
// the write), never over a file; the debug log says where.
void OfferUnsavedWorkbooks(QWidget* parent, const std::filesystem::path& dataFolder = {},
                           platform::excel::Application& host = platform::excel::Application::Shared(),
                           const std::function<bool()>& unasked = {});

}  // namespace lumetra8
