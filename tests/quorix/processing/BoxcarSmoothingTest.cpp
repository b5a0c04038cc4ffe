/*
 * Checks BoxcarSmooth, which smooths an array in place using two scratch arrays of the same
 * length, against windows summed directly. Generated data shapes are each run through a range of
 * half widths, and separate tests cover windows of exact zeros and a half width of zero. The
 * allowed error scales with the magnitudes inside each window, so rounding residue from values
 * outside it shows up as a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "processing/BoxcarSmoothing.h"

namespace quorix::test {
namespace {

struct Window {
  double plainSum;
  double absSum;
  std::size_t count;
};

// The window of value j summed left to right, the way a plain boxcar does it.
Window PlainWindow(const std::vector<double>& v, std::size_t j, std::size_t halfWidth) {
  // Windows are clipped at both ends, not padded. With 10 values and half width 3, j = 1 covers 0
  // to 4 and j = 8 covers 5 to 9, five values each. The comparison keeps the unsigned subtraction
  // from wrapping; v must not be empty.
  const std::size_t lo = j > halfWidth ? j - halfWidth : 0;
  const std::size_t hi = std::min(j + halfWidth, v.size() - 1);
  Window w{0.0, 0.0, hi - lo + 1};
  for (std::size_t k = lo; k <= hi; ++k) {
    w.plainSum += v[k];
    w.absSum += std::fabs(v[k]);
  }
  return w;
}

void ExpectCloseToPlainSums(const std::vector<double>& values, std::size_t halfWidth) {
  std::vector<double> smoothed = values, prefix(values.size()), suffix(values.size());
  BoxcarSmooth(smoothed.data(), smoothed.size(), halfWidth, prefix.data(), suffix.data());
  for (std::size_t j = 0; j < values.size(); ++j) {
    const Window w = PlainWindow(values, j, halfWidth);
    // The smoothed value is a mean over the clipped window, so multiplying by its count gives back
    // the sum.
    const double sum = smoothed[j] * static_cast<double>(w.count);
    // The bound uses absolute values because a plain sum can cancel to nearly nothing. A window of
    // zeros allows no error at all.
    ASSERT_LE(std::fabs(sum - w.plainSum), 1e-12 * w.absSum)
        << "value " << j << " of " << values.size() << ", half width " << halfWidth;
  }
}

struct Shape {
  // Becomes the test's name suffix, so it may hold only letters, digits and underscores.
  const char* name;
  std::size_t count;
  std::vector<double> (*make)(std::size_t);
};

std::vector<double> Uniform(std::size_t n) {
  // The fixed seed repeats the same data on every run.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> d(-1000.0, 65535.0);
  std::vector<double> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// Huge values next to small and exactly cancelling ones: a running sum that subtracts departing
// values keeps their rounding residue in windows that no longer hold them.
std::vector<double> Spikes(std::size_t n) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> small(-1e-3, 1e-3);
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i % 97 < 5 ? 1e15 * (1.0 + small(rng)) : small(rng);
  // For 4096 values this zeroes 2048 to 2347, longer than the 195-value window of half width 97,
  // so some windows hold nothing but zeros.
  for (std::size_t i = n / 2; i < n / 2 + 300 && i < n; ++i) v[i] = 0.0;
  return v;
}

std::vector<double> Ramp(std::size_t n) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.1 * static_cast<double>(i) - 7.3;
  return v;
}

const Shape kShapes[] = {
    {"uniform_4096", 4096, Uniform},
    {"spikes_4096", 4096, Spikes},
    {"ramp_2048", 2048, Ramp},
    {"spikes_37", 37, Spikes},
};

class BoxcarAccuracy : public ::testing::TestWithParam<Shape> {};

TEST_P(BoxcarAccuracy, EveryWindowStaysWithinItsOwnMagnitude) {
  const Shape& s = GetParam();
  const auto values = s.make(s.count);
  // 96 and 97 sit at the spacing of the spikes; 5000 exceeds every shape's length, so each window
  // is then the whole array.
  for (std::size_t halfWidth : {1u, 2u, 10u, 96u, 97u, 1000u, 2047u, 5000u}) ExpectCloseToPlainSums(values, halfWidth);
}

INSTANTIATE_TEST_SUITE_P(Processing, BoxcarAccuracy, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoxcarSmoothing, ZeroWindowsStayExactlyZero) {
  std::vector<double> v(100, 0.0);
  v[0] = 1e300;
  v[1] = -1e300;
  v[2] = 3.0;
  std::vector<double> prefix(v.size()), suffix(v.size());
  BoxcarSmooth(v.data(), v.size(), 3, prefix.data(), suffix.data());
  // With half width 3, the window of value 6 starts at 3 and is the first without a nonzero input.
  for (std::size_t j = 6; j < v.size(); ++j) EXPECT_EQ(v[j], 0.0) << j;
}

TEST(BoxcarSmoothing, HalfWidthZeroChangesNothing) {
  std::vector<double> v = {1, 5, 2};
  std::vector<double> prefix(3), suffix(3);
  BoxcarSmooth(v.data(), v.size(), 0, prefix.data(), suffix.data());
  EXPECT_EQ(v, (std::vector<double>{1, 5, 2}));
}

}  // namespace
}  // namespace quorix::test
