#pragma once
// The two seams between the USB transport and a USB stack. `UsbBus` is the bus: its device list,
// descriptors, addresses and hot-plug events. `UsbTransfers` moves bytes: open, close, claim,
// release, bulk and control transfers. Results are libusb's codes (0 success, negative error),
// and transfers follow libusb's semantics: a bulk IN transfer ends when the requested length is
// filled, a short packet arrives or the time-out passes, and reports the bytes moved even then;
// asking for fewer bytes than the packet the device sends fails with kUsbErrorOverflow (usbfs).
//
// The shipped library runs both seams on libusb (LibusbBus); the tests run them on the emulated
// bus of the board emulator.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace quorix {

// libusb result codes, by value.
enum UsbResult : int {
  kUsbSuccess = 0,
  kUsbErrorIo = -1,
  kUsbErrorInvalidParam = -2,
  kUsbErrorAccess = -3,
  kUsbErrorNoDevice = -4,
  kUsbErrorNotFound = -5,
  kUsbErrorBusy = -6,
  kUsbErrorTimeout = -7,
  kUsbErrorOverflow = -8,
  kUsbErrorPipe = -9,
  kUsbErrorInterrupted = -10,
  kUsbErrorNoMem = -11,
  kUsbErrorNotSupported = -12,
  kUsbErrorOther = -99,
};

class UsbBus;

// One device on the bus, referenced as libusb references its devices: while a UsbDeviceRef holds
// it, the device object stays valid (even after it was unplugged). Compared by identity.
class UsbDeviceRef {
 public:
  UsbDeviceRef() = default;
  UsbDeviceRef(UsbBus* bus, void* device);  // takes a reference
  UsbDeviceRef(const UsbDeviceRef& other);
  UsbDeviceRef(UsbDeviceRef&& other) noexcept;
  UsbDeviceRef& operator=(UsbDeviceRef other) noexcept;
  ~UsbDeviceRef();

  void* Get() const { return m_Device; }
  UsbBus* Bus() const { return m_Bus; }
  explicit operator bool() const { return m_Device != nullptr; }
  friend bool operator==(const UsbDeviceRef& a, const UsbDeviceRef& b) { return a.m_Device == b.m_Device; }
  friend bool operator<(const UsbDeviceRef& a, const UsbDeviceRef& b) { return a.m_Device < b.m_Device; }

 private:
  UsbBus* m_Bus = nullptr;
  void* m_Device = nullptr;
};

struct UsbDeviceDescriptor {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t releaseNumber = 0;  // bcdDevice
};

enum class UsbHotplugEvent { kArrived, kLeft };
using UsbHotplugCallback = std::function<void(const UsbDeviceRef& device, UsbHotplugEvent event)>;

// An open device; null when none.
using UsbHandle = void*;

class UsbTransfers {
 public:
  virtual ~UsbTransfers() = default;

  virtual int Open(const UsbDeviceRef& device, UsbHandle* handle) = 0;
  virtual void Close(UsbHandle handle) = 0;
  virtual int ClaimInterface(UsbHandle handle, int interfaceNumber) = 0;
  virtual int ReleaseInterface(UsbHandle handle, int interfaceNumber) = 0;
  // `transferred` receives the bytes moved, also when the result is an error such as a time-out.
  virtual int BulkTransfer(UsbHandle handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                           unsigned timeoutMs) = 0;
  // Bytes moved, or a negative code.
  virtual int ControlTransfer(UsbHandle handle, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                              uint8_t* data, uint16_t length, unsigned timeoutMs) = 0;
  // The endpoint's maximum packet size, or a negative code.
  virtual int MaxPacketSize(UsbHandle handle, uint8_t endpoint) = 0;
};

class UsbBus {
 public:
  virtual ~UsbBus() = default;

  // 0 when the bus can be used (the context is set up), else a libusb code.
  virtual int InitResult() const = 0;
  // Replaces `devices` by the devices now on the bus; the count, or a negative code.
  virtual int GetDeviceList(std::vector<UsbDeviceRef>& devices) = 0;
  virtual int GetDeviceDescriptor(const UsbDeviceRef& device, UsbDeviceDescriptor& descriptor) = 0;
  virtual int GetDeviceAddress(const UsbDeviceRef& device) = 0;
  // Reports every later arrival and removal, on a thread of the bus. Returns a positive
  // registration number, or a negative code.
  virtual int RegisterHotplug(UsbHotplugCallback callback) = 0;
  // After it returns, the callback is no longer running and will not be called again.
  virtual void DeregisterHotplug(int registration) = 0;

  virtual UsbTransfers& Transfers() = 0;

  // Reference counting behind UsbDeviceRef.
  virtual void RefDevice(void* device) = 0;
  virtual void UnrefDevice(void* device) = 0;
};

}  // namespace quorix
