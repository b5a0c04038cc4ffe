// The board protocol over a channel that records what it is asked to send: one encoding for the
// 4300 board on USB and on the network, byte order as the variant says, and the optional features
// each variant offers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "devices/BoardProtocol.h"
#include "protocol/BoardVariant.h"
#include "protocol/MessageProtocol.h"

namespace quorix {
namespace {

// One request as the protocol handed it to the channel. The comparison covers all three fields, so
// two boards match only if the expected answer size agrees as well.
struct Sent {
  uint8_t command;
  std::vector<uint8_t> payload;
  std::size_t answerSize;
  bool operator==(const Sent&) const = default;
};

// Answers every request positively with a zero payload and keeps what was sent.
class RecordingChannel : public BoardChannel {
 public:
  // The list belongs to the caller and must outlive the channel, and so the board that owns the
  // channel. This lets a test read the requests after the board is gone.
  explicit RecordingChannel(std::vector<Sent>& sent) : m_Sent(sent) {}
  int32_t Exchange(const ChannelRequest& request, std::vector<uint8_t>& answer, bool* delivered) override {
    // The payload bytes are copied, so the record stays valid whatever happens to the request
    // after this call.
    m_Sent.push_back({request.command, {request.payload.begin(), request.payload.end()}, request.answerSize});
    answer.assign(request.answerSize, 0);
    // A positive answer repeats the command with the top bit set, for example 0x9A for 0x1A. The
    // size check keeps the write inside answers too short to have a command field.
    if (answer.size() > protocol::kCommandOffset) answer[protocol::kCommandOffset] = request.command | 0x80;
    if (delivered) *delivered = true;
    return ERR_SUCCESS;
  }
  std::size_t MaxMessage() const override { return protocol::kMaxMessage; }
  int32_t SendMeasurementAck() override { return ERR_SUCCESS; }
  // No measurement data ever arrives on this channel; a caller that asks for some gets a timeout
  // at once.
  int32_t TakeDataMessage(std::vector<uint8_t>&, const DataDecoder&) override { return ERR_TIMEOUT; }
  int32_t Connect() override { return ERR_SUCCESS; }
  int32_t Disconnect() override { return ERR_SUCCESS; }
  bool IsConnectionLost() override { return false; }
  const char* LogName() const override { return "Recording"; }
  void SetLogTag(const std::string&) override {}

 private:
  std::vector<Sent>& m_Sent;
};

// The variant is dereferenced unchecked, so the interface type must be one that BoardVariantFor
// knows; for others it returns null.
std::unique_ptr<BoardProtocol> Board(int32_t interfaceType, std::vector<Sent>& sent) {
  return std::make_unique<BoardProtocol>(std::make_unique<RecordingChannel>(sent), *BoardVariantFor(interfaceType));
}

// Every request the 4300 board knows, with values whose bytes show their order.
std::vector<Sent> RequestsOf(int32_t interfaceType) {
  std::vector<Sent> sent;
  auto board = Board(interfaceType, sent);
  OspIdentityType identity{};
  uint32_t versions[3] = {};
  board->GetOspIdentity(&identity, versions);
  DeviceConfigType config{};
  board->GetDeviceConfig(&config);
  const uint16_t port = 6000;  // a usable port, so the configuration is sent
  // This has to follow GetDeviceConfig, which reads the channel's zero answer into the
  // configuration and would overwrite a port set earlier.
  std::memcpy(config.m_EthernetSettings + ETHERNET_SETTINGS_PORT_OFFSET, &port, sizeof port);
  board->SetDeviceConfig(&config);
  board->GetGoldenDeviceConfig(&config);
  board->ResetDeviceConfig();
  MeasConfigType meas{};
  meas.m_StartPixel = 0x0102;
  meas.m_IntegrationTime = 1.5f;
  board->SetMeasConfig(&meas);
  board->SetStartMeasurement(0x0304);
  board->SetStopMeasurement();
  board->SetSyncMode(1);
  board->SetHwTriggeredMode(1);
  board->SetPrescanMode(0);
  board->SetSensitivityMode(0x05060708);
  const uint32_t word = 0x0A0B0C0D;
  uint32_t response[2] = {};
  board->Heartbeat(&word, response);
  float value = 0;
  uint8_t digital = 0;
  board->GetAnalogIn(6, &value);
  board->GetDigIn(2, &digital);
  board->SetAnalogOut(1, 2.5f);
  board->SetDigOut(3, 1);
  board->SetPwmOut(4, 0x11223344, 50);
  const uint8_t block[] = {9, 8, 7};
  int32_t answer = 0;
  // Optional features are reached through pointers that are null where a variant lacks them. The
  // features used from here on exist on both 4300 variants, so this function must not be called
  // for a board without them.
  board->Firmware()->TransferFirmwareBlock(0x10, sizeof block, block, &answer);
  board->Firmware()->ResetDevice();
  board->Source()->StartSourceUpdate(1, 0x12345678);
  board->Versions()->GetExtendedVersion(&versions[0], &versions[1], &versions[2]);
  uint8_t eeprom[4] = {1, 2, 3, 4};
  board->Eeprom()->WriteDetectorEeprom(0x51524B59, 100, sizeof eeprom, eeprom);
  board->Eeprom()->ReadDetectorEeprom(0x51524B59, 100, sizeof eeprom, eeprom);
  // Return codes are not looked at above: a request refused before sending shows as a missing
  // entry in this list.
  return sent;
}

TEST(BoardProtocol, The4300SpeaksOneEncodingOnUsbAndOnTheNetwork) {
  const std::vector<Sent> usb = RequestsOf(INTERFACE_USB4300);
  const std::vector<Sent> network = RequestsOf(INTERFACE_ETH4300);
  // Each of the 24 calls in RequestsOf sends one message. The fixed number catches a request
  // missing on both sides, which comparing the two lists would not show.
  ASSERT_EQ(usb.size(), 24u);
  ASSERT_EQ(usb.size(), network.size());
  for (std::size_t i = 0; i < usb.size(); ++i) EXPECT_EQ(usb[i], network[i]) << "request " << i;
}

// The scan count 0x0304 has two different bytes, so its order is visible: 03 04 on the 4100 and
// 4050, 04 03 on the 4200 and both 4300 variants.
TEST(BoardProtocol, PayloadFieldsFollowTheVariantsByteOrder) {
  struct Case {
    int32_t type;
    std::vector<uint8_t> scans;
  } cases[] = {
      {INTERFACE_USB4100, {0x03, 0x04}}, {INTERFACE_USB4050, {0x03, 0x04}}, {INTERFACE_USB4200, {0x04, 0x03}},
      {INTERFACE_USB4300, {0x04, 0x03}}, {INTERFACE_ETH4300, {0x04, 0x03}},
  };
  for (const auto& c : cases) {
    std::vector<Sent> sent;
    // The board lives only for this statement; the request stays in the list outside it.
    Board(c.type, sent)->SetStartMeasurement(0x0304);
    ASSERT_EQ(sent.size(), 1u) << c.type;
    EXPECT_EQ(sent[0].payload, c.scans) << c.type;
  }
}

// A feature that a variant lacks is a null pointer, which callers must test before use. The table
// fixes this for each type, for example a network feature on the Ethernet 4300 alone.
TEST(BoardProtocol, EachVariantOffersItsOwnFeatures) {
  struct Case {
    int32_t type;
    bool firmware, source, rom, versions, corvane, simulation, eeprom, network;
  } cases[] = {
      {INTERFACE_USB4100, false, false, false, false, false, false, false, false},
      {INTERFACE_USB4050, true, false, true, false, false, false, false, false},
      {INTERFACE_USB4200, true, true, false, true, true, true, false, false},
      {INTERFACE_USB4300, true, true, false, true, false, false, true, false},
      {INTERFACE_ETH4300, true, true, false, true, false, false, true, true},
  };
  for (const auto& c : cases) {
    std::vector<Sent> sent;
    auto board = Board(c.type, sent);
    EXPECT_EQ(board->Firmware() != nullptr, c.firmware) << c.type;
    EXPECT_EQ(board->Source() != nullptr, c.source) << c.type;
    EXPECT_EQ(board->Rom() != nullptr, c.rom) << c.type;
    EXPECT_EQ(board->Versions() != nullptr, c.versions) << c.type;
    EXPECT_EQ(board->Corvane() != nullptr, c.corvane) << c.type;
    EXPECT_EQ(board->Simulation() != nullptr, c.simulation) << c.type;
    EXPECT_EQ(board->Eeprom() != nullptr, c.eeprom) << c.type;
    EXPECT_EQ(board->Network() != nullptr, c.network) << c.type;
    EXPECT_EQ(board->Controller(), nullptr) << "the controller logs are the USB transport's";
  }
  // Interface types without a board variant give null instead of a default one.
  EXPECT_EQ(BoardVariantFor(INTERFACE_RS232), nullptr);
  EXPECT_EQ(BoardVariantFor(6), nullptr);
}

TEST(BoardProtocol, TooLongForOneMessageIsRefusedBeforeAnythingIsSent) {
  std::vector<Sent> sent;
  auto board = Board(INTERFACE_USB4300, sent);
  // The block alone would fit, but it travels with further fields that take more than the three
  // bytes left, so the whole message is too long.
  std::vector<uint8_t> block(protocol::kMaxPayload - 3, 0x5A);
  int32_t answer = -5;
  EXPECT_EQ(board->Firmware()->TransferFirmwareBlock(0, static_cast<uint32_t>(block.size()), block.data(), &answer),
            ERR_INVALID_PARAMETER);
  // The refusal also resets the caller's answer: it starts at -5 and must come back as 0.
  EXPECT_EQ(answer, 0);
  // For a read, the data comes back in the answer, so a length one byte above the largest payload
  // must be refused on the request side already.
  std::vector<uint8_t> data(protocol::kMaxPayload + 1);
  EXPECT_EQ(board->Eeprom()->ReadDetectorEeprom(1, 0, static_cast<uint32_t>(data.size()), data.data()),
            ERR_INVALID_PARAMETER);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace quorix
