// Displayed values of one scan for every measurement type, on an eight-pixel set measured over
// pixels 2..6.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "FileTestHelpers.h"
#include "SharedSource/spectrum/ProcessedSpectrum.h"

namespace lumetra8 {
namespace {

// Sentinel that results are pre-filled with, so a pixel the calculation skipped still reads -7 and
// differs from one it set to 0.0. The tests use this to tell the range of pixels that each
// measurement type writes.
constexpr double kUntouched = -7.0;

// Flat dark and reference give a denominator of 1100 - 100 = 1000, so expected ratios can be read
// off: pixel 4 gives 504 / 1000, or 50.4 %. The + p makes a result taken from a neighbouring pixel
// show up as a wrong number.
PlugSpectrumType Fixture(uint8_t type) {
  PlugSpectrumType set = test::MakeSet(8, 2, type, 2, 6);
  for (int p = 0; p < 8; ++p) {
    set.Dark[p] = 100;
    set.Reference[p] = 1100;
    set.Scans[1][p] = 600 + p;  // scan 1: sample - dark = 500 + p
  }
  return set;
}

std::vector<double> Untouched() { return std::vector<double>(8, kUntouched); }

TEST(ProcessedSpectrum, ScopeAndScopeMinusDarkCoverEveryPixel) {
  auto result = Untouched();
  ASSERT_TRUE(CalculateProcessedSpectrum(Fixture(MT_SCOPE), 1, result));
  EXPECT_EQ(result[0], 600);
  EXPECT_EQ(result[7], 607);
  ASSERT_TRUE(CalculateProcessedSpectrum(Fixture(MT_SCOPE_MINUS_DARK), 1, result));
  EXPECT_EQ(result[0], 500);
  EXPECT_EQ(result[7], 507);
}

TEST(ProcessedSpectrum, AMergedSetIsShownUpToItsLastPixel) {
  PlugSpectrumType set = Fixture(MT_SCOPE_MINUS_DARK);
  std::strcpy(set.Identity.m_UserFriendlyName, "Group MERGED");
  // With no pixel count, the extent has to come from the stop pixel, which here acts as an
  // exclusive end: 5 means pixel 4 is the last one written.
  set.PixelCount = 0;
  set.MeasConfig.m_StopPixel = 5;
  auto result = Untouched();
  ASSERT_TRUE(CalculateProcessedSpectrum(set, 1, result));
  EXPECT_EQ(result[4], 604);  // unchanged: no dark taken off
  EXPECT_EQ(result[5], kUntouched);
}

TEST(ProcessedSpectrum, AbsorbanceAndTransmittanceCoverTheMeasuredRange) {
  auto result = Untouched();
  ASSERT_TRUE(CalculateProcessedSpectrum(Fixture(MT_ABSORBANCE), 1, result));
  EXPECT_EQ(result[1], kUntouched);
  EXPECT_NEAR(result[2], std::log10(1000.0 / 502), 1e-12);
  EXPECT_NEAR(result[6], std::log10(1000.0 / 506), 1e-12);
  EXPECT_EQ(result[7], kUntouched);
  ASSERT_TRUE(CalculateProcessedSpectrum(Fixture(MT_TRANSMITTANCE), 1, result));
  EXPECT_DOUBLE_EQ(result[4], 50.4);
}

TEST(ProcessedSpectrum, AbsoluteIrradianceScalesByTheCalibration) {
  PlugSpectrumType set = Fixture(MT_ABS_IRRADIANCE);  // calibration 20 ms, measurement 10 ms
  // A zero factor must yield 0.0 instead of a division by zero. Pixel 7 is checked too because
  // irradiance, unlike absorbance, is also written outside pixels 2..6.
  set.IrradianceCal[3] = 0;
  auto result = Untouched();
  ASSERT_TRUE(CalculateProcessedSpectrum(set, 1, result));
  EXPECT_DOUBLE_EQ(result[2], 2.0 * 502 / (4 * set.IrradianceCal[2]));
  EXPECT_EQ(result[3], 0.0);
  EXPECT_DOUBLE_EQ(result[7], 2.0 * 507 / (4 * set.IrradianceCal[7]));
}

// A set shaped like a recorded one (2,048 pixels measured over 100..1900, a lamp-shaped calibration
// with a dead pixel and a few tiny factors) gives through the calculation library exactly what the
// formula gives at every pixel.
TEST(ProcessedSpectrum, AbsoluteIrradianceIsTheLibrarysCalculationAtEveryPixel) {
  PlugSpectrumType set = test::MakeSet(2048, 1, MT_ABS_IRRADIANCE, 100, 1900);
  // 7.5 and 40 are exact in float, so the set's ratio can match the 40.0 / 7.5 computed in double
  // below, bit for bit.
  set.MeasConfig.m_IntegrationTime = 7.5f;
  set.IrradCalIntTime = 40.0f;
  for (int p = 0; p < 2048; ++p) {
    const double nm = set.Wavelength[size_t(p)];
    set.IrradianceCal[size_t(p)] = 1e-3 * 3e4 / (std::pow(nm / 500, 5) * (std::exp(14388e3 / (nm * 2850)) - 1)) + 1e-4;
    set.Scans[0][size_t(p)] = 1000 + 800 * std::sin(p * 0.01) + (p * 7919 % 13);
  }
  // Set after the loop, whose 1e-4 floor keeps the other factors positive. Zero and negative
  // factors must both end as 0.0.
  set.IrradianceCal[700] = 0;
  set.IrradianceCal[701] = -0.0002;
  // Starts empty, so the call itself has to size the vector.
  std::vector<double> viaSet;
  ASSERT_TRUE(CalculateProcessedSpectrum(set, 0, viaSet));
  ASSERT_GE(viaSet.size(), 2048u);
  auto input = std::make_unique<evalcore::EvalcoreSpectrumType>();
  // The whole detector, not the configured 100..1900, since irradiance is given for every pixel.
  input->FirstPixel = 0;
  input->LastPixel = 2047;
  for (int p = 0; p < 2048; ++p) {
    input->Scope[p] = set.Scans[0][size_t(p)];
    input->Dark[p] = set.Dark[size_t(p)];
    // The calibration factors travel in the reference array for this calculation.
    input->Reference[p] = set.IrradianceCal[size_t(p)];
  }
  std::vector<double> direct(evalcore::kEvalResultPixels, -7);
  ASSERT_EQ(evalcore::CalculateAbsoluteIrradiance(40.0 / 7.5, *input, direct.data()), evalcore::kEvalOk);
  for (int p = 0; p < 2048; ++p) ASSERT_EQ(viaSet[size_t(p)], direct[size_t(p)]) << p;
  // Independent of the library. The tolerance is relative because another order of multiplying and
  // dividing may round differently.
  const double hand = (40.0 / 7.5) * (set.Scans[0][1000] - set.Dark[1000]) / (4 * set.IrradianceCal[1000]);
  EXPECT_NEAR(viaSet[1000], hand, 1e-12 * std::fabs(hand));
  EXPECT_EQ(viaSet[700], 0.0);
  EXPECT_EQ(viaSet[701], 0.0);
}

// This failure overwrites the result with zeros, unlike a bad row or an unknown type, which leaves
// it as it was.
TEST(ProcessedSpectrum, AbsoluteIrradianceWithoutIntegrationTimeGivesZerosAndFails) {
  PlugSpectrumType set = Fixture(MT_ABS_IRRADIANCE);
  set.MeasConfig.m_IntegrationTime = 0;
  auto result = Untouched();
  EXPECT_FALSE(CalculateProcessedSpectrum(set, 1, result));
  for (double v : result) EXPECT_EQ(v, 0.0);
}

TEST(ProcessedSpectrum, CustomReflectanceCorrectsOnlyACopyOfTheDark) {
  for (uint8_t type : {MT_REFLECTANCE, MT_REL_IRRADIANCE}) {
    PlugSpectrumType set = Fixture(type);
    set.CustomReflectance = 1;  // white factor 0.9, dark standard 2 %
    // A full copy, taken before the first call to compare with afterwards.
    const auto darkBefore = set.Dark;
    auto first = Untouched();
    auto second = Untouched();
    ASSERT_TRUE(CalculateProcessedSpectrum(set, 1, first));
    // A correction made in place would add up: the first call lowers the dark from 100 to 78, and
    // a second would then lower it to 56 and give other values.
    ASSERT_TRUE(CalculateProcessedSpectrum(set, 1, second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(set.Dark, darkBefore);
    if (type == MT_REFLECTANCE) {
      // 100 - 22 = 78, so pixel 4 becomes 0.9 * 100 * 526 / 1022, about 46.32.
      const double dark = 100 - 1100 * 2.0 / 100;  // the dark standard's share of the reference
      EXPECT_NEAR(first[4], 0.9 * 100 * (604 - dark) / (1100 - dark), 1e-9);
    }
    set.CustomReflectance = 0;
    auto plain = Untouched();
    ASSERT_TRUE(CalculateProcessedSpectrum(set, 1, plain));
    if (type == MT_REFLECTANCE) {
      EXPECT_DOUBLE_EQ(plain[4], 50.4);
    }
  }
}

TEST(ProcessedSpectrum, RelativeIrradianceUsesTheSetsColourTemperature) {
  PlugSpectrumType set = Fixture(MT_REL_IRRADIANCE);
  // With the sample equal to the reference their ratio is 1, leaving only the lamp curve, scaled
  // so that its maximum is 100.
  for (int p = 0; p < 8; ++p) set.Scans[1][p] = set.Reference[p];
  auto result = Untouched();
  ASSERT_TRUE(CalculateProcessedSpectrum(set, 1, result));
  // 401..403 nm all lie far below the peak of a 3100 K lamp: the last pixel is the brightest.
  EXPECT_NEAR(result[6], 100.0, 1e-9);
  EXPECT_LT(result[2], result[6]);
  // Without a colour temperature there is no lamp curve to scale by, so the call must fail.
  set.ColorTemperature = 0;
  EXPECT_FALSE(CalculateProcessedSpectrum(set, 1, result));
}

// The set has rows 0 and 1, so 2 and -1 fall just outside. All three calls share one result, and
// the single comparison at the end covers them together.
TEST(ProcessedSpectrum, RowsOutsideTheSetAndUnknownTypesLeaveTheResult) {
  auto result = Untouched();
  EXPECT_FALSE(CalculateProcessedSpectrum(Fixture(MT_SCOPE), 2, result));
  EXPECT_FALSE(CalculateProcessedSpectrum(Fixture(MT_SCOPE), -1, result));
  EXPECT_FALSE(CalculateProcessedSpectrum(Fixture(MT_TEMPERATURE), 0, result));
  EXPECT_EQ(result, Untouched());
}

TEST(ProcessedSpectrum, TheInputBlockNeverCarriesAnEarlierScan) {
  auto input = std::make_unique<EvalInputRecord>();
  PlugSpectrumType wide = Fixture(MT_SCOPE);
  // Leaves 606 in Scope[6], which the shorter set below has to clear to 0.0.
  FillEvalcoreInputChecked(wide, 1, *input);
  EXPECT_EQ(input->Scope[7], 607);
  PlugSpectrumType narrow = Fixture(MT_SCOPE);
  narrow.PixelCount = 4;  // arrays shorter than the configured last pixel
  FillEvalcoreInputChecked(narrow, 1, *input);
  EXPECT_EQ(input->Scope[3], 603);
  EXPECT_EQ(input->Scope[6], 0.0);
  EXPECT_EQ(input->FirstPixel, 2.0);
  EXPECT_EQ(input->LastPixel, 6.0);
  // A marker that survives only if the refused row leaves the samples alone.
  input->Scope[0] = -1;
  FillEvalcoreInputChecked(narrow, 5, *input);  // no such row: pixel numbers only
  EXPECT_EQ(input->Scope[0], -1);
  FillEvalcoreInput(wide, 0, *input);
  EXPECT_EQ(input->Scope[0], 150);
}

}  // namespace
}  // namespace lumetra8
