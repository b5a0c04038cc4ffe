#include "usb/UsbReader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "devices/CommandTable.h"
#include "devices/MessageProtocol.h"
#include "log/LibraryLog.h"
#include "usb/UsbFraming.h"

namespace quorix {

namespace {

constexpr int kDefaultPacketSize = 512;
constexpr auto kNotFoundPause = std::chrono::seconds(1);

// Takes one off a counter that is above 0; false when it was already 0.
bool CountOff(std::atomic<int>& counter) {
  int v = counter.load();
  while (v > 0)
    if (counter.compare_exchange_weak(v, v - 1)) return true;
  return false;
}

std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

UsbReader::UsbReader(UsbTransfers& transfers, DataCondition& ownerWake)
    : m_OwnerWake(ownerWake), m_Transfers(transfers) {}

UsbReader::~UsbReader() { StopReader(); }

bool UsbReader::StartReader(UsbHandle handle, uint8_t endpoint) {
  StopReader();
  // A reader runs once: after a stop its board is gone for this transport.
  if (m_Started) return false;
  m_Started = true;
  m_DeviceHandle = handle;
  m_InEndpoint = endpoint;
  m_Running = true;
  m_Thread = std::thread(&UsbReader::Listen, this);
  return true;
}

void UsbReader::StopReader() {
  {
    std::lock_guard lock(m_WakeMutex);
    m_Running = false;
  }
  m_WakeCond.notify_all();
  if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) m_Thread.join();
}

void UsbReader::ExpectMessage(bool data) {
  {
    std::lock_guard lock(m_WakeMutex);
    ++(data ? m_ExpectedData : m_ExpectedAnswers);
  }
  m_WakeCond.notify_all();
}

bool UsbReader::WaitForAnswer(unsigned ms, std::vector<uint8_t>& answer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock lock(m_AnswerMutex);
  if (!m_AnswerCond.wait_until(lock, deadline, [&] { return !m_Answers.empty(); })) return false;
  answer = std::move(m_Answers.front());
  m_Answers.pop_front();
  return true;
}

bool UsbReader::TakeDataMessage(std::vector<uint8_t>& message) {
  std::lock_guard lock(m_DataQueueMutex);
  if (m_DataMessages.empty()) return false;
  message = std::move(m_DataMessages.front());
  m_DataMessages.pop_front();
  return true;
}

void UsbReader::DropStaleScan() {
  std::lock_guard lock(m_DataQueueMutex);
  if (m_DataMessages.empty()) return;
  const auto& oldest = m_DataMessages.front();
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
  std::memcpy(m_LogTag, serial, sizeof m_LogTag);
  m_LogTag[sizeof m_LogTag - 1] = 0;
}

std::string UsbReader::LogTag() {
  std::lock_guard lock(m_TagMutex);
  return std::string(m_LogTag, strnlen(m_LogTag, sizeof m_LogTag));
}

void UsbReader::Listen() {
  m_Buffer.assign(kBufferSize, 0);
  m_Filled = 0;
  const int packet = m_Transfers.MaxPacketSize(m_DeviceHandle, m_InEndpoint);
  m_PacketSize = static_cast<std::size_t>(packet > 0 ? packet : kDefaultPacketSize);

  while (m_Running) {
    if (!SleepWhileNothingExpected()) continue;
    DropJunk();
    const std::size_t wanted = usb_framing::MissingBytes({m_Buffer.data(), m_Filled});
    int received = 0;
    const int result = ReadPackets(wanted, &received);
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

int UsbReader::ReadPackets(std::size_t wanted, int* received) {
  *received = 0;
  const std::size_t room = (kBufferSize - m_Filled) / m_PacketSize * m_PacketSize;
  if (room == 0) {
    // Only a junk-filled buffer can get here; give up its oldest byte rather than overflow.
    std::memmove(m_Buffer.data(), m_Buffer.data() + 1, --m_Filled);
    return kUsbSuccess;
  }
  const std::size_t length = std::min(RoundUp(std::max<std::size_t>(wanted, 1), m_PacketSize), room);
  int moved = 0;
  const int result = m_Transfers.BulkTransfer(m_DeviceHandle, m_InEndpoint, m_Buffer.data() + m_Filled,
                                              static_cast<int>(length), &moved, kReadTimeoutMs);
  moved = std::clamp(moved, 0, static_cast<int>(length));
  m_Filled += static_cast<std::size_t>(moved);
  *received = moved;
  return result;
}

void UsbReader::DropJunk() {
  const std::size_t junk = usb_framing::JunkPrefix({m_Buffer.data(), m_Filled});
  if (junk == 0) return;
  std::memmove(m_Buffer.data(), m_Buffer.data() + junk, m_Filled - junk);
  m_Filled -= junk;
}

void UsbReader::DispatchMessages() {
  for (;;) {
    DropJunk();
    const std::size_t length = usb_framing::CompleteMessageLength({m_Buffer.data(), m_Filled});
    if (length == 0) return;
    Dispatch(length);
    std::memmove(m_Buffer.data(), m_Buffer.data() + length, m_Filled - length);
    m_Filled -= length;
  }
}

void UsbReader::Dispatch(std::size_t length) {
  std::vector<uint8_t> message(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(length));
  const bool isData = message[0] != protocol::kKindRequest;
  auto& log = LibraryLog::Instance();
  if (isData) {
    {
      std::lock_guard lock(m_DataQueueMutex);
      m_DataMessages.push_back(std::move(message));
    }
    m_OwnerWake.Signal();
    log.Log(LogTag(), "UsbReader::listen > unsolicited message received of bytes: ", static_cast<int32_t>(length));
    CountOff(m_ExpectedData);
    return;
  }
  {
    std::lock_guard lock(m_AnswerMutex);
    m_Answers.push_back(std::move(message));
  }
  m_AnswerCond.notify_one();
  log.Log(LogTag(), "UsbReader::listen > solicited message received of bytes: ", static_cast<int32_t>(length));
  if (!CountOff(m_ExpectedAnswers))
    log.Log(LogTag(), "UsbReader::listen > Unexpected solicited message received.");
}

void UsbReader::HandleReadResult(int result, int received) {
  switch (result) {
    case kUsbSuccess:
      return;
    case kUsbErrorTimeout:
      if (received == 0)
        LibraryLog::Instance().Log(LogTag(), "UsbReader::listen > ERROR Timeout on endpoint when trying to receive header", int32_t{result});
      return;
    case kUsbErrorNotFound: {
      std::unique_lock lock(m_WakeMutex);
      m_WakeCond.wait_for(lock, kNotFoundPause, [&] { return !m_Running.load(); });
      return;
    }
    default:
      m_Running = false;
      m_Failed = true;
      LibraryLog::Instance().Log(LogTag(), "UsbReader::listen > ERROR on listening endpoint closing...", int32_t{result});
      return;
  }
}

}  // namespace quorix
