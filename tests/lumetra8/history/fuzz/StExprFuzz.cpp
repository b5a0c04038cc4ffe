// Any text, under both separator sets, either evaluates or raises the evaluator's own error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "history/StExpr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& [decimal, list] : {std::pair{'.', ','}, std::pair{',', ';'}}) {
    lumetra8::TStExpression e(decimal, list);
    try {
      e.Evaluate(text);
      e.Evaluate(text);  // a second time: assignments are duplicates now
    } catch (const lumetra8::EStExprError& error) {
      if (error.Code < 150 || error.Code > 161) __builtin_trap();
    }
    try {
      lumetra8::TStExpression::ConvertNumber(text, decimal);
    } catch (const lumetra8::EStExprError& error) {
      if (error.Code != 151 || error.Position < 1 || size_t(error.Position) > size + 1) __builtin_trap();
    }
  }
  return 0;
}
