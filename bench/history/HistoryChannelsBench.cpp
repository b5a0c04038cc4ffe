// Eight history channels on three simulated 2,048-pixel spectrometers, each measuring 100 spectra per
// second, a third of a period apart: integral, average, peak, irradiance parameter 51, CRI Ra, dE, a pushed value and a
// formula of four m() calls (triggered by every spectrum). Every channel writes a ".dat" and a ".bak" row per pass
// (save interval 0); a consumer thread stands in for the GUI thread and takes the points.
// Counters per channel: passes / triggers (goal 1.0), the longest and the mean pass in microseconds,
// the values that were not finite (goal 0); and the same run with Excel output on, for three seconds
// and for two minutes beside two minutes without (the workbook is saved every 30 s meanwhile; goal:
// passes / triggers at least 0.99), with the points missing from the saved workbook after the stop
// (goal 0). The channels get the
// irradiance and colour calculations in their services, filled as the program fills them at start, and
// every device holds an intensity calibration, so every channel computes its value.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <variant>

#include "excel/Excel.h"
#include "history/HistoryCalculations.h"
#include "history/HistoryEvaluators.h"
#include "history/HistoryOutputs.h"
#include "history/HistoryServices.h"
#include "history/TimeSeriesThread.h"
#include "host/Devices.h"

namespace lumetra8 {
namespace {

using namespace std::chrono_literals;

constexpr int kPixels = 2048;
constexpr int kDevices = 3;
constexpr auto kPeriod = 10ms;  // 100 spectra per second per device

class TFolder {
 public:
  TFolder() {
    std::random_device rd;
    m_Path = std::filesystem::temp_directory_path() / ("lumetra8-bench-history-" + std::to_string(rd()));
    std::filesystem::create_directories(m_Path);
    ::setenv("USERPROFILE", m_Path.c_str(), 1);
  }
  ~TFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_Path, ec);
  }
  const std::filesystem::path& Path() const { return m_Path; }

 private:
  std::filesystem::path m_Path;
};

PlugSpectrumType Spectrum(int round, int device) {
  PlugSpectrumType s;
  s.PixelCount = kPixels;
  s.MeasConfig.m_StartPixel = 0;
  s.MeasConfig.m_StopPixel = kPixels - 1;
  s.MeasConfig.m_IntegrationTime = 10;
  s.Wavelength.resize(kPixels);
  s.Dark.assign(kPixels, 100);
  s.Reference.assign(kPixels, 30000);
  s.IrradianceCal.assign(kPixels, 1);
  s.ScanCount = 1;
  s.TimeStamps = {uint32_t(round)};
  s.Scans.assign(1, std::vector<double>(kPixels));
  for (int p = 0; p < kPixels; ++p) {
    const double l = 350 + 0.4 * p;
    s.Wavelength[size_t(p)] = l;
    s.Scans[0][size_t(p)] = 2000 + 20000 * std::exp(-std::pow((l - 510 - device) / 12, 2)) + (round * 7 + p) % 13;
  }
  return s;
}

class TFourCalls : public THistoryFormula {
 public:
  double Evaluate(const THistoryExpressionContext& c, std::string&) override {
    return HistoryM(c, 1, 456) + HistoryM(c, 1, 765) / HistoryM(c, 2, 521) + 0.234 * HistoryM(c, 3, 645);
  }
};

struct TChannel {
  const char* Type;
  THCFRecord Function;
  int Device = 0;  // 1..3; 0: every device (formula); -1: pushed
  std::unique_ptr<THistoryOutputs> Outputs;
  std::unique_ptr<TTimeSeriesThread> Thread;
  int Triggers = 0;
  int64_t LongestUs = 0;
  int64_t TotalUs = 0;
  int Points = 0;
  int NotANumber = 0;
};

void Take(TChannel& c) {
  for (const auto& p : c.Thread->TakePoints()) {
    c.LongestUs = std::max(c.LongestUs, p.PassMicroseconds);
    c.TotalUs += p.PassMicroseconds;
    ++c.Points;
    if (!std::isfinite(p.Value)) ++c.NotANumber;
  }
}

std::vector<TChannel> MakeChannels(TDevices& devices, const std::filesystem::path& folder, bool excel,
                                   const std::shared_ptr<const THistoryServices>& services,
                                   platform::excel::Application& host) {
  std::vector<TChannel> channels(8);
  const char* types[] = {"integral", "average", "peak", "irradiance51", "criRa", "dE", "pushed", "formula"};
  for (int i = 0; i < 8; ++i) {
    auto& c = channels[size_t(i)];
    c.Type = types[i];
    auto& f = c.Function;
    f.saveseconds = 0;
    f.backup = true;
    f.exceloutput = excel;
    f.fromnm = 450, f.tonm = 750;
    f.filename = (folder / (std::string(types[i]) + ".dat")).string();
    f.backupfile = (folder / (std::string(types[i]) + ".bak")).string();
    c.Device = i % kDevices + 1;
    f.linkeddevice = "SIM" + std::to_string(c.Device);
    switch (i) {
      case 1:
        f.ftype = kHistoryAverage;
        break;
      case 2:
        f.ftype = kHistoryPeak, f.fromnm = 490, f.tonm = 530;
        break;
      case 3:
        f.ftype = kHistoryIrradiance, f.mmode = 4, f.irradparam = 51;
        break;
      case 4:
        f.ftype = kHistoryIrradiance, f.mmode = 4, f.irradparam = 9;
        break;
      case 5:
        f.ftype = kHistoryColour, f.mmode = 5, f.colorparam = 8;
        break;
      case 6:
        f.ftype = kHistoryApplicationValue, c.Device = -1;
        break;
      case 7:
        f.ftype = kHistoryUserDefined, f.udstring = "four m calls", c.Device = 0;
        break;
      default:
        break;
    }
    c.Outputs = std::make_unique<THistoryOutputs>(host);
    c.Outputs->BeginOutputs({.Save = true,
                             .Backup = true,
                             .Excel = excel,
                             .DataFile = f.filename,
                             .BackupFile = f.backupfile,
                             .Header = "History Channel Functions Measurement Report\r\n",
                             .FormInstance = i,
                             .ExcelDescription = types[i],
                             .DataFolder = folder});
    c.Thread = std::make_unique<TTimeSeriesThread>(&devices, c.Outputs.get(), services);
    c.Thread->Reset();
  }
  return channels;
}

void BM_HistoryChannels(benchmark::State& state) {
  const bool excel = state.range(0) != 0;
  TFolder folder;
  auto services = std::make_shared<THistoryServices>();
  services->Formulas = [](const std::string&) { return std::make_unique<TFourCalls>(); };
  AddHistoryCalculations(*services);
  TDevices devices;
  std::vector<TDeviceListEntry> entries(kDevices);
  for (int k = 0; k < kDevices; ++k) {
    const std::string serial = "SIM" + std::to_string(k + 1);
    std::copy(serial.begin(), serial.end(), entries[size_t(k)].m_SerialNumber);
    entries[size_t(k)].m_DeviceId = k + 1;
    entries[size_t(k)].m_DeviceKind = 8;
  }
  devices.SetDeviceList(kDevices, entries.data());
  // An intensity calibration of 1e-3 per count at 10 ms over a 3,900 µm port.
  auto config = std::make_unique<DeviceConfigType>();
  config->m_Detector.m_NrPixels = kPixels;
  config->m_IntensityCalib.m_CalibIntegrationTime = 10;
  for (size_t p = 0; p < sizeof config->m_IntensityCalib.m_CalibFactors / sizeof(float); ++p)
    config->m_IntensityCalib.m_CalibFactors[p] = 1e-3f;
  config->m_IntensityCalibDiameter = 3900;
  config->m_MeasConfig.m_IntegrationTime = 10;
  for (int d = 1; d <= kDevices; ++d) devices.SetDeviceConfig(d, *config);

  for (auto _ : state) {
    // A host of the run's own: the workbooks of an earlier run are not joined.
    platform::excel::Application host;
    auto channels = MakeChannels(devices, folder.Path(), excel, services, host);
    std::mutex lock;
    std::condition_variable woken;
    bool pending = false, done = false;
    for (auto& c : channels)
      c.Thread->SetWake([&] {
        std::lock_guard l(lock);
        pending = true;
        woken.notify_one();
      });
    // The GUI thread's stand-in: takes the points whenever a worker wakes it.
    std::thread consumer([&] {
      std::unique_lock l(lock);
      while (!done) {
        woken.wait(l, [&] { return pending || done; });
        pending = false;
        l.unlock();
        for (auto& c : channels) Take(c);
        l.lock();
      }
    });
    // Every device holds a spectrum before the first trigger, so the formula's first value is one.
    for (int d = 1; d <= kDevices; ++d) devices.SetSpectrum(d, Spectrum(0, d));
    const int rounds = int(state.range(1));
    // The spectrometers measure on their own: each of the three stores its spectrum a third of a
    // period after the one before.
    const auto begin = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
      for (int d = 1; d <= kDevices; ++d) {
        std::this_thread::sleep_until(begin + round * kPeriod + (d - 1) * kPeriod / kDevices);
        devices.SetSpectrum(d, Spectrum(round, d));
        for (auto& c : channels) {
          const bool triggered = c.Device == d || c.Device == 0 || (c.Device == -1 && d == 1);
          if (!triggered) continue;
          ++c.Triggers;
          THistoryPassInputs in;
          in.Function = c.Function;
          if (c.Device == -1) in.PushedValue = round;
          c.Thread->TryStartPass(std::move(in));
        }
      }
    }
    for (auto& c : channels) c.Thread->Stop();
    {
      std::lock_guard l(lock);
      done = true;
      woken.notify_one();
    }
    consumer.join();
    for (auto& c : channels) {
      Take(c);
      c.Outputs->EndOutputs();
    }
    // The rows of each channel in the saved workbook, read back by a host of its own.
    std::vector<int> saved(channels.size(), 0);
    if (excel) {
      platform::excel::Application reader;
      const auto sheet = reader.Workbooks().Open(folder.Path() / "Lumetra Data.xlsx").Sheets().Item(1);
      for (size_t i = 0; i < channels.size(); ++i)
        while (!std::holds_alternative<std::monostate>(sheet.Value(4 + saved[i], 3 * int(i) + 3))) ++saved[i];
    }
    for (size_t i = 0; i < channels.size(); ++i) {
      auto& c = channels[i];
      if (excel) state.counters[std::string(c.Type) + "_xlsx_missing"] = c.Outputs->RowsWritten() - saved[i];
      state.counters[std::string(c.Type) + "_ratio"] = double(c.Thread->Passes()) / c.Triggers;
      state.counters[std::string(c.Type) + "_longest_us"] = double(c.LongestUs);
      state.counters[std::string(c.Type) + "_mean_us"] = c.Points > 0 ? double(c.TotalUs) / c.Points : 0.0;
      state.counters[std::string(c.Type) + "_not_finite"] = c.NotANumber;
    }
  }
}

// Arguments: Excel off/on, rounds of 10 ms (300 = three seconds, 12,000 = two minutes).
BENCHMARK(BM_HistoryChannels)
    ->Args({0, 300})
    ->Args({1, 300})
    ->Args({0, 12000})
    ->Args({1, 12000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace lumetra8

BENCHMARK_MAIN();
