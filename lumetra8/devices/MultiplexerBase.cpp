/*
 * Holds a multiplexer's channel names, the spectrometers on its common channels and its list of
 * sequence steps, and steps the accessory through that list. A move is a small state machine in
 * m_Move: StartSequence or GoToNextStep asks for it through AskStepMove, StepMoveUnderWay has to
 * be called again for as long as these answer true, and StepMoveEnded then judges the position
 * reached. After a round StepEnds tells whether the step is over, and DelayBeforeNextStep how long
 * to wait before GoToNextStep. A dark or reference save breaks in through MoveWithSequencerPaused,
 * which counts pauses, and each pause has to be given back with RestoreSequencer. The settings
 * functions load and store names, common channels and steps under one XML node.
 */
#include "devices/MultiplexerBase.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

#include "clock/Clock.h"
#include "SharedSource/DebugLog.h"
#include "devices/DeviceFiles.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NestedWait.h"
#include "devices/MultiplexChannel.h"
#include "devices/MultiplexerHost.h"
#include "devices/ProgramServices.h"
#include "devices/ScopeDeviceBase.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {

namespace {

void StoreFriendlyName(OspIdentityType& identity, const std::string& name) {
  CopyToFixedText(name, identity.m_UserFriendlyName);
}

}  // namespace

TMultiplexerBase::TMultiplexerBase(const OspIdentityType& identity, DeviceKind kind) : TDeviceBase(identity, kind) {
  IsMultiplexer = true;
  Identity.m_Status = 1;
}

TMultiplexerBase::~TMultiplexerBase() = default;

uint32_t TMultiplexerBase::TickCount() {
  // Only the low 32 bits of the millisecond count are kept, so the value wraps about every 49.7
  // days. Two ticks may be subtracted as unsigned numbers but not compared with each other.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(platform::CurrentClock()->Now()).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

// --- Virtual operations ---

void TMultiplexerBase::StopMeasurement() {
  TDeviceBase::StopMeasurement();
  // With this flag off StepMoveWanted refuses any step's move, so a late call of StepMoveUnderWay
  // cannot carry the sequence on.
  m_SequenceRunning = false;
  // Its settling too ends now, in the driver's own thread: the next start goes to its first position at once. So
  // does a channel's save's move, whose save the stop gives up.
  if (m_Move.UnderWay) GiveUpMove();
  // Comes after the test above, because it clears the very flag that test reads.
  EndStepMove();
}

void TMultiplexerBase::SetCurrentChannel(int32_t position) { m_CurrentPosition = position; }

// The plain version takes the position over at once and answers Done, so the whole move ends
// inside the call that asked for it. A driver whose hardware needs time answers UnderWay, or Busy
// while an earlier move still runs, and is then polled by StepMoveUnderWay.
TMultiplexerBase::TMoveAsked TMultiplexerBase::AskChannel(int32_t position) {
  m_CurrentPosition = position;
  return TMoveAsked::Done;
}

void TMultiplexerBase::SetSettlingTime(int32_t ms) { m_SettlingTime = ms; }

void TMultiplexerBase::SetCommonChannelDevice(int32_t index, TScopeDeviceBase* device) {
  if (index < 0 || index >= m_CommonCount) return;
  m_CommonDevices[index] = device;
  // The serial is kept beside the pointer because it is what the settings store and what
  // ResolveCommonChannelDevices searches by. Passing null clears both, unlike
  // ReleaseCommonChannelDevice, which keeps the serial.
  m_CommonSerials[index] = device ? device->Serial() : std::string();
  if (auto* host = MultiplexerHost()) host->UpdateMultiplexedList();
  TDelegateList::InvokeNotify(OnStatusChanged, this);
}

bool TMultiplexerBase::IsMoving() { return false; }
bool TMultiplexerBase::CanReach(int32_t) const { return true; }
TSequenceReadiness TMultiplexerBase::ReadyForSequence(std::string&) { return TSequenceReadiness::Ready; }
void TMultiplexerBase::SetDefaultSequence(bool) {}
bool TMultiplexerBase::IsDefaultSequence() { return false; }
void TMultiplexerBase::EnterDarkPosition() {}
void TMultiplexerBase::LeaveDarkPosition() {}

// --- Channels ---

void TMultiplexerBase::SetSelectableChannelCount(int32_t n) {
  n = std::clamp(n, 0, kMaxMultiplexerChannels);
  // The list of names has one entry more than there are channels, since channels are loaded and
  // saved as 1 to n. The size is tested too, so that a count of 0 on a still empty list creates
  // that one entry.
  if (n == m_SelectableCount && m_ChannelNames.size() == static_cast<size_t>(n) + 1) return;
  m_SelectableCount = n;
  m_ChannelNames.resize(static_cast<size_t>(n) + 1);
  // The used count is pulled down with the selectable count but not raised again when that grows:
  // 8 used of 16 becomes 4 when the count drops to 4, and stays 4 if it goes back to 16.
  m_UsedCount = std::min(m_UsedCount, n);
  TDelegateList::InvokeNotify(OnSelectableChannelsChanged, this);
}

void TMultiplexerBase::SetUsedChannelCount(int32_t n) {
  n = std::clamp(n, 0, m_SelectableCount);
  if (n == m_UsedCount) return;
  m_UsedCount = n;
  TDelegateList::InvokeNotify(OnSelectableChannelsChanged, this);
}

void TMultiplexerBase::SetUseAllSelectableChannels(bool flag) {
  if (flag == m_UseAll) return;
  m_UseAll = flag;
  TDelegateList::InvokeNotify(OnChannelNamesChanged, this);
  if (!flag) TDelegateList::InvokeNotify(OnSelectableChannelsChanged, this);
}

void TMultiplexerBase::SetChannelName(int32_t index, const std::string& name) {
  if (index >= 0 && static_cast<size_t>(index) < m_ChannelNames.size()) m_ChannelNames[index] = name;
  TDelegateList::InvokeNotify(OnChannelNamesChanged, this);
}

void TMultiplexerBase::GetChannelName(int32_t index, std::string& name) const {
  if (index > m_SelectableCount || index < 0 || static_cast<size_t>(index) >= m_ChannelNames.size()) {
    name = "Channel " + std::to_string(index + 1);
    return;
  }
  name = m_ChannelNames[index];
}

std::string TMultiplexerBase::ChannelName(int32_t index) const {
  std::string name;
  GetChannelName(index, name);
  return name;
}

void TMultiplexerBase::SetCommonChannelCount(int32_t n) {
  n = std::clamp(n, 0, kMaxMultiplexerChannels);
  if (n == m_CommonCount) return;
  m_CommonCount = n;
  // A changed count drops every device pointer but keeps the serials that still fit, so
  // ResolveCommonChannelDevices can find the devices again.
  m_CommonDevices.assign(static_cast<size_t>(n), nullptr);
  m_CommonSerials.resize(static_cast<size_t>(n));
  if (n > 0) {
    // The positions are shared out evenly over the common channels, rounded down. The test for n
    // above zero also keeps this from dividing by zero.
    SetSelectableChannelCount(kMaxMultiplexerChannels / n);
    if (auto* host = MultiplexerHost()) host->UpdateMultiplexedList();
  }
  TDelegateList::InvokeValue(OnCommonChannelsChanged, this, n);
}

TScopeDeviceBase* TMultiplexerBase::GetCommonChannelDevice(int32_t index) const {
  if (index < 0 || index >= m_CommonCount) return nullptr;
  return m_CommonDevices[index];
}

std::string TMultiplexerBase::CommonChannelSerial(int32_t index) const {
  if (index < 0 || index >= m_CommonCount) return {};
  return m_CommonSerials[index];
}

void TMultiplexerBase::ResolveCommonChannelDevices() {
  auto* host = MultiplexerHost();
  for (int32_t j = 0; j < m_CommonCount; ++j) {
    // An empty serial is not looked up, and without a host every entry becomes null. The cast
    // below also gives null when the serial belongs to a device that is not a spectrometer.
    TDeviceBase* found = host && !m_CommonSerials[j].empty() ? host->FindDeviceBySerial(m_CommonSerials[j]) : nullptr;
    m_CommonDevices[j] = dynamic_cast<TScopeDeviceBase*>(found);
  }
}

void TMultiplexerBase::ReleaseCommonChannelDevice(const OspIdentityType& identity) {
  const std::string serial = IdentitySerial(identity);
  for (int32_t j = 0; j < m_CommonCount; ++j) {
    // Only the pointer goes, so that it does not outlive the device. The serial stays, and the
    // same spectrometer is attached again by ResolveCommonChannelDevices once it is back.
    if (m_CommonSerials[j] == serial) m_CommonDevices[j] = nullptr;
  }
}

// --- Sequencer ---

void TMultiplexerBase::AddSequenceStep() {
  TSequenceStep step;
  step.Position = 0;
  step.Measurements = 1;
  step.Averages = 1;
  step.SettlingTime = 200;
  step.Delay = 1000;
  m_Steps.push_back(step);
}

void TMultiplexerBase::DeleteSequenceStep(int32_t index) {
  if (!StepIndexValid(index)) return;
  m_Steps.erase(m_Steps.begin() + index);
}

void TMultiplexerBase::MoveSequenceStep(int32_t index, bool up) {
  if (up && index > 0 && index < StepCount()) {
    std::swap(m_Steps[index], m_Steps[index - 1]);
  } else if (!up && index >= 0 && index + 1 < StepCount()) {
    std::swap(m_Steps[index], m_Steps[index + 1]);
  }
}

void TMultiplexerBase::GetSequenceStep(int32_t index, TSequenceStep& step) const {
  if (StepIndexValid(index)) {
    step = m_Steps[index];
    return;
  }
  step.Position = 0;
  step.Measurements = 0;
  step.Averages = 0;
  step.SettlingTime = 0;
}

void TMultiplexerBase::SetStepPosition(int32_t index, int32_t position) {
  if (StepIndexValid(index)) m_Steps[index].Position = position;
}

void TMultiplexerBase::SetStepMeasurements(int32_t index, int32_t n) {
  // Zero becomes one measurement, but a negative number is kept: StepEnds takes it as "measure
  // until the step's delay has run out".
  if (StepIndexValid(index)) m_Steps[index].Measurements = n == 0 ? 1 : n;
}

void TMultiplexerBase::SetStepAverages(int32_t index, int32_t n) {
  if (StepIndexValid(index)) m_Steps[index].Averages = n;
}

void TMultiplexerBase::SetStepSettlingTime(int32_t index, int32_t ms) {
  // Shorter times are raised to the minimum, here 50 ms and for the delay below 150 ms: asking for
  // 20 stores 50.
  if (StepIndexValid(index)) m_Steps[index].SettlingTime = std::max(ms, 50);
}

void TMultiplexerBase::SetStepDelay(int32_t index, int32_t ms) {
  if (StepIndexValid(index)) m_Steps[index].Delay = std::max(ms, 150);
}

int32_t TMultiplexerBase::GetStepDelay(int32_t index) const {
  return StepIndexValid(index) ? m_Steps[index].Delay : 1000;
}

// Lists the steps counted from 1, as in "step 2 (position 9), step 5 (position 12)", and gives an
// empty text when every step can be reached. SayUnreachableSteps relies on the empty text to stay
// silent.
std::string TMultiplexerBase::UnreachableStepsText() const {
  std::string steps;
  for (int32_t j = 0; j < StepCount(); ++j) {
    if (CanReach(m_Steps[j].Position)) continue;
    if (!steps.empty()) steps += ", ";
    steps += "step " + std::to_string(j + 1) + " (position " + std::to_string(m_Steps[j].Position) + ")";
  }
  if (steps.empty()) return {};
  return "The sequence of " + FriendlyNameText() + " has positions it cannot reach: " + steps +
         ". A step at such a position is not measured.";
}

void TMultiplexerBase::SayUnreachableSteps(bool asked) {
  const std::string text = UnreachableStepsText();
  // The text is stored even when it is empty. Steps that became reachable and are later
  // unreachable again are therefore told anew, while an unchanged list is not.
  const bool toldAlready = text == std::exchange(m_UnreachableTold, text);
  if (text.empty()) return;
  if (asked) {
    ShowUserMessage(text);
    return;
  }
  // Loaded, or positions found, also while others measure: a note that lets them go on, once for the same steps.
  if (toldAlready) return;
  WriteDebugLog("TMultiplexerBase.SayUnreachableSteps > " + text);
  ShowMeasuringNote(text, TMsgDlgType::Warning);
}

int32_t TMultiplexerBase::HighestStepPosition() const {
  int32_t highest = 0;
  // Starting from 0 means an empty sequence, or one with negative positions only, gives 0.
  for (const auto& step : m_Steps) highest = std::max(highest, step.Position);
  return highest;
}

void TMultiplexerBase::SetSequencerEnabled(bool flag) {
  m_SequencerEnabled = flag;
  TDelegateList::InvokeNotify(OnStatusChanged, this);
}

// Every call takes one pause, also when it answers false, so the caller owes one RestoreSequencer
// in either case. False is given only outside a run, when the accessory did not end on the
// position; in a run a failure is told through SaveMoveFailed instead.
bool TMultiplexerBase::MoveWithSequencerPaused(int32_t position, uintptr_t asker) {
  // A second save while one is under way (a channel's reference after its dark) would take the pause's "off" for
  // the user's setting.
  if (m_SequencerPauses++ == 0) m_SavedSequencerEnabled = m_SequencerEnabled;
  // The latest request wins. A move already on its way to an earlier position is followed by one
  // to this position, which StepMoveEnded sees to.
  m_PausedAt = position;
  // An asker is listed once even if its dark and its reference both hold a pause, since one
  // SaveMoveFailed deals with both. An asker of 0 is not listed and hears nothing of a failed
  // move.
  if (asker != 0 && std::find(m_SaveAskers.begin(), m_SaveAskers.end(), asker) == m_SaveAskers.end())
    m_SaveAskers.push_back(asker);
  SetSequencerEnabled(false);
  // A move under way goes on to the save's position once it has ended.
  if (m_Move.UnderWay) return true;
  auto* host = MultiplexerHost();
  if (host == nullptr || !host->RunUnderWay()) {
    SetCurrentChannel(position);
    return CurrentPosition() == position;
  }
  // In a run the move is asked and carried on by the run, which begins no round before it has ended.
  m_Move = {};
  // The result is not passed on: the move can end, and even fail, before this returns. The channel
  // has then already been told through SaveMoveFailed, which is why SaveDark looks at its armed
  // flag again after the call.
  BeginSaveMove();
  return true;
}

bool TMultiplexerBase::BeginSaveMove() {
  // Without a step number RaiseMoveError reports a fault of this move as it is and does not blame
  // a sequence step for it.
  m_StepOfMove = -1;
  m_Move.UnderWay = true;
  m_Move.ToSave = true;
  m_Move.Asked = false;
  m_Move.Bound = MoveBound();
  return StepMoveUnderWay();
}

void TMultiplexerBase::RestoreSequencer() {
  // A call without a pause to give back does nothing, so the count cannot fall below zero.
  if (m_SequencerPauses == 0) return;
  // Only the last pause brings the user's setting back. A dark and a reference asked together
  // count to 2; the first to finish leaves 1 and the sequencer off, the second leaves 0 and
  // restores it.
  if (--m_SequencerPauses > 0) return;
  m_SaveAskers.clear();
  SetSequencerEnabled(m_SavedSequencerEnabled);
}

void TMultiplexerBase::SaveMoveEndedElsewhere() {
  WriteDebugLog(FriendlyNameText() + ": TMultiplexerBase.SaveMoveEndedElsewhere > position " +
                std::to_string(m_PausedAt) + " not reached, at " + std::to_string(CurrentPosition()));
  // Copied first, because a channel giving its pause back sets off notifications, and a new save
  // asked from there would overwrite m_PausedAt. The list of askers is emptied before the loop for
  // a like reason: the last RestoreSequencer clears it, which would break a loop running over the
  // member itself.
  const int32_t position = m_PausedAt;
  auto* host = MultiplexerHost();
  // Each gives its pause back; a save left waiting would keep the shutter shut and the sequence paused for good.
  for (uintptr_t id : std::exchange(m_SaveAskers, {}))
    if (auto* channel = dynamic_cast<TMultiplexChannel*>(host != nullptr ? host->FindDeviceById(id) : nullptr))
      channel->SaveMoveFailed(position);
}

// With a start of 4294967290 and a tick of 10 the difference is 16 ms.
uint32_t TMultiplexerBase::ElapsedInStep() const {
  // Unsigned difference: crosses the wrap of the 32-bit tick.
  return TickCount() - m_StepStart;
}

uint32_t TMultiplexerBase::RemainingStepDelay() const {
  uint32_t elapsed = ElapsedInStep();
  // A negative delay counts as none. With a delay of 1000 ms and 300 ms gone 700 remain; from 1000
  // ms on the answer is 0 instead of a wrapped, huge number.
  uint32_t delay = static_cast<uint32_t>(std::max(m_StepDelay, 0));
  return elapsed > delay ? 0 : delay - elapsed;
}

std::string TMultiplexerBase::StepName(int32_t index, int32_t position) {
  return "sequence step " + std::to_string(index + 1) + " (position " + std::to_string(position) + ")";
}

void TMultiplexerBase::RaiseMoveError(int32_t code, const std::string& text, bool ofStepMove) {
  if (!ofStepMove || m_StepOfMove < 0) {
    RaiseError(code, text);
    return;
  }
  // StepMoveEnded reads this mark and then leaves out its own "not reached" message, so one failed
  // move is not told twice.
  m_StepErrorTold = true;
  RaiseError(code, text + ", " + StepName(m_StepOfMove, m_PositionOfMove));
}

void TMultiplexerBase::TellStepNotReached(int32_t index, int32_t position) {
  // Once in a run: the step comes round again at every pass of the sequence, and the same box raised each
  // time would take the window from the user.
  if (std::find(m_StepsTold.begin(), m_StepsTold.end(), index) != m_StepsTold.end()) return;
  m_StepsTold.push_back(index);
  RaiseError(kErrorStepNotReached, StepName(index, position));
}

bool TMultiplexerBase::StartSequence() {
  if (!IsActive() || !m_SequencerEnabled) return false;
  m_SequenceRunning = true;
  m_StepHeld = false;
  m_NextStepHeld = false;
  // Each start has its own number, which is stamped on its moves. StepMoveWanted compares the two,
  // so a move left over from an earlier start cannot act on the new sequence.
  ++m_SequenceRun;
  m_StepsTold.clear();
  m_CurrentStep = 0;
  m_Move = {};
  m_Move.Run = m_SequenceRun;
  // True means the move is still under way and StepMoveUnderWay must be called until it answers
  // false. False does not tell an ended move from a sequence that did not start; m_SequenceRunning
  // does.
  return AskStepMove();
}

bool TMultiplexerBase::GoToNextStep() {
  if (!IsActive() || Removed() || !m_SequenceRunning || !StepIndexValid(m_CurrentStep)) return false;
  // A channel's save moving it: the sequence goes on once that save is taken.
  if (m_Move.UnderWay) return true;
  // A channel's save asked during the delay holds the accessory at the channel's position until it is taken; the
  // sequence then goes on from this step (its delay is over).
  if (!std::exchange(m_NextStepHeld, false)) {
    if (m_SequencerPauses > 0) return false;
    m_CurrentStep = StepAfter(m_CurrentStep);
  }
  // A fresh record also resets the count and the list of failed steps, so each advance may try the
  // whole sequence once.
  m_Move = {};
  m_Move.Run = m_SequenceRun;
  return AskStepMove();
}

bool TMultiplexerBase::StepMoveWanted() {
  // Once the end has come no step moves the accessory any more.
  if (!IsActive() || Removed() || TNestedWait::EndAsked()) return false;
  // A save's move does not depend on the sequence running, only on somebody still holding a pause.
  // Once the saves are given up, the move is dropped at the next check.
  if (m_Move.ToSave) return m_SequencerPauses > 0;
  return m_SequenceRunning && m_Move.Run == m_SequenceRun && StepIndexValid(m_CurrentStep);
}

// Answers false so that callers can return it directly as "no move under way". The rest of m_Move
// stays as it was.
bool TMultiplexerBase::EndStepMove() {
  m_Move.UnderWay = false;
  m_StepOfMove = -1;
  return false;
}

bool TMultiplexerBase::AskStepMove() {
  // Each pass takes one step that CanReach refuses and goes on to the next without moving
  // anything. NextAfterFailedStep counts the passes and ends the loop after as many as there are
  // steps.
  for (;;) {
    // Asked again on every pass, since the error raised for the step before can lead to a stop or
    // to a changed list of steps. The index is checked here before it is used.
    if (!StepMoveWanted()) return EndStepMove();
    TSequenceStep& step = m_Steps[m_CurrentStep];
    // The round that follows the move is the first one, so counting starts at 1.
    step.Counter = 1;
    // The delay runs from the moment the move is asked, so the move, the settling and the
    // measuring all count towards it.
    m_StepStart = TickCount();
    m_StepDelay = step.Delay;
    if (CanReach(step.Position)) break;
    WriteDebugLog(FriendlyNameText() + ": TMultiplexerBase.AskStepMove > no position " + std::to_string(step.Position));
    // Copied because `step` refers into m_Steps, and the list may be changed while the error is
    // told.
    const int32_t index = m_CurrentStep;
    const int32_t position = step.Position;
    TellStepNotReached(index, position);
    if (!NextAfterFailedStep(index, position)) return EndStepMove();
  }
  const TSequenceStep& step = m_Steps[m_CurrentStep];
  // Set before the move is asked, so that the driver has this step's settling time when AskChannel
  // is called.
  SetSettlingTime(step.SettlingTime);
  m_StepOfMove = m_CurrentStep;
  m_PositionOfMove = step.Position;
  m_StepErrorTold = false;
  m_Move.UnderWay = true;
  m_Move.Asked = false;
  m_Move.ToSave = false;
  m_Move.Bound = MoveBound();
  return StepMoveUnderWay();
}

bool TMultiplexerBase::StepMoveUnderWay() {
  if (!m_Move.UnderWay) return false;
  // Stopped (the stop gave the driver's move up), begun anew, or the end: the move says nothing of the step.
  if (!StepMoveWanted()) return EndStepMove();
  // Read before the driver is asked. A move found ended still counts as ended even if its time is
  // over, because the bound is looked at only when the driver is busy or not ready.
  const bool pastBound = m_Move.Bound.Passed();
  if (!m_Move.Asked) {
    // Chosen anew on each try until the driver accepts, so a save asked while the driver was busy
    // goes to the latest position. From then on it records what was really asked, which
    // StepMoveEnded compares with m_PausedAt.
    m_Move.Target = m_Move.ToSave ? m_PausedAt : m_PositionOfMove;
    switch (AskChannel(m_Move.Target)) {
      case TMoveAsked::Busy:
        // The driver is still finishing an earlier move: the same request is repeated at the next
        // call, until the time is up.
        if (!pastBound) return true;
        WriteDebugLog(FriendlyNameText() + ": TMultiplexerBase.StepMoveUnderWay > still busy with an earlier move");
        AskedMoveTimedOut();
        return StepMoveEnded();
      case TMoveAsked::UnderWay:
        m_Move.Asked = true;
        // The time starts afresh once the driver has accepted, so waiting for an earlier move
        // takes nothing from this one.
        m_Move.Bound = MoveBound();
        return true;
      case TMoveAsked::Done:
        return StepMoveEnded();
    }
  }
  if (!AskedMoveEnded()) {
    if (!pastBound) return true;
    WriteDebugLog(FriendlyNameText() + ": TMultiplexerBase.StepMoveUnderWay > gave up after " +
                  std::to_string(AskedMoveBoundMs()) + " ms");
    // Giving up is not yet a failure. StepMoveEnded goes by the position the accessory is on,
    // whichever way the move came to its end.
    AskedMoveTimedOut();
  }
  return StepMoveEnded();
}

platform::Deadline TMultiplexerBase::MoveBound() const {
  const std::chrono::milliseconds bound(AskedMoveBoundMs());
  return platform::Deadline(bound, bound);
}

bool TMultiplexerBase::StepMoveEnded() {
  // Taken over first, because EndStepMove and BeginSaveMove both reset the step number.
  const int32_t index = m_StepOfMove;
  const int32_t position = m_PositionOfMove;
  const bool told = std::exchange(m_StepErrorTold, false);
  if (!StepMoveWanted()) return EndStepMove();
  // A channel's save asked during the move takes the accessory on to the channel's position: the step is measured
  // once that save is taken. A save's move that ended elsewhere than asked is not asked again: the save is given up.
  if (m_Move.ToSave || m_SequencerPauses > 0) {
    // The step has not been measured on its own position. The mark makes StepEnds, and after it
    // GoToNextStep, come back to this step when the save is done.
    if (!m_Move.ToSave) m_StepHeld = m_SequenceRunning;
    if (CurrentPosition() == m_PausedAt) return EndStepMove();
    // A step's move goes on to the save's position. So does a save's move whose goal has changed
    // meanwhile: on its way to 5 when a save at 6 is asked, it begins again for 6. Only a move
    // that aimed at m_PausedAt itself and missed it is given up below.
    if (!m_Move.ToSave || m_Move.Target != m_PausedAt) return BeginSaveMove();
    // The move is closed before the channels are told. A save asked from there would otherwise
    // find it under way and wait for an end that has already been dealt with.
    EndStepMove();
    SaveMoveEndedElsewhere();
    return false;
  }
  if (CurrentPosition() == position) return EndStepMove();
  WriteDebugLog(FriendlyNameText() + ": TMultiplexerBase.StepMoveEnded > position " + std::to_string(position) +
                " not reached");
  if (!told) TellStepNotReached(index, position);
  if (!NextAfterFailedStep(index, position)) return EndStepMove();
  // The record is not reset here, so failures add up over the steps tried and the chain ends after
  // one pass through the sequence.
  return AskStepMove();
}

bool TMultiplexerBase::NextAfterFailedStep(int32_t index, int32_t position) {
  // A step whose move failed is not measured: the sequence goes on with the next step at once.
  m_Move.Failed += (m_Move.Failed.empty() ? "" : "; ") + StepName(index, position);
  m_CurrentStep = StepAfter(m_CurrentStep);
  // In a sequence of three steps the first and second failure go on to the next step, and the
  // third ends the search because every step has had its turn.
  if (++m_Move.Tries < StepCount()) return true;
  // Nothing the sequence asks for can be measured.
  WriteDebugLog(FriendlyNameText() + ": TMultiplexerBase.NextAfterFailedStep > no step reached");
  // The error carries all failed steps joined by "; ", and the list is emptied in the same go.
  RaiseError(kErrorNoStepReached, std::exchange(m_Move.Failed, {}));
  return false;
}

bool TMultiplexerBase::StepEnds() {
  m_NextStepHeld = false;
  // While a save holds the pause the sequencer is off, so rounds measured for the save do not
  // count towards the step.
  if (!IsActive() || !m_SequencerEnabled || !m_SequenceRunning || !StepIndexValid(m_CurrentStep)) return false;
  // The step was displaced by a save and is still to be measured. Answering true without counting
  // leads straight to GoToNextStep, which moves to this same step again.
  if (std::exchange(m_StepHeld, false)) {
    m_NextStepHeld = true;
    return true;
  }
  TSequenceStep& step = m_Steps[m_CurrentStep];
  const int32_t m = step.Measurements;
  // With 3 measurements the counter goes from 1 to 2 and then to 3, both times answering false,
  // and the third round ends the step. A negative number ignores the counter and repeats while any
  // of the step's delay remains.
  if (step.Counter < m || (m < 0 && RemainingStepDelay() > 0)) {
    ++step.Counter;
    return false;
  }
  return true;
}

// A step that was held has not been measured, so there is no delay to wait out before it is moved
// to.
uint32_t TMultiplexerBase::DelayBeforeNextStep() const { return m_NextStepHeld ? 0 : RemainingStepDelay(); }

// --- Settings ---

std::string TMultiplexerBase::KeyPrefix(const std::string& node) {
  // An empty node stays empty and addresses the section itself. Others get exactly one closing
  // backslash, so "Mux" and "Mux\" give the same keys.
  if (node.empty() || node.back() == '\\') return node;
  return node + "\\";
}

bool TMultiplexerBase::OpenSettingsForReading(TXMLLib& xml, const std::string& fileName, const std::string& root,
                                              const std::string& path) {
  std::error_code ec;
  // The form with an error code does not throw: a path that cannot be examined is treated like a
  // missing file, and the settings in use stay.
  if (!std::filesystem::exists(fileName, ec)) return false;
  xml.Open(fileName);
  xml.SelectSection(root);
  return SettingsVersionAllows(xml, path);
}

bool TMultiplexerBase::SettingsVersionAllows(const TXMLLib& xml, const std::string& nodePath) {
  const std::string nodeVersion = xml.ReadString(nodePath + "version", "");
  // The node's own version decides when there is one, whatever the file says. The file's version
  // counts only for a node without one, and settings with neither are accepted.
  if (!nodeVersion.empty()) return nodeVersion == "8.1";
  const std::string fileVersion = xml.ReadString("version", "");
  return fileVersion.empty() || fileVersion == "8.1";
}

void TMultiplexerBase::WriteSettingsVersion(TXMLLib& xml, const std::string& nodePath) {
  xml.WriteString(nodePath + "version", "8.1");
}

void TMultiplexerBase::LoadSettingsFromXML(const std::string& fileName, const std::string& root,
                                           const std::string& node) {
  TDeviceBase::LoadSettingsFromXML(fileName, root, node);
  WriteDebugLog("TMultiplexerBase.LoadSettingsFromXML > " + fileName);
  const std::string path = KeyPrefix(node);
  TXMLLib xml;
  if (!OpenSettingsForReading(xml, fileName, root, path)) return;

  // A device the list does not know yet keeps the name it was made with (the one typed when it was
  // added, or its serial).
  StoreFriendlyName(Identity, xml.ReadString(path + "UserFriendlyName", FriendlyNameText()));
  m_SequencerEnabled = xml.ReadBool(path + "SequencerEnabled", m_SequencerEnabled);
  // Comes before the names, because it sizes the list that the loop below writes to.
  SetSelectableChannelCount(xml.ReadInteger(path + "SelectableChannels", m_SelectableCount));
  for (int32_t i = 1; i <= m_SelectableCount; ++i) {
    const std::string& current = m_ChannelNames[i];
    m_ChannelNames[i] =
        xml.ReadString(path + "Selectable" + std::to_string(i), current.empty() ? std::to_string(i) : current);
  }
  // Channel devices per common channel: never more than there are positions.
  m_UsedCount = std::clamp(xml.ReadInteger(path + "UseSelectableChannels", m_SelectableCount), 0, m_SelectableCount);
  m_UseAll = xml.ReadBool(path + "UseAllSelectableChannels", m_UseAll);
  // Sizes the list of serials for the loop below. The devices can be looked up only after that
  // loop has read them.
  SetCommonChannelCount(xml.ReadInteger(path + "CommonChannels", m_CommonCount));
  for (int32_t j = 0; j < m_CommonCount; ++j) {
    m_CommonSerials[j] = xml.ReadString(path + "Common" + std::to_string(j), "");
  }
  ResolveCommonChannelDevices();

  // The limits keep a negative or oversized number in the file from becoming the size of the list.
  const int32_t count = std::clamp(xml.ReadInteger(path + "NrSequences", 0), 0, kMaxSequenceSteps);
  m_Steps.assign(static_cast<size_t>(count), TSequenceStep{});
  for (int32_t j = 0; j < count; ++j) {
    const std::string n = std::to_string(j);
    TSequenceStep& step = m_Steps[j];
    step.Position = xml.ReadInteger(path + "SequencePosition" + n, 1);
    step.Measurements = xml.ReadInteger(path + "SequenceMeasurements" + n, 1);
    step.Averages = xml.ReadInteger(path + "SequenceAverages" + n, 1);
    step.SettlingTime = xml.ReadInteger(path + "SequenceSettlingTime" + n, 100);
    step.Delay = xml.ReadInteger(path + "SequenceDelayTime" + n, 1000);
  }
  // The loaded sequence may be shorter than the one before, so a step number past its end goes
  // back to the first step.
  if (m_CurrentStep >= count) m_CurrentStep = 0;
  SayUnreachableSteps(false);
}

void TMultiplexerBase::SaveSettingsToXML(const std::string& fileName, const std::string& root,
                                         const std::string& node) {
  TDeviceBase::SaveSettingsToXML(fileName, root, node);
  WriteDebugLog("TMultiplexerBase.SaveSettingsToXML > " + fileName);
  const std::string path = KeyPrefix(node);
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  WriteSettingsVersion(xml, path);
  xml.WriteString(path + "UserFriendlyName", FriendlyNameText());
  xml.WriteInteger(path + "SelectableChannels", m_SelectableCount);
  xml.WriteInteger(path + "UseSelectableChannels", m_UsedCount);
  xml.WriteInteger(path + "CommonChannels", m_CommonCount);
  xml.WriteBool(path + "SequencerEnabled", m_SequencerEnabled);
  xml.WriteBool(path + "UseAllSelectableChannels", m_UseAll);
  // Written only when the list matches the count. The serials are stored and not the devices, so a
  // spectrometer that is absent keeps its place.
  if (m_CommonCount > 0 && m_CommonDevices.size() == static_cast<size_t>(m_CommonCount)) {
    for (int32_t j = 0; j < m_CommonCount; ++j) {
      xml.WriteString(path + "Common" + std::to_string(j), m_CommonSerials[j]);
    }
  }
  if (m_SelectableCount > 0 && m_ChannelNames.size() == static_cast<size_t>(m_SelectableCount) + 1) {
    // Entry 0 is not written: keys run from 1 to the count, just as LoadSettingsFromXML reads
    // them.
    for (int32_t i = 1; i <= m_SelectableCount; ++i) {
      xml.WriteString(path + "Selectable" + std::to_string(i), m_ChannelNames[i]);
    }
  }
  xml.WriteInteger(path + "NrSequences", StepCount());
  for (int32_t j = 0; j < StepCount(); ++j) {
    const std::string n = std::to_string(j);
    const TSequenceStep& step = m_Steps[j];
    xml.WriteInteger(path + "SequencePosition" + n, step.Position);
    xml.WriteInteger(path + "SequenceMeasurements" + n, step.Measurements);
    xml.WriteInteger(path + "SequenceAverages" + n, step.Averages);
    xml.WriteInteger(path + "SequenceSettlingTime" + n, step.SettlingTime);
    xml.WriteInteger(path + "SequenceDelayTime" + n, step.Delay);
  }
  if (!xml.Save()) SettingsNotSaved(fileName, xml.LastError());
}

}  // namespace lumetra8
