/*
 * Checks how messages to the board are framed, how its answers are judged, and how an analog
 * output value and the board's error codes are converted. The framing tests build messages and
 * look at single header bytes, while the others run tables of cases through one function each.
 * Answers are made by a local helper that lays them out as the board would, so no board or
 * transport is needed.
 */
#include "protocol/MessageProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "protocol/CommandTable.h"
#include "quorix.h"

namespace quorix::protocol {
namespace {

// The buffer is padded to bufferSize, so it can be longer than the bytes a case claims to have
// received. Only the low length byte is written, which limits payloads to 253 bytes.
std::vector<uint8_t> Answer(uint8_t id, std::vector<uint8_t> payload = {}, std::size_t bufferSize = 8) {
  std::vector<uint8_t> a(std::max(6 + payload.size(), bufferSize), 0);
  a[0] = 0x20;
  a[2] = static_cast<uint8_t>(payload.size() + 2);
  a[4] = id;
  std::copy(payload.begin(), payload.end(), a.begin() + 6);
  return a;
}

TEST(MessageProtocol, BuildsHeaderWithLittleEndianLengthOfPayloadPlusTwo) {
  std::vector<uint8_t> payload(300, 0xAB), message;
  ASSERT_TRUE(BuildMessage(kKindRequest, command::kSetMeasConfig, payload, message));
  ASSERT_EQ(message.size(), 306u);
  EXPECT_EQ(message[0], 0x20);
  EXPECT_EQ(message[1], 0x00);
  EXPECT_EQ(message[2], 0x2E);  // 302 = 0x012E
  EXPECT_EQ(message[3], 0x01);
  EXPECT_EQ(message[4], 0x05);
  EXPECT_EQ(message[5], 0x00);
  EXPECT_EQ(message[6], 0xAB);
}

// 0xF7FE is 63486, the 63484 bytes of the configuration plus 2, stored low byte first.
TEST(MessageProtocol, ConfigurationRequestHasLengthFieldF7FE) {
  std::vector<uint8_t> payload(DEVICE_CONFIG_LENGTH), message;
  ASSERT_TRUE(BuildMessage(kKindRequest, command::kSetDeviceConfig, payload, message));
  EXPECT_EQ(message[2], 0xFE);
  EXPECT_EQ(message[3], 0xF7);
}

// The largest payload is 65533 bytes, which with the 2 added gives 65535, the most two bytes can
// hold. One byte more is refused, and the message left by the previous call is cleared.
TEST(MessageProtocol, RefusesPayloadThatOverflowsTheLengthField) {
  std::vector<uint8_t> message;
  EXPECT_TRUE(BuildMessage(kKindRequest, 0x21, std::vector<uint8_t>(kMaxPayload), message));
  EXPECT_EQ(message[2], 0xFF);
  EXPECT_EQ(message[3], 0xFF);
  EXPECT_FALSE(BuildMessage(kKindRequest, 0x21, std::vector<uint8_t>(kMaxPayload + 1), message));
  EXPECT_TRUE(message.empty());
}

TEST(MessageProtocol, AcknowledgementIsSixFixedBytes) {
  EXPECT_EQ(BuildMeasurementAck(), (std::vector<uint8_t>{0x21, 0x00, 0x02, 0x00, 0xC0, 0x00}));
}

TEST(MessageProtocol, AnswerRules) {
  struct Case {
    const char* name;
    uint8_t command;
    std::vector<uint8_t> answer;
    std::size_t received;
    int32_t expected;
  };
  // A positive answer carries the request's id with 0x80 added, so 0x13 is answered by 0x93. Id
  // 0x00 is a negative answer whose error code follows the header. The received count matters
  // before the id does: five bytes are a communication error even with the right id.
  const Case cases[] = {
      {"right id", 0x13, Answer(0x93), 6, ERR_SUCCESS},
      {"request id without 0x80", 0x13, Answer(0x13), 6, ERR_INVALID_REPLY},
      {"answer to another request", 0x13, Answer(0x81), 6, ERR_INVALID_REPLY},
      {"five bytes with the right id", 0x13, Answer(0x93), 5, ERR_COMMUNICATION},
      {"nothing received", 0x0F, Answer(0x8F), 0, ERR_COMMUNICATION},
      {"negative answer code 1", 0x05, Answer(0x00, {1, 0}), 8, ERR_INVALID_PARAMETER},
      {"negative answer code 8", 0x05, Answer(0x00, {8, 0}), 8, ERR_OPERATION_NOT_SUPPORTED},
      {"negative answer code 13", 0x05, Answer(0x00, {13, 0}), 8, ERR_UNKNOWN},
      {"negative header only", 0x05, Answer(0x00, {}, 8), 6, ERR_UNKNOWN},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckAnswer(c.command, c.answer, c.received), c.expected) << c.name;
}

TEST(MessageProtocol, AnalogOutputWordIsTheSameForEveryBoard) {
  struct Case {
    float value;
    uint16_t word;
  };
  // The value is multiplied by 100, truncated and cut to 16 bits, not clamped: 700 gives 70000,
  // which wraps to 4464. 655.36f gives 65535 because the nearest float lies just below 655.36.
  const Case cases[] = {
      {2.5f, 250},
      {-0.019f, 65535},  // -1: truncated toward zero, kept to 16 bits
      {0.29f, 28},       // 28.999999... in double precision, not 29 as a float product would give
      {655.36f, 65535},
      {700.0f, 70000 & 0xFFFF},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0},
      {-std::numeric_limits<float>::infinity(), 0},
      {3.0e7f, 0},  // beyond what a 32-bit integer holds
  };
  for (const Case& c : cases) EXPECT_EQ(AnalogOutWord(c.value), c.word) << c.value;
}

TEST(MessageProtocol, BoardErrorTable) {
  // Codes 3 and 8 share the result -2, so a result cannot be turned back into a code. Codes
  // without an entry of their own, such as 0, 13 and 255, give -15.
  const std::pair<uint8_t, int32_t> table[] = {
      {1, -1},   {2, -7},   {3, -2},   {4, -16},  {5, -5},   {6, -10},  {7, -11},   {8, -2},    {9, -12},
      {10, -14}, {11, -17}, {12, -21}, {14, -13}, {16, -25}, {17, -26}, {32, -100}, {33, -101}, {34, -102},
      {0, -15},  {13, -15}, {15, -15}, {18, -15}, {31, -15}, {35, -15}, {255, -15},
  };
  for (auto [code, result] : table) EXPECT_EQ(TranslateBoardError(code), result) << int{code};
}

}  // namespace
}  // namespace quorix::protocol
