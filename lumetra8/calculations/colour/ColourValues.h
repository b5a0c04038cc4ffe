#pragma once
// The colour values of a spectrum record through the object-colour library: what the object-colour
// window shows and what the colour history channels (function type 4) take. Qt-free; any thread.

#include <array>
#include <optional>
#include <string>

#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8::colour {

// The wavelengths the colour-matching functions are sampled over, and the part of them that holds
// nearly all their weight: a spectrum must cover the latter for its colour to mean anything.
inline constexpr double kColourFromNm = 380, kColourToNm = 780;
inline constexpr double kColourNeededFromNm = 400, kColourNeededToNm = 700;

struct TColourOutcome {
  // L*, a*, b*, H, C, X, Y, Z in single precision; nothing when they cannot be computed.
  std::optional<std::array<float, 8>> Values;
  std::string Failure;  // why there are no values, for the user; empty with values
  // With values: the spectrum covers 400-700 nm but not all of 380-780 nm (what it lacks counts as 0).
  std::string Warning;
};

// The values of the record's last scan, read as reflectance, for observer and illuminant. None for a
// record without scans or with an unusable pixel range, a scan that cannot be read as reflectance, a
// spectrum that does not cover 400-700 nm, missing tables or a sample that is not a number.
TColourOutcome ColourValues(const PlugSpectrumType& record, int observer, int illuminant);

}  // namespace lumetra8::colour
