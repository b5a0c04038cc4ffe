#pragma once
// Time conversions of the device manager: the spectrometer boards count in ticks of a 48 MHz clock.

#include <cstdint>

namespace lumetra8 {

// Round(us * 48), halves to even.
int64_t MicrosecondsToClockTicks(float microseconds);
// One tick more than the plain conversion: Round((us + 1/48) * 48).
int64_t DelayToClockTicks(float microseconds);
// What is left of the board's synchronisation cycle for an integration time t in ms (3.71 from 3.71 on).
float SyncCycleRemainder(float milliseconds);

}  // namespace lumetra8
