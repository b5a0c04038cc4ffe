#pragma once
// What the global options dialog and its frames decide, without widgets: accessory serials and the
// accessory list in settings files, the merge-group list, measurement-delay step editing, the file-name
// source rule, which LIBS modes the listed spectrometers allow, and the external-trigger rules. The
// dialog shows and edits; these decide. GUI thread only.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/DeviceBase.h"
#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

class TDeviceManager;
class TScopeDeviceBase;

// --- Devices held by the dialog -----------------------------------------------------------------------

// A device a frame, row or list entry shows, held by its serial: a USB removal can delete the object
// while a modal window is open, so every use looks it up again.
class THeldDevice {
 public:
  THeldDevice() = default;
  explicit THeldDevice(const TDeviceBase& device);
  explicit THeldDevice(std::string serial) : m_Serial(std::move(serial)) {}
  const std::string& Serial() const { return m_Serial; }
  bool Empty() const { return m_Serial.empty(); }
  // The listed device with the serial; null, with a debug-log line naming `use`, when it has gone.
  TDeviceBase* Resolve(TDeviceManager& manager, const char* use) const;

 private:
  std::string m_Serial;
};

// What one external-trigger frame holds for its spectrometer when OK applies it.
struct TTriggerChoice {
  THeldDevice Device;
  bool Enabled = false;
  uint8_t Type = 0;  // 0 edge, 1 level
  int32_t ScansPerTrigger = 1;
};
// Applies the choice to its spectrometer (the type and scans only where the device has them); false,
// logged, when the device has gone.
bool ApplyTriggerChoice(TDeviceManager& manager, const TTriggerChoice& choice);
bool AnyTriggerEnabled(const std::vector<TTriggerChoice>& choices);
// Stores the digital-input pins' list items as the hardware spectrometer's actions and saves its
// settings; false, logged, when the device has gone or is not a hardware spectrometer.
bool ApplyPinItems(TDeviceManager& manager, const THeldDevice& device, const std::array<int32_t, 3>& items);

// A spectrometer of the device library or the simulated one: the devices that scan.
bool IsSpectrometerKind(DeviceKind kind);

// --- Accessories -------------------------------------------------------------------------------------

// The kinds a user may declare: the multiplexer, the switches, the combiner and the splitter.
bool IsAccessoryKind(int32_t kind);
// The serial prefix of an accessory kind ("MUXFOM", "MUXFOS", ...); empty for any other kind.
std::string AccessorySerialPrefix(int32_t kind);
// The first free serial of the kind: prefix + "000", "001", ... skipping every serial `taken` reports.
// Empty for a kind that is not an accessory.
std::string GenerateAccessorySerial(int32_t kind, const std::function<bool(const std::string&)>& taken);
std::string GenerateAccessorySerial(TDeviceManager& manager, int32_t kind);
// The identity record handed to the device manager: both texts in Windows-1252, cut to their fields.
// An empty name becomes the serial.
OspIdentityType AccessoryIdentity(const std::string& serial, const std::string& friendlyName);

inline constexpr const char* kSecondMultiplexerMessage =
    "This Lumetra version only supports a single Fiber Optic Multiplexer!";
// Declares an accessory. A second motorised multiplexer is refused with its message (shown to the
// user) and anything but an accessory kind adds nothing; both answer null.
TDeviceBase* AddAccessory(TDeviceManager& manager, int32_t kind, const std::string& serial,
                          const std::string& friendlyName);

// The most accessories a settings file may declare; a larger count is a damaged file.
inline constexpr int32_t kMaxStoredAccessories = 256;
// Re-creates the declared accessories of a settings file whose "Version" is "8.1". Entries whose serial
// is listed already stay as they are; entries with an empty serial or a kind that is no accessory are
// skipped and logged, so a file never creates spectrometers, channels or simulated devices.
void LoadAccessories(TDeviceManager& manager, const std::filesystem::path& fileName, const std::string& root,
                     const std::string& prefix);
// Writes the listed accessories into an existing file (a missing one gets nothing: true). False when
// the write failed; the file then holds what it held before.
bool SaveAccessories(TDeviceManager& manager, const std::filesystem::path& fileName, const std::string& root,
                     const std::string& prefix);

// --- Merge groups ------------------------------------------------------------------------------------

// The merge frame's group list: names (each at most ten characters, none empty, none twice) with the
// tick (group active) and whether the entry can be ticked (at least two members).
struct TMergeGroupEntry {
  std::string Name;
  bool Checked = false;
  bool Enabled = false;
};

class TMergeGroupList {
 public:
  const std::vector<TMergeGroupEntry>& Entries() const { return m_Entries; }
  std::vector<std::string> Names() const;
  int32_t IndexOf(const std::string& name) const;
  // Shortens the name; adds it (unticked, disabled) when it is neither empty nor listed. Answers the
  // index of the name's entry, or -1 for an empty name.
  int32_t Add(const std::string& name);
  void Remove(int32_t index);
  void SetChecked(int32_t index, bool checked);
  // Replaces the entries with the names, shortened, without empty and repeated ones.
  void Replace(const std::vector<std::string>& names);
  // Adds the groups the spectrometers carry and sets every carried group's tick and enabled state from
  // the manager; names no spectrometer carries keep their state.
  void Sync(TDeviceManager& manager);

 private:
  std::vector<TMergeGroupEntry> m_Entries;
};

// The list the options' merge-group hook loads into and saves from.
TMergeGroupList& ProgramMergeGroups();

// "Options\MergeGroups" of a settings file whose "Version" is "8.1" into the list (other files leave it
// as it is); saving writes the list's names into an existing file (a missing one gets nothing: true).
void LoadMergeGroups(TMergeGroupList& list, const std::filesystem::path& fileName, const std::string& root,
                     const std::string& prefix);
bool SaveMergeGroups(const TMergeGroupList& list, const std::filesystem::path& fileName, const std::string& root,
                     const std::string& prefix);

// Fills the options' two list hooks: the merge groups of `ProgramMergeGroups()` and the accessories of
// the manager `manager` answers at the time of each load or save (null: nothing happens).
void InstallOptionsListHooks(std::function<TDeviceManager*()> manager);

// A new group name as the user typed it: shortened; empty, a listed device's serial or a listed group
// gives an empty answer (ignored without a message).
std::string AcceptNewGroupName(TDeviceManager& manager, const TMergeGroupList& list, const std::string& typed);

// --- Measurement delays ------------------------------------------------------------------------------

// The dialog offers one step fewer than the table holds.
inline constexpr int32_t kMaxEditableDelaySteps = OptionsRecordType::kMaxDelaySteps - 1;
inline constexpr TDelayStep kNewDelayStep{100, 50.0f, 1};
inline constexpr int32_t kMaxDelayStepMs = 2147483647;
inline constexpr double kMinDelayStepIntegrationMs = 0.001;

bool CanAddDelayStep(const OptionsRecordType& options);
// Appends {100 ms, 50 ms, 1}; false (nothing changed) when the dialog's limit is reached.
bool AddDelayStep(OptionsRecordType& options);
// Each does nothing for an index outside the steps in use (or at the end it would move past).
void DeleteDelayStep(OptionsRecordType& options, int32_t index);
void MoveDelayStepUp(OptionsRecordType& options, int32_t index);
void MoveDelayStepDown(OptionsRecordType& options, int32_t index);
void ClearDelaySteps(OptionsRecordType& options);
// Typed values, limited as the editors limit them: delay >= 0 ms, measurements >= 1, integration time
// >= 0.001 ms. Nothing for an index outside the steps in use.
void SetDelayStepDelay(OptionsRecordType& options, int32_t index, int32_t ms);
void SetDelayStepIntegrationTime(OptionsRecordType& options, int32_t index, double ms);
void SetDelayStepMeasurements(OptionsRecordType& options, int32_t index, int32_t count);
// The steps, their count and the loop and integration-time switches of `from` into `to`; the loop count
// and the enabling are left to the caller, which reads them from their controls.
void TakeDelayProgramme(OptionsRecordType& to, const OptionsRecordType& from);

// --- File names --------------------------------------------------------------------------------------

// The five items of the auto-name group: experiment name, plug-in caption, user text, date, time.
enum TNameOptionItem : int32_t { kNameExperiment = 0, kNameCaption, kNameUserText, kNameDate, kNameTime };
bool NameOptionItem(const TFileNameOptions& options, int32_t item);
// A click on an item: the first three are one choice (ticking one unticks the others) and one of them
// is always ticked, the experiment name when none is left.
void ClickNameOptionItem(TFileNameOptions& options, int32_t item, bool ticked);

// --- LIBS --------------------------------------------------------------------------------------------

// Which of the three LIBS modes every listed hardware spectrometer supports; all three with none.
std::array<bool, 3> AvailableLibsModes(TDeviceManager& manager);
// The mode button to tick for a stored mode, or -1: mode 0 falls back to mode 1 when 0 is not offered.
int32_t LibsModeButtonFor(uint8_t mode, const std::array<bool, 3>& available);
// The mode of the first offered and ticked button; 255 when there is none.
uint8_t LibsModeFromButtons(const std::array<bool, 3>& ticked, const std::array<bool, 3>& available);

// --- External trigger and single-scan trigger ---------------------------------------------------------

inline constexpr int32_t kMaxScansPerTriggerOption = 32767;
int32_t ClampScansPerTrigger(int64_t scans);
bool HasSingleScanTriggerBoard(TDeviceManager& manager);
// A spectrometer gets a trigger frame when it is one (hardware or simulated) and leads or runs alone.
bool WantsTriggerFrame(const TDeviceBase& device);
// The 16-bit start count has other meanings for -1 and -2, so a "0669" board in single-scan mode
// triggers one scan each time and its field is fixed at 1.
bool ScansPerTriggerFixed(std::string_view boardCode, bool singleScanTrigger);
// The warning that refuses enabling a trigger on a spectrometer whose output 0 drives a dual-shutter
// switch; empty when it may be enabled.
std::string TriggerConflictMessage(TDeviceManager& manager, const TScopeDeviceBase& device);
// The measurement delays are in use only when asked for and no spectrometer waits for a trigger.
bool DelaysEnabledAfterOk(bool useDelaysTicked, bool anyTriggerEnabled);

// --- Other options -----------------------------------------------------------------------------------

bool AnyNonLinearityCapable(TDeviceManager& manager);
// The stored non-linearity option: the request when a capable spectrometer is listed, else false.
bool NonLinearityOption(bool requested, bool capable);
// The periodic-save folder from its field: an existing directory gets a trailing separator and is
// stored (true); anything else is refused and the old folder kept (false).
bool ApplySaveFolder(OptionsRecordType& options, const std::string& text);

// The digital-input frame: the three pins' list items and the actions stored in the device.
std::array<uint8_t, 3> PinActionsFromItems(const std::array<int32_t, 3>& items);
std::array<int32_t, 3> ItemsFromPinActions(const std::array<uint8_t, 3>& actions);

}  // namespace lumetra8
