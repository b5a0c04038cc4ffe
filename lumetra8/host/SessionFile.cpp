#include "host/SessionFile.h"

#include <utility>

#include "SharedSource/UserMessages.h"

namespace lumetra8 {

namespace {

TSessionSaveFailures*& CurrentFailures() {
  static TSessionSaveFailures* current = nullptr;
  return current;
}

std::string Line(const std::string& what, const std::string& why) { return what + " (" + why + ")"; }

std::string Joined(const std::vector<std::pair<std::string, std::string>>& failures) {
  std::string text;
  for (const auto& [what, why] : failures) text += (text.empty() ? "" : "\n") + Line(what, why);
  return text;
}

// Every mention of `from` in `text` becomes `to`: the system's reasons name the file they failed on.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

bool SaveSessionFile(TXMLLib& xml, std::string_view window) {
  if (xml.Save()) return true;
  SessionPartNotSaved(window, xml.FileName(), xml.LastError());
  return false;
}

void SessionPartNotSaved(std::string_view window, const std::filesystem::path& file, const std::string& why) {
  std::string what = std::string(window) + ": the settings could not be saved to " + file.string();
  std::string reason = why.empty() ? "not written" : why;
  if (TSessionSaveFailures* failures = CurrentFailures())
    failures->Add(std::move(what), std::move(reason));
  else
    ShowUserMessage(Line(what, reason));
}

TSessionSaveFailures::TSessionSaveFailures() : m_Outer(std::exchange(CurrentFailures(), this)) {}

TSessionSaveFailures::TSessionSaveFailures(std::filesystem::path workFile, std::filesystem::path userFile)
    : TSessionSaveFailures() {
  m_WorkFile = workFile.string();
  m_UserFile = userFile.string();
}

TSessionSaveFailures::~TSessionSaveFailures() {
  CurrentFailures() = m_Outer;
  if (m_Failures.empty()) return;
  if (m_Outer != nullptr) {
    for (auto& [what, why] : m_Failures) m_Outer->Add(std::move(what), std::move(why));
  } else {
    ShowUserMessage(Joined(m_Failures));
  }
}

void TSessionSaveFailures::Add(std::string what, std::string why) {
  if (!m_WorkFile.empty()) {
    ReplaceAll(what, m_WorkFile, m_UserFile);
    ReplaceAll(why, m_WorkFile, m_UserFile);
  }
  for (const auto& failure : m_Failures)
    if (failure.first == what) return;
  m_Failures.emplace_back(std::move(what), std::move(why));
}

std::string TSessionSaveFailures::Take() { return Joined(std::exchange(m_Failures, {})); }

}  // namespace lumetra8
