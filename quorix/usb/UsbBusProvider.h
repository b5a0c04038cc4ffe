#pragma once
// Where the registry gets its USB bus. The shipped library installs the bus on the real libusb
// (quorix/usb/LibusbBusDefault.cpp); tests install the emulated bus before OSP_Init. Without a
// provider the registry runs with no USB bus and finds no USB devices.

#include <functional>
#include <memory>

#include "usb/UsbBus.h"

namespace quorix {

using UsbBusFactory = std::function<std::shared_ptr<UsbBus>()>;

// Replaces the provider; later registries use the new one.
void SetUsbBusFactory(UsbBusFactory factory);
// A new bus from the provider, or null without one.
std::shared_ptr<UsbBus> CreateUsbBus();

}  // namespace quorix
