#pragma once
// The re-entrant lock of a library spectrometer, which tells others nothing while it is held.
//
// Lock order: the device manager's lock first, then a device's, never the other way round (the manager
// activates and starts its devices under its own lock). Whatever a device tells while it holds its lock
// (an error, a status, a message to the user) can reach the manager, whose handlers look devices up,
// stop the measurement and show dialogs that handle the GUI thread's events; told inside the lock, that
// would take the manager's lock after the device's. So what is told while the lock is held is kept, and
// told in the order it came once the outermost hold has let go. Code that must see the outcome of what
// it told (a handler that stopped or deactivated the device) ends its hold first.
//
// Threads: the holder's thread tells what it kept; Tell from a thread that does not hold the lock waits
// for it and tells at once.

#include <functional>
#include <mutex>
#include <vector>

namespace lumetra8 {

class TDeviceLock {
 public:
  TDeviceLock() = default;
  TDeviceLock(const TDeviceLock&) = delete;
  TDeviceLock& operator=(const TDeviceLock&) = delete;

  // BasicLockable, for std::lock_guard and std::unique_lock.
  void lock();
  // The outermost unlock lets go of the lock, then tells what was kept.
  void unlock();

  // Now when this thread does not hold the lock, else once its outermost hold has let go.
  void Tell(std::function<void()> message);

 private:
  std::recursive_mutex m_Mutex;
  // Under m_Mutex.
  int m_Depth = 0;
  std::vector<std::function<void()>> m_Kept;
};

}  // namespace lumetra8
