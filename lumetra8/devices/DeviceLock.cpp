#include "devices/DeviceLock.h"

#include <utility>

namespace lumetra8 {

void TDeviceLock::lock() {
  m_Mutex.lock();
  ++m_Depth;
}

void TDeviceLock::unlock() {
  if (--m_Depth > 0 || m_Kept.empty()) {
    m_Mutex.unlock();
    return;
  }
  std::vector<std::function<void()>> kept = std::exchange(m_Kept, {});
  m_Mutex.unlock();
  // Those told may free the device and this lock with it: only the local list is used from here.
  for (auto& message : kept) message();
}

void TDeviceLock::Tell(std::function<void()> message) {
  {
    // A thread that holds the lock enters again; any other waits until the holder let go.
    std::lock_guard guard(m_Mutex);
    if (m_Depth > 0) {
      m_Kept.push_back(std::move(message));
      return;
    }
  }
  message();
}

}  // namespace lumetra8
