/*
 * Turns readings of the program clock into recording steps. Start fixes the origin, each Evaluate
 * finds the grid slot of the elapsed time and may add its point, and Evaluate or EndIfOver ends
 * the recording once the measuring time is reached. The free functions format the annotation and
 * convert the measuring time.
 */
#include "apps/chemometry/ChemoRecording.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lumetra8::chemometry {

namespace {

// A measuring time of more than about 300 years is taken as that: the seconds stay far inside int64.
constexpr double kMaxPeriodDays = 1e5;

}  // namespace

void TRecordingSchedule::Start(int64_t intervalSeconds, int64_t periodSeconds) {
  m_Start = platform::CurrentClock()->Now();
  m_IntervalSeconds = std::max<int64_t>(intervalSeconds, 1);
  m_PeriodSeconds = std::max<int64_t>(periodSeconds, 0);
  // Below slot 0, so that the first evaluation passes the slot test.
  m_LastSlot = -1;
  m_Recording = true;
}

TRecordingSchedule::TStep TRecordingSchedule::Evaluate() {
  TStep step;
  if (!m_Recording) return step;
  const auto elapsed = platform::CurrentClock()->Now() - m_Start;
  const auto interval = std::chrono::seconds(m_IntervalSeconds);
  const int64_t slot = elapsed / interval;
  const int64_t pointAt = slot * m_IntervalSeconds;
  // With an interval of 10 s and a period of 25 s, 23 s falls in slot 2 and adds the point at 20
  // s.
  if (slot > m_LastSlot && pointAt <= m_PeriodSeconds) {
    m_LastSlot = slot;
    step.PointAt = pointAt;
  }
  // Tested after the point, so that a period of 20 s still gets its point at 20 s in the step that
  // ends it.
  if (elapsed >= std::chrono::seconds(m_PeriodSeconds)) {
    m_Recording = false;
    step.Ended = true;
  }
  return step;
}

bool TRecordingSchedule::EndIfOver() {
  if (!m_Recording || platform::CurrentClock()->Now() - m_Start < std::chrono::seconds(m_PeriodSeconds)) return false;
  m_Recording = false;
  return true;
}

std::string AnnotationText(const std::string& testName, const std::string& serial, TDateTime start) {
  return "Test: " + testName + "  Spectrometer: " + serial + "  Date: " + FormatDateTime("dd-mmm-yyyy", start) +
         "  Time: " + FormatDateTime("hh:nn:ss", start);
}

double PeriodDays(int64_t seconds) { return static_cast<double>(seconds) / kSecondsPerDay; }

int64_t PeriodSeconds(double days, int64_t fallback) {
  if (std::isnan(days)) return fallback;
  return std::llround(std::clamp(days, 0.0, kMaxPeriodDays) * kSecondsPerDay);
}

}  // namespace lumetra8::chemometry
