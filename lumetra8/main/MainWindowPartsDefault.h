#pragma once
// The parts of the main window this build has, filled into TMainWindowParts: today the device side
// panels; the options dialog, the spectrometer settings dialog and the USB notification component
// plug in here as they come.

#include "MainWindowParts.h"

namespace lumetra8 {

TMainWindowParts DefaultMainWindowParts();

}  // namespace lumetra8
