// The device manager's enumeration with an Ethernet spectrometer: quorix-emu on loopback, in a network
// namespace of the test's own. A board found on the network is listed only when the user named it.
#include "DeviceManagerTestSupport.h"
#include "support/EmulatorProcess.h"

namespace lumetra8::test {
namespace {

TEST_F(DeviceManagerTest, AnEthernetSpectrometerIsAddedOnlyWhenInTheEthernetList) {
  quorix::test::EmulatorProcess emulator("ETHDEV001", "127.0.0.2", {"--scan-us", "2000"});
  ASSERT_TRUE(emulator.Ready());
  Services().OptionsValue.CommInterfaceOption = 1;  // USB and Ethernet
  m_manager->UpdateDeviceList();
  EXPECT_EQ(m_manager->DeviceCount(), 0);

  Services().EthernetSerials = {"ETHDEV001"};
  m_manager->UpdateDeviceList();
  ASSERT_EQ(Serials(), std::vector<std::string>{"ETHDEV001"});
  TDeviceBase* board = m_manager->GetDevice(0);
  EXPECT_EQ(board->Kind, kDeviceKindLibrarySpectrometer);
  EXPECT_EQ(board->Identity.m_Status, ETH_IN_USE_BY_APPLICATION);
  ASSERT_TRUE(board->IsActive());

  m_manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_manager->StartMeasuring(true));
  ASSERT_TRUE(PumpUntil([&] { return m_newData == 1 && !m_manager->Measuring(); }, 30000));
  // Building the first link is neither a loss nor a reconnection: the user is told nothing.
  EXPECT_TRUE(board->IsActive());
  for (const auto& message : m_messages->TimedMessages()) ADD_FAILURE() << message.Text;
}

}  // namespace
}  // namespace lumetra8::test
