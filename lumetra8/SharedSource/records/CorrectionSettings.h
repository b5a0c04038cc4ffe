#pragma once
// The two small groups every spectrum record carries as blocks: stray-light and non-linearity state.

#include <cstdint>

namespace lumetra8 {

#pragma pack(push, 1)
struct StrayLightSettings {
  uint8_t SLSAvailable = 0;  // the device carries stray-light data
  uint8_t SLSEnabled = 0;    // suppression switched on
  float SLSMultiFact = 0;    // multiplication factor of the correction
  uint8_t DarkStatus = 0;    // code 0..4 of the device layer's last dark/reference check
};

struct NonLinearitySettings {
  uint8_t NLAvailable = 0;
  uint8_t NLEnabled = 0;
  uint8_t NLOption = 0;  // carried unchanged
};
#pragma pack(pop)

static_assert(sizeof(StrayLightSettings) == 7);
static_assert(sizeof(NonLinearitySettings) == 3);

// Reflectance-standard tables: entry k holds the percentage at 150 + 5 k nm.
inline constexpr int kReflectanceTableLength = 471;
// Length of a comment field; in files its last byte carries the seconds of the save date.
inline constexpr int kCommentLength = 130;
inline constexpr int kMergeGroupNameLength = 10;
// The fixed per-pixel blocks of store-to-RAM records and the calculation input hold this many pixels,
// so no spectrum read from a file may reach beyond it.
inline constexpr int kMaxPixels = 4096;

}  // namespace lumetra8
