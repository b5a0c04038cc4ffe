// The device manager's timed measuring (measurement-delay steps, LIBS series, merged automatic saves),
// drift correction at the round end and the digital-input actions, over simulated spectrometers on the
// manual clock and over emulated boards.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>

#include "devices/DeviceFiles.h"
#include "devices/DigiControl.h"
#include "DeviceManagerTestSupport.h"
#include "devices/MultiplexerBase.h"
#include "files/SpectrumFileIO.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/WallClock.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8::test {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::CurrentClock()->Now()).count();
}

class DeviceManagerTimedTest : public DeviceManagerTest {
 protected:
  void SetUp() override {
    DeviceManagerTest::SetUp();
    TDelegateList::AddValue(m_Manager->OnNewData, TValueEvent(this, &DeviceManagerTimedTest::RecordRound));
    TDelegateList::AddValue(m_Manager->OnAutoSaveCountChanged,
                            TValueEvent(this, &DeviceManagerTimedTest::AutoSaveCountChanged));
  }
  void RecordRound(void*, int32_t) {
    if (m_Watched == nullptr) return;
    m_RoundStarts.push_back(m_Watched->m_StartTick - m_T0);
    m_RoundTimes.push_back(m_Watched->GetIntegrationTime());
  }
  void AutoSaveCountChanged(void*, int32_t count) { m_Saves.emplace_back(NowMs() - m_T0, count); }

  OptionsRecordType& Options() { return Services().OptionsValue; }
  void SetSteps(std::vector<TDelayStep> steps) {
    Options().DelaysEnabled = true;
    Options().DelaysNrSteps = static_cast<int32_t>(steps.size());
    std::copy(steps.begin(), steps.end(), Options().DelaySteps.begin());
  }
  // Moves the clock in `step` ms steps for `ms` in all, running the events on the way.
  void Run(int64_t ms, int64_t step = 1) {
    for (int64_t t = 0; t < ms; t += step) {
      AdvanceClock(step);
      QCoreApplication::processEvents();
    }
  }

  TScopeDeviceBase* m_Watched = nullptr;
  int64_t m_T0 = 0;
  std::vector<int64_t> m_RoundStarts;
  std::vector<float> m_RoundTimes;
  std::vector<std::pair<int64_t, int32_t>> m_Saves;
};

// --- Measurement delays -----------------------------------------------------------------------------

TEST_F(DeviceManagerTimedTest, DelayStepsPaceTheRoundsAndTheIntegrationTimesComeBack) {
  struct Case {
    bool useLoops;
    int32_t nrLoops;
    std::vector<int64_t> starts;
  };
  // Steps (1000 ms, 2 measurements at 5 ms) and (500 ms, 1 measurement at 8 ms); a pass takes 1518 ms.
  const Case cases[] = {
      {false, 0, {1000, 1005, 1510}},
      {true, 2, {1000, 1005, 1510, 2518, 2523, 3028}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.useLoops);
    TSimDevice& sim = AddSim("SIM0000001");
    sim.SetIntegrationTime(2);
    SetSteps({{1000, 5.0f, 2}, {500, 8.0f, 1}});
    Options().DelaysIncludeIntegrationTime = true;
    Options().DelaysUseLoops = c.useLoops;
    Options().DelaysNrLoops = c.nrLoops;
    m_Manager->SetScanMode(kScanModeContinuous);
    m_Watched = &sim;
    m_RoundStarts.clear();
    m_RoundTimes.clear();
    m_MeasuringChanges = 0;
    m_T0 = NowMs();
    ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
    EXPECT_FLOAT_EQ(sim.GetIntegrationTime(), 5);
    Run(999);
    EXPECT_TRUE(m_RoundStarts.empty());
    EXPECT_EQ(m_MeasuringChanges, 0);  // announced with the first round, after the first delay
    Run(4000);
    EXPECT_EQ(m_RoundStarts, c.starts);
    for (size_t i = 0; i < m_RoundTimes.size(); ++i) EXPECT_FLOAT_EQ(m_RoundTimes[i], i % 3 == 2 ? 8 : 5) << i;
    EXPECT_FALSE(m_Manager->Measuring());
    EXPECT_FALSE(m_Manager->DelayTimerRunning());
    EXPECT_EQ(m_MeasuringChanges, 2);
    EXPECT_FLOAT_EQ(sim.GetIntegrationTime(), 2);
    TDeviceBase* d = &sim;
    m_Manager->DeleteDeviceAndSort(d);
  }
}

TEST_F(DeviceManagerTimedTest, AStopDuringADelayStartsNoRoundAfterIt) {
  TSimDevice& sim = AddSim("SIM0000001");
  sim.SetIntegrationTime(5);
  SetSteps({{1000, 0, 1}, {500, 0, 1}});
  m_Manager->SetScanMode(kScanModeContinuous);
  // In the first delay the toggle stops: nothing is measuring yet, but the start is under way.
  m_Manager->Ask({TRunCommand::StartStop});
  Run(500);
  m_Manager->Ask({TRunCommand::StartStop});
  EXPECT_FALSE(m_Manager->DelayTimerRunning());
  Run(3000, 10);
  EXPECT_EQ(m_NewData, 0);

  // In a step delay, by the toggle and by a stop from elsewhere (a device error stops all this way).
  for (bool toggle : {true, false}) {
    SCOPED_TRACE(toggle);
    m_NewData = 0;
    m_Manager->Ask({TRunCommand::StartStop});
    Run(1005);
    ASSERT_EQ(m_NewData, 1);
    EXPECT_TRUE(m_Manager->DelayTimerRunning());
    if (toggle)
      m_Manager->Ask({TRunCommand::StartStop});
    else
      m_Manager->Ask({TRunCommand::Stop});
    EXPECT_FALSE(m_Manager->Measuring());
    Run(3000, 10);
    EXPECT_EQ(m_NewData, 1);
  }
}

TEST_F(DeviceManagerTimedTest, SettingsThatCouldNeverProgressAreMadeSafeAtTheStart) {
  OptionsRecordType options;
  options.DelaysNrSteps = 0;
  options.LibsOptions.Interval = 0;
  options.LibsOptions.NrMeasurements = 0;
  options.LibsOptions.NrAverages = -3;
  TTimedSettings timed = EffectiveTimedSettings(options);
  EXPECT_EQ(timed.NrSteps, 1);
  EXPECT_EQ(timed.Steps[0].Delay, 1);
  EXPECT_EQ(timed.Steps[0].NrMeasurements, 1);
  EXPECT_EQ(timed.Libs.Interval, 1);
  EXPECT_EQ(timed.Libs.NrMeasurements, 1);
  EXPECT_EQ(timed.Libs.NrAverages, 1);
  options.DelaysNrSteps = 300;
  options.DelaySteps[255] = {7, 1.5f, 4};
  timed = EffectiveTimedSettings(options);
  EXPECT_EQ(timed.NrSteps, OptionsRecordType::kMaxDelaySteps);
  EXPECT_EQ(timed.Steps[255], (TDelayStep{7, 1.5f, 4}));
  EXPECT_EQ(options.DelaysNrSteps, 300);  // the user's settings stay as they were

  // A step of no measurements after no delay still measures once and ends.
  TSimDevice& sim = AddSim("SIM0000001");
  SetSteps({{0, 0, 0}});
  Options().DelaysNrSteps = 0;
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  Run(50);
  EXPECT_EQ(m_NewData, 1);
  EXPECT_FALSE(m_Manager->Measuring());

  // A LIBS series of no measurements and no shots at an interval of 0 ms: one shot, one spectrum, over.
  Options().DelaysEnabled = false;
  Options().LibsOptions.Interval = 0;
  Options().LibsOptions.NrMeasurements = 0;
  Options().LibsOptions.NrAverages = 0;
  m_Manager->SetScanMode(kScanModeLibs);
  m_NewData = 0;
  m_MeasuringChanges = 0;
  m_Manager->Ask({TRunCommand::StartStop});
  Run(50);
  EXPECT_EQ(sim.m_ScansReceived, 1);  // counted from this start
  EXPECT_EQ(m_NewData, 1);
  EXPECT_FALSE(m_Manager->Measuring());
  EXPECT_FALSE(m_Manager->LibsTimerRunning());
  EXPECT_EQ(m_MeasuringChanges, 2);
}

// --- LIBS -------------------------------------------------------------------------------------------

TEST_F(DeviceManagerTimedTest, LibsSeriesOfThreeMeasurementsOfFourShots) {
  Plug("LIBS00001");
  m_Manager->UpdateDeviceList();
  ASSERT_EQ(m_Manager->DeviceCount(), 1);
  auto& board = static_cast<THWDevice&>(*m_Manager->GetDevice(0));
  int shots = 0;
  std::vector<double> shotValues;
  struct Counter {
    int* shots;
    std::vector<double>* values;
    THWDevice* board;
    void Shot(void*) {
      ++*shots;
      values->push_back(board->m_MeasData.Scans.at(0).at(1000));
    }
  } counter{&shots, &shotValues, &board};
  TDelegateList::AddNotify(board.OnDataReady, TNotifyEvent(&counter, &Counter::Shot));
  std::vector<double> averages;
  struct Averages {
    std::vector<double>* values;
    THWDevice* board;
    void NewData(void*, int32_t) { values->push_back(board->m_Spectrum.Scans.at(0).at(1000)); }
  } averaged{&averages, &board};
  TDelegateList::AddValue(m_Manager->OnNewData, TValueEvent(&averaged, &Averages::NewData));

  TLibsOptions& libs = Options().LibsOptions;
  libs.Enabled = true;
  libs.Mode = 0;
  libs.Interval = 100;
  libs.NrMeasurements = 3;
  libs.NrAverages = 4;
  m_Manager->SetScanMode(kScanModeLibs);
  m_Manager->Ask({TRunCommand::StartStop});
  EXPECT_TRUE(m_Manager->LibsTimerRunning());
  EXPECT_EQ(+board.m_DeviceConfig->m_MeasConfig.m_LaserDelay, 4800u);  // 100 us of a 48 MHz clock
  for (int shot = 1; shot <= 12; ++shot) {
    SCOPED_TRACE(shot);
    // Each shot waits for the timer: none comes before it.
    ASSERT_TRUE(PumpUntil([&] { return shots == shot && !m_Manager->IsMeasuring(); }));
    PumpFor(20);
    EXPECT_EQ(shots, shot);
    ASSERT_TRUE(m_Manager->Measuring());
    AdvanceClock(100);
  }
  ASSERT_TRUE(PumpUntil([&] { return !m_Manager->Measuring(); }));
  EXPECT_EQ(shots, 12);
  EXPECT_EQ(m_NewData, 3);
  EXPECT_EQ(m_MeasuringChanges, 2);
  EXPECT_FALSE(m_Manager->LibsTimerRunning());
  EXPECT_EQ(m_Manager->LibsState(), 0);
  EXPECT_EQ(+board.m_DeviceConfig->m_MeasConfig.m_LaserDelay, 0u);
  // Each spectrum is the average of its four shots.
  ASSERT_EQ(averages.size(), 3u);
  for (size_t m = 0; m < 3; ++m)
    EXPECT_DOUBLE_EQ(averages[m], std::accumulate(shotValues.begin() + 4 * m, shotValues.begin() + 4 * m + 4, 0.0) / 4)
        << m;
  EXPECT_EQ(board.m_Spectrum.ScanCount, 1u);
}

TEST_F(DeviceManagerTimedTest, AStopEndsALibsSeriesBetweenShots) {
  TSimDevice& sim = AddSim("SIM0000001");
  TLibsOptions& libs = Options().LibsOptions;
  libs.Enabled = true;
  libs.Mode = 0;
  libs.Interval = 100;
  libs.NrMeasurements = 3;
  libs.NrAverages = 4;
  m_Manager->SetScanMode(kScanModeLibs);
  for (bool toggle : {true, false}) {
    SCOPED_TRACE(toggle);
    m_Manager->Ask({TRunCommand::StartStop});
    Run(150);  // the first shot, then the second on the timer
    ASSERT_EQ(sim.m_ScansReceived, 2);
    ASSERT_TRUE(m_Manager->LibsTimerRunning());
    // Between shots only the timer runs; the toggle and a stop from elsewhere (a device error) end it.
    if (toggle)
      m_Manager->Ask({TRunCommand::StartStop});
    else
      m_Manager->Ask({TRunCommand::Stop});
    EXPECT_FALSE(m_Manager->LibsTimerRunning());
    EXPECT_FALSE(m_Manager->Measuring());
    Run(1000, 10);
    EXPECT_EQ(sim.m_ScansReceived, 2);
  }
}

// Auto Configure asked of a LIBS run in the interval between its shots, where the board rests: the run ends first, as
// a stop ends it (the series' delays, laser delay and width given back while the mode is still LIBS), and the
// auto-configure then measures continuously in a run of its own. Switched to continuous in the middle of the series,
// the run sat in its interval for good, and the next continuous run still sent the LIBS settings.
TEST_F(DeviceManagerTimedTest, AutoConfigureInALibsIntervalEndsTheSeriesFirst) {
  Plug("LIBS00002");
  m_Manager->UpdateDeviceList();
  ASSERT_EQ(m_Manager->DeviceCount(), 1);
  auto& board = static_cast<THWDevice&>(*m_Manager->GetDevice(0));
  TLibsOptions& libs = Options().LibsOptions;
  libs.Enabled = true;
  libs.Mode = 0;
  libs.Interval = 100;
  libs.NrMeasurements = 3;
  libs.NrAverages = 4;
  m_Manager->SetScanMode(kScanModeLibs);
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(PumpUntil([&] { return m_Manager->RunState() == TRunState::LibsInterval; }));
  ASSERT_EQ(+board.m_DeviceConfig->m_MeasConfig.m_LaserDelay, 4800u);

  m_Manager->Ask({TRunCommand::AutoConfigure});
  EXPECT_EQ(m_Manager->ScanMode(), kScanModeContinuous);
  EXPECT_FALSE(m_Manager->LibsTimerRunning());
  EXPECT_EQ(+board.m_DeviceConfig->m_MeasConfig.m_LaserDelay, 0u);
  EXPECT_EQ(+board.m_DeviceConfig->m_MeasConfig.m_IntegrationDelay, 0u);
  ASSERT_TRUE(m_Manager->RunUnderWay());
  // Its own run measures round after round, on no LIBS timer.
  const int shown = m_NewData;
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= shown + 3; }, 20000))
      << "no round in " << RunStateName(m_Manager->RunState());
  m_Manager->Ask({TRunCommand::Stop});
  EXPECT_FALSE(m_Manager->RunUnderWay());
  EXPECT_EQ(+board.m_DeviceConfig->m_MeasConfig.m_LaserDelay, 0u);
  EXPECT_EQ(+board.m_DeviceConfig->m_MeasConfig.m_LaserWidth, 0u);
}

// --- Merged automatic saves ---------------------------------------------------------------------------

std::vector<std::string> SerialsIn(const std::filesystem::path& file) {
  specarraytype spectra(1);
  TMergeGroupName group{};
  int count = 1;
  if (!TSpectrumFileIO::LoadSpectra(file.string(), spectra, group, count)) return {"unreadable"};
  std::vector<std::string> serials;
  for (int i = 0; i < count; ++i) serials.push_back(IdentitySerial(spectra[i].Identity));
  return serials;
}

TEST_F(DeviceManagerTimedTest, MergedSavesFollowTheDelaysAndReadBack) {
  struct Case {
    bool fast;
    std::vector<std::pair<int64_t, int32_t>> saves;
  };
  const Case cases[] = {
      {false, {{2000, 2}, {3500, 1}, {5000, 0}}},
      {true, {{100, 2}, {200, 1}, {300, 0}}},
  };
  // Ranges 200-500 nm, 450-800 nm (the channel) and 750-1100 nm form one chain.
  TSimDevice& a = AddSim("AAAAAAA001");
  TSimDevice& b = AddSim("BBBBBBB001");
  for (TSimDevice* sim : {&a, &b}) sim->SetIntegrationTime(100);
  a.SetWavelengthCoefficients({200, 300.0 / TSimDevice::kStopPixel, 0, 0, 0});
  b.SetWavelengthCoefficients({750, 350.0 / TSimDevice::kStopPixel, 0, 0, 0});
  auto* combiner = static_cast<TMultiplexerBase*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("COMB1"), nullptr, 0));
  combiner->SetCommonChannelCount(1);
  combiner->SetUseAllSelectableChannels(false);
  combiner->SetUsedChannelCount(1);
  combiner->SetCommonChannelDevice(0, &a);
  auto* channel = static_cast<TScopeDeviceBase*>(m_Manager->FindDeviceBySerial("AAAAAAAb01"));
  ASSERT_NE(channel, nullptr);
  for (TScopeDeviceBase* scope : {static_cast<TScopeDeviceBase*>(&a), static_cast<TScopeDeviceBase*>(&b), channel}) {
    scope->MergeGroupName = "G";
    scope->MergeEnabled = true;
  }
  const std::filesystem::path folder = m_Dir.path() / "auto";
  std::filesystem::create_directories(folder);
  Options().SavePeriodicallyFolder = folder.string() + "/";
  Options().SaveDelayBeforeFirst = 2.0f;
  Options().SaveDelayBetween = 1.5f;
  m_Manager->SetScanMode(kScanModeContinuous);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.fast);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove(entry.path());
    const int32_t last = channel->m_ActiveConfig.m_StopPixel;
    for (int32_t p = 0; p <= last; ++p) channel->m_MeasData.Wavelength[p] = 450 + 350.0 * p / last;
    Options().SaveAsFastAsPossible = c.fast;
    m_Manager->SetAutoSaveCount(3);
    m_Saves.clear();
    m_T0 = NowMs();
    m_Manager->Ask({TRunCommand::StartStop});
    ASSERT_TRUE(m_Manager->Measuring());
    Run(6000, 10);
    m_Manager->Ask({TRunCommand::StartStop});
    EXPECT_EQ(m_Saves, c.saves);
    // The user's delays stay as set, also when saving as fast as possible.
    EXPECT_FLOAT_EQ(Options().SaveDelayBeforeFirst, 2.0f);
    EXPECT_FLOAT_EQ(Options().SaveDelayBetween, 1.5f);

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".raw8") files.push_back(entry.path());
    ASSERT_EQ(files.size(), 3u);
    for (const auto& file : files) {
      SCOPED_TRACE(file.filename().string());
      EXPECT_EQ(file.filename().string().substr(0, 3), "log");
      specarraytype spectra(1);
      TMergeGroupName group{};
      int count = 1;
      ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(file.string(), spectra, group, count));
      // The two spectrometers; neither the channel nor the accessory.
      ASSERT_EQ(count, 2);
      EXPECT_EQ(IdentitySerial(spectra[0].Identity), "AAAAAAA001");
      EXPECT_EQ(IdentitySerial(spectra[1].Identity), "BBBBBBB001");
    }
  }
}

TEST_F(DeviceManagerTimedTest, AMixedListSavesTheGroupAndThePlainDevice) {
  // Two merged spectrometers beside one that saves by itself: the group's spectra must not be lost.
  TSimDevice& a = AddSim("AAAAAAA001");
  TSimDevice& b = AddSim("BBBBBBB001");
  TSimDevice& plain = AddSim("CCCCCCC001");
  for (TSimDevice* sim : {&a, &b, &plain}) sim->SetIntegrationTime(100);
  a.SetWavelengthCoefficients({200, 300.0 / TSimDevice::kStopPixel, 0, 0, 0});
  b.SetWavelengthCoefficients({450, 350.0 / TSimDevice::kStopPixel, 0, 0, 0});
  for (TSimDevice* sim : {&a, &b}) {
    sim->MergeGroupName = "G";
    sim->MergeEnabled = true;
  }
  const std::filesystem::path folder = m_Dir.path() / "auto";
  std::filesystem::create_directories(folder);
  Options().SavePeriodicallyFolder = folder.string() + "/";
  Options().SaveAsFastAsPossible = true;
  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->SetAutoSaveCount(2);
  m_T0 = NowMs();
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(m_Manager->Measuring());
  Run(2000, 10);
  m_Manager->Ask({TRunCommand::StartStop});

  int merged = 0, own = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    if (name.rfind("CCCCCCC001", 0) == 0) ++own;
    if (name.rfind("log", 0) != 0 || entry.path().extension() != ".raw8") continue;
    ++merged;
    EXPECT_EQ(SerialsIn(entry.path()), (std::vector<std::string>{"AAAAAAA001", "BBBBBBB001"}));
  }
  EXPECT_EQ(merged, 2);
  EXPECT_EQ(own, 2);
}

// Merged saves at one moment (the clock held): each takes the first name after the stamped one that
// nothing in the folder has, a link to nothing included, and replaces no file, the group's file of a name
// neither: a name whose group file is found there as the set is written goes to the next free name. With
// every name up to the highest number taken, nothing is written and the failure is said once.
TEST_F(DeviceManagerTimedTest, MergedSavesTakeTheNextFreeNameAndReplaceNothing) {
  for (const char* serial : {"AAAAAAA001", "BBBBBBB001"}) {
    TSimDevice& sim = AddSim(serial);
    sim.SetIntegrationTime(100);
    sim.MergeGroupName = "G";
    sim.MergeEnabled = true;
  }
  const std::filesystem::path folder = m_Dir.path() / "auto";
  Options().SavePeriodicallyFolder = folder.string() + "/";
  Options().SaveAsFastAsPossible = true;
  m_Manager->SetScanMode(kScanModeContinuous);
  SetWallClock([] {
    return *TryEncodeDateTime(
        {.Year = 2025, .Month = 6, .Day = 3, .Hour = 9, .Minute = 5, .Second = 2, .Millisecond = 123});
  });
  const std::string stem = "log090502123";
  const auto numbered = [&stem](int n) { return stem + (n > 0 ? "_" + std::to_string(n) : std::string()) + ".raw8"; };
  // The group file of a name: both sets are in group "G".
  const auto groupFile = [&stem](int n) {
    return stem + (n > 0 ? "_" + std::to_string(n) : std::string()) + "_G.raw8x";
  };
  struct TCase {
    const char* Name;
    int TakenUpTo;    // files of the stem and of its numbers up to this one are there beforehand
    bool Link;        // the next name a link to nothing
    int GroupFileOf;  // the group file of this name is there beforehand; -1: none
    std::vector<std::string> Written;
  };
  for (const TCase& c : {TCase{"a few taken, the next a link to nothing", 1, true, -1, {numbered(3), numbered(4)}},
                         TCase{"the group file of the first free name there", -1, false, 0, {numbered(1), numbered(2)}},
                         TCase{"every name taken", kHighestFreeNameNumber, false, -1, {}}}) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (int n = 0; n <= c.TakenUpTo; ++n) WriteBytes(folder / numbered(n), "kept");
    const std::filesystem::path link = folder / numbered(c.TakenUpTo + 1);
    if (c.Link) std::filesystem::create_symlink(m_Dir.path() / "gone.raw8", link);
    if (c.GroupFileOf >= 0) WriteBytes(folder / groupFile(c.GroupFileOf), "kept");
    m_Messages = std::make_shared<TRecordingMessageSink>();
    SetUserMessageSink(m_Messages);
    m_Manager->SetAutoSaveCount(2);
    m_Manager->Ask({TRunCommand::StartStop});
    ASSERT_TRUE(m_Manager->Measuring());
    Run(2000, 10);
    m_Manager->Ask({TRunCommand::StartStop});

    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() != ".raw8" || std::filesystem::is_symlink(entry.path())) continue;
      if (ReadBytes(entry.path()) == "kept") continue;
      written.push_back(name);
      EXPECT_EQ(SerialsIn(entry.path()), (std::vector<std::string>{"AAAAAAA001", "BBBBBBB001"})) << name;
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.Written);
    for (int n = 0; n <= c.TakenUpTo; ++n) EXPECT_EQ(ReadBytes(folder / numbered(n)), "kept") << n;
    if (c.Link) {
      EXPECT_TRUE(std::filesystem::is_symlink(link));
      EXPECT_FALSE(std::filesystem::exists(m_Dir.path() / "gone.raw8"));
    }
    if (c.GroupFileOf >= 0) {
      EXPECT_TRUE(ReadBytes(folder / groupFile(c.GroupFileOf)) == "kept") << "replaced";
    }
    // Each set written has its group's file beside it; none is left of a name the set did not get.
    std::vector<std::string> groupFiles;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".raw8x" && ReadBytes(entry.path()) != "kept")
        groupFiles.push_back(entry.path().filename().string());
    std::sort(groupFiles.begin(), groupFiles.end());
    std::vector<std::string> expectedGroupFiles;
    for (const std::string& file : c.Written)
      expectedGroupFiles.push_back(file.substr(0, file.size() - std::string(".raw8").size()) + "_G.raw8x");
    EXPECT_EQ(groupFiles, expectedGroupFiles);
    std::vector<std::string> failures;
    for (const TimedMessage& note : m_Messages->TimedMessages())
      if (note.Text.find("Automatic saving failed") != std::string::npos) failures.push_back(note.Text);
    EXPECT_EQ(failures.size(), c.Written.empty() ? 1u : 0u);
    if (!failures.empty()) {
      EXPECT_NE(failures[0].find("No free file name"), std::string::npos) << failures[0];
    }
  }
  SetWallClock(nullptr);
}

TEST_F(DeviceManagerTimedTest, SingleModeRestartsUntilTheDevicesSavedTheCount) {
  AddSim("SIM0000001");
  const std::filesystem::path folder = m_Dir.path() / "auto";
  std::filesystem::create_directories(folder);
  Options().SavePeriodicallyFolder = folder.string() + "/";
  Options().SaveAsFastAsPossible = true;
  m_Manager->SetScanMode(kScanModeSingle);
  m_Manager->SetAutoSaveCount(3);
  m_Saves.clear();
  m_T0 = NowMs();
  m_Manager->Ask({TRunCommand::StartStop});
  Run(100);
  // The count follows the device's saves down to 0, and the run ends with it.
  std::vector<int32_t> counts;
  for (const auto& save : m_Saves) counts.push_back(save.second);
  EXPECT_EQ(counts, (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(m_Manager->AutoSaveCount(), 0);
  EXPECT_EQ(m_NewData, 3);
  EXPECT_FALSE(m_Manager->Measuring());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 3);
}

TEST_F(DeviceManagerTimedTest, SingleModeWithMergedSavesEndsWithTheLastSave) {
  for (const char* serial : {"AAAAAAA001", "BBBBBBB001"}) {
    TSimDevice& sim = AddSim(serial);
    sim.MergeGroupName = "G";
    sim.MergeEnabled = true;
  }
  const std::filesystem::path folder = m_Dir.path() / "auto";
  std::filesystem::create_directories(folder);
  Options().SavePeriodicallyFolder = folder.string() + "/";
  Options().SaveAsFastAsPossible = true;
  m_Manager->SetScanMode(kScanModeSingle);
  m_Manager->SetAutoSaveCount(2);
  m_Saves.clear();
  m_Manager->Ask({TRunCommand::StartStop});
  Run(100);
  std::vector<int32_t> counts;
  for (const auto& save : m_Saves) counts.push_back(save.second);
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(m_NewData, 2);
  EXPECT_FALSE(m_Manager->Measuring());
}

TEST_F(DeviceManagerTimedTest, WithOneDeviceNotMergedTheMergingOneIsSavedWithItsGroup) {
  TSimDevice& a = AddSim("AAAAAAA001");
  TSimDevice& b = AddSim("BBBBBBB001");
  a.SetIntegrationTime(100);
  b.SetIntegrationTime(100);
  a.MergeGroupName = b.MergeGroupName = "G";
  a.MergeEnabled = true;
  const std::filesystem::path folder = m_Dir.path() / "auto";
  std::filesystem::create_directories(folder);
  Options().SavePeriodicallyFolder = folder.string() + "/";
  Options().SaveAsFastAsPossible = true;
  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->SetAutoSaveCount(2);
  m_Manager->Ask({TRunCommand::StartStop});
  Run(1000, 10);
  m_Manager->Ask({TRunCommand::StartStop});
  int merged = 0, unmerged = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    if (name.rfind("log", 0) == 0 && entry.path().extension() == ".raw8") {
      ++merged;
      // The merging device is saved with its group, never beside it nor in place of its partner.
      EXPECT_EQ(SerialsIn(entry.path()), (std::vector<std::string>{"AAAAAAA001"}));
    }
    if (name.rfind("BBBBBBB001", 0) == 0) ++unmerged;
  }
  EXPECT_EQ(merged, 2);
  EXPECT_EQ(unmerged, 2);  // the device that does not merge saves on its own
}

// A group named beyond ASCII: the files carry it in Windows-1252 like every other text field, all ten
// characters of a ten-character name, and the group's file is named with it as typed.
TEST_F(DeviceManagerTimedTest, AGroupNameBeyondAsciiIsSavedInWindows1252) {
  const std::string groupName = "Grünwälder";  // ten characters, twelve UTF-8 bytes
  TSimDevice& a = AddSim("AAAAAAA001");
  TSimDevice& b = AddSim("BBBBBBB001");
  for (TSimDevice* sim : {&a, &b}) {
    sim->SetIntegrationTime(100);
    sim->MergeGroupName = groupName;
    sim->MergeEnabled = true;
  }
  const std::filesystem::path folder = m_Dir.path() / "auto";
  std::filesystem::create_directories(folder);
  Options().SavePeriodicallyFolder = folder.string() + "/";
  Options().SaveAsFastAsPossible = true;
  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->SetAutoSaveCount(1);
  m_Manager->Ask({TRunCommand::StartStop});
  Run(1000, 10);
  if (m_Manager->Measuring()) m_Manager->Ask({TRunCommand::StartStop});
  std::vector<std::filesystem::path> groupFiles;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".raw8x") groupFiles.push_back(entry.path());
  ASSERT_EQ(groupFiles.size(), 1u);
  const std::string name = groupFiles[0].filename().string();
  EXPECT_TRUE(IsValidUtf8(name)) << name;
  EXPECT_NE(name.find("_" + groupName + ".raw8x"), std::string::npos) << name;
  specarraytype spectra(2);
  TMergeGroupName group{};
  int count = 2;
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(groupFiles[0].string(), spectra, group, count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(group.data(), group.size()), Utf8ToWin1252(groupName));
}

TEST_F(DeviceManagerTimedTest, AMissingSaveFolderSwitchesSavingOff) {
  AddSim("SIM0000001");
  Options().SavePeriodicallyFolder = (m_Dir.path() / "missing").string() + "/";
  Services().AutoSaveSpectra = true;
  m_Manager->SetScanMode(kScanModeSingle);
  m_Manager->SetAutoSaveCount(2);
  m_Manager->Ask({TRunCommand::StartStop});
  EXPECT_FALSE(Services().AutoSaveSpectra);
  EXPECT_EQ(m_Manager->AutoSaveCount(), -1);
  ASSERT_EQ(UserMessages().size(), 1u);
  EXPECT_EQ(UserMessages()[0], "Unable to save spectrum data: the directory \"" + Options().SavePeriodicallyFolder +
                                   "\" does not exist.\rPeriodically saving data will be disabled.");
  Run(20);
  EXPECT_EQ(m_NewData, 1);  // measuring started all the same, one single round
  EXPECT_FALSE(std::filesystem::exists(m_Dir.path() / "missing"));
}

TEST_F(DeviceManagerTimedTest, ARefusedMergeCheckRestoresPowerSaving) {
  int restored = 0;
  m_Manager->RestorePowerSettings = [&] { ++restored; };
  double start = 200;
  for (const char* serial : {"MRG0000001", "MRG0000002"}) {
    TSimDevice& sim = AddSim(serial);
    sim.MergeGroupName = "G";
    sim.MergeEnabled = true;
    sim.SetWavelengthCoefficients({start, 0.1, 0, 0, 0});  // 200-361 nm and 900-1061 nm: a gap
    start = 900;
  }
  EXPECT_FALSE(m_Manager->Ask({TRunCommand::Start}));
  EXPECT_EQ(restored, 1);
  EXPECT_FALSE(m_Manager->Measuring());
}

// Two boards in one merge group, merging, automatic saving as fast as possible into `folder`.
std::vector<THWDevice*> MergedBoards(TDeviceManager& manager, OptionsRecordType& options,
                                     const std::filesystem::path& folder) {
  manager.UpdateDeviceList();
  std::vector<THWDevice*> boards;
  for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
    auto* board = static_cast<THWDevice*>(manager.GetDevice(i));
    board->MergeGroupName = "G";
    board->MergeEnabled = true;
    boards.push_back(board);
  }
  std::filesystem::create_directories(folder);
  options.SavePeriodicallyFolder = folder.string() + "/";
  options.SaveAsFastAsPossible = true;
  return boards;
}

std::vector<std::filesystem::path> MergedFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".raw8") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(DeviceManagerTimedTest, AMergedSaveValidatesEachResultOnce) {
  Plug("MERGEA001", "A");
  Plug("MERGEB001", "B");
  const std::filesystem::path folder = m_Dir.path() / "merged";
  std::vector<THWDevice*> boards = MergedBoards(*m_Manager, Options(), folder);
  ASSERT_EQ(boards.size(), 2u);
  // Every validation of the first board asks for its input actions; the input stays low.
  boards[0]->DigitalInOpts = {1, 0, 0};
  int validations = 0;
  struct Validations {
    int* count;
    void Check(void*, int32_t) { ++*count; }
  } counter{&validations};
  TDelegateList::AddValue(boards[0]->OnDigitalInputCheck, TValueEvent(&counter, &Validations::Check));
  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->SetAutoSaveCount(3);
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= 5; }));
  m_Manager->Ask({TRunCommand::StartStop});
  EXPECT_EQ(validations, m_NewData);
  EXPECT_EQ(MergedFiles(folder).size(), 3u);
}

TEST_F(DeviceManagerTimedTest, ALibsSeriesSavesItsAveragesMerged) {
  Plug("MERGEA001", "A");
  Plug("MERGEB001", "B");
  const std::filesystem::path folder = m_Dir.path() / "merged";
  std::vector<THWDevice*> boards = MergedBoards(*m_Manager, Options(), folder);
  ASSERT_EQ(boards.size(), 2u);
  std::vector<double> shots;
  struct Shots {
    std::vector<double>* values;
    THWDevice* board;
    void Shot(void*) { values->push_back(board->m_MeasData.Scans.at(0).at(1000)); }
  } recorder{&shots, boards[0]};
  TDelegateList::AddNotify(boards[0]->OnDataReady, TNotifyEvent(&recorder, &Shots::Shot));
  boards[0]->DigitalInOpts = {1, 0, 0};  // every validation asks for the input actions; the input is low
  int validations = 0;
  struct Validations {
    int* count;
    void Check(void*, int32_t) { ++*count; }
  } counter{&validations};
  TDelegateList::AddValue(boards[0]->OnDigitalInputCheck, TValueEvent(&counter, &Validations::Check));
  // Two boards, neither a master: no timer, every shot follows the last.
  TLibsOptions& libs = Options().LibsOptions;
  libs.Enabled = true;
  libs.Mode = 0;
  libs.NrMeasurements = 2;
  libs.NrAverages = 3;
  m_Manager->SetScanMode(kScanModeLibs);
  m_Manager->SetAutoSaveCount(2);
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(PumpUntil([&] { return !m_Manager->Measuring(); }));
  ASSERT_EQ(shots.size(), 6u);
  std::vector<double> averages;
  for (size_t m = 0; m < 2; ++m)
    averages.push_back(std::accumulate(shots.begin() + 3 * m, shots.begin() + 3 * m + 3, 0.0) / 3);
  EXPECT_EQ(validations, 0);  // a validation would put the last shot in the average's place
  const std::vector<std::filesystem::path> files = MergedFiles(folder);
  ASSERT_EQ(files.size(), 2u);
  // The saved spectra are the averages, not the last shot of each measurement.
  std::vector<double> saved;
  for (const auto& file : files) {
    specarraytype spectra(1);
    TMergeGroupName group{};
    int count = 1;
    ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(file.string(), spectra, group, count));
    ASSERT_EQ(count, 2);
    saved.push_back(spectra[0].Scope.at(1000));
  }
  std::sort(saved.begin(), saved.end());
  std::sort(averages.begin(), averages.end());
  for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(saved[i], averages[i], 1e-3 * std::max(1.0, averages[i])) << i;
}

// --- Drift correction at the round end -----------------------------------------------------------------

TEST_F(DeviceManagerTimedTest, TheRoundEndCorrectsDriftBeforeAnnouncingTheData) {
  TSimDevice& source = AddSim("SRC0000001");
  TSimDevice& target = AddSim("TGT0000001");
  TSimDevice& orphan = AddSim("ORP0000001");
  target.DriftSourceIdentity = "SRC0000001";
  orphan.DriftSourceIdentity = "GONE000001";
  std::vector<int> marks;
  struct Marks {
    std::vector<int>* marks;
    TSimDevice* target;
    TSimDevice* orphan;
    void NewData(void*, int32_t) {
      marks->push_back(target->m_Spectrum.Spare1);
      marks->push_back(orphan->m_Spectrum.Spare1);
    }
  } watch{&marks, &target, &orphan};
  TDelegateList::AddValue(m_Manager->OnNewData, TValueEvent(&watch, &Marks::NewData));
  m_Manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  Run(10);
  EXPECT_EQ(marks, (std::vector<int>{1, 0}));
  EXPECT_EQ(source.m_Spectrum.Spare1, 0);
}

// --- Digital-input actions ----------------------------------------------------------------------------

TEST_F(DeviceManagerTimedTest, AHighDarkInputSavesTheDeviceDark) {
  boardemu::BoardModel& model = Plug("INPUT0001").Board();
  m_Manager->UpdateDeviceList();
  auto& board = static_cast<THWDevice&>(*m_Manager->GetDevice(0));
  board.DigitalInOpts = {0, 0, 5};
  int darkEvents = 0;
  struct Darks {
    int* count;
    void Changed(void*) { ++*count; }
  } darks{&darkEvents};
  TDelegateList::AddNotify(board.OnDarkChanged, TNotifyEvent(&darks, &Darks::Changed));
  const std::filesystem::path darkFile = Settings() / "INPUT0001_Dark.Raw8";
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= 3; }));
  EXPECT_EQ(darkEvents, 0);  // low input: nothing
  // Held high: the dark is taken over its scans and stored, then taken again.
  model.SetDigitalInput(0, 1);
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(darkFile); }));
  ASSERT_TRUE(PumpUntil([&] { return darkEvents >= 4; }));
  m_Manager->Ask({TRunCommand::Stop});
  EXPECT_EQ(board.ReferenceState(), kReferenceNone);
}

TEST_F(DeviceManagerTimedTest, AMasterSavesItsSlavesSpectra) {
  boardemu::BoardModel& masterModel = Plug("MASTER001", "A master").Board();
  Plug("SLAVE0001", "B slave");
  m_Manager->UpdateDeviceList();
  ASSERT_EQ(m_Manager->DeviceCount(), 2);
  m_Manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  ASSERT_TRUE(PumpUntil([&] { return m_NewData == 1 && !m_Manager->Measuring(); }));

  const std::filesystem::path folder = m_Dir.path() / "inputs";
  Options().SavePeriodicallyFolder = folder.string() + "/";
  m_Manager->AssignMaster("MASTER001");
  auto& master = static_cast<THWDevice&>(*m_Manager->FindDeviceBySerial("MASTER001"));
  master.DigitalInOpts = {1, 0, 0};
  masterModel.SetDigitalInput(1, 1);
  TDelegateList::InvokeValue(master.OnDigitalInputCheck, &master, static_cast<int32_t>(master.DeviceId));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0].find("MASTER001"), std::string::npos);
  EXPECT_NE(names[1].find("SLAVE0001"), std::string::npos);

  // The input low: nothing more.
  masterModel.SetDigitalInput(1, 0);
  TDelegateList::InvokeValue(master.OnDigitalInputCheck, &master, static_cast<int32_t>(master.DeviceId));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
}

// A spectrum save a digital input asks for that cannot be made is said on screen, as the periodic save's
// failure is: no folder set, and a folder that cannot be made. The input stays high, so the save is asked
// for after every scan: each reason is said once, and again after a save went through.
TEST_F(DeviceManagerTimedTest, ASaveAnInputAsksForThatFailsIsSaidOnScreenOnce) {
  boardemu::BoardModel& model = Plug("INPUT0002", "Kept").Board();
  m_Manager->UpdateDeviceList();
  m_Manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  ASSERT_TRUE(PumpUntil([&] { return m_NewData == 1 && !m_Manager->Measuring(); }));
  auto& board = static_cast<THWDevice&>(*m_Manager->GetDevice(0));
  board.DigitalInOpts = {kActionSaveDeviceSpectrum, 0, 0};
  model.SetDigitalInput(1, 1);
  const auto check = [&] {
    TDelegateList::InvokeValue(board.OnDigitalInputCheck, &board, static_cast<int32_t>(board.DeviceId));
  };
  const auto failures = [&] {
    std::vector<std::string> said;
    for (const TimedMessage& note : m_Messages->TimedMessages())
      if (note.Text.rfind("Unable to save spectrum data: ", 0) == 0) said.push_back(note.Text);
    return said;
  };
  const std::filesystem::path good = m_Dir.path() / "inputs";
  struct TCase {
    const char* Name;
    std::string Folder;
    const char* Reason;  // in what is said
  };
  for (const TCase& c :
       {TCase{"no folder set", "", "no folder is set"},
        TCase{"a folder that cannot be made", (m_Dir.path() / "gone" / "auto").string() + "/", "does not exist"}}) {
    SCOPED_TRACE(c.Name);
    m_Messages = std::make_shared<TRecordingMessageSink>();
    SetUserMessageSink(m_Messages);
    Options().SavePeriodicallyFolder = c.Folder;
    for (int scan = 0; scan < 3; ++scan) check();
    std::vector<std::string> said = failures();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(c.Reason), std::string::npos) << said[0];
    EXPECT_TRUE(m_Messages->UserMessages().empty()) << "a box that waits, inside the delivery of a scan";

    // Saved again, then failing again: said again.
    std::filesystem::remove_all(good);
    Options().SavePeriodicallyFolder = good.string() + "/";
    check();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(good), std::filesystem::directory_iterator()), 1);
    Options().SavePeriodicallyFolder = c.Folder;
    check();
    check();
    EXPECT_EQ(failures().size(), 2u);
  }
}

}  // namespace
}  // namespace lumetra8::test
