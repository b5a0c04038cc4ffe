#pragma once
// The chemometry windows' file dialog and print dialog, replaceable so tests answer them without a
// screen. GUI thread only.

#include "SharedSource/ChartPrinting.h"
#include "SharedSource/GuiHelpers.h"

namespace lumetra8::chemometry {

struct TChemoDialogs {
  TFileDialog FileDialog;
  // Shows the print dialog for the printer; false when cancelled.
  TPrintDialog SetUpPrinter;
};

// The dialogs in use; tests replace members and restore them.
TChemoDialogs& ChemoDialogs();
TChemoDialogs DefaultChemoDialogs();

}  // namespace lumetra8::chemometry
