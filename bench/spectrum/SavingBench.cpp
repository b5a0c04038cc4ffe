// Saving while measuring, on the program clock stepped scan by scan:
//  - periodic saving at interval 0 of one live series of 2,048 pixels at 200 scans per second, into a
//    folder that already holds 5,000 numbered files of that series;
//  - live output "Column per scan" of one live series at 100 scans per second, for more scans than one
//    sheet has columns, so the output rolls over to a new sheet.
// Counters: files (columns) written / scans due (goal 1.0), and scans handled per second of real time
// (at 200 and 100 per second saving keeps up with the spectrometer).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "clock/Clock.h"
#include "excel/Excel.h"
#include "spectrum/LiveOutputScheduler.h"
#include "spectrum/PeriodicSaver.h"
#include "spectrum/SeriesList.h"
#include "host/Devices.h"

namespace lumetra8 {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSerial = "BENCH00001";

// A folder of its own for one run, removed afterwards; USERPROFILE points into it.
class TBenchFolder {
 public:
  TBenchFolder() {
    std::random_device rd;
    m_Path = std::filesystem::temp_directory_path() / ("lumetra8-bench-saving-" + std::to_string(rd()));
    std::filesystem::create_directories(m_Path);
    ::setenv("USERPROFILE", m_Path.c_str(), 1);
  }
  ~TBenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_Path, ec);
  }
  const std::filesystem::path& Path() const { return m_Path; }

 private:
  std::filesystem::path m_Path;
};

// A one-scan scope record of `pixels` pixels with a peak, 200 nm to 1100 nm.
PlugSpectrumType Record(int pixels) {
  PlugSpectrumType r;
  r.PixelCount = uint32_t(pixels);
  r.ScanCount = 1;
  r.MeasConfig.m_StartPixel = 0;
  r.MeasConfig.m_StopPixel = uint16_t(pixels - 1);
  r.MeasConfig.m_IntegrationTime = 5.0f;
  r.MeasConfig.m_NrAverages = 1;
  r.WavelengthCoefficients = {200.0, 900.0 / pixels, 0, 0, 0};
  for (size_t i = 0; i < 10 && kSerial[i] != 0; ++i) r.Identity.m_SerialNumber[i] = kSerial[i];
  for (auto* a :
       {&r.Wavelength, &r.Dark, &r.Reference, &r.IrradianceCal, &r.WhiteReflectanceFactor, &r.DarkReflectanceFactor})
    a->assign(size_t(pixels), 0.0);
  r.Scans.assign(1, std::vector<double>(size_t(pixels)));
  for (int i = 0; i < pixels; ++i) {
    r.Wavelength[size_t(i)] = 200.0 + 900.0 * i / pixels;
    r.Scans[0][size_t(i)] = 100 + 20000 * std::exp(-std::pow((i - pixels / 2.0) / (pixels / 40.0), 2));
  }
  r.TimeStamps = {0};
  return r;
}

void PeriodicSavingAtIntervalZero(benchmark::State& state) {
  constexpr int kExisting = 5000;
  TBenchFolder folder;
  const auto out = folder.Path() / "out";
  std::filesystem::create_directories(out);
  // The series' own numbered names 1 .. 5,000 are taken already.
  for (int n = 1; n <= kExisting; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%04d.Raw8", kSerial, n);
    std::ofstream(out / name) << "taken";
  }
  auto clock = std::make_shared<platform::ManualClock>(100s);
  platform::SetClock(clock);
  {
    TDevices devices;
    TSeriesList list(&devices);
    TPeriodicSaver saver;
    saver.SetDefaultFolder(folder.Path().string() + "/");
    saver.SetSeriesList(&list);
    const int32_t id = list.AddLiveSeries(Record(2048), {.DeviceId = 1});
    const int32_t handle = saver.AddEntryForSeries(id);
    TOutputToSave entry = *saver.Entry(handle);
    entry.Interval = 0;
    entry.NumberOfScans = 0;
    entry.Location = out.string() + "/";
    saver.UpdateEntry(entry);
    saver.SetMeasuring(1);

    int64_t due = 0;
    for (auto _ : state) {
      clock->Advance(5ms);  // 200 scans per second
      {
        TSeriesListLock lock(list);
        saver.SaveSeriesIfDue(kSerial);
      }
      saver.AfterPass();
      ++due;
    }
    saver.SetMeasuring(0);
    saver.SetSeriesList(nullptr);
    int64_t written = 0;
    for (const auto& e : std::filesystem::directory_iterator(out)) written += e.file_size() > 5 ? 1 : 0;
    state.counters["files_per_scan_due"] = due > 0 ? double(written) / double(due) : 0.0;
    state.counters["scans_per_s"] = benchmark::Counter(double(due), benchmark::Counter::kIsRate);
    if (!saver.TakeMessages().empty()) state.SkipWithError("the saver reported a problem");
  }
  platform::SetClock(std::make_shared<platform::SteadyClock>());
}
// 4,000 scans: the numbers 5,001 .. 9,000, below the last number a name can take.
BENCHMARK(PeriodicSavingAtIntervalZero)->Iterations(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

void LiveOutputColumnPerScanAcrossRollOver(benchmark::State& state) {
  TBenchFolder folder;
  auto clock = std::make_shared<platform::ManualClock>(100s);
  platform::SetClock(clock);
  {
    platform::excel::Application host;
    TDevices devices;
    TSeriesList list(&devices);
    TLiveOutputScheduler scheduler(host);
    scheduler.SetDefaultFolder(folder.Path().string());
    scheduler.SetSeriesList(&list);
    list.AddLiveSeries(Record(int(state.range(0))), {.DeviceId = 1});
    TOutputTo output = *scheduler.Output(kSerial);
    output.Active = true;
    output.OutputType = 1;  // "Column per scan"
    output.Interval = 0;
    output.NumberOfScans = 0;
    scheduler.UpdateOutput(output);
    scheduler.StartOutput();

    int64_t due = 0;
    uint32_t stamp = 0;
    for (auto _ : state) {
      clock->Advance(10ms);  // 100 scans per second
      stamp += 10;
      {
        TSeriesListLock lock(list);
        for (TSeriesInfo* s : list.Items()) s->Spectrum.TimeStamps.back() = stamp;
        scheduler.OutputScan(kSerial, folder.Path().string());
      }
      scheduler.AfterPass();
      ++due;
    }
    scheduler.StopOutput();
    const int64_t written = scheduler.Output(kSerial)->ScansWritten;
    state.counters["columns_per_scan_due"] = due > 0 ? double(written) / double(due) : 0.0;
    state.counters["scans_per_s"] = benchmark::Counter(double(due), benchmark::Counter::kIsRate);
    scheduler.SetSeriesList(nullptr);
  }
  platform::SetClock(std::make_shared<platform::SteadyClock>());
}
// One sheet holds 16,383 scan columns; 500 more go to the next sheet.
BENCHMARK(LiveOutputColumnPerScanAcrossRollOver)
    ->Arg(64)
    ->ArgName("pixels")
    ->Iterations(platform::excel::kMaxColumns - 1 + 500)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumetra8

BENCHMARK_MAIN();
