// The device manager: the device list built from the device library's enumeration (emulated USB bus),
// the simulated spectrometer, the multiplexer channels, and the measurement cycle over the list.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>

#include "DeviceManager.h"
#include "HWDeviceTestSupport.h"
#include "MultiplexChannel.h"
#include "MuxDeviceBeamCombiner.h"
#include "SimDevice.h"
#include "TestScope.h"

namespace lumetra8::test {
namespace {

class DeviceManagerTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    m_bus = std::make_unique<usbemu::EmulatedUsbBus>();
    usbemu::EmulatedUsbBus* bus = m_bus.get();
    quorix::SetUsbBusFactory([bus] { return std::shared_ptr<quorix::UsbBus>(bus, [](quorix::UsbBus*) {}); });
    m_messages = std::make_shared<TRecordingMessageSink>();
    m_previousSink = SetUserMessageSink(m_messages);
    Services().OptionsValue.CommInterfaceOption = 0;
    m_manager = std::make_unique<TDeviceManager>();
    m_manager->SimulatedDeviceSeed = 7;
    TDelegateList::AddValue(m_manager->OnNewData, TValueEvent(this, &DeviceManagerTest::NewData));
    TDelegateList::AddNotify(m_manager->OnMeasuringChanged, TNotifyEvent(this, &DeviceManagerTest::MeasuringChanged));
  }
  void TearDown() override {
    m_manager.reset();
    OSP_Done();
    quorix::SetUsbBusFactory({});
    m_bus.reset();
    SetUserMessageSink(m_previousSink);
    DeviceTest::TearDown();
  }
  void NewData(void*, int32_t) { ++m_newData; }
  void MeasuringChanged(void*) { ++m_measuringChanges; }

  usbemu::EmulatedUsbDevice& Plug(const std::string& serial, const std::string& name = {}) {
    boardemu::BoardOptions options = quorix::test::Board(Variant::Usb4200, serial, 2048);
    if (!name.empty()) options.friendlyName = name;
    options.config = boardemu::DefaultConfig(1, 2048);
    return m_bus->Plug(std::move(options));
  }
  TSimDevice& AddSim(const std::string& serial) {
    TDeviceBase* device = m_manager->AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, MakeIdentity(serial), nullptr, 0);
    EXPECT_NE(device, nullptr);
    return static_cast<TSimDevice&>(*device);
  }
  std::vector<std::string> Serials() {
    std::vector<std::string> serials;
    for (int32_t i = 0; i < m_manager->DeviceCount(); ++i) serials.push_back(m_manager->GetDevice(i)->Serial());
    return serials;
  }
  // Moves the clock in 1 ms steps until no device still waits (the simulated scans are timed).
  void RunRounds(int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
      AdvanceClock(1);
      QCoreApplication::processEvents();
    }
  }
  std::vector<std::string> UserMessages() const { return m_messages->UserMessages(); }

  std::unique_ptr<usbemu::EmulatedUsbBus> m_bus;
  std::shared_ptr<TRecordingMessageSink> m_messages;
  std::shared_ptr<TUserMessageSink> m_previousSink;
  std::unique_ptr<TDeviceManager> m_manager;
  int m_newData = 0;
  int m_measuringChanges = 0;
};

// --- Device list -------------------------------------------------------------------------------------

TEST_F(DeviceManagerTest, DemoModeWithoutHardwareUntilABoardArrives) {
  m_manager->UpdateDeviceList();
  EXPECT_EQ(m_manager->DeviceCount(), 0);
  m_manager->AddSimulatedDeviceIfEmpty();
  EXPECT_EQ(UserMessages(), std::vector<std::string>{"No spectrometers found, Lumetra will continue in demo mode."});
  ASSERT_EQ(m_manager->DeviceCount(), 1);
  auto& sim = static_cast<TSimDevice&>(*m_manager->GetDevice(0));
  EXPECT_EQ(sim.Kind, kDeviceKindSimulatedSpectrometer);
  EXPECT_EQ(sim.Serial(), "00000000");
  EXPECT_EQ(sim.GetFriendlyName(), "Simulated Device");
  EXPECT_TRUE(sim.IsActive());
  EXPECT_EQ(m_manager->ColorSlotOf(sim), 0);
  EXPECT_EQ(sim.LineColor, kDeviceLineColors[0]);
  EXPECT_EQ(sim.PanelPos, 1);

  // The simulated device measures through the cycle.
  m_manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_manager->StartMeasuring(true));
  EXPECT_TRUE(m_manager->Measuring());
  RunRounds(5);
  EXPECT_EQ(m_newData, 1);
  EXPECT_FALSE(m_manager->Measuring());
  EXPECT_EQ(m_measuringChanges, 2);
  EXPECT_NEAR(sim.m_Spectrum.Scans.at(0)[807], 2730, 10);

  // A board plugged in: the simulated device makes way for it, and the board measures.
  Plug("BOARD0001");
  m_manager->UpdateDeviceList();
  EXPECT_EQ(UserMessages().back(), "Spectrometer found, demo mode will be stopped.");
  ASSERT_EQ(Serials(), std::vector<std::string>{"BOARD0001"});
  TDeviceBase* board = m_manager->GetDevice(0);
  EXPECT_EQ(board->Kind, kDeviceKindLibrarySpectrometer);
  EXPECT_TRUE(board->IsActive());
  EXPECT_EQ(m_manager->ColorSlotOf(*board), 1);  // added while the simulated device still held slot 0
  EXPECT_EQ(m_manager->AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, MakeIdentity("SIMX"), nullptr, 0)
                ->IsSpectrometer,
            true);
  EXPECT_EQ(m_manager->ColorSlotOf(*m_manager->FindDeviceBySerial("SIMX")), 0);  // the freed slot is taken again
  TDeviceBase* extra = m_manager->FindDeviceBySerial("SIMX");
  m_manager->DeleteDeviceAndSort(extra);
  m_newData = 0;
  ASSERT_TRUE(m_manager->StartMeasuring(true));
  ASSERT_TRUE(PumpUntil([&] { return m_newData == 1 && !m_manager->Measuring(); }));
}

TEST_F(DeviceManagerTest, ReenumerationKeepsObjectsAndUnplugDeletes) {
  Plug("SERB", "beta");
  auto& unplugged = Plug("SERA", "Alpha");
  Plug("SERC", "");
  m_manager->UpdateDeviceList();
  // Friendly-name order ignoring case; a nameless board shows its serial.
  const std::vector<std::string> first = Serials();
  ASSERT_EQ(first.size(), 3u);
  TDeviceBase* a = m_manager->FindDeviceBySerial("SERA");
  ASSERT_NE(a, nullptr);
  TDeviceBase* b = m_manager->FindDeviceBySerial("SERB");
  static_cast<TScopeDeviceBase*>(a)->SetIntegrationTime(12);

  m_manager->UpdateDeviceList();
  EXPECT_EQ(Serials(), first);
  EXPECT_EQ(m_manager->FindDeviceBySerial("SERA"), a);
  EXPECT_EQ(m_manager->FindDeviceBySerial("SERB"), b);
  EXPECT_FLOAT_EQ(static_cast<TScopeDeviceBase*>(a)->GetIntegrationTime(), 12);
  EXPECT_EQ(m_manager->FindDeviceById(a->DeviceId), a);
  EXPECT_EQ(m_manager->FindDeviceBySerial("NOPE"), nullptr);

  m_bus->Unplug(unplugged);
  m_manager->UpdateDeviceList();
  EXPECT_EQ(m_manager->FindDeviceBySerial("SERA"), nullptr);
  EXPECT_EQ(m_manager->DeviceCount(), 2);
  EXPECT_EQ(m_manager->FindDeviceBySerial("SERB"), b);
}

TEST_F(DeviceManagerTest, NoInterfaceFindsNothing) {
  Plug("BOARD0001");
  Services().OptionsValue.CommInterfaceOption = 5;
  m_manager->UpdateDeviceList();
  EXPECT_EQ(m_manager->DeviceCount(), 0);
}

// --- Multiplexer channels ----------------------------------------------------------------------------

TEST_F(DeviceManagerTest, ChannelsOfABoundSpectrometer) {
  TSimDevice& spectrometer = AddSim("1234567890");
  auto* combiner = static_cast<TMultiplexerBase*>(
      m_manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("COMB1"), nullptr, 0));
  ASSERT_NE(combiner, nullptr);
  combiner->SetCommonChannelCount(2);
  combiner->SetUseAllSelectableChannels(false);
  combiner->SetUsedChannelCount(3);
  combiner->SetCommonChannelDevice(0, &spectrometer);
  for (const char* serial : {"1234567b01", "1234567b02", "1234567b03"}) {
    auto* channel = dynamic_cast<TMultiplexChannel*>(m_manager->FindDeviceBySerial(serial));
    ASSERT_NE(channel, nullptr) << serial;
    EXPECT_EQ(channel->PhysicalDevice(), &spectrometer);
    EXPECT_EQ(channel->Multiplexer, combiner);
  }
  EXPECT_EQ(m_manager->FindDeviceBySerial("1234567b04"), nullptr);
  EXPECT_TRUE(spectrometer.Multiplexed);
  const int32_t count = m_manager->DeviceCount();
  // The same spectrometer on a second common channel: no duplicates.
  combiner->SetCommonChannelDevice(1, &spectrometer);
  EXPECT_EQ(m_manager->DeviceCount(), count);

  // Deleting the switch deletes its channels at once.
  TDeviceBase* doomed = combiner;
  m_manager->DeleteDeviceAndSort(doomed);
  EXPECT_EQ(doomed, nullptr);
  EXPECT_EQ(Serials(), std::vector<std::string>{"1234567890"});
  EXPECT_FALSE(spectrometer.Multiplexed);
}

TEST_F(DeviceManagerTest, ADeletedSpectrometerIsReleasedByEveryMultiplexer) {
  TSimDevice& spectrometer = AddSim("1234567890");
  std::vector<TMultiplexerBase*> combiners;
  for (const char* serial : {"COMB1", "COMB2"}) {
    auto* combiner = static_cast<TMultiplexerBase*>(
        m_manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity(serial), nullptr, 0));
    combiner->SetCommonChannelCount(1);
    combiner->SetCommonChannelDevice(0, &spectrometer);
    combiners.push_back(combiner);
  }
  TDeviceBase* doomed = &spectrometer;
  m_manager->DeleteDeviceAndSort(doomed);
  for (TMultiplexerBase* combiner : combiners) {
    EXPECT_EQ(combiner->GetCommonChannelDevice(0), nullptr);
    EXPECT_EQ(combiner->CommonChannelSerial(0), "1234567890");  // kept for the spectrometer's return
  }
  // Its channels went with it; the rebuild finds nothing to bind.
  m_manager->UpdateMultiplexedList();
  EXPECT_EQ(Serials(), (std::vector<std::string>{"COMB1", "COMB2"}));
  // Back again: bound and given channels once more.
  TSimDevice& back = AddSim("1234567890");
  EXPECT_EQ(combiners[0]->GetCommonChannelDevice(0), &back);
  EXPECT_NE(m_manager->FindDeviceBySerial("1234567b01"), nullptr);
}

TEST_F(DeviceManagerTest, BeamSplitterMakesNoChannels) {
  TSimDevice& spectrometer = AddSim("1234567890");
  auto* splitter = static_cast<TMultiplexerBase*>(
      m_manager->AddDeviceAndUpdate(kDeviceKindBeamSplitter, MakeIdentity("SPLIT1"), nullptr, 0));
  ASSERT_NE(splitter, nullptr);
  splitter->SetCommonChannelCount(1);
  splitter->SetCommonChannelDevice(0, &spectrometer);
  EXPECT_EQ(m_manager->DeviceCount(), 2);
  EXPECT_FALSE(spectrometer.Multiplexed);
  EXPECT_EQ(m_manager->FindMultiplexerOf(spectrometer), splitter);
}

TEST_F(DeviceManagerTest, CollidingChannelSerialsAreRefusedOnce) {
  TSimDevice& first = AddSim("ABCDEFG001");
  AddSim("ABCDEFG002");
  TSimDevice& shortSerial = AddSim("SHORT");
  auto* combiner = static_cast<TMultiplexerBase*>(
      m_manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("COMB1"), nullptr, 0));
  combiner->SetCommonChannelCount(2);
  combiner->SetUseAllSelectableChannels(false);
  combiner->SetUsedChannelCount(2);
  combiner->SetCommonChannelDevice(0, &first);
  combiner->SetCommonChannelDevice(1, &shortSerial);
  EXPECT_EQ(m_manager->DeviceCount(), 4);  // no channel at all
  const std::vector<std::string> expected{
      "The multiplexer channels of ABCDEFG001 are not created: its serial number is too short or shares its first 7 "
      "characters with ABCDEFG002.",
      "The multiplexer channels of SHORT are not created: its serial number is too short or shares its first 7 "
      "characters with SHORT."};
  EXPECT_EQ(UserMessages(), expected);
  m_manager->RebuildMultiplexChannels();  // later rebuilds only log
  EXPECT_EQ(UserMessages(), expected);
  EXPECT_EQ(m_manager->DeviceCount(), 4);
}

// --- Measurement cycle -------------------------------------------------------------------------------

TEST_F(DeviceManagerTest, SingleRoundWaitsForEveryDevice) {
  TSimDevice& fast = AddSim("SIM0000001");
  TSimDevice& slow = AddSim("SIM0000002");
  slow.SetIntegrationTime(10);
  m_manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_manager->StartMeasuring(true));
  EXPECT_EQ(m_manager->Pending(), 2);
  RunRounds(5);
  EXPECT_EQ(fast.m_ScansReceived, 1);
  EXPECT_EQ(m_newData, 0);  // the round waits for the slow device
  RunRounds(10);
  EXPECT_EQ(m_newData, 1);
  EXPECT_FALSE(m_manager->Measuring());
  EXPECT_EQ(m_measuringChanges, 2);
  RunRounds(20);
  EXPECT_EQ(m_newData, 1);
}

TEST_F(DeviceManagerTest, ContinuousRestartsUntilStopAndALateResultIsSilent) {
  TSimDevice& sim = AddSim("SIM0000001");
  sim.SetIntegrationTime(10);
  m_manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_manager->StartMeasuring(true));
  RunRounds(35);
  EXPECT_EQ(m_newData, 3);
  EXPECT_TRUE(m_manager->Measuring());
  m_manager->StopMeasuring(0, true);
  EXPECT_FALSE(m_manager->Measuring());
  EXPECT_EQ(m_measuringChanges, 2);
  RunRounds(30);
  EXPECT_EQ(m_newData, 3);
  TDelegateList::InvokeNotify(sim.OnDataReady, &sim);  // a result that arrives after the stop
  EXPECT_EQ(m_newData, 3);
  EXPECT_EQ(m_measuringChanges, 2);
}

TEST_F(DeviceManagerTest, StoreToRamModesStopAfterOneRound) {
  for (int32_t mode : {kScanModeStoreToRam, kScanModeDynamicStoreToRam}) {
    SCOPED_TRACE(mode);
    m_newData = 0;
    TSimDevice& sim = AddSim("SIM000000" + std::to_string(-mode));
    sim.StoreToRamSize = 3;
    m_manager->SetScanMode(mode);
    ASSERT_TRUE(m_manager->StartMeasuring(true));
    RunRounds(20);
    EXPECT_EQ(m_newData, 1);
    EXPECT_FALSE(m_manager->Measuring());
    EXPECT_EQ(sim.m_Spectrum.ScanCount, 3u);
  }
}

TEST_F(DeviceManagerTest, ErrorsStopByCode) {
  struct Case {
    int32_t code;
    bool stops;
    bool deactivates;
  };
  const Case cases[] = {{-16, true, true}, {-3, true, true},   {-11, true, false},
                        {-6, true, false}, {-5, false, false}, {-40, true, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TSimDevice& failing = AddSim("ERR" + std::to_string(n++));
    TSimDevice& other = AddSim("OTH" + std::to_string(n++));
    m_manager->SetScanMode(kScanModeContinuous);
    ASSERT_TRUE(m_manager->StartMeasuring(true));
    failing.RaiseError(c.code, "OSP_SetPrescanMode");
    EXPECT_EQ(m_manager->Measuring(), !c.stops);
    EXPECT_EQ(failing.IsActive(), !c.deactivates);
    EXPECT_TRUE(other.IsActive());
    m_manager->StopMeasuring(0, false);
    for (TDeviceBase* d : {static_cast<TDeviceBase*>(&failing), static_cast<TDeviceBase*>(&other)})
      m_manager->DeleteDeviceAndSort(d);
  }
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
    EXPECT_EQ(m_manager->CheckMergeGroups(), c.valid);
    EXPECT_EQ(UserMessages().size(), before + (c.valid ? 0 : 1));
    if (!c.valid) {
      EXPECT_FALSE(m_manager->StartMeasuring(true));
    }
    for (TSimDevice* sim : members) {
      TDeviceBase* d = sim;
      m_manager->DeleteDeviceAndSort(d);
    }
  }
}

TEST_F(DeviceManagerTest, SaveAllDarkOpensTheShuttersAfterTheLastDark) {
  boardemu::BoardModel& boardA = Plug("DARKA", "A").Board();
  boardemu::BoardModel& boardB = Plug("DARKB", "B").Board();
  m_manager->UpdateDeviceList();
  ASSERT_EQ(m_manager->DeviceCount(), 2);
  for (int32_t i = 0; i < 2; ++i) static_cast<TScopeDeviceBase*>(m_manager->GetDevice(i))->ShutTriggerOnSaveDark = true;
  m_manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_manager->StartMeasuring(true));
  m_manager->SaveAllDark();
  EXPECT_TRUE(UserMessages().empty());  // measuring: no reminder
  EXPECT_EQ(m_manager->PendingDarks(), 2);
  bool openedEarly = false;
  ASSERT_TRUE(PumpUntil([&] {
    if (m_manager->PendingDarks() > 0 && (boardA.DigitalOutput(3) != 0 || boardB.DigitalOutput(3) != 0))
      openedEarly = true;
    return m_manager->PendingDarks() == 0;
  }));
  EXPECT_FALSE(openedEarly);
  EXPECT_EQ(boardA.DigitalOutput(3), 1);
  EXPECT_EQ(boardB.DigitalOutput(3), 1);
  for (int32_t i = 0; i < 2; ++i)
    EXPECT_EQ(static_cast<TScopeDeviceBase*>(m_manager->GetDevice(i))->DarkState(), kDarkSaved);
  m_manager->StopMeasuring(0, true);
}

TEST_F(DeviceManagerTest, AChannelIsCountedOnceAndValidatedAfterItsSpectrometer) {
  TSimDevice& spectrometer = AddSim("1234567890");
  auto* combiner = static_cast<TMultiplexerBase*>(
      m_manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("COMB1"), nullptr, 0));
  combiner->SetCommonChannelCount(1);
  combiner->SetUseAllSelectableChannels(false);
  combiner->SetUsedChannelCount(3);
  combiner->SetCommonChannelDevice(0, &spectrometer);
  ASSERT_EQ(m_manager->DeviceCount(), 5);
  m_manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_manager->StartMeasuring(true));
  EXPECT_EQ(m_manager->Pending(), 1);
  RunRounds(5);
  EXPECT_EQ(m_newData, 1);
  EXPECT_FALSE(m_manager->Measuring());
  EXPECT_NEAR(spectrometer.m_Spectrum.Scans.at(0)[807], 2730, 10);
}

TEST_F(DeviceManagerTest, ShutterOpenWhileMeasuringInSingleMode) {
  boardemu::BoardModel& board = Plug("SHUT1").Board();
  m_manager->UpdateDeviceList();
  ASSERT_EQ(m_manager->DeviceCount(), 1);
  static_cast<TScopeDeviceBase*>(m_manager->GetDevice(0))->ShutExceptWhenMeasuring = true;
  m_manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_manager->StartMeasuring(true));
  EXPECT_EQ(board.DigitalOutput(3), 1);
  ASSERT_TRUE(PumpUntil([&] { return m_newData == 1 && !m_manager->Measuring(); }));
  EXPECT_EQ(board.DigitalOutput(3), 0);
}

TEST_F(DeviceManagerTest, ExitWithoutAManagerOnlyLogs) {
  m_manager.reset();
  EXPECT_FALSE(HasDeviceManager());
  ExitDeviceManager();
  EXPECT_FALSE(HasDeviceManager());
  TDeviceManager& made = GetDeviceManager();
  EXPECT_TRUE(HasDeviceManager());
  EXPECT_EQ(&GetDeviceManager(), &made);
  ExitDeviceManager();
  EXPECT_FALSE(HasDeviceManager());
}

}  // namespace
}  // namespace lumetra8::test
