/*
 * Converts between numbers and text with a decimal separator given by the caller, using
 * std::from_chars and std::to_chars so that the C locale has no influence. The TryParse functions
 * are strict and must use up the whole text, whereas ParseNumberList picks numbers out of whatever
 * surrounds them. The formatters deal with NaN and infinity first, then write either fixed
 * decimals or the digits and exponent from RoundToDigits. FormatFloatExactly joins both
 * directions, reading its own output back until it matches. The one piece of shared state is the
 * user's separator.
 */
#include "SharedSource/NumberText.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "SharedSource/TextHelpers.h"

namespace lumetra8 {

namespace {

// Atomic, so one thread may set it while others read it; a point until it is set.
std::atomic<char> gUserDecimalSeparator{'.'};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Text of a non-finite value, as the settings files have always held it.
std::optional<std::string> NonFiniteText(double value) {
  if (std::isnan(value)) return std::string("NAN");
  if (std::isinf(value)) return std::string(value < 0 ? "-INF" : "INF");
  return std::nullopt;
}

// Changes each point it finds, which is right for to_chars output, as that holds one point at most
// and no group separators.
std::string WithSeparator(std::string text, char decimalSeparator) {
  for (char& c : text) {
    if (c == '.') c = decimalSeparator;
  }
  return text;
}

// Digits and decimal exponent of `value` rounded to `digits` significant digits:
// value = 0.d1d2d3... * 10^exponent, trailing zeros kept.
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  // The exponent as scientific notation writes it, with one digit before the point: 1234 to four
  // digits gives "1234" and 3.
  int exponent = 0;  // position of the decimal point after the first digit - 1
};

// Lets to_chars do the rounding and then takes its output apart. digits must be at least 1,
// because the precision passed on is one less. Negative zero is not marked negative.
DecimalDigits RoundToDigits(double value, int digits) {
  DecimalDigits d;
  d.negative = std::signbit(value) && value != 0.0;
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, digits - 1);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const auto e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (IsDigit(c)) d.digits += c;
  }
  int exponent = 0;
  // from_chars does not take a leading plus, so "e+03" is read from behind the sign, while "e-05"
  // is read from the minus.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  d.exponent = exponent;
  return d;
}

}  // namespace

char UserDecimalSeparator() { return gUserDecimalSeparator.load(); }
void SetUserDecimalSeparator(char separator) { gUserDecimalSeparator.store(separator); }

// Rebuilds the text in the form from_chars expects, then converts it. Nothing is returned for text
// that is not wholly one number, or that overflows.
std::optional<double> TryParseFloat(std::string_view text, char decimalSeparator) {
  text = TrimBlanks(text);
  std::string canonical;
  canonical.reserve(text.size());
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    // A minus is copied and a plus dropped, since from_chars rejects a plus in front of the
    // mantissa.
    if (text[i] == '-') canonical += '-';
    ++i;
  }
  int mantissaDigits = 0;
  bool seenPoint = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      canonical += c;
      ++mantissaDigits;
    } else if (c == decimalSeparator && !seenPoint) {
      canonical += '.';
      seenPoint = true;
    } else {
      break;
    }
  }
  // Catches empty text, a lone sign and a lone separator.
  if (mantissaDigits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    canonical += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) canonical += text[i++];
    int exponentDigits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++exponentDigits) canonical += text[i];
    if (exponentDigits == 0) return std::nullopt;
  }
  // A second separator ends the mantissa loop, so "1.2.3" stops at its second point and is turned
  // away here, as is "12abc".
  if (i != text.size()) return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Underflow (a negative exponent) reads as zero; overflow is not a number the program can use.
    const auto e = canonical.find('e');
    // So 1e-999 gives 0 and -1e-999 gives -0.0, while 1e999 gives nothing.
    if (e != std::string::npos && canonical[e + 1] == '-') return canonical.front() == '-' ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (result.ec != std::errc() || result.ptr != canonical.data() + canonical.size()) return std::nullopt;
  return value;
}

// Reads decimal, or hexadecimal after "$" or "0x", with the sign in front of the prefix: "-$10" is
// -16.
std::optional<int32_t> TryParseInt32(std::string_view text) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  // Held in 64 bits because the sign is applied afterwards: the lowest int32 has the magnitude
  // 2147483648, one more than an int32 can hold.
  int64_t magnitude = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  const int64_t value = negative ? -magnitude : magnitude;
  // Hexadecimal text is not wrapped into negative numbers: $FFFFFFFF is 4294967295 and is turned
  // down.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

// Changes each occurrence of the other separator, so "1,5" reads as 1.5, but "1,234.5" ends up
// with two separators and fails. A failure gives 0, which the caller cannot tell from a zero in
// the text.
double StrToFloatAnySep(std::string_view text, char localeSeparator) {
  std::string copy(text);
  const char other = localeSeparator == '.' ? ',' : '.';
  for (char& c : copy) {
    if (c == other) c = localeSeparator;
  }
  return TryParseFloat(copy, localeSeparator).value_or(0.0);
}

bool TryStrToFloatAnySep(std::string_view text, double& value, char localeSeparator) {
  std::string copy(text);
  const char other = localeSeparator == '.' ? ',' : '.';
  // Only the first one is changed; a further one stays and makes the parse fail. On failure value
  // is left untouched.
  if (const auto at = copy.find(other); at != std::string::npos) copy[at] = localeSeparator;
  const auto parsed = TryParseFloat(copy, localeSeparator);
  if (!parsed) return false;
  value = *parsed;
  return true;
}

std::string FormatFixed(double value, int decimals, char decimalSeparator) {
  if (auto special = NonFiniteText(value)) return *special;
  if (decimals < 0) decimals = 0;
  // The largest double has 309 digits before the point, which leaves room for about 89 decimals;
  // when more are asked for, to_chars reports an error and the exponent form is used.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return FormatExponent(value, 15, decimalSeparator);
  std::string text(buffer, result.ptr);
  // "-0.00" reads as an error in a table of values.
  if (text.front() == '-' && text.find_first_of("123456789") == std::string::npos) text.erase(0, 1);
  return WithSeparator(std::move(text), decimalSeparator);
}

// Adds one decimal at a time until the text reads back as the same float, so 0.1f with a minimum
// of 0 becomes "0.1". If no length matches, the longest text is returned.
std::string FormatFloatExactly(float value, int minDecimals, char decimalSeparator) {
  // NaN is not equal to itself, so the loop below could not end early for it.
  if (!std::isfinite(value)) return FormatFixed(value, minDecimals, decimalSeparator);
  // The smallest float needs 45 decimals; any float reads back with at most that many.
  constexpr int kMostDecimals = 46;
  std::string text;
  for (int decimals = std::max(minDecimals, 0); decimals <= kMostDecimals; ++decimals) {
    text = FormatFixed(value, decimals, decimalSeparator);
    std::vector<float> back;
    bool failed = false;
    // The check uses the list reader, which takes a point or a comma, so the text is tested with
    // its final separator.
    ParseNumberList(1, text, back, failed);
    if (!failed && back[0] == value) break;
  }
  return text;
}

// Keeps trailing zeros, so columns line up: 1500 with four digits and at least three exponent
// digits is "1.500E+003". With one significant digit no separator is written.
std::string FormatExponent(double value, int significantDigits, char decimalSeparator, int minExponentDigits) {
  if (auto special = NonFiniteText(value)) return *special;
  if (significantDigits < 1) significantDigits = 1;
  const DecimalDigits d = RoundToDigits(value, significantDigits);
  std::string text = d.negative ? "-" : "";
  text += d.digits.front();
  if (d.digits.size() > 1) {
    text += decimalSeparator;
    text.append(d.digits, 1);
  }
  text += 'E';
  text += d.exponent < 0 ? '-' : '+';
  std::string exponent = std::to_string(std::abs(d.exponent));
  if (static_cast<int>(exponent.size()) < minExponentDigits) {
    exponent.insert(0, static_cast<std::size_t>(minExponentDigits) - exponent.size(), '0');
  }
  return text + exponent;
}

std::string FormatGeneral(double value, char decimalSeparator) {
  if (auto special = NonFiniteText(value)) return *special;
  if (value == 0.0) return "0";
  // Fifteen significant digits hide binary noise such as that of 0.1 + 0.2; the zeros this leaves
  // at the end are then dropped.
  DecimalDigits d = RoundToDigits(value, 15);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  const int pointPos = d.exponent + 1;  // digits before the decimal point
  std::string text = d.negative ? "-" : "";
  // 0.0001 has pointPos -3 and is still written out, while 0.00001 has -4 and becomes "1E-5". At
  // the other end, 1e15 has 16 and becomes "1E15".
  if (pointPos > 15 || pointPos < -3) {
    text += d.digits.front();
    if (d.digits.size() > 1) {
      text += decimalSeparator;
      text.append(d.digits, 1);
    }
    text += 'E';
    if (d.exponent < 0) text += '-';
    return text + std::to_string(std::abs(d.exponent));
  }
  if (pointPos <= 0) {
    text += '0';
    text += decimalSeparator;
    // For 0.0025 the digits are "25" and pointPos is -2, which puts two zeros after the separator.
    text.append(static_cast<std::size_t>(-pointPos), '0');
    return text + d.digits;
  }
  const auto digitCount = static_cast<int>(d.digits.size());
  // All digits lie before the point: 1200 has the digits "12" and pointPos 4, so two zeros are
  // added and no separator.
  if (digitCount <= pointPos) {
    text += d.digits;
    text.append(static_cast<std::size_t>(pointPos - digitCount), '0');
    return text;
  }
  text.append(d.digits, 0, static_cast<std::size_t>(pointPos));
  text += decimalSeparator;
  text.append(d.digits, static_cast<std::size_t>(pointPos));
  return text;
}

// Gives fewer decimals as the size grows: 0.05 is "0.05000" and 12.3456 is "12.346". The limits in
// the chain are strict, so exactly 10 still gets four decimals. NaN fails each comparison and
// reaches FormatFixed, which writes its name.
std::string FormatValueAdaptive(double value, char decimalSeparator) {
  const double a = std::fabs(value);
  if (a < 1.5e-45) return "0";
  if (a <= 0.01 || a >= 100000) return FormatExponent(value, 4, decimalSeparator);
  int decimals = 5;
  if (a > 10000) {
    decimals = 0;
  } else if (a > 1000) {
    decimals = 1;
  } else if (a > 100) {
    decimals = 2;
  } else if (a > 10) {
    decimals = 3;
  } else if (a > 0.1) {
    decimals = 4;
  }
  return FormatFixed(value, decimals, decimalSeparator);
}

// Raises base to exponent; note that the exponent comes first. A base of 1e-7 or less gives 0
// whatever the exponent, which keeps zero and negative numbers out of the logarithm.
double PositivePower(float exponent, float base) {
  if (base <= 1e-7f) return 0.0;
  return std::exp(std::log(static_cast<double>(base)) * exponent);
}

namespace {

bool IsSignOrDigit(char c) { return c == '+' || c == '-' || IsDigit(c); }

// The integer part of a number in a list: a sign run that must form one integer.
double IntegerRunValue(std::string_view run) {
  // The run must not be empty. A sign may stand only in front, so "12-3", "+-5" and a lone "-"
  // throw ConversionError.
  std::string_view digits = run;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    throw ConversionError("'" + std::string(run) + "' is not a valid integer value");
  }
  double value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return run.front() == '-' ? -value : value;
}

// Fraction digits as a value below one; accumulated in floating point so that long fractions
// (more digits than an integer holds) still read.
double FractionValue(std::string_view digits) {
  double value = 0;
  double scale = 1;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    scale *= 10;
  }
  return digits.empty() ? 0.0 : value / scale;
}

// Moves pos past the digits and returns them; if there are none, pos stays and the result is
// empty.
std::string_view DigitRun(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && IsDigit(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

}  // namespace

// Skips whatever is neither a sign nor a digit before each number. A comma straight after digits
// is a decimal separator, so "1,2" is one number, 1.2, while "1, 2" gives 1 and 2.
void ParseNumberList(int count, std::string_view text, std::vector<float>& values, bool& failed) {
  failed = false;
  // The list has count entries from the start; if the text runs out, those not reached stay 0 and
  // failed is set.
  values.assign(count > 0 ? static_cast<std::size_t>(count) : 0, 0.0f);
  std::size_t pos = 0;
  for (int n = 0; n < count; ++n) {
    while (pos < text.size() && !IsSignOrDigit(text[pos])) ++pos;
    if (pos >= text.size()) {
      failed = true;
      return;
    }
    const std::size_t start = pos;
    while (pos < text.size() && IsSignOrDigit(text[pos])) ++pos;
    const std::string_view run = text.substr(start, pos - start);
    double value = IntegerRunValue(run);
    if (pos < text.size() && (text[pos] == ',' || text[pos] == '.')) {
      ++pos;
      const double fraction = FractionValue(DigitRun(text, pos));
      // The sign is taken from the text, not from the value, because the integer part of "-0.5" is
      // zero and would lose it.
      value = run.front() == '-' ? value - fraction : value + fraction;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
      // A separate position tries out the exponent; pos follows only if digits are found, so the
      // "e" of a word after a number is left for the next search to skip.
      std::size_t p = pos + 1;
      bool negative = false;
      if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
      const std::string_view digits = DigitRun(text, p);
      if (!digits.empty()) {
        double exponent = 0;
        // The cap keeps a long run of exponent digits from growing without limit.
        for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1000.0);
        value *= PositivePower(static_cast<float>(negative ? -exponent : exponent), 10.0f);
        pos = p;
      }
    }
    values[static_cast<std::size_t>(n)] = static_cast<float>(value);
  }
}

}  // namespace lumetra8
