/*
 * Runs VBScript or JScript text in a QJSEngine and calls its functions with numbers. AddCode
 * translates VB to JavaScript, evaluates it and keeps the source lines for error texts; Run then
 * writes the stored values into the engine and calls a function by name. Both go through Guarded,
 * which has a shared watchdog thread interrupt the engine at a deadline, and both pass their
 * failures to Report. The engine is built on first use and dropped by Reset, so code has to be
 * added again after a change of language.
 */
#include "scriptcontrol/ScriptControl.h"

#include <pthread.h>
#include <QJSEngine>
#include <QJSValue>
#include <QJSValueList>
#include <QObject>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "scriptcontrol/VbTranslator.h"

namespace platform {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// One thread for the whole process interrupts engines whose call has passed its deadline. An entry is
// armed before a call and disarmed after it under the same lock, so the watchdog never touches an
// engine that is no longer calling.
class Watchdog {
 public:
  static Watchdog& Instance() {
    static Watchdog watchdog;
    return watchdog;
  }

  uint64_t Arm(QJSEngine* engine, SteadyTime deadline) {
    std::lock_guard lock(m_Lock);
    const uint64_t id = ++m_Next;
    m_Entries[id] = {engine, deadline, false};
    if (!m_Thread.joinable()) {
      m_Thread = std::thread([this] { Loop(); });
      pthread_setname_np(m_Thread.native_handle(), "script watch");
    }
    // The loop may be sleeping towards a later deadline or with none at all; waking it makes it
    // take this one into account.
    m_Changed.notify_all();
    return id;
  }

  // True when the deadline was reached; the engine is left interrupted for the caller to clear.
  bool Disarm(uint64_t id) {
    std::lock_guard lock(m_Lock);
    const auto it = m_Entries.find(id);
    if (it == m_Entries.end()) return false;
    const bool fired = it->second.Fired;
    m_Entries.erase(it);
    return fired;
  }

  ~Watchdog() {
    {
      std::lock_guard lock(m_Lock);
      // Set under the lock: otherwise Loop could test the flag, miss the notification and sleep
      // on, and the join would hang.
      m_Stopping = true;
      m_Changed.notify_all();
    }
    if (m_Thread.joinable()) m_Thread.join();
  }

 private:
  struct Entry {
    QJSEngine* Engine;
    SteadyTime Deadline;
    bool Fired;
  };

  // Sleeps until the earliest pending deadline, then scans again. With deadlines at 100 and 250 ms
  // it wakes at 100, interrupts the first engine and sleeps until 250. Disarm need not wake it: a
  // scan for an entry already gone finds nothing due.
  void Loop() {
    std::unique_lock lock(m_Lock);
    while (!m_Stopping) {
      std::optional<SteadyTime> next;
      const auto now = std::chrono::steady_clock::now();
      for (auto& [id, e] : m_Entries) {
        // A fired entry stays until Disarm collects the result; it must not interrupt its engine
        // again on later scans.
        if (e.Fired) continue;
        if (e.Deadline <= now) {
          e.Fired = true;
          e.Engine->setInterrupted(true);
        } else if (!next || e.Deadline < *next) {
          next = e.Deadline;
        }
      }
      if (next) {
        m_Changed.wait_until(lock, *next);
      } else {
        m_Changed.wait(lock);
      }
    }
  }

  std::mutex m_Lock;
  std::condition_variable m_Changed;
  std::map<uint64_t, Entry> m_Entries;
  uint64_t m_Next = 0;
  bool m_Stopping = false;
  std::thread m_Thread;
};

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// Returns at least one line, and an empty last one after a final newline: "a\r\nb\n" gives "a",
// "b" and "". Line numbers of code added later count that empty line too.
std::vector<std::string> SplitLines(const std::string& code) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = code.find('\n', start);
    std::string line = code.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

constexpr const char* kCompileSource = "Script compilation error";
constexpr const char* kRuntimeSource = "Script runtime error";

}  // namespace

ScriptControl::ScriptControl() = default;

ScriptControl::~ScriptControl() = default;

bool ScriptControl::IsVb() const { return Lower(m_Language) == "vbscript"; }

// Compares the exact spelling, so even a change from "VBScript" to "vbscript" drops the engine and
// the code, though IsVb ignores case.
void ScriptControl::SetLanguage(const std::string& language) {
  if (language == m_Language) return;
  m_Language = language;
  Reset();
}

// m_Values is kept: values set earlier reach the next engine when Run writes them. Objects and
// code have to be added again.
void ScriptControl::Reset() {
  m_Engine.reset();
  m_Lines.clear();
  m_Objects.clear();
  m_Functions.clear();
}

QJSEngine& ScriptControl::Engine() {
  if (!m_Engine) {
    // No extension is installed: the script sees the language's own objects and nothing else.
    m_Engine = std::make_unique<QJSEngine>();
    if (IsVb()) m_Engine->evaluate(QString::fromUtf8(VbRuntimePrelude()), QStringLiteral("prelude"));
    for (const auto& [name, object] : m_Objects) {
      // Ownership is set before wrapping, since the engine's garbage collector could otherwise
      // delete a parentless object that belongs to the caller.
      QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
      m_Engine->globalObject().setProperty(QString::fromStdString(name), m_Engine->newQObject(object));
    }
  }
  return *m_Engine;
}

// Without an engine the object is only recorded, and Engine() installs it later. The pointer is
// kept as it is, so the object must outlive its use here. A name used before is replaced.
bool ScriptControl::AddObject(const std::string& name, QObject* object) {
  if (object == nullptr || !IsVbName(name)) return false;
  m_Objects[name] = object;
  if (m_Engine) {
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    m_Engine->globalObject().setProperty(QString::fromStdString(name), m_Engine->newQObject(object));
  }
  return true;
}

std::string ScriptControl::LineText(int line) const {
  if (line < 1 || size_t(line) > m_Lines.size()) return {};
  std::string text = m_Lines[size_t(line) - 1];
  const size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first);
}

// The error is stored before the handlers run, so they find it in m_LastError. On a time-out
// OnTimeout comes first, then OnError.
void ScriptControl::Report(ScriptError error, bool timeout) {
  m_LastError = std::move(error);
  if (timeout && OnTimeout) OnTimeout();
  if (OnError) OnError(m_LastError);
}

// Returns false when the deadline passed, even if the work finished just then; the caller then
// ignores the result. A negative m_Timeout means no limit and leaves the watchdog out.
bool ScriptControl::Guarded(const std::function<QJSValue()>& work, QJSValue& result) {
  QJSEngine& engine = Engine();
  const bool limited = m_Timeout >= 0;
  uint64_t id = 0;
  if (limited)
    id = Watchdog::Instance().Arm(&engine, std::chrono::steady_clock::now() + std::chrono::milliseconds(m_Timeout));
  result = work();
  bool fired = false;
  if (limited) {
    // Disarming has to come before the flag is cleared: once the entry is gone, the watchdog
    // cannot set the flag again.
    fired = Watchdog::Instance().Disarm(id);
    // The flag stays set otherwise and every later call would end at once.
    engine.setInterrupted(false);
  }
  m_TimedOut = fired;
  return !fired;
}

// An error carrying a numeric vbNumber brings its own number and line. Others are mapped by name:
// a TypeError with the message "x is null" becomes number 13 with the description "TypeError: x is
// null".
ScriptError ScriptControl::ErrorOf(const QJSValue& error) const {
  ScriptError e;
  e.Source = kRuntimeSource;
  const QJSValue number = error.property(QStringLiteral("vbNumber"));
  if (number.isNumber()) {
    e.Number = number.toInt();
    e.Line = error.property(QStringLiteral("vbLine")).toInt();
    e.Description = error.property(QStringLiteral("message")).toString().toStdString();
  } else {
    const QString name = error.property(QStringLiteral("name")).toString();
    const QString message = error.property(QStringLiteral("message")).toString();
    e.Number = name == QStringLiteral("RangeError") ? 28 : name == QStringLiteral("TypeError") ? 13 : 1;
    e.Description = (name.isEmpty() ? message : name + QStringLiteral(": ") + message).toStdString();
    if (e.Description.empty()) e.Description = error.toString().toStdString();
    const QJSValue line = error.property(QStringLiteral("lineNumber"));
    const QString file = error.property(QStringLiteral("fileName")).toString();
    // Lines of the engine's own helpers say nothing about the script.
    if (line.isNumber() && file != QStringLiteral("prelude")) e.Line = line.toInt();
  }
  e.Column = 0;
  e.Text = LineText(e.Line);
  return e;
}

bool ScriptControl::AddCode(const std::string& code) {
  // Lines are numbered through all code added since the last reset: after 10 kept lines, new code
  // starts at 11.
  const int firstLine = int(m_Lines.size()) + 1;
  const std::vector<std::string> lines = SplitLines(code);
  std::string program = code;
  if (IsVb()) {
    std::set<std::string> globals;
    for (const auto& [name, value] : m_Values) globals.insert(Lower(name));
    VbTranslation t = TranslateVbScript(code, globals, firstLine);
    if (!t.Ok) {
      const int line = t.Error.Line;
      std::string near;
      if (line >= firstLine && size_t(line - firstLine) < lines.size()) {
        near = lines[size_t(line - firstLine)];
        const size_t first = near.find_first_not_of(" \t");
        near = first == std::string::npos ? std::string() : near.substr(first);
      }
      Report({t.Error.Number, kCompileSource, t.Error.Description, near, line, t.Error.Column});
      return false;
    }
    program = std::move(t.Code);
    for (const auto& [name, count] : t.Functions) m_Functions[name] = count;
  } else if (Lower(m_Language) != "jscript") {
    Report({kVbSyntax, kCompileSource, "Unknown script language '" + m_Language + "'", {}, 0, 0});
    return false;
  }
  // Kept before evaluating, so that ErrorOf can quote the line of a runtime error. They stay even
  // if the evaluation fails, whereas code that does not translate leaves no lines behind.
  m_Lines.insert(m_Lines.end(), lines.begin(), lines.end());
  QJSValue result;
  QJSEngine& engine = Engine();
  const QString text = QString::fromStdString(program);
  if (!Guarded([&] { return engine.evaluate(text, QStringLiteral("script"), firstLine); }, result)) {
    Report({kScriptTimeoutError,
            kRuntimeSource,
            "The script ran longer than its time-out of " + std::to_string(m_Timeout) + " ms",
            {},
            0,
            0},
           true);
    return false;
  }
  if (result.isError()) {
    Report(ErrorOf(result));
    return false;
  }
  return true;
}

// Only stores the value, for Run to write into the engine; an invalid name is ignored without a
// report.
void ScriptControl::SetValue(const std::string& name, double value) {
  if (!IsVbName(name)) return;
  m_Values[name] = value;
}

ScriptResult ScriptControl::Run(const std::string& name, const std::vector<double>& args) {
  ScriptResult out;
  QJSEngine& engine = Engine();
  const bool vb = IsVb();
  QJSValue scope = vb ? engine.globalObject().property(QStringLiteral("$g")) : engine.globalObject();
  // Written before each call, so whatever the script assigned to these names in an earlier run is
  // overwritten.
  for (const auto& [key, value] : m_Values)
    scope.setProperty(QString::fromStdString(vb ? VbVariableName(key) : key), value);
  QJSValue function;
  if (vb) {
    const auto f = m_Functions.find(Lower(name));
    if (IsVbName(name) && f != m_Functions.end()) {
      // JavaScript would fill missing arguments with undefined and accept extra ones, so the count
      // is checked here: one argument for a two-parameter function is an error. Only VB functions
      // have a recorded count.
      if (size_t(f->second) != args.size()) {
        out.Error = {kVbWrongArguments, kRuntimeSource, "Wrong number of arguments: '" + name + "'", {}, 0, 0};
        Report(out.Error);
        return out;
      }
      function = engine.globalObject().property(QString::fromStdString(VbFunctionName(name)));
    }
  } else {
    function = engine.globalObject().property(QString::fromStdString(name));
  }
  // The engine answers a call of something that is no function with undefined, silently.
  if (!function.isCallable()) {
    out.Error = {kVbNotDefined, kRuntimeSource, "Sub or Function not defined: '" + name + "'", {}, 0, 0};
    Report(out.Error);
    return out;
  }
  QJSValueList list;
  for (double a : args) list << QJSValue(a);
  QJSValue result;
  if (!Guarded([&] { return function.call(list); }, result)) {
    out.Error = {kScriptTimeoutError,
                 kRuntimeSource,
                 "The script ran longer than its time-out of " + std::to_string(m_Timeout) + " ms",
                 {},
                 0,
                 0};
    Report(out.Error, true);
    return out;
  }
  if (result.isError()) {
    out.Error = ErrorOf(result);
    Report(out.Error);
    return out;
  }
  out.Ok = true;
  // A result that is no number is converted by JavaScript's rules; a function returning nothing
  // gives NaN with Ok still true.
  out.Value = result.toNumber();
  return out;
}

}  // namespace platform
