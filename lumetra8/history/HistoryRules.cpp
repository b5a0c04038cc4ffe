#include "history/HistoryRules.h"

#include <algorithm>
#include <cmath>

#include "lumetra_plugin.h"

namespace lumetra8 {

double SecondsPerUnit(uint8_t unit) {
  switch (unit) {
    case kHistoryMinutes:
      return 60;
    case kHistoryHours:
      return 3600;
    default:
      return 1;
  }
}

const char* TimeAxisTitle(uint8_t unit) {
  switch (unit) {
    case kHistoryMinutes:
      return "Time [Minutes]";
    case kHistoryHours:
      return "Time [Hours]";
    default:
      return "Time [Seconds]";
  }
}

THistoryTimePoint HistoryTimePoint(int64_t ms, const THCFRecord& f, const THistoryTimePoint& previous) {
  THistoryTimePoint p = previous;
  if (f.fdx == 1) {
    p.X = double(ms) / (1000 * SecondsPerUnit(f.smh));
    return p;
  }
  if (ms <= 300000) {
    p.Unit = kHistorySeconds;
    p.Tick = ms > 20000 ? 10 : 1;
  } else if (ms <= 7200000) {
    p.Unit = kHistoryMinutes;
    p.Tick = ms > 1200000 ? 10 : 1;
  } else {
    p.Unit = kHistoryHours;
    p.Tick = ms > 72000000 ? 10 : 1;
  }
  p.X = double(ms) / (1000 * SecondsPerUnit(p.Unit));
  return p;
}

uint32_t ColourRamp(double u) {
  double r = 0, g = 0, b = 0;
  if (u >= 0.5) {
    const double t = std::clamp((u - 0.5) * 2, 0.0, 1.0);
    r = 255 * t, g = 255 * (1 - t);
  } else {
    // A NaN lands here and clamps to blue.
    const double t = std::isnan(u) ? 0.0 : std::clamp(2 * u, 0.0, 1.0);
    g = 255 * t, b = 255 * (1 - t);
  }
  const auto channel = [](double c) { return uint32_t(std::clamp(std::lround(c), 0L, 255L)); };
  return channel(r) + 256 * channel(g) + 65536 * channel(b);
}

bool DigitalState(const THCFRecord& f, double x) {
  const bool inside = f.outputlo <= x && x <= f.outputhi;
  return inside != f.invert;
}

uint16_t AnalogLevel(const THCFRecord& f, double x) {
  const double lo = f.outputlo, hi = f.outputhi;
  if (lo + 0.001 >= hi) return 0;
  if (x < lo) return 0;
  if (x > hi) return 50000;
  return uint16_t(std::lround((x - lo) / (hi - lo) * 50000));
}

std::optional<THistoryOutputPost> THistoryOutputDriver::Next(const THCFRecord& f, double value) {
  if (f.outputtype == 0 || !std::isfinite(value)) return std::nullopt;
  THistoryOutputPost post;
  const intptr_t channel = intptr_t(f.outputdchannel) * 65536;
  if (f.outputtype == 1) {
    post = {WM_PLUGIN_DIGITALOUT, channel + (DigitalState(f, value) ? 1 : 0)};
  } else if (f.outputtype == 2) {
    post = {WM_PLUGIN_ANALOGOUT, channel + AnalogLevel(f, value)};
  } else {
    return std::nullopt;
  }
  if (m_Last == post) return std::nullopt;
  m_Last = post;
  return post;
}

}  // namespace lumetra8
