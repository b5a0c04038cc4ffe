// The 3D view's data headless: every measure mode against numpy from the calculation library's
// documented formulas, the surface grid, trace and overlays, the zoom entries and scroll steps, and the
// rules of its files.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "apps/spectrum3d/Spectrum3DCore.h"
#include "lumetra8/SharedSource/TempDir.h"
#include "lumetra8/spectrum/SpectrumTestSupport.h"

namespace lumetra8::spectrum3d {
namespace {

namespace fs = std::filesystem;

PlugSpectrumType Burst(int scans, int pixels, uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> counts(1000, 40000), dark(100, 900), factor(0.5, 3.0);
  PlugSpectrumType s;
  s.ScanCount = scans;
  s.PixelCount = pixels;
  s.MeasType = 0;
  s.MeasConfig.m_StartPixel = 0;
  // The stop pixel is inclusive: 64 pixels give 0..63.
  s.MeasConfig.m_StopPixel = uint16_t(pixels - 1);
  // With the calibration time of 10 on the next line the ratio is 10 / 4 = 2.5, so mode 4 fails if
  // it leaves the ratio out or inverts it.
  s.MeasConfig.m_IntegrationTime = 4.0f;
  s.IrradCalIntTime = 10.0f;
  s.ColorTemperature = 2850.0f;
  s.CustomReflectance = 1;
  // All per-pixel arrays get their size here, since the loop below writes them by index.
  for (auto* a :
       {&s.Wavelength, &s.Dark, &s.Reference, &s.IrradianceCal, &s.WhiteReflectanceFactor, &s.DarkReflectanceFactor})
    a->resize(pixels);
  for (int p = 0; p < pixels; ++p) {
    // A straight line of 10 nm per pixel, so a wavelength turns into a pixel by hand: 405 nm is
    // (405 - 350) / 10 = 5.5.
    s.Wavelength[p] = 350 + 10.0 * p;
    s.Dark[p] = dark(random);
    s.Reference[p] = s.Dark[p] + counts(random);
    s.IrradianceCal[p] = factor(random);
    s.WhiteReflectanceFactor[p] = 0.9 + 0.001 * p;
    s.DarkReflectanceFactor[p] = 2.0 + 0.01 * p;
  }
  s.TimeStamps.resize(scans);
  s.Scans.resize(scans);
  for (int i = 0; i < scans; ++i) {
    s.TimeStamps[i] = 1000 + 10 * i;
    s.Scans[i].resize(pixels);
    for (int p = 0; p < pixels; ++p) s.Scans[i][p] = s.Dark[p] + counts(random);
  }
  return s;
}

// numpy's values of every mode, without and with the standards, scan after scan.
std::vector<double> NumpyModes(const PlugSpectrumType& s, lumetra8::test::TempDir& dir) {
  // The layout is a contract with the script below: four scalars in d[0..3], six arrays of p
  // values from d[4], then the scans. With 64 pixels the scans begin at d[4 + 384].
  std::vector<double> in{double(s.ScanCount), double(s.PixelCount), s.IrradCalIntTime / s.MeasConfig.m_IntegrationTime,
                         s.ColorTemperature};
  // Same order as the script unpacks them (wl, dk, ref, cal, white, darkf); swapping two here
  // would give wrong values without any error, as all six are equally long.
  for (const auto* a :
       {&s.Wavelength, &s.Dark, &s.Reference, &s.IrradianceCal, &s.WhiteReflectanceFactor, &s.DarkReflectanceFactor})
    in.insert(in.end(), a->begin(), a->end());
  for (const auto& scan : s.Scans) in.insert(in.end(), scan.begin(), scan.end());
  // The results come back flat, with standards outermost, then mode, scan and pixel. With the
  // standards, mode 5 lowers the dark by darkf percent of the reference before the transmission
  // formula and multiplies by white afterwards; mode 6 scales by a black body curve whose largest
  // value over these wavelengths is 100.
  return lumetra8::test::RunPython(
      "n, p, ratio, T = int(d[0]), int(d[1]), d[2], d[3]\n"
      "a = d[4:4 + 6 * p].reshape(6, p)\n"
      "wl, dk, ref, cal, white, darkf = a\n"
      "scans = d[4 + 6 * p:].reshape(n, p)\n"
      "g = 0.001\n"
      "h, c, k = 6.62607015e-34, 299792458.0, 1.380649e-23\n"
      "lm = wl * 1e-9\n"
      "bb = np.where(wl > 0, 1 / lm**5 / np.expm1(h * c / (lm * k * T)), 0)\n"
      "bb = bb / bb.max() * 100\n"
      "def trans(s, dd):\n"
      "  r = ref - dd\n"
      "  return np.where(np.abs(r) < g, 0, 100 * (s - dd) / np.where(np.abs(r) < g, 1, r))\n"
      "out = []\n"
      "for std in (0, 1):\n"
      "  for mode in range(7):\n"
      "    for s in scans:\n"
      "      if mode == 0: v = s\n"
      "      elif mode == 1: v = s - dk\n"
      "      elif mode == 2:\n"
      "        ok = ((ref - dk) > g) & ((s - dk) > g)\n"
      "        v = np.where(ok, np.log10(np.where(ok, (ref - dk) / np.where(ok, s - dk, 1), 1)), 0)\n"
      "      elif mode == 3: v = trans(s, dk)\n"
      "      elif mode == 4: v = np.where(np.abs(4 * cal) < g, 0, ratio * (s - dk) / (4 * cal))\n"
      "      elif mode == 5:\n"
      "        v = trans(s, dk - ref * darkf / 100) * white if std else trans(s, dk)\n"
      "      else: v = trans(s, dk) / 100 * bb\n"
      "      out.extend(v)\n"
      "np.array(out, dtype='<f8').tofile(sys.argv[2])\n",
      in, dir.path());
}

TEST(Spectrum3DRecompute, EveryModeAgainstNumpyWithAndWithoutStandards) {
  PlugSpectrumType source = Burst(3, 64);
  lumetra8::test::TempDir dir;
  // Values per mode: 3 * 64 = 192, so two standards settings of seven modes make 14 * 192 = 2688.
  const size_t per = size_t(source.ScanCount) * source.PixelCount;
  for (int standards = 0; standards <= 1; ++standards) {
    // Only Recompute depends on this flag; the script computes both halves each time and the index
    // below picks the matching one.
    source.CustomReflectance = uint8_t(standards);
    const std::vector<double> expected = NumpyModes(source, dir);
    // Fatal on purpose, as the loops index into this vector without a check.
    ASSERT_EQ(expected.size(), 14 * per);
    for (int mode = 0; mode < kMeasureModes; ++mode) {
      // A fresh target for each mode, so nothing left by the previous mode can pass for a result.
      PlugSpectrumType shown;
      const TRecomputed r = Recompute(source, mode, 0, 63, 70000, shown);
      EXPECT_TRUE(r.AllComputed) << mode;
      ASSERT_EQ(shown.Scans.size(), 3u);
      double low = 1e300, high = -1e300;
      for (uint32_t s = 0; s < 3; ++s) {
        ASSERT_GE(shown.Scans[s].size(), 64u);
        EXPECT_EQ(shown.TimeStamps[s], source.TimeStamps[s]);
        for (int p = 0; p < 64; ++p) {
          // For example standards 1, mode 5, scan 2, pixel 10 is 1344 + 960 + 128 + 10 = 2442.
          const double want = expected[standards * 7 * per + mode * per + s * 64 + p];
          const double got = shown.Scans[s][p];
          // The tolerance is relative for values above 1 and absolute below, so results near zero
          // are not held to an impossible precision.
          EXPECT_NEAR(got, want, 1e-8 * std::max(1.0, std::fabs(want)))
              << "mode " << mode << " std " << standards << " scan " << s << " pixel " << p;
          low = std::min(low, got);
          high = std::max(high, got);
        }
      }
      // The extremes are compared with those of the recomputed values themselves, not numpy's, so
      // they must match without the tolerance above.
      EXPECT_DOUBLE_EQ(r.DataMin, low);
      EXPECT_DOUBLE_EQ(r.DataMax, high);
    }
  }
}

TEST(Spectrum3DRecompute, DefaultsRangesAndRepeatedModes) {
  // Modes 0 and 1 reset the maximum to 70000 whatever it was before; mode 4 keeps the previous one
  // and the others set 105.
  EXPECT_EQ(DefaultYMaxAfter(0, 105), 70000);
  EXPECT_EQ(DefaultYMaxAfter(1, 105), 70000);
  // Mode 2, then 4: the maximum stays 105.
  EXPECT_EQ(DefaultYMaxAfter(4, DefaultYMaxAfter(2, 70000)), 105);
  for (int mode : {3, 5, 6}) EXPECT_EQ(DefaultYMaxAfter(mode, 70000), 105);

  // Mode 5 with the standards: the source's dark is never changed, and switching back gives the same.
  const PlugSpectrumType source = Burst(4, 32);
  // One target is reused for modes 5, 2 and 5 again. Burst switches the standards on, so a dark
  // correction left behind in the target would be applied twice in the last call and show up
  // against the first result.
  PlugSpectrumType shown, first;
  Recompute(source, 5, 0, 31, 70000, first);
  Recompute(source, 2, 0, 31, 70000, shown);
  Recompute(source, 5, 0, 31, 70000, shown);
  EXPECT_EQ(shown.Scans, first.Scans);
  EXPECT_EQ(source.Dark, Burst(4, 32).Dark);
  EXPECT_EQ(shown.Dark, source.Dark);

  // The data extremes cover the shown pixels only.
  const TRecomputed part = Recompute(source, 0, 10, 12, 70000, shown);
  // The expected maximum is taken over pixels 10..12, both ends included, as in the call above.
  double high = -1e300;
  for (const auto& scan : source.Scans)
    for (int p = 10; p <= 12; ++p) high = std::max(high, scan[p]);
  // Exact equality holds because mode 0 passes the scans through unchanged.
  EXPECT_EQ(part.DataMax, high);
}

// Values below zero (scope minus dark under the dark): the value ranges the view takes and returns to
// hold them, the surface never leaves its value axis (it is not clipped by it and would cover the
// labels) and the autoscale leaves room above a negative top as above a positive one.
TEST(Spectrum3DSurface, NegativeValuesStayInsideTheValueRange) {
  // The taken range starts at the data's minimum and is capped at the default maximum: -300..300
  // with 105 ends at 105. Where that cap would fall below the data, as with 80000..90000 and
  // 70000, the data's maximum stays. Flat data gets a height of 1, so -50 becomes -50..-49. The
  // unzoomed range runs from the smaller of zero and the minimum to the default maximum.
  const struct {
    const char* What;
    double DataMin, DataMax, DefaultYMax;
    TValueRange Taken, Unzoomed;
  } ranges[] = {
      {"all positive", 100, 5000, 70000, {100, 5000}, {0, 70000}},
      {"above the default maximum", 80000, 90000, 70000, {80000, 90000}, {0, 70000}},
      {"all below zero", -2000, -1400, 70000, {-2000, -1400}, {-2000, 70000}},
      {"on both sides of zero", -300, 300, 105, {-300, 105}, {-300, 105}},
      {"flat", -50, -50, 105, {-50, -49}, {-50, 105}},
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.What);
    EXPECT_EQ(TakenValueRange(r.DataMin, r.DataMax, r.DefaultYMax), r.Taken);
    EXPECT_EQ(UnzoomedValueRange(r.DataMin, r.DefaultYMax), r.Unzoomed);
  }

  PlugSpectrumType s = Burst(10, 64);
  // Every value is different and rises with both indexes, so the smallest is at [0][0] and the
  // largest at [9][63]: -1000 + 90 + 63 = -847.
  for (int m = 0; m < 10; ++m)
    for (int p = 0; p < 64; ++p) s.Scans[m][p] = -1000.0 + 10 * m + p;  // -1000 .. -847
  // A range narrower than the values: they lie on its edges.
  const TSurfaceGrid narrow = BuildSurface(s, 0, 63, 0, 9, false, false, -900, -950);
  // The two bounds were passed in reverse, -900 before -950, and come out in order.
  EXPECT_EQ(narrow.YMin, -950);
  EXPECT_EQ(narrow.YMax, -900);
  // The start values lie outside the clamped range on the far sides, so the first value replaces
  // both.
  double low = 0, high = -1e9;
  for (const auto& row : narrow.Y)
    for (double v : row) low = std::min(low, v), high = std::max(high, v);
  EXPECT_EQ(low, -950);
  EXPECT_EQ(high, -900);
  // The raw value here is -1000; it is lifted to the lower edge instead of being dropped.
  EXPECT_EQ(narrow.Y[0][0], -950);
  // The autoscale: from the smallest value to 20 % of the largest's size above it.
  const TSurfaceGrid scaled = BuildSurface(s, 0, 63, 0, 9, false, true, 0, 1);
  EXPECT_EQ(scaled.YMin, -1000);
  // The margin is a fifth of the size without its sign: -847 + 169.4 = -677.6. Multiplying by 1.2
  // would give -1016.4, below the data.
  EXPECT_DOUBLE_EQ(scaled.YMax, -847 + 0.2 * 847);
  EXPECT_EQ(scaled.Y[9][63], -847);

  // Zoom entries that are no number give the unzoomed range, down to the data's minimum.
  const TRanges zoomed = ZoomFromEntries({"", "", "", "", "", ""}, s, 70000, -1000);
  EXPECT_EQ(zoomed.YMin, -1000);
  EXPECT_EQ(zoomed.YMax, 70000);
  // A lower entry that can be read wins over the data's minimum of -1000, and its comma counts as
  // a decimal point.
  EXPECT_EQ(ZoomFromEntries({"", "", "", "", "-5,5", "20"}, s, 70000, -1000).YMin, -5.5);
}

// The surface's labels write a minus as the typographic minus, which stays visible as the labels shrink.
TEST(Spectrum3DSurface, AxisLabelsWriteTheirMinusSigns) {
  const struct {
    const char* Format;
    double Value;
    const char* Label;
  } labels[] = {
      {"%.0f", -200, "\u2212200"},
      {"%.0f", 200, "200"},
      {"%.1f", -0.5, "\u22120.5"},
      {"%.2e", -1.5e-5, "\u22121.50e\u221205"},
      {"%.0f", 0, "0"},
  };
  for (const auto& l : labels) EXPECT_EQ(SurfaceAxisLabel(l.Format, l.Value), l.Label) << l.Format << " " << l.Value;
}

TEST(Spectrum3DSurface, GridStepsTitlesAndTransposition) {
  PlugSpectrumType s;
  s.ScanCount = 1000;
  s.PixelCount = 2048;
  s.MeasConfig.m_StopPixel = 2047;
  s.Wavelength.resize(2048);
  for (int p = 0; p < 2048; ++p) s.Wavelength[p] = 200 + 0.5 * p;
  s.Scans.assign(1000, std::vector<double>(2048));
  // The value holds both indexes, as p stays below 10000: 300042 can only be measurement index 30
  // at pixel 42. A wrong step or a swapped axis therefore shows in a single comparison.
  for (int m = 0; m < 1000; ++m)
    for (int p = 0; p < 2048; ++p) s.Scans[m][p] = m * 10000.0 + p;
  const TSurfaceGrid g = BuildSurface(s, 0, 2047, 0, 999, false, false, -5, 1e7);
  // 2048 pixels and 1000 measurements are thinned to about a hundred lines each way: 2048 / 100
  // rounded up is 21, and 1000 / 100 is 10.
  EXPECT_EQ(g.PixelStep, 21);
  EXPECT_EQ(g.MeasStep, 10);
  EXPECT_EQ(g.BottomTitle, "Wavelength [nm] (1/21)");
  EXPECT_EQ(g.DepthTitle, "Measurement # (1/10)");
  EXPECT_EQ(g.BottomMin, 200);
  // The axis reaches the last pixel of the range, 2047 at 1223.5 nm, although the last column
  // drawn is pixel 97 * 21 = 2037.
  EXPECT_EQ(g.BottomMax, 200 + 0.5 * 2047);
  EXPECT_EQ(g.DepthMin, 1);
  EXPECT_EQ(g.DepthMax, 1000);
  EXPECT_LE(g.Columns.size(), 103u);
  EXPECT_LE(g.Rows.size(), 103u);
  EXPECT_EQ(g.Columns.size(), 98u);  // pixels 0, 21, ..., 2037
  EXPECT_EQ(g.Rows.size(), 100u);    // measurements 1, 11, ..., 991
  // Y is indexed by row, then column: row 3 is measurement index 3 * 10 and column 2 is pixel 2 *
  // 21.
  EXPECT_EQ(g.Y[3][2], 30 * 10000.0 + 42);
  EXPECT_EQ(g.YMin, -5);
  EXPECT_EQ(g.YMax, 1e7);

  const TSurfaceGrid t = BuildSurface(s, 0, 2047, 0, 999, true, true, 0, 1);
  EXPECT_EQ(t.BottomTitle, "Measurement # (1/10)");
  EXPECT_EQ(t.DepthTitle, "Wavelength [nm] (1/21)");
  EXPECT_EQ(t.BottomMin, 1);
  EXPECT_EQ(t.DepthMax, 200 + 0.5 * 2047);
  ASSERT_EQ(t.Rows.size(), g.Columns.size());
  EXPECT_EQ(t.Y[2][3], g.Y[3][2]);  // transposed
  EXPECT_EQ(t.YMin, 0);
  // The autoscale looks at the thinned values only, whose largest is at measurement index 990 and
  // pixel 2037, not at 999 and 2047.
  EXPECT_EQ(t.YMax, 1.2 * (990 * 10000.0 + 2037));

  // A single measurement has no second row to span a surface with, so the grid is empty.
  EXPECT_TRUE(BuildSurface(s, 0, 2047, 5, 5, false, true, 0, 1).Empty());

  // The overlays in the same axes.
  const auto course = PixelCourse(s, 42, 0, 999, false);
  // The course takes the same measurement step as the surface, which lets it lie on the surface's
  // rows: point 1 is index 10, shown as measurement 11.
  ASSERT_EQ(course.size(), 100u);
  EXPECT_EQ(course[1].X, 200 + 21);
  EXPECT_EQ(course[1].Y, 10 * 10000.0 + 42);
  EXPECT_EQ(course[1].Z, 11);
  const auto spectrum = MeasurementSpectrum(s, 7, 0, 2047, true);
  // With the axes swapped X holds the measurement number, index 7 being 8, and Z the wavelength.
  // Point 2 is pixel 42, so 200 + 0.5 * 42 = 221 nm.
  ASSERT_EQ(spectrum.size(), 98u);
  EXPECT_EQ(spectrum[2].X, 8);
  EXPECT_EQ(spectrum[2].Z, 200 + 21);
}

TEST(Spectrum3DTrace, StepAndPoints) {
  PlugSpectrumType s;
  s.ScanCount = 5000;
  s.Scans.assign(5000, std::vector<double>(4));
  for (int m = 0; m < 5000; ++m) s.Scans[m][2] = m;
  const TTrace t = BuildTrace(s, 2, 0, 4999);
  // 5000 measurements need a step of 3 while 2000 still fit with 1, as the check further down
  // shows. Indexes 0, 3, ..., 4998 make 1667 points.
  EXPECT_EQ(t.Step, 3);
  EXPECT_EQ(t.BottomTitle, "Measurement # (1/3)");
  ASSERT_EQ(t.X.size(), 1667u);
  // X carries the measurement number and Y the value, so index 3 appears as 4 and 3.
  EXPECT_EQ(t.X[1], 4);
  EXPECT_EQ(t.Y[1], 3);
  EXPECT_EQ(BuildTrace(s, 2, 0, 1999).Step, 1);
  EXPECT_TRUE(BuildTrace(s, 9, 0, 10).X.empty());  // the pixel is not in the scans
}

TEST(Spectrum3DZoom, EntriesPixelsAndScrolling) {
  PlugSpectrumType s = Burst(20, 64);
  // The burst has pixels 0..63, but only 2..60 are measured; the limits below come from this
  // range.
  s.MeasConfig.m_StartPixel = 2;
  s.MeasConfig.m_StopPixel = 60;
  // Below the first wavelength the result is pixel 0, not the start pixel 2, while above it ends
  // at the stop pixel 60. The zoom functions raise the lower end to 2 themselves.
  EXPECT_EQ(PixelOfWavelength(s, 300), 0);
  EXPECT_EQ(PixelOfWavelength(s, 350), 0);
  EXPECT_DOUBLE_EQ(PixelOfWavelength(s, 405), 5.5);
  EXPECT_EQ(PixelOfWavelength(s, 950), 60);
  EXPECT_EQ(PixelOfWavelength(s, 5000), 60);

  // Entries widen outwards to whole pixels: 405.5 nm is 5.55 and becomes 5, 500.2 nm is 15.02 and
  // becomes 16. Measurements are typed from 1 and stored from 0. Equal numbers 19 and 19 are
  // widened to indexes 18..19, an upper wavelength below the lower one falls back to pixel 60, and
  // 945 nm, pixel 59, lies above 60 - 2 and falls back to 2.
  struct {
    TZoomEntries In;
    TRanges Out;
  } cases[] = {
      {{"405,5", "500.2", "3", "10", "1,5", "900"}, {5, 16, 2, 9, 1.5, 900}},
      {{"", "", "", "", "", ""}, {2, 60, 0, 19, 0, 105}},
      {{"x", "y", "0", "25", "a", "b"}, {2, 60, 0, 19, 0, 105}},  // measurement 0 or below: the first
      {{"360", "400", "-4", "5", "-10", "10"}, {2, 5, 0, 4, -10, 10}},
      {{"945", "950", "19", "19", "0", "1"}, {2, 60, 18, 19, 0, 1}},  // a pixel above last - 2
      {{"500", "450", "2.5", "8", "0", "1"}, {15, 60, 0, 19, 0, 1}},  // not whole: the whole range
  };
  for (const auto& c : cases) {
    const TRanges r = ZoomFromEntries(c.In, s, 105);
    EXPECT_EQ(r, c.Out) << c.In.LowWav << " " << c.In.UpWav << " " << c.In.LowMeas << " -> " << r.FirstPixel << ","
                        << r.LastPixel << "," << r.FirstMeas << "," << r.LastMeas << "," << r.YMin << "," << r.YMax;
  }

  // A rubber band on a 2D chart: wavelengths to pixels, measurement numbers (1-based) to indexes.
  struct {
    TChartSpans In;
    // Decides how a fractional last pixel is rounded: 497 nm is 14.7, so the first two rows differ
    // only in 14 against 15.
    bool CeilLast;
    TRanges Out;
  } spans[] = {
      {{405, 497, 3.4, 10.6, 1, 900}, false, {5, 14, 2, 10, 1, 900}},
      {{405, 497, 3.4, 10.6, 1, 900}, true, {5, 15, 2, 10, 1, 900}},
      {{300, 2000, 0.6, 40, 0, 1}, false, {2, 60, 0, 19, 0, 1}},   // beyond both ends
      {{500, 480, 19.6, 20, 0, 1}, false, {15, 60, 0, 19, 0, 1}},  // reversed, and a first measurement too near the end
  };
  for (const auto& c : spans) {
    const TRanges r = ZoomFromCharts(s, c.In, c.CeilLast);
    EXPECT_EQ(r, c.Out) << c.In.WavMin << ".." << c.In.WavMax << " -> " << r.FirstPixel << "," << r.LastPixel << ","
                        << r.FirstMeas << "," << r.LastMeas;
  }

  // The 3D chart in its panel: 16:10, as large as fits, centred across.
  EXPECT_EQ(ChartBoxInPanel(1000, 500, 0), (TBox{100, 0, 800, 500}));
  EXPECT_EQ(ChartBoxInPanel(600, 800, 0), (TBox{0, 0, 600, 375}));
  // 700 / 1.6 = 437.5, rounded to 438; the full height of 500 would need a width of 800.
  EXPECT_EQ(ChartBoxInPanel(700, 500, 0), (TBox{0, 0, 700, 438}));  // wide, yet not wide enough for the height
  // The third argument is kept free at the top: 520 - 20 leaves 500, hence a width of 800 and 50
  // on either side.
  EXPECT_EQ(ChartBoxInPanel(900, 520, 20), (TBox{50, 20, 800, 500}));
  EXPECT_EQ(ChartBoxInPanel(0, 0, 0), (TBox{0, 0, 0, 0}));

  EXPECT_EQ(ReadEntry(" 1,25 "), 1.25);
  EXPECT_FALSE(ReadEntry("1.2.3").has_value());
  EXPECT_EQ(ScrollTo(5, TScroll::LineUp, 0, 0, 20), 4);
  EXPECT_EQ(ScrollTo(0, TScroll::LineUp, 0, 0, 20), 0);
  // A page is ten lines. A step past the end is refused, not shortened: 15 + 10 exceeds 20, so the
  // position stays at 15. A thumb position is clamped instead, 99 giving 20.
  EXPECT_EQ(ScrollTo(15, TScroll::PageDown, 0, 0, 20), 15);  // would leave the range
  EXPECT_EQ(ScrollTo(5, TScroll::PageDown, 0, 0, 20), 15);
  EXPECT_EQ(ScrollTo(5, TScroll::Thumb, 99, 0, 20), 20);
  EXPECT_EQ(ScrollTo(5, TScroll::Top, 0, 3, 20), 3);
  EXPECT_EQ(ScrollTo(5, TScroll::Bottom, 0, 3, 20), 20);
}

TEST(Spectrum3DFiles, SortSerialsLayoutsAndNames) {
  // The second member is the file's time; two are equal so that the tie rule is exercised.
  std::vector<TFileEntry> files{{"/d/c.raw8", 5}, {"/d/a.raw8", 7}, {"/d/b.raw8", 5}};
  SortFiles(files, 1);
  EXPECT_EQ(files[0].Path, "/d/b.raw8");  // equal times by path
  EXPECT_EQ(files[1].Path, "/d/c.raw8");
  EXPECT_EQ(files[2].Path, "/d/a.raw8");
  SortFiles(files, 0);
  EXPECT_EQ(files[0].Path, "/d/a.raw8");

  lumetra8::test::TempDir dir;
  lumetra8::test::WriteBytes(dir.path() / "a.raw8", "x");
  EXPECT_FALSE(FirstMissingFile({{dir.path() / "a.raw8", 0}}).has_value());
  // The first file exists, so the answer must be the path of the missing one and not just the head
  // of the list.
  EXPECT_EQ(FirstMissingFile({{dir.path() / "a.raw8", 0}, {dir.path() / "gone.raw8", 0}}), dir.path() / "gone.raw8");

  EXPECT_EQ(SerialQuestion({"AAA", "BBB"}), "Select which Serial Number to use (1..2)\r\r1:  AAA\r2:  BBB\r");
  // The answer counts from 1 and the result from 0. Whatever is no whole number within the list
  // gives index 0, the first serial.
  EXPECT_EQ(ChosenSerial("2", 2), 1);
  for (const char* answer : {"0", "3", "x", "", "1.5", "-1"}) EXPECT_EQ(ChosenSerial(answer, 2), 0) << answer;

  // The first file sets the layout; the result lists the indexes of those that differ from it in
  // any of the three numbers.
  EXPECT_EQ(FilesOfOtherLayout({{0, 2047, 2048}, {0, 2047, 2048}, {1, 2047, 2048}, {0, 1023, 1024}}),
            (std::vector<int>{2, 3}));

  // A trailing number after an underscore gives way to the serial, other endings such as "_abc"
  // are kept before it. An extension other than .txt stays, in capitals, with .TXT behind it.
  EXPECT_EQ(AsciiExportName("/x/spectrum_run_1.txt", "1234567890"), fs::path("/x/spectrum_1234567890.TXT"));
  EXPECT_EQ(AsciiExportName("/x/data_abc.txt", "1234567890"), fs::path("/x/data_abc_1234567890.TXT"));
  EXPECT_EQ(AsciiExportName("/x/data.csv", "1234567890"), fs::path("/x/data_1234567890.CSV.TXT"));

  // The five-digit number is cut off, so picking one file of a series names the whole series.
  EXPECT_EQ(SeparateFileBase("/x/run00007.raw8"), fs::path("/x/run"));
  EXPECT_EQ(SeparateFileBase("/x/run.raw8"), fs::path("/x/run"));
  // The index counts from 0 and the number in the name from 1, so index 41 is 00042.
  EXPECT_EQ(SeparateFileName("/x/run", 0, 0), fs::path("/x/run00001.raw8"));
  EXPECT_EQ(SeparateFileName("/x/run", 41, 0), fs::path("/x/run00042.raw8"));
  // Each mode's files under its measurement type's extension.
  const char* const extensions[] = {".raw8", ".rwd8", ".abs8", ".trm8", ".irr8", ".rfl8", ".rir8"};
  for (int mode = 0; mode < kMeasureModes; ++mode)
    EXPECT_EQ(SeparateFileName("/x/run", 2, mode), fs::path(std::string("/x/run00003") + extensions[mode])) << mode;
  EXPECT_EQ(SeparateFilesFilter(0, 0), "Scope files (*00001.raw8 *00001.RAW8)");
  EXPECT_EQ(SeparateFilesFilter(2, 41), "Absorbance files (*00042.abs8 *00042.ABS8)");
  EXPECT_EQ(SeparateFilesFilter(6, 0), "Relative irradiance files (*00001.rir8 *00001.RIR8)");
  lumetra8::test::WriteBytes(dir.path() / "run00002.raw8", "x");
  lumetra8::test::WriteBytes(dir.path() / "run00004.raw8", "x");
  lumetra8::test::WriteBytes(dir.path() / "run00003.abs8", "x");
  // Indexes 0..3 stand for 00001..00004. Only names with the mode's own extension count, so
  // run00003.abs8 is left to the mode 2 call.
  EXPECT_EQ(ExistingSeparateFiles(dir.path() / "run", 0, 3, 0),
            (std::vector<fs::path>{dir.path() / "run00002.raw8", dir.path() / "run00004.raw8"}));
  EXPECT_EQ(ExistingSeparateFiles(dir.path() / "run", 0, 3, 2), (std::vector<fs::path>{dir.path() / "run00003.abs8"}));

  // The typed comment with the elapsed time beside it; the time fits whatever was typed.
  struct TComment {
    std::string typed;
    uint32_t stamps;
    std::string file;
  };
  // The longest comment allowed. The suffix " (elapsed 0.01 ms)" takes 18 characters, so the typed
  // text is cut to 129 - 18 = 111 and the time stays whole.
  const std::string full(129, 'c');
  for (const TComment& c : {TComment{"", 0, "elapsed 0.00 ms"}, TComment{"run", 250, "run (elapsed 2.50 ms)"},
                            TComment{"run", 4294967295u, "run (elapsed 42949672.95 ms)"},
                            TComment{full, 1, std::string(111, 'c') + " (elapsed 0.01 ms)"}}) {
    EXPECT_EQ(SeparateFileComment(c.typed, c.stamps), c.file) << c.typed;
    EXPECT_LE(SeparateFileComment(c.typed, c.stamps).size(), 129u);
  }
  EXPECT_TRUE(SaveNeedsWarning(0, 2500));   // measurements 1..2501
  EXPECT_FALSE(SaveNeedsWarning(0, 2499));  // 1..2500
}

}  // namespace
}  // namespace lumetra8::spectrum3d
