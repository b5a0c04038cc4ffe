// The formula evaluator: grammar, built-ins, errors with their codes and positions, the locale's
// separators, hostile input, and an independent oracle (Python) over random trees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "history/StExpr.h"

namespace lumetra8 {
namespace {

// Eval reports this code when Evaluate returns normally. The codes the tables below expect run
// from 150 to 161, so 0 cannot be mistaken for one of them.
constexpr int kNoError = 0;
constexpr long double kInf = std::numeric_limits<long double>::infinity();

// Value stays 0 when the evaluation throws, so a test that expects the value 0 has to compare Code
// as well to tell a result from an error.
struct TOutcome {
  long double Value = 0;
  int Code = kNoError;
  int Position = 0;
};

// Works on the caller's evaluator, so variables and functions defined by one call are there for
// the next. On an error it also checks that the exception and the evaluator's own LastError and
// ErrorPosition agree, and that what() is the message belonging to the code.
TOutcome Eval(TStExpression& e, const std::string& text) {
  TOutcome out;
  try {
    out.Value = e.Evaluate(text);
  } catch (const EStExprError& error) {
    out.Code = error.Code;
    out.Position = error.Position;
    EXPECT_EQ(e.LastError(), error.Code);
    EXPECT_EQ(e.ErrorPosition(), error.Position);
    EXPECT_STREQ(error.what(), StExprErrorMessage(error.Code));
  }
  return out;
}

// Makes a new evaluator per call, so no assignment made by one case can turn a later one into a
// duplicate.
TOutcome Eval(const std::string& text, char decimal = '.', char list = ',') {
  TStExpression e(decimal, list);
  return Eval(e, text);
}

TEST(StExpr, TheTableOfOutcomes) {
  // Position 0 means "not checked" for errors the table gives without one.
  struct TCase {
    const char* Text;
    long double Value;
    int Code;
    // Positions count from 1. A malformed number is reported at its first character, so "2*1.2.3"
    // gives 3; an unknown name at the token after it, so "foo(1)" gives 4; something missing at
    // the end one past the text, so "(2" gives 3.
    int Position;
  } cases[] = {
      {"2+3*4", 14, kNoError, 0},
      {"(2+3)*4", 20, kNoError, 0},
      {"2^3^2", 512, kNoError, 0},
      {"-2^2", -4, kNoError, 0},
      {"2^-1", 0.5, kNoError, 0},
      {"--2", 2, kNoError, 0},
      {"round(2.5)", 2, kNoError, 0},
      {"round(3.5)", 4, kNoError, 0},
      {"round(-2.5)", -2, kNoError, 0},
      {".5", 0.5, kNoError, 0},
      {"5.", 5, kNoError, 0},
      {"1e3", 1000, kNoError, 0},
      {"1E-2", 0.01L, kNoError, 0},
      {"1e", 0, 151, 1},
      {"1e+", 0, 151, 1},
      {"1.2.3", 0, 151, 1},
      {"2*1.2.3", 0, 151, 3},
      {"pi", std::numbers::pi_v<long double>, kNoError, 0},
      {"pi()", 0, 155, 3},
      {"sin 1", 0, 158, 5},
      {"hypot(3)", 0, 160, 8},
      {"sin(1,2)", 0, 159, 6},
      {"2 3", 0, 155, 3},
      {"2+", 0, 153, 3},
      {"(2", 0, 155, 3},
      {"2 $ 3", 0, 152, 3},
      {"SIN(0)", 0, kNoError, 0},
      {"sin(\n1)", 0, 152, 5},
      {"1+\n2", 0, 152, 3},
      {"", 0, 150, 0},
      {"   ", 0, 153, 4},
      {"foo(1)", 0, 157, 4},
      {"2*)", 0, 153, 3},
      {"hypot(3,4)", 5, kNoError, 0},
      {"arctan2(1,0)", std::numbers::pi_v<long double> / 2, kNoError, 0},
      {"logn(2,8)", 3, kNoError, 0},
      {"frac(-2.75)", -0.75L, kNoError, 0},
      {"int(-2.75)", -2, kNoError, 0},
      {"trunc(2.75)", 2, kNoError, 0},
      {"sqr(3)", 9, kNoError, 0},
      {"ceil(1e10)", 1e10L, kNoError, 0},
      {"floor(-1e10)", -1e10L, kNoError, 0},
      {"ceil(-0.5)+floor(0.5)", 0, kNoError, 0},
      {"round(1e19)", 1e19L, kNoError, 0},
      {"trunc(-3e20)", -3e20L, kNoError, 0},
      {"2*x", 0, 157, 4},
      {"1/0", kInf, kNoError, 0},
      {"1e999999999", kInf, kNoError, 0},
      {"1e-999999999", 0, kNoError, 0},
      {"1e99999999999999999999999999", kInf, kNoError, 0},
      {"0e999999999", 0, kNoError, 0},
  };
  for (const auto& c : cases) {
    const auto out = Eval(c.Text);
    EXPECT_EQ(out.Code, c.Code) << c.Text;
    if (c.Code == kNoError) {
      // Infinities are compared with ==, because the difference of two infinities is NaN and
      // EXPECT_NEAR would fail on equal values.
      if (std::isinf(c.Value)) {
        EXPECT_EQ(out.Value, c.Value) << c.Text;
      } else {
        // The tolerance is absolute up to 1 and relative above it: 1e-15 for 0.01, but 1e4 for
        // 1e19.
        EXPECT_NEAR(double(out.Value), double(c.Value), 1e-15 * std::max(1.0, std::fabs(double(c.Value)))) << c.Text;
      }
    } else if (c.Position != 0 || c.Code == 150) {
      // Code 150, the empty text, is the one error whose position really is 0, so it is checked
      // although 0 otherwise switches the check off.
      EXPECT_EQ(out.Position, c.Position) << c.Text;
    }
  }
}

TEST(StExpr, AssignmentsAndDefinitionsAreDuplicatesTheSecondTime) {
  TStExpression e;
  EXPECT_EQ(Eval(e, "x=5").Value, 5);
  // Reads the x assigned by the line before, which works because both calls share the evaluator e.
  EXPECT_EQ(Eval(e, "x*2").Value, 10);
  EXPECT_EQ(Eval(e, "x=5").Code, 161);
  e.DefineFunction("twice", 1, [](std::span<const long double> a) { return 2 * a[0]; });
  // Defined as "twice" and called as "TWICE": names are matched without regard to case, which is
  // also why "Twice" below counts as a second definition.
  EXPECT_EQ(Eval(e, "TWICE(4)").Value, 8);
  try {
    e.DefineFunction("Twice", 1, [](std::span<const long double> a) { return a[0]; });
    // Without this line a definition that is wrongly accepted would skip the catch block and the
    // test would pass.
    ADD_FAILURE() << "a second definition was taken";
  } catch (const EStExprError& error) {
    EXPECT_EQ(error.Code, 161);
  }
  // An unsupported argument count is a mistake of the calling program, not of a formula, so it
  // arrives as std::invalid_argument and not as EStExprError.
  EXPECT_THROW(e.DefineFunction("three", 3, [](std::span<const long double>) { return 0.0L; }), std::invalid_argument);
  // A copy keeps its own table: assignments in it leave the original alone.
  TStExpression copy = e;
  EXPECT_EQ(Eval(copy, "y=1").Value, 1);
  EXPECT_EQ(Eval(e, "y").Code, 157);
  // Without assignment "=" is left over.
  TStExpression plain;
  plain.AllowAssignment = false;
  // With assignment off, z is looked up like a variable and is unknown, which gives the same 157
  // as reading y above.
  EXPECT_EQ(Eval(plain, "z=1").Code, 157);
  // A routine that throws is a numeric error at the token after its call.
  e.DefineFunction("boom", 0, [](std::span<const long double>) -> long double { throw std::runtime_error("x"); });
  // A function without arguments is called without parentheses, as pi is. The text has six
  // characters, so the token after the call is the end, at 7.
  const auto boom = Eval(e, "1+boom");
  EXPECT_EQ(boom.Code, 154);
  EXPECT_EQ(boom.Position, 7);
}

TEST(StExpr, TheLocaleDecidesTheSeparators) {
  EXPECT_EQ(Eval("1,5*2", ',', ';').Value, 3);
  EXPECT_NEAR(double(Eval("logn(10;100)", ',', ';').Value), 2, 1e-15);
  // Under a decimal comma ",5" is 0.5, so the sum is 5 + 0.5.
  EXPECT_NEAR(double(Eval("hypot(3;4)+,5", ',', ';').Value), 5.5, 1e-15);
  const auto point = Eval("logn(10;100)");
  EXPECT_EQ(point.Code, 152);
  // With the default separators the semicolon starts no token; it is the eighth character of
  // "logn(10;100)".
  EXPECT_EQ(point.Position, 8);
  EXPECT_EQ(Eval("1.5", ',', ';').Code, 152) << "a point is no number character under a decimal comma";
}

TEST(StExpr, TheNumberConverter) {
  // Unlike the evaluator, which reports a bad number at its start, the converter points at the
  // place where reading stopped: "1e" fails at 3, where the exponent's digit is missing, and "1 2"
  // at 3, where the second number begins.
  struct TCase {
    const char* Text;
    char Decimal;
    long double Value;
    int ErrorAt;  // 0: converts
  } cases[] = {
      {"1.234,5", ',', 1234.5L, 0},  // the thousands point under a decimal comma
      {"1.234.567", ',', 1234567, 0},
      {"1,5.", ',', 0, 4},
      {" -2,5 ", ',', -2.5L, 0},
      {"+3", '.', 3, 0},
      {"-.", '.', 0, 0},
      {".", '.', 0, 2},
      {"e5", '.', 0, 0},
      {"1e5x", '.', 0, 4},
      {"1e", '.', 0, 3},
      {"1e-", '.', 0, 4},
      {"12e-2", '.', 0.12L, 0},
      {"1 2", '.', 0, 3},
      {"", '.', 0, 1},
  };
  for (const auto& c : cases) {
    try {
      const long double v = TStExpression::ConvertNumber(c.Text, c.Decimal);
      // Reached only when the conversion succeeded, so a text that should have been refused fails
      // here. The reverse case, an unexpected error, fails in the catch block, where its position
      // is compared with 0.
      EXPECT_EQ(c.ErrorAt, 0) << c.Text;
      EXPECT_NEAR(double(v), double(c.Value), 1e-15 * std::max(1.0L, std::fabs(c.Value))) << c.Text;
    } catch (const EStExprError& e) {
      EXPECT_EQ(e.Code, 151) << c.Text;
      EXPECT_EQ(e.Position, c.ErrorAt) << c.Text;
    }
  }
}

// A literal is the value nearest to it (the compiler's reading of the same literal), rounded once;
// past the range it is infinite, below it 0, however large the exponent.
TEST(StExpr, LiteralsAreTheNearestValue) {
  const struct {
    const char* Text;
    char Decimal;
    long double Value;
  } cases[] = {
      {"1e4932", '.', 1e4932L},
      {"1.5e-300", '.', 1.5e-300L},
      {"123456789,987654321e-20", ',', 123456789.987654321e-20L},
      {"0.1", '.', 0.1L},
      {"9.999999999999999999e-4000", '.', 9.999999999999999999e-4000L},
      {"1e-4940", '.', 1e-4940L},
      {"2.345E+17", '.', 2.345e17L},
      {"-7,25e3", ',', -7250},
      {"1e4999", '.', std::numeric_limits<long double>::infinity()},
      {"-1e99999", '.', -std::numeric_limits<long double>::infinity()},
      {"1e-99999", '.', 0},
      {"0e4999", '.', 0},
  };
  // Compared without a tolerance, since a value that is one rounding step off is what this test
  // has to find.
  for (const auto& c : cases) EXPECT_EQ(TStExpression::ConvertNumber(c.Text, c.Decimal), c.Value) << c.Text;
  // Overflow in a formula is what it always was: an infinite value, not an error.
  EXPECT_EQ(Eval("1e4999+1").Value, std::numeric_limits<long double>::infinity());
}

TEST(StExpr, HostileNestingIsAnErrorNotACrash) {
  // Deep enough that a parser recursing once per level without a limit would be likely to exhaust
  // the stack.
  const int n = 100000;
  const struct {
    std::string Text;
  } cases[] = {{std::string(n, '(') + "1"},
               {std::string(n, '-') + "2"},
               {[&] {
                 std::string s;
                 for (int i = 0; i < n; ++i) s += "2^";
                 return s + "2";
               }()},
               {[&] {
                 std::string s;
                 for (int i = 0; i < n; ++i) s += "sin(";
                 return s + "1";
               }()},
               {[&] {
                 std::string s;
                 for (int i = 0; i < n; ++i) s += "x=";
                 return s + "1";
               }()}};
  // All five kinds of nesting must end in the same code 155. The failure text shows just the first
  // eight characters, as the inputs are at least 100001 characters long.
  for (const auto& c : cases) EXPECT_EQ(Eval(c.Text).Code, 155) << c.Text.substr(0, 8);
  // Just inside the limit still works.
  std::string deep = std::string(kStExprMaxDepth - 1, '(') + "7" + std::string(kStExprMaxDepth - 1, ')');
  // One level fewer than kStExprMaxDepth is accepted. With exactly that many parentheses, the
  // error below stands at the token after the last opening one, the 7.
  EXPECT_EQ(Eval(deep).Value, 7);
  const auto over = Eval(std::string(kStExprMaxDepth, '(') + "7" + std::string(kStExprMaxDepth, ')'));
  EXPECT_EQ(over.Code, 155);
  EXPECT_EQ(over.Position, kStExprMaxDepth + 1);
  // Long flat input is no nesting.
  std::string flat = "1";
  for (int i = 0; i < n; ++i) flat += "+1";
  // The sum 1 + 100000 is 100001: a chain of additions does not count towards the depth limit,
  // however long it is.
  EXPECT_EQ(Eval(flat).Value, n + 1);
  // Bytes that start no token.
  for (const std::string_view text : {std::string_view("\x80", 1), std::string_view("2*\xff", 3),
                                      std::string_view("1\0"
                                                       "2",
                                                       3),
                                      std::string_view("\x01", 1)})
    EXPECT_EQ(Eval(std::string(text)).Code, 152);
}

// The Python oracle's trees, evaluated with both separator sets.
TEST(StExpr, AgreesWithAnIndependentOracleOverRandomTrees) {
  const std::string script = std::string(STEXPR_ORACLE);
  // popen starts a shell, so the pipe opens even when python3 is not there and then simply
  // delivers nothing; the count at the end catches that. pclose as the deleter also covers the
  // early returns of the ASSERT macros.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("/usr/bin/python3 " + script + " 20261215 2000").c_str(), "r"),
                                             pclose);
  ASSERT_TRUE(pipe);
  std::string all;
  char buffer[4096];
  while (size_t got = fread(buffer, 1, sizeof buffer, pipe.get())) all.append(buffer, got);
  std::istringstream lines(all);
  std::string line;
  int count = 0, raised = 0;
  while (std::getline(lines, line)) {
    // A line holds three fields separated by tabs: the formula with point and comma, the same with
    // comma and semicolon, and the expected result. Without a first tab, a + 1 wraps to 0 and b is
    // npos too, so the one check on b covers both tabs.
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    ASSERT_NE(b, std::string::npos) << line;
    const std::string point = line.substr(0, a), comma = line.substr(a + 1, b - a - 1), expected = line.substr(b + 1);
    const auto p = Eval(point), c = Eval(comma, ',', ';');
    ASSERT_EQ(p.Code, kNoError) << point;
    ASSERT_EQ(c.Code, kNoError) << comma;
    // NaN differs from itself, so two NaN results are accepted here unseen; if just one of them is
    // NaN, the comparison runs and fails.
    if (!std::isnan(p.Value) || !std::isnan(c.Value)) {
      EXPECT_EQ(double(p.Value), double(c.Value)) << point;
    }
    // Where the oracle raised an error, the evaluator must still return without one, but with an
    // infinite value or NaN.
    if (expected == "raise") {
      EXPECT_FALSE(std::isfinite(p.Value)) << point << " = " << double(p.Value);
      ++raised;
    } else {
      const double v = std::stod(expected);
      // The tolerance is purely relative, so an expected 0 must be met exactly.
      EXPECT_NEAR(double(p.Value), v, 1e-12 * std::fabs(v)) << point;
    }
    ++count;
  }
  // The same 2000 as in the command line. Without it an empty answer would pass, since the loop
  // would not run at all.
  EXPECT_EQ(count, 2000) << "python3 did not answer";
  EXPECT_GT(raised, 20);
}

}  // namespace
}  // namespace lumetra8
