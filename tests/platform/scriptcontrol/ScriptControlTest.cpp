// The script engine of script functions: the VBScript subset's meaning, refusals with their line and
// column, errors, the time-out, and what the engine leaves out.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "scriptcontrol/ScriptControl.h"
#include "scriptcontrol/VbTranslator.h"

namespace platform {
namespace {

// The engine needs an application object.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test_scriptcontrol";
    static char* argv[] = {name, nullptr};
    m_App = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { m_App.reset(); }

 private:
  std::unique_ptr<QCoreApplication> m_App;
};
const auto* const g_Environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

ScriptResult RunVb(const std::string& code, const std::string& function = "T", std::vector<double> args = {0}) {
  ScriptControl control;
  control.SetLanguage("vbScript");
  if (!control.AddCode(code)) return {false, 0, control.LastError()};
  return control.Run(function, args);
}

TEST(ScriptControl, TheSubsetMeansWhatItMeansInVBScript) {
  struct TCase {
    const char* Expression;
    double Value;
  } cases[] = {
      {"2^3^2", 64},
      {"-2^2", -4},
      {"-3 ^ 2", -9},
      {"2 ^ -1", 0.5},
      {"2 * 3 ^ 2", 18},
      {"7\\2", 3},
      {"2.5 \\ 1", 2},
      {"7 Mod 3", 1},
      {"3.5 Mod 2", 0},
      {"-7 Mod 3", -1},
      {"Round(2.5)", 2},
      {"Round(3.5)", 4},
      {"Round(2.345, 2)", 2.34},
      {"Round(2.355, 2)", 2.36},
      {"Round(-2.345, 2)", -2.34},
      {"Round(1.0051, 2)", 1.01},
      {"Int(-1.5)", -2},
      {"Fix(-1.5)", -1},
      {"(1 < 2)", -1},
      {"(2 < 1)", 0},
      {"1 <> 1", 0},
      {"Not 0", -1},
      {"Not 1 = 2", -1},
      {"5 And 3", 1},
      {"5 Or 3", 7},
      {"5 Xor 3", 6},
      {"1 = 1 And 2 = 2", -1},
      {"True + False", -1},
      {"CInt(2.5)", 2},
      {"CLng(3.5)", 4},
      {"CDbl(1.25)", 1.25},
      {"Abs(-2) + Sgn(-3)", 1},
      {"Sqr(16)", 4},
      {"10 - 2 - 3", 5},
      {"1 + 2 * 3", 7},
      {"Exp(0) + Log(1)", 1},
      {"Atn(0) + Sin(0) + Cos(0) + Tan(0)", 1},
      {".5 + 1E2", 100.5},
      {"1 + _\n  2", 3},
  };
  for (const auto& c : cases) {
    const std::string code = std::string("Function T(v)\n  T = ") + c.Expression + "\nEnd Function\n";
    const auto r = RunVb(code);
    ASSERT_TRUE(r.Ok) << c.Expression << ": " << r.Error.Description;
    EXPECT_NEAR(r.Value, c.Value, 1e-12) << c.Expression;
  }
}

TEST(ScriptControl, FunctionsNamesAndStatements) {
  struct TCase {
    const char* Name;
    const char* Code;
    std::vector<double> Args;
    double Value;
  } cases[] = {
      {"the result by the function's name in any case", "Function Example(value)\n  EXAMPLE = 1\nEnd Function", {0}, 1},
      {"a local starts at 0", "Function T(v)\n  total = total + 7\n  T = total\nEnd Function", {0}, 7},
      {"engine words are plain names",
       "Function T(v)\n  this = 2 : eval = 3 : arguments = 4\n  T = this + eval + arguments + constructor\nEnd "
       "Function",
       {0},
       9},
      {"If, ElseIf, Else",
       "Function T(v)\n  If v < 0 Then\n    T = -10\n  ElseIf v = 0 Then\n    T = 0\n  Else\n    T = 10\n  End If\nEnd "
       "Function",
       {-3},
       -10},
      {"ElseIf taken",
       "Function T(v)\n  If v < 0 Then\n    T = -10\n  ElseIf v = 0 Then\n    T = 5\n  Else\n    T = 10\n  End If\nEnd "
       "Function",
       {0},
       5},
      {"one-line If with Else", "Function T(v)\n  If v > 1 Then T = 1 : T = T + 1 Else T = 3\nEnd Function", {2}, 2},
      {"one-line If's Else", "Function T(v)\n  If v > 1 Then T = 1 Else T = 3 : T = T * 2\nEnd Function", {0}, 6},
      {"For with a negative Step",
       "Function T(v)\n  For i = 10 To 1 Step -3\n    T = T + i\n  Next\nEnd Function",
       {0},
       22},
      {"the end of For is evaluated once",
       "Function T(v)\n  n = 3\n  For i = 1 To n\n    n = 10\n    T = T + 1\n  Next i\nEnd Function",
       {0},
       3},
      {"Exit Function", "Function T(v)\n  T = 1\n  Exit Function\n  T = 2\nEnd Function", {0}, 1},
      {"Dim, Const and script-level code",
       "Dim scale\nConst offset = 4\nscale = 3\nFunction T(v)\n  T = v * scale + offset\nEnd Function",
       {2},
       10},
      {"a function sets a script-level name",
       "Dim count\nFunction T(v)\n  count = count + 1\n  T = count\nEnd Function",
       {0},
       1},
      {"functions call functions, recursion",
       "Function Fact(n)\n  If n <= 1 Then Fact = 1 Else Fact = n * Fact(n - 1)\nEnd Function\nFunction T(v)\n  T = "
       "Fact(5) + Two\nEnd Function\nFunction Two\n  Two = 2\nEnd Function",
       {0},
       122},
      {"comments and Rem",
       "' a comment\nRem another\nFunction T(v) ' trailing\n  T = 4 : Rem done\nEnd Function",
       {0},
       4},
  };
  for (const auto& c : cases) {
    const auto r = RunVb(c.Code, std::string(c.Code).starts_with("Function Example") ? "Example" : "T", c.Args);
    ASSERT_TRUE(r.Ok) << c.Name << ": " << r.Error.Description << " line " << r.Error.Line;
    EXPECT_DOUBLE_EQ(r.Value, c.Value) << c.Name;
  }
}

TEST(ScriptControl, ValuesFromOutsideAndCallsThatForget) {
  ScriptControl control;
  control.SetLanguage("vbScript");
  control.SetValue("F00", 2.5);
  ASSERT_TRUE(control.AddCode("Function Example(value)\n\tExample=F00\nEnd Function\n"));
  EXPECT_DOUBLE_EQ(control.Run("Example", {0}).Value, 2.5);
  control.SetValue("F00", -1);
  EXPECT_DOUBLE_EQ(control.Run("example", {0}).Value, -1) << "names without case";

  ScriptControl sum;
  sum.SetLanguage("vbScript");
  ASSERT_TRUE(sum.AddCode("Function S(v)\n  total = total + F01\n  S = total\nEnd Function"));
  sum.SetValue("F01", 4.25);
  EXPECT_DOUBLE_EQ(sum.Run("S", {0}).Value, 4.25);
  EXPECT_DOUBLE_EQ(sum.Run("S", {0}).Value, 4.25) << "a name assigned in one call reads 0 in the next";
  EXPECT_DOUBLE_EQ(RunVb("Function T(v)\n  T = unknown + 1\nEnd Function").Value, 1) << "a name only read reads 0";
  EXPECT_DOUBLE_EQ(RunVb("Function T(v)\n  T = buff01\nEnd Function").Value, 0);
}

TEST(ScriptControl, RuntimeErrorsCarryTheirNumberAndLine) {
  struct TCase {
    const char* Code;
    int Number;
    int Line;
  } cases[] = {
      {"Function T(v)\n  x = 1\n  T = 1/0\nEnd Function", 11, 3},
      {"Function T(v)\n  T = 5 \\ 0\nEnd Function", 11, 2},
      {"Function T(v)\n  T = 5 Mod 0\nEnd Function", 11, 2},
      {"Function T(v)\n  T = Sqr(-1)\nEnd Function", 5, 2},
      {"Function T(v)\n  T = Log(0)\nEnd Function", 5, 2},
      {"Function T(v)\n  T = CInt(40000)\nEnd Function", 6, 2},
      {"Function T(v)\n  T = CLng(3E9)\nEnd Function", 6, 2},
      {"Function T(v)\n  T = 1E300 And 1\nEnd Function", 6, 2},
  };
  for (const auto& c : cases) {
    const auto r = RunVb(c.Code);
    ASSERT_FALSE(r.Ok) << c.Code;
    EXPECT_EQ(r.Error.Number, c.Number) << c.Code;
    EXPECT_EQ(r.Error.Line, c.Line) << c.Code;
    EXPECT_EQ(r.Error.Column, 0);
    EXPECT_EQ(r.Error.Source, "Script runtime error");
  }
  const auto r = RunVb("Function T(v)\n  x = 1\n  T = 1/0\nEnd Function");
  EXPECT_EQ(r.Error.Description, "Division by zero");
  EXPECT_EQ(r.Error.Text, "T = 1/0") << "near: the script's own line";
}

TEST(ScriptControl, RefusedWordsAreReportedBeforeAnythingRuns) {
  struct TCase {
    const char* Code;
    const char* Word;
    int Line, Column;
  } cases[] = {
      {"Function T(v)\n  Do\n    T = T + 1\n  Loop\nEnd Function", "Do", 2, 3},
      {"Function T(v)\n  s = \"a\"\nEnd Function", "\"a\"", 2, 7},
      {"Sub T(v)\nEnd Sub", "Sub", 1, 1},
      {"Function T(v)\n  MsgBox 1\nEnd Function", "MsgBox", 2, 3},
      {"Function T(v)\n  T = 1 & 2\nEnd Function", "&", 2, 9},
      {"Function T(v)\n\tWhile v < 1\n\tWend\nEnd Function", "While", 2, 2},
      {"Function T(v)\n  Set o = CreateObject(1)\nEnd Function", "Set", 2, 3},
      {"Function T(v)\n  Dim a(3)\nEnd Function", "(", 2, 8},
      {"Function T(v)\n  T = Len(3)\nEnd Function", "Len", 2, 7},
      {"Function T(v)\n  On Error Resume Next\nEnd Function", "On", 2, 3},
      {"x = 1\nCall T(1)\n", "Call", 2, 1},
      {"Function T(ByVal v)\nEnd Function", "ByVal", 1, 12},
      {"Function T(v)\n  For Each x In y\n  Next\nEnd Function", "Each", 2, 7},
  };
  for (const auto& c : cases) {
    ScriptControl control;
    control.SetLanguage("vbScript");
    ScriptError reported;
    control.OnError = [&](const ScriptError& e) { reported = e; };
    EXPECT_FALSE(control.AddCode(c.Code)) << c.Code;
    EXPECT_EQ(reported.Description, std::string("'") + c.Word + "' is not supported in history scripts") << c.Code;
    EXPECT_EQ(reported.Line, c.Line) << c.Code;
    EXPECT_EQ(reported.Column, c.Column) << c.Code;
    EXPECT_EQ(reported.Source, "Script compilation error");
    EXPECT_FALSE(control.Run("T", {0}).Ok) << "nothing was loaded";
  }
  // Syntax errors, arity and unknown functions are found before anything runs too.
  for (const char* code : {"Function T(v)\n  T = (1\nEnd Function", "Function T(v)\n  T = Abs(1, 2)\nEnd Function",
                           "Function T(v)\n  T = Nope(1)\nEnd Function", "Function T(v)\n  If v Then\nEnd Function",
                           "Function T(v)\n  T = 1\n", "End Function", "Function T(v)\n  T = 1 +\nEnd Function",
                           "Function T(v)\n  T = 1E999\nEnd Function", "x = 1\nx = 2 _\n"})
    EXPECT_FALSE(RunVb(code).Ok) << code;
}

TEST(ScriptControl, TheTimeOutEndsAnEndlessCallAndTheNextCallRuns) {
  ScriptControl control;
  control.SetLanguage("vbScript");
  control.SetTimeout(200);
  int timeouts = 0, errors = 0;
  control.OnTimeout = [&] { ++timeouts; };
  control.OnError = [&](const ScriptError&) { ++errors; };
  ASSERT_TRUE(
      control.AddCode("Function Slow(v)\n  For i = 1 To 1E15\n    Slow = Slow + 1\n  Next\nEnd Function\nFunction "
                      "Quick(v)\n  Quick = v + "
                      "1\nEnd Function"));
  const auto began = std::chrono::steady_clock::now();
  const auto r = control.Run("Slow", {0});
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error.Number, kScriptTimeoutError);
  EXPECT_EQ(timeouts, 1);
  EXPECT_EQ(errors, 1);
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::seconds(5));
  const auto next = control.Run("Quick", {1});
  ASSERT_TRUE(next.Ok) << next.Error.Description;
  EXPECT_EQ(next.Value, 2);
  EXPECT_EQ(timeouts, 1);
  // A step of 0 never ends either; script-level code is bounded as well.
  ScriptControl level;
  level.SetLanguage("vbScript");
  level.SetTimeout(100);
  EXPECT_FALSE(level.AddCode("For i = 1 To 2 Step 0\nNext\n"));
  EXPECT_EQ(level.LastError().Number, kScriptTimeoutError);
}

TEST(ScriptControl, UndefinedFunctionsDeepRecursionAndTheLanguage) {
  ScriptControl control;
  control.SetLanguage("vbScript");
  ScriptError reported;
  control.OnError = [&](const ScriptError& e) { reported = e; };
  ASSERT_TRUE(control.AddCode("Function Deep(n)\n  Deep = Deep(n + 1)\nEnd Function"));
  EXPECT_FALSE(control.Run("Missing", {0}).Ok);
  EXPECT_EQ(reported.Number, kVbNotDefined);
  EXPECT_FALSE(control.Run("Deep", {0, 1}).Ok) << "wrong number of arguments";
  EXPECT_EQ(reported.Number, kVbWrongArguments);
  const auto deep = control.Run("Deep", {0});
  EXPECT_FALSE(deep.Ok);
  EXPECT_EQ(deep.Error.Number, 28) << deep.Error.Description;
  // A language change drops the code.
  control.SetLanguage("JScript");
  EXPECT_FALSE(control.Run("Deep", {0}).Ok);
  // JScript runs as written, with nothing of the host installed.
  ASSERT_TRUE(control.AddCode(
      "function probe() { return [typeof console, typeof print, typeof Qt, typeof XMLHttpRequest, typeof require, "
      "typeof gc].join() === 'undefined,undefined,undefined,undefined,undefined,undefined' ? 1 : 0; }"));
  EXPECT_EQ(control.Run("probe", {}).Value, 1);
  control.SetValue("limit", 3);
  ASSERT_TRUE(control.AddCode("function twice(x) { return 2 * x + limit; }"));
  EXPECT_EQ(control.Run("twice", {4}).Value, 11);
  EXPECT_FALSE(control.Run("limit", {}).Ok) << "a value is no function";
}

TEST(ScriptControl, EachControlOnItsOwnThread) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      ScriptControl control;
      control.SetLanguage("vbScript");
      control.SetTimeout(t == 0 ? 100 : 10000);
      control.AddCode("Function T(v)\n  For i = 1 To v\n    T = T + 1\n  Next\nEnd Function");
      const auto r = control.Run("T", {t == 0 ? 1e15 : 1000.0 * t});
      if (t == 0 ? !r.Ok : (r.Ok && r.Value == 1000.0 * t)) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 4);
}

TEST(VbTranslator, NamesAreOnlyEverPrefixedAndEachLineStaysItsLine) {
  const auto t = TranslateVbScript("Function Example(Value)\n\tExample = Value * 2 ' x\n\nEnd Function\n", {}, 1);
  ASSERT_TRUE(t.Ok);
  EXPECT_EQ(std::count(t.Code.begin(), t.Code.end(), '\n'), 5);
  EXPECT_NE(t.Code.find("function f_example(v_value)"), std::string::npos) << t.Code;
  EXPECT_EQ(t.Code.find("Value"), std::string::npos);
  EXPECT_EQ(t.Functions.at("example"), 1);
  EXPECT_EQ(VbVariableName("ToTal"), "v_total");
  EXPECT_TRUE(IsVbName("F01"));
  EXPECT_FALSE(IsVbName("1F"));
  EXPECT_FALSE(IsVbName("a-b"));
  // Hostile nesting is an error, not a crash.
  std::string deep = "Function T(v)\n  T = " + std::string(100000, '(') + "1\nEnd Function";
  EXPECT_FALSE(TranslateVbScript(deep, {}).Ok);
  std::string signs = "Function T(v)\n  T = " + std::string(100000, '-') + "1\nEnd Function";
  EXPECT_FALSE(TranslateVbScript(signs, {}).Ok);
}

}  // namespace
}  // namespace platform
