#include "devices/FomMotor.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "fibrotor.h"

namespace lumetra8::fom {

namespace {
// The move arguments the libraries ignore; passed as the multiplexer always passed them.
constexpr int32_t kGotoVelocity = 5500;
constexpr int32_t kGotoAcceleration = 45;
constexpr int32_t kGotoCurrent = 500;

// How often EndWait closes the USB library again while a call it ended has not returned: a close that
// came just before the call reached the library ended nothing.
constexpr auto kUsbCloseAgain = std::chrono::milliseconds(10);

// The lock of the motor's calls and EndWait, and the RS-232 driver's calls in this process: one at a
// time, also a call left running by a connection that has gone. Never destroyed: a call left running
// may return while the process ends.
struct TMotorCalls {
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Busy = false;  // a driver call runs, or a left call's driver is being closed
};

TMotorCalls& MotorCalls() {
  static auto* calls = new TMotorCalls;
  return *calls;
}

std::atomic<int> g_driverCallsLeft{0};

}  // namespace

int DriverCallsLeft() { return g_driverCallsLeft; }

// One call of the RS-232 driver, shared by its thread and the motor that waits for it (under
// MotorCalls().Mutex).
struct TFomMotor::TDriverCall {
  bool Returned = false;
  int Result = 0;
  // Set when the motor stopped waiting: the driver that the call's thread closes after the call.
  void* Library = nullptr;
  int (*CloseDriver)() = nullptr;
};

TFomMotor::~TFomMotor() { Close(); }

bool TFomMotor::Open(int32_t connectionType, std::string& reason) {
  Close();
  switch (connectionType) {
    case ctUSB:
      m_Type = ctUSB;
      return true;
    case ctRS232: {
      char text[512] = "";
      m_Driver = chanswitch_Open(&m_Rs232, text, sizeof text);
      if (m_Driver == nullptr) {
        reason = text;
        return false;
      }
      m_Type = ctRS232;
      return true;
    }
    case ctNone:
      reason = "connection type none";
      return false;
    default:
      reason = "unknown connection type " + std::to_string(connectionType);
      return false;
  }
}

int TFomMotor::EnableLogging(bool on) { return m_Type == ctUSB ? MPX_EnableLogging(on ? 1 : 0) : 0; }

int TFomMotor::Init(int32_t port) {
  // No window of ours fits the libraries' 32-bit argument, and neither uses it.
  if (m_Type == ctUSB) return CallUsb([] { return MPX_Init(0, 1, 1); });
  if (m_Type == ctRS232) return CallDriver([init = m_Rs232.MPX_Init, port] { return init(0, port, 1); });
  return -1;
}

int TFomMotor::GotoReference() {
  if (m_Type == ctUSB) return CallUsb(MPX_GotoReference);
  if (m_Type == ctRS232) return CallDriver(m_Rs232.MPX_GotoReference);
  return -1;
}

int TFomMotor::Goto(uint8_t channel) {
  if (m_Type == ctUSB) return MPX_Goto(channel, kGotoVelocity, kGotoAcceleration, kGotoCurrent);
  if (m_Type == ctRS232) {
    return CallDriver(
        [move = m_Rs232.MPX_Goto, channel] { return move(channel, kGotoVelocity, kGotoAcceleration, kGotoCurrent); });
  }
  return -1;
}

int TFomMotor::Status(uint8_t (&bytes)[3]) {
  bytes[0] = bytes[1] = bytes[2] = 0;
  return m_Type == ctUSB ? MPX_Status(bytes) : 0;
}

int TFomMotor::MotorStatus() { return m_Type == ctUSB ? MPX_MotorStatus() : 0; }

int TFomMotor::Close() {
  int result = 0;
  if (m_Type == ctUSB) result = MPX_Close();
  if (m_Type == ctRS232) {
    // Every call of this connection has returned (one left running took the driver with it), and no
    // other connection's call can run: its calls all ended before this connection's first one.
    if (m_DriverCalled) result = m_Rs232.MPX_Close();
    chanswitch_Release(m_Driver);
  }
  m_Driver = nullptr;
  m_Rs232 = ChanswitchCalls{};
  m_DriverCalled = false;
  m_Type = ctNone;
  return result;
}

void TFomMotor::EndWait() {
  TMotorCalls& calls = MotorCalls();
  std::unique_lock lock(calls.Mutex);
  // The owner's mark is set before this lock is taken: a call that looks at it under the lock after now sees
  // it, one that looked before is under way and is ended here.
  calls.Changed.notify_all();
  while (m_UsbCalling) {
    lock.unlock();
    MPX_Close();
    lock.lock();
    calls.Changed.wait_for(lock, kUsbCloseAgain, [&] { return !m_UsbCalling; });
  }
}

int TFomMotor::CallUsb(const std::function<int()>& call) {
  TMotorCalls& calls = MotorCalls();
  {
    std::lock_guard lock(calls.Mutex);
    if (m_Ended()) return kWaitEnded;
    m_UsbCalling = true;
  }
  const int result = call();
  {
    std::lock_guard lock(calls.Mutex);
    m_UsbCalling = false;
  }
  calls.Changed.notify_all();
  return result;
}

int TFomMotor::CallDriver(std::function<int()> call) {
  TMotorCalls& calls = MotorCalls();
  std::unique_lock lock(calls.Mutex);
  calls.Changed.wait(lock, [&] { return !calls.Busy || m_Ended(); });
  if (m_Ended()) return kWaitEnded;
  auto shared = std::make_shared<TDriverCall>();
  std::thread thread;
  try {
    thread = std::thread([shared, call = std::move(call)] {
      const int result = call();
      TMotorCalls& calls = MotorCalls();
      std::unique_lock lock(calls.Mutex);
      shared->Returned = true;
      shared->Result = result;
      if (shared->Library != nullptr) {
        // Left running: nobody waits for the result, the driver is this thread's to close.
        lock.unlock();
        shared->CloseDriver();
        chanswitch_Release(shared->Library);
        lock.lock();
      }
      calls.Busy = false;
      calls.Changed.notify_all();
    });
  } catch (const std::system_error&) {
    return -1;
  }
  pthread_setname_np(thread.native_handle(), kDriverCallThread);
  calls.Busy = true;
  m_DriverCalled = true;
  calls.Changed.wait(lock, [&] { return shared->Returned || m_Ended(); });
  if (shared->Returned) {
    lock.unlock();
    thread.join();
    return shared->Result;
  }
  shared->Library = m_Driver;
  shared->CloseDriver = m_Rs232.MPX_Close;
  m_Driver = nullptr;
  m_Rs232 = ChanswitchCalls{};
  m_DriverCalled = false;
  m_Type = ctNone;
  lock.unlock();
  ++g_driverCallsLeft;
  thread.detach();
  return kWaitEnded;
}

}  // namespace lumetra8::fom
