/*
 * Checks how single messages are cut out of the received byte stream. JunkPrefix and FindHeader
 * locate the next header, then CompleteMessageLength tells whether the whole message is there and
 * MissingBytes how much is still to come. A header is 0x20 or 0x21, then 0x00 or 0x01, then a
 * little-endian length of at least 2 that counts the bytes after these four.
 */
#include "usb/UsbFraming.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorix::usb_framing {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(UsbFraming, JunkBeforeAHeaderIsSkipped) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::size_t junk;
  };
  const Case cases[] = {
      {"zero and 0x7F", {0x00, 0x7F, 0x20, 0x00, 0x02, 0x00, 0x93, 0x00}, 2},
      {"0x20 followed by 0x05", {0x20, 0x05, 0x20, 0x01, 0x02, 0x00, 0x93, 0x00}, 2},
      {"length field 0", {0x20, 0x00, 0x00, 0x00, 0x21, 0x00, 0x02, 0x00}, 4},
      {"length field 1", {0x21, 0x00, 0x01, 0x00, 0x20, 0x00, 0x02, 0x00}, 4},
      {"header at the start", {0x21, 0x00, 0x02, 0x00, 0xB0, 0x00}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JunkPrefix(c.bytes), c.junk) << c.name;
    const auto header = FindHeader(c.bytes);
    EXPECT_TRUE(header.found) << c.name;
    EXPECT_EQ(header.offset, c.junk) << c.name;
  }
}

TEST(UsbFraming, WithoutHeaderOnlyAPossibleHeaderStartIsKept) {
  // The last three bytes could still become a header once the fourth arrives, so only the five
  // before them are junk.
  EXPECT_EQ(JunkPrefix(Bytes{1, 2, 3, 4, 5, 0x20, 0x00, 0x05}), 5u);
  EXPECT_EQ(JunkPrefix(Bytes{0x20, 0x00}), 0u);
  EXPECT_EQ(JunkPrefix(Bytes{}), 0u);
  EXPECT_FALSE(FindHeader(Bytes{0x20, 0x00, 0x05}).found);
}

TEST(UsbFraming, CompleteMessagesByTheirLengthField) {
  const Bytes answer = {0x20, 0x00, 0x03, 0x00, 0x8A, 0x00, 0x05, 0x99};
  // Four header bytes plus a length of 3 make 7; the eighth byte, 0x99, already belongs to
  // whatever follows.
  EXPECT_EQ(CompleteMessageLength(answer), 7u);
  EXPECT_EQ(CompleteMessageLength(Bytes(answer.begin(), answer.begin() + 6)), 0u);
  EXPECT_EQ(MissingBytes(Bytes(answer.begin(), answer.begin() + 6)), 1u);
  // The length field is not complete yet, so only the two bytes that finish the header are asked
  // for.
  EXPECT_EQ(MissingBytes(Bytes{0x20, 0x00}), 2u);
}

TEST(UsbFraming, NegativeAnswerIsEightBytesWhateverItsLengthFieldSays) {
  const Bytes negative = {0x20, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x03, 0x00, 0x21, 0x00};
  // The length field of 10 would mean 14 bytes, but an answer with id 0 ends after 8. With five
  // bytes received, three are missing.
  EXPECT_EQ(CompleteMessageLength(negative), 8u);
  EXPECT_EQ(MissingBytes(Bytes(negative.begin(), negative.begin() + 5)), 3u);
  // Not an answer: the data message keeps its full length.
  const Bytes data = {0x21, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x03, 0x00, 0x21, 0x00};
  // The same bytes behind 0x21 need 4 + 10 = 14 bytes and only 10 are there, so the message counts
  // as incomplete.
  EXPECT_EQ(CompleteMessageLength(data), 0u);
}

}  // namespace
}  // namespace quorix::usb_framing
