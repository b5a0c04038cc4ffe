#include "host/SessionFile.h"

#include <utility>

#include "SharedSource/UserMessages.h"

namespace lumetra8 {

namespace {

TSessionSaveFailures*& CurrentFailures() {
  static TSessionSaveFailures* current = nullptr;
  return current;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

bool SaveSessionFile(TXMLLib& xml, std::string_view window) {
  if (xml.Save()) return true;
  std::string text = std::string(window) + ": the settings could not be saved to " + xml.FileName().string() + " (" +
                     xml.LastError() + ")";
  if (TSessionSaveFailures* failures = CurrentFailures())
    failures->Add(std::move(text));
  else
    ShowUserMessage(text);
  return false;
}

TSessionSaveFailures::TSessionSaveFailures() : m_Outer(std::exchange(CurrentFailures(), this)) {}

TSessionSaveFailures::~TSessionSaveFailures() {
  CurrentFailures() = m_Outer;
  if (m_Failures.empty()) return;
  if (m_Outer != nullptr) {
    for (std::string& failure : m_Failures) m_Outer->Add(std::move(failure));
  } else {
    ShowUserMessage(Joined(m_Failures));
  }
}

void TSessionSaveFailures::Add(std::string text) {
  // A window's position and its own keys meet the same fault: told once.
  for (const std::string& failure : m_Failures)
    if (failure == text) return;
  m_Failures.push_back(std::move(text));
}

std::string TSessionSaveFailures::Take() { return Joined(std::exchange(m_Failures, {})); }

}  // namespace lumetra8
