// A program of two threads of ours that hand a buffer to libxcb, run under ThreadSanitizer with the
// suppressions the tests run with. Its one argument says how the buffer reaches libxcb:
//   ordered          one thread fills the buffer, the other sends it once the first has let go of a
//                    mutex after the fill: nothing to report.
//   race             one thread fills the buffer while the other sends it with nothing in between:
//                    libxcb's copy of the buffer (a read inside libxcb) races with our write.
//   use-after-free   one thread frees the buffer, the other then sends it with nothing in between:
//                    libxcb reads freed memory of ours.
//   notify-freed     one thread ends and frees a condition variable, the other then calls its
//                    notify_one with nothing in between: no libxcb and no X server, our own signal of
//                    freed memory, which the tests that run without Xvfb must still see.
// The send is a property change on a window of the program's own (libxcb copies the request's data into
// its output queue). The order in time comes from a relaxed atomic flag, which orders nothing for
// ThreadSanitizer: whatever the threads' timing, what is unordered for it is reported the same way.
// Exits 0 when all went through and ThreadSanitizer reported nothing (it exits 66 after a report), 2
// without an X server.
#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kBytes = 256;

enum class TMode { Ordered, Race, UseAfterFree, NotifyFreed };

// Changes a property of `window` to the `kBytes` bytes at `data` and waits until the server has taken the
// request, so that libxcb has read the buffer before the program goes on.
__attribute__((noinline)) void SendBuffer(xcb_connection_t* connection, xcb_window_t window, const char* data) {
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, kBytes, data);
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

__attribute__((noinline)) void FillBuffer(char* data) {
  for (std::size_t i = 0; i < kBytes; ++i) data[i] = static_cast<char>('a' + i % 26);
}

__attribute__((noinline)) void NotifyOne(std::condition_variable* condition) { condition->notify_one(); }

int NotifyFreed() {
  auto* condition = new std::condition_variable;
  std::atomic<bool> freed{false};
  std::atomic<bool> notified{false};
  // As above: the first thread lives until the notify is over, so the block it freed is not handed out again.
  std::thread first([&] {
    delete condition;
    freed.store(true, std::memory_order_relaxed);
    while (!notified.load(std::memory_order_relaxed)) std::this_thread::yield();
  });
  std::thread second([&] {
    while (!freed.load(std::memory_order_relaxed)) std::this_thread::yield();
    NotifyOne(condition);
    notified.store(true, std::memory_order_relaxed);
  });
  first.join();
  second.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string arg = argc > 1 ? argv[1] : "";
  TMode mode;
  if (arg == "ordered")
    mode = TMode::Ordered;
  else if (arg == "race")
    mode = TMode::Race;
  else if (arg == "use-after-free")
    mode = TMode::UseAfterFree;
  else if (arg == "notify-freed")
    return NotifyFreed();
  else {
    std::fprintf(stderr, "usage: %s ordered|race|use-after-free|notify-freed\n", argv[0]);
    return 1;
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "no X server\n");
    xcb_disconnect(connection);
    return 2;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, 0, nullptr);
  // Cleared before either thread starts, which orders the clearing before both.
  char* buffer = static_cast<char*>(std::malloc(kBytes));
  std::memset(buffer, 0, kBytes);
  std::atomic<bool> done{false};
  std::atomic<bool> sent{false};
  std::mutex handOver;
  bool handedOver = false;

  // Both threads exist before either touches the buffer: their start orders nothing between them. The
  // first lives until the send is over, so that the block it freed stays with it and is not handed out again.
  std::thread first([&] {
    {
      std::lock_guard lock(handOver);
      if (mode == TMode::UseAfterFree)
        std::free(buffer);
      else
        FillBuffer(buffer);
      handedOver = true;
      done.store(true, std::memory_order_relaxed);
    }
    while (!sent.load(std::memory_order_relaxed)) std::this_thread::yield();
  });
  std::thread second([&] {
    while (!done.load(std::memory_order_relaxed)) std::this_thread::yield();
    if (mode == TMode::Ordered) {
      std::lock_guard lock(handOver);
      if (!handedOver) std::abort();
    }
    SendBuffer(connection, window, buffer);
    sent.store(true, std::memory_order_relaxed);
  });
  first.join();
  second.join();
  if (mode != TMode::UseAfterFree) std::free(buffer);
  xcb_destroy_window(connection, window);
  xcb_disconnect(connection);
  return 0;
}
