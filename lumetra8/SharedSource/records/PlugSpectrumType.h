#pragma once
// The spectrum set of one device: the record in which a measurement travels from the device layer to
// the applications, the windows and the file functions. In memory its arrays are vectors; the fixed
// part (4,125 bytes) and the store-to-RAM status (16 bytes) have byte-exact images at their offsets of
// the 4,173-byte interface record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SharedSource/records/CorrectionSettings.h"
#include "quorix.h"

namespace lumetra8 {

struct PlugSpectrumType {
  uint32_t ScanCount = 0;  // rows of TimeStamps and Scans; the newest is row ScanCount - 1
  uint8_t MeasType = 0;
  uint8_t Reserved5 = 0;  // carried unchanged through copies and files
  OspIdentityType Identity{};
  MeasConfigType MeasConfig{};
  StrayLightSettings StrayLight{};
  NonLinearitySettings NonLinearity{};
  uint32_t SaveDate = 0;  // packed save date
  float DetectorTemp = 0;
  float BoardTemp = 0;
  float ExtraReading = 0;
  float ColorTemperature = 0;  // K of the lamp used for relative irradiance
  float IrradCalIntTime = 0;   // ms of the irradiance calibration
  uint32_t Diameter = 0;
  uint8_t CustomReflectance = 0;  // 1: the reflectance factors come from the custom standard tables
  uint8_t Saturated = 0;
  std::array<double, 5> WavelengthCoefficients{};
  std::array<char, kCommentLength> Comment{};
  uint32_t PixelCount = 0;  // length of every per-pixel array
  std::array<char, kMergeGroupNameLength> MergeGroupName{};
  uint8_t Spare1 = 0;          // drift-corrected mark
  uint8_t WavenumberAxis = 0;  // an export is to use a wavenumber axis
  uint8_t Raman = 0;
  double LaserWavelength = 0;
  std::array<float, kReflectanceTableLength> WhiteReflectance{};
  std::array<float, kReflectanceTableLength> DarkReflectance{};
  // Per pixel, indexed by absolute pixel number; each holds at least PixelCount values.
  std::vector<double> WhiteReflectanceFactor;
  std::vector<double> DarkReflectanceFactor;
  std::vector<double> Wavelength;
  std::vector<double> Dark;
  std::vector<double> Reference;
  std::vector<double> IrradianceCal;  // stands in for Reference with measurement type 4
  DstrStatusType DstrStatus{};        // in memory only, never in a file
  std::vector<uint32_t> TimeStamps;
  std::vector<std::vector<double>> Scans;
};

inline constexpr size_t kPlugSpectrumFixedSize = 4125;
inline constexpr size_t kPlugSpectrumDstrStatusOffset = 4149;
inline constexpr size_t kDstrStatusSize = 16;
inline constexpr size_t kPlugSpectrumRecordSize = 4173;

// Bytes 0..4124 of the interface record.
void WritePlugSpectrumFixedPart(const PlugSpectrumType& src, uint8_t (&image)[kPlugSpectrumFixedSize]);
void ReadPlugSpectrumFixedPart(const uint8_t (&image)[kPlugSpectrumFixedSize], PlugSpectrumType& dst);
// Bytes 4149..4164 of the interface record.
void WriteDstrStatus(const DstrStatusType& src, uint8_t (&image)[kDstrStatusSize]);
void ReadDstrStatus(const uint8_t (&image)[kDstrStatusSize], DstrStatusType& dst);

// A fixed 8-bit text field as text: its bytes up to the first zero.
template <size_t N>
std::string FixedText(const std::array<char, N>& field) {
  size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return std::string(field.data(), n);
}
std::string FixedText(const char* field, size_t size);

// A comment field as text: its bytes up to the first zero, never its last byte, which in spectrum
// files carries the seconds of the save.
inline std::string CommentText(const std::array<char, kCommentLength>& comment) {
  return FixedText(comment.data(), kCommentLength - 1);
}

// Stores text into a fixed field: cut to the field, the rest zero.
template <size_t N>
void SetFixedText(std::array<char, N>& field, std::string_view text) {
  field.fill(0);
  for (size_t i = 0; i < N && i < text.size(); ++i) field[i] = text[i];
}

}  // namespace lumetra8
