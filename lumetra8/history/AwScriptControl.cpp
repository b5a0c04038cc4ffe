#include "history/AwScriptControl.h"

namespace lumetra8 {

void TawAutoObjects::Add(std::string name, QObject* object) {
  m_Items.push_back({std::move(name), object});
  if (m_Changed) m_Changed();
}

void TawAutoObjects::Clear() {
  m_Items.clear();
  if (m_Changed) m_Changed();
}

TawScriptControl::TawScriptControl() : m_Objects([this] { Rebuild(); }) {
  m_Engine.SetLanguage(m_Language);
  m_Engine.SetAllowUI(true);
  m_Engine.SetTimeout(10000);
  m_Engine.OnError = [this](const platform::ScriptError& error) {
    if (OnError) OnError(TawScriptError(error));
  };
  m_Engine.OnTimeout = [this] {
    if (OnTimeout) OnTimeout();
  };
}

TawScriptControl::~TawScriptControl() = default;

std::string TawScriptControl::CodeText() const {
  std::string text;
  for (size_t i = 0; i < m_Code.size(); ++i) text += (i ? "\n" : "") + m_Code[i];
  return text;
}

void TawScriptControl::SetLanguage(const std::string& language) {
  if (language == m_Language) return;
  m_Language = language;
  m_Code.clear();
  m_Engine.SetLanguage(language);
  Rebuild();
}

void TawScriptControl::Rebuild() {
  if (m_Language.empty()) return;
  m_Engine.Reset();
  for (const auto& item : m_Objects.Items())
    if (!item.AutoObjectName.empty() && item.Object) m_Engine.AddObject(item.AutoObjectName, item.Object);
  if (!m_Code.empty()) m_Engine.AddCode(CodeText());
}

bool TawScriptControl::SetCode(std::vector<std::string> lines) {
  m_Code = std::move(lines);
  return m_Code.empty() || m_Engine.AddCode(CodeText());
}

bool TawScriptControl::RunFunction(const std::string& name, const std::vector<double>& values, double& result) {
  if (OnCallFunction) OnCallFunction(name, values);
  const auto r = m_Engine.Run(name, values);
  if (!r.Ok) return false;
  result = r.Value;
  return true;
}

}  // namespace lumetra8
