#pragma once
// The simulated stepper controller behind the phidget22.h stand-in: one board per process with a
// stepper motor, the start-position sensor, the rotation-limit switch and, on the hub board, the
// two type switches. Motion runs on the shared clock (platform/clock): a motor moves at its
// velocity limit towards its target while it is engaged. Events are delivered on the controller's
// own thread, which runs while a channel handle exists (from the first create to the last delete,
// as a vendor's library runs its threads while it has users): a program that deleted its channels
// has nothing of the controller left running. A command that a handler gives takes effect at the
// moment of the event it handles, as a controller reacting at once would. Tests drive it through
// the control calls below; programs through LUMETRA_PHIDGET_SIM, read when the controller is first
// used.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "clock/Clock.h"
#include "phidget22/SimConfig.h"
#include "phidget22.h"

namespace phidget22sim {

enum class ChannelClass { Stepper, DigitalInput };

class SimulatedController {
 public:
  static SimulatedController& Instance();
  ~SimulatedController();
  SimulatedController(const SimulatedController&) = delete;
  SimulatedController& operator=(const SimulatedController&) = delete;

  // --- Control ---
  // Puts a fresh board of this kind in place (position, states, failures reset); false, and nothing
  // changes, while a channel is open.
  bool Configure(const SimConfig& config);
  SimConfig Config() const;
  // Closes whatever a caller left open (its handles stay valid until deleted), as a board that is
  // power-cycled would.
  void CloseAllChannels();
  // After `skip` more calls of the named C function (e.g. "PhidgetStepper_setTargetPosition") that
  // go through, the next `times` calls fail with `code` before doing anything.
  void InjectFailure(const std::string& call, int code = PHIDGET_ERR_FAILED, int times = 1, int skip = 0);
  void ClearFailures();
  // The board goes away: the motor stops, every call on an open channel fails, no event comes.
  void Detach();
  // The sensor stops (false) or starts again (true) seeing its mark, as a dirty or loose sensor would.
  void SetSensorPresent(bool present);
  // The sensor goes blind as soon as the motor is given this velocity limit (the next Configure forgets
  // it): a fault tied to what the motor library does, not to when a test gets to it.
  void BlindSensorAtVelocity(double velocity);
  void TripLimitSwitch();
  void ResetLimitSwitch();
  // An error event on every open channel that has an error handler.
  void RaiseError(int code, const std::string& description);
  // Events are queued but not delivered (true) until released again (false), as a controller whose
  // event thread lags behind the state it reads back. The motion pauses at the first held event.
  void HoldEvents(bool hold);
  // Returns once every queued event has been delivered (never while events are held).
  void WaitForEvents();

  // --- Observation ---
  double RawPosition();  // on the board's own scale, without any offset
  double Position();     // as the stepper channel reads it
  double RawTarget();
  bool Moving();
  bool Engaged();
  double VelocityLimit();
  double CurrentLimit();
  int OpenChannels();
  int SensorState();
  int SwitchState();

  // --- Operations of the C interface; each returns a PhidgetReturnCode ---
  int TakeFailure(const char* call);
  int Create(ChannelClass cls, PhidgetChannel** out);
  int Delete(PhidgetChannel** channel, ChannelClass cls);
  int SetHubPortDevice(PhidgetChannel* channel, int value);
  int SetHubPort(PhidgetChannel* channel, int value);
  int SetChannel(PhidgetChannel* channel, int value);
  int Open(PhidgetChannel* channel, uint32_t timeoutMs);
  int OpenWithoutWaiting(PhidgetChannel* channel);
  int GetAttached(PhidgetChannel* channel, int* attached);
  int Close(PhidgetChannel* channel);
  int SetErrorHandler(PhidgetChannel* channel, Phidget_OnErrorCallback handler, void* context);
  int SetStoppedHandler(PhidgetChannel* channel, PhidgetStepper_OnStoppedCallback handler, void* context);
  int SetPositionHandler(PhidgetChannel* channel, PhidgetStepper_OnPositionChangeCallback handler, void* context);
  int SetStateHandler(PhidgetChannel* channel, PhidgetDigitalInput_OnStateChangeCallback handler, void* context);
  int SetCurrentLimit(PhidgetChannel* channel, double amperes);
  int SetEngaged(PhidgetChannel* channel, bool engaged);
  int SetVelocityLimit(PhidgetChannel* channel, double velocity);
  int SetTargetPosition(PhidgetChannel* channel, double position);
  int GetPosition(PhidgetChannel* channel, double* position);
  int GetIsMoving(PhidgetChannel* channel, int* moving);
  int AddPositionOffset(PhidgetChannel* channel, double offset);
  int GetState(PhidgetChannel* channel, int* state);

 private:
  using Duration = platform::Clock::Duration;
  using Lock = std::unique_lock<std::mutex>;

  struct Event {
    enum Kind { Stopped, PositionChange, StateChange, Error };
    Event(Kind k, PhidgetChannel* c, double v = 0, int errorCode = 0, std::string description = {})
        : kind(k), channel(c), value(v), code(errorCode), text(std::move(description)) {}
    Kind kind;
    PhidgetChannel* channel;
    double value;
    int code;
    std::string text;
  };
  enum class Happening { Sensor, Switch, Tick, Arrival };
  struct Next {
    Duration time;
    Happening what;
    double position;
  };

  SimulatedController();
  // The event thread of one run, from a channel's create to the last channel's delete; it ends when
  // m_RunNumber moves on.
  void Run(uint64_t run);
  // Under the mutex: starts the event thread when none runs.
  void StartThreadLocked();
  // Ends the event thread and waits for its end; the lock is let go meanwhile. Not on its own thread.
  void StopThread(Lock& lock);
  void Deliver(Lock& lock, Event event);

  // Brings the motion up to the clock's present; from the controller's own thread the motion stays
  // at the event being handled.
  void CatchUp();
  // Under the mutex.
  void SetSensorPresentLocked(bool present);
  void Advance(Duration now);
  std::optional<Next> NextHappening() const;
  bool MotorRuns() const;
  void AfterMotionChange(bool ranBefore);
  void QueueStop();
  bool QueueState(int role, int state);

  int Check(PhidgetChannel* channel, std::optional<ChannelClass> cls) const;
  int CheckOpen(PhidgetChannel* channel, ChannelClass cls) const;
  int MatchRole(const PhidgetChannel& channel) const;
  int StateOf(int role) const;
  PhidgetChannel* OpenWithRole(int role) const;
  void AttachLocked(PhidgetChannel* channel, int role);
  void CloseLocked(Lock& lock, PhidgetChannel* channel);
  bool OnOwnThread() const { return std::this_thread::get_id() == m_ThreadId; }

  mutable std::mutex m_Mutex;
  std::condition_variable m_Wake;
  std::condition_variable m_Idle;
  std::shared_ptr<platform::Clock> m_ClockKeepAlive;
  SimConfig m_Config;
  bool m_Attached = false;
  std::set<PhidgetChannel*> m_Channels;
  std::map<std::string, std::deque<int>> m_Failures;

  double m_Position = 0;  // raw
  double m_Target = 0;    // raw
  double m_Velocity = 0;
  double m_Offset = 0;
  double m_CurrentLimit = 0;
  bool m_Engaged = false;
  Duration m_MotionTime{0};
  Duration m_NextTick{0};
  int m_SensorState = 0;
  int m_SwitchState = 1;

  std::deque<Event> m_Events;
  PhidgetChannel* m_Delivering = nullptr;
  bool m_Changed = false;
  bool m_Held = false;
  double m_BlindAtVelocity = -1;  // below 0: never
  uint64_t m_RunNumber = 0;       // the event thread's run; moved on to end it
  std::thread m_Thread;
  std::thread::id m_ThreadId;
};

}  // namespace phidget22sim
