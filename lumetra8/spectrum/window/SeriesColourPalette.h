#pragma once
// The program's 100 line colours (Windows colour values, 0x00BBGGRR): entries 0 to 25 are the device
// manager's fixed device colours, entries 26 to 99 are drawn anew whenever a spectrum window is
// created. GUI thread only.

#include <cstdint>
#include <vector>

namespace lumetra8 {

inline constexpr int kSeriesColourCount = 100;

const std::vector<int32_t>& SeriesColourPalette();
// Redraws entries 26 to 99: red, green and blue each uniform in 0..255, seeded from the clock.
void RandomiseSeriesColours();

}  // namespace lumetra8
