/*
 * Holds the state and control flow that spectrometer devices share: measuring settings, dark and
 * reference spectra, calibration, reflectance standards and automatic saving. Raw scans arrive in
 * m_MeasData; ValidateScopeData() converts them into m_Spectrum, the record that is saved, so a
 * value kept in both must be changed in both. A change that must not fall inside a scan goes
 * through BetweenScans(), which interrupts the measurement, carries out the queued work in the
 * order asked and lets measuring continue. The waits deliver GUI events, so these methods can be
 * entered again before an outer call has returned.
 */
#include "devices/ScopeDeviceBase.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "SharedSource/FileNames.h"
#include "SharedSource/GuiHelpers.h"
#include "atomicfile/AtomicFile.h"
#include "clock/Clock.h"
#include "SharedSource/DebugLog.h"
#include "devices/DeviceFiles.h"
#include "SharedSource/MergeGroups.h"
#include "SharedSource/NestedWait.h"
#include "SharedSource/NumberText.h"
#include "devices/ProgramServices.h"
#include "SharedSource/ReflectanceStandard.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {

namespace {

// The list starts with five sets and loading settings can only lengthen it, so indices 0 to 4
// exist from construction on.
constexpr int kInitialCalibrationSets = 5;
constexpr float kDefaultColorTemperatureK = 2850;
// Upper end of the accepted range when settings are loaded; a value outside 1..32767 leaves
// ScansPerTrigger as it was.
constexpr int32_t kMaxScansPerTrigger = 32767;
// Beyond twice the cycle time an outstanding result is not coming; this much more covers slow links.
constexpr auto kInterruptGrace = std::chrono::seconds(5);

// One hook serves every device of the program. Being a function-local static, it is constructed at
// first use and does not depend on the order in which other statics are initialised.
std::function<void(TScopeDeviceBase&)>& RestartHook() {
  static std::function<void(TScopeDeviceBase&)> hook;
  return hook;
}

// Start ticks and the automatic save schedule both come from here, so their differences stay on
// one time base even when the platform clock is replaced.
int64_t ClockMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::CurrentClock()->Now()).count();
}

// 471 lines "wavelength   value" in the C locale, each ended by CR LF.
bool WriteReflectanceTable(const std::string& fileName, const TReflectanceTable& table) {
  std::string text;
  text.reserve(table.size() * 20);
  for (size_t i = 0; i < table.size(); ++i) {
    std::string value = FormatFixed(table[i], 5, '.');
    if (value.size() < 7) value.insert(0, 7 - value.size(), ' ');
    // The wavelength follows from the row alone: row 0 is 150, row 10 is 200 and row 470, the
    // last, is 2500.
    text += std::to_string(150 + 5 * static_cast<int>(i)) + "   " + value + "\r\n";
  }
  std::string error;
  // The caller learns only that writing failed; the reason goes to the debug log.
  if (platform::WriteFileAtomically(fileName, text, &error)) return true;
  WriteDebugLog("Cannot write reflectance standard " + fileName + ": " + error);
  return false;
}

}  // namespace

TScopeDeviceBase::TScopeDeviceBase(const OspIdentityType& identity, DeviceKind kind)
    : TDeviceBase(identity, kind),
      m_CalibrationSets(kInitialCalibrationSets),
      m_DeviceConfig(std::make_unique<DeviceConfigType>()),
      m_DeviceConfigAsRead(std::make_unique<DeviceConfigType>()) {
  IsSpectrometer = true;
  m_MeasData.Identity = Identity;
  m_MeasData.ColorTemperature = kDefaultColorTemperatureK;
  m_Spectrum.Identity = Identity;
  m_Spectrum.ColorTemperature = kDefaultColorTemperatureK;
  // The same neutral white standard in two scales: 100 per wavelength row in the spectrum's table,
  // 1.0 per pixel in the measurement data.
  m_Spectrum.WhiteReflectance.fill(100.0f);
  m_Spectrum.DarkReflectance.fill(0.0f);
  m_MeasData.WhiteReflectanceFactor.fill(1.0);
  // A device can be constructed before the program services exist; the white file then has no
  // default name.
  if (HasProgramServices()) m_WhiteReflectanceFile = DefaultWhiteReflectanceFile().string();
}

TScopeDeviceBase::~TScopeDeviceBase() = default;

// Replaces the hook for all devices at once. An empty function is allowed: ContinueMeasurement()
// tests for it and then restarts nothing.
void TScopeDeviceBase::SetRestartMeasuringHook(std::function<void(TScopeDeviceBase&)> hook) {
  RestartHook() = std::move(hook);
}

// Both ends are inclusive, so a start equal to the stop is a valid range of one pixel. The bound
// is the capacity kMaxPixels, not the pixel count of the connected detector.
bool TScopeDeviceBase::MeasConfigRangeFits(const MeasConfigType& config) {
  return config.m_StopPixel < kMaxPixels && config.m_StopPixel >= config.m_StartPixel;
}

// The pixel count comes from the device configuration, while the per-pixel arrays have a fixed
// capacity. Loops over those arrays use this smaller value to stay inside them.
int32_t TScopeDeviceBase::PixelLimit() const {
  return std::min<int32_t>(m_DeviceConfig->m_Detector.m_NrPixels, kMaxPixels);
}

// Only stores the state. Callers raise OnDarkChanged themselves afterwards, so that listeners read
// the new state; the reference setter works the same way.
void TScopeDeviceBase::SetDarkState(uint8_t state) { m_DarkState = state; }
void TScopeDeviceBase::SetReferenceState(uint8_t state) { m_ReferenceState = state; }

// --- Configuration -------------------------------------------------------------------------------

void TScopeDeviceBase::RestoreDefaults() {
  ScansPerTrigger = 1;
  DriftSourceIdentity.clear();
  MasterIdentity.clear();
  // An empty name does not erase one that is already set; the serial number is taken only when
  // there is none.
  SetFriendlyName("");
}

float TScopeDeviceBase::GetIntegrationTime() { return m_ActiveConfig.m_IntegrationTime; }

void TScopeDeviceBase::SetIntegrationTime(float ms) {
  AssertGuiThread("TScopeDeviceBase::SetIntegrationTime");
  // Setting the value already in force must stay without effect, since going on would demote a
  // dark and reference that still fit.
  if (ms == m_ActiveConfig.m_IntegrationTime) return;
  m_ActiveConfig.m_IntegrationTime = ms;
  // The dark and reference were taken with the former exposure. The new time is stored first, so
  // listeners called from here on already read it.
  DemoteDarkAndReference();
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

// Steps down only what was measured in this session's terms: a saved dark becomes a loaded one, a
// measured reference becomes loaded or stray light. Other states stay and raise no event, and the
// spectra themselves are kept.
void TScopeDeviceBase::DemoteDarkAndReference() {
  if (m_DarkState == kDarkSaved) {
    SetDarkState(kDarkLoaded);
    TDelegateList::InvokeNotify(OnDarkChanged, this);
  }
  if (m_ReferenceState == kReferenceMeasured) {
    SetReferenceState(StrayLightActive() ? kReferenceStrayLight : kReferenceLoaded);
    TDelegateList::InvokeNotify(OnReferenceChanged, this);
  }
}

bool TScopeDeviceBase::GetDynamicDark() { return m_ActiveConfig.m_DarkCorrectionEnable == 1; }

void TScopeDeviceBase::SetDynamicDark(bool on) {
  AssertGuiThread("TScopeDeviceBase::SetDynamicDark");
  if (on == GetDynamicDark()) return;
  m_ActiveConfig.m_DarkCorrectionEnable = on ? 1 : 0;
  m_ActiveConfig.m_DarkForgetPercentage = 100;
  // The dark is dropped altogether here, not demoted as for a new integration time.
  // CheckDarkState() then tells its caller to skip until a dark is saved or loaded.
  SetDarkState(kDarkNone);
  TDelegateList::InvokeNotify(OnDarkChanged, this);
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

uint32_t TScopeDeviceBase::GetAverages() { return m_ActiveConfig.m_NrAverages; }

// Unlike a new integration time, a new number of averages leaves the dark and reference states
// alone. The event is raised even when the number is unchanged.
void TScopeDeviceBase::SetAverages(uint32_t n) {
  m_ActiveConfig.m_NrAverages = n;
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

uint16_t TScopeDeviceBase::GetSmoothingPixels() { return m_ActiveConfig.m_SmoothPixels; }

void TScopeDeviceBase::SetSmoothingPixels(uint16_t n) {
  m_ActiveConfig.m_SmoothPixels = n;
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

// With this default there is never a result to wait for, so InterruptMeasurement() returns false
// at once. A device that measures asynchronously has to override it.
bool TScopeDeviceBase::IsMeasurementComplete() { return true; }

// Takes the configuration whole or not at all: a refused pixel range changes nothing. On success
// the measurement data gets the same copy, and no parameter event is raised.
bool TScopeDeviceBase::SetMeasConfig(const MeasConfigType& config) {
  if (!MeasConfigRangeFits(config)) {
    WriteDebugLog(GetFriendlyName() + " - TScopeDeviceBase.SetMeasConfig > pixel range " +
                  std::to_string(config.m_StartPixel) + ".." + std::to_string(config.m_StopPixel) + " refused");
    return false;
  }
  m_ActiveConfig = config;
  m_MeasData.MeasConfig = config;
  return true;
}

void TScopeDeviceBase::SetStrayLightSettings(const StrayLightSettings& settings) {
  m_StrayLight = settings;
  m_MeasData.StrayLight = settings;
}

// More than a getter: availability is worked out anew from the detector's first fit coefficient,
// and the measurement data is brought up to date. A coefficient of 0.05 counts as not available,
// 0.5 or -0.5 as available.
NonLinearitySettings TScopeDeviceBase::GetNonLinearityOptions() {
  m_NonLinearity.NLAvailable = std::fabs(m_DeviceConfig->m_Detector.m_NonLinearityFit[0]) > 0.1 ? 1 : 0;
  m_MeasData.NonLinearity = m_NonLinearity;
  return m_NonLinearity;
}

void TScopeDeviceBase::SetNonLinearityOptions(int32_t packed) {
  // The enable flag is the second byte, so 0x0100 gives 1 and 0x0001 gives 0. The low byte is
  // ignored, because availability is derived from the detector in the call below.
  m_NonLinearity.NLEnabled = static_cast<uint8_t>((static_cast<uint32_t>(packed) >> 8) & 0xFF);
  GetNonLinearityOptions();
}

void TScopeDeviceBase::SetDeviceConfig(const DeviceConfigType& config) {
  *m_DeviceConfig = config;
  // Another configuration can mean another detector size, so the pixel count of the measurement
  // data must follow it.
  m_MeasData.PixelCount = static_cast<uint32_t>(PixelLimit());
}

// True means that tuning has settled, so with this default EndAutoConfigureIfDone() ends
// auto-configure at its first call after a complete measurement.
bool TScopeDeviceBase::AutoConfigureStep() { return true; }
void TScopeDeviceBase::SetShutterIfAvailable(bool) {}
void TScopeDeviceBase::ShowSettingsDialog() {}
// InterruptMeasurement() derives its time limit from this value, so an override has to return
// milliseconds that cover a real cycle.
int32_t TScopeDeviceBase::GetCycleTime() { return 999; }
void TScopeDeviceBase::ApplyChannelConfig(int32_t) {}

void TScopeDeviceBase::ResetScanCounters() {
  m_ScansReceived = 0;
  m_ScansRequested = 0;
}

int32_t TScopeDeviceBase::StartMeasurement(int32_t scanMode, int32_t) {
  AssertGuiThread("TScopeDeviceBase::StartMeasurement");
  m_ScanMode = scanMode;
  // While an interruption waits, a new start is refused; otherwise another round would begin under
  // that wait. The scan mode has been stored by then, even for a refused start.
  if (!IsActive() || m_InterruptRequested) return -3;
  m_StartTime = NowDateTime();
  m_StartTick = ClockMilliseconds();
  // Only the first start after SetAutoSaveCount() sets the origin of the schedule. Restarts after
  // an interruption find it set and leave the due times where they are.
  if (m_AutoSaveState != 0 && m_AutoSaveStartTick < 0) m_AutoSaveStartTick = m_StartTick;
  return 0;
}

bool TScopeDeviceBase::StartAutoConfigure(int32_t) {
  if (IsActive()) {
    m_AutoConfigureIteration = 0;
    m_AutoConfigurePeak = 0;
    // Taken only when none runs: a second ask while one tunes would take its trial setting for the user's.
    if (!m_AutoConfiguring) {
      m_AutoConfigureFromTime = m_ActiveConfig.m_IntegrationTime;
      m_AutoConfigureFromAverages = m_ActiveConfig.m_NrAverages;
    }
    m_AutoConfiguring = true;
    TDelegateList::InvokeNotify(OnAutoConfigureChanged, this);
    // Demoted once here, because the trial settings that follow go through SetTunedSetting(),
    // which does not demote.
    DemoteDarkAndReference();
  }
  return IsActive();
}

// Sets both values before the single event, so listeners never see a new time with the old
// averages.
void TScopeDeviceBase::SetTunedSetting(float ms, uint32_t averages) {
  m_ActiveConfig.m_IntegrationTime = ms;
  m_ActiveConfig.m_NrAverages = averages;
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

// Can be called at any time: without a running auto-configure it does nothing. The flag is cleared
// before the events, so listeners already see tuning as ended.
void TScopeDeviceBase::StopAutoConfigure() {
  if (!m_AutoConfiguring) return;
  m_AutoConfiguring = false;
  TDelegateList::InvokeNotify(OnAutoConfigureChanged, this);
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsGeneral);
}

void TScopeDeviceBase::EndAutoConfigureIfDone() {
  // The order of the conditions matters: AutoConfigureStep() acts on a finished measurement, so it
  // is reached only when one is complete and tuning is running.
  if (IsMeasurementComplete() && m_AutoConfiguring && AutoConfigureStep()) StopAutoConfigure();
}

// DeviceLinkMode is 0 for standalone, 1 for master and 2 for slave. SetExternalTrigger() relies on
// these numbers to leave a slave's trigger mode alone.
void TScopeDeviceBase::SetAsStandalone() {
  MasterIdentity.clear();
  m_IsMaster = false;
  DeviceLinkMode = 0;
}

void TScopeDeviceBase::SetAsMaster() {
  WriteDebugLog(GetFriendlyName() + " - TScopeDeviceBase.SetAsMaster");
  DeviceLinkMode = 1;
  MasterIdentity.clear();
  m_IsMaster = true;
}

void TScopeDeviceBase::SetAsSlave(const std::string& masterSerial) {
  WriteDebugLog(GetFriendlyName() + " - TScopeDeviceBase.SetAsSlave");
  MasterIdentity = masterSerial;
  DeviceLinkMode = 2;
  m_IsMaster = false;
}

void TScopeDeviceBase::StopMeasurement() {
  AssertGuiThread("TScopeDeviceBase::StopMeasurement");
  TDeviceBase::StopMeasurement();
  // An inactive device gets only the base class's stop; the flags below stay as they are, which
  // InterruptMeasurement() allows for.
  if (!IsActive()) return;
  FlushStoreToRamFile();
  m_ScansRequested = 0;
  // Stopped before it settled: its trial setting is not the user's (one that settled has ended already).
  const bool unsettled = m_AutoConfiguring;
  // Clears m_AutoConfiguring, so the flag has to be read before this call.
  StopAutoConfigure();
  if (unsettled) {
    WriteDebugLog(GetFriendlyName() + " - TScopeDeviceBase.StopMeasurement > auto-configure stopped: " +
                  std::to_string(m_AutoConfigureFromTime) + " ms x " + std::to_string(m_AutoConfigureFromAverages) +
                  " given back");
    // If tuning began at 100 ms x 5 and was trying 12 ms x 1 when stopped, 100 ms x 5 comes back.
    SetTunedSetting(m_AutoConfigureFromTime, m_AutoConfigureFromAverages);
  }
  // Also ends a wait in InterruptMeasurement(), whose condition includes this flag.
  m_MeasurementDone = true;
  m_InterruptRequested = false;
}

// --- Interruption protocol --------------------------------------------------------------------

bool TScopeDeviceBase::InterruptMeasurement() {
  AssertGuiThread("TScopeDeviceBase::InterruptMeasurement");
  const std::string log = GetFriendlyName() + " - TScopeDeviceBase.InterruptMeasurement";
  WriteDebugLog(log);
  // Stays true only for the outermost interruption that saw its result arrive. It is false when
  // nothing was being measured, the device was removed, the time ran out or this call joined
  // another. Callers hand the value to ContinueMeasurement() unchanged.
  bool waited = false;
  if (!Removed() && !IsMeasurementComplete()) {
    // Entered from an event delivered inside another interruption's wait of this device (the next key of
    // a value being typed, a click, a switch's request): this one joins that one. Both wait for the same
    // result and only the outer one, the last to return, restarts measuring. A restart from here would
    // start the next round under the outer wait, whose result would then never come.
    const bool joined = m_InterruptWaits > 0;
    if (joined) {
      WriteDebugLog(log + " > joins the interruption that waits");
    } else {
      m_RestartAfterInterrupt = true;
      // From here StartMeasurement() answers -3, so no new round can begin while events are
      // processed in the wait below.
      m_InterruptRequested = true;
    }
    ++m_InterruptWaits;
    // Counts the wait down on every way out, including the early return for a removed device. A
    // count left too high would make each later interruption join one that no longer exists, and
    // measuring would not restart.
    struct TWaitsLeft {
      int32_t& Waits;
      ~TWaitsLeft() { --Waits; }
    } waitsLeft{m_InterruptWaits};
    // The bound runs on the device layer's clock, which a test may run faster; the shared wait's own bound,
    // as long in real time, is reached first only by a clock that runs slower.
    const auto bound = std::chrono::milliseconds(2 * int64_t{std::max(GetCycleTime(), 0)}) + kInterruptGrace;
    auto clock = platform::CurrentClock();
    // With a cycle time of 999 ms the deadline lies 2 * 999 + 5000 = 6998 ms ahead. A negative
    // cycle time counts as 0, and doubling in 64 bits keeps a very large one from overflowing.
    const auto deadline = clock->Now() + bound;
    // Ends on removal, on a result or on the deadline. Which of them it was is worked out from the
    // flags below, with removal first because the device may then not be touched.
    WaitProcessingMessagesUntil([&] { return Removed() || m_MeasurementDone || clock->Now() >= deadline; },
                                int(std::min<int64_t>(bound.count(), std::numeric_limits<int>::max())));
    if (Removed()) {
      // Unplugged meanwhile: nothing is coming, and nothing may be asked of the device any more.
      WriteDebugLog(log + " > the device was removed");
      return false;
    }
    // A result that came in just as the deadline passed still counts as arrived.
    waited = m_MeasurementDone;
    // A scan of a long integration time would hold the program's end for as long; the end stops the
    // device anyway.
    const bool endAsked = !waited && TNestedWait::EndAsked();
    if (!waited) {
      // The result is not coming, or not waited for: stop the device rather than hold the GUI thread.
      WriteDebugLog(log + (endAsked ? " > the end is asked for: the result is not waited for"
                                    : " > no result within the time limit"));
      // Cleared before the stop, since StopMeasurement() can also end the wait of an outer
      // interruption by setting m_MeasurementDone. That one then returns true, and only this flag
      // keeps its ContinueMeasurement() from starting the stopped device again.
      m_RestartAfterInterrupt = false;
      StopMeasurement();
      // StopMeasurement() returns early for an inactive device and would leave the request set;
      // every later start would then be refused.
      m_InterruptRequested = false;
      // Raised only for a result that failed to come, not for a wait cut short by the program's
      // end.
      if (!endAsked) RaiseError(kErrorInterruptTimedOut, "InterruptMeasurement");
    }
    // The outer interruption continues measuring once its own change is made.
    if (joined) waited = false;
  }
  WriteDebugLog(log + " > DONE");
  return waited;
}

void TScopeDeviceBase::ContinueMeasurement(bool wasInterrupted) {
  AssertGuiThread("TScopeDeviceBase::ContinueMeasurement");
  const std::string log = GetFriendlyName() + " - TScopeDeviceBase.ContinueMeasurement";
  WriteDebugLog(log);
  if (wasInterrupted && !Removed()) {
    // Must be cleared before the hook runs, because StartMeasurement() refuses to start while a
    // request stands.
    m_InterruptRequested = false;
    if (m_RestartAfterInterrupt) {
      // Cleared before the hook is called, so that one interruption leads to one restart even if
      // the hook comes back here.
      m_RestartAfterInterrupt = false;
      if (RestartHook()) RestartHook()(*this);
    }
  }
  WriteDebugLog(log + " > DONE");
}

bool TScopeDeviceBase::BetweenScans(const std::function<void()>& work) {
  AssertGuiThread("TScopeDeviceBase::BetweenScans");
  // m_WorkLevel is the nested-wait level at which the current work began. An equal level means the
  // work itself is calling; another level means the call was delivered through a wait inside that
  // work and has to queue.
  if (m_WorksRunning > 0 && TNestedWait::Level() == m_WorkLevel) {
    // Asked by the work being carried out (a change made of several): between the same two scans, at once,
    // and before any later work.
    if (Removed()) return false;
    work();
    return true;
  }
  const uint64_t ticket = ++m_LastWorkTicket;
  // The list keeps a pointer to the caller's function, not a copy. It stays valid because
  // CarryOutWorksUpTo() has taken this ticket off the list, run or not, by the time it returns to
  // this caller.
  m_PendingWork.push_back({ticket, &work});
  if (m_WorksRunning > 0) {
    // Delivered by the events a running work lets through (the next key typed as the change before it is
    // made, or while a box the work shows waits for its answer): the device is between scans already, and whoever
    // interrupted it continues. Run at once, it would come before the works asked for earlier, and the older change
    // would stand.
    return CarryOutWorksUpTo(ticket);
  }
  const bool interrupted = InterruptMeasurement();
  // The work may be done already. If ticket 2 arrives while ticket 1 waits in
  // InterruptMeasurement(), it joins that wait and carries out 1 and then 2. Ticket 1 then finds
  // nothing of its own listed and returns true.
  const bool done = CarryOutWorksUpTo(ticket);
  ContinueMeasurement(interrupted);
  return done;
}

// Runs every listed work up to and including the given ticket, oldest first, and leaves later ones
// to their own callers. Returns false when the caller's own work was never started, which happens
// when the device is removed first.
bool TScopeDeviceBase::CarryOutWorksUpTo(uint64_t ticket) {
  // Marks one work as running for exactly as long as it runs, and undoes the mark even if the work
  // throws.
  struct TRunning {
    TScopeDeviceBase& Device;
    // Works can nest through the waits they open. The level of the outer work is given back
    // afterwards, so that its own direct calls are still recognised as such.
    int32_t OuterLevel;
    explicit TRunning(TScopeDeviceBase& device)
        : Device(device), OuterLevel(std::exchange(device.m_WorkLevel, TNestedWait::Level())) {
      ++Device.m_WorksRunning;
    }
    ~TRunning() {
      --Device.m_WorksRunning;
      Device.m_WorkLevel = OuterLevel;
    }
  };
  // A removed device's queue ends there: a work after the one that saw it go would ask its board for
  // nothing but an error.
  while (!Removed() && !m_PendingWork.empty() && m_PendingWork.front().Ticket <= ticket) {
    // Taken off the list before it runs: a work that waits in turn must not be carried out twice.
    const std::function<void()>* next = m_PendingWork.front().Work;
    // Erasing destroys the list entry, so the pointer to the work has to be copied out first.
    m_PendingWork.erase(m_PendingWork.begin());
    TRunning running(*this);
    (*next)();
  }
  // Still listed: never carried out, and not to be by anyone else once this caller has returned.
  return std::erase_if(m_PendingWork, [ticket](const TPendingWork& p) { return p.Ticket == ticket; }) == 0;
}

// --- Plain operations ----------------------------------------------------------------------------

std::string TScopeDeviceBase::GetFriendlyName() const { return FriendlyNameText(); }

void TScopeDeviceBase::SetFriendlyName(const std::string& name) {
  std::string wanted = name;
  if (wanted.empty()) {
    // An empty name asks for a default, not for erasure: an existing name stays, and the serial
    // number fills in only when there is none.
    if (!FriendlyNameText().empty()) return;
    wanted = Serial();
  }
  // The identity's name is Windows-1252, as every file and reader of it takes it: the name is cut to the
  // field's 64 characters, never inside one, and a character the code page cannot hold becomes "?".
  decltype(Identity.m_UserFriendlyName) field;
  CopyToFixedText(wanted, field);
  // Compared after conversion and cutting, so a name that differs only beyond the field's length
  // changes nothing and raises no event.
  if (std::equal(std::begin(field), std::end(field), std::begin(Identity.m_UserFriendlyName))) return;
  std::copy(std::begin(field), std::end(field), Identity.m_UserFriendlyName);
  std::copy(std::begin(field), std::end(field), m_MeasData.Identity.m_UserFriendlyName);
  std::copy(std::begin(field), std::end(field), m_Spectrum.Identity.m_UserFriendlyName);
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsFriendlyName);
}

void TScopeDeviceBase::SetLineColor(uint32_t color) {
  LineColor = color;
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsLineColor);
}

void TScopeDeviceBase::NotifyParametersChanged() {
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsGeneral);
}

// The value is kept in the raw data and in the spectrum record, and both must be set together. The
// getter reads the raw data's copy; reflectance mode and sample diameter are handled alike.
void TScopeDeviceBase::SetColorTemperature(float kelvin) {
  m_MeasData.ColorTemperature = kelvin;
  m_Spectrum.ColorTemperature = kelvin;
}
float TScopeDeviceBase::GetColorTemperature() const { return m_MeasData.ColorTemperature; }

void TScopeDeviceBase::SetCustomReflectance(uint8_t mode) {
  m_MeasData.CustomReflectance = mode;
  m_Spectrum.CustomReflectance = mode;
}
uint8_t TScopeDeviceBase::GetCustomReflectance() const { return m_MeasData.CustomReflectance; }

void TScopeDeviceBase::SetSampleDiameter(uint32_t micrometres) {
  m_MeasData.Diameter = micrometres;
  m_Spectrum.Diameter = micrometres;
}
uint32_t TScopeDeviceBase::GetSampleDiameter() const { return m_MeasData.Diameter; }

void TScopeDeviceBase::SetIntensityCalibration(uint32_t diameter, uint16_t smoothingPixels,
                                               std::span<const float> factors, float integrationTime) {
  auto& calib = m_DeviceConfig->m_IntensityCalib;
  calib.m_CalibIntegrationTime = integrationTime;
  calib.m_SmoothPixels = smoothingPixels;
  m_DeviceConfig->m_IntensityCalibDiameter = diameter;
  // Bounded by the detector and by what was passed in. With a PixelLimit() of 2048 and 2000
  // factors, entries 2000 to 2047 keep their former values.
  const size_t n = std::min<size_t>(static_cast<size_t>(PixelLimit()), factors.size());
  std::copy_n(factors.begin(), n, calib.m_CalibFactors);
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

// An index outside the list gives an empty name, which looks the same as a set without a name.
std::string TScopeDeviceBase::GetCalibrationName(int32_t set) const {
  if (set < 0 || set >= static_cast<int32_t>(m_CalibrationSets.size())) return {};
  return m_CalibrationSets[set].Name;
}

void TScopeDeviceBase::SetCalibrationName(int32_t set, const std::string& name) {
  if (set < 0 || set >= static_cast<int32_t>(m_CalibrationSets.size())) return;
  m_CalibrationSets[set].Name = name;
}

float TScopeDeviceBase::GetCalibrationCoefficient(int32_t set, int32_t index) const {
  // A set has five coefficients, index 0 to 4. An index out of range reads as 0, which a caller
  // cannot tell from a real zero; the setter ignores such an index silently.
  if (set < 0 || set >= static_cast<int32_t>(m_CalibrationSets.size()) || index < 0 || index > 4) return 0;
  return m_CalibrationSets[set].Fit[index];
}

void TScopeDeviceBase::SetCalibrationCoefficient(int32_t set, int32_t index, float value) {
  if (set < 0 || set >= static_cast<int32_t>(m_CalibrationSets.size()) || index < 0 || index > 4) return;
  m_CalibrationSets[set].Fit[index] = value;
}

void TScopeDeviceBase::SelectCalibration(int32_t set) {
  // Only the first five sets can be selected, even when the settings file brought more: with eight
  // loaded, set 5 can be edited but not chosen.
  if (set < 0 || set > 4 || set >= static_cast<int32_t>(m_CalibrationSets.size())) return;
  for (int i = 0; i < 5; ++i) {
    m_MeasData.WavelengthCoefficients[i] = m_CalibrationSets[set].Fit[i];
    m_Spectrum.WavelengthCoefficients[i] = m_CalibrationSets[set].Fit[i];
  }
  // The wavelength of each pixel is derived from the coefficients just copied and would otherwise
  // still belong to the former set.
  RecomputeWavelengths();
}

void TScopeDeviceBase::RecomputeWavelengths() {
  const auto& c = m_MeasData.WavelengthCoefficients;
  const int32_t n = PixelLimit();
  for (int32_t p = 0; p < n; ++p) {
    const double x = p;
    // Horner's form of the fourth-order polynomial in the pixel number, calculated in double. With
    // coefficients 200, 0.5, 0, 0, 0, pixel 100 lies at 200 + 100 * 0.5 = 250.
    m_MeasData.Wavelength[p] = c[0] + x * (c[1] + x * (c[2] + x * (c[3] + x * c[4])));
  }
}

// Off always gives mode 0. On gives 1, or 2 for board 0669 with the single-scan option, but only
// for a standalone or master device; a slave keeps the mode it has.
void TScopeDeviceBase::SetExternalTrigger(bool on) {
  ExternalTrigger = on;
  auto& working = m_DeviceConfig->m_MeasConfig;
  if (!on) {
    working.m_TriggerMode = 0;
  } else if (DeviceLinkMode < 2) {
    const bool singleScan =
        m_BoardCode == "0669" && HasProgramServices() && ProgramServices().Options().SingleScanTrigger;
    working.m_TriggerMode = singleScan ? 2 : 1;
  }
  // Copied in every case, so the active configuration agrees with the device configuration even
  // when a slave's mode was left alone.
  m_ActiveConfig.m_TriggerMode = working.m_TriggerMode;
}

void TScopeDeviceBase::SetExternalTriggerType(uint8_t type) {
  ExternalTriggerType = type;
  m_DeviceConfig->m_MeasConfig.m_TriggerSourceType = type;
  m_ActiveConfig.m_TriggerSourceType = type;
}

// --- Settings ----------------------------------------------------------------------------------

void TScopeDeviceBase::SaveSettingsToXML(const std::string& fileName, const std::string& root,
                                         const std::string& node) {
  TDeviceBase::SaveSettingsToXML(fileName, root, node);
  TXMLLib xml;
  // Opened only after the base class has written its part, so that saving from here does not put
  // back contents read before that.
  xml.Open(fileName);
  xml.SelectSection(root);
  auto key = [&](const char* name) { return NodePath(node, name); };
  // LoadSettingsFromXML() compares this text exactly; with any other version it skips everything
  // written below.
  xml.WriteString(key("version"), "8.1");
  xml.WriteFloat(key("IntegrationTime"), m_ActiveConfig.m_IntegrationTime);
  xml.WriteInteger(key("Averages"), static_cast<int32_t>(m_ActiveConfig.m_NrAverages));
  xml.WriteInteger(key("CorDynDark"), m_ActiveConfig.m_DarkCorrectionEnable);
  xml.WriteString(key("DriftSourceIdentity"), DriftSourceIdentity);
  xml.WriteString(key("MergeGroupName"), MergeGroupName);
  xml.WriteString(key("MasterIdentity"), MasterIdentity);
  xml.WriteString(key("FriendlyName"), GetFriendlyName());
  // The unsigned colour is stored as a signed number and cast back when loaded: 0xFFFFFFFF is
  // written as -1 and becomes 0xFFFFFFFF again.
  xml.WriteInteger(key("LineColor"), static_cast<int32_t>(LineColor));
  xml.WriteInteger(key("DeviceLinkMode"), DeviceLinkMode);
  xml.WriteBool(key("MergeEnabled"), MergeEnabled);
  xml.WriteBool(key("ExternalTrigger"), ExternalTrigger);
  xml.WriteInteger(key("ExternalTriggerType"), ExternalTriggerType);
  xml.WriteInteger(key("ScansPerTrigger"), ScansPerTrigger);
  xml.WriteString(key("CustomWhiteReflectanceFile"), m_WhiteReflectanceFile);
  xml.WriteString(key("CustomDarkReflectanceFile"), m_DarkReflectanceFile);
  xml.WriteBool(key("ShutTriggerOnSaveDark"), ShutTriggerOnSaveDark);
  xml.WriteBool(key("ShutExceptWhenMeasuring"), ShutExceptWhenMeasuring);
  xml.WriteInteger(key("XeDevice"), XeDevice);
  xml.WriteInteger(key("FlashesPerScan"), FlashesPerScan);
  xml.WriteFloat(key("FrequencyLimit"), FrequencyLimit);
  xml.WriteInteger(key("NumberOfCalibrations"), static_cast<int32_t>(m_CalibrationSets.size()));
  for (size_t i = 0; i < m_CalibrationSets.size(); ++i) {
    // The set number is part of the key, so set 0 is stored under WLCalibration0name and
    // WLCalibration0fit0 to WLCalibration0fit4. Loading builds the same keys.
    const std::string prefix = "WLCalibration" + std::to_string(i);
    xml.WriteString(NodePath(node, prefix + "name"), m_CalibrationSets[i].Name);
    for (int f = 0; f < 5; ++f) {
      xml.WriteFloat(NodePath(node, prefix + "fit" + std::to_string(f)), m_CalibrationSets[i].Fit[f]);
    }
  }
  if (!xml.Save()) SettingsNotSaved(fileName, xml.LastError());
}

void TScopeDeviceBase::LoadSettingsFromXML(const std::string& fileName, const std::string& root,
                                           const std::string& node) {
  TDeviceBase::LoadSettingsFromXML(fileName, root, node);
  // Without a file the defaults apply and the method ends. The base class has had its turn by
  // then.
  if (!FileExists(fileName)) {
    RestoreDefaults();
    return;
  }
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  auto key = [&](const char* name) { return NodePath(node, name); };
  // A missing version reads as 8.0 and is refused too. The members below then keep their values;
  // no defaults are restored.
  if (xml.ReadString(key("version"), "8.0") != "8.1") return;

  // The current value serves as the default here and in many reads below, so an entry missing from
  // the file leaves the setting unchanged.
  m_ActiveConfig.m_IntegrationTime =
      static_cast<float>(xml.ReadFloat(key("IntegrationTime"), m_ActiveConfig.m_IntegrationTime));
  m_ActiveConfig.m_NrAverages =
      static_cast<uint32_t>(xml.ReadInteger(key("Averages"), static_cast<int32_t>(m_ActiveConfig.m_NrAverages)));
  m_ActiveConfig.m_DarkCorrectionEnable =
      static_cast<uint8_t>(xml.ReadInteger(key("CorDynDark"), m_ActiveConfig.m_DarkCorrectionEnable));
  DriftSourceIdentity = xml.ReadString(key("DriftSourceIdentity"), "");
  // Cut like a typed name, so the option list, the devices and the spectra's tags agree.
  MergeGroupName = ShortenMergeGroupName(xml.ReadString(key("MergeGroupName"), ""));
  MasterIdentity = xml.ReadString(key("MasterIdentity"), "");
  // Read here but applied near the end, because SetFriendlyName() raises a parameter event and its
  // listeners should find the other settings loaded.
  const std::string friendlyName = xml.ReadString(key("FriendlyName"), GetFriendlyName());
  LineColor = static_cast<uint32_t>(xml.ReadInteger(key("LineColor"), static_cast<int32_t>(LineColor)));
  DeviceLinkMode = static_cast<uint8_t>(xml.ReadInteger(key("DeviceLinkMode"), DeviceLinkMode));
  MergeEnabled = xml.ReadBool(key("MergeEnabled"), MergeEnabled);
  // Must come after DeviceLinkMode is read, since the trigger mode chosen here depends on whether
  // the device is a slave.
  SetExternalTrigger(xml.ReadBool(key("ExternalTrigger"), false));
  SetExternalTriggerType(static_cast<uint8_t>(xml.ReadInteger(key("ExternalTriggerType"), 0)));
  const int32_t scansPerTrigger = xml.ReadInteger(key("ScansPerTrigger"), 1);
  // A value such as 0 or 40000 is ignored and the present number stays.
  if (scansPerTrigger >= 1 && scansPerTrigger <= kMaxScansPerTrigger) ScansPerTrigger = scansPerTrigger;
  m_WhiteReflectanceFile = xml.ReadString(key("CustomWhiteReflectanceFile"), m_WhiteReflectanceFile);
  m_DarkReflectanceFile = xml.ReadString(key("CustomDarkReflectanceFile"), m_DarkReflectanceFile);
  ShutTriggerOnSaveDark = xml.ReadBool(key("ShutTriggerOnSaveDark"), ShutTriggerOnSaveDark);
  ShutExceptWhenMeasuring = xml.ReadBool(key("ShutExceptWhenMeasuring"), ShutExceptWhenMeasuring);
  XeDevice = xml.ReadInteger(key("XeDevice"), 0);
  FlashesPerScan = xml.ReadInteger(key("FlashesPerScan"), 0);
  FrequencyLimit = static_cast<float>(xml.ReadFloat(key("FrequencyLimit"), 100));

  const int32_t calibrations = xml.ReadInteger(key("NumberOfCalibrations"), 0);
  // A count of 0, or none in the file, leaves the existing calibration sets untouched.
  if (calibrations > 0) {
    // A damaged or hostile count must not make the program allocate without bound.
    const auto wanted = static_cast<size_t>(std::min(calibrations, kMaxCalibrationSets));
    // Only ever grows the list. If the file counts three sets and five exist, all five are still
    // read, and a set without entries in the file gets an empty name and zero coefficients.
    if (wanted > m_CalibrationSets.size()) m_CalibrationSets.resize(wanted);
    for (size_t i = 0; i < m_CalibrationSets.size(); ++i) {
      const std::string prefix = "WLCalibration" + std::to_string(i);
      m_CalibrationSets[i].Name = xml.ReadString(NodePath(node, prefix + "name"), "");
      for (int f = 0; f < 5; ++f) {
        m_CalibrationSets[i].Fit[f] =
            static_cast<float>(xml.ReadFloat(NodePath(node, prefix + "fit" + std::to_string(f)), 0));
      }
    }
  }

  SetFriendlyName(friendlyName);
  // Cleared first, so that a device no longer merged does not keep the group tag of an earlier
  // load.
  m_Spectrum.MergeGroupName.fill(0);
  if (MergeEnabled) CopyToFixedText(MergeGroupName, m_Spectrum.MergeGroupName);
}

// --- Dark and reference -----------------------------------------------------------------------

void TScopeDeviceBase::LoadDark() {
  AssertGuiThread("TScopeDeviceBase::LoadDark");
  PlugSpectrumType record;
  // The identity is all the record needs beforehand: it tells the file service whose dark to look
  // for.
  record.Identity = Identity;
  const TFileResult result = ProgramServices().SpectrumFiles().LoadDark(record);
  if (result) {
    // A shorter stored dark replaces only the first pixels; the rest of the array keeps its former
    // values.
    const size_t n = std::min<size_t>(record.Dark.size(), kMaxPixels);
    std::copy_n(record.Dark.begin(), n, m_MeasData.Dark.begin());
    SetDarkState(kDarkLoaded);
  } else {
    WriteDebugLog(GetFriendlyName() + " - TScopeDeviceBase.LoadDark > " + result.Message);
    // The old values stay in the array, but this state marks them as not usable.
    SetDarkState(kDarkNone);
  }
  TDelegateList::InvokeNotify(OnDarkChanged, this);
}

void TScopeDeviceBase::LoadReference() {
  AssertGuiThread("TScopeDeviceBase::LoadReference");
  PlugSpectrumType record;
  record.Identity = Identity;
  const TFileResult result = ProgramServices().SpectrumFiles().LoadReference(record);
  if (result) {
    const size_t n = std::min<size_t>(record.Reference.size(), kMaxPixels);
    std::copy_n(record.Reference.begin(), n, m_MeasData.Reference.begin());
    // Taken from the loaded record, not from the device's present settings: the state describes
    // how the stored reference was made. Both flags must be set.
    const bool strayLight = record.StrayLight.SLSAvailable != 0 && record.StrayLight.SLSEnabled != 0;
    SetReferenceState(strayLight ? kReferenceStrayLight : kReferenceLoaded);
  } else {
    WriteDebugLog(GetFriendlyName() + " - TScopeDeviceBase.LoadReference > " + result.Message);
    SetReferenceState(kReferenceNone);
  }
  TDelegateList::InvokeNotify(OnReferenceChanged, this);
}

namespace {

// The last scan of the measurement data into one per-pixel array of the record and into its block.
void CopyLastScan(const StoreToRamArrayType& data, uint32_t pixelCount, std::vector<double>& recordArray,
                  TPixelBlock& block) {
  // Callers check HasScan() first. With a scan count of 0 the index would wrap around to the
  // largest value.
  const auto& scan = data.Scans[data.ScanCount - 1];
  const size_t n = std::min<size_t>(scan.size(), kMaxPixels);
  std::copy_n(scan.begin(), n, block.begin());
  // Only enlarges the array; one that is longer than the pixel count keeps its length and its
  // tail.
  if (recordArray.size() < pixelCount) recordArray.resize(pixelCount);
  // Copied from the block, not the scan: when the scan is shorter than the pixel count, the
  // remaining pixels take what the block held before.
  std::copy_n(block.begin(), std::min<size_t>(pixelCount, kMaxPixels), recordArray.begin());
}

// Checks the count against the scans really held, since the two are separate fields and the count
// is used as an index.
bool HasScan(const StoreToRamArrayType& data) { return data.ScanCount >= 1 && data.Scans.size() >= data.ScanCount; }

}  // namespace

void TScopeDeviceBase::SaveDarkData(int32_t) {
  AssertGuiThread("TScopeDeviceBase::SaveDarkData");
  const std::string log = GetFriendlyName() + " - TScopeDeviceBase.SaveDarkData";
  WriteDebugLog(log);
  // Without a scan the copy is skipped, and the dark already in the record is what gets saved.
  if (HasScan(m_MeasData)) {
    WriteDebugLog(log + " > CopyMemory");
    CopyLastScan(m_MeasData, m_Spectrum.PixelCount, m_Spectrum.Dark, m_MeasData.Dark);
  }
  const TFileResult result = ProgramServices().SpectrumFiles().SaveDark(m_Spectrum);
  if (!result) {
    WriteDebugLog(log + " > " + result.Message);
    ReportSaveFailure("The dark spectrum of " + GetFriendlyName() + " could not be saved: " + result.Message);
  }
  // The state follows the file, not the copy in memory: when saving fails the device counts as
  // having no dark, although the new values have been copied.
  SetDarkState(result ? kDarkSaved : kDarkNone);
  WriteDebugLog(log + " > DONE");
  TDelegateList::InvokeNotify(OnDarkChanged, this);
}

void TScopeDeviceBase::SaveDark(int32_t position) { SaveDarkData(position); }

void TScopeDeviceBase::CancelDark() {
  // Only a save still pending can be cancelled. The state from before it comes back, so an earlier
  // dark is usable again.
  if (m_DarkState != kDarkPending) return;
  m_DarkCountdown = 0;
  SetDarkState(m_DarkStateBeforeSave);
  TDelegateList::InvokeNotify(OnDarkChanged, this);
}

void TScopeDeviceBase::SaveReference(int32_t) {
  AssertGuiThread("TScopeDeviceBase::SaveReference");
  if (HasScan(m_MeasData)) CopyLastScan(m_MeasData, m_Spectrum.PixelCount, m_Spectrum.Reference, m_MeasData.Reference);
  const TFileResult result = ProgramServices().SpectrumFiles().SaveReference(m_Spectrum);
  if (!result) {
    WriteDebugLog(GetFriendlyName() + " - TScopeDeviceBase.SaveReference > " + result.Message);
    ReportSaveFailure("The reference spectrum of " + GetFriendlyName() + " could not be saved: " + result.Message);
  }
  // A saved reference counts as measured until a new integration time or auto-configure demotes
  // it. When the file could not be written there is no reference at all.
  SetReferenceState(result ? kReferenceMeasured : kReferenceNone);
  TDelegateList::InvokeNotify(OnReferenceChanged, this);
}

// Later checks overwrite earlier ones: no dark gives 1, a loaded dark 3, a loaded reference alone
// 4, anything else 0. With both loaded the result is 3. Only a missing dark returns true, telling
// the caller to skip.
bool TScopeDeviceBase::CheckDarkState() {
  uint8_t dataState = 0;
  if (m_ReferenceState == kReferenceLoaded) dataState = 4;
  if (m_DarkState == kDarkLoaded) dataState = 3;
  bool skip = false;
  if (m_DarkState == kDarkNone) {
    dataState = 1;
    skip = true;
  }
  // The same status goes to the settings, the raw data and the spectrum record, so that all three
  // agree.
  m_StrayLight.DarkStatus = dataState;
  m_MeasData.StrayLight.DarkStatus = dataState;
  m_Spectrum.StrayLight.DarkStatus = dataState;
  return skip;
}

// --- Validation and automatic saving ------------------------------------------------------------

void TScopeDeviceBase::ValidateScopeData(int32_t) {
  AssertGuiThread("TScopeDeviceBase::ValidateScopeData");
  if (!IsActive()) return;
  if (!StoreToRamToSpectrum(m_MeasData, m_Spectrum)) {
    WriteDebugLog(GetFriendlyName() + " - TScopeDeviceBase.ValidateScopeData > pixel count " +
                  std::to_string(m_MeasData.PixelCount) + " refused");
    return;
  }
  m_Spectrum.DstrStatus = m_DstrStatus;
  m_Spectrum.Spare1 = 0;
  // With merging enabled the device does not save its results on its own.
  if (!MergeEnabled) AutoSaveStep();
}

// Arms a new series; a count of 0 or less switches automatic saving off. m_AutoSaveState is 0 for
// off, 1 for waiting for the first result and 2 for a series under way.
void TScopeDeviceBase::SetAutoSaveCount(int32_t count) {
  if (count <= 0) {
    m_AutoSaveState = 0;
    return;
  }
  m_AutoSaveCount = count;
  const OptionsRecordType& options = ProgramServices().Options();
  if (options.SaveAsFastAsPossible) {
    m_FirstSaveDelay = 0;
    m_SaveInterval = 0;
  } else {
    // The options hold seconds, the schedule runs in milliseconds: a delay of 0.25 becomes 250.
    // Rounding avoids losing a millisecond to a fraction that is not exact in binary.
    m_FirstSaveDelay = static_cast<int32_t>(std::lround(double{options.SaveDelayBeforeFirst} * 1000.0));
    m_SaveInterval = static_cast<int32_t>(std::lround(double{options.SaveDelayBetween} * 1000.0));
  }
  m_AutoSaveState = 1;
  m_ResultsSaved = 0;
  m_AutoSaveFailureReported = false;
  // The schedule counts from the next start, whoever restarts the device in between.
  m_AutoSaveStartTick = -1;
}

void TScopeDeviceBase::AutoSaveFailed(const std::string& text) {
  WriteDebugLog(GetFriendlyName() + " - automatic save > " + text);
  // Every failure is logged, but only the first of a series is reported, as a failing disk would
  // otherwise report again with each result. SetAutoSaveCount() clears the flag.
  if (std::exchange(m_AutoSaveFailureReported, true)) return;
  ReportAutoSaveFailure(GetFriendlyName() + ": " + text);
}

void TScopeDeviceBase::AutoSaveStep() {
  if (m_AutoSaveState == 0) return;
  auto& services = ProgramServices();
  const bool asStoreToRam = services.Options().SaveScansAsSTR;
  const int64_t now = ClockMilliseconds();
  // Covers a series armed while the device was already measuring: no start has set the origin, so
  // its first result does.
  if (m_AutoSaveStartTick < 0) m_AutoSaveStartTick = now;
  const int64_t start = m_AutoSaveStartTick;

  // Only a result that reached the disk counts as saved: a failed one is tried again with the next.
  auto saveFile = [&] {
    const TFileResult result = services.SpectrumFiles().SaveSpectrum(m_Spectrum);
    if (!result) AutoSaveFailed(result.Message);
    return result.Ok;
  };
  // Reports how many results are still to be saved: 7 when 3 of 10 are done.
  auto progress = [&] { TDelegateList::InvokeValue(OnStoreProgress, this, m_AutoSaveCount - m_ResultsSaved); };

  if (m_AutoSaveState == 1) {
    if (now < start + m_FirstSaveDelay) return;
    if (asStoreToRam) {
      // A record not written out yet holds results already counted as saved: keep them.
      FlushStoreToRamFile();
      auto record = std::make_unique<StoreToRamArrayType>();
      if (SpectrumToStoreToRam(m_Spectrum, *record)) {
        // Four bytes without a terminating zero; the field is a fixed tag, not a C string.
        std::memcpy(record->Magic.data(), "STR8", 4);
        record->ScanCount = 1;
        // The record begins with exactly one scan and one time stamp. Later results append one of
        // each, which keeps both lists in step with ScanCount.
        record->TimeStamps.resize(1);
        record->Scans.resize(1);
        m_StoreToRamFile = std::move(record);
      }
    } else if (!saveFile()) {
      return;
    }
    m_AutoSaveState = 2;
    m_ResultsSaved = 1;
    // A series of one is whole with its first scan: it goes to disk now, not at whatever comes next.
    if (asStoreToRam && m_ResultsSaved >= m_AutoSaveCount) EndStoreToRamSeries();
    progress();
    return;
  }

  // Reached mainly when results go to single files: the last save leaves the state at 2, and the
  // next result switches it off here.
  if (m_ResultsSaved >= m_AutoSaveCount) {
    // The count already shows the series as saved: it changes only for scans that were not.
    if (asStoreToRam && EndStoreToRamSeries() > 0) progress();
    m_AutoSaveState = 0;
    return;
  }
  // Due times are counted from the start, not from the last save, so a late result does not shift
  // those after it. With a first delay of 1000 ms and an interval of 500 ms, the fourth result is
  // due at 3 * 500 + 1000 = 2500 ms.
  if (now < start + int64_t{m_ResultsSaved} * m_SaveInterval + m_FirstSaveDelay) return;
  if (asStoreToRam) {
    if (m_StoreToRamFile && m_Spectrum.ScanCount > 0) {
      auto& record = *m_StoreToRamFile;
      const uint32_t last = m_Spectrum.ScanCount - 1;
      // Stored relative to the first scan, whose own stamp stays absolute until the file is
      // written. If the first was 5000 and this one is 5250, the entry is 250.
      record.TimeStamps.push_back(m_Spectrum.TimeStamps[last] - record.TimeStamps[0]);
      const auto& scan = m_Spectrum.Scans[last];
      record.Scans.emplace_back(scan.begin(), scan.begin() + std::min<size_t>(scan.size(), m_Spectrum.PixelCount));
      // A scan shorter than the pixel count is filled up with zeros, so that each appended scan
      // has the same length.
      record.Scans.back().resize(m_Spectrum.PixelCount);
      record.ScanCount += 1;
    }
    ++m_ResultsSaved;
    // Ends the series before progress is reported, so that scans lost to a failed write are no
    // longer counted as saved in that report.
    if (m_ResultsSaved >= m_AutoSaveCount) EndStoreToRamSeries();
  } else {
    if (!saveFile()) return;
    ++m_ResultsSaved;
  }
  progress();
}

// Returns the number of scans lost: 0 when the file was written, but also when there was nothing
// to write or saving as a series is switched off. In that last case the record stays in memory.
uint32_t TScopeDeviceBase::FlushStoreToRamFile() {
  if (!m_StoreToRamFile) return 0;
  if (!HasProgramServices() || !ProgramServices().Options().SaveScansAsSTR) return 0;
  // Taken out of the member before saving, so the record is gone afterwards whether or not the
  // write succeeds, and it cannot be written twice.
  auto record = std::move(m_StoreToRamFile);
  // The other stamps are already relative to the first, so the first becomes the zero point only
  // now.
  if (!record->TimeStamps.empty()) record->TimeStamps[0] = 0;
  // Each series gets a file of its own: a later series never replaces an earlier one.
  const TFileResult result = ProgramServices().SpectrumFiles().SaveStoreToRamSeries(Identity, *record);
  if (result) return 0;
  AutoSaveFailed(result.Message);
  return record->ScanCount;
}

// If ten scans were collected and their file fails, ten are returned and m_ResultsSaved drops from
// 10 to 0. The caller's progress report then shows all ten as still to be saved.
uint32_t TScopeDeviceBase::EndStoreToRamSeries() {
  const uint32_t lost = FlushStoreToRamFile();
  m_AutoSaveState = 0;
  // The scans were counted as they were collected; those of a file that was never written are not saved.
  m_ResultsSaved = std::max(0, m_ResultsSaved - int32_t(lost));
  return lost;
}

// --- Reflectance standards --------------------------------------------------------------------------

// A file that cannot be read leaves the standard in force, and the name of its file, as they were.
TStandardFileResult TScopeDeviceBase::SetWhiteReflectanceFile(const std::string& name) {
  // The loader reads the name from the member, so it has to be set before loading and put back if
  // that fails. The dark standard is handled in the same way.
  std::string previous = std::exchange(m_WhiteReflectanceFile, name);
  TStandardFileResult loaded = LoadWhiteReflectanceFile();
  if (!loaded) m_WhiteReflectanceFile = std::move(previous);
  return loaded;
}

TStandardFileResult TScopeDeviceBase::SetDarkReflectanceFile(const std::string& name) {
  std::string previous = std::exchange(m_DarkReflectanceFile, name);
  TStandardFileResult loaded = LoadDarkReflectanceFile();
  if (!loaded) m_DarkReflectanceFile = std::move(previous);
  return loaded;
}

TStandardFileResult TScopeDeviceBase::LoadWhiteReflectanceFile() {
  // Loading fills the table by wavelength; applying it then derives the factor of each pixel from
  // the wavelength coefficients in force at that moment. A file that fails to load leaves the
  // factors alone.
  TStandardFileResult loaded = LoadWhiteStandardFile(m_WhiteReflectanceFile, m_Spectrum.WhiteReflectance);
  if (loaded)
    ApplyWhiteStandardTable(PixelLimit(), m_MeasData.WavelengthCoefficients, m_MeasData.WhiteReflectanceFactor,
                            m_Spectrum.WhiteReflectance);
  return loaded;
}

TStandardFileResult TScopeDeviceBase::LoadDarkReflectanceFile() {
  TStandardFileResult loaded = LoadDarkStandardFile(m_DarkReflectanceFile, m_Spectrum.DarkReflectance);
  if (loaded)
    ApplyDarkStandardTable(PixelLimit(), m_MeasData.WavelengthCoefficients, m_MeasData.DarkReflectanceFactor,
                           m_Spectrum.DarkReflectance);
  return loaded;
}

bool TScopeDeviceBase::SaveWhiteReflectanceFile(const std::string& name) {
  m_WhiteReflectanceFile = name;
  // What is written is the table by wavelength from the spectrum record, not the factors per
  // pixel.
  return WriteReflectanceTable(name, m_Spectrum.WhiteReflectance);
}

bool TScopeDeviceBase::SaveDarkReflectanceFile(const std::string& name) {
  m_DarkReflectanceFile = name;
  return WriteReflectanceTable(name, m_Spectrum.DarkReflectance);
}

// Both ends are inclusive and are cut to the scan: -5 to 5000 on a scan of 2048 pixels searches 0
// to 2047. Without a scan, or with an empty range, the result is -999.
double TScopeDeviceBase::NewestScanPeak(int32_t first, int32_t last) const {
  if (m_Spectrum.ScanCount == 0 || m_Spectrum.Scans.size() < m_Spectrum.ScanCount) return -999;
  const std::vector<double>& scan = m_Spectrum.Scans[m_Spectrum.ScanCount - 1];
  last = std::min<int32_t>(last, static_cast<int32_t>(scan.size()) - 1);
  double peak = -999;
  for (int32_t p = std::max<int32_t>(first, 0); p <= last; ++p) peak = std::max(peak, scan[p]);
  return peak;
}

}  // namespace lumetra8
