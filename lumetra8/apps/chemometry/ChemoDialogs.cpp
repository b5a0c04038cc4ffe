/*
 * Supplies the chemometry windows with one shared, replaceable set of dialog functions, filled
 * with the defaults on first use.
 */
#include "apps/chemometry/ChemoDialogs.h"

namespace lumetra8::chemometry {

TChemoDialogs DefaultChemoDialogs() {
  TChemoDialogs d;
  d.FileDialog = StandardFileDialog;
  d.SetUpPrinter = RunPrintDialog;
  return d;
}

TChemoDialogs& ChemoDialogs() {
  static TChemoDialogs dialogs = DefaultChemoDialogs();
  return dialogs;
}

}  // namespace lumetra8::chemometry
