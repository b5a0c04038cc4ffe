/*
 * Exercises the window message queue through its C interface, in two modes. In queue mode the test
 * fetches or pumps messages itself; in dispatcher mode every post schedules a delivery, which an
 * event loop later carries out with winmsg_DeliverNext. Handlers are plain functions that find
 * their state through the context pointer, so that state has to outlive the window. The tests
 * concentrate on what holds across threads: order per poster, a bounded queue, and no delivery
 * after a window is destroyed.
 */
#include "winmsg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What a handler saw, in order.
struct Received {
  // Needed because the handler may run on the event loop's thread while the test's thread counts.
  std::mutex mutex;
  std::vector<WinMsgMessage> messages;

  // Static, to fit the C callback type; the object arrives as the context.
  static void Handler(void* context, uintptr_t hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* self = static_cast<Received*>(context);
    std::lock_guard lock(self->mutex);
    self->messages.push_back({hwnd, message, wParam, lParam});
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
};

// Stands in for the GUI's event loop: the dispatcher queues a delivery, one thread runs them.
class FakeEventLoop {
 public:
  FakeEventLoop() : m_Thread([this] { Run(); }) {}
  ~FakeEventLoop() {
    {
      std::lock_guard lock(m_Mutex);
      // Set under the lock: otherwise the change could fall between the loop's check and its
      // sleep, and the wake-up would be lost.
      m_Stop = true;
    }
    m_Wake.notify_one();
    m_Thread.join();
  }
  // Runs on the posting thread, so it only queues the handle and leaves the handler to the loop's
  // thread.
  static void Dispatcher(void* context, uintptr_t hwnd) {
    auto* self = static_cast<FakeEventLoop*>(context);
    {
      std::lock_guard lock(self->m_Mutex);
      self->m_Pending.push_back(hwnd);
    }
    self->m_Wake.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(m_Mutex);
    for (;;) {
      m_Wake.wait(lock, [this] { return m_Stop || !m_Pending.empty(); });
      // Looks at the queue and not at m_Stop, so deliveries already scheduled are carried out
      // before the thread ends.
      if (m_Pending.empty()) return;
      const uintptr_t hwnd = m_Pending.front();
      m_Pending.pop_front();
      // Unlocked during the delivery, so that other threads, or the handler itself, can post and
      // reach Dispatcher without a deadlock.
      lock.unlock();
      winmsg_DeliverNext(hwnd);
      lock.lock();
    }
  }

  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  std::deque<uintptr_t> m_Pending;
  bool m_Stop = false;
  // Declared last so that it is constructed last: the thread uses the members above as soon as it
  // starts.
  std::thread m_Thread;
};

// Retries while the window's queue is full, so that every message arrives.
void PostSurely(uintptr_t hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  while (!winmsg_PostMessage(hwnd, message, wParam, lParam)) std::this_thread::yield();
}

TEST(WinMsg, HandlesCountUpFromFirstAndAreNeverReused) {
  Received received;
  const uintptr_t a = winmsg_CreateWindow(&Received::Handler, &received);
  ASSERT_GE(a, WINMSG_FIRST_HANDLE);
  ASSERT_TRUE(winmsg_DestroyWindow(a));
  const uintptr_t b = winmsg_CreateWindow(&Received::Handler, &received);
  EXPECT_GT(b, a);
  EXPECT_TRUE(winmsg_IsWindow(b));
  EXPECT_FALSE(winmsg_IsWindow(a));
  EXPECT_TRUE(winmsg_DestroyWindow(b));
  // 0 is the failure value, here for a missing handler and in the next line for a missing
  // dispatcher.
  EXPECT_EQ(winmsg_CreateWindow(nullptr, &received), 0u);
  EXPECT_EQ(winmsg_CreateDispatchedWindow(&Received::Handler, &received, nullptr, nullptr), 0u);
}

TEST(WinMsg, PostToUnknownOrDestroyedWindowFailsAndDeliversNothing) {
  Received received;
  const uintptr_t hwnd = winmsg_CreateWindow(&Received::Handler, &received);
  // This post succeeds but is never pumped; the final count of 0 shows that it went with the
  // window.
  ASSERT_TRUE(winmsg_PostMessage(hwnd, 1, 0, 0));
  ASSERT_TRUE(winmsg_DestroyWindow(hwnd));
  // Null, a tiny value, the one just below the valid range, a destroyed handle and one far beyond
  // those handed out.
  for (uintptr_t bad : {uintptr_t{0}, uintptr_t{1}, WINMSG_FIRST_HANDLE - 1, hwnd, hwnd + 1000000}) {
    EXPECT_FALSE(winmsg_PostMessage(bad, 2, 0, 0)) << bad;
  }
  WinMsgMessage msg{};
  // -1 means the window is gone, as distinct from 0, which means that nothing came in time.
  EXPECT_EQ(winmsg_GetMessage(hwnd, &msg, 0), -1);
  EXPECT_EQ(winmsg_PumpMessages(hwnd, 0), -1);
  EXPECT_EQ(winmsg_DeliverNext(hwnd), -1);
  EXPECT_FALSE(winmsg_DestroyWindow(hwnd));
  EXPECT_EQ(received.Count(), 0u);
}

TEST(WinMsg, QueueModeCarriesFullWidthParametersAndWaitsBounded) {
  Received received;
  const uintptr_t hwnd = winmsg_CreateWindow(&Received::Handler, &received);
  WinMsgMessage msg{};
  EXPECT_EQ(winmsg_GetMessage(hwnd, &msg, 5), 0);  // nothing waiting: returns after the time-out
  // The extreme values would come back changed if either parameter passed through a narrower type.
  ASSERT_TRUE(winmsg_PostMessage(hwnd, 0x8010, UINTPTR_MAX, INTPTR_MIN));
  ASSERT_EQ(winmsg_GetMessage(hwnd, &msg, 1000), 1);
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(msg.message, 0x8010u);
  EXPECT_EQ(msg.wParam, UINTPTR_MAX);
  EXPECT_EQ(msg.lParam, INTPTR_MIN);
  // Fetching only takes the message off the queue; the handler runs at this call.
  EXPECT_TRUE(winmsg_DispatchMessage(&msg));
  ASSERT_EQ(received.Count(), 1u);
  EXPECT_EQ(received.messages[0].wParam, UINTPTR_MAX);
  winmsg_DestroyWindow(hwnd);
  EXPECT_FALSE(winmsg_DispatchMessage(&msg));  // fetched, but the window went away
  EXPECT_EQ(received.Count(), 1u);
}

TEST(WinMsg, FullQueueRefusesFurtherPosts) {
  Received received;
  const uintptr_t hwnd = winmsg_CreateWindow(&Received::Handler, &received);
  // Fills the queue exactly to its limit, so the next post is the first one refused.
  for (int i = 0; i < WINMSG_QUEUE_LIMIT; ++i) ASSERT_TRUE(winmsg_PostMessage(hwnd, 1, i, 0));
  EXPECT_FALSE(winmsg_PostMessage(hwnd, 1, 0, 0));
  EXPECT_EQ(winmsg_PumpMessages(hwnd, 0), WINMSG_QUEUE_LIMIT);
  // Pumping made room, so a refusal is a passing state and a poster may retry.
  EXPECT_TRUE(winmsg_PostMessage(hwnd, 1, 0, 0));
  winmsg_DestroyWindow(hwnd);
}

// Posts `perThread` messages from each of `threads` threads (wParam = thread, lParam = sequence)
// and checks that every message arrives once and each thread's messages arrive in order.
void ExpectPerWindowOrder(uintptr_t hwnd, Received& received, const std::function<void()>& pump) {
  constexpr int kThreads = 4, kPerThread = 5000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while earlier threads are running.
    posters.emplace_back([hwnd, t] {
      for (int i = 0; i < kPerThread; ++i) PostSurely(hwnd, 0x401, t, i);
    });
  }
  while (received.Count() < size_t{kThreads} * kPerThread) pump();
  for (auto& poster : posters) poster.join();

  // The next sequence number expected from each thread. A lost, repeated or swapped message fails
  // at once: after 0 and 1, a 3 meets an expected 2. Messages of different threads may mix freely.
  std::vector<intptr_t> next(kThreads, 0);
  for (const auto& msg : received.messages) {
    ASSERT_EQ(msg.hwnd, hwnd);
    ASSERT_EQ(msg.lParam, next[msg.wParam]) << "thread " << msg.wParam;
    ++next[msg.wParam];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread);
}

TEST(WinMsg, QueueModeKeepsEachPostersOrder) {
  Received received;
  const uintptr_t hwnd = winmsg_CreateWindow(&Received::Handler, &received);
  ExpectPerWindowOrder(hwnd, received, [hwnd] { winmsg_PumpMessages(hwnd, 100); });
  winmsg_DestroyWindow(hwnd);
}

TEST(WinMsg, DispatcherModeKeepsEachPostersOrder) {
  Received received;
  FakeEventLoop loop;
  const uintptr_t hwnd =
      winmsg_CreateDispatchedWindow(&Received::Handler, &received, &FakeEventLoop::Dispatcher, &loop);
  // The pump only sleeps here, because the loop's thread makes the deliveries.
  ExpectPerWindowOrder(hwnd, received, [] { std::this_thread::sleep_for(1ms); });
  // Comes before the locals are destroyed, so no delivery can reach them afterwards.
  winmsg_DestroyWindow(hwnd);
}

// A handler that stops inside its first message until the test releases it.
struct BlockingHandler {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false, finished = false;
  int calls = 0;

  static void Handler(void* context, uintptr_t, uint32_t, uintptr_t, intptr_t) {
    auto* self = static_cast<BlockingHandler*>(context);
    std::unique_lock lock(self->mutex);
    ++self->calls;
    self->entered = true;
    self->changed.notify_all();
    // Waiting gives up the mutex, which lets the test see entered and set released while the
    // handler is held here.
    self->changed.wait(lock, [self] { return self->released; });
    self->finished = true;
  }
  // Returns at once if the handler is already inside, so it does not matter which thread gets
  // there first.
  void WaitEntered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// Holds a handler in mid-call, destroys the window from another thread, and checks that the call
// returns only after the handler has finished. That wait is what allows a creator to free the
// context straight after destroying.
TEST(WinMsg, DestroyWaitsForTheRunningHandlerThenNothingMoreArrives) {
  auto handler = std::make_unique<BlockingHandler>();
  const uintptr_t hwnd = winmsg_CreateWindow(&BlockingHandler::Handler, handler.get());
  ASSERT_TRUE(winmsg_PostMessage(hwnd, 1, 0, 0));
  ASSERT_TRUE(winmsg_PostMessage(hwnd, 2, 0, 0));
  std::thread pump([hwnd] { winmsg_PumpMessages(hwnd, 1000); });
  handler->WaitEntered();

  std::atomic<bool> destroyReturned{false};
  // On a thread of its own because the call blocks until the handler is released, and the release
  // comes from this one.
  std::thread destroyer([&] {
    EXPECT_TRUE(winmsg_DestroyWindow(hwnd));
    destroyReturned = true;
  });
  while (winmsg_IsWindow(hwnd)) std::this_thread::yield();
  // The window refuses posts as soon as destruction begins, even though its handler is still
  // running.
  EXPECT_FALSE(winmsg_PostMessage(hwnd, 3, 0, 0));
  // Gives a destroy that did not wait the time to return and be noticed.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(destroyReturned) << "destroy returned while the handler still ran";
  handler->Release();
  destroyer.join();
  pump.join();
  EXPECT_TRUE(handler->finished);
  EXPECT_EQ(handler->calls, 1);  // the second message was dropped with the window
  handler.reset();               // the creator may free the context now
}

struct SelfDestroying {
  int calls = 0;
  bool destroyResult = false;
  static void Handler(void* context, uintptr_t hwnd, uint32_t, uintptr_t, intptr_t) {
    auto* self = static_cast<SelfDestroying*>(context);
    ++self->calls;
    // Called from inside the handler, so it must not wait for the running handler as other threads
    // do: it would wait for itself.
    self->destroyResult = winmsg_DestroyWindow(hwnd);
    winmsg_PostMessage(hwnd, 9, 0, 0);  // refused: the window is gone
  }
};

TEST(WinMsg, HandlerMayDestroyItsOwnWindow) {
  SelfDestroying state;
  const uintptr_t hwnd = winmsg_CreateWindow(&SelfDestroying::Handler, &state);
  for (uint32_t m = 1; m <= 3; ++m) ASSERT_TRUE(winmsg_PostMessage(hwnd, m, 0, 0));
  // Three messages were waiting, but the first one's handler destroyed the window, so the other
  // two are dropped and the count is 1.
  EXPECT_EQ(winmsg_PumpMessages(hwnd, 1000), 1);
  EXPECT_EQ(state.calls, 1);
  EXPECT_TRUE(state.destroyResult);
  EXPECT_FALSE(winmsg_IsWindow(hwnd));
}

TEST(WinMsg, DispatcherModeDropsDeliveriesScheduledBeforeDestroy) {
  auto received = std::make_unique<Received>();
  std::vector<uintptr_t> scheduled;
  // Only notes the handle, so the test plays the event loop and decides when each delivery
  // happens. It captures nothing, which lets it convert to a plain function pointer.
  auto record = [](void* context, uintptr_t hwnd) { static_cast<std::vector<uintptr_t>*>(context)->push_back(hwnd); };
  const uintptr_t hwnd = winmsg_CreateDispatchedWindow(&Received::Handler, received.get(), record, &scheduled);
  ASSERT_TRUE(winmsg_PostMessage(hwnd, 1, 10, 0));
  ASSERT_TRUE(winmsg_PostMessage(hwnd, 2, 20, 0));
  // One scheduled delivery for each post, with no merging.
  ASSERT_EQ(scheduled.size(), 2u);
  EXPECT_EQ(winmsg_DeliverNext(hwnd), 1);
  ASSERT_TRUE(winmsg_DestroyWindow(hwnd));
  received.reset();  // freed: a late delivery would touch freed memory
  // The second delivery was scheduled while the window lived; it finds the handle gone and touches
  // no context.
  EXPECT_EQ(winmsg_DeliverNext(hwnd), -1);
}

TEST(WinMsg, PumpStopsAfterWhatWasWaitingWhenHandlerReposts) {
  struct Reposter {
    int calls = 0;
    static void Handler(void* context, uintptr_t hwnd, uint32_t message, uintptr_t, intptr_t) {
      ++static_cast<Reposter*>(context)->calls;
      winmsg_PostMessage(hwnd, message, 0, 0);
    }
  } state;
  const uintptr_t hwnd = winmsg_CreateWindow(&Reposter::Handler, &state);
  ASSERT_TRUE(winmsg_PostMessage(hwnd, 1, 0, 0));
  ASSERT_TRUE(winmsg_PostMessage(hwnd, 2, 0, 0));
  // Each handler call posts again, so a pump that ran until the queue was empty would never
  // return. It handles the two messages present at the start and leaves the two new ones.
  EXPECT_EQ(winmsg_PumpMessages(hwnd, 0), 2);
  EXPECT_EQ(state.calls, 2);
  winmsg_DestroyWindow(hwnd);
}

}  // namespace
