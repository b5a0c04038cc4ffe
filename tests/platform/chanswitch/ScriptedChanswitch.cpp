// A user's RS-232 multiplexer driver as the tests script it. Built with -Bsymbolic, like the
// libraries the README asks users for, so that its MPX_Goto reaches its own MPX_Status.

#include "ScriptedChanswitch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
  bool holdInit = false;
  bool holdReference = false;
  bool holdGoto = false;
};

Script Parse(std::string_view rest) {
  Script script;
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
    else if (key == "hold-init")
      script.holdInit = value != 0;
    else if (key == "hold-reference")
      script.holdReference = value != 0;
    else if (key == "hold-goto")
      script.holdGoto = value != 0;
  }
  return script;
}

struct State {
  std::mutex mutex;
  std::condition_variable released;
  Script script;
  std::string calls;
  int gotoCount = 0;
  int held = 0;
  int running = 0;       // calls of the driver under way
  uint64_t release = 0;  // moves on at every release
};

State* g_State = nullptr;
std::once_flag g_StateMade;

State& TheState() {
  std::call_once(g_StateMade, [] {
    g_State = new State;
    const char* text = std::getenv(kChanswitchScriptVariable);
    if (text != nullptr) g_State->script = Parse(text);
  });
  return *g_State;
}

// Freed with the library, at its unload or the process's end, unless a call still runs in it (a held
// call left to return on its own while the process ends): that one may still wait on it.
__attribute__((destructor)) void FreeState() {
  if (g_State == nullptr) return;
  {
    std::lock_guard lock(g_State->mutex);
    if (g_State->running != 0) return;
  }
  delete g_State;
  g_State = nullptr;
}

// Counts a driver call while it runs.
class Running {
 public:
  Running() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    ++s.running;
  }
  ~Running() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    --s.running;
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
};

void Record(const std::string& call) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  if (!s.calls.empty()) s.calls += ';';
  s.calls += call;
  if (const char* file = std::getenv(kChanswitchRecordVariable); file != nullptr && *file != '\0')
    std::ofstream(file, std::ios::app) << call << '\n';
}

Script Current() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.script;
}

void Move(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits while the script holds the call, until a release.
void Hold(bool Script::*hold) {
  State& s = TheState();
  std::unique_lock lock(s.mutex);
  if (!(s.script.*hold)) return;
  const uint64_t release = s.release;
  ++s.held;
  s.released.wait(lock, [&] { return s.release != release; });
  --s.held;
}

}  // namespace

SCRIPTED_API int MPX_Status(uint8_t* status) {
  const Running running;
  Record("Status");
  if (status != nullptr) status[0] = 0, status[1] = 1, status[2] = 1;
  return 77;
}

SCRIPTED_API int MPX_Init(int32_t window, int32_t port, int32_t reserved) {
  const Running running;
  Record("Init(" + std::to_string(window) + "," + std::to_string(port) + "," + std::to_string(reserved) + ")");
  Hold(&Script::holdInit);
  return Current().init;
}

SCRIPTED_API int MPX_GotoReference(void) {
  const Running running;
  Record("GotoReference");
  Script script = Current();
  Move(script.moveMs);
  Hold(&Script::holdReference);
  return script.reference;
}

SCRIPTED_API int MPX_Goto(uint8_t channel, int32_t, int32_t, int32_t) {
  const Running running;
  Record("Goto(" + std::to_string(channel) + ")");
  Script script = Current();
  Move(script.moveMs);
  Hold(&Script::holdGoto);
  // The move has ended when the call returns: the driver checks its own status once more.
  uint8_t status[3] = {};
  if (MPX_Status(status) != 77) return -100;
  int done;
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    done = s.gotoCount++;
  }
  if (script.gotoOk >= 0 && done < script.gotoOk) return 0;
  return script.gotoResult;
}

#ifndef SCRIPTED_WITHOUT_CLOSE
SCRIPTED_API int MPX_Close(void) {
  const Running running;
  Record("Close");
  return 0;
}
#endif

SCRIPTED_API void ChanswitchScript_Release() {
  State& s = TheState();
  {
    std::lock_guard lock(s.mutex);
    s.script.holdInit = s.script.holdReference = s.script.holdGoto = false;
    ++s.release;
  }
  s.released.notify_all();
}

SCRIPTED_API void ChanswitchScript_Configure(const char* text) {
  Script script = Parse(text ? text : "");
  ChanswitchScript_Release();
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.script = script;
  s.calls.clear();
  s.gotoCount = 0;
}

SCRIPTED_API int ChanswitchScript_Held() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.held;
}

SCRIPTED_API size_t ChanswitchScript_Calls(char* buffer, size_t size) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  if (buffer != nullptr && size > 0) {
    size_t n = std::min(s.calls.size(), size - 1);
    std::memcpy(buffer, s.calls.data(), n);
    buffer[n] = '\0';
  }
  return s.calls.size();
}
