// Cost of correcting one scan, and of the stray-light suppression, at the detector sizes the
// boards carry. A USB 2.0 board delivers up to 10,000 scans per second.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "processing/DarkPixelLayout.h"
#include "processing/MeasurementData.h"

namespace {

using quorix::MeasurementData;

// Dark classes by detector type: none, plain built-in level, trimmed built-in levels, and black
// edge cells (whole-detector scan with the range cut).
enum DarkClass : int64_t { kNoDark, kPlain, kTrimmed, kEdge };
// Indexed by DarkClass, so the entries must stay in the enumerators' order: kTrimmed is 2 and
// picks type 29.
constexpr uint8_t kTypeOf[] = {1, 11, 29, 22};
constexpr const char* kClassName[] = {"none", "plain", "trimmed", "edge"};

// Holds one prepared scan. MeasurementData gets a bare pointer to the configuration, so config is
// declared before data and is destroyed after it.
struct ScanRig {
  ScanRig(int64_t values, DarkClass dark, uint16_t smooth) : type(kTypeOf[dark]) {
    config = std::make_unique<DeviceConfigType>();
    const auto leading = quorix::DarkPixelLayoutOf(type).leadingValues;
    // The benchmark's size counts all values of a scan, so the type's leading values come off
    // first to leave the pixel count.
    const auto pixels = static_cast<uint16_t>(values - leading);
    config->m_Detector.m_SensorType = type;
    config->m_Detector.m_NrPixels = pixels;
    defects.fill(0xFFFF);
    // The list covers two neighbouring pixels and the last pixel of the detector; the other 27
    // entries keep 0xFFFF.
    defects[0] = 17;
    defects[1] = 18;
    defects[2] = static_cast<uint16_t>(pixels - 1);

    data = std::make_unique<MeasurementData>(type, config.get());
    data->SetAdcScale(4);
    MeasConfigType m{};
    m.m_StartPixel = 0;
    m.m_StopPixel = static_cast<uint16_t>(pixels - 1);
    m.m_NrAverages = 1;
    m.m_IntegrationTime = 2.0f;
    m.m_SmoothPixels = smooth;
    m.m_SaturationDetection = 1;
    m.m_DarkCorrectionEnable = dark == kNoDark ? 0 : 1;
    m.m_DarkForgetPercentage = 50;
    // The edge class still scans the whole detector but requests only a part: with 2048 pixels,
    // 100 to 1948 out of 0 to 2047.
    const uint16_t reqLast = dark == kEdge ? static_cast<uint16_t>(pixels - 100) : m.m_StopPixel;
    data->PrepareRun(&m, static_cast<uint16_t>(values), dark == kEdge ? 100 : 0, reqLast, 0, false);
    edgeStart = dark == kEdge ? 4 : 0;
    edgeEnd = dark == kEdge ? 4 : 0;

    // The fixed seed gives the same counts on every run, so timings can be compared; they stay
    // below the 65535 passed to ProcessScan.
    std::mt19937 rng(1);
    std::uniform_int_distribution<uint32_t> counts(800, 60000);
    for (std::size_t i = 0; i < data->DecodableValues(); ++i) data->m_Raw[i] = counts(rng);
    data->m_Averages = 1;
  }

  std::unique_ptr<DeviceConfigType> config;
  std::unique_ptr<MeasurementData> data;
  std::array<uint16_t, 30> defects{};
  uint8_t type;
  uint8_t edgeStart = 0, edgeEnd = 0;
};

// Builds the rig outside the timed loop, then corrects the same raw scan again and again.
void BM_ProcessScan(benchmark::State& state) {
  const auto dark = static_cast<DarkClass>(state.range(1));
  ScanRig rig(state.range(0), dark, static_cast<uint16_t>(state.range(2)));
  for (auto _ : state) {
    const int32_t r = rig.data->ProcessScan(65535, rig.config->m_Detector.m_NrPixels, rig.defects.data(), rig.edgeStart,
                                            rig.edgeEnd, 0);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  // Without this check, a call that produced no data would pass for a very fast correction.
  if (!rig.data->m_DataAvailable) state.SkipWithError("scan was not processed");
  state.SetLabel(kClassName[dark]);
  // One item is one scan, so the rate reads as scans per second; 10,000 per second leaves 100
  // microseconds for each.
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ProcessScan)
    ->ArgNames({"values", "dark", "smooth"})
    ->ArgsProduct({{2048, 4096}, {kNoDark, kPlain, kTrimmed, kEdge}, {0, 10, 1000}})
    ->Unit(benchmark::kMicrosecond);

void BM_StrayLight(benchmark::State& state) {
  const auto pixels = static_cast<uint16_t>(state.range(0));
  auto config = std::make_unique<DeviceConfigType>();
  config->m_Detector.m_SensorType = 1;
  config->m_Detector.m_NrPixels = pixels;
  for (int i = 0; i < 4096; ++i) config->m_StrayLightTable[i] = 1e-4f * static_cast<float>(i % 50);
  // Set after the fill, which would otherwise overwrite any of these entries that lie below 4096.
  config->m_StrayLightTable[STRAYLIGHT_WINDOW_START_ENTRY] = 10;
  config->m_StrayLightTable[STRAYLIGHT_WINDOW_END_ENTRY] = 40;
  config->m_StrayLightTable[STRAYLIGHT_MARKER_ENTRY] = STRAYLIGHT_MARKER_VALUE;
  MeasurementData data(1, config.get());
  MeasConfigType m{};
  m.m_StopPixel = static_cast<uint16_t>(pixels - 1);
  m.m_NrAverages = 1;
  data.PrepareRun(&m, pixels, 0, m.m_StopPixel, 0, false);

  std::vector<double> in(pixels, 1234.5), out(pixels);
  for (auto _ : state) {
    benchmark::DoNotOptimize(data.StrayLightCorrection(1.5f, in.data(), out.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// Without a dark class or smoothing to vary, the pixel count is the only argument.
BENCHMARK(BM_StrayLight)->ArgName("pixels")->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
