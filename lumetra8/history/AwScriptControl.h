#pragma once
// The script-control wrapper: a stable interface over the script engine (platform/scriptcontrol)
// with its language, code, time-out, UI permission and named objects. A language change clears the
// code; any change of the named objects rebuilds the engine with the objects and the code. Errors of
// a call are reported through OnError (and OnTimeout for a time-out) and come back as false.
//
// Threads: like the engine, one thread makes, uses and destroys a control (Qt Core and Qml, no
// widgets).

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scriptcontrol/ScriptControl.h"

namespace lumetra8 {

// The details of one script error.
class TawScriptError {
 public:
  explicit TawScriptError(platform::ScriptError error) : m_Error(std::move(error)) {}
  int Number() const { return m_Error.Number; }
  const std::string& Source() const { return m_Error.Source; }
  const std::string& Description() const { return m_Error.Description; }
  const std::string& Text() const { return m_Error.Text; }
  int Line() const { return m_Error.Line; }
  int Column() const { return m_Error.Column; }

 private:
  platform::ScriptError m_Error;
};

// "[number] source:\r\ndescription\r\nat line:L, char:C, near:text".
inline std::string FormatScriptError(const TawScriptError& e) {
  return "[" + std::to_string(e.Number()) + "] " + e.Source() + ":\r\n" + e.Description() +
         "\r\nat line:" + std::to_string(e.Line()) + ", char:" + std::to_string(e.Column()) + ", near:" + e.Text();
}

struct TawAutoObject {
  std::string AutoObjectName;
  QPointer<QObject> Object;
};

// Named objects; every change rebuilds the owning control.
class TawAutoObjects {
 public:
  explicit TawAutoObjects(std::function<void()> changed) : m_Changed(std::move(changed)) {}
  void Add(std::string name, QObject* object);
  void Clear();
  const std::vector<TawAutoObject>& Items() const { return m_Items; }

 private:
  std::vector<TawAutoObject> m_Items;
  std::function<void()> m_Changed;
};

class TawScriptControl {
 public:
  TawScriptControl();
  ~TawScriptControl();
  TawScriptControl(const TawScriptControl&) = delete;
  TawScriptControl& operator=(const TawScriptControl&) = delete;

  const std::string& Language() const { return m_Language; }
  // Only a different language counts: it clears the code, then rebuilds.
  void SetLanguage(const std::string& language);
  int Timeout() const { return m_Engine.Timeout(); }
  void SetTimeout(int milliseconds) { m_Engine.SetTimeout(milliseconds); }
  bool AllowUI() const { return m_Engine.AllowUI(); }
  void SetAllowUI(bool allow) { m_Engine.SetAllowUI(allow); }
  const std::vector<std::string>& Code() const { return m_Code; }
  // Takes the lines and adds them to the engine; false when they do not load (reported).
  bool SetCode(std::vector<std::string> lines);
  TawAutoObjects& AutoObjects() { return m_Objects; }
  // A global value for the following calls.
  void SetValue(const std::string& name, double value) { m_Engine.SetValue(name, value); }

  // Calls `name` with `values`; false on an error (reported through OnError).
  bool RunFunction(const std::string& name, const std::vector<double>& values, double& result);

  std::function<void(const TawScriptError&)> OnError;
  std::function<void()> OnTimeout;
  std::function<void(const std::string& name, const std::vector<double>& values)> OnCallFunction;

 private:
  void Rebuild();
  std::string CodeText() const;

  platform::ScriptControl m_Engine;
  std::string m_Language = "JScript";
  std::vector<std::string> m_Code;
  TawAutoObjects m_Objects;
};

}  // namespace lumetra8
