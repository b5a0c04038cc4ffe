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

// Messages to the device's window.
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
  // Ends the thread; a connected motor is closed by the thread before it ends.
  ~TMovementThread();
  TMovementThread(const TMovementThread&) = delete;
  TMovementThread& operator=(const TMovementThread&) = delete;

  // Asks the thread to connect, run the reference search and go to position 1.
  void Activate();
  // Asks the thread to close the motor; it reports WM_FOM_STATUS (-2) when it has. Calls already
  // running in the library end first: a one-thread library is never closed from another thread.
  void Deactivate();
  // The device has taken the last move: the thread may take the next request.
  void SetIdle();
  TChannelRequest SetChannel(int32_t position);
  bool IsMoving() const;

  void SetSettlingTime(uint32_t ms) { settlingTime_ = ms; }
  // Taken at the next connection.
  void SetConnectionType(int32_t type) { connectionType_ = type; }
  int32_t ConnectionType() const { return connectionType_; }
  void SetConnectionPort(uint32_t port) { connectionPort_ = port; }
  uint32_t ConnectionPort() const { return connectionPort_; }
  // Whether the USB library writes its own log (the debug-log option); taken at the next connection.
  void SetLibraryLogging(bool on) { libraryLogging_ = on; }

  int32_t Error() const { return mError; }
  int32_t Channel() const { return Channel_; }
  uint32_t CurrentPosition() const { return mCurrentPosition; }
  uint8_t State() const { return mState; }
  int32_t FomType() const { return fomType_; }
  bool DeactivateRequested() const { return deactivateRequest_; }

 private:
  void Run();
  void StepNotConnected();
  void StepConnecting();
  void StepCalibrating();
  void StepIdle();
  void StepToChannel();
  void StepMoving();

  int32_t ExeActivate();
  int32_t Calibrate();
  int32_t GotoChannel(int32_t position);
  // Polls the USB library until the motor stands at the position; a code when that fails.
  int32_t WaitForMoveEnd();
  void CloseMotor();
  void FinishDeactivation();
  void SetState(TFomState state);
  void Post(uint32_t message, int32_t value);
  // True when the thread should drop what it does (end or deactivation).
  bool Interrupted() const { return terminate_ || deactivateRequest_; }
  // Waits `ms` on the platform clock; false when interrupted meanwhile.
  bool Pause(uint32_t ms);
  void Wake();

  const uintptr_t window_;
  TFomMotor motor_;
  bool ownsMotor_ = false;  // thread only

  std::atomic<int32_t> mError{kFomNotConnected};
  std::atomic<int32_t> Channel_{0};
  std::atomic<uint32_t> mCurrentPosition{0};
  std::atomic<uint32_t> settlingTime_{0};
  std::atomic<bool> activateRequest_{false};
  std::atomic<bool> deactivateRequest_{false};
  std::atomic<uint8_t> mState{NOT_CONNECTED};
  std::atomic<int32_t> connectionType_{ctUSB};
  std::atomic<uint32_t> connectionPort_{0};
  std::atomic<int32_t> fomType_{0};
  std::atomic<bool> libraryLogging_{false};
  std::atomic<bool> terminate_{false};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace lumetra8::fom
