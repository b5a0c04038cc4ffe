#include "devices/MuxDeviceFOM.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <utility>

#include "SharedSource/DebugLog.h"
#include "clock/Clock.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NestedWait.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {

namespace {

// A move, the wait for an earlier one included, that has not ended this long after its settling has failed.
constexpr int kRequestBoundMs = 60000;
constexpr int32_t kSelectablePositions = 16;

}  // namespace

TMuxDeviceFOM::TMuxDeviceFOM(const OspIdentityType& identity)
    : TMultiplexerBase(identity, kDeviceKindMotorMultiplexer) {
  SetCommonChannelCount(1);
  SetSelectableChannelCount(kSelectablePositions);
  SetChannelName(0, "Unknown position");
  for (int32_t i = 1; i <= kSelectablePositions; ++i) SetChannelName(i, std::to_string(i));
  m_Thread = std::make_unique<fom::TMovementThread>(DeviceId);
}

TMuxDeviceFOM::~TMuxDeviceFOM() {
  // Ends the thread, which closes the motor on its own thread; its late reports are never delivered.
  m_Thread.reset();
}

int32_t TMuxDeviceFOM::GetConnectionType() const { return m_Thread->ConnectionType(); }
void TMuxDeviceFOM::SetConnectionType(int32_t type) { m_Thread->SetConnectionType(type); }
uint32_t TMuxDeviceFOM::GetConnectionPort() const { return m_Thread->ConnectionPort(); }
void TMuxDeviceFOM::SetConnectionPort(uint32_t port) { m_Thread->SetConnectionPort(port); }
int32_t TMuxDeviceFOM::GetFomType() const { return m_Thread->FomType(); }
std::string TMuxDeviceFOM::GetErrorText() const { return ErrorText(m_Thread->Error()); }
void TMuxDeviceFOM::ReportError() { OnFomError(m_Thread->Error(), false); }

std::string TMuxDeviceFOM::ErrorText(int32_t code) {
  switch (code) {
    case -1:
      return "FOM failed to connect, No power or a disconnected cable";
    case -4:
      return "FOM: Lost power or a cable is disconnected ";
    case -50:
      return "FOM startposition unknown";
    case -51:
      return "FOM moving to position failed";
    case -52:
      return "FOM engaging motor failed";
    case -53:
      return "FOM: invalid channel";
    case -54:
      return "FOM: invalid position";
    case -55:
      return "FOM: unable to connect to stepper driver board";
    case -56:
      return "FOM: unable to connect to I/O port";
    case -57:
      return "FOM: motor is still moving on previous position change request";
    case -58:
      return "FOM: no driver board found. Check USB cable.";
    case -59:
      return "FOM reference search failed";
    case -60:
      return "FOM has invalid type-switch setting.";
    case -61:
      return "FOM end-switch was active! Please restart the FOM.";
    case -99:
      return "FOM status is unknown.";
    default:
      return "Unknown FOM error, code: " + std::to_string(code);
  }
}

void TMuxDeviceFOM::WndMethod(TMessage& message) {
  const auto value = static_cast<int32_t>(static_cast<intptr_t>(message.WParam));
  const auto request = static_cast<uint64_t>(message.LParam);
  switch (message.Msg) {
    case fom::WM_FOM_READY:
      Answered(request);
      OnMovementReady();
      break;
    case fom::WM_FOM_ERROR: {
      // The connection's own failure (a reference search that failed is followed by the loss of the connection).
      if (request == 0 && !IsActive() && std::exchange(m_Connecting, false)) m_ActivationError = value;
      // A move asked later (the next run's step) is not the one that failed: a late report of a stopped run's move
      // is told as its own.
      const bool ofStepMove = request != 0 && request == m_Asked && StepMoveAsked();
      Answered(request);
      OnFomError(value, ofStepMove);
      break;
    }
    case fom::WM_FOM_STATUS:
      OnFomStatusChange(value);
      break;
    default:
      TMultiplexerBase::WndMethod(message);
      break;
  }
}

void TMuxDeviceFOM::Activate() {
  if (IsActive()) return;
  LoadFromDeviceList();
  BeginActivation();
}

void TMuxDeviceFOM::BeginActivation() {
  m_Connecting = true;
  m_ActivationError = 0;
  // Unknown until the reference is found: no round is taken as a position the motor was not sent to.
  SetCurrentPositionValue(0);
  m_Thread->Activate();
}

TSequenceReadiness TMuxDeviceFOM::ReadyForSequence(std::string& why) {
  if (IsActive() || !SequencerEnabled() || StepCount() == 0) return TSequenceReadiness::Ready;
  const std::string name = "\"" + (FriendlyNameText().empty() ? Serial() : FriendlyNameText()) + "\"";
  if (m_Connecting) {
    why = name + " is finding its reference position: its sequence begins once it has.";
    return TSequenceReadiness::NotYet;
  }
  if (m_ActivationError == 0) return TSequenceReadiness::Ready;
  why = name + " did not find its reference position (" + ErrorText(m_ActivationError) +
        "): its sequence cannot be measured.";
  return TSequenceReadiness::Cannot;
}

void TMuxDeviceFOM::Deactivate() {
  if (IsActive()) m_Thread->Deactivate();
}

void TMuxDeviceFOM::SetSettlingTime(int32_t ms) {
  TMultiplexerBase::SetSettlingTime(ms);
  m_Thread->SetSettlingTime(static_cast<uint32_t>(std::max(ms, 0)));
}

bool TMuxDeviceFOM::IsMoving() { return m_Thread->IsMoving(); }

bool TMuxDeviceFOM::CanReach(int32_t position) const { return position >= 1 && position <= SelectableChannelCount(); }

void TMuxDeviceFOM::GiveUpMove() {
  if (m_Answered >= m_Asked) return;
  m_Thread->GiveUp(m_Asked);
  KeepPositionOfMoveEnded();
}

void TMuxDeviceFOM::SetCurrentChannel(int32_t position) {
  WriteDebugLog("TMuxDeviceFOM.SetCurrentChannel > " + std::to_string(position));
  if (position <= 0) return;
  // One bound for the whole move, the wait for an earlier move included: its settling and a minute, on the clock
  // the motor and its settling run by.
  const auto due = platform::CurrentClock()->Now() + std::chrono::milliseconds(AskedMoveBoundMs());
  const auto until = [&](const std::function<bool()>& done) {
    return WaitProcessingMessagesUntil([&] { return done() || platform::CurrentClock()->Now() >= due; },
                                       std::numeric_limits<int>::max()) &&
           done();
  };
  // A window's move at rest: the user's press is let through.
  const TNestedWait::TLetUserInputThrough stopMayEndIt;
  if (!until([&] { return !m_Thread->IsMoving() || Removed(); })) {
    // Given up at the end: no move has failed, and none is asked for any more.
    if (!TNestedWait::EndAsked()) OnFomError(fom::kFomMoveFailed, false);
    return;
  }
  if (Removed()) return;
  if (AskChannel(position) != TMoveAsked::UnderWay) return;
  if (!until([&] { return AskedMoveEnded(); })) AskedMoveTimedOut();
}

TMultiplexerBase::TMoveAsked TMuxDeviceFOM::AskChannel(int32_t position) {
  if (position <= 0) return TMoveAsked::Done;
  if (m_Thread->IsMoving()) return TMoveAsked::Busy;
  const int32_t kept = CurrentPosition();
  WriteDebugLog("TMuxDeviceFOM.AskChannel > setting mMovementThread.Channel to " + std::to_string(position));
  SetCurrentPositionValue(-1);
  switch (m_Thread->SetChannel(position)) {
    case fom::TChannelRequest::AlreadyThere:
      OnMovementReady();
      return TMoveAsked::Done;
    case fom::TChannelRequest::NotConnected:
      SetCurrentPositionValue(kept);
      return TMoveAsked::Done;
    case fom::TChannelRequest::Requested:
      break;
  }
  m_Asked = m_Thread->LastRequest();
  m_Kept = kept;
  return TMoveAsked::UnderWay;
}

bool TMuxDeviceFOM::AskedMoveEnded() {
  // Ended by the thread's own report of this request (its failure is told as it comes, while the move is the
  // sequence's step), or by a deactivation (asked, or done already).
  const bool ended = m_Answered >= m_Asked || m_Thread->DeactivateRequested() ||
                     m_Thread->Error() == fom::kFomNotConnected || Removed();
  if (ended) KeepPositionOfMoveEnded();
  return ended;
}

uint32_t TMuxDeviceFOM::AskedMoveBoundMs() const {
  // The step's settling is part of the move.
  return static_cast<uint32_t>(std::max(SettlingTime(), 0)) + static_cast<uint32_t>(kRequestBoundMs);
}

void TMuxDeviceFOM::AskedMoveTimedOut() {
  if (m_Answered < m_Asked) m_Thread->GiveUp(m_Asked);
  KeepPositionOfMoveEnded();
  // A move that never reported is a failed move, unless the end gave its wait up.
  if (!TNestedWait::EndAsked()) OnFomError(fom::kFomMoveFailed, true);
}

void TMuxDeviceFOM::KeepPositionOfMoveEnded() {
  // The position stays where it was when the move ended without reaching one.
  if (CurrentPosition() < 0 && !Removed()) SetCurrentPositionValue(m_Kept);
}

void TMuxDeviceFOM::OnMovementReady() {
  WriteDebugLog("TMuxDeviceFOM.OnMovementReady, pos is " + std::to_string(m_Thread->CurrentPosition()));
  SetCurrentPositionValue(static_cast<int32_t>(m_Thread->CurrentPosition()));
  m_Thread->SetIdle();
  TDelegateList::InvokeNotify(OnMoved, this);
}

void TMuxDeviceFOM::OnFomError(int32_t code, bool ofStepMove) {
  WriteDebugLog("TMuxDeviceFOM.OnError: ERROR " + std::to_string(code));
  RaiseMoveError(code, ErrorText(code), ofStepMove);
}

void TMuxDeviceFOM::OnFomStatusChange(int32_t error) {
  WriteDebugLog("TMuxDeviceFOM.OnFomStatusChange: mMovementThread.mError is " + std::to_string(error));
  m_Connecting = false;
  SetActive(error == 0);
  const int32_t type = m_Thread->FomType();
  if (IsActive() && type > 1) {
    int32_t common = CommonChannelCount();
    switch (type) {
      case 2:
        common = 4;
        break;
      case 3:
        common = 2;
        break;
      case 4:
        common = 0;
        break;
      case 5:
        common = 1;
        break;
      default:
        break;
    }
    SetCommonChannelCount(common);
    if (CommonChannelCount() > 0) SetSelectableChannelCount(kSelectablePositions / CommonChannelCount());
    WriteDebugLog("CommonChannels: " + std::to_string(CommonChannelCount()) +
                  ", SelectableChannels: " + std::to_string(SelectableChannelCount()));
  }
  TDelegateList::InvokeNotify(OnStatusChanged, this);
  // The positions it has are known now (the panels show it active before the message).
  if (IsActive() && type > 1) SayUnreachableSteps(false);
}

void TMuxDeviceFOM::LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node) {
  TMultiplexerBase::LoadSettingsFromXML(fileName, root, node);
  const std::string path = KeyPrefix(node);
  TXMLLib xml;
  if (!OpenSettingsForReading(xml, fileName, root, path)) return;
  SetConnectionType(xml.ReadInteger(path + "ConnectionType", GetConnectionType()));
  SetConnectionPort(static_cast<uint32_t>(xml.ReadInteger(path + "ConnectionPort", 0)));
  if (xml.ReadBool(path + "Activated", false)) BeginActivation();
}

void TMuxDeviceFOM::SaveSettingsToXML(const std::string& fileName, const std::string& root, const std::string& node) {
  TMultiplexerBase::SaveSettingsToXML(fileName, root, node);
  const std::string path = KeyPrefix(node);
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  xml.WriteInteger(path + "ConnectionType", GetConnectionType());
  xml.WriteInteger(path + "ConnectionPort", static_cast<int32_t>(GetConnectionPort()));
  xml.WriteBool(path + "Activated", IsActive());
  if (!xml.Save()) SettingsNotSaved(fileName, xml.LastError());
}

}  // namespace lumetra8
