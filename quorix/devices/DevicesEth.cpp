// The registry's Ethernet search, the refresh of the Ethernet entries and the purge of boards that
// stopped answering.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "devices/BoardBuilder.h"
#include "devices/Devices.h"
#include "log/LogText.h"
#include "ethernet/AddressTable.h"
#include "ethernet/EthDiscovery.h"
#include "ethernet/EthSocket.h"

namespace quorix {

namespace {

constexpr auto kPurgeStep = std::chrono::milliseconds(100);
constexpr int kPurgeSteps = 50;

// Identify status bytes of a board.
constexpr uint8_t kBoardFree = 0;
constexpr uint8_t kBoardInUseByHost = 1;
constexpr uint8_t kBoardInUseOverUsb = 2;

// The identity status of a board from its identify status byte. A board held by one of this
// computer's addresses is held by a connection of an earlier run of this program (or of this
// process before a restart of the library): it is offered as free, so that activating it
// connects it again; a board this process has activated keeps its status.
int StatusFromBoard(uint8_t boardStatus, const char* host, uint8_t current) {
  switch (boardStatus) {
    case kBoardFree:
      return ETH_AVAILABLE;
    case kBoardInUseByHost:
      if (!IsLocalAddress(std::string_view(host, strnlen(host, 16)))) return ETH_IN_USE_BY_OTHER;
      return current == ETH_IN_USE_BY_APPLICATION ? ETH_IN_USE_BY_APPLICATION : ETH_AVAILABLE;
    case kBoardInUseOverUsb:
      return ETH_ALREADY_IN_USE_USB;
    default:
      return -1;
  }
}

uint32_t AddressOf(const char* dotted) { return ParseIpv4(std::string(dotted, strnlen(dotted, 16))).value_or(0); }

EthDeviceType EthRecordOf(const EthDiscoveryRecord& record) {
  EthDeviceType eth{};
  eth.m_InterfaceType = INTERFACE_ETH4300;
  std::memcpy(eth.m_SerialNumber, record.m_Identity.m_SerialNumber, sizeof eth.m_SerialNumber);
  eth.m_Port = static_cast<uint16_t>(record.m_ControlPort);
  eth.m_DeviceStatus = record.m_Identity.m_Status;
  eth.m_LocalIp = AddressOf(record.m_RemoteHostIp);
  eth.m_RemoteIp = AddressOf(record.m_IpAddress);
  return eth;
}

}  // namespace

int32_t Devices::UpdateEth() {
  if (!m_ListenSockets.loadDefaultMdiPort()) return ERR_COMMUNICATION;
  EthDiscoveryList list;
  if (DiscoverEthDevices(list, m_IdentifyPort, m_IdentifyTimeout) != 0) {
    FreeDiscoveryList(list);
    std::lock_guard lock(m_Mutex);
    SortLocked();
    return ERR_COMMUNICATION;
  }
  int32_t result = 0;
  for (EthDiscoveryRecord& record : list) {
    if (const int32_t portResult = m_ListenSockets.PrepareMeasurementPort(record); portResult != 0) {
      result = portResult;
    }
    TakeDiscoveryRecord(record);
  }
  FreeDiscoveryList(list);
  std::lock_guard lock(m_Mutex);
  SortLocked();
  return result;
}

void Devices::TakeDiscoveryRecord(EthDiscoveryRecord& record) {
  DevicePtr stale;
  {
    std::lock_guard lock(m_Mutex);
    const std::string serial(record.m_Identity.m_SerialNumber, strnlen(record.m_Identity.m_SerialNumber, 10));
    if (DevicePtr device = FindBySerialLocked(serial)) {
      LogText("ETH device already in DeviceList, updating status...");
      // A board this application uses that calls itself free has lost the session (it was restarted
      // or dropped the link): the session is ended here, so that its next activation connects anew
      // instead of taking the dead link for a live one.
      if (device->Status() == ETH_IN_USE_BY_APPLICATION && record.m_Identity.m_Status == kBoardFree)
        stale = device;
      else {
        const int status = StatusFromBoard(record.m_Identity.m_Status, record.m_RemoteHostIp, device->Status());
        if (status >= 0) device->SetStatus(static_cast<uint8_t>(status));
        return;
      }
    }
  }
  if (stale) {
    // Unless the link is still rebuilding itself: the board is then free only between two of its
    // connections (a reconnect after missed heartbeats on a busy machine, a connection that broke),
    // and the link takes it back. Ending the session there would stop a healthy board for good.
    if (stale->RebuildsLostLink()) {
      LogText("ETH device free while its link reconnects, keeping its session...");
      return;
    }
    LogText("ETH device free again, ending its lost session...");
    stale->Deactivate();
    stale->SetStatus(ETH_AVAILABLE);
    return;
  }
  if (record.m_InterfaceType == INTERFACE_ETH4300) AddEthDevice(record);
}

void Devices::AddEthDevice(EthDiscoveryRecord& record) {
  LogText("new ETH device detected");
  if (!m_ListenSockets.AttachListener(record)) return;
  DevicePtr device = SpectrometerDevice::Create(NewHandle());
  device->SetLost(false);
  device->SetInterface(INTERFACE_ETH4300, BuildEthBoard(record));
  device->SetSerialNumber(record.m_Identity.m_SerialNumber);
  device->SetConfigIpAddress(AddressOf(record.m_IpAddress));
  device->SetEthDevice(EthRecordOf(record));
  const int status = StatusFromBoard(record.m_Identity.m_Status, record.m_RemoteHostIp, UNKNOWN);
  if (status >= 0) device->SetStatus(static_cast<uint8_t>(status));
  std::lock_guard lock(m_Mutex);
  // The list was looked at under an earlier hold of the lock: the board is entered only when it is
  // still not listed, as the USB scan does, so that it never appears twice. The new object then goes
  // after the lock is released (it was made before the lock was taken).
  if (FindBySerialLocked(device->Serial())) {
    LogText("ETH device listed meanwhile, dropping the second object...");
    return;
  }
  m_DeviceList.push_back(device);
}

int32_t Devices::UpdateEthDevices(uint32_t size, uint32_t* required, EthDeviceType* list) {
  return RunSearch(std::nullopt, [&] { return RefreshEthDevices(size, required, list); });
}

int32_t Devices::RefreshEthDevices(uint32_t size, uint32_t* required, EthDeviceType* list) {
  if (UpdateEth() == 0) {
    DeviceList listed;
    {
      std::lock_guard lock(m_Mutex);
      listed = m_DeviceList;
    }
    const auto needed = static_cast<uint32_t>(listed.size() * sizeof(EthDeviceType));
    if (required != nullptr) *required = needed;
    if (size >= needed && list != nullptr) {
      for (size_t i = 0; i < listed.size(); ++i) {
        const DevicePtr& device = listed[i];
        if (device->GetInterfaceType() != INTERFACE_ETH4300) continue;
        EthDiscoveryRecord scratch;
        const std::string address = FormatIpv4(device->EthDevice().m_RemoteIp);
        std::strncpy(scratch.m_IpAddress, address.c_str(), sizeof scratch.m_IpAddress - 1);
        if (IdentifyEthDevice(scratch, m_IdentifyPort) != 0) {
          device->SetLost(true);
          device->Disconnect();
          continue;
        }
        const EthDeviceType eth = EthRecordOf(scratch);
        device->SetEthDevice(eth);
        list[i] = eth;
      }
    }
  }
  return PurgeDeviceList();
}

int32_t Devices::PurgeDeviceList() {
  DeviceList removed;  // destroyed after the lock is released
  std::lock_guard lock(m_Mutex);
  LogNumber("Devices::PurgeDeviceList > DeviceList.size: ", static_cast<long long>(m_DeviceList.size()));
  int waited = 0;  // one budget for the whole purge
  bool again = true;
  while (again) {
    again = false;
    for (const DevicePtr& device : m_DeviceList) {
      if (device->GetInterfaceType() != INTERFACE_ETH4300 || !device->Lost()) continue;
      while (!device->IsConnectionLost() && waited < kPurgeSteps) {
        std::this_thread::sleep_for(kPurgeStep);
        ++waited;
      }
      DevicePtr lost = device;
      RemoveLocked(lost, removed);
      again = true;
      break;
    }
  }
  const auto size = static_cast<int32_t>(m_DeviceList.size());
  LogNumber("Devices::PurgeDeviceList > DONE, DeviceList.size: ", size);
  return size;
}

}  // namespace quorix
