#pragma once
// The evaluator of user formulas: one arithmetic expression over numbers, named constants and
// functions, parsed and evaluated at once (recursive descent) in extended precision. The caller adds
// its own functions with DefineFunction; "name=expression" defines a constant while assignment is
// allowed. Every failure is an EStExprError with a code, its message and the 1-based position of the
// token being read (an error at the end is at length + 1). Qt-free; copyable; one thread at a time.

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra8 {

enum TStExprErrorCode : int {
  kStExprEmpty = 150,
  kStExprBadNumber = 151,
  kStExprUnknownCharacter = 152,
  kStExprOperandExpected = 153,
  kStExprNumericError = 154,
  kStExprInvalid = 155,
  kStExprUnknownFunction = 157,
  kStExprLeftParenthesis = 158,
  kStExprRightParenthesis = 159,
  kStExprListSeparator = 160,
  kStExprDuplicate = 161,
};

// The message of an error code ("Empty expression" ...).
const char* StExprErrorMessage(int code);

class EStExprError : public std::runtime_error {
 public:
  EStExprError(int code, int position) : std::runtime_error(StExprErrorMessage(code)), Code(code), Position(position) {}
  int Code;
  int Position;
};

// Deeper nesting (parentheses, signs, "^", function arguments) than this is error 155.
inline constexpr int kStExprMaxDepth = 256;
// Exponent digits beyond this add nothing: the value is 0 or infinite long before.
inline constexpr int kStExprMaxExponent = 99999;

class TStExpression {
 public:
  using TStFunction = std::function<long double(std::span<const long double>)>;

  // The separators come from the user's locale: the program passes its decimal separator and ";"
  // as the argument separator when that is ",", else ",".
  explicit TStExpression(char decimalSeparator = '.', char listSeparator = ',');

  // Append an identifier (name stored in lower case); a name already defined is error 161.
  void DefineConstant(std::string_view name, long double value);
  void DefineFunction(std::string_view name, int parameterCount, TStFunction routine);

  void SetExpression(std::string text) { m_Text = std::move(text); }
  const std::string& Expression() const { return m_Text; }
  bool AllowAssignment = true;

  long double Evaluate();
  long double Evaluate(std::string text) {
    SetExpression(std::move(text));
    return Evaluate();
  }
  int LastError() const { return m_LastError; }
  int ErrorPosition() const { return m_ErrorPosition; }

  // The number converter: `text` as a number with `decimalSeparator`, or EStExprError 151 at the
  // 1-based position of the offending character (length + 1 when the text ends too early). Under a
  // decimal comma a "." among the integer digits is a thousands point and skipped.
  static long double ConvertNumber(std::string_view text, char decimalSeparator);

 private:
  enum TToken { kEnd, kNumber, kIdentifier, kOperator };
  struct TIdent {
    std::string Name;
    bool IsFunction = false;
    long double Value = 0;
    int Parameters = 0;
    TStFunction Routine;
  };

  [[noreturn]] void Fail(int code, int position);
  [[noreturn]] void Fail(int code) { Fail(code, m_TokenPosition); }
  const TIdent* Find(std::string_view lowerName) const;
  void Append(TIdent ident);
  void NextToken();
  bool IsOperator(char c) const { return m_Token == kOperator && m_TokenText[0] == c; }
  long double Expression();
  long double Term();
  long double Power();
  long double Primary();
  long double Identifier();

  char m_Decimal;
  char m_List;
  std::string m_Text;
  std::vector<TIdent> m_Idents;
  int m_LastError = 0;
  int m_ErrorPosition = 0;

  // Scanner state (1-based positions).
  size_t m_Pos = 1;
  TToken m_Token = kEnd;
  std::string m_TokenText;
  int m_TokenPosition = 0;
  int m_Depth = 0;
};

}  // namespace lumetra8
