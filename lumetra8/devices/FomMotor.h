#pragma once
// The motor calls of the motorised multiplexer, one table per connection type: the USB variant through
// libfibrotor.so (linked), the RS-232 variant through the user's driver that platform/chanswitch loads.
// Only the multiplexer's movement thread uses it, from opening to closing (EndWait aside).
//
// The RS-232 driver's calls return only when their work has ended (a reference search may take a
// minute) and nothing ends them early; each runs on a thread of its own, which the movement thread
// waits for. At a close or the end the movement thread stops waiting: the call is left to return on
// its own thread, which then closes the driver. The driver sees one call at a time, also across
// connections: a new connection's first call waits until a call left running has returned and the
// driver has been closed after it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "chanswitch/chanswitch.h"

namespace lumetra8::fom {

// The connection types of the motorised multiplexer, as stored in "ConnectionType".
enum TConnectionType : int32_t { ctUSB = 0, ctRS232 = 1, ctNone = 2 };

// How many calls of an RS-232 driver this process stopped waiting for, each left to return on its own thread
// ("FOM driver call"); never lowered. Every other call's thread has been joined once its movement thread has
// ended, so at the program's end every such thread still there is one of these: nothing can end it.
int DriverCallsLeft();
// The name of the threads a driver's calls run on.
inline constexpr const char* kDriverCallThread = "FOM driver call";

class TFomMotor {
 public:
  // What a call whose wait EndWait ended returns.
  static constexpr int kWaitEnded = -2;

  // `ended`: the owner's end or deactivation stands (any thread). Kept by the owner, not by the motor, so
  // that one asked at any time, also before the connection opens, ends every call that may wait until the
  // owner has taken it.
  explicit TFomMotor(std::function<bool()> ended) : m_Ended(std::move(ended)) {}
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
  // From any thread, once `ended` holds (the end or a deactivation): a call under way that may wait stops
  // waiting, and every such call after it returns kWaitEnded at once while `ended` holds. The USB
  // library's initialisation and reference search are ended through the library's close, the one call
  // it takes from another thread, and EndWait returns once the call has; an RS-232 driver call is left
  // to return on its own thread.
  void EndWait();

 private:
  struct TDriverCall;
  // Runs a call of the USB library that may wait (initialisation, reference search), so that EndWait
  // can end it.
  int CallUsb(const std::function<int()>& call);
  // Runs a call of the RS-232 driver on its own thread and waits for its result, or for EndWait.
  int CallDriver(std::function<int()> call);

  std::atomic<int32_t> m_Type{ctNone};
  void* m_Driver = nullptr;  // the RS-232 driver's library
  ChanswitchCalls m_Rs232{};
  bool m_DriverCalled = false;  // a call of this connection reached the driver
  const std::function<bool()> m_Ended;
  // Under the calls' lock (FomMotor.cpp).
  bool m_UsbCalling = false;
};

}  // namespace lumetra8::fom
