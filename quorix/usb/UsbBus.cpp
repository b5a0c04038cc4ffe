/*
 * Keeps one bus reference for each UsbDeviceRef that holds a device: a copy takes another, a move
 * hands its own over, and destruction gives it back.
 */
#include "usb/UsbBus.h"

namespace quorix {

UsbDeviceRef::UsbDeviceRef(UsbBus* bus, void* device) : m_Bus(bus), m_Device(device) {
  if (m_Bus && m_Device) m_Bus->RefDevice(m_Device);
}

UsbDeviceRef::UsbDeviceRef(const UsbDeviceRef& other) : UsbDeviceRef(other.m_Bus, other.m_Device) {}

UsbDeviceRef::UsbDeviceRef(UsbDeviceRef&& other) noexcept
    : m_Bus(std::exchange(other.m_Bus, nullptr)), m_Device(std::exchange(other.m_Device, nullptr)) {}

// After the swap the by-value parameter holds the old device and releases it on destruction, so
// self-assignment needs no special case.
UsbDeviceRef& UsbDeviceRef::operator=(UsbDeviceRef other) noexcept {
  std::swap(m_Bus, other.m_Bus);
  std::swap(m_Device, other.m_Device);
  return *this;
}

UsbDeviceRef::~UsbDeviceRef() {
  if (m_Bus && m_Device) m_Bus->UnrefDevice(m_Device);
}

}  // namespace quorix
