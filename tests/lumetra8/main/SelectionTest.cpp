// The Ethernet list of the spectrometer selection: rows paired with the network records by serial
// number, whatever their order and however many the later network scan lost.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "main/SpectrometerSelectionFrm.h"

namespace lumetra8::test {
namespace {

OspIdentityType Id(const std::string& serial, uint8_t status) {
  OspIdentityType identity{};
  std::memcpy(identity.m_SerialNumber, serial.data(), serial.size());
  identity.m_Status = status;
  return identity;
}

EthDeviceType Record(const std::string& serial, uint16_t port, uint8_t lastByte) {
  EthDeviceType record{};
  std::memcpy(record.m_SerialNumber, serial.data(), serial.size());
  record.m_Port = port;
  const uint8_t remote[4] = {127, 0, 0, lastByte};
  const uint8_t local[4] = {127, 0, 0, 1};
  std::memcpy(&record.m_RemoteIp, remote, 4);
  std::memcpy(&record.m_LocalIp, local, 4);
  return record;
}

TEST(EthernetRows, PairByTheSerialNumberNotThePosition) {
  // The network scan came later: it dropped ETHB and lists the others in another order.
  const std::vector<OspIdentityType> identities{Id("USB1", 1), Id("ETHA", 4), Id("ETHB", 5),
                                                Id("ETHC", 6), Id("ETHA", 4), Id("ETHD", 5)};
  const std::vector<EthDeviceType> records{Record("ETHD", 6584, 5), Record("ETHC", 6585, 4), Record("ETHA", 6586, 2)};
  const auto rows = EthernetRows(identities, records, [](const std::string& s) { return s == "ETHD" || s == "ETHC"; });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Serial, "ETHA");
  EXPECT_EQ(rows[0].Port, 6586);
  EXPECT_EQ(rows[0].Address, "127.0.0.2");
  EXPECT_EQ(rows[0].ConnectedTo, "127.0.0.1");
  EXPECT_TRUE(rows[0].Selectable);
  EXPECT_FALSE(rows[0].Checked);
  EXPECT_EQ(rows[1].Serial, "ETHC");
  EXPECT_EQ(rows[1].Port, 6585);
  EXPECT_FALSE(rows[1].Selectable) << "in use by another host";
  EXPECT_FALSE(rows[1].Checked) << "a row that cannot be chosen stays unchecked";
  EXPECT_EQ(rows[2].Serial, "ETHD");
  EXPECT_EQ(rows[2].Address, "127.0.0.5");
  EXPECT_TRUE(rows[2].Checked);
}

TEST(EthernetRows, StatusNames) {
  EXPECT_STREQ(SelectionStatusName(3), "USB_IN_USE_BY_OTHER");
  EXPECT_STREQ(SelectionStatusName(7), "ETH_ALREADY_IN_USE_USB");
  EXPECT_STREQ(SelectionStatusName(8), "");
}

}  // namespace
}  // namespace lumetra8::test
