// The library spectrometer over Ethernet: the real device library against quorix-emu on loopback, in a
// network namespace of the test's own. The whole chain without hardware: activation, a scan,
// deactivation and a lost link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "support/EmulatorProcess.h"
#include "HWDeviceTestSupport.h"

namespace lumetra8::test {
namespace {

class HWDeviceEthTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Messages);
  }
  void TearDown() override {
    m_Device.reset();
    OSP_Done();
    SetUserMessageSink(m_PreviousSink);
    DeviceTest::TearDown();
  }
  THWDevice& Create(const OspIdentityType& identity) {
    m_Device = std::make_unique<THWDevice>(identity);
    m_Events.Watch(*m_Device);
    return *m_Device;
  }
  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
  TDeviceEvents m_Events;
  std::unique_ptr<THWDevice> m_Device;
};

TEST_F(HWDeviceEthTest, ActivatesMeasuresDeactivatesAndLosesTheLink) {
  auto board = std::make_unique<quorix::test::EmulatorProcess>("ETHDEV001", "127.0.0.2",
                                                               std::vector<std::string>{"--scan-us", "2000"});
  ASSERT_TRUE(board->Ready());
  ASSERT_EQ(OSP_Init(256), 1);
  const auto list = quorix::test::List();
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].m_Status, ETH_AVAILABLE);

  THWDevice& device = Create(list[0]);
  device.Activate();
  ASSERT_TRUE(device.IsActive());
  EXPECT_EQ(device.Identity.m_Status, ETH_IN_USE_BY_APPLICATION);
  EXPECT_TRUE(m_Events.Errors.empty()) << m_Events.Errors.front().second;

  ASSERT_EQ(device.StartMeasurement(kScanModeSingle, 1), 1);
  ASSERT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 1; }, 30000));
  EXPECT_GT(device.m_MeasData.Scans[0][1000], 0);
  // The link being built at the first connection is no lost link.
  EXPECT_TRUE(device.IsActive());
  EXPECT_TRUE(m_Messages->TimedMessages().empty()) << m_Messages->TimedMessages().front().Text;

  device.Deactivate();
  EXPECT_FALSE(device.IsActive());
  EXPECT_EQ(device.Identity.m_Status, ETH_AVAILABLE);

  device.Activate();
  ASSERT_TRUE(device.IsActive());
  m_Events.Clear();
  board->Kill();
  ASSERT_TRUE(PumpUntil([&] { return !device.IsActive(); }, 60000));
  EXPECT_GE(m_Events.StatusChanges, 1);
  bool shown = false;
  for (const TimedMessage& m : m_Messages->TimedMessages())
    shown = shown || m.Text ==
                         "Spectrometer with serial number ETHDEV001 was\n"
                         "disconnected due to a communication problem";
  EXPECT_TRUE(shown);
}

// A second board activated on its own (no search just before it) searches the network again while the
// first one is active: both keep their links and each reads its own block.
TEST_F(HWDeviceEthTest, ASecondBoardActivatedAloneSearchesAgainAndReadsItsOwnBlock) {
  quorix::test::EmulatorProcess first("ETHDEV001", "127.0.0.2", {"--scan-us", "2000"});
  quorix::test::EmulatorProcess second("ETHDEV003", "127.0.0.4", {"--scan-us", "2000", "--pixels", "1024"});
  ASSERT_TRUE(first.Ready());
  ASSERT_TRUE(second.Ready());
  ASSERT_EQ(OSP_Init(256), 2);
  const auto list = quorix::test::List();
  ASSERT_EQ(list.size(), 2u);
  std::vector<std::unique_ptr<THWDevice>> devices;
  for (const OspIdentityType& identity : list) {
    devices.push_back(std::make_unique<THWDevice>(identity));
    devices.back()->Activate();
  }
  const int pixels[] = {2048, 1024};
  for (size_t i = 0; i < devices.size(); ++i) {
    THWDevice& device = *devices[i];
    SCOPED_TRACE(device.Serial());
    ASSERT_TRUE(device.IsActive());
    EXPECT_EQ(device.m_Spectrum.PixelCount, static_cast<uint32_t>(pixels[i]));
    EXPECT_NEAR(device.m_MeasData.Wavelength[pixels[i] - 1], 200 + 0.4 * (pixels[i] - 1), 1e-2);
    ASSERT_EQ(device.StartMeasurement(kScanModeSingle, 1), 1);
  }
  EXPECT_TRUE(PumpUntil([&] { return devices[0]->m_ScansReceived == 1 && devices[1]->m_ScansReceived == 1; }, 30000));
  EXPECT_TRUE(m_Messages->TimedMessages().empty()) << m_Messages->TimedMessages().front().Text;
}

TEST_F(HWDeviceEthTest, AFailedSearchEndsInTheActivationError) {
  // The library's measurement port is taken: its search answers -16 and lists nothing.
  quorix::test::HeldPort fd;
  ASSERT_TRUE(fd.Held());
  ASSERT_EQ(OSP_Init(1), 0);

  OspIdentityType identity = quorix::test::IdentityOf("ETHDEV002");
  identity.m_Status = ETH_AVAILABLE;
  THWDevice& device = Create(identity);
  device.Activate();
  EXPECT_FALSE(device.IsActive());
  ASSERT_EQ(m_Events.Errors.size(), 1u);
  EXPECT_EQ(m_Events.Errors[0], (std::pair<int32_t, std::string>{-200, "OSP_Activate"}));
}

// The search made just before an activation counts for that activation only, even one that stops at
// once (a board another program holds): a later activation, maybe minutes on, searches anew.
TEST_F(HWDeviceEthTest, AnActivationThatStopsAtOnceLeavesNoSearchForTheNext) {
  OspIdentityType identity{};
  std::memcpy(identity.m_SerialNumber, "ETHDEV09", 9);
  identity.m_Status = ETH_IN_USE_BY_OTHER;
  THWDevice& device = Create(identity);
  device.NetworkSearched = true;
  device.Activate();
  EXPECT_FALSE(device.IsActive());
  EXPECT_FALSE(device.NetworkSearched);
}

}  // namespace
}  // namespace lumetra8::test
