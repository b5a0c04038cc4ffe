// The calculation library's peak search, refinement, line matching and regression: a synthetic lamp
// scan with lines at known pixels, and the fit against numpy's polyfit on the same points.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "evalcore/Evalcore.h"

namespace evalcore {
namespace {

constexpr std::array<double, 5> kCubic = {180.0, 0.35, -2.0e-5, 1.0e-9, 0.0};

double Poly(const std::array<double, 5>& c, double x) { return c[0] + x * (c[1] + x * (c[2] + x * (c[3] + x * c[4]))); }

// The pixel at which the cubic reaches `nm` (Newton from a linear guess).
double PixelOf(double nm) {
  double x = (nm - kCubic[0]) / kCubic[1];
  for (int i = 0; i < 50; ++i) {
    const double slope = kCubic[1] + 2 * kCubic[2] * x + 3 * kCubic[3] * x * x;
    x -= (Poly(kCubic, x) - nm) / slope;
  }
  return x;
}

// A deterministic noise of a few counts.
struct TNoise {
  uint32_t state = 12345;
  double Next() {
    state = state * 1664525u + 1013904223u;
    return (double(state >> 8) / double(1u << 24) - 0.5) * 6.0;
  }
};

// Well separated mercury-argon lines of the default table, with heights that give a clear order.
const std::vector<std::pair<double, double>> kLines = {
    {253.652, 9000},  {296.730, 4000}, {334.148, 2500}, {404.656, 12000}, {435.834, 30000}, {491.607, 1500},
    {546.075, 40000}, {576.960, 8000}, {579.070, 7000}, {696.543, 5000},  {763.511, 20000}, {811.531, 15000}};

std::vector<float> LampScan(double sigma = 2.0) {
  std::vector<float> counts(kPeakCountsLength, 0.0f);
  TNoise noise;
  for (int p = 0; p < 2048; ++p) {
    double v = 500 + noise.Next();
    for (const auto& [nm, height] : kLines) v += height * std::exp(-0.5 * std::pow((p - PixelOf(nm)) / sigma, 2));
    counts[size_t(p)] = float(std::round(v));
  }
  return counts;
}

std::array<float, 3 * kReferenceSlots> TableOf(const std::vector<double>& lines) {
  std::array<float, 3 * kReferenceSlots> table{};
  for (int s = 0; s < kReferenceSlots; ++s) table[size_t(s)] = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    table[i] = float(lines[i]);
    table[kReferenceSlots + i] = 1;
  }
  return table;
}

TEST(Peaks, RecordLayoutIsFortyBytes) {
  EXPECT_EQ(sizeof(TPeakRecord), 40u);
  EXPECT_EQ(offsetof(TPeakRecord, Matched), 20u);
  EXPECT_EQ(offsetof(TPeakRecord, RightHalfMax), 36u);
}

TEST(Peaks, LampLinesAreFoundRefinedAndMatched) {
  const std::vector<float> counts = LampScan();
  std::array<TPeakRecord, kPeakRecordCount> records{};
  const int32_t n = int32_t(kLines.size());
  ASSERT_EQ(findpeaks(n, 65536, counts.data(), records.data()), n);
  ASSERT_EQ(splinepeaks(n, counts.data(), records.data()), kEvalOk);

  std::vector<double> lines;
  for (const auto& line : kLines) lines.push_back(line.first);
  // Every default line is offered, also the ones not in the scan, as the dialog does.
  for (double extra : {265.204, 313.155, 365.016, 912.297, 1013.975}) lines.push_back(extra);
  const auto table = TableOf(lines);
  // Present coefficients 1 nm off: matching still finds every line within the 5 nm tolerance.
  std::array<double, 5> present = kCubic;
  present[0] += 1.0;
  ASSERT_EQ(findwavelengths(n, records.data(), present.data(), table.data(), 5.0f, 109), kEvalOk);

  float previous = 1e9f;
  for (int32_t k = 0; k < n; ++k) {
    const TPeakRecord& r = records[size_t(k)];
    SCOPED_TRACE(k);
    EXPECT_GT(r.Quality, 1.0f);
    EXPECT_LE(r.Intensity, previous + 1);  // by falling intensity
    previous = r.Intensity;
    ASSERT_NE(r.Matched, 0.0f);
    EXPECT_NEAR(r.Position, PixelOf(r.Matched), 0.05);
    EXPECT_NEAR(r.Wavelength, Poly(present, r.Position), 1e-3);
    EXPECT_LT(r.LeftHalfMax, r.Position);
    EXPECT_GT(r.RightHalfMax, r.Position);
    // A Gaussian of deviation 2 is 4.71 pixels wide at half height (the yellow doublet's two lines
    // overlap, so their bases lie higher).
    if (r.Matched != 576.960f && r.Matched != 579.070f) {
      EXPECT_NEAR(r.RightHalfMax - r.LeftHalfMax, 4.71, 0.35);
    }
  }
  std::vector<float> matched;
  for (int32_t k = 0; k < n; ++k) matched.push_back(records[size_t(k)].Matched);
  for (const auto& line : kLines)
    EXPECT_NE(std::find(matched.begin(), matched.end(), float(line.first)), matched.end());
  // The strongest line comes first.
  EXPECT_FLOAT_EQ(records[0].Matched, 546.075f);
}

TEST(Peaks, SaturatedNoiseAndMissingPeaksAreLeftOut) {
  std::vector<float> counts(kPeakCountsLength, 100.0f);
  counts[200] = 65535;                            // saturated
  counts[400] = 101;                              // one count: not above the noise floor
  counts[600] = counts[601] = counts[602] = 900;  // flat top: one peak at its middle
  counts[599] = counts[603] = 500;
  std::array<TPeakRecord, kPeakRecordCount> records{};
  records[3].Quality = 7;  // stale content is cleared
  ASSERT_EQ(findpeaks(5, 65535, counts.data(), records.data()), 1);
  EXPECT_FLOAT_EQ(records[0].Position, 601);
  EXPECT_FLOAT_EQ(records[0].Prominence, 800);
  for (int k = 1; k < 5; ++k) EXPECT_EQ(records[size_t(k)].Quality, 0.0f);
  // With a higher ceiling the saturated peak counts and comes first.
  ASSERT_EQ(findpeaks(5, 65536, counts.data(), records.data()), 2);
  EXPECT_FLOAT_EQ(records[0].Position, 200);

  EXPECT_EQ(findpeaks(61, 65536, counts.data(), records.data()), kEvalBadArgument);
  EXPECT_EQ(findpeaks(-1, 65536, counts.data(), records.data()), kEvalBadArgument);
  counts[10] = std::nanf("");
  EXPECT_EQ(findpeaks(5, 65536, counts.data(), records.data()), kEvalBadArgument);
}

TEST(Peaks, UnmatchedPeakKeepsZero) {
  std::array<TPeakRecord, kPeakRecordCount> records{};
  records[0].Quality = 5;
  records[0].Position = 100;
  records[1] = {};  // no peak: left alone
  const std::array<double, 5> c = {400, 1, 0, 0, 0};
  auto table = TableOf({506.0, 494.0});  // both 6 nm away
  ASSERT_EQ(findwavelengths(2, records.data(), c.data(), table.data(), 5.0f, 109), kEvalOk);
  EXPECT_FLOAT_EQ(records[0].Wavelength, 500);
  EXPECT_EQ(records[0].Matched, 0);
  EXPECT_EQ(records[1].Wavelength, 0);
  table = TableOf({504.0, 496.5, 503.0});  // nearest wins, not the first
  ASSERT_EQ(findwavelengths(1, records.data(), c.data(), table.data(), 5.0f, 109), kEvalOk);
  EXPECT_FLOAT_EQ(records[0].Matched, 503);
  // Slots past lastSlot are not searched.
  ASSERT_EQ(findwavelengths(1, records.data(), c.data(), table.data(), 5.0f, 1), kEvalOk);
  EXPECT_FLOAT_EQ(records[0].Matched, 496.5);
}

// --- Regression against numpy -------------------------------------------------------------------

struct TFit {
  std::vector<double> coefficients;  // c0 first
  double sd = 0;
};

TFit NumpyFit(const std::vector<double>& x, const std::vector<double>& y, int k) {
  const auto dir = std::filesystem::temp_directory_path() / ("peaks_numpy_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto points = dir / "points.txt";
  {
    std::ofstream out(points);
    out.precision(17);
    for (size_t i = 0; i < x.size(); ++i) out << x[i] << ' ' << y[i] << '\n';
  }
  const std::string script =
      "import numpy as np,sys\n"
      "d=np.loadtxt(sys.argv[1],ndmin=2); k=int(sys.argv[2]); x=d[:,0]; y=d[:,1]\n"
      "c=np.polyfit(x,y,k-1); r=y-np.polyval(c,x); n=len(x)\n"
      "sd=np.sqrt((r*r).sum()/(n-k)) if n>k else 0.0\n"
      "print(' '.join(repr(float(v)) for v in c[::-1]), repr(float(sd)))\n";
  const auto scriptFile = dir / "fit.py";
  std::ofstream(scriptFile) << script;
  const std::string command =
      "/usr/bin/python3 " + scriptFile.string() + " " + points.string() + " " + std::to_string(k);
  TFit fit;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return fit;
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  ::pclose(pipe);
  std::filesystem::remove_all(dir);
  std::istringstream in(text);
  std::vector<double> values;
  double v;
  while (in >> v) values.push_back(v);
  if (values.size() != size_t(k) + 1) return fit;
  fit.sd = values.back();
  values.pop_back();
  fit.coefficients = values;
  return fit;
}

TEST(Regression, AgreesWithNumpyPolyfit) {
  TNoise noise;
  std::vector<double> x, y;
  for (const auto& line : kLines) {
    const double p = PixelOf(line.first) + noise.Next() * 0.01;
    x.push_back(p);
    y.push_back(line.first);
  }
  for (int k = 2; k <= 5; ++k) {
    SCOPED_TRACE(k);
    const TFit expected = NumpyFit(x, y, k);
    ASSERT_EQ(expected.coefficients.size(), size_t(k)) << "numpy did not answer";
    std::array<double, 5> c{};
    std::array<double, 60> fitted{}, residual{};
    double sd = -1, maxResidual = -1;
    uint8_t error = 9;
    calculateregression(int32_t(x.size()), k, x.data(), y.data(), c.data(), fitted.data(), residual.data(), sd,
                        maxResidual, error);
    ASSERT_EQ(error, 0);
    for (int j = 0; j < k; ++j) {
      // Compared as contributions at the far end of the range, where each coefficient counts.
      const double reach = std::pow(2048.0, j);
      EXPECT_NEAR(c[size_t(j)] * reach, expected.coefficients[size_t(j)] * reach, 1e-7) << j;
    }
    for (int j = k; j < 5; ++j) EXPECT_EQ(c[size_t(j)], 0.0);
    EXPECT_NEAR(sd, expected.sd, 1e-9 + 1e-6 * expected.sd);
    for (size_t i = 0; i < x.size(); ++i) {
      EXPECT_NEAR(fitted[i], Poly(c, x[i]), 1e-9);
      EXPECT_NEAR(residual[i], y[i] - fitted[i], 1e-12);
      EXPECT_LE(std::fabs(residual[i]), maxResidual);
    }
  }
}

TEST(Regression, RefusesWhatCannotBeFitted) {
  const std::vector<double> x = {10, 20, 30, 40, 50, 60};
  const std::vector<double> y = {1, 4, 9, 16, 25, 36};
  const std::vector<double> same = {5, 5, 5, 5, 5, 5};
  std::vector<double> bad = x;
  bad[2] = std::nan("");
  std::vector<double> many(61, 1.0);
  struct TCase {
    const char* name;
    int32_t n, k;
    const double* x;
    const double* y;
  };
  const TCase cases[] = {
      {"fewer points than coefficients", 2, 3, x.data(), y.data()},
      {"one coefficient", 6, 1, x.data(), y.data()},
      {"six coefficients", 6, 6, x.data(), y.data()},
      {"more than 60 points", 61, 3, many.data(), many.data()},
      {"no points", 0, 2, x.data(), y.data()},
      {"rank deficient", 6, 2, same.data(), y.data()},
      {"not finite", 6, 3, bad.data(), y.data()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<double, 5> coefficients = {7, 7, 7, 7, 7};
    std::array<double, 61> fitted{}, residual{};
    double sd = 7, maxResidual = 7;
    uint8_t error = 0;
    calculateregression(c.n, c.k, c.x, c.y, coefficients.data(), fitted.data(), residual.data(), sd, maxResidual,
                        error);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(sd, 0.0);
    for (double v : coefficients) EXPECT_EQ(v, 0.0);
  }
  // As many points as coefficients: the curve passes through them and the deviation is 0.
  std::array<double, 5> coefficients{};
  std::array<double, 60> fitted{}, residual{};
  double sd = 7, maxResidual = 7;
  uint8_t error = 9;
  calculateregression(3, 3, x.data(), y.data(), coefficients.data(), fitted.data(), residual.data(), sd, maxResidual,
                      error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(sd, 0.0);
  EXPECT_NEAR(coefficients[2], 0.01, 1e-12);
  EXPECT_NEAR(coefficients[0], 0.0, 1e-9);
}

}  // namespace
}  // namespace evalcore
