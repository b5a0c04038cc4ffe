#pragma once
// The script engine behind script functions: one ECMAScript engine (QJSEngine) per control, with
// nothing installed in it (no console, print, Qt object, network or file access). Language "vbScript"
// takes the numeric subset of VBScript of VbTranslator.h, translated line for line; "JScript" runs
// the code as written. Every call (and every piece of code added, which may run script-level
// statements) is bounded by the time-out: a process-wide watchdog interrupts the engine at the
// deadline.
//
// Threads: a control is made, used and destroyed on one thread (the engine is bound to the thread
// that first uses it); any thread may own a control. Objects added with AddObject must live on that
// thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QJSEngine;
class QJSValue;
class QObject;

namespace platform {

// The number of the error a time-out raises.
inline constexpr int kScriptTimeoutError = 0x2000;

struct ScriptError {
  int Number = 0;
  std::string Source;
  std::string Description;
  std::string Text;  // the script's line near the error
  int Line = 0;      // 1-based; 0 when unknown
  int Column = 0;    // 1-based; 0 when the engine does not tell
  bool operator==(const ScriptError&) const = default;
};

// A call's value, or its error.
struct ScriptResult {
  bool Ok = false;
  double Value = 0;
  ScriptError Error;
};

class ScriptControl {
 public:
  ScriptControl();
  ~ScriptControl();
  ScriptControl(const ScriptControl&) = delete;
  ScriptControl& operator=(const ScriptControl&) = delete;

  // "vbScript" or "JScript" (case ignored); a change drops the code, as Reset does.
  const std::string& Language() const { return m_Language; }
  void SetLanguage(const std::string& language);
  // Milliseconds a call may run; below 0: no limit.
  int Timeout() const { return m_Timeout; }
  void SetTimeout(int milliseconds) { m_Timeout = milliseconds; }
  // Kept for callers; scripts have no user interface to allow.
  bool AllowUI() const { return m_AllowUI; }
  void SetAllowUI(bool allow) { m_AllowUI = allow; }

  // Drops the code and the objects (a fresh engine).
  void Reset();
  // Makes `object` visible to the script under `name` (the control does not own it).
  bool AddObject(const std::string& name, QObject* object);
  // Adds code and runs its script-level statements; false with the error reported (OnError).
  bool AddCode(const std::string& code);
  // A global value for the following calls; for "vbScript" read as the VBScript name `name`.
  void SetValue(const std::string& name, double value);
  // Calls the function `name` with `args`: its value as a number, or the error (also reported).
  ScriptResult Run(const std::string& name, const std::vector<double>& args);

  // The code added since the last Reset, as the script's lines.
  const std::vector<std::string>& Lines() const { return m_Lines; }
  const ScriptError& LastError() const { return m_LastError; }

  std::function<void(const ScriptError&)> OnError;
  std::function<void()> OnTimeout;

 private:
  bool IsVb() const;
  QJSEngine& Engine();
  // Runs `work` under the time-out; a time-out becomes an error.
  bool Guarded(const std::function<QJSValue()>& work, QJSValue& result);
  ScriptError ErrorOf(const QJSValue& error) const;
  void Report(ScriptError error, bool timeout = false);
  std::string LineText(int line) const;

  std::string m_Language = "JScript";
  int m_Timeout = 10000;
  bool m_AllowUI = true;
  std::unique_ptr<QJSEngine> m_Engine;
  std::vector<std::string> m_Lines;
  std::map<std::string, double> m_Values;
  std::map<std::string, QObject*> m_Objects;
  std::map<std::string, int> m_Functions;  // vbScript: lower-case name -> parameters
  ScriptError m_LastError;
  bool m_TimedOut = false;
};

}  // namespace platform
