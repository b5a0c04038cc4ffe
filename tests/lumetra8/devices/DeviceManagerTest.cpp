// The device manager: the device list built from the device library's enumeration (emulated USB bus),
// the simulated spectrometer, the multiplexer channels, and the measurement cycle over the list.
#include <gtest/gtest.h>

#include <chrono>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "support/RunInside.h"
#include "SharedSource/DebugLog.h"
#include "DeviceManagerTestSupport.h"
#include "SharedSource/GuiHelpers.h"
#include "devices/ErrorReport.h"
#include "devices/MultiplexChannel.h"
#include "devices/MuxDeviceBeamCombiner.h"
#include "devices/MuxDeviceFOM.h"
#include "protocol/CommandTable.h"
#include "protocol/MessageProtocol.h"
#include "SimulatedMotorBoard.h"
#include "support/WorkingFolder.h"

namespace lumetra8::test {
namespace {

// --- Device list -------------------------------------------------------------------------------------

TEST_F(DeviceManagerTest, DemoModeWithoutHardwareUntilABoardArrives) {
  m_Manager->UpdateDeviceList();
  EXPECT_EQ(m_Manager->DeviceCount(), 0);
  m_Manager->AddSimulatedDeviceIfEmpty();
  EXPECT_EQ(UserMessages(), std::vector<std::string>{"No spectrometers found, Lumetra will continue in demo mode."});
  ASSERT_EQ(m_Manager->DeviceCount(), 1);
  auto& sim = static_cast<TSimDevice&>(*m_Manager->GetDevice(0));
  EXPECT_EQ(sim.Kind, kDeviceKindSimulatedSpectrometer);
  EXPECT_EQ(sim.Serial(), "00000000");
  EXPECT_EQ(sim.GetFriendlyName(), "Simulated Device");
  EXPECT_TRUE(sim.IsActive());
  EXPECT_EQ(m_Manager->ColorSlotOf(sim), 0);
  EXPECT_EQ(sim.LineColor, kDeviceLineColors[0]);
  EXPECT_EQ(sim.PanelPos, 1);

  // The simulated device measures through the cycle.
  m_Manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  EXPECT_TRUE(m_Manager->Measuring());
  RunRounds(5);
  EXPECT_EQ(m_NewData, 1);
  EXPECT_FALSE(m_Manager->Measuring());
  EXPECT_EQ(m_MeasuringChanges, 2);
  EXPECT_NEAR(sim.m_Spectrum.Scans.at(0)[807], 2730, 10);

  // A board plugged in: the simulated device makes way for it, and the board measures.
  Plug("BOARD0001");
  m_Manager->UpdateDeviceList();
  EXPECT_EQ(UserMessages().back(), "Spectrometer found, demo mode will be stopped.");
  ASSERT_EQ(Serials(), std::vector<std::string>{"BOARD0001"});
  TDeviceBase* board = m_Manager->GetDevice(0);
  EXPECT_EQ(board->Kind, kDeviceKindLibrarySpectrometer);
  EXPECT_TRUE(board->IsActive());
  EXPECT_EQ(m_Manager->ColorSlotOf(*board), 1);  // added while the simulated device still held slot 0
  EXPECT_EQ(
      m_Manager->AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, MakeIdentity("SIMX"), nullptr, 0)->IsSpectrometer,
      true);
  EXPECT_EQ(m_Manager->ColorSlotOf(*m_Manager->FindDeviceBySerial("SIMX")), 0);  // the freed slot is taken again
  TDeviceBase* extra = m_Manager->FindDeviceBySerial("SIMX");
  m_Manager->DeleteDeviceAndSort(extra);
  m_NewData = 0;
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  ASSERT_TRUE(PumpUntil([&] { return m_NewData == 1 && !m_Manager->Measuring(); }));
}

TEST_F(DeviceManagerTest, ReenumerationKeepsObjectsAndUnplugDeletes) {
  Plug("SERB", "beta");
  auto& unplugged = Plug("SERA", "Alpha");
  Plug("SERC", "");
  m_Manager->UpdateDeviceList();
  // Friendly-name order ignoring case; a nameless board shows its serial.
  const std::vector<std::string> first = Serials();
  ASSERT_EQ(first.size(), 3u);
  TDeviceBase* a = m_Manager->FindDeviceBySerial("SERA");
  ASSERT_NE(a, nullptr);
  TDeviceBase* b = m_Manager->FindDeviceBySerial("SERB");
  static_cast<TScopeDeviceBase*>(a)->SetIntegrationTime(12);

  m_Manager->UpdateDeviceList();
  EXPECT_EQ(Serials(), first);
  EXPECT_EQ(m_Manager->FindDeviceBySerial("SERA"), a);
  EXPECT_EQ(m_Manager->FindDeviceBySerial("SERB"), b);
  EXPECT_FLOAT_EQ(static_cast<TScopeDeviceBase*>(a)->GetIntegrationTime(), 12);
  EXPECT_EQ(m_Manager->FindDeviceById(a->DeviceId), a);
  EXPECT_EQ(m_Manager->FindDeviceBySerial("NOPE"), nullptr);

  m_Bus->Unplug(unplugged);
  m_Manager->UpdateDeviceList();
  EXPECT_EQ(m_Manager->FindDeviceBySerial("SERA"), nullptr);
  EXPECT_EQ(m_Manager->DeviceCount(), 2);
  EXPECT_EQ(m_Manager->FindDeviceBySerial("SERB"), b);
}

// A spectrometer lost between discovery and activation: said with its name and the library's reason,
// never compared with the stored calibration, kept listed (no demo mode) without writing over its
// stored settings, and activated once it answers again.
TEST_F(DeviceManagerTest, ASpectrometerThatWillNotActivateIsSaidAndKeptWithItsSettings) {
  usbemu::EmulatedUsbDevice& usb = Plug("LOST00001", "Lost board");
  m_Manager->UpdateDeviceList();
  auto* first = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial("LOST00001"));
  ASSERT_TRUE(first != nullptr && first->IsActive());
  first->SetIntegrationTime(123);
  first->SaveToDeviceList(true);
  m_Bus->Unplug(usb);
  m_Manager->UpdateDeviceList();
  ASSERT_EQ(m_Manager->DeviceCount(), 0);

  TDeviceBase* lost = m_Manager->AddDeviceAndUpdate(kDeviceKindLibrarySpectrometer,
                                                    MakeIdentity("LOST00001", "Lost board"), nullptr, 0);
  ASSERT_NE(lost, nullptr);
  EXPECT_FALSE(lost->IsActive());
  m_Manager->ReloadDeviceSettings();
  for (const std::string& message : UserMessages())
    EXPECT_EQ(message.find("do not match"), std::string::npos) << message;
  const auto said = std::find_if(Services().IssueLog.begin(), Services().IssueLog.end(), [](const std::string& line) {
    return line.find("Lost board") != std::string::npos && line.find("OSP_Activate") != std::string::npos;
  });
  EXPECT_NE(said, Services().IssueLog.end());

  m_Manager->UpdateDeviceList();
  m_Manager->AddSimulatedDeviceIfEmpty();
  EXPECT_EQ(Serials(), std::vector<std::string>{"LOST00001"});
  EXPECT_FALSE(lost->IsActive());
  EXPECT_EQ(m_Manager->SaveAllDeviceSettings(true), "");

  Plug("LOST00001", "Lost board");
  m_Manager->UpdateDeviceList();
  EXPECT_EQ(m_Manager->FindDeviceBySerial("LOST00001"), lost);
  ASSERT_TRUE(lost->IsActive());
  EXPECT_FLOAT_EQ(static_cast<TScopeDeviceBase*>(lost)->GetIntegrationTime(), 123);
}

TEST_F(DeviceManagerTest, NoInterfaceFindsNothing) {
  Plug("BOARD0001");
  Services().OptionsValue.CommInterfaceOption = 5;
  m_Manager->UpdateDeviceList();
  EXPECT_EQ(m_Manager->DeviceCount(), 0);
}

// --- Multiplexer channels ----------------------------------------------------------------------------

TEST_F(DeviceManagerTest, ChannelsOfABoundSpectrometer) {
  TSimDevice& spectrometer = AddSim("1234567890");
  auto* combiner = static_cast<TMultiplexerBase*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("COMB1"), nullptr, 0));
  ASSERT_NE(combiner, nullptr);
  combiner->SetCommonChannelCount(2);
  combiner->SetUseAllSelectableChannels(false);
  combiner->SetUsedChannelCount(3);
  combiner->SetCommonChannelDevice(0, &spectrometer);
  for (const char* serial : {"1234567b01", "1234567b02", "1234567b03"}) {
    auto* channel = dynamic_cast<TMultiplexChannel*>(m_Manager->FindDeviceBySerial(serial));
    ASSERT_NE(channel, nullptr) << serial;
    EXPECT_EQ(channel->PhysicalDevice(), &spectrometer);
    EXPECT_EQ(channel->Multiplexer, combiner);
  }
  EXPECT_EQ(m_Manager->FindDeviceBySerial("1234567b04"), nullptr);
  EXPECT_TRUE(spectrometer.Multiplexed);
  const int32_t count = m_Manager->DeviceCount();
  // The same spectrometer on a second common channel: no duplicates.
  combiner->SetCommonChannelDevice(1, &spectrometer);
  EXPECT_EQ(m_Manager->DeviceCount(), count);

  // Deleting the switch deletes its channels at once.
  TDeviceBase* doomed = combiner;
  m_Manager->DeleteDeviceAndSort(doomed);
  EXPECT_EQ(doomed, nullptr);
  EXPECT_EQ(Serials(), std::vector<std::string>{"1234567890"});
  EXPECT_FALSE(spectrometer.Multiplexed);
}

TEST_F(DeviceManagerTest, ADeletedSpectrometerIsReleasedByEveryMultiplexer) {
  TSimDevice& spectrometer = AddSim("1234567890");
  std::vector<TMultiplexerBase*> combiners;
  for (const char* serial : {"COMB1", "COMB2"}) {
    auto* combiner = static_cast<TMultiplexerBase*>(
        m_Manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity(serial), nullptr, 0));
    combiner->SetCommonChannelCount(1);
    combiner->SetCommonChannelDevice(0, &spectrometer);
    combiners.push_back(combiner);
  }
  TDeviceBase* doomed = &spectrometer;
  m_Manager->DeleteDeviceAndSort(doomed);
  for (TMultiplexerBase* combiner : combiners) {
    EXPECT_EQ(combiner->GetCommonChannelDevice(0), nullptr);
    EXPECT_EQ(combiner->CommonChannelSerial(0), "1234567890");  // kept for the spectrometer's return
  }
  // Its channels went with it; the rebuild finds nothing to bind.
  m_Manager->UpdateMultiplexedList();
  EXPECT_EQ(Serials(), (std::vector<std::string>{"COMB1", "COMB2"}));
  // Back again: bound and given channels once more.
  TSimDevice& back = AddSim("1234567890");
  EXPECT_EQ(combiners[0]->GetCommonChannelDevice(0), &back);
  EXPECT_NE(m_Manager->FindDeviceBySerial("1234567b01"), nullptr);
}

TEST_F(DeviceManagerTest, BeamSplitterMakesNoChannels) {
  TSimDevice& spectrometer = AddSim("1234567890");
  auto* splitter = static_cast<TMultiplexerBase*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindBeamSplitter, MakeIdentity("SPLIT1"), nullptr, 0));
  ASSERT_NE(splitter, nullptr);
  splitter->SetCommonChannelCount(1);
  splitter->SetCommonChannelDevice(0, &spectrometer);
  EXPECT_EQ(m_Manager->DeviceCount(), 2);
  EXPECT_FALSE(spectrometer.Multiplexed);
  EXPECT_EQ(m_Manager->FindMultiplexerOf(spectrometer), splitter);
}

TEST_F(DeviceManagerTest, CollidingChannelSerialsAreRefusedOnce) {
  TSimDevice& first = AddSim("ABCDEFG001");
  AddSim("ABCDEFG002");
  TSimDevice& shortSerial = AddSim("SHORT");
  auto* combiner = static_cast<TMultiplexerBase*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("COMB1"), nullptr, 0));
  combiner->SetCommonChannelCount(2);
  combiner->SetUseAllSelectableChannels(false);
  combiner->SetUsedChannelCount(2);
  combiner->SetCommonChannelDevice(0, &first);
  combiner->SetCommonChannelDevice(1, &shortSerial);
  EXPECT_EQ(m_Manager->DeviceCount(), 4);  // no channel at all
  const std::vector<std::string> expected{
      "The multiplexer channels of ABCDEFG001 are not created: its serial number is too short or shares its first 7 "
      "characters with ABCDEFG002.",
      "The multiplexer channels of SHORT are not created: its serial number is too short or shares its first 7 "
      "characters with SHORT."};
  EXPECT_EQ(UserMessages(), expected);
  m_Manager->RebuildMultiplexChannels();  // later rebuilds only log
  EXPECT_EQ(UserMessages(), expected);
  EXPECT_EQ(m_Manager->DeviceCount(), 4);
}

// --- Measurement cycle -------------------------------------------------------------------------------

TEST_F(DeviceManagerTest, SingleRoundWaitsForEveryDevice) {
  TSimDevice& fast = AddSim("SIM0000001");
  TSimDevice& slow = AddSim("SIM0000002");
  slow.SetIntegrationTime(10);
  m_Manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  EXPECT_EQ(m_Manager->Pending(), 2);
  RunRounds(5);
  EXPECT_EQ(fast.m_ScansReceived, 1);
  EXPECT_EQ(m_NewData, 0);  // the round waits for the slow device
  RunRounds(10);
  EXPECT_EQ(m_NewData, 1);
  EXPECT_FALSE(m_Manager->Measuring());
  EXPECT_EQ(m_MeasuringChanges, 2);
  RunRounds(20);
  EXPECT_EQ(m_NewData, 1);
}

TEST_F(DeviceManagerTest, ContinuousRestartsUntilStopAndALateResultIsSilent) {
  TSimDevice& sim = AddSim("SIM0000001");
  sim.SetIntegrationTime(10);
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  RunRounds(35);
  EXPECT_EQ(m_NewData, 3);
  EXPECT_TRUE(m_Manager->Measuring());
  m_Manager->Ask({TRunCommand::Stop});
  EXPECT_FALSE(m_Manager->Measuring());
  EXPECT_EQ(m_MeasuringChanges, 2);
  RunRounds(30);
  EXPECT_EQ(m_NewData, 3);
  TDelegateList::InvokeNotify(sim.OnDataReady, &sim);  // a result that arrives after the stop
  EXPECT_EQ(m_NewData, 3);
  EXPECT_EQ(m_MeasuringChanges, 2);
}

TEST_F(DeviceManagerTest, StoreToRamModesStopAfterOneRound) {
  for (int32_t mode : {kScanModeStoreToRam, kScanModeDynamicStoreToRam}) {
    SCOPED_TRACE(mode);
    m_NewData = 0;
    TSimDevice& sim = AddSim("SIM000000" + std::to_string(-mode));
    sim.StoreToRamSize = 3;
    m_Manager->SetScanMode(mode);
    ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
    RunRounds(20);
    EXPECT_EQ(m_NewData, 1);
    EXPECT_FALSE(m_Manager->Measuring());
    EXPECT_EQ(sim.m_Spectrum.ScanCount, 3u);
  }
}

TEST_F(DeviceManagerTest, ErrorsStopByCode) {
  struct Case {
    int32_t code;
    bool stops;
    bool deactivates;
  };
  // The library's -6 is a time-out of any call and is only shown; an interruption that waited in vain
  // (the program's own code) stops all devices.
  const Case cases[] = {{-16, true, true},
                        {-3, true, true},
                        {-11, true, false},
                        {-6, false, false},
                        {-5, false, false},
                        {-40, true, false},
                        {kErrorInterruptTimedOut, true, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TSimDevice& failing = AddSim("ERR" + std::to_string(n++));
    TSimDevice& other = AddSim("OTH" + std::to_string(n++));
    m_Manager->SetScanMode(kScanModeContinuous);
    ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
    failing.RaiseError(c.code, "OSP_SetPrescanMode");
    EXPECT_EQ(m_Manager->Measuring(), !c.stops);
    EXPECT_EQ(failing.IsActive(), !c.deactivates);
    EXPECT_TRUE(other.IsActive());
    TDeviceManagerInside::StopUntold(*m_Manager);
    for (TDeviceBase* d : {static_cast<TDeviceBase*>(&failing), static_cast<TDeviceBase*>(&other)})
      m_Manager->DeleteDeviceAndSort(d);
  }
}

// The program's time-out code lies outside the library's codes and has a text of its own.
TEST_F(DeviceManagerTest, TheInterruptTimeOutHasACodeOfItsOwn) {
  for (int32_t library : {0,   -1,  -2,  -3,  -4,  -5,  -6,  -7,  -8,  -9,  -10, -11, -12, -13,
                          -14, -15, -16, -17, -18, -19, -20, -21, -22, -24, -25, -26, -27, -31})
    EXPECT_NE(kErrorInterruptTimedOut, library);
  EXPECT_FALSE(DeviceErrorMessage(kErrorInterruptTimedOut).empty());
}

// The program's own codes each mean one thing: the error log and the error dialog tell them by number, beside
// every code the device library and the motor library return.
TEST_F(DeviceManagerTest, TheProgramsOwnCodesAreEachItsOwn) {
  const std::vector<int32_t> own{-40, kErrorInterruptTimedOut, kErrorStepNotReached, kErrorNoStepReached,
                                 kErrorListKeptGrowing};
  std::vector<int32_t> library{-1,  -2,  -3,  -4,  -5,  -6,  -7,  -8,  -9,  -10, -11, -12, -13, -14,
                               -15, -16, -17, -18, -19, -20, -21, -22, -24, -25, -26, -27, -31, -99};
  for (int32_t motor = -50; motor >= -61; --motor) library.push_back(motor);
  for (std::size_t i = 0; i < own.size(); ++i) {
    SCOPED_TRACE(own[i]);
    EXPECT_LT(own[i], 0);
    for (std::size_t j = i + 1; j < own.size(); ++j) EXPECT_NE(own[i], own[j]);
    EXPECT_EQ(std::count(library.begin(), library.end(), own[i]), 0);
  }
  // A search the growing list ended is told in words of its own: the device errors' table has nothing under
  // its code, least of all the text of an accessory's step.
  EXPECT_EQ(DeviceErrorMessage(kErrorListKeptGrowing), kErrorNameNotFound);
}

// A restart after an interruption gives every active plain spectrometer 5 ms before the next round.
TEST_F(DeviceManagerTest, RestartPausesForEveryActiveSpectrometer) {
  for (const char* serial : {"RST1", "RST2", "RST3"}) AddSim(serial);
  // Stopped meanwhile: the pause comes all the same, no round follows.
  TDeviceManagerInside::StopUntold(*m_Manager);
  const auto start = std::chrono::steady_clock::now();
  TDeviceManagerInside::Restart(*m_Manager);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
  EXPECT_FALSE(m_Manager->Measuring());
}

TEST_F(DeviceManagerTest, MergeGroupRanges) {
  struct Case {
    std::vector<std::pair<double, double>> ranges;
    bool valid;
  };
  const Case cases[] = {
      {{{200, 500}, {450, 800}, {750, 1100}}, true},
      {{{750, 1100}, {200, 500}, {450, 800}}, true},
      {{{200, 500}, {450, 800}, {480, 1100}}, false},
      {{{200, 500}, {550, 800}}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    std::vector<TSimDevice*> members;
    for (const auto& [low, high] : c.ranges) {
      TSimDevice& sim = AddSim("MRG" + std::to_string(n++));
      const int32_t last = sim.m_ActiveConfig.m_StopPixel;
      for (int32_t p = 0; p <= last; ++p) sim.m_MeasData.Wavelength[p] = low + (high - low) * p / last;
      sim.MergeGroupName = "G";
      sim.MergeEnabled = true;
      members.push_back(&sim);
    }
    const size_t before = UserMessages().size();
    EXPECT_EQ(m_Manager->CheckMergeGroups(), c.valid);
    EXPECT_EQ(UserMessages().size(), before + (c.valid ? 0 : 1));
    if (!c.valid) {
      EXPECT_FALSE(m_Manager->Ask({TRunCommand::Start}));
    }
    for (TSimDevice* sim : members) {
      TDeviceBase* d = sim;
      m_Manager->DeleteDeviceAndSort(d);
    }
  }
}

TEST_F(DeviceManagerTest, SaveAllDarkOpensTheShuttersAfterTheLastDark) {
  boardemu::BoardModel& boardA = Plug("DARKA", "A").Board();
  boardemu::BoardModel& boardB = Plug("DARKB", "B").Board();
  m_Manager->UpdateDeviceList();
  ASSERT_EQ(m_Manager->DeviceCount(), 2);
  for (int32_t i = 0; i < 2; ++i) static_cast<TScopeDeviceBase*>(m_Manager->GetDevice(i))->ShutTriggerOnSaveDark = true;
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  m_Manager->Ask({TRunCommand::SaveDark});
  EXPECT_TRUE(UserMessages().empty());  // measuring: no reminder
  EXPECT_EQ(m_Manager->PendingDarks(), 2);
  bool openedEarly = false;
  ASSERT_TRUE(PumpUntil([&] {
    if (m_Manager->PendingDarks() > 0 && (boardA.DigitalOutput(3) != 0 || boardB.DigitalOutput(3) != 0))
      openedEarly = true;
    return m_Manager->PendingDarks() == 0;
  }));
  EXPECT_FALSE(openedEarly);
  EXPECT_EQ(boardA.DigitalOutput(3), 1);
  EXPECT_EQ(boardB.DigitalOutput(3), 1);
  for (int32_t i = 0; i < 2; ++i)
    EXPECT_EQ(static_cast<TScopeDeviceBase*>(m_Manager->GetDevice(i))->DarkState(), kDarkSaved);
  m_Manager->Ask({TRunCommand::Stop});
}

TEST_F(DeviceManagerTest, AChannelIsCountedOnceAndValidatedAfterItsSpectrometer) {
  TSimDevice& spectrometer = AddSim("1234567890");
  auto* combiner = static_cast<TMultiplexerBase*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("COMB1"), nullptr, 0));
  combiner->SetCommonChannelCount(1);
  combiner->SetUseAllSelectableChannels(false);
  combiner->SetUsedChannelCount(3);
  combiner->SetCommonChannelDevice(0, &spectrometer);
  ASSERT_EQ(m_Manager->DeviceCount(), 5);
  m_Manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  EXPECT_EQ(m_Manager->Pending(), 1);
  RunRounds(5);
  EXPECT_EQ(m_NewData, 1);
  EXPECT_FALSE(m_Manager->Measuring());
  EXPECT_NEAR(spectrometer.m_Spectrum.Scans.at(0)[807], 2730, 10);
}

// After a round only the channel the multiplexer stands on has a new result: the application manager
// hands on new results only, so the other channels' earlier spectra are not taken for new ones (a
// history channel would record them again at every round).
TEST_F(DeviceManagerTest, OnlyTheChannelTheMultiplexerStandsOnHasANewResult) {
  platform::SetClock(std::make_shared<platform::ScaledClock>(25));
  const support::WorkingFolder workingFolder(m_Dir.path());
  ASSERT_TRUE(Sim().Configure(MakeBoard(phidget22sim::Board::Single, 0, 0)));
  TSimDevice& spectrometer = AddSim("1234567890");
  auto* fom = static_cast<TMuxDeviceFOM*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindMotorMultiplexer, MakeIdentity("FOM0000001"), nullptr, 0));
  ASSERT_NE(fom, nullptr);
  ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return fom->IsActive() && !fom->IsMoving(); }, 60000));
  fom->SetUseAllSelectableChannels(false);
  fom->SetUsedChannelCount(3);
  fom->SetCommonChannelDevice(0, &spectrometer);
  std::vector<TMultiplexChannel*> channels;
  for (int32_t i = 0; i < m_Manager->DeviceCount(); ++i)
    if (auto* channel = dynamic_cast<TMultiplexChannel*>(m_Manager->GetDevice(i))) channels.push_back(channel);
  ASSERT_EQ(channels.size(), 3u);
  m_Manager->SetScanMode(kScanModeSingle);
  for (int32_t position : {1, 3}) {
    SCOPED_TRACE(position);
    fom->SetCurrentChannel(position);
    ASSERT_EQ(fom->CurrentPosition(), position);
    const int before = m_NewData;
    ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
    ASSERT_TRUE(PumpUntil([&] { return m_NewData == before + 1 && !m_Manager->Measuring(); }));
    EXPECT_TRUE(spectrometer.m_ResultIsNew);
    for (TMultiplexChannel* channel : channels)
      EXPECT_EQ(channel->m_ResultIsNew, channel->ChannelPosition == position) << channel->Serial();
  }
}

TEST_F(DeviceManagerTest, ShutterOpenWhileMeasuringInSingleMode) {
  boardemu::BoardModel& board = Plug("SHUT1").Board();
  m_Manager->UpdateDeviceList();
  ASSERT_EQ(m_Manager->DeviceCount(), 1);
  static_cast<TScopeDeviceBase*>(m_Manager->GetDevice(0))->ShutExceptWhenMeasuring = true;
  m_Manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  EXPECT_EQ(board.DigitalOutput(3), 1);
  // Open from before its settle to the end of the scan.
  ASSERT_TRUE(PumpUntil([&] {
    RunRounds(1);
    return m_NewData == 1 && !m_Manager->Measuring();
  }));
  EXPECT_EQ(board.DigitalOutput(3), 0);
}

// The board's scan is on its way (sent, its result not yet handled) when the user stops, and starts
// again before the late result is handled: the new start measures on, round after round.
TEST_F(DeviceManagerTest, AStartRightAfterAStopWithAScanOnItsWayMeasuresOn) {
  boardemu::BoardOptions options = quorix::test::Board(Variant::Usb4200, "LATE1", 2048);
  options.scanPeriod = std::chrono::milliseconds(200);
  boardemu::BoardModel& board = m_Bus->Plug(std::move(options)).Board();
  m_Manager->UpdateDeviceList();
  ASSERT_EQ(m_Manager->DeviceCount(), 1);
  auto* device = dynamic_cast<THWDevice*>(m_Manager->GetDevice(0));
  ASSERT_NE(device, nullptr);
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= 1 && device->Measuring(); }, 30000));
  // A scan is outstanding. Without handling events, wait until the board has sent it: its result
  // then waits in the queue while the user stops and starts again.
  const int sent = board.ScansSent();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (board.ScansSent() == sent && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(board.ScansSent(), sent);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_FALSE(m_Manager->Measuring());
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(m_Manager->Measuring());
  const int before = m_NewData;
  EXPECT_TRUE(PumpUntil([&] { return m_NewData >= before + 3; }, 20000));
  m_Manager->Ask({TRunCommand::Stop});
  for (const std::string& message : UserMessages()) ADD_FAILURE() << message;
}

TEST_F(DeviceManagerTest, ExitWithoutAManagerOnlyLogs) {
  m_Manager.reset();
  EXPECT_FALSE(HasDeviceManager());
  ExitDeviceManager();
  EXPECT_FALSE(HasDeviceManager());
  TDeviceManager& made = GetDeviceManager();
  EXPECT_TRUE(HasDeviceManager());
  EXPECT_EQ(&GetDeviceManager(), &made);
  ExitDeviceManager();
  EXPECT_FALSE(HasDeviceManager());
}

// --- Channels and synchronisation over real boards -----------------------------------------------------

TEST_F(DeviceManagerTest, AnUnpluggedBoardTakesItsChannels) {
  usbemu::EmulatedUsbDevice& usb = Plug("123456789", "Board");
  // A second board stays: the library keeps its last board listed once the bus is empty.
  Plug("OTHER0001", "Other");
  m_Manager->UpdateDeviceList();
  TDeviceBase* board = m_Manager->FindDeviceBySerial("123456789");
  ASSERT_NE(board, nullptr);
  auto* combiner = static_cast<TMultiplexerBase*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("COMB1"), nullptr, 0));
  combiner->SetCommonChannelCount(1);
  combiner->SetUseAllSelectableChannels(false);
  combiner->SetUsedChannelCount(2);
  combiner->SetCommonChannelDevice(0, static_cast<TScopeDeviceBase*>(board));
  ASSERT_EQ(Serials(), (std::vector<std::string>{"123456789", "OTHER0001", "COMB1", "1234567b01", "1234567b02"}));

  m_Bus->Unplug(usb);
  m_Manager->UpdateDeviceList();
  EXPECT_EQ(Serials(), (std::vector<std::string>{"OTHER0001", "COMB1"}));
  EXPECT_EQ(combiner->GetCommonChannelDevice(0), nullptr);
}

TEST_F(DeviceManagerTest, MotorisedMultiplexerChannelsAreNamedAfterTheSpectrometer) {
  // The motor library and its simulated board run on a scaled clock of their own.
  platform::SetClock(std::make_shared<platform::ScaledClock>(25));
  // The motor library works in the test's folder.
  const support::WorkingFolder workingFolder(m_Dir.path());
  ASSERT_TRUE(Sim().Configure(MakeBoard(phidget22sim::Board::Single, 0, 0)));
  TSimDevice& spectrometer = AddSim("1234567890");
  auto* fom = static_cast<TMuxDeviceFOM*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindMotorMultiplexer, MakeIdentity("FOM0000001"), nullptr, 0));
  ASSERT_NE(fom, nullptr);
  // The activation ends either way: the motor referenced and at rest, or the error the device reports.
  struct TErrors {
    void Error(void*, int32_t code, const std::string& text) { Texts.push_back(std::to_string(code) + ": " + text); }
    std::vector<std::string> Texts;
  } errors;
  TDelegateList::Add(fom->OnError, TErrorEvent(&errors, &TErrors::Error));
  const bool ended = WaitProcessingMessagesUntil(
      [&] { return (fom->IsActive() && !fom->IsMoving()) || !errors.Texts.empty(); }, 60000);
  TDelegateList::Remove(fom->OnError, TErrorEvent(&errors, &TErrors::Error));
  ASSERT_TRUE(ended) << "the activation neither ended nor failed";
  ASSERT_EQ(errors.Texts, std::vector<std::string>{});
  fom->SetUseAllSelectableChannels(false);
  fom->SetUsedChannelCount(3);
  fom->SetCommonChannelDevice(0, &spectrometer);
  EXPECT_EQ(Serials(),
            (std::vector<std::string>{"1234567890", "FOM0000001", "1234567m01", "1234567m02", "1234567m03"}));
  EXPECT_TRUE(spectrometer.Multiplexed);
  auto* channel = static_cast<TMultiplexChannel*>(m_Manager->FindDeviceBySerial("1234567m02"));
  EXPECT_EQ(channel->Multiplexer, fom);
  EXPECT_EQ(channel->ChannelPosition, 2);

  // Deleted, the multiplexer leaves its channels until the next update; none reads it meanwhile.
  TDeviceBase* doomed = fom;
  m_Manager->DeleteDeviceAndSort(doomed);
  EXPECT_EQ(channel->Multiplexer, nullptr);
  m_Manager->UpdateMultiplexedList();
  EXPECT_EQ(Serials(), std::vector<std::string>{"1234567890"});
}

TEST_F(DeviceManagerTest, SlavesAreStartedBeforeTheirMaster) {
  // List order puts the master first; the start order must not follow it.
  Plug("MASTER001", "A master");
  Plug("SLAVE0001", "B slave");
  m_Manager->UpdateDeviceList();
  ASSERT_EQ(Serials(), (std::vector<std::string>{"MASTER001", "SLAVE0001"}));
  m_Manager->AssignMaster("MASTER001");
  ASSERT_TRUE(m_Manager->Synchronised());
  auto& slave = static_cast<TScopeDeviceBase&>(*m_Manager->FindDeviceBySerial("SLAVE0001"));
  EXPECT_EQ(slave.MasterIdentity, "MASTER001");

  SetDebugLogEnabled(true);
  StartDebugLog();
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  EXPECT_EQ(m_Manager->Pending(), 2);
  m_Manager->Ask({TRunCommand::Stop});
  SetDebugLogEnabled(false);

  std::ifstream log(DebugLogPath());
  std::vector<std::string> starts;
  for (std::string line; std::getline(log, line);)
    if (line.find("THWDevice.StartMeasurement") != std::string::npos && line.find(" > ") == std::string::npos)
      starts.push_back(line.find("B slave") != std::string::npos ? "slave" : "master");
  EXPECT_EQ(starts, (std::vector<std::string>{"slave", "master"}));
}

// --- What a spectrometer tells from inside its own library calls ----------------------------------------
// The manager takes its lock before a spectrometer's (it activates and starts them under it), and its
// handlers of what a spectrometer tells take the manager's lock again. Each case below has a board
// tell the manager something in the middle of a call sequence; under the thread sanitizer a
// spectrometer that told it while still holding its own lock shows as a lock-order inversion.

class DeviceManagerToldTest : public DeviceManagerTest {
 protected:
  // The lines of the error log, without their CR LF, in the order the manager reported the errors.
  static std::vector<std::string> ErrorLogLines() {
    const std::string log = ReadBytes(TErrorReport().ErrorLogPath());
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(log.substr(start, end - start));
    return lines;
  }
  // The end of the error log's line for the device's error.
  static std::string Reported(const THWDevice& device, const std::string& function, int32_t code) {
    std::string text = TErrorReport().ErrorText(device.FriendlyNameText(), function, code);
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
  }
  // Makes `first` while the device measures, with `second` delivered inside its wait for the outstanding
  // scan (posted before it, as the next key typed or the next click arrives); false when it came elsewhere.
  bool SecondInsideTheFirstOnesWait(THWDevice& device, const std::function<void()>& first,
                                    const std::function<void()>& second) {
    EXPECT_TRUE(PumpUntil([&] { return m_NewData >= 2 && !device.IsMeasurementComplete(); }))
        << device.MeasuringState();
    bool inside = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
          inside = device.m_InterruptRequested;
          second();
        },
        Qt::QueuedConnection);
    first();
    return inside;
  }
  static void PostResult(THWDevice& device, int32_t result) {
    winmsg_PostMessage(device.DeviceId, WM_MEAS_READY, static_cast<uintptr_t>(static_cast<intptr_t>(result)),
                       device.Handle());
  }
};

// A factory reset of a board that went away is reported once, stops the measurement and lets the
// board go; nothing stored changes.
TEST_F(DeviceManagerToldTest, AFactoryResetOfALostBoardIsReportedAndTheBoardLetGo) {
  THWDevice& device = Listed("RESET0001");
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  m_Bus->Unplug(*m_Usb["RESET0001"]);
  EXPECT_FALSE(device.RestoreFactorySettings());
  const std::vector<std::string> errors = ErrorLogLines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Error in OSP_ResetParameter "), std::string::npos) << errors[0];
  EXPECT_FALSE(m_Manager->Measuring());
  EXPECT_FALSE(device.IsActive());
  EXPECT_TRUE(device.ConnectionLost());
}

// A result the library reports as failed (-11) stops every spectrometer, and no round ends with it.
TEST_F(DeviceManagerToldTest, AFailedResultStopsTheMeasurementBeforeItCounts) {
  THWDevice& failing = Listed("FAIL00001", std::chrono::hours(1));
  THWDevice& other = Listed("OTHER0001", std::chrono::hours(1));
  m_Manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  ASSERT_EQ(m_Manager->Pending(), 2);
  PostResult(failing, -11);
  ASSERT_TRUE(PumpUntil([&] { return !m_Manager->Measuring(); }));
  PumpFor(50);
  const std::vector<std::string> errors = ErrorLogLines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].ends_with(Reported(failing, "Message received", -11))) << errors[0];
  EXPECT_EQ(m_NewData, 0);
  EXPECT_EQ(failing.m_ScansReceived, 0) << "the stop came before the result was counted";
  EXPECT_FALSE(failing.Measuring());
  EXPECT_FALSE(other.Measuring());
  EXPECT_TRUE(failing.IsActive());
}

// Setting one spectrometer's integration time handles the events waiting meanwhile: another's result
// there ends the round.
TEST_F(DeviceManagerToldTest, TheResultThatEndsARoundArrivesWhileAnIntegrationTimeIsSet) {
  THWDevice& waiting = Listed("WAIT00001", std::chrono::hours(1));
  THWDevice& set = Listed("SET000001", std::chrono::hours(1));
  m_Manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  ASSERT_EQ(m_Manager->Pending(), 2);
  // The one being set has its result already (not a real scan: -5 is only reported, nothing stops).
  PostResult(set, -5);
  ASSERT_TRUE(PumpUntil([&] { return set.IsMeasurementComplete(); }));
  PostResult(waiting, -5);
  set.SetIntegrationTime(20);
  EXPECT_EQ(m_NewData, 1) << "the round ended inside the change";
  EXPECT_FALSE(m_Manager->Measuring());
  EXPECT_FLOAT_EQ(set.GetIntegrationTime(), 20);
  const std::vector<std::string> errors = ErrorLogLines();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].ends_with(Reported(set, "Message received", -5))) << errors[0];
  EXPECT_TRUE(errors[1].ends_with(Reported(waiting, "Message received", -5))) << errors[1];
}

// A second change of one spectrometer that arrives while the first one waits for the outstanding scan
// (the next key of a value being typed) is made inside that wait. It joins the waiting one: both take
// effect in the order they came, measuring goes on, and nothing is reported.
TEST_F(DeviceManagerToldTest, AChangeArrivingWhileAnotherWaitsJoinsItAndMeasuringGoesOn) {
  // The interruption's bound runs at real speed, as the board's scans do.
  platform::SetClock(std::make_shared<platform::SteadyClock>());
  struct TCase {
    const char* Name;
    std::function<void(THWDevice&)> First;
    std::function<void(THWDevice&)> Second;
    float IntegrationTime;
    uint32_t Averages;
  };
  const TCase cases[] = {
      {"integration time, then another", [](THWDevice& d) { d.SetIntegrationTime(30); },
       [](THWDevice& d) { d.SetIntegrationTime(45); }, 45, 1},
      {"integration time, then averages", [](THWDevice& d) { d.SetIntegrationTime(35); },
       [](THWDevice& d) { d.SetAverages(2); }, 35, 2},
      // The block read takes the board's stored settings (10 ms, 1 average); the time typed after it stays.
      {"the board's settings read, then an integration time", [](THWDevice& d) { d.ReadDeviceConfig(); },
       [](THWDevice& d) { d.SetIntegrationTime(40); }, 40, 1},
  };
  THWDevice& device = Listed("TYPED0001", std::chrono::milliseconds(150));
  boardemu::BoardModel& board = m_Usb["TYPED0001"]->Board();
  device.SetAverages(1);
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(SecondInsideTheFirstOnesWait(
        device, [&] { c.First(device); }, [&] { c.Second(device); }))
        << "the second change came inside the first one's wait";
    EXPECT_FLOAT_EQ(device.GetIntegrationTime(), c.IntegrationTime);
    EXPECT_EQ(device.GetAverages(), c.Averages);
    // The board measures on with both changes, the later one last.
    const int after = m_NewData;
    ASSERT_TRUE(PumpUntil([&] { return m_NewData >= after + 3; })) << device.MeasuringState();
    EXPECT_TRUE(m_Manager->Measuring());
    EXPECT_FLOAT_EQ(board.MeasConfig().m_IntegrationTime, c.IntegrationTime);
    EXPECT_EQ(board.MeasConfig().m_NrAverages, c.Averages);
  }
  m_Manager->Ask({TRunCommand::Stop});
  EXPECT_TRUE(ErrorLogLines().empty()) << ErrorLogLines().front();
  EXPECT_TRUE(UserMessages().empty()) << UserMessages().front();
}

// Two clicks on one output (a light source switched on and off again), the second arriving inside the
// first one's wait: the board ends with the later one, as the window shows it.
TEST_F(DeviceManagerToldTest, OutputsSetInsideAnotherOnesWaitReachTheBoardInOrder) {
  platform::SetClock(std::make_shared<platform::SteadyClock>());
  constexpr uint8_t kPort = 3;
  THWDevice& device = Listed("CLICK0001", std::chrono::milliseconds(150));
  boardemu::BoardModel& board = m_Usb["CLICK0001"]->Board();
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "on, then off" : "off, then on");
    EXPECT_TRUE(SecondInsideTheFirstOnesWait(
        device, [&] { device.SetDigitalOut(kPort, first); }, [&] { device.SetDigitalOut(kPort, !first); }))
        << "the second click came inside the first one's wait";
    EXPECT_EQ(static_cast<int>(board.DigitalOutput(kPort)), first ? 0 : 1);
    const int after = m_NewData;
    ASSERT_TRUE(PumpUntil([&] { return m_NewData >= after + 3; })) << device.MeasuringState();
    EXPECT_TRUE(m_Manager->Measuring());
  }
  // An input read inside an output's wait (a digital-input action as a round ends) reaches the board after
  // that output, as they were asked for.
  constexpr uint8_t kInput = 1;
  board.SetDigitalInput(kInput, 1);
  const std::size_t before = board.ReceivedCount();
  bool high = false;
  EXPECT_TRUE(SecondInsideTheFirstOnesWait(
      device, [&] { device.SetDigitalOut(kPort, true); }, [&] { high = device.GetDigitalIn(kInput); }))
      << "the read came inside the output's wait";
  EXPECT_TRUE(high);
  std::vector<int> io;
  const std::vector<std::vector<uint8_t>> received = board.Received();
  for (std::size_t i = before; i < received.size(); ++i) {
    const uint8_t command = received[i].size() > quorix::protocol::kCommandOffset
                                ? received[i][quorix::protocol::kCommandOffset]
                                : uint8_t{0};
    if (command == quorix::command::kSetDigOut || command == quorix::command::kGetDigIn) io.push_back(command);
  }
  EXPECT_EQ(io, (std::vector<int>{quorix::command::kSetDigOut, quorix::command::kGetDigIn}));
  const int after = m_NewData;
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= after + 3; })) << device.MeasuringState();
  EXPECT_TRUE(m_Manager->Measuring());
  m_Manager->Ask({TRunCommand::Stop});
  EXPECT_TRUE(ErrorLogLines().empty()) << ErrorLogLines().front();
  EXPECT_TRUE(UserMessages().empty()) << UserMessages().front();
}

// --- A board the library keeps refusing, and what measures on without it ------------------------------
// The library refuses every scan of one board (-5: its previous result not received yet), also when asked
// again: the board sits out the run, and with it the slaves that wait for its trigger. Refused at a start
// of every board, or at the restart after its own interruption (its integration time changed while it
// scans), which starts that board alone while the others are in the middle of their scans. Whatever is
// left measuring goes on round after round; with nothing left the run ends, said as such, and power
// saving is given back. A run that has ended leaves no board out.

struct TBoardOfRun {
  const char* Serial;
  // 0: an hour, a slave whose trigger does not come (the emulated board knows no trigger).
  int ScanMs;
  const char* Master;  // nullptr: none
  bool Refuses;
};

struct TLeftOutCase {
  const char* Name;
  std::vector<TBoardOfRun> Boards;
  bool AtRestart;
  // In the note's order: a refused board, then the slaves waiting for it.
  std::vector<const char*> LeftOut;
  bool MeasuresOn;
};

void PrintTo(const TLeftOutCase& c, std::ostream* os) { *os << c.Name; }

class DeviceManagerLeftOutTest : public DeviceManagerToldTest, public ::testing::WithParamInterface<TLeftOutCase> {};

TEST_P(DeviceManagerLeftOutTest, WhatIsLeftMeasuringGoesOnAndARunWithNoneLeftEnds) {
  // The interruption's bound runs at real speed, as the board's scans do.
  platform::SetClock(std::make_shared<platform::SteadyClock>());
  const TLeftOutCase& c = GetParam();
  std::map<std::string, THWDevice*> devices;
  THWDevice* refused = nullptr;
  for (const TBoardOfRun& board : c.Boards) {
    const auto period = board.ScanMs > 0 ? std::chrono::microseconds(std::chrono::milliseconds(board.ScanMs))
                                         : std::chrono::microseconds(std::chrono::hours(1));
    devices[board.Serial] = &Listed(board.Serial, period);
    if (board.Refuses) refused = devices[board.Serial];
  }
  ASSERT_NE(refused, nullptr);
  // Every slave's master first: it makes all the others its slaves; the other masters take theirs back.
  for (const TBoardOfRun& board : c.Boards) {
    if (board.Master == nullptr) continue;
    if (!m_Manager->Synchronised()) m_Manager->AssignMaster(board.Master);
    THWDevice& master = *devices[board.Master];
    if (!master.m_IsMaster) master.SetAsMaster();
    if (devices[board.Serial]->MasterIdentity != board.Master) devices[board.Serial]->SetAsSlave(board.Master);
  }
  int restored = 0;
  m_Manager->RestorePowerSettings = [&] { ++restored; };
  const auto refuse = [&] {
    m_Usb[refused->Serial()]->Board().InjectFault(
        boardemu::Fault::NegativeAnswer(quorix::command::kSetStartMeasurement, 5).Times(1000000));
  };
  m_Manager->SetScanMode(kScanModeContinuous);
  if (!c.AtRestart) refuse();
  m_Manager->Ask({TRunCommand::StartStop});
  if (c.AtRestart) {
    ASSERT_TRUE(m_Manager->Measuring());
    ASSERT_FALSE(refused->IsMeasurementComplete());
    refuse();
    refused->SetIntegrationTime(50);
    EXPECT_FLOAT_EQ(refused->GetIntegrationTime(), 50);
  }

  std::string note;
  for (const char* serial : c.LeftOut) {
    THWDevice& device = *devices[serial];
    // Out while the run goes on; with none left measuring the run has ended, and no board is out of it.
    EXPECT_EQ(device.m_LeftOutOfRun, c.MeasuresOn) << serial;
    EXPECT_TRUE(device.IsMeasurementComplete()) << serial << ": " << device.MeasuringState();
    note += "Spectrometer " + device.GetFriendlyName() + " (" + serial + ")" +
            (&device == refused
                 ? " is left out until the next Start: OSP_Measure answered -5, Result of previous "
                   "measurement not received yet.\n"
                 : " waits for the trigger of " + refused->GetFriendlyName() + " and is left out with it.\n");
  }
  note += c.MeasuresOn ? "The other spectrometers measure on."
                       : "No spectrometer is left measuring: measuring has stopped.";
  const std::vector<TimedMessage> notes = m_Messages->TimedMessages();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Text, note);

  if (!c.MeasuresOn) {
    EXPECT_FALSE(m_Manager->Measuring());
    EXPECT_FALSE(m_MeasuringWhenChanged) << "the window shows Start";
    EXPECT_EQ(restored, 1) << "power saving is given back";
    for (const auto& [serial, device] : devices) EXPECT_FALSE(device->Measuring()) << serial;
    return;
  }
  // Those left measuring deliver round after round; the ones left out are not asked again.
  EXPECT_TRUE(m_Manager->Measuring());
  std::map<std::string, int32_t> scans;
  for (const auto& [serial, device] : devices) scans[serial] = device->m_ScansReceived;
  const int rounds = m_NewData;
  EXPECT_TRUE(PumpUntil([&] {
    return std::all_of(devices.begin(), devices.end(), [&](const auto& entry) {
      return entry.second->m_LeftOutOfRun || entry.second->m_ScansReceived >= scans[entry.first] + 3;
    });
  }));
  EXPECT_TRUE(m_Manager->Measuring());
  EXPECT_GE(m_NewData, rounds + 3);
  EXPECT_EQ(restored, 0);
  for (const char* serial : c.LeftOut) EXPECT_EQ(devices[serial]->m_ScansReceived, scans[serial]) << serial;
  m_Manager->Ask({TRunCommand::StartStop});
  EXPECT_FALSE(m_Manager->Measuring());
  EXPECT_EQ(m_Messages->TimedMessages().size(), 1u);
  for (const auto& [serial, device] : devices) EXPECT_FALSE(device->m_LeftOutOfRun) << serial << " after the stop";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceManagerLeftOutTest,
    ::testing::Values(
        TLeftOutCase{"RefusedAtItsRestartBesideABoardInItsScan",
                     {{"FAST00001", 100, nullptr, true}, {"SLOW00001", 700, nullptr, false}},
                     true,
                     {"FAST00001"},
                     true},
        TLeftOutCase{
            "TheOnlyBoardRefusedAtItsRestart", {{"ALONE0001", 100, nullptr, true}}, true, {"ALONE0001"}, false},
        TLeftOutCase{"AMasterRefusedAtTheStart",
                     {{"MASTER001", 100, nullptr, true}, {"SLAVE0001", 0, "MASTER001", false}},
                     false,
                     {"MASTER001", "SLAVE0001"},
                     false},
        TLeftOutCase{"AMasterRefusedAtItsRestart",
                     {{"MASTER001", 100, nullptr, true}, {"SLAVE0001", 0, "MASTER001", false}},
                     true,
                     {"MASTER001", "SLAVE0001"},
                     false},
        TLeftOutCase{"OneMasterOfTwoRefusedAtTheStart",
                     {{"MASTER001", 100, nullptr, true},
                      {"SLAVE0001", 0, "MASTER001", false},
                      {"MASTER002", 100, nullptr, false},
                      {"SLAVE0002", 100, "MASTER002", false}},
                     false,
                     {"MASTER001", "SLAVE0001"},
                     true}),
    [](const ::testing::TestParamInfo<TLeftOutCase>& info) { return std::string(info.param.Name); });

// A single scan with one board refused: the other board's scan ends the run by itself, and with it the
// refused board's place out of it.
TEST_F(DeviceManagerToldTest, ARunThatEndsByItselfLeavesNoBoardOut) {
  platform::SetClock(std::make_shared<platform::SteadyClock>());
  THWDevice& measuring = Listed("SINGLE001", std::chrono::milliseconds(100));
  THWDevice& refused = Listed("REFUSE001", std::chrono::milliseconds(100));
  m_Usb["REFUSE001"]->Board().InjectFault(
      boardemu::Fault::NegativeAnswer(quorix::command::kSetStartMeasurement, 5).Times(1000000));
  m_Manager->SetScanMode(kScanModeSingle);
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(m_Manager->Measuring());
  EXPECT_TRUE(refused.m_LeftOutOfRun);
  ASSERT_TRUE(PumpUntil([&] { return !m_Manager->Measuring(); })) << measuring.MeasuringState();
  EXPECT_EQ(measuring.m_ScansReceived, 1);
  EXPECT_FALSE(refused.m_LeftOutOfRun);
  EXPECT_EQ(m_Messages->TimedMessages().size(), 1u);
}

}  // namespace
}  // namespace lumetra8::test
