#pragma once
// Final destruction that cannot run on the thread where the last reference dropped.
//
// Objects of the library join their own threads when they go: a device joins its measurement
// thread and its Ethernet connection thread, the registry joins those of every device. When the
// last reference drops on one of those threads (a notification that calls OSP_Done, or a purge
// run from a connection callback), the destruction is handed to the one hand-over thread here,
// which is a thread of no device. That thread runs only while hand-overs are pending: the
// registry waits for it before it releases the USB bus, and OSP_Done and the library's unloading
// wait for it too, so no library thread outlives them.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "protocol/LibraryThread.h"

namespace quorix {

class DeferredDestruction {
 public:
  // The one instance; it is never destroyed, so it may be used from any static destructor.
  static DeferredDestruction& Instance();

  // Runs `destroy` on the hand-over thread (started when needed).
  void Post(std::function<void()> destroy);
  // Deletes `object` in place, or on the hand-over thread when called on a library thread.
  template <typename T>
  static void Destroy(T* object) {
    if (OnLibraryThread() && !Instance().OnHandOverThread()) {
      Instance().Post([object] { delete object; });
    } else {
      delete object;
    }
  }

  // Returns once nothing is pending and the hand-over thread has ended (joined). On the hand-over
  // thread itself it runs what is queued in place instead.
  void WaitIdle();
  bool Idle();
  bool OnHandOverThread();

 private:
  DeferredDestruction() = default;
  ~DeferredDestruction() = default;
  void Run();
  // Runs queued destructions until the queue is empty; the lock is released around each.
  void Drain(std::unique_lock<std::mutex>& lock);

  std::mutex m_Mutex;
  std::condition_variable m_Done;
  std::deque<std::function<void()>> m_Queue;
  std::thread m_Thread;
  std::thread::id m_ThreadId;
  bool m_Running = false;
  int m_InProgress = 0;
};

}  // namespace quorix
