/*
 * Runs raw scans through the processing chain and compares the results with levels and pixel
 * values worked out by hand. A test fills a run configuration, prepares the run, feeds raw values,
 * processes the scan and then reads the range and the copied results. Preparing comes first
 * because it sets the number of values per scan, which the tests use to size the raw data. Dark
 * levels live in the measurement record and carry over from scan to scan until the next run is
 * prepared. Pixel positions in the raw data lie behind the detector type's leading dark values,
 * while results start at the first pixel of the range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>

#include "ProcessingRig.h"

namespace quorix::test {
namespace {

// ---- Built-in dark values ---------------------------------------------------------------------

struct DarkCase {
  const char* name;
  uint8_t type;
  uint8_t forget;
  std::function<uint32_t(std::size_t)> leading;  // value i of the leading values
  // The level taken off pixels at even offsets from the range start (0, 2, ...), in raw counts
  // before the ADC scale divides. Classes with a common level have the same number in both fields.
  uint32_t evenLevel;
  uint32_t oddLevel;
};

// Every dark class: trimmed per parity (with and without skipped values), plain common level;
// forget 100 takes the mean, 0 keeps the level a run starts with, 50 halves it.
const DarkCase kDarkCases[] = {
    // Types 3/10: two skipped values, then 7 pairs; the trimmed means drop 150 and 100 (even)
    // and 250 and 1 (odd): 515 / 5 = 103 and 1100 / 5 = 220.
    {"type3_trimmed_forget100", 3, 100,
     [](std::size_t i) -> uint32_t {
       // The 9999 pair in front and the 7777 pair behind lie outside the seven pairs. If either
       // were included, the means would move far from 103 and 220.
       static const uint32_t v[18] = {9999, 9999, 100, 200, 101, 210, 102, 220,  103,
                                      230,  104,  240, 105, 250, 150, 1,   7777, 7777};
       return v[i];
     },
     103, 220},
    {"type10_trimmed_forget0", 10, 0, [](std::size_t) -> uint32_t { return 500; }, 0, 0},
    // Type 5: 6 pairs; even 10..50 and 1000: (1150 - 1000 - 10) / 4 = 35, half of it 17.
    {"type5_trimmed_forget50", 5, 50,
     [](std::size_t i) -> uint32_t {
       // The thirteenth value, 60000, belongs to no pair and must not enter the even mean. The odd
       // values are all 8, so forget 50 turns them into 4.
       static const uint32_t v[13] = {10, 8, 20, 8, 30, 8, 40, 8, 50, 8, 1000, 8, 60000};
       return v[i];
     },
     17, 4},
    // Types 29/30: 32 pairs, even 1000 + m, odd 2000 + 2m: 30465 / 30 = 1015, 60930 / 30 = 2031.
    {"type29_trimmed_forget100", 29, 100,
     [](std::size_t i) -> uint32_t {
       // Trimming drops the smallest and largest m, 0 and 31, which leaves 30 values with a mean
       // of 15.5. The even mean of 1015.5 is therefore cut to 1015, and the odd mean is exactly
       // 2031.
       const auto m = static_cast<uint32_t>(i / 2);
       return i % 2 == 0 ? 1000 + m : 2000 + 2 * m;
     },
     1015, 2031},
    // Type 9: 4 pairs, plain means 200 (odd) and 210 (even); forget 50 gives 100 and 105 and the
    // common level trunc(102.5).
    {"type9_plain_forget50", 9, 50,
     [](std::size_t i) -> uint32_t { return i % 2 == 0 ? (i < 4 ? 200u : 220u) : (i < 4 ? 190u : 210u); }, 102, 102},
    // Types 11-15: 2 pairs; means 300 and 400, common level 350.
    {"type13_plain_forget100", 13, 100, [](std::size_t i) -> uint32_t { return i % 2 == 0 ? 300u : 400u; }, 350, 350},
};

class DarkClasses : public ::testing::TestWithParam<DarkCase> {};

// Feeds constant pixels behind the case's dark values, so any difference between neighbouring
// results comes from the even and odd levels. For type 3 the even pixels become (5000 - 103) / 4 =
// 1224.25 and the odd ones (5000 - 220) / 4 = 1195.
TEST_P(DarkClasses, LevelsAreSubtractedByParity) {
  const DarkCase& c = GetParam();
  Rig rig(c.type, 2048, 4);
  MeasConfigType m = Meas(0, 981);
  m.m_DarkCorrectionEnable = 1;
  m.m_DarkForgetPercentage = c.forget;
  ASSERT_TRUE(rig.Prepare(m));
  const std::size_t leading = DarkPixelLayoutOf(c.type).leadingValues;
  // Pixels 0 to 981 make 982 values, and the built-in dark values come on top: 1000 for type 3
  // with its 18.
  ASSERT_EQ(rig.data->m_ValueCount, 982 + leading);

  std::vector<uint32_t> raw(rig.data->m_ValueCount, 5000);
  for (std::size_t i = 0; i < leading; ++i) raw[i] = c.leading(i);
  rig.Feed(raw);
  ASSERT_EQ(rig.Process(), MeasurementData::kScanProcessed);

  EXPECT_EQ(rig.data->m_DarkEven, c.evenLevel);
  EXPECT_EQ(rig.data->m_DarkOdd, c.oddLevel);
  // The leading values are not part of the range, so the count falls back to the measured pixels.
  EXPECT_EQ(rig.data->m_RangeCount, 982);
  const auto out = rig.Processed();
  EXPECT_EQ(out[0], (5000.0 - c.evenLevel) / 4.0);
  EXPECT_EQ(out[1], (5000.0 - c.oddLevel) / 4.0);
  // Offsets 980 and 981 are the last pair. Checking them shows that the parity holds to the end of
  // the range, not just at its start.
  EXPECT_EQ(out[980], (5000.0 - c.evenLevel) / 4.0);
  EXPECT_EQ(out[981], (5000.0 - c.oddLevel) / 4.0);

  // The leading values come out unsubtracted, scaled like the pixels.
  std::vector<double> dark(rig.data->DarkValueCount());
  // The record reports the full number of leading values, including those that the trimmed means
  // skip.
  ASSERT_EQ(dark.size(), leading);
  rig.data->CopyDark(dark.data());
  for (std::size_t i = 0; i < leading; ++i) EXPECT_EQ(dark[i], c.leading(i) / 4.0) << i;
}

INSTANTIATE_TEST_SUITE_P(Processing, DarkClasses, ::testing::ValuesIn(kDarkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A new level is the forget share of this scan's mean plus the remaining share of the previous
// level. Type 9 weighs both parities separately, truncates them and then averages them into one
// common level.
TEST(DarkLevels, ForgetWeighsTheMeanInSinglePrecisionAndCarriesOver) {
  // Mean 16777219 is not a float: float(16777219) * 0.33f rounds to 5536483, the same product in
  // double precision would truncate to 5536482.
  Rig rig(9);
  MeasConfigType m = Meas(0, 99);
  m.m_DarkCorrectionEnable = 1;
  m.m_DarkForgetPercentage = 33;
  ASSERT_TRUE(rig.Prepare(m));
  std::vector<uint32_t> raw(rig.data->m_ValueCount, 20000000);
  // All even values are equal and so are all odd ones, which makes the two means exactly 1000001
  // and 16777219. No rounding in the mean can then hide the rounding of the product.
  for (std::size_t i = 0; i < 8; ++i) raw[i] = i % 2 == 0 ? 1000001 : 16777219;

  rig.Feed(raw);
  ASSERT_EQ(rig.Process(), MeasurementData::kScanProcessed);
  EXPECT_EQ(rig.data->m_DarkOdd, 2933241u);  // trunc((5536483 + 330000) / 2)
  // The second scan adds 67 percent of the old level, about 1965271, to each weighted mean. That
  // gives 7501754 and 2295271, whose average truncates to 4898512.
  rig.Feed(raw);
  ASSERT_EQ(rig.Process(), MeasurementData::kScanProcessed);
  EXPECT_EQ(rig.data->m_DarkOdd, 4898512u);
  EXPECT_EQ(rig.data->m_DarkEven, 4898512u);
  EXPECT_EQ(rig.Processed()[0], 20000000.0 - 4898512.0);

  // A new run starts from level 0 again.
  ASSERT_TRUE(rig.Prepare(m));
  // The same scan must give the first level again. A level left over from the last run would push
  // the result above 2933241.
  rig.Feed(raw);
  ASSERT_EQ(rig.Process(), MeasurementData::kScanProcessed);
  EXPECT_EQ(rig.data->m_DarkOdd, 2933241u);
}

// The trimmed classes use the same single-precision weighting but keep the two parities apart, so
// the even level here shows the rounded product directly, without the averaging of type 9.
TEST(DarkLevels, TrimmedLevelsKeepTheSinglePrecisionProduct) {
  Rig rig(5);
  MeasConfigType m = Meas(0, 99);
  m.m_DarkCorrectionEnable = 1;
  m.m_DarkForgetPercentage = 33;
  ASSERT_TRUE(rig.Prepare(m));
  std::vector<uint32_t> raw(rig.data->m_ValueCount, 20000000);
  // Six pairs and one extra even value. Because all values of a parity are equal, trimming does
  // not change the mean.
  for (std::size_t i = 0; i < 13; ++i) raw[i] = i % 2 == 0 ? 16777219 : 1000001;
  rig.Feed(raw);
  ASSERT_EQ(rig.Process(), MeasurementData::kScanProcessed);
  EXPECT_EQ(rig.data->m_DarkEven, 5536483u);  // 5536482 with a double product
  // 33 percent of 1000001 is a little over 330000 and the fraction is cut off. It is not mixed
  // with the much larger even level.
  EXPECT_EQ(rig.data->m_DarkOdd, 330000u);
  rig.Feed(raw);
  ASSERT_EQ(rig.Process(), MeasurementData::kScanProcessed);
  // The old level contributes 0.67 * 5536483, about 3709443.6. Together with the new 5536483 this
  // truncates to 9245926.
  EXPECT_EQ(rig.data->m_DarkEven, 9245926u);
  EXPECT_EQ(rig.Processed()[0], 20000000.0 - 9245926.0);
}

// The subtraction must be signed: a pixel darker than the level gives a negative result. It is
// neither clamped to 0 nor wrapped as an unsigned difference would be.
TEST(DarkLevels, PixelBelowTheLevelGoesNegative) {
  Rig rig(9, 2048, 4);
  MeasConfigType m = Meas(0, 9);
  m.m_DarkCorrectionEnable = 1;
  m.m_DarkForgetPercentage = 100;
  ASSERT_TRUE(rig.Prepare(m));
  std::vector<uint32_t> raw(rig.data->m_ValueCount, 50);
  for (std::size_t i = 0; i < 8; ++i) raw[i] = 102;
  // Index 9 is pixel 1, because type 9 puts 8 dark values in front of pixel 0.
  raw[9] = 0;
  rig.Feed(raw);
  ASSERT_EQ(rig.Process(), MeasurementData::kScanProcessed);
  const auto out = rig.Processed();
  EXPECT_EQ(out[0], -13.0);  // (50 - 102) / 4
  // (0 - 102) / 4.
  EXPECT_EQ(out[1], -25.5);
}

// With dark correction off the level is not subtracted, but the 18 leading values still have to be
// skipped. Raw values count up from 100, so pixel 10 sits at index 18 and reads 118, and pixel 19
// at index 27 reads 127.
TEST(DarkLevels, OffLeavesTheLeadingValuesInPlace) {
  Rig rig(3, 2048, 1);
  MeasConfigType m = Meas(10, 19);
  ASSERT_TRUE(rig.Prepare(m));
  ASSERT_EQ(rig.data->m_ValueCount, 28);
  std::vector<uint32_t> raw(28);
  std::iota(raw.begin(), raw.end(), 100u);
  rig.Feed(raw, 1);
  ASSERT_EQ(rig.Process(), MeasurementData::kScanProcessed);
  const auto out = rig.Processed();
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[0], 118.0);
  EXPECT_EQ(out[9], 127.0);
}

// ---- Defective pixels -------------------------------------------------------------------------

struct DefectCase {
  const char* name;
  uint8_t type;
  // The measured pixel range. Neighbours outside it have no value and cannot serve for
  // interpolation.
  uint16_t first, last;
  // The list refers to its elements without owning them. The copies that the test parameters make
  // stay valid because the elements live as long as the namespace-scope case table.
  std::initializer_list<uint16_t> defects;
  std::vector<std::pair<uint16_t, double>> expected;  // pixel, processed value
};

// Raw value of a pixel: its square (plus a leading offset), so interpolation is not exact.
uint32_t PixelValue(uint16_t pixel) { return uint32_t{pixel} * pixel; }

// A run of defects that touches an end of the range takes the value of its one good neighbour:
// with 98 to 101 defective and the range starting at 100, pixels 100 and 101 both become 102 *
// 102. With no good neighbour the result is 0. An entry equal to the pixel count ends the list, so
// in that case pixel 20 keeps 400 although it is named behind it.
const DefectCase kDefectCases[] = {
    // g = 81 (pixel 9), h = 169 (pixel 13): 81 + (k - 9) * 88 / 4.
    {"inside_run", 1, 0, 2047, {10, 11, 12}, {{9, 81}, {10, 103}, {11, 125}, {12, 147}, {13, 169}}},
    // g = 1 (pixel 1 squared), h = 16: 1 + 15 / 3 and 1 + 2 * 15 / 3.
    {"run_of_two", 1, 0, 2047, {2, 3}, {{2, 6}, {3, 11}}},
    {"first_pixel", 1, 0, 2047, {0}, {{0, 1}, {1, 1}}},
    {"last_pixel", 1, 0, 2047, {2047}, {{2047, 2046.0 * 2046}, {2046, 2046.0 * 2046}}},
    {"run_over_first", 1, 100, 199, {98, 99, 100, 101}, {{100, 102.0 * 102}, {101, 102.0 * 102}}},
    {"run_over_last", 1, 100, 199, {198, 199, 200}, {{198, 197.0 * 197}, {199, 197.0 * 197}}},
    {"run_over_whole_range", 1, 5, 7, {4, 5, 6, 7, 8}, {{5, 0}, {6, 0}, {7, 0}}},
    {"list_ends_at_pixel_count", 1, 0, 2047, {10, 2048, 20}, {{10, 101}, {20, 400}}},
    {"outside_range", 1, 100, 199, {50, 300}, {{100, 10000}, {199, 199.0 * 199}}},
    // Type 9 with dark correction off: the 8 leading values shift every position.
    {"behind_leading_values", 9, 0, 99, {50}, {{49, 2401}, {50, 2501}, {51, 2601}}},
};

class DefectivePixels : public ::testing::TestWithParam<DefectCase> {};

TEST_P(DefectivePixels, AreInterpolated) {
  const DefectCase& c = GetParam();
  Rig rig(c.type, 2048, 1);
  MeasConfigType m = Meas(c.first, c.last);
  ASSERT_TRUE(rig.Prepare(m));
  const std::size_t leading = DarkPixelLayoutOf(c.type).leadingValues;
  // The leading values get 7, which is not the square of a whole number. An interpolation that
  // reached into them would give a visibly different result.
  std::vector<uint32_t> raw(rig.data->m_ValueCount, 7);
  // Places pixel p at leading + p - first. For type 9 with a range from 0, pixel 50 is at index
  // 58.
  for (uint16_t p = c.first; p <= c.last; ++p) raw[leading + p - c.first] = PixelValue(p);
  rig.Feed(raw);
  ASSERT_EQ(rig.Process(Defects(c.defects)), MeasurementData::kScanProcessed);
  const auto out = rig.Processed();
  // The cases are chosen so that the quotients are whole numbers, which allows an exact
  // comparison.
  for (const auto& [pixel, value] : c.expected) EXPECT_EQ(out[pixel - c.first], value) << pixel;
}

INSTANTIATE_TEST_SUITE_P(Processing, DefectivePixels, ::testing::ValuesIn(kDefectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DefectivePixelsRounding, FollowsTheEvaluationOrder) {
  // g + ((k - s + 1) * (h - g)) / (e - s + 2) with g = 1, h = 8 over a run of four: the third
  // pixel is 1 + 21 / 5 = 5.2, where 1 + 3 * (7 / 5) would give 5.199999999999999.
  Rig rig(1, 64, 1);
  ASSERT_TRUE(rig.Prepare(Meas(0, 63)));
  std::vector<uint32_t> raw(64, 0);
  raw[9] = 1;
  // Pixels 9 and 14 are the good neighbours of the run. The defective pixels between them keep raw
  // value 0, so an uncorrected one would show up as 0.
  raw[14] = 8;
  rig.Feed(raw);
  ASSERT_EQ(rig.Process(Defects({10, 11, 12, 13})), MeasurementData::kScanProcessed);
  const auto out = rig.Processed();
  // The comparisons are exact on purpose. A comparison with a tolerance of a few units in the last
  // place would accept 5.199999999999999 for 5.2 and miss a changed order of operations.
  EXPECT_EQ(out[10], 2.4);
  EXPECT_EQ(out[11], 3.8);
  EXPECT_EQ(out[12], 5.2);
  EXPECT_EQ(out[13], 6.6);
}

// ---- Smoothing --------------------------------------------------------------------------------

struct SmoothCase {
  const char* name;
  uint16_t count;
  // Number of neighbours taken on either side, so a full window has 2 * width + 1 values.
  uint16_t width;
  std::vector<std::pair<uint16_t, double>> expected;  // index, value (values are index squared)
};

// With width 2, index 5 averages 9 + 16 + 25 + 36 + 49 = 135 over five values to 27, while index 0
// has just 0 + 1 + 4 over three. Ten values are enough for width 2 but not for width 3, which
// twelve allow. Where the width does not fit, the scan is still processed and its values pass
// unchanged.
const SmoothCase kSmoothCases[] = {
    {"width2_of_10", 10, 2, {{0, 5.0 / 3}, {1, 14.0 / 4}, {5, 27}, {8, 230.0 / 4}, {9, 194.0 / 3}}},
    {"width3_of_10_is_too_wide", 10, 3, {{0, 0}, {5, 25}, {9, 81}}},
    {"width3_of_12", 12, 3, {{0, 14.0 / 4}, {3, 91.0 / 7}, {11, 366.0 / 4}}},
    {"four_values_are_never_smoothed", 4, 1, {{0, 0}, {3, 9}}},
    {"width0_is_off", 10, 0, {{1, 1}, {9, 81}}},
};

class Smoothing : public ::testing::TestWithParam<SmoothCase> {};

TEST_P(Smoothing, MeansTheWindowCutAtTheEdges) {
  const SmoothCase& c = GetParam();
  Rig rig(1, 2048, 1);
  MeasConfigType m = Meas(0, c.count - 1);
  m.m_SmoothPixels = c.width;
  ASSERT_TRUE(rig.Prepare(m));
  std::vector<uint32_t> raw(c.count);
  for (uint32_t i = 0; i < c.count; ++i) raw[i] = i * i;
  rig.Feed(raw);
  ASSERT_EQ(rig.Process(), MeasurementData::kScanProcessed);
  const auto out = rig.Processed();
  // Thirds have no exact binary form, so these results are compared with a small tolerance.
  for (const auto& [index, value] : c.expected) EXPECT_DOUBLE_EQ(out[index], value) << index;
}

INSTANTIATE_TEST_SUITE_P(Processing, Smoothing, ::testing::ValuesIn(kSmoothCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Edge dark correction and range cut -------------------------------------------------------

struct EdgeCase {
  const char* name;
  uint8_t type;
  // Number of black cells at the start and at the end of the detector, and the marker. In these
  // cases the marker 99 moves the end cells 20 pixels inwards for type 16 and has no effect for
  // type 1.
  uint8_t darkStart, darkEnd, marker;
  // Given in processed units, after division by the ADC scale of 4.
  double level;  // subtracted from every pixel
};

// 64 pixels, pixel p has raw value 4p (scale 4: processed p), so each choice of black cells gives
// its own level.
const EdgeCase kEdgeCases[] = {
    {"start_only", 1, 4, 0, 0, (0 + 1 + 2 + 3) / 4.0},
    {"end_only", 1, 0, 4, 0, (60 + 61 + 62 + 63) / 4.0},
    {"both_ends", 1, 2, 2, 0, (0 + 1 + 62 + 63) / 4.0},
    {"end_20_before_last", 16, 0, 4, 99, (40 + 41 + 42 + 43) / 4.0},
    {"marker_ignored_on_other_types", 1, 0, 4, 99, (60 + 61 + 62 + 63) / 4.0},
    {"black_cells_read_twice", 22, 4, 4, 0, (0 + 1 + 2 + 3 + 60 + 61 + 62 + 63) / 2.0 / 8.0},
    {"type3_has_no_end_correction", 3, 0, 4, 0, 0.0},
};

class EdgeDark : public ::testing::TestWithParam<EdgeCase> {};

// Black cells lie at the ends of the detector, so the scan covers all 64 pixels and the requested
// pixels 10 to 19 are cut out afterwards. With four start cells the level is 1.5 and the first
// result is 10 - 1.5 = 8.5.
TEST_P(EdgeDark, SubtractsTheBlackLevelAndCutsTheRequestedRange) {
  const EdgeCase& c = GetParam();
  Rig rig(c.type, 64, 4);
  MeasConfigType m = Meas(0, 63);  // the device measures the whole detector
  m.m_DarkCorrectionEnable = 1;
  // Forget 0 keeps the built-in dark level of type 3 at 0, so any level subtracted in that case
  // would have to come from the edge cells.
  m.m_DarkForgetPercentage = 0;
  ASSERT_TRUE(rig.Prepare(m, 10, 19));
  const std::size_t leading = DarkPixelLayoutOf(c.type).leadingValues;
  std::vector<uint32_t> raw(rig.data->m_ValueCount, 0);
  // Type 3 has 18 built-in values in front of pixel 0, and the cut has to step over them as well.
  for (uint32_t p = 0; p < 64; ++p) raw[leading + p] = 4 * p;
  rig.Feed(raw);
  ASSERT_EQ(rig.Process(Defects({}), 65535, c.darkStart, c.darkEnd, c.marker), MeasurementData::kScanProcessed);

  EXPECT_TRUE(rig.data->m_DarkActive);
  ASSERT_EQ(rig.data->m_RangeCount, 10);
  const auto out = rig.Processed();
  for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(out[i], 10 + i - c.level) << i;
  // Behind the cut range the array is cleared.
  for (int i = 10; i < 64; ++i) EXPECT_EQ(rig.data->m_Processed[i], 0.0) << i;
}

INSTANTIATE_TEST_SUITE_P(Processing, EdgeDark, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The black cells at the start are read from the first pixels of the scan. When the scan begins at
// pixel 1 those positions do not hold the expected cells, so no level may be formed from them.
TEST(EdgeDarkConditions, ARangeNotFromTheFirstPixelSkipsTheStartCells) {
  Rig rig(1, 64, 1);
  MeasConfigType m = Meas(1, 63);
  m.m_DarkCorrectionEnable = 1;
  ASSERT_TRUE(rig.Prepare(m, 0, 9));
  std::vector<uint32_t> raw(63, 5);
  rig.Feed(raw);
  ASSERT_EQ(rig.Process(Defects({}), 65535, 4, 0, 0), MeasurementData::kScanProcessed);
  // All raw values are 5, so a level formed from any of them would have turned this into 0.
  EXPECT_EQ(rig.Processed()[0], 5.0);
}

// ---- Refusals and copy-outs -------------------------------------------------------------------

TEST(ScanLimits, MoreValuesThanTheArraysHoldAreRefused) {
  Rig rig(3, 4096, 1);
  MeasConfigType m = Meas(0, 4095);
  m.m_DarkCorrectionEnable = 1;
  // 4096 pixels and 18 leading values: 4114 values per scan.
  EXPECT_FALSE(rig.data->PrepareRun(&m, 4114, 0, 4095, 0, false));
  // A refused run leaves no values to decode, and processing a scan without a prepared run is
  // refused too.
  EXPECT_EQ(rig.data->m_ValueCount, 0);
  EXPECT_EQ(rig.data->DecodableValues(), 0u);
  EXPECT_EQ(rig.Process(), MeasurementData::kScanRefused);
  EXPECT_FALSE(rig.data->m_DataAvailable);

  // Exactly 4096 values fit: 4078 pixels behind 18 leading values.
  m = Meas(0, 4077);
  // Assigning a fresh configuration cleared the flag, so it is set again.
  m.m_DarkCorrectionEnable = 1;
  ASSERT_TRUE(rig.Prepare(m));
  EXPECT_EQ(rig.data->m_ValueCount, 4096);
  rig.Feed(std::vector<uint32_t>(4096, 9));
  EXPECT_EQ(rig.Process(), MeasurementData::kScanProcessed);
  EXPECT_EQ(rig.data->m_RangeCount, 4078);
}

TEST(ScanLimits, AScanThatContradictsItsRunIsRefused) {
  Rig rig(1, 64, 1);
  MeasConfigType m = Meas(0, 63);
  // Fewer values than the range has pixels.
  ASSERT_TRUE(rig.data->PrepareRun(&m, 32, 0, 63, 0, false));
  // Preparing accepts 32 values for 64 pixels. The contradiction is found when the scan is
  // processed.
  EXPECT_EQ(rig.Process(), MeasurementData::kScanRefused);
  // A requested range beyond the measured one.
  m.m_DarkCorrectionEnable = 1;
  ASSERT_TRUE(rig.Prepare(m, 60, 64));
  // The four start cells turn the edge correction on, which makes the requested range count. Pixel
  // 64 is one past the last measured pixel, 63.
  EXPECT_EQ(rig.Process(Defects({}), 65535, 4, 0, 0), MeasurementData::kScanRefused);
  EXPECT_FALSE(rig.data->m_DataAvailable);
}

TEST(PrepareRun, SetsTheMessageShape) {
  Rig rig(1);
  EXPECT_EQ(rig.data->ResultKind(), MeasurementData::kResultNothing);
  EXPECT_EQ(rig.data->m_DstrWords[2], 0u);
  EXPECT_FALSE(rig.data->m_StrayValid);
  MeasConfigType m = Meas(0, 99);
  ASSERT_TRUE(rig.data->PrepareRun(&m, 100, 0, 99, 0, false));
  EXPECT_FALSE(rig.data->m_Wide);
  // The narrow form takes 2 bytes per value and 4 bytes besides: 204 in total.
  EXPECT_EQ(rig.data->m_ExpectedLength, 2 * 100 + 4);
  m.m_NrAverages = 70000;
  ASSERT_TRUE(rig.data->PrepareRun(&m, 100, 0, 99, 0, true));
  EXPECT_TRUE(rig.data->m_Wide);
  // The low 16 bits are kept: 70000 - 65536 = 4464.
  EXPECT_EQ(rig.data->m_CfgAverages, 70000 & 0xFFFF);
  // The wide form takes 4 bytes per value. The last argument, now true, goes with 6 more bytes,
  // which makes 410.
  EXPECT_EQ(rig.data->m_ExpectedLength, 4 * 100 + 6 + 4);
  m.m_NrAverages = 1;
  m.m_TriggerMode = 1;
  m.m_TriggerSourceType = 1;
  ASSERT_TRUE(rig.data->PrepareRun(&m, 100, 0, 99, 0, false));
  // Averages are back to 1, so the trigger fields are the difference from the first call, and they
  // alone select the wide form.
  EXPECT_TRUE(rig.data->m_Wide);
}

TEST(CopyOut, RawValuesWithCrcAndCount) {
  Rig rig(9);
  MeasConfigType m = Meas(0, 3);
  ASSERT_TRUE(rig.Prepare(m, 0, 3, MeasurementData::kModeStoreToRam));
  rig.Feed({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3);
  // Processing does not check or replace the stored CRC, so an arbitrary value has to come back
  // unchanged.
  rig.data->m_Crc = 0xDEADBEEF;
  ASSERT_EQ(rig.Process(), MeasurementData::kScanProcessed);
  EXPECT_FALSE(rig.data->m_DataAvailable);  // store-to-RAM scans are fetched on request

  uint32_t label = 0, crc = 0;
  uint16_t averages = 0, count = 0;
  std::vector<uint32_t> values(12);
  rig.data->CopyRawCrc(&label, &averages, &crc, &count, values.data());
  EXPECT_EQ(label, 1u);
  EXPECT_EQ(averages, 3);
  EXPECT_EQ(crc, 0xDEADBEEFu);
  // The raw copy includes the 8 leading values in front of the 4 pixels and is not divided by the
  // averages.
  EXPECT_EQ(count, 12);
  EXPECT_EQ(values.back(), 12u);
  // The pixels are the raw values 9 to 12, divided by the 3 averages.
  EXPECT_EQ(rig.Processed(), (std::vector<double>{3, 10.0 / 3, 11.0 / 3, 4}));
}

// With 0 averages both the division and the saturation threshold use 1. The threshold is then 9 *
// 1, so 8 stays clear and 9 is flagged. Multiplying by 0 would flag both.
TEST(CopyOut, ZeroAveragesCountAsOne) {
  Rig rig(1, 64, 1);
  MeasConfigType m = Meas(0, 1);
  m.m_SaturationDetection = 1;
  ASSERT_TRUE(rig.Prepare(m));
  rig.Feed({8, 9}, 0);
  ASSERT_EQ(rig.Process(Defects({}), 9), MeasurementData::kScanProcessed);
  EXPECT_EQ(rig.Processed(), (std::vector<double>{8, 9}));
  std::vector<uint8_t> flags(2);
  rig.data->CopySatFlags(flags.data());
  EXPECT_EQ(flags, (std::vector<uint8_t>{0, 1}));
}

}  // namespace
}  // namespace quorix::test
