// A user's RS-232 multiplexer driver as the tests script it. Built with -Bsymbolic, like the
// libraries the README asks users for, so that its MPX_Goto reaches its own MPX_Status.

#include "ScriptedChanswitch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#define SCRIPTED_API extern "C" __attribute__((visibility("default")))

namespace {

struct Script {
  int init = 0;
  int reference = 0;
  int gotoResult = 0;
  int gotoOk = -1;  // negative: `gotoResult` from the first call on
  int moveMs = 0;
};

std::mutex g_mutex;
Script g_script;
std::string g_calls;
int g_gotoCount = 0;

void Record(const std::string& call) {
  std::lock_guard lock(g_mutex);
  if (!g_calls.empty()) g_calls += ';';
  g_calls += call;
}

Script Current() {
  std::lock_guard lock(g_mutex);
  return g_script;
}

void Move(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

SCRIPTED_API int MPX_Status(uint8_t* status) {
  Record("Status");
  if (status != nullptr) status[0] = 0, status[1] = 1, status[2] = 1;
  return 77;
}

SCRIPTED_API int MPX_Init(int32_t window, int32_t port, int32_t reserved) {
  Record("Init(" + std::to_string(window) + "," + std::to_string(port) + "," + std::to_string(reserved) + ")");
  return Current().init;
}

SCRIPTED_API int MPX_GotoReference(void) {
  Record("GotoReference");
  Script script = Current();
  Move(script.moveMs);
  return script.reference;
}

SCRIPTED_API int MPX_Goto(uint8_t channel, int32_t, int32_t, int32_t) {
  Record("Goto(" + std::to_string(channel) + ")");
  Script script = Current();
  Move(script.moveMs);
  // The move has ended when the call returns: the driver checks its own status once more.
  uint8_t status[3] = {};
  if (MPX_Status(status) != 77) return -100;
  int done;
  {
    std::lock_guard lock(g_mutex);
    done = g_gotoCount++;
  }
  if (script.gotoOk >= 0 && done < script.gotoOk) return 0;
  return script.gotoResult;
}

#ifndef SCRIPTED_WITHOUT_CLOSE
SCRIPTED_API int MPX_Close(void) {
  Record("Close");
  return 0;
}
#endif

SCRIPTED_API void ChanswitchScript_Configure(const char* text) {
  Script script;
  std::string_view rest = text ? text : "";
  while (!rest.empty()) {
    auto comma = rest.find(',');
    auto item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    auto equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    auto key = item.substr(0, equals);
    int value = std::stoi(std::string(item.substr(equals + 1)));
    if (key == "init")
      script.init = value;
    else if (key == "reference")
      script.reference = value;
    else if (key == "goto")
      script.gotoResult = value;
    else if (key == "goto-ok")
      script.gotoOk = value;
    else if (key == "move-ms")
      script.moveMs = value;
  }
  std::lock_guard lock(g_mutex);
  g_script = script;
  g_calls.clear();
  g_gotoCount = 0;
}

SCRIPTED_API size_t ChanswitchScript_Calls(char* buffer, size_t size) {
  std::lock_guard lock(g_mutex);
  if (buffer != nullptr && size > 0) {
    size_t n = std::min(g_calls.size(), size - 1);
    std::memcpy(buffer, g_calls.data(), n);
    buffer[n] = '\0';
  }
  return g_calls.size();
}
