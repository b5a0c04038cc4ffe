/*
 * Turns a numeric subset of VBScript into JavaScript text that leans on a small set of helper
 * functions. TranslateVbScript drives the path: Lex cuts the source into tokens, TParser builds a
 * tree of functions and script-level statements, and TEmitter writes that tree with one output
 * line per source line, so a line the engine reports is also the script's line. Whichever stage
 * finds an error throws TFail, which TranslateVbScript turns into the result's error. The text of
 * VbRuntimePrelude has to be evaluated before translated code runs, because that code calls its $
 * helpers and keeps the script's global variables as properties of $g. Truth values are numbers
 * throughout: -1 for true, 0 for false.
 */
#include "scriptcontrol/VbTranslator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace platform {

namespace {

// How deep brackets, signs and Not may nest in one expression, and If and For in one another: far
// beyond any hand-written script, and bounded so that no script runs the translator (on the
// channel's worker thread) off its stack.
constexpr int kMaxExpressionDepth = 200;
constexpr int kMaxStatementNesting = 200;

// ASCII letters, whatever the locale; a letter outside ASCII falls through to the end of Lex and
// is refused there.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Folds ASCII letters, which is enough for names because Lex admits no others into them. VBScript
// ignores case, so the token text, the word tables and the symbol sets all hold this folded form.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Words of the full language that history scripts do not have: refused wherever they appear.
const std::set<std::string, std::less<>> kRefused = {"sub",
                                                     "call",
                                                     "do",
                                                     "loop",
                                                     "while",
                                                     "wend",
                                                     "until",
                                                     "select",
                                                     "case",
                                                     "set",
                                                     "let",
                                                     "get",
                                                     "property",
                                                     "class",
                                                     "on",
                                                     "error",
                                                     "resume",
                                                     "goto",
                                                     "redim",
                                                     "preserve",
                                                     "erase",
                                                     "with",
                                                     "each",
                                                     "in",
                                                     "new",
                                                     "nothing",
                                                     "empty",
                                                     "null",
                                                     "is",
                                                     "eqv",
                                                     "imp",
                                                     "option",
                                                     "explicit",
                                                     "private",
                                                     "public",
                                                     "randomize",
                                                     "execute",
                                                     "executeglobal",
                                                     "createobject",
                                                     "getobject",
                                                     "getref",
                                                     "msgbox",
                                                     "inputbox",
                                                     "array",
                                                     "ubound",
                                                     "lbound",
                                                     "split",
                                                     "join",
                                                     "filter",
                                                     "len",
                                                     "mid",
                                                     "left",
                                                     "right",
                                                     "chr",
                                                     "chrw",
                                                     "asc",
                                                     "ascw",
                                                     "cstr",
                                                     "string",
                                                     "space",
                                                     "instr",
                                                     "instrrev",
                                                     "replace",
                                                     "ucase",
                                                     "lcase",
                                                     "trim",
                                                     "ltrim",
                                                     "rtrim",
                                                     "strcomp",
                                                     "strreverse",
                                                     "isarray",
                                                     "isempty",
                                                     "isnull",
                                                     "isnumeric",
                                                     "isobject",
                                                     "isdate",
                                                     "typename",
                                                     "vartype",
                                                     "date",
                                                     "time",
                                                     "now",
                                                     "timer",
                                                     "rnd",
                                                     "hex",
                                                     "oct",
                                                     "cbool",
                                                     "cbyte",
                                                     "ccur",
                                                     "cdate",
                                                     "csng",
                                                     "stop",
                                                     "default",
                                                     "me",
                                                     "byval",
                                                     "byref",
                                                     "escape",
                                                     "unescape",
                                                     "scriptengine",
                                                     "formatnumber",
                                                     "formatcurrency",
                                                     "formatpercent",
                                                     "formatdatetime",
                                                     "dateadd",
                                                     "datediff",
                                                     "datepart",
                                                     "dateserial",
                                                     "datevalue",
                                                     "day",
                                                     "month",
                                                     "year",
                                                     "weekday",
                                                     "hour",
                                                     "minute",
                                                     "second",
                                                     "timeserial",
                                                     "timevalue",
                                                     "loadpicture",
                                                     "rgb",
                                                     "setlocale",
                                                     "getlocale",
                                                     "variant"};

// Statement and operator words of the subset: never names.
const std::set<std::string, std::less<>> kKeywords = {"function", "end",  "exit", "dim", "const", "if",    "then",
                                                      "elseif",   "else", "for",  "to",  "step",  "next",  "mod",
                                                      "not",      "and",  "or",   "xor", "true",  "false", "rem"};

struct TBuiltin {
  const char* Helper;
  int MinArgs, MaxArgs;
  bool NeedsLine;
};
// Keyed by lower-case name, since it is searched with token text. Int and Fix differ below zero:
// Int(-2.5) is floor, -3, while Fix(-2.5) cuts towards zero, -2. CLng shares $ri with the integer
// operators, so both round and overflow alike.
const std::map<std::string, TBuiltin, std::less<>> kBuiltins = {
    {"abs", {"Math.abs", 1, 1, false}}, {"atn", {"Math.atan", 1, 1, false}},  {"cos", {"Math.cos", 1, 1, false}},
    {"exp", {"$exp", 1, 1, true}},      {"fix", {"Math.trunc", 1, 1, false}}, {"int", {"Math.floor", 1, 1, false}},
    {"log", {"$log", 1, 1, true}},      {"round", {"$round", 1, 2, true}},    {"sgn", {"Math.sign", 1, 1, false}},
    {"sin", {"Math.sin", 1, 1, false}}, {"sqr", {"$sqr", 1, 1, true}},        {"tan", {"Math.tan", 1, 1, false}},
    {"cdbl", {"$cdbl", 1, 1, false}},   {"cint", {"$cint", 1, 1, true}},      {"clng", {"$ri", 1, 1, true}},
};

// Colon and Newline are separate kinds because a one-line If runs on past a colon but ends at the
// newline.
enum class TK { Number, Name, Op, Colon, Newline, End };

// Text is what the parser compares; Written keeps the script's own spelling for error messages.
// Line counts from the firstLine given to Lex, Column from 1 in bytes.
struct TToken {
  TK Kind = TK::End;
  std::string Text;  // lower case for names; the operator
  std::string Written;
  double Value = 0;
  int Line = 0, Column = 0;
};

// The exception that carries an error out of the lexer, parser or emitter. It does not derive from
// std::exception, so a handler for that type would miss it.
struct TFail {
  VbCompileError Error;
};

// Being noreturn, it lets callers go on without a dummy return value after a failed check.
[[noreturn]] void Fail(int number, std::string description, int line, int column) {
  throw TFail{VbCompileError{number, std::move(description), line, column}};
}
// For words and characters the translator knows it will not handle; the number is that of a syntax
// error, but the message names the word, which tells a script writer more than "Syntax error"
// would.
[[noreturn]] void Refuse(const std::string& word, int line, int column) {
  Fail(kVbSyntax, "'" + word + "' is not supported in history scripts", line, column);
}

// Splits the script into tokens; continuation lines (" _") join the next line without a newline
// token, so a statement may span lines while every token keeps its own line.
std::vector<TToken> Lex(std::string_view source, int firstLine) {
  std::vector<TToken> out;
  int line = firstLine;
  size_t i = 0;
  size_t lineStart = 0;
  const size_t n = source.size();
  // Takes line and lineStart as they are at the time of the call, so it has to run before either
  // is moved on. The column is the byte distance from lineStart plus one.
  const auto push = [&](TK kind, std::string text, std::string written, size_t at, double value = 0) {
    out.push_back({kind, std::move(text), std::move(written), value, line, int(at - lineStart) + 1});
  };
  while (i < n) {
    const char c = source[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // Pushed before the line count goes up, so the newline token belongs to the line it ends and
    // an error such as a missing operand is reported there.
    if (c == '\n') {
      push(TK::Newline, "", "", i);
      ++i;
      ++line;
      lineStart = i;
      continue;
    }
    // Stops in front of the newline, which still has to become a token and end the statement. An
    // underscore inside a comment is skipped with the rest and so does not continue the line.
    if (c == '\'') {
      while (i < n && source[i] != '\n') ++i;
      continue;
    }
    if (IsLetter(c)) {
      const size_t at = i;
      while (i < n && (IsLetter(source[i]) || IsDigit(source[i]) || source[i] == '_')) ++i;
      const std::string written(source.substr(at, i - at));
      std::string lower = Lower(written);
      // Compared as a whole word, so "remainder" is an ordinary name while "rem" drops the rest of
      // the line.
      if (lower == "rem") {
        while (i < n && source[i] != '\n') ++i;
        continue;
      }
      push(TK::Name, std::move(lower), written, at);
      continue;
    }
    // A point starts a number when a digit follows it, as in ".5". No sign is taken here; "-3" is
    // an operator and a number, which the parser joins.
    if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(source[i + 1]))) {
      const size_t at = i;
      while (i < n && IsDigit(source[i])) ++i;
      if (i < n && source[i] == '.') {
        ++i;
        while (i < n && IsDigit(source[i])) ++i;
      }
      // The exponent is consumed only if a digit follows "e" and its optional sign. In "2e+" the
      // number stops after "2" and the check for a trailing letter below then rejects the "e".
      if (i < n && (source[i] == 'e' || source[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (source[j] == '+' || source[j] == '-')) ++j;
        if (j < n && IsDigit(source[j])) {
          i = j;
          while (i < n && IsDigit(source[i])) ++i;
        }
      }
      const std::string written(source.substr(at, i - at));
      double value = 0;
      // Gives the text a digit before the point (".5" becomes "0.5"). The end check below must
      // therefore measure this copy and not `written`.
      const std::string digits = written[0] == '.' ? "0" + written : written;
      // from_chars ignores the locale, so the decimal separator stays a point on any host, and it
      // rounds to the nearest double.
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
        Fail(kVbOverflow, "Overflow: '" + written + "'", line, int(at - lineStart) + 1);
      // Without this, "2x" would split into a number and a name, and "1.2.3" into 1.2 and .3. The
      // column points at the first character that does not belong.
      if (i < n && (IsLetter(source[i]) || source[i] == '_' || source[i] == '.'))
        Fail(kVbSyntax, "Syntax error", line, int(i - lineStart) + 1);
      push(TK::Number, written, written, at, value);
      continue;
    }
    if (c == '_') {
      // A continuation: "_" after a blank, then only blanks up to the end of the line.
      size_t j = i + 1;
      while (j < n && (source[j] == ' ' || source[j] == '\t' || source[j] == '\r')) ++j;
      // The test against lineStart keeps source[i - 1] on this line and inside the text. "x = 1 +
      // _" continues, whereas "x = 1 +_" is refused for want of the blank.
      const bool blankBefore = i > lineStart && (source[i - 1] == ' ' || source[i - 1] == '\t');
      if (blankBefore && (j >= n || source[j] == '\n')) {
        // The newline is swallowed without a token, but line and lineStart still move on so that
        // later tokens report their true place. At the end of the source i stays at n instead of
        // stepping past it.
        i = j < n ? j + 1 : j;
        ++line;
        lineStart = i;
        continue;
      }
      Refuse("_", line, int(i - lineStart) + 1);
    }
    // Values are numbers, so a string is refused. The scan finds its end just to quote it whole in
    // the message: a doubled quote is part of the string, as in "a""b", and an unclosed one stops
    // at the end of the line.
    if (c == '"') {
      size_t j = i + 1;
      for (;;) {
        if (j >= n || source[j] == '\n') break;
        if (source[j] == '"') {
          if (j + 1 < n && source[j + 1] == '"') {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      Refuse(std::string(source.substr(i, j - i)), line, int(i - lineStart) + 1);
    }
    // Tried before the single characters, or "<=" would come out as "<" and "=". On the last
    // character substr yields one character and none of the comparisons match.
    const auto two = source.substr(i, 2);
    if (two == "<>" || two == "<=" || two == ">=") {
      push(TK::Op, std::string(two), std::string(two), i);
      i += 2;
      continue;
    }
    if (std::string_view("+-*/\\^=<>(),").find(c) != std::string_view::npos) {
      push(TK::Op, std::string(1, c), std::string(1, c), i);
      ++i;
      continue;
    }
    if (c == ':') {
      push(TK::Colon, ":", ":", i);
      ++i;
      continue;
    }
    // Anything else, a whole UTF-8 sequence at a time.
    size_t len = 1;
    while (i + len < n && (static_cast<unsigned char>(source[i + len]) & 0xC0) == 0x80 && len < 4) ++len;
    // Continuation bytes belong to a character only if its first byte is outside ASCII; a plain
    // ASCII character is quoted alone.
    if ((static_cast<unsigned char>(c) & 0x80) == 0) len = 1;
    Refuse(std::string(source.substr(i, len)), line, int(i - lineStart) + 1);
  }
  // These two are appended whatever the source holds, even nothing. The last statement thus has a
  // terminator without a final newline, and TParser::Peek and TranslateVbScript may rely on a last
  // token.
  out.push_back({TK::Newline, "", "", 0, line, int(i - lineStart) + 1});
  out.push_back({TK::End, "", "", 0, line, int(i - lineStart) + 1});
  return out;
}

// ---- syntax tree ---------------------------------------------------------------------------------

struct TExpr;
using TExprPtr = std::unique_ptr<TExpr>;
// Operators of one precedence level in a row ("a + b - c") are one chain of operands, not a nesting:
// however long the row, the tree is no deeper.
struct TExpr {
  // True and False become Number, and comparisons, arithmetic and logic all become Chain, told
  // apart by Ops. Brackets leave no node, since the shape of the tree already holds the grouping.
  enum Kind { Number, Name, Call, Unary, Chain } K = Number;
  double Value = 0;
  std::string Op;                // unary operator; for names and calls the lower-case name
  bool Parens = false;           // a name written with "(...)"
  std::vector<TExprPtr> Args;    // operands of a chain, arguments of a call
  std::vector<std::string> Ops;  // a chain's operators, Ops[i] between Args[i] and Args[i + 1]
  std::vector<int> OpLines;      // the line of each of them
  int Line = 0, Column = 0;
};

struct TStmt;
using TBlock = std::vector<std::unique_ptr<TStmt>>;
// One struct serves all statement kinds, and K decides which fields mean something. Const is
// stored as Assign, and a list such as "Dim a, b" becomes one TStmt per name.
struct TStmt {
  enum Kind { Assign, Dim, If, For, ExitFunction } K = Assign;
  int Line = 0, Column = 0;
  std::string Name;  // assignment target, Dim name, For variable (lower case)
  TExprPtr Value;    // assignment value; For start
  TExprPtr To, Step;
  std::vector<std::pair<TExprPtr, TBlock>> Branches;  // If/ElseIf conditions and blocks
  // Filled in the block form, index for index with Branches, so entry 0 is the line of the If
  // itself. A one-line If leaves it empty, which is why the emitter looks at OneLine first.
  std::vector<int> BranchLines;                       // the line of each ElseIf
  TBlock Else;
  // Stays 0 without a block Else, so a nonzero value also tells that an Else was written even when
  // its block is empty.
  int ElseLine = 0;
  bool OneLine = false;
  TBlock Body;  // For
  int EndLine = 0;
};

// Name doubles as the name of the variable that holds the return value, as assigning to the
// function's name sets its result.
struct TFunction {
  std::string Name;
  std::vector<std::string> Params;
  TBlock Body;
  int Line = 0, Column = 0, EndLine = 0;
};

// A script: functions and script-level statements, each in source order.
struct TScript {
  std::vector<TFunction> Functions;
  TBlock Global;
};

// A recursive-descent parser over the token list. Each method starts at the current token and
// leaves m_Pos on the first one it did not use. An error throws and ends the whole parse, so there
// is no recovery and no state to restore; make a new parser for each script.
class TParser {
 public:
  explicit TParser(std::vector<TToken> tokens) : m_T(std::move(tokens)) {}

  TScript Parse() {
    TScript script;
    for (;;) {
      SkipSeparators();
      if (Peek().Kind == TK::End) break;
      if (IsWord("function")) {
        script.Functions.push_back(ParseFunction());
      } else if (IsWord("end") || IsWord("exit") || IsWord("next") || IsWord("else") || IsWord("elseif")) {
        // A closing word with no opener, or an Exit outside a function. Caught here so that it is
        // not taken for the start of a statement.
        Unexpected();
      } else {
        ParseStatement(script.Global, false);
      }
    }
    return script;
  }

 private:
  // Clamped to the last token, which is End, so looking beyond the end keeps answering End. The
  // list must not be empty; Lex gives at least two tokens.
  const TToken& Peek(size_t ahead = 0) const { return m_T[std::min(m_Pos + ahead, m_T.size() - 1)]; }
  // The reference points into m_T, which is not changed after construction, so it stays valid
  // while parsing goes on.
  const TToken& Take() { return m_T[std::min(m_Pos++, m_T.size() - 1)]; }
  bool IsWord(std::string_view word, size_t ahead = 0) const {
    return Peek(ahead).Kind == TK::Name && Peek(ahead).Text == word;
  }
  bool IsOp(std::string_view op) const { return Peek().Kind == TK::Op && Peek().Text == op; }
  // Else ends a statement just inside the Then part of a one-line If. In "If a Then x = 1 Else x =
  // 2" the expression 1 has to stop there, while elsewhere a stray Else is an error.
  bool AtStatementEnd() const {
    const TK k = Peek().Kind;
    return k == TK::Newline || k == TK::Colon || k == TK::End || (m_LineIf > 0 && IsWord("else"));
  }
  void SkipSeparators() {
    while (Peek().Kind == TK::Newline || Peek().Kind == TK::Colon) ++m_Pos;
  }
  // Picks the most telling message: a refused word is named as unsupported, a line or script end
  // has no text to quote, and anything else is quoted as written.
  [[noreturn]] void Unexpected() const {
    const TToken& t = Peek();
    if (t.Kind == TK::Name && kRefused.contains(t.Text)) Refuse(t.Written, t.Line, t.Column);
    if (t.Kind == TK::Newline || t.Kind == TK::End) Fail(kVbSyntax, "Syntax error", t.Line, t.Column);
    Fail(kVbSyntax, "Syntax error at '" + t.Written + "'", t.Line, t.Column);
  }
  void ExpectWord(std::string_view word) {
    // A refused word in this place gets its own message first, so "If a While" says that While is
    // unsupported and not that Then is missing.
    if (!IsWord(word)) {
      const TToken& t = Peek();
      if (t.Kind == TK::Name && kRefused.contains(t.Text)) Refuse(t.Written, t.Line, t.Column);
      Fail(kVbSyntax, "Expected '" + std::string(word) + "'", t.Line, t.Column);
    }
    ++m_Pos;
  }
  void ExpectOp(std::string_view op) {
    if (!IsOp(op)) {
      const TToken& t = Peek();
      if (t.Kind == TK::Name && kRefused.contains(t.Text)) Refuse(t.Written, t.Line, t.Column);
      Fail(kVbSyntax, "Expected '" + std::string(op) + "'", t.Line, t.Column);
    }
    ++m_Pos;
  }
  void ExpectStatementEnd() {
    if (!AtStatementEnd()) Unexpected();
  }
  // A name that a script may define or assign.
  std::string ExpectName() {
    const TToken& t = Peek();
    if (t.Kind != TK::Name) Fail(kVbSyntax, "Expected identifier", t.Line, t.Column);
    if (kRefused.contains(t.Text)) Refuse(t.Written, t.Line, t.Column);
    // Because a script cannot define a built-in's name, NameOrCall can look in kBuiltins before
    // the script's functions without hiding one.
    if (kKeywords.contains(t.Text) || kBuiltins.contains(t.Text))
      Fail(kVbSyntax, "Expected identifier", t.Line, t.Column);
    ++m_Pos;
    return t.Text;
  }

  // Reads up to and including End Function. The parameter brackets may be left out, and a Function
  // inside another is reported as a missing End Function, since that is the usual cause.
  TFunction ParseFunction() {
    TFunction f;
    f.Line = Peek().Line;
    f.Column = Peek().Column;
    ExpectWord("function");
    f.Name = ExpectName();
    if (IsOp("(")) {
      ++m_Pos;
      if (!IsOp(")")) {
        for (;;) {
          f.Params.push_back(ExpectName());
          if (!IsOp(",")) break;
          ++m_Pos;
        }
      }
      ExpectOp(")");
    }
    // A colon counts as an end too, so "Function f(x) : f = x : End Function" fits on one line.
    ExpectStatementEnd();
    // Makes Exit Function legal while the body is read. It is set after the header, and needs no
    // reset on an error because the throw discards the parser.
    m_InFunction = true;
    for (;;) {
      SkipSeparators();
      if (Peek().Kind == TK::End) Fail(kVbSyntax, "Expected 'End Function'", Peek().Line, Peek().Column);
      // Both words are checked. An "End If" without its If goes on to ParseStatement, which
      // reports the End as unexpected.
      if (IsWord("end") && IsWord("function", 1)) {
        f.EndLine = Peek().Line;
        m_Pos += 2;
        ExpectStatementEnd();
        break;
      }
      if (IsWord("function")) Fail(kVbSyntax, "Expected 'End Function'", Peek().Line, Peek().Column);
      ParseStatement(f.Body, false);
    }
    m_InFunction = false;
    return f;
  }

  // One statement into `block`. `inLine`: inside a one-line If, where no block statement may start.
  void ParseStatement(TBlock& block, bool inLine) {
    const TToken& t = Peek();
    auto s = std::make_unique<TStmt>();
    s->Line = t.Line;
    s->Column = t.Column;
    if (t.Kind != TK::Name) Unexpected();
    if (t.Text == "dim") {
      ++m_Pos;
      for (;;) {
        // Each name gets its own node with its own position, so a bad name in the middle of the
        // list is reported where it stands.
        auto d = std::make_unique<TStmt>();
        d->K = TStmt::Dim;
        d->Line = Peek().Line;
        d->Column = Peek().Column;
        d->Name = ExpectName();
        if (IsOp("(")) Refuse("(", Peek().Line, Peek().Column);  // arrays
        block.push_back(std::move(d));
        if (!IsOp(",")) break;
        ++m_Pos;
      }
      ExpectStatementEnd();
      return;
    }
    if (t.Text == "const") {
      ++m_Pos;
      for (;;) {
        // One Assign per name, in order, so a later value can use an earlier name: "Const a = 2, b
        // = a * 3" gives b the value 6.
        auto c = std::make_unique<TStmt>();
        c->K = TStmt::Assign;
        c->Line = Peek().Line;
        c->Column = Peek().Column;
        c->Name = ExpectName();
        ExpectOp("=");
        c->Value = ParseExpr();
        block.push_back(std::move(c));
        if (!IsOp(",")) break;
        ++m_Pos;
      }
      ExpectStatementEnd();
      return;
    }
    if (t.Text == "exit") {
      ++m_Pos;
      // "Exit For" and the like are refused by their full name, and so is Exit Function at script
      // level, where there is nothing to return from.
      if (!IsWord("function") || !m_InFunction) {
        if (Peek().Kind == TK::Name) Refuse("Exit " + Peek().Written, t.Line, t.Column);
        Unexpected();
      }
      ++m_Pos;
      s->K = TStmt::ExitFunction;
      ExpectStatementEnd();
      block.push_back(std::move(s));
      return;
    }
    if (t.Text == "if") {
      ParseIf(*s);
      block.push_back(std::move(s));
      return;
    }
    if (t.Text == "for") {
      // The loop would need its Next on a later line, but a one-line If ends with its own line.
      if (inLine) Refuse("For", t.Line, t.Column);
      ParseFor(*s);
      block.push_back(std::move(s));
      return;
    }
    // An assignment; a name followed by anything else would be a procedure call.
    if (kRefused.contains(t.Text)) Refuse(t.Written, t.Line, t.Column);
    if (kKeywords.contains(t.Text)) Unexpected();
    if (!(Peek(1).Kind == TK::Op && Peek(1).Text == "=")) {
      // "x(1) = 2" or "f(1)" as a statement: an array element or a procedure call. The bracket is
      // put in the message to show what was objected to.
      if (Peek(1).Kind == TK::Op && Peek(1).Text == "(") Refuse(t.Written + "(", t.Line, t.Column);
      Refuse(t.Written, t.Line, t.Column);
    }
    s->Name = ExpectName();
    ExpectOp("=");
    s->Value = ParseExpr();
    ExpectStatementEnd();
    block.push_back(std::move(s));
  }

  // What follows Then picks the form: the end of the line means a block closed by End If, anything
  // else a one-line If. Lex has already dropped comments, so "If a Then ' note" is still a block.
  void ParseIf(TStmt& s) {
    // Held until the method returns, so it counts the statements inside the branches as well.
    const TNesting nesting(*this);
    s.K = TStmt::If;
    ++m_Pos;  // If
    TExprPtr condition = ParseExpr();
    ExpectWord("then");
    if (Peek().Kind != TK::Newline && Peek().Kind != TK::End) {
      // One line: statements separated by ":", optionally Else and more; no End If.
      s.OneLine = true;
      TBlock then;
      // Raised for the Then part alone. In the Else part of an outermost If a second Else is no
      // longer a statement end and is reported as unexpected. It is a counter because one-line Ifs
      // nest.
      ++m_LineIf;
      ParseLineStatements(then);
      --m_LineIf;
      s.Branches.emplace_back(std::move(condition), std::move(then));
      // An inner If gets to this test before the outer one, so Else goes to the nearest If: in "If
      // a Then If b Then x = 1 Else x = 2" it belongs to b.
      if (IsWord("else")) {
        ++m_Pos;
        ParseLineStatements(s.Else);
      }
      if (Peek().Kind != TK::Newline && Peek().Kind != TK::End) Unexpected();
      return;
    }
    // `current` points into an element of Branches, and adding a branch may move those elements.
    // It is therefore set again after each emplace_back and must not be used across one.
    TBlock* current = &s.Branches.emplace_back(std::move(condition), TBlock{}).second;
    s.BranchLines.push_back(s.Line);
    bool inElse = false;
    for (;;) {
      SkipSeparators();
      const TToken& t = Peek();
      if (t.Kind == TK::End) Fail(kVbSyntax, "Expected 'End If'", t.Line, t.Column);
      if (IsWord("end") && IsWord("if", 1)) {
        s.EndLine = t.Line;
        m_Pos += 2;
        ExpectStatementEnd();
        return;
      }
      // Once Else has been seen, a further ElseIf or Else skips these two cases and ends in the
      // error below.
      if (IsWord("elseif") && !inElse) {
        const int line = t.Line;
        ++m_Pos;
        TExprPtr c = ParseExpr();
        ExpectWord("then");
        ExpectStatementEnd();
        current = &s.Branches.emplace_back(std::move(c), TBlock{}).second;
        s.BranchLines.push_back(line);
        continue;
      }
      // No statement end is required after Else, so "Else x = 2" inside a block If is read as the
      // first statement of the Else block.
      if (IsWord("else") && !inElse) {
        s.ElseLine = t.Line;
        ++m_Pos;
        inElse = true;
        current = &s.Else;
        continue;
      }
      if (IsWord("end") || IsWord("next") || IsWord("function") || IsWord("else") || IsWord("elseif"))
        Fail(kVbSyntax, "Expected 'End If'", t.Line, t.Column);
      ParseStatement(*current, false);
    }
  }

  // Reads statements separated by colons up to the end of the line or an Else, leaving that token
  // to ParseIf. A nested If takes the rest of the line, so the list ends after it.
  void ParseLineStatements(TBlock& block) {
    for (;;) {
      if (IsWord("if")) {
        // A one-line If inside a one-line If.
        auto s = std::make_unique<TStmt>();
        s->Line = Peek().Line;
        s->Column = Peek().Column;
        ParseIf(*s);
        block.push_back(std::move(s));
        return;
      }
      ParseStatement(block, true);
      if (Peek().Kind != TK::Colon) return;
      while (Peek().Kind == TK::Colon) ++m_Pos;
      // Allows a trailing colon, as in "If a Then x = 1 : Else x = 2", where no statement follows
      // it.
      if (Peek().Kind == TK::Newline || Peek().Kind == TK::End || IsWord("else")) return;
    }
  }

  // Reads the header and then the body up to Next. Step stays null when it is left out, and the
  // emitter then writes 1.
  void ParseFor(TStmt& s) {
    const TNesting nesting(*this);
    s.K = TStmt::For;
    ++m_Pos;  // For
    if (IsWord("each")) Refuse("Each", Peek().Line, Peek().Column);
    s.Name = ExpectName();
    ExpectOp("=");
    s.Value = ParseExpr();
    ExpectWord("to");
    s.To = ParseExpr();
    if (IsWord("step")) {
      ++m_Pos;
      s.Step = ParseExpr();
    }
    ExpectStatementEnd();
    for (;;) {
      SkipSeparators();
      const TToken& t = Peek();
      if (t.Kind == TK::End) Fail(kVbSyntax, "Expected 'Next'", t.Line, t.Column);
      if (IsWord("next")) {
        s.EndLine = t.Line;
        ++m_Pos;
        // The variable after Next may be left out, but if given it has to be this loop's. That
        // catches loops closed in the wrong order, such as "Next i" while the loop over j is still
        // open.
        if (Peek().Kind == TK::Name) {
          const TToken& v = Take();
          if (v.Text != s.Name) Fail(kVbSyntax, "Invalid 'Next' variable", v.Line, v.Column);
        }
        ExpectStatementEnd();
        return;
      }
      if (IsWord("end") || IsWord("function") || IsWord("else") || IsWord("elseif"))
        Fail(kVbSyntax, "Expected 'Next'", t.Line, t.Column);
      ParseStatement(s.Body, false);
    }
  }

  // ---- expressions, lowest precedence first
  // One precedence level: operands of `next` joined by the operators `isOp` accepts, left to right.
  template <class TNext, class TIsOp>
  TExprPtr Chain(TNext next, TIsOp isOp) {
    // A lone operand is passed up without a node around it, so a Chain has at least two operands
    // and one operator fewer than operands. "a - b - c" gives Args a, b, c and Ops "-", "-".
    TExprPtr first = (this->*next)();
    if (!isOp()) return first;
    auto e = std::make_unique<TExpr>();
    e->K = TExpr::Chain;
    e->Line = first->Line;
    e->Column = first->Column;
    e->Args.push_back(std::move(first));
    while (isOp()) {
      const TToken at = Take();
      e->Ops.push_back(at.Text);
      e->OpLines.push_back(at.Line);
      e->Args.push_back((this->*next)());
    }
    return e;
  }
  TExprPtr Unary(std::string op, TExprPtr x, const TToken& at) {
    auto e = std::make_unique<TExpr>();
    e->K = TExpr::Unary;
    e->Op = std::move(op);
    e->Line = at.Line;
    e->Column = at.Column;
    e->Args.push_back(std::move(x));
    return e;
  }
  // Nesting is bounded, so a hostile script cannot run the translator off its stack.
  struct TDepth {
    // ParseExpr, ParseNot, ParseNeg and ParseAtom each take one level, so a pair of brackets costs
    // four. A number inside 49 pairs reaches exactly 200, and a 50th pair is refused. A throw from
    // here skips the destructor, which does not matter as the parse is over.
    explicit TDepth(TParser& p) : P(p) {
      if (++P.m_Depth > kMaxExpressionDepth) Fail(kVbSyntax, "Expression too complex", p.Peek().Line, p.Peek().Column);
    }
    TDepth(const TDepth&) = delete;
    TDepth& operator=(const TDepth&) = delete;
    ~TDepth() { --P.m_Depth; }
    TParser& P;
  };
  // Likewise statements inside If and For.
  struct TNesting {
    explicit TNesting(TParser& p) : P(p) {
      if (++P.m_Nesting > kMaxStatementNesting)
        Fail(kVbSyntax, "Statements nested too deeply", p.Peek().Line, p.Peek().Column);
    }
    TNesting(const TNesting&) = delete;
    TNesting& operator=(const TNesting&) = delete;
    ~TNesting() { --P.m_Nesting; }
    TParser& P;
  };

  TExprPtr ParseExpr() {
    TDepth depth(*this);
    return Chain(&TParser::ParseOr, [&] { return IsWord("xor"); });
  }
  TExprPtr ParseOr() {
    return Chain(&TParser::ParseAnd, [&] { return IsWord("or"); });
  }
  TExprPtr ParseAnd() {
    return Chain(&TParser::ParseNot, [&] { return IsWord("and"); });
  }
  // Not is looser than comparison, so "Not a = b" negates the result of a = b. It calls itself for
  // "Not Not a".
  TExprPtr ParseNot() {
    TDepth depth(*this);
    if (IsWord("not")) {
      const TToken at = Take();
      return Unary("not", ParseNot(), at);
    }
    return ParseCompare();
  }
  // Comparisons group left to right like any other level: 3 > 2 > 1 first gives -1 for 3 > 2, and
  // -1 > 1 is then 0.
  TExprPtr ParseCompare() {
    TExprPtr l = Chain(&TParser::ParseAdd,
                       [&] { return IsOp("=") || IsOp("<>") || IsOp("<") || IsOp(">") || IsOp("<=") || IsOp(">="); });
    // These would otherwise surface as a stray name after a finished expression; checked here,
    // they are refused by name.
    if (IsWord("is") || IsWord("eqv") || IsWord("imp")) Refuse(Peek().Written, Peek().Line, Peek().Column);
    return l;
  }
  TExprPtr ParseAdd() {
    return Chain(&TParser::ParseMod, [&] { return IsOp("+") || IsOp("-"); });
  }
  TExprPtr ParseMod() {
    return Chain(&TParser::ParseIntDiv, [&] { return IsWord("mod"); });
  }
  TExprPtr ParseIntDiv() {
    return Chain(&TParser::ParseMul, [&] { return IsOp("\\"); });
  }
  TExprPtr ParseMul() {
    return Chain(&TParser::ParseNeg, [&] { return IsOp("*") || IsOp("/"); });
  }
  // A sign binds looser than ^ and tighter than *, so -2 ^ 2 is -(2 ^ 2) = -4. A plus sign leaves
  // no node.
  TExprPtr ParseNeg() {
    TDepth depth(*this);
    if (IsOp("-") || IsOp("+")) {
      const TToken at = Take();
      TExprPtr x = ParseNeg();
      return at.Text == "-" ? Unary("-", std::move(x), at) : std::move(x);
    }
    return ParsePow();
  }
  // Powers group from the left: 2 ^ 3 ^ 2 is 8 ^ 2 = 64. It does not use Chain because the first
  // operand and the later ones follow different rules.
  TExprPtr ParsePow() {
    TExprPtr l = ParseAtom();
    if (!IsOp("^")) return l;
    // The first operand is an atom, every further one may carry signs.
    auto e = std::make_unique<TExpr>();
    e->K = TExpr::Chain;
    e->Line = l->Line;
    e->Column = l->Column;
    e->Args.push_back(std::move(l));
    while (IsOp("^")) {
      const TToken at = Take();
      e->Ops.push_back(at.Text);
      e->OpLines.push_back(at.Line);
      e->Args.push_back(ParsePowOperand());
    }
    return e;
  }
  // The sign covers one atom and not a following power: 2 ^ -1 ^ 2 is (2 ^ -1) ^ 2 = 0.25.
  TExprPtr ParsePowOperand() {
    TDepth depth(*this);
    if (IsOp("-") || IsOp("+")) {
      const TToken at = Take();
      TExprPtr x = ParsePowOperand();
      return at.Text == "-" ? Unary("-", std::move(x), at) : std::move(x);
    }
    return ParseAtom();
  }
  TExprPtr ParseAtom() {
    TDepth depth(*this);
    const TToken t = Peek();
    auto e = std::make_unique<TExpr>();
    e->Line = t.Line;
    e->Column = t.Column;
    if (t.Kind == TK::Number) {
      ++m_Pos;
      e->K = TExpr::Number;
      e->Value = t.Value;
      return e;
    }
    if (IsOp("(")) {
      ++m_Pos;
      TExprPtr inner = ParseExpr();
      ExpectOp(")");
      return inner;
    }
    if (t.Kind != TK::Name) Unexpected();
    if (t.Text == "true" || t.Text == "false") {
      ++m_Pos;
      e->K = TExpr::Number;
      // True is -1, all bits set, so the bitwise And, Or, Xor and Not also work as logical ones:
      // Not -1 is 0.
      e->Value = t.Text == "true" ? -1 : 0;
      return e;
    }
    if (kRefused.contains(t.Text)) Refuse(t.Written, t.Line, t.Column);
    if (kKeywords.contains(t.Text)) Unexpected();
    ++m_Pos;
    e->K = TExpr::Name;
    e->Op = t.Text;
    if (IsOp("(")) {
      ++m_Pos;
      e->K = TExpr::Call;
      // Keeps "f()" apart from "f" even with no arguments. Inside function f the first calls it
      // again and the second reads its result so far.
      e->Parens = true;
      if (!IsOp(")")) {
        for (;;) {
          e->Args.push_back(ParseExpr());
          if (!IsOp(",")) break;
          ++m_Pos;
        }
      }
      ExpectOp(")");
    }
    return e;
  }

  std::vector<TToken> m_T;
  size_t m_Pos = 0;
  int m_Depth = 0;
  int m_Nesting = 0;
  int m_LineIf = 0;  // inside the statements of a one-line If, where "Else" ends a statement
  bool m_InFunction = false;
};

// ---- emitting ------------------------------------------------------------------------------------

// Numbers are written as integers the engine reads exactly: the engine's own reading of decimal
// fractions is not always the nearest double ("2.345" read one step high).
std::string NumberText(double v) {
  // Whole numbers below 2^53 are written in plain digits. Larger ones take the other path, where
  // the int64_t conversion cannot overflow.
  if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0) return std::to_string(int64_t(v));
  int exponent = 0;
  const double fraction = std::frexp(v, &exponent);
  // frexp gives a fraction from 0.5 up to 1, so scaling by 2^53 leaves a whole number and loses no
  // bit. For 0.5 the fraction is 0.5 and the exponent 0, which gives "$f(4503599627370496, -53)".
  const auto mantissa = int64_t(std::ldexp(fraction, 53));
  return "$f(" + std::to_string(mantissa) + ", " + std::to_string(exponent - 53) + ")";
}

// Writes the tree into m_Lines, one string per source line. Names are settled first: the
// constructor collects functions and globals, EmitFunction the parameters and locals of the
// function at hand, and Target and NameOrCall then decide from these sets how a name is written.
class TEmitter {
 public:
  TEmitter(const TScript& script, const std::set<std::string>& globals, int firstLine, int lastLine)
      : m_Script(script), m_First(firstLine), m_Lines(size_t(lastLine - firstLine + 1)) {
    for (const auto& f : script.Functions) {
      if (m_Functions.contains(f.Name)) Fail(1041, "Name redefined: '" + f.Name + "'", f.Line, f.Column);
      m_Functions[f.Name] = int(f.Params.size());
    }
    m_Globals = globals;
    // Done before any function is written, so a name assigned at script level, even below a
    // function, is a global inside that function and not one of its locals.
    CollectAssigned(script.Global, m_Globals);
    // The set also holds the names the caller passed in, so a function cannot take the name of a
    // variable the caller already knows.
    for (const auto& f : script.Functions)
      if (m_Globals.contains(f.Name)) Fail(1041, "Name redefined: '" + f.Name + "'", f.Line, f.Column);
  }

  // Functions are written first and script-level statements after them, but each text lands on its
  // own source line. Lines without code come out empty and must stay, or the numbering would
  // shift.
  std::string Emit() {
    for (const auto& f : m_Script.Functions) EmitFunction(f);
    m_Current = nullptr;
    EmitBlock(m_Script.Global);
    std::string out;
    for (const auto& line : m_Lines) out += line + "\n";
    return out;
  }

  const std::map<std::string, int>& Functions() const { return m_Functions; }

 private:
  // Gathers the names that a block assigns, declares or loops over, going down into branches and
  // bodies. It goes by names alone and does not ask whether the statement would ever run.
  static void CollectAssigned(const TBlock& block, std::set<std::string>& names) {
    for (const auto& s : block) {
      switch (s->K) {
        case TStmt::Assign:
        case TStmt::Dim:
        case TStmt::For:
          names.insert(s->Name);
          break;
        default:
          break;
      }
      for (const auto& [c, b] : s->Branches) CollectAssigned(b, names);
      CollectAssigned(s->Else, names);
      CollectAssigned(s->Body, names);
    }
  }

  void Put(int line, const std::string& text) {
    auto& l = m_Lines[size_t(line - m_First)];
    if (!l.empty()) l += ' ';
    l += text;
  }

  void EmitFunction(const TFunction& f) {
    m_Current = &f;
    m_Locals.clear();
    m_Params = std::set<std::string>(f.Params.begin(), f.Params.end());
    std::set<std::string> assigned;
    CollectAssigned(f.Body, assigned);
    // A name assigned in the body that is no parameter, global or function result becomes a local.
    // A name that is just read is not declared and is looked up in $g.
    for (const auto& name : assigned)
      if (!m_Params.contains(name) && !m_Globals.contains(name) && name != f.Name) m_Locals.insert(name);
    // A function's name can be assigned within that function alone, where it means the result;
    // elsewhere the assignment is refused.
    for (const auto& name : assigned)
      if (m_Functions.contains(name) && name != f.Name)
        Fail(kVbSyntax, "Illegal assignment: '" + name + "'", f.Line, f.Column);
    // Function Avg(a, b) with a local s opens as "function f_avg(v_a, v_b) { var v_avg = 0, v_s =
    // 0;". Result and locals start at 0, so a function that assigns no result returns 0. All of it
    // goes on the header's line to keep the numbering.
    std::string head = "function " + VbFunctionName(f.Name) + "(";
    for (size_t i = 0; i < f.Params.size(); ++i) head += (i ? ", " : "") + VbVariableName(f.Params[i]);
    head += ") { var " + VbVariableName(f.Name) + " = 0";
    for (const auto& name : m_Locals) head += ", " + VbVariableName(name) + " = 0";
    head += ";";
    Put(f.Line, head);
    EmitBlock(f.Body);
    Put(f.EndLine, "return " + VbVariableName(f.Name) + "; }");
  }

  // How a name is written where it is assigned.
  std::string Target(const std::string& name, int line, int column) const {
    // Parameters, locals and the function's own result are JavaScript variables; anything else is
    // a property of $g. NameOrCall has to apply the same split when reading, or a value would be
    // written in one place and read from another.
    if (m_Current != nullptr) {
      if (name == m_Current->Name || m_Params.contains(name) || m_Locals.contains(name)) return VbVariableName(name);
    }
    if (m_Functions.contains(name)) Fail(kVbSyntax, "Illegal assignment: '" + name + "'", line, column);
    return "$g." + VbVariableName(name);
  }

  void EmitBlock(const TBlock& block) {
    for (const auto& s : block) EmitStatement(*s);
  }

  void EmitStatement(const TStmt& s) {
    const TDepth depth(*this, s.Line, s.Column);
    switch (s.K) {
      case TStmt::Assign:
        Put(s.Line, Target(s.Name, s.Line, s.Column) + " = " + Expr(*s.Value) + ";");
        break;
      case TStmt::Dim:
        // At script level $d creates the variable as 0 but leaves an existing value alone. Inside
        // a function there is nothing to write, because the function's header has already declared
        // its locals.
        if (m_Current == nullptr) Put(s.Line, "$d(\"" + VbVariableName(s.Name) + "\");");
        break;
      case TStmt::ExitFunction:
        // m_Current is set here, since the parser accepts Exit Function only inside a function.
        Put(s.Line, "return " + VbVariableName(m_Current->Name) + ";");
        break;
      case TStmt::If: {
        for (size_t i = 0; i < s.Branches.size(); ++i) {
          const int line = s.OneLine ? s.Line : s.BranchLines[i];
          // Any value other than 0 counts as true, not just -1. Later branches open with "} else
          // if", which closes the one before, so a single "}" at the end is enough, and a later
          // condition is evaluated only if the earlier ones fail.
          Put(line, std::string(i ? "} else if" : "if") + " ((" + Expr(*s.Branches[i].first) + ") !== 0) {");
          EmitBlock(s.Branches[i].second);
        }
        if (!s.Else.empty() || s.ElseLine != 0) {
          Put(s.OneLine ? s.Line : s.ElseLine, "} else {");
          EmitBlock(s.Else);
        }
        Put(s.OneLine ? s.Line : s.EndLine, "}");
        break;
      }
      case TStmt::For: {
        // The number makes $e1, $s1 and so on unique. A JavaScript var belongs to the whole
        // function and not to its braces, so nested loops sharing names would overwrite each
        // other's end and step.
        const int n = ++m_Loops;
        const std::string v = Target(s.Name, s.Line, s.Column);
        const std::string end = "$e" + std::to_string(n), step = "$s" + std::to_string(n);
        // The end and the step are evaluated once, before the loop.
        Put(s.Line, "{ var " + end + " = " + Expr(*s.To) + ", " + step + " = " + (s.Step ? Expr(*s.Step) : "1") +
                        "; for (" + v + " = " + Expr(*s.Value) + "; " + step + " >= 0 ? " + v + " <= " + end + " : " +
                        v + " >= " + end + "; " + v + " = " + v + " + " + step + ") {");
        // The test in the loop head follows the sign of the step: from 5 to 1 with step -2 the
        // body runs for 5, 3 and 1, and the variable is left at -1.
        EmitBlock(s.Body);
        Put(s.EndLine, "} }");
        break;
      }
    }
  }

  std::string Line(const TExpr& e) const { return std::to_string(e.Line); }

  // One operator between two operands already written.
  static std::string Operation(const std::string& op, const std::string& l, const std::string& r, int line) {
    // Helpers that may fail get the line as a third argument, for use in the error they throw.
    const auto call = [&](const char* helper) {
      return std::string(helper) + "(" + l + ", " + r + ", " + std::to_string(line) + ")";
    };
    if (op == "+" || op == "-" || op == "*") return "(" + l + " " + op + " " + r + ")";
    if (op == "/") return call("$div");
    if (op == "\\") return call("$idiv");
    if (op == "mod") return call("$mod");
    if (op == "^") return "Math.pow(" + l + ", " + r + ")";
    if (op == "and") return call("$and");
    if (op == "or") return call("$or");
    if (op == "xor") return call("$xor");
    // Equality is written as === and !==, so nothing is converted on the way. The result becomes a
    // number again, "(a < b ? -1 : 0)", so it can go straight into arithmetic or And and Or.
    const std::string cmp = op == "=" ? "===" : op == "<>" ? "!==" : op;
    return "(" + l + " " + cmp + " " + r + " ? -1 : 0)";
  }

  // A chain is written so that its length is no depth for the engine either (whose compiler refuses
  // deep expressions): a short sum or product as it is ("(a + b - c)", grouped left to right by the
  // engine too), any other as a running value, "$t = a", "$t = op($t, b)", ..., "$t", in a sequence
  // whose commas are grouped as a balanced tree, which keeps the order. $t is read before the next
  // operand runs, so a chain inside that operand (or in a function it calls) may use $t meanwhile.
  std::string ChainText(const TExpr& e) const {
    if (e.Args.size() == 2) return Operation(e.Ops[0], Expr(*e.Args[0]), Expr(*e.Args[1]), e.OpLines[0]);
    constexpr size_t kFlatOperands = 64;
    const bool plain = e.Args.size() <= kFlatOperands &&
                       std::all_of(e.Ops.begin(), e.Ops.end(),
                                   [](const std::string& op) { return op == "+" || op == "-" || op == "*"; });
    if (plain) {
      std::string out = "(" + Expr(*e.Args[0]);
      for (size_t i = 0; i < e.Ops.size(); ++i) out += " " + e.Ops[i] + " " + Expr(*e.Args[i + 1]);
      return out + ")";
    }
    std::vector<std::string> steps;
    steps.reserve(e.Args.size() + 1);
    steps.push_back("$t = " + Expr(*e.Args[0]));
    for (size_t i = 0; i < e.Ops.size(); ++i)
      steps.push_back("$t = " + Operation(e.Ops[i], "$t", Expr(*e.Args[i + 1]), e.OpLines[i]));
    steps.emplace_back("$t");
    return Sequence(steps, 0, steps.size());
  }
  // Halves the range until one step is left, so the brackets nest about as deep as the base-2
  // logarithm of the count: 1000 steps need ten levels. The range must not be empty.
  static std::string Sequence(const std::vector<std::string>& steps, size_t from, size_t to) {
    if (to - from == 1) return steps[from];
    const size_t middle = from + (to - from) / 2;
    return "(" + Sequence(steps, from, middle) + ", " + Sequence(steps, middle, to) + ")";
  }

  // The tree is only as deep as the parser let it be (a level of the parser's depth holds a few
  // chains of different precedence at most); the bound keeps the writer safe on its own.
  struct TDepth {
    // The bound is 4 * 200 + 200 = 1000. Unlike the parser's two counters, this one counts
    // statements and expressions together. m_Depth is mutable because the expression writers are
    // const.
    explicit TDepth(const TEmitter& e, int line, int column) : E(e) {
      if (++E.m_Depth > 4 * kMaxExpressionDepth + kMaxStatementNesting)
        Fail(kVbSyntax, "Expression too complex", line, column);
    }
    TDepth(const TDepth&) = delete;
    TDepth& operator=(const TDepth&) = delete;
    ~TDepth() { --E.m_Depth; }
    const TEmitter& E;
  };

  std::string Expr(const TExpr& e) const {
    const TDepth depth(*this, e.Line, e.Column);
    switch (e.K) {
      case TExpr::Number:
        return NumberText(e.Value);
      case TExpr::Unary:
        if (e.Op == "not") return "$not(" + Expr(*e.Args[0]) + ", " + Line(e) + ")";
        return "(-" + Expr(*e.Args[0]) + ")";
      case TExpr::Chain:
        return ChainText(e);
      case TExpr::Name:
      case TExpr::Call:
        return NameOrCall(e);
    }
    return "0";
  }

  std::string Args(const TExpr& e) const {
    std::string out;
    for (size_t i = 0; i < e.Args.size(); ++i) out += (i ? ", " : "") + Expr(*e.Args[i]);
    return out;
  }

  std::string NameOrCall(const TExpr& e) const {
    const std::string& name = e.Op;
    // The order of the tests below is the rule for what a name means: the function's own result,
    // parameters and locals when written without brackets, then built-ins, then the script's
    // functions, and last a global.
    const bool own = m_Current != nullptr && name == m_Current->Name;
    if (!e.Parens && m_Current != nullptr && (own || m_Params.contains(name) || m_Locals.contains(name)))
      return VbVariableName(name);
    if (const auto b = kBuiltins.find(name); b != kBuiltins.end()) {
      const int n = int(e.Args.size());
      if (n < b->second.MinArgs || n > b->second.MaxArgs)
        Fail(kVbWrongArguments, "Wrong number of arguments: '" + name + "'", e.Line, e.Column);
      std::string args = Args(e);
      if (name == "round" && n == 1) args += ", 0";
      if (b->second.NeedsLine) args += ", " + Line(e);
      return std::string(b->second.Helper) + "(" + args + ")";
    }
    if (const auto f = m_Functions.find(name); f != m_Functions.end()) {
      // A function's name without brackets is a call with no arguments, so it passes only if the
      // function has no parameters. JavaScript itself would quietly accept a wrong count.
      if (int(e.Args.size()) != f->second)
        Fail(kVbWrongArguments, "Wrong number of arguments: '" + name + "'", e.Line, e.Column);
      return VbFunctionName(name) + "(" + Args(e) + ")";
    }
    if (e.Parens) {
      if (m_Params.contains(name) || m_Locals.contains(name) || m_Globals.contains(name))
        Refuse(name + "(", e.Line, e.Column);  // arrays
      Fail(kVbNotDefined, "Sub or Function not defined: '" + name + "'", e.Line, e.Column);
    }
    // A global that was never set is undefined in $g, and $n turns that into 0. Without it,
    // arithmetic on an unset name would give NaN.
    return "$n($g." + VbVariableName(name) + ")";
  }

  // Held by reference, so the script has to outlive the emitter.
  const TScript& m_Script;
  int m_First;
  std::vector<std::string> m_Lines;
  std::map<std::string, int> m_Functions;
  std::set<std::string> m_Globals;
  // Null while script-level statements are written, which sends names to $g.
  const TFunction* m_Current = nullptr;
  std::set<std::string> m_Params, m_Locals;
  int m_Loops = 0;
  mutable int m_Depth = 0;
};

}  // namespace

// The prefix keeps a script's names clear of JavaScript's reserved words and the $ helpers: "Var"
// becomes "v_var". Functions get another prefix because a function and its result variable share a
// name, and inside the function both are in use.
std::string VbVariableName(std::string_view name) { return "v_" + Lower(name); }
std::string VbFunctionName(std::string_view name) { return "f_" + Lower(name); }

// Checks the shape alone: an ASCII letter, then letters, digits or underscores. Keywords and
// refused words pass as well.
bool IsVbName(std::string_view name) {
  if (name.empty() || !IsLetter(name[0])) return false;
  for (char c : name)
    if (!IsLetter(c) && !IsDigit(c) && c != '_') return false;
  return true;
}

const char* VbRuntimePrelude() {
  // $f applies its power of two in two halves, since one factor could leave the range of a double:
  // for the smallest double the exponent is -1126, and 2^-1126 alone would already be 0. $round
  // works on decimal text where it can: 2.355 to two digits has the kept digits 235, which are
  // odd, so the 5 after them rounds up to 2.36, while 2.345 keeps the even 234.
  return R"JS(var $g = Object.create(null);
function $E(n, d, l) { var e = new Error(d); e.vbNumber = n; e.vbLine = l; return e; }
var $t = 0;
function $n(v) { return v === undefined ? 0 : v; }
function $f(m, e) { var h = Math.trunc(e / 2); return m * Math.pow(2, h) * Math.pow(2, e - h); }
function $d(k) { if (!(k in $g)) $g[k] = 0; }
function $even(x) { var f = Math.floor(x), d = x - f; return d > 0.5 ? f + 1 : d < 0.5 ? f : (f % 2 === 0 ? f : f + 1); }
function $ri(x, l) {
  if (!(x >= -2147483648.5 && x <= 2147483647.5)) throw $E(6, "Overflow", l);
  var r = $even(x);
  if (r > 2147483647 || r < -2147483648) throw $E(6, "Overflow", l);
  return r;
}
function $div(a, b, l) { if (b === 0) throw $E(11, "Division by zero", l); return a / b; }
function $idiv(a, b, l) {
  a = $ri(a, l); b = $ri(b, l);
  if (b === 0) throw $E(11, "Division by zero", l);
  var q = Math.trunc(a / b);
  if (q > 2147483647) throw $E(6, "Overflow", l);
  return q + 0;
}
function $mod(a, b, l) { a = $ri(a, l); b = $ri(b, l); if (b === 0) throw $E(11, "Division by zero", l); return (a % b) + 0; }
function $not(a, l) { return ~$ri(a, l); }
function $and(a, b, l) { return $ri(a, l) & $ri(b, l); }
function $or(a, b, l) { return $ri(a, l) | $ri(b, l); }
function $xor(a, b, l) { return $ri(a, l) ^ $ri(b, l); }
function $exp(x, l) { var r = Math.exp(x); if (r === Infinity) throw $E(6, "Overflow", l); return r; }
function $log(x, l) { if (!(x > 0)) throw $E(5, "Invalid procedure call or argument", l); return Math.log(x); }
function $sqr(x, l) { if (x < 0) throw $E(5, "Invalid procedure call or argument", l); return Math.sqrt(x); }
function $round(x, n, l) {
  n = $ri(n, l);
  if (n < 0) throw $E(5, "Invalid procedure call or argument", l);
  if (!isFinite(x)) return x;
  if (n === 0) return $even(x) + 0;
  // Halves are decided on the number as written (its shortest decimal form), as VBScript does:
  // Round(2.345, 2) is 2.34 although the double nearest 2.345 lies a little above it.
  var s = String(Math.abs(x)), dot = s.indexOf(".");
  if (s.indexOf("e") >= 0 || dot < 0 || dot + n > 15) {
    var p = Math.pow(10, n), v = x * p;
    return isFinite(v) ? $even(v) / p : x;
  }
  var frac = s.substring(dot + 1);
  if (frac.length <= n) return x;
  var k = Number(s.substring(0, dot) + frac.substring(0, n)), d = frac.charAt(n), rest = frac.substring(n + 1);
  var up = d > "5" || (d === "5" && (/[1-9]/.test(rest) || k % 2 === 1));
  var r = (k + (up ? 1 : 0)) / Math.pow(10, n);
  return x < 0 ? -r : r;
}
function $cdbl(x) { return x; }
function $cint(x, l) {
  var r = $even(x);
  if (!(r >= -32768 && r <= 32767)) throw $E(6, "Overflow", l);
  return r + 0;
}
)JS";
}

// Translates one piece of code. `globals` holds variable names that already exist, in the
// lower-case form the emitter compares with, and firstLine is the number given to the first source
// line in errors and helper calls. The output starts with that line, so its own lines count from
// there.
VbTranslation TranslateVbScript(std::string_view source, const std::set<std::string>& globals, int firstLine) {
  VbTranslation result;
  try {
    std::vector<TToken> tokens = Lex(source, firstLine);
    // Read before the tokens are moved into the parser. The last token is End, whose line is the
    // highest one, so the emitter gets a slot for each line a token can name.
    const int lastLine = tokens.back().Line;
    TScript script = TParser(std::move(tokens)).Parse();
    TEmitter emitter(script, globals, firstLine, lastLine);
    result.Code = emitter.Emit();
    result.Functions = emitter.Functions();
    result.Ok = true;
  } catch (const TFail& f) {
    // A failure in any stage ends up here, and the first error found is the one reported.
    result.Error = f.Error;
    result.Code.clear();
  }
  return result;
}

}  // namespace platform
