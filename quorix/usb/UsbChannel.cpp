/*
 * Carries requests, answers and scan data between the board protocol and one USB device. Exchange
 * frames a request, BulkSend pads and sends it, and the reader hands back the answer for
 * CheckMessage to judge. Data messages take a separate path: TakeDataMessage pulls them from the
 * reader's queue and passes them to the caller's decoder. The constructor opens the device and
 * starts the reader, Connect claims the interface, and Disconnect stops the reader before it gives
 * the claim back.
 */
#include "usb/UsbChannel.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "protocol/CommandTable.h"
#include "protocol/MessageProtocol.h"
#include "log/LibraryLog.h"
#include "usb/UsbControllerLogs.h"

namespace quorix {

namespace {

constexpr int kInterface = 0;
// Lets the USB stack settle after a close before the device can be opened again.
constexpr auto kClosePause = std::chrono::milliseconds(100);

LibraryLog& Log() { return LibraryLog::Instance(); }

// Passes two ints whatever the format uses; a surplus one is ignored, so callers with one value
// add a 0. Text beyond 159 characters is cut.
std::string Printf(const char* format, int a, int b) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

UsbChannel::UsbChannel(UsbTransfers& transfers, const UsbDeviceRef& device, const BoardVariant& variant,
                       DataCondition& ownerWake)
    : m_Transfers(transfers),
      m_Device(device),
      m_RequestPadding(variant.requestPadding),
      m_Reader(transfers, ownerWake, m_Run) {
  m_OpenResult = m_Transfers.Open(m_Device, &m_DeviceHandle);
  // The null handle stands for the failed open from here on: BulkSend, the controller logs and the
  // destructor test the handle, not the result.
  if (m_OpenResult != kUsbSuccess) m_DeviceHandle = nullptr;
  // With nothing expected the reader only sleeps, so it may start on a device that did not open.
  m_Reader.StartReader(m_DeviceHandle, kInEndpoint);
  // Only the 4300 board's USB controller keeps the state and event logs.
  if (variant.interfaceType == INTERFACE_USB4300)
    m_ControllerLogs = std::make_unique<UsbControllerLogs>(m_Transfers, m_DeviceHandle, [this] { return Tag(); });
}

// The reader is stopped and the controller logs are gone before Close invalidates the handle they
// were given. If Disconnect ran earlier, m_Claimed is already false and the interface is not
// released twice.
UsbChannel::~UsbChannel() {
  Disconnect();
  m_ControllerLogs.reset();
  if (m_DeviceHandle) {
    m_Transfers.Close(m_DeviceHandle);
    std::this_thread::sleep_for(kClosePause);
  }
}

std::string UsbChannel::Tag() const {
  std::lock_guard lock(m_TagMutex);
  return m_Tag;
}

void UsbChannel::SetLogTag(const std::string& serial) {
  {
    std::lock_guard lock(m_TagMutex);
    m_Tag = serial;
  }
  m_Reader.SetLogTag(serial.c_str());
}

ControllerLogs* UsbChannel::Controller() { return m_ControllerLogs.get(); }

std::size_t UsbChannel::MaxMessage() const { return protocol::kMaxMessage; }

// ---- Exchange ----------------------------------------------------------------------------------

int UsbChannel::BulkSend(std::vector<uint8_t> message) {
  // Logs the length before padding, and needs a message that reaches past kCommandOffset. The size
  // is then rounded up to a multiple of the padding: with a padding of 512, 10 bytes become (10 +
  // 511) / 512 * 512 = 512, while 512 bytes stay 512.
  Log().Log(Tag(), Printf("UsbSpectrometer::BulkSend > sending %d bytes, buf[4]=%d...",
                          static_cast<int>(message.size()), message[protocol::kCommandOffset]));
  // Bytes added by the padding mean nothing to the board; zeros keep the wire reproducible.
  message.resize((message.size() + m_RequestPadding - 1) / m_RequestPadding * m_RequestPadding, 0);
  int sent = 0;
  const int result = m_DeviceHandle ? m_Transfers.BulkTransfer(m_DeviceHandle, kOutEndpoint, message.data(),
                                                               static_cast<int>(message.size()), &sent, kSendTimeoutMs)
                                    : kUsbErrorNoDevice;
  Log().Log(Tag(), "UsbSpectrometer::BulkSend > send done: ", int32_t{result});
  return result;
}

int32_t UsbChannel::DoBulkTransfer(const std::vector<uint8_t>& message, std::vector<uint8_t>& answer,
                                   std::size_t& answerLength, unsigned waitMs) {
  if (m_Reader.HasFailed()) return ERR_COMMUNICATION;
  // Held from clearing old answers until the new one is taken, so that two concurrent requests
  // cannot discard or receive each other's answer.
  std::lock_guard transfer(m_TransferMutex);
  // An answer left over from an earlier, timed-out exchange is not this request's answer.
  m_Reader.ClearAnswers();
  if (BulkSend(message) != kUsbSuccess) {
    m_Reader.ClearAnswers();
    Log().Log(Tag(), "UsbSpectrometer::DoBulkTransfer > BulkSend FAILED");
    return ERR_COMMUNICATION;
  }
  answerLength = 0;
  m_Reader.ExpectMessage(false);
  std::vector<uint8_t> received;
  if (!m_Reader.WaitForAnswer(waitMs, received)) return ERR_COMMUNICATION;
  // The caller's buffer size is the limit: 70 bytes received into 64 give 64, a log line and still
  // ERR_SUCCESS. A shorter answer leaves the rest of the buffer as it was, which is zero when
  // called from Exchange.
  const std::size_t copied = std::min(received.size(), answer.size());
  if (copied < received.size())
    Log().Log(Tag(), Printf("UsbSpectrometer::DoBulkTransfer > answer of %d bytes truncated to %d",
                            static_cast<int>(received.size()), static_cast<int>(copied)));
  std::memcpy(answer.data(), received.data(), copied);
  answerLength = copied;
  return ERR_SUCCESS;
}

int32_t UsbChannel::CheckMessage(uint8_t command, const std::vector<uint8_t>& answer, int32_t result,
                                 std::size_t answerLength) {
  Log().Log(Tag(), "UsbSpectrometer::CheckMessage");
  if (result != ERR_SUCCESS) return result;
  const int32_t checked = protocol::CheckAnswer(command, answer, answerLength);
  // With less than a full header the command byte may not have arrived, so it is not looked at.
  // What follows only adds log lines; the verdict of CheckAnswer is returned unchanged.
  if (answerLength < protocol::kHeaderSize) return checked;
  const uint8_t id = answer[protocol::kCommandOffset];
  if (id == protocol::kNegativeAnswerId) {
    Log().Log(Tag(),
              Printf("UsbSpectrometer::CheckMessage > REC_ERROR, ERROR=%dtrans=%d",
                     answer.size() > protocol::kErrorCodeOffset ? answer[protocol::kErrorCodeOffset] : 0, checked));
  } else if (checked == ERR_INVALID_REPLY) {
    Log().Log(Tag(), Printf("UsbSpectrometer::CheckMessage > ERROR got %d expected %d", id, command + 128));
  }
  return checked;
}

// `delivered` tells whether an answer arrived, not whether it was good: a negative answer from the
// board sets it to true although the result is an error. `answer` keeps the requested size, with
// zeros where nothing was received.
int32_t UsbChannel::Exchange(const ChannelRequest& request, std::vector<uint8_t>& answer, bool* delivered) {
  if (delivered) *delivered = false;
  answer.assign(request.answerSize, 0);
  std::vector<uint8_t> message;
  if (!protocol::BuildMessage(protocol::kKindRequest, request.command, request.payload, message)) {
    Log().Log(Tag(), "UsbSpectrometer::Request > ERROR: payload too long for one message",
              static_cast<int32_t>(request.payload.size()));
    return ERR_INVALID_PARAMETER;
  }
  std::size_t received = 0;
  const int32_t result = DoBulkTransfer(message, answer, received, request.waitMs);
  if (delivered) *delivered = result == ERR_SUCCESS;
  return CheckMessage(request.command, answer, result, received);
}

// ---- Connection --------------------------------------------------------------------------------

int32_t UsbChannel::Connect() {
  std::lock_guard lock(m_ConnectionMutex);
  // A second Connect while the claim is held returns success without touching the interface; a
  // device that did not open returns its open error each time.
  if (m_OpenResult != kUsbSuccess || m_Claimed) return m_OpenResult;
  m_Transfers.ReleaseInterface(m_DeviceHandle, kInterface);  // a stale claim of ours may linger
  const int result = m_Transfers.ClaimInterface(m_DeviceHandle, kInterface);
  if (result == kUsbSuccess) m_Claimed = true;
  m_Reader.ClearAnswers();
  return result;
}

bool UsbChannel::IsConnectionLost() { return !m_Claimed; }

int32_t UsbChannel::Disconnect() {
  std::lock_guard lock(m_ConnectionMutex);
  // The reader stops first, so that it is not reading from the interface when the claim is
  // released.
  m_Reader.StopReader();
  if (m_Claimed) {
    m_Transfers.ReleaseInterface(m_DeviceHandle, kInterface);
    m_Claimed = false;
  }
  return m_OpenResult;
}

// ---- Runs and data messages --------------------------------------------------------------------

void UsbChannel::RunStarting() { m_Reader.DropStaleScan(); }

int32_t UsbChannel::RunStopped(int32_t result, bool delivered) {
  // No answer at all means the stop did not reach the board in time.
  if (!delivered) result = ERR_TIMEOUT;
  // An undelivered stop has become ERR_TIMEOUT above, even if it came in as ERR_COMMUNICATION, and
  // so keeps the queues and expectations as they are. Only a delivered one is cleaned up here.
  if (result == ERR_SUCCESS || result == ERR_COMMUNICATION) {
    Log().Log(Tag(), "UsbSpectrometer::SetStopMeasurement > DONE (and success)");
    m_Reader.ClearAnswers();
    m_Reader.ClearDataMessages();
    m_Reader.ResetExpectations();
  } else {
    Log().Log(Tag(), Printf("UsbSpectrometer::SetStopMeasurement > DONE, WITH ERROR %d", result, 0));
  }
  return result;
}

int32_t UsbChannel::TakeDataMessage(std::vector<uint8_t>& message, const DataDecoder& decode) {
  // While no test hook is set, a read pays for it with this one look and nothing else.
  if (!m_HasDataReadHook.load(std::memory_order_acquire)) return TakeData(message, decode, nullptr);
  std::function<void(bool)> hook;
  {
    std::lock_guard lock(m_HookMutex);
    // Copied so that the hook runs without the mutex; it may be replaced meanwhile. It can also
    // have been cleared since the flag was read, hence the test below.
    hook = m_DataReadHook;
  }
  return TakeData(message, decode, hook ? &hook : nullptr);
}

int32_t UsbChannel::TakeData(std::vector<uint8_t>& message, const DataDecoder& decode,
                             const std::function<void(bool)>* hook) {
  // A message already queued is taken without asking the reader for another; only when none is
  // there does the reader read until the next one arrives.
  m_ReadBusy = true;
  if (hook) (*hook)(false);
  uint64_t run = 0;
  if (!m_Reader.TakeDataMessage(message, run)) {
    m_ReadBusy = false;
    m_Reader.ExpectMessage(true);
    return ERR_TIMEOUT;
  }
  // `run` comes from the reader along with the message, so the decoder can tell which run the data
  // belongs to. With an empty queue neither the decoder nor the second hook call is reached.
  decode(message, run);
  if (hook) (*hook)(true);
  m_ReadBusy = false;
  return ERR_SUCCESS;
}

void UsbChannel::EndOfRun() { m_Reader.ExpectNoData(); }

void UsbChannel::SetDataReadHookForTest(std::function<void(bool taken)> hook) {
  std::lock_guard lock(m_HookMutex);
  m_DataReadHook = std::move(hook);
  // Stored while the mutex is held, so concurrent setters cannot leave the flag and the hook
  // disagreeing. An empty hook switches the flag off again.
  m_HasDataReadHook.store(static_cast<bool>(m_DataReadHook), std::memory_order_release);
}

// Does not take the transfer mutex, so an acknowledgement need not wait for a running exchange.
// Success means only that the bytes were sent; no answer is awaited.
int32_t UsbChannel::SendMeasurementAck() {
  return BulkSend(protocol::BuildMeasurementAck()) == kUsbSuccess ? ERR_SUCCESS : ERR_COMMUNICATION;
}

}  // namespace quorix
