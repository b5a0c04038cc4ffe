#pragma once
// The reflectances of the fifteen samples VS1-VS15 of the colour quality scale, version 7.4 (NIST, public
// domain). They are in no Debian package, so VsSamples.cpp holds them, with their source named there.

#include <vector>

#include "cie/CieTables.h"

namespace cie {

inline constexpr int kVsSamples = 15;

// VS1..VS15 in entries 0..14, reflectance as a fraction, 380-830 nm at 5 nm.
const std::vector<TSampled>& VsSamples();

}  // namespace cie
