#pragma once
// The USB bus and transfers on the real libusb-1.0, as the shipped library uses them. Hot-plug
// events are delivered on an event thread of this object that runs while a callback is
// registered.

#include <memory>

#include "usb/UsbBus.h"

namespace quorix {

// A bus on a libusb context of its own (libusb_init at creation, libusb_exit at destruction).
std::unique_ptr<UsbBus> CreateLibusbBus();

}  // namespace quorix
