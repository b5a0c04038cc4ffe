#pragma once
// Measurement type codes carried in every spectrum record and file, with the names the open dialog
// shows and the extensions of automatic saves.

#include <cstdint>
#include <string_view>

namespace lumetra8 {

enum MeasurementType : uint8_t {
  MT_SCOPE = 0,
  MT_SCOPE_MINUS_DARK = 1,
  MT_ABSORBANCE = 2,
  MT_TRANSMITTANCE = 3,
  MT_ABS_IRRADIANCE = 4,
  MT_REFLECTANCE = 5,
  MT_REL_IRRADIANCE = 6,
  MT_TEMPERATURE = 7,
};

// "SCOPE" .. "TEMPERATURE"; codes of 8 and above give "Unknown measuremode".
std::string_view MeasurementTypeName(uint8_t code);

// ".Raw8", ".Rwd8", ... for codes 0..6; every other code saves as ".Raw8".
std::string_view AutoSaveExtension(uint8_t code);

}  // namespace lumetra8
