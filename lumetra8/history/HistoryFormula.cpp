#include "history/HistoryFormula.h"

#include "SharedSource/NumberText.h"

namespace lumetra8 {

namespace {

class THistoryFormulaImpl final : public THistoryFormula {
 public:
  explicit THistoryFormulaImpl(std::string expression) : m_Expression(std::move(expression)) {}

  double Evaluate(const THistoryExpressionContext& context, std::string& error) override {
    error.clear();
    try {
      TStExpression evaluator = MakeHistoryExpression(context, UserDecimalSeparator());
      return double(evaluator.Evaluate(m_Expression));
    } catch (const EStExprError& e) {
      error = e.what();
    }
    return std::numeric_limits<double>::quiet_NaN();
  }

 private:
  std::string m_Expression;
};

}  // namespace

char StExprListSeparator(char decimalSeparator) { return decimalSeparator == ',' ? ';' : ','; }

TStExpression MakeHistoryExpression(const THistoryExpressionContext& context, char decimalSeparator) {
  TStExpression e(decimalSeparator, StExprListSeparator(decimalSeparator));
  const auto* c = &context;
  using A = std::span<const long double>;
  e.DefineFunction("log", 1, [](A a) { return (long double)HistoryLog(double(a[0])); });
  e.DefineFunction("dettemp", 1, [c](A a) { return (long double)HistoryDetTemp(*c, double(a[0])); });
  e.DefineFunction("brdtemp", 1, [c](A a) { return (long double)HistoryBrdTemp(*c, double(a[0])); });
  e.DefineFunction("wavval", 2, [c](A a) { return (long double)HistoryWavVal(*c, double(a[0]), double(a[1])); });
  e.DefineFunction("m", 2, [c](A a) { return (long double)HistoryM(*c, double(a[0]), double(a[1])); });
  return e;
}

std::unique_ptr<THistoryFormula> MakeHistoryFormula(const std::string& expression) {
  return std::make_unique<THistoryFormulaImpl>(expression);
}

}  // namespace lumetra8
