// The chart thread under streaming spectra: a producer thread puts the simulated spectrometer's
// 2,048-pixel spectra into the device store at 1,000 per second from one device, or at 125 per second
// from each of eight devices, and wakes the thread; the main thread is the GUI thread and takes the
// frames. Counters: processed = spectra published / spectra produced (goal 1.0), frames per second
// (capped at 10), and the same with splining on. The Raman window's pass policy: processed = spectra
// handed to live output / spectra produced (goal 1.0), frames per second (at most 10).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "apps/raman/RamanMath.h"
#include "spectrum/ChartThread.h"
#include "devices/ClockTimer.h"
#include "devices/ProgramServices.h"
#include "devices/SimDevice.h"
#include "files/SpectrumFileIO.h"
#include "host/Devices.h"
#include "host/PlugInText.h"

namespace lumetra8 {
namespace {

using namespace std::chrono_literals;

constexpr int kPoolSize = 32;
constexpr auto kRunTime = 3s;

// Distinct scans of the simulated spectrometer, produced once on a manual clock.
const std::vector<PlugSpectrumType>& SimulatedSpectra() {
  static const std::vector<PlugSpectrumType> pool = [] {
    const auto folder = std::filesystem::temp_directory_path() / "lumetra8-bench-chart";
    std::filesystem::create_directories(folder);
    ::setenv("USERPROFILE", folder.c_str(), 1);
    auto services = std::make_shared<TMemoryProgramServices>();
    services->ExperimentFolderValue = folder.string() + "/";
    services->Files->SetDataFolder(folder.string() + "/");
    SetProgramServices(services);
    auto clock = std::make_shared<platform::ManualClock>(std::chrono::hours(1));
    platform::SetClock(clock);
    OspIdentityType identity{};
    std::memcpy(identity.m_SerialNumber, TSimDevice::kSerial, std::strlen(TSimDevice::kSerial));
    std::memcpy(identity.m_UserFriendlyName, TSimDevice::kFriendlyName, std::strlen(TSimDevice::kFriendlyName));
    std::vector<PlugSpectrumType> spectra;
    {
      TSimDevice device(identity, 7);
      device.Activate();
      while (int(spectra.size()) < kPoolSize) {
        if (device.StartMeasurement(kScanModeSingle, 1) < 1) break;
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock->Now()).count();
        AdvanceClock(device.ScanDueTick() - now);
        QCoreApplication::processEvents();
        spectra.push_back(device.m_Spectrum);
      }
      device.Deactivate();
    }
    platform::SetClock(std::make_shared<platform::SteadyClock>());
    SetProgramServices(nullptr);
    return spectra;
  }();
  return pool;
}

class TCountingPublisher : public TResultPublisher {
 public:
  void RegisterResult(const TResultInfo&) override {}
  void UpdateResult(const TResultInfo& info, const void*) override {
    if (info.type == LUMETRA_RESULT_SPECTRUM) Published.fetch_add(1);
  }
  void UnregisterResult(const TResultInfo&) override {}
  std::atomic<int64_t> Published{0};
};

// Live output that counts the scans it is handed.
class TCountingOutput : public TLiveOutputSink {
 public:
  void OutputScan(const std::string&, const std::string&) override { Scans.fetch_add(1); }
  bool AnyOutputActive() override { return true; }
  bool CheckExistingFile() override { return true; }
  std::string GetFileName() override { return {}; }
  void StartOutput() override {}
  void StopOutput() override {}
  std::atomic<int64_t> Scans{0};
};

class TCountingView : public QObject, public TChartView {
  Q_OBJECT

 public:
  TChartThread* Thread = nullptr;
  Q_INVOKABLE void drain() {
    if (Thread) Thread->Drain();
  }
  void ShowFrame(const TChartFrame&) override { ++Frames; }
  void ShowUserMessage(const std::string&) override {}
  void ShowSaveMessage(const std::string&) override {}
  bool SaveMessageShowing() override { return false; }
  void ReleaseSaveMessage() override {}
  int64_t Frames = 0;
};

struct TStreamResult {
  int64_t Produced = 0;
  double Seconds = 0;
};

// Feeds the devices 100, 101, ... in turn, one spectrum every 1 ms, for the run time while the main
// thread takes the frames, lets the last spectra through and stops the thread.
TStreamResult Stream(TDevices& devices, TChartThread& thread, int deviceCount,
                     const std::vector<PlugSpectrumType>& pool) {
  std::atomic<bool> done{false};
  std::atomic<int64_t> produced{0};
  const auto start = std::chrono::steady_clock::now();
  std::thread producer([&] {
    auto next = start;
    for (int64_t k = 0; std::chrono::steady_clock::now() - start < kRunTime; ++k) {
      std::this_thread::sleep_until(next);
      const int32_t id = 100 + int32_t(k % deviceCount);
      devices.SetSpectrum(id, pool[size_t(k) % pool.size()]);
      thread.Wake(id);
      produced.fetch_add(1);
      next += std::chrono::microseconds(1000);
    }
    done.store(true);
  });
  while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  producer.join();
  // The last spectra still in the pipeline.
  const auto settle = std::chrono::steady_clock::now() + 200ms;
  while (std::chrono::steady_clock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  thread.Stop();
  thread.DetachView();
  QCoreApplication::processEvents();
  return {produced.load(), seconds};
}

void BM_ChartThread(benchmark::State& state) {
  const int deviceCount = int(state.range(0));
  const bool splined = state.range(1) != 0;
  const auto& pool = SimulatedSpectra();
  if (pool.empty()) {
    state.SkipWithError("the simulated spectrometer produced no spectrum");
    return;
  }
  for (auto _ : state) {
    TDevices devices;
    std::vector<TDeviceListEntry> entries;
    for (int d = 0; d < deviceCount; ++d)
      entries.push_back(
          MakeDeviceListEntry("SIM" + std::to_string(d), "Simulated " + std::to_string(d), 100 + d, 2, 8));
    devices.SetDeviceList(int32_t(entries.size()), entries.data());
    TSeriesList list(&devices);
    for (int d = 0; d < deviceCount; ++d) {
      TLiveSeriesOptions options;
      options.DeviceId = 100 + d;
      options.Splined = splined;
      list.AddLiveSeries(pool[0], options);
    }
    TCountingPublisher publisher;
    TChartThreadSetup setup;
    setup.Publisher = &publisher;
    TChartThread thread(list, setup);
    TCountingView view;
    view.Thread = &thread;
    thread.AttachView(&view, &view);
    thread.SetMeasuring(1);
    thread.Wake(0);

    const TStreamResult r = Stream(devices, thread, deviceCount, pool);

    state.counters["produced"] = double(r.Produced);
    state.counters["processed"] = double(publisher.Published.load()) / double(r.Produced);
    state.counters["frames_per_s"] = double(view.Frames) / r.Seconds;
    state.counters["passes"] = double(thread.PassCount());
  }
}
BENCHMARK(BM_ChartThread)
    ->ArgNames({"devices", "splined"})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One device at 1,000 spectra per second into a Raman window's thread.
void BM_RamanChartThread(benchmark::State& state) {
  const auto& pool = SimulatedSpectra();
  if (pool.empty()) {
    state.SkipWithError("the simulated spectrometer produced no spectrum");
    return;
  }
  for (auto _ : state) {
    TDevices devices;
    const TDeviceListEntry entry = MakeDeviceListEntry("SIM0", "Simulated 0", 100, 2, 8);
    devices.SetDeviceList(1, &entry);
    TSeriesList list(&devices);
    TLiveSeriesOptions options;
    options.DeviceId = 100;
    options.LaserWavelength = 532;
    options.RamanAxis = true;
    list.AddLiveSeries(pool[0], options);
    TCountingOutput output;
    TChartThreadSetup setup;
    setup.LiveOutput = &output;
    setup.Policy = raman::RamanPassPolicy();
    TChartThread thread(list, setup);
    thread.SetXRange(0, 4000);
    TCountingView view;
    view.Thread = &thread;
    thread.AttachView(&view, &view);
    thread.SetMeasuring(1);
    thread.Wake(0);

    const TStreamResult r = Stream(devices, thread, 1, pool);
    state.counters["produced"] = double(r.Produced);
    state.counters["processed"] = double(output.Scans.load()) / double(r.Produced);
    state.counters["frames_per_s"] = double(view.Frames) / r.Seconds;
  }
}
BENCHMARK(BM_RamanChartThread)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lumetra8

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#include "ChartThreadBench.moc"
