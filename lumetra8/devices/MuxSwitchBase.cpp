/*
 * Carries a position request from the caller to the spectrometer's outputs and back. AskChannel
 * gets a request number from the movement thread, which posts messages to WndMethod; there Switch
 * sets the outputs and the thread is given the answer, then its position and ready reports update
 * the device. m_Asked and m_Answered compare those numbers, so a late report of an older request
 * cannot overwrite a newer move. BindController must run after each change of parent or common
 * channel, because Switch finds its spectrometer by the id kept there.
 */
#include "devices/MuxSwitchBase.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "SharedSource/DebugLog.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NestedWait.h"
#include "devices/MultiplexerHost.h"
#include "devices/ProgramServices.h"
#include "devices/ScopeDeviceBase.h"
#include "SharedSource/UserMessages.h"
#include "clock/Clock.h"

namespace lumetra8 {

namespace {

// A switch's answer is waited for this long beyond its settling time; a spectrometer that hangs in
// an interruption must not hold the GUI thread for ever.
constexpr int kSwitchWaitMarginMs = 15000;
constexpr int kDefaultSettlingMs = 50;
// Where the controlling spectrometer of every member is chosen.
constexpr const char* kChooseTheController =
    "Choose the spectrometer it is connected to under Options, \"Electronic Optical accessories\".";

}  // namespace

TMuxSwitchBase::TMuxSwitchBase(const OspIdentityType& identity, DeviceKind kind, const TMember& member,
                               const std::vector<std::string>& positionNames)
    : TMultiplexerBase(identity, kind), m_Member(member) {
  m_HasSequencer = member.HasSequencer;
  m_DriftCorrectionSwitch = member.DriftCorrectionSwitch;
  // The common channel first: setting it chooses 16 div n positions, which the member then overrides.
  SetCommonChannelCount(1);
  SetSelectableChannelCount(member.Selectable);
  for (size_t i = 0; i < positionNames.size(); ++i) SetChannelName(static_cast<int32_t>(i), positionNames[i]);
  // SetSettlingTime, IsMoving and the move methods use the thread without a null check, so it
  // exists from here until the destructor.
  m_Thread = std::make_unique<switches::TMovementThread>(DeviceId, member.Behaviour);
}

// The outputs go off first, then the thread is destroyed while the members of this class still
// exist.
TMuxSwitchBase::~TMuxSwitchBase() {
  TMuxSwitchBase::ReleaseHardware();
  m_Thread.reset();
}

// Runs at removal and again from the destructor; m_OutputsReleased makes the second call do
// nothing, so the outputs are switched off once.
void TMuxSwitchBase::ReleaseHardware() {
  if (!m_Member.OutputsOffAtDestruction || m_OutputsReleased) return;
  m_OutputsReleased = true;
  // Looked up by serial: the spectrometer once bound may be gone.
  auto* host = MultiplexerHost();
  TDeviceBase* spectrometer = host ? host->FindDeviceBySerial(CommonChannelSerial(0)) : nullptr;
  if (spectrometer != nullptr && !CommonChannelSerial(0).empty()) {
    host->SetDeviceDigitalOut(spectrometer, PackDigitalOut(m_FirstOutput, false));
    host->SetDeviceDigitalOut(spectrometer, PackDigitalOut(kSecondOutput, false));
  }
}

TDeviceBase* TMuxSwitchBase::ControllingSpectrometer() const {
  auto* host = MultiplexerHost();
  if (host == nullptr || m_ControllerId == 0) return nullptr;
  return host->FindDeviceById(m_ControllerId);
}

// Null clears both id and serial: HasParent then turns false and a switch request is answered
// NoController.
void TMuxSwitchBase::SetParent(TScopeDeviceBase* device) {
  m_ControllerId = device ? device->DeviceId : 0;
  m_ParentSerial = device ? device->Serial() : std::string();
}

void TMuxSwitchBase::SetParentSerial(const std::string& serial) {
  m_ParentSerial = serial;
  BindController();
}

// Turns the kept serial or common channel into the id that Switch looks up. Id 0 means unbound,
// which is also the result when the serial belongs to a device that is not a TScopeDeviceBase; the
// serial itself is kept, so a later call can still bind it.
void TMuxSwitchBase::BindController() {
  TScopeDeviceBase* device = nullptr;
  if (!m_Member.ControlledByParent) {
    device = GetCommonChannelDevice(0);
  } else if (auto* host = MultiplexerHost(); host != nullptr && !m_ParentSerial.empty()) {
    device = dynamic_cast<TScopeDeviceBase*>(host->FindDeviceBySerial(m_ParentSerial));
  }
  m_ControllerId = device ? device->DeviceId : 0;
}

void TMuxSwitchBase::Activate() {
  TMultiplexerBase::Activate();
  BindController();
}

void TMuxSwitchBase::SetCommonChannelDevice(int32_t index, TScopeDeviceBase* device) {
  TMultiplexerBase::SetCommonChannelDevice(index, device);
  BindController();
}

void TMuxSwitchBase::ResolveCommonChannelDevices() {
  TMultiplexerBase::ResolveCommonChannelDevices();
  BindController();
}

void TMuxSwitchBase::SetSettlingTime(int32_t ms) {
  TMultiplexerBase::SetSettlingTime(ms);
  // The thread has its own settling time, and AskedMoveBoundMs computes the wait from that one.
  m_Thread->SetSettlingTime(ms);
}

// A position the scheme doesn't know leaves the list empty and returns false, for example 0 with
// OneOutput. Only TwoShutters looks at `dark`, and there it overrides the position, so even -1
// gives both shutters closed.
bool TMuxSwitchBase::OutputsFor(int32_t position, bool dark, std::vector<TSwitchOutput>& outputs) const {
  outputs.clear();
  switch (m_Member.Scheme) {
    case TOutputScheme::OneOutput:
      if (position == 1) outputs = {{7, true}};
      if (position == 2) outputs = {{7, false}};
      break;
    case TOutputScheme::Absorbance:
      if (position == 0 || position == 2) outputs = {{7, false}};
      if (position == 1) outputs = {{7, true}};
      break;
    case TOutputScheme::TwoShutters:
      if (dark || position == 0)
        outputs = {{m_FirstOutput, false}, {kSecondOutput, false}};
      else if (position == 1)
        outputs = {{m_FirstOutput, true}, {kSecondOutput, false}};
      else if (position == 2)
        outputs = {{m_FirstOutput, false}, {kSecondOutput, true}};
      else if (position == 3)
        outputs = {{m_FirstOutput, true}, {kSecondOutput, true}};
      break;
  }
  return !outputs.empty();
}

// Runs on the GUI thread, for a request of the movement thread or for a change of the dark state.
// Without an interruption the outputs are set directly. `switched` is read as soon as BetweenScans
// returns, so the answer is Failed if setOutputs has not run by then or found a device removed.
switches::TSwitchAnswer TMuxSwitchBase::Switch(int32_t position) {
  TDeviceBase* controller = ControllingSpectrometer();
  if (controller == nullptr) return switches::TSwitchAnswer::NoController;
  if (controller->Kind != kDeviceKindLibrarySpectrometer) return switches::TSwitchAnswer::Failed;
  auto* scope = m_Member.InterruptsMeasurement ? dynamic_cast<TScopeDeviceBase*>(controller) : nullptr;
  bool switched = false;
  const std::function<void()> setOutputs = [&] {
    // Unplugged during the interruption: its outputs are gone with it.
    if (controller->Removed() || Removed()) return;
    // Set before the outputs are looked up, so a position without outputs also counts as switched.
    switched = true;
    std::vector<TSwitchOutput> outputs;
    if (OutputsFor(position, m_Dark, outputs)) {
      for (const auto& output : outputs) {
        MultiplexerHost()->SetDeviceDigitalOut(controller, PackDigitalOut(output.Output, output.On));
      }
    } else if (m_Member.Scheme == TOutputScheme::Absorbance) {
      ShowUserMessage("NorAbsorb \r\nerror : ");
    }
  };
  // Between two scans of a spectrometer that measures through the switch, after any change asked of it
  // before this one.
  if (scope)
    scope->BetweenScans(setOutputs);
  else
    setOutputs();
  return switched ? switches::TSwitchAnswer::Switched : switches::TSwitchAnswer::Failed;
}

void TMuxSwitchBase::WndMethod(TMessage& message) {
  // The cast through intptr_t keeps the sign, so a posted position of -1 arrives as -1.
  const auto value = static_cast<int32_t>(static_cast<intptr_t>(message.WParam));
  const auto request = static_cast<uint64_t>(message.LParam);
  switch (message.Msg) {
    case switches::WM_SWITCH_REQUEST: {
      const switches::TSwitchAnswer answer = Switch(value);
      SayWhyNotSwitched(value, answer);
      // Each request is answered, whether it switched or not.
      m_Thread->AnswerSwitch(answer);
      break;
    }
    case switches::WM_SWITCH_POSITION:
      // Only the newest request may set the position; a report of an earlier one would show a
      // place already left.
      if (request == m_Asked) SetCurrentPositionValue(value);
      break;
    case switches::WM_SWITCH_READY:
      // Not filtered here, because a report of an older request still advances m_Answered.
      MovementReady(value, request);
      break;
    default:
      TMultiplexerBase::WndMethod(message);
      break;
  }
}

void TMuxSwitchBase::SayWhyNotSwitched(int32_t position, switches::TSwitchAnswer answer) {
  std::string why;
  if (answer == switches::TSwitchAnswer::NoController && !m_Member.Behaviour.takesPositionWithoutController) {
    why = std::string("no spectrometer is set to control it. ") + kChooseTheController;
  } else if (answer == switches::TSwitchAnswer::Failed) {
    const TDeviceBase* controller = ControllingSpectrometer();
    if (controller != nullptr && controller->Kind != kDeviceKindLibrarySpectrometer)
      why = "the spectrometer set to control it (\"" +
            (controller->FriendlyNameText().empty() ? controller->Serial() : controller->FriendlyNameText()) +
            "\") has no outputs to switch it. " + kChooseTheController;
  }
  // No reason is given for a success, for a missing controller the member tolerates, or for a
  // device removed meanwhile. Only a success clears the remembered reason, so that the next
  // failure is shown at once.
  if (why.empty()) {
    if (answer == switches::TSwitchAnswer::Switched) m_ToldNotSwitched.reset();
    return;
  }
  const std::string name = position >= 0 ? ChannelName(position) : std::string();
  const std::string self = FriendlyNameText().empty() ? Serial() : FriendlyNameText();
  const std::string text = "\"" + self + "\" cannot go to " +
                           (name.empty() ? "position " + std::to_string(position) : "\"" + name + "\"") + ": " + why;
  WriteDebugLog(std::string(m_Member.ClassName) + ".Switch > " + text);
  // A sequence asks again at each of its steps: the note is not shown again while the one for the same
  // reason can still be up.
  const uint32_t now = TickCount();
  // The unsigned difference stays right when the tick count wraps: told at 4294967290 and now at
  // 10 gives 16 ms.
  if (m_ToldNotSwitched && m_ToldNotSwitched->Why == why &&
      now - m_ToldNotSwitched->At < static_cast<uint32_t>(kMeasuringNoteMs))
    return;
  m_ToldNotSwitched = TTold{why, now};
  ShowMeasuringNote(text, TMsgDlgType::Warning);
}

bool TMuxSwitchBase::IsMoving() { return m_Thread->IsMoving(); }

std::optional<TMuxSwitchBase::TSettlingNow> TMuxSwitchBase::SettlingNow() const {
  const auto settling = m_Thread->SettlingNow();
  if (!settling) return std::nullopt;
  // Rounded up, so 0.4 ms left reads as 1; a settling already past its end is clamped to 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(settling->Until - platform::CurrentClock()->Now());
  return TSettlingNow{settling->Position, static_cast<uint32_t>(std::clamp<int64_t>(left.count(), 0, UINT32_MAX))};
}

bool TMuxSwitchBase::CanReach(int32_t position) const {
  std::vector<TSwitchOutput> outputs;
  // Asked with dark false whatever m_Dark is: in the dark, TwoShutters has outputs for any number,
  // and each position would seem reachable.
  return OutputsFor(position, false, outputs);
}

void TMuxSwitchBase::MovementReady(int32_t position, uint64_t request) {
  // Requests are numbered in order: a later one answered answers the earlier ones it followed.
  m_Answered = std::max(m_Answered, request);
  // With requests 5 and 6 asked, the report of 5 sets m_Answered to 5 and stops here; the report
  // of 6 sets the position and raises OnMoved.
  if (request != m_Asked) return;
  Moved(position);
}

void TMuxSwitchBase::Moved(int32_t position) {
  SetCurrentPositionValue(position);
  TDelegateList::InvokeNotify(OnMoved, this);
}

void TMuxSwitchBase::GiveUpMove() {
  // Nothing is under way once the newest request is answered, and the position then stands.
  if (m_Answered >= m_Asked) return;
  m_Thread->GiveUp(m_Asked);
  SetCurrentPositionValue(m_Thread->CurrentPosition());
}

// Waits for the move by processing messages, which it must: the thread's switch request is handled
// by WndMethod on this same thread, and a plain blocking wait would hold it up.
void TMuxSwitchBase::SetCurrentChannel(int32_t position) {
  if (AskChannel(position) != TMoveAsked::UnderWay) return;
  const uint64_t request = m_Asked;
  // A window's move at rest, and its settling: the user's press is let through.
  const TNestedWait::TLetUserInputThrough stopMayEndIt;
  if (!WaitProcessingMessagesUntil([&] { return AskedMoveEnded(); }, static_cast<int>(AskedMoveBoundMs()))) {
    // The position stays where the thread last put it. The end gives the wait up before its time, which
    // says nothing about the switch.
    WriteDebugLog(FriendlyNameText() + ": " + m_Member.ClassName + ".SetCurrentChannel > " +
                  (TNestedWait::EndAsked() ? "gave up at the end waiting for position " : "no answer for position ") +
                  std::to_string(position));
  }
  // A handler run during the wait may have asked for another move. The position is then left to
  // that newer request.
  if (!AskedMoveEnded() && request == m_Asked) SetCurrentPositionValue(m_Thread->CurrentPosition());
}

// Starts a move without waiting. The position is -1 until a report comes. Number 0 from the thread
// means there is nothing to wait for: OnMoved is raised at once and m_Asked keeps its old value.
TMultiplexerBase::TMoveAsked TMuxSwitchBase::AskChannel(int32_t position) {
  SetCurrentPositionValue(-1);
  if (position < 0 && m_Member.NegativePositionIsError) {
    ShowUserMessage("SetCurrentChannel error");
    return TMoveAsked::Done;
  }
  const uint64_t request = m_Thread->SetChannel(position);
  if (request == 0) {
    Moved(m_Thread->CurrentPosition());
    return TMoveAsked::Done;
  }
  m_Asked = request;
  return TMoveAsked::UnderWay;
}

// Removal counts as an end, so a wait for an unplugged switch does not last until its time limit.
bool TMuxSwitchBase::AskedMoveEnded() { return m_Answered >= m_Asked || Removed(); }

uint32_t TMuxSwitchBase::AskedMoveBoundMs() const {
  // A settling time of 200 ms gives a limit of 15200 ms; one of 0 or less counts as 50 and gives
  // 15050. The sum is 64-bit and capped, so a huge setting cannot overflow the int used for the
  // wait.
  const int64_t settling = m_Thread->SettlingTime() > 0 ? m_Thread->SettlingTime() : kDefaultSettlingMs;
  return static_cast<uint32_t>(std::min<int64_t>(settling + kSwitchWaitMarginMs, INT32_MAX));
}

void TMuxSwitchBase::AskedMoveTimedOut() {
  // The position stays where the thread last put it.
  WriteDebugLog(FriendlyNameText() + ": " + m_Member.ClassName + ".AskedMoveTimedOut > no answer for request " +
                std::to_string(m_Asked));
  m_Thread->GiveUp(m_Asked);
  SetCurrentPositionValue(m_Thread->CurrentPosition());
}

void TMuxSwitchBase::EnterDarkPosition() {
  if (!m_Member.HasDarkPosition || m_Dark) return;
  // Set before the call, since Switch reads m_Dark to choose the outputs. The movement thread is
  // not asked, so its requested position survives and LeaveDarkPosition can restore that
  // position's outputs.
  m_Dark = true;
  Switch(m_Thread->RequestedPosition());
}

void TMuxSwitchBase::LeaveDarkPosition() {
  if (!m_Member.HasDarkPosition || !m_Dark) return;
  m_Dark = false;
  Switch(m_Thread->RequestedPosition());
}

void TMuxSwitchBase::SetDefaultSequence(bool enable) {
  if (!m_Member.HasDefaultSequence) return;
  auto& steps = Steps();
  // Exactly two steps remain: surplus ones are dropped and missing ones added, so both indexes
  // below exist. The steps are overwritten even when `enable` is false.
  if (steps.size() > 2) steps.resize(2);
  while (steps.size() < 2) AddSequenceStep();
  steps[0].Position = 2;
  steps[0].Measurements = 1;
  steps[0].SettlingTime = 500;
  steps[0].Delay = 500;
  steps[1].Position = 1;
  steps[1].Measurements = -1;
  steps[1].SettlingTime = 500;
  steps[1].Delay = 1000;
  SetSequencerEnabled(enable);
  TDelegateList::InvokeNotify(OnStatusChanged, this);
}

// Compares the stored steps by value, so the same steps entered by hand count too; whether the
// sequencer is on plays no part.
bool TMuxSwitchBase::IsDefaultSequence() {
  if (!m_Member.HasDefaultSequence || StepCount() != 2) return false;
  TSequenceStep first;
  TSequenceStep second;
  GetSequenceStep(0, first);
  GetSequenceStep(1, second);
  return first.Position == 2 && first.Delay == 500 && first.SettlingTime == 500 && first.Measurements == 1 &&
         second.Position == 1 && second.SettlingTime == 500 && second.Measurements == -1;
}

void TMuxSwitchBase::LoadSettingsFromXML(const std::string& fileName, const std::string& root,
                                         const std::string& node) {
  TMultiplexerBase::LoadSettingsFromXML(fileName, root, node);
  if (m_Member.LogsSettings) WriteDebugLog(std::string(m_Member.ClassName) + ".LoadSettingsFromXML > " + fileName);
  // Repeated after the base has loaded, so the counts are the member's own whatever the file
  // holds, in the same order as in the constructor.
  SetCommonChannelCount(1);
  SetSelectableChannelCount(m_Member.Selectable);
  if (m_Member.NamesPositionZeroDark) SetChannelName(0, "Dark");
}

void TMuxSwitchBase::SaveSettingsToXML(const std::string& fileName, const std::string& root, const std::string& node) {
  TMultiplexerBase::SaveSettingsToXML(fileName, root, node);
  if (m_Member.LogsSettings) WriteDebugLog(std::string(m_Member.ClassName) + ".SaveSettingsToXML > " + fileName);
}

}  // namespace lumetra8
