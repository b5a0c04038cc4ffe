#pragma once
// What the multiplexers, switches and shutters need from the device manager, which implements it and
// installs itself. Devices reach other devices only through it, by serial number or id, so that a
// deleted spectrometer is never called through a pointer kept elsewhere. GUI thread only.

#include <cstdint>
#include <string>

namespace lumetra8 {

class TDeviceBase;

class TMultiplexerHost {
 public:
  virtual ~TMultiplexerHost() = default;
  // The listed device with this serial number (10 characters at most); null when none is listed.
  virtual TDeviceBase* FindDeviceBySerial(const std::string& serial) = 0;
  // The listed device with this id (its window handle); null when none is listed.
  virtual TDeviceBase* FindDeviceById(uintptr_t id) = 0;
  // Rebuilds the multiplexer channels after a multiplexer's common channels changed.
  virtual void UpdateMultiplexedList() = 0;
  // Sets one digital output of a library spectrometer (kind 0; other devices are left alone):
  // `packed` = output number x 65536 + value (1 on, 0 off).
  virtual void SetDeviceDigitalOut(TDeviceBase* device, int32_t packed) = 0;
  // True while a run is under way: a move asked then is carried on by the run, none waits.
  virtual bool RunUnderWay() const { return false; }
};

// Installs the host (null removes it); returns the previous one. Without a host the devices find no
// other device and switch nothing.
TMultiplexerHost* SetMultiplexerHost(TMultiplexerHost* host);
TMultiplexerHost* MultiplexerHost();

// The packed argument of SetDeviceDigitalOut.
constexpr int32_t PackDigitalOut(int32_t output, bool on) { return output * 65536 + (on ? 1 : 0); }

}  // namespace lumetra8
