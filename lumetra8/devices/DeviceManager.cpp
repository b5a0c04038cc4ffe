/*
 * Keeps the list of spectrometers, optical accessories and multiplexer channels, and passes their
 * events on to the program. A search takes three steps: PrepareDeviceSearch reads the options,
 * SearchDevices asks the library without touching the list, and UpdateDeviceList merges the answer
 * into m_Devices. Entries come in through AddDevice and go out through DeleteDevice, which undoes
 * the subscriptions, colour slot and bindings. UpdateMultiplexedList then derives channels from
 * the spectrometers bound to a multiplexer, and SortAndUpdateList orders by PanelPos and announces
 * the list. Event handlers and message boxes can change the list while a method waits, so several
 * methods collect device ids first and look each device up again.
 */
#include "devices/DeviceManager.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "devices/ComponentUSB.h"
#include "SharedSource/DebugLog.h"
#include "devices/DeviceFiles.h"
#include "devices/DigiControl.h"
#include "devices/ErrorForm.h"
#include "devices/ErrorReport.h"
#include "devices/HWDevice.h"
#include "devices/MeasDataProcesser.h"
#include "devices/MultiplexChannel.h"
#include "devices/MultiplexerBase.h"
#include "devices/MuxDeviceABSORB.h"
#include "devices/MuxDeviceBeamCombiner.h"
#include "devices/MuxDeviceBeamSplitter.h"
#include "devices/MuxDeviceFOM.h"
#include "devices/MuxDeviceFOS.h"
#include "devices/MuxDeviceFOS_DualShutter.h"
#include "SharedSource/NestedWait.h"
#include "devices/ProgramServices.h"
#include "devices/ScopeDeviceBase.h"
#include "devices/SimDevice.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

const std::array<const char*, 10> kDeviceKindNames{"DU4100 Spectrometer",
                                                   "Linked Multiplex channel",
                                                   "Multiplexer (FOM)",
                                                   "Inline Fibre Switch",
                                                   "Dual-Shutter Inline Fibre Switch",
                                                   "NorAbsorb",
                                                   "Beam Combiner",
                                                   "Beam Splitter",
                                                   "Simulated Spectrometer",
                                                   "Number of types"};

namespace {

// The manager GetDeviceManager answers (the program's or a test's), and whether the program made one.
TDeviceManager* g_current = nullptr;
// Set only for a manager that GetDeviceManager made, which ExitDeviceManager must delete. A
// manager constructed elsewhere becomes g_current but stays the property of its maker.
TDeviceManager* g_programManager = nullptr;
// Outlives the manager itself: it tells ExitDeviceManager that the library still has to be closed
// with OSP_Done, even if the manager has already been destroyed.
bool g_managerMade = false;

// The value of `what` with which a device reports a changed place in the list.
// DeviceParametersChanged compares the whole value, so it is not to be combined with other flags.
constexpr int32_t kParamsListOrder = 1024;
// Characters a channel serial keeps of its spectrometer's serial; the channel suffix follows them.
constexpr size_t kChannelSerialStem = 7;

// Works byte by byte. The unsigned char parameter matters: std::tolower is undefined for negative
// values other than EOF, which the bytes of UTF-8 text beyond ASCII would be where char is signed.
std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string NameOf(const OspIdentityType& identity) { return FixedTextToUtf8(identity.m_UserFriendlyName); }

// The letter keeps the channel serials of different accessory kinds apart on the same
// spectrometer. A kind without a format, such as the beam splitter, gets nullptr, which callers
// read as "this kind has no channels".
const char* ChannelSuffixFormat(DeviceKind kind) {
  switch (kind) {
    case kDeviceKindMotorMultiplexer:
      return "m%.2d";
    case kDeviceKindInlineSwitch:
    case kDeviceKindDualShutterSwitch:
      return "f%.2d";
    case kDeviceKindAbsorbanceSwitch:
      return "a%.2d";
    case kDeviceKindBeamCombiner:
      return "b%.2d";
    default:
      return nullptr;
  }
}

// Pads to two digits: number 3 of a motor multiplexer gives "m03" and number 12 of an inline
// switch "f12". 100 would give three digits rather than be cut. A kind without channels gives an
// empty string.
std::string ChannelSuffix(DeviceKind kind, int32_t number) {
  const char* format = ChannelSuffixFormat(kind);
  if (format == nullptr) return {};
  char text[16];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

// Serves both reasons for a refusal: for a serial that is too short the caller passes that same
// serial as `other`.
std::string FormatRefusal(const std::string& serial, const std::string& other) {
  return "The multiplexer channels of " + serial +
         " are not created: its serial number is too short or shares its first 7 characters with " + other + ".";
}

}  // namespace

// The copies leave out the terminating zero. The record is zeroed first, so the bytes after each
// text end it; this holds as long as both constants are shorter than their fields.
OspIdentityType SimulatedDeviceIdentity() {
  OspIdentityType identity{};
  std::memcpy(identity.m_SerialNumber, TSimDevice::kSerial, std::strlen(TSimDevice::kSerial));
  std::memcpy(identity.m_UserFriendlyName, TSimDevice::kFriendlyName, std::strlen(TSimDevice::kFriendlyName));
  identity.m_Status = 1;
  return identity;
}

// --- Creation and the end of the program ----------------------------------------------------------

TDeviceManager::TDeviceManager() {
  // The manager belongs to the GUI thread, so the first GetDeviceManager call, which may construct
  // it, has to come from there as well.
  AssertGuiThread("TDeviceManager::TDeviceManager");
  m_ColorSlots.fill(-1);
  m_StateTimer.OnTimer = [this] { StateTimerTick(); };
  m_DigiControl = std::make_unique<TDigiControl>(*this);
  m_DataProcessor = std::make_unique<TMeasDataProcesser>(*this);
  TDelegateList::AddValue(m_DataProcessor->OnProcessed, TValueEvent(this, &TDeviceManager::DataProcessed));
  // The previous host is remembered so that the destructor can put it back when managers are
  // nested.
  m_PreviousHost = SetMultiplexerHost(this);
  // The first manager stays current; one made while another exists does not take its place.
  if (g_current == nullptr) g_current = this;
  TScopeDeviceBase::SetRestartMeasuringHook([this](TScopeDeviceBase&) { RestartMeasuring(); });
}

TDeviceManager::~TDeviceManager() {
  // Devices go one by one through the normal deletion, while the data processor, the digital
  // control and the event lists they are tied to still exist. The loop ends because each pass
  // removes the front entry.
  while (!m_Devices.empty()) {
    TDeviceBase* device = m_Devices.front().Device.get();
    DeleteDeviceAndSort(device);
  }
  // DeleteDevice only hands devices over for a deferred deletion with this manager as their owner.
  // Those still pending are freed here, before the manager's members go.
  TNestedWait::FreePendingOf(this);
  TScopeDeviceBase::SetRestartMeasuringHook(nullptr);
  TDelegateList::RemoveValue(m_DataProcessor->OnProcessed, TValueEvent(this, &TDeviceManager::DataProcessed));
  m_StateTimer.SetEnabled(false);
  // Restores the earlier host only while this manager is still the registered one, so a host set
  // later is not overwritten.
  if (MultiplexerHost() == this) SetMultiplexerHost(m_PreviousHost);
  if (g_current == this) g_current = nullptr;
  if (g_programManager == this) g_programManager = nullptr;
}

// Makes the manager on first use. The new pointer is not assigned to g_current here because the
// constructor does that, and this makes the final dereference valid.
TDeviceManager& GetDeviceManager() {
  if (g_current == nullptr) {
    g_programManager = new TDeviceManager();
    g_managerMade = true;
  }
  return *g_current;
}

bool HasDeviceManager() { return g_current != nullptr; }

// The manager is deleted before OSP_Done, so that its devices are taken down while the library is
// still initialised. Clearing the flag makes a second call skip OSP_Done, and it is skipped too
// when GetDeviceManager never made a manager.
void ExitDeviceManager() {
  if (g_programManager != nullptr) {
    delete g_programManager;
    g_programManager = nullptr;
  }
  if (g_managerMade) {
    g_managerMade = false;
    WriteDebugLog("OSP_Done");
    OSP_Done();
  }
  WriteDebugLog("***** LUMETRA STOPPED *****");
}

// --- Helpers --------------------------------------------------------------------------------------

TScopeDeviceBase* TDeviceManager::AsScope(TDeviceBase* device) {
  // The static_cast relies on IsSpectrometer being true for TScopeDeviceBase objects alone. Null
  // and accessories give nullptr, so callers can pass a lookup's result straight in.
  return device != nullptr && device->IsSpectrometer ? static_cast<TScopeDeviceBase*>(device) : nullptr;
}

// Compares addresses and does not read the device, so it can be asked about a pointer whose device
// may be gone. The entry returned lives inside m_Devices and is no longer valid once a device is
// added, removed or sorted.
TDeviceManager::TEntry* TDeviceManager::EntryOf(const TDeviceBase* device) {
  for (auto& entry : m_Devices)
    if (entry.Device.get() == device) return &entry;
  return nullptr;
}

// Answers -1 for a device that is not listed, as well as for one that holds no slot.
int32_t TDeviceManager::ColorSlotOf(const TDeviceBase& device) const {
  for (const auto& entry : m_Devices)
    if (entry.Device.get() == &device) return entry.ColorSlot;
  return -1;
}

// Serials identify devices throughout the list, and AddDevice uses this lookup to keep them
// unique. The comparison is exact, including case, and -1 means not listed.
int32_t TDeviceManager::IndexOfSerial(const std::string& serial) const {
  for (size_t i = 0; i < m_Devices.size(); ++i)
    if (m_Devices[i].Device->Serial() == serial) return static_cast<int32_t>(i);
  return -1;
}

// The result is a snapshot in list order, so the list may change while a caller walks it. The
// pointers own nothing: one whose device was deleted meanwhile must be checked with EntryOf before
// use.
std::vector<TMultiplexerBase*> TDeviceManager::Multiplexers() const {
  std::vector<TMultiplexerBase*> result;
  for (const auto& entry : m_Devices)
    if (entry.Device->IsMultiplexer) result.push_back(static_cast<TMultiplexerBase*>(entry.Device.get()));
  return result;
}

std::vector<TScopeDeviceBase*> TDeviceManager::Scopes() const {
  std::vector<TScopeDeviceBase*> result;
  for (const auto& entry : m_Devices)
    if (entry.Device->IsSpectrometer) result.push_back(static_cast<TScopeDeviceBase*>(entry.Device.get()));
  return result;
}

// --- Building the list ----------------------------------------------------------------------------

void TDeviceManager::UpdateDeviceList() { UpdateDeviceList(SearchDevices(PrepareDeviceSearch())); }

// Merges one search result into the list. m_Lock has to be recursive, because
// UpdateMultiplexedList and FindDeviceById take it again on the same thread while it is held here.
void TDeviceManager::UpdateDeviceList(const TDeviceSearchResult& found) {
  WriteDebugLog("TDeviceManager.UpdateDeviceList");
  {
    std::lock_guard lock(m_Lock);
    // Holds back OnDeviceParamsChanged in DeviceParametersChanged while devices are added and
    // synchronised. The loop at the end raises that event once for each listed device instead.
    m_UpdatingList = true;
    // After a failed search the library spectrometers are neither added nor removed. The channels
    // and the order are still brought up to date.
    if (found.Error == 0) UpdateDU4100Devices(found);
    UpdateMultiplexedList();
    SortAndUpdateList();
  }
  // Comes after the merge because masters are found by serial among the listed devices, and a
  // master may have been added only just now.
  ReapplySynchronisation();
  m_UpdatingList = false;
  // The message waits until the lock is released and the list is complete, since other code may
  // run while the user reads it.
  if (found.Error != 0) TellSearchFailed(found.Error);
  // A handler may change the list: walk a copy of the ids.
  std::vector<uintptr_t> ids;
  for (const auto& entry : m_Devices) ids.push_back(entry.Device->DeviceId);
  for (uintptr_t id : ids)
    if (TDeviceBase* device = FindDeviceById(id)) TDelegateList::InvokeValue(OnDeviceParamsChanged, device, 0);
  RegisterUsbNotificationWindows();
}

// Collects ids first, because DeleteDevice erases from the list being walked. The result tells
// PrepareDeviceSearch whether the library has to ask its boards again.
bool TDeviceManager::ReleaseLostDevices() {
  std::vector<uintptr_t> lost;
  for (const auto& entry : m_Devices)
    if (entry.Device->Kind == kDeviceKindLibrarySpectrometer && static_cast<THWDevice&>(*entry.Device).ConnectionLost())
      lost.push_back(entry.Device->DeviceId);
  for (uintptr_t id : lost)
    if (TDeviceBase* device = FindDeviceById(id)) {
      WriteDebugLog("TDeviceManager.UpdateDU4100Devices > connection lost, letting go of " + device->Serial());
      // The friendly name is kept under the serial so that AddDevice can give it back when the
      // board returns. It has to be read before DeleteDevice, which sets `device` to null.
      m_ReleasedNames[device->Serial()] = FixedTextToUtf8(device->Identity.m_UserFriendlyName);
      DeleteDevice(device);
    }
  return !lost.empty();
}

// Gathers everything the search needs from the options and the device list, so that SearchDevices
// can work from the request alone.
TDeviceSearchRequest TDeviceManager::PrepareDeviceSearch() {
  TDeviceSearchRequest request;
  // A spectrometer whose connection was lost is let go, as an unplugged USB board is; when it answers
  // the search again it is listed and activated anew.
  const bool released = ReleaseLostDevices();
  OptionsRecordType& options = ProgramServices().Options();
  // The run's one rotation came when the options switched the log on, before the start banner.
  WriteDebugLog(options.SaveLogInfo ? "OSP_EnableLogging(true)" : "OSP_EnableLogging(false)");
  OSP_EnableLogging(options.SaveLogInfo ? 1 : 0);
  request.CommInterface = options.CommInterfaceOption;
  // Asking each board makes sense only after a loss and only for interface option 1, the one for
  // which SearchDevices searches the network.
  request.AskEachBoard = released && options.CommInterfaceOption == 1;
  return request;
}

namespace {

// A list that grows at every ask (boards switched on one after the other) is asked this often before the
// search gives up and keeps the spectrometers listed as they were.
constexpr int kListAsks = 4;

// Calls one of the library's list functions (`call(size, &required, records)`) with records for as many
// entries as `records` holds. The library fills nothing when its list has grown past them since it was
// counted (a board answered a later search, or another search listed one) and says by `required` how
// much it needs: the records are then made that large and the library asked again. The call's result,
// or kErrorListKeptGrowing when the list outgrew every ask.
template <class TRecord, class TCall>
int32_t AskWithTheSizeNeeded(std::vector<TRecord>& records, TCall call) {
  // With records for 2 entries and a library that needs 3, the first call reports more bytes than
  // `size`, the vector grows to 3 and the second call can succeed. kListAsks counts calls, so four
  // calls leave room for three enlargements.
  for (int ask = 1;; ++ask) {
    const auto size = static_cast<uint32_t>(records.size() * sizeof(TRecord));
    // Reset for every call, so that a call which leaves it untouched counts as having fitted.
    uint32_t required = 0;
    const int32_t result = call(size, &required, records.data());
    // A negative result is an error and ends the loop at once, whatever `required` holds.
    if (result < 0 || required <= size) return result;
    if (ask == kListAsks) return kErrorListKeptGrowing;
    // Rounds up to whole records, so a byte count that is no multiple of the record size still
    // gets enough room. Old contents are dropped because the next call fills the list afresh.
    records.assign((required + sizeof(TRecord) - 1) / sizeof(TRecord), TRecord{});
  }
}

}  // namespace

// The caller sizes `records` to the number it expects, and the first call is made with exactly
// that room. Returns the library's count or a negative error; on an error the records must not be
// used.
int32_t GetLibraryList(std::vector<OspIdentityType>& records) {
  WriteDebugLog("OSP_GetList");
  const int32_t filled = AskWithTheSizeNeeded(records, [](uint32_t size, uint32_t* required, OspIdentityType* list) {
    return OSP_GetList(size, required, list);
  });
  // Cuts off records that were not filled when the list has shrunk since it was counted. The
  // minimum keeps a count larger than the vector from adding blank records.
  if (filled >= 0) records.resize(std::min(records.size(), static_cast<size_t>(filled)));
  return filled;
}

// Uses only the request and the library, no member of the manager, so the list stays as it is
// until UpdateDeviceList takes the result. An interface option other than 0 or 1 starts no search
// and gives an empty result without an error.
TDeviceSearchResult TDeviceManager::SearchDevices(const TDeviceSearchRequest& request) {
  TDeviceSearchResult found;
  WriteDebugLog("OSP_Init");
  int32_t count = 0;
  if (request.CommInterface == 0) {
    count = OSP_Init(0);
  } else if (request.CommInterface == 1) {
    count = OSP_Init(static_cast<int16_t>(-1));
    found.NetworkSearched = true;
  }
  // An error is no count: the boards may all be there (another program holds the measurement port, the
  // broadcast failed), and an empty list would let every listed spectrometer go.
  const auto failed = [&](const char* call, int32_t error) {
    WriteDebugLog(std::string("TDeviceManager.SearchDevices > ") + call + " failed, code " + std::to_string(error));
    found.Error = error;
    return found;
  };
  // Negative counts are errors and must be caught before the casts to size_t below, which would
  // turn them into huge sizes.
  if (count < 0) return failed("OSP_Init", count);
  if (request.AskEachBoard && count > 0) {
    // The library keeps the board it lost on its list: each one is asked, and one that does not answer
    // is dropped, so that only a board that is back is taken again.
    found.EthRecords.resize(static_cast<size_t>(count));
    WriteDebugLog("OSP_UpdateETHDevices");
    // The call's result replaces the count from OSP_Init, so the list read below is sized by what
    // the library reports after asking the boards. If that is zero, OSP_GetList is not called at
    // all.
    count = AskWithTheSizeNeeded(found.EthRecords, [](uint32_t size, uint32_t* required, EthDeviceType* list) {
      return OSP_UpdateETHDevices(size, required, list);
    });
    if (count < 0) {
      // `failed` returns a copy of `found`, so the records are cleared first; otherwise the failed
      // result would carry entries that were not filled reliably.
      found.EthRecords.clear();
      return failed("OSP_UpdateETHDevices", count);
    }
  }
  if (count > 0) {
    found.Records.resize(static_cast<size_t>(count));
    if (const int32_t filled = GetLibraryList(found.Records); filled < 0) {
      found.Records.clear();
      return failed("OSP_GetList", filled);
    }
  }
  return found;
}

void TDeviceManager::TellSearchFailed(int32_t error) {
  // Every call of the library succeeded: there is no library error to name.
  if (error == kErrorListKeptGrowing) {
    ShowUserMessage(
        "The list of spectrometers kept growing while it was read (spectrometers were still being "
        "switched on or connected), so the search stopped. The list of spectrometers is kept as it "
        "was; search again to update it.");
    return;
  }
  ShowUserMessage("The search for spectrometers failed (" + std::string(DeviceErrorMessage(error)) +
                  ", code: " + std::to_string(error) + "). The list of spectrometers is kept as it was; search " +
                  "again to update it.");
}

// A type that is none of these four, including the -1 the caller starts with, counts as not USB
// and so falls under the rules for network boards.
bool IsUsbInterface(int32_t interfaceType) {
  return interfaceType == INTERFACE_USB4100 || interfaceType == INTERFACE_USB4050 ||
         interfaceType == INTERFACE_USB4300 || interfaceType == INTERFACE_USB4200;
}

// Adds what was found, retries what failed before and drops what is gone. The sort matters beyond
// the log: AddDevice gives each new device the next free PanelPos, so boards named "alpha" and
// "Beta" added to an empty list get places 1 and 2 unless they bring their own.
void TDeviceManager::UpdateDU4100Devices(const TDeviceSearchResult& found) {
  std::vector<OspIdentityType> records = found.Records;
  // Friendly-name order, ignoring case; equal names keep the library's order.
  std::stable_sort(records.begin(), records.end(), [](const OspIdentityType& a, const OspIdentityType& b) {
    return LowerCase(NameOf(a)) < LowerCase(NameOf(b));
  });
  for (const auto& record : records)
    WriteDebugLog("TDeviceManager.SortDeviceList > " + IdentitySerial(record) + ", uf: " + NameOf(record));

  // Kept in a member because AddDevice and RetryActivation hand it to the spectrometer before
  // activating it. It is reset after the loop so that devices added later for other reasons do not
  // inherit it.
  m_NetworkSearched = found.NetworkSearched;
  for (const auto& record : records) {
    // Must be read before AddDevice, which returns new and already listed devices alike. A new one
    // has just been activated there, so only one that was listed before is tried again.
    const bool listed = IndexOfSerial(IdentitySerial(record)) >= 0;
    TDeviceBase* device = nullptr;
    // The interface, not the status, tells a board on USB: a network board whose activation failed has
    // the status UNKNOWN, and it is used only while the user has chosen it.
    int32_t interfaceType = -1;
    OSP_GetComType(&record, &interfaceType);
    if (IsUsbInterface(interfaceType)) {
      WriteDebugLog("TDeviceManager.UpdateDU4100Devices > adding USB device...");
      if (record.m_Status <= 2) device = AddDevice(kDeviceKindLibrarySpectrometer, record, nullptr, 0);
    } else {
      WriteDebugLog("TDeviceManager.UpdateDU4100Devices > adding ETH device...");
      // A chosen board whose activation failed (UNKNOWN) is tried again.
      const bool usable = record.m_Status == UNKNOWN || record.m_Status == ETH_AVAILABLE ||
                          record.m_Status == ETH_IN_USE_BY_APPLICATION;
      if (usable && ProgramServices().HasEthernetSerial(IdentitySerial(record)))
        device = AddDevice(kDeviceKindLibrarySpectrometer, record, nullptr, 0);
    }
    // `device` is still null when the board was not usable or not chosen; RetryActivation accepts
    // that.
    if (listed) RetryActivation(device);
  }
  m_NetworkSearched = false;
  // Compares with all records found, not only with those added above, so a listed board that is
  // merely unusable this time is not removed.
  CleanDeviceList(kDeviceKindLibrarySpectrometer, records);
}

// Being inactive is not enough: there must also be a failure code. A spectrometer that is off
// without one is therefore not switched on again by a search.
bool TDeviceManager::FailedActivation(TDeviceBase& device) {
  auto* hw = dynamic_cast<THWDevice*>(&device);
  return hw != nullptr && !hw->IsActive() && hw->ActivationFailure() != 0;
}

// A listed spectrometer that could not be activated, found again: it is tried once more.
void TDeviceManager::RetryActivation(TDeviceBase* device) {
  if (device == nullptr || !FailedActivation(*device)) return;
  auto& hw = static_cast<THWDevice&>(*device);
  WriteDebugLog("TDeviceManager.RetryActivation > " + hw.FriendlyNameText());
  // Set before Activate, as in AddDevice, so that the activation already sees which kind of search
  // found the board.
  hw.NetworkSearched = m_NetworkSearched;
  hw.Activate();
  if (!hw.IsActive()) return;
  // AddDevice loaded these once while the board was inactive. They are loaded again now that it is
  // active, and the list is announced because its state has changed.
  hw.LoadDark();
  hw.LoadReference();
  hw.InitSpectrumRecord();
  TDelegateList::InvokeNotify(OnDeviceListChanged, this);
}

// Removes the devices of one kind that the search did not report, matching them by serial. Ids are
// collected first because the deletion erases entries and runs handlers that may remove further
// devices.
void TDeviceManager::CleanDeviceList(DeviceKind kind, const std::vector<OspIdentityType>& records) {
  WriteDebugLog("TDeviceManager.CleanDeviceList");
  std::vector<uintptr_t> gone;
  for (const auto& entry : m_Devices) {
    if (entry.Device->Kind != kind) continue;
    const std::string serial = entry.Device->Serial();
    const bool reported = std::any_of(records.begin(), records.end(),
                                      [&](const OspIdentityType& r) { return IdentitySerial(r) == serial; });
    // A spectrometer lost before it could be activated stays listed, not active: the experiment keeps
    // it (and what its windows and outputs hold for it) rather than falling back to demo mode.
    if (!reported && !FailedActivation(*entry.Device)) gone.push_back(entry.Device->DeviceId);
  }
  for (uintptr_t id : gone)
    if (TDeviceBase* device = FindDeviceById(id)) DeleteDeviceAndSort(device);
  RemoveSimulatedIfHardware();
}

// Demo mode and real hardware are not kept side by side: as soon as one library spectrometer is
// listed, the simulated one goes.
void TDeviceManager::RemoveSimulatedIfHardware() {
  TDeviceBase* simulated = nullptr;
  bool hardware = false;
  for (const auto& entry : m_Devices) {
    if (entry.Device->Kind == kDeviceKindLibrarySpectrometer) hardware = true;
    if (entry.Device->Kind == kDeviceKindSimulatedSpectrometer) simulated = entry.Device.get();
  }
  if (!hardware || simulated == nullptr) return;
  // Other code may run while the message is open, so the id is kept and the pointer fetched again
  // afterwards. If the device has gone by then, DeleteDevice receives null and does nothing.
  const uintptr_t id = simulated->DeviceId;
  ShowUserMessage("Spectrometer found, demo mode will be stopped.");
  simulated = FindDeviceById(id);
  DeleteDevice(simulated);
  // Runs a whole new search inside the update that led here. That ends because the inner pass
  // finds no simulated device and returns early.
  UpdateDeviceList();
}

// The scan mode is set from the settings even when devices exist; only the demo device depends on
// an empty list.
void TDeviceManager::AddSimulatedDeviceIfEmpty() {
  SetScanModeFromSettings();
  if (!m_Devices.empty()) return;
  ShowUserMessage("No spectrometers found, Lumetra will continue in demo mode.");
  // Checked a second time because a spectrometer may have been added while the message was open.
  if (m_Devices.empty()) AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, SimulatedDeviceIdentity(), nullptr, 0);
}

// Looks the device up by serial at the end instead of keeping AddDevice's pointer, since the
// updates in between run handlers that may remove it. The result is then nullptr.
TDeviceBase* TDeviceManager::AddDeviceAndUpdate(DeviceKind kind, const OspIdentityType& identity,
                                                TScopeDeviceBase* physical, int32_t channelPosition) {
  AddDevice(kind, identity, physical, channelPosition);
  UpdateMultiplexedList();
  SortAndUpdateList();
  return FindDeviceBySerial(IdentitySerial(identity));
}

// Adds or removes the same set of handlers, so a handler added here needs its removal in the same
// place. The two handlers that AddDevice attaches after the activation are removed here but not
// added here.
void TDeviceManager::Subscribe(TDeviceBase& device, bool on) {
  const auto notify = [on](TNotifyList& list, const TNotifyEvent& handler) {
    on ? TDelegateList::AddNotify(list, handler) : TDelegateList::RemoveNotify(list, handler);
  };
  // Accessories leave at the end of this block, because the cast below is valid for spectrometers
  // and channels only.
  if (device.IsMultiplexer) {
    notify(device.OnStatusChanged, TNotifyEvent(this, &TDeviceManager::AccessoryStatusChanged));
    // Every accessory's: a switch's step it cannot reach is told, and a sequence with none stops the run, as the
    // motorised multiplexer's do.
    on ? TDelegateList::Add(device.OnError, TErrorEvent(this, &TDeviceManager::DeviceError))
       : TDelegateList::Remove(device.OnError, TErrorEvent(this, &TDeviceManager::DeviceError));
    return;
  }
  auto& scope = static_cast<TScopeDeviceBase&>(device);
  notify(scope.OnStatusChanged, TNotifyEvent(this, &TDeviceManager::DeviceStatusChanged));
  on ? TDelegateList::AddValue(scope.OnParametersChanged, TValueEvent(this, &TDeviceManager::DeviceParametersChanged))
     : TDelegateList::RemoveValue(scope.OnParametersChanged,
                                  TValueEvent(this, &TDeviceManager::DeviceParametersChanged));
  notify(scope.OnDarkChanged, TNotifyEvent(this, &TDeviceManager::DarkRefChanged));
  notify(scope.OnReferenceChanged, TNotifyEvent(this, &TDeviceManager::DarkRefChanged));
  on ? TDelegateList::AddValue(scope.OnStoreProgress, TValueEvent(this, &TDeviceManager::StoreProgress))
     : TDelegateList::RemoveValue(scope.OnStoreProgress, TValueEvent(this, &TDeviceManager::StoreProgress));
  // Channels stop here: their data-ready event, status relay and error event are not connected to
  // the manager.
  if (device.Kind == kDeviceKindMultiplexChannel) return;
  notify(scope.OnDataReady, TNotifyEvent(this, &TDeviceManager::DeviceMeasured));
  if (on) return;  // the status relay and the error handler come after the activation
  TDelegateList::RemoveStatus(scope.OnDeviceStatus, TStatusEvent(this, &TDeviceManager::DeviceStatusRelay));
  TDelegateList::Remove(scope.OnError, TErrorEvent(this, &TDeviceManager::DeviceError));
}

// Takes the first free slot, so a colour freed by a deleted device goes to the next one added. The
// entry is not in m_Devices yet, so in the fallback the size counts the other devices: 27 of them
// give colour 27 % 26 = 1, and no slot is taken.
void TDeviceManager::TakeColorSlot(TEntry& entry) {
  for (size_t slot = 0; slot < m_ColorSlots.size(); ++slot) {
    if (m_ColorSlots[slot] != -1) continue;
    // -1 marks a free slot, so no palette colour may have the bit pattern 0xFFFFFFFF, or its slot
    // would look free while in use.
    m_ColorSlots[slot] = static_cast<int32_t>(kDeviceLineColors[slot]);
    entry.ColorSlot = static_cast<int32_t>(slot);
    static_cast<TScopeDeviceBase&>(*entry.Device).SetLineColor(kDeviceLineColors[slot]);
    return;
  }
  // Beyond 26 devices colours repeat rather than take a slot of their own.
  static_cast<TScopeDeviceBase&>(*entry.Device).SetLineColor(kDeviceLineColors[m_Devices.size() % 26]);
}

// Takes the identity by value because it may change the name and status. The entry joins m_Devices
// only at the very end, so handlers that run during the activation do not find the device in the
// list yet. Returns nullptr for an unknown kind.
TDeviceBase* TDeviceManager::AddDevice(DeviceKind kind, OspIdentityType identity, TScopeDeviceBase* physical,
                                       int32_t channelPosition) {
  const std::string serial = IdentitySerial(identity);
  // A serial that is already listed returns the existing device unchanged and ignores the other
  // arguments. This is what lets the update methods offer the same devices again and again.
  if (const int32_t index = IndexOfSerial(serial); index >= 0) return m_Devices[index].Device.get();
  // Gives back the name a spectrometer had before its connection was lost. The name is used once
  // and then forgotten.
  if (const auto released = m_ReleasedNames.find(serial);
      released != m_ReleasedNames.end() && kind == kDeviceKindLibrarySpectrometer) {
    CopyToFixedText(released->second, identity.m_UserFriendlyName);
    m_ReleasedNames.erase(released);
  }
  // A device without a name shows its serial instead. This needs a name field at least as large as
  // the serial field.
  if (identity.m_UserFriendlyName[0] == 0)
    std::memcpy(identity.m_UserFriendlyName, identity.m_SerialNumber, sizeof identity.m_SerialNumber);
  WriteDebugLog("TDeviceManager.AddDevice > adding " + NameOf(identity));

  TEntry entry;
  switch (kind) {
    case kDeviceKindLibrarySpectrometer:
    case kDeviceKindSimulatedSpectrometer: {
      std::unique_ptr<TScopeDeviceBase> scope;
      if (kind == kDeviceKindLibrarySpectrometer) {
        if (identity.m_Status == 2) identity.m_Status = 3;
        auto hw = std::make_unique<THWDevice>(identity);
        hw->NetworkSearched = m_NetworkSearched;
        scope = std::move(hw);
      } else {
        scope = SimulatedDeviceSeed ? std::make_unique<TSimDevice>(identity, *SimulatedDeviceSeed)
                                    : std::make_unique<TSimDevice>(identity);
      }
      // Subscribed before the activation, so that the manager hears the status and parameter
      // changes it causes.
      Subscribe(*scope, true);
      scope->Activate();
      // The error handler is not subscribed yet: a spectrometer that would not activate is said here,
      // with its name and the library's reason.
      if (auto* hw = dynamic_cast<THWDevice*>(scope.get()); hw != nullptr && hw->ActivationFailure() != 0)
        ShowDeviceError(hw->ActivationFailure(), *hw, hw->ActivationFunction());
      scope->LoadDark();
      scope->LoadReference();
      // TakeColorSlot works on entry.Device, so ownership has to move first. `scope` is empty from
      // here on, which is why the following lines use `added`.
      entry.Device = std::move(scope);
      TakeColorSlot(entry);
      auto& added = static_cast<TScopeDeviceBase&>(*entry.Device);
      TDelegateList::AddStatus(added.OnDeviceStatus, TStatusEvent(this, &TDeviceManager::DeviceStatusRelay));
      TDelegateList::Add(added.OnError, TErrorEvent(this, &TDeviceManager::DeviceError));
      if (kind == kDeviceKindLibrarySpectrometer) {
        static_cast<THWDevice&>(added).InitSpectrumRecord();
        // DeleteDevice makes the matching Unregister call; m_DigiControl must not keep a device
        // that has left the list.
        m_DigiControl->Register(static_cast<THWDevice&>(added));
      }
      break;
    }
    case kDeviceKindMultiplexChannel: {
      auto channel = std::make_unique<TMultiplexChannel>(identity);
      Subscribe(*channel, true);
      // The spectrometer, the position and the multiplexer are set before Activate, so the
      // activation finds a complete binding.
      channel->SetPhysicalDevice(physical);
      channel->ChannelPosition = channelPosition;
      channel->Multiplexer = physical != nullptr ? FindMultiplexerOf(*physical) : nullptr;
      channel->Activate();
      entry.Device = std::move(channel);
      TakeColorSlot(entry);
      break;
    }
    case kDeviceKindMotorMultiplexer:
    case kDeviceKindInlineSwitch:
    case kDeviceKindDualShutterSwitch:
    case kDeviceKindAbsorbanceSwitch:
    case kDeviceKindBeamCombiner:
    case kDeviceKindBeamSplitter: {
      std::unique_ptr<TMultiplexerBase> accessory;
      // The outer case lets six kinds through and five are named here, so the default can only be
      // the beam splitter.
      switch (kind) {
        case kDeviceKindMotorMultiplexer:
          accessory = std::make_unique<TMuxDeviceFOM>(identity);
          break;
        case kDeviceKindInlineSwitch:
          accessory = std::make_unique<TMuxDeviceFOS>(identity);
          break;
        case kDeviceKindDualShutterSwitch:
          accessory = std::make_unique<TMuxDeviceFOS_DualShutter>(identity);
          break;
        case kDeviceKindAbsorbanceSwitch:
          accessory = std::make_unique<TMuxDeviceABSORB>(identity);
          break;
        case kDeviceKindBeamCombiner:
          accessory = std::make_unique<TMuxDeviceBeamCombiner>(identity);
          break;
        default:
          accessory = std::make_unique<TMuxDeviceBeamSplitter>(identity);
      }
      Subscribe(*accessory, true);
      accessory->Activate();
      entry.Device = std::move(accessory);
      break;
    }
    default:
      WriteDebugLog("TDeviceManager.AddDevice > unknown kind " + std::to_string(kind));
      return nullptr;
  }

  TDeviceBase& device = *entry.Device;
  // 0 means the device has no place yet. It goes behind the highest one in use: with places 1, 2
  // and 5 listed it gets 6, and gaps are not filled.
  if (device.PanelPos == 0) {
    int32_t highest = 0;
    for (const auto& e : m_Devices) highest = std::max(highest, e.Device->PanelPos);
    device.PanelPos = highest + 1;
    WriteDebugLog("TDeviceManager.AddDevice > PanelPos set to " + std::to_string(device.PanelPos));
  }
  // Growing the vector moves the entries but not the devices, which live on the heap, so `device`
  // stays valid for the return.
  m_Devices.push_back(std::move(entry));
  return &device;
}

// Joins the first 7 characters of the spectrometer's serial to the suffix: "ABCDEFGH1" with
// channel 3 of a motor multiplexer gives "ABCDEFGm03". Longer serials lose their distinguishing
// end, which is why ChannelSerialsUsable has to agree first. Empty for kinds without channels.
std::string TDeviceManager::ChannelSerial(const TDeviceBase& spectrometer, DeviceKind kind, int32_t number) {
  const std::string suffix = ChannelSuffix(kind, number);
  if (suffix.empty()) return {};
  return spectrometer.Serial().substr(0, kChannelSerialStem) + suffix;
}

// Two spectrometers with the same first 7 characters would produce identical channel serials, and
// AddDevice would then take the second one's channels for those already listed. Such a
// spectrometer gets no channels from this accessory, nor does one with a serial under 7
// characters.
bool TDeviceManager::ChannelSerialsUsable(const TMultiplexerBase& multiplexer, const TScopeDeviceBase& spectrometer) {
  const std::string serial = spectrometer.Serial();
  std::string clash;
  if (serial.size() < kChannelSerialStem) {
    clash = serial;
  } else {
    for (const auto& entry : m_Devices) {
      const TDeviceBase& other = *entry.Device;
      // Channels are passed over because they share these 7 characters with their own spectrometer
      // by design; accessories have no channel serials derived from theirs.
      if (&other == &spectrometer || !other.IsSpectrometer || other.IsMultiplexChannel) continue;
      if (other.Serial().compare(0, kChannelSerialStem, serial, 0, kChannelSerialStem) == 0) {
        clash = other.Serial();
        break;
      }
    }
    if (clash.empty()) return true;
  }
  const std::string text = FormatRefusal(serial, clash);
  // Each pair of accessory and serial is told to the user once and afterwards only logged, because
  // this check runs at every channel update. The pair is stored before the message opens, so an
  // update that runs during the wait does not show it again.
  if (m_RefusedBindingsShown.emplace(multiplexer.DeviceId, serial).second)
    ShowUserMessage(text);
  else
    WriteDebugLog("TDeviceManager.UpdateMultiplexedList > " + text);
  return false;
}

// Brings the channels in line with the current bindings: missing ones are added, surplus ones
// removed, and existing ones left as they are. It can be repeated at any time and announces the
// list at the end even if nothing changed.
void TDeviceManager::UpdateMultiplexedList() {
  WriteDebugLog("TDeviceManager.UpdateMultiplexedList");
  std::lock_guard lock(m_Lock);
  for (TMultiplexerBase* multiplexer : Multiplexers()) {
    multiplexer->ResolveCommonChannelDevices();
    if (multiplexer->CommonChannelCount() <= 0 || multiplexer->SelectableChannelCount() <= 0) continue;
    for (int32_t i = 0; i < multiplexer->CommonChannelCount(); ++i) {
      // A refusal shown to the user is a nested wait: the multiplexer may have gone meanwhile.
      if (EntryOf(multiplexer) == nullptr) break;
      TScopeDeviceBase* spectrometer = multiplexer->GetCommonChannelDevice(i);
      if (spectrometer == nullptr) continue;
      const DeviceKind kind = multiplexer->Kind;
      if (kind == kDeviceKindBeamSplitter) continue;
      if (!ChannelSerialsUsable(*multiplexer, *spectrometer)) continue;
      // Either all selectable channels get an entry or only the number in use, as the accessory is
      // set.
      const int32_t count = multiplexer->UseAllSelectableChannels() ? multiplexer->SelectableChannelCount()
                                                                    : multiplexer->UsedChannelCount();
      // Channel numbers start at 1; the same number goes into the serial, the name and
      // ChannelPosition.
      for (int32_t e = 1; e <= count; ++e) {
        OspIdentityType identity = spectrometer->Identity;
        const std::string channelSerial = ChannelSerial(*spectrometer, kind, e);
        // The record is a copy of the spectrometer's, so the serial field is cleared first.
        // Otherwise the end of a longer original serial would remain behind the channel serial.
        std::memset(identity.m_SerialNumber, 0, sizeof identity.m_SerialNumber);
        std::memcpy(identity.m_SerialNumber, channelSerial.data(),
                    std::min(channelSerial.size(), sizeof identity.m_SerialNumber));
        CopyToFixedText(spectrometer->GetFriendlyName() + ChannelSuffix(kind, e), identity.m_UserFriendlyName);
        AddDevice(kDeviceKindMultiplexChannel, identity, spectrometer, e);
      }
      // Removes what is left of an earlier, larger setting: if the count fell from 8 to 5,
      // channels 6, 7 and 8 go.
      RemoveChannelsFrom(spectrometer, kind, count + 1);
    }
  }
  // Only after all accessories have resolved their bindings is it certain which channels have
  // none. The flags follow, since they depend on the same bindings.
  RemoveOrphanChannels();
  UpdateMultiplexedFlags();
  TDelegateList::InvokeNotify(OnDeviceListChanged, this);
}

// Removes channels from firstNumber upwards and stops at the first number that is missing, so it
// relies on channels being numbered without gaps. Kinds without a suffix format return at once, as
// they have no channel serials to look for.
void TDeviceManager::RemoveChannelsFrom(TScopeDeviceBase* spectrometer, DeviceKind kind, int32_t firstNumber) {
  if (spectrometer == nullptr || ChannelSuffixFormat(kind) == nullptr) return;
  for (int32_t n = firstNumber;; ++n) {
    const int32_t index = IndexOfSerial(ChannelSerial(*spectrometer, kind, n));
    // The index is looked up anew for each number because every deletion shifts the list. The kind
    // is checked so that another device which happens to have this serial is not deleted.
    if (index < 0 || m_Devices[index].Device->Kind != kDeviceKindMultiplexChannel) return;
    TDeviceBase* channel = m_Devices[index].Device.get();
    DeleteDevice(channel);
  }
}

// Starts at 1 and so removes all of them. A common channel without a spectrometer gives null,
// which RemoveChannelsFrom skips.
void TDeviceManager::RemoveChannelsOfMultiplexer(TMultiplexerBase& multiplexer) {
  for (int32_t i = 0; i < multiplexer.CommonChannelCount(); ++i)
    RemoveChannelsFrom(multiplexer.GetCommonChannelDevice(i), multiplexer.Kind, 1);
}

// A channel is an orphan when its spectrometer was detached by a deletion, or when no accessory
// binds that spectrometer any more.
void TDeviceManager::RemoveOrphanChannels() {
  std::vector<uintptr_t> orphans;
  for (const auto& entry : m_Devices) {
    if (entry.Device->Kind != kDeviceKindMultiplexChannel) continue;
    auto& channel = static_cast<TMultiplexChannel&>(*entry.Device);
    if (channel.PhysicalDevice() == nullptr || FindMultiplexerOf(*channel.PhysicalDevice()) == nullptr)
      orphans.push_back(channel.DeviceId);
  }
  for (uintptr_t id : orphans)
    if (TDeviceBase* device = FindDeviceById(id)) DeleteDevice(device);
}

// Marks the spectrometers that are measured through channels. One bound only to a beam splitter is
// not marked, since beam splitters get no channels in UpdateMultiplexedList.
void TDeviceManager::UpdateMultiplexedFlags() {
  for (auto& entry : m_Devices) {
    TDeviceBase& device = *entry.Device;
    if (device.IsMultiplexChannel) continue;
    TMultiplexerBase* multiplexer = FindMultiplexerOf(device);
    device.SetMultiplexed(multiplexer != nullptr && multiplexer->Kind != kDeviceKindBeamSplitter);
  }
}

// AddDevice leaves an existing channel untouched, so changed names or bindings reach the channels
// only if all of them are deleted and created again.
void TDeviceManager::RebuildMultiplexChannels() {
  std::vector<uintptr_t> channels;
  for (const auto& entry : m_Devices)
    if (entry.Device->Kind == kDeviceKindMultiplexChannel) channels.push_back(entry.Device->DeviceId);
  for (uintptr_t id : channels)
    if (TDeviceBase* device = FindDeviceById(id)) DeleteDevice(device);
  UpdateMultiplexedList();
}

// --- Removing devices -----------------------------------------------------------------------------

void TDeviceManager::DetachChannelsOf(const TDeviceBase& spectrometer) {
  // Matches by serial rather than by address. The channels stay listed without a spectrometer
  // until RemoveOrphanChannels collects them at the next channel update.
  const std::string serial = spectrometer.Serial();
  for (auto& entry : m_Devices) {
    if (entry.Device->Kind != kDeviceKindMultiplexChannel) continue;
    auto& channel = static_cast<TMultiplexChannel&>(*entry.Device);
    if (channel.PhysicalDevice() != nullptr && channel.PhysicalDevice()->Serial() == serial)
      channel.SetPhysicalDevice(nullptr);
  }
}

// Takes the caller's pointer by reference and sets it to null, so it cannot be used afterwards.
// The order is fixed: announce, unsubscribe, free the colour, undo the bindings, leave the list,
// and only then hand the object over to be freed.
void TDeviceManager::DeleteDevice(TDeviceBase*& device) {
  if (device == nullptr) return;
  TEntry* entry = EntryOf(device);
  // A pointer that is not in the list is not read, only cleared, so deleting a device that is
  // already gone does nothing.
  if (entry == nullptr) {
    device = nullptr;
    return;
  }
  WriteDebugLog("TDeviceManager.DeleteDevice > deleting " + device->FriendlyNameText());
  // Raised while the device is still listed and fully bound, so handlers can read it and let go of
  // it.
  TDelegateList::InvokeNotify(OnDeviceDeleting, device);
  // Unsubscribe first: a device stopped or deactivated on its way out (an unplugged spectrometer
  // answers -3) must not stop every other device from inside the deletion.
  Subscribe(*device, false);
  // Fetched again because the handlers just run may have changed the list, which would leave the
  // earlier entry pointer invalid.
  entry = EntryOf(device);
  if (entry != nullptr && entry->ColorSlot >= 0) {
    m_ColorSlots[entry->ColorSlot] = -1;
    entry->ColorSlot = -1;
  }
  switch (device->Kind) {
    case kDeviceKindLibrarySpectrometer:
      m_DigiControl->Unregister(static_cast<THWDevice&>(*device));
      // Released from every multiplexer that binds it, not only the first.
      for (TMultiplexerBase* multiplexer : Multiplexers()) multiplexer->ReleaseCommonChannelDevice(device->Identity);
      DetachChannelsOf(*device);
      break;
    case kDeviceKindMultiplexChannel:
      // Unties the channel from its spectrometer now, since the object itself may live on for a
      // while after it leaves the list.
      static_cast<TMultiplexChannel&>(*device).SetPhysicalDevice(nullptr);
      break;
    case kDeviceKindMotorMultiplexer:
      // Its channels stay until the next channel update; they must not read the freed multiplexer.
      for (auto& e : m_Devices)
        if (e.Device->Kind == kDeviceKindMultiplexChannel) {
          auto& channel = static_cast<TMultiplexChannel&>(*e.Device);
          if (channel.Multiplexer == device) channel.Multiplexer = nullptr;
        }
      device->Deactivate();
      break;
    case kDeviceKindSimulatedSpectrometer:
      // Nothing may keep the freed device bound.
      for (TMultiplexerBase* multiplexer : Multiplexers()) multiplexer->ReleaseCommonChannelDevice(device->Identity);
      DetachChannelsOf(*device);
      break;
    default:
      // Reached by the accessories other than the motor multiplexer. Their channels are deleted
      // through this same method, one level deeper.
      RemoveChannelsOfMultiplexer(static_cast<TMultiplexerBase&>(*device));
      break;
  }
  // Searched only now, because the step above may have erased channels and shifted the entries; an
  // iterator taken earlier would be invalid.
  const auto it =
      std::find_if(m_Devices.begin(), m_Devices.end(), [&](const TEntry& e) { return e.Device.get() == device; });
  if (it != m_Devices.end()) {
    // Ownership moves out before the erase, which would otherwise destroy the device on the spot.
    std::unique_ptr<TDeviceBase> owned = std::move(it->Device);
    m_Devices.erase(it);
    // A handler that waits further up the stack (an interruption, a question box) may still hold it:
    // off the list and away from its board now, freed when no nested wait runs any more.
    owned->MarkRemoved();
    TNestedWait::DeferDelete(std::move(owned), this);
  }
  device = nullptr;
  // With the device off the list, bindings may have ended, so the remaining spectrometers are
  // marked anew.
  UpdateMultiplexedFlags();
}

void TDeviceManager::DeleteDeviceAndSort(TDeviceBase*& device) {
  DeleteDevice(device);
  SortAndUpdateList();
}

// Finds the device by serial and ignores the rest of the identity. The channel update afterwards
// removes the channels left over from a deleted spectrometer or multiplexer.
void TDeviceManager::RemoveDevice(const OspIdentityType& identity) {
  const int32_t index = IndexOfSerial(IdentitySerial(identity));
  if (index < 0) return;
  TDeviceBase* device = m_Devices[index].Device.get();
  DeleteDevice(device);
  UpdateMultiplexedList();
  SortAndUpdateList();
}

// --- Order and lookups ----------------------------------------------------------------------------

void TDeviceManager::SortAndUpdateList() {
  WriteDebugLog("TDeviceManager.SortAndUpdateList");
  // Sorts only when the first device has a place. Devices with equal places keep their present
  // order, because the sort is stable.
  if (m_Devices.size() > 1 && m_Devices.front().Device->PanelPos > 0)
    std::stable_sort(m_Devices.begin(), m_Devices.end(),
                     [](const TEntry& a, const TEntry& b) { return a.Device->PanelPos < b.Device->PanelPos; });
  TDelegateList::InvokeNotify(OnDeviceListChanged, this);
}

// Out-of-range indexes give nullptr. An index is good only until the next sort, addition or
// removal; use the id to remember a device for longer.
TDeviceBase* TDeviceManager::GetDevice(int32_t index) const {
  if (index < 0 || index >= DeviceCount()) return nullptr;
  return m_Devices[index].Device.get();
}

// The way to reach a device again after a wait or a handler: an id can be looked up safely when
// the device is gone, where a kept pointer would dangle. nullptr means it is no longer listed.
TDeviceBase* TDeviceManager::FindDeviceById(uintptr_t id) {
  std::lock_guard lock(m_Lock);
  TDeviceBase* found = nullptr;
  for (const auto& entry : m_Devices)
    if (entry.Device->DeviceId == id) found = entry.Device.get();
  return found;
}

// A text longer than the serial field is cut to the field's length before the comparison, whereas
// IndexOfSerial takes its argument as it is.
TDeviceBase* TDeviceManager::FindDeviceBySerial(const std::string& serial) {
  // Serials compare as bytes up to the first zero.
  const std::string wanted(serial.c_str(), strnlen(serial.c_str(), sizeof(OspIdentityType::m_SerialNumber)));
  const int32_t index = IndexOfSerial(wanted);
  return index < 0 ? nullptr : m_Devices[index].Device.get();
}

// A channel is answered through its spectrometer, so both give the same multiplexer. If several
// bind the same spectrometer, the first in list order wins; nullptr means none does, or the
// channel has lost its spectrometer.
TMultiplexerBase* TDeviceManager::FindMultiplexerOf(const TDeviceBase& device) {
  std::string serial = device.Serial();
  if (device.Kind == kDeviceKindMultiplexChannel) {
    const TScopeDeviceBase* physical = static_cast<const TMultiplexChannel&>(device).PhysicalDevice();
    if (physical == nullptr) return nullptr;
    serial = physical->Serial();
  }
  for (TMultiplexerBase* multiplexer : Multiplexers())
    for (int32_t i = 0; i < multiplexer->CommonChannelCount(); ++i) {
      const TScopeDeviceBase* bound = multiplexer->GetCommonChannelDevice(i);
      if (bound != nullptr && bound->Serial() == serial) return multiplexer;
    }
  return nullptr;
}

// Names that differ only in case count as one group, shown in the spelling of the first
// spectrometer in the list.
std::vector<std::string> TDeviceManager::GetMergeGroupNames() {
  std::vector<std::string> names;
  for (TScopeDeviceBase* scope : Scopes()) {
    if (scope->MergeGroupName.empty()) continue;
    const std::string lower = LowerCase(scope->MergeGroupName);
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return LowerCase(n) == lower; }))
      names.push_back(scope->MergeGroupName);
  }
  return names;
}

// Collects the distinct masters named by the library spectrometers. A serial in the result need
// not belong to a listed or active device; callers check that themselves.
std::vector<std::string> TDeviceManager::GetMasterSerials() {
  std::vector<std::string> serials;
  for (const auto& entry : m_Devices) {
    if (entry.Device->Kind != kDeviceKindLibrarySpectrometer) continue;
    const std::string& master = static_cast<TScopeDeviceBase&>(*entry.Device).MasterIdentity;
    if (!master.empty() && std::find(serials.begin(), serials.end(), master) == serials.end())
      serials.push_back(master);
  }
  return serials;
}

int32_t TDeviceManager::MergeGroupMemberCount(const std::string& group) {
  int32_t n = 0;
  for (TScopeDeviceBase* scope : Scopes())
    if (scope->MergeGroupName == group) ++n;
  return n;
}

// A group counts as active with at least two members, all of them enabled. A single disabled
// member makes it inactive, and a group with one member or none is inactive as well.
bool TDeviceManager::IsMergeGroupActive(const std::string& group) {
  int32_t members = 0;
  for (TScopeDeviceBase* scope : Scopes()) {
    if (scope->MergeGroupName != group) continue;
    if (!scope->MergeEnabled) return false;
    ++members;
  }
  return members > 1;
}

int32_t TDeviceManager::SyncCapableCount() {
  // Every active library spectrometer takes the synchronisation command.
  int32_t n = 0;
  for (const auto& entry : m_Devices)
    if (entry.Device->Kind == kDeviceKindLibrarySpectrometer && entry.Device->IsActive()) ++n;
  return n;
}

// Being listed is enough here; whether the master is active is not asked.
bool TDeviceManager::HasConnectedMaster() {
  for (const std::string& master : GetMasterSerials())
    if (IndexOfSerial(master) >= 0) return true;
  return false;
}

bool TDeviceManager::IsMasterSerial(const std::string& serial) {
  const std::string lower = LowerCase(serial);
  for (const std::string& master : GetMasterSerials())
    if (LowerCase(master) == lower) return true;
  return false;
}

bool TDeviceManager::HasHardwareDevice() {
  return std::any_of(m_Devices.begin(), m_Devices.end(),
                     [](const TEntry& e) { return e.Device->Kind == kDeviceKindLibrarySpectrometer; });
}

// Answers 4 when the output is taken by a dual shutter and 0 when it is free. With a first port of
// 2, outputs 2 and 4 both give 4 while 3 gives 0. An empty serial asks about the dual shutters of
// all spectrometers, and a shutter without a spectrometer is passed over.
int32_t TDeviceManager::DualShutterUsingPort(int32_t output, const OspIdentityType& identity) {
  const std::string serial = IdentitySerial(identity);
  for (TMultiplexerBase* multiplexer : Multiplexers()) {
    if (multiplexer->Kind != kDeviceKindDualShutterSwitch) continue;
    auto& shutter = static_cast<TMuxDeviceFOS_DualShutter&>(*multiplexer);
    const TDeviceBase* bound = shutter.ControllingSpectrometer();
    if (bound == nullptr || (!serial.empty() && bound->Serial() != serial)) continue;
    // The second shutter always switches output 4.
    if (output == shutter.Channel1Port() || output == 4) return 4;
  }
  return 0;
}

bool TDeviceManager::HasDualShutterOnCompactBoard() {
  for (TMultiplexerBase* multiplexer : Multiplexers()) {
    if (multiplexer->Kind != kDeviceKindDualShutterSwitch) continue;
    const TDeviceBase* bound = static_cast<TMuxDeviceFOS_DualShutter&>(*multiplexer).ControllingSpectrometer();
    if (bound != nullptr && bound->IsSpectrometer && static_cast<const TScopeDeviceBase*>(bound)->m_BoardCode == "0668")
      return true;
  }
  return false;
}

// --- Synchronisation ------------------------------------------------------------------------------

void TDeviceManager::AssignMaster(const std::string& serial) {
  WriteDebugLog("TDeviceManager.AssignMaster > " + serial);
  // Only a listed, active library spectrometer can be master. Anything else, including an empty
  // serial, ends the synchronisation and makes the active boards standalone.
  TDeviceBase* device = serial.empty() ? nullptr : FindDeviceBySerial(serial);
  if (device != nullptr && device->Kind == kDeviceKindLibrarySpectrometer && device->IsActive()) {
    m_Synchronised = true;
    static_cast<TScopeDeviceBase&>(*device).SetAsMaster();
    SetSlavesOf(serial);
  } else {
    m_Synchronised = false;
    SetAllStandalone();
  }
}

// Leaves out the master itself and inactive boards, so a board activated later is not a slave
// until the synchronisation is applied again.
void TDeviceManager::SetSlavesOf(const std::string& masterSerial) {
  for (const auto& entry : m_Devices) {
    TDeviceBase& device = *entry.Device;
    if (device.Kind != kDeviceKindLibrarySpectrometer || !device.IsActive() || device.Serial() == masterSerial)
      continue;
    static_cast<TScopeDeviceBase&>(device).SetAsSlave(masterSerial);
  }
}

void TDeviceManager::SetAllStandalone() {
  for (const auto& entry : m_Devices)
    if (entry.Device->Kind == kDeviceKindLibrarySpectrometer && entry.Device->IsActive())
      static_cast<TScopeDeviceBase&>(*entry.Device).SetAsStandalone();
}

// The serials are copied before anything is changed, because AssignMaster alters the roles that
// the list was read from. If no spectrometer names a master, the boards are set standalone.
void TDeviceManager::ReapplySynchronisation() {
  const std::vector<std::string> masters = GetMasterSerials();
  if (masters.empty()) {
    m_Synchronised = false;
    SetAllStandalone();
    return;
  }
  for (const std::string& master : masters) AssignMaster(master);
}

// --- Merge groups ---------------------------------------------------------------------------------

void TDeviceManager::RemoveFromMergeGroup(const std::string& serial) {
  // An unknown serial or an accessory gives null here, and nothing is changed or announced.
  TScopeDeviceBase* scope = AsScope(FindDeviceBySerial(serial));
  if (scope == nullptr) return;
  scope->MergeGroupName.clear();
  scope->MergeEnabled = false;
  TDelegateList::InvokeValueData(OnMergeChanged, scope, 0, nullptr);
}

// Leaves the spectrometers listed and only takes them out of the group. The change is announced
// member by member, after both of its fields are set.
void TDeviceManager::DeleteMergeGroup(const std::string& group) {
  for (TScopeDeviceBase* scope : Scopes()) {
    if (scope->MergeGroupName != group) continue;
    scope->MergeGroupName.clear();
    scope->MergeEnabled = false;
    TDelegateList::InvokeValueData(OnMergeChanged, scope, 0, nullptr);
  }
}

void TDeviceManager::SetMergeGroupEnabled(const std::string& group, bool enabled) {
  // The event passes a pointer into this copy, so a handler that wants to keep the name has to
  // copy it during the call.
  std::string name = group;
  for (TScopeDeviceBase* scope : Scopes()) {
    if (scope->MergeGroupName != group) continue;
    scope->MergeEnabled = enabled;
    TDelegateList::InvokeValueData(OnMergeChanged, scope, enabled ? 1 : 0, name.data());
  }
}

// Merging needs two spectrometers, so groups with one member are switched off but keep their name.
// The result says whether any group exists, not whether one was switched off.
bool TDeviceManager::DisableSingleMemberMergeGroups() {
  const std::vector<std::string> names = GetMergeGroupNames();
  for (const std::string& name : names)
    if (MergeGroupMemberCount(name) <= 1) SetMergeGroupEnabled(name, false);
  return !names.empty();
}

// --- Requests to one device -----------------------------------------------------------------------

bool TDeviceManager::SetDeviceDigitalOut(uintptr_t id, int32_t packed) {
  TDeviceBase* device = FindDeviceById(id);
  if (device == nullptr || device->Kind != kDeviceKindLibrarySpectrometer) return false;
  const uint32_t value = static_cast<uint32_t>(packed);
  // The output number is in bits 16 to 23 and the state in the low 16 bits: 0x00030001 switches
  // output 3 on and 0x00030000 switches it off. A low word other than 1 counts as off. Working on
  // the unsigned value keeps a sign bit out of the shift.
  static_cast<THWDevice&>(*device).SetDigitalOut(static_cast<uint8_t>(value >> 16), (value & 0xFFFF) == 1);
  return true;
}

// The pointer is first checked against the list by address, so one whose device has gone is
// ignored rather than read.
void TDeviceManager::SetDeviceDigitalOut(TDeviceBase* device, int32_t packed) {
  if (device != nullptr && EntryOf(device) != nullptr) SetDeviceDigitalOut(device->DeviceId, packed);
}

void TDeviceManager::SetDeviceAnalogOut(uintptr_t id, int32_t packed) {
  TDeviceBase* device = FindDeviceById(id);
  if (device == nullptr || device->Kind != kDeviceKindLibrarySpectrometer) return;
  const uint32_t value = static_cast<uint32_t>(packed);
  // Packed like the digital value, but the low 16 bits hold ten-thousandths: 0x0002C350 sets
  // output 2 to 50000 / 10000 = 5.0. The largest value that can be passed is 6.5535.
  static_cast<THWDevice&>(*device).SetAnalogOut(static_cast<uint8_t>(value >> 16),
                                                static_cast<float>(value & 0xFFFF) / 10000.0f);
}

void TDeviceManager::SetDeviceLineColor(uintptr_t id, uint32_t color) {
  if (TScopeDeviceBase* scope = AsScope(FindDeviceById(id))) scope->SetLineColor(color);
}

// The id is stored without checking that such a device is listed, and the event is raised even if
// the selection stays the same.
void TDeviceManager::SetSelectedDeviceId(uintptr_t id) {
  m_SelectedDeviceId = id;
  TDelegateList::InvokeNotify(OnSelectedDeviceChanged, this);
}

void TDeviceManager::ToggleDeviceActive(uintptr_t id) {
  // FindDeviceById takes the same lock again below, which relies on m_Lock being recursive.
  std::lock_guard lock(m_Lock);
  TDeviceBase* device = FindDeviceById(id);
  if (device == nullptr) return;
  if (device->IsActive()) {
    // The stop and the deactivation after it are one work: a start asked in between waits for the device to go.
    TOwnWork work(*this);
    // Measuring stops before the device is deactivated, so that no run is still using it.
    StopMeasuring(0, true);
    device->Deactivate();
  } else {
    device->Activate();
  }
}

// --- Settings of all devices ----------------------------------------------------------------------

std::string TDeviceManager::SaveAllDeviceSettings(bool useDefaultFile) {
  std::string notSaved;
  for (const auto& entry : m_Devices) {
    // Throws away a message left from an earlier save, so that the one taken after
    // SaveToDeviceList belongs to this save.
    entry.Device->TakeSettingsNotSaved();
    entry.Device->SaveToDeviceList(useDefaultFile);
    // The devices share one file: a cause already told is not told again.
    const std::string failure = entry.Device->TakeSettingsNotSaved();
    // An empty text means this device was saved. Different causes are joined with line breaks, and
    // the method returns an empty string when everything was saved.
    if (failure.empty() || notSaved.find(failure) != std::string::npos) continue;
    notSaved += (notSaved.empty() ? "" : "\n") + failure;
  }
  return notSaved;
}

// Accessories have no dark or reference spectrum, so for them only the settings are read. The list
// is announced once at the end rather than after each device.
void TDeviceManager::ReloadDeviceSettings() {
  for (const auto& entry : m_Devices) {
    if (TScopeDeviceBase* scope = AsScope(entry.Device.get())) {
      scope->LoadDark();
      scope->LoadReference();
    }
    entry.Device->LoadFromDeviceList();
  }
  TDelegateList::InvokeNotify(OnDeviceListChanged, this);
}

// --- Handlers of device events --------------------------------------------------------------------

void TDeviceManager::DeviceStatusChanged(void* sender) {
  // A board activated or deactivated while the run measures ends that run: a Stop, as the one table takes it.
  if (m_Run.Measuring && DecideRun(m_Run.State, TRunCommand::Stop, Situation()) == TRunAction::Stop)
    StopMeasuring(0, true);
  // Raised after a possible stop, so listeners asking about the run find it already ended.
  TDelegateList::InvokeNotify(OnDeviceChanged, sender);
}

void TDeviceManager::AccessoryStatusChanged(void* sender) { TDelegateList::InvokeNotify(OnDeviceChanged, sender); }

void TDeviceManager::DeviceParametersChanged(void* sender, int32_t what) {
  // Sorting happens even during a list update, while the event below is held back until
  // UpdateDeviceList raises it itself.
  if (what == kParamsListOrder) SortAndUpdateList();
  if (!m_UpdatingList) TDelegateList::InvokeValue(OnDeviceParamsChanged, sender, 0);
}

// Passes the event on unchanged, so that listeners subscribe once to the manager instead of to
// every spectrometer that comes and goes.
void TDeviceManager::DeviceStatusRelay(void* device, int32_t flags, int32_t value) {
  TDelegateList::InvokeStatus(OnDeviceStatus, device, flags, value);
}

}  // namespace lumetra8
