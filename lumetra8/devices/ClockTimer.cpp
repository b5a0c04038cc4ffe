#include "devices/ClockTimer.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace lumetra8 {

namespace {

using Duration = platform::Clock::Duration;

constexpr Duration Ms(int64_t ms) { return std::chrono::milliseconds(ms); }

}  // namespace

// Every live timer, and the one QTimer that wakes the GUI thread for the earliest of them.
class TClockTimerQueue {
 public:
  static TClockTimerQueue& Instance() {
    static TClockTimerQueue queue;
    return queue;
  }

  void Add(TClockTimer* timer) { m_Timers.push_back(timer); }
  void Remove(TClockTimer* timer) {
    m_Timers.erase(std::remove(m_Timers.begin(), m_Timers.end(), timer), m_Timers.end());
    Rearm();
  }

  // The running timer with the earliest due time at or before `limit`, or none.
  TClockTimer* EarliestDue(Duration limit) const {
    TClockTimer* best = nullptr;
    for (auto* timer : m_Timers) {
      if (!timer->Running() || timer->m_Due > limit) continue;
      if (!best || timer->m_Due < best->m_Due) best = timer;
    }
    return best;
  }

  std::optional<Duration> NextDue() const {
    auto* timer = EarliestDue(Duration::max());
    if (!timer) return std::nullopt;
    return timer->m_Due;
  }

  // Runs what is due at `now`. A timer's next tick counts from its due time, so ticks do not drift;
  // one that fell far behind (a busy GUI thread) ticks once and counts from now.
  void RunDue(Duration now) {
    while (auto* timer = EarliestDue(now)) {
      timer->m_Due += Ms(timer->m_Interval);
      if (timer->m_Due <= now) timer->m_Due = now + Ms(timer->m_Interval);
      if (timer->OnTimer) {
        auto handler = timer->OnTimer;  // the handler may delete its timer
        handler();
      }
    }
    Rearm();
  }

  void Rearm() {
    if (QCoreApplication::instance() == nullptr) return;
    if (!m_Qtimer) {
      // Kept for the life of the process: a static QTimer destroyed after the application object
      // would outlive its event dispatcher.
      m_Qtimer = new QTimer();
      m_Qtimer->setSingleShot(true);
      QObject::connect(m_Qtimer, &QTimer::timeout, [] { RunDueClockTimers(); });
    }
    auto next = NextDue();
    if (!next) {
      m_Qtimer->stop();
      return;
    }
    auto clock = platform::CurrentClock();
    auto wait = clock->RealSlice(std::max(Duration(0), *next - clock->Now()));
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    m_Qtimer->start(static_cast<int>(std::min<int64_t>(ms, std::numeric_limits<int>::max())));
  }

 private:
  std::vector<TClockTimer*> m_Timers;
  QTimer* m_Qtimer = nullptr;
};

TClockTimer::TClockTimer() { TClockTimerQueue::Instance().Add(this); }

TClockTimer::~TClockTimer() { TClockTimerQueue::Instance().Remove(this); }

void TClockTimer::SetInterval(uint32_t ms) {
  if (ms == m_Interval) return;
  m_Interval = ms;
  if (m_Enabled) Restart();
}

void TClockTimer::SetEnabled(bool on) {
  m_Enabled = on;
  if (on) {
    Restart();
  } else {
    TClockTimerQueue::Instance().Rearm();
  }
}

void TClockTimer::Restart() {
  m_Due = platform::CurrentClock()->Now() + Ms(m_Interval);
  TClockTimerQueue::Instance().Rearm();
}

void RunDueClockTimers() { TClockTimerQueue::Instance().RunDue(platform::CurrentClock()->Now()); }

bool AdvanceClock(int64_t ms) {
  auto manual = std::dynamic_pointer_cast<platform::ManualClock>(platform::CurrentClock());
  if (!manual) return false;
  auto& queue = TClockTimerQueue::Instance();
  const Duration target = manual->Now() + Ms(std::max<int64_t>(ms, 0));
  auto processEvents = [] {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
  };
  processEvents();
  while (auto* timer = queue.EarliestDue(target)) {
    manual->AdvanceTo(timer->DueTime());
    queue.RunDue(manual->Now());
    processEvents();
  }
  manual->AdvanceTo(target);
  queue.RunDue(manual->Now());
  processEvents();
  return true;
}

}  // namespace lumetra8
