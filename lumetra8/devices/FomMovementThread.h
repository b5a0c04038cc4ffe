#pragma once
// The movement thread of the motorised multiplexer: it alone calls the motor (connect, reference
// search, moves, status, close), so that the GUI thread never blocks in a library call. It only times
// and sequences; every result goes to the device as a message posted to the device's winmsg window
// (dropped once that window is gone), and the device handles it on the GUI thread.
//
// Threads: the public operations are called from the device's thread (the GUI thread); the fields
// they share with the movement thread are atomics, and every wake-up goes through one mutex and
// condition variable, so the thread sleeps while idle instead of polling. No Qt here.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "devices/FomMotor.h"

namespace lumetra8::fom {

// Messages to the device's window. A move's ready and error messages carry the number of its request in
// lParam (0: the move to position 1 after the reference search, and the errors of the connection).
inline constexpr uint32_t WM_FOM_READY = 0x8101;   // a move ended; wParam = the position reached
inline constexpr uint32_t WM_FOM_ERROR = 0x8102;   // wParam = the error code (int32_t)
inline constexpr uint32_t WM_FOM_STATUS = 0x8103;  // connected or not; wParam = the error code, 0 connected

enum TFomState : uint8_t {
  NOT_CONNECTED = 0,
  CONNECTING = 1,
  CALIBRATING = 2,
  CONNECTED_IDLE = 3,
  TOCHANNEL = 4,
  MOVING = 5,
};

// What a request for a position did.
enum class TChannelRequest {
  Requested,     // the thread moves; WM_FOM_READY or WM_FOM_ERROR follows
  AlreadyThere,  // nothing to move: the caller reports the move at once
  NotConnected,  // nothing changed
};

// Codes of the thread besides the libraries' own.
inline constexpr int32_t kFomNotConnected = -2;
inline constexpr int32_t kFomConnectFailed = -1;
inline constexpr int32_t kFomMoveFailed = -51;
inline constexpr int32_t kFomSearchFailed = -59;

class TMovementThread {
 public:
  // Starts the thread, not connected; `window` is the device's winmsg window.
  explicit TMovementThread(uintptr_t window);
  // Ends the thread; a connected motor is closed by the thread before it ends. A motor call that waits
  // (a connection, a reference search, a move of the RS-232 driver) is ended first: a real motor may
  // search for minutes.
  ~TMovementThread();
  TMovementThread(const TMovementThread&) = delete;
  TMovementThread& operator=(const TMovementThread&) = delete;

  // Asks the thread to connect, run the reference search and go to position 1.
  void Activate();
  // Asks the thread to close the motor; it reports WM_FOM_STATUS (-2) when it has. Calls already
  // running in the library end first: a one-thread library is never closed from another thread. A
  // motor call that waits is ended at once (TFomMotor::EndWait): the USB library's connection and
  // reference search through the one call that library takes from another thread, an RS-232 driver's
  // call by leaving it to return on its own thread.
  void Deactivate();
  // The device has taken the last move: the thread may take the next request.
  void SetIdle();
  // A position counts as there once its move's settling has run to its end; a request settles for the
  // settling time set when it is made. The request's number is LastRequest() then.
  TChannelRequest SetChannel(int32_t position);
  uint64_t LastRequest() const { return m_Asked; }
  // The request is no longer wanted: its settling ends at once (a motor turning ends its move first),
  // and its position does not count as there. A request already handled is left as it is.
  void GiveUp(uint64_t request);
  bool IsMoving() const;

  void SetSettlingTime(uint32_t ms) { m_SettlingTime = ms; }
  // Taken at the next connection.
  void SetConnectionType(int32_t type) { m_ConnectionType = type; }
  int32_t ConnectionType() const { return m_ConnectionType; }
  void SetConnectionPort(uint32_t port) { m_ConnectionPort = port; }
  uint32_t ConnectionPort() const { return m_ConnectionPort; }

  int32_t Error() const { return mError; }
  int32_t Channel() const { return m_Channel; }
  uint32_t CurrentPosition() const { return mCurrentPosition; }
  uint8_t State() const { return mState; }
  int32_t FomType() const { return m_FomType; }
  bool DeactivateRequested() const { return m_DeactivateRequest; }

 private:
  void Run();
  void StepNotConnected();
  void StepConnecting();
  void StepCalibrating();
  void StepIdle();
  void StepToChannel();
  void StepMoving();
  // Waits the settling time of `request`; true when it ran to its end with the request still wanted.
  bool Settle(uint64_t request, uint32_t ms);

  int32_t ExeActivate();
  int32_t Calibrate();
  int32_t GotoChannel(int32_t position);
  // Polls the USB library until the motor stands at the position; a code when that fails.
  int32_t WaitForMoveEnd();
  void CloseMotor();
  void FinishDeactivation();
  void SetState(TFomState state);
  void Post(uint32_t message, int32_t value, uint64_t request = 0);
  // True when the thread should drop what it does (end or deactivation).
  bool Interrupted() const { return m_Terminate || m_DeactivateRequest; }
  // Waits `ms` on the platform clock; false when interrupted meanwhile.
  bool Pause(uint32_t ms);
  void Wake();

  const uintptr_t m_Window;
  // Its waits end on Interrupted(): the thread's own marks, which only the thread clears once it has taken them.
  TFomMotor m_Motor{[this] { return Interrupted(); }};
  bool m_OwnsMotor = false;  // thread only

  std::atomic<int32_t> mError{kFomNotConnected};
  std::atomic<int32_t> m_Channel{0};
  std::atomic<uint32_t> mCurrentPosition{0};
  // The settling after the move to mCurrentPosition ran to its end.
  std::atomic<bool> m_Settled{false};
  std::atomic<uint32_t> m_SettlingTime{0};
  // The latest request's number (from 1 on), written under m_Mutex.
  std::atomic<uint64_t> m_Asked{0};
  std::atomic<uint64_t> m_Taken{0};  // written under m_Mutex: the latest request the thread took (or dropped)
  uint64_t m_GivenUp = 0;            // under m_Mutex
  uint32_t m_RequestSettling = 0;    // under m_Mutex: the settling time of the move the thread makes next
  std::atomic<bool> m_ActivateRequest{false};
  std::atomic<bool> m_DeactivateRequest{false};
  std::atomic<uint8_t> mState{NOT_CONNECTED};
  std::atomic<int32_t> m_ConnectionType{ctUSB};
  std::atomic<uint32_t> m_ConnectionPort{0};
  std::atomic<int32_t> m_FomType{0};
  std::atomic<bool> m_Terminate{false};

  mutable std::mutex m_Mutex;
  std::condition_variable m_Wake;
  std::thread m_Thread;
};

}  // namespace lumetra8::fom
