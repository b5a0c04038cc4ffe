// The registry's life, its look-ups, handles, list and activation.

#include "devices/Devices.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "devices/DeferredDestruction.h"
#include "protocol/LibraryThread.h"
#include "log/LogText.h"
#include "usb/UsbBusProvider.h"
#include "log/LibraryLog.h"
#include "usb/UsbBoards.h"
#include "winmsg.h"

namespace quorix {

namespace {

// A serial as the list compares it: the bytes up to the first 0, at most 10.
std::string SerialText(const char* serial) { return std::string(serial, strnlen(serial, 10)); }

}  // namespace

// ---- Life --------------------------------------------------------------------------------------

Devices::Devices(std::function<void()> onDestroyed)
    : m_OnDestroyed{std::move(onDestroyed)}, m_Bus(CreateUsbBus()), m_VendorIds(LoadAcceptedVendorIds()) {
  m_UsbInitResult = m_Bus ? m_Bus->InitResult() : kUsbErrorNotSupported;
}

Devices::~Devices() {
  DeviceList devices;
  std::map<uintptr_t, int> watches;
  {
    std::lock_guard lock(m_Mutex);
    devices.swap(m_DeviceList);
    m_UsbMap.clear();
    watches.swap(m_UsbWatches);
  }
  for (const auto& [window, watch] : watches) m_Bus->DeregisterHotplug(watch);
  for (const DevicePtr& device : devices) device->Disconnect();
  // Every transport goes before the bus it runs on, and before the listening sockets: also those
  // of devices whose destruction was handed over earlier (their hot-plug registrations and
  // transfers still use the bus).
  devices.clear();
  DeferredDestruction::Instance().WaitIdle();
  m_Bus.reset();
  m_ListenSockets.CloseAll();
}

int32_t Devices::Init(int16_t selector) {
  return RunSearch(selector, [this, selector] {
    int32_t ethResult = 0;
    if (selector < 0) {
      UpdateUSBDeviceList();
      ethResult = UpdateEth();
      LogText("Devices::Init > looking for all available devices");
    } else if (selector == 0) {
      LogText("Devices::Init > looking for available USB devices");
      UpdateUSBDeviceList();
    } else if (selector >= 255) {
      LogText("Devices::Init > looking for available Ethernet devices");
      ethResult = UpdateEth();
    }
    const int32_t count = Count();
    LogNumber("Devices::Init > Number of devices found: ", count);
    return ethResult != 0 ? ethResult : count;
  });
}

int32_t Devices::RescanUsb() {
  return RunSearch(std::nullopt, [this] {
    UpdateUSBDeviceList();
    return Count();
  });
}

// Two searches at once (the program's selection dialog searching on its thread while a USB plug-in
// searches on the window's) met in the middle: both took a board for new and listed it twice, and
// both opened the measurement port, so that one of them failed although the boards were there.
int32_t Devices::RunSearch(std::optional<int32_t> shareAs, const std::function<int32_t()>& search) {
  // A search asked for in a notification, on a thread of the library, does not wait: the running
  // search may be waiting for that very thread to end (a lost board is disconnected). It runs beside
  // the other; the list and the listening sockets stay right on their own.
  if (OnLibraryThread()) return search();
  std::shared_ptr<SearchRun> run;
  {
    std::unique_lock lock(m_SearchMutex);
    if (shareAs && m_Search && m_Search->m_SharedAs == shareAs) {
      const std::shared_ptr<SearchRun> running = m_Search;
      LogText("Devices::RunSearch > the same search is running, taking its result");
      m_SearchEnded.wait(lock, [&] { return running->m_Done; });
      return running->m_Result;
    }
    m_SearchEnded.wait(lock, [&] { return m_Search == nullptr; });
    run = std::make_shared<SearchRun>();
    run->m_SharedAs = shareAs;
    m_Search = run;
  }
  // Whatever way the search ends, the next one may begin and those waiting for its result wake.
  struct EndOfSearch {
    Devices& devices;
    SearchRun& run;
    ~EndOfSearch() {
      {
        std::lock_guard lock(devices.m_SearchMutex);
        run.m_Done = true;
        devices.m_Search.reset();
      }
      devices.m_SearchEnded.notify_all();
    }
  } end{*this, *run};
  run->m_Result = ERR_COMMUNICATION;
  const int32_t result = search();
  run->m_Result = result;
  return result;
}

int32_t Devices::Count() {
  std::lock_guard lock(m_Mutex);
  return static_cast<int32_t>(m_DeviceList.size());
}

// ---- Look-ups ----------------------------------------------------------------------------------

Devices::DevicePtr Devices::FindByHandleLocked(int32_t handle) const {
  for (const DevicePtr& device : m_DeviceList) {
    if (device->Handle() == handle) return device;
  }
  return nullptr;
}

Devices::DevicePtr Devices::FindBySerialLocked(const std::string& serial) const {
  for (const DevicePtr& device : m_DeviceList) {
    if (device->Serial() == serial) return device;
  }
  return nullptr;
}

Devices::DevicePtr Devices::GetDeviceByHandle(int32_t handle) {
  std::lock_guard lock(m_Mutex);
  return FindByHandleLocked(handle);
}

Devices::DevicePtr Devices::GetDeviceBySerial(const char* serial) {
  if (serial == nullptr || strnlen(serial, 11) > 10) return nullptr;
  std::lock_guard lock(m_Mutex);
  return FindBySerialLocked(SerialText(serial));
}

Devices::DevicePtr Devices::GetDeviceByIdentity(const OspIdentityType& identity) {
  std::lock_guard lock(m_Mutex);
  return FindBySerialLocked(SerialText(identity.m_SerialNumber));
}

int32_t Devices::GetHandleFromSerial(const char* serial) {
  if (serial == nullptr || strnlen(serial, 11) > 10) return ERR_INVALID_PARAMETER;
  DevicePtr device = GetDeviceBySerial(serial);
  return device ? device->Handle() : INVALID_DEVICE_HANDLE;
}

int32_t Devices::NewHandleLocked() {
  // Handles run 1 .. 999, then 0, 1, ...; 1000 means "no device" and is never given. The list
  // holds at most 1000 devices in practice, so a free number always exists.
  for (int tries = 0; tries <= kMaxHandle + 1; ++tries) {
    int32_t candidate = m_LastHandle + 1;
    if (candidate > kMaxHandle) candidate = 0;
    m_LastHandle = candidate;
    if (!FindByHandleLocked(candidate)) return candidate;
  }
  return INVALID_DEVICE_HANDLE;
}

int32_t Devices::NewHandle() {
  std::lock_guard lock(m_Mutex);
  return NewHandleLocked();
}

// ---- The list ----------------------------------------------------------------------------------

void Devices::SortLocked() {
  // Byte order of the serial texts, a prefix before the longer text.
  std::stable_sort(m_DeviceList.begin(), m_DeviceList.end(),
                   [](const DevicePtr& a, const DevicePtr& b) { return a->Serial() < b->Serial(); });
}

void Devices::removeSpectrometerFromMap(const DevicePtr& device) {
  for (auto it = m_UsbMap.begin(); it != m_UsbMap.end(); ++it) {
    if (it->second == device) {
      m_UsbMap.erase(it);
      LogText("Devices::removeSpectrometerFromMap > removing device " + device->Serial());
      return;
    }
  }
}

void Devices::RemoveLocked(const DevicePtr& device, DeviceList& removed) {
  removeSpectrometerFromMap(device);
  m_DeviceList.erase(std::remove(m_DeviceList.begin(), m_DeviceList.end(), device), m_DeviceList.end());
  removed.push_back(device);
}

int32_t Devices::GetList(uint32_t size, uint32_t* required, OspIdentityType* list) {
  std::lock_guard lock(m_Mutex);
  const auto count = static_cast<uint32_t>(m_DeviceList.size());
  const uint32_t needed = count * sizeof(OspIdentityType);
  *required = needed;
  if (size >= needed && list != nullptr) {
    for (uint32_t i = 0; i < count; ++i) list[i] = m_DeviceList[i]->Identity();
  }
  LogNumber("Devices::GetList > size is: ", static_cast<int32_t>(count));
  return static_cast<int32_t>(count);
}

int32_t Devices::MaintainDeviceListLocked(DeviceList& removed) {
  LogNumber("Devices::MaintainDeviceList > DeviceList.size: ", static_cast<int32_t>(m_DeviceList.size()));
  bool again = true;
  while (again) {
    again = false;
    for (const DevicePtr& device : m_DeviceList) {
      if (device->GetInterfaceType() == INTERFACE_ETH4300) continue;
      if (!device->Lost() && device->Ping() != 0) device->SetLost(true);
      if (device->Lost()) {
        DevicePtr lost = device;
        lost->Disconnect();
        RemoveLocked(lost, removed);
        again = true;
        break;
      }
    }
  }
  const auto size = static_cast<int32_t>(m_DeviceList.size());
  LogNumber("Devices::MaintainDeviceList > DONE, DeviceList.size: ", size);
  return size;
}

int32_t Devices::MaintainDeviceList() {
  DeviceList removed;  // destroyed after the lock is released
  std::lock_guard lock(m_Mutex);
  return MaintainDeviceListLocked(removed);
}

// ---- Activation --------------------------------------------------------------------------------

int32_t Devices::ActivateDevice(OspIdentityType* identity, bool logLines, OspConnCallback callback,
                                const std::function<void(int32_t handle)>& onFound) {
  if (logLines) LogText("Devices::ActivateDevice");
  DevicePtr device;
  {
    std::lock_guard lock(m_Mutex);
    device = FindBySerialLocked(SerialText(identity->m_SerialNumber));
    if (!device) {
      if (logLines) LogText("Devices::ActivateDevice > ERROR: device not found in list!");
    } else {
      if (logLines) LogText("Devices::ActivateDevice > device found in list");
      // The caller's window is in place before the first connection event can be sent.
      if (onFound) onFound(device->Handle());
    }
  }
  int32_t result = INVALID_DEVICE_HANDLE;
  if (device) {
    // The connection of an Ethernet board can take many seconds; the registry stays usable
    // meanwhile (the device is kept alive by this call, and its own lock orders the activation).
    device->SetConnCallback(callback);
    result = device->Activate();
    identity->m_Status = device->Status();
  }
  if (result == INVALID_DEVICE_HANDLE) MaintainDeviceList();
  return result;
}

bool Devices::DeactivateDevice(int32_t handle) {
  LogText("Devices::DeactivateDevice");
  DevicePtr device = GetDeviceByHandle(handle);
  if (!device) return false;
  device->Deactivate();
  if (device->GetInterfaceType() != INTERFACE_ETH4300) return true;
  LogText("Devices::DeactivateDevice > waiting for ETH device disconnect...");
  bool gone = device->IsConnectionLost();
  for (int check = 1; !gone && check <= 50; ++check) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gone = device->IsConnectionLost();
  }
  LogText(gone ? "Devices::DeactivateDevice > ETH device disconnected"
               : "Devices::DeactivateDevice > ERROR: ETH device is still connected");
  return gone;
}

bool Devices::RegisterNotifications(uintptr_t window) {
  std::lock_guard lock(m_Mutex);
  // The watch belongs to the window, not to a device: a watch per device posted every event once per
  // listed device, and with no device listed nothing watched the bus at all. Watches of windows
  // destroyed since are dropped here.
  for (auto it = m_UsbWatches.begin(); it != m_UsbWatches.end();) {
    if (winmsg_IsWindow(it->first)) {
      ++it;
      continue;
    }
    m_Bus->DeregisterHotplug(it->second);
    it = m_UsbWatches.erase(it);
  }
  if (m_UsbWatches.count(window) != 0) return true;
  const int watch =
      m_Bus ? m_Bus->RegisterHotplug(DeviceChangeWatch(window, m_Bus.get(), m_VendorIds)) : kUsbErrorNotSupported;
  if (watch > 0) {
    m_UsbWatches[window] = watch;
    return true;
  }
  LogNumber("Devices::RegisterNotifications > ERROR: USB arrivals cannot be watched, code", watch);
  return m_UsbMap.empty();
}

}  // namespace quorix
