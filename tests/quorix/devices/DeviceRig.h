#pragma once
// One spectrometer device object on an emulated board, over USB (the emulated bus, in process) or
// over Ethernet (quorix-emu on loopback, in the test's own network namespace), and what the tests
// need around it: the library log, notification recorders and waits.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boardemu/BoardModel.h"
#include "devices/SpectrometerDevice.h"
#include "ethernet/Eth4300.h"
#include "ethernet/MdiListenSockets.h"
#include "support/EmulatorProcess.h"
#include "support/WaitUntil.h"
#include "usbemu/EmulatedUsbBus.h"

namespace quorix::test {

enum class Link { kUsb, kEth };

inline const char* LinkName(Link link) { return link == Link::kUsb ? "Usb" : "Eth"; }

using support::WaitUntil;

// A device on a board. The device is created and its transport set; Activate is the test's.
class Rig {
 public:
  virtual ~Rig() = default;
  SpectrometerDevice& D() { return *device; }
  // The board model when it runs in this process (USB); null for quorix-emu.
  virtual boardemu::BoardModel* Board() { return nullptr; }
  virtual bool Ethernet() const = 0;
  // The scans the board has sent so far, on either link (-1 when quorix-emu does not say).
  virtual long ScansSent() = 0;
  // Activates and, when asked, rewrites the device's configuration on the board and reads it
  // back (the same way on both links): detector type, pixel count, and any further change.
  bool Activate(uint8_t detectorType = 1, uint16_t pixels = 256,
                const std::function<void(DeviceConfigType&)>& change = {});
  // Destroys the device (or, when the test handed it away, waits for that one) until it is gone.
  void DropDevice();

  std::shared_ptr<SpectrometerDevice> device;
  int32_t setInterfaceResult = 0;
};

struct UsbOptions {
  boardemu::Variant variant = boardemu::Variant::Usb4300;
  uint32_t firmware = 0x010B000C;
  uint32_t fpga = 0x01020000;
  uint32_t hardware = 0x03000000;
  uint32_t eepromKeyWord = 0;
};

class UsbRig : public Rig {
 public:
  explicit UsbRig(const UsbOptions& options = {}, int32_t handle = 7);
  ~UsbRig() override;
  boardemu::BoardModel* Board() override { return &usbDevice->Board(); }
  bool Ethernet() const override { return false; }
  long ScansSent() override { return usbDevice->Board().ScansSent(); }

  usbemu::EmulatedUsbBus bus;
  usbemu::EmulatedUsbDevice* usbDevice = nullptr;
};

class EthRig : public Rig {
 public:
  // `tune` changes the transport's waits from the tests' short ones.
  explicit EthRig(std::vector<std::string> emulatorOptions = {}, int32_t handle = 8,
                  const std::function<void(Eth4300Settings&)>& tune = {});
  ~EthRig() override;
  bool Ethernet() const override { return true; }
  long ScansSent() override { return emulator->ScansSent(); }

  MdiListenSockets sockets;
  std::unique_ptr<EmulatorProcess> emulator;
};

std::unique_ptr<Rig> MakeRig(Link link, int32_t handle = 7);

// A measurement of the pixels first..last, no averaging.
MeasConfigType Meas(uint16_t first, uint16_t last, float ms = 2.0f, uint32_t averages = 1);

// What the notifications of every device reported, in order.
class Notifications {
 public:
  struct Event {
    enum Kind { kMeas, kDstr } kind;
    int32_t handle;
    int32_t value;
  };
  static Notifications& Instance();
  static void OnMeas(int32_t* handle, int32_t* result);
  static void OnDstr(int32_t* handle, int32_t flags);

  void Clear();
  std::vector<Event> Events();
  int Count(Event::Kind kind);
  bool WaitForCount(Event::Kind kind, int count, int ms = 5000);
  // Runs on the measurement thread after each measurement notification has been recorded.
  void SetHook(std::function<void(int32_t handle, int32_t result)> hook);

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<Event> m_Events;
  std::function<void(int32_t, int32_t)> m_Hook;
};

// The library log, switched on once for the test program (the profile folder is the test's).
class LogTail {
 public:
  LogTail();
  // The lines written since construction (or the last Mark).
  std::vector<std::string> Lines();
  bool Contains(const std::string& text);
  void Mark();

 private:
  std::uintmax_t m_Offset = 0;
};

}  // namespace quorix::test
