#pragma once
// An emulated USB bus behind the library's two USB seams (quorix::UsbBus and quorix::UsbTransfers),
// with emulated boards (boardemu::BoardModel) plugged into it. Tests link the library's code with
// this bus instead of libusb.
//
// Transfers follow libusb over usbfs: what a board sends is cut into packets of the endpoint's
// maximum packet size (a message that fills its last packet is followed by a zero-length packet);
// a bulk IN transfer returns when its length is filled, a short packet arrives or its time-out
// passes (then kUsbErrorTimeout with the bytes moved so far); a transfer with less room than the
// next packet takes what fits of it and fails with kUsbErrorOverflow; a device that is unplugged
// fails every transfer with kUsbErrorNoDevice. A bulk OUT transfer hands the bytes to the board
// as one message. Control IN transfers reach the board's ControlIn.
//
// Hot-plug callbacks run synchronously on the thread that plugs or unplugs. Devices stay valid
// (unplugged) until the bus is destroyed; transports must be destroyed before the bus.
//
// Faults of the transfers themselves are injected per device: FailBulkIn/FailBulkOut/FailControl
// (the next n transfers give a libusb error, e.g. kUsbErrorIo or kUsbErrorTimeout), FailOpen,
// FailClaim, and Unplug.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "boardemu/BoardModel.h"
#include "usb/UsbBus.h"

namespace usbemu {

struct UsbDeviceOptions {
  uint16_t vendorId = 0x7A51;
  // 0: the board variant's product id.
  uint16_t productId = 0;
  // 0: the next free address.
  uint8_t address = 0;
  int maxPacketSize = 512;
};

class EmulatedUsbDevice : public boardemu::BoardLink {
 public:
  EmulatedUsbDevice(boardemu::BoardOptions board, const UsbDeviceOptions& usb, uint8_t address);
  ~EmulatedUsbDevice() override;

  boardemu::BoardModel& Board() { return *m_Board; }
  const quorix::UsbDeviceDescriptor& Descriptor() const { return m_Descriptor; }
  uint8_t Address() const { return m_Address; }
  bool Plugged() const { return m_Plugged; }
  int MaxPacketSize() const { return m_MaxPacketSize; }

  // The next `times` transfers of that kind fail with `code` (and move no bytes).
  void FailBulkIn(int code, int times = 1);
  void FailBulkOut(int code, int times = 1);
  void FailControl(int code, int times = 1);
  void FailOpen(int code, int times = 1);
  void FailClaim(int code, int times = 1);

  // Counters of the transfers the library made (also the failed ones).
  int BulkInCalls() const { return m_BulkInCalls; }
  int BulkOutCalls() const { return m_BulkOutCalls; }
  int ControlCalls() const { return m_ControlCalls; }
  // Bytes sent by the library, one entry per bulk OUT transfer, as transferred (padding included).
  std::vector<std::vector<uint8_t>> OutTransfers() const;
  bool Claimed() const { return m_Claimed; }
  int OpenHandles() const { return m_OpenHandles; }
  // Bytes the board has sent that the library has not read yet.
  std::size_t PendingInBytes() const;

  // BoardLink: cuts the bytes into packets for the IN endpoint.
  void SendToHost(std::vector<uint8_t> bytes, bool data) override;

 private:
  friend class EmulatedUsbBus;

  int Open();
  void Close();
  int Claim(int number);
  int Release(int number);
  int BulkIn(uint8_t* data, int length, int* transferred, unsigned timeoutMs);
  int BulkOut(const uint8_t* data, int length, int* transferred);
  int Control(uint8_t requestType, uint8_t request, uint8_t* data, uint16_t length);
  void Unplug();
  static bool TakeFault(std::deque<int>& faults, int& code);
  void AddFaults(std::deque<int>& faults, int code, int times);

  std::unique_ptr<boardemu::BoardModel> m_Board;
  quorix::UsbDeviceDescriptor m_Descriptor;
  uint8_t m_Address;
  int m_MaxPacketSize;
  std::atomic<bool> m_Plugged{true};
  std::atomic<bool> m_Claimed{false};
  std::atomic<int> m_OpenHandles{0};
  std::atomic<int> m_BulkInCalls{0}, m_BulkOutCalls{0}, m_ControlCalls{0};

  mutable std::mutex m_Mutex;
  std::condition_variable m_InCond;
  std::deque<std::vector<uint8_t>> m_Packets;
  std::vector<std::vector<uint8_t>> m_OutTransfers;
  std::deque<int> m_InFaults, m_OutFaults, m_ControlFaults, m_OpenFaults, m_ClaimFaults;
};

class EmulatedUsbBus final : public quorix::UsbBus, public quorix::UsbTransfers {
 public:
  EmulatedUsbBus();
  ~EmulatedUsbBus() override;

  // Plugs a new board into the bus (hot-plug arrival) and returns it.
  EmulatedUsbDevice& Plug(boardemu::BoardOptions board, UsbDeviceOptions usb = {});
  // Removes it from the bus (hot-plug removal); its transfers fail from now on.
  void Unplug(EmulatedUsbDevice& device);
  // The bus's reference to a device, as the library gets it from GetDeviceList.
  quorix::UsbDeviceRef Ref(EmulatedUsbDevice& device);
  // Makes every later GetDeviceList fail with `code` (0 to stop).
  void FailDeviceList(int code);
  // Device references the library holds now (for leak checks).
  int References() const { return m_References; }

  // ---- quorix::UsbBus ----
  int InitResult() const override { return 0; }
  int GetDeviceList(std::vector<quorix::UsbDeviceRef>& devices) override;
  int GetDeviceDescriptor(const quorix::UsbDeviceRef& device, quorix::UsbDeviceDescriptor& descriptor) override;
  int GetDeviceAddress(const quorix::UsbDeviceRef& device) override;
  int RegisterHotplug(quorix::UsbHotplugCallback callback) override;
  void DeregisterHotplug(int registration) override;
  quorix::UsbTransfers& Transfers() override { return *this; }
  void RefDevice(void* device) override;
  void UnrefDevice(void* device) override;

  // ---- quorix::UsbTransfers ----
  int Open(const quorix::UsbDeviceRef& device, quorix::UsbHandle* handle) override;
  void Close(quorix::UsbHandle handle) override;
  int ClaimInterface(quorix::UsbHandle handle, int interfaceNumber) override;
  int ReleaseInterface(quorix::UsbHandle handle, int interfaceNumber) override;
  int BulkTransfer(quorix::UsbHandle handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                   unsigned timeoutMs) override;
  int ControlTransfer(quorix::UsbHandle handle, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                      uint8_t* data, uint16_t length, unsigned timeoutMs) override;
  int MaxPacketSize(quorix::UsbHandle handle, uint8_t endpoint) override;

 private:
  struct Handle {
    EmulatedUsbDevice* device;
    bool claimed = false;
  };
  static Handle* AsHandle(quorix::UsbHandle handle) { return static_cast<Handle*>(handle); }
  void NotifyHotplug(EmulatedUsbDevice& device, quorix::UsbHotplugEvent event);

  mutable std::mutex m_Mutex;
  std::vector<std::unique_ptr<EmulatedUsbDevice>> m_Devices;
  uint8_t m_NextAddress = 1;
  int m_ListFailure = 0;
  std::atomic<int> m_References{0};
  std::mutex m_HotplugMutex;
  std::map<int, quorix::UsbHotplugCallback> m_Hotplug;
  int m_LastRegistration = 0;
};

}  // namespace usbemu
