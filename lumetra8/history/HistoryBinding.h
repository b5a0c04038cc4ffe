#pragma once
// Fills in what user formulas, scripts and the settings dialogs need into the history channels'
// services: the formula factory (the evaluator with the five expression functions), the script
// runner factory (where the script engine is built), the settings dialogs behind the Parameters
// button and the script error dialog. Main calls it once at start, while it fills the services.

#include "history/HistoryServices.h"

namespace lumetra8 {

// Sets those four members and keeps the others.
void AddHistoryEvaluators(THistoryServices& services);

}  // namespace lumetra8
