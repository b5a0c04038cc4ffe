#include "processing/BoxcarSmoothing.h"

#include <algorithm>
#include <array>

namespace quorix {

namespace {

// prefix[i] sums i's block from its start to i, suffix[i] from i to the block's end. Each running
// sum is a chain of dependent additions; several blocks at once, forwards and backwards, give the
// processor independent chains to overlap.
void OneBlockSums(const double* v, std::size_t len, double* p, double* s) {
  double forward = 0.0, backward = 0.0;
  for (std::size_t k = 0; k < len; ++k) {
    p[k] = forward += v[k];
    s[len - 1 - k] = backward += v[len - 1 - k];
  }
}

void BlockSums(const double* values, std::size_t n, std::size_t block, double* prefix, double* suffix) {
  constexpr std::size_t kGroup = 4;
  const std::size_t fullBlocks = n / block;
  std::size_t b = 0;
  for (; b + kGroup <= fullBlocks; b += kGroup) {
    double forward[kGroup] = {}, backward[kGroup] = {};
    const std::size_t base = b * block;
    for (std::size_t k = 0; k < block; ++k) {
      for (std::size_t g = 0; g < kGroup; ++g) {
        const std::size_t start = base + g * block;
        prefix[start + k] = forward[g] += values[start + k];
        suffix[start + block - 1 - k] = backward[g] += values[start + block - 1 - k];
      }
    }
  }
  for (std::size_t start = b * block; start < n; start += block) {
    const std::size_t len = std::min(block, n - start);
    OneBlockSums(values + start, len, prefix + start, suffix + start);
  }
}

// Means are taken by multiplying with the window length's reciprocal: a division per value would
// cost more than all the sums together, for at most one rounding more.
constexpr std::size_t kReciprocals = 4097;

const std::array<double, kReciprocals>& Reciprocals() {
  static const std::array<double, kReciprocals> table = [] {
    std::array<double, kReciprocals> t{};
    for (std::size_t c = 1; c < kReciprocals; ++c) t[c] = 1.0 / static_cast<double>(c);
    return t;
  }();
  return table;
}

double Mean(double sum, std::size_t count, const std::array<double, kReciprocals>& reciprocals) {
  return count < kReciprocals ? sum * reciprocals[count] : sum / static_cast<double>(count);
}

}  // namespace

// The array is cut into blocks as long as a full window, so a window spans at most two blocks:
// its sum is suffix[lo] + prefix[hi], or one of them alone when the window starts a block or the
// array's end cuts it short inside one. A running sum without the drift that subtracting
// departing values would accumulate.
void BoxcarSmooth(double* values, std::size_t n, std::size_t halfWidth, double* prefix, double* suffix) {
  if (n == 0 || halfWidth == 0) return;
  const std::size_t s = halfWidth;
  const std::size_t block = 2 * s + 1;
  BlockSums(values, n, block, prefix, suffix);
  const auto& reciprocals = Reciprocals();
  if (block >= n) {
    // One block: every window touches an end of the array.
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t lo = j > s ? j - s : 0;
      const std::size_t hi = std::min(j + s, n - 1);
      values[j] = Mean(lo == 0 ? prefix[hi] : suffix[lo], hi - lo + 1, reciprocals);
    }
    return;
  }

  // Values 0 .. s: the window starts at 0, the first block's start.
  for (std::size_t j = 0; j <= s; ++j) values[j] = Mean(prefix[j + s], j + s + 1, reciprocals);

  // Full windows, by their first value lo = j - s from 1 to n - block.
  const double fullReciprocal = 1.0 / static_cast<double>(block);
  const std::size_t loLast = n - block;
  for (std::size_t start = 0; start <= loLast; start += block) {
    if (start >= 1) values[start + s] = prefix[start + block - 1] * fullReciprocal;
    const std::size_t to = std::min(start + block - 1, loLast);
    for (std::size_t lo = start + 1; lo <= to; ++lo)
      values[lo + s] = (suffix[lo] + prefix[lo + block - 1]) * fullReciprocal;
  }

  // Windows cut by the array's end: lo from n - block + 1, hi = n - 1.
  const std::size_t lastBlock = (n - 1) / block * block;
  for (std::size_t lo = loLast + 1; lo + s < n; ++lo) {
    const double sum = lo >= lastBlock ? suffix[lo] : suffix[lo] + prefix[n - 1];
    values[lo + s] = Mean(sum, n - lo, reciprocals);
  }
}

}  // namespace quorix
