#include <gtest/gtest.h>

#include <vector>

#include "processing/ScanCrc.h"

namespace quorix::test {
namespace {

struct CrcCase {
  const char* name;
  std::vector<uint32_t> values;
  uint8_t mode;
  uint32_t crc;  // CRC-32 of the bytes the mode takes
};

const CrcCase kCrcCases[] = {
    {"no_values_mode0", {}, 0, 0},
    {"no_values_mode1", {}, 1, 0},
    // "12345678" as two little-endian words.
    {"words_mode0", {0x34333231, 0x38373635}, 0, 0x9AE0DAAF},
    // The same bytes as the low halves of four values; the high halves do not count.
    {"low_halves_mode1", {0xFFFF3231, 0xAAAA3433, 0x00003635, 0x12343837}, 1, 0x9AE0DAAF},
    {"low_halves_mode7", {0xFFFF3231, 0xAAAA3433, 0x00003635, 0x12343837}, 7, 0x9AE0DAAF},
};

class ScanCrc : public ::testing::TestWithParam<CrcCase> {};

TEST_P(ScanCrc, MatchesTheBoardsCrc) {
  const CrcCase& c = GetParam();
  const auto count = static_cast<uint16_t>(c.values.size());
  std::vector<uint32_t> storage = c.values;
  storage.push_back(0);  // a valid pointer even for no values
  EXPECT_EQ(ScanValuesCrc(storage.data(), count, c.mode), c.crc);
  EXPECT_TRUE(CheckScanCrc(c.crc, count, c.mode, storage.data()));
  EXPECT_FALSE(CheckScanCrc(c.crc ^ 1u, count, c.mode, storage.data()));
}

INSTANTIATE_TEST_SUITE_P(Processing, ScanCrc, ::testing::ValuesIn(kCrcCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanCrcNull, NullValuesHaveCrcZero) {
  EXPECT_TRUE(CheckScanCrc(0, 100, 0, nullptr));
  EXPECT_TRUE(CheckScanCrc(0, 100, 1, nullptr));
  EXPECT_FALSE(CheckScanCrc(0x9AE0DAAF, 2, 0, nullptr));
}

TEST(ScanCrcLong, ChunkedHalvesEqualOneBuffer) {
  // More values than one internal chunk: the CRC of 600 halves equals that of the 1200 bytes.
  std::vector<uint32_t> values(600);
  std::vector<uint32_t> packed(300);
  for (uint32_t i = 0; i < 600; ++i) values[i] = 0xABCD0000u | ((i * 2654435761u) & 0xFFFFu);
  for (uint32_t i = 0; i < 300; ++i) packed[i] = (values[2 * i] & 0xFFFFu) | ((values[2 * i + 1] & 0xFFFFu) << 16);
  EXPECT_EQ(ScanValuesCrc(values.data(), 600, 1), ScanValuesCrc(packed.data(), 300, 0));
}

}  // namespace
}  // namespace quorix::test
