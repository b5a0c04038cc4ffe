#include "devices/SwitchMovementThread.h"

#include <pthread.h>
#include <chrono>

#include "clock/Clock.h"
#include "winmsg.h"

namespace lumetra8::switches {

namespace {
constexpr int32_t kDefaultSettlingMs = 50;

platform::Clock::Duration SettlingOf(int32_t ms) { return std::chrono::milliseconds(ms > 0 ? ms : kDefaultSettlingMs); }
}  // namespace

TMovementThread::TMovementThread(uintptr_t window, TSwitchBehaviour behaviour)
    : m_Window(window), m_Behaviour(behaviour) {
  m_Thread = std::thread(&TMovementThread::Run, this);
  pthread_setname_np(m_Thread.native_handle(), "switch movement");
}

TMovementThread::~TMovementThread() {
  {
    std::lock_guard lock(m_Mutex);
    m_Terminate = true;
  }
  m_Wake.notify_all();
  if (m_Thread.joinable()) m_Thread.join();
}

uint64_t TMovementThread::SetChannel(int32_t position) {
  uint64_t request = 0;
  {
    std::lock_guard lock(m_Mutex);
    // There already, and as long since the switch as this request's settling asks (an earlier request may have
    // asked a shorter one).
    if (m_Asked == m_Done && position == m_Current && m_Settled &&
        platform::CurrentClock()->Now() >= m_SwitchedAt + SettlingOf(m_SettlingTime))
      return 0;
    m_Requested = position;
    m_RequestSettling = m_SettlingTime;
    request = m_Asked + 1;
    m_Asked = request;
  }
  m_Wake.notify_all();
  return request;
}

void TMovementThread::GiveUp(uint64_t request) {
  {
    std::lock_guard lock(m_Mutex);
    m_GivenUp = request;
  }
  m_Wake.notify_all();
}

void TMovementThread::AnswerSwitch(TSwitchAnswer answer) {
  {
    std::lock_guard lock(m_Mutex);
    m_Answer = answer;
    m_Answered = true;
  }
  m_Wake.notify_all();
}

void TMovementThread::Post(uint32_t message, int32_t value, uint64_t request) {
  winmsg_PostMessage(m_Window, message, static_cast<uintptr_t>(static_cast<intptr_t>(value)),
                     static_cast<intptr_t>(request));
}

void TMovementThread::Run() {
  for (;;) {
    uint64_t request;
    int32_t target;
    int32_t settling;
    {
      std::unique_lock lock(m_Mutex);
      m_Wake.wait(lock, [&] { return m_Terminate || m_Asked != m_Taken; });
      if (m_Terminate) return;
      ++m_Passes;
      request = m_Taken = m_Asked;
      target = m_Requested;
      settling = m_RequestSettling;
      m_Answered = false;
    }
    HandleRequest(request, target, settling);
  }
}

void TMovementThread::HandleRequest(uint64_t request, int32_t target, int32_t settlingMs) {
  platform::Clock::Duration switchedAt;
  bool standing;
  {
    std::lock_guard lock(m_Mutex);
    switchedAt = m_SwitchedAt;
    standing = target == m_Current && m_Settled;
  }
  if (standing) {
    // The outputs stand at the target since their switch, whose settling ran to its end: the light needs no new
    // switch, only the rest of this request's longer settling, counted from that switch.
    if (m_Behaviour.positionBeforeSettling) Post(WM_SWITCH_POSITION, target, request);
    const bool settled = Settle(request, target, switchedAt + SettlingOf(settlingMs));
    {
      std::lock_guard lock(m_Mutex);
      if (m_Terminate) return;
      m_Settled = settled;
      m_Done = request;
    }
    Post(WM_SWITCH_READY, target, request);
    return;
  }
  TSwitchAnswer answer = TSwitchAnswer::Failed;
  // A window that is gone cannot switch anything: the request is dropped.
  bool asked = winmsg_PostMessage(m_Window, WM_SWITCH_REQUEST, static_cast<uintptr_t>(static_cast<intptr_t>(target)),
                                  static_cast<intptr_t>(request));
  if (asked && !WaitForAnswer(answer)) return;
  bool take = answer == TSwitchAnswer::Switched ||
              (answer == TSwitchAnswer::NoController && m_Behaviour.takesPositionWithoutController);
  if (!take) {
    // Dropped: the thread stands where it stood and says so.
    int32_t expected = target;
    m_Requested.compare_exchange_strong(expected, m_Current.load());
    {
      std::lock_guard lock(m_Mutex);
      m_Done = request;
    }
    Post(WM_SWITCH_READY, m_Current, request);
    return;
  }
  const bool settles = answer == TSwitchAnswer::Switched;
  if (settles) {
    // The outputs have changed: until this settling is over no position counts as reached.
    std::lock_guard lock(m_Mutex);
    m_Settled = false;
    switchedAt = m_SwitchedAt = platform::CurrentClock()->Now();
  }
  if (m_Behaviour.positionBeforeSettling || !settles) {
    m_Current = target;
    Post(WM_SWITCH_POSITION, target, request);
  }
  const bool settled = !settles || Settle(request, target, switchedAt + SettlingOf(settlingMs));
  {
    std::lock_guard lock(m_Mutex);
    if (m_Terminate) return;
    // A settling cut short still leaves the outputs at the target: the position is reported, not reached.
    m_Settled = settled;
    m_Current = target;
    m_Done = request;
  }
  Post(WM_SWITCH_READY, target, request);
}

bool TMovementThread::WaitForAnswer(TSwitchAnswer& answer) {
  std::unique_lock lock(m_Mutex);
  m_Wake.wait(lock, [&] { return m_Terminate || m_Answered; });
  if (m_Terminate) return false;
  answer = m_Answer;
  return true;
}

bool TMovementThread::Settle(uint64_t request, int32_t target, platform::Clock::Duration deadline) {
  std::unique_lock lock(m_Mutex);
  m_Settling = TSettling{target, deadline};
  platform::WaitUntil(m_Wake, lock, deadline, [&] { return m_Terminate || !Wanted(request); });
  m_Settling.reset();
  return !m_Terminate && Wanted(request);
}

std::optional<TMovementThread::TSettling> TMovementThread::SettlingNow() const {
  std::lock_guard lock(m_Mutex);
  return m_Settling;
}

}  // namespace lumetra8::switches
