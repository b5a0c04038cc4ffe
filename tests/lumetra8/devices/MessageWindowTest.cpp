// The GUI thread's message windows: delivery order per poster, and nothing after destruction.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "SharedSource/GuiHelpers.h"
#include "SharedSource/QtMessageWindow.h"
#include "winmsg.h"

namespace lumetra8 {
namespace {

// One delivery as the handler saw it. The thread check is stored at that moment because it cannot
// be worked out later, when the test goes through the list.
struct Received {
  uint32_t message;
  uintptr_t wParam;
  bool onGuiThread;
};

TEST(QtMessageWindowTest, PostsFromFourThreadsArriveOnTheGuiThreadInEachPostersOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<Received> received;
  TQtMessageWindow window([&](uint32_t message, uintptr_t wParam, intptr_t) {
    received.push_back({message, wParam, QThread::currentThread() == QCoreApplication::instance()->thread()});
  });
  ASSERT_NE(window.Handle(), 0u);

  std::vector<std::thread> posters;
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The message number names the poster and wParam its place in that poster's sequence: the
        // sixth post of thread 2 is 0x402 with wParam 5.
        if (!winmsg_PostMessage(window.Handle(), 0x400 + t, i, 0)) ++failed;
      }
    });
  }
  // Joined before the first assertion that can return early, since destroying a joinable
  // std::thread ends the process.
  for (auto& poster : posters) poster.join();
  ASSERT_EQ(failed.load(), 0);
  ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return received.size() == kThreads * kPerThread; }, 20000));

  // The wParam expected next from each poster. Posters may interleave freely; only the order
  // within one is checked.
  std::vector<uintptr_t> next(kThreads, 0);
  for (const auto& r : received) {
    EXPECT_TRUE(r.onGuiThread);
    const int t = static_cast<int>(r.message - 0x400);
    // These bounds must hold before t indexes next.
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(r.wParam, next[t]) << "poster " << t;
    // Continues from the value received, so one gap is reported once: after 0, 1, 3, 4 only the 3
    // fails, against an expected 2.
    next[t] = r.wParam + 1;
  }
}

TEST(QtMessageWindowTest, PostAfterDestructionFails) {
  auto window = std::make_unique<TQtMessageWindow>([](uint32_t, uintptr_t, intptr_t) {});
  // Kept as a plain number, because the window object is gone when it is used again.
  const uintptr_t handle = window->Handle();
  EXPECT_TRUE(winmsg_IsWindow(handle));
  window.reset();
  EXPECT_FALSE(winmsg_IsWindow(handle));
  EXPECT_FALSE(winmsg_PostMessage(handle, 0x401, 0, 0));
}

TEST(QtMessageWindowTest, MessageQueuedAtDestructionNeverRuns) {
  int delivered = 0;
  auto window = std::make_unique<TQtMessageWindow>([&](uint32_t, uintptr_t, intptr_t) { ++delivered; });
  // Posted from another thread so the wake-up is queued and waiting when the window goes.
  std::thread poster([h = window->Handle()] {
    for (int i = 0; i < 10; ++i) winmsg_PostMessage(h, 0x401, i, 0);
  });
  poster.join();
  window.reset();
  // Gives a leftover wake-up time to run; without this the zero count would prove nothing.
  WaitProcessingMessages(50);
  EXPECT_EQ(delivered, 0);

  // A window made afterwards is not fed the old window's wake-ups.
  int second = 0;
  TQtMessageWindow other([&](uint32_t, uintptr_t, intptr_t) { ++second; });
  WaitProcessingMessages(20);
  EXPECT_EQ(second, 0);
}

TEST(QtMessageWindowTest, HandlerMayDestroyItsOwnWindow) {
  // Declared ahead of the handler, which captures it by reference to reset it.
  std::unique_ptr<TQtMessageWindow> window;
  int delivered = 0;
  window = std::make_unique<TQtMessageWindow>([&](uint32_t, uintptr_t, intptr_t) {
    ++delivered;
    window.reset();
  });
  const uintptr_t handle = window->Handle();
  ASSERT_TRUE(winmsg_PostMessage(handle, 0x401, 0, 0));
  // Posted before any processing, so it is still waiting when the first message destroys the
  // window.
  ASSERT_TRUE(winmsg_PostMessage(handle, 0x401, 1, 0));
  WaitProcessingMessagesUntil([&] { return window == nullptr; }, 5000);
  // The wait above ends once the pointer is null; this further round would let the second message
  // raise the count to 2.
  WaitProcessingMessages(20);
  EXPECT_EQ(delivered, 1);
  EXPECT_FALSE(winmsg_IsWindow(handle));
}

}  // namespace
}  // namespace lumetra8
