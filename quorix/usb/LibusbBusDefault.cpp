// Makes the real libusb the registry's bus in the shipped library.
#include "usb/UsbBusProvider.h"
#include "usb/LibusbBus.h"

namespace {

const bool kInstalled = [] {
  quorix::SetUsbBusFactory([]() -> std::shared_ptr<quorix::UsbBus> { return quorix::CreateLibusbBus(); });
  return true;
}();

}  // namespace
