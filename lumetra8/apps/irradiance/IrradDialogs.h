#pragma once
// The irradiance window's file dialog and its clock, replaceable so tests answer the dialogs without
// a screen and see fixed dates in the values file. GUI thread only.

#include <QDateTime>
#include <QString>

#include <functional>

#include "SharedSource/GuiHelpers.h"

class QWidget;

namespace lumetra8::irradiance {

struct TIrradDialogs {
  TFileDialog FileDialog;
  std::function<QDateTime()> Now;
};

// The dialogs in use; tests replace members and restore them.
TIrradDialogs& IrradDialogs();
TIrradDialogs DefaultIrradDialogs();

}  // namespace lumetra8::irradiance
