#pragma once
// The one owner of every device object: the spectrometers the device library finds, the multiplexer
// channels, the multiplexers, switches and shutters, and the simulated spectrometer when no
// spectrometer is present. It builds the device list, gives each spectrometer-like device its line
// colour and panel position, republishes the devices' events as its own, answers lookups, keeps the
// synchronisation and merge-group settings across devices, and runs the measurement cycle over the list.
//
// GUI thread only. The lock is re-entrant: an event handler that runs inside a locked section (a device
// deleted during enumeration raises OnDeviceDeleting, whose subscribers look devices up) may call in
// again.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devices/ClockTimer.h"
#include "SharedSource/Delegate.h"
#include "SharedSource/NestedWait.h"
#include "devices/DeviceBase.h"
#include "devices/MultiplexerHost.h"
#include "devices/PowerManagement.h"
#include "devices/RunRequest.h"
#include "devices/RunState.h"
#include "devices/TimedMeasuring.h"

namespace lumetra8 {

class TDigiControl;
class TMeasDataProcesser;
class TMultiplexerBase;
class TMultiplexChannel;
class TScopeDeviceBase;

// The fixed line colours of the first 26 spectrometer-like devices (blue in the high byte, red in the
// low byte); also entries 0 to 25 of the program's line colour table.
inline constexpr std::array<uint32_t, 26> kDeviceLineColors{
    0xFF0000, 0x0000FF, 0x008000, 0xFFFF00, 0x000080, 0x800080, 0xFF00FF, 0x008080, 0x808000,
    0x000000, 0x808080, 0x1D8BD1, 0xF1683C, 0xA1684C, 0x61287C, 0xFF0000, 0x0000FF, 0x008000,
    0xFFFF00, 0x000080, 0x800080, 0xFF00FF, 0x008080, 0x808000, 0x000000, 0x808080};

// Display names of the device kinds 0 to 8, then "Number of types".
extern const std::array<const char*, 10> kDeviceKindNames;

// The simulated spectrometer's identity.
OspIdentityType SimulatedDeviceIdentity();

// What a search of the device library for the list needs to know, taken on the GUI thread.
struct TDeviceSearchRequest {
  int32_t CommInterface = 0;  // the options' interface: 0 USB, 1 USB and Ethernet, else none
  // Every board on the library's list is asked and one that does not answer is dropped (after a lost
  // board was let go, so that only a board that is back is taken again).
  bool AskEachBoard = false;
};
// The identities the library found, and whether the network was searched (a board found there can be
// activated without searching again). A search the library answered with an error found nothing
// about the boards: Error holds that error, and the list is left as it was.
struct TDeviceSearchResult {
  std::vector<OspIdentityType> Records;
  // When each board was asked: the library's Ethernet records, in its list's order (an entry of a board
  // that is not on the network, or did not answer, stays zero).
  std::vector<EthDeviceType> EthRecords;
  bool NetworkSearched = false;
  int32_t Error = 0;
};

// A search that gave up because the library's list grew at every ask (boards still being switched on or
// plugged in): no call of the library failed. The program's own code, outside the library's and apart from
// the program's codes a device raises (-40 to -43), which the error log and its readers tell apart by number.
inline constexpr int32_t kErrorListKeptGrowing = -44;

// The library's list of identities (OSP_GetList) in `records`, made for as many as the library counted
// before: when its list has grown since, it is asked again with the size it says it needs. The number of
// identities listed (`records` holds that many), the library's error, or kErrorListKeptGrowing (`records`
// then says nothing).
int32_t GetLibraryList(std::vector<OspIdentityType>& records);

// True for the interface types of boards on USB (OSP_GetComType). The library lists network boards
// beside them, and its status does not tell them apart: a network board whose activation failed has the
// status UNKNOWN, as a board on USB may.
bool IsUsbInterface(int32_t interfaceType);

class TDeviceManager : public TMultiplexerHost {
 public:
  // Installs itself as the devices' multiplexer host and, while no other manager exists, as the one
  // GetDeviceManager answers.
  TDeviceManager();
  // Deletes every device, first to last, and uninstalls itself.
  ~TDeviceManager() override;
  TDeviceManager(const TDeviceManager&) = delete;
  TDeviceManager& operator=(const TDeviceManager&) = delete;

  // --- Events ----------------------------------------------------------------------------------------
  TNotifyList OnDeviceListChanged;
  TNotifyList OnDeviceChanged;
  TValueList OnNewData;
  TValueList OnScanModeChanged;
  TNotifyList OnMeasuringChanged;
  // A start has begun: RunUnderWay() holds from now on, while OnMeasuringChanged comes only with its first
  // round (after its shutters have settled, after the first step delay) or with the end of the run when it
  // is stopped before.
  TNotifyList OnStartBegun;
  // The run waits in a state of its own (a start's moves or shutters' settle, a multiplexer's move, a step's
  // delay): raised once as each such wait begins, the events that may end it to come from the program's loop.
  TNotifyList OnStateWait;
  TValueList OnDeviceParamsChanged;
  TNotifyList OnSelectedDeviceChanged;
  TStatusList OnDeviceStatus;
  TNotifyList OnDeviceDeleting;
  TValueDataList OnMergeChanged;
  TValueList OnAutoSaveCountChanged;
  TValueList OnAutoConfigureChanged;
  TNotifyList OnDarkRefSaved;

  // Seed of the noise of the simulated spectrometers made from now on; none: a random one.
  std::optional<uint32_t> SimulatedDeviceSeed;

  // --- Building the list -----------------------------------------------------------------------------
  // Searches the library and updates the list, all on the calling (GUI) thread.
  void UpdateDeviceList();
  // The same in three steps, so that the search, which waits seconds for the network's answers, can
  // run on another thread: the lost spectrometers are let go and the library's logging set (GUI
  // thread), the library searched (any thread; touches no manager state), and the list updated from
  // what was found (GUI thread; devices that went meanwhile are simply not there any more).
  TDeviceSearchRequest PrepareDeviceSearch();
  // The one search of the library for spectrometers (the selection dialog's "Update" runs it too).
  static TDeviceSearchResult SearchDevices(const TDeviceSearchRequest& request);
  // A failed search (Error set) leaves the list of spectrometers as it was and tells the user.
  void UpdateDeviceList(const TDeviceSearchResult& found);
  // Tells the user that a search of the library failed with `error` and the list was kept.
  static void TellSearchFailed(int32_t error);
  void AddSimulatedDeviceIfEmpty();
  // Adds the device (unless its serial is listed), then rebuilds the channels and sorts. Returns the
  // listed device with that serial.
  TDeviceBase* AddDeviceAndUpdate(DeviceKind kind, const OspIdentityType& identity, TScopeDeviceBase* physical,
                                  int32_t channelPosition);
  void UpdateMultiplexedList() override;
  void RebuildMultiplexChannels();

  // --- Removing devices ------------------------------------------------------------------------------
  // Takes the device off the list, lets go of its hardware and sets the caller's pointer to null. The
  // object is freed at once, or, while a nested wait runs, once the last has returned (TNestedWait).
  void DeleteDevice(TDeviceBase*& device);
  void DeleteDeviceAndSort(TDeviceBase*& device);
  void RemoveDevice(const OspIdentityType& identity);

  // --- Order and lookups -----------------------------------------------------------------------------
  void SortAndUpdateList();
  int32_t DeviceCount() const { return static_cast<int32_t>(m_Devices.size()); }
  TDeviceBase* GetDevice(int32_t index) const;
  TDeviceBase* FindDeviceById(uintptr_t id) override;
  TDeviceBase* FindDeviceBySerial(const std::string& serial) override;
  TMultiplexerBase* FindMultiplexerOf(const TDeviceBase& device);
  std::vector<std::string> GetMergeGroupNames();
  int32_t MergeGroupMemberCount(const std::string& group);
  bool IsMergeGroupActive(const std::string& group);
  int32_t SyncCapableCount();
  bool HasConnectedMaster();
  bool IsMasterSerial(const std::string& serial);
  bool HasHardwareDevice();
  int32_t DualShutterUsingPort(int32_t output, const OspIdentityType& identity);
  bool HasDualShutterOnCompactBoard();

  void Lock() { m_Lock.lock(); }
  void Unlock() { m_Lock.unlock(); }

  // --- Synchronisation -------------------------------------------------------------------------------
  void AssignMaster(const std::string& serial);
  bool Synchronised() const { return m_Synchronised; }

  // --- Merge groups ----------------------------------------------------------------------------------
  void RemoveFromMergeGroup(const std::string& serial);
  void DeleteMergeGroup(const std::string& group);
  void SetMergeGroupEnabled(const std::string& group, bool enabled);
  bool DisableSingleMemberMergeGroups();

  // --- Requests to one device ------------------------------------------------------------------------
  // False unless the id names a library spectrometer. `packed` = output x 65536 + (1 on, 0 off).
  bool SetDeviceDigitalOut(uintptr_t id, int32_t packed);
  void SetDeviceDigitalOut(TDeviceBase* device, int32_t packed) override;
  void SetDeviceAnalogOut(uintptr_t id, int32_t packed);
  void SetDeviceLineColor(uintptr_t id, uint32_t color);
  void SetSelectedDeviceId(uintptr_t id);
  uintptr_t SelectedDeviceId() const { return m_SelectedDeviceId; }

  // --- Settings of all devices -----------------------------------------------------------------------
  // What did not reach the device file, one line per cause ("\"file\": why"); empty when every device's
  // settings were written. A settings save that ignores it loses the user's settings without a word.
  [[nodiscard]] std::string SaveAllDeviceSettings(bool useDefaultFile);
  void ReloadDeviceSettings();

  // Colour slot of a spectrometer-like device; -1 when it has none.
  int32_t ColorSlotOf(const TDeviceBase& device) const;

  // --- Measurement cycle -----------------------------------------------------------------------------
  void SetScanMode(int32_t mode);
  int32_t ScanMode() const { return m_ScanMode; }
  // The scan mode stored in the application settings.
  void SetScanModeFromSettings();
  // The one door of the run: every window, panel, key, digital input, script and calibration dialog asks the run
  // by handing this one command value; the table (DecideRun) says how the run's state takes it. Nothing else
  // outside the device layer starts, stops, restarts or saves.
  // True when the command was taken; a Start: false when the merge-group check refused it, or it was stopped before
  // its first round.
  bool Ask(const TRunRequest& request);
  // True when some spectrometer-like device still waits for scans.
  bool IsMeasuring();
  // A round of the run has been measured. Says nothing about whether a run is under way: windows ask
  // RunUnderWay or RunState.
  bool Measuring() const { return m_Run.Measuring; }
  TRunState RunState() const { return m_Run.State; }
  // From a start to the end of its run: measuring, a start that waits before its first round (for the
  // multiplexers' first move, for its shutters to settle, for the first step's integration time, for the
  // first step delay, for a LIBS shot), a round being begun (a box its auto-configure raises), or a start
  // taken while the manager's own work ran, waiting for that work to end. StartStopMeasuring then stops.
  bool RunUnderWay() const override;
  bool StopRequested() const { return m_Run.StopAsked; }
  // True while the GUI thread runs in the manager's own work (a start's, a round's end, a stop's, a change's).
  bool OwnWorkUnderWay() const { return m_Run.WorkDepth > 0; }
  int32_t Pending() const { return m_Run.Pending; }
  void SetAutoConfiguring(bool flag);
  bool AutoConfiguring() const { return m_Run.AutoConfiguring; }
  // Dark acquisitions of the current batch still outstanding.
  int32_t PendingDarks() const { return static_cast<int32_t>(m_Run.Darks.Waiting.size()); }
  bool CheckMergeGroups();
  // The position a device bound to a multiplexer measures on: a channel's own, else its multiplexer's.
  int32_t MultiplexerPositionOf(TDeviceBase& device);
  // The work of a round end, under the lock: validation (plain devices, then channels), the merged
  // automatic save, drift correction and OnNewData. The cycle runs it when the last result of a round
  // is in; benchmarks time it on its own.
  void EndRound(void* sender);

  // Called each time power saving is switched off: once at the start of each run, however it starts.
  std::function<void()> DisablePowerSettings;
  // Called each time power saving is given back: once at the end of each run, however it ends.
  std::function<void()> RestorePowerSettings;

  // --- Timed measuring -------------------------------------------------------------------------------
  // Spectra to save automatically; -1 (or 0) off.
  void SetAutoSaveCount(int32_t count);
  int32_t AutoSaveCount() const { return m_AutoSaveCount; }
  // True when every spectrometer-like device merges (also for an empty list).
  bool AllMerged();
  // True when some spectrometer-like device merges: its spectra are saved only with its group's.
  bool AnyMerged();
  int32_t LibsState() const { return m_Run.Libs.Phase; }
  bool LibsTimerRunning() const { return DeadlineArmed(TDeadline::LibsShot); }
  bool DelayTimerRunning() const { return DeadlineArmed(TDeadline::ProgrammeDelay); }
  // The timed settings taken at the last start.
  const TTimedSettings& TimedSettings() const { return m_Timed; }

  // --- Digital-input actions -------------------------------------------------------------------------
  // The device's spectrum into the periodic-save folder, and those of its slaves when it is a master.
  void SaveDeviceSpectrum(uintptr_t deviceId);
  void SaveAllSpectra();
  TDigiControl& DigiControl() { return *m_DigiControl; }

  // Power saving while measuring: off at a start, restored after every stop.
  TPowerManagement& PowerManagement() { return m_Power; }

 private:
  // The device layer's tests reach the run's inner steps one by one (tests/support/RunInside.h).
  friend struct TDeviceManagerInside;

  // --- What the door carries out (private to the device layer) ---------------------------------------
  // A press of Start/Stop: a Stop while a run is under way, else a Start (through StartMeasuring's rule). A
  // Start taken while the manager's own work runs and not yet carried out is taken back by it.
  void StartStopMeasuring(const TStartChoice& choice = {});
  // The Single button: a Stop while a run is under way, after which the next Start scans once; else a start of
  // single scans, `saveCount` of them saved when above 0.
  void SingleScan(int32_t saveCount);
  // The one entry of every start, the user's and a window's (the irradiance calibration's, a multiplexed
  // channel's dark or reference, a restart after a change): a run under way is the start asked, and measures
  // on. One asked while the manager is inside its own work (a start's, a round's or a stop's, which let events
  // through) is carried out once that work has ended, on the state it then finds. False when the merge-group
  // check refuses the start, or when it was stopped before its first round.
  bool StartMeasuring(bool first, const TStartChoice& choice = {});
  // One command from its stop to its restart: stops the run (`restart`: untold, the run goes on after the
  // change; else told, the run ends), makes `change` with the boards at rest and, `restart`, starts the run
  // again (as StartMeasuring(first)) when one was under way. While `change` runs (its waits let events through)
  // no run begins: a run to be restarted reads as under way, a Stop ends it and no restart follows, a Start is
  // the restart; a start asked at rest is carried out after the change.
  void ChangeAtRest(const std::function<void()>& change, bool restart, bool first = true);
  // The main window's close and the end signal: the run ends whatever state it is in, and a start taken while the
  // manager's own work ran comes to nothing.
  void Close();
  // A board unplugged: the list lets go of it first (a stop would ask a board that is no longer there), then the
  // run ends; one command, so that a start asked in the list's update is carried out on the new list.
  void BoardGone();
  // A device whose interrupted measurement may go on asks for the next round.
  void RestartMeasuring();
  // Device id 0 stops every device, another id only that one.
  void StopMeasuring(uintptr_t deviceId, bool notify);
  void AutoConfigure(uintptr_t deviceId);
  void AutoConfigureAll();
  void SaveAllDark();
  void SaveAllReference();
  void SaveDark(const OspIdentityType& identity);
  void SaveReference(const OspIdentityType& identity);
  // Ends a LIBS series: the timer off and, in LIBS mode, the delays, pulse width and trigger reset.
  void ResetLibs();
  // A reference or dark of the device, and of its slaves when it is a master, each on the position of
  // its own multiplexer.
  void SaveDeviceReference(uintptr_t deviceId);
  void SaveDeviceDark(uintptr_t deviceId);
  // The panel's activation button: a board activated, or one deactivated after the run has ended.
  void ToggleDeviceActive(uintptr_t id);
  struct TEntry {
    std::unique_ptr<TDeviceBase> Device;
    int32_t ColorSlot = -1;
  };

  static bool IsScope(const TDeviceBase& device) { return device.IsSpectrometer; }
  static TScopeDeviceBase* AsScope(TDeviceBase* device);
  TEntry* EntryOf(const TDeviceBase* device);
  int32_t IndexOfSerial(const std::string& serial) const;
  std::vector<TMultiplexerBase*> Multiplexers() const;
  std::vector<TScopeDeviceBase*> Scopes() const;
  std::vector<std::string> GetMasterSerials();

  void UpdateDU4100Devices(const TDeviceSearchResult& found);
  // Deletes the spectrometers whose connection was lost; true when there were any.
  bool ReleaseLostDevices();
  void CleanDeviceList(DeviceKind kind, const std::vector<OspIdentityType>& records);
  static bool FailedActivation(TDeviceBase& device);
  void RetryActivation(TDeviceBase* device);
  void RemoveSimulatedIfHardware();
  TDeviceBase* AddDevice(DeviceKind kind, OspIdentityType identity, TScopeDeviceBase* physical,
                         int32_t channelPosition);
  void TakeColorSlot(TEntry& entry);
  void Subscribe(TDeviceBase& device, bool on);
  void RemoveChannelsFrom(TScopeDeviceBase* spectrometer, DeviceKind kind, int32_t firstNumber);
  void RemoveChannelsOfMultiplexer(TMultiplexerBase& multiplexer);
  void RemoveOrphanChannels();
  void UpdateMultiplexedFlags();
  void DetachChannelsOf(const TDeviceBase& spectrometer);
  // The channel serial of (spectrometer, kind, number); empty for kinds without channels.
  static std::string ChannelSerial(const TDeviceBase& spectrometer, DeviceKind kind, int32_t number);
  // Whether the channels of this spectrometer can have serials of their own; the refusal is shown once
  // per binding and logged afterwards.
  bool ChannelSerialsUsable(const TMultiplexerBase& multiplexer, const TScopeDeviceBase& spectrometer);
  void ReapplySynchronisation();
  // The spectrometers shut except while measuring.
  std::vector<uintptr_t> ShutteredDeviceIds();
  void CloseShutters();
  // Opens the shutters of the spectrometers shut except while measuring; true when one was opened (it then
  // settles before the first round).
  bool OpenShutters();
  // A wait of the run that a stop must end at once is a state, continued by this one-shot timer: a step's delay,
  // a multiplexer's move and settle, a start's first moves and its shutters' settle. No loop runs beneath it.
  // OnStateWait is raised once as each such wait begins.
  void ArmStateTimer(uint32_t ms);
  // What the table reads beside the state and the command.
  TRunSituation Situation() const;
  // The one timer armed for `deadline` in `ms` (a LIBS shot's repeats until disarmed), or disarmed.
  void ArmDeadline(TDeadline deadline, uint32_t ms);
  void DisarmDeadline(TDeadline deadline);
  void DisarmDeadline();
  bool DeadlineArmed(TDeadline deadline) const { return m_StateTimer.Enabled() && m_Run.Deadline == deadline; }
  void StateTimerTick();
  // A start from its first moves to its first round, continued from the state timer. True while under way or
  // when its first round began.
  bool ContinueStart();
  // The multiplexers' moves in the run (their steps', and those a channel's save asked) carried on; true while one
  // is under way.
  bool MovesUnderWay();
  // The moves between rounds carried on, and the next round once they have ended (TRunState::MovingMultiplexer).
  void ContinueMoves();
  // After a round: the multiplexers whose step is over move on, after the longest delay left of their steps
  // (TRunState::StepDelay). False when none moves on: the next round follows now.
  bool StepMultiplexers(uint64_t run);
  void StepDelayOver();
  // The next round after a round's end and the multiplexers' steps: after a measurement delay, or now.
  void NextRound(uint64_t run);
  // True while `start` is the start under way and waits before its first round (a stop ends it).
  bool StartWaits(uint64_t start) const { return m_Run.State == TRunState::Starting && m_Run.Start == start; }
  // The one writer of the run's state.
  void SetRunState(TRunState state);
  // A start is under way from here (StartMeasuring, an auto-configure from rest); answers its number.
  uint64_t BeginStart();
  // True when `start` was stopped in one of its waits: it is over, and its run with it unless a later start
  // has the run now.
  bool EndedBeforeItsFirstRound(uint64_t start);
  // The one way to the next round of the run `run` (the start it belongs to): begun now or, `delayed`, after
  // the step's delay. None begins, and no timer is armed, once a stop came, a later start took over or the
  // end was asked (which ends the run as a stop does). False when no round was begun or asked.
  bool BeginRound(uint64_t run, bool first, bool delayed);
  // Starts one round; false when the list is empty, or when nothing started and the run ended.
  bool LocalStartMeasuring(bool first);
  // Auto-configure from rest: a run of its own, its shutters opened as a start opens them.
  void StartAutoConfigureRun();
  // Tunes the spectrometers asked for now, or once the manager's work under way has ended.
  void AskAutoConfigure(const std::vector<std::pair<uintptr_t, int32_t>>& which);
  bool BeginTuning(const std::vector<std::pair<uintptr_t, int32_t>>& which);
  // The Start/Stop button and Single: a stop while a run is under way, else a start with the choice.
  void Press(TRunCommand command, const TStartChoice& choice);
  // An auto-configure begun: a run under way takes it on, else it measures in a run of its own.
  void TakeOnAutoConfigure();

  // The manager's own work: a start's up to its first round, a round's (its begin, its end and what follows
  // it up to the next round), a stop's. Its waits let events through, the user's input held back (delivered after
  // the work, in order) but where a wait a Stop must end lets it through; a start asked meanwhile waits for the
  // outermost to end (CarryOutAskedStart).
  class TOwnWork {
   public:
    explicit TOwnWork(TDeviceManager& manager) : m_Manager(manager) {
      if (manager.m_Run.WorkDepth++ == 0) TNestedWait::HoldUserInput(true);
    }
    ~TOwnWork() {
      if (--m_Manager.m_Run.WorkDepth != 0) return;
      TNestedWait::HoldUserInput(false);
      m_Manager.CarryOutAskedStart();
    }
    TOwnWork(const TOwnWork&) = delete;
    TOwnWork& operator=(const TOwnWork&) = delete;

   private:
    TDeviceManager& m_Manager;
  };
  // Where every start asked of the manager is decided: none while a run is under way, carried out now, or,
  // inside the manager's own work, taken and carried out once that work has ended.
  bool AskStart(TStartAsked start, bool first, const TStartChoice& choice = {});
  bool CarryOutStart(TStartAsked start, bool first, const TStartChoice& choice);
  void CarryOutAskedStart();
  // A start taken and not yet carried out comes to nothing (a press takes it back, the end has come): the
  // window hears that nothing is under way.
  void DropAskedStart(const char* why);
  // The start of a run (StartMeasuring's work).
  bool StartRun(bool first);
  // True, after a stop, a later start or the end, when no round of the run `run` may begin (any more): the end
  // asked ends the run as a stop does.
  bool NoRoundAfterStop(uint64_t run, const char* where);
  void OpenDarkShuttersIfBatchDone();
  // The darks asked during the run that has ended and not taken in it: given up, and the user told.
  void DropDarksOfTheRun();
  std::vector<std::string> ScopeSerialsOfGroup(const std::string& group);
  void SetSlavesOf(const std::string& masterSerial);
  void SetAllStandalone();

  // Handlers of the devices' events.
  void DeviceStatusChanged(void* sender);
  void AccessoryStatusChanged(void* sender);
  void DeviceParametersChanged(void* sender, int32_t what);
  void DeviceStatusRelay(void* device, int32_t flags, int32_t value);
  void DeviceMeasured(void* sender);
  // Spectrometers whose scan the library refused even when asked again sit out the rest of the run, and
  // with a master its slaves, stopped (those `started` for this round no longer count in it). Answers the
  // lines that tell the user which and why.
  std::string LeaveOutOfRun(const std::vector<uintptr_t>& refused, const std::vector<uintptr_t>& started);
  // With no spectrometer started for this round (a restart after one board's interruption starts that
  // board alone), the round waits for those of the run still in their scan: their results end it.
  void AwaitScansUnderway();
  // The note of LeaveOutOfRun; with none left measuring the run ends first.
  void TellLeftOut(std::string text);
  // A new run asks every spectrometer again, and a run that has ended leaves none out.
  void TakeBackLeftOut();
  // A spectrometer still in its scan, or paused for a change of its own (its restart goes on with the run).
  bool AnyInTheRun();
  // A start or restart in which no spectrometer started, and none is left to go on: ended as a stop ends
  // a run, with a note that names the spectrometers that could not start.
  void EndRunOfNone();
  // The end of a run, however it ends (a stop the window is told of, a run that ends by itself, a start
  // that starts nothing): the shutters closed, the step integration times and the LIBS settings undone,
  // power saving given back, and the window told, with `sender` as the event's sender.
  void EndRun(void* sender);
  // The start of a run, however it starts: power saving switched off, once until the run ends.
  void OpenRun();
  void DarkRefChanged(void* sender);
  void StoreProgress(void* sender, int32_t remaining);
  void DeviceError(void* sender, int32_t code, const std::string& text);
  void DataProcessed(void* sender, int32_t code);

  // Timed measuring.
  void RestorePower();
  void StartDelayTimer(bool flag);
  void DelayTimerTick();
  void AdvanceDelayStep(uint64_t run);
  void ApplyStepIntegrationTimes(uint64_t run, int32_t step);
  void SaveIntegrationTimesForSteps(uint64_t run);
  void RestoreIntegrationTimes();
  void LibsTimerTick();
  bool PrepareLibsCycle();
  void PrepareLibsDevice(TScopeDeviceBase& scope);
  float LibsIntegrationDelayExtra(TScopeDeviceBase& scope);
  void LibsShotDone(void* sender);
  void AutoSaveStep();
  bool SaveMergedSpectra();
  // The output folder of automatic saves from the options; with `check`, false when it does not exist.
  bool SetAutoSaveFolder(bool check);

  // Digital-input actions. A save asked for by an input runs after every scan while the input stays
  // high: each reason it fails for is told once, and again only after one of its saves went through whole.
  bool UsePeriodicSaveFolder();
  // The failure's text, empty when saved.
  std::string SaveRecordOf(TScopeDeviceBase& scope);
  void SaveRecordsOf(const std::vector<TScopeDeviceBase*>& scopes);
  void TellInputSaveFailures(const std::vector<std::string>& failures);
  std::vector<TScopeDeviceBase*> DeviceWithSlaves(uintptr_t deviceId);

  TPowerManagement m_Power;
  TMultiplexerHost* m_PreviousHost = nullptr;
  std::recursive_mutex m_Lock;
  uintptr_t m_SelectedDeviceId = 0;
  std::vector<TEntry> m_Devices;
  int32_t m_ScanMode = -2;
  bool m_Synchronised = false;
  // The run's state: one value, with one writer (SetRunState and the run's own steps).
  TRunValue m_Run;
  int32_t m_AutoSaveCount = -1;
  bool m_UpdatingList = false;
  // While the list is updated from a search that covered the network: the boards added then need no
  // search of their own before their activation.
  bool m_NetworkSearched = false;
  // The names of the lost spectrometers let go, by serial: one that comes back is added under the name it
  // had (the library's identity then carries the name the board reported, not the one shown before).
  std::map<std::string, std::string> m_ReleasedNames;
  bool m_InDeviceError = false;
  std::array<int32_t, kDeviceLineColors.size()> m_ColorSlots;
  // Bindings (multiplexer id, spectrometer serial) whose refused channels were shown to the user.
  std::set<std::pair<uintptr_t, std::string>> m_RefusedBindingsShown;

  // Timed measuring (LIBS series, measurement-delay steps, merged automatic saves).
  TTimedSettings m_Timed;
  // The run's one timer: the deadline of its state (m_Run.Deadline).
  TClockTimer m_StateTimer;
  // Integration times of the devices before the steps set theirs, by device id.
  std::map<uintptr_t, float> m_SavedIntegrationTimes;
  uint8_t m_MergedAutoSaveState = 0;  // 0 off, 1 waiting for the first, 2 periodic
  int32_t m_MergedAutoSavesDone = 0;
  int32_t m_MergedAutoSaveTotal = 0;         // merged saves asked for by the last SetAutoSaveCount
  bool m_MergedSaveFailureReported = false;  // once per series
  // The save delays in effect (0 when saving as fast as possible); the user's options stay as set.
  int32_t m_FirstSaveDelayMs = 0;
  int32_t m_SaveIntervalMs = 0;
  int64_t m_StartTick = 0;  // clock milliseconds of the last first start
  std::unique_ptr<TMeasDataProcesser> m_DataProcessor;
  std::unique_ptr<TDigiControl> m_DigiControl;
  std::set<std::string> m_ToldInputSaveFailures;
};

// The program's manager, made on first use (or the one a test made).
TDeviceManager& GetDeviceManager();
// True while a manager exists.
bool HasDeviceManager();
// After the program's event loop: frees the program's manager and, only when one was made, closes the
// device library; then writes the debug log's last line, "***** LUMETRA STOPPED *****".
void ExitDeviceManager();

}  // namespace lumetra8
