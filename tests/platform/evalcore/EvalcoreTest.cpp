// The calculation library's spectrum routines: values, guards and the pixel range.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "evalcore/Evalcore.h"

namespace evalcore {
namespace {

struct Fixture {
  std::unique_ptr<EvalcoreSpectrumType> in = std::make_unique<EvalcoreSpectrumType>();
  std::vector<double> result = std::vector<double>(kEvalResultPixels, -7.0);  // -7 marks untouched
  Fixture(int first, int last) {
    *in = {};
    in->FirstPixel = first;
    in->LastPixel = last;
    for (int p = 0; p < kEvalInputPixels; ++p) {
      in->Wavelength[p] = 300.0 + p;
      in->Dark[p] = 100;
      in->Reference[p] = 1100;
      in->Scope[p] = 600;
    }
  }
};

double Planck(double nm, double kelvin) {
  return 1.0 / (std::pow(nm, 5) * (std::exp(1.438776877e7 / (nm * kelvin)) - 1));
}

TEST(Evalcore, AbsorbanceIsTheLogOfReferenceOverSample) {
  Fixture f(10, 20);
  f.in->Scope[12] = 200;      // sample - dark = 100, reference - dark = 1000
  f.in->Scope[13] = 100;      // no signal above dark
  f.in->Scope[14] = 50;       // below dark
  f.in->Reference[15] = 100;  // no reference signal
  ASSERT_EQ(CalculateAbsorbance(*f.in, f.result.data()), kEvalOk);
  EXPECT_NEAR(f.result[11], std::log10(2.0), 1e-12);
  EXPECT_NEAR(f.result[12], 1.0, 1e-12);
  EXPECT_EQ(f.result[13], 0.0);
  EXPECT_EQ(f.result[14], 0.0);
  EXPECT_EQ(f.result[15], 0.0);
  EXPECT_EQ(f.result[9], -7.0);
  EXPECT_EQ(f.result[21], -7.0);
}

TEST(Evalcore, TransmittanceIsAPercentageOfTheReference) {
  Fixture f(0, 4095);
  f.in->Reference[7] = 100.0005;  // reference within the guard of the dark
  f.in->Scope[8] = 1600;          // more light than the reference
  ASSERT_EQ(CalculateTransmittanceReflectance(*f.in, f.result.data()), kEvalOk);
  EXPECT_DOUBLE_EQ(f.result[0], 50.0);
  EXPECT_EQ(f.result[7], 0.0);
  EXPECT_DOUBLE_EQ(f.result[8], 150.0);
  EXPECT_DOUBLE_EQ(f.result[4095], 50.0);
  for (double v : f.result) EXPECT_TRUE(std::isfinite(v));
}

// The guard of small differences: absorbance needs both above it, the ratios only the divisor.
TEST(Evalcore, SmallDifferencesGiveFiniteValuesByTheDocumentedGuard) {
  struct Case {
    double sample, reference;  // differences from the dark
    double absorbance, transmittance;
  };
  const Case cases[] = {
      {500, 0.0009, 0, 0},  // reference inside the guard
      {500, -0.0009, 0, 0},
      {500, 0, 0, 0},
      {0.0005, 1000, 0, 0.00005},  // a small sample is a small transmittance, not 0
      {0, 1000, 0, 0},
      {-0.0005, 1000, 0, -0.00005},
      {0.001, 1000, 0, 0.0001},     // absorbance needs more than the guard
      {0.0011, 0.0011, 0, 100},     // both just outside the guard
      {2000, 0.001, 0, 2e8},        // the divisor's guard includes its bound, absorbance's not
      {500, -0.002, 0, -25000000},  // a reference below the dark is still a divisor
      {1e-300, 1000, 0, 1e-301},
  };
  Fixture f(0, int(std::size(cases)) - 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    f.in->Dark[i] = 0;
    f.in->Scope[i] = cases[i].sample;
    f.in->Reference[i] = cases[i].reference;
  }
  std::vector<double> absorbance(kEvalResultPixels), transmittance(kEvalResultPixels), irradiance(kEvalResultPixels);
  ASSERT_EQ(CalculateAbsorbance(*f.in, absorbance.data()), kEvalOk);
  ASSERT_EQ(CalculateTransmittanceReflectance(*f.in, transmittance.data()), kEvalOk);
  ASSERT_EQ(CalculateRelativeIrradiance(2850.0, *f.in, irradiance.data()), kEvalOk);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(absorbance[i], cases[i].absorbance, 1e-12);
    EXPECT_NEAR(transmittance[i], cases[i].transmittance, std::fabs(cases[i].transmittance) * 1e-12);
    EXPECT_TRUE(std::isfinite(irradiance[i]));
    EXPECT_EQ(irradiance[i] == 0, cases[i].transmittance == 0);
  }
}

TEST(Evalcore, RelativeIrradianceFollowsPlanckNormalisedToItsPeak) {
  Fixture f(100, 900);  // 400..1200 nm; a 2850 K lamp is brightest near 1017 nm
  for (int p = 0; p < kEvalInputPixels; ++p) f.in->Scope[p] = f.in->Reference[p];
  ASSERT_EQ(CalculateRelativeIrradiance(2850.0, *f.in, f.result.data()), kEvalOk);
  double peak = 0;
  for (int p = 100; p <= 900; ++p) peak = std::max(peak, f.result[p]);
  EXPECT_NEAR(peak, 100.0, 1e-9);
  EXPECT_NEAR(f.result[100] / f.result[500], Planck(400, 2850) / Planck(800, 2850), 1e-9);
  f.in->Scope[500] = 600;  // half the reference's signal
  ASSERT_EQ(CalculateRelativeIrradiance(2850.0, *f.in, f.result.data()), kEvalOk);
  EXPECT_NEAR(f.result[500], 50.0 * Planck(800, 2850) / Planck(1017, 2850), 0.01);
}

TEST(Evalcore, RelativeIrradianceRefusesAColourTemperatureThatIsNotPositive) {
  for (double kelvin : {0.0, -2850.0, double(NAN), double(INFINITY)}) {
    Fixture f(0, 10);
    EXPECT_EQ(CalculateRelativeIrradiance(kelvin, *f.in, f.result.data()), kEvalBadTemperature);
    EXPECT_EQ(f.result[5], 0.0);
    EXPECT_EQ(f.result[11], -7.0);
  }
  Fixture f(0, 3);
  f.in->Wavelength[1] = 0;
  f.in->Wavelength[2] = -5;
  ASSERT_EQ(CalculateRelativeIrradiance(3000.0, *f.in, f.result.data()), kEvalOk);
  EXPECT_EQ(f.result[1], 0.0);
  EXPECT_EQ(f.result[2], 0.0);
  EXPECT_GT(f.result[3], 0.0);
}

TEST(Evalcore, AbsoluteIrradianceScalesTheSignalByTheCalibration) {
  Fixture f(3, 9);
  f.in->Reference[5] = 2.5;      // calibration factor
  f.in->Scope[5] = 361;          // signal 261
  f.in->Reference[6] = 0.0002;   // 4 x factor below the guard
  f.in->Reference[7] = -0.0002;  // negative, still below the guard in magnitude
  f.in->Reference[8] = -2;       // a negative factor is a factor
  ASSERT_EQ(CalculateAbsoluteIrradiance(2.0, *f.in, f.result.data()), kEvalOk);
  EXPECT_DOUBLE_EQ(f.result[5], 2.0 * 261 / 10);  // ratio (scope - dark) / (4 calibration)
  EXPECT_DOUBLE_EQ(f.result[3], 2.0 * 500 / 4400);
  EXPECT_EQ(f.result[6], 0.0);
  EXPECT_EQ(f.result[7], 0.0);
  EXPECT_DOUBLE_EQ(f.result[8], 2.0 * 500 / -8);
  EXPECT_EQ(f.result[2], -7.0);
  EXPECT_EQ(f.result[10], -7.0);
  // A ratio that is not finite (no integration time) writes zeros over the range.
  for (double ratio : {INFINITY, NAN}) {
    Fixture g(3, 9);
    EXPECT_EQ(CalculateAbsoluteIrradiance(ratio, *g.in, g.result.data()), kEvalBadArgument);
    for (int p = 3; p <= 9; ++p) EXPECT_EQ(g.result[size_t(p)], 0.0);
    EXPECT_EQ(g.result[10], -7.0);
  }
}

TEST(Evalcore, RangesThatAreNotWholePixelsInsideTheResultWriteNothing) {
  const double ranges[][2] = {{5, 4}, {0, 4096}, {-1, 5}, {0.5, 10}, {NAN, 3}, {0, INFINITY}};
  for (const auto& range : ranges) {
    Fixture f(0, 0);
    f.in->FirstPixel = range[0];
    f.in->LastPixel = range[1];
    EXPECT_EQ(CalculateAbsorbance(*f.in, f.result.data()), kEvalBadRange);
    EXPECT_EQ(CalculateTransmittanceReflectance(*f.in, f.result.data()), kEvalBadRange);
    EXPECT_EQ(CalculateRelativeIrradiance(2850, *f.in, f.result.data()), kEvalBadRange);
    EXPECT_EQ(CalculateAbsoluteIrradiance(2.0, *f.in, f.result.data()), kEvalBadRange);
    for (double v : f.result) ASSERT_EQ(v, -7.0);
  }
  Fixture one(4095, 4095);
  EXPECT_EQ(CalculateTransmittanceReflectance(*one.in, one.result.data()), kEvalOk);
  EXPECT_DOUBLE_EQ(one.result[4095], 50.0);
}

}  // namespace
}  // namespace evalcore
