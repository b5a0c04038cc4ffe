#pragma once
// One store-to-RAM burst of scans: the in-memory image of a ".STR8" file. Per-pixel blocks are indexed
// by absolute pixel number and hold kMaxPixels values; each scan row holds PixelCount values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "SharedSource/records/CorrectionSettings.h"
#include "quorix.h"

namespace lumetra8 {

using TPixelBlock = std::array<double, kMaxPixels>;

struct StoreToRamArrayType {
  std::array<char, 4> Magic{};  // "STR8" in files
  char Version = 0;             // '3' when written; the device layer creates records with 0
  uint32_t ScanCount = 0;
  uint8_t MeasType = 0;
  uint8_t Reserved10 = 0;  // the spectrum set's spare byte
  uint8_t Reserved11 = 0;
  OspIdentityType Identity{};
  MeasConfigType MeasConfig{};
  StrayLightSettings StrayLight{};
  uint32_t SaveDate = 0;
  float DetectorTemp = 0;
  float BoardTemp = 0;
  float ExtraReading = 0;
  float ColorTemperature = 0;
  float IrradCalIntTime = 0;
  uint32_t Diameter = 0;
  uint8_t CustomReflectance = 0;
  uint8_t Saturated = 0;
  uint8_t Reserved165 = 0;
  std::array<double, 5> WavelengthCoefficients{};
  std::array<char, kCommentLength> Comment{};
  uint32_t PixelCount = 0;
  NonLinearitySettings NonLinearity{};
  TPixelBlock WhiteReflectanceFactor{};
  TPixelBlock DarkReflectanceFactor{};
  TPixelBlock Wavelength{};
  TPixelBlock Dark{};
  TPixelBlock Reference{};      // irradiance calibration for measurement type 4
  TPixelBlock IrradianceCal{};  // other measurement types; never written to a file
  std::vector<uint32_t> TimeStamps;
  std::vector<std::vector<double>> Scans;
};

// The fixed part that opens a ".STR8" file.
inline constexpr size_t kStoreToRamFixedSize = 343;

void WriteStoreToRamFixedPart(const StoreToRamArrayType& src, uint8_t (&image)[kStoreToRamFixedSize]);
void ReadStoreToRamFixedPart(const uint8_t (&image)[kStoreToRamFixedSize], StoreToRamArrayType& dst);

}  // namespace lumetra8
