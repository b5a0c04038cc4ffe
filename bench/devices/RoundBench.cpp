// The measurement cycle's round with 1 and 4 simulated spectrometers of 2048 pixels, drift correction on
// and off. BM_RoundEnd times the round end alone (validation, drift correction, new-data event), the
// work the GUI thread does between two rounds; BM_Round a whole continuous round on a manual clock whose
// scans are due at once (scan synthesis and restart included). Goal: the round end under 10 % of a
// 1.05 ms cycle, the shortest integration time, that is under 105 us.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "devices/ClockTimer.h"
#include "devices/DeviceManager.h"
#include "devices/ProgramServices.h"
#include "devices/SimDevice.h"
#include "files/SpectrumFileIO.h"
#include "lumetra8/SharedSource/TempDir.h"

namespace lumetra8 {
namespace {

OspIdentityType Identity(const std::string& serial) {
  OspIdentityType identity{};
  std::copy(serial.begin(), serial.end(), identity.m_SerialNumber);
  std::copy(serial.begin(), serial.end(), identity.m_UserFriendlyName);
  identity.m_Status = 1;
  return identity;
}

// A manager with `devices` simulated spectrometers measuring continuously; with drift, every device is
// corrected by the first one's spectrum (the first by its own).
class Rig {
 public:
  Rig(int devices, bool drift) : m_Profile("USERPROFILE", m_Dir.path().string()) {
    m_Services = std::make_shared<TMemoryProgramServices>();
    m_Services->Files->SetDataFolder(m_Dir.path().string() + "/");
    m_Services->Files->SetOutputFolder(m_Dir.path().string() + "/");
    SetProgramServices(m_Services);
    platform::SetClock(m_Clock);
    m_Manager = std::make_unique<TDeviceManager>();
    m_Manager->SimulatedDeviceSeed = 1;
    for (int i = 0; i < devices; ++i) {
      auto* sim = static_cast<TSimDevice*>(m_Manager->AddDeviceAndUpdate(
          kDeviceKindSimulatedSpectrometer, Identity("BENCH0000" + std::to_string(i)), nullptr, 0));
      sim->SetIntegrationTime(TSimDevice::kShortestIntegrationTime);
      if (drift) sim->DriftSourceIdentity = "BENCH00000";
      m_First = m_First != nullptr ? m_First : sim;
      m_Sims.push_back(sim);
    }
    TDelegateList::AddValue(m_Manager->OnNewData, TValueEvent(this, &Rig::NewData));
    m_Manager->SetScanMode(kScanModeContinuous);
    m_Manager->Ask({TRunCommand::Start});
    Round();  // every record holds a scan from now on
  }
  ~Rig() {
    m_Manager->Ask({TRunCommand::Stop});
    m_Manager.reset();
    QCoreApplication::processEvents();
    SetProgramServices(nullptr);
    platform::SetClock(nullptr);
  }
  // Moves the clock until the next round has ended.
  void Round() {
    const int64_t before = m_Rounds;
    while (m_Rounds == before) AdvanceClock(1);
  }
  void NewData(void*, int32_t) { ++m_Rounds; }

  TDeviceManager& Manager() { return *m_Manager; }
  TSimDevice& First() { return *m_First; }
  // The round end of a round in which every board read a scan: each result is new in it.
  void MarkResultsNew() {
    for (TSimDevice* sim : m_Sims) sim->m_ResultIsNew = true;
  }
  int64_t Rounds() const { return m_Rounds; }

 private:
  test::TempDir m_Dir;
  test::EnvGuard m_Profile;
  std::shared_ptr<TMemoryProgramServices> m_Services;
  std::shared_ptr<platform::ManualClock> m_Clock = std::make_shared<platform::ManualClock>(std::chrono::hours(1));
  std::unique_ptr<TDeviceManager> m_Manager;
  TSimDevice* m_First = nullptr;
  std::vector<TSimDevice*> m_Sims;
  int64_t m_Rounds = 0;
};

void BM_RoundEnd(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    rig.MarkResultsNew();
    rig.Manager().EndRound(&rig.First());
  }
  if (state.range(1) != 0 && rig.First().m_Spectrum.Spare1 != 1) state.SkipWithError("drift correction did not run");
}
BENCHMARK(BM_RoundEnd)->ArgNames({"devices", "drift"})->ArgsProduct({{1, 4}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_Round(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) rig.Round();
}
BENCHMARK(BM_Round)->ArgNames({"devices", "drift"})->ArgsProduct({{1, 4}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumetra8

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
