#include "devices/SwitchMovementThread.h"

#include <pthread.h>
#include <chrono>

#include "clock/Clock.h"
#include "winmsg.h"

namespace lumetra8::switches {

namespace {
constexpr int32_t kDefaultSettlingMs = 50;
}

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

bool TMovementThread::SetChannel(int32_t position) {
  if (position == m_Current) return false;
  {
    std::lock_guard lock(m_Mutex);
    m_Requested = position;
  }
  m_Wake.notify_all();
  return true;
}

void TMovementThread::AnswerSwitch(TSwitchAnswer answer) {
  {
    std::lock_guard lock(m_Mutex);
    m_Answer = answer;
    m_Answered = true;
  }
  m_Wake.notify_all();
}

void TMovementThread::Post(uint32_t message, int32_t value) {
  winmsg_PostMessage(m_Window, message, static_cast<uintptr_t>(static_cast<intptr_t>(value)), 0);
}

void TMovementThread::Run() {
  for (;;) {
    int32_t target;
    {
      std::unique_lock lock(m_Mutex);
      m_Wake.wait(lock, [&] { return m_Terminate || m_Requested != m_Current; });
      if (m_Terminate) return;
      ++m_Passes;
      target = m_Requested;
      m_Answered = false;
    }
    HandleRequest(target);
  }
}

void TMovementThread::HandleRequest(int32_t target) {
  TSwitchAnswer answer = TSwitchAnswer::Failed;
  // A window that is gone cannot switch anything: the request is dropped.
  bool asked =
      winmsg_PostMessage(m_Window, WM_SWITCH_REQUEST, static_cast<uintptr_t>(static_cast<intptr_t>(target)), 0);
  if (asked && !WaitForAnswer(answer)) return;
  bool take = answer == TSwitchAnswer::Switched ||
              (answer == TSwitchAnswer::NoController && m_Behaviour.takesPositionWithoutController);
  if (!take) {
    // Dropped: the thread stands where it stood and says so.
    int32_t expected = target;
    m_Requested.compare_exchange_strong(expected, m_Current.load());
    Post(WM_SWITCH_READY, m_Current);
    return;
  }
  bool settles = answer == TSwitchAnswer::Switched;
  if (m_Behaviour.positionBeforeSettling || !settles) {
    m_Current = target;
    Post(WM_SWITCH_POSITION, target);
    if (settles) Settle();
  } else {
    Settle();
    m_Current = target;
  }
  Post(WM_SWITCH_READY, m_Current);
}

bool TMovementThread::WaitForAnswer(TSwitchAnswer& answer) {
  std::unique_lock lock(m_Mutex);
  m_Wake.wait(lock, [&] { return m_Terminate || m_Answered; });
  if (m_Terminate) return false;
  answer = m_Answer;
  return true;
}

void TMovementThread::Settle() {
  int32_t ms = m_SettlingTime;
  if (ms <= 0) ms = kDefaultSettlingMs;
  std::unique_lock lock(m_Mutex);
  auto deadline = platform::CurrentClock()->Now() + std::chrono::milliseconds(ms);
  platform::WaitUntil(m_Wake, lock, deadline, [&] { return m_Terminate; });
}

}  // namespace lumetra8::switches
