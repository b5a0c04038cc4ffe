#include "usb/UsbBus.h"

namespace quorix {

UsbDeviceRef::UsbDeviceRef(UsbBus* bus, void* device) : bus_(bus), device_(device) {
  if (bus_ && device_) bus_->RefDevice(device_);
}

UsbDeviceRef::UsbDeviceRef(const UsbDeviceRef& other) : UsbDeviceRef(other.bus_, other.device_) {}

UsbDeviceRef::UsbDeviceRef(UsbDeviceRef&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)), device_(std::exchange(other.device_, nullptr)) {}

UsbDeviceRef& UsbDeviceRef::operator=(UsbDeviceRef other) noexcept {
  std::swap(bus_, other.bus_);
  std::swap(device_, other.device_);
  return *this;
}

UsbDeviceRef::~UsbDeviceRef() {
  if (bus_ && device_) bus_->UnrefDevice(device_);
}

}  // namespace quorix
