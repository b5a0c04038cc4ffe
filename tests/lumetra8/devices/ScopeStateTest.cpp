// The spectrometer device base's configuration state and the interruption protocol.
#include <gtest/gtest.h>

#include <QTimer>

#include <thread>

#include "DeviceTestSupport.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NestedWait.h"
#include "TestScope.h"
#include "winmsg.h"

namespace lumetra8 {
namespace {

using test::DeviceTest;
using test::TEventCounter;
using test::TTestScope;

// Drives a test spectrometer directly, with no device manager, first through the setters of its
// configuration and then through interrupting and continuing a measurement. Tests that look at
// events prepare the device, attach a counter and only then make the call in question, so the
// preparation is not counted. The interruption tests turn on two flags: m_MeasurementDone false
// means a result is still owed, and m_InterruptRequested bars a new start until
// ContinueMeasurement clears it. Where the measurement data or the spectrum record holds a copy of
// a setting, the copy is checked too.
class ScopeStateTest : public DeviceTest {};

TEST_F(ScopeStateTest, SameIntegrationTimeRaisesNothing) {
  TTestScope device("DEV1");
  device.m_DarkState = kDarkSaved;
  TEventCounter events(device);
  device.SetIntegrationTime(10.0f);
  EXPECT_TRUE(events.ParameterValues.empty());
  EXPECT_EQ(events.DarkChanges, 0);
  EXPECT_EQ(device.DarkState(), kDarkSaved);
}

TEST_F(ScopeStateTest, NewIntegrationTimeDemotesDarkAndReference) {
  struct Case {
    uint8_t dark, reference;
    bool strayLight;
    uint8_t darkAfter, referenceAfter;
    int darkEvents, referenceEvents;
  };
  // Only a dark saved or a reference measured at the old time is demoted. A measured reference
  // becomes loaded, or stray-light when that correction is on; in the third row the correction is
  // on too, but a reference that is already loaded stays as it is and raises nothing.
  const Case cases[] = {
      {kDarkSaved, kReferenceMeasured, false, kDarkLoaded, kReferenceLoaded, 1, 1},
      {kDarkSaved, kReferenceMeasured, true, kDarkLoaded, kReferenceStrayLight, 1, 1},
      {kDarkLoaded, kReferenceLoaded, true, kDarkLoaded, kReferenceLoaded, 0, 0},
      {kDarkNone, kReferenceStrayLight, false, kDarkNone, kReferenceStrayLight, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.dark) << "/" << int(c.reference) << " stray " << c.strayLight);
    TTestScope device("DEV1");
    device.m_DarkState = c.dark;
    device.m_ReferenceState = c.reference;
    device.SetStrayLightSettings({uint8_t(c.strayLight), uint8_t(c.strayLight), 1.0f, 0});
    TEventCounter events(device);
    device.SetIntegrationTime(20.0f);
    EXPECT_EQ(device.DarkState(), c.darkAfter);
    EXPECT_EQ(device.ReferenceState(), c.referenceAfter);
    EXPECT_EQ(events.DarkChanges, c.darkEvents);
    EXPECT_EQ(events.ReferenceChanges, c.referenceEvents);
    // The parameter event comes once in each row, even in the last two, where neither dark nor
    // reference changes.
    EXPECT_EQ(events.ParameterValues, std::vector<int32_t>{kParamsMeasurement});
  }
}

TEST_F(ScopeStateTest, DynamicDarkSwitchForgetsTheDark) {
  TTestScope device("DEV1");
  device.m_DarkState = kDarkSaved;
  TEventCounter events(device);
  device.SetDynamicDark(false);  // already off
  EXPECT_EQ(events.DarkChanges, 0);
  device.SetDynamicDark(true);
  EXPECT_TRUE(device.GetDynamicDark());
  // The unary plus passes the macro a promoted value instead of a reference to the field, and a
  // small integer then prints as a number.
  EXPECT_EQ(+device.m_ActiveConfig.m_DarkForgetPercentage, 100);
  EXPECT_EQ(device.DarkState(), kDarkNone);
  EXPECT_EQ(events.DarkChanges, 1);
  EXPECT_EQ(events.ParameterValues, std::vector<int32_t>{kParamsMeasurement});
}

TEST_F(ScopeStateTest, FriendlyNameIsCutAndEmptyNameFallsBackToTheSerial) {
  TTestScope device("SER12345");
  TEventCounter events(device);
  device.SetFriendlyName(std::string(70, 'n'));
  EXPECT_EQ(device.GetFriendlyName(), std::string(64, 'n'));
  EXPECT_EQ(device.Serial(), "SER12345");
  device.SetFriendlyName("");  // has a name: nothing
  EXPECT_EQ(device.GetFriendlyName(), std::string(64, 'n'));
  // One event for three steps: the cut name raised it, the empty name after it was ignored.
  EXPECT_EQ(events.ParameterValues, std::vector<int32_t>{kParamsFriendlyName});

  TTestScope nameless("SER2");
  nameless.SetFriendlyName("");
  EXPECT_EQ(nameless.GetFriendlyName(), "SER2");
}

// The identity holds the name in Windows-1252, as the files and readers of it take it: at most 64
// characters, never cut inside one, and "?" for a character the code page cannot hold. The name reads
// back as typed, and the measurement data and the spectrum record carry the same bytes.
TEST_F(ScopeStateTest, FriendlyNameIsHeldAsWindows1252Of64Characters) {
  // Typed and Shown are UTF-8, Held is Windows-1252, so the limit counts characters and not typed
  // bytes. In the second row "ü" and 70 "n" make 71 characters; "ü" and 63 "n" stay, which is 64
  // bytes as held but 65 as shown.
  const struct {
    const char* What;
    std::string Typed, Shown, Held;
  } cases[] = {
      {"accented", "Kühlraum café", "Kühlraum café", "K\xFChlraum caf\xE9"},
      {"71 characters with an umlaut", "ü" + std::string(70, 'n'), "ü" + std::string(63, 'n'),
       "\xFC" + std::string(63, 'n')},
      {"the 64th character accented", std::string(63, 'n') + "éx", std::string(63, 'n') + "é",
       std::string(63, 'n') + "\xE9"},
      {"outside the code page", "Kälte ☃ 5 €", "Kälte ? 5 €", "K\xE4lte ? 5 \x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TTestScope device("SER1");
    device.SetFriendlyName(c.Typed);
    EXPECT_EQ(device.GetFriendlyName(), c.Shown);
    std::string held = c.Held;
    // Padding to 64 with zeros makes the comparison cover the whole field, so bytes left over from
    // an earlier, longer name would show.
    held.resize(64, '\0');
    EXPECT_EQ(std::string(device.Identity.m_UserFriendlyName, 64), held);
    EXPECT_EQ(std::string(device.m_MeasData.Identity.m_UserFriendlyName, 64), held);
    EXPECT_EQ(std::string(device.m_Spectrum.Identity.m_UserFriendlyName, 64), held);
    TEventCounter events(device);
    device.SetFriendlyName(c.Typed);
    // Typed and shown can differ, as in the last row, but both encode to the bytes already held,
    // so neither counts as a change.
    device.SetFriendlyName(c.Shown);
    EXPECT_TRUE(events.ParameterValues.empty()) << "the name it holds already is no change";
  }
}

TEST_F(ScopeStateTest, TriggerModeByBoardOptionAndLinkMode) {
  struct Case {
    std::string board;
    bool singleScanOption;
    uint8_t linkMode;
    uint8_t presetMode;
    uint8_t expected;
  };
  // Mode 2 needs board 0669 together with the single-scan option; the other rows with link mode 0
  // or 1 give 1. Link mode 2 keeps the preset whatever the board and option say: 0669 with the
  // option stays at 1, and 0668 stays at 0.
  const Case cases[] = {
      {"0669", true, 0, 0, 2}, {"0669", false, 0, 0, 1}, {"0668", true, 0, 0, 1},  {"0670", true, 1, 0, 1},
      {"0669", true, 1, 0, 2}, {"0669", true, 2, 1, 1},  {"0668", false, 2, 0, 0}, {"", true, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.board << " option " << c.singleScanOption << " link " << int(c.linkMode));
    TTestScope device("DEV1");
    device.m_BoardCode = c.board;
    device.DeviceLinkMode = c.linkMode;
    device.m_DeviceConfig->m_MeasConfig.m_TriggerMode = c.presetMode;
    Services().OptionsValue.SingleScanTrigger = c.singleScanOption;
    device.SetExternalTrigger(true);
    EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_TriggerMode, c.expected);
    EXPECT_EQ(+device.m_ActiveConfig.m_TriggerMode, c.expected);
    device.SetExternalTrigger(false);
    EXPECT_EQ(+device.m_ActiveConfig.m_TriggerMode, 0);
  }
}

TEST_F(ScopeStateTest, ConfigurationBeyondThePixelBlocksIsRefused) {
  TTestScope device("DEV1");
  MeasConfigType config = device.m_ActiveConfig;
  for (auto [first, last, taken] :
       {std::tuple{0, 4095, true}, std::tuple{0, 4096, false}, std::tuple{100, 99, false}, std::tuple{7, 7, true}}) {
    config.m_StartPixel = uint16_t(first);
    config.m_StopPixel = uint16_t(last);
    EXPECT_EQ(device.SetMeasConfig(config), taken) << first << ".." << last;
  }
  // The pair 7..7 comes last and is taken, so it must stand in the active configuration and in the
  // measurement data alike.
  EXPECT_EQ(+device.m_ActiveConfig.m_StopPixel, 7);
  EXPECT_EQ(+device.m_MeasData.MeasConfig.m_StopPixel, 7);

  // A detector reporting more pixels than the blocks hold is computed only over the blocks.
  TTestScope wide("WIDE", 8000);
  EXPECT_EQ(wide.PixelLimit(), 4096);
  // With a linear coefficient of 1 the wavelength equals the pixel index, so the last slot of the
  // blocks, 4095, must read 4095.0 although the detector reports 8000 pixels.
  wide.SetCalibrationCoefficient(0, 1, 1.0f);
  wide.SelectCalibration(0);
  EXPECT_DOUBLE_EQ(wide.m_MeasData.Wavelength[4095], 4095.0);
}

TEST_F(ScopeStateTest, CalibrationSelectionOutsideTheSetsChangesNothing) {
  TTestScope device("DEV1");
  device.SetCalibrationCoefficient(2, 0, 300.0f);
  device.SetCalibrationCoefficient(2, 1, 0.5f);
  device.SelectCalibration(2);
  // 300 + 0.5 x 10 = 305, the value that must survive the refused selections below.
  EXPECT_DOUBLE_EQ(device.m_MeasData.Wavelength[10], 305.0);
  EXPECT_DOUBLE_EQ(device.m_Spectrum.WavelengthCoefficients[0], 300.0);
  for (int bad : {5, -1}) device.SelectCalibration(bad);
  EXPECT_DOUBLE_EQ(device.m_MeasData.Wavelength[10], 305.0);
  EXPECT_EQ(device.GetCalibrationName(9), "");
  EXPECT_EQ(device.GetCalibrationCoefficient(0, 5), 0.0f);
}

TEST_F(ScopeStateTest, StartIsRefusedWhileInactiveOrInterrupted) {
  TTestScope device("DEV1");
  EXPECT_EQ(device.StartMeasurement(kScanModeContinuous, 1), -3);
  // The scan mode is stored even when the start is refused with -3.
  EXPECT_EQ(device.m_ScanMode, kScanModeContinuous);
  device.Activate();
  device.m_InterruptRequested = true;
  EXPECT_EQ(device.StartMeasurement(kScanModeSingle, 1), -3);
  EXPECT_EQ(device.m_ScanMode, kScanModeSingle);
  device.m_InterruptRequested = false;
  EXPECT_EQ(device.StartMeasurement(kScanModeSingle, 1), 0);
}

class InterruptTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    TScopeDeviceBase::SetRestartMeasuringHook([this](TScopeDeviceBase&) { ++m_Restarts; });
  }
  void TearDown() override {
    // The hook is static and its lambda holds this fixture, so it must be gone before the fixture
    // is.
    TScopeDeviceBase::SetRestartMeasuringHook(nullptr);
    DeviceTest::TearDown();
  }
  int m_Restarts = 0;
};

TEST_F(InterruptTest, NothingOutstandingAnswersFalseAtOnce) {
  TTestScope device("DEV1");
  device.Activate();
  EXPECT_FALSE(device.InterruptMeasurement());
  EXPECT_FALSE(device.m_InterruptRequested);
  device.ContinueMeasurement(false);
  EXPECT_EQ(m_Restarts, 0);
}

TEST_F(InterruptTest, ResultPostedDuringTheWaitEndsItAndRestartsOnce) {
  TTestScope device("DEV1");
  device.Activate();
  // Marks a result as outstanding; without it the interruption would return false at once, as in
  // the test above.
  device.m_MeasurementDone = false;
  TEventCounter events(device);
  // Posted from another thread: it can only arrive through the GUI thread's events inside the wait.
  std::thread poster([id = device.DeviceId] { winmsg_PostMessage(id, test::kResultMessage, 0, 0); });
  // Joined first, so the message is already queued when the interruption begins and is handled
  // inside its wait.
  poster.join();
  EXPECT_TRUE(device.InterruptMeasurement());
  EXPECT_EQ(device.ResultMessages, 1);
  EXPECT_TRUE(device.m_InterruptRequested);
  // The request outlasts the wait: starts are refused until ContinueMeasurement is called.
  EXPECT_EQ(device.StartMeasurement(kScanModeContinuous, 1), -3);
  device.ContinueMeasurement(true);
  EXPECT_FALSE(device.m_InterruptRequested);
  EXPECT_EQ(m_Restarts, 1);
  // The first call cleared the request, so a second one finds nothing to continue and must not
  // restart again.
  device.ContinueMeasurement(true);
  EXPECT_EQ(m_Restarts, 1);
  EXPECT_TRUE(events.Errors.empty());
}

TEST_F(InterruptTest, NoResultStopsTheDeviceAfterTheBound) {
  // A fast clock: the bound of 2 x 999 ms + 5 s passes in a few real milliseconds.
  platform::SetClock(std::make_shared<platform::ScaledClock>(2000.0));
  TTestScope device("DEV1");
  device.Activate();
  device.m_MeasurementDone = false;
  TEventCounter events(device);
  const auto before = platform::CurrentClock()->Now();
  EXPECT_FALSE(device.InterruptMeasurement());
  const auto waited = platform::CurrentClock()->Now() - before;
  // 2 x 999 + 5000 = 6998 ms on the platform clock, which at 2000 times the speed is about 3.5 ms
  // of real time.
  EXPECT_GE(waited, std::chrono::milliseconds(6998));
  EXPECT_EQ(device.Stops, 1);
  EXPECT_TRUE(device.m_MeasurementDone);
  EXPECT_FALSE(device.m_InterruptRequested);
  ASSERT_EQ(events.Errors.size(), 1u);
  EXPECT_EQ(events.Errors[0], std::make_pair(kErrorInterruptTimedOut, std::string("InterruptMeasurement")));
  device.ContinueMeasurement(false);
  EXPECT_EQ(m_Restarts, 0);
  // Giving up marks the measurement as done and drops the request, so the device can be started
  // again straight away.
  EXPECT_EQ(device.StartMeasurement(kScanModeContinuous, 1), 0);
}

// Once the end has come (a signal, the main window closed) the interruption waits no more, as no wait of
// the program does: the device is stopped at once, without the time-out's error and without a restart. On
// the test's frozen clock nothing else would end the wait before its bound in real time, and that one
// reports the time-out.
TEST_F(InterruptTest, TheEndEndsTheWaitWithoutAnError) {
  // The end flag is static and would reach later tests; the destructor takes it back however this
  // test is left.
  struct TEndTakenBack {
    ~TEndTakenBack() { TNestedWait::SetEndAsked(false); }
  } endTakenBack;
  for (const bool duringTheWait : {false, true}) {
    SCOPED_TRACE(duringTheWait ? "the end asked during the wait" : "the end asked before");
    // The first pass leaves the end asked, so the second has to begin by clearing it.
    TNestedWait::SetEndAsked(false);
    TTestScope device("DEV1");
    device.Activate();
    device.m_MeasurementDone = false;
    TEventCounter events(device);
    if (duringTheWait) {
      // A zero timer fires only when events are handled, which here first happens inside the
      // interruption's wait, so the end arrives in the middle of it.
      QTimer::singleShot(0, [] { TNestedWait::SetEndAsked(true); });
    } else {
      TNestedWait::SetEndAsked(true);
    }
    EXPECT_FALSE(device.InterruptMeasurement());
    EXPECT_TRUE(TNestedWait::EndAsked());
    // The device is stopped as after a time-out, but the error list below stays empty.
    EXPECT_EQ(device.Stops, 1);
    EXPECT_TRUE(device.m_MeasurementDone);
    EXPECT_FALSE(device.m_InterruptRequested);
    EXPECT_TRUE(events.Errors.empty());
    device.ContinueMeasurement(false);
    EXPECT_EQ(m_Restarts, 0);
  }
}

}  // namespace
}  // namespace lumetra8
