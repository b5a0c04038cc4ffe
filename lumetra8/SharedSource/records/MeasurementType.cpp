/*
 * Looks up a measurement code's display name and save extension in tables indexed by the code, so
 * their order must follow the MeasurementType values.
 */
#include "SharedSource/records/MeasurementType.h"

#include <array>

namespace lumetra8 {

std::string_view MeasurementTypeName(uint8_t code) {
  static constexpr std::array<std::string_view, 8> kNames = {"SCOPE",          "SCOPE-DARK",     "ABSORBANCE",
                                                             "TRANSMISSION",   "ABS_IRRADIANCE", "REFLECTANCE",
                                                             "REL_IRRADIANCE", "TEMPERATURE"};
  return code < kNames.size() ? kNames[code] : "Unknown measuremode";
}

std::string_view AutoSaveExtension(uint8_t code) {
  static constexpr std::array<std::string_view, 7> kExtensions = {".Raw8", ".Rwd8", ".Abs8", ".Trm8",
                                                                  ".Irr8", ".Rfl8", ".Rir8"};
  // Code 7 has a name but no entry here, so temperature records take the fallback as well.
  return code < kExtensions.size() ? kExtensions[code] : kExtensions[0];
}

}  // namespace lumetra8
