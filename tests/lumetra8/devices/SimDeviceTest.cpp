// The simulated spectrometer: its fixed configuration, the synthetic scans and when they arrive, the
// scan modes the measurement cycle uses, and its search for an integration time.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DeviceTestSupport.h"
#include "devices/SimDevice.h"
#include "TestScope.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8 {
namespace {

using test::DeviceTest;
using test::MakeIdentity;

// Runs one simulated device on the test's manual clock. A scan takes two steps to arrive: a clock
// timer falls due and posts a message, then Qt's event loop handles it and OnDataReady fires.
// Nothing is delivered unless a test does both, which lets it stop the device between them.
class SimDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Messages);
    // The seed is fixed so that noise repeats from run to run; SameSeedSameScans builds its second
    // device with the same 42.
    m_Device = std::make_unique<TSimDevice>(MakeIdentity(TSimDevice::kSerial, TSimDevice::kFriendlyName), 42);
    TDelegateList::AddNotify(m_Device->OnDataReady, TNotifyEvent(this, &SimDeviceTest::DataReady));
    m_Device->Activate();
  }
  void TearDown() override {
    // The device goes first, while the message sink and the base fixture's clock are still in
    // place.
    m_Device.reset();
    SetUserMessageSink(m_PreviousSink);
    DeviceTest::TearDown();
  }
  void DataReady(void*) { ++m_Results; }

  // Moves the clock and handles whatever the device posted meanwhile.
  void Advance(int64_t ms) {
    // A failed ASSERT here ends only this helper; the calling test continues.
    ASSERT_TRUE(AdvanceClock(ms));
    QCoreApplication::processEvents();
  }
  // Starts, then moves the clock to the scan's due time; expects exactly one new result.
  void MeasureOnce(int32_t mode = kScanModeSingle) {
    const int before = m_Results;
    ASSERT_GE(m_Device->StartMeasurement(mode, 1), 1);
    // The due tick is an absolute time in milliseconds on the same clock as NowMs(), so the
    // difference is exactly what remains to wait.
    Advance(m_Device->ScanDueTick() - NowMs());
    ASSERT_EQ(m_Results, before + 1);
  }
  int64_t NowMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(m_Clock->Now()).count(); }
  // at() throws when the scan does not exist, so a missing result fails the test instead of
  // reading past the end.
  const std::vector<double>& Scan(uint32_t i = 0) { return m_Device->m_MeasData.Scans.at(i); }

  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
  std::unique_ptr<TSimDevice> m_Device;
  // Counts over the whole test and is not reset, so tests that measure repeatedly compare it with
  // a value taken beforehand.
  int m_Results = 0;
};

TEST_F(SimDeviceTest, FreshDeviceHasTheFixedConfiguration) {
  TSimDevice& d = *m_Device;
  EXPECT_TRUE(d.IsActive());
  EXPECT_EQ(d.Identity.m_Status, 2);
  EXPECT_EQ(d.Kind, kDeviceKindSimulatedSpectrometer);
  EXPECT_TRUE(d.IsSpectrometer);
  EXPECT_FALSE(d.IsMultiplexChannel);
  // EXPECT_EQ takes its arguments by reference; the unary plus passes a plain value instead of a
  // reference to the structure's field.
  EXPECT_EQ(+d.m_DeviceConfig->m_Detector.m_NrPixels, 2048);
  EXPECT_EQ(+d.m_DeviceConfig->m_ConfigLength, 63484);
  EXPECT_EQ(std::string(d.m_DeviceConfig->m_UserFriendlyName), "000000000");
  EXPECT_EQ(d.m_MeasData.PixelCount, 2048u);
  EXPECT_FLOAT_EQ(d.GetIntegrationTime(), 1.05f);
  EXPECT_EQ(d.GetAverages(), 1u);
  EXPECT_FLOAT_EQ(d.GetColorTemperature(), 2850.0f);
  EXPECT_EQ(d.m_MeasData.StrayLight.SLSAvailable, 0);
  // Wavelengths follow the fit from 174.029 nm at pixel 0.
  EXPECT_NEAR(d.m_MeasData.Wavelength[0], 174.029, 1e-4);
  const double x = 1000;
  // At pixel 1000 this is 174.029 + 603 - 14.72 - 2.046, about 760.263 nm.
  EXPECT_NEAR(d.m_MeasData.Wavelength[1000], 174.029 + 0.603 * x - 1.472e-5 * x * x - 2.046e-9 * x * x * x, 1e-3);
  // The square and cubic terms pull the curve down; it must still rise at the last pixel, where
  // they weigh most.
  EXPECT_GT(d.m_MeasData.Wavelength[2047], d.m_MeasData.Wavelength[2046]);
  // Light only on pixels 0 to 1614.
  EXPECT_NEAR(d.BaseSpectrum()[807], 52000, 1);
  EXPECT_GT(d.BaseSpectrum()[1614], 0);
  EXPECT_EQ(d.BaseSpectrum()[1615], 0);
}

TEST_F(SimDeviceTest, SingleScanAtTheShortestTime) {
  MeasureOnce();
  // The base spectrum's 52000 is reached at 20 ms and scales with time: 52000 x 1.05 / 20 = 2730.
  // The tolerance leaves room for noise.
  EXPECT_NEAR(Scan()[807], 2730, 10);
  // Dark grows by 100 per ms, so 1.05 ms gives 105, the same at the edges as in the middle.
  for (int p : {0, 400, 807, 1614}) EXPECT_NEAR(m_Device->m_MeasData.Dark[p], 105, 6) << p;
  EXPECT_EQ(Scan()[1615], 0);
  EXPECT_EQ(m_Device->m_MeasData.Dark[1615], 0);
  EXPECT_EQ(m_Device->m_MeasData.Saturated, 0);
  EXPECT_EQ(m_Device->m_ScansReceived, 1);
  EXPECT_TRUE(m_Device->m_MeasurementDone);
  EXPECT_FALSE(m_Device->Measuring());
}

TEST_F(SimDeviceTest, LongIntegrationTimeSaturates) {
  m_Device->SetIntegrationTime(30);
  EXPECT_FLOAT_EQ(m_Device->GetIntegrationTime(), 30);
  MeasureOnce();
  // Unclipped, 30 ms would give 52000 x 30 / 20 = 78000; the scan stops at full scale, 64000.
  EXPECT_EQ(Scan()[807], 64000);
  EXPECT_EQ(m_Device->m_MeasData.Reference[807], 64000);
  EXPECT_EQ(m_Device->m_MeasData.Saturated, 1);
  EXPECT_LT(Scan()[5], 64000);  // the edges of the half sine stay below full scale
}

TEST_F(SimDeviceTest, OutOfRangeValuesAreNotTaken) {
  m_Device->SetIntegrationTime(0.5f);
  EXPECT_FLOAT_EQ(m_Device->GetIntegrationTime(), 1.05f);
  m_Device->SetIntegrationTime(60001);
  // A value out of range is ignored, not moved to the nearest limit: 60001 leaves 1.05 and does
  // not become 60000.
  EXPECT_FLOAT_EQ(m_Device->GetIntegrationTime(), 1.05f);
  m_Device->SetAverages(0);
  EXPECT_EQ(m_Device->GetAverages(), 1u);
  m_Device->SetAverages(7);
  EXPECT_EQ(m_Device->GetAverages(), 7u);
}

TEST_F(SimDeviceTest, NoScanBeforeAveragesTimesIntegrationTime) {
  struct Case {
    float time;
    uint32_t averages;
    int64_t dueMs;
  };
  // Due times are rounded up to whole milliseconds: 1.05 x 1 gives 2, 10 x 4 gives 40, and 2.5 x 3
  // = 7.5 gives 8.
  for (const Case c : {Case{1.05f, 1, 2}, Case{10, 4, 40}, Case{2.5f, 3, 8}}) {
    SCOPED_TRACE(testing::Message() << c.time << " ms x " << c.averages);
    m_Device->SetIntegrationTime(c.time);
    m_Device->SetAverages(c.averages);
    const int before = m_Results;
    ASSERT_EQ(m_Device->StartMeasurement(kScanModeSingle, 1), 1);
    // Stops one millisecond short, so a scan that came early would be seen here.
    Advance(c.dueMs - 1);
    EXPECT_EQ(m_Results, before);
    EXPECT_TRUE(m_Device->Measuring());
    EXPECT_FALSE(m_Device->m_MeasurementDone);
    Advance(1);
    EXPECT_EQ(m_Results, before + 1);
    Advance(100);  // one start, one scan
    EXPECT_EQ(m_Results, before + 1);
  }
}

TEST_F(SimDeviceTest, StoreToRamDeliversAllScansAtOnce) {
  for (int32_t mode : {kScanModeStoreToRam, kScanModeDynamicStoreToRam}) {
    SCOPED_TRACE(mode);
    // Five scans of 10 ms make a run of 50 ms; if the averages counted, it would be 150.
    m_Device->StoreToRamSize = 5;
    m_Device->SetIntegrationTime(10);
    m_Device->SetAverages(3);  // a run takes size x time, whatever the averages
    std::vector<std::pair<int32_t, int32_t>> status;
    struct Listener {
      std::vector<std::pair<int32_t, int32_t>>* out;
      void OnStatus(void*, int32_t flag, int32_t on) { out->emplace_back(flag, on); }
    } listener{&status};
    TDelegateList::AddStatus(m_Device->OnDeviceStatus, TStatusEvent(&listener, &Listener::OnStatus));
    const int before = m_Results;
    ASSERT_EQ(m_Device->StartMeasurement(mode, 1), 1);
    // Listening ends before the clock moves, so only what StartMeasurement itself reports is
    // recorded. The listener is local to this pass of the loop and must be removed before it goes
    // out of scope.
    TDelegateList::RemoveStatus(m_Device->OnDeviceStatus, TStatusEvent(&listener, &Listener::OnStatus));
    EXPECT_EQ(status, (std::vector<std::pair<int32_t, int32_t>>{{kStatusStoreToRamRunning, 1}}));
    Advance(49);
    EXPECT_EQ(m_Results, before);
    Advance(1);
    ASSERT_EQ(m_Results, before + 1);
    const auto& data = m_Device->m_MeasData;
    ASSERT_EQ(data.ScanCount, 5u);
    EXPECT_EQ(+data.MeasConfig.m_StoreToRam, 5);
    EXPECT_EQ(data.TimeStamps[0], 0u);
    // 10 ms is half of the 20 ms that give 52000, hence 26000, with room for noise in each scan.
    for (uint32_t i = 0; i < 5; ++i) EXPECT_NEAR(data.Scans[i][807], 26000, 100) << i;
    for (uint32_t i = 1; i < 5; ++i) EXPECT_GT(data.TimeStamps[i], data.TimeStamps[i - 1]);
    EXPECT_NEAR(data.Dark[807], 1000, 60);
    EXPECT_NEAR(data.Reference[807], 26000, 1);
  }
}

TEST_F(SimDeviceTest, LibsShotIsAFreshScan) {
  // Leaves a result of about 2730 behind, so the 26000 checked at the end cannot be an old scan
  // handed out again.
  MeasureOnce();
  m_Device->SetIntegrationTime(10);
  m_Device->SetAverages(5);
  const int before = m_Results;
  ASSERT_EQ(m_Device->StartMeasurement(kScanModeLibs, 1), 1);
  // The five averages set above are not used for a shot; with them the result would take 50 ms
  // instead of 10.
  EXPECT_EQ(+m_Device->m_MeasData.MeasConfig.m_NrAverages, 1u);
  Advance(10);  // one shot: one integration time
  ASSERT_EQ(m_Results, before + 1);
  EXPECT_NEAR(Scan()[807], 26000, 100);
}

TEST_F(SimDeviceTest, StopDropsTheScanOnItsWay) {
  ASSERT_EQ(m_Device->StartMeasurement(kScanModeContinuous, 1), 1);
  m_Device->StopMeasurement();
  Advance(100);
  EXPECT_EQ(m_Results, 0);
  EXPECT_TRUE(m_Device->m_MeasurementDone);
  // Stopped after the timer posted, before the message was handled: still nothing.
  ASSERT_EQ(m_Device->StartMeasurement(kScanModeContinuous, 1), 1);
  // Advance() is not used here because it would also handle the posted message. 5 ms is past the 2
  // ms at which a 1.05 ms scan is due.
  m_Clock->Advance(std::chrono::milliseconds(5));
  RunDueClockTimers();
  m_Device->StopMeasurement();
  QCoreApplication::processEvents();
  EXPECT_EQ(m_Results, 0);
}

TEST_F(SimDeviceTest, RefusedStartsPostNothing) {
  m_Device->m_InterruptRequested = true;
  // A pending interrupt request refuses the start with -3, just as an inactive device does below.
  EXPECT_EQ(m_Device->StartMeasurement(kScanModeSingle, 1), -3);
  m_Device->m_InterruptRequested = false;
  m_Device->Deactivate();
  EXPECT_EQ(m_Device->Identity.m_Status, 1);
  EXPECT_FALSE(m_Device->IsActive());
  EXPECT_EQ(m_Device->StartMeasurement(kScanModeSingle, 1), -3);
  // Long past any due time at 1.05 ms, so a scan scheduled in spite of the refusal would have
  // arrived.
  Advance(100);
  EXPECT_EQ(m_Results, 0);
  m_Device->Activate();  // status 1: it comes back
  EXPECT_TRUE(m_Device->IsActive());
  MeasureOnce();
}

TEST_F(SimDeviceTest, ContinuousCountsEveryScan) {
  for (int i = 0; i < 3; ++i) MeasureOnce(kScanModeContinuous);
  EXPECT_EQ(m_Device->m_ScansReceived, 3);
  MeasureOnce(kScanModeSingle);  // a single start counts afresh
  EXPECT_EQ(m_Device->m_ScansReceived, 1);
}

TEST_F(SimDeviceTest, SameSeedSameScans) {
  TSimDevice other(MakeIdentity(TSimDevice::kSerial, TSimDevice::kFriendlyName), 42);
  other.Activate();
  int otherResults = 0;
  struct Counter {
    int* n;
    void Ready(void*) { ++*n; }
  } counter{&otherResults};
  TDelegateList::AddNotify(other.OnDataReady, TNotifyEvent(&counter, &Counter::Ready));
  // Started at the same clock time and with the same settings as the fixture's device, so both
  // scans fall due together and the one advance inside MeasureOnce delivers both.
  ASSERT_EQ(other.StartMeasurement(kScanModeSingle, 1), 1);
  MeasureOnce();
  ASSERT_EQ(otherResults, 1);
  // Compared exactly, noise included, with no tolerance.
  EXPECT_EQ(other.m_MeasData.Scans[0], Scan());
  // The counter is destroyed before the device, so it must not stay in the device's list.
  TDelegateList::RemoveNotify(other.OnDataReady, TNotifyEvent(&counter, &Counter::Ready));
}

TEST_F(SimDeviceTest, AutoConfigureSteps) {
  // A weak peak: five times longer.
  m_Device->SetIntegrationTime(10);
  // The step judges the scan in m_Spectrum, which is filled by hand here; no measurement runs in
  // this test.
  m_Device->m_Spectrum.ScanCount = 1;
  m_Device->m_Spectrum.Scans.assign(1, std::vector<double>(kMaxPixels, 0));
  m_Device->m_Spectrum.Scans[0][807] = 2000;
  m_Device->m_Spectrum.Saturated = 0;
  // False means not finished: the time was changed and another scan has to be judged.
  EXPECT_FALSE(m_Device->AutoConfigureStep());
  EXPECT_FLOAT_EQ(m_Device->GetIntegrationTime(), 50);
  EXPECT_EQ(m_Device->GetAverages(), 2u);  // 100 ms / 50 ms
  // The new time must also reach the active configuration, not only the value the getter returns.
  EXPECT_FLOAT_EQ(+m_Device->m_ActiveConfig.m_IntegrationTime, 50);

  // Saturated at the shortest time: done there, and the user is told.
  m_Device->SetIntegrationTime(1.05f);
  m_Device->m_Spectrum.Scans[0][807] = 64000;
  m_Device->m_Spectrum.Saturated = 1;
  // Saturated, but no shorter time is left to try, so the search ends instead of going on for
  // ever.
  EXPECT_TRUE(m_Device->AutoConfigureStep());
  EXPECT_FLOAT_EQ(m_Device->GetIntegrationTime(), 1.05f);
  // Exactly one message in all: the weak peak before it produced none.
  ASSERT_EQ(m_Messages->UserMessages().size(), 1u);
  EXPECT_EQ(m_Messages->UserMessages()[0],
            "Integration time for Simulated Device has been set to the minimum which is 1.05 msec");

  // Within the window: done, unchanged.
  m_Device->SetIntegrationTime(20);
  m_Device->m_Spectrum.Scans[0][807] = 58000;
  m_Device->m_Spectrum.Saturated = 0;
  EXPECT_TRUE(m_Device->AutoConfigureStep());
  EXPECT_FLOAT_EQ(m_Device->GetIntegrationTime(), 20);
  // 100 ms / 20 ms, the same rule as for the weak peak, although the time itself was kept.
  EXPECT_EQ(m_Device->GetAverages(), 5u);
}

TEST_F(SimDeviceTest, KeepsNoSettings) {
  const auto file = Settings() / "DeviceList.Xml";
  {
    std::ofstream out(file);
    // The stored panel position 7 differs from the device's 0, so loading it by mistake would
    // show.
    out << "<?xml "
           "version=\"1.0\"?>\n<DeviceList><Serial_00000000><PanelPos>7</PanelPos></Serial_00000000></DeviceList>\n";
  }
  auto read = [&] {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string before = read();
  m_Device->SaveToDeviceList(true);
  m_Device->LoadFromDeviceList();
  // The whole text is compared, so even a rewrite with equal values but other formatting would
  // fail.
  EXPECT_EQ(read(), before);
  EXPECT_EQ(m_Device->PanelPos, 0);
}

}  // namespace
}  // namespace lumetra8
