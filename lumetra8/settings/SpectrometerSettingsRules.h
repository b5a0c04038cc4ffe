#pragma once
// What the spectrometer settings dialog computes, without widgets: delay ticks, the digital-input
// action codes and pin labels, the Xenon flash limits, the laser's availability, the coefficient
// texts and the check that everything OK applies converts before any of it is applied.
//
// Timing values go to the spectrometer as ticks of 1/48 us. The integration delay carries an offset of
// one tick: 0 ticks is -1/48 us.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra8 {

inline constexpr double kTickMicroseconds = 125.0 / 6000.0;  // 1/48 us
inline constexpr double kIntDelayMinimum = -0.020833333;     // us, 0 ticks
inline constexpr double kIntDelayMaximum = 89478485.29166;   // us, (2^32 - 2) / 48
inline constexpr double kLaserDelayMaximum = 89478485.3125;  // us, (2^32 - 1) / 48
inline constexpr double kLaserWidthMaximum = 1365.3125;      // us, 65535 / 48

// Round half to even, as the settings have always rounded.
double RoundHalfEven(double value);

uint32_t IntDelayTicks(double microseconds);
double IntDelayMicroseconds(uint32_t ticks);
uint32_t LaserTicks(double microseconds);
double LaserMicroseconds(uint32_t ticks);

// The three digital-input action bytes (save spectrum, save reference, save dark) and the indices of
// their selectors ("None", "Device: ...", "All Dev: ..."). A stored byte that is no action of its pin
// shows as "None".
struct TPinSelection {
  int Spectrum = 0;
  int Reference = 0;
  int Dark = 0;
};
TPinSelection PinSelectionOf(const std::array<uint8_t, 3>& actions);
std::array<uint8_t, 3> PinActionsOf(const TPinSelection& selection);

// Labels of the three pins by board type (1 DU4100, 2 QB4050, 3 VE4300, 4 ZO4200) and the last byte of
// the hardware version; nothing for a board the dialog has no labels for.
struct TPinLabels {
  std::string Spectrum;
  std::string Reference;
  std::string Dark;
};
std::optional<TPinLabels> PinLabelsFor(uint8_t boardType, uint8_t hardwareLastByte);

// Shortest integration time (ms) that keeps the Xenon lamp's flash rate within its limit.
float XenonMinimumTime(bool xenonOn, int32_t flashes, float frequencyLimit, float deviceMinimum);
// Most flashes that fit an integration time of `ms` at the limit.
int32_t MaxFlashes(float ms, float frequencyLimit);
// True when `flashes` per `ms` integration time flash faster than the limit.
bool ExceedsXenonLimit(int32_t flashes, float ms, float frequencyLimit);

// Detector types that can trigger a laser.
bool LaserCapableDetector(uint8_t detectorType);

// "%e": 15 significant digits, the user's decimal separator, at least three exponent digits.
std::string FormatCoefficient(double value);
// "%*.*f" with the user's decimal separator, padded on the left to `width`.
std::string FormatFixedWidth(double value, int width, int decimals);
// "%17.10e": 10 significant digits padded on the left to 17.
std::string FormatCertificateCoefficient(double value);

// A number typed by the user: "," or "." as decimal mark, blanks around; nothing when empty or not a
// number.
std::optional<double> ParseUserNumber(std::string_view text);
// An integer typed by the user; nothing when it is not one.
std::optional<int32_t> ParseUserInteger(std::string_view text);

// Everything of OK that can fail to convert, checked before anything is applied.
struct TApplyInput {
  std::array<std::string, 5> Coefficients;
  double StartWavelength = 0;
  double StopWavelength = 0;
  std::string SmoothingPixels;
};
struct TCheckedApplyInput {
  std::array<double, 5> Coefficients{};
  uint16_t SmoothingPixels = 0;
};
// Nothing, with the message for the user, when an input does not convert or the start wavelength is
// not below the stop wavelength.
// "Number Format Error!" naming the coefficient field (0 the intercept) and what it holds.
std::string NumberFormatError(size_t coefficient, const std::string& text);
std::optional<TCheckedApplyInput> CheckApplyInput(const TApplyInput& input, std::string& message);

}  // namespace lumetra8
