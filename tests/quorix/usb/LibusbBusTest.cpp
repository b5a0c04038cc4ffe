// The bus on the real libusb, as the shipped library runs it: its event thread, started by a
// hot-plug registration, sleeps while nothing happens (no time-out of its own wakes it) and is woken
// on purpose when the bus goes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/ThreadProbe.h"
#include "support/WaitUntil.h"
#include "usb/LibusbBus.h"

namespace quorix::test {
namespace {

using support::SleepingCall;
using support::ThreadState;
using support::WaitUntil;

constexpr const char* kEventThread = "quorix USB evts";

TEST(LibusbBus, EndsPromptlyWithItsEventThreadAsleep) {
  auto bus = CreateLibusbBus();
  if (bus->InitResult() != 0) GTEST_SKIP() << "libusb does not start here: " << bus->InitResult();
  const int registration = bus->RegisterHotplug([](const UsbDeviceRef&, UsbHotplugEvent) {});
  if (registration < 0) GTEST_SKIP() << "no hot-plug support here: " << registration;
  // Asleep in its wait for an event, with no wake-up of its own: where the wait is a poll, its
  // time-out is at least an hour (or none).
  ASSERT_TRUE(WaitUntil([] { return ThreadState(kEventThread) == 'S' && SleepingCall(kEventThread).size() > 3; }));
#if defined(__x86_64__)
  constexpr unsigned long long kPoll = 7;
  const auto call = SleepingCall(kEventThread);
  if (call[0] == kPoll) {
    const auto timeoutMs = static_cast<int32_t>(call[3]);
    EXPECT_TRUE(timeoutMs < 0 || timeoutMs >= 3600 * 1000)
        << "the idle event thread wakes every " << timeoutMs << " ms";
  }
#endif
  bus->DeregisterHotplug(registration);
  std::atomic<bool> ended{false};
  std::thread ender([&] {
    bus.reset();
    ended = true;
  });
  const bool inTime = WaitUntil([&] { return ended.load(); });
  if (!inTime) {
    ADD_FAILURE() << "the bus did not end: its event thread was not woken";
    std::_Exit(1);
  }
  ender.join();
  EXPECT_EQ(ThreadState(kEventThread), '\0');
}

}  // namespace
}  // namespace quorix::test
