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
#include "winmsg.h"

namespace lumetra8::test {

// Far beyond any wait the tests expect; reaching it is a failure, never a timing assumption.
inline constexpr auto kPatience = std::chrono::seconds(60);

struct TPostedMessage {
  uint32_t message;
  int32_t value;
  std::thread::id thread;
};

// A device window of the tests: queue mode, pumped by the test's thread.
class TPumpedWindow {
 public:
  using THandler = std::function<void(const TPostedMessage&)>;

  TPumpedWindow() { handle_ = winmsg_CreateWindow(&TPumpedWindow::Handle, this); }
  ~TPumpedWindow() { Destroy(); }
  void Destroy() {
    if (handle_ != 0) winmsg_DestroyWindow(handle_);
    handle_ = 0;
  }
  uintptr_t Handle() const { return handle_; }
  void OnMessage(THandler handler) { handler_ = std::move(handler); }
  const std::vector<TPostedMessage>& Messages() const { return messages_; }
  std::vector<int32_t> Values(uint32_t message) const {
    std::vector<int32_t> values;
    for (const auto& m : messages_)
      if (m.message == message) values.push_back(m.value);
    return values;
  }
  size_t Count(uint32_t message) const { return Values(message).size(); }
  void Clear() { messages_.clear(); }

  // Delivers messages until `done` holds; false after the real-time safety net.
  bool PumpUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      winmsg_PumpMessages(handle_, 5);
    }
    return true;
  }
  bool PumpUntilCount(uint32_t message, size_t count) {
    return PumpUntil([&] { return Count(message) >= count; });
  }
  // Delivers what is already waiting.
  void PumpPending() { winmsg_PumpMessages(handle_, 0); }

 private:
  static void Handle(void* context, uintptr_t, uint32_t message, uintptr_t wParam, intptr_t) {
    auto* self = static_cast<TPumpedWindow*>(context);
    TPostedMessage posted{message, static_cast<int32_t>(static_cast<intptr_t>(wParam)), std::this_thread::get_id()};
    self->messages_.push_back(posted);
    if (self->handler_) self->handler_(posted);
  }

  uintptr_t handle_ = 0;
  THandler handler_;
  std::vector<TPostedMessage> messages_;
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

// A profile folder of the test's own, given to USERPROFILE while the object lives.
class TProfileFolder {
 public:
  explicit TProfileFolder(const std::string& tag)
      : folder_("lumetra8-" + tag), profile_("USERPROFILE", folder_.path().string()) {
    std::filesystem::create_directories(folder_.path() / "work");
  }
  const std::filesystem::path& Path() const { return folder_.path(); }

 private:
  support::TempFolder folder_;
  support::EnvironmentGuard profile_;
};

}  // namespace lumetra8::test
