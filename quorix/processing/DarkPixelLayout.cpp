#include "processing/DarkPixelLayout.h"

#include <array>

#include "protocol/RecordLayout.h"

namespace quorix {

namespace {

using K = DarkLevelKind;

// One row per entry of the detector table (protocol/RecordLayout.cpp), same order.
//
// Built-in dark values: the charge-transfer detectors that clock out shielded cells ahead of
// their pixels. Types 3 and 10 send two dummy values and then 16 dark ones, of which the first 14
// are used; type 5 sends 13 (12 used, the last is a transition cell); type 9 sends 8 and the
// area image sensors 11-15 send 4 (one plain level for both parities); types 29 and 30 send 64.
// The number sent is the detector's term of the values per scan, less one.
//
// Edge black pixels: only the back-thinned detectors whose first or last cells are covered.
// Type 16 has its four covered cells 20 pixels before the last pixel; types 22 and 26 read
// every covered cell twice, so their black sum counts double. The types with built-in dark values
// have no edge layout: their dark correction comes from the values ahead of the pixels, and
// every other type has neither, so dynamic dark correction is refused for it.
constexpr std::array<DarkPixelLayout, kMaxDetectorType + 1> kLayouts = {{
    // E   K   P   level         start end marker
    {0, 0, 0, K::kNone, 0, 0, 0},                   //  0 not set
    {0, 0, 0, K::kNone, 0, 0, 0},                   //  1 HAMS8378_256
    {0, 0, 0, K::kNone, 0, 0, 0},                   //  2 HAMS8378_1024
    {18, 2, 14, K::kTrimmed, 0, 0, 0},              //  3 ILX554
    {0, 0, 0, K::kNone, 0, 0, 0},                   //  4 HAMS9201
    {13, 0, 12, K::kTrimmed, 0, 0, 0},              //  5 TCD1304
    {0, 0, 0, K::kNone, 0, 0, 0},                   //  6 TSL1301
    {0, 0, 0, K::kNone, 0, 0, 0},                   //  7 TSL1401
    {0, 0, 0, K::kNone, 0, 0, 0},                   //  8 HAMS8378_512
    {8, 0, 8, K::kPlain, 0, 0, 0},                  //  9 HAMS9840
    {18, 2, 14, K::kTrimmed, 0, 0, 0},              // 10 ILX511
    {4, 0, 4, K::kPlain, 0, 0, 0},                  // 11 HAMS10420_11850
    {4, 0, 4, K::kPlain, 0, 0, 0},                  // 12 HAMS11071_2048x64
    {4, 0, 4, K::kPlain, 0, 0, 0},                  // 13 HAMS7031_11501
    {4, 0, 4, K::kPlain, 0, 0, 0},                  // 14 HAMS7031_1024x58
    {4, 0, 4, K::kPlain, 0, 0, 0},                  // 15 HAMS11071_2048x16
    {0, 0, 0, K::kNone, 0, 4, kEdgeEndBeforeLast},  // 16 HAMS11155
    {0, 0, 0, K::kNone, 0, 0, 0},                   // 17 SU256LSB
    {0, 0, 0, K::kNone, 0, 0, 0},                   // 18 SU512LDB
    {0, 0, 0, K::kNone, 0, 0, 0},                   // 19 undefined
    {0, 0, 0, K::kNone, 0, 0, 0},                   // 20 undefined
    {0, 0, 0, K::kNone, 4, 4, 0},                   // 21 HAMS11638
    {0, 0, 0, K::kNone, 4, 4, 0},                   // 22 HAMS11639
    {0, 0, 0, K::kNone, 0, 0, 0},                   // 23 HAMS12443
    {0, 0, 0, K::kNone, 0, 0, 0},                   // 24 HAMG9208_512
    {0, 0, 0, K::kNone, 0, 0, 0},                   // 25 HAMG13913
    {0, 0, 0, K::kNone, 4, 4, 0},                   // 26 HAMS13496
    {0, 0, 0, K::kNone, 0, 0, 0},                   // 27 HAMS12198_512
    {0, 0, 0, K::kNone, 0, 0, 0},                   // 28 HAMS12198_1024
    {64, 0, 64, K::kTrimmed, 0, 0, 0},              // 29 HAMS11155-02_SINGLE
    {64, 0, 64, K::kTrimmed, 0, 0, 0},              // 30 HAMS11155-02_DIFF
}};

constexpr bool LayoutsAreConsistent() {
  for (const auto& l : kLayouts) {
    if (l.skippedValues + l.usedValues > l.leadingValues) return false;
    if ((l.level == K::kNone) != (l.leadingValues == 0)) return false;
    // A trimmed mean drops two values of each parity and needs at least one left.
    if (l.level == K::kTrimmed && l.usedValues / 2 < 3) return false;
    if (l.level != K::kNone && (l.usedValues == 0 || l.usedValues % 2 != 0)) return false;
  }
  return true;
}
static_assert(LayoutsAreConsistent());

}  // namespace

const DarkPixelLayout& DarkPixelLayoutOf(int sensorType) {
  return kLayouts[IsKnownDetectorType(sensorType) ? sensorType : 0];
}

bool HasBuiltInDarkValues(int sensorType) { return DarkPixelLayoutOf(sensorType).leadingValues > 0; }

}  // namespace quorix
