/*
 * Evaluates a formula while it is being parsed: NextToken keeps one token of look-ahead, and
 * Expression, Term, Power and Primary consume it from the weakest to the strongest binding. Names
 * end in Identifier, which looks them up in the table that the constructor fills and the Define
 * methods extend. The rules share the scanner state and the nesting depth as members, so a routine
 * must not evaluate on the same object while that object is evaluating. Errors leave by exception
 * through Fail, which first records code and position; ConvertNumber is static and throws without
 * recording.
 */
#include "history/StExpr.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <numbers>
#include <utility>

namespace lumetra8 {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Lowers ASCII letters regardless of the locale. The scanner does the same to identifiers, so Find
// can compare exactly and "Sin" meets "sin".
std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// Counts nesting while a rule runs, also when it leaves by an exception.
class TDepth {
 public:
  explicit TDepth(int& depth) : m_Depth(depth) { ++m_Depth; }
  ~TDepth() { --m_Depth; }
  TDepth(const TDepth&) = delete;
  TDepth& operator=(const TDepth&) = delete;

 private:
  int& m_Depth;
};

using F1 = long double (*)(long double);

}  // namespace

const char* StExprErrorMessage(int code) {
  switch (code) {
    case kStExprEmpty:
      return "Empty expression";
    case kStExprBadNumber:
      return "Error in floating point number";
    case kStExprUnknownCharacter:
      return "Unknown character";
    case kStExprOperandExpected:
      return "Expected function, number, sign, or (";
    case kStExprNumericError:
      return "Numeric error";
    case kStExprInvalid:
      return "Invalid expression";
    case kStExprUnknownFunction:
      return "Unknown function identifier";
    case kStExprLeftParenthesis:
      return "Left parenthesis expected";
    case kStExprRightParenthesis:
      return "Right parenthesis expected";
    case kStExprListSeparator:
      return "List separator expected";
    case kStExprDuplicate:
      return "Duplicate identifier";
    default:
      return "Expression error";
  }
}

// Registers the built-in functions through the same path as the caller's own, so defining "sin" or
// "pi" again is refused as a duplicate. The helper wraps a function of one value in the span
// signature that Identifier calls.
TStExpression::TStExpression(char decimalSeparator, char listSeparator)
    : m_Decimal(decimalSeparator), m_List(listSeparator) {
  const auto one = [this](const char* name, F1 f) {
    DefineFunction(name, 1, [f](std::span<const long double> a) { return f(a[0]); });
  };
  // Integer rounding works on the value itself, never through a narrower integer: the same results
  // inside the integer ranges, the true ones beyond.
  one("abs", [](long double x) { return std::fabs(x); });
  one("arctan", [](long double x) { return std::atan(x); });
  one("cos", [](long double x) { return std::cos(x); });
  one("exp", [](long double x) { return std::exp(x); });
  // The fraction keeps the sign of its argument: -2.75 gives -0.75. In the same way "int" and
  // "trunc" cut towards zero (-2), while "floor" gives -3.
  one("frac", [](long double x) { return x - std::trunc(x); });
  one("int", [](long double x) { return std::trunc(x); });
  one("trunc", [](long double x) { return std::trunc(x); });
  one("ln", [](long double x) { return std::log(x); });
  DefineFunction("pi", 0, [](std::span<const long double>) { return std::numbers::pi_v<long double>; });
  one("round", [](long double x) { return std::nearbyint(x); });  // the default rounding: ties to even
  one("sin", [](long double x) { return std::sin(x); });
  one("sqr", [](long double x) { return x * x; });
  one("sqrt", [](long double x) { return std::sqrt(x); });
  one("arccos", [](long double x) { return std::acos(x); });
  one("arcsin", [](long double x) { return std::asin(x); });
  DefineFunction("arctan2", 2, [](std::span<const long double> a) { return std::atan2(a[0], a[1]); });
  one("tan", [](long double x) { return std::tan(x); });
  one("cotan", [](long double x) { return 1 / std::tan(x); });
  DefineFunction("hypot", 2, [](std::span<const long double> a) { return std::hypot(a[0], a[1]); });
  one("cosh", [](long double x) { return std::cosh(x); });
  one("sinh", [](long double x) { return std::sinh(x); });
  one("tanh", [](long double x) { return std::tanh(x); });
  one("arccosh", [](long double x) { return std::acosh(x); });
  one("arcsinh", [](long double x) { return std::asinh(x); });
  one("arctanh", [](long double x) { return std::atanh(x); });
  one("lnxp1", [](long double x) { return std::log1p(x); });
  one("log10", [](long double x) { return std::log10(x); });
  one("log2", [](long double x) { return std::log2(x); });
  // The base comes first: logn(2, 8) is ln 8 / ln 2 = 3.
  DefineFunction("logn", 2, [](std::span<const long double> a) { return std::log(a[1]) / std::log(a[0]); });
  one("ceil", [](long double x) { return std::ceil(x); });
  one("floor", [](long double x) { return std::floor(x); });
}

// The pointer refers into m_Idents and is valid until the next Append, which may move the table.
const TStExpression::TIdent* TStExpression::Find(std::string_view lowerName) const {
  for (const auto& ident : m_Idents)
    if (ident.Name == lowerName) return &ident;
  return nullptr;
}

// While a formula runs, the duplicate is reported at the token being read at that moment, which
// for an assignment is the one behind its value.
void TStExpression::Append(TIdent ident) {
  if (Find(ident.Name) != nullptr) Fail(kStExprDuplicate);
  m_Idents.push_back(std::move(ident));
}

void TStExpression::DefineConstant(std::string_view name, long double value) {
  Append({.Name = LowerText(name), .IsFunction = false, .Value = value, .Parameters = 0, .Routine = {}});
}

// The limit of two parameters matches the fixed argument array in Identifier; raising it here
// alone would write past that array. Breaking it is a programming error and throws
// std::invalid_argument, which is not an EStExprError.
void TStExpression::DefineFunction(std::string_view name, int parameterCount, TStFunction routine) {
  if (parameterCount < 0 || parameterCount > 2 || !routine)
    throw std::invalid_argument("an expression function takes 0, 1 or 2 parameters");
  Append({.Name = LowerText(name),
          .IsFunction = true,
          .Value = 0,
          .Parameters = parameterCount,
          .Routine = std::move(routine)});
}

void TStExpression::Fail(int code, int position) {
  m_LastError = code;
  m_ErrorPosition = position;
  throw EStExprError(code, position);
}

// Resets the error state and the depth, then loads the first token, because each rule expects its
// first token to be read already. Text left over after a complete expression, as in "2 3", is
// invalid. Names assigned by a formula stay defined, so evaluating "a=2" twice on one object ends
// in the duplicate error.
long double TStExpression::Evaluate() {
  m_LastError = 0;
  m_ErrorPosition = 0;
  m_Depth = 0;
  if (m_Text.empty()) Fail(kStExprEmpty, 0);
  m_Pos = 1;
  NextToken();
  const long double value = Expression();
  if (m_Token != kEnd) Fail(kStExprInvalid);
  return value;
}

void TStExpression::NextToken() {
  const size_t n = m_Text.size();
  // Gives a zero character past the end, so the exponent check below can look at the next
  // character before it tests the position.
  const auto at = [&](size_t pos) { return pos <= n ? m_Text[pos - 1] : '\0'; };
  while (m_Pos <= n && (at(m_Pos) == ' ' || at(m_Pos) == '\t')) ++m_Pos;
  m_TokenPosition = int(std::min<size_t>(m_Pos, size_t(INT32_MAX)));
  m_TokenText.clear();
  if (m_Pos > n) {
    m_Token = kEnd;
    return;
  }
  const char c = at(m_Pos);
  // A number token takes any run of digits and decimal separators; "1.2.3" is one token here and
  // is refused later by ConvertNumber. Since this test comes before the one for the list
  // separator, the two separators must differ: with a decimal comma, "3,4" is one number.
  const auto numberChar = [&](char ch) { return IsDigit(ch) || ch == m_Decimal; };
  if (IsLetter(c)) {
    while (m_Pos <= n && (IsLetter(at(m_Pos)) || IsDigit(at(m_Pos)))) m_TokenText += Lower(at(m_Pos++));
    m_Token = kIdentifier;
    return;
  }
  if (numberChar(c)) {
    while (m_Pos <= n && numberChar(at(m_Pos))) m_TokenText += at(m_Pos++);
    // An "e" directly behind digits belongs to the number, so it needs a sign or a digit after it.
    // "2e3" is 2000, but "2exp(1)" is a number error, not a product.
    if (m_Pos <= n && (at(m_Pos) == 'e' || at(m_Pos) == 'E')) {
      m_TokenText += 'e';
      ++m_Pos;
      const char next = at(m_Pos);
      if (m_Pos > n || !(next == '+' || next == '-' || numberChar(next))) Fail(kStExprBadNumber);
      m_TokenText += next;
      ++m_Pos;
      while (m_Pos <= n && numberChar(at(m_Pos))) m_TokenText += at(m_Pos++);
    }
    m_Token = kNumber;
    return;
  }
  if (c == '(' || c == ')' || c == m_List || c == '+' || c == '-' || c == '*' || c == '/' || c == '=' || c == '^') {
    m_TokenText = std::string(1, c);
    ++m_Pos;
    m_Token = kOperator;
    return;
  }
  Fail(kStExprUnknownCharacter);
}

// Works from left to right, so 10-4-3 is 3. The operator is saved before NextToken, which
// overwrites m_TokenText.
long double TStExpression::Expression() {
  long double value = Term();
  while (IsOperator('+') || IsOperator('-')) {
    const char op = m_TokenText[0];
    NextToken();
    const long double right = Term();
    value = op == '+' ? value + right : value - right;
  }
  return value;
}

// Division by zero raises no error here; the floating-point result is passed on, and the caller
// has to check for infinity or NaN.
long double TStExpression::Term() {
  long double value = Power();
  while (IsOperator('*') || IsOperator('/')) {
    const char op = m_TokenText[0];
    NextToken();
    const long double right = Power();
    value = op == '*' ? value * right : value / right;
  }
  return value;
}

// Calling itself for the exponent makes "^" group from the right: 2^3^2 is 2^9 = 512.
long double TStExpression::Power() {
  TDepth depth(m_Depth);
  // Every nested rule passes through here: the limit keeps hostile nesting off the stack's end.
  if (m_Depth > kStExprMaxDepth) Fail(kStExprInvalid);
  const long double base = Primary();
  if (!IsOperator('^')) return base;
  NextToken();
  const long double exponent = Power();
  return std::pow(base, exponent);
}

long double TStExpression::Primary() {
  switch (m_Token) {
    case kNumber: {
      std::string text = m_TokenText;
      // A number starting with the separator gets a 0 in front, so ConvertNumber sees digits
      // before the point: ".5" is converted as "0.5".
      if (text[0] == m_Decimal) text.insert(text.begin(), '0');
      long double value = 0;
      try {
        value = ConvertNumber(text, m_Decimal);
      } catch (const EStExprError&) {
        // The converter counts positions within the number's own text; failing again here reports
        // the place of the token in the formula and records it for LastError.
        Fail(kStExprBadNumber);
      }
      NextToken();
      return value;
    }
    case kIdentifier:
      return Identifier();
    case kOperator:
      if (IsOperator('(')) {
        NextToken();
        const long double value = Expression();
        if (!IsOperator(')')) Fail(kStExprInvalid);
        NextToken();
        return value;
      }
      if (IsOperator('+') || IsOperator('-')) {
        const bool negative = IsOperator('-');
        NextToken();
        // A sign applies to a whole power, so -2^2 is -4. An exponent may carry a sign as well,
        // because Power reads it through this branch: 2^-1 is 0.5.
        const long double value = Power();
        return negative ? -value : value;
      }
      [[fallthrough]];
    case kEnd:
      break;
  }
  Fail(kStExprOperandExpected);
}

// Reads the token after the name first, since that decides between an assignment, a plain value
// and a call.
long double TStExpression::Identifier() {
  const std::string name = m_TokenText;
  NextToken();
  // An assignment is an operand like any other and takes the whole expression to its right:
  // "2*a=3" defines a as 3 and returns 6. With assignment switched off the "=" stays unread and
  // Evaluate reports an invalid expression.
  if (AllowAssignment && IsOperator('=')) {
    NextToken();
    const long double value = Expression();
    DefineConstant(name, value);
    return value;
  }
  const TIdent* ident = Find(name);
  if (ident == nullptr) Fail(kStExprUnknownFunction);
  if (!ident->IsFunction) return ident->Value;
  // Copied: a routine may not outlive a table that grows meanwhile (an assignment in an argument).
  const TStFunction routine = ident->Routine;
  const int count = ident->Parameters;
  long double args[2] = {0, 0};
  // A function without parameters is written without parentheses: "2*pi" is valid, while "pi()"
  // leaves "(" unread and is refused by Evaluate.
  if (count > 0) {
    if (!IsOperator('(')) Fail(kStExprLeftParenthesis);
    NextToken();
    for (int i = 0; i < count; ++i) {
      if (i > 0) {
        if (!(m_Token == kOperator && m_TokenText[0] == m_List)) Fail(kStExprListSeparator);
        NextToken();
      }
      args[i] = Expression();
    }
    if (!IsOperator(')')) Fail(kStExprRightParenthesis);
    NextToken();
  }
  // A routine may throw anything: an EStExprError passes through unchanged, other exceptions
  // become the numeric error. A NaN, such as from sqrt(-1), is a value and not a failure.
  try {
    return routine(std::span<const long double>(args, size_t(count)));
  } catch (const EStExprError&) {
    throw;
  } catch (...) {
    Fail(kStExprNumericError);
  }
}

// A state machine over the characters: 0 before the number, 1 after its sign, 2 in the integer
// digits, 3 behind a point that follows them or the sign, 4 behind a leading point, 5 in the
// fraction, 6 after "e", 7 after the exponent's sign, 8 in its digits and 9 in trailing blanks.
// Text is collected in normal form and converted once at the end.
long double TStExpression::ConvertNumber(std::string_view text, char decimalSeparator) {
  int state = 0;
  bool negative = false, negativeExponent = false;
  // The digits as the C library reads them: integer digits, "." and the fraction.
  std::string mantissa;
  int exponent = 0;
  const auto fail = [](size_t position) {
    throw EStExprError(kStExprBadNumber, int(std::min<size_t>(position, INT32_MAX)));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = IsDigit(c), sign = c == '+' || c == '-', e = c == 'e' || c == 'E', blank = c == ' ';
    const bool point = c == decimalSeparator;
    switch (state) {
      case 0:
        if (blank) break;
        if (sign) {
          negative = c == '-';
          state = 1;
        } else if (digit) {
          mantissa += c;
          state = 2;
        } else if (point) {
          mantissa += '.';
          state = 4;
        } else if (e) {
          state = 6;
        } else {
          fail(i + 1);
        }
        break;
      // The separator is tested before the thousands point, so "." is skipped only when it is not
      // the separator: "1.234,5" becomes 1234.5. The size of the groups is not checked.
      case 1:
      case 2:
        if (digit) {
          mantissa += c;
          state = 2;
        } else if (point) {
          mantissa += '.';
          state = 3;
        } else if (e) {
          state = 6;
        } else if (state == 2 && c == '.') {
          // a thousands point under a decimal comma
        } else if (state == 2 && blank) {
          state = 9;
        } else {
          fail(i + 1);
        }
        break;
      case 3:
      case 4:
      case 5:
        if (digit) {
          mantissa += c;
          state = 5;
        } else if (state != 4 && e) {
          state = 6;
        } else if (state != 4 && blank) {
          state = 9;
        } else {
          fail(i + 1);
        }
        break;
      case 6:
      case 7:
        if (digit) {
          exponent = c - '0';
          state = 8;
        } else if (state == 6 && sign) {
          negativeExponent = c == '-';
          state = 7;
        } else {
          fail(i + 1);
        }
        break;
      case 8:
        if (digit) {
          // Capping after each digit keeps the int from overflowing, however many digits follow.
          exponent = std::min(exponent * 10 + (c - '0'), kStExprMaxExponent);
        } else if (blank) {
          state = 9;
        } else {
          fail(i + 1);
        }
        break;
      default:
        if (!blank) fail(i + 1);
        break;
    }
  }
  // The text may end after digits, after a point behind them ("5.") or in trailing blanks. Empty
  // text, a lone sign or an "e" without digits ends too early.
  if (!(state == 2 || state == 3 || state == 5 || state == 8 || state == 9)) fail(text.size() + 1);
  // The nearest value, rounded once (an exponent applied step by step rounded at every step and took
  // as many steps as the exponent is large); past the range it is infinite, below it 0.
  std::string normal = "0" + mantissa + (negativeExponent ? "e-" : "e") + std::to_string(exponent);
  // Created once and kept for the process. It fixes "." as the decimal point, whatever locale the
  // program runs in.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  const long double value = strtold_l(normal.c_str(), nullptr, c);
  return negative ? -value : value;
}

}  // namespace lumetra8
