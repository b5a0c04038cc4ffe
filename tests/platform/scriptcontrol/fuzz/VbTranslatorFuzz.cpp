// Any text either translates or is refused with an error on one of its lines; nothing runs the
// translator off its stack, however deep the nesting or long the operator chains. The translation
// runs on a thread with a quarter of the stack of a channel's worker, so a recursion without a bound
// shows at sizes the corpus can hold.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "scriptcontrol/VbTranslator.h"

namespace {

struct TInput {
  std::string Text;
};

void* Translate(void* argument) {
  const std::string& text = static_cast<TInput*>(argument)->Text;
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
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TInput input{std::string(reinterpret_cast<const char*>(data), size)};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 2 * 1024 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, Translate, &input) != 0) __builtin_trap();
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return 0;
}
