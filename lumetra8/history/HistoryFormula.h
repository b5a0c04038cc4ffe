#pragma once
// User formulas of history channels over the expression evaluator: the five expression functions
// ("log", "dettemp", "brdtemp" with one argument, "m", "wavval" with two) bound to what one pass or
// one test reads. Separators follow the user's locale: its decimal separator, and ";" between
// arguments when that is ",", else ",".

#include <memory>
#include <string>

#include "history/HistoryEvaluators.h"
#include "history/StExpr.h"

namespace lumetra8 {

// The argument separator that goes with a decimal separator.
char StExprListSeparator(char decimalSeparator);

// A fresh evaluator with the five expression functions reading `context` (which must outlive it).
TStExpression MakeHistoryExpression(const THistoryExpressionContext& context, char decimalSeparator);

// The channel's formula: every pass evaluates a fresh evaluator, so "x=5*m(1,500)" assigns for that
// pass only.
std::unique_ptr<THistoryFormula> MakeHistoryFormula(const std::string& expression);

}  // namespace lumetra8
