#pragma once
// One spectrum as it lies in a native spectrum file, and the summary of such a file that the open
// dialog lists. The arrays hold pixels first..last only (index 0 = first pixel).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SharedSource/records/CorrectionSettings.h"
#include "quorix.h"

namespace lumetra8 {

struct osp8spectrum {
  uint32_t DataSize = 0;  // 4101 + 16 n
  uint8_t FileIndex = 0;
  uint8_t MeasType = 0;
  uint8_t Reserved6 = 0;  // the spectrum set's spare byte
  uint8_t Reserved7 = 0;
  OspIdentityType Identity{};
  MeasConfigType MeasConfig{};
  uint32_t ScanTimeStamp = 0;
  uint32_t SaveDate = 0;  // hour and minute resolution; the seconds are the comment's last byte
  float DetectorTemp = 0;
  float BoardTemp = 0;
  float ExtraReading = 0;
  float ColorTemperature = 0;
  float IrradCalIntTime = 0;
  std::array<double, 5> WavelengthCoefficients{};
  std::array<char, kCommentLength> Comment{};
  std::vector<float> Wavelength;
  std::vector<float> Scope;
  std::vector<float> Dark;
  std::vector<float> Reference;  // irradiance calibration for measurement type 4
  StrayLightSettings StrayLight{};
  NonLinearitySettings NonLinearity{};
  uint8_t CustomReflectance = 0;
  std::array<float, kReflectanceTableLength> WhiteReflectance{};
  std::array<float, kReflectanceTableLength> DarkReflectance{};
};

using specarraytype = std::vector<osp8spectrum>;

// The file image: a head up to the end of the comment, the four arrays, then the tail from StrayLight on.
inline constexpr size_t kOsp8HeadSize = 322;
inline constexpr size_t kOsp8TailSize = 7 + 3 + 1 + 2 * 4 * kReflectanceTableLength;  // 3,779
inline constexpr size_t kOsp8CommentOffset = 192;
inline constexpr size_t kOsp8SecondsOffset = kOsp8CommentOffset + kCommentLength - 1;

// Number of pixels of the record's range; 0 when the last pixel lies below the first.
int Osp8PixelCount(const MeasConfigType& config);
// 4101 + 16 n: the record's bytes without the merge group name that files keep beside it.
uint32_t Osp8DataSize(int pixels);

void WriteOsp8Head(const osp8spectrum& src, uint8_t (&image)[kOsp8HeadSize]);
void ReadOsp8Head(const uint8_t (&image)[kOsp8HeadSize], osp8spectrum& dst);
void WriteOsp8Tail(const osp8spectrum& src, uint8_t (&image)[kOsp8TailSize]);

// Summary of a native file from its first spectrum.
struct TQuickField {
  std::string FileName;
  std::string Serial;  // up to the first zero, at most 10 characters
  uint8_t MeasType = 0;
  double TimeStamp = 0;  // save date with its seconds, as a day count from 1899-12-30 with fraction
  uint32_t ScanTime = 0;
  std::string Comment;  // the comment's text bytes; the seconds byte is never part of it
};

}  // namespace lumetra8
