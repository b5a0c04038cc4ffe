/*
 * Converts a reflectance table to text rows for a grid and reads edited rows back, counting bad
 * cells instead of stopping at them.
 */
#include "settings/ReflectanceGrid.h"

#include <algorithm>
#include <cmath>

#include "SharedSource/NumberText.h"
#include "settings/SpectrometerSettingsRules.h"

namespace lumetra8 {

std::vector<TReflectanceRow> ReflectanceRowsOf(const TReflectanceValues& table) {
  std::vector<TReflectanceRow> rows(table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    // Entry 0 is 150 nm and entry 470 is 2500 nm; three-digit wavelengths get a leading blank to
    // line up.
    std::string wavelength = std::to_string(150 + 5 * int(i));
    if (wavelength.size() < 4) wavelength.insert(0, 4 - wavelength.size(), ' ');
    rows[i] = {wavelength, FormatFixedWidth(table[i], 7, 5)};
  }
  return rows;
}

std::string NormalizeDecimal(const std::string& text) {
  if (UserDecimalSeparator() != ',') return text;
  std::string out = text;
  std::replace(out.begin(), out.end(), ',', '.');
  return out;
}

int ReadReflectanceRows(const std::vector<TReflectanceRow>& rows, TReflectanceValues& table) {
  int errors = 0;
  for (size_t row = 0; row < rows.size(); ++row) {
    const std::optional<int32_t> wavelength = ParseUserInteger(NormalizeDecimal(rows[row].Wavelength));
    // An unreadable wavelength keeps the row's own position but counts as an error. A typed 503
    // gives 70.6, so entry 71, which is 505 nm.
    long index = long(row);
    if (wavelength)
      index = long(RoundHalfEven((double(*wavelength) - 150.0) / 5.0));
    else
      ++errors;
    const std::optional<double> value = TryParseFloat(NormalizeDecimal(rows[row].Value), '.');
    if (!value || !std::isfinite(*value)) {
      ++errors;
      continue;
    }
    if (index >= 0 && index < long(table.size())) table[size_t(index)] = float(*value);
  }
  return errors;
}

}  // namespace lumetra8
