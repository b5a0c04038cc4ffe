#pragma once
// What the export tests share: the emulated USB bus behind the registry, boards plugged into it,
// the library log, a pumped winmsg window and bounded waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boardemu/BoardModel.h"
#include "usb/UsbBusProvider.h"
#include "log/LibraryLog.h"
// Relative, because the program's device tests include this header without the support target.
#include "support/WaitUntil.h"
#include "quorix.h"
#include "usbemu/EmulatedUsbBus.h"
#include "winmsg.h"

namespace quorix::test {

using support::WaitUntil;

inline boardemu::BoardOptions Board(boardemu::Variant variant, const std::string& serial, uint16_t pixels = 2048) {
  boardemu::BoardOptions options;
  options.variant = variant;
  options.serial = serial;
  options.friendlyName = "Board " + serial;
  options.speedUp = 50;
  options.config = boardemu::DefaultConfig(1, pixels);
  return options;
}

inline MeasConfigType Meas(uint16_t pixels = 2048, float integrationMs = 10) {
  MeasConfigType meas{};
  meas.m_StartPixel = 0;
  meas.m_StopPixel = static_cast<uint16_t>(pixels - 1);
  meas.m_IntegrationTime = integrationMs;
  meas.m_NrAverages = 1;
  return meas;
}

inline std::string SerialOf(const OspIdentityType& identity) {
  return std::string(identity.m_SerialNumber, strnlen(identity.m_SerialNumber, sizeof identity.m_SerialNumber));
}

inline std::vector<OspIdentityType> List() {
  uint32_t required = 0;
  const int32_t count = OSP_GetList(0, &required, nullptr);
  std::vector<OspIdentityType> list(count > 0 ? count : 0);
  OSP_GetList(required, &required, list.data());
  return list;
}

inline OspIdentityType IdentityOf(const std::string& serial) {
  OspIdentityType identity{};
  std::memcpy(identity.m_SerialNumber, serial.data(), std::min(serial.size(), sizeof identity.m_SerialNumber));
  return identity;
}

inline int32_t Activate(const std::string& serial) {
  OspIdentityType identity = IdentityOf(serial);
  return OSP_Activate(&identity);
}

// The whole library log written so far.
inline std::string LogText() {
  LibraryLog::Instance().Flush();
  std::ifstream in(LibraryLog::Instance().Path());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A queue-mode window whose messages the test pumps itself.
class PumpedWindow {
 public:
  PumpedWindow() : m_Handle(winmsg_CreateWindow(&PumpedWindow::Handle, this)) {}
  ~PumpedWindow() { winmsg_DestroyWindow(m_Handle); }
  uintptr_t Handle() const { return m_Handle; }
  // Pumps until `count` messages of `message` arrived or `ms` passed.
  bool WaitFor(uint32_t message, size_t count, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Count(message) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      winmsg_PumpMessages(m_Handle, 20);
    }
    return true;
  }
  void PumpFor(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) winmsg_PumpMessages(m_Handle, 10);
  }
  size_t Count(uint32_t message) const {
    size_t n = 0;
    for (const WinMsgMessage& m : m_Received) n += m.message == message;
    return n;
  }
  std::vector<WinMsgMessage> Received() const { return m_Received; }

 private:
  static void Handle(void* context, uintptr_t hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    static_cast<PumpedWindow*>(context)->m_Received.push_back({hwnd, message, wParam, lParam});
  }
  uintptr_t m_Handle;
  std::vector<WinMsgMessage> m_Received;  // touched by the pumping thread only
};

// Every test gets a fresh emulated bus behind the registry and ends with OSP_Done.
class UsbExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Bus = std::make_unique<usbemu::EmulatedUsbBus>();
    usbemu::EmulatedUsbBus* bus = m_Bus.get();
    SetUsbBusFactory([bus] { return std::shared_ptr<UsbBus>(bus, [](UsbBus*) {}); });
  }
  void TearDown() override {
    OSP_Done();
    SetUsbBusFactory({});
    m_Bus.reset();
  }
  usbemu::EmulatedUsbDevice& Plug(boardemu::BoardOptions options, usbemu::UsbDeviceOptions usb = {}) {
    return m_Bus->Plug(std::move(options), usb);
  }
  // A device on the bus that is not a spectrometer (a hub, say): the bus is never empty.
  void PlugForeignDevice() {
    usbemu::UsbDeviceOptions usb;
    usb.vendorId = 0x1D6B;
    usb.productId = 0x0002;
    m_Bus->Plug(Board(boardemu::Variant::Usb4200, "HUB"), usb);
  }
  std::unique_ptr<usbemu::EmulatedUsbBus> m_Bus;
};

}  // namespace quorix::test
