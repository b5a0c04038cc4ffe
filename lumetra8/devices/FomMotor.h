#pragma once
// The motor calls of the motorised multiplexer, one table per connection type: the USB variant through
// libfibrotor.so (linked), the RS-232 variant through the user's driver that platform/chanswitch loads.
// Only the multiplexer's movement thread uses it, from opening to closing (EndUsbSearch aside).

#include <cstdint>
#include <string>

#include "chanswitch/chanswitch.h"

namespace lumetra8::fom {

// The connection types of the motorised multiplexer, as stored in "ConnectionType".
enum TConnectionType : int32_t { ctUSB = 0, ctRS232 = 1, ctNone = 2 };

class TFomMotor {
 public:
  TFomMotor() = default;
  ~TFomMotor();
  TFomMotor(const TFomMotor&) = delete;
  TFomMotor& operator=(const TFomMotor&) = delete;

  // Takes the calls of the connection type. False, with the reason, for type none, an unknown type or
  // an RS-232 driver that cannot be loaded.
  bool Open(int32_t connectionType, std::string& reason);
  bool IsOpen() const { return m_Type != ctNone; }
  // The USB library reports its type, its status and the motor state; the RS-232 driver's calls
  // return when they have ended and say nothing more.
  bool IsUsb() const { return m_Type == ctUSB; }

  int EnableLogging(bool on);
  int Init(int32_t port);
  int GotoReference();
  int Goto(uint8_t channel);
  // The library's status bytes (moving, position reached) and its answer, the multiplexer type. The
  // RS-232 driver has none: zeroed bytes and 0.
  int Status(uint8_t (&bytes)[3]);
  // The USB library's last status code; 0 for the RS-232 driver.
  int MotorStatus();
  // Closes the library of the connection type and forgets the table.
  int Close();
  // Ends the USB library's reference search under way, from any thread: the library closes itself,
  // and the search's caller finds it closed. The one call of the library that comes from another
  // thread than the movement thread's.
  static void EndUsbSearch();

 private:
  int32_t m_Type = ctNone;
  void* m_Driver = nullptr;  // the RS-232 driver's library
  ChanswitchCalls m_Rs232{};
};

}  // namespace lumetra8::fom
