/*
 * Pads numbers after formatting them; a longer text is never cut, so 12345.678 with width 7 and 2
 * decimals gives the eight characters 12345.68.
 */
#include "files/exports/ExportText.h"

#include "SharedSource/NumberText.h"

namespace lumetra8 {

namespace {

std::string PadLeft(std::string text, int width) {
  if (width > 0 && text.size() < static_cast<size_t>(width))
    text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
  return text;
}

}  // namespace

std::string FormatFloat(double value, int width, int decimals, char decimalSeparator) {
  return PadLeft(FormatFixed(value, decimals, decimalSeparator), width);
}

std::string FormatInt(int64_t value, int width) { return PadLeft(std::to_string(value), width); }

}  // namespace lumetra8
