/*
 * Checks the stray-light correction, both its refusals and its arithmetic. The correction averages
 * the input over a pixel window from the configuration's table, rounds that level, multiplies it
 * by a pixel's table entry and the caller's factor, and subtracts the product. A run has to be
 * prepared first, because its measured range decides which output pixels are written. Input and
 * output are indexed by detector pixel, not by offset in the range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ProcessingRig.h"

namespace quorix::test {
namespace {

// Fills the output beforehand, so a pixel that still holds it was not written.
constexpr double kUntouched = -7.0;

// A configuration whose stray-light table holds `entry` for every pixel and the given window and
// marker in its last entries.
std::unique_ptr<DeviceConfigType> StrayConfig(uint16_t pixels, float start, float end, float marker,
                                              float entry = 0.1f) {
  auto cfg = std::make_unique<DeviceConfigType>();
  cfg->m_Detector.m_SensorType = 1;
  cfg->m_Detector.m_NrPixels = pixels;
  // The whole table is filled first, because the window and marker entries set below lie inside it
  // and would otherwise be overwritten.
  for (int i = 0; i < 4096; ++i) cfg->m_StrayLightTable[i] = entry;
  cfg->m_StrayLightTable[STRAYLIGHT_WINDOW_START_ENTRY] = start;
  cfg->m_StrayLightTable[STRAYLIGHT_WINDOW_END_ENTRY] = end;
  cfg->m_StrayLightTable[STRAYLIGHT_MARKER_ENTRY] = marker;
  return cfg;
}

struct StrayCase {
  const char* name;
  uint16_t pixels;
  float start, end, marker, factor;
  int32_t result;
  // Kept apart from the result, since a window whose start equals its end reports an error and
  // still writes corrected values.
  bool written;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

const StrayCase kStrayCases[] = {
    {"valid", 2048, 10, 20, 12345, 1.0f, ERR_SUCCESS, true},
    {"marker_rounds_down", 2048, 10, 20, 12345.4f, 1.0f, ERR_SUCCESS, true},
    {"marker_half_rounds_away", 2048, 10, 20, 12345.5f, 1.0f, ERR_SL_CALIBRATION_NOT_AVAILABLE, false},
    {"marker_missing", 2048, 10, 20, 0, 1.0f, ERR_SL_CALIBRATION_NOT_AVAILABLE, false},
    {"marker_nan", 2048, 10, 20, kNaN, 1.0f, ERR_SL_CALIBRATION_NOT_AVAILABLE, false},
    {"factor_zero", 2048, 10, 20, 12345, 0.0f, ERR_SUCCESS, true},
    {"factor_four", 2048, 10, 20, 12345, 4.0f, ERR_SUCCESS, true},
    {"factor_above_four", 2048, 10, 20, 12345, 4.0001f, ERR_SL_MFACTOR_OUT_OF_RANGE, false},
    {"factor_negative", 2048, 10, 20, 12345, -0.0001f, ERR_SL_MFACTOR_OUT_OF_RANGE, false},
    {"factor_nan", 2048, 10, 20, 12345, kNaN, ERR_SL_MFACTOR_OUT_OF_RANGE, false},
    {"start_negative", 2048, -1, 20, 12345, 1.0f, ERR_SL_STARTPIXEL_NOT_IN_RANGE, false},
    {"start_beyond_detector", 2048, 2048, 2047, 12345, 1.0f, ERR_SL_STARTPIXEL_NOT_IN_RANGE, false},
    {"end_beyond_detector", 2048, 10, 2048, 12345, 1.0f, ERR_SL_ENDPIXEL_NOT_IN_RANGE, false},
    {"both_outside_end_wins", 2048, -5, 5000, 12345, 1.0f, ERR_SL_ENDPIXEL_NOT_IN_RANGE, false},
    {"window_start_nan", 2048, kNaN, 20, 12345, 1.0f, ERR_SL_STARTPIXEL_NOT_IN_RANGE, false},
    {"start_equals_end", 2048, 10, 10, 12345, 1.0f, ERR_SL_STARTPIX_GT_ENDPIX, true},
    {"end_before_start", 2048, 10, 9, 12345, 1.0f, ERR_SL_STARTPIX_GT_ENDPIX, false},
    {"window_rounds_half_away", 2048, 9.5f, 9.5f, 12345, 1.0f, ERR_SL_STARTPIX_GT_ENDPIX, true},
};

class StrayLight : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayLight, ChecksParametersAndWindow) {
  const StrayCase& c = GetParam();
  auto cfg = StrayConfig(c.pixels, c.start, c.end, c.marker);
  MeasurementData data(1, cfg.get());
  MeasConfigType m = Meas(0, 99);
  ASSERT_TRUE(data.PrepareRun(&m, 100, 0, 99, 0, false));

  std::vector<double> in(c.pixels, 1000.0), out(c.pixels, kUntouched);
  EXPECT_EQ(data.StrayLightCorrection(c.factor, in.data(), out.data()), c.result);
  if (c.written) {
    // The input is 1000 everywhere, so the window level is 1000 wherever the window lies. The
    // product is formed in float to match the correction's own rounding; factor 4 gives 1000 - 400
    // = 600.
    const float straylight = 1000.0f * 0.1f * c.factor;
    EXPECT_EQ(out[0], 1000.0 - straylight);
    EXPECT_EQ(out[99], 1000.0 - straylight);
  } else {
    // A refusal must leave the output as the caller passed it.
    EXPECT_EQ(out[0], kUntouched);
  }
  EXPECT_EQ(out[100], kUntouched);  // only the measured range is corrected
}

INSTANTIATE_TEST_SUITE_P(Processing, StrayLight, ::testing::ValuesIn(kStrayCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StrayLightValues, ProductInSinglePrecision) {
  auto cfg = StrayConfig(2048, 10, 11, 12345);
  MeasurementData data(1, cfg.get());
  MeasConfigType m = Meas(5, 5);
  ASSERT_TRUE(data.PrepareRun(&m, 1, 5, 5, 0, false));
  std::vector<double> in(2048, 0.0), out(2048, kUntouched);
  // Pixel 5 is the whole measured range, while the window is 10 to 11. The window is read from the
  // input and need not lie within the range.
  in[5] = 5000.25;
  in[10] = 1233.5;
  in[11] = 1234.4;  // mean 1233.95 rounds to 1234
  ASSERT_EQ(data.StrayLightCorrection(0.7f, in.data(), out.data()), ERR_SUCCESS);
  // float(1234) * 0.1f * 0.7f = 86.37999725341797; in double it would be 86.38000...
  EXPECT_EQ(out[5], 4913.870002746582);
}

TEST(StrayLightValues, WindowLevelRoundsHalfAwayFromZero) {
  // Table entry and factor are both 1 and the corrected pixel is 0, so the output is the rounded
  // level with its sign reversed.
  auto cfg = StrayConfig(2048, 10, 11, 12345, 1.0f);
  MeasurementData data(1, cfg.get());
  MeasConfigType m = Meas(0, 0);
  ASSERT_TRUE(data.PrepareRun(&m, 1, 0, 0, 0, false));
  std::vector<double> in(2048, 0.0), out(2048, kUntouched);
  in[10] = 2.0;
  // Rounding half to even, or cutting off the fraction, would give 2 here.
  in[11] = 3.0;  // mean 2.5 -> 3
  ASSERT_EQ(data.StrayLightCorrection(1.0f, in.data(), out.data()), ERR_SUCCESS);
  EXPECT_EQ(out[0], -3.0);
  in[10] = -2.0;
  in[11] = -3.0;  // mean -2.5 -> -3
  ASSERT_EQ(data.StrayLightCorrection(1.0f, in.data(), out.data()), ERR_SUCCESS);
  EXPECT_EQ(out[0], 3.0);
}

// Pixels 4091 to 4093 have window and marker data in their table places, so they use the 0.5 of
// pixel 4090: 10 - 10 * 0.5 = 5. Pixels 4094 and 4095 have entry 0 and keep 10.
TEST(StrayLightValues, DescriptorEntriesTakeTheLastPixelsFactor) {
  auto cfg = StrayConfig(4096, 0, 1, 12345, 0.0f);
  cfg->m_StrayLightTable[4090] = 0.5f;
  MeasurementData data(1, cfg.get());
  MeasConfigType m = Meas(4090, 4095);
  ASSERT_TRUE(data.PrepareRun(&m, 6, 4090, 4095, 0, false));
  std::vector<double> in(4096, 10.0), out(4096, kUntouched);
  ASSERT_EQ(data.StrayLightCorrection(1.0f, in.data(), out.data()), ERR_SUCCESS);
  for (int i = 4090; i <= 4093; ++i) EXPECT_EQ(out[i], 5.0) << i;
  EXPECT_EQ(out[4094], 10.0);
  EXPECT_EQ(out[4095], 10.0);
  // The rounded window from the table stays readable in the record after the correction.
  EXPECT_EQ(data.m_StrayStart, 0);
  EXPECT_EQ(data.m_StrayEnd, 1);
}

TEST(StrayLightValues, RangeBeyondTheDetectorIsNotWritten) {
  auto cfg = StrayConfig(64, 0, 1, 12345);
  MeasurementData data(1, cfg.get());
  MeasConfigType m = Meas(60, 99);  // reaches past the 64 pixels of the caller's arrays
  ASSERT_TRUE(data.PrepareRun(&m, 40, 60, 99, 0, false));
  std::vector<double> in(64, 10.0), out(64, kUntouched);
  // A range that runs past the detector is no error; the correction has to stop at the last of the
  // 64 pixels.
  EXPECT_EQ(data.StrayLightCorrection(1.0f, in.data(), out.data()), ERR_SUCCESS);
  // Pixel 63 is the last one the arrays hold and is still corrected, to about 10 - 10 * 0.1 = 9.
  EXPECT_NE(out[63], kUntouched);
}

}  // namespace
}  // namespace quorix::test
