// The FWHM peak table headless: peaks, widths and centroids of known Gaussians against their analytic
// values and SciPy's peak widths, the entries that make no row, the cells, the ".fwm" bytes and the
// worker's mailbox.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "SharedSource/PixelMath.h"
#include "apps/fwhm/FwhmCalc.h"
#include "lumetra8/SharedSource/TempDir.h"
#include "lumetra8/spectrum/SpectrumTestSupport.h"
#include "support/WaitUntil.h"

namespace lumetra8::fwhm {
namespace {

struct TGauss {
  double Centre, Sigma, Height;
};

constexpr std::array<double, 5> kCubic{350.0, 0.35, -1e-5, 2e-9, 0.0};

double Lambda(double pixel) { return kCubic[0] + pixel * (kCubic[1] + pixel * (kCubic[2] + pixel * kCubic[3])); }

PlugSpectrumType GaussSpectrum(const std::vector<TGauss>& peaks, int pixels = 2048) {
  PlugSpectrumType s;
  s.ScanCount = 1;
  s.PixelCount = pixels;
  s.MeasConfig.m_StartPixel = 0;
  s.MeasConfig.m_StopPixel = static_cast<uint16_t>(pixels - 1);
  s.WavelengthCoefficients = kCubic;
  s.Wavelength.resize(pixels);
  s.Scans.assign(1, std::vector<double>(pixels, 0.0));
  s.TimeStamps = {0};
  for (int p = 0; p < pixels; ++p) {
    s.Wavelength[p] = Lambda(p);
    for (const TGauss& g : peaks) {
      const double u = (p - g.Centre) / g.Sigma;
      s.Scans[0][p] += g.Height * std::exp(-0.5 * u * u);
    }
  }
  return s;
}

const std::vector<TGauss> kThree{{400, 3, 30000}, {1000, 5, 20000}, {1600.25, 8, 10000}};

TEST(FwhmPeaks, ThreeGaussiansAgainstAnalyticAndScipy) {
  const PlugSpectrumType s = GaussSpectrum(kThree);
  const std::vector<TFwhmResult> results = SearchPeaks(s, 10);
  ASSERT_EQ(results.size(), 3u);

  // SciPy: peak positions, then the widths at half prominence mapped through the calibration.
  lumetra8::test::TempDir dir;
  std::vector<double> input(s.Scans[0]);
  const std::vector<double> scipy = lumetra8::test::RunPython(
      "from scipy.signal import find_peaks, peak_widths\n"
      "c = [350.0, 0.35, -1e-5, 2e-9]\n"
      "lam = lambda x: c[0] + x * (c[1] + x * (c[2] + x * c[3]))\n"
      "p, _ = find_peaks(d, prominence=100)\n"
      "w = peak_widths(d, p, rel_height=0.5)\n"
      "p = sorted(range(len(p)), key=lambda i: -d[p[i]])\n"
      "out = [lam(w[3][i]) - lam(w[2][i]) for i in p]\n"
      "np.array(out, dtype='<f8').tofile(sys.argv[2])\n",
      input, dir.path());
  ASSERT_EQ(scipy.size(), 3u);

  for (size_t k = 0; k < 3; ++k) {
    const TGauss& g = kThree[k];
    const double half = std::sqrt(2 * std::log(2.0)) * g.Sigma;
    const double analytic = Lambda(g.Centre + half) - Lambda(g.Centre - half);
    SCOPED_TRACE(k);
    EXPECT_NEAR(results[k].PeakWavelength, Lambda(g.Centre), 0.01);
    EXPECT_NEAR(results[k].Intensity, g.Height, g.Height * 1e-3);
    ASSERT_TRUE(results[k].Fwhm.has_value());
    EXPECT_NEAR(*results[k].Fwhm, analytic, analytic * 0.01);
    EXPECT_NEAR(*results[k].Fwhm, scipy[k], scipy[k] * 0.01);
    ASSERT_TRUE(results[k].Centroid.has_value());
    // A symmetric peak's centroid lies at its top, up to the calibration's skew (far below 0.01 nm).
    EXPECT_NEAR(*results[k].Centroid, Lambda(g.Centre), 0.01);
  }
}

TEST(FwhmPeaks, CutFlankLeavesWidthAndCentroidEmpty) {
  // The last peak's right flank ends at the detector's last pixel, above half its height.
  std::vector<TGauss> peaks = kThree;
  peaks.push_back({2045, 8, 5000});
  const std::vector<TFwhmResult> results = SearchPeaks(GaussSpectrum(peaks), 10);
  ASSERT_EQ(results.size(), 4u);
  for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(results[k].Fwhm && results[k].Centroid) << k;
  EXPECT_NEAR(results[3].PeakWavelength, Lambda(2045), 0.05);
  EXPECT_NEAR(results[3].Intensity, 5000, 5);
  EXPECT_FALSE(results[3].Fwhm.has_value()) << *results[3].Fwhm;
  EXPECT_FALSE(results[3].Centroid.has_value());
  EXPECT_EQ(ResultCells(results[3])[2], "   N.A.");
  EXPECT_EQ(ResultCells(results[3])[3], "");
}

// A peak of 3.956 nm FWHM (σ 5 pixels at pixel 1000, half maximum 5.89 pixels either side of the top)
// with the start or stop pixel at some distance left or right of its top: the pixels before the start
// pixel and past the stop pixel are zeros, as the device leaves them, and the fall into them is no
// half-maximum crossing. The top and height stay known either way.
TEST(FwhmPeaks, AWidthNeedsBothCrossingsInsideTheSearchedPixels) {
  const TGauss g{1000, 5, 20000};
  const double half = std::sqrt(2 * std::log(2.0)) * g.Sigma;
  const double analytic = Lambda(g.Centre + half) - Lambda(g.Centre - half);
  const struct {
    int StartBeforeTop;  // 0: the start pixel is pixel 0
    int StopAfterTop;    // 0: the stop pixel is the last one
    bool HasWidth;
  } cases[] = {
      // The stop side.
      {0, 1, false},
      {0, 3, false},
      {0, 5, false},
      {0, 7, true},
      {0, 20, true},
      // The start side.
      {1, 0, false},
      {3, 0, false},
      {5, 0, false},
      {7, 0, true},
      {20, 0, true},
      // Both.
      {7, 7, true},
      {5, 7, false},
      {7, 5, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "start pixel " << k.StartBeforeTop << " left of the top, stop pixel "
                                    << k.StopAfterTop << " right of it");
    PlugSpectrumType s = GaussSpectrum({g});
    if (k.StartBeforeTop > 0) {
      s.MeasConfig.m_StartPixel = static_cast<uint16_t>(g.Centre - k.StartBeforeTop);
      std::fill(s.Scans[0].begin(), s.Scans[0].begin() + s.MeasConfig.m_StartPixel, 0.0);
    }
    if (k.StopAfterTop > 0) s.MeasConfig.m_StopPixel = static_cast<uint16_t>(g.Centre + k.StopAfterTop);
    const std::vector<TFwhmResult> results = SearchPeaks(s, 10);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NEAR(results[0].PeakWavelength, Lambda(g.Centre), 0.05);
    EXPECT_NEAR(results[0].Intensity, g.Height, g.Height * 1e-3);
    // Every case is looked at, so that a failure names each wrong row.
    EXPECT_EQ(results[0].Fwhm.has_value(), k.HasWidth) << results[0].Fwhm.value_or(0) << " nm";
    if (results[0].Fwhm.has_value() != k.HasWidth) continue;
    if (k.HasWidth) {
      EXPECT_NEAR(*results[0].Fwhm, analytic, analytic * 0.01);
      EXPECT_TRUE(results[0].Centroid.has_value());
    } else {
      EXPECT_FALSE(results[0].Centroid.has_value());
      EXPECT_EQ(ResultCells(results[0])[2], "   N.A.");
    }
  }
}

// A peak at 627.25 nm over a dark offset, with and without noise: its centroid is that of the peak
// alone, λ(c) + λ''(c) σ² / 2 for a Gaussian of σ pixels at pixel c under the cubic calibration.
TEST(FwhmPeaks, CentroidIgnoresTheDarkOffsetAndNoise) {
  // The pixel of 627.25 nm, by bisection.
  double low = 0, high = 2047;
  for (int i = 0; i < 100; ++i) (Lambda((low + high) / 2) < 627.25 ? low : high) = (low + high) / 2;
  const double centre = (low + high) / 2;
  const double sigma = 6;
  const double slope2 = 2 * kCubic[2] + 6 * kCubic[3] * centre;
  const double analytic = Lambda(centre) + slope2 * sigma * sigma / 2;
  const struct {
    double Offset, Noise, Tolerance;
  } cases[] = {{0, 0, 0.01}, {10, 0, 0.01}, {1000, 0, 0.01}, {10, 3, 0.1}, {1000, 3, 0.1}, {1000, 30, 0.1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << k.Offset << " noise " << k.Noise);
    PlugSpectrumType s = GaussSpectrum({{centre, sigma, 20000}});
    std::mt19937 random(59);
    std::normal_distribution<double> noise(0, k.Noise > 0 ? k.Noise : 1);
    for (double& v : s.Scans[0]) v += k.Offset + (k.Noise > 0 ? noise(random) : 0);
    const std::vector<TFwhmResult> results = SearchPeaks(s, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NEAR(results[0].PeakWavelength, 627.25, 0.05);
    ASSERT_TRUE(results[0].Centroid.has_value());
    EXPECT_NEAR(*results[0].Centroid, analytic, k.Tolerance);
  }
}

// A sloping background under the peak is taken away with the offset.
TEST(FwhmPeaks, CentroidIgnoresASlopingBackground) {
  const TGauss g{1000, 5, 20000};
  PlugSpectrumType s = GaussSpectrum({g});
  for (size_t p = 0; p < s.Scans[0].size(); ++p) s.Scans[0][p] += 2000 - 0.5 * double(p);
  const std::vector<TFwhmResult> results = SearchPeaks(s, 1);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].Centroid.has_value());
  const double slope2 = 2 * kCubic[2] + 6 * kCubic[3] * g.Centre;
  EXPECT_NEAR(*results[0].Centroid, Lambda(g.Centre) + slope2 * g.Sigma * g.Sigma / 2, 0.05);
}

TEST(FwhmPeaks, EntriesWithoutHalfMaximumMakeNoRow) {
  struct {
    float Quality, Left, Right;
    bool Counts;
  } cases[] = {{5, 10.5f, 14.5f, true},    {5, 0, 14.5f, false},        {5, 10.5f, 0, false},
               {5, 0.0005f, 14.5f, false}, {1.0f, 10.5f, 14.5f, false}, {0, 0, 0, false}};
  for (const auto& c : cases) {
    evalcore::TPeakRecord e{};
    e.Quality = c.Quality;
    e.LeftHalfMax = c.Left;
    e.RightHalfMax = c.Right;
    EXPECT_EQ(CountsAsPeak(e), c.Counts) << c.Quality << " " << c.Left << " " << c.Right;
  }
}

TEST(FwhmPeaks, LimitsAndEmptySpectra) {
  const PlugSpectrumType s = GaussSpectrum(kThree);
  EXPECT_TRUE(SearchPeaks(s, 0).empty());
  EXPECT_EQ(SearchPeaks(s, 2).size(), 2u);
  EXPECT_TRUE(SearchPeaks(PlugSpectrumType{}, 10).empty());
  PlugSpectrumType noScan = s;
  noScan.ScanCount = 0;
  EXPECT_TRUE(SearchPeaks(noScan, 10).empty());
  PlugSpectrumType stopZero = s;
  stopZero.MeasConfig.m_StopPixel = 0;
  EXPECT_TRUE(SearchPeaks(stopZero, 10).empty());
  PlugSpectrumType startPastStop = s;
  startPastStop.MeasConfig.m_StartPixel = 2047;
  startPastStop.MeasConfig.m_StopPixel = 1700;
  EXPECT_TRUE(SearchPeaks(startPastStop, 10).empty());
}

TEST(FwhmPeaks, StopPixelBeyondBuffersAndScan) {
  // A stop pixel of 5000 over a 5001-pixel scan reads pixels 0..4095 only; over a shorter scan only
  // the scan (the sanitizer build watches both).
  PlugSpectrumType wide = GaussSpectrum({{3000, 5, 20000}}, 5001);
  wide.MeasConfig.m_StopPixel = 5000;
  std::vector<TFwhmResult> results = SearchPeaks(wide, 10);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NEAR(results[0].PeakWavelength, Lambda(3000), 0.01);
  PlugSpectrumType shortScan = GaussSpectrum({{300, 5, 20000}}, 1000);
  shortScan.MeasConfig.m_StopPixel = 5000;
  results = SearchPeaks(shortScan, 10);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NEAR(results[0].PeakWavelength, Lambda(300), 0.01);
}

TEST(FwhmTable, CellsAndFileBytes) {
  const TFwhmResult a{512.25f, 30000.06f, 1.5f, 512.2512};
  const TFwhmResult b{7.0f, 12.0f, 0.125f, std::nullopt};
  const TFwhmResult c{799.5f, 9000.0f, std::nullopt, std::nullopt};
  EXPECT_EQ(ResultCells(a), (std::array<std::string, 4>{"512.250", "30000.1", "  1.500", "512.251"}));
  EXPECT_EQ(ResultCells(b), (std::array<std::string, 4>{"  7.000", "   12.0", "  0.125", ""}));
  EXPECT_EQ(ResultCells(c), (std::array<std::string, 4>{"799.500", " 9000.0", "   N.A.", ""}));
  const std::vector<std::array<std::string, 4>> rows{
      ResultCells(a), ResultCells(b), ResultCells(c), {"", "x", "y", "z"}, ResultCells(a)};
  // Rows up to the first with an empty first cell; five spaces between cells; CR LF.
  EXPECT_EQ(FwmText(rows),
            "512.250     30000.1       1.500     512.251\r\n"
            "  7.000        12.0       0.125     \r\n"
            "799.500      9000.0        N.A.     \r\n");
  lumetra8::test::TempDir dir;
  const auto file = dir.path() / "Master.fwm";
  lumetra8::test::WriteBytes(file, "old contents");
  std::string error;
  ASSERT_TRUE(WriteFwmFile(file, FwmText(rows), error)) << error;
  EXPECT_EQ(lumetra8::test::ReadBytes(file), FwmText(rows));
  // A folder that does not exist: an error, and nothing half-written anywhere.
  EXPECT_FALSE(WriteFwmFile(dir.path() / "missing" / "x.fwm", "x", error));
  EXPECT_FALSE(error.empty());
}

TEST(FwhmTable, FileNames) {
  EXPECT_EQ(ProposedFwmName("Master"), "Master.fwm");
  EXPECT_EQ(ProposedFwmName("a/b"), "a_b.fwm");
  EXPECT_EQ(ChosenFwmName("/d/peaks"), "/d/peaks.fwm");
  EXPECT_EQ(ChosenFwmName("/d/peaks.txt"), "/d/peaks.txt");
  EXPECT_EQ(ChosenFwmName("/d.x/peaks"), "/d.x/peaks.fwm");
}

TEST(FwhmWorker, SearchesOncePerStartForItsDevice) {
  TCalcFwhm calc;
  EXPECT_FALSE(calc.Start(10));  // no device
  auto device = std::make_shared<TDevice>(TDeviceListEntry{});
  device->StoreSpectrum(GaussSpectrum(kThree));
  calc.SetDevice(device);
  ASSERT_TRUE(calc.Start(2));
  std::optional<std::vector<TFwhmResult>> results;
  ASSERT_TRUE(support::WaitUntil([&] { return (results = calc.TakeResults()).has_value(); }));
  EXPECT_EQ(results->size(), 2u);
  EXPECT_FALSE(calc.TakeResults().has_value());  // taken once
  calc.Stop();
  EXPECT_FALSE(calc.Start(2));
}

}  // namespace
}  // namespace lumetra8::fwhm
