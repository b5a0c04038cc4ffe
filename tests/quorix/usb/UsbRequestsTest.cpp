// Every request of the command table on every USB variant, against the emulated board.
#include <gtest/gtest.h>

#include <cstring>

#include "UsbTestSupport.h"

namespace quorix::test {
namespace {

using boardemu::Fault;
using boardemu::Variant;

// GoogleTest builds a new fixture for each test and variant, so bus, board, counters and pending
// faults start fresh and nothing passes from one test to the next.
class UsbRequests : public ::testing::TestWithParam<Variant> {
 protected:
  UsbRequests() : board(GetParam()) {}
  // A fatal failure in SetUp keeps the test body from running. The open result is checked first
  // because T() dereferences the protocol object that the build delivered.
  void SetUp() override {
    ASSERT_EQ(board.openResult, 0);
    ASSERT_EQ(board.T().Connect(), 0);
  }
  bool BigEndian() const { return boardemu::IsBigEndian(GetParam()); }
  // Returns a copy of the newest OUT transfer. At least one request must have been sent, since
  // back() on an empty list is undefined; the Connect in SetUp does not count as a promise of
  // that.
  std::vector<uint8_t> LastRequest() { return board.device.OutTransfers().back(); }

  UsbBoard board;
};

TEST_P(UsbRequests, ConnectClaimsInterfaceZeroOnce) {
  EXPECT_TRUE(board.device.Claimed());
  EXPECT_FALSE(board.T().IsConnectionLost());
  // A second Connect on an open board succeeds and is not counted: the single Disconnect below
  // already gives the interface back.
  EXPECT_EQ(board.T().Connect(), 0);
  EXPECT_EQ(board.T().Disconnect(), 0);
  EXPECT_FALSE(board.device.Claimed());
  EXPECT_TRUE(board.T().IsConnectionLost());
}

TEST_P(UsbRequests, IdentityAndVersions) {
  OspIdentityType identity;
  uint32_t versions[3] = {};
  ASSERT_EQ(board.T().GetOspIdentity(&identity, versions), 0);
  EXPECT_STREQ(identity.m_SerialNumber, "EMU000001");
  EXPECT_STREQ(identity.m_UserFriendlyName, "Emulated spectrometer");
  EXPECT_EQ(versions[0], board.Board().Options().firmwareVersion);
  EXPECT_EQ(versions[1], board.Board().Options().fpgaVersion);
  EXPECT_EQ(versions[2], board.Board().Options().hardwareVersion);
  EXPECT_EQ(board.T().Serial(), "EMU000001");
}

TEST_P(UsbRequests, ConfigurationTravelsInTheBoardsByteOrder) {
  DeviceConfigType config;
  ASSERT_EQ(board.T().GetDeviceConfig(&config), 0);
  // The unary plus passes a plain value, so the macro's reference parameter is never bound to a
  // member at an unaligned offset; the pixel count lies at an odd one.
  EXPECT_EQ(+config.m_Detector.m_NrPixels, 2048);
  EXPECT_FLOAT_EQ(+config.m_Detector.m_WavelengthFit[1], 0.4f);

  // The two bytes of 0x0102 differ, so a missing or doubled swap shows both in the board's record
  // and on the wire.
  config.m_Detector.m_NrPixels = 0x0102;
  config.m_CrcInDataMessage = 1;
  ASSERT_EQ(board.T().SetDeviceConfig(&config), 0);
  EXPECT_EQ(+board.Board().Config().m_Detector.m_NrPixels, 0x0102);
  const auto wire = LastRequest();
  // Six header bytes come before the configuration. The size is only a lower bound because a
  // transfer may be padded.
  ASSERT_GE(wire.size(), 6u + DEVICE_CONFIG_LENGTH);
  // The length field goes low byte first on every variant, even where the payload is big-endian:
  // 0xF7FE is 63486. It counts what follows the first four bytes, as a 7-byte request carries 3.
  EXPECT_EQ(wire[2], 0xFE);
  EXPECT_EQ(wire[3], 0xF7);
  // The pixel count lies at configuration offset 69.
  EXPECT_EQ(wire[6 + 69], BigEndian() ? 0x01 : 0x02);
  EXPECT_EQ(wire[6 + 70], BigEndian() ? 0x02 : 0x01);
  EXPECT_EQ(+config.m_Detector.m_NrPixels, 0x0102) << "the caller's record is not changed";

  DeviceConfigType again;
  ASSERT_EQ(board.T().GetDeviceConfig(&again), 0);
  EXPECT_EQ(again.m_CrcInDataMessage, 1);
}

TEST_P(UsbRequests, MeasurementConfiguration) {
  const MeasConfigType meas = Meas(0x0010, 0x0300, 2.5f, 3);
  ASSERT_EQ(board.T().SetMeasConfig(&meas), 0);
  const auto wire = LastRequest();
  // 0x2B is 43, so the message has 4 + 43 = 47 bytes, of which 41 follow the six-byte header. The
  // start pixel is the first field, at bytes 6 and 7.
  EXPECT_EQ(wire[2], 0x2B);
  EXPECT_EQ(wire[6], BigEndian() ? 0x00 : 0x10);
  EXPECT_EQ(wire[7], BigEndian() ? 0x10 : 0x00);
  const MeasConfigType received = board.Board().MeasConfig();
  EXPECT_EQ(+received.m_StopPixel, 0x0300);
  EXPECT_EQ(+received.m_NrAverages, 3u);
  EXPECT_FLOAT_EQ(+received.m_IntegrationTime, 2.5f);
}

TEST_P(UsbRequests, PaddingOnlyOnThe4300) {
  ASSERT_EQ(board.T().SetSyncMode(1), 0);
  const auto wire = LastRequest();
  EXPECT_EQ(wire[2], 3);  // a 7-byte request
  // The length field stays 3 even where the 4300 sends eight bytes, so the pad byte is not counted
  // in it.
  EXPECT_EQ(wire.size(), GetParam() == Variant::Usb4300 ? 8u : 7u);
  EXPECT_EQ(board.Board().SyncMode(), 1);
}

TEST_P(UsbRequests, InputsOutputsAndModes) {
  auto& t = board.T();
  ASSERT_EQ(t.SetDigOut(3, 1), 0);
  EXPECT_EQ(board.Board().DigitalOutput(3), 1);
  board.Board().SetDigitalInput(2, 1);
  uint8_t in = 0;
  ASSERT_EQ(t.GetDigIn(2, &in), 0);
  EXPECT_EQ(in, 1);

  // The board receives hundredths: 2.5 arrives as 250, and -0.019 becomes -1.9 before the cut to
  // -1.
  ASSERT_EQ(t.SetAnalogOut(1, 2.5f), 0);
  EXPECT_EQ(board.Board().AnalogOutput(1), 250);
  ASSERT_EQ(t.SetAnalogOut(1, -0.019f), 0);
  EXPECT_EQ(board.Board().AnalogOutput(1), 65535);  // -1 truncated toward zero, 16 bits

  // Inputs are read back in thousandths, so 1234 gives 1.234.
  board.Board().SetAnalogInput(0, 1234);
  // One raw value tells both readings apart: divided by 1000 it is 29.815, taken as a temperature
  // it is 25.0.
  board.Board().SetAnalogInput(6, 29815);
  float volts = 0, six = 0;
  ASSERT_EQ(t.GetAnalogIn(0, &volts), 0);
  EXPECT_FLOAT_EQ(volts, 1.234f);
  ASSERT_EQ(t.GetAnalogIn(6, &six), 0);
  // Input 6 is the board temperature on the little-endian boards only.
  EXPECT_NEAR(six, BigEndian() ? 29.815f : 25.0f, 1e-3);

  // The frequency needs more than 16 bits, so a value cut to a half word would be noticed.
  ASSERT_EQ(t.SetPwmOut(4, 0x00012345, 40), 0);
  EXPECT_EQ(board.Board().PwmOutput(4).frequency, 0x00012345u);
  EXPECT_EQ(board.Board().PwmOutput(4).duty, 40);
  ASSERT_EQ(t.SetHwTriggeredMode(1), 0);
  EXPECT_EQ(board.Board().HwTriggeredMode(), 1);
  ASSERT_EQ(t.SetPrescanMode(0), 0);
  EXPECT_EQ(board.Board().PrescanMode(), 0);
  ASSERT_EQ(t.SetSensitivityMode(0x01020304), 0);
  EXPECT_EQ(board.Board().SensitivityMode(), 0x01020304u);

  const uint32_t request = 0xA1B2C3D4;
  uint32_t response[2] = {};
  ASSERT_EQ(t.Heartbeat(&request, response), 0);
  // The board echoes the request word in the second response word.
  EXPECT_EQ(response[1], request);

  // The count is taken here because the requests above have already raised it; only the difference
  // matters.
  const std::size_t before = board.Board().ReceivedCount();
  EXPECT_EQ(t.SetHighResAdc(1), 0);
  EXPECT_EQ(board.Board().ReceivedCount(), before) << "SetHighResAdc sends nothing";
}

TEST_P(UsbRequests, WhatUsbDoesNotOffer) {
  auto& t = board.T();
  // The board is connected at this point, so these refusals come from the USB transport itself and
  // not from a missing connection.
  EXPECT_EQ(t.Release(), ERR_OPERATION_NOT_SUPPORTED);
  EXPECT_EQ(t.SetConnCallback(nullptr, 0), ERR_OPERATION_NOT_SUPPORTED);
  EXPECT_EQ(t.Network(), nullptr) << "IP configuration and network identity";
  EXPECT_EQ(t.GetIpAddress(), nullptr);
  EXPECT_FALSE(t.WasConnectionInterrupted());
}

TEST_P(UsbRequests, GoldenConfigurationAndReset) {
  DeviceConfigType golden;
  ASSERT_EQ(board.T().GetGoldenDeviceConfig(&golden), 0);
  EXPECT_EQ(+golden.m_Detector.m_NrPixels, 2048);
  // Only the golden record gets 1024 while the active one keeps its pixel count. Finding 1024 in
  // the active record after the reset therefore shows that the reset copies the golden one.
  golden.m_Detector.m_NrPixels = 1024;
  ASSERT_EQ(board.T().SetGoldenDeviceConfig(&golden), 0);
  ASSERT_EQ(board.T().ResetDeviceConfig(), 0);
  EXPECT_EQ(+board.Board().Config().m_Detector.m_NrPixels, 1024);
}

TEST_P(UsbRequests, PortCheckOnlyWhereTheBoardHasAnEthernetPort) {
  DeviceConfigType config;
  ASSERT_EQ(board.T().GetDeviceConfig(&config), 0);
  const uint16_t port = 1023;
  // The Ethernet settings are a raw byte area, so the port is copied in at its offset, in host
  // byte order.
  std::memcpy(config.m_EthernetSettings + ETHERNET_SETTINGS_PORT_OFFSET, &port, sizeof port);
  // Counted after the read above, so that only the two writes below show up: none where the port
  // is refused before sending, one bulk call for each write elsewhere.
  const std::size_t before = board.device.BulkOutCalls();
  const bool hasPort = GetParam() == Variant::Usb4300;
  EXPECT_EQ(board.T().Variant().hasEthernetPort, hasPort);
  EXPECT_EQ(board.T().SetDeviceConfig(&config), hasPort ? ERR_INVALID_PARAMETER : 0);
  EXPECT_EQ(board.T().SetGoldenDeviceConfig(&config), hasPort ? ERR_INVALID_PARAMETER : 0);
  EXPECT_EQ(board.device.BulkOutCalls() - before, hasPort ? 0u : 2u);
}

TEST_P(UsbRequests, AnswerRules) {
  struct Case {
    const char* name;
    Fault fault;
    int32_t expected;
  };
  // Each fault is tied to request 0x0B, which is SetDigOut; its proper answer id is 0x8B, the
  // request id with 0x80 added. 0x93 is the answer id of request 0x13, the identity request.
  // Negative answer codes are translated to library errors, whereas junk and surplus bytes still
  // lead to success.
  const Case cases[] = {
      {"negative answer code 13", Fault::NegativeAnswer(0x0B, 13), ERR_UNKNOWN},
      {"negative answer code 8", Fault::NegativeAnswer(0x0B, 8), ERR_OPERATION_NOT_SUPPORTED},
      {"negative answer code 11", Fault::NegativeAnswer(0x0B, 11), ERR_NO_SPECTRA_IN_RAM},
      {"negative answer with length field 10", Fault::NegativeAnswer(0x0B, 6, 10), ERR_INVALID_PIXEL_RANGE},
      {"request id without 0x80", Fault::WrongId(0x0B, 0x0B), ERR_INVALID_REPLY},
      {"answer to another request", Fault::WrongId(0x0B, 0x93), ERR_INVALID_REPLY},
      {"junk before the answer", Fault::JunkBefore(0x0B, {0x00, 0x7F, 0x20, 0x05, 0x21}), 0},
      {"oversize answer", Fault::OversizeMessage(0x0B, 40), 0},
  };
  for (const auto& c : cases) {
    // A fault spoils one answer only, which is why the second SetDigOut can succeed without
    // anything being cleared.
    board.Board().InjectFault(c.fault);
    EXPECT_EQ(board.T().SetDigOut(1, 1), c.expected) << c.name;
    // The exchange after it is not disturbed by what is left of the faulty one.
    EXPECT_EQ(board.T().SetDigOut(1, 0), 0) << "after " << c.name;
  }
}

TEST_P(UsbRequests, OversizeAnswerIsTruncatedToTheCallersBuffer) {
  board.Board().SetDigitalInput(0, 7);
  // The caller offers a single byte, so the surplus must be dropped while the leading byte still
  // arrives.
  board.Board().InjectFault(Fault::OversizeMessage(0x0A, 1000));
  uint8_t value = 0;
  EXPECT_EQ(board.T().GetDigIn(0, &value), 0);
  EXPECT_EQ(value, 7);
}

TEST_P(UsbRequests, ShortIdentityAnswerLeavesZerosAndSucceeds) {
  // The cut answer still holds the first version word but nothing of the identity.
  board.Board().InjectFault(Fault::ShortMessage(0x13, 12));
  OspIdentityType identity;
  // The 0x55 filling makes sure that the zeros found below were written by the call.
  std::memset(&identity, 0x55, sizeof identity);
  uint32_t versions[3] = {};
  ASSERT_EQ(board.T().GetOspIdentity(&identity, versions), 0);
  EXPECT_EQ(versions[0], board.Board().Options().firmwareVersion);
  EXPECT_EQ(identity.m_SerialNumber[0], 0);
  EXPECT_EQ(identity.m_UserFriendlyName[0], 0);
  EXPECT_EQ(identity.m_Status, 0);
}

TEST_P(UsbRequests, FailedSendGivesCommunicationError) {
  // The failure applies to one transfer. The next request goes through without a new Connect.
  board.device.FailBulkOut(kUsbErrorTimeout);
  EXPECT_EQ(board.T().SetDigOut(0, 1), ERR_COMMUNICATION);
  EXPECT_EQ(board.T().SetDigOut(0, 1), 0);
}

TEST_P(UsbRequests, BoardSpecificRequestsOfOtherBoardsAreRefusedByTheBoard) {
  // The command table's 4300 requests on this board: only the 4300 answers them.
  uint8_t data[4] = {};
  const int32_t r = board.T().ReadDetectorEeprom(0x51524B59, 0, 4, data);
  EXPECT_EQ(r, GetParam() == Variant::Usb4300 ? 0 : ERR_OPERATION_NOT_SUPPORTED);
}

// The suffix becomes part of the test name, as in AnswerRules/Usb4100. It must be unique and made
// of letters, digits or underscores, which the "?" that Name returns for an unknown variant is
// not.
INSTANTIATE_TEST_SUITE_P(AllUsbBoards, UsbRequests, ::testing::ValuesIn(kUsbVariants),
                         [](const auto& info) { return std::string("Usb") + Name(info.param); });

// ---- Requests of single boards -----------------------------------------------------------------

TEST(UsbBoardRequests, FirmwareUpdateOfThe4050) {
  UsbBoard board(Variant::Usb4050);
  ASSERT_EQ(board.T().Connect(), 0);
  auto& t = board.T();
  // The odd start value shows whether the call writes the answer at all.
  int32_t answer = -5;
  const uint8_t block[] = {1, 2, 3, 4, 5};
  // Outside maintenance mode the board refuses the block; the answer word is handed out all the
  // same, here the negative answer's code byte read big-endian.
  EXPECT_EQ(t.TransferFirmwareBlock(0, sizeof block, block, &answer), ERR_INVALID_STATE);
  EXPECT_EQ(answer, 12 << 24);
  ASSERT_EQ(t.EnterMaintenanceMode(), 0);
  ASSERT_EQ(t.TransferFirmwareBlock(0x10, sizeof block, block, &answer), 0);
  // The answer is the position behind the block: 0x10 + 5 = 0x15.
  EXPECT_EQ(answer, 0x15);
  const auto wire = board.device.OutTransfers().back();
  EXPECT_EQ(wire[4], 0x41);
  // This board takes the position big-endian, directly behind the six header bytes.
  EXPECT_EQ((std::vector<uint8_t>(wire.begin() + 6, wire.begin() + 10)), (std::vector<uint8_t>{0, 0, 0, 0x10}));
  // The image is as long as its highest written position, so the 16 bytes before the block count
  // although they were never sent.
  EXPECT_EQ(board.Board().FirmwareImage().size(), 0x15u);
  ASSERT_EQ(t.StartWriteFWToROM(), 0);
  // Starting from 7, the zero below can only come from the call.
  int32_t progress = 0, errors = 7;
  EXPECT_EQ(t.UpdateFWToROMFinished(&progress), 0);
  EXPECT_EQ(progress, 100);
  EXPECT_EQ(t.UpdateFWToROMErrors(&errors), 0);
  EXPECT_EQ(errors, 0);
  // When the error count cannot be fetched, the caller gets -1 and a communication error, not the
  // code the board answered with.
  board.Board().InjectFault(Fault::NegativeAnswer(0x44, 4));
  EXPECT_EQ(t.UpdateFWToROMErrors(&errors), ERR_COMMUNICATION);
  EXPECT_EQ(errors, -1);
  EXPECT_EQ(t.ResetDevice(), 0);
}

TEST(UsbBoardRequests, FirmwareBlockTooLongForOneMessageIsRefused) {
  UsbBoard board(Variant::Usb4300);
  ASSERT_EQ(board.T().Connect(), 0);
  auto& t = board.T();
  // The 16-bit length field covers two header bytes, four position bytes and the block. With 65529
  // bytes that is 65535, the largest value it can hold; 65530 would need 65536 and wrap to 0.
  std::vector<uint8_t> block(65530, 0x5A);
  int32_t answer = -5;
  const std::size_t before = board.device.BulkOutCalls();
  EXPECT_EQ(t.TransferFirmwareBlock(0, static_cast<uint32_t>(block.size()), block.data(), &answer),
            ERR_INVALID_PARAMETER);
  // The start value -5 is overwritten even though the block is refused.
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(board.device.BulkOutCalls(), before) << "nothing malformed reaches the board";
  block.resize(65529);
  EXPECT_EQ(t.TransferFirmwareBlock(0, static_cast<uint32_t>(block.size()), block.data(), &answer), 0);
  EXPECT_EQ(answer, 65529);
  EXPECT_EQ(board.Board().FirmwareImage(), block);
}

TEST(UsbBoardRequests, RequestsOfThe4200) {
  UsbBoard board(Variant::Usb4200);
  ASSERT_EQ(board.T().Connect(), 0);
  auto& t = board.T();
  const uint8_t block[] = {9, 8, 7};
  int32_t answer = 0;
  // Unlike the 4050, this board takes a block without maintenance mode being entered first. The
  // answer is again the end position, 0x100 + 3.
  ASSERT_EQ(t.TransferFirmwareBlock(0x100, 3, block, &answer), 0);
  EXPECT_EQ(answer, 0x103);
  EXPECT_EQ(board.device.OutTransfers().back()[6], 0x00) << "position little-endian";
  EXPECT_EQ(board.device.OutTransfers().back()[7], 0x01);
  EXPECT_EQ(t.StartSourceUpdate(1, 0x12345678), 0);
  EXPECT_EQ(t.EnableSimulatedMeasurement(1), 0);
  EXPECT_TRUE(board.Board().SimulatedMeasurement());
  uint32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(t.GetExtendedVersion(&a, &b, &c), 0);
  EXPECT_EQ(a, board.Board().Options().extendedVersion[0]);
  EXPECT_EQ(c, board.Board().Options().extendedVersion[2]);
  uint32_t words[5] = {};
  // Each text has 12 bytes; "EMU-TEXT-3" takes 11 of them with its terminator.
  char texts[5][12] = {};
  ASSERT_EQ(t.GetExtendedCorvaneVersion(words, texts), 0);
  EXPECT_EQ(words[4], 0x01000005u);
  EXPECT_STREQ(texts[2], "EMU-TEXT-3");
  EXPECT_EQ(t.ResetDevice(), 0);
}

TEST(UsbBoardRequests, DetectorEepromOfThe4300) {
  boardemu::BoardOptions options = UsbBoard::Options(Variant::Usb4300);
  // The key word belongs to the options the board is built from, so it is set before the board
  // exists.
  options.eepromKeyWord = 0x51524B59;
  UsbBoard board(options);
  ASSERT_EQ(board.T().Connect(), 0);
  const uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
  ASSERT_EQ(board.T().WriteDetectorEeprom(0x51524B59, 100, sizeof data, data), 0);
  uint8_t back[5] = {};
  ASSERT_EQ(board.T().ReadDetectorEeprom(0x51524B59, 100, sizeof back, back), 0);
  EXPECT_EQ(0, std::memcmp(back, data, sizeof data));
  EXPECT_EQ(board.T().ReadDetectorEeprom(0x11111111, 100, sizeof back, back), ERR_INVALID_PASSWORD);
  uint8_t one = 0;
  // Offsets count bytes: 101 is the second byte of the block written at 100.
  ASSERT_EQ(board.T().ReadDetectorEeprom(0x51524B59, 101, 1, &one), 0);
  EXPECT_EQ(one, 0xAD);
  // More than one message can carry is refused before anything is sent.
  EXPECT_EQ(board.T().ReadDetectorEeprom(0x51524B59, 0, 70000, back), ERR_INVALID_PARAMETER);
  // The lengths given here and above far exceed the real arrays. That works only because the
  // length is checked before the caller's buffer is touched.
  EXPECT_EQ(board.T().WriteDetectorEeprom(0x51524B59, 0, 65522, data), ERR_INVALID_PARAMETER);
  auto& t = board.T();
  uint32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(t.GetExtendedVersion(&a, &b, &c), 0);
  EXPECT_EQ(b, board.Board().Options().extendedVersion[1]);
  EXPECT_EQ(t.StartSourceUpdate(0, 1), 0);
  EXPECT_EQ(t.ResetDevice(), 0);
}

}  // namespace
}  // namespace quorix::test
