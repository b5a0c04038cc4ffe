// One thickness fit per iteration over a 1,000-pixel fit range (420..880 nm): Match Spectrum over
// 5..500 nm in steps of 1 nm (the full grid, as after every widening), and the FFT model over
// 500..5000 nm. A spectrometer delivers about ten spectra a second, so the goal of each is
// "goal" = runs per second / 10 >= 1.0.

#include <benchmark/benchmark.h>

#include <cmath>

#include "apps/thinfilm/ThinFit.h"
#include "apps/thinfilm/ThinValues.h"

namespace lumetra8::thinfilm {
namespace {

constexpr int kPixels = 1200;
constexpr int kFirstFit = 100;
constexpr int kLastFit = 1099;  // 1,000 pixels

// A dispersive coating on an absorbing substrate, its reflectance computed at `d`.
thinvaluestype Sample(double d, uint8_t model, int lo, int hi) {
  thinvaluestype r;
  for (int p = 0; p < kPixels; ++p) r.wavelength[size_t(p)] = 374 + 0.46 * p;
  for (int nm = kFirstTableNm; nm <= kLastTableNm; ++nm) {
    At(r.coat_n, nm) = float(1.45 + 3540.0 / (double(nm) * nm));
    At(r.coat_k, nm) = 0;
    At(r.subst_n, nm) = float(3.6 + 2.5e5 / (double(nm) * nm));
    At(r.subst_k, nm) = float(0.02 * std::exp(-(nm - 400) / 200.0));
  }
  r.ref_n = r.subst_n, r.ref_k = r.subst_k;
  r.startfitpix = kFirstFit, r.stopfitpix = kLastFit;
  r.model = model;
  r.starttickness = r.search_start = lo;
  r.stoptickness = r.search_stop = hi;
  FilmReflectance(r, 0, kPixels - 1, d, r.subst_n, r.subst_k, r.meas_refl);
  ReferenceReflectance(r);
  MeanCoatingIndex(r);
  return r;
}

void Run(benchmark::State& state, const thinvaluestype& sample, double expected) {
  TThinFit fit;
  thinvaluestype r = sample;
  TSearchChange change;
  for (auto _ : state) {
    r.search_start = sample.search_start, r.search_stop = sample.search_stop;
    if (!fit.Run(r, change)) state.SkipWithError("no result");
    // A copy: DoNotOptimize on a float member can leave the member clobbered.
    float thickness = r.thickness;
    benchmark::DoNotOptimize(thickness);
  }
  state.counters["thickness_error_nm"] = std::fabs(double(r.thickness) - expected);
  state.counters["goal"] = benchmark::Counter(double(state.iterations()) / 10, benchmark::Counter::kIsRate);
}

void BM_MatchSpectrum(benchmark::State& state) { Run(state, Sample(123.4, 0, 5, 500), 123.4); }
void BM_FftModel(benchmark::State& state) { Run(state, Sample(2000, 1, 500, 5000), 2000); }

BENCHMARK(BM_MatchSpectrum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FftModel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lumetra8::thinfilm

BENCHMARK_MAIN();
