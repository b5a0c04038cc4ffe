#pragma once
// Where each detector type keeps its dark reference: values it sends ahead of the pixels of every
// scan (built-in dark values), and optically black pixels at the edges of the detector itself.

#include <cstdint>

namespace quorix {

// How the built-in dark values become a dark level.
enum class DarkLevelKind : uint8_t {
  kNone,     // no built-in dark values
  kPlain,    // one common level from the plain means of both parities
  kTrimmed,  // one level per parity, each mean without its largest and smallest value
};

struct DarkPixelLayout {
  // Built-in dark values.
  uint8_t leadingValues;  // values ahead of the pixels in every scan
  uint8_t skippedValues;  // leading values that are not dark references
  uint8_t usedValues;     // dark values after the skipped ones, taken as (even, odd) pairs
  DarkLevelKind level;
  // Optically black pixels of the detector.
  uint8_t edgeStart;      // black pixels at the start of the detector
  uint8_t edgeEnd;        // black pixels at its end
  uint8_t edgeEndMarker;  // kEdgeEndBeforeLast: the end's black pixels lie 20 pixels before the last
};

constexpr uint8_t kEdgeEndBeforeLast = 99;

// The layout of a detector type; an all-zero layout for types outside 1..30.
const DarkPixelLayout& DarkPixelLayoutOf(int sensorType);

// True for the types that send built-in dark values ahead of their pixels.
bool HasBuiltInDarkValues(int sensorType);

}  // namespace quorix
