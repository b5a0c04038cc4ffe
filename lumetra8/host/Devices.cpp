/*
 * Holds the devices of one application, each with its last spectrum, settings and states.
 * SetDeviceList decides which entries exist; the other setters find an entry by id and change it,
 * and readers get shared pointers or copies they can use after the locks are released. The store
 * lock guards the list and each entry's lock its fields. Methods that already hold the store lock
 * call others that take it again, which works only because it is recursive.
 */
#include "host/Devices.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <span>

#include "SharedSource/DebugLog.h"
#include "SharedSource/Windows1252.h"
#include "host/SpectrumView.h"
#include "SharedSource/spectrum/SpectrumConversions.h"

namespace lumetra8 {

namespace {

constexpr float kMinCalibrationTime = 0.001f;

// One generator per thread, seeded on that thread's first use, so drawing needs no lock.
std::mt19937& ThreadRandom() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

// Both bounds of the distribution are inclusive, hence the minus one: a limit of 9999 draws 0 to
// 9998. The limit must be at least 1.
int RandomBelow(int limit) { return std::uniform_int_distribution<int>(0, limit - 1)(ThreadRandom()); }

}  // namespace

bool IsStoredDeviceKind(uint8_t kind) { return kind == 0 || kind == 1 || kind == 8; }

std::string SerialText(const char (&serial)[10]) { return FixedText(serial, sizeof(serial)); }

// ---- TDevice ----------------------------------------------------------------------------------

TDevice::TDevice(const TDeviceListEntry& identity)
    : m_Id(identity.m_DeviceId), m_Identity(identity), m_DeviceConfig(std::make_unique<DeviceConfigType>()) {}

TDeviceListEntry TDevice::Identity() const {
  std::lock_guard lock(m_Lock);
  return m_Identity;
}

std::string TDevice::Serial() const {
  std::lock_guard lock(m_Lock);
  return SerialText(m_Identity.m_SerialNumber);
}

std::string TDevice::FriendlyName() const {
  std::lock_guard lock(m_Lock);
  return FixedTextToUtf8(m_Identity.m_UserFriendlyName);
}

int32_t TDevice::LineColor() const {
  std::lock_guard lock(m_Lock);
  return m_LineColor;
}

void TDevice::GetDeviceConfig(DeviceConfigType& config) const {
  std::lock_guard lock(m_Lock);
  config = *m_DeviceConfig;
}

uint8_t TDevice::ReferenceState() const {
  std::lock_guard lock(m_Lock);
  return m_ReferenceState;
}

uint8_t TDevice::DarkState() const {
  std::lock_guard lock(m_Lock);
  return m_DarkState;
}

TMergeInfo TDevice::MergeInfo() const {
  std::lock_guard lock(m_Lock);
  return m_MergeInfo;
}

int32_t TDevice::MergeMemberCount() const {
  std::lock_guard lock(m_Lock);
  return m_MergeMemberCount;
}

// A reader that needs the stamp and the spectrum of the same store holds Lock across both calls,
// since each call locks only for itself.
uint32_t TDevice::DataStamp() const {
  std::lock_guard lock(m_Lock);
  return m_DataStamp;
}

// The caller holds the entry lock. Drawing repeats until the value differs from the current stamp,
// but an older stamp may come back, so readers compare for inequality and never for order.
uint32_t TDevice::NewDataStamp() {
  uint32_t stamp;
  do {
    stamp = static_cast<uint32_t>(RandomBelow(2147483647));
  } while (stamp == m_DataStamp);
  return stamp;
}

bool TDevice::StoreSpectrum(const LumetraSpectrumRecord& spectrum) {
  std::lock_guard lock(m_Lock);
  if (!SpectrumFromView(spectrum, m_Spectrum)) return false;
  // Reached only after a successful conversion: a refused record leaves the stamp alone and
  // readers see no new spectrum.
  m_DataStamp = NewDataStamp();
  return true;
}

void TDevice::StoreSpectrum(const PlugSpectrumType& spectrum) {
  std::lock_guard lock(m_Lock);
  m_DataStamp = NewDataStamp();
  AppendSpectrumScans(spectrum, 0, m_Spectrum);
}

void TDevice::GetSpectrum(PlugSpectrumType& spectrum) const {
  std::lock_guard lock(m_Lock);
  // Set aside because the copy works on the whole record and the caller's comment must survive it.
  const auto comment = spectrum.Comment;
  AppendSpectrumScans(m_Spectrum, 0, spectrum);
  spectrum.Comment = comment;
  if (m_MergeInfo.Enabled && m_MergeMemberCount > 0) CopyToFixedText(m_MergeInfo.GroupName, spectrum.MergeGroupName);
}

void TDevice::GetIntensityCalibration(PlugSpectrumType& spectrum) const {
  std::lock_guard lock(m_Lock);
  const CalibrationBlockType& calibration = m_DeviceConfig->m_IntensityCalib;
  const float time = calibration.m_CalibIntegrationTime;
  // Written as a negation so that a NaN time also counts as no calibration. A time of exactly
  // 0.001 is refused too, and the caller's record then stays untouched.
  if (!(time > kMinCalibrationTime)) return;
  spectrum.IrradCalIntTime = time;
  // The configuration's pixel count is the device's; the record may not have grown to it yet.
  const size_t pixels =
      std::min<size_t>({m_DeviceConfig->m_Detector.m_NrPixels, size_t(kMaxPixels), spectrum.IrradianceCal.size()});
  // Factors past the smallest of the three limits keep what the record held: 2048 configured
  // pixels and an array of 1024 copy 1024.
  for (size_t i = 0; i < pixels; ++i) spectrum.IrradianceCal[i] = calibration.m_CalibFactors[i];
}

// ---- TDevices ---------------------------------------------------------------------------------

int TDevices::Count() const {
  std::lock_guard lock(m_Lock);
  return static_cast<int>(m_Entries.size());
}

int TDevices::AddedCount() const {
  std::lock_guard lock(m_Lock);
  return m_AddedCount;
}

TDevicePtr TDevices::GetItem(int index) const {
  std::lock_guard lock(m_Lock);
  if (index < 0 || index >= static_cast<int>(m_Entries.size())) return nullptr;
  return m_Entries[static_cast<size_t>(index)];
}

// The caller holds the store lock. An entry's id is constant, so the walk needs no entry locks.
TDevicePtr TDevices::FindByIdLocked(int32_t deviceId) const {
  for (const auto& device : m_Entries) {
    if (device->Id() == deviceId) return device;
  }
  return nullptr;
}

TDevicePtr TDevices::FindById(int32_t deviceId) const {
  std::lock_guard lock(m_Lock);
  return FindByIdLocked(deviceId);
}

// Each Serial call takes an entry lock inside the store lock, the order to keep everywhere. The
// argument must be text as SerialText makes it.
TDevicePtr TDevices::FindBySerial(const std::string& serial) const {
  std::lock_guard lock(m_Lock);
  for (const auto& device : m_Entries) {
    if (device->Serial() == serial) return device;
  }
  return nullptr;
}

// Looks at the serial only and ignores the entry's id, which is how SetDeviceList notices a known
// device under a new id. The index holds only until the list changes.
int TDevices::IndexOfSerial(const TDeviceListEntry& entry) const {
  std::lock_guard lock(m_Lock);
  const std::string serial = SerialText(entry.m_SerialNumber);
  for (size_t i = 0; i < m_Entries.size(); ++i) {
    if (m_Entries[i]->Serial() == serial) return static_cast<int>(i);
  }
  return -1;
}

int TDevices::CountMergeGroupMembers(const std::string& groupName) const {
  std::lock_guard lock(m_Lock);
  return static_cast<int>(std::count_if(m_Entries.begin(), m_Entries.end(), [&](const TDevicePtr& device) {
    return device->MergeInfo().GroupName == groupName;
  }));
}

// Works in three passes: add or replace, drop what is no longer listed, then recount merge groups.
// The store lock is held throughout, so other threads see the list before or after the update,
// never between. OnChange is not raised.
void TDevices::SetDeviceList(int32_t count, const TDeviceListEntry* entries) {
  // A null list or a negative count is treated as an empty list, which drops every entry.
  if (count < 0 || entries == nullptr) count = 0;
  const std::span<const TDeviceListEntry> given(entries, static_cast<size_t>(count));
  std::lock_guard lock(m_Lock);
  m_Removed.clear();

  // A serial the list names twice keeps its first entry.
  std::set<std::string> taken;
  for (const TDeviceListEntry& entry : given) {
    // The kind is tested first, so an entry of a kind not stored does not use up its serial: a
    // later entry with that serial and a stored kind is still taken.
    if (!IsStoredDeviceKind(entry.m_DeviceKind) || !taken.insert(SerialText(entry.m_SerialNumber)).second) continue;
    const int index = IndexOfSerial(entry);
    // A known device keeps its entry, with spectrum and states; its identity is not refreshed from
    // the list.
    if (index >= 0 && m_Entries[static_cast<size_t>(index)]->Id() == entry.m_DeviceId) continue;
    if (index >= 0) {
      // The same serial under another id is a device the program let go and took anew (a board lost
      // and found again): the old entry is removed and the new one takes its place, so every window
      // that follows the serial takes the device back.
      m_Removed.push_back(m_Entries[static_cast<size_t>(index)]);
      m_Entries[static_cast<size_t>(index)] = std::make_shared<TDevice>(entry);
      WriteDebugLog("TDevices.SetDeviceList > device taken anew " + SerialText(entry.m_SerialNumber));
    } else {
      // New devices go to the end, so store order is the order of arrival and not that of the
      // given list.
      m_Entries.push_back(std::make_shared<TDevice>(entry));
      WriteDebugLog("TDevices.SetDeviceList > added device " + SerialText(entry.m_SerialNumber));
    }
    // A replacement counts as well, so this number moves even when Count stays the same.
    ++m_AddedCount;
  }

  // The index advances only past a kept entry, because erasing moves the next one into its place:
  // with A, B, C and B gone, C is checked at index 1.
  for (size_t i = 0; i < m_Entries.size();) {
    const std::string serial = m_Entries[i]->Serial();
    const bool listed = std::any_of(given.begin(), given.end(), [&](const TDeviceListEntry& entry) {
      return SerialText(entry.m_SerialNumber) == serial;
    });
    if (listed) {
      ++i;
    } else {
      m_Removed.push_back(m_Entries[i]);
      m_Entries.erase(m_Entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  for (const auto& device : m_Entries) {
    // Counted after the list is final and before this entry is locked, so that no two entry locks
    // are held at once. The device counts itself.
    const int members = CountMergeGroupMembers(device->MergeInfo().GroupName);
    std::lock_guard entryLock(device->m_Lock);
    device->m_MergeMemberCount = members;
  }
}

std::vector<TDevicePtr> TDevices::RemovedEntries() const {
  std::lock_guard lock(m_Lock);
  return m_Removed;
}

int32_t TDevices::SetSpectrum(int32_t deviceId, const LumetraSpectrumRecord& spectrum) {
  // The store lock is free again once the entry is found, so storing does not hold up other
  // lookups. The shared pointer keeps the entry alive if the list drops it meanwhile.
  const TDevicePtr device = FindById(deviceId);
  if (!device) return 0;
  if (!device->StoreSpectrum(spectrum)) {
    WriteDebugLog("TDevices.SetSpectrum > record of device " + device->Serial() +
                  " refused: " + SpectrumViewProblem(spectrum));
    return 0;
  }
  return device->Id();
}

int32_t TDevices::SetSpectrum(int32_t deviceId, const PlugSpectrumType& spectrum) {
  const TDevicePtr device = FindById(deviceId);
  if (!device) return 0;
  device->StoreSpectrum(spectrum);
  return device->Id();
}

// Unknown, inactive and multiplexed devices answer true; only an active device that is not
// multiplexed is judged by its state, where 2 means valid.
bool TDevices::DarkValid(int32_t deviceId) const {
  const TDevicePtr device = FindById(deviceId);
  if (!device || !device->Active() || device->Multiplexed()) return true;
  return device->DarkState() == 2;
}

bool TDevices::ReferenceValid(int32_t deviceId) const {
  const TDevicePtr device = FindById(deviceId);
  if (!device || !device->Active() || device->Multiplexed()) return true;
  return device->ReferenceState() == 3;
}

// An empty store answers true, as does one where every device is inactive or multiplexed.
bool TDevices::AllDarkValid() const {
  std::lock_guard lock(m_Lock);
  return std::all_of(m_Entries.begin(), m_Entries.end(), [](const TDevicePtr& device) {
    return !device->Active() || device->Multiplexed() || device->DarkState() == 2;
  });
}

bool TDevices::AllReferenceValid() const {
  std::lock_guard lock(m_Lock);
  return std::all_of(m_Entries.begin(), m_Entries.end(), [](const TDevicePtr& device) {
    return !device->Active() || device->Multiplexed() || device->ReferenceState() == 3;
  });
}

// The tag is changed at least once, even if it was free before. With a draw of 42, "ABC" becomes
// "ABC42" and "ABCDEFG" becomes "ABCDE42"; digits past the end of the array are dropped. A taken
// name leads to another draw, with the length measured anew.
void TDevices::MakeGroupTagUnique(std::array<char, kMergeGroupNameLength>& tag) const {
  for (;;) {
    const size_t length = FixedText(tag).size();
    size_t position = std::min<size_t>(length, 5);
    for (char digit : std::to_string(RandomBelow(9999))) {
      if (position >= tag.size()) break;
      tag[position++] = digit;
    }
    const std::string candidate = FixedTextToUtf8(tag);
    std::lock_guard lock(m_Lock);
    const bool taken = std::any_of(m_Entries.begin(), m_Entries.end(), [&](const TDevicePtr& device) {
      return device->MergeInfo().GroupName == candidate;
    });
    if (!taken) return;
  }
}

// Handlers get a raw pointer; the caller's shared pointer keeps the entry alive while they run.
void TDevices::Changed(const TDevicePtr& device) { TDelegateList::InvokeNotify(OnChange, device.get()); }

void TDevices::SetLineColor(int32_t deviceId, int32_t colour) {
  if (const TDevicePtr device = FindById(deviceId)) {
    std::lock_guard lock(device->m_Lock);
    device->m_LineColor = colour;
  }
}

void TDevices::SetDeviceConfig(int32_t deviceId, const DeviceConfigType& config) {
  if (const TDevicePtr device = FindById(deviceId)) {
    std::lock_guard lock(device->m_Lock);
    *device->m_DeviceConfig = config;
  }
}

// The id stays as it was, but from here on serial lookups and the next SetDeviceList go by the new
// serial.
void TDevices::SetIdentity(int32_t deviceId, const OspIdentityType& identity) {
  if (const TDevicePtr device = FindById(deviceId)) {
    std::lock_guard lock(device->m_Lock);
    std::memcpy(device->m_Identity.m_SerialNumber, identity.m_SerialNumber, sizeof(identity.m_SerialNumber));
    std::memcpy(device->m_Identity.m_UserFriendlyName, identity.m_UserFriendlyName,
                sizeof(identity.m_UserFriendlyName));
  }
}

void TDevices::SetMergeInfo(int32_t deviceId, const TMergeInfo& info) {
  if (const TDevicePtr device = FindById(deviceId)) {
    std::lock_guard lock(device->m_Lock);
    device->m_MergeInfo = info;
  }
}

void TDevices::SetReferenceState(int32_t deviceId, uint8_t state) {
  if (const TDevicePtr device = FindById(deviceId)) {
    {
      // This block ends before the event is raised: a handler that took the store lock with the
      // entry lock still held would reverse the lock order.
      std::lock_guard lock(device->m_Lock);
      device->m_ReferenceState = state;
    }
    Changed(device);
  }
}

void TDevices::SetDarkState(int32_t deviceId, uint8_t state) {
  if (const TDevicePtr device = FindById(deviceId)) {
    {
      std::lock_guard lock(device->m_Lock);
      device->m_DarkState = state;
    }
    Changed(device);
  }
}

void TDevices::SetActive(int32_t deviceId, bool active) {
  if (const TDevicePtr device = FindById(deviceId)) {
    // The exchange yields the old value, so only a real flip marks a visibility change, while the
    // event is raised on every call. The new value is stored before the mark, so whoever takes the
    // mark reads the new value.
    if (device->m_Active.exchange(active) != active) device->m_VisibilityChanged.store(true);
    Changed(device);
  }
}

void TDevices::SetMultiplexed(int32_t deviceId, bool multiplexed) {
  if (const TDevicePtr device = FindById(deviceId)) {
    // Shares its mark with SetActive: several flips before the mark is taken are seen as one
    // change.
    if (device->m_Multiplexed.exchange(multiplexed) != multiplexed) device->m_VisibilityChanged.store(true);
    Changed(device);
  }
}

}  // namespace lumetra8
