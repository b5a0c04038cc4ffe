/*
 * Passes messages to one process-wide sink. Each call takes its own reference under a lock and
 * uses it after the lock is released, so replacing the sink meanwhile cannot destroy it in
 * mid-call. Repeats can be held back before that, by key for the whole run or by the last text of
 * one object.
 */
#include "SharedSource/UserMessages.h"

#include <set>

#include "SharedSource/DebugLog.h"

namespace lumetra8 {

namespace {

std::mutex gSinkMutex;
std::shared_ptr<TUserMessageSink> gSink;

std::shared_ptr<TUserMessageSink> CurrentSink() {
  std::lock_guard lock(gSinkMutex);
  return gSink;
}

// The keys ShowUserMessageOnce has shown in this run.
std::mutex gShownOnceMutex;
std::set<std::string, std::less<>> gShownOnce;

}  // namespace

std::shared_ptr<TUserMessageSink> SetUserMessageSink(std::shared_ptr<TUserMessageSink> sink) {
  std::lock_guard lock(gSinkMutex);
  // After the swap the parameter holds the previous sink, so it goes back to the caller instead of
  // being destroyed under the lock.
  gSink.swap(sink);
  return sink;
}

void ShowUserMessage(std::string_view text) {
  WriteDebugLog("USER MSG: " + std::string(text));
  if (auto sink = CurrentSink()) sink->UserMessage(std::string(text));
}

bool ShowUserMessageOnce(std::string_view key, std::string_view text) {
  {
    std::lock_guard lock(gShownOnceMutex);
    // Recording the key before showing lets just one of two racing threads show the message.
    if (!gShownOnce.emplace(key).second) return false;
  }
  ShowUserMessage(text);
  return true;
}

void ForgetUserMessagesShownOnce() {
  std::lock_guard lock(gShownOnceMutex);
  gShownOnce.clear();
}

bool TToldOnce::Due(const std::string& reason) {
  if (reason == m_Last) return false;
  // An empty reason is remembered too, which makes the earlier one due again: A, A, empty, A gives
  // true, false, false, true.
  m_Last = reason;
  return !reason.empty();
}

bool TToldOnce::Tell(const std::string& text, std::string_view logPrefix) {
  if (!Due(text)) return false;
  WriteDebugLog(std::string(logPrefix) + text);
  ShowUserMessage(text);
  return true;
}

void ShowTimedMessage(std::string_view text, TMsgDlgType dlgType, uint32_t buttons, int durationMs, int top, int left) {
  if (auto sink = CurrentSink()) {
    sink->TimedMessage(lumetra8::TimedMessage{std::string(text), dlgType, buttons, durationMs, top, left});
  }
}

void TRecordingMessageSink::UserMessage(const std::string& text) {
  std::lock_guard lock(m_Mutex);
  m_UserMessages.push_back(text);
}

void TRecordingMessageSink::TimedMessage(const lumetra8::TimedMessage& message) {
  std::lock_guard lock(m_Mutex);
  m_TimedMessages.push_back(message);
}

std::vector<std::string> TRecordingMessageSink::UserMessages() const {
  std::lock_guard lock(m_Mutex);
  // The copy is made under the lock, so messages arriving later do not change it.
  return m_UserMessages;
}

std::vector<lumetra8::TimedMessage> TRecordingMessageSink::TimedMessages() const {
  std::lock_guard lock(m_Mutex);
  return m_TimedMessages;
}

}  // namespace lumetra8
