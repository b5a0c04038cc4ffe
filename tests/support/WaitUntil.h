#pragma once
// The one wait of the tests for something another thread or process brings about: it looks at
// the condition every few milliseconds and gives up after the limit (a failure, never a pause the
// test relies on).

#include <chrono>
#include <thread>

namespace support {

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

template <typename Condition>
bool WaitUntil(Condition condition, int limitMs) {
  return WaitUntil(condition, std::chrono::milliseconds(limitMs));
}

}  // namespace support
