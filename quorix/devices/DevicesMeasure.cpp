// Starting and stopping measurements through the registry, and synchronised rounds: one master
// whose scan triggers its slaves; a new round starts only after the caller has fetched the scan of
// every armed device.

#include <cstring>

#include "devices/Devices.h"
#include "log/LogText.h"

namespace quorix {

namespace {

// Boards that keep scans in their own memory: the 4300 (USB and Ethernet) and the 4200.
bool CanStoreToRam(int32_t interfaceType) {
  return interfaceType == INTERFACE_USB4300 || interfaceType == INTERFACE_ETH4300 || interfaceType == INTERFACE_USB4200;
}

}  // namespace

bool Devices::SyncEnabled() {
  std::lock_guard lock(m_Mutex);
  return m_SyncEnabled;
}

int32_t Devices::SyncMaster() {
  std::lock_guard lock(m_Mutex);
  return m_SyncMaster;
}

int32_t Devices::Measure(int32_t handle, OspMeasCallback callback, int16_t count) {
  int32_t result = ERR_DEVICE_NOT_FOUND;
  if (DevicePtr device = GetDeviceByHandle(handle)) {
    const int32_t type = device->GetInterfaceType();
    // Refusals change nothing and log nothing.
    if (count == kScansStoreToRamEndless && !CanStoreToRam(type)) return ERR_INVALID_PARAMETER;
    if (device->MeasConfig().m_StoreToRam > 0 && count != 1 && !CanStoreToRam(type)) return ERR_INVALID_PARAMETER;
    int16_t scans = count;
    DevicePtr trigger;
    {
      std::lock_guard lock(m_Mutex);
      if (m_SyncEnabled) {
        // In synchronised mode the count is the number of rounds, each of one scan.
        trigger = ArmSyncLocked(count, handle);
        scans = 1;
      }
    }
    if (trigger && trigger->IsExternalEdgeTrigger()) trigger->SetHwTriggeredMode();
    result = device->StartMeasurement(callback, scans);
    if (result != 0) MaintainDeviceList();
  }
  LogNumber("Devices::Measure", result);
  return result;
}

int32_t Devices::StopMeasurement(int32_t handle) {
  LogText("Devices::StopMeasurement");
  DevicePtr device = GetDeviceByHandle(handle);
  if (!device) return ERR_DEVICE_NOT_FOUND;
  const int32_t result = device->StopMeasurement();
  // A caller that reads the stop's return as the end of the run's notifications (and posts its own
  // marker behind them) must not get one of them afterwards.
  device->WaitForNotificationInFlight();
  DisarmSync(handle);
  if (result != 0) MaintainDeviceList();
  LogText("Devices::StopMeasurement > DONE");
  return result;
}

int32_t Devices::ForceStopMeasurement(const OspIdentityType* identity) {
  // The stop exchange runs outside the registry lock: an Ethernet board can take a minute to
  // answer, and every export would wait that long for the lock.
  DevicePtr device = GetDeviceByIdentity(*identity);
  if (!device) return INVALID_DEVICE_HANDLE;
  const int32_t result = device->StopMeasurement();
  device->WaitForNotificationInFlight();
  DisarmSync(device->Handle());
  return result;
}

void Devices::DisarmSync(int32_t handle) {
  std::lock_guard lock(m_Mutex);
  if (m_SyncEnabled) ArmSyncLocked(0, handle);
}

int32_t Devices::SetSyncMode(int32_t handle, bool enable) {
  DevicePtr device;
  bool wasMaster = false;
  {
    std::lock_guard lock(m_Mutex);
    m_SyncEnabled = enable;
    m_SyncRounds = 1;
    device = FindByHandleLocked(handle);
    if (!device) {
      m_SyncMaster = handle;
      return ERR_DEVICE_NOT_FOUND;
    }
    wasMaster = handle == m_SyncMaster;
  }
  // Device traffic runs outside the registry lock (a request to an Ethernet board can take a
  // minute). Leaving sync mode hands an externally edge-triggered master back its hardware
  // trigger.
  if (!enable && wasMaster && device->IsExternalEdgeTrigger()) device->SetHwTriggeredMode();
  const int32_t result = device->SetSyncMode(enable ? 1 : 0);
  if (result != 0) MaintainDeviceList();
  std::lock_guard lock(m_Mutex);
  m_SyncMaster = handle;
  return result;
}

Devices::DevicePtr Devices::ArmSyncLocked(int16_t rounds, int32_t handle) {
  m_SyncRounds = rounds;
  if (rounds == 0) return nullptr;
  DevicePtr device = FindByHandleLocked(handle);
  if (!device) return nullptr;
  device->SetSyncArmed(true);
  return handle == m_SyncMaster ? device : nullptr;
}

void Devices::RearmSync(int32_t handle) {
  DeviceList slaves;
  DevicePtr master;
  {
    std::lock_guard lock(m_Mutex);
    if (!m_SyncEnabled) return;
    if (DevicePtr device = FindByHandleLocked(handle)) device->SetSyncArmed(false);
    for (const DevicePtr& device : m_DeviceList) {
      if (device->SyncArmed()) return;
    }
    if (m_SyncRounds > 0) --m_SyncRounds;
    if (m_SyncRounds == 0) return;
    for (const DevicePtr& device : m_DeviceList) {
      const int32_t type = device->GetInterfaceType();
      if (type < INTERFACE_USB4100 || type > INTERFACE_USB4200) continue;
      device->SetSyncArmed(true);
      if (device->Handle() == m_SyncMaster) {
        master = device;
      } else {
        slaves.push_back(device);
      }
    }
  }
  // The master's scan triggers the others, so it starts last.
  for (const DevicePtr& slave : slaves) slave->doStartMeasurement(1);
  if (master) master->doStartMeasurement(1);
}

}  // namespace quorix
