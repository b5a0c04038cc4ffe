#pragma once
// The language of history scripts, a small numeric subset of VBScript, translated line for line into
// ECMAScript for the script engine. Only what the translator recognises is emitted: no text of the
// script is copied through, every script name becomes a prefixed lower-case name ("v_total" for a
// variable, "f_example" for a function), so a script cannot name an engine global or keyword.
//
// The subset: Function ... End Function, Exit Function, the result by assignment to the function's
// name; Dim, Const, assignment; If ... Then ... ElseIf ... Else ... End If (block and one-line);
// For v = a To b [Step s] ... Next; ":", "'", Rem, " _"; numbers, True, False; ^ (left-associative),
// unary -, * / \ Mod + -, comparisons, Not And Or Xor (True = -1; \, Mod and the logical operators on
// integers rounded half to even); Abs Atn Cos Exp Fix Int Log Round Sgn Sin Sqr Tan CDbl CInt CLng
// and the script's own functions. Everything else is refused before anything runs.
//
// Names in a function: a parameter; a script-level name (Dim, Const, assigned at script level) or a
// value set from outside (SetValue); otherwise a name assigned in the function is a local starting at
// 0, as is the function's result, and a name that is only read reads 0.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Error numbers of history scripts.
inline constexpr int kVbInvalidCall = 5;
inline constexpr int kVbOverflow = 6;
inline constexpr int kVbDivisionByZero = 11;
inline constexpr int kVbNotDefined = 35;
inline constexpr int kVbWrongArguments = 450;
inline constexpr int kVbSyntax = 1002;

struct VbCompileError {
  int Number = 0;
  std::string Description;
  int Line = 0;    // 1-based, counted from `firstLine`
  int Column = 0;  // 1-based
};

struct VbTranslation {
  bool Ok = false;
  std::string Code;                      // one line of ECMAScript per line of the script
  VbCompileError Error;                  // when not Ok
  std::map<std::string, int> Functions;  // lower-case name -> number of parameters
};

// The engine name of a script variable or function ("Total" -> "v_total", "Example" -> "f_example").
std::string VbVariableName(std::string_view name);
std::string VbFunctionName(std::string_view name);
// Whether `name` is a name a script can write (a letter, then letters, digits or "_").
bool IsVbName(std::string_view name);

// The helpers the translated code calls, run once in each engine before any translated code; they
// keep script-level names in the object "$g".
const char* VbRuntimePrelude();

// `globals`: lower-case names of values set from outside, which functions share rather than make
// local. `firstLine`: the line number of the script's first line in the engine's numbering.
VbTranslation TranslateVbScript(std::string_view source, const std::set<std::string>& globals, int firstLine = 1);

}  // namespace platform
