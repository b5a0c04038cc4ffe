/*
 * Gives a test both ends of one emulated USB connection. UsbBoard plugs a board into a bus of its
 * own and builds the protocol object over it; requests go in through T(), and Board() shows what
 * arrived. The caller still has to check openResult and call Connect. Measurements come back
 * through ReadData, which shares the wake condition with the protocol object, into a record that
 * PreparedRecord has set up for the same configuration.
 */
#pragma once
// A board of one variant on the emulated bus with the board protocol over its USB channel, and the
// waits a measurement thread would do.

#include <chrono>
#include <memory>
#include <thread>

#include "boardemu/BoardModel.h"
#include "devices/BoardBuilder.h"
#include "devices/BoardProtocol.h"
#include "processing/MeasurementData.h"
#include "protocol/DataCondition.h"
#include "usb/UsbBoards.h"
#include "usb/UsbChannel.h"
#include "support/WaitUntil.h"
#include "usbemu/EmulatedUsbBus.h"

namespace quorix::test {

using support::WaitUntil;

inline int InterfaceType(boardemu::Variant v) { return InterfaceTypeForProduct(boardemu::ProductId(v)); }

// There is no default branch, so compilers that check enum switches can report a variant added
// without a name.
inline const char* Name(boardemu::Variant v) {
  switch (v) {
    case boardemu::Variant::Usb4100:
      return "4100";
    case boardemu::Variant::Usb4050:
      return "4050";
    case boardemu::Variant::Usb4300:
      return "4300";
    case boardemu::Variant::Usb4200:
      return "4200";
    case boardemu::Variant::Eth4300:
      return "Eth4300";
  }
  return "?";
}

// UsbRequests runs all its tests once for each entry, so a variant added here joins that suite.
// The Ethernet board has a name above but is left out.
constexpr boardemu::Variant kUsbVariants[] = {boardemu::Variant::Usb4100, boardemu::Variant::Usb4050,
                                              boardemu::Variant::Usb4300, boardemu::Variant::Usb4200};

struct UsbBoard {
  // The variant is copied before the options are moved into the bus. This relies on the
  // declaration order of the members, not on the order of this list.
  explicit UsbBoard(boardemu::BoardOptions options, usbemu::UsbDeviceOptions usb = {})
      : variant(options.variant), device(bus.Plug(std::move(options), usb)) {
    transport = BuildUsbBoard(InterfaceType(variant), bus, bus.Ref(device), wake, &openResult);
    // The cast is unchecked and holds only as long as BuildUsbBoard puts a UsbChannel under the
    // protocol object.
    channel = static_cast<UsbChannel*>(&transport->Channel());
  }
  explicit UsbBoard(boardemu::Variant v) : UsbBoard(Options(v)) {}
  // The protocol object goes first, while the bus, the device and the wake condition it was given
  // still exist.
  ~UsbBoard() { transport.reset(); }

  static boardemu::BoardOptions Options(boardemu::Variant v) {
    boardemu::BoardOptions o;
    o.variant = v;
    o.speedUp = 50;
    return o;
  }

  boardemu::BoardModel& Board() { return device.Board(); }
  BoardProtocol& T() { return *transport; }
  const UsbReader& Reader() const { return channel->Reader(); }

  // As the measurement thread does: read, and after a failed read sleep on the data condition.
  int32_t ReadData(MeasurementData& record, int ms = 10000) {
    std::vector<uint8_t> buffer;
    // The deadline is fixed once, so repeated wake-ups do not lengthen the total wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const int32_t r = transport->GetMeasurement(&record, &buffer);
      if (r == 0) return r;
      std::unique_lock lock(wake.mutex);
      // The flag is tested before sleeping, so a wake-up set between the failed read and this wait
      // is not lost. On timeout the error of the last read is returned.
      if (!wake.cond.wait_until(lock, deadline, [&] { return wake.wake; })) return r;
      // Cleared under the lock and before the next read, so that data announced during that read
      // leads to another round.
      wake.wake = false;
    }
  }

  // Declaration order matters: the bus must exist before a device is plugged in, and the protocol
  // object, declared last, may use everything above it.
  usbemu::EmulatedUsbBus bus;
  boardemu::Variant variant;
  usbemu::EmulatedUsbDevice& device;
  DataCondition wake;
  int32_t openResult = 0;
  UsbChannel* channel = nullptr;
  std::unique_ptr<BoardProtocol> transport;
};

// A measurement record prepared for `meas` on `config`, as the device object prepares it.
inline std::unique_ptr<MeasurementData> PreparedRecord(const DeviceConfigType& config, const MeasConfigType& meas,
                                                       int32_t mode = 0, bool crc = false) {
  // The value count comes from the board model itself, so the record expects as many values as the
  // emulated board computes for this measurement.
  auto record = std::make_unique<MeasurementData>(config.m_Detector.m_SensorType, &config);
  record->PrepareRun(&meas, static_cast<uint16_t>(boardemu::BoardModel::ValueCount(config, meas)), meas.m_StartPixel,
                     meas.m_StopPixel, mode, crc);
  return record;
}

inline MeasConfigType Meas(uint16_t start, uint16_t stop, float ms, uint32_t averages, uint16_t storeToRam = 0) {
  // Fields not set below stay zero.
  MeasConfigType m{};
  m.m_StartPixel = start;
  m.m_StopPixel = stop;
  m.m_IntegrationTime = ms;
  m.m_NrAverages = averages;
  m.m_StoreToRam = storeToRam;
  return m;
}

}  // namespace quorix::test
