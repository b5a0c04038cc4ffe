#pragma once
// The run's inner steps, which the program reaches only through the manager's one door: the device layer's tests
// drive them one by one (an untold stop, a restart after an interruption, a change whose run is or is not started
// again) to check each on its own.

#include <functional>

#include "devices/DeviceManager.h"

namespace lumetra8 {

struct TDeviceManagerInside {
  // The stop of a restart: the window is not told, the run reads as it did.
  static void StopUntold(TDeviceManager& manager) { manager.StopMeasuring(0, false); }
  static void StopDevice(TDeviceManager& manager, uintptr_t id, bool notify) { manager.StopMeasuring(id, notify); }
  static void Restart(TDeviceManager& manager) { manager.RestartMeasuring(); }
  static void ChangeAtRest(TDeviceManager& manager, const std::function<void()>& change, bool restart,
                           bool first = true) {
    manager.ChangeAtRest(change, restart, first);
  }
};

}  // namespace lumetra8
