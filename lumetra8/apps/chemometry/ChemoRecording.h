#pragma once
// Recording the concentration over time: which evaluation adds a point, at what time since the start,
// and when the measuring time is over. Runs on the program clock (platform::CurrentClock()), so that
// tests move time themselves. No Qt.
//
// Points lie on the interval's grid: start, start + interval, start + 2 interval, ... An evaluation
// adds at most one point, at the latest grid time that is not after it (grid times passed without an
// evaluation are skipped), and none after the end of the measuring time. Times are whole seconds of
// the whole elapsed time: a recording longer than a day goes on counting.

#include <cstdint>
#include <optional>
#include <string>

#include "SharedSource/DateTimeValue.h"
#include "clock/Clock.h"

namespace lumetra8::chemometry {

inline constexpr int64_t kSecondsPerDay = 86400;

class TRecordingSchedule {
 public:
  // Starts now; the next evaluation adds the point at 0 s. An interval below 1 s counts as 1 s.
  void Start(int64_t intervalSeconds, int64_t periodSeconds);
  void Stop() { m_Recording = false; }
  bool Recording() const { return m_Recording; }

  struct TStep {
    std::optional<int64_t> PointAt;  // seconds since the start of the point this evaluation adds
    bool Ended = false;              // the measuring time is over: recording stopped
  };
  // One evaluation while recording; nothing when not recording.
  TStep Evaluate();
  // An evaluation that adds no point: only the end of the measuring time is checked.
  bool EndIfOver();

 private:
  bool m_Recording = false;
  platform::Clock::Duration m_Start{0};
  int64_t m_IntervalSeconds = 1;
  int64_t m_PeriodSeconds = 0;
  int64_t m_LastSlot = -1;
};

// The text the chart shows about a recording.
std::string AnnotationText(const std::string& testName, const std::string& serial, TDateTime start);

// The measuring time as the session keeps it (days, a float) and as the window edits it (seconds).
double PeriodDays(int64_t seconds);
// Whole seconds, not below 0; `fallback` for a value that is not a number.
int64_t PeriodSeconds(double days, int64_t fallback);

}  // namespace lumetra8::chemometry
