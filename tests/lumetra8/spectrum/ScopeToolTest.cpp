// Peak, valley and FWHM searches: against SciPy's peak widths, the Gaussian's own width and the edge
// cases of a search.
#include <gtest/gtest.h>

#include <cmath>

#include "spectrum/ScopeTool.h"
#include "spectrum/SeriesList.h"
#include "SpectrumTestSupport.h"

namespace lumetra8::test {
namespace {

// Only the arrays of the drawn range exist, so a read outside it shows under AddressSanitizer.
struct TCurve {
  std::vector<double> x, y;
  TCurveView View() const { return {x, y, 0, int(x.size())}; }
};

TCurve GaussianCurve(int pixels, double centre, double sigma, double height, double base = 0) {
  TCurve c;
  c.x = Wavelengths(pixels);
  for (double w : c.x) c.y.push_back(base + Gaussian(w, centre, sigma, height));
  return c;
}

double InterpolateX(const std::vector<double>& x, double index) {
  const auto i = size_t(std::floor(index));
  if (i + 1 >= x.size()) return x.back();
  return x[i] + (index - double(i)) * (x[i + 1] - x[i]);
}

TEST(ScopeTool, FwhmOfAGaussianAgreesWithSciPyAndTheory) {
  TempDir dir;
  const double sigma = 9.5;
  const auto c = GaussianCurve(2048, 612.3, sigma, 41000);
  const auto r = TScopeTool::MeasureFwhm(c.View(), 600, false);
  ASSERT_TRUE(r.Peak.Found);
  EXPECT_NEAR(r.Peak.PeakX, 612.3, 0.5);

  std::vector<double> input = {double(c.y.size()), double(r.Peak.PeakIndex)};
  input.insert(input.end(), c.y.begin(), c.y.end());
  const auto sci = RunPython(
      "from scipy.signal import peak_widths\n"
      "n = int(d[0]); p = int(d[1]); y = d[2:2 + n]\n"
      "w, h, l, r = peak_widths(y, [p], rel_height=0.5)\n"
      "np.array([l[0], r[0]], dtype='<f8').tofile(sys.argv[2])",
      input, dir.path());
  ASSERT_EQ(sci.size(), 2u) << "python3 with scipy did not answer";
  EXPECT_NEAR(r.LeftX, InterpolateX(c.x, sci[0]), 1e-6);
  EXPECT_NEAR(r.RightX, InterpolateX(c.x, sci[1]), 1e-6);
  EXPECT_NEAR(r.Width, 2 * std::sqrt(2 * std::log(2.0)) * sigma, 0.01 * sigma);
}

TEST(ScopeTool, PeakSearchCases) {
  TCurve rising;
  rising.x = Wavelengths(50);
  for (int i = 0; i < 50; ++i) rising.y.push_back(10.0 * i);
  TCurve flat = rising;
  for (int i = 20; i < 30; ++i) flat.y[i] = 500;
  for (int i = 30; i < 50; ++i) flat.y[i] = 500.0 - 10 * (i - 29);
  TCurve falling = rising;
  for (int i = 0; i < 50; ++i) falling.y[i] = 100.0 * std::exp(-(i - 45) * (i - 45) / 8.0);
  TCurve valley = GaussianCurve(200, 250, 4, -300, 1000);

  struct TCase {
    const char* what;
    const TCurve& curve;
    int startIndex;
    bool peakMode;
    bool found;
    int peakIndex;
  } cases[] = {
      {"rising slope walks off the end", rising, 10, true, false, 49},
      {"start on the last index of a rise", rising, 49, true, false, 49},
      {"flat top ends at once", flat, 24, true, true, 24},
      {"start on the last index, peak below", falling, 49, true, true, 45},
      {"valley", valley, 60, false, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = TScopeTool::FindPeak(c.curve.View(), c.curve.x[c.startIndex], c.peakMode, false);
    EXPECT_EQ(r.Found, c.found);
    if (c.peakIndex >= 0) {
      EXPECT_EQ(r.PeakIndex, c.peakIndex);
    }
  }
  // The valley lies where the curve is lowest.
  const auto v = TScopeTool::FindPeak(valley.View(), valley.x[60], false, false);
  EXPECT_EQ(valley.y[v.PeakIndex], *std::min_element(valley.y.begin(), valley.y.end()));
  EXPECT_NEAR(v.PeakX, 250, 0.5);

  // A start outside the curve is not found and names no index.
  const auto outside = TScopeTool::FindPeak(rising.View(), 50, true, false);
  EXPECT_FALSE(outside.Found);
  EXPECT_EQ(outside.PeakIndex, -1);
  // Nothing is found in a range that lies outside the arrays.
  const auto empty = TScopeTool::FindPeak({rising.x, rising.y, 60, 5}, rising.x[10], true, false);
  EXPECT_FALSE(empty.Found);
}

TEST(ScopeTool, FwhmEdgeCases) {
  // Not found: width 0, whatever the last index of the walk was.
  TCurve rising;
  rising.x = Wavelengths(50);
  for (int i = 0; i < 50; ++i) rising.y.push_back(10.0 * i + 1);
  const auto notFound = TScopeTool::MeasureFwhm(rising.View(), rising.x[5], false);
  EXPECT_FALSE(notFound.Peak.Found);
  EXPECT_EQ(notFound.Width, 0);

  // A peak whose left flank is cut by the start of the range: -1.
  auto cut = GaussianCurve(400, 300, 20, 1000);
  const TCurveView cutView{cut.x, cut.y, 180, 220};
  ASSERT_LT(cut.y[180], 1000);
  ASSERT_GT(cut.y[180], 500);
  const auto left = TScopeTool::MeasureFwhm(cutView, 320, false);
  ASSERT_TRUE(left.Peak.Found);
  EXPECT_EQ(left.Width, -1);
  EXPECT_EQ(left.LeftX, 0);
  EXPECT_GT(left.RightX, 300);

  // On a wavenumber axis the half points are exchanged: LeftX < RightX, both in cm^-1.
  const auto g = GaussianCurve(2048, 650, 6, 5000);
  const auto nm = TScopeTool::MeasureFwhm(g.View(), 648, false);
  const auto cm = TScopeTool::MeasureFwhm(g.View(), 1e7 / 648, true);
  ASSERT_TRUE(cm.Peak.Found);
  EXPECT_LT(cm.LeftX, cm.RightX);
  EXPECT_NEAR(cm.LeftX, 1e7 / nm.RightX, 1e-6);
  EXPECT_NEAR(cm.RightX, 1e7 / nm.LeftX, 1e-6);
  EXPECT_NEAR(cm.Width, cm.RightX - cm.LeftX, 1e-9);
  EXPECT_NEAR(cm.Peak.PeakX, 1e7 / nm.Peak.PeakX, 1e-6);
}

// A wavenumber peak and band on a spline-resampled parent give what the pixel curve gives.
TEST(ScopeTool, WavenumberMarkersOnASplinedParent) {
  TProfile profile;
  TSeriesList list(nullptr);
  const auto record = MakeRecord(
      2048, 0, 2047, [](double w) { return Gaussian(w, 701.7, 8, 30000) + 500; }, "SER1", "A");
  TFileSeriesOptions file;
  file.FileName = "/data/a.Raw8";
  file.WavenumberAxis = true;
  const int32_t parent = list.AddFileSeries(record, file);
  ASSERT_GE(parent, 0);
  const int32_t peak = list.AddPeakMarker({parent, true, float(1e7 / 690), false, 0});
  const int32_t band = list.AddIntegralMarker({parent, true, 1e7 / 720, 1e7 / 685, 2.0});
  const int32_t fwhm = list.AddFwhmMarker({parent, false, float(1e7 / 705), 0});
  for (int32_t id : {peak, band, fwhm}) list.FindSeries(id)->WavenumberAxis = true;

  struct TValues {
    double peakX, integral, width;
    int count;
  };
  const auto measure = [&] {
    double xMin = 1, xMax = 0;
    list.MarkChanged(list.FindSeries(parent));
    list.RefreshSeries(xMin, xMax);
    TSeriesListLock lock(list);
    EXPECT_TRUE(list.FindSeries(peak)->Found);
    return TValues{list.FindSeries(peak)->PeakX, list.FindSeries(band)->Value, list.FindSeries(fwhm)->Width,
                   list.FindSeries(parent)->Count};
  };
  const TValues plain = measure();
  list.SetAllSplined(true);
  const TValues splined = measure();
  EXPECT_GT(splined.count, plain.count);  // the parent really is the spline now
  // Within one pixel step (about 8 cm^-1 here) of each other and of the true centre.
  EXPECT_NEAR(splined.peakX, plain.peakX, 8);
  EXPECT_NEAR(splined.peakX, 1e7 / 701.7, 5);
  EXPECT_NEAR(plain.peakX, 1e7 / 701.7, 8);
  EXPECT_NEAR(splined.integral, plain.integral, 1e-3 * std::fabs(plain.integral));
  EXPECT_GT(plain.integral, 0);
  EXPECT_NEAR(splined.width, plain.width, 0.01 * plain.width);
}

}  // namespace
}  // namespace lumetra8::test
