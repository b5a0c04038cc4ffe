#pragma once
// Boxcar smoothing whose cost does not depend on the width of the box.

#include <cstddef>

namespace quorix {

// Replaces each of the n values by the mean of the old values within halfWidth of it, the box
// cut off at both ends of the array. prefix and suffix are scratch arrays of n entries.
//
// Each window sum adds up only values inside its window, so its rounding error is bounded by the
// window's own magnitudes, however large the values elsewhere in the array are.
void BoxcarSmooth(double* values, std::size_t n, std::size_t halfWidth, double* prefix, double* suffix);

}  // namespace quorix
