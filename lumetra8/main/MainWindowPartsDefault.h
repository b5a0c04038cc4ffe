#pragma once
// The parts of the main window this build has, filled into TMainWindowParts: the device side panels,
// the options dialog, the spectrometer settings dialog and the USB notification component.

#include "main/MainWindowParts.h"

namespace lumetra8 {

TMainWindowParts DefaultMainWindowParts();

}  // namespace lumetra8
