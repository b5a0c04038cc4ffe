#pragma once
// Blocks for the irradiance library's tests.

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ospirrad/Ospirrad.h"

namespace ospirrad::test {

using TBlock = std::unique_ptr<IrradSpectrumRecord>;

inline TBlock Block(const std::vector<double>& x, const std::vector<double>& y, size_t offset = 0) {
  auto block = std::make_unique<IrradSpectrumRecord>();
  *block = {};
  if (offset + x.size() > size_t(kIrradPixels) || x.size() != y.size()) throw std::length_error("no such block");
  for (size_t i = 0; i < x.size(); ++i) {
    block->X[offset + i] = x[i];
    block->Y[offset + i] = y[i];
  }
  return block;
}

// Pixels from `first` in steps while they stay at or below `last`, with E(lambda).
inline TBlock Sampled(double first, double step, double last, const std::function<double(double)>& e,
                      size_t offset = 0) {
  std::vector<double> x, y;
  for (double nm = first; nm <= last + 1e-9; nm = first + step * double(x.size())) {
    x.push_back(nm);
    y.push_back(e(nm));
  }
  return Block(x, y, offset);
}

}  // namespace ospirrad::test
