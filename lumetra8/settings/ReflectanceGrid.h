#pragma once
// The two grids of the custom reflectance page without their widgets: 471 rows of a wavelength
// (150 to 2500 nm in 5 nm steps) and a value, read back into the device's table.

#include <array>
#include <string>
#include <vector>

#include "SharedSource/records/CorrectionSettings.h"

namespace lumetra8 {

struct TReflectanceRow {
  std::string Wavelength;
  std::string Value;
};

using TReflectanceValues = std::array<float, kReflectanceTableLength>;

// Row i holds the wavelength of entry i ("%4d") and its value ("%7.5f", the user's decimal separator).
std::vector<TReflectanceRow> ReflectanceRowsOf(const TReflectanceValues& table);

// With the user's decimal separator "," every "," becomes "."; otherwise the text is unchanged.
std::string NormalizeDecimal(const std::string& text);

// Reads every row into the table: the entry is the one nearest the row's wavelength (the row's own
// entry when the wavelength is not an integer); rows that map outside the table are not stored. Every
// text that does not convert counts as an error; the rows that do convert are stored all the same.
int ReadReflectanceRows(const std::vector<TReflectanceRow>& rows, TReflectanceValues& table);

}  // namespace lumetra8
