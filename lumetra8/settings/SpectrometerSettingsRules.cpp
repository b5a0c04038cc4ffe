/*
 * Converts between what the settings dialog shows and what the spectrometer or the user's text
 * holds: ticks, action bytes, pin labels, flash limits and numbers. The functions keep no state
 * and clamp or refuse odd input themselves, so they can be called in any order. Typed text goes
 * through the two user parsers, and CheckApplyInput builds on them to turn a whole dialog into
 * checked values or a message.
 */
#include "settings/SpectrometerSettingsRules.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

#include "SharedSource/NumberText.h"
#include "SharedSource/TextHelpers.h"

namespace lumetra8 {

double RoundHalfEven(double value) {
  // nearbyint follows the rounding mode; the program never leaves round-to-nearest-even.
  return std::nearbyint(value);
}

namespace {

// Converting NaN or an out-of-range double to uint32_t is undefined, so both ends are cut off
// before the cast. The negated test sends NaN to 0 along with zero and negative values.
uint32_t ClampTicks(double ticks) {
  if (!(ticks > 0)) return 0;
  if (ticks >= double(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return uint32_t(ticks);
}

}  // namespace

// Adds the one-tick offset, then multiplies by 48 ticks per microsecond. 0 us gives 0.99999998,
// which rounds to 1 tick; truncating would give 0 and break the round trip with
// IntDelayMicroseconds, where 1 tick is 0 us.
uint32_t IntDelayTicks(double microseconds) {
  return ClampTicks(RoundHalfEven((microseconds + 0.020833333) * 6000.0 / 125.0));
}

double IntDelayMicroseconds(uint32_t ticks) { return (double(ticks) - 1.0) * 125.0 / 6000.0; }

// No offset here, unlike the integration delay: 1 us is 48 ticks.
uint32_t LaserTicks(double microseconds) { return ClampTicks(RoundHalfEven(microseconds * 6000.0 / 125.0)); }

double LaserMicroseconds(uint32_t ticks) { return double(ticks) * 125.0 / 6000.0; }

// The action codes are those of the digital-input actions: 1/2 save spectrum of this / all devices,
// 3/4 reference, 5/6 dark; 0 none.
TPinSelection PinSelectionOf(const std::array<uint8_t, 3>& actions) {
  // Each pin owns two neighbouring codes. Reference byte 4 gives 4 - 3 + 1 = 2, while 5 belongs to
  // the dark pin and gives 0.
  auto index = [](uint8_t code, uint8_t first) { return code == first || code == first + 1 ? code - first + 1 : 0; };
  return {index(actions[0], 1), index(actions[1], 3), index(actions[2], 5)};
}

std::array<uint8_t, 3> PinActionsOf(const TPinSelection& selection) {
  // Reverses the lambda in PinSelectionOf, so the offsets are its first codes less one: dark index
  // 2 becomes 6. An index outside 1 to 2, such as -1 for no selection, becomes 0.
  auto code = [](int index, int offset) { return uint8_t(index >= 1 && index <= 2 ? index + offset : 0); };
  return {code(selection.Spectrum, 0), code(selection.Reference, 2), code(selection.Dark, 4)};
}

std::optional<TPinLabels> PinLabelsFor(uint8_t boardType, uint8_t hardwareLastByte) {
  switch (boardType) {
    case 1:
    case 3:
      return TPinLabels{"Pin 7", "Pin 16", "Pin 24"};
    case 2:
      // The newer compact board routes the inputs to other pins; its hardware version says so.
      if (hardwareLastByte & 0x10) return TPinLabels{"Pin 2", "Pin 3", "Pin 1"};
      return TPinLabels{"Pin 5", "Pin 3", "Pin 7"};
    case 4:
      return TPinLabels{"Pin 3", "Pin 4", "Pin 1"};
    default:
      return std::nullopt;
  }
}

// 10 flashes at a limit of 100 per second need 10 * 1000 / 100 = 100 ms. Testing the limit first
// also keeps the division away from zero.
float XenonMinimumTime(bool xenonOn, int32_t flashes, float frequencyLimit, float deviceMinimum) {
  if (xenonOn && flashes >= 1 && frequencyLimit > 0) return float(flashes) * 1000.0f / frequencyLimit;
  return deviceMinimum;
}

int32_t MaxFlashes(float ms, float frequencyLimit) {
  const double v = RoundHalfEven(double(ms) * double(frequencyLimit) / 1000.0);
  // Catches NaN too; the next line saturates before the cast can overflow.
  if (!(v > 0)) return 0;
  return v > 2147483647.0 ? 2147483647 : int32_t(v);
}

// A rate equal to the limit still passes: 10 flashes in 100 ms make 100 per second. With flashes
// set, a time of zero or less counts as too fast, which also avoids dividing by zero.
bool ExceedsXenonLimit(int32_t flashes, float ms, float frequencyLimit) {
  if (flashes <= 0) return false;
  if (!(ms > 0)) return true;
  return double(flashes) * 1000.0 / double(ms) > double(frequencyLimit);
}

bool LaserCapableDetector(uint8_t detectorType) {
  switch (detectorType) {
    case 3:
    case 10:
    case 17:
    case 21:
    case 22:
    case 26:
      return true;
    default:
      return false;
  }
}

std::string FormatCoefficient(double value) { return FormatExponent(value, 15, UserDecimalSeparator(), 3); }

std::string FormatFixedWidth(double value, int width, int decimals) {
  std::string text = FormatFixed(value, decimals, UserDecimalSeparator());
  // Text longer than the width is kept whole, so a large value widens its column instead of losing
  // digits.
  if (int(text.size()) < width) text.insert(0, size_t(width) - text.size(), ' ');
  return text;
}

std::string FormatCertificateCoefficient(double value) {
  std::string text = FormatExponent(value, 10, UserDecimalSeparator(), 3);
  if (text.size() < 17) text.insert(0, 17 - text.size(), ' ');
  return text;
}

std::optional<double> ParseUserNumber(std::string_view text) {
  std::string normal(TrimBlanks(text));
  std::replace(normal.begin(), normal.end(), ',', '.');
  if (normal.empty()) return std::nullopt;
  const std::optional<double> value = TryParseFloat(normal, '.');
  // Infinity and NaN are refused here, so callers can calculate with the result unchecked.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<int32_t> ParseUserInteger(std::string_view text) {
  const std::string_view trimmed = TrimBlanks(text);
  if (trimmed.empty()) return std::nullopt;
  // Only digits and one leading sign pass, so "1.0" is refused rather than cut to 1.
  for (size_t i = 0; i < trimmed.size(); ++i)
    if (!(std::isdigit(static_cast<unsigned char>(trimmed[i])) || (i == 0 && (trimmed[i] == '-' || trimmed[i] == '+'))))
      return std::nullopt;
  return TryParseInt32(trimmed);
}

std::string NumberFormatError(size_t coefficient, const std::string& text) {
  static const char* const names[] = {"Intercept", "First Coefficient", "Second Coefficient", "Third Coefficient",
                                      "Fourth Coefficient"};
  const char* name = coefficient < std::size(names) ? names[coefficient] : "Coefficient";
  return std::string("Number Format Error!\n") + name + ": \"" + text + "\" is not a number.";
}

// Stops at the first bad field and writes the message only then. The caller gets either a complete
// set of values or none.
std::optional<TCheckedApplyInput> CheckApplyInput(const TApplyInput& input, std::string& message) {
  TCheckedApplyInput checked;
  for (size_t i = 0; i < input.Coefficients.size(); ++i) {
    const std::optional<double> value = ParseUserNumber(input.Coefficients[i]);
    if (!value) {
      message = NumberFormatError(i, input.Coefficients[i]);
      return std::nullopt;
    }
    checked.Coefficients[i] = *value;
  }
  const std::optional<int32_t> smoothing = ParseUserInteger(input.SmoothingPixels);
  // This range is what makes the cast to uint16_t below lossless.
  if (!smoothing || *smoothing < 0 || *smoothing > 65535) {
    message = "Number Format Error!\nSmoothing Pixels takes whole numbers from 0 to 65535.";
    return std::nullopt;
  }
  checked.SmoothingPixels = uint16_t(*smoothing);
  // Written as a negation so that equal wavelengths and NaN are refused as well.
  if (!(input.StartWavelength < input.StopWavelength)) {
    message = "The start wavelength must lie below the stop wavelength!";
    return std::nullopt;
  }
  return checked;
}

}  // namespace lumetra8
