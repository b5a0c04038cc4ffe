#pragma once
// Installs what user formulas, scripts and the settings dialogs need into the history channels:
// the formula factory (the evaluator with the five expression functions), the script runner factory
// (where the script engine is built), the settings dialogs behind the Parameters button and the
// script error dialog. Main calls it once at start, beside the window class registration.

namespace lumetra8 {

void RegisterHistoryEvaluators();

}  // namespace lumetra8
