// Speed of the device store's spectrum copies: storing a spectrum from the interface record and
// copying it out to a reader, each against one memcpy of the same bytes (goal: within 1.5 times).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "lumetra8/host/HostTestHelpers.h"
#include "host/Devices.h"
#include "host/SpectrumView.h"

namespace lumetra8 {
namespace {

constexpr uint32_t kPixels = 2048;
constexpr uint32_t kScans = 1000;

// The bytes a spectrum copy moves: scans, time stamps and the six per-pixel arrays.
size_t SpectrumBytes() { return kScans * (kPixels * sizeof(double) + sizeof(uint32_t)) + 6 * kPixels * sizeof(double); }

struct Store {
  Store() : spectrum(test::MakeSpectrum(kPixels, kScans)), view(spectrum) {
    const TDeviceListEntry list[] = {test::Entry("BENCH", 1)};
    devices.SetDeviceList(1, list);
    devices.SetSpectrum(1, view.Record());  // the entry's arrays have grown
    devices.FindById(1)->GetSpectrum(reader);
  }
  TDevices devices;
  PlugSpectrumType spectrum;
  TSpectrumView view;
  PlugSpectrumType reader;
};

void BM_Memcpy(benchmark::State& state) {
  std::vector<char> src(SpectrumBytes(), 1), dst(SpectrumBytes());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

void BM_SetSpectrum(benchmark::State& state) {
  Store store;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.devices.SetSpectrum(1, store.view.Record()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SpectrumBytes()));
}
BENCHMARK(BM_SetSpectrum)->Unit(benchmark::kMicrosecond);

void BM_GetSpectrum(benchmark::State& state) {
  Store store;
  const TDevicePtr device = store.devices.FindById(1);
  for (auto _ : state) {
    device->GetSpectrum(store.reader);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SpectrumBytes()));
}
BENCHMARK(BM_GetSpectrum)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumetra8

BENCHMARK_MAIN();
