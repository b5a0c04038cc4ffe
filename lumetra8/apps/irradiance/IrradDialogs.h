#pragma once
// The irradiance window's file dialog, replaceable so tests answer the dialogs without a screen (the
// values file's dates come from the wall clock, WallClockNow). GUI thread only.

#include <QDateTime>
#include <QString>

#include <functional>

#include "SharedSource/GuiHelpers.h"

class QWidget;

namespace lumetra8::irradiance {

struct TIrradDialogs {
  TFileDialog FileDialog;
};

// The dialogs in use; tests replace members and restore them.
TIrradDialogs& IrradDialogs();
TIrradDialogs DefaultIrradDialogs();

}  // namespace lumetra8::irradiance
