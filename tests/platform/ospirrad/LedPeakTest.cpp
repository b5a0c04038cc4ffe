// LED parameters on the spectral locus, the peak against numpy and scipy, and every routine on four
// threads at once.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <thread>

#include "OspirradTestSupport.h"
#include "cie/CieTables.h"
#include "oracle/ColourOracle.h"
#include "support/TempFolder.h"

namespace ospirrad {
namespace {

// Checks Color_GetLedParamFromxy and Radio_GetPeak with inputs whose answers are known beforehand,
// then runs the library's routines from four threads. The colour tests take points of the spectral
// locus from LocusPoint, mix them with the white point E and expect the wavelength and purity
// back. The peak tests build a block, collect the results through PeakOf and compare them with
// closed formulas and with PythonPeak. The thread test flattens the results of one spectrum into a
// vector with Everything, so that two runs can be compared element by element. kE is both the x
// and the y of E.
constexpr double kE = 1.0 / 3.0;

// The 2 deg functions at 1 nm; nullptr, with a failure naming the missing file, without the package.
const cie::TColourMatching* Cmf() {
  // ADD_FAILURE does not leave the test, so each caller asserts the pointer before LocusPoint or
  // SampleLinear dereferences it.
  std::string error;
  const cie::TColourMatching* cmf = cie::Data().ColourMatching1nm(cie::TObserver::Deg2, &error);
  if (!cmf) ADD_FAILURE() << error;
  return cmf;
}

// The locus at whole nanometres, its chromaticity linear between them.
void LocusPoint(const cie::TColourMatching* cmf, double nm, double& x, double& y) {
  const auto at = [&](double whole, double& px, double& py) {
    const double X = cie::SampleLinear(cmf->X, whole), Y = cie::SampleLinear(cmf->Y, whole),
                 Z = cie::SampleLinear(cmf->Z, whole);
    px = X / (X + Y + Z);
    py = Y / (X + Y + Z);
  };
  // Interpolates the chromaticity, not X, Y and Z, so a fractional wavelength lies on the straight
  // chord between its two whole neighbours: 492.3 is 0.3 of the way from 492 to 493. The
  // collinearity check to 1e-9 depends on this. A whole nm has f = 0 and gives the table's point
  // itself, though nm + 1 is still sampled.
  const double below = std::floor(nm), f = nm - below;
  double x0, y0, x1, y1;
  at(below, x0, y0);
  at(below + 1, x1, y1);
  x = x0 + (x1 - x0) * f;
  y = y0 + (y1 - y0) * f;
}

TEST(Led, PointsTowardsTheLocusGiveTheirWavelengthAndPurity) {
  const cie::TColourMatching* cmf = Cmf();
  ASSERT_NE(cmf, nullptr);
  for (double nm : {450.0, 520.0, 580.0, 610.0}) {
    double lx, ly;
    LocusPoint(cmf, nm, lx, ly);
    // Purity is the distance from E as a fraction of the distance to the locus, so 0.6 of the way
    // out must come back as 0.6. A locus x of 0.1 would give 1/3 + 0.6 * (0.1 - 1/3) = 0.1933.
    const double x = kE + 0.6 * (lx - kE), y = kE + 0.6 * (ly - kE);
    double dominant = 0, complementary = 0, purity = 0;
    ASSERT_EQ(Color_GetLedParamFromxy(x, y, 0, &dominant, &complementary, &purity), 0) << nm;
    EXPECT_NEAR(dominant, nm, 0.05);
    EXPECT_NEAR(purity, 0.6, 1e-4);
    if (complementary == 0) continue;  // the opposite ray meets the purple line (520 nm)
    double cx, cy;
    LocusPoint(cmf, complementary, cx, cy);
    const double cross = (x - kE) * (cy - kE) - (y - kE) * (cx - kE);
    // A zero cross product also holds for a point on the same side of E; the sign of the dot
    // product tells the two apart.
    const double dot = (x - kE) * (cx - kE) + (y - kE) * (cy - kE);
    EXPECT_NEAR(cross, 0, 1e-9) << nm;  // collinear with E and (x, y)
    EXPECT_LT(dot, 0) << nm;            // on the other side of E
  }
  // The loop skips its geometry check when complementary is 0, so 520 nm is asked once more to pin
  // down that it is exactly 0 there.
  double dominant = 0, complementary = 0, purity = 0;
  double lx, ly;
  LocusPoint(cmf, 520, lx, ly);
  ASSERT_EQ(Color_GetLedParamFromxy(kE + 0.6 * (lx - kE), kE + 0.6 * (ly - kE), 0, &dominant, &complementary, &purity),
            0);
  EXPECT_EQ(complementary, 0);
}

TEST(Led, APurpleHasMinusItsComplementaryWavelength) {
  const cie::TColourMatching* cmf = Cmf();
  ASSERT_NE(cmf, nullptr);
  // Adds a blue and a red locus colour, each divided by its own Y so that both weigh in with Y =
  // 1. The mixture lies on the chord between them, and the ray from E through it leaves across the
  // purple line, where no wavelength exists.
  double xyz[3] = {};
  for (double nm : {440.0, 650.0}) {
    xyz[0] += cie::SampleLinear(cmf->X, nm) / cie::SampleLinear(cmf->Y, nm);
    xyz[1] += 1;
    xyz[2] += cie::SampleLinear(cmf->Z, nm) / cie::SampleLinear(cmf->Y, nm);
  }
  const double sum = xyz[0] + xyz[1] + xyz[2];
  double dominant = 0, complementary = 0, purity = 0;
  ASSERT_EQ(Color_GetLedParamFromxy(xyz[0] / sum, xyz[1] / sum, 0, &dominant, &complementary, &purity), 0);
  EXPECT_LT(dominant, 0);
  // Exact equality holds because the dominant value is the complementary one with its sign
  // changed, not a second calculation.
  EXPECT_EQ(dominant, -complementary);
  EXPECT_GT(complementary, 490);
  EXPECT_LT(complementary, 570);
  EXPECT_GT(purity, 0);
  EXPECT_LT(purity, 1);
}

TEST(Led, TheWhitePointAndPointsOutsideFail) {
  // E itself has no direction to follow, the next two points lie on x + y = 1 outside the locus,
  // and the last two are not finite.
  const double points[][2] = {{kE, kE}, {0.05, 0.95}, {0.9, 0.1}, {NAN, 0.3}, {0.3, INFINITY}};
  for (const auto& p : points) {
    // Starting from 7 proves that the zeros below were written by the failing call.
    double dominant = 7, complementary = 7, purity = 7;
    EXPECT_EQ(Color_GetLedParamFromxy(p[0], p[1], 0, &dominant, &complementary, &purity), -1) << p[0] << "," << p[1];
    EXPECT_EQ(dominant, 0);
    EXPECT_EQ(purity, 0);
  }
}

// The outputs of Radio_GetPeak in argument order: o[0] is the peak position, o[2] the width at
// half height, o[3] the centre, o[5] the centroid; o[1], o[4] and o[6] are heights. The status
// starts at -9, which is neither success (0) nor failure (-1).
struct TPeak {
  double o[7] = {};
  int16_t status = -9;
};

TPeak PeakOf(const IrradSpectrumRecord& block, double low, double high, int32_t steps = 10) {
  TPeak p;
  p.status = Radio_GetPeak(block, low, high, steps, &p.o[0], &p.o[1], &p.o[2], &p.o[3], &p.o[4], &p.o[5], &p.o[6]);
  return p;
}

// 17 significant digits bring a double back unchanged, so python works on the same values as the
// library.
std::string Text(const std::vector<double>& values) {
  std::ostringstream out;
  out.precision(17);
  for (double v : values) out << v << ' ';
  return out.str();
}

// scipy's width at half height (mapped through x), numpy's centroid and the half-maximum midpoint.
std::vector<double> PythonPeak(const std::filesystem::path& folder, const std::vector<double>& x,
                               const std::vector<double>& y) {
  // peak_widths returns the crossings as fractional indices, which np.interp maps to x: index
  // 100.5 on a grid of 500 + 0.4 i is 540.2. Its half height counts from the peak's prominence, so
  // it matches the half maximum only when the flanks fall to nearly zero, as in these tests. The
  // printed order, width, midpoint, centroid, is what the callers index.
  const std::string script =
      "import numpy as np,sys\n"
      "from scipy.signal import peak_widths\n"
      "x=np.array([float(v) for v in sys.argv[1].split()]); y=np.array([float(v) for v in sys.argv[2].split()])\n"
      "p=int(np.argmax(y)); w,h,l,r=peak_widths(y,[p],rel_height=0.5)\n"
      "idx=np.arange(len(x)); xl=np.interp(l[0],idx,x); xr=np.interp(r[0],idx,x)\n"
      "c=float((x*y).sum()/y.sum())\n"
      "print(repr(float(xr-xl)), repr(float((xl+xr)/2)), repr(c))\n";
  return oracle::Numbers(oracle::Python(folder, script, {Text(x), Text(y)}));
}

TEST(Peak, AGaussianHasItsWidthCentreAndCentroid) {
  support::TempFolder folder("ospirrad-peak");
  auto& log = oracle::TOracleLog::Of(ORACLE_FOLDER);
  std::vector<double> x, y;
  for (int i = 0; i <= 250; ++i) {
    // The centre 550.2 falls midway between the pixels at 550.0 and 550.4, so no pixel holds the
    // true maximum.
    x.push_back(500 + 0.4 * i);
    y.push_back(3 * std::exp(-0.5 * std::pow((x.back() - 550.2) / 5, 2)));
  }
  // Offset 300 leaves empty pixels ahead of the data, so the routine has to find where the
  // spectrum begins.
  const test::TBlock block = test::Block(x, y, 300);
  const TPeak p = PeakOf(*block, 505, 595);
  ASSERT_EQ(p.status, 0);
  // The width of a Gaussian is 2 sqrt(2 ln 2) sigma, here 2.3548 * 5 = 11.774.
  const double fwhm = 2 * std::sqrt(2 * std::log(2.0)) * 5;
  const auto python = PythonPeak(folder.path(), x, y);
  ASSERT_EQ(python.size(), 3u) << "numpy/scipy did not answer";
  log.Line("gaussian FWHM (scipy peak_widths)", p.o[2], python[0]);
  log.Line("gaussian centroid (numpy)", p.o[5], python[2]);
  EXPECT_NEAR(p.o[2], fwhm, 0.01);
  EXPECT_NEAR(p.o[2], python[0], 0.01);
  // The nearest pixels are 0.2 away and about 0.0024 too low, so the highest pixel alone would
  // miss both this tolerance and the next.
  EXPECT_NEAR(p.o[0], 550.2, 0.05);
  EXPECT_NEAR(p.o[1], 3, 1e-3);
  EXPECT_NEAR(p.o[3], 550.2, 0.01);
  EXPECT_NEAR(p.o[5], 550.2, 0.01);
  EXPECT_NEAR(p.o[4], 3, 1e-3);
  EXPECT_NEAR(p.o[6], 3, 1e-3);
  // The step count is clamped: 0 and 1000 work as 1 and 100.
  EXPECT_NEAR(PeakOf(*block, 505, 595, 0).o[2], fwhm, 0.05);
  EXPECT_NEAR(PeakOf(*block, 505, 595, 1000).o[2], fwhm, 0.01);
}

TEST(Peak, ASkewedPeakHasItsCentroidApartFromItsCentre) {
  support::TempFolder folder("ospirrad-skew");
  auto& log = oracle::TOracleLog::Of(ORACLE_FOLDER);
  std::vector<double> x, y;
  for (int i = 0; i <= 300; ++i) {
    x.push_back(600 + 0.4 * i);
    const double d = x.back() - 640;
    // Sigma is 3 on the left and 9 on the right, so half height is reached at about 636.47 and
    // 650.60. The midpoint is then 643.53, while the centroid is 640 + sqrt(2 / pi) * (9 - 3) =
    // 644.79, about 1.26 further right.
    y.push_back(std::exp(-0.5 * std::pow(d / (d < 0 ? 3.0 : 9.0), 2)));
  }
  const test::TBlock block = test::Block(x, y);
  const TPeak p = PeakOf(*block, 600, 720);
  ASSERT_EQ(p.status, 0);
  const auto python = PythonPeak(folder.path(), x, y);
  ASSERT_EQ(python.size(), 3u);
  log.Line("skewed FWHM (scipy peak_widths)", p.o[2], python[0]);
  log.Line("skewed centre (half-maximum midpoint)", p.o[3], python[1]);
  log.Line("skewed centroid (numpy)", p.o[5], python[2]);
  EXPECT_NEAR(p.o[2], python[0], 0.01);
  EXPECT_NEAR(p.o[3], python[1], 0.01);
  EXPECT_NEAR(p.o[5], python[2], 0.01);
  EXPECT_GT(p.o[5] - p.o[3], 1.0);  // the long tail pulls the centroid away
}

TEST(Peak, RamanShiftsWorkAsWavelengthsDo) {
  const test::TBlock block = test::Sampled(
      1000, 0.5, 2500, [](double shift) { return 1000 * std::exp(-0.5 * std::pow((shift - 1500) / 8, 2)); });
  const TPeak p = PeakOf(*block, 1400, 1600);
  ASSERT_EQ(p.status, 0);
  EXPECT_NEAR(p.o[2], 2 * std::sqrt(2 * std::log(2.0)) * 8, 0.01);
  EXPECT_NEAR(p.o[3], 1500, 0.01);
}

TEST(Peak, ACutFlankOrNothingToMeasureFails) {
  const test::TBlock block =
      test::Sampled(500, 0.4, 600, [](double nm) { return std::exp(-0.5 * std::pow((nm - 550) / 5, 2)); });
  EXPECT_EQ(PeakOf(*block, 550, 590).status, -1);  // the left flank is cut
  EXPECT_EQ(PeakOf(*block, 510, 550).status, -1);
  EXPECT_EQ(PeakOf(*block, 550.1, 550.3).status, -1);  // one pixel
  EXPECT_EQ(PeakOf(*block, 700, 800).status, -1);
  // A spectrum below zero throughout has no positive maximum to take half of.
  const test::TBlock negative = test::Sampled(500, 0.4, 600, [](double) { return -1.0; });
  EXPECT_EQ(PeakOf(*negative, 500, 600).status, -1);
  const test::TBlock empty = test::Block({}, {});
  const TPeak p = PeakOf(*empty, 500, 600);
  EXPECT_EQ(p.status, -1);
  for (double v : p.o) EXPECT_EQ(v, 0);
}

// Every routine, as the irradiance window runs them for one spectrum.
std::vector<double> Everything(const IrradSpectrumRecord& b) {
  constexpr double f = 400, t = 700, d = 50, g = 0.1, A = 0.785, T = 100;
  std::vector<double> out;
  // These arrays start uninitialised, so comparing two runs has a meaning only if the routines
  // fill their outputs.
  double c[9], r[15], ra, led[3], p[7];
  out.push_back(Color_GetColorOfLightParam(b, 0, 0, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8]));
  out.insert(out.end(), c, c + 9);
  // Takes the x and y that the call above has just written, so it must come after it.
  out.push_back(Color_GetLedParamFromxy(c[0], c[1], 0, &led[0], &led[1], &led[2]));
  out.insert(out.end(), led, led + 3);
  out.push_back(Color_GetColorRenderingIndex(b, 1, 0, r, &ra));
  out.insert(out.end(), r, r + 15);
  out.push_back(ra);
  out.push_back(Color_GetColorQualityScale(b, 1, 0, r, &ra));
  const auto value = [&out](int16_t status, double v) {
    out.push_back(status);
    out.push_back(v);
  };
  double v = 0;
  value(Radio_CalcEmittedPower(b, f, t, d, g, &v), v);
  value(Radio_CalcEmittedEnergy(b, f, t, T, d, g, &v), v);
  value(Radio_GetRadiantIntensity(b, f, t, d, &v), v);
  value(Radio_GetRadiantEnergy(b, f, t, T, d, &v), v);
  value(Radio_IspGetEmittedPower(b, f, t, A, &v), v);
  value(Radio_IspGetEmittedEnergy(b, f, t, T, A, &v), v);
  value(Radio_GetReceivedPower(b, f, t, A, &v), v);
  value(Radio_GetReceivedEnergy(b, f, t, A, T, &v), v);
  value(Radio_GetIrradiance(b, f, t, &v), v);
  value(Radio_GetEnergyPerCM2(b, f, t, T, &v), v);
  value(Radio_GetPhotonFluxPerM2(b, f, t, &v), v);
  value(Radio_GetPhotonsPerM2(b, f, t, T, &v), v);
  value(Radio_GetPhotonFlux(b, f, t, A, &v), v);
  value(Radio_GetPhotons(b, f, t, A, T, &v), v);
  value(Photo_GetLuminousIntensity(b, 0, d, &v), v);
  value(Photo_CalcLuminousFlux(b, 0, d, g, &v), v);
  value(Photo_IspGetLuminousFlux(b, 0, A, &v), v);
  value(Photo_GetReceivedLuminousFlux(b, 0, A, &v), v);
  value(Photo_GetIlluminance(b, 0, &v), v);
  out.push_back(Radio_GetPeak(b, 400, 700, 4, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6]));
  out.insert(out.end(), p, p + 7);
  return out;
}

TEST(Threads, FourThreadsComputeAtOnceWhatOneComputesAlone) {
  std::vector<test::TBlock> blocks;
  for (int k = 0; k < 4; ++k)
    blocks.push_back(test::Sampled(350 + k, 0.45, 850, [k](double nm) {
      // Each block has its own start, peak and height (k = 2 peaks at 570 nm with about 1 + 4 =
      // 5), so values leaking from one thread into another would show.
      return 1 + std::exp(-0.5 * std::pow((nm - 450 - 60 * k) / 15, 2)) * (2 + k);
    }));
  // The first call of each thread loads the tables: no thread computes anything before.
  std::vector<std::vector<double>> results(4);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      // Each thread writes only its own element of a vector sized beforehand, so no lock is
      // needed. Repeating the round keeps the threads overlapping; the last result stays.
      for (int round = 0; round < 3; ++round) results[size_t(k)] = Everything(*blocks[size_t(k)]);
    });
  for (auto& t : threads) t.join();
  for (int k = 0; k < 4; ++k) {
    const auto alone = Everything(*blocks[size_t(k)]);
    ASSERT_EQ(results[size_t(k)].size(), alone.size());
    // Compared exactly, without a tolerance: the same input must give the same double. A NaN would
    // fail here too, as it never equals itself.
    for (size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(results[size_t(k)][i], alone[i]) << k << " " << i;
    EXPECT_EQ(alone[0], 0);  // the colour of light was computed
  }
}

}  // namespace
}  // namespace ospirrad
