/*
 * Checks the conversions between numbers and text, and the splitting and comparing of names,
 * mostly with tables of input and expected result. The decimal separator is passed in by the
 * caller, so the same value is tried with point and comma. Parsers differ in how they report bad
 * input: an empty optional, a false result, a zero, a failure flag or an exception, and the tests
 * fix which one applies. Formatting tests compare exact strings, since a changed digit count would
 * change what is displayed.
 */
#include "SharedSource/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SharedSource/TextHelpers.h"

namespace lumetra8 {
namespace {

TEST(NumberText, AdaptiveFormatChoosesDecimalsBySize) {
  // Decimals shrink as the value grows: five up to 0.1, then four, three, two, one and none at
  // 12345.6. From 100000 up, and at 0.01 and below, the exponent form takes over. 1e-46 is too
  // small even for a float and prints as zero.
  const std::pair<double, const char*> cases[] = {
      {0.05, "0.05000"},    {12345.6, "12346"},  {100000, "1.000E+5"}, {0.01, "1.000E-2"}, {0.001234, "1.234E-3"},
      {123456, "1.235E+5"}, {0.0, "0"},          {1e-46, "0"},         {-5.5, "-5.5000"},  {1500.26, "1500.3"},
      {150.126, "150.13"},  {15.1234, "15.123"}, {0.5, "0.5000"},      {0.1, "0.10000"},   {-250000, "-2.500E+5"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatValueAdaptive(value, '.'), text) << value;
  EXPECT_EQ(FormatValueAdaptive(0.05, ','), "0,05000");
  EXPECT_EQ(FormatValueAdaptive(100000, ','), "1,000E+5");
}

TEST(NumberText, GeneralFormatIsShortestWithFifteenDigits) {
  // Fifteen digits hide the binary error of 0.1 + 0.2. A sixteen-digit integer no longer fits and
  // turns to the exponent form, rounded.
  const std::pair<double, const char*> cases[] = {
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {1.5e-7, "1.5E-7"},
      {1e20, "1E20"},
      {100, "100"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {0, "0"},
      {1.0 / 3, "0.333333333333333"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {0.1 + 0.2, "0.3"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatGeneral(value, '.'), text) << value;
  EXPECT_EQ(FormatGeneral(0.5, ','), "0,5");
  EXPECT_EQ(FormatGeneral(std::numeric_limits<double>::quiet_NaN(), '.'), "NAN");
}

TEST(NumberText, FixedAndExponentForms) {
  EXPECT_EQ(FormatFixed(3.14159, 2, '.'), "3.14");
  EXPECT_EQ(FormatFixed(3.14159, 2, ','), "3,14");
  // A value that rounds to zero loses its minus sign.
  EXPECT_EQ(FormatFixed(-0.001, 2, '.'), "0.00");
  EXPECT_EQ(FormatFixed(2.5, 0, '.'), "2");  // nearest, ties to even
  // A negative number of decimals acts like zero decimals.
  EXPECT_EQ(FormatFixed(1234567.0, -1, '.'), "1234567");
  // The 4 counts significant digits, not decimals, and the last argument is the least number of
  // exponent digits.
  EXPECT_EQ(FormatExponent(1234.56, 4, '.', 3), "1.235E+003");
  EXPECT_EQ(FormatExponent(-0.000123, 2, '.'), "-1.2E-4");
}

TEST(NumberText, FloatParsingNeverUsesTheProcessLocale) {
  struct Case {
    const char* text;
    char separator;
    std::optional<double> expected;
  };
  // The whole text must be a number, apart from blanks around it, and grouping separators are
  // refused. Too small a value becomes 0, but too large a one fails.
  const Case cases[] = {
      {"1.5", '.', 1.5},
      {"1,5", ',', 1.5},
      {"1,5", '.', std::nullopt},
      {" -2.5e3 ", '.', -2500},
      {"+7", '.', 7},
      {".5", '.', 0.5},
      {"5.", '.', 5},
      {"1.2.3", '.', std::nullopt},
      {"", '.', std::nullopt},
      {"inf", '.', std::nullopt},
      {"1e", '.', std::nullopt},
      {"1,000.5", '.', std::nullopt},
      {"1e-400", '.', 0.0},
      {"1e400", '.', std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(TryParseFloat(c.text, c.separator), c.expected) << c.text;
}

TEST(NumberText, AnySeparatorParsing) {
  for (char locale : {'.', ','}) {
    EXPECT_DOUBLE_EQ(StrToFloatAnySep("1,5", locale), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloatAnySep("1.5", locale), 1.5);
    // This variant can't report failure: 0 may mean bad text or a real zero.
    EXPECT_EQ(StrToFloatAnySep("x", locale), 0.0);
  }
  // A failed parse must leave the caller's value alone.
  double value = 42;
  EXPECT_FALSE(TryStrToFloatAnySep("1,234,5", value, '.'));  // becomes 1.234,5
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(TryStrToFloatAnySep("1,25", value, '.'));
  EXPECT_DOUBLE_EQ(value, 1.25);
}

TEST(NumberText, IntegerParsing) {
  // The lowest value has no positive counterpart in 32 bits, so negating after parsing would
  // overflow.
  EXPECT_EQ(TryParseInt32("-2147483648"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(TryParseInt32("2147483648"), std::nullopt);
  EXPECT_EQ(TryParseInt32("0x1F"), 31);
  EXPECT_EQ(TryParseInt32("$ff"), 255);
  EXPECT_EQ(TryParseInt32("12a"), std::nullopt);
  EXPECT_EQ(TryParseInt32("-"), std::nullopt);
}

TEST(NumberText, NumberListsOutOfFreeText) {
  struct Case {
    int count;
    const char* text;
    std::vector<float> values;
    bool failed;
  };
  // Other text between numbers is skipped, and an exponent without digits is dropped, so "1e 2"
  // gives 1 and 2. Missing numbers are filled with 0 and set the flag.
  const Case cases[] = {
      {2, "400 98.5", {400, 98.5f}, false},
      {2, "  400,5;\t-2.25e1", {400.5f, -22.5f}, false},
      {1, "-0.5 x", {-0.5f}, false},
      {2, "abc", {0, 0}, true},
      {2, "400", {400, 0}, true},
      {2, "5. 7", {5, 7}, false},
      {1, "1.1234567890123", {1.1234567890123f}, false},
      {2, "+3 1e", {3, 1}, false},
      {2, "1e 2", {1, 2}, false},
      {1, "2.5E+2", {250}, false},
      {3, "wl=450nm, value: 12.5 %", {450, 12.5f, 0}, true},
  };
  for (const Case& c : cases) {
    std::vector<float> values;
    bool failed = false;
    ParseNumberList(c.count, c.text, values, failed);
    EXPECT_EQ(failed, c.failed) << c.text;
    ASSERT_EQ(values.size(), c.values.size()) << c.text;
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_FLOAT_EQ(values[i], c.values[i]) << c.text << " #" << i;
  }
  std::vector<float> values;
  bool failed = false;
  // A misplaced sign throws instead of setting the flag, so callers have to handle both.
  EXPECT_THROW(ParseNumberList(2, "1-2 3", values, failed), ConversionError);
  EXPECT_THROW(ParseNumberList(1, "+-5", values, failed), ConversionError);
}

TEST(NumberText, PositivePower) {
  // The exponent comes first: this is 10 to the power of 3.
  EXPECT_NEAR(PositivePower(3, 10), 1000, 1e-9);
  EXPECT_NEAR(PositivePower(-2, 10), 0.01, 1e-15);
  // A tiny or negative base gives exactly 0, not 1e-16 or 16.
  EXPECT_EQ(PositivePower(2, 1e-8f), 0);
  EXPECT_EQ(PositivePower(2, -4), 0);
}

TEST(TextHelpers, DelimitedTextRules) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
  };
  // Blanks separate items too, but those around a backslash add no empty ones. Quotes keep blanks
  // inside an item, and a doubled quote stands for one.
  const Case cases[] = {
      {"a\\b", {"a", "b"}},
      {"a\\\\b", {"a", "", "b"}},
      {"\\a", {"", "a"}},
      {"a\\", {"a", ""}},
      {"a b\tc", {"a", "b", "c"}},
      {"\"a b\"\\c", {"a b", "c"}},
      {"\"x\"\"y\"", {"x\"y"}},
      {"", {}},
      {"   ", {}},
      {" a \\ b ", {"a", "b"}},
  };
  for (const Case& c : cases) {
    // The old entry shows that the list is replaced, not appended to, even for empty text.
    std::vector<std::string> list{"stale"};
    SplitDelimited('\\', c.text, list);
    EXPECT_EQ(list, c.items) << c.text;
  }
}

TEST(TextHelpers, CaseInsensitiveNamesAndTimeUnits) {
  EXPECT_TRUE(SameTextIgnoringCase("Version", "vERSION"));
  EXPECT_TRUE(SameTextIgnoringCase("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"));  // ÉTÉ / été
  EXPECT_FALSE(SameTextIgnoringCase("a", "ab"));
  // These two signs are 0x20 apart in Latin-1, just like upper and lower case letters, so simple
  // bit arithmetic would match them.
  EXPECT_FALSE(SameTextIgnoringCase("\xC3\x97", "\xC3\xB7"));  // × is no letter
  EXPECT_EQ(TimeUnitName(1), "Minutes");
  // The two trailing blanks belong to the name and make it as long as the other units.
  EXPECT_EQ(TimeUnitName(2), "Hours  ");
  EXPECT_EQ(TimeUnitName(0), "Seconds");
  EXPECT_EQ(TimeUnitName(7), "Seconds");
}

}  // namespace
}  // namespace lumetra8
