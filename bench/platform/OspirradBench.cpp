// One run of the irradiance window's calculations on a 2,048-pixel spectrum: colour of light, the
// rendering index, the quality scale, the LED values, the sixteen radiometric and five photometric
// values and the peak. The window computes these at most once for each spectrum, so a hundred runs a second
// keep up with the fastest measuring (goal: at least 100 runs a second).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "ospirrad/Ospirrad.h"

namespace {

using namespace ospirrad;

std::unique_ptr<IrradSpectrumRecord> WhiteLed() {
  auto block = std::make_unique<IrradSpectrumRecord>();
  *block = {};
  for (int i = 0; i < 2048; ++i) {
    const double nm = 340 + 0.29 * i;  // a 600-nm detector range
    block->X[i] = nm;
    block->Y[i] = 0.02 + 1.6 * std::exp(-0.5 * std::pow((nm - 452) / 10, 2)) +
                  0.9 * std::exp(-0.5 * std::pow((nm - 570) / 45, 2));
  }
  return block;
}

void OneRun(const IrradSpectrumRecord& b, benchmark::State& state) {
  constexpr double f = 380, t = 780, d = 100, g = 12.566370614359172, A = 0.785, T = 100;
  double c[9], r[15], ra, q[15], qa, led[3], v, p[7];
  int status = Color_GetColorOfLightParam(b, 0, 0, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8]);
  status += Color_GetColorRenderingIndex(b, 1, 0, r, &ra);
  Color_GetColorQualityScale(b, 1, 0, q, &qa);
  status += Color_GetLedParamFromxy(c[0], c[1], 0, &led[0], &led[1], &led[2]);
  status += Radio_CalcEmittedPower(b, f, t, d, g, &v);
  status += Radio_CalcEmittedEnergy(b, f, t, T, d, g, &v);
  status += Radio_GetRadiantIntensity(b, f, t, d, &v);
  status += Radio_GetRadiantEnergy(b, f, t, T, d, &v);
  status += Radio_IspGetEmittedPower(b, f, t, A, &v);
  status += Radio_IspGetEmittedEnergy(b, f, t, T, A, &v);
  status += Radio_GetReceivedPower(b, f, t, A, &v);
  status += Radio_GetReceivedEnergy(b, f, t, A, T, &v);
  status += Radio_GetIrradiance(b, f, t, &v);
  status += Radio_GetEnergyPerCM2(b, f, t, T, &v);
  status += Radio_GetPhotonFluxPerM2(b, f, t, &v);
  status += Radio_GetPhotonsPerM2(b, f, t, T, &v);
  status += Radio_GetPhotonFlux(b, f, t, A, &v);
  status += Radio_GetPhotons(b, f, t, A, T, &v);
  status += Photo_GetLuminousIntensity(b, 0, d, &v);
  status += Photo_CalcLuminousFlux(b, 0, d, g, &v);
  status += Photo_IspGetLuminousFlux(b, 0, A, &v);
  status += Photo_GetReceivedLuminousFlux(b, 0, A, &v);
  status += Photo_GetIlluminance(b, 0, &v);
  status += Radio_GetPeak(b, 420, 490, 4, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6]);
  if (status != 0) state.SkipWithError("a calculation failed (are the colord-data tables installed?)");
  benchmark::DoNotOptimize(c);
  benchmark::DoNotOptimize(r);
  benchmark::DoNotOptimize(p);
}

void BM_IrradianceWindowRun(benchmark::State& state) {
  const auto block = WhiteLed();
  OneRun(*block, state);  // the tables load once, outside the timing
  for (auto _ : state) OneRun(*block, state);
  state.counters["figure"] = benchmark::Counter(double(state.iterations()) / 100, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IrradianceWindowRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
