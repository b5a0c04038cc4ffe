#pragma once
// Notices spectrometers plugged into or pulled from a USB port. Its hidden window (a winmsg window
// bound to the GUI thread) is registered with the device library, which posts WM_DEVICECHANGE for the
// USB devices of its accepted vendor ids (lParam = vendor id << 16 | product id); the component keeps
// the spectrometer boards among them by product id, shows a short information window and raises
// OnArrival 5000 ms after the last arrival, OnRemoval 500 ms after the last removal, so that the
// device list is rebuilt once the devices have settled. The main window makes it after the first
// device list and handles both events (stop measuring, rebuild the list).
//
// The library's watch belongs to the registered window; the registration is renewed after every
// UpdateDeviceList (RegisterUsbNotificationWindows), because a list update may have initialised the
// library anew. GUI thread only.

#include <QObject>

#include <cstdint>
#include <memory>

#include "devices/ClockTimer.h"
#include "SharedSource/Delegate.h"

namespace lumetra8 {

class TQtMessageWindow;

class TComponentUSB {
 public:
  static constexpr uint32_t kWmDeviceChange = 0x0219;
  static constexpr uintptr_t kDeviceArrival = 0x8000;
  static constexpr uintptr_t kDeviceRemoveComplete = 0x8004;
  static constexpr uint32_t kArrivalDelayMs = 5000;
  static constexpr uint32_t kRemovalDelayMs = 500;

  // Makes the hidden window and registers it (Register).
  explicit TComponentUSB(QObject* owner = nullptr);
  ~TComponentUSB();
  TComponentUSB(const TComponentUSB&) = delete;
  TComponentUSB& operator=(const TComponentUSB&) = delete;

  // Sender: the component.
  TNotifyList OnArrival;
  TNotifyList OnRemoval;

  // Registers the hidden window with the device library. A failure is logged every time and shown
  // to the user once: spectrometers plugged in later would go unnoticed.
  bool Register();

  uintptr_t WindowHandle() const;
  // True when the product id is one of the spectrometer boards'.
  static bool IsSpectrometerProduct(uint16_t productId);

 private:
  void WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam);
  void DeviceChange(uintptr_t event, intptr_t id);
  void ShowInformation(const char* text, int durationMs);

  std::unique_ptr<TQtMessageWindow> m_Window;
  TClockTimer m_ArrivalTimer;
  TClockTimer m_RemovalTimer;
  bool m_FailureShown = false;
};

// Every live component registers its window again.
void RegisterUsbNotificationWindows();

}  // namespace lumetra8
