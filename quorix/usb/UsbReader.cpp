/*
 * Receives on one thread and hands over through two queues, so that callers do not read the
 * endpoint themselves. A caller raises an expectation, which wakes the listen loop; the loop reads
 * packets into the receive buffer, splits them and files each message by its kind. Answers are
 * picked up by a blocking wait, data messages by a take that returns at once. The expectation
 * counters are atomics that also serve as the wake condition, while each queue has its own mutex.
 * Stopping is final, as a second start is refused.
 */
#include "usb/UsbReader.h"

#include <pthread.h>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "protocol/CommandTable.h"
#include "protocol/MessageProtocol.h"
#include "log/LibraryLog.h"
#include "usb/UsbFraming.h"

namespace quorix {

namespace {

constexpr int kDefaultPacketSize = 512;
constexpr auto kNotFoundPause = std::chrono::seconds(1);

// Takes one off a counter that is above 0; false when it was already 0.
bool CountOff(std::atomic<int>& counter) {
  int v = counter.load();
  // A failed exchange reloads v, so a counter that another thread has reset to 0 meanwhile ends
  // the loop instead of going to -1.
  while (v > 0)
    if (counter.compare_exchange_weak(v, v - 1)) return true;
  return false;
}

}  // namespace

UsbReader::UsbReader(UsbTransfers& transfers, DataCondition& ownerWake, const std::atomic<uint64_t>& run)
    : m_Run(run), m_OwnerWake(ownerWake), m_Transfers(transfers) {}

UsbReader::~UsbReader() { StopReader(); }

bool UsbReader::StartReader(UsbHandle handle, uint8_t endpoint) {
  // Runs before the check, so a second call ends a thread that is still running and then returns
  // false.
  StopReader();
  // A reader runs once: after a stop its board is gone for this transport.
  if (m_Started) return false;
  m_Started = true;
  m_DeviceHandle = handle;
  m_InEndpoint = endpoint;
  // Set before the thread exists, because Listen returns when it finds m_Running false. The handle
  // and endpoint are also in place by then and need no lock.
  m_Running = true;
  m_Thread = std::thread(&UsbReader::Listen, this);
  pthread_setname_np(m_Thread.native_handle(), "quorix USB read");
  return true;
}

void UsbReader::StopReader() {
  {
    // Changed under the mutex so that the listen thread cannot miss the wake-up between testing
    // its condition and going to sleep.
    std::lock_guard lock(m_WakeMutex);
    m_Running = false;
  }
  m_WakeCond.notify_all();
  if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) m_Thread.join();
}

void UsbReader::ExpectMessage(bool data) {
  {
    std::lock_guard lock(m_WakeMutex);
    if (data) {
      m_ExpectedData = 1;
    } else {
      ++m_ExpectedAnswers;
    }
  }
  m_WakeCond.notify_all();
}

void UsbReader::ExpectNoData() { m_ExpectedData = 0; }

bool UsbReader::WaitForAnswer(unsigned ms, std::vector<uint8_t>& answer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock lock(m_AnswerMutex);
  // The predicate absorbs spurious wake-ups and finds an answer queued before the wait began; with
  // ms = 0 it is just a test.
  if (!m_AnswerCond.wait_until(lock, deadline, [&] { return !m_Answers.empty(); })) return false;
  answer = std::move(m_Answers.front());
  m_Answers.pop_front();
  return true;
}

bool UsbReader::TakeDataMessage(std::vector<uint8_t>& message, uint64_t& run) {
  std::lock_guard lock(m_DataQueueMutex);
  if (m_DataMessages.empty()) return false;
  message = std::move(m_DataMessages.front().bytes);
  run = m_DataMessages.front().run;
  m_DataMessages.pop_front();
  return true;
}

void UsbReader::DropStaleScan() {
  std::lock_guard lock(m_DataQueueMutex);
  if (m_DataMessages.empty()) return;
  const auto& oldest = m_DataMessages.front().bytes;
  const uint8_t id = oldest.size() > protocol::kCommandOffset ? oldest[protocol::kCommandOffset] : 0;
  if (id >= command::kStaleScanFirst && id <= command::kStaleScanLast) m_DataMessages.pop_front();
}

void UsbReader::ClearAnswers() {
  std::lock_guard lock(m_AnswerMutex);
  m_Answers.clear();
}

void UsbReader::ClearDataMessages() {
  std::lock_guard lock(m_DataQueueMutex);
  m_DataMessages.clear();
}

void UsbReader::ResetExpectations() {
  m_ExpectedAnswers = 0;
  m_ExpectedData = 0;
}

void UsbReader::SetLogTag(const char* serial) {
  std::lock_guard lock(m_TagMutex);
  // Copies the full size of m_LogTag, so `serial` must point to at least 10 readable bytes even
  // when its text is shorter.
  std::memcpy(m_LogTag, serial, sizeof m_LogTag);
  m_LogTag[sizeof m_LogTag - 1] = 0;
}

std::string UsbReader::LogTag() {
  std::lock_guard lock(m_TagMutex);
  return std::string(m_LogTag, strnlen(m_LogTag, sizeof m_LogTag));
}

void UsbReader::Listen() {
  const int packet = m_Transfers.MaxPacketSize(m_DeviceHandle, m_InEndpoint);
  m_PacketSize = static_cast<std::size_t>(packet > 0 ? packet : kDefaultPacketSize);

  while (m_Running) {
    // After a sleep the loop condition is tested again, as the wake-up may have come from
    // StopReader.
    if (!SleepWhileNothingExpected()) continue;
    int received = 0;
    const int result = ReadPackets(&received);
    if (received > 0) {
      LibraryLog::Instance().Log(LogTag(), "UsbReader::listen > received data bytes:", int32_t{received});
      DispatchMessages();
    }
    HandleReadResult(result, received);
  }
}

bool UsbReader::SleepWhileNothingExpected() {
  if (m_ExpectedAnswers > 0 || m_ExpectedData > 0) return true;
  // No bus traffic while nothing is expected: the board may be idle for hours.
  std::unique_lock lock(m_WakeMutex);
  m_WakeCond.wait(lock, [&] { return !m_Running || m_ExpectedAnswers > 0 || m_ExpectedData > 0; });
  return false;
}

int UsbReader::ReadPackets(int* received) {
  const std::span<uint8_t> space = m_Buffer.ReadSpace(m_PacketSize);
  int moved = 0;
  const int result = m_Transfers.BulkTransfer(m_DeviceHandle, m_InEndpoint, space.data(),
                                              static_cast<int>(space.size()), &moved, kReadTimeoutMs);
  // Bytes are committed whatever the result, since a read that timed out may still have delivered
  // part of a message; the next read continues behind them.
  moved = std::clamp(moved, 0, static_cast<int>(space.size()));
  m_Buffer.Commit(static_cast<std::size_t>(moved));
  *received = moved;
  return result;
}

void UsbReader::DispatchMessages() {
  std::vector<uint8_t> message;
  while (m_Buffer.NextMessage(message)) Dispatch(std::move(message));
}

void UsbReader::Dispatch(std::vector<uint8_t> message) {
  const int32_t length = static_cast<int32_t>(message.size());
  // FindHeader lets only the kinds 0x20 and 0x21 through, so whatever is not an answer is data.
  const bool isData = message[0] != protocol::kKindRequest;
  auto& log = LibraryLog::Instance();
  // The expectation is counted off before the message becomes visible: once a waiter has it, the
  // next exchange may reset the counters and expect its own answer, which this message must not
  // count off.
  if (isData) {
    CountOff(m_ExpectedData);
    {
      std::lock_guard lock(m_DataQueueMutex);
      m_DataMessages.push_back({std::move(message), m_Run.load()});
    }
    m_OwnerWake.Signal();
    log.Log(LogTag(), "UsbReader::listen > unsolicited message received of bytes: ", length);
    return;
  }
  // An answer nobody expected is queued and signalled like the others and merely logged as
  // unexpected; the next exchange clears the queue before it sends.
  const bool expected = CountOff(m_ExpectedAnswers);
  {
    std::lock_guard lock(m_AnswerMutex);
    m_Answers.push_back(std::move(message));
  }
  m_AnswerCond.notify_one();
  log.Log(LogTag(), "UsbReader::listen > solicited message received of bytes: ", length);
  if (!expected) log.Log(LogTag(), "UsbReader::listen > Unexpected solicited message received.");
}

void UsbReader::HandleReadResult(int result, int received) {
  switch (result) {
    case kUsbSuccess:
      return;
    case kUsbErrorTimeout:
      // Waiting for a message that is not there yet is no error: the read repeats silently. Only
      // a message cut off in the middle is.
      if (received > 0)
        LibraryLog::Instance().Log(
            LogTag(), "UsbReader::listen > ERROR Timeout on endpoint when trying to receive header", int32_t{result});
      return;
    case kUsbErrorNotFound: {
      // A condition wait rather than a sleep, so StopReader can cut the pause short.
      std::unique_lock lock(m_WakeMutex);
      m_WakeCond.wait_for(lock, kNotFoundPause, [&] { return !m_Running.load(); });
      return;
    }
    default:
      // Any other result ends the loop for good. m_Failed stays set, and UsbSpectrometer then
      // refuses exchanges with ERR_COMMUNICATION.
      m_Running = false;
      m_Failed = true;
      LibraryLog::Instance().Log(LogTag(), "UsbReader::listen > ERROR on listening endpoint closing...",
                                 int32_t{result});
      return;
  }
}

}  // namespace quorix
