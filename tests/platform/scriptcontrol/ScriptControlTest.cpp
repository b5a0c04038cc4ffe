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
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are static; locals of SetUp would be gone while the application still reads them.
    static int argc = 1;
    static char name[] = "test_scriptcontrol";
    static char* argv[] = {name, nullptr};
    m_App = std::make_unique<QCoreApplication>(argc, argv);
  }
  // Ends the application while the test program is still running its tear-down, not during the
  // destruction of static objects after main.
  void TearDown() override { m_App.reset(); }

 private:
  std::unique_ptr<QCoreApplication> m_App;
};
// The initializer registers the environment before main starts the tests. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const g_Environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Each call builds a fresh control, so no names or code carry over between cases. The default
// argument list holds one 0 because most scripts here declare a single parameter, as in Function
// T(v).
ScriptResult RunVb(const std::string& code, const std::string& function = "T", std::vector<double> args = {0}) {
  ScriptControl control;
  // The language comes before the code: a later change of language drops whatever was added.
  control.SetLanguage("vbScript");
  // A script refused while loading comes back in the same form as one that fails while running, so
  // callers check Ok and Error once for both.
  if (!control.AddCode(code)) return {false, 0, control.LastError()};
  return control.Run(function, args);
}

// Runs each expression as the result of a small function. Rows that differ from C++ habits: 2^3^2
// groups from the left, (2^3)^2 = 64 and not 512; -2^2 negates after the power; 3.5 Mod 2 rounds
// its operands first, so 4 Mod 2 = 0; Not 1 = 2 negates the comparison, giving -1.
TEST(ScriptControl, TheSubsetMeansWhatItMeansInVBScript) {
  struct TCase {
    const char* Expression;
    // Truth values are compared as numbers, True being -1 and False 0. Rounding ties go to the
    // even digit of the decimal as written: 2.345 gives 2.34 and 2.355 gives 2.36, although
    // neither is exact in binary.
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
    // The expression is pasted in as plain text, so the last row can hold a line continuation and
    // spread over two script lines.
    const std::string code = std::string("Function T(v)\n  T = ") + c.Expression + "\nEnd Function\n";
    const auto r = RunVb(code);
    // Stops at the first failing row, since Value means nothing when Ok is false.
    ASSERT_TRUE(r.Ok) << c.Expression << ": " << r.Error.Description;
    EXPECT_NEAR(r.Value, c.Value, 1e-12) << c.Expression;
  }
}

// Covers whole scripts where the rows above cover expressions. Some values show the rule at work:
// Step -3 from 10 visits 10, 7, 4 and 1, sum 22; changing n inside the loop leaves the three
// rounds fixed at its start; Fact(5) + Two is 120 + 2, with Two defined after its caller and
// called without brackets.
TEST(ScriptControl, FunctionsNamesAndStatements) {
  struct TCase {
    const char* Name;
    const char* Code;
    std::vector<double> Args;
    // In the one-line If rows the colon keeps statements in their branch: with v = 0 the Else part
    // runs both T = 3 and T = T * 2, giving 6. The engine-word row adds 2 + 3 + 4 and an
    // unassigned name that reads 0, giving 9.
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
    // The function to run is picked from the script's first words: only the row that begins with
    // Function Example runs Example. A new row must therefore define T, or start the same way.
    const auto r = RunVb(c.Code, std::string(c.Code).starts_with("Function Example") ? "Example" : "T", c.Args);
    ASSERT_TRUE(r.Ok) << c.Name << ": " << r.Error.Description << " line " << r.Error.Line;
    EXPECT_DOUBLE_EQ(r.Value, c.Value) << c.Name;
  }
}

TEST(ScriptControl, ValuesFromOutsideAndCallsThatForget) {
  ScriptControl control;
  control.SetLanguage("vbScript");
  // The value is set before the code that reads it is added; the second control below does it the
  // other way round, and both orders must work.
  control.SetValue("F00", 2.5);
  ASSERT_TRUE(control.AddCode("Function Example(value)\n\tExample=F00\nEnd Function\n"));
  EXPECT_DOUBLE_EQ(control.Run("Example", {0}).Value, 2.5);
  // Changing the value needs no new AddCode: the loaded function reads the current one at its next
  // call.
  control.SetValue("F00", -1);
  EXPECT_DOUBLE_EQ(control.Run("example", {0}).Value, -1) << "names without case";

  ScriptControl sum;
  sum.SetLanguage("vbScript");
  ASSERT_TRUE(sum.AddCode("Function S(v)\n  total = total + F01\n  S = total\nEnd Function"));
  sum.SetValue("F01", 4.25);
  EXPECT_DOUBLE_EQ(sum.Run("S", {0}).Value, 4.25);
  // If total survived the first call, this one would return 8.5.
  EXPECT_DOUBLE_EQ(sum.Run("S", {0}).Value, 4.25) << "a name assigned in one call reads 0 in the next";
  EXPECT_DOUBLE_EQ(RunVb("Function T(v)\n  T = unknown + 1\nEnd Function").Value, 1) << "a name only read reads 0";
  EXPECT_DOUBLE_EQ(RunVb("Function T(v)\n  T = buff01\nEnd Function").Value, 0);
}

TEST(ScriptControl, RuntimeErrorsCarryTheirNumberAndLine) {
  struct TCase {
    const char* Code;
    int Number;
    // Counted from 1 in the script as written, so the first row, with x = 1 ahead of the division,
    // reports 3.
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
    // A runtime error knows its line but no position within it, so the column stays 0; the
    // refusals in the next test carry a real one.
    EXPECT_EQ(r.Error.Column, 0);
    EXPECT_EQ(r.Error.Source, "Script runtime error");
  }
  const auto r = RunVb("Function T(v)\n  x = 1\n  T = 1/0\nEnd Function");
  EXPECT_EQ(r.Error.Description, "Division by zero");
  // The quoted statement has lost the two spaces of its indent.
  EXPECT_EQ(r.Error.Text, "T = 1/0") << "near: the script's own line";
}

// Each script must be rejected by AddCode itself, through the callback, with the exact word and
// place. The check covers words that would fail only if reached, so a script cannot run halfway
// and then stop at one of them.
TEST(ScriptControl, RefusedWordsAreReportedBeforeAnythingRuns) {
  struct TCase {
    const char* Code;
    const char* Word;
    // Both count from 1, and a tab counts as one column: While after a single tab is at column 2,
    // while Do after two spaces is at 3.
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
    // The callback copies the error out, so the checks below look at what a host would be told,
    // not at LastError.
    control.OnError = [&](const ScriptError& e) { reported = e; };
    EXPECT_FALSE(control.AddCode(c.Code)) << c.Code;
    // The word is quoted as the script spells it, including the quotation marks of a string
    // literal.
    EXPECT_EQ(reported.Description, std::string("'") + c.Word + "' is not supported in history scripts") << c.Code;
    EXPECT_EQ(reported.Line, c.Line) << c.Code;
    EXPECT_EQ(reported.Column, c.Column) << c.Code;
    EXPECT_EQ(reported.Source, "Script compilation error");
    // A refused script leaves no function behind, not even one whose header was fine.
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
  // Milliseconds, as the bounds on the measured time below show.
  control.SetTimeout(200);
  int timeouts = 0, errors = 0;
  control.OnTimeout = [&] { ++timeouts; };
  control.OnError = [&](const ScriptError&) { ++errors; };
  ASSERT_TRUE(
      control.AddCode("Function Slow(v)\n  For i = 1 To 1E15\n    Slow = Slow + 1\n  Next\nEnd Function\nFunction "
                      "Quick(v)\n  Quick = v + "
                      "1\nEnd Function"));
  // A steady clock, so that a change of the system time cannot disturb the measurement.
  const auto began = std::chrono::steady_clock::now();
  const auto r = control.Run("Slow", {0});
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error.Number, kScriptTimeoutError);
  // A time-out is reported through both callbacks, once each: a host that listens to both hears of
  // the same event twice.
  EXPECT_EQ(timeouts, 1);
  EXPECT_EQ(errors, 1);
  // Ten milliseconds of slack below the limit allow for timer granularity. The upper bound is wide
  // so that a loaded machine passes, while a loop of 1E15 rounds that was never interrupted would
  // not.
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::seconds(5));
  // The interruption must not stick to the control: the next call runs normally, 1 + 1 = 2,
  // without adding the code again.
  const auto next = control.Run("Quick", {1});
  ASSERT_TRUE(next.Ok) << next.Error.Description;
  EXPECT_EQ(next.Value, 2);
  // Still one: the finished call set off no late time-out.
  EXPECT_EQ(timeouts, 1);
  // A step of 0 never ends either; script-level code is bounded as well.
  ScriptControl level;
  level.SetLanguage("vbScript");
  level.SetTimeout(100);
  // Code outside functions runs during AddCode, so that is where its time-out surfaces, as a
  // failed load.
  EXPECT_FALSE(level.AddCode("For i = 1 To 2 Step 0\nNext\n"));
  EXPECT_EQ(level.LastError().Number, kScriptTimeoutError);
}

// Follows one control through failing calls, a change of language and then JScript. The order
// matters: the Deep checks need the VBScript code, which the change of language removes.
TEST(ScriptControl, UndefinedFunctionsDeepRecursionAndTheLanguage) {
  ScriptControl control;
  control.SetLanguage("vbScript");
  ScriptError reported;
  control.OnError = [&](const ScriptError& e) { reported = e; };
  ASSERT_TRUE(control.AddCode("Function Deep(n)\n  Deep = Deep(n + 1)\nEnd Function"));
  EXPECT_FALSE(control.Run("Missing", {0}).Ok);
  EXPECT_EQ(reported.Number, kVbNotDefined);
  // Deep takes one parameter, so two arguments are refused with a number of their own and the
  // endless recursion does not start.
  EXPECT_FALSE(control.Run("Deep", {0, 1}).Ok) << "wrong number of arguments";
  EXPECT_EQ(reported.Number, kVbWrongArguments);
  const auto deep = control.Run("Deep", {0});
  EXPECT_FALSE(deep.Ok);
  // Recursion without an end must come back as VBScript's error 28, out of stack space, and not
  // bring down the process.
  EXPECT_EQ(deep.Error.Number, 28) << deep.Error.Description;
  // A language change drops the code.
  control.SetLanguage("JScript");
  EXPECT_FALSE(control.Run("Deep", {0}).Ok);
  // JScript runs as written, with nothing of the host installed.
  ASSERT_TRUE(control.AddCode(
      "function probe() { return [typeof console, typeof print, typeof Qt, typeof XMLHttpRequest, typeof require, "
      "typeof gc].join() === 'undefined,undefined,undefined,undefined,undefined,undefined' ? 1 : 0; }"));
  // The script compares the six types itself and returns 1 only if all of them are undefined,
  // because Run hands back a number.
  EXPECT_EQ(control.Run("probe", {}).Value, 1);
  control.SetValue("limit", 3);
  ASSERT_TRUE(control.AddCode("function twice(x) { return 2 * x + limit; }"));
  // 2 * 4 + 3: JScript code sees the outside value under its plain name.
  EXPECT_EQ(control.Run("twice", {4}).Value, 11);
  // The name exists in the engine, but only something callable can be run.
  EXPECT_FALSE(control.Run("limit", {}).Ok) << "a value is no function";
}

// Four controls work at the same time, each created, used and destroyed on one thread. One of them
// must time out while the others finish, which shows that an interruption stays with its own
// control.
TEST(ScriptControl, EachControlOnItsOwnThread) {
  std::vector<std::thread> threads;
  // Atomic because several threads may count a success at once.
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      ScriptControl control;
      control.SetLanguage("vbScript");
      // Thread 0 gets 100 ms for 1e15 rounds and cannot finish; threads 1 to 3 get ten seconds for
      // 1000, 2000 and 3000 rounds.
      control.SetTimeout(t == 0 ? 100 : 10000);
      control.AddCode("Function T(v)\n  For i = 1 To v\n    T = T + 1\n  Next\nEnd Function");
      const auto r = control.Run("T", {t == 0 ? 1e15 : 1000.0 * t});
      // Success differs by thread: failure is the right outcome for thread 0, the exact count for
      // the rest.
      if (t == 0 ? !r.Ok : (r.Ok && r.Value == 1000.0 * t)) ++good;
    });
  // The threads hold references to locals of this test, so they are joined before the count is
  // read and before those locals go.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 4);
}

// Reserves the full length first, as callers ask for tens of thousands of copies. n must not be
// negative, since it is cast to size_t; 0 gives an empty string.
std::string Repeated(const std::string& text, int n) {
  std::string out;
  out.reserve(text.size() * size_t(n));
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// If and For nest up to 200 deep; beyond, the script is refused on the line of the statement that
// goes too deep, however deep the file nests (a translator that recursed without a bound ran off
// its stack at 10,000).
TEST(VbTranslator, StatementNestingIsBoundedAndReportedOnItsLine) {
  const auto ifs = [](int n) {
    return "Function T(v)\n" + Repeated("If v = 0 Then\n", n) + "T = 1\n" + Repeated("End If\n", n) + "End Function\n";
  };
  // Each loop makes a single round, so the innermost statement runs once and T ends at 1 whatever
  // the depth.
  const auto fors = [](int n) {
    return "Function T(v)\n" + Repeated("For i = 1 To 1\n", n) + "T = T + 1\n" + Repeated("Next\n", n) +
           "End Function\n";
  };
  const auto lineIfs = [](int n) {
    return "Function T(v)\n  " + Repeated("If v = 0 Then ", n) + "T = 1\nEnd Function\n";
  };
  const struct {
    const char* What;
    std::string Code;
    int Line;  // 0: runs and gives 1
  } cases[] = {
      {"200 If", ifs(200), 0},
      {"201 If", ifs(201), 202},
      {"10,000 If", ifs(10000), 202},
      {"200 For", fors(200), 0},
      {"10,000 For", fors(10000), 202},
      {"200 one-line If", lineIfs(200), 0},
      {"10,000 one-line If", lineIfs(10000), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto r = RunVb(c.Code);
    if (c.Line == 0) {
      ASSERT_TRUE(r.Ok) << r.Error.Description;
      // Reached only if every level was entered: v is 0 by default, which makes each condition
      // true.
      EXPECT_EQ(r.Value, 1);
    } else {
      ASSERT_FALSE(r.Ok);
      EXPECT_EQ(r.Error.Number, kVbSyntax);
      EXPECT_EQ(r.Error.Description, "Statements nested too deeply");
      // 10,000 levels name the same line as 201, since the error belongs to the first statement
      // past the limit.
      EXPECT_EQ(r.Error.Line, c.Line);
    }
  }
}

// The deepest expression the translator takes, the engine compiles and runs as well (its compiler
// has a depth limit of its own); one level more is refused on its line.
TEST(VbTranslator, TheDeepestExpressionTakenAlsoRuns) {
  const struct {
    // Each pattern nests in its own way, so each may reach the limit at a different count.
    const char* What;
    std::string Open, Close;
  } patterns[] = {
      {"brackets", "(", ")"},
      {"every precedence level", "1 Xor 1 Or 1 And Not 1 = 1 + 1 Mod 1 \\ 1 * -1 ^ -(", ")"},
      {"Not and signs", "Not -(", ")"},
      {"calls", "Abs(Round(", ", 0))"},
  };
  for (const auto& p : patterns) {
    SCOPED_TRACE(p.What);
    const auto code = [&](int n) {
      return "Function T(v)\n  T = " + Repeated(p.Open, n) + "1" + Repeated(p.Close, n) + "\nEnd Function\n";
    };
    // The limit is measured, not written down: n grows until one more level is refused, which
    // leaves n as the deepest form taken. The search ends only because the translator has a bound.
    int n = 1;
    while (TranslateVbScript(code(n + 1), {}).Ok) ++n;
    // Guards against a search that stopped at once for some unrelated reason, which would leave
    // the checks below with nothing deep to test.
    ASSERT_GT(n, 10);
    const auto deepest = RunVb(code(n));
    EXPECT_TRUE(deepest.Ok) << n << ": " << deepest.Error.Description;
    // And at the deepest nesting of statements.
    const auto inside =
        RunVb("Function T(v)\n" + Repeated("If v = 0 Then\nFor i = 1 To 1\n", 100) + "T = " + Repeated(p.Open, n) +
              "1" + Repeated(p.Close, n) + "\n" + Repeated("Next\nEnd If\n", 100) + "End Function\n");
    // A hundred Ifs and a hundred Fors make up the 200 levels allowed, so both limits are reached
    // in one script.
    EXPECT_TRUE(inside.Ok) << n << ": " << inside.Error.Description;
    const auto t = TranslateVbScript(code(n + 1), {});
    // Confirms that the search stopped at the depth limit and not at some other error.
    EXPECT_EQ(t.Error.Description, "Expression too complex");
    EXPECT_EQ(t.Error.Line, 2);
  }
}

// A row of operators of one precedence is no nesting: 30,000 terms translate, run and give the value
// of the row taken left to right, and an error in it names the line of its operator.
TEST(VbTranslator, LongOperatorChainsAreFlat) {
  // Must be even, because two rows repeat a pair of operators n / 2 times.
  const int n = 30000;
  const struct {
    const char* What;
    std::string Expression;
    // Several rows would change if grouped from the right. The comparison row stays at -1 because
    // 1 < 2 gives -1 and -1 < 2 gives -1 again; in the last row, 3 > 2 > 1 becomes -1 > 1, which
    // is 0 and cancels its factor.
    double Value;
  } cases[] = {
      {"sum", "1" + Repeated(" + 1", n), n + 1.0},
      {"difference", "0" + Repeated(" - 1 + 2", n / 2), n / 2.0},
      {"product", "3" + Repeated(" * 1", n), 3},
      {"quotients", "1024" + Repeated(" / 2 * 2", n / 2), 1024},
      {"integer quotients", "100" + Repeated(" \\ 1", n), 100},
      {"Mod", "7" + Repeated(" Mod 5", n), 2},
      {"And", "-1" + Repeated(" And -1", n), -1},
      {"comparisons", "1" + Repeated(" < 2", n), -1},
      {"powers", "1" + Repeated(" ^ 2", n), 1},
      {"left to right", "2 ^ 3 ^ 2 + 100 \\ 2 \\ 5 \\ 2 - 10 - 2 - 3 + (7 Mod 4 Mod 2) * (3 > 2 > 1)", 64 + 5 - 15 + 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto r = RunVb("Function T(v)\n  T = " + c.Expression + "\nEnd Function\n");
    ASSERT_TRUE(r.Ok) << r.Error.Description << " at line " << r.Error.Line;
    EXPECT_EQ(r.Value, c.Value);
  }
  // A chain inside an operand, and one in a function an operand calls, run while the outer chain is
  // half done.
  const auto nested = RunVb(
      "Function G(x)\n  G = x \\ 2 \\ 1 Mod 7\nEnd Function\nFunction T(v)\n  T = 100 \\ G(8) \\ (30 \\ 3 \\ 5) \\ 3\n"
      "End Function\n");
  ASSERT_TRUE(nested.Ok) << nested.Error.Description;
  EXPECT_EQ(nested.Value, 4);
  // The failing operator's own line, in a chain over four lines.
  const auto zero = RunVb("Function T(v)\n  T = 1 \\ 1 _\n    \\ 1 _\n    \\ v _\n    \\ 1\nEnd Function\n", "T", {0});
  ASSERT_FALSE(zero.Ok);
  EXPECT_EQ(zero.Error.Number, kVbDivisionByZero);
  // v is 0 and its operator stands on the fourth line, although the statement begins on the
  // second.
  EXPECT_EQ(zero.Error.Line, 4);
}

TEST(VbTranslator, NamesAreOnlyEverPrefixedAndEachLineStaysItsLine) {
  const auto t = TranslateVbScript("Function Example(Value)\n\tExample = Value * 2 ' x\n\nEnd Function\n", {}, 1);
  ASSERT_TRUE(t.Ok);
  // The script has four line breaks and the output five: the empty text after the last break
  // counts as a line too. This one-to-one match lets a line in the output stand for a line of the
  // script.
  EXPECT_EQ(std::count(t.Code.begin(), t.Code.end(), '\n'), 5);
  // Functions and variables get different prefixes and lower case, so names match without case and
  // cannot meet the engine's own words.
  EXPECT_NE(t.Code.find("function f_example(v_value)"), std::string::npos) << t.Code;
  EXPECT_EQ(t.Code.find("Value"), std::string::npos);
  // Looked up in lower case, without the prefix.
  EXPECT_EQ(t.Functions.at("example"), 1);
  EXPECT_EQ(VbVariableName("ToTal"), "v_total");
  EXPECT_TRUE(IsVbName("F01"));
  EXPECT_FALSE(IsVbName("1F"));
  EXPECT_FALSE(IsVbName("a-b"));
  // Hostile nesting is an error, not a crash.
  std::string deep = "Function T(v)\n  T = " + std::string(100000, '(') + "1\nEnd Function";
  EXPECT_FALSE(TranslateVbScript(deep, {}).Ok);
  // Signs nest without a single bracket, so they need the depth bound as much as brackets do.
  std::string signs = "Function T(v)\n  T = " + std::string(100000, '-') + "1\nEnd Function";
  EXPECT_FALSE(TranslateVbScript(signs, {}).Ok);
}

}  // namespace
}  // namespace platform
