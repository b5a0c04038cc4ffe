// The three routes of measurement notifications, the reads inside a callback and synchronised
// rounds. This executable exports PostLVUserEvent, as a LabVIEW run time does.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ExportTestSupport.h"
#include "devices/DeferredDestruction.h"
#include "devices/SpectrometerDevice.h"

namespace {

std::mutex g_LvMutex;
std::vector<std::pair<uint32_t, OspLvEventType>> g_LvEvents;

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t PostLVUserEvent(uint32_t userEvent, void* data) {
  std::lock_guard lock(g_LvMutex);
  g_LvEvents.emplace_back(userEvent, *static_cast<OspLvEventType*>(data));
  return 0;
}

namespace quorix::test {
namespace {

using boardemu::Variant;

size_t LvEventCount() {
  std::lock_guard lock(g_LvMutex);
  return g_LvEvents.size();
}

// Reads every scan from inside the callback, as a caller of OSP_MeasureCallback does.
std::atomic<int> g_CallbackScans{0};
std::atomic<int> g_CallbackReadFailures{0};
std::atomic<uint32_t> g_LastTimeLabel{0};

void ReadInCallback(int32_t* handle, int32_t* result) {
  static thread_local std::vector<double> values(4096);
  uint32_t timeLabel = 0;
  if (*result != 0 || OSP_GetScopeData(*handle, &timeLabel, values.data()) != 0) {
    ++g_CallbackReadFailures;
    return;
  }
  g_LastTimeLabel = timeLabel;
  ++g_CallbackScans;
}

class MeasureRoutes : public UsbExportTest {
 protected:
  int32_t Ready(Variant variant, const std::string& serial) {
    Plug(Board(variant, serial));
    OSP_UpdateUSBDevices();
    const int32_t handle = Activate(serial);
    MeasConfigType meas = Meas();
    EXPECT_EQ(OSP_PrepareMeasure(handle, &meas), 0);
    return handle;
  }
};

TEST_F(MeasureRoutes, WindowCallbackAndLabViewLastStartWins) {
  ASSERT_EQ(OSP_Init(1), 0);
  const int32_t handle = Ready(Variant::Usb4300, "A1");
  PumpedWindow window;

  ASSERT_EQ(OSP_Measure(handle, window.Handle(), 3), 0);
  // The board sends its next scan once the last one was read (and so acknowledged).
  std::vector<double> values(2048);
  for (size_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(window.WaitFor(WM_MEAS_READY, n));
    const WinMsgMessage m = window.Received().back();
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_EQ(m.lParam, handle);
    uint32_t label = 0;
    EXPECT_EQ(OSP_GetScopeData(handle, &label, values.data()), 0);
  }

  g_CallbackScans = 0;
  // The run is over before its last notification: a start right after the last window message
  // is taken at once.
  ASSERT_EQ(OSP_MeasureCallback(handle, &ReadInCallback, 5), 0);
  ASSERT_TRUE(WaitUntil([] { return g_CallbackScans == 5; }));
  EXPECT_EQ(g_CallbackReadFailures, 0);
  window.PumpFor(100);
  EXPECT_EQ(window.Count(WM_MEAS_READY), 3u);  // the callback route took over

  uint32_t userEvent = 0x1234;
  ASSERT_EQ(OSP_MeasureLV(handle, &userEvent, 0, 1), 0);
  ASSERT_TRUE(WaitUntil([] { return LvEventCount() >= 1; }));
  {
    std::lock_guard lock(g_LvMutex);
    EXPECT_EQ(g_LvEvents[0].first, 0x1234u);
    EXPECT_EQ(g_LvEvents[0].second.handle, handle);
    EXPECT_EQ(g_LvEvents[0].second.result, 0);
  }
  EXPECT_EQ(g_CallbackScans, 5);
}

TEST_F(MeasureRoutes, StopEndsAContinuousRun) {
  ASSERT_EQ(OSP_Init(1), 0);
  const int32_t handle = Ready(Variant::Usb4200, "A1");
  g_CallbackScans = 0;
  ASSERT_EQ(OSP_MeasureCallback(handle, &ReadInCallback, -1), 0);
  ASSERT_TRUE(WaitUntil([] { return g_CallbackScans >= 10; }));
  EXPECT_EQ(OSP_StopMeasure(handle), 0);
  const int after = g_CallbackScans;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(g_CallbackScans, after + 1);
  EXPECT_TRUE(OSP_Deactivate(handle));
}

// A scan's notification is on its way (its callback runs) when the caller stops the run: the stop
// returns only after that notification, so nothing of the stopped run reaches the caller after the
// stop's return (a caller fences the results it receives by that return).
std::atomic<bool> g_HeldNotification{false};
std::atomic<bool> g_StopReturned{false};
std::atomic<bool> g_StopReturnedDuringNotification{false};
std::atomic<bool> g_HeldNotificationDone{false};
std::size_t g_LogBefore = 0;

void HoldFirstNotification(int32_t*, int32_t*) {
  if (g_HeldNotification.exchange(true)) return;
  // Until the stop has either returned or says it waits for this notification.
  WaitUntil([] {
    return g_StopReturned.load() || LogText().find("StopMeasurement > waiting for the notification in progress",
                                                   g_LogBefore) != std::string::npos;
  });
  g_StopReturnedDuringNotification = g_StopReturned.load();
  g_HeldNotificationDone = true;
}

TEST_F(MeasureRoutes, AStopReturnsAfterTheNotificationItCameDuring) {
  ASSERT_EQ(OSP_Init(1), 0);
  const int32_t handle = Ready(Variant::Usb4200, "A1");
  ASSERT_TRUE(OSP_EnableLogging(1));
  g_LogBefore = LogText().size();
  g_HeldNotification = g_StopReturned = g_StopReturnedDuringNotification = g_HeldNotificationDone = false;
  ASSERT_EQ(OSP_MeasureCallback(handle, &HoldFirstNotification, -1), 0);
  ASSERT_TRUE(WaitUntil([] { return g_HeldNotification.load(); }));
  std::thread stopper([&] {
    EXPECT_EQ(OSP_StopMeasure(handle), 0);
    g_StopReturned = true;
  });
  stopper.join();
  ASSERT_TRUE(WaitUntil([] { return g_HeldNotificationDone.load(); }));
  EXPECT_FALSE(g_StopReturnedDuringNotification) << "a notification of the stopped run went on after the stop";
  OSP_EnableLogging(0);
  EXPECT_TRUE(OSP_Deactivate(handle));
}

// A start refused while a store-to-RAM run waits for its end leaves that run as it was: once the
// end arrives, the scans the board stored are read back one by one.
std::atomic<int32_t> g_StoredScansReported{-1};

void RecordStoredScans(int32_t*, int32_t* result) { g_StoredScansReported = *result; }

TEST_F(MeasureRoutes, AStartRefusedDuringAStoreToRamRunLeavesItsScansToBeRead) {
  ASSERT_EQ(OSP_Init(1), 0);
  usbemu::EmulatedUsbDevice& usb = Plug(Board(Variant::Usb4300, "A1", 256));
  boardemu::BoardModel& board = usb.Board();
  OSP_UpdateUSBDevices();
  const int32_t handle = Activate("A1");
  MeasConfigType meas = Meas(256);
  meas.m_StoreToRam = 2;
  ASSERT_EQ(OSP_PrepareMeasure(handle, &meas), 0);
  // The board holds back its end message, so the run stays under way until the test sends it.
  board.InjectFault(boardemu::Fault::NoAnswer().OnData());
  g_StoredScansReported = -1;
  ASSERT_EQ(OSP_MeasureCallback(handle, &RecordStoredScans, 1), 0);
  EXPECT_EQ(OSP_MeasureCallback(handle, &RecordStoredScans, 1), ERR_OPERATION_PENDING);
  ASSERT_TRUE(WaitUntil([&] { return board.StoredScans() == 2 && !board.Measuring(); }));
  board.SendRaw({0x21, 0x00, 0x06, 0x00, 0xB2, 0x00, 0x02, 0x00, 0x00, 0x00}, true);
  ASSERT_TRUE(WaitUntil([] { return g_StoredScansReported == 2; }));

  uint32_t required = 0;
  auto config = std::make_unique<DeviceConfigType>();
  ASSERT_EQ(OSP_GetParameter(handle, sizeof *config, &required, config.get()), 0);
  for (uint32_t scan = 0; scan < 2; ++scan) {
    SCOPED_TRACE(scan);
    uint32_t label = 0;
    uint16_t averages = 0;
    std::vector<uint32_t> raw(4096);
    ASSERT_EQ(OSP_GetRawScopeData(handle, 1, &label, &averages, raw.data()), 0);
    EXPECT_EQ(label, board.TimeLabel(scan));
    for (std::size_t i : {std::size_t{0}, std::size_t{128}, std::size_t{255}})
      EXPECT_EQ(raw[i], boardemu::BoardModel::SampleValue(*config, meas, i, scan)) << "value " << i;
  }
  EXPECT_TRUE(OSP_Deactivate(handle));
}

TEST_F(MeasureRoutes, DoneClearsTheWindowsOfTheSession) {
  ASSERT_EQ(OSP_Init(1), 0);
  const int32_t handle = Ready(Variant::Usb4300, "A1");
  PumpedWindow old;
  ASSERT_EQ(OSP_Measure(handle, old.Handle(), 1), 0);
  ASSERT_TRUE(old.WaitFor(WM_MEAS_READY, 1));
  OSP_Done();
  // The same handle in the next session, started through the store-to-RAM route: the old
  // window hears nothing.
  ASSERT_EQ(OSP_Init(0), 1);
  ASSERT_EQ(Activate("A1"), handle);
  MeasConfigType meas = Meas();
  ASSERT_EQ(OSP_PrepareMeasure(handle, &meas), 0);
  g_CallbackScans = 0;
  ASSERT_EQ(OSP_MeasureCallback(handle, &ReadInCallback, 1), 0);
  ASSERT_TRUE(WaitUntil([] { return g_CallbackScans == 1; }));
  // Slot now empty: a start through OSP_Measure with window 0 posts nowhere.
  ASSERT_EQ(OSP_Measure(handle, 0, 1), 0);
  old.PumpFor(200);
  EXPECT_EQ(old.Count(WM_MEAS_READY), 1u);
}

TEST_F(MeasureRoutes, SynchronisedRoundStartsSlavesThenMaster) {
  ASSERT_EQ(OSP_Init(1), 0);
  const int32_t master = Ready(Variant::Usb4300, "M1");
  const int32_t slave1 = Ready(Variant::Usb4300, "S1");
  const int32_t slave2 = Ready(Variant::Usb4200, "S2");
  EXPECT_EQ(OSP_SetSyncMode(600, 1), -3);
  ASSERT_EQ(OSP_SetSyncMode(master, 1), 0);
  std::atomic<int> notified{0};
  static std::atomic<int>* counter;
  counter = &notified;
  OspMeasCallback count = [](int32_t*, int32_t*) { ++*counter; };
  ASSERT_EQ(OSP_MeasureCallback(slave1, count, 2), 0);
  ASSERT_EQ(OSP_MeasureCallback(slave2, count, 2), 0);
  ASSERT_EQ(OSP_MeasureCallback(master, count, 2), 0);
  ASSERT_TRUE(WaitUntil([&] { return notified == 3; }));

  ASSERT_TRUE(OSP_EnableLogging(1));
  std::vector<double> values(2048);
  uint32_t label = 0;
  ASSERT_EQ(OSP_GetScopeData(slave1, &label, values.data()), 0);
  ASSERT_EQ(OSP_GetScopeData(master, &label, values.data()), 0);
  std::string log = LogText();
  EXPECT_EQ(log.find("SpectrometerDevice::doStartMeasurement"), std::string::npos);
  ASSERT_EQ(OSP_GetScopeData(slave2, &label, values.data()), 0);
  log = LogText();
  const size_t s1 = log.find("[S1]:  SpectrometerDevice::doStartMeasurement");
  const size_t s2 = log.find("[S2]:  SpectrometerDevice::doStartMeasurement");
  const size_t m = log.find("[M1]:  SpectrometerDevice::doStartMeasurement");
  ASSERT_NE(s1, std::string::npos);
  ASSERT_NE(s2, std::string::npos);
  ASSERT_NE(m, std::string::npos);
  EXPECT_LT(s1, m);
  EXPECT_LT(s2, m);
  ASSERT_TRUE(WaitUntil([&] { return notified == 6; }));
  // The second round was the last one.
  OSP_GetScopeData(slave1, &label, values.data());
  OSP_GetScopeData(slave2, &label, values.data());
  OSP_GetScopeData(master, &label, values.data());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(notified, 6);
  for (int32_t h : {slave1, slave2, master}) EXPECT_EQ(OSP_StopMeasure(h), 0);
  EXPECT_EQ(OSP_SetSyncMode(master, 0), 0);
  OSP_EnableLogging(0);
}

TEST_F(MeasureRoutes, RawReadWithoutAcknowledgementInSyncModeStartsNoRound) {
  ASSERT_EQ(OSP_Init(1), 0);
  const int32_t master = Ready(Variant::Usb4300, "M1");
  ASSERT_EQ(OSP_SetSyncMode(master, 1), 0);
  std::atomic<int> notified{0};
  static std::atomic<int>* counter;
  counter = &notified;
  OspMeasCallback count = [](int32_t*, int32_t*) { ++*counter; };
  ASSERT_EQ(OSP_MeasureCallback(master, count, 3), 0);
  ASSERT_TRUE(WaitUntil([&] { return notified == 1; }));
  ASSERT_TRUE(OSP_EnableLogging(1));
  const std::size_t before = LogText().size();
  uint32_t label = 0;
  uint16_t averages = 0;
  std::vector<uint32_t> raw(4096);
  ASSERT_EQ(OSP_GetRawScopeData(master, 0, &label, &averages, raw.data()), 0);
  EXPECT_EQ(LogText().find("SpectrometerDevice::doStartMeasurement", before), std::string::npos);
  ASSERT_EQ(OSP_GetRawScopeData(master, 1, &label, &averages, raw.data()), 0);
  EXPECT_NE(LogText().find("SpectrometerDevice::doStartMeasurement", before), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return notified == 2; }));
  EXPECT_EQ(OSP_StopMeasure(master), 0);
  OSP_EnableLogging(0);
}

TEST_F(MeasureRoutes, LeavingSyncModeHandsAnEdgeTriggeredMasterItsHardwareTrigger) {
  ASSERT_EQ(OSP_Init(1), 0);
  auto& board = Plug(Board(Variant::Usb4300, "M1"));
  OSP_UpdateUSBDevices();
  const int32_t master = Activate("M1");
  MeasConfigType meas = Meas();
  meas.m_TriggerMode = 1;  // hardware, external source, edge
  ASSERT_EQ(OSP_PrepareMeasure(master, &meas), 0);
  ASSERT_EQ(OSP_SetSyncMode(master, 1), 0);
  EXPECT_EQ(board.Board().HwTriggeredMode(), 0);
  ASSERT_EQ(OSP_SetSyncMode(master, 0), 0);
  EXPECT_EQ(board.Board().HwTriggeredMode(), 1);
  EXPECT_EQ(board.Board().SyncMode(), 0);
}

// OSP_Done called inside a measurement notification, on the device's measurement thread.
std::atomic<int> g_DoneCalls{0};
std::atomic<bool> g_DoneReturned{false};

void DoneInCallback(int32_t*, int32_t*) {
  if (g_DoneCalls++ != 0) return;
  OSP_Done();
  g_DoneReturned = true;
}

TEST_F(MeasureRoutes, DoneInsideAMeasurementNotification) {
  g_DoneCalls = 0;
  g_DoneReturned = false;
  ASSERT_EQ(OSP_Init(1), 0);
  const int32_t handle = Ready(Variant::Usb4300, "A1");
  PumpedWindow window;
  ASSERT_TRUE(OSP_Register(window.Handle()));
  ASSERT_EQ(OSP_MeasureCallback(handle, &DoneInCallback, -1), 0);
  ASSERT_TRUE(WaitUntil([] { return g_DoneReturned.load(); }));
  // From a caller's thread OSP_Done returns only when no thread of the library is left.
  OSP_Done();
  EXPECT_EQ(SpectrometerDevice::LiveObjects(), 0);
  EXPECT_TRUE(DeferredDestruction::Instance().Idle());
  EXPECT_EQ(OSP_Init(0), 1);
}

TEST_F(MeasureRoutes, DeviceArrivalAndRemovalReachTheRegisteredWindow) {
  Plug(Board(Variant::Usb4200, "A1"));
  ASSERT_EQ(OSP_Init(0), 1);
  PumpedWindow window;
  ASSERT_TRUE(OSP_Register(window.Handle()));
  auto& board = Plug(Board(Variant::Usb4300, "B1"));
  usbemu::UsbDeviceOptions foreign;
  foreign.vendorId = 0x1D6B;
  foreign.productId = 0x0002;
  Plug(Board(Variant::Usb4200, "HUB"), foreign);
  m_Bus->Unplug(board);
  ASSERT_TRUE(window.WaitFor(0x0219, 2));
  window.PumpFor(50);
  const auto received = window.Received();
  ASSERT_EQ(received.size(), 2u);
  const intptr_t id = (intptr_t{0x7A51} << 16) | 0x0669;
  EXPECT_EQ(received[0].wParam, 0x8000u);
  EXPECT_EQ(received[0].lParam, id);
  EXPECT_EQ(received[1].wParam, 0x8004u);
  EXPECT_EQ(received[1].lParam, id);
}

}  // namespace
}  // namespace quorix::test
