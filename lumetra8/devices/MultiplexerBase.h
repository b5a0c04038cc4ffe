#pragma once
// The common base of every accessory that routes light between fibres: the motorised multiplexer and
// the switches and shutters a spectrometer's digital outputs drive. It holds the positions (selectable
// channels) and their names, the common channels (fibre outputs, each bound to one spectrometer, kept
// by serial number while that spectrometer is absent), the current position and the sequencer that
// steps through a list of positions while the device manager measures continuously.
//
// GUI thread only. Waits that keep the program alive while an accessory moves process the GUI
// thread's events and are bounded.

#include <cstdint>
#include <string>
#include <vector>

#include "SharedSource/Delegate.h"
#include "clock/Deadline.h"
#include "devices/DeviceBase.h"

namespace lumetra8 {

class TScopeDeviceBase;
class TXMLLib;

// One step of the sequencer: seven 32-bit values, as the settings and the sequence editor hold them.
struct TSequenceStep {
  int32_t Reserved = 0;
  int32_t Position = 0;
  // Rounds on this position; negative: stay until the delay has elapsed.
  int32_t Measurements = 0;
  // Rounds done on this position (working value).
  int32_t Counter = 0;
  // Edited and stored; the sequencer does not apply it.
  int32_t Averages = 0;
  int32_t SettlingTime = 0;  // ms
  int32_t Delay = 0;         // ms
};
static_assert(sizeof(TSequenceStep) == 28);

// Bounds of the counts a settings file can bring: the hardware has at most 16 positions, and the
// arrays they size must stay small.
inline constexpr int32_t kMaxMultiplexerChannels = 16;
inline constexpr int32_t kMaxSequenceSteps = 256;

// The program's own codes of a sequence's moves (OnError). A step whose position was not reached is not
// measured: the sequence goes on with its next step. When no step of the sequence can be reached, the
// device manager stops the measurement.
inline constexpr int32_t kErrorStepNotReached = -42;
inline constexpr int32_t kErrorNoStepReached = -43;

// Whether a run may begin a multiplexer's sequence (TMultiplexerBase::ReadyForSequence).
enum class TSequenceReadiness : uint8_t {
  Ready,   // now: it is connected, or has no sequence to run
  NotYet,  // it is finding its reference position: the start waits, and begins the sequence once it has
  Cannot,  // it did not find it: a run would record its rounds as positions it never went to
};

class TMultiplexerBase : public TDeviceBase {
 public:
  TMultiplexerBase(const OspIdentityType& identity, DeviceKind kind);
  ~TMultiplexerBase() override;

  void SaveSettingsToXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  void LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  void StopMeasurement() override;

  // Moves the accessory to a position; the base only stores it, the drivers move and wait.
  virtual void SetCurrentChannel(int32_t position);
  virtual void SetSettlingTime(int32_t ms);
  virtual void SetCommonChannelDevice(int32_t index, TScopeDeviceBase* device);
  virtual bool IsMoving();
  virtual void SetDefaultSequence(bool enable);
  virtual bool IsDefaultSequence();
  virtual void EnterDarkPosition();
  virtual void LeaveDarkPosition();
  // Whether the accessory has the position; the base stores any.
  virtual bool CanReach(int32_t position) const;
  // Whether a continuous run may begin this multiplexer's sequence now; `why` tells the user when not. A start
  // held by NotYet asks again (and StartSequence once Ready): no round is taken before its first step's move.
  virtual TSequenceReadiness ReadyForSequence(std::string& why);

  // --- Channels ---
  void SetSelectableChannelCount(int32_t n);
  int32_t SelectableChannelCount() const { return m_SelectableCount; }
  void SetUsedChannelCount(int32_t n);
  int32_t UsedChannelCount() const { return m_UsedCount; }
  void SetUseAllSelectableChannels(bool flag);
  bool UseAllSelectableChannels() const { return m_UseAll; }
  void SetChannelName(int32_t index, const std::string& name);
  void GetChannelName(int32_t index, std::string& name) const;
  std::string ChannelName(int32_t index) const;
  void SetCommonChannelCount(int32_t n);
  int32_t CommonChannelCount() const { return m_CommonCount; }
  TScopeDeviceBase* GetCommonChannelDevice(int32_t index) const;
  std::string CommonChannelSerial(int32_t index) const;
  // Binds what the multiplexer keeps by serial to the spectrometers listed now: after loading and whenever
  // the device manager rebuilds its list, so a spectrometer found later (a network board) is taken then.
  virtual void ResolveCommonChannelDevices();
  void ReleaseCommonChannelDevice(const OspIdentityType& identity);
  int32_t CurrentPosition() const { return m_CurrentPosition; }

  // --- Sequencer ---
  void AddSequenceStep();
  void DeleteSequenceStep(int32_t index);
  void MoveSequenceStep(int32_t index, bool up);
  void GetSequenceStep(int32_t index, TSequenceStep& step) const;
  int32_t StepCount() const { return static_cast<int32_t>(m_Steps.size()); }
  void SetStepPosition(int32_t index, int32_t position);
  void SetStepMeasurements(int32_t index, int32_t n);
  void SetStepAverages(int32_t index, int32_t n);
  void SetStepSettlingTime(int32_t index, int32_t ms);
  void SetStepDelay(int32_t index, int32_t ms);
  int32_t GetStepDelay(int32_t index) const;
  int32_t HighestStepPosition() const;
  // What tells the user of the steps whose position the accessory cannot reach (their number from 1, and
  // the position); empty when it reaches them all.
  std::string UnreachableStepsText() const;
  // Tells that text, when there is one: in a box when the user has just set the sequence (`asked`); in a
  // note, and not again for the same steps, when it was loaded or the accessory's positions became known.
  void SayUnreachableSteps(bool asked);
  void SetSequencerEnabled(bool flag);
  bool SequencerEnabled() const { return m_SequencerEnabled; }
  // A channel's save (`asker`, its device id) or auto-configure pauses the sequencer and moves to its position. False
  // when the move has ended elsewhere already (a window's move at rest); a move the run carries on that ends elsewhere
  // is told to the channel that asked (TMultiplexChannel::SaveMoveFailed), so that no save waits for a position the
  // accessory did not reach.
  bool MoveWithSequencerPaused(int32_t position, uintptr_t asker = 0);
  void RestoreSequencer();
  // The sequencer's moves. None waits: the device manager's run asks for one and goes on once StepMoveUnderWay()
  // answers false, so that a Stop ends the move's state at once.
  // Begins the sequence at its first step; true while that step's move is under way.
  bool StartSequence();
  // The round counted on the current step: true when the sequence moves on after it, once DelayBeforeNextStep()
  // has passed.
  bool StepEnds();
  // What is left of the step's delay before GoToNextStep (none for a step a save held).
  uint32_t DelayBeforeNextStep() const;
  // The move after a step StepEnds ended: to the step a save held, else to the next step (none while a channel's
  // save holds the accessory at its position: the sequence then goes on from this step). True while under way.
  bool GoToNextStep();
  // Carries the sequence's move on: an accessory still busy with an earlier move is asked again, a move past its
  // bound is given up, a step whose position was not reached (told through OnError, naming the step and the
  // position, the driver's failures each time, the position not reached once in the run) is not measured and the
  // next step's move follows. False once the move has ended: reached, no step reachable (OnError
  // kErrorNoStepReached), or no longer the sequence's (stopped, begun anew, the end).
  bool StepMoveUnderWay();
  // A move of the sequence's, or one a channel's save asked in a run, has not ended yet.
  bool MoveAsked() const { return m_Move.UnderWay; }
  uint32_t RemainingStepDelay() const;
  bool SequenceRunning() const { return m_SequenceRunning; }
  int32_t CurrentStep() const { return m_CurrentStep; }
  int32_t SettlingTime() const { return m_SettlingTime; }
  bool HasSequencer() const { return m_HasSequencer; }
  bool DriftCorrectionSwitch() const { return m_DriftCorrectionSwitch; }

  // Raised with (multiplexer, new common channel count).
  TValueList OnCommonChannelsChanged;
  TNotifyList OnSelectableChannelsChanged;
  TNotifyList OnMoved;
  TNotifyList OnChannelNamesChanged;

  // The sequencer's tick: the low 32 bits of the platform clock's milliseconds.
  static uint32_t TickCount();

 protected:
  // The device's element path with a trailing backslash, to put keys after.
  static std::string KeyPrefix(const std::string& node);
  // Whether this device's keys may be read from the opened file: its node says "8.1", or the node says
  // nothing and the file says "8.1" or nothing either. "8.0" (node, else file) blocks them.
  static bool SettingsVersionAllows(const TXMLLib& xml, const std::string& nodePath);
  // Writes the version the readers above check.
  static void WriteSettingsVersion(TXMLLib& xml, const std::string& nodePath);
  // Opens an existing settings file at `root` for this device's keys (below `path`); false when the
  // file is missing or its version blocks them.
  static bool OpenSettingsForReading(TXMLLib& xml, const std::string& fileName, const std::string& root,
                                     const std::string& path);
  // The common channels, sized to the count.
  std::vector<TScopeDeviceBase*>& CommonChannelDevices() { return m_CommonDevices; }
  void SetCurrentPositionValue(int32_t position) { m_CurrentPosition = position; }
  // Replaces the steps (the default sequences of the drift-correction accessories).
  std::vector<TSequenceStep>& Steps() { return m_Steps; }
  // A Stop while the sequence's move is under way: the driver ends the move's settling at once.
  virtual void GiveUpMove() {}
  // How a move asked without waiting stands.
  enum class TMoveAsked : uint8_t {
    Done,      // nothing to wait for: there already, or nothing could be asked (CurrentPosition tells which)
    UnderWay,  // its end comes later (AskedMoveEnded)
    Busy,      // an earlier move has not ended: asked again later
  };
  // Asks the accessory to go to a position without waiting; the base only stores it.
  virtual TMoveAsked AskChannel(int32_t position);
  // For the move AskChannel left under way: true once it has ended (answered, or nothing more will come).
  virtual bool AskedMoveEnded() { return true; }
  // The longest a move asked (and an earlier move it waits for) may take, on the sequencer's tick.
  virtual uint32_t AskedMoveBoundMs() const { return 0; }
  // The bound has passed: the move is given up, and its failure told where the driver tells one.
  virtual void AskedMoveTimedOut() {}
  // A driver's error of a move. Only an error of the step's own move (`ofStepMove`: the driver tells by its request's
  // number) names the step and the position, and counts as that step's failure told; an earlier move's (a stopped
  // run's) is told as it is.
  void RaiseMoveError(int32_t code, const std::string& text, bool ofStepMove);
  // The sequence's step move has been asked of the driver: the latest request the driver took is that move's.
  bool StepMoveAsked() const { return m_StepOfMove >= 0 && m_Move.UnderWay && m_Move.Asked; }

  bool m_HasSequencer = true;
  bool m_DriftCorrectionSwitch = false;
  int32_t m_SettlingTime = 0;

 private:
  uint32_t ElapsedInStep() const;
  bool StepIndexValid(int32_t index) const { return index >= 0 && index < StepCount(); }
  // The sequence's move from the current step on: the first step whose position can be asked for is asked.
  bool AskStepMove();
  bool StepMoveEnded();
  // A step not reached: the next is tried, until every step of the sequence has failed (OnError
  // kErrorNoStepReached, and false).
  bool NextAfterFailedStep(int32_t index, int32_t position);
  bool StepMoveWanted();
  bool EndStepMove();
  // AskedMoveBoundMs from now, counted on the clock and in real time alike: the threads and events that carry a
  // move come late on a busy machine, in real time, however fast a test runs the clock.
  platform::Deadline MoveBound() const;
  // The move to the position a channel's save asked (m_PausedAt), asked now or once the accessory is free.
  bool BeginSaveMove();
  // The save's own move ended elsewhere than its position: the channels that asked give their saves up.
  void SaveMoveEndedElsewhere();
  int32_t StepAfter(int32_t index) const { return index + 1 >= StepCount() ? 0 : index + 1; }
  static std::string StepName(int32_t index, int32_t position);
  // OnError(kErrorStepNotReached) for the step, the first time in the sequence's run.
  void TellStepNotReached(int32_t index, int32_t position);

  std::vector<TSequenceStep> m_Steps;
  int32_t m_SelectableCount = 0;
  int32_t m_UsedCount = 0;
  bool m_UseAll = true;
  int32_t m_CommonCount = 0;
  std::vector<TScopeDeviceBase*> m_CommonDevices;
  std::vector<std::string> m_CommonSerials;
  std::vector<std::string> m_ChannelNames;
  int32_t m_CurrentPosition = 0;
  bool m_SequencerEnabled = false;
  bool m_SavedSequencerEnabled = false;
  // Saves under way that paused the sequencer: the first takes its on/off, the last done gives it back.
  int32_t m_SequencerPauses = 0;
  // The step whose move a save took over: moved to again when the sequence goes on.
  bool m_StepHeld = false;
  // The step StepEnds ended was one a save held: GoToNextStep moves to it again, without a delay.
  bool m_NextStepHeld = false;
  // The position the last save that paused the sequencer moved to.
  int32_t m_PausedAt = 0;
  // The channels (device ids) whose saves wait for the pause's position.
  std::vector<uintptr_t> m_SaveAskers;
  bool m_SequenceRunning = false;
  // Counts the sequence's starts: a wait resumed after a stop and a new start, from inside it, is over.
  uint64_t m_SequenceRun = 0;
  // The step whose move is under way (-1: none, or a move the sequence did not ask), and whether its failure has
  // been told.
  int32_t m_StepOfMove = -1;
  int32_t m_PositionOfMove = 0;
  bool m_StepErrorTold = false;
  // The steps whose failure was told in this run of the sequence.
  std::vector<int32_t> m_StepsTold;
  // The sequence's move under way (StepMoveUnderWay).
  struct TStepMove {
    bool UnderWay = false;
    // AskChannel took it; until then the accessory was busy with an earlier move, and it is asked again.
    bool Asked = false;
    // The move to a channel's save position: asked by the save in a run, or after a step's move it took over.
    bool ToSave = false;
    // The position asked of the accessory.
    int32_t Target = 0;
    uint64_t Run = 0;
    // Its bound, armed when it was asked, or first found busy (MoveBound).
    platform::Deadline Bound;
    int32_t Tries = 0;
    std::string Failed;
  };
  TStepMove m_Move;
  // The unreachable steps last told.
  std::string m_UnreachableTold;
  int32_t m_CurrentStep = 0;
  uint32_t m_StepStart = 0;
  int32_t m_StepDelay = 0;
};

}  // namespace lumetra8
