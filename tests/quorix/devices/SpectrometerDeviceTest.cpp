// The spectrometer device object against the board emulator, over USB and over Ethernet.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>

#include "DeviceRig.h"
#include "devices/DeferredDestruction.h"
#include "processing/MeasurementData.h"
#include "support/ThreadProbe.h"
#include "usb/UsbChannel.h"

#include <sys/syscall.h>
#include <zlib.h>

namespace quorix::test {
namespace {

using Event = Notifications::Event;
using namespace std::chrono_literals;

class DeviceTest : public ::testing::TestWithParam<Link> {
 protected:
  void SetUp() override {
    Notifications::Instance().Clear();
    m_Rig = MakeRig(GetParam());
    ASSERT_EQ(m_Rig->setInterfaceResult, 0);
  }
  void TearDown() override {
    if (m_Rig && m_Rig->device) {
      m_Rig->D().StopMeasurement();
    }
    m_Rig.reset();
    Notifications::Instance().Clear();
  }
  SpectrometerDevice& D() { return m_Rig->D(); }
  void Activate(uint8_t type = 1, uint16_t pixels = 256, const std::function<void(DeviceConfigType&)>& change = {}) {
    ASSERT_TRUE(m_Rig->Activate(type, pixels, change));
  }
  int16_t Start(int16_t count) { return D().StartMeasurement(&Notifications::OnMeas, count); }
  // The scan the device holds is the first of the run prepared last, `values` values long.
  void ExpectFirstScanOfTheRun(std::size_t values) {
    uint32_t label = 0;
    uint16_t averages = 0;
    std::vector<uint32_t> raw(4096);
    ASSERT_EQ(D().GetRawScopeData(true, &label, &averages, raw.data()), 0);
    EXPECT_EQ(label, boardemu::BoardOptions{}.firstTimeLabel) << "the time label of a run's first scan";
    const DeviceConfigType config = D().DeviceConfig();
    for (std::size_t i = 0; i < values; ++i)
      ASSERT_EQ(raw[i], boardemu::BoardModel::SampleValue(config, D().MeasConfig(), i, 0)) << "value " << i;
  }

  std::unique_ptr<Rig> m_Rig;
};

TEST_P(DeviceTest, ActivationReadsIdentityConfigurationAndVersions) {
  EXPECT_EQ(D().State(), DEV_CONNECTING);
  EXPECT_EQ(D().Status(), m_Rig->Ethernet() ? ETH_AVAILABLE : USB_AVAILABLE);
  uint16_t pixels = 0;
  EXPECT_EQ(D().GetNumPixels(&pixels), ERR_DEVICE_NOT_FOUND);
  ASSERT_EQ(D().Activate(), D().Handle());
  EXPECT_EQ(D().State(), DEV_CONFIGURED);
  EXPECT_EQ(D().Status(), m_Rig->Ethernet() ? ETH_IN_USE_BY_APPLICATION : USB_IN_USE_BY_APPLICATION);
  EXPECT_EQ(D().Serial(), m_Rig->Ethernet() ? "ETHDEV001" : "EMU000001");
  ASSERT_EQ(D().GetNumPixels(&pixels), 0);
  EXPECT_EQ(pixels, 256);
  char fpga[16], firmware[16];
  ASSERT_EQ(D().GetVersionInfo(fpga, firmware), 0);
  EXPECT_STREQ(firmware, "001.011.000.012");
  EXPECT_EQ(D().SaturationLevel(), 65535);
  int32_t type = 0;
  EXPECT_EQ(D().GetDeviceType(&type), 0);
  EXPECT_EQ(type, 3);

  // Connecting a connected device sends nothing.
  const auto sent = m_Rig->Board() ? m_Rig->Board()->ReceivedCount() : 0;
  // (Connect is the activation's own step; a second activation only re-reads the configuration.)
  ASSERT_EQ(D().Activate(), D().Handle());
  if (m_Rig->Board()) {
    EXPECT_EQ(m_Rig->Board()->ReceivedCount(), sent + 1);  // the configuration read alone
  }
}

// A validation case: a change of a valid configuration, and the result the preparation gives.
struct Validation {
  const char* name;
  std::function<void(MeasConfigType&)> change;
  int32_t expected;
  bool busy = false;
};

TEST_P(DeviceTest, ValidationsRunInOrderAndTheLastFailingOneDecides) {
  Activate(1, 256);
  const std::vector<Validation> cases = {
      {"range reversed", [](MeasConfigType& m) { m.m_StartPixel = 20, m.m_StopPixel = 10; }, ERR_INVALID_PIXEL_RANGE},
      {"range reversed while busy", [](MeasConfigType& m) { m.m_StartPixel = 20, m.m_StopPixel = 10; },
       ERR_OPERATION_PENDING, true},
      {"busy, valid otherwise", [](MeasConfigType&) {}, ERR_OPERATION_PENDING, true},
      {"busy and no averages", [](MeasConfigType& m) { m.m_NrAverages = 0; }, ERR_INVALID_COMBINATION, true},
      {"no averages", [](MeasConfigType& m) { m.m_NrAverages = 0; }, ERR_INVALID_COMBINATION},
      {"no averages, tiny time", [](MeasConfigType& m) { m.m_NrAverages = 0, m.m_IntegrationTime = 0.001f; },
       ERR_INVALID_COMBINATION},
      {"averaged time too long", [](MeasConfigType& m) { m.m_NrAverages = 1000, m.m_IntegrationTime = 2147484.0f; },
       ERR_INVALID_COMBINATION},
      // 16777217 averages become 16777216 as a float; times 128 that is exactly the limit, which
      // passes, although the exact product lies above it.
      {"averaged time at the limit in float",
       [](MeasConfigType& m) { m.m_NrAverages = 16777217, m.m_IntegrationTime = 128.0f; }, ERR_SUCCESS},
      {"averaged time just over the limit in float",
       [](MeasConfigType& m) { m.m_NrAverages = 16777219, m.m_IntegrationTime = 128.0f; }, ERR_INVALID_COMBINATION},
      {"two-scan saturation with averages", [](MeasConfigType& m) { m.m_SaturationDetection = 2, m.m_NrAverages = 2; },
       ERR_INVALID_MEASPARAM_AVG_SAT2},
      {"two-scan saturation, averages and store-to-RAM",
       [](MeasConfigType& m) { m.m_SaturationDetection = 2, m.m_NrAverages = 2, m.m_StoreToRam = 10; },
       ERR_INVALID_MEASPARAM_SAT2_RAM},
      {"store-to-RAM on the sync input", [](MeasConfigType& m) { m.m_StoreToRam = 5, m.m_TriggerSource = 1; },
       ERR_INVALID_MEASPARAM_SYNC_RAM},
      {"store-to-RAM on the sync input, level",
       [](MeasConfigType& m) { m.m_StoreToRam = 5, m.m_TriggerSource = 1, m.m_TriggerSourceType = 1; },
       ERR_INVALID_MEASPARAM_LEVEL_RAM},
      {"sync input without store-to-RAM", [](MeasConfigType& m) { m.m_TriggerSource = 1, m.m_TriggerSourceType = 1; },
       ERR_SUCCESS},
      {"store-to-RAM on a current firmware", [](MeasConfigType& m) { m.m_StoreToRam = 5; }, ERR_SUCCESS},
      {"last pixel beyond the arrays", [](MeasConfigType& m) { m.m_StopPixel = 4096; }, ERR_INVALID_PIXEL_RANGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.busy) {
      const MeasConfigType valid = Meas(0, 255);
      ASSERT_EQ(D().PrepareMeasurement(&valid), 0);
      ASSERT_EQ(Start(-1), 0);
    }
    const MeasConfigType before = D().MeasConfig();
    MeasConfigType m = Meas(0, 255);
    c.change(m);
    LogTail log;
    EXPECT_EQ(D().PrepareMeasurement(&m), c.expected);
    if (c.expected != 0) {
      EXPECT_TRUE(log.Contains(" SpectrometerDevice::PrepareMeasurement > returning, l_Res != 0") ||
                  c.expected == ERR_INVALID_PIXEL_RANGE);
      const MeasConfigType after = D().MeasConfig();
      EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "a refused configuration replaced the last one";
    } else {
      EXPECT_EQ(+D().MeasConfig().m_NrAverages, +m.m_NrAverages);
    }
    if (c.busy) {
      ASSERT_EQ(D().StopMeasurement(), 0);
      ASSERT_TRUE(WaitUntil([&] { return !D().MeasBusy(); }));
    }
  }
}

TEST_P(DeviceTest, PreparationOutsideTheConfiguredStateGivesInvalidState) {
  MeasConfigType m = Meas(0, 100);
  EXPECT_EQ(D().PrepareMeasurement(&m), ERR_INVALID_STATE);
  m.m_NrAverages = 0;  // a later failing check wins
  EXPECT_EQ(D().PrepareMeasurement(&m), ERR_INVALID_COMBINATION);
  EXPECT_EQ(D().PrepareMeasurement(nullptr), ERR_INVALID_PARAMETER);
}

TEST_P(DeviceTest, ScansThatDoNotFitTheArraysAreRefusedAndTheLastGoodConfigurationStays) {
  // A detector without leading dark values fills the arrays with all its 4096 pixels.
  Activate(1, 4096);
  MeasConfigType whole = Meas(0, 4095);
  ASSERT_EQ(D().PrepareMeasurement(&whole), 0);
  EXPECT_EQ(D().GetMeasPixels(), 4096u);
  // Type 3 sends 18 dark values ahead of its pixels: 4078 pixels fit, 4079 do not.
  Activate(3, 4096);
  MeasConfigType fits = Meas(0, 4077);
  ASSERT_EQ(D().PrepareMeasurement(&fits), 0);
  EXPECT_EQ(D().GetMeasPixels(), 4096u);
  MeasConfigType tooMany = Meas(0, 4078);
  LogTail log;
  EXPECT_EQ(D().PrepareMeasurement(&tooMany), ERR_INVALID_PIXEL_RANGE);
  EXPECT_TRUE(log.Contains(" SpectrometerDevice::PrepareMeasurement > ERROR: ERR_INVALID_PIXEL_RANGE"));
  EXPECT_EQ(+D().MeasConfig().m_StopPixel, 4077);
  EXPECT_EQ(D().GetMeasPixels(), 4096u);
  if (m_Rig->Board()) {
    EXPECT_EQ(+m_Rig->Board()->MeasConfig().m_StopPixel, 4077);
  }
}

TEST_P(DeviceTest, DynamicDarkNeedsDarkPixels) {
  Activate(1, 256);
  MeasConfigType m = Meas(10, 100);
  m.m_DarkCorrectionEnable = 1;
  const std::size_t sent = m_Rig->Board() ? m_Rig->Board()->ReceivedCount() : 0;
  EXPECT_EQ(D().PrepareMeasurement(&m), ERR_INVALID_MEASPARAM_DYNDARK);
  if (m_Rig->Board()) {
    EXPECT_EQ(m_Rig->Board()->ReceivedCount(), sent);  // nothing sent
  }

  Activate(3, 256);
  EXPECT_EQ(D().PrepareMeasurement(&m), 0);
  EXPECT_EQ(+D().MeasConfig().m_StartPixel, 10);
  EXPECT_EQ(+D().MeasConfig().m_StopPixel, 100);

  // Type 22 has black pixels at both edges: the whole detector is measured.
  Activate(22, 256);
  EXPECT_EQ(D().PrepareMeasurement(&m), 0);
  EXPECT_EQ(+D().MeasConfig().m_StartPixel, 0);
  EXPECT_EQ(+D().MeasConfig().m_StopPixel, 255);
}

TEST_P(DeviceTest, RangeBeyondTheDetectorIsRefusedBeforeAnythingIsSent) {
  // Type 22 measures the whole detector for its edge dark pixels and cuts the requested range
  // out of each scan: a range that ends beyond the detector could never be cut out.
  Activate(22, 256);
  MeasConfigType good = Meas(10, 255);
  good.m_DarkCorrectionEnable = 1;
  ASSERT_EQ(D().PrepareMeasurement(&good), 0);
  MeasConfigType beyond = Meas(10, 256);
  beyond.m_DarkCorrectionEnable = 1;
  const std::size_t sent = m_Rig->Board() ? m_Rig->Board()->ReceivedCount() : 0;
  LogTail log;
  EXPECT_EQ(D().PrepareMeasurement(&beyond), ERR_INVALID_PIXEL_RANGE);
  EXPECT_TRUE(log.Contains(" SpectrometerDevice::PrepareMeasurement > ERROR: ERR_INVALID_PIXEL_RANGE"));
  if (m_Rig->Board()) {
    // The acknowledgement step of the preparation sends nothing here either.
    EXPECT_EQ(m_Rig->Board()->ReceivedCount(), sent);
  }
  // The last good configuration stays, and it measures.
  EXPECT_EQ(+D().MeasConfig().m_StopPixel, 255);
  ASSERT_EQ(Start(2), 0);
  ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 1));
  std::vector<double> values(4096);
  uint32_t label = 0;
  EXPECT_EQ(D().GetScopeData(&label, values.data()), 0);
  ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 2));
}

TEST_P(DeviceTest, IntegrationTimeLosesTheDetectorsOwnExposure) {
  struct Case {
    uint8_t type;
    float time;
    float sent;
  };
  const Case cases[] = {
      {1, 10.0f, 10.0f},
      {1, 0.0f, 0.001f},
      {9, 10.0f, 10.0f - 2.167f},
      {11, 20.0f, 20.0f - 9.692f},
      {12, 10.0f, 10.0f - 1.747333f},
      {13, 10.0f, 10.0f - 6.245f},
      {14, 10.0f, 4.784f},
      {14, 5.0f, 0.001f},
      {15, 10.0f, 10.0f - 0.9049167f},
      {15, 0.9049167f, 0.001f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << int{c.type} << " time " << c.time);
    Activate(c.type, 256);
    MeasConfigType m = Meas(0, 255, c.time);
    ASSERT_EQ(D().PrepareMeasurement(&m), 0);
    EXPECT_EQ(+D().MeasConfig().m_IntegrationTime, c.sent);
    if (m_Rig->Board()) {
      EXPECT_EQ(+m_Rig->Board()->MeasConfig().m_IntegrationTime, c.sent);
    }
  }
}

TEST_P(DeviceTest, WavelengthTableFollowsItsSinglePrecisionOrder) {
  const float fit[5] = {199.87654f, 0.4567891f, -1.2345678e-5f, 3.3e-9f, -7.7e-13f};
  Activate(1, 2048, [&](DeviceConfigType& c) { std::memcpy(c.m_Detector.m_WavelengthFit, fit, sizeof fit); });
  std::vector<double> lambda(2048);
  ASSERT_EQ(D().GetLambda(lambda.data()), 0);
  int differsFromDouble = 0;
  for (int i = 0; i < 2048; ++i) {
    volatile float x = static_cast<float>(i);
    volatile float a = fit[1] * x + fit[0];
    volatile float t2 = (fit[2] * x) * x;
    volatile float s = t2 + a;
    volatile float t3 = ((fit[3] * x) * x) * x;
    s = s + t3;
    volatile float t4 = (((fit[4] * x) * x) * x) * x;
    s = s + t4;
    ASSERT_EQ(lambda[i], static_cast<double>(s)) << "pixel " << i;
    const double exact = fit[0] + i * (fit[1] + i * (fit[2] + i * (double{fit[3]} + i * double{fit[4]})));
    differsFromDouble += lambda[i] != exact;
  }
  EXPECT_GT(differsFromDouble, 100);  // the order matters for this fit

  // A configuration without a usable pixel count keeps the table, yet the device is configured.
  Activate(1, 0);
  std::vector<double> kept(2048);
  ASSERT_EQ(D().GetLambda(kept.data()), 0);
  EXPECT_EQ(kept, lambda);
}

TEST_P(DeviceTest, DisablingTheAcknowledgementOnACurrentFirmwareStopsIt) {
  Activate(1, 256);
  EXPECT_TRUE(D().AckNeeded());
  DeviceConfigType config = D().DeviceConfig();
  config.m_MeasAckDisabled = 1;
  LogTail log;
  ASSERT_EQ(D().SendDeviceData(&config), 0);
  EXPECT_TRUE(log.Contains(" SpectrometerDevice::SendDeviceData > device does NOT need the ACK message"));
  EXPECT_FALSE(D().AckNeeded());
  log.Mark();
  ASSERT_EQ(D().Activate(), D().Handle());
  EXPECT_TRUE(log.Contains(" SpectrometerDevice::GetDeviceConfig > device does NOT need the ACK message"));
  EXPECT_TRUE(log.Contains(" SpectrometerDevice::GetDeviceConfig > data message is without CRC"));
  EXPECT_FALSE(D().AckNeeded());

  // Scans keep coming although nobody reads them.
  MeasConfigType m = Meas(0, 255);
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  ASSERT_EQ(Start(-1), 0);
  EXPECT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 5));
  ASSERT_EQ(D().StopMeasurement(), 0);
  if (m_Rig->Board()) {
    EXPECT_EQ(m_Rig->Board()->AcksReceived(), 0);
  }
}

TEST_P(DeviceTest, CountFiveGivesFiveNotificationsThenIdle) {
  Activate(1, 256);
  MeasConfigType m = Meas(0, 255);
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  // A notification may read the scan from the measurement thread: no library lock is held.
  std::atomic<int> reads{0};
  std::vector<double> values(256);
  SpectrometerDevice* device = &D();
  Notifications::Instance().SetHook([&, device](int32_t, int32_t) {
    uint32_t label = 0;
    if (device->GetScopeData(&label, values.data()) == 0) ++reads;
  });
  ASSERT_EQ(Start(5), 0);
  ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 5));
  // Idle already when the last notification is delivered.
  EXPECT_FALSE(D().MeasBusy());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Notifications::Instance().Count(Event::kMeas), 5);
  for (const auto& e : Notifications::Instance().Events()) {
    EXPECT_EQ(e.handle, D().Handle());
    EXPECT_EQ(e.value, 0);
  }
  EXPECT_EQ(reads, 5);
  EXPECT_EQ(D().PollScan(), 1);
  EXPECT_EQ(D().PollScan(), 0);
  if (auto* board = m_Rig->Board()) {
    EXPECT_EQ(board->ScansSent(), 5);
    EXPECT_TRUE(WaitUntil([&] { return board->AcksReceived() == 5; }));
  }
}

TEST_P(DeviceTest, AStopSuppressesTheNotificationsOfScansInFlight) {
  Activate(1, 256, [](DeviceConfigType& c) { c.m_MeasAckDisabled = 1; });
  MeasConfigType m = Meas(0, 255);
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  // The first notification holds the measurement thread while the board goes on sending.
  std::mutex gate;
  std::unique_lock hold(gate);
  Notifications::Instance().SetHook([&](int32_t, int32_t) { std::lock_guard pass(gate); });
  ASSERT_EQ(Start(-1), 0);
  ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 1));
  ASSERT_TRUE(WaitUntil([&] { return m_Rig->ScansSent() >= 2; })) << "the next scan is in flight";
  // The device lock is free while a notification runs.
  ASSERT_EQ(D().StopMeasurement(), 0);
  hold.unlock();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Notifications::Instance().Count(Event::kMeas), 1);
  EXPECT_FALSE(D().MeasBusy());
}

// Scans of a stopped run that no read took before the next start belong to no run. The measurement
// thread is held in a notification of the stopped run while the board (acknowledgement off) sends
// on; the device's own stop, the next preparation (another range of pixels) and a start of one scan
// come meanwhile. Released, the thread hands the new run's caller the new run's own first scan:
// never one of the stopped run's, whether its scans are longer than the new run's (cut to the new
// run's shape, one would pass for it) or as long, and whether they wait on the connection or were
// taken into the library by the read before the held notification.
TEST_P(DeviceTest, ScansAStoppedRunLeftUnreadAreNeverTheNextRunsOwn) {
  if (m_Rig->Ethernet()) {
    // Slow enough that what the board sends while the thread is held fits the connection, and that
    // a read waiting for a scan takes it alone.
    m_Rig.reset();
    m_Rig = std::make_unique<EthRig>(std::vector<std::string>{"--scan-us", "5000"});
    ASSERT_EQ(m_Rig->setInterfaceResult, 0);
  }
  Activate(1, 256, [](DeviceConfigType& c) { c.m_MeasAckDisabled = 1; });
  struct LeftoverCase {
    const char* what;
    MeasConfigType stopped;
    int16_t count = -1;  // the stopped run's scans
    // The notification held; those before it wait until the board has sent `left` scans, so that
    // the read of the held one takes all that are left into the library at once.
    int held = 0;
    long left = 3;
  };
  const MeasConfigType next = Meas(10, 137);
  const LeftoverCase cases[] = {
      {"longer scans", Meas(0, 255)},
      {"as long", Meas(0, 127)},
      {"as long, taken by the read of the held notification", Meas(0, 127), 6, 1, 6},
  };
  for (const LeftoverCase& c : cases) {
    SCOPED_TRACE(c.what);
    Notifications::Instance().Clear();
    ASSERT_EQ(D().PrepareMeasurement(&c.stopped), 0);
    // The gate outlives a hook still running on the measurement thread when the case ends.
    struct Gate {
      std::atomic<int> notified{0};
      std::atomic<int> released{0};  // the notifications let go, counted from the first
    };
    const auto gate = std::make_shared<Gate>();
    Notifications::Instance().SetHook([gate, held = c.held](int32_t, int32_t) {
      const int notification = gate->notified++;
      if (notification <= held) WaitUntil([&] { return gate->released > notification; });
    });
    const long sentBefore = m_Rig->ScansSent();
    ASSERT_EQ(Start(c.count), 0);
    ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 1));
    ASSERT_TRUE(WaitUntil([&] { return m_Rig->ScansSent() >= sentBefore + c.left; })) << "scans left unread";
    for (int notification = 1; notification <= c.held; ++notification) {
      gate->released = notification;
      ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, notification + 1));
    }
    ASSERT_EQ(D().StopMeasurement(), 0);
    ASSERT_EQ(D().PrepareMeasurement(&next), 0);
    ASSERT_EQ(Start(1), 0);
    gate->released = c.held + 1;
    EXPECT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, c.held + 2));
    EXPECT_TRUE(WaitUntil([&] { return !D().MeasBusy(); }));
    Notifications::Instance().SetHook({});
    EXPECT_EQ(Notifications::Instance().Count(Event::kMeas), c.held + 2);
    ExpectFirstScanOfTheRun(128);
  }
}

TEST_P(DeviceTest, RawReadWithoutAcknowledgementLetsTheBoardWait) {
  Activate(1, 256);
  MeasConfigType m = Meas(0, 255);
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  ASSERT_EQ(Start(-1), 0);
  ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 1));
  uint32_t label = 0;
  uint16_t averages = 0;
  std::vector<uint32_t> raw(4096);
  EXPECT_EQ(D().GetRawScopeData(false, &label, &averages, raw.data()), 0);
  EXPECT_EQ(averages, 1);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Notifications::Instance().Count(Event::kMeas), 1);
  if (m_Rig->Board()) {
    EXPECT_EQ(m_Rig->Board()->AcksReceived(), 0);
  }
  EXPECT_EQ(D().GetRawScopeData(true, &label, &averages, raw.data()), 0);
  EXPECT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 2));
  if (m_Rig->Board()) {
    EXPECT_GE(m_Rig->Board()->AcksReceived(), 1);
  }
}

TEST_P(DeviceTest, StatusEventWithTheStopFlagEndsTheRun) {
  Activate(1, 256);
  MeasConfigType m = Meas(0, 255);
  m.m_StoreToRam = 3;
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  ASSERT_EQ(D().SetDstrCallback(&Notifications::OnDstr), 0);
  std::vector<double> values(256);
  SpectrometerDevice* device = &D();
  Notifications::Instance().SetHook([&, device](int32_t, int32_t) {
    uint32_t label = 0;
    device->GetScopeData(&label, values.data());
  });
  ASSERT_EQ(Start(-2), 0);
  ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kDstr, 3));
  EXPECT_FALSE(D().MeasBusy());  // the stop flag ended the run before its notification
  std::this_thread::sleep_for(100ms);
  std::vector<int32_t> flags;
  for (const auto& e : Notifications::Instance().Events())
    if (e.kind == Event::kDstr) flags.push_back(e.value);
  EXPECT_EQ(flags, (std::vector<int32_t>{0, 0, 1}));
  EXPECT_EQ(Notifications::Instance().Count(Event::kMeas), 3);
  DstrStatusType status{};
  ASSERT_EQ(D().GetDstrStatus(&status), 0);
  EXPECT_EQ(+status.m_UsedScans, 3u);
  EXPECT_EQ(+status.m_FlagBit0, 1);
  EXPECT_EQ(+status.m_Overflow, 0);
}

TEST_P(DeviceTest, StoreToRamReportsTheCountAndReadsTheScansBackOneByOne) {
  Activate(1, 256);
  MeasConfigType m = Meas(0, 255);
  m.m_StoreToRam = 4;
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  DstrStatusType status{};
  EXPECT_EQ(D().GetDstrStatus(&status), ERR_INVALID_MEAS_DATA);  // before the first start
  ASSERT_EQ(Start(1), 0);
  ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 1));
  const auto events = Notifications::Instance().Events();
  EXPECT_EQ(events.front().value, 4);
  EXPECT_FALSE(D().MeasBusy());
  const DeviceConfigType config = D().DeviceConfig();
  const MeasConfigType sent = D().MeasConfig();
  uint32_t previousLabel = 0;
  for (uint32_t scan = 0; scan < 4; ++scan) {
    SCOPED_TRACE(scan);
    uint32_t label = 0;
    uint16_t averages = 0;
    std::vector<uint32_t> raw(4096);
    ASSERT_EQ(D().GetRawScopeData(true, &label, &averages, raw.data()), 0);
    if (scan > 0) {
      EXPECT_GT(label, previousLabel);
    }
    previousLabel = label;
    for (std::size_t i : {std::size_t{0}, std::size_t{100}, std::size_t{255}})
      EXPECT_EQ(raw[i], boardemu::BoardModel::SampleValue(config, sent, i, scan)) << "value " << i;
  }
  uint32_t label = 0;
  std::vector<double> values(256);
  EXPECT_EQ(D().GetScopeData(&label, values.data()), ERR_NO_SPECTRA_IN_RAM);
}

TEST_P(DeviceTest, ARefusedStartSendsAndLogsNoStart) {
  LogTail log;
  EXPECT_EQ(Start(1), ERR_OPERATION_PENDING);  // not configured
  EXPECT_FALSE(D().MeasBusy());
  EXPECT_FALSE(log.Contains("Nr.of Measurements"));
  EXPECT_TRUE(log.Contains("SpectrometerDevice::doStartMeasurement > DONE, but with ERROR"));
  Activate(1, 256);
  MeasConfigType m = Meas(0, 255);
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  ASSERT_EQ(Start(-1), 0);
  log.Mark();
  EXPECT_EQ(Start(1), ERR_OPERATION_PENDING);  // busy
  EXPECT_FALSE(log.Contains("Nr.of Measurements"));
}

TEST_P(DeviceTest, PreparationLogsTheConfigurationAsSent) {
  Activate(14, 256);
  MeasConfigType m = Meas(0, 255, 10.0f, 3);
  m.m_TriggerMode = 1;
  LogTail log;
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  const MeasConfigType sent = D().MeasConfig();
  std::string hex;
  for (std::size_t i = 0; i < sizeof sent; ++i) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02X", reinterpret_cast<const uint8_t*>(&sent)[i]);
    hex += byte;
  }
  ASSERT_EQ(hex.size(), 82u);
  const std::string serial = D().Serial();
  const std::vector<std::string> expected = {
      "[" + serial + "]:  SpectrometerDevice::PrepareMeasurement > DONE",
      serial + " Measurement Configuration: " + hex,
      serial + ": Integration Time: 4.784000 ms",
      serial + ": Integration Delay: 0 clock cycles",
      serial + ": Averages: 3",
      serial + ": Dynamic Dark : 0",
      serial + ": Trigger mode: Hardware",
      serial + ": Trigger source: External",
  };
  std::vector<std::string> seen;
  for (const auto& line : log.Lines()) {
    for (const auto& e : expected)
      if (line.size() >= e.size() && line.compare(line.size() - e.size(), e.size(), e) == 0) seen.push_back(e);
  }
  EXPECT_EQ(seen, expected);
}

TEST_P(DeviceTest, DataReadsBeforeAnyScan) {
  Activate(1, 256);
  uint32_t label = 0;
  std::vector<double> values(256);
  EXPECT_EQ(D().GetScopeData(&label, values.data()), ERR_NO_MEAS_BUFFER_AVAIL);
  EXPECT_EQ(D().GetDarkPixelData(values.data()), 0);
  MeasConfigType m = Meas(0, 255, 50.0f);
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  ASSERT_EQ(Start(-1), 0);
  EXPECT_EQ(D().GetScopeData(&label, values.data()), ERR_INVALID_MEAS_DATA);
}

TEST_P(DeviceTest, RawReadWithCrcCarriesTheBoardsChecksum) {
  Activate(1, 256, [](DeviceConfigType& c) { c.m_CrcInDataMessage = 1; });
  ASSERT_TRUE(D().CrcInData());
  MeasConfigType m = Meas(10, 137);
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  ASSERT_EQ(Start(1), 0);
  ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 1));
  uint32_t label = 0, crc = 0;
  uint16_t averages = 0, count = 0;
  std::vector<uint32_t> raw(4096);
  ASSERT_EQ(D().GetRawScopeDataCRC(&label, &averages, &crc, &count, raw.data()), 0);
  ASSERT_EQ(count, 128);
  std::vector<uint8_t> samples;
  for (int i = 0; i < count; ++i) {
    samples.push_back(static_cast<uint8_t>(raw[i]));
    samples.push_back(static_cast<uint8_t>(raw[i] >> 8));
  }
  EXPECT_EQ(crc, crc32(0L, samples.data(), static_cast<uInt>(samples.size())));
  const DeviceConfigType config = D().DeviceConfig();
  EXPECT_EQ(raw[5], boardemu::BoardModel::SampleValue(config, D().MeasConfig(), 5, 0));
}

TEST_P(DeviceTest, HighResolutionAdcScalesScansByOneInsteadOfFour) {
  Activate(1, 256);
  MeasConfigType m = Meas(0, 255);
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  for (uint8_t highRes : {0, 1}) {
    SCOPED_TRACE(int{highRes});
    Notifications::Instance().Clear();
    ASSERT_EQ(D().UseHighResAdc(highRes), 0);
    ASSERT_EQ(Start(1), 0);
    ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 1));
    uint32_t label = 0;
    uint16_t averages = 0;
    std::vector<uint32_t> raw(4096);
    std::vector<double> values(256);
    ASSERT_EQ(D().GetRawScopeData(false, &label, &averages, raw.data()), 0);
    ASSERT_EQ(D().GetScopeData(&label, values.data()), 0);
    for (int i : {0, 77, 255}) EXPECT_EQ(values[i] * (highRes ? 1 : 4), raw[i]) << "pixel " << i;
    // The next round starts at once.
    EXPECT_FALSE(D().MeasBusy());
  }
}

TEST_P(DeviceTest, DeactivationStopsAndActivationComesBack) {
  Activate(1, 256);
  LogTail log;
  MeasConfigType m = Meas(0, 255);
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  ASSERT_EQ(Start(-1), 0);
  ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 1));
  EXPECT_TRUE(D().Deactivate());
  EXPECT_FALSE(D().MeasBusy());
  EXPECT_EQ(D().State(), DEV_IDLE);
  EXPECT_EQ(D().Status(), m_Rig->Ethernet() ? ETH_AVAILABLE : USB_AVAILABLE);
  EXPECT_FALSE(D().Deactivate());  // not active
  EXPECT_EQ(Start(1), ERR_OPERATION_PENDING);
  EXPECT_TRUE(D().Lost());  // a start on an idle device marks it for the registry
  EXPECT_TRUE(log.Contains("SpectrometerDevice::Deactivate > stopping measurement..."));
  // Activating again at once: the Ethernet link of the deactivation ends before the new one
  // starts, and the new one stays up.
  ASSERT_EQ(D().Activate(), D().Handle());
  EXPECT_EQ(D().State(), DEV_CONFIGURED);
  EXPECT_EQ(D().Ping(), 0);
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  Notifications::Instance().Clear();
  ASSERT_EQ(Start(1), 0);
  EXPECT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 1));
  EXPECT_FALSE(D().IsConnectionLost());
}

TEST_P(DeviceTest, TheLastNotificationOfARunMayStartTheNext) {
  Activate(1, 256);
  MeasConfigType m = Meas(0, 255);
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  std::atomic<int> notified{0};
  std::atomic<int16_t> restart{1};
  SpectrometerDevice* device = &D();
  Notifications::Instance().SetHook([&, device](int32_t, int32_t) {
    std::vector<double> values(256);
    uint32_t label = 0;
    device->GetScopeData(&label, values.data());
    // The fifth notification ends the first run; the caller starts the second from inside it.
    if (++notified == 5) restart = device->StartMeasurement(&Notifications::OnMeas, 5);
  });
  ASSERT_EQ(Start(5), 0);
  ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 10));
  EXPECT_EQ(restart, 0);
  ASSERT_TRUE(WaitUntil([&] { return !D().MeasBusy(); }));
  // Started at once from outside, after the last notification of the second run.
  Notifications::Instance().SetHook({});
  EXPECT_EQ(Start(1), 0);
  EXPECT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 11));
}

TEST_P(DeviceTest, HardwareTriggerAndPrescanReachTheBoard) {
  EXPECT_EQ(D().SetHwTriggeredMode(), ERR_DEVICE_NOT_FOUND);
  EXPECT_EQ(D().SetPrescanMode(0), ERR_DEVICE_NOT_FOUND);
  Activate(1, 256);
  MeasConfigType m = Meas(0, 255);
  m.m_TriggerMode = 1;
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  EXPECT_TRUE(D().IsExternalEdgeTrigger());
  EXPECT_EQ(D().SetHwTriggeredMode(), 0);
  EXPECT_EQ(D().SetPrescanMode(0), 0);
  if (auto* board = m_Rig->Board()) {
    EXPECT_EQ(board->HwTriggeredMode(), 1);
    EXPECT_EQ(board->PrescanMode(), 0);
  }
  m.m_TriggerSourceType = 1;
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  EXPECT_FALSE(D().IsExternalEdgeTrigger());
}

// A scan message of the USB 4300 board: time label, then the 16-bit values (little-endian).
std::vector<uint8_t> ScanMessage(uint32_t label, const std::vector<uint16_t>& values) {
  const std::size_t payload = 4 + 2 * values.size();
  std::vector<uint8_t> m = {
      0x21, 0x00, static_cast<uint8_t>((payload + 2) & 0xFF), static_cast<uint8_t>((payload + 2) >> 8), 0xB0, 0x00};
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(label >> (8 * i)));
  for (uint16_t v : values) {
    m.push_back(static_cast<uint8_t>(v & 0xFF));
    m.push_back(static_cast<uint8_t>(v >> 8));
  }
  return m;
}

TEST_P(DeviceTest, HeldFirstScanOfTheTwoScanCheckIsAcknowledgedButNotNotified) {
  if (!m_Rig->Board()) GTEST_SKIP() << "scans are injected into the in-process board";
  Activate(1, 256);
  // The board's own first scan would come only after a long time: the test sends its own.
  MeasConfigType m = Meas(0, 255, 100000.0f);
  m.m_SaturationDetection = 2;
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  ASSERT_EQ(Start(-1), 0);
  const int acks = m_Rig->Board()->AcksReceived();
  std::vector<uint16_t> values(256, 1000);
  values[100] = 65535;  // saturated: the scan is held for the next one
  m_Rig->Board()->SendRaw(ScanMessage(1, values), true);
  ASSERT_TRUE(WaitUntil([&] { return m_Rig->Board()->AcksReceived() > acks; }));
  EXPECT_EQ(Notifications::Instance().Count(Event::kMeas), 0);
  EXPECT_EQ(D().PollScan(), 0);
  uint32_t label = 0;
  std::vector<double> out(4096);
  EXPECT_EQ(D().GetScopeData(&label, out.data()), ERR_INVALID_MEAS_DATA);

  // The second scan completes the check and is notified as usual.
  values[100] = 20000;
  m_Rig->Board()->SendRaw(ScanMessage(2, values), true);
  ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 1));
  EXPECT_EQ(D().GetScopeData(&label, out.data()), 0);
  EXPECT_EQ(label, 2u);
}

// A scan of another length than its run's was measured for another run: it is not decoded, so the
// caller is neither notified of it nor told by a poll that a scan is there; the run's own scan that
// follows is.
TEST_P(DeviceTest, AScanOfAnotherLengthThanItsRunsIsNeitherNotifiedNorPolled) {
  if (!m_Rig->Board()) GTEST_SKIP() << "scans are injected into the in-process board";
  Activate(1, 256);
  // The board's own first scan would come only after a long time: the test sends its own.
  MeasConfigType m = Meas(0, 255, 100000.0f);
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  ASSERT_EQ(Start(-1), 0);
  struct LengthCase {
    std::size_t values;
    const char* logged;
  };
  for (const LengthCase c : {LengthCase{128, "is shorter than 522"}, LengthCase{257, "is longer than 522"}}) {
    SCOPED_TRACE(c.values);
    LogTail log;
    m_Rig->Board()->SendRaw(ScanMessage(1, std::vector<uint16_t>(c.values, 1000)), true);
    // Logged while the device lock is held, before the message could be announced.
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(" > unknown measurement result type 3"); }));
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_EQ(D().PollScan(), 0);
  }
  m_Rig->Board()->SendRaw(ScanMessage(2, std::vector<uint16_t>(256, 1000)), true);
  ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 1));
  EXPECT_EQ(D().PollScan(), 1);
  uint32_t label = 0;
  std::vector<double> out(4096);
  EXPECT_EQ(D().GetScopeData(&label, out.data()), 0);
  EXPECT_EQ(label, 2u);
  EXPECT_EQ(Notifications::Instance().Count(Event::kMeas), 1);
}

TEST_P(DeviceTest, ReaderRestsAfterARunThatEndedByItself) {
  if (m_Rig->Ethernet()) GTEST_SKIP() << "the USB reader";
  Activate(1, 256);
  MeasConfigType m = Meas(0, 255);
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  auto* usb = dynamic_cast<UsbChannel*>(&D().Interface()->Channel());
  ASSERT_NE(usb, nullptr);
  for (int run = 0; run < 3; ++run) {
    Notifications::Instance().Clear();
    // Reads in the notification wake the measurement thread without a data message.
    // The device itself, not the rig: a last notification may still run while the rig goes.
    SpectrometerDevice* device = &D();
    Notifications::Instance().SetHook([device](int32_t, int32_t) {
      std::vector<double> values(4096);
      uint32_t label = 0;
      device->GetScopeData(&label, values.data());
    });
    ASSERT_EQ(Start(20), 0);
    ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 20));
    ASSERT_TRUE(WaitUntil([&] { return !D().MeasBusy(); }));
    // Nothing is expected any more, so the reader sleeps: no bus traffic while idle.
    EXPECT_TRUE(WaitUntil([&] { return usb->Reader().ExpectedData() == 0; }));
    EXPECT_EQ(usb->Reader().ExpectedAnswers(), 0);
  }
  Notifications::Instance().SetHook({});
}

// A data read held on the measurement thread across a stop and the next start. Held before it looks
// at the queue, the message it then takes arrived in the new run: that run's first scan, whatever
// run was current when the read began. Held after taking a scan of the stopped run, that scan is
// dropped and the new run's own comes next. Either way the new run's caller is notified, with the
// new run's values (another pixel range than the stopped run's).
TEST_P(DeviceTest, AReadHeldAcrossAStopAndTheNextStartHandsTheNewRunItsOwnScan) {
  if (m_Rig->Ethernet()) GTEST_SKIP() << "the hold is a hook of the USB channel";
  Activate(1, 256);
  auto* usb = dynamic_cast<UsbChannel*>(&D().Interface()->Channel());
  ASSERT_NE(usb, nullptr);
  boardemu::BoardModel& board = *m_Rig->Board();
  struct HoldCase {
    bool afterTaking;
    const char* what;
    int notifications;  // of both runs
  };
  for (const HoldCase c : {HoldCase{false, "held before taking", 2}, HoldCase{true, "held after taking", 1}}) {
    SCOPED_TRACE(c.what);
    Notifications::Instance().Clear();
    LogTail log;
    const MeasConfigType stopped = Meas(0, 255), next = Meas(10, 137);
    ASSERT_EQ(D().PrepareMeasurement(&stopped), 0);
    // Held once: after taking, the stopped run's only scan (no acknowledgement: the notification
    // reads nothing); before taking, the read that follows its notification. The hooks share the
    // gate, which outlives a hook still running on the measurement thread when the case ends.
    struct Gate {
      std::atomic<bool> armed{false}, held{false}, release{false};
    };
    const auto gate = std::make_shared<Gate>();
    gate->armed = c.afterTaking;
    usb->SetDataReadHookForTest([gate, c](bool taken) {
      if (taken != c.afterTaking || !gate->armed || gate->held) return;
      gate->held = true;
      WaitUntil([&] { return gate->release.load(); });
    });
    Notifications::Instance().SetHook([gate](int32_t, int32_t) { gate->armed = true; });
    const int sentBefore = board.ScansSent();
    ASSERT_EQ(Start(-1), 0);
    EXPECT_TRUE(WaitUntil([&] { return gate->held.load(); }));
    ASSERT_EQ(D().StopMeasurement(), 0);
    ASSERT_EQ(D().PrepareMeasurement(&next), 0);
    ASSERT_EQ(Start(1), 0);
    // The new run's scan is sent, and queued by the reader ahead of the answer to a request made
    // after it.
    EXPECT_TRUE(WaitUntil([&] { return board.ScansSent() == sentBefore + 2; }));
    uint8_t input = 0;
    EXPECT_EQ(D().GetDigIn(0, &input), 0);
    gate->release = true;
    EXPECT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, c.notifications));
    EXPECT_TRUE(WaitUntil([&] { return !D().MeasBusy(); }));
    usb->SetDataReadHookForTest({});
    Notifications::Instance().SetHook({});
    EXPECT_EQ(Notifications::Instance().Count(Event::kMeas), c.notifications);
    EXPECT_EQ(log.Contains("scan of an earlier run dropped"), c.afterTaking);
    ExpectFirstScanOfTheRun(128);
  }
}

// Sleeping in a poll: where the network transport waits for the board's data.
bool SleepsInPoll(const std::string& thread) {
  const auto call = support::SleepingCall(thread);
  return !call.empty() && (call[0] == SYS_poll || call[0] == SYS_ppoll);
}

// The network's read, waiting for the board's data, is not scheduled within the stop's hand-over
// (here none at all, and a poll too long to look at the stop in between): the stop passes it by,
// the next start has it end at its poll before it drops what the connection holds, and the message
// read next is the new run's first scan, notified with the new run's values.
TEST_P(DeviceTest, AReadWaitingAcrossAStopAndTheNextStartOnTheNetworkHandsTheNewRunItsScan) {
  if (!m_Rig->Ethernet()) GTEST_SKIP() << "the network's read";
  m_Rig.reset();
  m_Rig = std::make_unique<EthRig>(std::vector<std::string>{}, 8, [](Eth4300Settings& s) {
    s.stopHandOverWait = 0ms;
    s.dataPoll = 2s;
  });
  ASSERT_EQ(m_Rig->setInterfaceResult, 0);
  Activate(1, 256);
  const MeasConfigType stopped = Meas(0, 255), next = Meas(10, 137);
  ASSERT_EQ(D().PrepareMeasurement(&stopped), 0);
  // The notification reads nothing, so the board sends no second scan: the next read waits.
  ASSERT_EQ(Start(-1), 0);
  ASSERT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 1));
  ASSERT_TRUE(WaitUntil([] { return SleepsInPoll("quorix monitor"); }));
  ASSERT_EQ(D().StopMeasurement(), 0);
  ASSERT_EQ(D().PrepareMeasurement(&next), 0);
  ASSERT_EQ(Start(1), 0);
  EXPECT_TRUE(Notifications::Instance().WaitForCount(Event::kMeas, 2));
  EXPECT_TRUE(WaitUntil([&] { return !D().MeasBusy(); }));
  EXPECT_EQ(Notifications::Instance().Count(Event::kMeas), 2);
  ExpectFirstScanOfTheRun(128);
}

// quorix-emu started for a near-infrared board: the library reads its calibration over the wire.
TEST_P(DeviceTest, AnEmulatedNearInfraredBoardTellsItsCalibration) {
  if (!m_Rig->Ethernet()) GTEST_SKIP() << "quorix-emu's options";
  m_Rig.reset();
  m_Rig = std::make_unique<EthRig>(std::vector<std::string>{"--wavelength-start", "900", "--wavelength-step", "0.8"});
  ASSERT_EQ(m_Rig->setInterfaceResult, 0);
  Activate(1, 256);
  EXPECT_FLOAT_EQ(D().DeviceConfig().m_Detector.m_WavelengthFit[0], 900.0f);
  EXPECT_FLOAT_EQ(D().DeviceConfig().m_Detector.m_WavelengthFit[1], 0.8f);
  std::vector<double> lambda(256);
  ASSERT_EQ(D().GetLambda(lambda.data()), 0);
  EXPECT_NEAR(lambda[0], 900.0, 1e-3);
  EXPECT_NEAR(lambda[255], 900.0 + 255 * 0.8, 1e-3);
}

// The last reference dropped inside a connection notification, on the device's own connection
// thread.
std::shared_ptr<SpectrometerDevice> g_OwnedByLink;
std::atomic<bool> g_TestLetGo{false};

void DropOnDisconnect(int32_t*, int32_t status) {
  if (status != 3 || !g_OwnedByLink) return;
  WaitUntil([] { return g_TestLetGo.load(); });
  g_OwnedByLink.reset();  // the last reference
}

TEST_P(DeviceTest, DestructionFromTheConnectionThreadIsHandedOver) {
  if (!m_Rig->Ethernet()) GTEST_SKIP() << "an Ethernet board";
  Activate(1, 256);
  std::weak_ptr<SpectrometerDevice> watch = m_Rig->device;
  auto local = m_Rig->device;
  g_OwnedByLink = std::move(m_Rig->device);
  g_TestLetGo = false;
  ASSERT_EQ(local->SetConnCallback(&DropOnDisconnect), 0);
  ASSERT_TRUE(local->Deactivate());
  local.reset();
  g_TestLetGo = true;
  ASSERT_TRUE(WaitUntil([&] { return watch.expired(); }));
  EXPECT_TRUE(WaitUntil([] { return SpectrometerDevice::LiveObjects() == 0; }));
  DeferredDestruction::Instance().WaitIdle();
  EXPECT_TRUE(DeferredDestruction::Instance().Idle());
}

// The last reference dropped inside a notification, on the device's own measurement thread.
std::shared_ptr<SpectrometerDevice> g_Owned;

TEST_P(DeviceTest, DestructionFromTheDevicesOwnThreadIsHandedOver) {
  Activate(1, 256);
  MeasConfigType m = Meas(0, 255);
  ASSERT_EQ(D().PrepareMeasurement(&m), 0);
  std::weak_ptr<SpectrometerDevice> watch = m_Rig->device;
  g_Owned = std::move(m_Rig->device);
  std::atomic<bool> dropped{false};
  Notifications::Instance().SetHook([&](int32_t, int32_t) {
    if (dropped.exchange(true)) return;
    std::vector<double> values(256);
    uint32_t label = 0;
    g_Owned->GetScopeData(&label, values.data());
    g_Owned.reset();  // the last reference
  });
  LogTail log;
  ASSERT_EQ(watch.lock()->StartMeasurement(&Notifications::OnMeas, -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return watch.expired(); }));
  EXPECT_TRUE(WaitUntil([&] { return log.Contains(" SpectrometerDevice::MonitorMeasurement > DONE"); }));
  EXPECT_TRUE(WaitUntil([] { return SpectrometerDevice::LiveObjects() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Links, DeviceTest, ::testing::Values(Link::kUsb, Link::kEth),
                         [](const auto& info) { return std::string(LinkName(info.param)); });

}  // namespace
}  // namespace quorix::test
