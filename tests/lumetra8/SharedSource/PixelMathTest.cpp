/*
 * Checks the conversions between wavelengths, wavenumbers and fractional pixel positions, then the
 * clock tick and sync cycle arithmetic. Lookups run against one small constant table, with cases
 * placed on, between and just past its entries, because the functions differ in whether they clamp
 * or reject there. The tests share nothing else and can run in any order.
 */
#include "SharedSource/PixelMath.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "SharedSource/ClockTicks.h"

namespace lumetra8 {
namespace {

// With a spacing of 1 the expected pixel is simply the wavelength minus 400.
const std::vector<double> kTable = {400, 401, 402};

TEST(PixelMath, FractionalPixelOfAWavelength) {
  struct Case {
    double wavelength;
    float pixel;
    int status;
  };
  // Past the last entry, less than half a step still counts as the last pixel: 402.4 gives 2, but
  // 402.5 is already rejected with status -1.
  const Case cases[] = {
      {400, 0, 0},    {400.5, 0.5f, 0}, {401.5, 1.5f, 0}, {402.4, 2, 0},
      {402.6, 0, -1}, {399, 0, -1},     {402.5, 0, -1},   {402, 2, 0},
  };
  for (const Case& c : cases) {
    // 99 is a value no case expects, so a status left unwritten fails the test.
    int status = 99;
    EXPECT_FLOAT_EQ(FindFractionalPixel(kTable, 0, 2, status, c.wavelength), c.pixel) << c.wavelength;
    EXPECT_EQ(status, c.status) << c.wavelength;
  }
}

TEST(PixelMath, FractionalPixelStaysInsideTheTable) {
  int status = 99;
  // A last pixel beyond the table, a single-pixel range, an empty table: nothing is read outside.
  EXPECT_FLOAT_EQ(FindFractionalPixel(kTable, 0, 10, status, 401.5), 1.5f);
  EXPECT_FLOAT_EQ(FindFractionalPixel(kTable, 2, 2, status, 402), 2);
  EXPECT_EQ(status, 0);
  EXPECT_FLOAT_EQ(FindFractionalPixel({}, 0, 0, status, 400), 0);
  EXPECT_EQ(status, -1);
  const std::vector<double> flat = {400, 400.00001, 402};
  // Halfway between two nearly equal entries, plain interpolation would give 0.5; the lower pixel
  // is expected instead.
  EXPECT_FLOAT_EQ(FindFractionalPixel(flat, 0, 2, status, 400.000005), 0);
}

TEST(PixelMath, LocatePixelInRange) {
  // A miss of 0.0005 snaps to the end pixel; a miss of 0.01 returns a code, -1 below the range and
  // -2 above it.
  const std::pair<double, float> cases[] = {
      {399.9995, 0}, {402.0005, 2}, {402.01, -2}, {399.99, -1}, {400.25, 0.25f}, {401, 1},
  };
  for (const auto& [x, pixel] : cases) EXPECT_FLOAT_EQ(LocatePixelInRange(kTable, 0, 2, x), pixel) << x;
  EXPECT_FLOAT_EQ(LocatePixelInRange(kTable, 0, 7, 401.5), 1.5f);
}

TEST(PixelMath, InterpolationClampsAtTheEnds) {
  const std::vector<double> values = {10, 20, 30};
  // Inside the table 1.25 gives 20 + 0.25 * 10 = 22.5. Outside, the nearest end value is used,
  // except that 4096 yields 0, still with status 0.
  const std::pair<float, double> cases[] = {
      {0.5f, 15}, {1.25f, 22.5}, {2, 30}, {2.5f, 30}, {-0.5f, 10}, {4096, 0}, {4095.5f, 30},
  };
  for (const auto& [pixel, expected] : cases) {
    int status = 99;
    EXPECT_DOUBLE_EQ(InterpolateAtPixel(values, status, pixel), expected) << pixel;
    EXPECT_EQ(status, 0);
  }
}

TEST(PixelMath, PixelOfWavenumber) {
  EXPECT_NEAR(PixelOfWavenumber(kTable, 2, 1e7 / 400.5), 0.5, 1e-9);
  EXPECT_EQ(PixelOfWavenumber(kTable, 2, 1e7 / 399), 0);
  EXPECT_EQ(PixelOfWavenumber(kTable, 2, 1e7 / 410), 2);
  EXPECT_EQ(PixelOfWavenumber(kTable, 9, 1e7 / 410), 2);  // last pixel beyond the table
  // Wavenumber 0 has no finite wavelength and lands on the last pixel, like other wavelengths
  // beyond the table.
  EXPECT_EQ(PixelOfWavenumber(kTable, 2, 0), 2);
}

TEST(PixelMath, PolynomialAndUnitConversions) {
  const std::array<double, 5> c = {300, 0.5, 1e-3, 1e-6, 1e-9};
  const double p = 100;
  EXPECT_NEAR(EvaluatePolynomial5(c, 100), 300 + 50 + 10 + 1 + 0.1, 1e-9 * p);
  EXPECT_EQ(WavelengthToWavenumber(1), 0);
  EXPECT_EQ(WavenumberToWavelength(0.5), 0);
  EXPECT_DOUBLE_EQ(WavelengthToWavenumber(500), 20000);
  // The exact difference is about 0.08, yet wavelengths this close must count as no shift.
  EXPECT_EQ(RamanShiftOf(785, 785.005), 0);
  const double shift = RamanShiftOf(532, 600);
  EXPECT_NEAR(shift, 1e7 / 532 - 1e7 / 600, 1e-9);
  EXPECT_NEAR(WavelengthOfRamanShift(532, shift), 600, 1e-9);
  const double photonEnergy = 1.986495414248e-25 / 500e-9;
  // The input of 100 enters the expected value as 1.0; the result is about 4.18.
  EXPECT_NEAR(IrradianceToPhotonFlux(100, 500), 1.0 / photonEnergy * 1e6 / 6.02308e23, 1e-9);
  EXPECT_EQ(IrradianceToPhotonFlux(100, 0.0005), 0);
}

TEST(ClockTicks, FortyEightMegahertzTicks) {
  EXPECT_EQ(MicrosecondsToClockTicks(1.0f), 48);
  EXPECT_EQ(MicrosecondsToClockTicks(0.03125f), 2);  // 1.5 ticks: halves go to even
  EXPECT_EQ(MicrosecondsToClockTicks(0.09375f), 4);  // 4.5 ticks
  // A delay is one tick longer than the plain conversion, so even a zero delay lasts one tick.
  EXPECT_EQ(DelayToClockTicks(0), 1);
  EXPECT_EQ(DelayToClockTicks(1.0f), 49);
}

TEST(ClockTicks, SyncCycleRemainder) {
  EXPECT_FLOAT_EQ(SyncCycleRemainder(3.71f), 3.71f);
  EXPECT_FLOAT_EQ(SyncCycleRemainder(100.0f), 3.71f);
  // Four cycles of 1.0 - 0.002 = 0.998 plus 0.00183, less the time itself, give 2.99383.
  EXPECT_NEAR(SyncCycleRemainder(1.0f), 0.998 * 4 + 0.00183 - 1.0, 1e-5);
  // The cycle length vanishes at 0.002 ms: a finite value, the limit of the formula.
  for (float t : {0.002f, 0.001f, 0.0f}) {
    const float r = SyncCycleRemainder(t);
    EXPECT_TRUE(std::isfinite(r)) << t;
    EXPECT_NEAR(r, 3.69583, 1e-4) << t;
  }
  // Just above the vanishing point a cycle is only 0.0001 long, so the result must already lie
  // close to the limit.
  EXPECT_NEAR(SyncCycleRemainder(0.0021f), 3.69583, 1e-3);
}

}  // namespace
}  // namespace lumetra8
