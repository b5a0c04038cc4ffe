#pragma once
// The colour values of a spectrum record through the object-colour library: what the object-colour
// window shows and what the colour history channels (function type 4) take. Qt-free; any thread.

#include <array>
#include <optional>
#include <string>

#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8::colour {

// The eight single-precision values L*, a*, b*, H, C, X, Y, Z of the record for observer and illuminant,
// or nothing when the library cannot compute them (tables missing, a sample not a number).
std::optional<std::array<float, 8>> TryColourValues(const PlugSpectrumType& record, int observer, int illuminant);
// Why the library could not compute the values of the record, for the user.
std::string ColourFailureReason(const PlugSpectrumType& record, int observer, int illuminant);

}  // namespace lumetra8::colour
