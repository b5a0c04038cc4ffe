// The registry's USB bus scan: new spectrometers are connected and listed, those whose bus address
// has gone are dropped.

#include <algorithm>
#include <chrono>
#include <thread>

#include "devices/Devices.h"
#include "log/LogText.h"
#include "devices/BoardBuilder.h"
#include "usb/UsbBoards.h"
#include "winmsg.h"

namespace quorix {

namespace {

constexpr auto kDiscardPause = std::chrono::milliseconds(50);

constexpr uint32_t kWmDeviceChange = 0x0219;
constexpr uintptr_t kDeviceArrival = 0x8000;
constexpr uintptr_t kDeviceRemoveComplete = 0x8004;

}  // namespace

UsbHotplugCallback Devices::DeviceChangeWatch(uintptr_t window, UsbBus* bus, std::vector<uint16_t> vendorIds) {
  return [window, bus, vendorIds = std::move(vendorIds)](const UsbDeviceRef& device, UsbHotplugEvent event) {
    UsbDeviceDescriptor descriptor;
    if (bus->GetDeviceDescriptor(device, descriptor) != 0 || !IsSpectrometer(descriptor, vendorIds)) return;
    const auto id = static_cast<intptr_t>((uint32_t{descriptor.vendorId} << 16) | descriptor.productId);
    winmsg_PostMessage(window, kWmDeviceChange,
                       event == UsbHotplugEvent::kArrived ? kDeviceArrival : kDeviceRemoveComplete, id);
  };
}

bool Devices::IsSpectrometerAt(const UsbDeviceRef& device, int* address) {
  UsbDeviceDescriptor descriptor;
  if (m_Bus->GetDeviceDescriptor(device, descriptor) != 0) return false;
  *address = m_Bus->GetDeviceAddress(device);
  return IsSpectrometer(descriptor, m_VendorIds);
}

// Creates, opens and lists one new spectrometer; the result of its connection (0 when it was not
// tried). Device traffic happens without the registry lock.
int32_t Devices::AddUsbDevice(const UsbDeviceRef& usbDevice, int address, int interfaceType, bool* tried) {
  LogText("Devices::UpdateUSBDeviceList > adding new device...");
  DevicePtr device = SpectrometerDevice::Create(NewHandle());
  int32_t openResult = 0;
  auto board = BuildUsbBoard(interfaceType, m_Bus->Transfers(), usbDevice, device->DataWake(), &openResult);
  if (device->SetInterface(interfaceType, std::move(board), openResult) != 0) {
    // A board that cannot be opened (no access, claimed elsewhere) is left out of this scan; the
    // others on the bus are still looked at.
    LogText("Devices::UpdateUSBDeviceList > ERROR: SetInterface FAILED on new device");
    return 0;
  }
  *tried = true;
  if (const int32_t result = device->Connect(); result != 0) {
    std::this_thread::sleep_for(kDiscardPause);
    return result;
  }
  DevicePtr known;
  {
    std::lock_guard lock(m_Mutex);
    known = FindBySerialLocked(device->Serial());
    if (!known) {
      device->SetUsbAddress(address);
      LogNumber("Devices::UpdateUSBDeviceList > push_back device with port ", address);
      m_DeviceList.push_back(device);
      m_UsbMap.emplace(usbDevice, device);
      device->SetLost(false);
      return 0;
    }
    // The same spectrometer reached through a second bus device object.
    known->SetLost(false);
  }
  device->Disconnect();
  std::this_thread::sleep_for(kDiscardPause);
  return 0;
}

int32_t Devices::UpdateUSBDeviceList() {
  int32_t lastConnect = 0;
  std::vector<UsbDeviceRef> busDevices;
  if (m_Bus && m_UsbInitResult == 0 && m_Bus->GetDeviceList(busDevices) >= 0) {
    for (const UsbDeviceRef& usbDevice : busDevices) {
      {
        std::lock_guard lock(m_Mutex);
        if (m_UsbMap.count(usbDevice) != 0) {
          LogText("Devices::UpdateUSBDeviceList > device already in libusbMap");
          continue;
        }
      }
      int address = 0;
      if (!IsSpectrometerAt(usbDevice, &address)) continue;
      UsbDeviceDescriptor descriptor;
      m_Bus->GetDeviceDescriptor(usbDevice, descriptor);
      bool tried = false;
      const int32_t result = AddUsbDevice(usbDevice, address, InterfaceTypeForProduct(descriptor.productId), &tried);
      if (tried) lastConnect = result;
    }
    LogText("Devices::UpdateUSBDeviceList > cleaning up devs list...");
    busDevices.clear();
  }
  DropUnpluggedUsbDevices();
  std::lock_guard lock(m_Mutex);
  SortLocked();
  return lastConnect;
}

// A listed USB spectrometer whose bus address no spectrometer on the bus has any more is gone; an
// empty bus means every USB spectrometer is gone.
void Devices::DropUnpluggedUsbDevices() {
  DeviceList listed;
  {
    std::lock_guard lock(m_Mutex);
    listed = m_DeviceList;
  }
  LogNumber(
      "Devices::UpdateUSBDeviceList > now checking for devices that are no longer active... number of "
      "internal devices to check: ",
      static_cast<long long>(listed.size()));
  std::vector<UsbDeviceRef> busDevices;
  // Without a fresh list nothing is known about the bus: every device is kept.
  if (!m_Bus || m_UsbInitResult != 0 || m_Bus->GetDeviceList(busDevices) < 0) return;
  std::vector<int> addresses;
  for (const UsbDeviceRef& usbDevice : busDevices) {
    int address = 0;
    if (IsSpectrometerAt(usbDevice, &address)) addresses.push_back(address);
  }
  DeviceList removed;  // destroyed after the lock is released
  for (const DevicePtr& device : listed) {
    if (device->GetInterfaceType() == INTERFACE_ETH4300) continue;
    if (std::find(addresses.begin(), addresses.end(), device->UsbAddress()) != addresses.end()) continue;
    LogNumber("Devices::UpdateUSBDeviceList > did not find any active device with port ", device->UsbAddress());
    {
      std::lock_guard lock(m_Mutex);
      RemoveLocked(device, removed);
    }
    device->Disconnect();
  }
}

}  // namespace quorix
