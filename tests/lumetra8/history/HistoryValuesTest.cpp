// The values of history channels, their time axis, outputs and chart model, headless.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "HistoryTestSupport.h"
#include "history/HistoryChartModel.h"
#include "history/HistoryRules.h"
#include "history/HistoryValues.h"
#include "SharedSource/records/MeasurementType.h"
#include "host/Devices.h"
#include "lumetra8/spectrum/SpectrumTestSupport.h"
#include "spectrum/SeriesList.h"
#include "lumetra_plugin.h"

namespace lumetra8::test {
namespace {

// Runs a built spectrum through the same processing as a history pass. With mode 0 the processed
// values equal the built ones, which lets the tests below compute their expectations from the
// function they pass in.
THistorySpectrum Processed(const std::function<double(double)>& value, uint8_t mode = 0) {
  THistorySpectrum s;
  s.Spectrum = BuiltSpectrum(value);
  ProcessHistorySpectrum(mode, s);
  return s;
}

// On a constant spectrum the integral is value * width * factor, for example 7.5 * 100 * 2 = 1500
// from 500 to 600 nm. The cases differ in how the limits meet the 0.5 nm pixel grid: whole steps,
// partial steps at both ends, or no pixel inside at all.
TEST(HistoryIntegral, ConstantGivesWidthTimesFactorAtBetweenAndInsidePixelSteps) {
  const double c = 7.5, mf = 2;
  const auto s = Processed([&](double) { return c; });
  struct TCase {
    const char* what;
    double from, to;
  } cases[] = {
      {"at pixel wavelengths", 500, 600},
      {"between pixels", 500.2, 600.3},
      {"inside one pixel step", 500.1, 500.4},
      {"ending on the next pixel", 500.2, 500.5},
      {"upper limit past the table (clamped)", 1300, 5000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The expectation is cut like the band: 1300 to 5000 nm ends at the last pixel, 1423.5 nm,
    // which leaves a width of 123.5 nm.
    const double to = std::min(k.to, TestWavelength(kTestPixels - 1));
    const auto v = IntegralValue(s, k.from, k.to, mf);
    ASSERT_TRUE(v.has_value());
    EXPECT_NEAR(*v, c * (to - k.from) * mf, 1e-9);
    // The average takes no factor, so it stays 7.5 where the integral doubles.
    const auto a = AverageValue(s, k.from, k.to);
    ASSERT_TRUE(a.has_value());
    EXPECT_NEAR(*a, c, 1e-12);
  }
}

TEST(HistoryIntegral, LinearSpectrumBetweenPixelWavelengthsIsExact) {
  const auto s = Processed([](double l) { return 3 + 0.25 * l; });
  const double from = 450, to = 550.5;
  // The antiderivative of the spectrum. Both limits are pixels, 100 and 301, so only whole
  // trapezoid steps count, and those are exact on a straight line: 12870.28125 here.
  const auto F = [](double l) { return 3 * l + 0.125 * l * l; };
  EXPECT_NEAR(*IntegralValue(s, from, to, 1), F(to) - F(from), 1e-6);
}

// The average is the mean of the whole pixels from the first inside the range up to the last before
// its upper limit; on a spectrum whose value is its wavelength that is the middle of their
// wavelengths (the test pixels are 0.5 nm apart from 400 nm).
TEST(HistoryAverage, MeanOfTheWholePixelsInsideTheRange) {
  const auto s = Processed([](double l) { return l; });
  // From 500 to 600 nm pixels 200 to 399 count, with the mean 549.75. An upper limit of 600.3 nm
  // lies at pixel 400.6, which is cut to 400, and that pixel is left out as well, so the last one
  // counted is again 599.5 nm. With no whole pixel between the limits, the mean of the values at
  // the two limits is taken.
  const struct {
    const char* What;
    double From, To, Mean;
  } cases[] = {
      {"limits on pixels: the upper pixel is not counted", 500, 600, (500 + 599.5) / 2},
      {"limits between pixels", 500.2, 600.3, (500.5 + 599.5) / 2},
      {"one pixel", 500.2, 501, 500.5},
      {"inside one pixel step: the two limits", 500.1, 500.4, (500.1 + 500.4) / 2},
      {"upper limit past the table", 1300, 5000, (1300 + 1423) / 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto a = AverageValue(s, c.From, c.To);
    ASSERT_TRUE(a.has_value());
    EXPECT_NEAR(*a, c.Mean, 1e-4) << "limits are found as single-precision pixels";
  }
  // A value on the first pixel counted, and one on the pixel after the last: only the first moves it.
  const auto spike = [](double at) {
    // The window of 0.01 nm is far narrower than the pixel step of 0.5 nm, so the spike sits on a
    // single pixel.
    return Processed([at](double l) { return std::abs(l - at) < 0.01 ? 1000.0 : 0.0; });
  };
  // 200 pixels count, so one spike of 1000 moves the mean to 5. At 600 nm, the upper limit, it is
  // not counted and the mean stays 0.
  EXPECT_NEAR(*AverageValue(spike(500), 500, 600), 1000.0 / 200, 1e-9);
  EXPECT_NEAR(*AverageValue(spike(600), 500, 600), 0, 1e-9);
}

// Five pixels at 400, 500, ..., 800 nm with the values 1, 3, 5, 7, 9.
PlugSpectrumType FivePixelRecord() {
  auto record = MakeRecord(5, 0, 4, [](double) { return 0.0; });
  record.Wavelength = {400, 500, 600, 700, 800};
  record.Scans[0] = {1, 3, 5, 7, 9};
  // Gives 400 + 100 p, the same axis as the wavelength table above; the two must stay in step when
  // the pixels are changed.
  record.WavelengthCoefficients = {400, 100, 0, 0, 0};
  return record;
}

// One band through the history channel and through the spectrum window's band markers, in nm and in
// cm^-1: the same value, whichever end the band is typed from; in cm^-1 the band runs between the
// wavenumbers of its two ends.
TEST(HistoryIntegral, ABandGivesTheSpectrumWindowsValue) {
  // Turns nm into cm^-1 and reverses the order: 500 nm is 20000, 600 nm about 16667. Widths below
  // are therefore written as the shorter wavelength minus the longer.
  const auto nu = [](double nm) { return 1e7 / nm; };
  // A partial step at an end counts as its width times the value at the band's limit, not as a
  // trapezoid: from 450 to 600 nm that is 50 * 2 + 100 * 4 = 500, where a trapezoid over the
  // partial step would give 525. A band inside one step has no whole pixel and is the trapezoid of
  // its two limits, 60 * 4 = 240 from 520 to 580 nm.
  const struct {
    const char* What;
    double From, To;     // nm
    double Integral;     // over nm
    double Wavenumbers;  // the integral over cm^-1
  } cases[] = {
      // 450 and 650 nm lie at pixels 0.5 and 2.5, where the values are 2 and 6.
      {"across whole pixels", 450, 650, 50 * 2 + 100 * (3 + 5) / 2 + 50 * 6,
       (nu(450) - nu(500)) * 2 + (nu(500) - nu(600)) * (3 + 5) / 2 + (nu(600) - nu(650)) * 6},
      {"typed from its stop to its start", 650, 450, 50 * 2 + 100 * (3 + 5) / 2 + 50 * 6,
       (nu(450) - nu(500)) * 2 + (nu(500) - nu(600)) * (3 + 5) / 2 + (nu(600) - nu(650)) * 6},
      {"ending on a whole pixel", 450, 600, 50 * 2 + 100 * (3 + 5) / 2,
       (nu(450) - nu(500)) * 2 + (nu(500) - nu(600)) * (3 + 5) / 2},
      // 520 and 580 nm lie at pixels 1.2 and 1.8, where the values are 3.4 and 4.6.
      {"inside one pixel step", 520, 580, 60 * (3.4 + 4.6) / 2, (nu(520) - nu(580)) * (3.4 + 4.6) / 2},
      {"inside one pixel step, typed from its stop", 580, 520, 60 * (3.4 + 4.6) / 2,
       (nu(520) - nu(580)) * (3.4 + 4.6) / 2},
      {"from a whole pixel into the next step", 500, 580, 80 * 4.6, (nu(500) - nu(580)) * 4.6},
  };
  const PlugSpectrumType record = FivePixelRecord();
  THistorySpectrum history;
  history.Spectrum = record;
  ProcessHistorySpectrum(MT_SCOPE, history);
  const TProfile profile;
  TDevices devices;
  TSeriesList list{&devices};
  // The list lives through all the cases, so the counter gives each added spectrum a file name of
  // its own.
  int file = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const double factor = 2;
    const auto channel = IntegralValue(history, c.From, c.To, factor);
    ASSERT_TRUE(channel.has_value());
    // The history finds the band's ends as single-precision pixels.
    EXPECT_NEAR(*channel, factor * c.Integral, 1e-4);
    // Indexed by the flag of the loop: 0 is the marker in nm, 1 the one in cm^-1.
    int32_t bands[2] = {};
    for (const bool wavenumbers : {false, true}) {
      TFileSeriesOptions o;
      o.FileName = "/f/" + std::to_string(++file) + ".Raw8";
      o.WavenumberAxis = wavenumbers;
      const int32_t parent = list.AddFileSeries(record, o);
      ASSERT_GE(parent, 0);
      // In cm^-1 the band is typed from the wavenumber of its end to that of its start.
      bands[wavenumbers] = wavenumbers ? list.AddIntegralMarker({parent, true, nu(c.To), nu(c.From), factor})
                                       : list.AddIntegralMarker({parent, false, c.From, c.To, factor});
    }
    // The range starts inverted, that is empty. The refresh has to come before the values of the
    // markers are read, and the lock is held while the series found in the list are used.
    double xMin = 1, xMax = 0;
    list.RefreshSeries(xMin, xMax);
    TSeriesListLock lock(list);
    // The tolerances differ on purpose: the history is compared to 1e-4 because of its
    // single-precision pixels, the marker in nm to 1e-9, and the one in cm^-1 relative to its much
    // larger value.
    EXPECT_NEAR(list.FindSeries(bands[0])->Value, *channel, 1e-4);
    EXPECT_NEAR(list.FindSeries(bands[0])->Value, factor * c.Integral, 1e-9);
    EXPECT_NEAR(list.FindSeries(bands[1])->Value, factor * c.Wavenumbers, 1e-6 * c.Wavenumbers);
  }
}

// A band whose start is its stop is a band of no width: the integral is the spectrum window's value of
// the same band, 0, and the average the value at its wavelength, the limit of the average of a band
// inside one pixel step, in the history as on the spectrum window's band marker, in nm and in cm^-1.
// Neither is left to the previous value.
TEST(HistoryIntegral, ABandWhoseStartIsItsStopHasItsOwnValue) {
  // The values follow from the pixel position: 520 nm is pixel 1.2, so 3 + 0.2 * 2 = 3.4. 840 nm
  // is pixel 4.4, past the last pixel but less than half a step, and takes the last pixel's 9
  // without extrapolating.
  const struct {
    const char* What;
    double At;
    double Value;  // the spectrum there
  } cases[] = {
      {"on a whole pixel", 500, 3},
      {"between two pixels", 520, 3.4},
      {"on the first pixel", 400, 1},
      {"on the last pixel", 800, 9},
      {"in the last half pixel step past the table", 840, 9},
  };
  const PlugSpectrumType record = FivePixelRecord();
  THistorySpectrum history;
  history.Spectrum = record;
  ProcessHistorySpectrum(MT_SCOPE, history);
  TDevices devices;
  TSeriesList list{&devices};
  int file = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto integral = IntegralValue(history, c.At, c.At, 2);
    ASSERT_TRUE(integral.has_value());
    // Exactly 0 and present: an empty result would mean that the channel keeps its previous value,
    // which is the case this test rules out.
    EXPECT_EQ(*integral, 0);
    const auto average = AverageValue(history, c.At, c.At);
    ASSERT_TRUE(average.has_value());
    EXPECT_NEAR(*average, c.Value, 1e-4) << "the ends are found as single-precision pixels";

    TFileSeriesOptions o;
    o.FileName = "/f/" + std::to_string(++file) + ".Raw8";
    const int32_t parent = list.AddFileSeries(record, o);
    ASSERT_GE(parent, 0);
    const int32_t band = list.AddIntegralMarker({parent, false, c.At, c.At, 2});
    const int32_t mean = list.AddAverageMarker({parent, false, c.At, c.At});
    // A second series of the same record, differing in name and axis only, so that any difference
    // in the average comes from the wavenumber axis.
    TFileSeriesOptions w = o;
    w.FileName = "/f/" + std::to_string(++file) + ".Raw8";
    w.WavenumberAxis = true;
    const int32_t wavenumberParent = list.AddFileSeries(record, w);
    ASSERT_GE(wavenumberParent, 0);
    // Both ends go through the same conversion and stay equal, so the band has no width in cm^-1
    // either.
    const int32_t wavenumberMean = list.AddAverageMarker({wavenumberParent, true, 1e7 / c.At, 1e7 / c.At});
    double xMin = 1, xMax = 0;
    list.RefreshSeries(xMin, xMax);
    TSeriesListLock lock(list);
    EXPECT_EQ(list.FindSeries(band)->Value, *integral) << "the spectrum window's value of the band";
    EXPECT_NEAR(list.FindSeries(mean)->Value, c.Value, 1e-9) << "the spectrum window's average of the band";
    EXPECT_NEAR(list.FindSeries(wavenumberMean)->Value, c.Value, 1e-6) << "the same band on a wavenumber axis";
  }
}

// An empty result, not 0, tells the caller to keep the previous value. The table starts at 400 nm,
// so 300 nm is refused whichever end of the band it is typed as, while an upper limit past the
// table is merely cut.
TEST(HistoryIntegral, RangesThatKeepThePreviousValue) {
  const auto s = Processed([](double) { return 1.0; });
  EXPECT_FALSE(IntegralValue(s, 300, 500, 1)) << "lower limit below the table";
  EXPECT_FALSE(IntegralValue(s, 500, 300, 1)) << "lower limit below the table, typed from its stop";
  EXPECT_FALSE(AverageValue(s, 300, 500));
  THistorySpectrum none;
  none.Spectrum = BuiltSpectrum([](double) { return 1.0; });
  // The scan data stay in the record; the count of 0 alone makes it a spectrum without values.
  none.Spectrum.ScanCount = 0;
  ProcessHistorySpectrum(0, none);
  EXPECT_FALSE(IntegralValue(none, 500, 600, 1)) << "no scans";
}

// The result is present and 0, unlike the empty results of the test before. The same constant in
// mode 0 would give 5 * 100 = 500.
TEST(HistoryIntegral, TemperatureModeComputesNothing) {
  const auto s = Processed([](double) { return 5.0; }, 7);
  EXPECT_DOUBLE_EQ(*IntegralValue(s, 500, 600, 1), 0);
}

TEST(HistoryPeak, GaussianPeakIsTheMaximumOfSciPysNaturalSpline) {
  TempDir dir;
  // The centre at 612.3 nm lies between the pixels at 612 and 612.5 nm, so picking the highest
  // pixel would miss it; the peak has to come from the interpolated curve.
  const auto s = Processed([](double l) { return Gaussian(l, 612.3, 4.1, 30000) + 200; });
  const double from = 590, to = 640;
  // Pixels 380 and 480. Only these 101 points go into the spline, because its natural ends lie at
  // the limits of the band, not at those of the table.
  const int i1 = int((from - 400) / 0.5), i2 = int((to - 400) / 0.5);
  // Ten positions per pixel step, 0.05 nm apart, plus the last pixel: 1001 in all. The peak search
  // must use the same grid, as the wavelength is compared to 1e-9.
  std::vector<double> at;
  for (int p = i1; p < i2; ++p)
    for (int k = 0; k < 10; ++k) at.push_back(TestWavelength(p) + 0.05 * k);
  at.push_back(TestWavelength(i2));
  std::vector<double> x(s.Spectrum.Wavelength.begin(), s.Spectrum.Wavelength.end());
  // The layout that the script slices apart: the two counts, then 101 wavelengths, 101 values and
  // 1001 positions. A change of order here needs the same change in the script.
  std::vector<double> input = {double(i2 - i1 + 1), double(at.size())};
  input.insert(input.end(), x.begin() + i1, x.begin() + i2 + 1);
  input.insert(input.end(), s.Values.begin() + i1, s.Values.begin() + i2 + 1);
  input.insert(input.end(), at.begin(), at.end());
  const auto y = RunPython(
      "from scipy.interpolate import CubicSpline\n"
      "n = int(d[0]); m = int(d[1])\n"
      "x = d[2:2 + n]; y = d[2 + n:2 + 2 * n]; q = d[2 + 2 * n:2 + 2 * n + m]\n"
      "CubicSpline(x, y, bc_type='natural')(q).astype('<f8').tofile(sys.argv[2])",
      input, dir.path());
  ASSERT_EQ(y.size(), at.size()) << "python3 with scipy did not answer";
  // max_element returns the first of equal maxima, the same rule that the flat spectrum checks in
  // the next test.
  const size_t best = size_t(std::max_element(y.begin(), y.end()) - y.begin());
  // The last argument selects the result: 1 gives the height of the peak, 0 its wavelength.
  EXPECT_NEAR(PeakValue(s, from, to, 1), y[best], 1e-9 * y[best]);
  EXPECT_NEAR(PeakValue(s, from, to, 0), at[best], 1e-9);
}

TEST(HistoryPeak, EqualMaximaGiveTheFirstAndLimitsPastTheTableAreCut) {
  const auto flat = Processed([](double) { return 10.0; });
  EXPECT_DOUBLE_EQ(PeakValue(flat, 500, 600, 0), 500);
  const auto s = Processed([](double l) { return Gaussian(l, 700, 5, 1000); });
  EXPECT_NEAR(PeakValue(s, 300, 5000, 0), PeakValue(s, 400, TestWavelength(kTestPixels - 1), 0), 1e-12);
  EXPECT_NEAR(PeakValue(s, 300, 5000, 0), 700, 0.05) << "a limit past the table never lands on pixel 0";
}

TEST(HistoryExpression, DeviceNumbersRoundHalfToEvenAndMissingDevicesGiveZero) {
  TTestStore store(3);
  const THistoryExpressionContext context(&store.Devices, 0);
  // Halves go to the even neighbour: 1.5 and 2.5 both mean device 2 and read 200. Numbers 0, 4 and
  // -1 name no device of the three, which gives 0 and no error.
  struct TCase {
    double n, expected;
  } cases[] = {{1, 100}, {1.5, 200}, {2.5, 200}, {3, 300}, {0, 0}, {4, 0}, {-1, 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(HistoryM(context, c.n, 500), c.expected) << c.n;
  EXPECT_DOUBLE_EQ(HistoryWavVal(context, 2, 500), 200);
  EXPECT_DOUBLE_EQ(HistoryM(context, 1, 300), 0) << "wavelength below the table";
  EXPECT_DOUBLE_EQ(HistoryDetTemp(context, 9), 0);
  EXPECT_NEAR(HistoryLog(std::exp(2.0)), 2, 1e-15);
}

TEST(HistoryExpression, OneEvaluationReadsEachDeviceOnce) {
  TTestStore store(2);
  const THistoryExpressionContext context(&store.Devices, 0);
  EXPECT_DOUBLE_EQ(HistoryM(context, 1, 500), 100);
  // Stored in the middle of an evaluation. The same context still answers 100, even at another
  // wavelength, so all the terms of a formula see one spectrum; the next context reads 999.
  store.Store(1, BuiltSpectrum([](double) { return 999.0; }));
  EXPECT_DOUBLE_EQ(HistoryM(context, 1, 600), 100) << "the evaluation keeps its first copy";
  const THistoryExpressionContext next(&store.Devices, 0);
  EXPECT_DOUBLE_EQ(HistoryM(next, 1, 600), 999);
}

// The spectra of an evaluation are kept for the next one on the thread: a wide spectrum read before
// leaves nothing in a narrower one read after, wherever it is read.
TEST(HistoryExpression, ASpectrumOfAnEarlierEvaluationLeavesNothingBehind) {
  // Device 1 reaches 1423.5 nm, device 2 with half the pixels only 911.5 nm. At 1200 nm the narrow
  // spectrum has nothing, so a 5 there would be a remainder of the wide one.
  TTestStore store(2);
  store.Store(1, BuiltSpectrum([](double) { return 5.0; }, 2048));
  store.Store(2, BuiltSpectrum([](double) { return 7.0; }, 1024));
  // Repeated because the first round may still work on new storage; from the second on, the
  // spectra kept from before are certain to be met. The inner block ends the wide evaluation
  // before the narrow one begins.
  for (int round = 0; round < 3; ++round) {
    {
      const THistoryExpressionContext wide(&store.Devices, 0);
      EXPECT_DOUBLE_EQ(HistoryM(wide, 1, 1200), 5);
    }
    const THistoryExpressionContext narrow(&store.Devices, 0);
    EXPECT_DOUBLE_EQ(HistoryM(narrow, 2, 600), 7);
    EXPECT_DOUBLE_EQ(HistoryM(narrow, 2, 1200), 0) << "past the 1,024 pixels of device 2";
  }
}

TEST(HistoryColour, DeltaEAgainstZeroIsTheLengthOfLab) {
  const std::array<float, 8> v{50, 20, -30, 10, 20, 30, 40, 50};
  THCFRecord f;
  f.colorparam = 8;
  // The reference of a default record is 0 in all three components, so the distance is sqrt(3800),
  // about 61.64. For the same reason parameters 9 to 11, the differences, equal the plain values
  // 50, 20 and -30.
  EXPECT_NEAR(ColourParameter(v, f), std::sqrt(50.0 * 50 + 20 * 20 + 30 * 30), 1e-4);
  // L*, a*, b*, X, Y, Z, H, C, dE, dL, da, db from L*, a*, b*, hue, chroma, X, Y, Z.
  const std::pair<int, double> order[] = {{0, 50}, {1, 20}, {2, -30}, {3, 30},  {4, 40},  {5, 50},
                                          {6, 10}, {7, 20}, {9, 50},  {10, 20}, {11, -30}};
  for (const auto& [param, expected] : order) {
    f.colorparam = uint8_t(param);
    EXPECT_FLOAT_EQ(ColourParameter(v, f), float(expected)) << param;
  }
}

TEST(HistoryPushed, EachValueTypePicksItsElement) {
  double data[5] = {0, 1.5, 2.5, 3.5, 4.5};
  std::memcpy(&data[0], "\x07\0\0\0\0\0\0\0", 8);  // the leading integer of the value records
  struct TCase {
    int type;
    std::optional<double> expected;
  } cases[] = {{LUMETRA_RESULT_SPECTRUM, {}},   {LUMETRA_RESULT_FWHM, 3.5}, {LUMETRA_RESULT_FEMTO, 4.5},
               {LUMETRA_RESULT_CHEMO, data[0]}, {LUMETRA_RESULT_PEAK, 1.5}, {LUMETRA_RESULT_VALLEY, 1.5},
               {LUMETRA_RESULT_INTEGRAL, 1.5},  {LUMETRA_RESULT_NONE, {}},  {LUMETRA_RESULT_AVERAGE, 1.5}};
  for (const auto& c : cases) {
    const auto v = PushedResultValue(c.type, data);
    // Checked before the comparison, which dereferences both optionals.
    ASSERT_EQ(v.has_value(), c.expected.has_value()) << c.type;
    if (v) {
      // Compared byte by byte, because element 0 holds the bits of an integer. Read as a double
      // they are a tiny number next to 0, which a numeric tolerance could take for 0.
      EXPECT_EQ(std::memcmp(&*v, &*c.expected, sizeof(double)), 0) << c.type;
    }
  }
  EXPECT_FALSE(PushedResultValue(LUMETRA_RESULT_PEAK, nullptr));
}

TEST(HistoryTime, UnitXAndTickOfTheAutomaticAxis) {
  // The rows sit just beside the switching points. Seconds turn into minutes at 300 s and minutes
  // into hours at 7200 s; within each unit the tick goes from 1 to 10 once the value passes 20.
  struct TCase {
    int64_t ms;
    uint8_t unit;
    double x;
    int tick;
  } cases[] = {
      {20000, kHistorySeconds, 20, 1},
      {20001, kHistorySeconds, 20.001, 10},
      {299999, kHistorySeconds, 299.999, 10},
      {300001, kHistoryMinutes, 300001 / 60000.0, 1},
      {1200001, kHistoryMinutes, 1200001 / 60000.0, 10},
      {7200001, kHistoryHours, 7200001 / 3600000.0, 1},
      {72000001, kHistoryHours, 72000001 / 3600000.0, 10},
  };
  const THCFRecord f;
  for (const auto& c : cases) {
    const auto p = HistoryTimePoint(c.ms, f, {});
    EXPECT_EQ(p.Unit, c.unit) << c.ms;
    EXPECT_DOUBLE_EQ(p.X, c.x) << c.ms;
    EXPECT_EQ(p.Tick, c.tick) << c.ms;
  }
  THCFRecord fixed;
  fixed.fdx = 1;
  fixed.smh = kHistoryMinutes;
  // Deliberately unlike the fixed unit, minutes. X is computed in minutes, 90000 / 60000 = 1.5,
  // while unit and tick must come back as they were passed in.
  const THistoryTimePoint before{.X = 0, .Unit = kHistorySeconds, .Tick = 10};
  const auto p = HistoryTimePoint(90000, fixed, before);
  EXPECT_DOUBLE_EQ(p.X, 1.5);
  EXPECT_EQ(p.Unit, kHistorySeconds) << "the fixed axis leaves unit and tick";
  EXPECT_EQ(p.Tick, 10);
}

TEST(HistoryChartModel, ChangingToMinutesDividesTheDrawnPointsBySixty) {
  THistoryChartModel model;
  const THCFRecord f;
  const auto point = [&](int64_t ms, double v) {
    THistoryPoint p;
    p.Time = HistoryTimePoint(ms, f, {});
    p.Value = v;
    p.Draw = std::isfinite(v);
    return p;
  };
  // At 60 s the axis still shows seconds, so this point is first drawn at X = 60. The point at 360
  // s switches to minutes, and the model has to bring the older one to 1 or the two would not
  // share a scale.
  model.Add(point(60000, 1), f);
  model.Add(point(240000, std::numeric_limits<double>::quiet_NaN()), f);
  EXPECT_EQ(model.Points().size(), 1u) << "a value that is not a number draws no point";
  EXPECT_TRUE(model.Add(point(360000, 3), f));
  ASSERT_EQ(model.Points().size(), 2u);
  EXPECT_DOUBLE_EQ(model.Points()[0].X, 1);
  EXPECT_DOUBLE_EQ(model.Points()[1].X, 6);
  EXPECT_EQ(model.ShownUnit(), kHistoryMinutes);
}

TEST(HistoryChartModel, DrawsTheLowestAndHighestPointOfEachColumn) {
  std::vector<THistoryChartPoint> points;
  // 10000 points on 100 columns make 100 per column, of which two at most may be drawn. The one at
  // X = 50 is a hundred times its sine, a single spike that thinning by a fixed step could lose.
  for (int i = 0; i < 10000; ++i) points.push_back({i * 0.01, std::sin(i * 0.37) * (i == 5000 ? 100 : 1)});
  const auto drawn = MinMaxPerColumn(points, 0, 100, 100);
  EXPECT_LE(drawn.size(), 200u);
  double lo = 1e9, hi = -1e9;
  for (const auto& p : drawn) lo = std::min(lo, p.Y), hi = std::max(hi, p.Y);
  EXPECT_DOUBLE_EQ(hi, std::max_element(points.begin(), points.end(), [](auto a, auto b) { return a.Y < b.Y; })->Y);
  EXPECT_DOUBLE_EQ(lo, std::min_element(points.begin(), points.end(), [](auto a, auto b) { return a.Y < b.Y; })->Y);
  // The lowest and the highest point of a column must come out in the order of their X, or the
  // line would run backwards within it.
  for (size_t i = 1; i < drawn.size(); ++i) EXPECT_LE(drawn[i - 1].X, drawn[i].X);
}

TEST(HistoryChartModel, BandPictureTakesTheLastPassOfEachColumn) {
  std::vector<THistoryChartModel::TBandPass> passes(2);
  // Passes at X = 1 and 3 on four columns over 0 to 4 fall into columns 1 and 3. The first four
  // entries of the picture are one row of bands, so the index is the column there.
  passes[0].X = 1;
  passes[0].Bands.Colour.fill(ColourRamp(0));
  passes[1].X = 3;
  passes[1].Bands.Colour.fill(ColourRamp(1));
  const auto picture = BandPicture(passes, 0, 4, 4, 0xFFFFFF);
  ASSERT_EQ(picture.size(), size_t(4 * kHistoryBands));
  EXPECT_EQ(picture[0], 0xFFFFFFu) << "before the first pass";
  EXPECT_EQ(picture[1], ColourRamp(0));
  EXPECT_EQ(picture[3], ColourRamp(1));
}

TEST(HistoryRules, ColourRamp) {
  EXPECT_EQ(ColourRamp(0), 255u * 65536);
  EXPECT_EQ(ColourRamp(0.5), 255u * 256);
  EXPECT_EQ(ColourRamp(1), 255u);
  // Halfway from green to red, both are 127.5 and rounded to 128. Red is the low byte, green the
  // middle and blue the high one; inputs outside 0 to 1 are cut to the ends.
  EXPECT_EQ(ColourRamp(0.75), 128u + 256 * 128);
  EXPECT_EQ(ColourRamp(-3), 255u * 65536);
  EXPECT_EQ(ColourRamp(9), 255u);
}

TEST(HistoryOutputs, DigitalAndAnalogEdges) {
  THCFRecord f;
  f.outputlo = 1, f.outputhi = 2;
  // Both limits belong to the range, so 1 and 2 themselves switch the output on. Inverting flips
  // the result after that test.
  for (double on : {1.0, 1.5, 2.0}) EXPECT_TRUE(DigitalState(f, on)) << on;
  for (double off : {0.99, 2.01}) EXPECT_FALSE(DigitalState(f, off)) << off;
  f.invert = true;
  EXPECT_FALSE(DigitalState(f, 1.5));
  EXPECT_TRUE(DigitalState(f, 0.5));
  THCFRecord a;
  a.outputlo = 0, a.outputhi = 10;
  // The range maps to 0 to 50000: 5 of 10 gives 25000, and values outside are cut. With equal
  // limits there is no width to divide by, and the level is 0.
  EXPECT_EQ(AnalogLevel(a, 5), 25000);
  EXPECT_EQ(AnalogLevel(a, 12), 50000);
  EXPECT_EQ(AnalogLevel(a, -1), 0);
  a.outputhi = 0;
  EXPECT_EQ(AnalogLevel(a, 5), 0);
}

TEST(HistoryOutputs, PostsOnlyOnAChangeAndNeverForNaN) {
  THCFRecord f;
  f.outputtype = 1;
  f.outputdchannel = 3;
  f.outputlo = 1, f.outputhi = 2;
  THistoryOutputDriver driver;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::optional<THistoryOutputPost>> posts;
  // Off, off, NaN, on, on, off, off: posts are due for the first point and for the two changes, at
  // 1.5 and 3.0. The NaN neither posts nor alters the remembered state.
  for (double v : {0.0, 0.5, nan, 1.5, 1.7, 3.0, 3.0}) posts.push_back(driver.Next(f, v));
  ASSERT_TRUE(posts[0]);
  EXPECT_EQ(posts[0]->Message, uint32_t(WM_PLUGIN_DIGITALOUT));
  // The channel is in the high word and the state in the low one, so channel 3 gives 196608 when
  // off and 196609 when on.
  EXPECT_EQ(posts[0]->LParam, 3 * 65536 + 0) << "the run's first point is posted";
  EXPECT_FALSE(posts[1]);
  EXPECT_FALSE(posts[2]);
  ASSERT_TRUE(posts[3]);
  EXPECT_EQ(posts[3]->LParam, 3 * 65536 + 1);
  EXPECT_FALSE(posts[4]);
  ASSERT_TRUE(posts[5]);
  EXPECT_FALSE(posts[6]);
  driver.Reset();
  // The state is still off, as for the last post; only the Reset makes the same value count as a
  // first point again.
  EXPECT_TRUE(driver.Next(f, 3.0)) << "a new run posts its first point";
  f.outputtype = 2;
  f.outputhi = 11;
  THistoryOutputDriver analog;
  // With the limits 1 and 11 the value 6 lies halfway, (6 - 1) / 10 * 50000 = 25000, which goes
  // into the low word beside channel 3.
  const auto post = analog.Next(f, 6);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->Message, uint32_t(WM_PLUGIN_ANALOGOUT));
  EXPECT_EQ(post->LParam, 3 * 65536 + 25000);
}

}  // namespace
}  // namespace lumetra8::test
