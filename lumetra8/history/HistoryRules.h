#pragma once
// The rules of a history channel that need no widget: the time axis, the band colours, and the
// digital or analog output driven by the channel value. Qt-free.

#include <cstdint>
#include <optional>

#include "history/HCFRecord.h"

namespace lumetra8 {

// Time units of the time axis.
enum THistoryTimeUnit : uint8_t { kHistorySeconds = 0, kHistoryMinutes = 1, kHistoryHours = 2 };

struct THistoryTimePoint {
  double X = 0;      // elapsed time in Unit
  uint8_t Unit = 0;  // THistoryTimeUnit
  int32_t Tick = 1;  // 1 or 10
};

// Where a point lies on the time axis after `elapsedMs`. The fixed axis (fdx 1) uses its own unit
// (smh) and leaves unit and tick as `previous` had them; the automatic axis chooses seconds up to 5
// minutes, minutes up to 2 hours, then hours, with a tick of 10 once 20 of the unit have passed.
THistoryTimePoint HistoryTimePoint(int64_t elapsedMs, const THCFRecord& function, const THistoryTimePoint& previous);

// The divisor of seconds for a unit: 1, 60, 3600.
double SecondsPerUnit(uint8_t unit);

// "Time [Seconds]", "Time [Minutes]", "Time [Hours]".
const char* TimeAxisTitle(uint8_t unit);

// Band colour of u (0 blue, 0.5 green, 1 red) as red + 256 green + 65536 blue.
uint32_t ColourRamp(double u);

// Whether a digital output is on for the value: outputlo <= x <= outputhi, inverted by `invert`.
bool DigitalState(const THCFRecord& function, double x);
// The analog level 0..50000 (5 V) for the value over [outputlo, outputhi].
uint16_t AnalogLevel(const THCFRecord& function, double x);

// The output message of one value, or nothing: no output, a value that is not a number, or a state
// or level equal to the one last sent in this run (every post interrupts the measurement).
struct THistoryOutputPost {
  uint32_t Message = 0;  // WM_PLUGIN_DIGITALOUT or WM_PLUGIN_ANALOGOUT
  intptr_t LParam = 0;   // channel * 65536 + state or level
  bool operator==(const THistoryOutputPost&) const = default;
};
class THistoryOutputDriver {
 public:
  // A new run: the next value is posted whatever it is.
  void Reset() { m_Last.reset(); }
  std::optional<THistoryOutputPost> Next(const THCFRecord& function, double value);

 private:
  std::optional<THistoryOutputPost> m_Last;
};

}  // namespace lumetra8
