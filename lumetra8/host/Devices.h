#pragma once
// The device store of one application: its copy of the device list and of the last spectrum of each
// spectrometer-like device (kinds 0, 1 and 8). The host fills it on the GUI thread; windows and their
// worker threads (chart threads, calculation threads) read it.
//
// Threads and locks:
//  - The entry list changes only in SetDeviceList, on the GUI thread, under the store lock. Readers
//    on other threads hold the store lock (Lock/Unlock) while they look up or walk entries; the
//    lookups of this class take it themselves.
//  - Entries are shared: an entry an update drops stays alive for every reader still holding it.
//  - An entry's spectrum and every field but the flags are read and written under its entry lock.
//    The active, multiplexed and visibility-changed flags are atomic; the chart thread takes the
//    visibility change with TakeVisibilityChanged, so a change is never lost between read and clear.
//  - Lock order: series list, then store lock, then entry lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SharedSource/Delegate.h"
#include "lumetra_plugin.h"
#include "SharedSource/OptionsRecord.h"
#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8 {

class TDevices;

// Device kinds the store keeps.
bool IsStoredDeviceKind(uint8_t kind);
// A serial as text: the bytes up to the first zero, at most 10.
std::string SerialText(const char (&serial)[10]);

class TDevice {
 public:
  explicit TDevice(const TDeviceListEntry& identity);
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  void Lock() { m_Lock.lock(); }
  void Unlock() { m_Lock.unlock(); }

  // The device id of the identity at creation; the key of every call from the host.
  int32_t Id() const { return m_Id; }
  TDeviceListEntry Identity() const;
  std::string Serial() const;
  std::string FriendlyName() const;
  int32_t LineColor() const;
  void GetDeviceConfig(DeviceConfigType& config) const;
  uint8_t ReferenceState() const;
  uint8_t DarkState() const;
  TMergeInfo MergeInfo() const;
  int32_t MergeMemberCount() const;
  // Changes with every stored spectrum, so a reader tells a new spectrum from one it has handled.
  uint32_t DataStamp() const;

  bool Active() const { return m_Active.load(); }
  bool Multiplexed() const { return m_Multiplexed.load(); }
  bool VisibilityChanged() const { return m_VisibilityChanged.load(); }
  // Reads and clears the visibility change in one step.
  bool TakeVisibilityChanged() { return m_VisibilityChanged.exchange(false); }

  // The entry-side half of TDevices::SetSpectrum. False (nothing stored) for a refused record.
  bool StoreSpectrum(const LumetraSpectrumRecord& spectrum);
  void StoreSpectrum(const PlugSpectrumType& spectrum);
  // Copies the stored spectrum into `spectrum`, keeping the caller's comment; with merging on and
  // group members counted, the merge-group name goes into the group tag.
  void GetSpectrum(PlugSpectrumType& spectrum) const;
  // When the configuration holds an intensity calibration: its integration time and, for each pixel
  // the configuration names, its conversion factor, never beyond the record's array or 4096 pixels.
  void GetIntensityCalibration(PlugSpectrumType& spectrum) const;

 private:
  friend class TDevices;

  uint32_t NewDataStamp();

  const int32_t m_Id;
  mutable std::recursive_mutex m_Lock;
  // Guarded by m_Lock.
  PlugSpectrumType m_Spectrum;
  TDeviceListEntry m_Identity;
  std::unique_ptr<DeviceConfigType> m_DeviceConfig;
  int32_t m_LineColor = 0;
  uint8_t m_ReferenceState = 0;
  uint8_t m_DarkState = 0;
  TMergeInfo m_MergeInfo;
  uint32_t m_DataStamp = 0;
  int32_t m_MergeMemberCount = 0;

  std::atomic<bool> m_VisibilityChanged{false};
  std::atomic<bool> m_Active{false};
  std::atomic<bool> m_Multiplexed{false};
};

using TDevicePtr = std::shared_ptr<TDevice>;

class TDevices {
 public:
  TDevices() = default;
  TDevices(const TDevices&) = delete;
  TDevices& operator=(const TDevices&) = delete;

  void Lock() { m_Lock.lock(); }
  void Unlock() { m_Lock.unlock(); }

  int Count() const;
  // Null outside 0..Count-1.
  TDevicePtr GetItem(int index) const;
  TDevicePtr FindById(int32_t deviceId) const;
  // Serials compare byte for byte, each taken up to its first zero and at most 10 characters.
  TDevicePtr FindBySerial(const std::string& serial) const;
  int IndexOfSerial(const TDeviceListEntry& entry) const;
  int CountMergeGroupMembers(const std::string& groupName) const;
  // Number of entries ever added; not lowered by removals.
  int AddedCount() const;

  // GUI thread. Adds the spectrometer-like devices not yet listed, replaces an entry whose serial the
  // list names under another id, and drops the entries the list no longer names; dropped and replaced
  // entries stay valid for whoever still holds them.
  void SetDeviceList(int32_t count, const TDeviceListEntry* entries);
  // The entries the latest SetDeviceList dropped or replaced.
  std::vector<TDevicePtr> RemovedEntries() const;

  // Stores a new spectrum for the device; its entry id, 0 when no entry has the id or the record is
  // refused.
  int32_t SetSpectrum(int32_t deviceId, const LumetraSpectrumRecord& spectrum);
  int32_t SetSpectrum(int32_t deviceId, const PlugSpectrumType& spectrum);

  bool DarkValid(int32_t deviceId) const;
  bool ReferenceValid(int32_t deviceId) const;
  bool AllDarkValid() const;
  bool AllReferenceValid() const;

  // Overwrites the tag from position min(length, 5) with random digits until no entry's merge-group
  // name equals it.
  void MakeGroupTagUnique(std::array<char, kMergeGroupNameLength>& tag) const;

  // Parameter setters (device parameter kinds 1 to 512); nothing for an unknown id. The last four
  // invoke the change event with the entry as sender.
  void SetLineColor(int32_t deviceId, int32_t colour);
  void SetDeviceConfig(int32_t deviceId, const DeviceConfigType& config);
  void SetIdentity(int32_t deviceId, const OspIdentityType& identity);
  void SetMergeInfo(int32_t deviceId, const TMergeInfo& info);
  void SetReferenceState(int32_t deviceId, uint8_t state);
  void SetDarkState(int32_t deviceId, uint8_t state);
  void SetActive(int32_t deviceId, bool active);
  void SetMultiplexed(int32_t deviceId, bool multiplexed);

  // Set by the host object while the program measures; read by the windows.
  bool Measuring() const { return m_Measuring.load(); }
  void SetMeasuring(bool on) { m_Measuring.store(on); }

  // GUI thread: raised by the four state setters with the changed TDevice as sender.
  TNotifyList OnChange;

 private:
  TDevicePtr FindByIdLocked(int32_t deviceId) const;
  void Changed(const TDevicePtr& device);

  mutable std::recursive_mutex m_Lock;
  int m_AddedCount = 0;
  std::vector<TDevicePtr> m_Entries;
  std::vector<TDevicePtr> m_Removed;
  std::atomic<bool> m_Measuring{false};
};

}  // namespace lumetra8
