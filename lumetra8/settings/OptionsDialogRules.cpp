/*
 * Turns choices from the options dialog and lists read from settings files into changes on the
 * device manager, the options record and a program-wide merge-group list. Devices are found
 * through the manager when needed, by serial or by walking its list, and their kind is tested
 * before a cast to a spectrometer class. Numbers and group names are clamped or shortened before
 * they are stored, and indexes are checked against the entries in use. InstallOptionsListHooks
 * connects the accessory and merge-group lists to loading and saving of options, so it has to run
 * before the first load that should fill them.
 */
#include "settings/OptionsDialogRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "SharedSource/DebugLog.h"
#include "devices/DeviceManager.h"
#include "devices/HWDevice.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/MergeGroups.h"
#include "settings/Options.h"
#include "devices/ScopeDeviceBase.h"
#include "SharedSource/TextHelpers.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {

namespace {

// Both list loaders compare this text exactly with the "Version" entry under the selected root. A
// missing entry reads as "0", fails the comparison and leaves the current list as it was.
constexpr const char* kListVersion = "8.1";

// `prefix` must be empty or already end in a backslash, since none is added here. Prefix "A\" with
// index 2 and "DevType" gives "A\Devices\Device2\DevType". Loading and saving share this function,
// which keeps their key layouts the same.
std::string DeviceKey(const std::string& prefix, int32_t index, const char* name) {
  return prefix + "Devices\\Device" + std::to_string(index) + "\\" + name;
}

// The kind test is what permits the static_cast, which checks nothing itself. The list is walked
// by position, so `visit` must not add or remove devices, or entries could be passed over.
template <class Visit>
void ForEachSpectrometer(TDeviceManager& manager, Visit visit) {
  for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
    TDeviceBase* device = manager.GetDevice(i);
    if (device != nullptr && IsSpectrometerKind(device->Kind)) visit(static_cast<TScopeDeviceBase&>(*device));
  }
}

}  // namespace

bool IsSpectrometerKind(DeviceKind kind) {
  return kind == kDeviceKindLibrarySpectrometer || kind == kDeviceKindSimulatedSpectrometer;
}

// --- Devices held by the dialog -----------------------------------------------------------------------

THeldDevice::THeldDevice(const TDeviceBase& device) : m_Serial(device.Serial()) {}

// An empty serial means nothing is held and is answered without a log line; a serial that is set
// but no longer listed is logged. Keep the THeldDevice rather than the returned pointer across
// anything that can change the device list.
TDeviceBase* THeldDevice::Resolve(TDeviceManager& manager, const char* use) const {
  if (m_Serial.empty()) return nullptr;
  TDeviceBase* device = manager.FindDeviceBySerial(m_Serial);
  if (device == nullptr) WriteDebugLog(std::string(use) + ": device " + m_Serial + " is gone, skipped");
  return device;
}

bool ApplyTriggerChoice(TDeviceManager& manager, const TTriggerChoice& choice) {
  TDeviceBase* device = choice.Device.Resolve(manager, "External trigger");
  if (device == nullptr || !IsSpectrometerKind(device->Kind)) return false;
  auto& scope = static_cast<TScopeDeviceBase&>(*device);
  scope.SetExternalTrigger(choice.Enabled);
  // The dialog's number is limited to 1..32767 before the device sees it: 0 becomes 1 and 40000
  // becomes 32767.
  scope.ScansPerTrigger = ClampScansPerTrigger(choice.ScansPerTrigger);
  // Only 1 selects level; any other value, such as 7, is passed on as 0.
  scope.SetExternalTriggerType(choice.Type == 1 ? 1 : 0);
  return true;
}

bool AnyTriggerEnabled(const std::vector<TTriggerChoice>& choices) {
  return std::any_of(choices.begin(), choices.end(), [](const TTriggerChoice& c) { return c.Enabled; });
}

bool ApplyPinItems(TDeviceManager& manager, const THeldDevice& held, const std::array<int32_t, 3>& items) {
  TDeviceBase* device = held.Resolve(manager, "Digital input");
  if (device == nullptr || device->Kind != kDeviceKindLibrarySpectrometer) return false;
  auto& hw = static_cast<THWDevice&>(*device);
  // The actions must be stored before ApplySettings runs, because that call receives no pin values
  // of its own.
  hw.DigitalInOpts = PinActionsFromItems(items);
  hw.ApplySettings(true);
  return true;
}

// --- Accessories -------------------------------------------------------------------------------------

bool IsAccessoryKind(int32_t kind) { return kind >= kDeviceKindMotorMultiplexer && kind <= kDeviceKindBeamSplitter; }

// The inline switch and the dual-shutter switch share a prefix and therefore one number sequence:
// with MUXFOS000 taken by one kind, the next serial generated for the other is MUXFOS001. The
// empty default is what makes GenerateAccessorySerial refuse other kinds.
std::string AccessorySerialPrefix(int32_t kind) {
  switch (kind) {
    case kDeviceKindMotorMultiplexer:
      return "MUXFOM";
    case kDeviceKindInlineSwitch:
    case kDeviceKindDualShutterSwitch:
      return "MUXFOS";
    case kDeviceKindAbsorbanceSwitch:
      return "ABSORB";
    case kDeviceKindBeamCombiner:
      return "BEAMCO";
    case kDeviceKindBeamSplitter:
      return "BEAMSP";
    default:
      return {};
  }
}

std::string GenerateAccessorySerial(int32_t kind, const std::function<bool(const std::string&)>& taken) {
  const std::string prefix = AccessorySerialPrefix(kind);
  if (prefix.empty()) return {};
  // Ten characters hold the prefix and up to four digits; past 9999 there is no serial left.
  for (int n = 0; n <= 9999; ++n) {
    char digits[8];
    // The precision pads to at least three digits but does not cut longer numbers: 7 gives "007"
    // and 1000 gives "1000". The buffer has room for four digits and the terminator.
    std::snprintf(digits, sizeof digits, "%.3d", n);
    std::string serial = prefix + digits;
    // An empty `taken` function counts as nothing being taken, so the first candidate, ending in
    // "000", is returned.
    if (!taken || !taken(serial)) return serial;
  }
  return {};
}

std::string GenerateAccessorySerial(TDeviceManager& manager, int32_t kind) {
  return GenerateAccessorySerial(
      kind, [&](const std::string& serial) { return manager.FindDeviceBySerial(serial) != nullptr; });
}

OspIdentityType AccessoryIdentity(const std::string& serial, const std::string& friendlyName) {
  OspIdentityType identity{};
  CopyToFixedText(serial, identity.m_SerialNumber);
  CopyToFixedText(friendlyName.empty() ? serial : friendlyName, identity.m_UserFriendlyName);
  return identity;
}

TDeviceBase* AddAccessory(TDeviceManager& manager, int32_t kind, const std::string& serial,
                          const std::string& friendlyName) {
  if (!IsAccessoryKind(kind) || serial.empty()) return nullptr;
  // The search goes by kind and not by serial, so a second multiplexer is refused even under an
  // unused serial such as MUXFOM001.
  if (kind == kDeviceKindMotorMultiplexer) {
    for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
      const TDeviceBase* device = manager.GetDevice(i);
      if (device != nullptr && device->Kind == kDeviceKindMotorMultiplexer) {
        ShowUserMessage(kSecondMultiplexerMessage);
        return nullptr;
      }
    }
  }
  return manager.AddDeviceAndUpdate(static_cast<DeviceKind>(kind), AccessoryIdentity(serial, friendlyName), nullptr, 0);
}

void LoadAccessories(TDeviceManager& manager, const std::filesystem::path& fileName, const std::string& root,
                     const std::string& prefixIn) {
  if (!FileExists(fileName)) return;
  const std::string prefix = WithTrailingBackslash(prefixIn);
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  if (xml.ReadString("Version", "0") != kListVersion) return;
  const int32_t stored = xml.ReadInteger(prefix + "Devices\\NumberOf", 0);
  if (stored > kMaxStoredAccessories) {
    WriteDebugLog("Accessory list: " + std::to_string(stored) + " entries stored, only the first " +
                  std::to_string(kMaxStoredAccessories) + " read");
  }
  // The count comes from a file, so it is bounded on both sides: -5 reads nothing and 300 reads
  // the first 256 entries.
  const int32_t count = std::clamp(stored, 0, kMaxStoredAccessories);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t kind = xml.ReadInteger(DeviceKey(prefix, i, "DevType"), -1);
    const std::string serial = xml.ReadString(DeviceKey(prefix, i, "SerialNumber"), "");
    const std::string name = xml.ReadString(DeviceKey(prefix, i, "UserFriendlyName"), "");
    if (serial.empty() || !IsAccessoryKind(kind)) {
      WriteDebugLog("Accessory list: entry " + std::to_string(i) + " skipped (serial \"" + serial + "\", kind " +
                    std::to_string(kind) + ")");
      continue;
    }
    const OspIdentityType identity = AccessoryIdentity(serial, name);
    // Compare by the serial as the device will hold it, cut to its field.
    if (manager.FindDeviceBySerial(FixedTextToUtf8(identity.m_SerialNumber)) != nullptr) continue;
    manager.AddDeviceAndUpdate(static_cast<DeviceKind>(kind), identity, nullptr, 0);
  }
  manager.UpdateDeviceList();
}

bool SaveAccessories(TDeviceManager& manager, const std::filesystem::path& fileName, const std::string& root,
                     const std::string& prefixIn) {
  if (!FileExists(fileName)) return true;
  const std::string prefix = WithTrailingBackslash(prefixIn);
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  // `index` numbers the written accessories while `i` walks all devices. For a list of
  // spectrometer, splitter, switch, the splitter becomes Device0 and the switch Device1, leaving
  // no gaps for the loader to trip over.
  int32_t index = 0;
  for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
    const TDeviceBase* device = manager.GetDevice(i);
    if (device == nullptr || !IsAccessoryKind(device->Kind)) continue;
    xml.WriteString(DeviceKey(prefix, index, "SerialNumber"), device->Serial());
    xml.WriteString(DeviceKey(prefix, index, "UserFriendlyName"), device->FriendlyNameText());
    xml.WriteInteger(DeviceKey(prefix, index, "DevType"), device->Kind);
    ++index;
  }
  // The count is known only after the loop. LoadAccessories reads no entry at or beyond it, so
  // anything left in the file from a longer list is ignored.
  xml.WriteInteger(prefix + "Devices\\NumberOf", index);
  return xml.Save();
}

// --- Merge groups ------------------------------------------------------------------------------------

std::vector<std::string> TMergeGroupList::Names() const {
  std::vector<std::string> names;
  names.reserve(m_Entries.size());
  for (const TMergeGroupEntry& entry : m_Entries) names.push_back(entry.Name);
  return names;
}

int32_t TMergeGroupList::IndexOf(const std::string& name) const {
  for (std::size_t i = 0; i < m_Entries.size(); ++i) {
    if (m_Entries[i].Name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

// Shortening comes before the lookup so that names are compared in the form in which they are
// stored. Two long names that shorten to the same text share one entry, and the second call
// returns the index of the first.
int32_t TMergeGroupList::Add(const std::string& nameIn) {
  const std::string name = ShortenMergeGroupName(nameIn);
  if (name.empty()) return -1;
  if (const int32_t index = IndexOf(name); index >= 0) return index;
  m_Entries.push_back({name, false, false});
  return static_cast<int32_t>(m_Entries.size()) - 1;
}

// Later entries move down by one, so indexes above the removed one that a caller still holds are
// out of date. An index outside the list is ignored.
void TMergeGroupList::Remove(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(m_Entries.size())) return;
  m_Entries.erase(m_Entries.begin() + index);
}

void TMergeGroupList::SetChecked(int32_t index, bool checked) {
  if (index < 0 || index >= static_cast<int32_t>(m_Entries.size())) return;
  m_Entries[static_cast<std::size_t>(index)].Checked = checked;
}

// Entries are rebuilt through Add, which keeps the list free of empty and repeated names but also
// resets the tick and enabled state. Sync has to run afterwards to restore them for groups that
// spectrometers carry.
void TMergeGroupList::Replace(const std::vector<std::string>& names) {
  m_Entries.clear();
  for (const std::string& name : names) Add(name);
}

void TMergeGroupList::Sync(TDeviceManager& manager) {
  for (const std::string& name : manager.GetMergeGroupNames()) {
    const int32_t index = Add(name);
    if (index < 0) continue;
    // The reference is taken after Add because adding can reallocate the vector and would leave an
    // earlier reference dangling.
    TMergeGroupEntry& entry = m_Entries[static_cast<std::size_t>(index)];
    entry.Checked = manager.IsMergeGroupActive(entry.Name);
    // A group with a single member is listed but cannot be ticked; the second member enables it.
    entry.Enabled = manager.MergeGroupMemberCount(entry.Name) >= 2;
  }
}

TMergeGroupList& ProgramMergeGroups() {
  // Constructed on the first call and shared by every caller, so changes made through this
  // reference are what the save hook writes.
  static TMergeGroupList list;
  return list;
}

void LoadMergeGroups(TMergeGroupList& list, const std::filesystem::path& fileName, const std::string& root,
                     const std::string& prefix) {
  if (!FileExists(fileName)) return;
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  if (xml.ReadString("Version", "0") != kListVersion) return;
  std::vector<std::string> names;
  xml.ReadStrings(WithTrailingBackslash(prefix) + "Options\\MergeGroups", names);
  list.Replace(names);
}

bool SaveMergeGroups(const TMergeGroupList& list, const std::filesystem::path& fileName, const std::string& root,
                     const std::string& prefix) {
  if (!FileExists(fileName)) return true;
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  xml.WriteStrings(WithTrailingBackslash(prefix) + "Options\\MergeGroups", list.Names());
  return xml.Save();
}

// Each accessory hook keeps its own copy of the `manager` function and calls it on every run
// instead of holding a device manager pointer. A manager created later is therefore picked up, and
// one that has gone is noticed, provided the function then answers null.
void InstallOptionsListHooks(std::function<TDeviceManager*()> manager) {
  MergeGroupOptionsHook().Load = [](const std::filesystem::path& file, const std::string& root,
                                    const std::string& prefix) {
    LoadMergeGroups(ProgramMergeGroups(), file, root, prefix);
  };
  MergeGroupOptionsHook().Save = [](const std::filesystem::path& file, const std::string& root,
                                    const std::string& prefix) {
    return SaveMergeGroups(ProgramMergeGroups(), file, root, prefix);
  };
  AccessoryOptionsHook().Load = [manager](const std::filesystem::path& file, const std::string& root,
                                          const std::string& prefix) {
    if (TDeviceManager* m = manager ? manager() : nullptr) LoadAccessories(*m, file, root, prefix);
  };
  AccessoryOptionsHook().Save = [manager](const std::filesystem::path& file, const std::string& root,
                                          const std::string& prefix) {
    TDeviceManager* m = manager ? manager() : nullptr;
    // Having no manager counts as success, because there are no accessories to write and the save
    // should not be reported as failed.
    return m == nullptr || SaveAccessories(*m, file, root, prefix);
  };
}

// The checks use the shortened text, since that is what the list would store. A name that differs
// from a listed group only in the part cut off is refused.
std::string AcceptNewGroupName(TDeviceManager& manager, const TMergeGroupList& list, const std::string& typed) {
  std::string name = ShortenMergeGroupName(typed);
  if (name.empty() || list.IndexOf(name) >= 0) return {};
  for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
    const TDeviceBase* device = manager.GetDevice(i);
    if (device != nullptr && device->Serial() == name) return {};
  }
  return name;
}

// --- Measurement delays ------------------------------------------------------------------------------

namespace {

// The limit is the number of steps in use, not the table size: with three steps, indexes 0 to 2
// give a pointer and 3 gives null. The stored count is clamped first because it may be out of
// range. The editing functions below rely on this check.
TDelayStep* StepAt(OptionsRecordType& o, int32_t index) {
  if (index < 0 || index >= ClampDelayNrSteps(o.DelaysNrSteps)) return nullptr;
  return &o.DelaySteps[static_cast<std::size_t>(index)];
}

}  // namespace

bool CanAddDelayStep(const OptionsRecordType& o) { return o.DelaysNrSteps < kMaxEditableDelaySteps; }

bool AddDelayStep(OptionsRecordType& o) {
  // The count is used as an array index below, so a negative one has to become 0 first.
  o.DelaysNrSteps = std::clamp(o.DelaysNrSteps, 0, kMaxEditableDelaySteps);
  if (!CanAddDelayStep(o)) return false;
  o.DelaySteps[static_cast<std::size_t>(o.DelaysNrSteps)] = kNewDelayStep;
  ++o.DelaysNrSteps;
  return true;
}

void DeleteDelayStep(OptionsRecordType& o, int32_t index) {
  if (StepAt(o, index) == nullptr) return;
  const int32_t count = ClampDelayNrSteps(o.DelaysNrSteps);
  // Closes the gap by moving the later steps down. With four steps and index 1, steps 2 and 3 move
  // to 1 and 2 and the count becomes 3. For the last step the moved range is empty and only the
  // count changes.
  std::move(o.DelaySteps.begin() + index + 1, o.DelaySteps.begin() + count, o.DelaySteps.begin() + index);
  o.DelaysNrSteps = count - 1;
}

void MoveDelayStepUp(OptionsRecordType& o, int32_t index) {
  if (index < 1 || StepAt(o, index) == nullptr) return;
  std::swap(o.DelaySteps[static_cast<std::size_t>(index)], o.DelaySteps[static_cast<std::size_t>(index - 1)]);
}

void MoveDelayStepDown(OptionsRecordType& o, int32_t index) {
  // The second test stops the last step in use from being swapped with an unused slot. The first
  // test runs before it, so `index + 1` is computed only for a valid index and cannot overflow.
  if (StepAt(o, index) == nullptr || StepAt(o, index + 1) == nullptr) return;
  std::swap(o.DelaySteps[static_cast<std::size_t>(index)], o.DelaySteps[static_cast<std::size_t>(index + 1)]);
}

// Only the count is reset; the slots keep their old values. That does no harm because AddDelayStep
// overwrites a slot before counting it.
void ClearDelaySteps(OptionsRecordType& o) { o.DelaysNrSteps = 0; }

void TakeDelayProgramme(OptionsRecordType& to, const OptionsRecordType& from) {
  to.DelaySteps = from.DelaySteps;
  to.DelaysNrSteps = from.DelaysNrSteps;
  to.DelaysUseLoops = from.DelaysUseLoops;
  to.DelaysInfiniteLoops = from.DelaysInfiniteLoops;
  to.DelaysIncludeIntegrationTime = from.DelaysIncludeIntegrationTime;
}

void SetDelayStepDelay(OptionsRecordType& o, int32_t index, int32_t ms) {
  if (TDelayStep* step = StepAt(o, index)) step->Delay = std::max(ms, 0);
}

void SetDelayStepIntegrationTime(OptionsRecordType& o, int32_t index, double ms) {
  TDelayStep* step = StepAt(o, index);
  if (step == nullptr) return;
  // The isfinite test is needed because NaN compares false with everything and would pass the `<`
  // test. Infinity also ends up at the minimum here, not at the upper limit below.
  if (!std::isfinite(ms) || ms < kMinDelayStepIntegrationMs) ms = kMinDelayStepIntegrationMs;
  step->IntegrationTime = static_cast<float>(std::min(ms, 1.0e9));
}

void SetDelayStepMeasurements(OptionsRecordType& o, int32_t index, int32_t count) {
  if (TDelayStep* step = StepAt(o, index)) step->NrMeasurements = std::max(count, 1);
}

// --- File names --------------------------------------------------------------------------------------

namespace {

// The one mapping from item number to field, used for both reading and writing. The pointer refers
// into `o`, and an unknown item gives null.
bool* NameFlag(TFileNameOptions& o, int32_t item) {
  switch (item) {
    case kNameExperiment:
      return &o.UseName;
    case kNameCaption:
      return &o.UseCaption;
    case kNameUserText:
      return &o.UseFixedText;
    case kNameDate:
      return &o.AddDate;
    case kNameTime:
      return &o.AddTime;
    default:
      return nullptr;
  }
}

}  // namespace

bool NameOptionItem(const TFileNameOptions& options, int32_t item) {
  // The const_cast only allows NameFlag to be reused; the flag is read here and not written.
  bool* flag = NameFlag(const_cast<TFileNameOptions&>(options), item);
  return flag != nullptr && *flag;
}

void ClickNameOptionItem(TFileNameOptions& o, int32_t item, bool ticked) {
  bool* flag = NameFlag(o, item);
  if (flag == nullptr) return;
  *flag = ticked;
  // Relies on the three name sources being the first, consecutive values of TNameOptionItem. Date
  // and time come after them and are ticked independently, so reordering the enum would break this
  // rule.
  if (item <= kNameUserText && ticked) {
    for (int32_t other = kNameExperiment; other <= kNameUserText; ++other) {
      if (other != item) *NameFlag(o, other) = false;
    }
  }
  // Unticking the caption while it is the only source ticks the experiment name, and unticking the
  // experiment name itself ticks it again at once. The test also runs after a date or time click,
  // so options that arrived with no source are corrected then.
  if (!o.UseName && !o.UseCaption && !o.UseFixedText) o.UseName = true;
}

// --- LIBS --------------------------------------------------------------------------------------------

std::array<bool, 3> AvailableLibsModes(TDeviceManager& manager) {
  // Starting from all true and combining with AND means one library spectrometer without a mode
  // removes it for all. Simulated spectrometers are passed over and do not restrict the choice.
  std::array<bool, 3> modes{true, true, true};
  for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
    TDeviceBase* device = manager.GetDevice(i);
    if (device == nullptr || device->Kind != kDeviceKindLibrarySpectrometer) continue;
    auto& hw = static_cast<THWDevice&>(*device);
    modes[0] = modes[0] && hw.LibsControlsLaser();
    modes[1] = modes[1] && hw.LibsFollowsLaser();
    modes[2] = modes[2] && hw.LibsFollowsPrescan();
  }
  return modes;
}

int32_t LibsModeButtonFor(uint8_t mode, const std::array<bool, 3>& available) {
  switch (mode) {
    case 0:
      // With modes {false, true, true}, a stored 0 gives button 1. Modes 1 and 2 have no such
      // substitute and give -1 when they are not offered.
      if (available[0]) return 0;
      return available[1] ? 1 : -1;
    case 1:
      return available[1] ? 1 : -1;
    case 2:
      return available[2] ? 2 : -1;
    default:
      return -1;
  }
}

uint8_t LibsModeFromButtons(const std::array<bool, 3>& ticked, const std::array<bool, 3>& available) {
  for (uint8_t mode = 0; mode < 3; ++mode) {
    // A ticked button counts only if its mode is offered: ticks {true, true, false} with {false,
    // true, true} available give mode 1.
    if (ticked[mode] && available[mode]) return mode;
  }
  return 255;
}

// --- External trigger ---------------------------------------------------------------------------------

int32_t ClampScansPerTrigger(int64_t scans) {
  // Clamping happens in 64 bits before the narrowing cast, so 5000000000 becomes 32767 instead of
  // a wrapped value.
  return static_cast<int32_t>(std::clamp<int64_t>(scans, 1, kMaxScansPerTriggerOption));
}

bool HasSingleScanTriggerBoard(TDeviceManager& manager) {
  bool found = false;
  ForEachSpectrometer(manager, [&](TScopeDeviceBase& scope) { found = found || scope.m_BoardCode == "0669"; });
  return found;
}

bool WantsTriggerFrame(const TDeviceBase& device) {
  // This test must come first: DeviceLinkMode is read through a cast that is valid only for
  // spectrometers.
  if (!IsSpectrometerKind(device.Kind)) return false;
  const uint8_t link = static_cast<const TScopeDeviceBase&>(device).DeviceLinkMode;
  return link == 0 || link == 1;
}

bool ScansPerTriggerFixed(std::string_view boardCode, bool singleScanTrigger) {
  return singleScanTrigger && boardCode == "0669";
}

std::string TriggerConflictMessage(TDeviceManager& manager, const TScopeDeviceBase& device) {
  if (manager.DualShutterUsingPort(0, device.Identity) == 0) return {};
  return std::string("Warning: the ") + kDeviceKindNames[kDeviceKindDualShutterSwitch] +
         " uses an I/O channel for shutter 1 that conflicts with this option.\r\n"
         "Please select another I/O channel before using this option.";
}

bool DelaysEnabledAfterOk(bool useDelaysTicked, bool anyTriggerEnabled) {
  return useDelaysTicked && !anyTriggerEnabled;
}

// --- Other options -----------------------------------------------------------------------------------

bool AnyNonLinearityCapable(TDeviceManager& manager) {
  bool capable = false;
  ForEachSpectrometer(
      manager, [&](TScopeDeviceBase& scope) { capable = capable || scope.GetNonLinearityOptions().NLAvailable != 0; });
  return capable;
}

bool NonLinearityOption(bool requested, bool capable) { return requested && capable; }

bool ApplySaveFolder(OptionsRecordType& o, const std::string& text) {
  std::error_code ec;
  // With the error_code overload, a path that cannot be queried gives false instead of a
  // filesystem exception.
  if (text.empty() || !std::filesystem::is_directory(std::filesystem::path(text), ec)) return false;
  std::string folder = text;
  // Either separator is accepted as an ending, so "data\" stays as it is and "data" becomes
  // "data/". `back()` is valid because empty text was refused above.
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  o.SavePeriodicallyFolder = folder;
  return true;
}

// Item 0 is action 0 on every pin, while items 1 and 2 map to a separate pair per pin: 1 and 2 on
// the first, 3 and 4 on the second, 5 and 6 on the third. Items {1, 2, 1} give {1, 4, 5}, and a
// negative item, such as a list's -1 for no selection, counts as 0.
std::array<uint8_t, 3> PinActionsFromItems(const std::array<int32_t, 3>& items) {
  const auto item = [](int32_t value) { return std::clamp(value, 0, 2); };
  return {static_cast<uint8_t>(item(items[0])), static_cast<uint8_t>(item(items[1]) == 0 ? 0 : item(items[1]) + 2),
          static_cast<uint8_t>(item(items[2]) == 0 ? 0 : item(items[2]) + 4)};
}

// Reverses PinActionsFromItems: {1, 4, 5} gives {1, 2, 1}. A stored action outside a pin's own
// pair is clamped to a valid item, so 1 on the second pin gives 1 - 2 = -1 and then 0. Change both
// offsets together with those above.
std::array<int32_t, 3> ItemsFromPinActions(const std::array<uint8_t, 3>& actions) {
  const auto item = [](int32_t value) { return std::clamp(value, 0, 2); };
  return {item(actions[0]), actions[1] == 0 ? 0 : item(actions[1] - 2), actions[2] == 0 ? 0 : item(actions[2] - 4)};
}

}  // namespace lumetra8
