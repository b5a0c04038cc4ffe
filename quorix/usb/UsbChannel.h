#pragma once
// The channel of a board on USB: requests go out on bulk OUT endpoint 0x02, everything the board
// sends arrives on bulk IN endpoint 0x86 through the UsbReader. One request/answer exchange runs
// at a time under the transfer mutex; the scan acknowledgement is sent outside it. It frames and
// moves bytes only: the board protocol above encodes and decodes every payload.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "protocol/BoardChannel.h"
#include "protocol/BoardVariant.h"
#include "protocol/DataCondition.h"
#include "usb/UsbBus.h"
#include "usb/UsbReader.h"

namespace quorix {

class UsbControllerLogs;

class UsbChannel final : public BoardChannel {
 public:
  static constexpr uint8_t kOutEndpoint = 0x02;
  static constexpr uint8_t kInEndpoint = 0x86;
  static constexpr unsigned kSendTimeoutMs = 3000;

  // Opens the device (the result is OpenResult()) and starts the reader; `ownerWake` is signalled
  // for every data message the reader queues.
  UsbChannel(UsbTransfers& transfers, const UsbDeviceRef& device, const BoardVariant& variant,
             DataCondition& ownerWake);
  ~UsbChannel() override;
  UsbChannel(const UsbChannel&) = delete;
  UsbChannel& operator=(const UsbChannel&) = delete;

  int32_t Exchange(const ChannelRequest& request, std::vector<uint8_t>& answer, bool* delivered) override;
  std::size_t MaxMessage() const override;
  int32_t SendMeasurementAck() override;
  int32_t TakeDataMessage(std::vector<uint8_t>& message, const DataDecoder& decode) override;

  int32_t Connect() override;
  int32_t Disconnect() override;
  bool IsConnectionLost() override;

  void RunStarting() override;
  int32_t RunStopped(int32_t result, bool delivered) override;
  void EndOfRun() override;

  const char* LogName() const override { return "UsbSpectrometer"; }
  void SetLogTag(const std::string& serial) override;
  ControllerLogs* Controller() override;

  int32_t OpenResult() const { return m_OpenResult; }
  const UsbReader& Reader() const { return m_Reader; }
  // Tests: runs on the measurement thread as each data read begins (taken false, before the queue
  // is looked at) and once a message is taken and decoded (taken true).
  void SetDataReadHookForTest(std::function<void(bool taken)> hook);

 private:
  int BulkSend(std::vector<uint8_t> message);
  int32_t DoBulkTransfer(const std::vector<uint8_t>& message, std::vector<uint8_t>& answer, std::size_t& answerLength,
                         unsigned waitMs);
  int32_t CheckMessage(uint8_t command, const std::vector<uint8_t>& answer, int32_t result, std::size_t answerLength);
  std::string Tag() const;
  // The data read, with the test hook when one is given.
  int32_t TakeData(std::vector<uint8_t>& message, const DataDecoder& decode, const std::function<void(bool)>* hook);

  UsbTransfers& m_Transfers;
  UsbDeviceRef m_Device;
  const std::size_t m_RequestPadding;
  std::atomic<bool> m_Claimed{false};
  int32_t m_OpenResult = 0;
  std::mutex m_TransferMutex;
  UsbReader m_Reader;
  UsbHandle m_DeviceHandle = nullptr;
  std::mutex m_ConnectionMutex;
  std::unique_ptr<UsbControllerLogs> m_ControllerLogs;
  std::atomic<bool> m_ReadBusy{false};
  // The test hook: the flag is all a read looks at while none is set.
  std::atomic<bool> m_HasDataReadHook{false};
  std::mutex m_HookMutex;
  std::function<void(bool)> m_DataReadHook;
  // The serial number tags log lines of the measurement thread too, while an export may be
  // setting it.
  mutable std::mutex m_TagMutex;
  std::string m_Tag;
};

}  // namespace quorix
