// Framing of the TCP connections and parsing of identify replies.

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "ethernet/EthDiscoveryRecord.h"
#include "ethernet/EthFrame.h"
#include "IdentifyReplyImage.h"

namespace quorix {
namespace {

// Builds a message with a 6-byte header and a payload counting up from 1, wrapping to 0 after 255.
// The length in bytes 2 and 3 is low byte first and covers the payload plus two, so a payload of
// 300 gives 302, stored as 0x2E 0x01.
std::vector<uint8_t> Message(uint8_t id, size_t payload) {
  std::vector<uint8_t> m(6 + payload);
  m[0] = 0x21;
  m[2] = static_cast<uint8_t>((payload + 2) & 0xFF);
  m[3] = static_cast<uint8_t>((payload + 2) >> 8);
  m[4] = id;
  std::iota(m.begin() + 6, m.end(), uint8_t{1});
  return m;
}

TEST(EthFrame, PrefixCarriesLengthInLowSixteenBitsOnly) {
  const auto frame = BuildFrame(Message(0xB0, 300));
  // The 8-byte prefix precedes the 6 header and 300 payload bytes; its length counts those 306
  // bytes (0x0132) and leaves itself out.
  ASSERT_EQ(frame.size(), 8u + 306u);
  EXPECT_EQ((std::vector<uint8_t>(frame.begin(), frame.begin() + 8)),
            (std::vector<uint8_t>{0xA5, 0xA5, 0xA5, 0xA5, 0x32, 0x01, 0x00, 0x00}));
}

TEST(EthFrame, UpperLengthBytesAreIgnoredOnReading) {
  auto frame = BuildFrame(Message(0xB4, 12));
  // Read as a 32-bit number the length would now be 0xFF7F0012; only the low half, 0x0012 or 18,
  // may count.
  frame[6] = 0x7F;
  frame[7] = 0xFF;
  FrameAssembler a;
  a.Append(frame.data(), frame.size());
  auto m = a.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 18u);
}

// A status frame followed by a scan frame, cut at every byte boundary: both come out whole and in
// order, and nothing is left over.
TEST(EthFrame, FramesSurviveEverySplitPoint) {
  const auto status = Message(0xB4, 12);
  const auto scan = Message(0xB0, 40);
  auto stream = BuildFrame(status);
  const auto scanFrame = BuildFrame(scan);
  stream.insert(stream.end(), scanFrame.begin(), scanFrame.end());
  // Both ends are included, so one of the two appends is empty at cut 0 and at cut 80, while cut
  // 26 falls exactly between the frames.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameAssembler a;
    std::vector<std::vector<uint8_t>> out;
    a.Append(stream.data(), cut);
    while (auto m = a.Next()) out.push_back(*m);
    a.Append(stream.data() + cut, stream.size() - cut);
    while (auto m = a.Next()) out.push_back(*m);
    ASSERT_EQ(out.size(), 2u) << "cut at " << cut;
    EXPECT_EQ(out[0], status);
    EXPECT_EQ(out[1], scan);
    EXPECT_EQ(a.Pending(), 0u);
  }
}

TEST(EthFrame, PartialFrameIsKeptUntilWhole) {
  const auto frame = BuildFrame(Message(0xB0, 100));
  FrameAssembler a;
  // Fifty bytes hold the whole prefix but only 42 of the 106 message bytes, so the length is known
  // while the message is incomplete.
  a.Append(frame.data(), 50);
  EXPECT_FALSE(a.Next());
  EXPECT_EQ(a.Pending(), 50u);
  a.Append(frame.data() + 50, frame.size() - 50);
  EXPECT_TRUE(a.Next());
}

TEST(EthFrame, LengthShorterThanHeaderBreaksTheStream) {
  // 5 is the largest length that cannot hold the 6-byte message header.
  for (uint8_t length : {0, 1, 5}) {
    // All 14 bytes of prefix and header are present, so Next fails because of the length and not
    // for want of data.
    std::vector<uint8_t> frame = {0xA5, 0xA5, 0xA5, 0xA5, length, 0, 0, 0, 0x21, 0, 0, 0, 0xB0, 0};
    FrameAssembler a;
    a.Append(frame.data(), frame.size());
    EXPECT_FALSE(a.Next());
    EXPECT_TRUE(a.Broken());
    // The broken state lasts until Reset.
    a.Reset();
    EXPECT_FALSE(a.Broken());
  }
}

TEST(IdentifyReply, RoundTripsEveryField) {
  IdentifyReply r;
  // Nine characters are copied without a terminator; the string comparison below relies on a zero
  // following them.
  std::memcpy(r.m_Serial, "1907123U1", 9);
  r.m_ControlPort = 6584;
  r.m_Status = 1;
  r.m_HostIp = 0x0100007F;
  r.m_MeasurementPortKey = kOwnMeasurementPortKey;
  r.m_MeasurementPort = 3000;
  const auto bytes = test::IdentifyReplyImage(r);
  ASSERT_EQ(bytes.size(), kIdentifyReplySize);
  auto parsed = ParseIdentifyReply(bytes.data(), bytes.size());
  ASSERT_TRUE(parsed);
  EXPECT_STREQ(parsed->m_Serial, "1907123U1");
  EXPECT_EQ(parsed->m_ControlPort, 6584);
  EXPECT_EQ(parsed->m_Status, 1);
  EXPECT_EQ(parsed->m_HostIp, 0x0100007Fu);
  EXPECT_EQ(parsed->m_MeasurementPortKey, kOwnMeasurementPortKey);
  EXPECT_EQ(parsed->m_MeasurementPort, 3000);
}

TEST(IdentifyReply, ShortReplyReadsMissingFieldsAsZero) {
  IdentifyReply r;
  std::memcpy(r.m_Serial, "ABCDEFGHI", 9);
  r.m_ControlPort = 0x1234;
  r.m_MeasurementPortKey = kOwnMeasurementPortKey;
  r.m_MeasurementPort = 3000;
  const auto bytes = test::IdentifyReplyImage(r);
  // The cut at 17 bytes falls after the control port, whose two bytes are both nonzero so that
  // losing either would show, and before the key and measurement port.
  auto parsed = ParseIdentifyReply(bytes.data(), 17);
  ASSERT_TRUE(parsed);
  EXPECT_STREQ(parsed->m_Serial, "ABCDEFGHI");
  EXPECT_EQ(parsed->m_ControlPort, 0x1234);
  EXPECT_EQ(parsed->m_MeasurementPortKey, 0);
  EXPECT_EQ(parsed->m_MeasurementPort, 0);
}

TEST(IdentifyReply, OnlyTheIdentifyAnswerIdCounts) {
  auto bytes = test::IdentifyReplyImage(IdentifyReply{});
  EXPECT_FALSE(ParseIdentifyReply(bytes.data(), 4));  // the id never arrived
  bytes[4] = 0x00;                                    // a negative answer
  EXPECT_FALSE(ParseIdentifyReply(bytes.data(), bytes.size()));
  // Another nonzero id must fail too, so the parser cannot merely test for nonzero.
  bytes[4] = 0xC7;
  EXPECT_FALSE(ParseIdentifyReply(bytes.data(), bytes.size()));
}

// The record's port is used only when the key matches exactly and the port is nonzero; otherwise
// 2400 applies. The key 0x47A8 is 0xA847 with its bytes swapped and must not match.
TEST(MeasurementPort, KeyChoosesTheBoardsOwnPort) {
  struct Case {
    uint32_t key, port;
    uint16_t expected;
  } cases[] = {
      {0xA847, 3000, 3000}, {0x0000, 3000, 2400}, {0xA848, 3000, 2400}, {0xA847, 0, 2400}, {0x47A8, 3000, 2400},
  };
  for (const auto& c : cases) {
    EthDiscoveryRecord record;
    record.m_MeasurementPortKey = c.key;
    record.m_MeasurementPort = c.port;
    EXPECT_EQ(MeasurementPortFor(record), c.expected) << std::hex << c.key << " " << std::dec << c.port;
  }
}

TEST(DiscoveryRecord, NoListeningSocketIsMinusOne) {
  EthDiscoveryRecord record;
  // Zero is a valid descriptor, so a fresh record needs a negative value to show that no listener
  // is attached.
  EXPECT_EQ(record.m_ListenSocket, -1);
  EXPECT_EQ(record.m_InterfaceType, 4u);
}

}  // namespace
}  // namespace quorix
