#pragma once
// Messages raised on the chart thread for the GUI thread: logged, kept until taken, and announced by
// a handler that runs outside the lock (it only wakes the GUI thread, which then takes them).

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "SharedSource/DebugLog.h"

namespace lumetra8 {

class TMessageMailbox {
 public:
  using TMessageEvent = std::function<void()>;

  // `logPrefix` heads the debug-log line of each message.
  explicit TMessageMailbox(std::string logPrefix) : m_LogPrefix(std::move(logPrefix)) {}

  void SetOnMessage(TMessageEvent handler) {
    std::lock_guard lock(m_Lock);
    m_OnMessage = std::move(handler);
  }

  std::vector<std::string> Take() {
    std::lock_guard lock(m_Lock);
    return std::exchange(m_Messages, {});
  }

  void Post(const std::string& text) {
    WriteDebugLog(m_LogPrefix + text);
    TMessageEvent handler;
    {
      std::lock_guard lock(m_Lock);
      m_Messages.push_back(text);
      handler = m_OnMessage;
    }
    if (handler) handler();
  }

 private:
  const std::string m_LogPrefix;
  std::mutex m_Lock;
  std::vector<std::string> m_Messages;
  TMessageEvent m_OnMessage;
};

}  // namespace lumetra8
