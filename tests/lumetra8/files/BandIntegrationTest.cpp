// Band values between two wavelengths and the merging of overlapping spectra.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SharedSource/spectrum/MergeCalc.h"
#include "SharedSource/spectrum/ProcessMeasurement.h"

namespace lumetra8 {
namespace {

// Pixel i at start + i nm; one entry beyond the last pixel, as the callers' arrays hold.
std::vector<double> Wavelengths(double start, int pixels) {
  std::vector<double> w(size_t(pixels) + 1);
  for (size_t i = 0; i < w.size(); ++i) w[i] = start + double(i);
  return w;
}

TEST(IntegrateRange, ABandOfConstantValueIsItsWidth) {
  const auto w = Wavelengths(400, 401);
  const std::vector<double> ones(w.size(), 1.0);
  TProcessMeasurement band;
  // The upper bound comes before the lower one in the argument list: 600, then 500. The bool
  // selects the averaged form, and the number before the bounds is a factor on the integral, so a
  // factor of 2.5 turns 100 into 250.
  EXPECT_NEAR(band.IntegrateRange(0, 400, false, ones, w, 1.0, 600, 500), 100.0, 1e-9);
  EXPECT_NEAR(band.IntegrateRange(0, 400, false, ones, w, 2.5, 600, 500), 250.0, 1e-9);
  // The averaged form leaves the factor out and divides by the width plus one, 100 / (600 - 500 +
  // 1), so a constant spectrum of 1 averages to slightly less than 1.
  EXPECT_NEAR(band.IntegrateRange(0, 400, true, ones, w, 2.5, 600, 500), 100.0 / 101.0, 1e-12);
}

// The line 10 + 4 (x - 400) on 1-nm pixels. With no whole pixel inside, the band is the trapezoid
// between its ends, which on a line is the integral itself; with one, the end pieces are the distance to
// the next whole pixel times the value at the end.
TEST(IntegrateRange, BoundsInsideOnePixelIntervalGiveTheTrapezoidBetweenThem) {
  const auto w = Wavelengths(400, 10);
  std::vector<double> y(w.size());
  for (size_t i = 0; i < y.size(); ++i) y[i] = 10.0 + 4.0 * double(i);
  const auto line = [](double nm) { return 10.0 + 4.0 * (nm - 400); };
  // The expected values follow the end-piece rule rather than exact integration. Across pixel 401,
  // from 400.6 to 401.2, that is 0.4 * 12.4 + 0.2 * 14.8 = 7.92, where the true integral of the
  // line is 8.16. A more accurate integrator would therefore fail the last three cases.
  const struct {
    const char* What;
    double Lower, Upper;
    double Integral;
  } cases[] = {
      {"inside one pixel step", 400.2, 400.6, 0.4 * (line(400.2) + line(400.6)) / 2},  // 4.64
      {"an empty band inside one step", 403.3, 403.3, 0},
      {"from a whole pixel into the next step", 401, 401.5, 0.5 * line(401.5)},
      {"into the next step from a whole pixel", 401.5, 402, 0.5 * line(401.5)},
      {"across one whole pixel", 400.6, 401.2, 0.4 * line(400.6) + 0.2 * line(401.2)},
  };
  TProcessMeasurement band;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // The factor 2 must double the integral but leave the average below untouched. Inside one step
    // the average is 4.64 / (0.4 + 1), about 3.31.
    EXPECT_NEAR(band.IntegrateRange(0, 9, false, y, w, 2.0, c.Upper, c.Lower), 2 * c.Integral, 1e-9);
    // A band of no width averages to the spectrum's value at its point.
    const double average = c.Upper == c.Lower ? line(c.Lower) : c.Integral / (c.Upper - c.Lower + 1);
    EXPECT_NEAR(band.IntegrateRange(0, 9, true, y, w, 2.0, c.Upper, c.Lower), average, 1e-9);
  }
}

TEST(IntegrateRange, ALowerBoundJustBelowTheFirstWavelengthCountsAsTheFirst) {
  const auto w = Wavelengths(400, 10);
  const std::vector<double> ones(w.size(), 1.0);
  TProcessMeasurement band;
  // The half nanometre below the first wavelength still adds to the width, so the result is 5.5
  // and not 5. At 398.9, which is 1.1 nm below, the whole band is refused with zero instead of
  // being clipped.
  EXPECT_NEAR(band.IntegrateRange(0, 9, false, ones, w, 1.0, 405, 399.5), 5.5, 1e-9);
  EXPECT_EQ(band.IntegrateRange(0, 9, false, ones, w, 1.0, 405, 398.9), 0.0);
  EXPECT_EQ(band.IntegrateRange(0, 9, false, ones, w, 1.0, 412, 405), 0.0);  // upper beyond the last pixel
}

TEST(IntegrateRange, RangesBeyondTheArraysGiveZero) {
  const auto w = Wavelengths(400, 10);
  const std::vector<double> ones(w.size(), 1.0);
  TProcessMeasurement band;
  // The arrays have 11 entries, so a last pixel of 50 lies past their end. Such a range must give
  // zero without reading the arrays there, as must the negative first pixel below.
  EXPECT_EQ(band.IntegrateRange(0, 50, false, ones, w, 1.0, 405, 401), 0.0);
  EXPECT_EQ(band.IntegrateRange(-3, 9, false, ones, w, 1.0, 405, 401), 0.0);
  EXPECT_EQ(band.IntegrateRange(4, 4, false, ones, w, 1.0, 404, 404), 0.0);
  int status = 0;
  EXPECT_EQ(TProcessMeasurement::InterpolateAt(ones, status, 10.5), 1.0);  // the last element, nothing past it
  EXPECT_EQ(TProcessMeasurement::InterpolateAt(ones, status, 11.0), 0.0);
  // Truncating -0.5 to an integer gives index 0, so the sign has to be tested before the
  // conversion. NaN on the next line fails every ordered comparison, so a check that rejects on
  // "less than" or "greater than" alone would let it through.
  EXPECT_EQ(TProcessMeasurement::InterpolateAt(ones, status, -0.5), 0.0);
  EXPECT_EQ(TProcessMeasurement::InterpolateAt(ones, status, NAN), 0.0);
}

TEST(IntegrateRangeWavenumber, ABandOfConstantValueIsItsWavenumberWidth) {
  const auto w = Wavelengths(400, 401);
  const std::vector<double> ones(w.size(), 1.0);
  // These coefficients make pixel p lie at 400 + p nm. The bounds of the wavenumber form are pixel
  // positions, so 200 and 100 stand for 600 and 500 nm.
  const std::array<double, 5> coefficients = {400, 1, 0, 0, 0};
  TProcessMeasurement band;
  // Wavenumbers are 1e7 / nm and fall as the wavelength rises, hence the lower wavelength comes
  // first: 20000 - 16666.67 = 3333.33.
  const double width = 1e7 / 500 - 1e7 / 600;
  EXPECT_NEAR(band.IntegrateRangeWavenumber(false, ones, w, coefficients, 1.0, 200, 100), width, 1e-6);
  EXPECT_NEAR(band.IntegrateRangeWavenumber(true, ones, w, coefficients, 1.0, 200, 100), width / (width + 1), 1e-9);
  EXPECT_EQ(band.IntegrateRangeWavenumber(false, ones, w, coefficients, 1.0, 900, 100), 0.0);
  EXPECT_EQ(band.IntegrateRangeWavenumber(false, ones, w, coefficients, 1.0, 20, -1), 0.0);
}

// Pixels is the pixel count, while both vectors hold one entry more than that.
struct Spectrum {
  int Pixels;
  std::vector<double> Values;
  std::vector<double> Wavelengths;
  MeasConfigType Config{};
};

// Pixels 0..span at 1-nm steps from `start`, all of value `value`.
Spectrum Flat(double start, int span, double value) {
  // A span of 300 gives 301 pixels, arrays of 302 entries and a stop pixel of 300, which is an
  // inclusive index.
  Spectrum s{span + 1, std::vector<double>(size_t(span) + 2, value), Wavelengths(start, span + 1), {}};
  s.Config.m_StopPixel = uint16_t(span);
  return s;
}

struct Merged {
  std::vector<double> Wavelengths;
  std::vector<double> Values;
  // Spectra that share a wavelength each keep their own point in the merged result. The occurrence
  // picks among such points, counting from 0 in merged order; it is decremented only on a
  // wavelength match because && stops early otherwise.
  double At(double wavelength, int occurrence = 0) const {
    for (size_t i = 0; i < Wavelengths.size(); ++i)
      if (std::fabs(Wavelengths[i] - wavelength) < 1e-9 && occurrence-- == 0) return Values[i];
    // NaN fails both the equality and the tolerance checks, so a wavelength missing from the
    // result cannot pass unnoticed.
    return NAN;
  }
};

// Runs the whole sequence: clear, add each spectrum, merge, and then read the points by index. A
// refused spectrum is reported as a failure, but the merge goes on with the others.
Merged MergeAll(std::initializer_list<Spectrum> spectra) {
  TMergeCalc merge;
  merge.Clear();
  for (const auto& s : spectra) EXPECT_TRUE(merge.AddSpectrum(s.Pixels, s.Config, s.Values, s.Wavelengths));
  merge.Merge();
  Merged out;
  const int n = merge.MergedPointCount();
  for (int k = 0; k < n; ++k) out.Wavelengths.push_back(merge.NextMergedWavelength(k));
  for (int k = 0; k < n; ++k) out.Values.push_back(merge.NextMergedValue(k));
  return out;
}

TEST(MergeCalc, APartialOverlapCrossFadesFromOneSpectrumToTheOther) {
  // The spectra cover 400 to 700 and 600 to 900 nm, so the second one's weight rises linearly from
  // 0 at 600 to 1 at 700. At 675 it is 0.75, giving 0.25 * 1 + 0.75 * 3 = 2.5.
  const Merged m = MergeAll({Flat(400, 300, 1.0), Flat(600, 300, 3.0)});
  ASSERT_EQ(m.Wavelengths.size(), 602u);
  // Equal neighbours are allowed because wavelengths in the overlap occur twice.
  for (size_t i = 1; i < m.Wavelengths.size(); ++i) ASSERT_LE(m.Wavelengths[i - 1], m.Wavelengths[i]);
  EXPECT_EQ(m.At(500), 1.0);
  EXPECT_NEAR(m.At(600, 1), 1.0, 1e-9);  // the second spectrum's first pixel, fully the first's value
  EXPECT_NEAR(m.At(650, 0), 2.0, 1e-9);
  EXPECT_NEAR(m.At(650, 1), 2.0, 1e-9);
  EXPECT_NEAR(m.At(675, 0), 2.5, 1e-9);
  EXPECT_NEAR(m.At(700, 0), 3.0, 1e-9);  // the first spectrum's last pixel takes the second's value
  EXPECT_EQ(m.At(800), 3.0);
}

TEST(MergeCalc, ARangeInsideAnotherIsAveraged) {
  // The inner spectrum covers 450 to 550 nm with 101 pixels, so 301 + 101 points remain. Both
  // copies of a shared wavelength become the plain mean (1 + 3) / 2, with no fade; the edge pixels
  // 450 and 550 are left unchecked.
  const Merged m = MergeAll({Flat(400, 300, 1.0), Flat(450, 100, 3.0)});
  ASSERT_EQ(m.Wavelengths.size(), 402u);
  for (double wl : {451.0, 500.0, 549.0}) {
    EXPECT_NEAR(m.At(wl, 0), 2.0, 1e-9) << wl;
    EXPECT_NEAR(m.At(wl, 1), 2.0, 1e-9) << wl;
  }
  EXPECT_EQ(m.At(449), 1.0);
  EXPECT_EQ(m.At(551), 1.0);
}

TEST(MergeCalc, SeparateSpectraAreConcatenatedUnchanged) {
  // The longer wavelengths are added first to show that the result is ordered by wavelength and
  // not by the order of adding.
  const Merged m = MergeAll({Flat(700, 50, 2.0), Flat(400, 50, 1.0)});
  ASSERT_EQ(m.Wavelengths.size(), 102u);
  EXPECT_EQ(m.Wavelengths.front(), 400.0);
  EXPECT_EQ(m.Values.front(), 1.0);
  EXPECT_EQ(m.Wavelengths.back(), 750.0);
  EXPECT_EQ(m.Values.back(), 2.0);
}

TEST(MergeCalc, AChainOfThreeBlendsBothOverlaps) {
  // The middle spectrum fades in over 600 to 700 and out over 800 to 900. At 850 the result is (3
  // + 5) / 2, and at 750 the middle spectrum stands alone.
  const Merged m = MergeAll({Flat(400, 300, 1.0), Flat(600, 300, 3.0), Flat(800, 300, 5.0)});
  EXPECT_NEAR(m.At(650, 0), 2.0, 1e-9);
  EXPECT_NEAR(m.At(850, 0), 4.0, 1e-9);
  EXPECT_EQ(m.At(750), 3.0);
  EXPECT_EQ(m.At(1050), 5.0);
}

TEST(MergeCalc, OneSpectrumComesBackUnchangedAndBadRangesAreRefused) {
  const Merged m = MergeAll({Flat(400, 10, 1.5)});
  // Eleven values come back although the input array held twelve: the extra entry past the stop
  // pixel must not be merged.
  EXPECT_EQ(m.Values, std::vector<double>(11, 1.5));
  TMergeCalc merge;
  Spectrum s = Flat(400, 10, 1.0);
  s.Config.m_StopPixel = 40;  // beyond the arrays
  EXPECT_FALSE(merge.AddSpectrum(s.Pixels, s.Config, s.Values, s.Wavelengths));
  EXPECT_EQ(merge.Count(), 0);
  // With nothing stored and nothing merged, reading the first point gives zero.
  EXPECT_EQ(merge.NextMergedWavelength(0), 0.0);
}

}  // namespace
}  // namespace lumetra8
