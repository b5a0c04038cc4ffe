#pragma once
// Number parsing and formatting that never consults or changes the process locale: the decimal
// separator is always an argument. Qt sets the process locale from the user's environment, so the C
// library's printf and strtod would otherwise write and read "," on some machines.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra8 {

// Raised by the parse helpers that report a malformed number as an error rather than by result.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user's decimal separator for the routines that read numbers "as the user's locale would";
// "." until the program sets it from the user's locale at start.
char UserDecimalSeparator();
void SetUserDecimalSeparator(char separator);

// A floating-point text with `decimalSeparator` as its decimal sign: optional blanks around, optional
// sign, digits with at most one decimal sign, optional exponent. No thousands separators, no words.
std::optional<double> TryParseFloat(std::string_view text, char decimalSeparator);
// A decimal 32-bit integer text (optional blanks around and sign), or a hexadecimal one written
// "$FF" or "0xFF".
std::optional<int32_t> TryParseInt32(std::string_view text);

// Accepts "," and "." alike: every sign that is not `localeSeparator` becomes it, then the text is
// parsed with it. 0 when the text is not a number.
double StrToFloatAnySep(std::string_view text, char localeSeparator);
// As StrToFloatAnySep, but only the first other sign is replaced; false (value untouched) on failure.
bool TryStrToFloatAnySep(std::string_view text, double& value, char localeSeparator);

// Fixed form with `decimals` decimals (negative counts as 0), no thousands separators.
std::string FormatFixed(double value, int decimals, char decimalSeparator);
// Fixed form with the fewest decimals, at least `minDecimals`, that ParseNumberList reads back as the
// same float: a small value keeps its digits ("0.004", not "0.00").
std::string FormatFloatExactly(float value, int minDecimals, char decimalSeparator);
// Scientific form: mantissa with `significantDigits` digits, "E", the exponent's sign and at least
// `minExponentDigits` digits ("1.234E-3", "1.235E+5").
std::string FormatExponent(double value, int significantDigits, char decimalSeparator, int minExponentDigits = 1);
// The shortest general text with at most 15 significant digits: fixed form unless the number needs
// more than 15 integer digits or is below 0.0001 in size, then "1.5E-7" / "1E20". The form the settings
// files hold.
std::string FormatGeneral(double value, char decimalSeparator);
// Fixed or scientific with a number of decimals chosen by the value's size.
std::string FormatValueAdaptive(double value, char decimalSeparator);

// Base raised to Exponent as exp(ln(Base) * Exponent); 0 when Base <= 1e-7.
double PositivePower(float exponent, float base);

// Reads `count` numbers out of free text (see the implementation for the scanning rules). Values
// that were not found are 0 and `failed` is set; a sign run that is not an integer (for example
// "1-2") raises ConversionError.
void ParseNumberList(int count, std::string_view text, std::vector<float>& values, bool& failed);

}  // namespace lumetra8
