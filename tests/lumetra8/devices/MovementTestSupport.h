#pragma once
// What the movement-thread tests share: a per-test profile folder, a queue-mode winmsg window that
// stands for the device's window and records what arrives (pumped by the test thread), and waits
// that end on events, bounded by real time only as a safety net.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "winmsg.h"

namespace lumetra8::test {

// Far beyond any wait the tests expect; reaching it is a failure, never a timing assumption.
inline constexpr auto kPatience = std::chrono::seconds(60);

struct TPostedMessage {
  uint32_t message;
  int32_t value;
  std::thread::id thread;
  uint64_t request = 0;  // lParam: the number of the request the message is about
};

// A device window of the tests: queue mode, pumped by the test's thread.
class TPumpedWindow {
 public:
  using THandler = std::function<void(const TPostedMessage&)>;

  TPumpedWindow() { m_Handle = winmsg_CreateWindow(&TPumpedWindow::Handle, this); }
  ~TPumpedWindow() { Destroy(); }
  void Destroy() {
    if (m_Handle != 0) winmsg_DestroyWindow(m_Handle);
    m_Handle = 0;
  }
  uintptr_t Handle() const { return m_Handle; }
  void OnMessage(THandler handler) { m_Handler = std::move(handler); }
  const std::vector<TPostedMessage>& Messages() const { return m_Messages; }
  std::vector<int32_t> Values(uint32_t message) const {
    std::vector<int32_t> values;
    for (const auto& m : m_Messages)
      if (m.message == message) values.push_back(m.value);
    return values;
  }
  size_t Count(uint32_t message) const { return Values(message).size(); }
  void Clear() { m_Messages.clear(); }

  // Delivers messages until `done` holds; false after the real-time safety net.
  bool PumpUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      winmsg_PumpMessages(m_Handle, 5);
    }
    return true;
  }
  bool PumpUntilCount(uint32_t message, size_t count) {
    return PumpUntil([&] { return Count(message) >= count; });
  }
  // Delivers what is already waiting.
  void PumpPending() { winmsg_PumpMessages(m_Handle, 0); }

 private:
  static void Handle(void* context, uintptr_t, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* self = static_cast<TPumpedWindow*>(context);
    TPostedMessage posted{message, static_cast<int32_t>(static_cast<intptr_t>(wParam)), std::this_thread::get_id(),
                          static_cast<uint64_t>(lParam)};
    self->m_Messages.push_back(posted);
    if (self->m_Handler) self->m_Handler(posted);
  }

  uintptr_t m_Handle = 0;
  THandler m_Handler;
  std::vector<TPostedMessage> m_Messages;
};

// Threads of this process now: a thread that was joined is no longer counted.
inline size_t ThreadCount() {
  std::error_code ec;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::end(it);
       it.increment(ec))
    ++count;
  return count;
}

// The kernel wakes a joining thread before it takes the joined one's task out of /proc/self/task, so a count
// read right after a join may still hold it for a moment: the count is looked at until it comes back.
inline bool ThreadCountComesBackTo(size_t expected) {
  return support::WaitUntil([&] { return ThreadCount() == expected; });
}

// A profile folder of the test's own, given to USERPROFILE while the object lives.
class TProfileFolder {
 public:
  explicit TProfileFolder(const std::string& tag)
      : m_Folder("lumetra8-" + tag), m_Profile("USERPROFILE", m_Folder.path().string()) {
    std::filesystem::create_directories(m_Folder.path() / "work");
  }
  const std::filesystem::path& Path() const { return m_Folder.path(); }

 private:
  support::TempFolder m_Folder;
  support::EnvironmentGuard m_Profile;
};

}  // namespace lumetra8::test
