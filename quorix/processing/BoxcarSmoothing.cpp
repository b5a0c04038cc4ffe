#include "processing/BoxcarSmoothing.h"

#include <algorithm>

namespace quorix {

// The array is cut into blocks as long as a full window. prefix[i] sums i's block from its start
// to i, suffix[i] from i to the block's end. A window then spans at most two blocks, and its sum
// is suffix[lo] + prefix[hi], or a single entry when the window lies in one block: a running sum
// without the drift that subtracting departing values would accumulate.
void BoxcarSmooth(double* values, std::size_t n, std::size_t halfWidth, double* prefix,
                  double* suffix) {
  if (n == 0 || halfWidth == 0) return;
  const std::size_t block = 2 * halfWidth + 1;

  for (std::size_t start = 0; start < n; start += block) {
    const std::size_t end = std::min(start + block, n);
    double run = 0.0;
    for (std::size_t i = start; i < end; ++i) prefix[i] = run += values[i];
    run = 0.0;
    for (std::size_t i = end; i-- > start;) suffix[i] = run += values[i];
  }

  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t lo = j > halfWidth ? j - halfWidth : 0;
    const std::size_t hi = std::min(j + halfWidth, n - 1);
    double sum;
    if (lo / block != hi / block)
      sum = suffix[lo] + prefix[hi];
    else if (lo % block == 0)
      sum = prefix[hi];  // the window starts its block
    else
      sum = suffix[lo];  // only the array's end cuts a window short inside one block
    values[j] = sum / static_cast<double>(hi - lo + 1);
  }
}

}  // namespace quorix
