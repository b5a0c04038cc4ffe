#include "protocol/DataMessage.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorix {
namespace {

// A data message with the given id and payload bytes.
std::vector<uint8_t> Message(uint8_t id, std::vector<uint8_t> payload) {
  std::vector<uint8_t> m(6 + payload.size(), 0);
  m[0] = 0x21;
  m[2] = static_cast<uint8_t>(payload.size() + 2);
  m[3] = static_cast<uint8_t>((payload.size() + 2) >> 8);
  m[4] = id;
  std::copy(payload.begin(), payload.end(), m.begin() + 6);
  return m;
}

TEST(DataMessage, NarrowScanLittleEndian) {
  std::vector<uint32_t> values(4);
  DecodedDataMessage d;
  const auto m = Message(0xB0, {0x02, 0x01, 0, 0, 0x10, 0x00, 0x20, 0x00});
  EXPECT_EQ(DecodeDataMessage(m, {false, true, false, 2}, d, values), kDataScan);
  EXPECT_EQ(d.timeLabel, 258u);
  EXPECT_EQ(d.averages, 1);
  EXPECT_FALSE(d.hasCrc);
  EXPECT_EQ(values[0], 0x10u);
  EXPECT_EQ(values[1], 0x20u);
}

TEST(DataMessage, WideScanBigEndianSwapsEveryField) {
  std::vector<uint32_t> values(1);
  DecodedDataMessage d;
  const auto m = Message(0xB1, {0, 0, 0x01, 0x02, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02});
  EXPECT_EQ(DecodeDataMessage(m, {true, false, true, 1}, d, values), kDataScan);
  EXPECT_EQ(d.timeLabel, 258u);
  EXPECT_EQ(d.averages, 4);
  EXPECT_EQ(values[0], 0x00010002u);
}

TEST(DataMessage, CrcIdsCarryCrcAfterTheAveragingWord) {
  std::vector<uint32_t> values(1);
  DecodedDataMessage d;
  for (uint8_t id : {0xB6, 0xB7, 0xB8, 0xB9}) {
    const auto m = Message(id, {1, 0, 0, 0, 2, 0, 0xEF, 0xBE, 0xAD, 0xDE, 7, 0, 0, 0});
    EXPECT_EQ(DecodeDataMessage(m, {false, true, true, 1}, d, values), kDataScan);
    EXPECT_TRUE(d.hasCrc);
    EXPECT_EQ(d.crc, 0xDEADBEEFu);
    EXPECT_EQ(values[0], 7u);
  }
}

TEST(DataMessage, StoreToRamEndAndStatus) {
  std::vector<uint32_t> values(1);
  DecodedDataMessage d;
  EXPECT_EQ(DecodeDataMessage(Message(0xB3, {0, 0, 0, 5}), {true, false, false, 1}, d, values), kDataStoreToRamEnd);
  EXPECT_EQ(d.storedScans, 5u);
  const auto status = Message(0xB4, {10, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0});
  EXPECT_EQ(DecodeDataMessage(status, {false, true, false, 1}, d, values), kDataStoreToRamStatus);
  EXPECT_EQ(d.statusWords[0], 10u);
  EXPECT_EQ(d.statusWords[1], 3u);
  EXPECT_EQ(d.statusWords[2], 1u);
}

TEST(DataMessage, IdsTheBoardDoesNotSendDecodeNothing) {
  std::vector<uint32_t> values(1);
  DecodedDataMessage d;
  const std::vector<uint8_t> longPayload(40, 0);
  // The big-endian boards know neither status events nor CRC scans.
  EXPECT_EQ(DecodeDataMessage(Message(0xB4, longPayload), {true, false, false, 1}, d, values), kDataNothing);
  EXPECT_EQ(DecodeDataMessage(Message(0xB6, longPayload), {true, false, false, 1}, d, values), kDataNothing);
  for (uint8_t id : {0xB5, 0xBA, 0xC5})
    EXPECT_EQ(DecodeDataMessage(Message(id, longPayload), {false, true, false, 1}, d, values), kDataNothing);
  EXPECT_FALSE(d.wrongLength);
}

// A scan is taken only at exactly the length its run gives (a scan of another length was measured
// for another run, and cutting it to this run's shape would pass it off as one of this run's); the
// other messages need only be long enough for their fields.
TEST(DataMessage, AScanOfAnotherLengthThanItsRunsIsNeverDecoded) {
  struct Case {
    uint8_t id;
    DataMessageFormat format;
    std::size_t payload;
    int32_t kind;  // what it decodes to
  };
  const Case cases[] = {
      // One byte short of what the id needs.
      {0xB0, {false, true, false, 100}, 4 + 200 - 1, kDataNothing},
      {0xB1, {false, true, true, 100}, 6 + 400 - 1, kDataNothing},
      {0xB6, {false, true, false, 100}, 8 + 200 - 1, kDataNothing},
      {0xB7, {false, true, true, 100}, 10 + 400 - 1, kDataNothing},
      {0xB2, {false, true, false, 100}, 3, kDataNothing},
      {0xB4, {false, true, false, 100}, 11, kDataNothing},
      // Longer: a byte more, a sample more, a whole run of twice the pixels.
      {0xB0, {false, true, false, 100}, 4 + 200 + 1, kDataNothing},
      {0xB0, {false, true, false, 100}, 4 + 202, kDataNothing},
      {0xB0, {true, false, false, 100}, 4 + 400, kDataNothing},
      {0xB1, {false, true, true, 100}, 6 + 404, kDataNothing},
      {0xB6, {false, true, false, 100}, 8 + 202, kDataNothing},
      {0xB7, {false, true, true, 100}, 10 + 404, kDataNothing},
      // A 16-bit scan of twice the values is as long as a 32-bit one of this run, but for the
      // averaging word.
      {0xB1, {false, true, true, 100}, 4 + 400, kDataNothing},
      // Exactly the run's length.
      {0xB0, {false, true, false, 100}, 4 + 200, kDataScan},
      {0xB1, {true, false, true, 100}, 6 + 400, kDataScan},
      {0xB8, {false, true, false, 100}, 8 + 200, kDataScan},
      {0xB9, {false, true, true, 100}, 10 + 400, kDataScan},
      // The store-to-RAM messages carry no run's shape: longer ones are read.
      {0xB3, {false, true, false, 100}, 8, kDataStoreToRamEnd},
      {0xB4, {false, true, false, 100}, 16, kDataStoreToRamStatus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "id " << int{c.id} << ", payload " << c.payload);
    std::vector<uint32_t> values(100, 0xFFFFFFFF);
    // An exactly sized heap copy lets the sanitizer see any read past its end.
    const auto m = Message(c.id, std::vector<uint8_t>(c.payload, 1));
    DecodedDataMessage d;
    EXPECT_EQ(DecodeDataMessage(m, c.format, d, values), c.kind);
    EXPECT_EQ(d.wrongLength, c.kind == kDataNothing);
    if (c.kind == kDataNothing) {
      EXPECT_NE(d.requiredLength, m.size());
      EXPECT_EQ(values[0], 0xFFFFFFFFu);
    }
  }
}

TEST(DataMessage, MoreValuesThanTheRecordHoldsDecodesNothing) {
  std::vector<uint32_t> values(2);
  DecodedDataMessage d;
  const auto m = Message(0xB0, std::vector<uint8_t>(4 + 6, 0));
  EXPECT_EQ(DecodeDataMessage(m, {false, true, false, 3}, d, values), kDataNothing);
  EXPECT_EQ(DecodeDataMessage(std::vector<uint8_t>{0x21, 0x00, 0x02}, {false, true, false, 1}, d, values),
            kDataNothing);
}

}  // namespace
}  // namespace quorix
