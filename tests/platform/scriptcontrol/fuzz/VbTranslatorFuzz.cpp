// Any text either translates or is refused with an error on one of its lines; nothing runs the
// translator off its stack, however deep the nesting or long the operator chains.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scriptcontrol/VbTranslator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int firstLine = 3;  // as after code added before
  const auto t = platform::TranslateVbScript(text, {"f01"}, firstLine);
  int lines = 1;
  for (char c : text) lines += c == '\n';
  if (t.Ok) {
    int written = 0;
    for (char c : t.Code) written += c == '\n';
    if (written != lines) __builtin_trap();  // one line of code per line of the script
  } else {
    if (t.Error.Number == 0 || t.Error.Description.empty()) __builtin_trap();
    if (t.Error.Line < firstLine || t.Error.Line >= firstLine + lines) __builtin_trap();
    if (t.Error.Column < 1) __builtin_trap();
  }
  return 0;
}
