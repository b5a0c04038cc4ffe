#pragma once
// A device's data condition: its measurement thread sleeps here after a failed data read until a
// transport receives a data message, a scan is acknowledged or the device goes. Every signaller
// sets the wake-up mark under the mutex first, so a wake between the read and the wait is kept.

#include <condition_variable>
#include <mutex>

namespace quorix {

struct DataCondition {
  std::mutex mutex;
  std::condition_variable cond;
  bool wake = false;

  void Signal() {
    {
      std::lock_guard lock(mutex);
      wake = true;
    }
    cond.notify_one();
  }
};

}  // namespace quorix
