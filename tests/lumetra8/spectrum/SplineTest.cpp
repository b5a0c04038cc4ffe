// The calculation library's spline against SciPy's natural cubic spline.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "evalcore/Evalcore.h"
#include "SpectrumTestSupport.h"

namespace lumetra8::test {
namespace {

// The buffers are filled with this before each call, so an element the library never wrote can be
// recognised. The value is exact in binary, which lets the refusal test compare with ==.
constexpr double kSentinel = -12345.5;

struct TSplineRun {
  int16_t status = 0;
  // No successful run can yield a negative count, so finding -7 afterwards means the call left the
  // count alone.
  int16_t count = -7;
  std::vector<double> xOut = std::vector<double>(evalcore::kSplineMaxPoints, kSentinel);
  std::vector<double> yOut = std::vector<double>(evalcore::kSplineMaxPoints, kSentinel);
};

// Both knot indexes are inclusive, so first = 100 and last = 400 give 301 knots and 300 intervals.
TSplineRun Spline(int16_t subdivisions, int32_t first, int32_t last, const std::vector<double>& x,
                  const std::vector<double>& y) {
  TSplineRun r;
  r.status = evalcore::CalcSpline(subdivisions, first, last, x, y, r.xOut, r.yOut, r.count);
  return r;
}

// SciPy's natural spline through the knots first..last, evaluated at the points `at`.
std::vector<double> SciPySpline(const std::vector<double>& x, const std::vector<double>& y, int first, int last,
                                const std::vector<double>& at, const std::filesystem::path& folder) {
  // The script slices this flat array by position: knot count, point count, knot x, knot y, then
  // the query points. Changing the order here means changing the slices too. Both ends are
  // inclusive, hence the + 1: knots 1500..1503 send 4.
  std::vector<double> input = {double(last - first + 1), double(at.size())};
  input.insert(input.end(), x.begin() + first, x.begin() + last + 1);
  input.insert(input.end(), y.begin() + first, y.begin() + last + 1);
  input.insert(input.end(), at.begin(), at.end());
  return RunPython(
      "from scipy.interpolate import CubicSpline\n"
      "n = int(d[0]); m = int(d[1])\n"
      "x = d[2:2 + n]; y = d[2 + n:2 + 2 * n]; q = d[2 + 2 * n:2 + 2 * n + m]\n"
      "CubicSpline(x, y, bc_type='natural')(q).astype('<f8').tofile(sys.argv[2])",
      input, folder);
}

std::vector<double> Curve(const std::vector<double>& x) {
  std::vector<double> y(x.size());
  for (size_t i = 0; i < x.size(); ++i)
    y[i] = Gaussian(x[i], 540, 14, 30000) + Gaussian(x[i], 700, 3, 12000) + 900 * std::sin(x[i] / 37) + 2000;
  return y;
}

TEST(CalcSpline, MatchesSciPyOnAFourthOrderCalibration) {
  TempDir dir;
  const auto x = Wavelengths(2048);
  const auto y = Curve(x);
  struct TCase {
    // Ten steps are requested, but the points must fit in 4096. 2047 intervals allow 2 steps (4095
    // points; 3 would need 6142), while 300 and 3 intervals keep all 10 (3001 and 31 points).
    int first, last, expectedSteps;
  } cases[] = {{0, 2047, 2}, {100, 400, 10}, {1500, 1503, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const auto r = Spline(10, c.first, c.last, x, y);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.count, (c.last - c.first) * c.expectedSteps + 1);
    // SciPy is evaluated at the library's own x values, cut to the count because sentinels follow.
    // The comparison therefore judges y only; the order and end checks cover x.
    const std::vector<double> at(r.xOut.begin(), r.xOut.begin() + r.count);
    const auto reference = SciPySpline(x, y, c.first, c.last, at, dir.path());
    ASSERT_EQ(reference.size(), at.size()) << "python3 with scipy did not answer";
    for (int k = 0; k < r.count; ++k) {
      // The tolerance is relative for magnitudes above 1 and absolute below, so a reference near
      // zero does not demand an impossible match.
      ASSERT_NEAR(r.yOut[k], reference[k], 1e-9 * std::max(1.0, std::fabs(reference[k]))) << k;
      if (k > 0) {
        ASSERT_GT(r.xOut[k], r.xOut[k - 1]);
      }
    }
    // Every knot is a point of the result, the last one included.
    EXPECT_EQ(r.xOut[0], x[c.first]);
    EXPECT_EQ(r.xOut[r.count - 1], x[c.last]);
    EXPECT_EQ(r.yOut[r.count - 1], y[c.last]);
    // Each interval contributes expectedSteps points, so the second knot sits at that index: for
    // 100..400, yOut[10] is y[101].
    EXPECT_EQ(r.yOut[c.expectedSteps], y[c.first + 1]);
  }
}

TEST(CalcSpline, LowersTheSubdivisionsUntilThePointsFit) {
  const auto x = Wavelengths(4096);
  const auto y = Curve(x);
  // 499 intervals: 8 steps each (8 * 499 + 1 = 3993 <= 4096, 9 steps would need 4492).
  auto r = Spline(10, 0, 499, x, y);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.count, 499 * 8 + 1);
  // The steps divide the interval evenly in x; the subtraction rounds, so this is not compared
  // exactly.
  EXPECT_NEAR(r.xOut[1] - r.xOut[0], (x[1] - x[0]) / 8, 1e-12);
  // 4095 intervals: one step each, the knots themselves.
  r = Spline(10, 0, 4095, x, y);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.count, 4096);
  EXPECT_EQ(r.xOut[4095], x[4095]);
  // With one step per interval and first = 0, output and knot indexes coincide.
  EXPECT_EQ(r.yOut[2000], y[2000]);
}

TEST(CalcSpline, RefusesAndWritesNothing) {
  // With 4200 points, knots 0..4096 exist, so that case is refused for needing 4097 output points,
  // whereas index 4200 is one past the end.
  const auto x = Wavelengths(4200);
  const auto y = Curve(x);
  auto flatX = x;
  flatX[21] = flatX[20];
  auto fallingX = x;
  std::swap(fallingX[30], fallingX[31]);
  auto nanY = y;
  nanY[15] = std::numeric_limits<double>::quiet_NaN();
  auto infX = x;
  infX[12] = std::numeric_limits<double>::infinity();
  struct TCase {
    const char* what;
    int16_t subdivisions;
    int32_t first, last;
    // These refer to the local vectors above, which must outlive the table.
    const std::vector<double>& xs;
    const std::vector<double>& ys;
  } cases[] = {
      {"one knot", 10, 5, 5, x, y},
      {"reversed range", 10, 9, 5, x, y},
      {"4096 intervals", 10, 0, 4096, x, y},
      {"negative first", 10, -1, 20, x, y},
      {"past the arrays", 10, 4150, 4200, x, y},
      {"no subdivisions", 0, 0, 20, x, y},
      {"equal x", 10, 0, 40, flatX, y},
      {"falling x", 10, 0, 40, fallingX, y},
      {"not a number", 10, 0, 40, x, nanY},
      {"infinite x", 10, 0, 40, infX, y},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = Spline(c.subdivisions, c.first, c.last, c.xs, c.ys);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.count, -7);
    // The whole capacity is checked, so a partial write before the refusal also fails.
    for (int k = 0; k < evalcore::kSplineMaxPoints; ++k) {
      ASSERT_EQ(r.xOut[k], kSentinel);
      ASSERT_EQ(r.yOut[k], kSentinel);
    }
  }
}

}  // namespace
}  // namespace lumetra8::test
