#pragma once
// The receiving side of one USB board: a thread that reads the bulk IN endpoint only while an
// answer or a data message is expected, splits the bytes into messages and files each in one of
// two queues: answers (kind 0x20) for the waiting exchange, data messages (kind 0x21) for the
// device's measurement thread, which is woken through its data condition. Each data message is
// filed with the run (its channel's count) current when it arrived.
//
// Reads always ask for whole packets of the endpoint (usbfs refuses a read shorter than the packet
// the device sends); messages are split in the receive buffer, which is never written past.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/DataCondition.h"
#include "usb/UsbBus.h"
#include "usb/UsbFraming.h"

namespace quorix {

class UsbReader {
 public:
  // The largest length field; a message is never longer than this plus 4 bytes.
  static constexpr int kMaxMessage = 65535;
  // The receive buffer holds two of the longest messages.
  static constexpr std::size_t kBufferSize = 2 * static_cast<std::size_t>(kMaxMessage);
  static constexpr unsigned kReadTimeoutMs = 1000;

  UsbReader(UsbTransfers& transfers, DataCondition& ownerWake, const std::atomic<uint64_t>& run);
  ~UsbReader();
  UsbReader(const UsbReader&) = delete;
  UsbReader& operator=(const UsbReader&) = delete;

  // Starts the listen thread once; false when a handle was already set (a reader starts once).
  bool StartReader(UsbHandle handle, uint8_t endpoint);
  // Stops the thread for good (within about one read time-out).
  void StopReader();

  // An answer is expected once more per exchange; a data message is expected or not (the
  // measurement thread reads one at a time), so the count stays 0 or 1 however often it asks.
  void ExpectMessage(bool data);
  // No data message is expected any more (the run is over).
  void ExpectNoData();
  // Waits up to `ms` for the oldest answer; false when none came.
  bool WaitForAnswer(unsigned ms, std::vector<uint8_t>& answer);
  // The oldest data message and the run it arrived in; false when none is queued.
  bool TakeDataMessage(std::vector<uint8_t>& message, uint64_t& run);
  // Removes one stale scan (ids 0xB0..0xB9) from the head of the data queue; other messages stay.
  void DropStaleScan();
  void ClearAnswers();
  void ClearDataMessages();
  void ResetExpectations();
  bool HasFailed() const { return m_Failed; }
  void SetLogTag(const char* serial);

  // Observability for tests and diagnostics.
  int ExpectedAnswers() const { return m_ExpectedAnswers; }
  int ExpectedData() const { return m_ExpectedData; }

 private:
  void Listen();
  bool SleepWhileNothingExpected();
  // Reads one portion of whole packets into the buffer; returns the libusb result.
  int ReadPackets(int* received);
  void DispatchMessages();
  void Dispatch(std::vector<uint8_t> message);
  void HandleReadResult(int result, int received);
  std::string LogTag();

  std::mutex m_AnswerMutex;
  std::condition_variable m_AnswerCond;
  std::deque<std::vector<uint8_t>> m_Answers;
  std::mutex m_DataQueueMutex;
  struct QueuedData {
    std::vector<uint8_t> bytes;
    uint64_t run = 0;
  };
  std::deque<QueuedData> m_DataMessages;
  const std::atomic<uint64_t>& m_Run;
  UsbHandle m_DeviceHandle = nullptr;
  bool m_Started = false;
  std::mutex m_TagMutex;
  char m_LogTag[10] = "UNKNOWN";
  std::thread m_Thread;
  std::atomic<bool> m_Failed{false};
  std::atomic<bool> m_Running{false};
  std::atomic<int> m_ExpectedAnswers{0};
  std::atomic<int> m_ExpectedData{0};
  uint8_t m_InEndpoint = 0x86;
  std::mutex m_WakeMutex;
  std::condition_variable m_WakeCond;
  DataCondition& m_OwnerWake;
  UsbTransfers& m_Transfers;

  // Used by the listen thread only.
  usb_framing::ReceiveBuffer m_Buffer{kBufferSize};
  std::size_t m_PacketSize = 512;
};

}  // namespace quorix
