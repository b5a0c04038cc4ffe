// A window that asks through the door, and then round it.
#include "devices/DeviceManager.h"

void StartClick() { lumetra8::GetDeviceManager().Ask({lumetra8::TRunCommand::StartStop}); }
// GetDeviceManager().StartStopMeasuring() was the old way.
void OldStartClick() { lumetra8::GetDeviceManager().StartStopMeasuring(); }
void CloseEvent(lumetra8::TDeviceManager& manager) { manager.Close(); }
void CloseDialog(QDialog& dialog) { dialog.Close(); }
