/*
 * Reports the parts of a session save that failed, either at once or gathered. SessionPartNotSaved
 * looks up the innermost living TSessionSaveFailures through CurrentFailures; with none it shows
 * the message directly. The collectors form a stack linked by m_Outer, so they must end in the
 * reverse order of their creation. An ending collector passes what is left to the enclosing one,
 * and the outermost shows it as one message.
 */
#include "host/SessionFile.h"

#include <cctype>
#include <string_view>
#include <utility>

#include "SharedSource/UserMessages.h"

namespace lumetra8 {

namespace {

// Returned by reference so that constructor and destructor can replace the pointer in place.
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

// Every mention of the work copy `work` in `text` becomes the user's file `user`. A write into the work
// copy goes through a temporary beside it ("<work>.tmp<letters>"), which the system's reason names: that
// is the user's file to the user as well.
void NameTheUsersFile(std::string& text, const std::string& work, const std::string& user) {
  constexpr std::string_view kTemporary = ".tmp";
  // The search resumes behind the inserted name, so a user name that itself contains the work name
  // is not replaced again.
  for (auto at = text.find(work); at != std::string::npos; at = text.find(work, at + user.size())) {
    std::size_t end = at + work.size();
    if (text.compare(end, kTemporary.size(), kTemporary) == 0) {
      end += kTemporary.size();
      while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    }
    // With work "s.xml" and user "my.xml", "s.xml.tmpAb3: denied" becomes "my.xml: denied".
    text.replace(at, end - at, user);
  }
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
  // Unlinked first, so a failure reported from here on reaches the enclosing collector and not
  // this ending one.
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
    NameTheUsersFile(what, m_WorkFile, m_UserFile);
    NameTheUsersFile(why, m_WorkFile, m_UserFile);
  }
  // Compared after the renaming, so mentions of the work copy and of the user's file count as the
  // same; the first reason is kept.
  for (const auto& failure : m_Failures)
    if (failure.first == what) return;
  m_Failures.emplace_back(std::move(what), std::move(why));
}

// Leaves the list empty, which keeps the destructor silent.
std::string TSessionSaveFailures::Take() { return Joined(std::exchange(m_Failures, {})); }

}  // namespace lumetra8
