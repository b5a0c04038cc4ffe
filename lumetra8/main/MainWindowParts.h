#pragma once
// The parts of the main window that other units supply, each plugged in at this one place. An empty
// function leaves its place empty: the window works without it (the left panel shows no device panels,
// the Options button says the dialog is not available, and so on).

#include <array>
#include <cstdint>
#include <functional>

class QWidget;

namespace lumetra8 {

class TScopeDeviceBase;

struct TMainWindowParts {
  // The device side panels, made into the left panel below the experiment panel (owner: `parent`).
  std::function<QWidget*(QWidget* parent)> MakeDevicePanels;
  // Hands the panels the three indicator switches the menu controls (progress bar, scan counter,
  // detector temperature).
  std::function<void(QWidget* panels, const std::array<bool, 3>& indicators)> SetIndicators;
  // The options dialog, shown modally over `parent`.
  std::function<void(QWidget* parent)> ShowOptions;
  // The options dialog on its periodic-saving page with automatic saving preset to on: how the scan
  // menu's automatic-saving switch is turned on.
  std::function<void(QWidget* parent)> ShowAutoSaveOptions;
  // One spectrometer settings dialog per device.
  std::function<void(TScopeDeviceBase& device, bool modal)> SpectrometerSettings;
  // The USB notification component: made with its two handlers; answers the window handle the device
  // library registers for its own notices (0: none).
  std::function<uintptr_t(QWidget* owner, std::function<void()> arrival, std::function<void()> removal)>
      MakeUsbComponent;
  // Frees what MakeUsbComponent made (before the device manager goes).
  std::function<void()> FreeUsbComponent;
};

}  // namespace lumetra8
