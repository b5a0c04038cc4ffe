#include <gtest/gtest.h>

#include "ProcessingRig.h"

namespace quorix::test {
namespace {

std::vector<uint8_t> SatFlags(const Rig& rig) {
  std::vector<uint8_t> flags(rig.data->m_RangeCount, 0xEE);
  rig.data->CopySatFlags(flags.data());
  return flags;
}

// ---- Mode 1: one scan ---------------------------------------------------------------------------

struct FlagCase {
  const char* name;
  uint8_t type;
  bool darkActive;
  std::initializer_list<uint16_t> defects;
  std::vector<uint8_t> expected;
};

// Ten pixels 100..109 alternating below and at the threshold (saturation 1000 x 2 averages);
// a defective pixel is never reported, wherever leading values or the whole-detector scan put it.
const FlagCase kFlagCases[] = {
    {"plain", 1, false, {}, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
    {"defective_pixel_not_flagged", 1, false, {103, 200}, {0, 1, 0, 0, 0, 1, 0, 1, 0, 1}},
    {"list_stops_beyond_the_range", 1, false, {111, 103}, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
    {"behind_leading_values", 9, false, {105}, {0, 1, 0, 1, 0, 0, 0, 1, 0, 1}},
    {"whole_detector_scan", 1, true, {101, 109}, {0, 0, 0, 1, 0, 1, 0, 1, 0, 0}},
};

class SaturationFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(SaturationFlags, MarkValuesAtTheThreshold) {
  const FlagCase& c = GetParam();
  Rig rig(c.type, 2048, 1);
  MeasConfigType m = c.darkActive ? Meas(0, 2047) : Meas(100, 109);
  m.m_SaturationDetection = 1;
  m.m_NrAverages = 2;
  m.m_DarkCorrectionEnable = c.darkActive ? 1 : 0;
  ASSERT_TRUE(rig.Prepare(m, 100, 109));
  const std::size_t leading = DarkPixelLayoutOf(c.type).leadingValues;
  const std::size_t offset = c.darkActive ? 100 : leading;
  std::vector<uint32_t> raw(rig.data->m_ValueCount, 5);
  for (std::size_t i = 0; i < 10; ++i) raw[offset + i] = i % 2 == 0 ? 1999 : 2000;
  rig.Feed(raw, 2);
  ASSERT_EQ(rig.Process(Defects(c.defects), 1000, c.darkActive ? 4 : 0, 0, 0), MeasurementData::kScanProcessed);
  EXPECT_EQ(SatFlags(rig), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Processing, SaturationFlags, ::testing::ValuesIn(kFlagCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SaturationOff, ClearsTheFlagsOfTheLastScan) {
  Rig rig(1);
  MeasConfigType m = Meas(0, 3);
  m.m_SaturationDetection = 1;
  ASSERT_TRUE(rig.Prepare(m));
  rig.Feed({70000, 70000, 70000, 70000});
  ASSERT_EQ(rig.Process(), MeasurementData::kScanProcessed);
  EXPECT_EQ(SatFlags(rig), (std::vector<uint8_t>{1, 1, 1, 1}));
  m.m_SaturationDetection = 0;
  ASSERT_TRUE(rig.Prepare(m));
  rig.Feed({70000, 70000, 70000, 70000});
  ASSERT_EQ(rig.Process(), MeasurementData::kScanProcessed);
  EXPECT_EQ(SatFlags(rig), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// ---- Mode 2: two scans ------------------------------------------------------------------------

constexpr uint16_t kLevel = 1000;
const std::vector<uint32_t> kHeldScan = {10, 20, 1000, 1000, 30, 40, 50, 1000, 60, 70};

struct TwoScanCase {
  const char* name;
  std::vector<uint32_t> held;
  float integrationMs;
  std::vector<uint32_t> second;
  std::vector<double> expected;
  std::vector<uint8_t> flags;
};

// Saturated cells of the held scan keep its values. An unsaturated stretch keeps the held scan's
// values, unless the exposure is long and the stretch (with its saturated neighbour) grew brighter
// in the second scan: then it is flagged too and takes the saturated neighbour's value. The last
// value closes the last stretch without being part of it.
const TwoScanCase kTwoScanCases[] = {
    {"dimmer_second_scan",
     kHeldScan,
     2.0f,
     {5, 6, 500, 600, 7, 8, 9, 700, 11, 12},
     {10, 20, 1000, 1000, 30, 40, 50, 1000, 60, 12},
     {0, 0, 1, 1, 0, 0, 0, 1, 0, 0}},
    {"brighter_second_scan",
     kHeldScan,
     2.0f,
     {50, 60, 2000, 2000, 300, 400, 500, 2000, 600, 700},
     {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 700},
     {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
    {"short_exposure",
     kHeldScan,
     1.0f,
     {50, 60, 2000, 2000, 300, 400, 500, 2000, 600, 700},
     {10, 20, 1000, 1000, 30, 40, 50, 1000, 60, 700},
     {0, 0, 1, 1, 0, 0, 0, 1, 0, 0}},
    // 1.1f lies just above 1.1 once widened to double; the float below it does not.
    {"exposure_1_1f_is_long",
     kHeldScan,
     1.1f,
     {50, 60, 2000, 2000, 300, 400, 500, 2000, 600, 700},
     {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 700},
     {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
    {"exposure_below_1_1f_is_short",
     kHeldScan,
     1.0999999f,
     {50, 60, 2000, 2000, 300, 400, 500, 2000, 600, 700},
     {10, 20, 1000, 1000, 30, 40, 50, 1000, 60, 700},
     {0, 0, 1, 1, 0, 0, 0, 1, 0, 0}},
    // Saturated at both ends: the stretch between takes the value before it when it brightened.
    {"saturated_ends_brighter", {1000, 10, 20, 1000}, 2.0f, {5, 50, 60, 3000}, {1000, 1000, 1000, 1000}, {1, 1, 1, 1}},
    {"saturated_ends_dimmer", {1000, 10, 20, 1000}, 2.0f, {5, 5, 5, 5}, {1000, 10, 20, 1000}, {1, 0, 0, 1}},
};

class TwoScanSaturation : public ::testing::TestWithParam<TwoScanCase> {};

TEST_P(TwoScanSaturation, HoldsTheFirstScanAndCorrectsWithTheSecond) {
  const TwoScanCase& c = GetParam();
  Rig rig(1, 2048, 1);
  const auto n = static_cast<uint16_t>(c.held.size());
  MeasConfigType m = Meas(0, n - 1);
  m.m_SaturationDetection = 2;
  m.m_IntegrationTime = c.integrationMs;
  ASSERT_TRUE(rig.Prepare(m));

  rig.Feed(c.held);
  ASSERT_EQ(rig.Process(Defects({}), kLevel), MeasurementData::kScanHeld);
  EXPECT_TRUE(rig.data->m_Sat2Pending);
  EXPECT_FALSE(rig.data->m_DataAvailable);

  rig.Feed(c.second);
  ASSERT_EQ(rig.Process(Defects({}), kLevel), MeasurementData::kScanProcessed);
  EXPECT_FALSE(rig.data->m_Sat2Pending);
  EXPECT_TRUE(rig.data->m_DataAvailable);
  EXPECT_EQ(rig.Processed(), c.expected);
  EXPECT_EQ(SatFlags(rig), c.flags);

  // Released: an unsaturated scan goes straight through, a saturated one is held again.
  std::vector<uint32_t> dim(n);
  std::vector<double> dimValues(n);
  for (uint16_t i = 0; i < n; ++i) dimValues[i] = dim[i] = i + 1u;
  rig.Feed(dim);
  ASSERT_EQ(rig.Process(Defects({}), kLevel), MeasurementData::kScanProcessed);
  EXPECT_EQ(rig.Processed(), dimValues);
  EXPECT_EQ(SatFlags(rig), std::vector<uint8_t>(n, 0));
  rig.Feed(c.held);
  EXPECT_EQ(rig.Process(Defects({}), kLevel), MeasurementData::kScanHeld);
}

INSTANTIATE_TEST_SUITE_P(Processing, TwoScanSaturation, ::testing::ValuesIn(kTwoScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TwoScanSaturationOff, WithAveragingNothingIsHeld) {
  Rig rig(1, 2048, 1);
  MeasConfigType m = Meas(0, 9);
  m.m_SaturationDetection = 2;
  m.m_NrAverages = 2;
  ASSERT_TRUE(rig.Prepare(m));
  rig.Feed(kHeldScan, 1);
  EXPECT_EQ(rig.Process(Defects({}), kLevel), MeasurementData::kScanProcessed);
}

TEST(TwoScanSaturationOff, ANewRunDropsTheHeldScan) {
  Rig rig(1, 2048, 1);
  MeasConfigType m = Meas(0, 9);
  m.m_SaturationDetection = 2;
  ASSERT_TRUE(rig.Prepare(m));
  rig.Feed(kHeldScan);
  ASSERT_EQ(rig.Process(Defects({}), kLevel), MeasurementData::kScanHeld);
  ASSERT_TRUE(rig.Prepare(m));
  EXPECT_FALSE(rig.data->m_Sat2Pending);
  rig.Feed(kHeldScan);
  EXPECT_EQ(rig.Process(Defects({}), kLevel), MeasurementData::kScanHeld);
}

}  // namespace
}  // namespace quorix::test
