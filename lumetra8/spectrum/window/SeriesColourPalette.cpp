/*
 * Keeps one colour table for the whole program, built on first use with the device colours in
 * front and zeros, which are black, behind them until RandomiseSeriesColours fills those.
 */
#include "spectrum/window/SeriesColourPalette.h"

#include <chrono>
#include <random>

#include "devices/DeviceManager.h"

namespace lumetra8 {

namespace {
std::vector<int32_t>& Table() {
  static std::vector<int32_t> table = [] {
    std::vector<int32_t> t(kSeriesColourCount, 0);
    for (size_t i = 0; i < kDeviceLineColors.size(); ++i) t[i] = static_cast<int32_t>(kDeviceLineColors[i]);
    return t;
  }();
  return table;
}
}  // namespace

const std::vector<int32_t>& SeriesColourPalette() { return Table(); }

void RandomiseSeriesColours() {
  std::mt19937 random(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> channel(0, 255);
  auto& table = Table();
  for (int i = static_cast<int>(kDeviceLineColors.size()); i < kSeriesColourCount; ++i) {
    const int red = channel(random);
    const int green = channel(random);
    const int blue = channel(random);
    // Red is the low byte: red 255, green 128 and blue 0 give 0x000080FF.
    table[static_cast<size_t>(i)] = red | (green << 8) | (blue << 16);
  }
}

}  // namespace lumetra8
