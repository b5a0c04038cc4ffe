// Screen-saver inhibition with no session bus to ask (the bus address names nothing): measuring goes
// on, and the missing bus is written to the debug log once.
#include <gtest/gtest.h>

#include <string>

#include "SharedSource/DebugLog.h"
#include "devices/DeviceManager.h"
#include "DeviceTestSupport.h"
#include "devices/PowerManagement.h"
#include "devices/SimDevice.h"
#include "TestScope.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8::test {
namespace {

// Points the session bus address at a path in the test's own directory, takes a simulated
// spectrometer through three start and stop cycles, then reads the debug log. The fixture sets the
// address and turns logging on before the test body makes its manager, so the first request for
// the bus already meets both.
class PowerNoBusTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    m_Bus = std::make_unique<EnvGuard>("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_Dir.path() / "no-bus").string());
    SetDebugLogEnabled(true);
  }
  void TearDown() override {
    SetDebugLogEnabled(false);
    DeviceTest::TearDown();
  }
  size_t LogCount(const std::string& text) const {
    const std::string log = ReadBytes(DebugLogPath());
    size_t n = 0;
    // Each search resumes one character past the last hit; a text that is absent gives 0.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  std::unique_ptr<EnvGuard> m_Bus;
};

TEST_F(PowerNoBusTest, MeasuringGoesOnAndTheMissingBusIsLoggedOnce) {
  auto messages = std::make_shared<TRecordingMessageSink>();
  auto previous = SetUserMessageSink(messages);
  {
    TDeviceManager manager;
    manager.SimulatedDeviceSeed = 1;
    manager.AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, MakeIdentity("SIM1"), nullptr, 0);
    manager.SetScanMode(kScanModeContinuous);
    // Three starts give three chances to log, so the count of 1 below shows that the line is not
    // repeated per start.
    for (int cycle = 0; cycle < 3; ++cycle) {
      manager.Ask({TRunCommand::StartStop});
      EXPECT_TRUE(manager.Measuring());
      EXPECT_FALSE(manager.PowerManagement().Inhibited());
      manager.Ask({TRunCommand::StartStop});
      EXPECT_FALSE(manager.Measuring());
    }
  }
  SetUserMessageSink(previous);
  EXPECT_EQ(LogCount("TPowerManagement > the screen saver stays on while measuring: no session bus"), 1u);
  EXPECT_TRUE(messages->UserMessages().empty());
}

}  // namespace
}  // namespace lumetra8::test
