#include "devices/FomMovementThread.h"

#include <pthread.h>
#include <chrono>
#include <string>

#include "clock/Clock.h"
#include "clock/Deadline.h"
#include "SharedSource/DebugLog.h"
#include "winmsg.h"

namespace lumetra8::fom {

namespace {

// A move or a reference search that has not ended after this long has failed: on the clock the motor moves
// by, and in real time alike, so that a busy machine under a clock sped up for a test fails no move that is
// still going right.
constexpr auto kMoveBound = std::chrono::seconds(60);
constexpr uint32_t kSearchPollMs = 50;
constexpr uint32_t kMovePollMs = 5;
constexpr uint32_t kAfterSearchMs = 250;
constexpr uint32_t kDefaultSettlingMs = 20;
// A move whose wait the end or a deactivation ended reads as not connected.
static_assert(TFomMotor::kWaitEnded == kFomNotConnected);

// The motor library drives one motor per process and the RS-232 driver one port: one movement thread
// at a time may hold them.
std::atomic<const TMovementThread*> g_motorOwner{nullptr};

void Log(const std::string& text) { WriteDebugLog(text); }

const char* StateName(uint8_t state) {
  switch (state) {
    case NOT_CONNECTED:
      return "NOT_CONNECTED";
    case CONNECTING:
      return "CONNECTING";
    case CALIBRATING:
      return "CALIBRATING";
    case CONNECTED_IDLE:
      return "CONNECTED_IDLE";
    case TOCHANNEL:
      return "TOCHANNEL";
    case MOVING:
      return "MOVING";
    default:
      return "?";
  }
}

}  // namespace

TMovementThread::TMovementThread(uintptr_t window) : m_Window(window) {
  Log("TMovementThread.Create");
  m_Thread = std::thread(&TMovementThread::Run, this);
  pthread_setname_np(m_Thread.native_handle(), "FOM movement");
}

TMovementThread::~TMovementThread() {
  {
    std::lock_guard lock(m_Mutex);
    m_Terminate = true;
  }
  m_Wake.notify_all();
  m_Motor.EndWait();
  if (m_Thread.joinable()) m_Thread.join();
}

void TMovementThread::Wake() { m_Wake.notify_all(); }

void TMovementThread::Activate() {
  {
    std::lock_guard lock(m_Mutex);
    // A connection under way or made is not asked for again: a request left over would connect
    // once more after its end.
    if (mState != NOT_CONNECTED && !m_DeactivateRequest) {
      Log("TMovementThread.Activate > already connecting or connected");
      return;
    }
    Log("TMovementThread.Activate > mState: NOT_CONNECTED");
    m_ActivateRequest = true;
  }
  Wake();
}

void TMovementThread::Deactivate() {
  Log("TMovementThread.Deactivate");
  {
    std::lock_guard lock(m_Mutex);
    mError = kFomNotConnected;
    m_ActivateRequest = false;
    m_DeactivateRequest = true;
  }
  Wake();
  m_Motor.EndWait();
  Log("TMovementThread.Deactivate > DONE");
}

void TMovementThread::SetIdle() {
  {
    std::lock_guard lock(m_Mutex);
    uint8_t moving = MOVING;
    // Only a move the thread reported ends here; a late report after a deactivation changes nothing.
    if (!mState.compare_exchange_strong(moving, CONNECTED_IDLE)) return;
    mError = 0;
  }
  Log("TMovementThread.SetIdle > mState: CONNECTED_IDLE");
  Wake();
}

TChannelRequest TMovementThread::SetChannel(int32_t position) {
  Log("TMovementThread.SetChannel " + std::to_string(position));
  if (mState == NOT_CONNECTED || m_DeactivateRequest) {
    Log("TMovementThread.SetChannel > FOM not connected");
    return TChannelRequest::NotConnected;
  }
  // A position whose settling was cut short is not there yet: it settles again.
  if (position >= 0 && static_cast<uint32_t>(position) == mCurrentPosition && m_Settled) {
    Log("TMovementThread.SetChannel > FOM already on channel " + std::to_string(position));
    return TChannelRequest::AlreadyThere;
  }
  {
    std::lock_guard lock(m_Mutex);
    // A new request starts clean: the code of an earlier failed move must not end its wait at once.
    if (mError != 0 && mError != kFomNotConnected) mError = 0;
    m_Channel = position;
    m_RequestSettling = m_SettlingTime;
    m_Asked = m_Asked + 1;
  }
  Wake();
  return TChannelRequest::Requested;
}

void TMovementThread::GiveUp(uint64_t request) {
  {
    std::lock_guard lock(m_Mutex);
    m_GivenUp = request;
  }
  Wake();
}

bool TMovementThread::IsMoving() const {
  uint8_t state = mState;
  if (state == NOT_CONNECTED || m_DeactivateRequest) return false;
  if (state == CONNECTING || state == CALIBRATING || state == TOCHANNEL || state == MOVING) return true;
  return m_Asked != m_Taken;
}

void TMovementThread::SetState(TFomState state) {
  {
    std::lock_guard lock(m_Mutex);
    mState = state;
  }
  Wake();
}

void TMovementThread::Post(uint32_t message, int32_t value, uint64_t request) {
  winmsg_PostMessage(m_Window, message, static_cast<uintptr_t>(static_cast<intptr_t>(value)),
                     static_cast<intptr_t>(request));
}

bool TMovementThread::Pause(uint32_t ms) {
  std::unique_lock lock(m_Mutex);
  auto deadline = platform::CurrentClock()->Now() + std::chrono::milliseconds(ms);
  platform::WaitUntil(m_Wake, lock, deadline, [&] { return Interrupted(); });
  return !Interrupted();
}

void TMovementThread::Run() {
  while (!m_Terminate) {
    if (m_DeactivateRequest) {
      FinishDeactivation();
      continue;
    }
    switch (mState) {
      case NOT_CONNECTED:
        StepNotConnected();
        break;
      case CONNECTING:
        StepConnecting();
        break;
      case CALIBRATING:
        StepCalibrating();
        break;
      case CONNECTED_IDLE:
        StepIdle();
        break;
      case TOCHANNEL:
        StepToChannel();
        break;
      case MOVING:
        StepMoving();
        break;
      default:
        SetState(NOT_CONNECTED);
        break;
    }
  }
  // The library is closed on the thread that used it, before the thread ends.
  CloseMotor();
  Log("TMovementThread > DONE");
}

void TMovementThread::StepNotConnected() {
  {
    std::unique_lock lock(m_Mutex);
    m_Wake.wait(lock, [&] { return Interrupted() || m_ActivateRequest; });
    if (Interrupted() || !m_ActivateRequest.exchange(false)) return;
    mState = CONNECTING;
  }
  Log("TMovementThread > mState: CONNECTING");
}

void TMovementThread::StepConnecting() {
  int32_t result = ExeActivate();
  if (Interrupted()) return;
  if (result != 0) {
    CloseMotor();
    SetState(NOT_CONNECTED);
    Post(WM_FOM_ERROR, result);
    return;
  }
  result = Calibrate();
  if (Interrupted()) return;
  if (result != 0) {
    // A failed search is reported, not only the loss of the connection that follows it.
    Post(WM_FOM_ERROR, result);
    Log("TMovementThread.Deactivate");
    FinishDeactivation();
    return;
  }
  Log("TMovementThread > mState: CALIBRATING");
  SetState(CALIBRATING);
}

void TMovementThread::StepCalibrating() {
  if (m_Motor.IsUsb()) {
    const platform::Deadline bound(kMoveBound, kMoveBound);
    for (;;) {
      uint8_t status[3];
      m_Motor.Status(status);
      if (status[0] == 0) break;
      if (bound.Passed()) {
        Post(WM_FOM_ERROR, kFomSearchFailed);
        FinishDeactivation();
        return;
      }
      if (!Pause(kSearchPollMs)) return;
    }
  }
  // The RS-232 driver's search has ended when its call returned: its result is final.
  Log("TMovementThread > calibrate done");
  mError = 0;
  {
    // The move to position 1 comes first; nothing asked before the search is left to make after it.
    std::lock_guard lock(m_Mutex);
    m_Channel = 1;
    m_Taken = m_Asked.load();
    m_RequestSettling = m_SettlingTime;
  }
  Post(WM_FOM_STATUS, 0);
  if (!Pause(kAfterSearchMs)) return;
  Log("TMovementThread > mState: TOCHANNEL");
  SetState(TOCHANNEL);
}

void TMovementThread::StepIdle() {
  {
    std::unique_lock lock(m_Mutex);
    m_Wake.wait(lock, [&] { return Interrupted() || mState != CONNECTED_IDLE || m_Asked != m_Taken; });
    if (Interrupted() || mState != CONNECTED_IDLE) return;
  }
  Log("TMovementThread > mState: TOCHANNEL");
  SetState(TOCHANNEL);
}

void TMovementThread::StepToChannel() {
  int32_t target;
  uint64_t request;
  uint32_t settling;
  {
    std::lock_guard lock(m_Mutex);
    target = m_Channel;
    // 0: the move to position 1 after the reference search, which no request asked for.
    request = m_Asked != m_Taken ? m_Asked.load() : 0;
    m_Taken = m_Asked.load();
    settling = m_RequestSettling;
  }
  if (target < 1) {
    SetState(CONNECTED_IDLE);
    return;
  }
  Log("TMovementThread > mState: MOVING");
  SetState(MOVING);
  // Also where the motor stands already, its settling cut short: the motor's library moves nothing then.
  m_Settled = false;
  int32_t result = GotoChannel(target);
  if (Interrupted()) return;
  if (result != 0) {
    Log("TMovementThread > GotoChannel ERROR " + std::to_string(result));
    m_Channel = static_cast<int32_t>(mCurrentPosition.load());
    SetState(CONNECTED_IDLE);
    Post(WM_FOM_ERROR, result, request);
    return;
  }
  mCurrentPosition = static_cast<uint32_t>(target);
  const bool settled = Settle(request, settling == 0 ? kDefaultSettlingMs : settling);
  if (Interrupted()) return;
  m_Settled = settled;
  Log("TMovementThread > mCurrentPosition is now " + std::to_string(target) +
      (settled ? std::string() : " (its settling was given up)"));
  Log("TMovementThread.MovementReady");
  Post(WM_FOM_READY, target, request);
}

bool TMovementThread::Settle(uint64_t request, uint32_t ms) {
  const auto wanted = [&] { return request == 0 ? m_Asked == m_Taken : request == m_Asked && request != m_GivenUp; };
  std::unique_lock lock(m_Mutex);
  auto deadline = platform::CurrentClock()->Now() + std::chrono::milliseconds(ms);
  platform::WaitUntil(m_Wake, lock, deadline, [&] { return Interrupted() || !wanted(); });
  return !Interrupted() && wanted();
}

void TMovementThread::StepMoving() {
  // The device acknowledges the reported move with SetIdle on its own thread.
  std::unique_lock lock(m_Mutex);
  m_Wake.wait(lock, [&] { return Interrupted() || mState != MOVING; });
}

int32_t TMovementThread::ExeActivate() {
  mError = kFomNotConnected;
  Log("TMovementThread.ExeActivate");
  const TMovementThread* none = nullptr;
  if (!m_OwnsMotor && !g_motorOwner.compare_exchange_strong(none, this)) {
    Log("FOM Init, ERROR: another multiplexer of this program drives the motor");
    mError = kFomConnectFailed;
    return mError;
  }
  m_OwnsMotor = true;
  std::string reason;
  if (!m_Motor.Open(m_ConnectionType, reason)) {
    Log("FOM Init, ERROR: " + reason);
    mError = kFomConnectFailed;
    return mError;
  }
  // The debug-log option as it stands now, whichever way the connection was asked for.
  if (m_Motor.IsUsb()) m_Motor.EnableLogging(DebugLogEnabled());
  int result = m_Motor.Init(static_cast<int32_t>(m_ConnectionPort.load()));
  if (Interrupted()) {
    Log("TMovementThread.ExeActivate > the connection was ended");
    return mError = kFomNotConnected;
  }
  if (result != 0) {
    int32_t code = m_Motor.IsUsb() ? m_Motor.MotorStatus() : result;
    // A failed connection must never read as success.
    mError = code < 0 ? code : kFomConnectFailed;
    Log("FOM Init, ERROR " + std::to_string(mError));
    return mError;
  }
  mError = 0;
  if (m_Motor.IsUsb()) {
    uint8_t status[3];
    m_FomType = m_Motor.Status(status);
    Log("FOM type: " + std::to_string(m_FomType));
  }
  return mError;
}

int32_t TMovementThread::Calibrate() {
  if (mError != 0) return mError;
  // After the end or a deactivation the call returns at once.
  int result = m_Motor.GotoReference();
  if (Interrupted()) {
    Log("TMovementThread.Calibrate > the search was ended");
    return kFomNotConnected;
  }
  if (result == 0) return mError = 0;
  // The reason is read before the library is closed; the older board answers 0 there.
  int32_t code = m_Motor.IsUsb() ? m_Motor.MotorStatus() : result;
  mError = code < 0 ? code : kFomSearchFailed;
  Log("TMovementThread.Calibrate > ERROR " + std::to_string(mError));
  return mError;
}

int32_t TMovementThread::GotoChannel(int32_t position) {
  Log("GotoChannel " + std::to_string(position) + "...");
  int result = m_Motor.Goto(static_cast<uint8_t>(position));
  // The USB library's move returns while the motor turns: the move has ended when it stands there.
  if (result == 0 && m_Motor.IsUsb()) result = WaitForMoveEnd();
  int32_t code = 0;
  if (result == kFomNotConnected && Interrupted()) {
    code = kFomNotConnected;
  } else if (result == kFomMoveFailed) {
    code = kFomMoveFailed;
  } else if (result != 0) {
    code = m_FomType < 2 ? -4 : m_Motor.MotorStatus();
    if (code >= 0) code = kFomMoveFailed;
    Log("GotoChannel, ERROR " + std::to_string(code));
  }
  mError = code;
  Log("GotoChannel DONE with result " + std::to_string(code));
  return code;
}

int32_t TMovementThread::WaitForMoveEnd() {
  const platform::Deadline bound(kMoveBound, kMoveBound);
  for (;;) {
    uint8_t status[3];
    m_Motor.Status(status);
    if (status[0] == 0 && status[1] == 1) return 0;
    if (bound.Passed()) {
      Log("GotoChannel, ERROR: the motor did not come to rest");
      return kFomMoveFailed;
    }
    if (!Pause(kMovePollMs)) return kFomNotConnected;
  }
}

void TMovementThread::CloseMotor() {
  if (m_Motor.IsOpen()) m_Motor.Close();
  if (m_OwnsMotor) {
    g_motorOwner = nullptr;
    m_OwnsMotor = false;
  }
}

void TMovementThread::FinishDeactivation() {
  CloseMotor();
  {
    std::lock_guard lock(m_Mutex);
    m_DeactivateRequest = false;
    mError = kFomNotConnected;
    m_Channel = 0;
    mCurrentPosition = 0;
    m_Settled = false;
    // A request made before the deactivation is not made after the next connection.
    m_Taken = m_Asked.load();
    mState = NOT_CONNECTED;
  }
  Log(std::string("TMovementThread.Deactivate > mState: ") + StateName(NOT_CONNECTED));
  Post(WM_FOM_STATUS, kFomNotConnected);
}

}  // namespace lumetra8::fom
