#pragma once
// The settings of the device manager's timed measuring as one start uses them: the measurement-delay
// steps and the LIBS series, taken from the options at each start and made safe there, so that a step
// count beyond the table, a step or series of no measurements, or an interval of 0 ms cannot leave a
// measurement that never progresses. The user's options themselves are not changed.

#include <array>
#include <cstdint>

#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

struct TTimedSettings {
  bool DelaysEnabled = false;
  int32_t NrSteps = 1;  // 1 .. OptionsRecordType::kMaxDelaySteps
  // Steps 0 .. NrSteps-1: delay at least 1 ms, at least 1 measurement.
  std::array<TDelayStep, OptionsRecordType::kMaxDelaySteps> Steps{};
  bool UseLoops = false;
  bool InfiniteLoops = false;
  int32_t NrLoops = 0;
  bool IncludeIntegrationTime = false;
  // Interval at least 1 ms; at least 1 measurement of at least 1 shot.
  TLibsOptions Libs;
};

TTimedSettings EffectiveTimedSettings(const OptionsRecordType& options);

}  // namespace lumetra8
