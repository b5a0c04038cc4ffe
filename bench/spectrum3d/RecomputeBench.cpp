// The 3D view's recompute: 5,000 scans of 2,048 pixels in one measure mode per run, beside 5,000 single
// calls of the spectrum calculation for the same scans (the record's own type), each into its own row. Counter "ratio":
// the recompute's time over the single calls' time, the fastest round of each (goal at most 1.2), per mode.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "SharedSource/spectrum/ProcessedSpectrum.h"
#include "apps/spectrum3d/Spectrum3DCore.h"

namespace lumetra8::spectrum3d {
namespace {

constexpr int kScans = 5000;
constexpr int kPixels = 2048;

const PlugSpectrumType& Burst() {
  static const PlugSpectrumType burst = [] {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> counts(1000, 40000);
    PlugSpectrumType s;
    s.ScanCount = kScans;
    s.PixelCount = kPixels;
    s.MeasConfig.m_StopPixel = kPixels - 1;
    s.MeasConfig.m_IntegrationTime = 4;
    s.IrradCalIntTime = 10;
    s.ColorTemperature = 2850;
    for (auto* a :
         {&s.Wavelength, &s.Dark, &s.Reference, &s.IrradianceCal, &s.WhiteReflectanceFactor, &s.DarkReflectanceFactor})
      a->assign(kPixels, 0);
    for (int p = 0; p < kPixels; ++p) {
      s.Wavelength[p] = 200 + 0.4 * p;
      s.Dark[p] = 500;
      s.Reference[p] = 30000;
      s.IrradianceCal[p] = 2;
      s.WhiteReflectanceFactor[p] = 0.95;
      s.DarkReflectanceFactor[p] = 2;
    }
    s.TimeStamps.assign(kScans, 0);
    s.Scans.assign(kScans, std::vector<double>(kPixels));
    for (auto& scan : s.Scans)
      for (double& v : scan) v = counts(random);
    return s;
  }();
  return burst;
}

void BM_Recompute(benchmark::State& state) {
  const int mode = int(state.range(0));
  PlugSpectrumType source = Burst();
  source.MeasType = uint8_t(mode);
  PlugSpectrumType shown;
  // The single calls fill rows of their own too, as the view needs every scan's values at once.
  std::vector<std::vector<double>> singleRows(kScans);
  // The fastest round of each: what other work on the machine adds to a round is noise, not cost.
  double recompute = 1e300, singles = 1e300;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Recompute(source, mode, 0, kPixels - 1, kScopeYMax, shown);
    auto t1 = std::chrono::steady_clock::now();
    for (int s = 0; s < kScans; ++s) CalculateProcessedSpectrum(source, s, singleRows[s]);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(shown.Scans.data());
    benchmark::DoNotOptimize(singleRows.data());
    recompute = std::min(recompute, std::chrono::duration<double>(t1 - t0).count());
    singles = std::min(singles, std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["ratio"] = singles > 0 && singles < 1e300 ? recompute / singles : 0;
  state.counters["recompute_ms"] = recompute * 1e3;
  state.counters["singles_ms"] = singles * 1e3;
}
BENCHMARK(BM_Recompute)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace lumetra8::spectrum3d

BENCHMARK_MAIN();
