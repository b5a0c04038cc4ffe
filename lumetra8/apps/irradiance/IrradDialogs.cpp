/*
 * Keeps one shared set of dialogs, created with the standard file dialog on first use and handed
 * out by reference.
 */
#include "apps/irradiance/IrradDialogs.h"
#include "SharedSource/GuiHelpers.h"

namespace lumetra8::irradiance {

TIrradDialogs DefaultIrradDialogs() {
  TIrradDialogs d;
  d.FileDialog = StandardFileDialog;
  return d;
}

TIrradDialogs& IrradDialogs() {
  static TIrradDialogs dialogs = DefaultIrradDialogs();
  return dialogs;
}

}  // namespace lumetra8::irradiance
