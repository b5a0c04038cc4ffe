// The measuring half of the device manager: starting every spectrometer-like device for a round,
// collecting the round's results, validating them and announcing the new data, restarting or stopping,
// dark and reference saves, auto-configuration, the merge-group check and the reaction to device errors.
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "SharedSource/DebugLog.h"
#include "devices/DeviceFiles.h"
#include "devices/DeviceManager.h"
#include "devices/ErrorForm.h"
#include "devices/ErrorReport.h"
#include "devices/HWDevice.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NestedWait.h"
#include "devices/MeasDataProcesser.h"
#include "devices/MultiplexChannel.h"
#include "devices/MultiplexerBase.h"
#include "devices/ProgramServices.h"
#include "devices/ScopeDeviceBase.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8 {

namespace {

// Digital output 3 carries the shutter of a spectrometer that is shut except while measuring.
constexpr int32_t kShutterOutput = 3;
constexpr uint32_t kShutterSettlingMs = 300;
// How often a move under way in the run (a step's, or one a channel's save asked in a delay) is looked at.
constexpr uint32_t kMoveAwaitedPollMs = 10;
constexpr auto kRestartPause = std::chrono::milliseconds(5);

bool StopsAndDeactivates(int32_t code) { return code == -200 || code == -21 || code == -16 || code == -3; }
// An interruption that waited in vain stopped its device; the round would wait for it for ever. A
// multiplexer's sequence none of whose steps it reaches has nothing left to measure. These codes are the
// program's own: the library's -6 (a time-out of any call) stops nothing by itself.
bool StopsAll(int32_t code) {
  return code == -40 || code == -12 || code == -11 || code == kErrorInterruptTimedOut || code == kErrorNoStepReached;
}

}  // namespace

void TDeviceManager::SetScanMode(int32_t mode) {
  if (mode == m_ScanMode) return;
  m_ScanMode = mode;
  ProgramServices().StoreScanMode(mode);
  TDelegateList::InvokeValue(OnScanModeChanged, this, mode);
}

void TDeviceManager::SetScanModeFromSettings() { SetScanMode(ProgramServices().StoredScanMode()); }

int32_t TDeviceManager::MultiplexerPositionOf(TDeviceBase& device) {
  if (device.Kind == kDeviceKindMultiplexChannel) return static_cast<TMultiplexChannel&>(device).ChannelPosition;
  TMultiplexerBase* multiplexer = FindMultiplexerOf(device);
  return multiplexer != nullptr ? multiplexer->CurrentPosition() : 0;
}

std::vector<uintptr_t> TDeviceManager::ShutteredDeviceIds() {
  // By id: a board unplugged while one shutter is switched or settles is no longer listed for the next.
  std::vector<uintptr_t> ids;
  for (TScopeDeviceBase* scope : Scopes())
    if (scope->ShutExceptWhenMeasuring) ids.push_back(scope->DeviceId);
  return ids;
}

void TDeviceManager::CloseShutters() {
  for (uintptr_t id : ShutteredDeviceIds())
    if (FindDeviceById(id) != nullptr) SetDeviceDigitalOut(id, PackDigitalOut(kShutterOutput, false));
}

bool TDeviceManager::OpenShutters() {
  bool opened = false;
  for (uintptr_t id : ShutteredDeviceIds()) {
    if (FindDeviceById(id) == nullptr) continue;
    SetDeviceDigitalOut(id, PackDigitalOut(kShutterOutput, true));
    opened = true;
  }
  return opened;
}

// --- The run's state and the commands ------------------------------------------------------------

const char* RunStateName(TRunState state) {
  switch (state) {
    case TRunState::AtRest:
      return "at rest";
    case TRunState::Starting:
      return "starting";
    case TRunState::BeginningRound:
      return "beginning a round";
    case TRunState::Scanning:
      return "scans under way";
    case TRunState::BetweenRounds:
      return "between rounds";
    case TRunState::MovingMultiplexer:
      return "moving a multiplexer";
    case TRunState::StepDelay:
      return "in a step delay";
    case TRunState::LibsInterval:
      return "in a LIBS interval";
    case TRunState::Stopping:
      return "stopping";
    case TRunState::ChangingAtRest:
      return "changing at rest";
    case TRunState::Count:
      break;
  }
  return "?";
}

const char* RunCommandName(TRunCommand command) {
  switch (command) {
    case TRunCommand::StartStop:
      return "Start/Stop";
    case TRunCommand::Start:
      return "Start";
    case TRunCommand::Stop:
      return "Stop";
    case TRunCommand::Single:
      return "Single";
    case TRunCommand::AutoConfigure:
      return "Auto Configure";
    case TRunCommand::SaveDark:
      return "Save Dark";
    case TRunCommand::SaveReference:
      return "Save Reference";
    case TRunCommand::ChangeSettings:
      return "settings changed";
    case TRunCommand::SelectSpectrometers:
      return "Select Spectrometers";
    case TRunCommand::BoardArrives:
      return "a board arrives";
    case TRunCommand::BoardActivated:
      return "a board activated";
    case TRunCommand::BoardDeactivated:
      return "a board deactivated";
    case TRunCommand::LoadExperiment:
      return "Load Experiment";
    case TRunCommand::Close:
      return "Close";
    case TRunCommand::BoardGone:
      return "a board gone";
    case TRunCommand::Count:
      break;
  }
  return "?";
}

TRunSituation TDeviceManager::Situation() const {
  return {.InsideOwnWork = m_Run.WorkDepth > 0,
          .StartTaken = m_Run.Asked.Kind != TStartAsked::None,
          .Continuous = m_ScanMode == kScanModeContinuous};
}

bool TDeviceManager::Ask(const TRunRequest& request) {
  const TRunAction action = DecideRun(m_Run.State, request.Command, Situation());
  WriteDebugLog(std::string("TDeviceManager.Ask > ") + RunCommandName(request.Command) +
                (request.DeviceId != 0 ? " > device " + std::to_string(request.DeviceId) : std::string()) + " in " +
                RunStateName(m_Run.State) + ": " + RunActionName(action));
  const uintptr_t id = request.DeviceId;
  const auto change = [&request] {
    if (request.Change) request.Change();
  };
  // The presses decide again in Press, the one way of the button, F2 and Single.
  if (request.Command == TRunCommand::Single) {
    SingleScan(request.Choice.SaveCount.value_or(0));
    return true;
  }
  if (request.Command == TRunCommand::StartStop) {
    Press(request.Command, request.Choice);
    return true;
  }
  switch (action) {
    case TRunAction::StartNow:
    case TRunAction::StartAfterTheWork:
      return AskStart(TStartAsked::Start, true, request.Choice);
    case TRunAction::AsTheRun:
      return true;
    case TRunAction::DropTakenStart:
      // Taken while the manager's own work ran (the press before this one): nothing of it has begun, and nothing is
      // left to stop.
      DropAskedStart("taken back by the next press");
      return true;
    case TRunAction::Stop:
      StopMeasuring(0, true);
      return true;
    case TRunAction::StopForSingle: {
      // The run ends as it was measured; the next Start scans once, also one pressed in the stop's own waits, which is
      // carried out once this work has ended.
      TOwnWork work(*this);
      StopMeasuring(0, true);
      SetScanMode(kScanModeSingle);
      return true;
    }
    case TRunAction::TuneAfterModeChange:
    case TRunAction::TuneInTheRun:
    case TRunAction::TuneInItsOwnRun:
    case TRunAction::TuneAfterTheWork:
      if (id == 0)
        AutoConfigureAll();
      else
        AutoConfigure(id);
      return true;
    case TRunAction::SaveInTheRun:
    case TRunAction::SaveAtRest:
      if (request.Command == TRunCommand::SaveDark) {
        if (request.By == TAskedBy::DigitalInput)
          id == 0 ? SaveAllDark() : SaveDeviceDark(id);
        else if (id == 0)
          SaveAllDark();
        else if (TDeviceBase* device = FindDeviceById(id))
          SaveDark(device->Identity);
      } else {
        if (request.By == TAskedBy::DigitalInput)
          id == 0 ? SaveAllReference() : SaveDeviceReference(id);
        else if (id == 0)
          SaveAllReference();
        else if (TDeviceBase* device = FindDeviceById(id))
          SaveReference(device->Identity);
      }
      return true;
    case TRunAction::ChangeNow:
      change();
      return true;
    case TRunAction::ChangeAndRestart:
      // The settings' restart goes on with the same run; the selection's is a new first round on the boards chosen.
      ChangeAtRest(change, true, request.Command == TRunCommand::SelectSpectrometers);
      return true;
    case TRunAction::ChangeAtRest:
      ChangeAtRest(
          [&] {
            if (request.Command == TRunCommand::BoardArrives && !request.Change)
              UpdateDeviceList();
            else
              change();
          },
          false);
      return true;
    case TRunAction::Activate:
    case TRunAction::DeactivateAfterStop: {
      TDeviceBase* device = FindDeviceById(id);
      if (device == nullptr || device->IsActive() != (action == TRunAction::DeactivateAfterStop)) return false;
      ToggleDeviceActive(id);
      return true;
    }
    case TRunAction::Close:
      Close();
      return true;
    case TRunAction::BoardGone:
      BoardGone();
      return true;
    case TRunAction::Refuse:
      return false;
  }
  return false;
}

void TDeviceManager::SetRunState(TRunState state) {
  if (state == m_Run.State) return;
  WriteDebugLog(std::string("TDeviceManager > ") + RunStateName(m_Run.State) + " -> " + RunStateName(state));
  m_Run.State = state;
  m_Run.StateWaitTold = -1;
}

// --- Start and stop -------------------------------------------------------------------------------

bool TDeviceManager::RunUnderWay() const {
  return (m_Run.State != TRunState::AtRest && m_Run.State != TRunState::Stopping) ||
         m_Run.Asked.Kind != TStartAsked::None;
}

void TDeviceManager::StartStopMeasuring(const TStartChoice& choice) { Press(TRunCommand::StartStop, choice); }

void TDeviceManager::SingleScan(int32_t saveCount) {
  WriteDebugLog("TDeviceManager.SingleScan");
  TStartChoice single{kScanModeSingle, std::nullopt};
  if (saveCount > 0) single.SaveCount = saveCount;
  Press(TRunCommand::Single, single);
}

void TDeviceManager::Press(TRunCommand command, const TStartChoice& choice) {
  switch (DecideRun(m_Run.State, command, Situation())) {
    case TRunAction::DropTakenStart:
      DropAskedStart("taken back by the next press");
      return;
    case TRunAction::Stop:
      StopMeasuring(0, true);
      return;
    case TRunAction::StopForSingle: {
      TOwnWork work(*this);
      StopMeasuring(0, true);
      SetScanMode(kScanModeSingle);
      return;
    }
    case TRunAction::StartNow:
    case TRunAction::StartAfterTheWork:
      AskStart(TStartAsked::Press, true, choice);
      return;
    default:
      return;
  }
}

bool TDeviceManager::StartMeasuring(bool first, const TStartChoice& choice) {
  return AskStart(TStartAsked::Start, first, choice);
}

void TDeviceManager::Close() {
  WriteDebugLog("TDeviceManager.Close");
  // One work with its stop: a start taken before the close, or pressed in the stop's own waits, is dropped here, not
  // carried out once the stop has ended.
  TOwnWork work(*this);
  if (m_Run.Asked.Kind != TStartAsked::None) DropAskedStart("the program closes");
  StopMeasuring(0, true);
  if (m_Run.Asked.Kind != TStartAsked::None) DropAskedStart("the program closes");
}

void TDeviceManager::BoardGone() {
  WriteDebugLog("TDeviceManager.BoardGone");
  // The list's update lets events through: a start asked there begins once the run has ended, on the new list.
  TOwnWork work(*this);
  UpdateDeviceList();
  StopMeasuring(0, true);
}

void TDeviceManager::ChangeAtRest(const std::function<void()>& change, bool restart, bool first) {
  bool restartNow = false;
  {
    // The change is the manager's work: a start asked at rest during it is carried out once it is made, never in
    // its middle.
    TOwnWork work(*this);
    WriteDebugLog(std::string("TDeviceManager.ChangeAtRest") + (restart ? " > to restart" : ""));
    const bool underWay = restart && RunUnderWay();
    if (underWay) {
      // Under way still, as the window shows it, from the stop's own waits on: a press in the change is a Stop, and
      // a Start is the restart.
      SetRunState(TRunState::ChangingAtRest);
      StopMeasuring(0, false);
    } else {
      StopMeasuring(0, true);
    }
    change();
    // A stop in the change (a press, a board gone, the end) has ended the run: nothing starts again.
    if (m_Run.State == TRunState::ChangingAtRest) {
      SetRunState(TRunState::AtRest);
      restartNow = !TNestedWait::EndAsked();
      if (!restartNow) EndRun(this);
    }
  }
  if (restartNow) StartMeasuring(first);
}

bool TDeviceManager::AskStart(TStartAsked start, bool first, const TStartChoice& choice) {
  // The run under way is the start asked (a window's start during a step delay, or between a multiplexer's
  // steps, begins no second one inside it).
  if (m_Run.Asked.Kind != TStartAsked::None) return true;
  // An auto-configure's own run from rest is a start as any other: the table decides it as a window's start.
  switch (DecideRun(m_Run.State, TRunCommand::Start, Situation())) {
    case TRunAction::StartNow:
      if (RunUnderWay()) return true;
      return CarryOutStart(start, first, choice);
    case TRunAction::StartAfterTheWork:
      break;
    default:
      return true;
  }
  // Inside a stop's or a round's own work (a board's integration time given back between scans, a box): carried
  // out in its middle, the start would be undone by the rest of that work. Under way from now on.
  WriteDebugLog("TDeviceManager.AskStart > taken: carried out once the work under way has ended");
  m_Run.Asked.Kind = start;
  m_Run.Asked.First = first;
  m_Run.Asked.Choice = choice;
  TDelegateList::InvokeNotify(OnStartBegun, this);
  return true;
}

void TDeviceManager::CarryOutAskedStart() {
  if (m_Run.Asked.Kind == TStartAsked::None) return;
  if (TNestedWait::EndAsked()) {
    DropAskedStart("the end is asked");
    return;
  }
  // An auto-configure still asked tunes from here on; one stopped meanwhile has nothing left to tune.
  if (m_Run.Asked.Kind == TStartAsked::AutoConfigure && BeginTuning(std::exchange(m_Run.Asked.Tuning, {})))
    SetAutoConfiguring(true);
  if (m_Run.Asked.Kind == TStartAsked::AutoConfigure && !m_Run.AutoConfiguring) {
    DropAskedStart("the auto-configure was stopped");
    return;
  }
  const TStartAsked start = std::exchange(m_Run.Asked.Kind, TStartAsked::None);
  WriteDebugLog("TDeviceManager.CarryOutAskedStart");
  m_Run.StartAnnounced = true;
  CarryOutStart(start, m_Run.Asked.First, std::exchange(m_Run.Asked.Choice, {}));
  m_Run.StartAnnounced = false;
}

void TDeviceManager::DropAskedStart(const char* why) {
  m_Run.Asked.Kind = TStartAsked::None;
  m_Run.Asked.Tuning.clear();
  m_Run.Asked.Choice = {};
  WriteDebugLog(std::string("TDeviceManager > the start taken comes to nothing: ") + why);
  TDelegateList::InvokeNotify(OnMeasuringChanged, this);
}

bool TDeviceManager::CarryOutStart(TStartAsked start, bool first, const TStartChoice& choice) {
  if (start == TStartAsked::None) return false;
  if (choice.ScanMode) SetScanMode(*choice.ScanMode);
  if (choice.SaveCount) SetAutoSaveCount(*choice.SaveCount);
  switch (start) {
    case TStartAsked::None:
      return false;
    case TStartAsked::Start:
      return StartRun(first);
    case TStartAsked::AutoConfigure:
      StartAutoConfigureRun();
      return true;
    case TStartAsked::Press:
      break;
  }
  if (m_AutoSaveCount > 0 && !SetAutoSaveFolder(true)) {
    const std::string folder = ProgramServices().Options().SavePeriodicallyFolder;
    ProgramServices().SetAutoSaveSpectra(false);
    if (m_AutoSaveCount > 0) SetAutoSaveCount(-1);
    ShowUserMessage("Unable to save spectrum data: the directory \"" + folder +
                    "\" does not exist.\rPeriodically saving data will be disabled.");
  }
  m_Run.Libs.Phase = 0;
  DisarmDeadline(TDeadline::LibsShot);
  return StartRun(true);
}

void TDeviceManager::OpenRun() {
  // Whoever starts the run (the toggle, the irradiance calibration, auto-configure), its end gives back
  // what is taken here, once.
  if (std::exchange(m_Run.Open, true)) return;
  m_Power.DisablePowerSaving();
  if (DisablePowerSettings) DisablePowerSettings();
}

uint64_t TDeviceManager::BeginStart() {
  // Under way from here until its first round has begun: the Start/Stop button reads Stop, and a press is a
  // stop that ends whichever wait the start is in (the multiplexers' first move and settle, a shutter's
  // settle, a step's integration time set).
  m_Run.StopAsked = false;
  SetRunState(TRunState::Starting);
  const uint64_t start = ++m_Run.Start;
  // A start taken while other work ran was announced then.
  if (!std::exchange(m_Run.StartAnnounced, false)) TDelegateList::InvokeNotify(OnStartBegun, this);
  return start;
}

bool TDeviceManager::EndedBeforeItsFirstRound(uint64_t start) {
  if (StartWaits(start)) return false;
  // Stopped during one of its waits (a board unplugged meanwhile stops them all): this start is over before
  // its first round, whatever was asked after the stop (a start then waits for this one's work to end). A stop
  // the window was told of has ended the run already.
  WriteDebugLog("TDeviceManager.StartMeasuring > stopped before its first round");
  if (start == m_Run.Start && m_Run.Open && !m_Run.Measuring) EndRun(this);
  return true;
}

bool TDeviceManager::StartRun(bool first) {
  // Whatever is asked during its waits (they let events through) waits for its first round: a Stop ends it, a
  // start is this one. A second one would open the shutters again, and the first, resumed after the second's
  // run, would start the boards with their shutters closed.
  TOwnWork work(*this);
  WriteDebugLog("TDeviceManager.StartMeasuring");
  const uint64_t start = BeginStart();
  OpenRun();
  DisableSingleMemberMergeGroups();
  if (!CheckMergeGroups()) {
    // Nothing starts: the run is over before it began, and nothing may keep power saving off.
    SetRunState(TRunState::Stopping);
    EndRun(this);
    return false;
  }
  // Before the first wait: once stopped, this start changes nothing of a start begun after it.
  m_Timed = EffectiveTimedSettings(ProgramServices().Options());
  m_Run.Programme.StepMeasurements = m_Run.Programme.LoopsDone = m_Run.Programme.StepIndex = 0;
  for (TScopeDeviceBase* scope : Scopes()) scope->ResetScanCounters();
  m_Run.DeadlineRun = start;
  m_Run.StartFirst = first;
  m_Run.StartOfAutoConfigure = false;
  m_Run.StartStep = TStartStep::Moves;
  // The multiplexers go to their first step together.
  if (m_ScanMode == kScanModeContinuous)
    for (TMultiplexerBase* multiplexer : Multiplexers())
      if (StartWaits(start)) multiplexer->StartSequence();
  return ContinueStart();
}

bool TDeviceManager::ContinueStart() {
  const uint64_t start = m_Run.DeadlineRun;
  // A stop, or the end, in one of its waits: this start is over before its first round.
  if (!StartWaits(start) || TNestedWait::EndAsked()) {
    if (StartWaits(start)) StopMeasuring(0, true);
    EndedBeforeItsFirstRound(start);
    return false;
  }
  if (m_Run.StartStep == TStartStep::Moves) {
    // A multiplexer still finding its reference holds the start: a round before its sequence's first move would be
    // recorded as a position it was never sent to. Its sequence begins at its first step once it has found it.
    bool held = false;
    if (m_ScanMode == kScanModeContinuous && !m_Run.StartOfAutoConfigure) {
      for (TMultiplexerBase* multiplexer : Multiplexers()) {
        std::string why;
        switch (multiplexer->ReadyForSequence(why)) {
          case TSequenceReadiness::Ready:
            if (!multiplexer->SequenceRunning()) multiplexer->StartSequence();
            break;
          case TSequenceReadiness::NotYet:
            held = true;
            if (std::exchange(m_Run.StartHeldToldFor, start) != start) {
              WriteDebugLog("TDeviceManager.ContinueStart > " + why);
              ShowMeasuringNote(why, TMsgDlgType::Information);
            }
            break;
          case TSequenceReadiness::Cannot:
            WriteDebugLog("TDeviceManager.ContinueStart > " + why);
            ShowMeasuringNote(why, TMsgDlgType::Warning);
            StopMeasuring(0, true);
            EndedBeforeItsFirstRound(start);
            return false;
        }
      }
    }
    if (MovesUnderWay() || held) {
      ArmStateTimer(kMoveAwaitedPollMs);
      return true;
    }
    m_Run.StartStep = TStartStep::Shutters;
    // Opened once the multiplexers stand at their first step, and given their time to settle (on the device
    // layer's clock, as the boards' and the accessories' waits are): the first round measures light.
    if (OpenShutters()) {
      ArmStateTimer(kShutterSettlingMs);
      return true;
    }
  }
  if (!m_Run.StartOfAutoConfigure) SaveIntegrationTimesForSteps(start);
  if (EndedBeforeItsFirstRound(start)) return false;
  SetRunState(TRunState::BetweenRounds);
  if (m_Run.StartOfAutoConfigure) return BeginRound(start, true, false);
  return BeginRound(start, m_Run.StartFirst, m_Timed.DelaysEnabled);
}

bool TDeviceManager::MovesUnderWay() {
  // Each carried on: the steps' moves, and those a channel's save asked.
  bool underWay = false;
  for (TMultiplexerBase* multiplexer : Multiplexers())
    if (multiplexer->StepMoveUnderWay()) underWay = true;
  return underWay;
}

void TDeviceManager::StopMeasuring(uintptr_t deviceId, bool notify) {
  // Its own work: a start asked while it gives the boards their times back is carried out after it.
  TOwnWork work(*this);
  WriteDebugLog("TDeviceManager.StopMeasuring" +
                (deviceId != 0 ? " > device " + std::to_string(deviceId) : std::string()));
  m_Run.StopAsked = true;
  // A start waiting for its shutters is over: its wait ends now, and the next Start begins anew. A round being
  // begun begins no board. A change made at rest stays under way through the untold stop it begins with.
  if (notify || m_Run.State != TRunState::ChangingAtRest) SetRunState(TRunState::Stopping);
  m_Run.Pending = 0;
  m_Run.Done = 0;
  SetAutoConfiguring(false);
  m_Run.Asked.Tuning.clear();
  if (deviceId == 0) {
    // No timer may start a round after a stop, nor continue a wait of the run.
    DisarmDeadline();
  }
  if (!m_Devices.empty()) {
    if (deviceId == 0) {
      std::vector<uintptr_t> ids;
      for (const auto& entry : m_Devices) ids.push_back(entry.Device->DeviceId);
      for (uintptr_t id : ids)
        if (TDeviceBase* device = FindDeviceById(id)) device->StopMeasurement();
    } else if (TDeviceBase* device = FindDeviceById(deviceId)) {
      device->StopMeasurement();
    }
  }
  m_Run.Measuring = false;
  // A stop the window is told of ends the run. (The untold stop of a restart goes on with the same run.)
  if (notify && deviceId == 0) {
    EndRun(this);
    return;
  }
  CloseShutters();
  RestoreIntegrationTimes();
  if (m_Run.State == TRunState::Stopping) SetRunState(TRunState::AtRest);
  if (notify) TDelegateList::InvokeNotify(OnMeasuringChanged, this);
}

void TDeviceManager::EndRun(void* sender) {
  TOwnWork work(*this);
  m_Run.Measuring = false;
  SetRunState(TRunState::Stopping);
  CloseShutters();
  // Once per run: a stop told while nothing runs (the window closing, a board arriving) leaves a device's
  // trigger and power saving as they are.
  const bool open = std::exchange(m_Run.Open, false);
  if (open) ResetLibs();
  DropDarksOfTheRun();
  // Nothing is left out of a run that has ended.
  TakeBackLeftOut();
  // Told before the integration times are given back, whose setting lets events through: the window reads Start
  // there, and a press there is a Start (carried out once this work has ended); the scan mode chosen there for it
  // changes nothing of the run that ends.
  TDelegateList::InvokeNotify(OnMeasuringChanged, sender);
  RestoreIntegrationTimes();
  if (open) RestorePower();
  // A start asked in the work above waits for it to end (TOwnWork): nothing else may have begun meanwhile.
  if (m_Run.State == TRunState::Stopping) SetRunState(TRunState::AtRest);
}

bool TDeviceManager::NoRoundAfterStop(uint64_t run, const char* where) {
  if (!m_Run.StopAsked && run == m_Run.Start && !TNestedWait::EndAsked()) return false;
  WriteDebugLog(std::string("TDeviceManager.") + where + " > stopped: no round begins");
  // The end ends the run as a stop does, so that what the start took is given back before the close writes the
  // settings. A stop has ended its run already, and a later start has its own.
  if (!m_Run.StopAsked && run == m_Run.Start) StopMeasuring(0, true);
  return true;
}

bool TDeviceManager::BeginRound(uint64_t run, bool first, bool delayed) {
  // A round asked while a start waits before its first round is that start's first: begun now it would
  // measure behind shutters still closed, or before the multiplexers are at their first position. One asked
  // while a round is being begun (a box of its lets events through) is that round.
  if (m_Run.State == TRunState::Starting || m_Run.State == TRunState::BeginningRound) return true;
  // Every round begins here, and every delay before one is armed here: none once the run was stopped, a later
  // start has taken it over, or the end was asked, whatever wait came before (a multiplexer's move or settle,
  // a step's integration time set between scans, a shutter's settle).
  if (NoRoundAfterStop(run, "BeginRound")) return false;
  if (delayed) {
    StartDelayTimer(first);
    return true;
  }
  return LocalStartMeasuring(first);
}

bool TDeviceManager::LocalStartMeasuring(bool first) {
  WriteDebugLog("TDeviceManager.localStartMeasuring");
  TOwnWork work(*this);
  const uint64_t run = m_Run.Start;
  // Under way until its boards have started; a stop ends it (StopMeasuring).
  SetRunState(TRunState::BeginningRound);
  // A round that began nothing and ended nothing leaves the run as a round found it.
  struct TBegun {
    TDeviceManager& Manager;
    uint64_t Run;
    ~TBegun() {
      if (Manager.m_Run.State == TRunState::BeginningRound && Run == Manager.m_Run.Start)
        Manager.SetRunState(Manager.m_Run.Measuring ? TRunState::Scanning : TRunState::AtRest);
    }
  } begun{*this, run};
  if (first) OpenRun();
  if (m_Devices.empty()) {
    // No spectrometer listed at all (no interface chosen): a start in which nothing starts.
    if (m_Run.Open) EndRunOfNone();
    return false;
  }
  // Spectrometers whose next scan the library refused or failed, and those started for this round.
  std::vector<uintptr_t> refused;
  std::vector<uintptr_t> started;
  {
    std::unique_lock lock(m_Lock);
    m_Run.Pending = 0;
    const bool seriesBegins = m_Run.Libs.Phase == 0;
    if (m_ScanMode == kScanModeLibs && !PrepareLibsCycle()) {
      lock.unlock();
      if (seriesBegins)
        // No active spectrometer to take the series: a start in which nothing starts.
        EndRunOfNone();
      else
        // The series is over.
        EndRun(this);
      return false;
    }
    // An auto-configure's end is told in a box that waits for its answer: a stop, or the end, taken meanwhile
    // starts no board after it, and leaves the other boards as the stop left them.
    const auto stopped = [&] {
      return m_Run.State != TRunState::BeginningRound || run != m_Run.Start || TNestedWait::EndAsked();
    };
    if (m_ScanMode == kScanModeContinuous)
      for (TScopeDeviceBase* scope : Scopes()) {
        if (stopped()) break;
        // A tuning step sets the board's time: from then on the time is the auto-configure's, which the end of a run
        // whose delay steps set the integration time does not undo with the one saved before. The user's time goes
        // with it: an auto-configure stopped before it settles gives that back, not the step's.
        if (scope->m_AutoConfiguring && scope->IsMeasurementComplete()) {
          const auto saved = m_SavedIntegrationTimes.find(scope->DeviceId);
          if (saved != m_SavedIntegrationTimes.end()) {
            scope->m_AutoConfigureFromTime = saved->second;
            m_SavedIntegrationTimes.erase(saved);
          }
        }
        scope->EndAutoConfigureIfDone();
      }
    if (stopped()) {
      lock.unlock();
      NoRoundAfterStop(run, "localStartMeasuring");
      return false;
    }
    for (TScopeDeviceBase* scope : Scopes()) {
      if (scope->IsMultiplexChannel) continue;
      TMultiplexerBase* multiplexer = FindMultiplexerOf(*scope);
      if (multiplexer != nullptr && multiplexer->CurrentPosition() >= 0)
        scope->ApplyChannelConfig(multiplexer->CurrentPosition());
    }
    // A board not started in this round (deactivated, its link lost, left out) has nothing new in it: only a scan
    // read in this round marks it new, so that its last one is not handed on again as new data.
    for (TScopeDeviceBase* scope : Scopes()) scope->m_ResultIsNew = false;
    m_Run.Done = 0;
    if (first) TakeBackLeftOut();
    auto start = [&](TScopeDeviceBase& scope, int32_t scans) {
      // A board's refusal is told before the next is started, and may stop the run: none starts after that.
      if (stopped()) return;
      // A master refused in an earlier pass over the masters is not asked again in this one.
      if (scope.m_LeftOutOfRun || std::find(refused.begin(), refused.end(), scope.DeviceId) != refused.end()) return;
      const int32_t result = scope.StartMeasurement(m_ScanMode, scans);
      if (result >= 0) {
        ++m_Run.Pending;
        started.push_back(scope.DeviceId);
        return;
      }
      WriteDebugLog("TDeviceManager.localStartMeasuring > " + scope.GetFriendlyName() +
                    " not started: " + std::to_string(result));
      if (scope.Kind == kDeviceKindLibrarySpectrometer && static_cast<THWDevice&>(scope).StartRefusal().Code != 0) {
        refused.push_back(scope.DeviceId);
      }
    };
    const std::vector<std::string> masters = m_Synchronised ? GetMasterSerials() : std::vector<std::string>{};
    if (!masters.empty()) {
      // Slaves are armed before their master starts.
      for (const std::string& master : masters)
        for (TScopeDeviceBase* scope : Scopes())
          if (scope->MasterIdentity == master && scope->IsMeasurementComplete()) start(*scope, 1);
      for (size_t i = 0; i < masters.size(); ++i)
        for (TScopeDeviceBase* scope : Scopes())
          if (scope->MasterIdentity.empty() && scope->IsMeasurementComplete()) start(*scope, 1);
    } else {
      // Also a master without slaves: nobody holds its serial, so it starts like a stand-alone device.
      for (TScopeDeviceBase* scope : Scopes()) {
        if (!scope->IsMeasurementComplete()) continue;
        const int32_t scans = m_ScanMode == kScanModeSingle ? 1
                              : m_ScanMode == kScanModeDynamicStoreToRam
                                  ? std::max<int32_t>(scope->m_ActiveConfig.m_StoreToRam, 1)
                                  : scope->ScansPerTrigger;
        start(*scope, scans);
      }
    }
  }
  // Stopped while its boards were started (a refusal told in a box, an error that stops them all): what was
  // started is stopped, and the run is over.
  if (m_Run.State != TRunState::BeginningRound || run != m_Run.Start || TNestedWait::EndAsked()) {
    NoRoundAfterStop(run, "localStartMeasuring");
    return false;
  }
  SetRunState(TRunState::Scanning);
  std::string leftOut;
  if (!refused.empty() && !m_Run.StopAsked) leftOut = LeaveOutOfRun(refused, started);
  AwaitScansUnderway();
  m_Run.Measuring = m_Run.Pending > 0;
  if (!leftOut.empty()) {
    TellLeftOut(std::move(leftOut));
  } else if (!m_Run.StopAsked && !AnyInTheRun()) {
    EndRunOfNone();
    return false;
  }
  if (first) {
    m_StartTick = std::chrono::duration_cast<std::chrono::milliseconds>(platform::CurrentClock()->Now()).count();
    TDelegateList::InvokeNotify(OnMeasuringChanged, this);
  }
  return true;
}

std::string TDeviceManager::LeaveOutOfRun(const std::vector<uintptr_t>& refused,
                                          const std::vector<uintptr_t>& started) {
  std::string text;
  const auto leaveOut = [](TScopeDeviceBase& scope) {
    scope.m_LeftOutOfRun = true;
    TDelegateList::InvokeStatus(scope.OnDeviceStatus, &scope, kStatusLeftOutOfRun, 1);
  };
  for (uintptr_t id : refused) {
    auto* device = dynamic_cast<THWDevice*>(FindDeviceById(id));
    if (device == nullptr) continue;
    const THWDevice::TRefusal why = device->StartRefusal();
    WriteDebugLog("TDeviceManager.LeaveOutOfRun > " + device->MeasuringState());
    leaveOut(*device);
    text += "Spectrometer " + device->GetFriendlyName() + " (" + device->Serial() +
            ") is left out until the next Start: " + why.Function + " answered " + std::to_string(why.Code) + ", " +
            std::string(DeviceErrorMessage(why.Code)) + ".\n";
    if (!m_Synchronised) continue;
    // Its slaves wait for a trigger that will not come: they are stopped and sit out the run with it.
    for (TScopeDeviceBase* slave : Scopes()) {
      if (slave->m_LeftOutOfRun || slave->MasterIdentity != device->Serial()) continue;
      if (!slave->IsMeasurementComplete()) {
        slave->StopMeasurement();
        if (std::find(started.begin(), started.end(), slave->DeviceId) != started.end()) --m_Run.Pending;
      }
      leaveOut(*slave);
      text += "Spectrometer " + slave->GetFriendlyName() + " (" + slave->Serial() + ") waits for the trigger of " +
              device->GetFriendlyName() + " and is left out with it.\n";
    }
  }
  return text;
}

void TDeviceManager::AwaitScansUnderway() {
  if (m_Run.Pending > 0 || m_Run.StopAsked) return;
  for (TScopeDeviceBase* scope : Scopes())
    if (!scope->m_LeftOutOfRun && !scope->IsMeasurementComplete()) ++m_Run.Pending;
}

void TDeviceManager::TellLeftOut(std::string text) {
  // Stopped before the user is told, as the other stops the program makes end the rounds.
  if (!m_Run.Measuring) {
    StopMeasuring(0, true);
    text += "No spectrometer is left measuring: measuring has stopped.";
  } else {
    text += "The other spectrometers measure on.";
  }
  // A note that does not wait: the error window may have been switched off for this error, and a box
  // that waits here, inside the delivery of another board's result, would run the next rounds in its
  // own loop.
  ShowMeasuringNote(text, TMsgDlgType::Warning);
}

void TDeviceManager::TakeBackLeftOut() {
  for (TScopeDeviceBase* scope : Scopes()) {
    if (!scope->m_LeftOutOfRun) continue;
    scope->m_LeftOutOfRun = false;
    TDelegateList::InvokeStatus(scope->OnDeviceStatus, scope, kStatusLeftOutOfRun, 0);
  }
}

bool TDeviceManager::AnyInTheRun() {
  // Started and its result not in yet (all a simulated spectrometer tells), or with scans of the start still
  // to come; a board paused for its own change restarts itself once the change is made, and the run with it.
  for (TScopeDeviceBase* scope : Scopes())
    if (!scope->m_MeasurementDone || !scope->IsMeasurementComplete() || scope->m_InterruptRequested) return true;
  return false;
}

void TDeviceManager::EndRunOfNone() {
  std::string text;
  for (TScopeDeviceBase* scope : Scopes())
    if (!scope->IsMultiplexChannel && !scope->IsActive())
      text += "Spectrometer " + scope->GetFriendlyName() + " (" + scope->Serial() +
              ") is not active and could not start.\n";
  WriteDebugLog("TDeviceManager.EndRunOfNone > no spectrometer started");
  // Ended as a stop ends it: what the start opened and switched off is given back.
  StopMeasuring(0, true);
  ShowMeasuringNote(text + "No spectrometer is measuring: measuring has stopped.", TMsgDlgType::Warning);
}

void TDeviceManager::RestartMeasuring() {
  WriteDebugLog("TDeviceManager.RestartMeasuring");
  // Each active spectrometer gets a moment to settle after its interruption before the next round.
  for (TScopeDeviceBase* scope : Scopes())
    if (scope->IsActive() && !scope->IsMultiplexChannel) std::this_thread::sleep_for(kRestartPause);
  BeginRound(m_Run.Start, false, false);
  WriteDebugLog("TDeviceManager.RestartMeasuring > DONE");
}

bool TDeviceManager::IsMeasuring() {
  WriteDebugLog("TDeviceManager.IsMeasuring");
  for (TScopeDeviceBase* scope : Scopes())
    if (!scope->IsMeasurementComplete()) return true;
  return false;
}

void TDeviceManager::DeviceMeasured(void* sender) {
  // A result that arrives after a stop belongs to no round: running the round end again would
  // announce the same data twice.
  if (m_Run.Pending == 0) {
    WriteDebugLog("TDeviceManager.DeviceMeasured > no round pending, result ignored");
    return;
  }
  // The round's end, and what follows it up to the next round or the end of the run, is the manager's own work.
  TOwnWork work(*this);
  if (TNestedWait::EndAsked()) {
    // The end has come: a result that arrives now is neither counted, shown nor saved, and the run ends.
    WriteDebugLog("TDeviceManager.DeviceMeasured > the end is asked, result dropped");
    StopMeasuring(0, true);
    return;
  }
  // The run this round belongs to: a stop and a new start may come during the waits before the next round.
  const uint64_t run = m_Run.Start;
  ++m_Run.Done;
  if (m_Run.Done < m_Run.Pending) return;
  if (m_Run.State == TRunState::Scanning) SetRunState(TRunState::BetweenRounds);
  {
    std::lock_guard lock(m_Lock);
    if (m_ScanMode == kScanModeLibs) {
      // The shot's round is complete; what follows is the series' own pacing.
      m_Run.Pending = 0;
      m_Run.Done = 0;
      LibsShotDone(sender);
      return;
    }
    EndRound(sender);
  }
  TNestedWait::ProcessEvents();
  if (IsMeasuring()) return;
  m_Run.Pending = 0;
  m_Run.Done = 0;
  if (m_Run.StopAsked) {
    // Stopped meanwhile: a stop the window is told of has ended the run, an untold one goes on with it.
    WriteDebugLog("TDeviceManager.DeviceMeasured > stopped");
    return;
  }
  const bool restart = m_ScanMode == kScanModeContinuous || m_Run.AutoConfiguring ||
                       (m_ScanMode == kScanModeSingle && m_AutoSaveCount > 0);
  if (restart) {
    // An auto-configure tunes round after round, neither the multiplexers' sequence nor the delay steps going on
    // meanwhile, until it is done or stopped.
    // A multiplexer's step delay is a state of the run, continued by the state timer.
    if (!m_Run.AutoConfiguring && StepMultiplexers(run)) return;
    NextRound(run);
    return;
  }
  WriteDebugLog("TDeviceManager.DeviceMeasured > done");
  EndRun(sender);
}

void TDeviceManager::NextRound(uint64_t run) {
  if (m_Timed.DelaysEnabled && !m_Run.AutoConfiguring)
    AdvanceDelayStep(run);
  else
    BeginRound(run, false, false);
}

bool TDeviceManager::StepMultiplexers(uint64_t run) {
  m_Run.SteppingMultiplexers.clear();
  uint32_t delay = 0;
  bool moving = false;
  for (TMultiplexerBase* multiplexer : Multiplexers()) {
    // Moving to a channel's save position: the next round waits for that move.
    if (multiplexer->MoveAsked()) {
      moving = true;
      continue;
    }
    if (!multiplexer->StepEnds()) continue;
    m_Run.SteppingMultiplexers.push_back(multiplexer->DeviceId);
    delay = std::max(delay, multiplexer->DelayBeforeNextStep());
  }
  if (m_Run.SteppingMultiplexers.empty() && !moving) return false;
  m_Run.DeadlineRun = run;
  if (delay == 0) {
    StepDelayOver();
    return true;
  }
  // The longest delay left of them all: every multiplexer moves on after it, together.
  SetRunState(TRunState::StepDelay);
  ArmStateTimer(delay);
  return true;
}

void TDeviceManager::ArmDeadline(TDeadline deadline, uint32_t ms) {
  m_Run.Deadline = deadline;
  m_StateTimer.SetInterval(std::max<uint32_t>(ms, 1));
  m_StateTimer.SetEnabled(true);
}

void TDeviceManager::DisarmDeadline(TDeadline deadline) {
  if (m_Run.Deadline == deadline) DisarmDeadline();
}

void TDeviceManager::DisarmDeadline() {
  m_StateTimer.SetEnabled(false);
  m_Run.Deadline = TDeadline::None;
}

void TDeviceManager::ArmStateTimer(uint32_t ms) {
  TDeadline deadline = TDeadline::None;
  switch (m_Run.State) {
    case TRunState::Starting:
      deadline = TDeadline::StartStep;
      break;
    case TRunState::MovingMultiplexer:
      deadline = TDeadline::Moves;
      break;
    case TRunState::StepDelay:
      deadline = TDeadline::MultiplexerDelay;
      break;
    case TRunState::AtRest:
    case TRunState::BeginningRound:
    case TRunState::Scanning:
    case TRunState::BetweenRounds:
    case TRunState::LibsInterval:
    case TRunState::Stopping:
    case TRunState::ChangingAtRest:
    case TRunState::Count:
      return;
  }
  ArmDeadline(deadline, ms);
  const bool shutters = m_Run.State == TRunState::Starting && m_Run.StartStep == TStartStep::Shutters;
  const int wait = static_cast<int>(m_Run.State) * 2 + (shutters ? 1 : 0);
  if (std::exchange(m_Run.StateWaitTold, wait) != wait) TDelegateList::InvokeNotify(OnStateWait, this);
}

void TDeviceManager::StateTimerTick() {
  const TDeadline due = m_Run.Deadline;
  // A LIBS series' timer paces its shots until the series ends; every other deadline is one shot.
  if (due != TDeadline::LibsShot) DisarmDeadline();
  // A stop disarms the timer; a deadline met in another state has nothing left to continue.
  switch (due) {
    case TDeadline::None:
      return;
    case TDeadline::StartStep:
      if (m_Run.State == TRunState::Starting) {
        TOwnWork work(*this);
        ContinueStart();
      }
      return;
    case TDeadline::Moves:
      if (m_Run.State == TRunState::MovingMultiplexer) {
        TOwnWork work(*this);
        ContinueMoves();
      }
      return;
    case TDeadline::MultiplexerDelay:
      if (m_Run.State == TRunState::StepDelay) StepDelayOver();
      return;
    case TDeadline::ProgrammeDelay:
      DelayTimerTick();
      return;
    case TDeadline::LibsShot:
      LibsTimerTick();
      return;
  }
}

void TDeviceManager::StepDelayOver() {
  const uint64_t run = m_Run.DeadlineRun;
  if (NoRoundAfterStop(run, "StepDelayOver")) return;
  // A channel's save asked in the delay moves its multiplexer to the channel's position: the round waits for that
  // move, as it waits for the step's.
  for (uintptr_t id : m_Run.SteppingMultiplexers)
    if (auto* multiplexer = dynamic_cast<TMultiplexerBase*>(FindDeviceById(id));
        multiplexer != nullptr && multiplexer->IsMoving()) {
      SetRunState(TRunState::StepDelay);
      ArmStateTimer(kMoveAwaitedPollMs);
      return;
    }
  TOwnWork work(*this);
  SetRunState(TRunState::MovingMultiplexer);
  for (uintptr_t id : std::exchange(m_Run.SteppingMultiplexers, {}))
    if (auto* multiplexer = dynamic_cast<TMultiplexerBase*>(FindDeviceById(id))) multiplexer->GoToNextStep();
  ContinueMoves();
}

void TDeviceManager::ContinueMoves() {
  const uint64_t run = m_Run.DeadlineRun;
  if (NoRoundAfterStop(run, "ContinueMoves")) return;
  // Each move, and its settle, ends on the driver's report; a stop ends the state at once.
  if (MovesUnderWay()) {
    ArmStateTimer(kMoveAwaitedPollMs);
    return;
  }
  SetRunState(TRunState::BetweenRounds);
  NextRound(run);
}

void TDeviceManager::EndRound(void* sender) {
  std::lock_guard lock(m_Lock);
  if (!m_Run.StopAsked && !m_Devices.empty()) {
    // Plain devices first: the channels take their physical spectrometer's validated scan.
    for (TScopeDeviceBase* scope : Scopes())
      if (!scope->IsMultiplexChannel) scope->ValidateScopeData(0);
    for (TScopeDeviceBase* scope : Scopes()) {
      if (!scope->IsMultiplexChannel) continue;
      TMultiplexerBase* multiplexer = static_cast<TMultiplexChannel&>(*scope).Multiplexer;
      scope->ValidateScopeData(multiplexer != nullptr ? multiplexer->CurrentPosition() : 0);
    }
    // After the validation, so the merged file holds the records just validated.
    if (AnyMerged()) AutoSaveStep();
  }
  m_DataProcessor->Process(sender, 0);
}

// --- Auto-configure -------------------------------------------------------------------------------

void TDeviceManager::SetAutoConfiguring(bool flag) {
  m_Run.AutoConfiguring = flag;
  TDelegateList::InvokeValue(OnAutoConfigureChanged, this, flag ? 1 : 0);
}

void TDeviceManager::AutoConfigure(uintptr_t deviceId) {
  WriteDebugLog("TDeviceManager.AutoConfigure");
  TScopeDeviceBase* scope = AsScope(FindDeviceById(deviceId));
  if (scope == nullptr) return;
  if (m_ScanMode != kScanModeContinuous) {
    const TMsgDlgButton answer = ProgramServices().AskUser(
        "Auto Configuring is not possible in this run mode, for auto configuration \r\n"
        "Do you want to stop measuring and switch to repetitive?",
        TMsgDlgType::Confirmation, mbYes | mbNo);
    // Unplugged while the question was open: nothing left to configure.
    scope = AsScope(FindDeviceById(deviceId));
    if (scope == nullptr) return;
    if (answer == mbYes) {
      // Decided by the run, not by the board, which rests in a LIBS interval or between single scans: the run ends
      // first, in its own mode (a LIBS series gives its settings back), and the auto-configure measures in its own.
      if (RunUnderWay() || !scope->IsMeasurementComplete()) StopMeasuring(0, true);
      SetScanMode(kScanModeContinuous);
    }
  }
  std::vector<std::pair<uintptr_t, int32_t>> which;
  if (m_ScanMode == kScanModeContinuous) {
    TMultiplexerBase* multiplexer = FindMultiplexerOf(*scope);
    const bool bound = multiplexer != nullptr && multiplexer->Kind != kDeviceKindBeamSplitter;
    which.emplace_back(deviceId, bound ? MultiplexerPositionOf(*scope) : 0);
  }
  AskAutoConfigure(which);
}

void TDeviceManager::AutoConfigureAll() {
  WriteDebugLog("TDeviceManager.AutoConfigureAll");
  if (m_ScanMode != kScanModeContinuous) {
    // As for one board: the run ends in its own mode before the mode changes.
    if (RunUnderWay() || IsMeasuring()) StopMeasuring(0, true);
    SetScanMode(kScanModeContinuous);
    ShowUserMessage("Measuremode is changed to repetitive mode \r\nAuto Configuring was not possible in selected mode");
  }
  std::vector<std::pair<uintptr_t, int32_t>> which;
  for (TScopeDeviceBase* scope : Scopes())
    if (!scope->IsMultiplexChannel && FindMultiplexerOf(*scope) == nullptr) which.emplace_back(scope->DeviceId, 0);
  AskAutoConfigure(which);
}

void TDeviceManager::AskAutoConfigure(const std::vector<std::pair<uintptr_t, int32_t>>& which) {
  // From rest inside the manager's own work the auto-configure's run is begun once that work has ended; until then
  // nothing is tuned, so that a press taking it back leaves every spectrometer as it was.
  if (!which.empty() &&
      DecideRun(m_Run.State, TRunCommand::AutoConfigure, Situation()) == TRunAction::TuneAfterTheWork) {
    m_Run.Asked.Tuning = which;
    AskStart(TStartAsked::AutoConfigure, true);
    return;
  }
  const bool configuring = BeginTuning(which);
  SetAutoConfiguring(configuring);
  if (configuring) TakeOnAutoConfigure();
}

bool TDeviceManager::BeginTuning(const std::vector<std::pair<uintptr_t, int32_t>>& which) {
  bool configuring = false;
  for (const auto& [id, position] : which)
    if (TScopeDeviceBase* scope = AsScope(FindDeviceById(id)); scope != nullptr && scope->StartAutoConfigure(position))
      configuring = true;
  return configuring;
}

void TDeviceManager::TakeOnAutoConfigure() {
  if (!RunUnderWay()) {
    AskStart(TStartAsked::AutoConfigure, true);
    return;
  }
  // A run under way tunes with its next rounds, which follow each other without the steps' delays: one waiting in
  // a step's delay begins its next round now.
  if (DeadlineArmed(TDeadline::ProgrammeDelay) && m_Run.WorkDepth == 0) DelayTimerTick();
}

void TDeviceManager::StartAutoConfigureRun() {
  // From rest the auto-configure measures in a run of its own, begun as a start begins one: the shutters of
  // the boards shut except while measuring open and settle first (a stop ends that at once), and close at
  // its end. Tuned in the dark, the integration time would only grow.
  TOwnWork work(*this);
  WriteDebugLog("TDeviceManager.StartAutoConfigureRun");
  const uint64_t start = BeginStart();
  OpenRun();
  // Its settings and step position taken afresh, as a start takes them: nothing of a run before it (stopped in
  // a step's delay, at its last step) is left to end it or to set its boards' times.
  m_Timed = EffectiveTimedSettings(ProgramServices().Options());
  m_Run.Programme.StepMeasurements = m_Run.Programme.LoopsDone = m_Run.Programme.StepIndex = 0;
  m_SavedIntegrationTimes.clear();
  m_Run.DeadlineRun = start;
  m_Run.StartFirst = true;
  m_Run.StartOfAutoConfigure = true;
  m_Run.StartStep = TStartStep::Moves;
  ContinueStart();
}

// --- Dark and reference ---------------------------------------------------------------------------

void TDeviceManager::SaveAllDark() {
  WriteDebugLog("TDeviceManager.SaveAllDark");
  // A run in a step delay, a multiplexer's move or a LIBS interval measures on: only at rest is there nothing
  // to take the dark from.
  if (!RunUnderWay())
    ShowUserMessage(
        "You are currently not measuring. Please press Start to take measurements and save the Dark spectra.");
  // Taken in the dark wherever there is a shutter.
  for (TScopeDeviceBase* scope : Scopes())
    if (scope->ShutTriggerOnSaveDark || scope->ShutExceptWhenMeasuring) scope->SetShutterIfAvailable(false);
  m_Run.Darks.Waiting.clear();
  m_Run.Darks.Running = true;
  m_Run.Darks.Arming = true;
  for (TScopeDeviceBase* scope : Scopes()) {
    if (FindMultiplexerOf(*scope) != nullptr || scope->IsMultiplexChannel) continue;
    const uintptr_t id = scope->DeviceId;
    m_Run.Darks.Waiting.insert(id);
    if (RunUnderWay()) m_Run.Darks.OfRun.insert(id);
    scope->SaveDark(0);
    // Only a started acquisition counts; a device that skipped the save or saved at once does not.
    if (scope->DarkState() != kDarkPending) m_Run.Darks.Waiting.erase(id);
  }
  m_Run.Darks.Arming = false;
  OpenDarkShuttersIfBatchDone();
  WriteDebugLog("TDeviceManager.SaveAllDark > DONE");
}

void TDeviceManager::OpenDarkShuttersIfBatchDone() {
  if (!m_Run.Darks.Running || m_Run.Darks.Arming || !m_Run.Darks.Waiting.empty()) return;
  m_Run.Darks.Running = false;
  // A shutter shut except when measuring is open whenever the run measures light; at rest it stays shut.
  const bool measuringLight = RunUnderWay();
  for (TScopeDeviceBase* scope : Scopes())
    if (scope->ShutTriggerOnSaveDark || (scope->ShutExceptWhenMeasuring && measuringLight))
      scope->SetShutterIfAvailable(true);
}

void TDeviceManager::DropDarksOfTheRun() {
  const std::set<uintptr_t> asked = std::exchange(m_Run.Darks.OfRun, {});
  std::string names;
  for (uintptr_t id : asked) {
    TScopeDeviceBase* scope = AsScope(FindDeviceById(id));
    if (scope == nullptr || scope->DarkState() != kDarkPending) continue;
    // Taken in a later run it would be whatever that run measures, with the light on.
    scope->CancelDark();
    names += (names.empty() ? "" : ", ") + scope->GetFriendlyName();
  }
  // A channel's dark or reference holds its multiplexer's sequence paused at the channel's position until taken.
  for (TScopeDeviceBase* scope : Scopes())
    if (scope->IsMultiplexChannel && scope->GiveUpSaves())
      names += (names.empty() ? "" : ", ") + scope->GetFriendlyName();
  if (names.empty()) return;
  WriteDebugLog("TDeviceManager > darks not taken: " + names);
  ShowMeasuringNote(
      "The dark spectrum of " + names + " was not taken: measuring stopped before it. Press Start and save it again.",
      TMsgDlgType::Warning);
}

void TDeviceManager::SaveAllReference() {
  for (TScopeDeviceBase* scope : Scopes())
    if (FindMultiplexerOf(*scope) == nullptr && !scope->IsMultiplexChannel) scope->SaveReference(0);
}

void TDeviceManager::SaveDark(const OspIdentityType& identity) {
  TScopeDeviceBase* scope = AsScope(FindDeviceBySerial(IdentitySerial(identity)));
  if (scope == nullptr) return;
  if (scope->IsMultiplexChannel || FindMultiplexerOf(*scope) != nullptr) {
    const uintptr_t id = scope->DeviceId;
    // At rest the dark needs a run; a run under way (between its rounds too) takes it with its next. The start
    // waits for the shutters: the device may be unplugged meanwhile.
    StartMeasuring(true);
    scope = AsScope(FindDeviceById(id));
    if (scope != nullptr) scope->SaveDark(MultiplexerPositionOf(*scope));
    return;
  }
  scope->SetShutterIfAvailable(false);
  m_Run.Darks.Waiting.clear();
  m_Run.Darks.Running = true;
  m_Run.Darks.Arming = true;
  m_Run.Darks.Waiting.insert(scope->DeviceId);
  if (RunUnderWay()) m_Run.Darks.OfRun.insert(scope->DeviceId);
  scope->SaveDark(0);
  if (scope->DarkState() != kDarkPending) m_Run.Darks.Waiting.erase(scope->DeviceId);
  m_Run.Darks.Arming = false;
  OpenDarkShuttersIfBatchDone();
}

void TDeviceManager::SaveReference(const OspIdentityType& identity) {
  TScopeDeviceBase* scope = AsScope(FindDeviceBySerial(IdentitySerial(identity)));
  if (scope == nullptr) return;
  if (scope->IsMultiplexChannel || FindMultiplexerOf(*scope) != nullptr) {
    const uintptr_t id = scope->DeviceId;
    // As for a dark: the run under way, or one started at rest, takes it.
    StartMeasuring(true);
    scope = AsScope(FindDeviceById(id));
    if (scope != nullptr) scope->SaveReference(MultiplexerPositionOf(*scope));
    return;
  }
  scope->SaveReference(0);
}

void TDeviceManager::DarkRefChanged(void* sender) {
  TDelegateList::InvokeNotify(OnDarkRefSaved, sender);
  auto* scope = static_cast<TScopeDeviceBase*>(sender);
  // A dark of the batch completes when it is no longer pending, saved or failed; reference events and
  // other devices' darks do not count.
  if (m_Run.Darks.Waiting.count(scope->DeviceId) == 0 || scope->DarkState() == kDarkPending) return;
  m_Run.Darks.Waiting.erase(scope->DeviceId);
  OpenDarkShuttersIfBatchDone();
}

// --- Merge-group check ----------------------------------------------------------------------------

bool TDeviceManager::CheckMergeGroups() {
  struct TEdge {
    std::string Serial;
    double Wavelength;
    bool Start;
  };
  for (const std::string& name : GetMergeGroupNames()) {
    if (!IsMergeGroupActive(name)) continue;
    std::vector<TEdge> edges;
    for (TScopeDeviceBase* scope : Scopes()) {
      if (scope->MergeGroupName != name) continue;
      const int32_t last = std::max(scope->PixelLimit() - 1, 0);
      const int32_t first = std::min<int32_t>(scope->m_ActiveConfig.m_StartPixel, last);
      const int32_t stop = std::min<int32_t>(scope->m_ActiveConfig.m_StopPixel, last);
      edges.push_back({scope->Serial(), scope->m_MeasData.Wavelength[first], true});
      edges.push_back({scope->Serial(), scope->m_MeasData.Wavelength[stop], false});
    }
    std::stable_sort(edges.begin(), edges.end(),
                     [](const TEdge& a, const TEdge& b) { return a.Wavelength < b.Wavelength; });
    bool valid = edges.size() <= 1;
    if (!valid && edges.front().Start) {
      // One chain: start, then pairs (start of the next, end of the current), then the last end.
      std::string current = edges.front().Serial;
      valid = true;
      for (size_t i = 1; i + 2 < edges.size(); i += 2) {
        if (!edges[i].Start || edges[i + 1].Start || edges[i + 1].Serial != current) {
          valid = false;
          break;
        }
        current = edges[i].Serial;
      }
      valid = valid && !edges.back().Start && edges.back().Serial == current;
    }
    if (!valid) {
      ShowUserMessage("Error in merge group " + name +
                      ", the overlapping regions are incorrect.\r\n\r\n"
                      "Make sure that:\r\n1. There is no gap between the wavelength ranges\r\n"
                      "2. Each overlapping region contains data of exactly two channels");
      return false;
    }
  }
  return true;
}

// --- Device errors --------------------------------------------------------------------------------

void TDeviceManager::DeviceError(void* sender, int32_t code, const std::string& text) {
  if (m_InDeviceError) return;
  // Its box, its stop and the deactivation after it are one work: a start asked in the box waits for its end.
  TOwnWork work(*this);
  m_InDeviceError = true;
  auto* device = static_cast<TDeviceBase*>(sender);
  WriteDebugLog("TDeviceManager.DeviceError > ERROR " + std::to_string(code) + ": " + text);
  ShowDeviceError(code, *device, text);
  if (StopsAndDeactivates(code)) {
    StopMeasuring(0, true);
    if (EntryOf(device) != nullptr) {
      device->Deactivate();
      if (device->Kind == kDeviceKindLibrarySpectrometer) static_cast<THWDevice*>(device)->SetConnectionLost();
    }
  } else if (StopsAll(code)) {
    StopMeasuring(0, true);
  }
  WriteDebugLog("TDeviceManager.DeviceError > done");
  m_InDeviceError = false;
}

}  // namespace lumetra8
