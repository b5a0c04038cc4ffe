#include "devices/SwitchMovementThread.h"

#include <chrono>

#include "clock/Clock.h"
#include "winmsg.h"

namespace lumetra8::switches {

namespace {
constexpr int32_t kDefaultSettlingMs = 50;
}

TMovementThread::TMovementThread(uintptr_t window, TSwitchBehaviour behaviour)
    : window_(window), behaviour_(behaviour) {
  thread_ = std::thread(&TMovementThread::Run, this);
}

TMovementThread::~TMovementThread() {
  {
    std::lock_guard lock(mutex_);
    terminate_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool TMovementThread::SetChannel(int32_t position) {
  if (position == current_) return false;
  {
    std::lock_guard lock(mutex_);
    requested_ = position;
  }
  wake_.notify_all();
  return true;
}

void TMovementThread::AnswerSwitch(TSwitchAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    answer_ = answer;
    answered_ = true;
  }
  wake_.notify_all();
}

void TMovementThread::Post(uint32_t message, int32_t value) {
  winmsg_PostMessage(window_, message, static_cast<uintptr_t>(static_cast<intptr_t>(value)), 0);
}

void TMovementThread::Run() {
  for (;;) {
    int32_t target;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return terminate_ || requested_ != current_; });
      if (terminate_) return;
      ++passes_;
      target = requested_;
      answered_ = false;
    }
    HandleRequest(target);
  }
}

void TMovementThread::HandleRequest(int32_t target) {
  TSwitchAnswer answer = TSwitchAnswer::Failed;
  // A window that is gone cannot switch anything: the request is dropped.
  bool asked = winmsg_PostMessage(window_, WM_SWITCH_REQUEST, static_cast<uintptr_t>(static_cast<intptr_t>(target)), 0);
  if (asked && !WaitForAnswer(answer)) return;
  bool take = answer == TSwitchAnswer::Switched ||
              (answer == TSwitchAnswer::NoController && behaviour_.takesPositionWithoutController);
  if (!take) {
    // Dropped: the thread stands where it stood and says so.
    int32_t expected = target;
    requested_.compare_exchange_strong(expected, current_.load());
    Post(WM_SWITCH_READY, current_);
    return;
  }
  bool settles = answer == TSwitchAnswer::Switched;
  if (behaviour_.positionBeforeSettling || !settles) {
    current_ = target;
    Post(WM_SWITCH_POSITION, target);
    if (settles) Settle();
  } else {
    Settle();
    current_ = target;
  }
  Post(WM_SWITCH_READY, current_);
}

bool TMovementThread::WaitForAnswer(TSwitchAnswer& answer) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return terminate_ || answered_; });
  if (terminate_) return false;
  answer = answer_;
  return true;
}

void TMovementThread::Settle() {
  int32_t ms = settlingTime_;
  if (ms <= 0) ms = kDefaultSettlingMs;
  std::unique_lock lock(mutex_);
  auto deadline = platform::CurrentClock()->Now() + std::chrono::milliseconds(ms);
  platform::WaitUntil(wake_, lock, deadline, [&] { return terminate_; });
}

}  // namespace lumetra8::switches
