#pragma once
// The process-wide registry of spectrometers: it owns every device object, finds spectrometers on
// the USB bus and on the network, gives each object its handle, resolves handles and serial
// numbers for the exports, drops devices that have gone, keeps the listening sockets of the
// Ethernet measurement-data connections and the state of synchronised measurement.
//
// Locks: m_Mutex (not recursive) guards the list, the USB map, the last handle and the sync
// state; it is taken before a device's lock, never after. Device objects are shared: an export
// keeps its device alive for its whole call, and objects taken out of the list are destroyed
// only after the registry lock is released, so that a measurement thread that is inside a
// notification (and may be waiting for this lock in a data read) can always leave it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/SpectrometerDevice.h"
#include "ethernet/MdiListenSockets.h"
#include "quorix.h"
#include "usb/UsbBus.h"

namespace quorix {

class Devices {
 public:
  using DevicePtr = std::shared_ptr<SpectrometerDevice>;
  using DeviceList = std::vector<DevicePtr>;

  static constexpr int32_t kMaxHandle = 999;
  static constexpr uint16_t kIdentifyPort = 6583;
  static constexpr int32_t kIdentifyTimeoutMs = 2000;

  // `onDestroyed` runs when the registry is gone, its devices and their threads included.
  explicit Devices(std::function<void()> onDestroyed = {});
  ~Devices();
  Devices(const Devices&) = delete;
  Devices& operator=(const Devices&) = delete;

  // ---- Searches and the list (Devices.cpp, DevicesUsb.cpp, DevicesEth.cpp) ----
  // The searches run one at a time: a caller that finds another search running waits for it, and one
  // that finds the same Init search running takes that search's result instead of searching again.
  int32_t Init(int16_t selector);
  // The USB scan of OSP_UpdateUSBDevices and OSP_GetNrOfDevices; the device count.
  int32_t RescanUsb();
  int32_t UpdateEthDevices(uint32_t size, uint32_t* required, EthDeviceType* list);
  int32_t GetList(uint32_t size, uint32_t* required, OspIdentityType* list);
  int32_t Count();
  int32_t MaintainDeviceList();
  int32_t PurgeDeviceList();

  // ---- Look-ups ----
  DevicePtr GetDeviceByHandle(int32_t handle);
  // Byte comparison of at most 10 characters; none for a text longer than that.
  DevicePtr GetDeviceBySerial(const char* serial);
  // The serial field of an identity record (10 bytes, not necessarily 0-terminated).
  DevicePtr GetDeviceByIdentity(const OspIdentityType& identity);
  int32_t GetHandleFromSerial(const char* serial);
  int32_t NewHandle();

  // ---- Activation ----
  enum class ConnTarget { kNone, kLibraryRoutine, kCallerCallback };
  // `callback` is installed in the device's transport (null removes an earlier one); `onFound`
  // runs under the registry lock once the device is known, before it is activated.
  int32_t ActivateDevice(OspIdentityType* identity, bool logLines, OspConnCallback callback,
                         const std::function<void(int32_t handle)>& onFound = {});
  bool DeactivateDevice(int32_t handle);

  // ---- Measurement and synchronised rounds (DevicesMeasure.cpp) ----
  int32_t Measure(int32_t handle, OspMeasCallback callback, int16_t count);
  int32_t StopMeasurement(int32_t handle);
  int32_t ForceStopMeasurement(const OspIdentityType* identity);
  int32_t SetSyncMode(int32_t handle, bool enable);
  void RearmSync(int32_t handle);

  // Gives the window one USB watch of its own (a second call for the same window keeps it), made
  // also while no spectrometer is listed, so that the first one plugged in is reported too. True
  // when the window is watched, and, as before, when no USB spectrometer is listed.
  bool RegisterNotifications(uintptr_t window);
  // The bus watch behind it: posts WM_DEVICECHANGE (arrival 0x8000, removal 0x8004, lParam = vendor
  // id << 16 | product id) to the window for every spectrometer of `vendorIds` coming or going.
  static UsbHotplugCallback DeviceChangeWatch(uintptr_t window, UsbBus* bus, std::vector<uint16_t> vendorIds);

  // The shape every forwarding operation has: the device, or the export's unknown-handle value;
  // with `maintain`, a non-zero result drops lost USB devices before it is returned.
  template <typename Operation>
  int32_t Forward(int32_t handle, int32_t unknown, bool maintain, Operation&& operation) {
    DevicePtr device = GetDeviceByHandle(handle);
    if (!device) return unknown;
    const int32_t result = operation(*device);
    if (maintain && result != 0) MaintainDeviceList();
    return result;
  }

  // As Forward, with the registry lock held across the device call (no maintenance: it would
  // take the lock again).
  template <typename Operation>
  int32_t ForwardLocked(int32_t handle, int32_t unknown, Operation&& operation) {
    std::lock_guard lock(m_Mutex);
    DevicePtr device = FindByHandleLocked(handle);
    return device ? operation(*device) : unknown;
  }

  bool SyncEnabled();
  int32_t SyncMaster();

 private:
  // Under m_Mutex.
  DevicePtr FindByHandleLocked(int32_t handle) const;
  DevicePtr FindBySerialLocked(const std::string& serial) const;
  void SortLocked();
  void RemoveLocked(const DevicePtr& device, DeviceList& removed);
  void removeSpectrometerFromMap(const DevicePtr& device);
  int32_t NewHandleLocked();
  int32_t MaintainDeviceListLocked(DeviceList& removed);
  // Arms the device for `rounds` rounds; returns it when it is the master, which its caller
  // switches into hardware-triggered mode (when its trigger is an external edge) after releasing
  // the lock.
  DevicePtr ArmSyncLocked(int16_t rounds, int32_t handle);
  void DisarmSync(int32_t handle);

  // Runs `search` when no other search runs; `shareAs` names a search whose result a caller asking for
  // the same while it runs takes (none: every caller searches itself, in turn).
  int32_t RunSearch(std::optional<int32_t> shareAs, const std::function<int32_t()>& search);
  // The steps of the searches, inside RunSearch only.
  int32_t UpdateUSBDeviceList();
  int32_t UpdateEth();

  // DevicesUsb.cpp
  bool IsSpectrometerAt(const UsbDeviceRef& device, int* address);
  int32_t AddUsbDevice(const UsbDeviceRef& usbDevice, int address, int interfaceType, bool* tried);
  void DropUnpluggedUsbDevices();
  // DevicesEth.cpp
  int32_t RefreshEthDevices(uint32_t size, uint32_t* required, EthDeviceType* list);
  void TakeDiscoveryRecord(EthDiscoveryRecord& record);
  void AddEthDevice(EthDiscoveryRecord& record);

  // First member, so that it is destroyed last.
  struct DestroyedNotice {
    std::function<void()> call;
    ~DestroyedNotice() {
      if (call) call();
    }
  } m_OnDestroyed;
  bool m_SyncEnabled = false;
  int16_t m_SyncRounds = 0;
  int32_t m_SyncMaster = 0;
  std::mutex m_Mutex;
  MdiListenSockets m_ListenSockets;
  uint16_t m_IdentifyPort = kIdentifyPort;
  int32_t m_IdentifyTimeout = kIdentifyTimeoutMs;
  DeviceList m_DeviceList;
  std::map<UsbDeviceRef, DevicePtr> m_UsbMap;
  int32_t m_LastHandle = 0;
  std::shared_ptr<UsbBus> m_Bus;
  int32_t m_UsbInitResult = kUsbErrorNotSupported;
  std::vector<uint16_t> m_VendorIds;
  // Registered window -> its watch on m_Bus; the watches go before the bus does.
  std::map<uintptr_t, int> m_UsbWatches;

  // The running search, if any; guarded by m_SearchMutex (never taken with m_Mutex held).
  struct SearchRun {
    std::optional<int32_t> m_SharedAs;
    bool m_Done = false;
    int32_t m_Result = 0;
  };
  std::mutex m_SearchMutex;
  std::condition_variable m_SearchEnded;
  std::shared_ptr<SearchRun> m_Search;
};

}  // namespace quorix
