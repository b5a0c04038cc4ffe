#pragma once
// The 69 irradiance parameters: their entry in a calculation table, their groups and the one constant
// table of their names and units. The names are also the sections of the settings file and the column
// titles of the values file, so they are never translated; the screen translates them itself.
//
// Texts are UTF-8 in memory ("µ" in several units); files take them as Windows-1252.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumetra8::irradiance {

inline constexpr int kIrradParameterCount = 69;
inline constexpr double kDefaultGeometry = 12.566370614359172;  // 4 pi sr: emission into the full sphere
inline constexpr double kDefaultDistance = 1.0;                 // m

// The groups, by id range; each is one of the four calculations.
inline constexpr int kColourFirst = 0, kColourLast = 42;
inline constexpr int kColourOfLightLast = 8;
inline constexpr int kRenderingFirst = 9, kRenderingLast = 23;
inline constexpr int kQualityFirst = 24, kQualityLast = 39;
inline constexpr int kLedFirst = 40, kLedLast = 42;
inline constexpr int kRadiometricFirst = 43, kRadiometricLast = 56;
inline constexpr int kPhotometricFirst = 57, kPhotometricLast = 61;
inline constexpr int kPeakFirst = 62, kPeakLast = 68;
// Never offered by the settings dialog: the library's seventh peak output has no use of its own.
inline constexpr int kAmplitudeAtCentroid = 65;

enum TParameterStatus : int32_t { kNotComputed = 0, kValid = 1, kInvalid = 2 };

class TValueBaseFrm;  // the window's value frame; the core only carries the pointer

struct IrradParameter {
  bool InUse = false;
  uint8_t Observer = 0;  // 0: 2 degrees, 1: 10 degrees
  double From = 0;       // nm
  double To = 0;         // nm
  double Distance = kDefaultDistance;
  double Geometry = kDefaultGeometry;
  double EffectiveFrom = 0;  // nm, written by the calculation
  double EffectiveTo = 0;
  double Value = 0;
  int32_t Status = kNotComputed;
  TValueBaseFrm* ValueFrame = nullptr;  // GUI thread only; null where no panel exists
};

using TIrradParameters = std::array<IrradParameter, kIrradParameterCount>;

struct TIrradParameterName {
  uint16_t Id;
  const char* Name;  // at most 30 characters
  const char* Unit;  // at most 10 characters, "" for none
};

// Index = id.
const std::array<TIrradParameterName, kIrradParameterCount>& IrradParameterNames();
// The name and unit of an id; "" outside 0..68.
std::string_view ParameterName(int id);
std::string_view ParameterUnit(int id);

inline bool InRange(int id, int first, int last) { return id >= first && id <= last; }
// True when any entry first..last is in use.
bool AnyInUse(const TIrradParameters& table, int first, int last);
bool AnyInUse(const std::array<bool, kIrradParameterCount>& flags, int first, int last);

// The parameters shown with a wavelength range (radiometric and peak) and with distance and geometry.
inline bool HasWavelengthRange(int id) {
  return InRange(id, kRadiometricFirst, kRadiometricLast) || InRange(id, kPeakFirst, kPeakLast);
}

// A table with every entry at its defaults and nothing in use.
TIrradParameters DefaultParameters();

}  // namespace lumetra8::irradiance
