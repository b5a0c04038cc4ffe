#pragma once
// The reflectances of the fifteen samples VS1-VS15 of the colour quality scale (NIST, public domain).
// They are in no Debian package; a transcription belongs in VsSamples.cpp with its published source
// named and each sample checked against a second published figure. Until then the table is absent and
// the colour quality scale is not computed.

#include <vector>

#include "cie/CieTables.h"

namespace cie {

inline constexpr int kVsSamples = 15;

// VS1..VS15 in entries 0..14, reflectance as a fraction; nullptr while the table is absent.
const std::vector<TSampled>* VsSamples();

}  // namespace cie
