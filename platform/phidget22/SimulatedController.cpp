/*
 * Simulates one motor, its sensor and its limit switch behind the channel handles of the C
 * interface. The position is not stepped by a timer but computed from the last known position and
 * time whenever a command, a query or the event thread needs it. Advance moves the motor to the
 * next happening, updates the states and queues events; the thread in Run hands these to the
 * channels' handlers with the mutex released. One mutex guards motion, channels and queue, and
 * methods that end in Locked or take a Lock expect it held. The thread starts with the first
 * channel created and normally ends with the last one deleted.
 */
#include "phidget22/SimulatedController.h"

#include <pthread.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

// One channel handle of the C interface.
struct PhidgetChannel {
  phidget22sim::ChannelClass cls;
  bool isHubPortDevice = false;
  // -1 means not set, here and for channel: MatchRole may then pick a free place.
  int hubPort = -1;
  int channel = -1;
  // Stays true after Detach, so a channel is usable only when this and the controller's m_Attached
  // both hold.
  bool open = false;     // attached
  // Never true together with open, as AttachLocked clears it.
  bool pending = false;  // opened by Phidget_open, not attached yet
  // Set while the channel is open. MatchRole hands out free roles only, so no two open channels
  // share one.
  int role = -1;
  Phidget_OnErrorCallback onError = nullptr;
  void* errorContext = nullptr;
  PhidgetStepper_OnStoppedCallback onStopped = nullptr;
  void* stoppedContext = nullptr;
  PhidgetStepper_OnPositionChangeCallback onPosition = nullptr;
  void* positionContext = nullptr;
  PhidgetDigitalInput_OnStateChangeCallback onState = nullptr;
  void* stateContext = nullptr;
};

namespace phidget22sim {

namespace {

// What an open channel is attached to. Hub board roles equal their hub port; inputs of the single
// board that the multiplexer does not use are spare roles.
enum Role : int {
  kNoRole = -1,
  kStepper = 0,
  kSwitch = 1,
  kSensor = 2,
  kTypeSwitch1 = 3,
  kTypeSwitch2 = 4,
  // Input n of the single board gets 10 + n, so input 2 is role 12, clear of the named roles.
  kSpareInput = 10,
};
constexpr int kSingleBoardInputs = 8;
constexpr double kDefaultVelocity = 1000;
// A window [lo, hi) of width 0 would be empty and the sensor could never see its mark.
constexpr double kMinSensorWidth = 1;
// Used when nothing is due. A command ends the wait early through m_Changed, so the length has no
// effect on behaviour.
constexpr auto kIdleWait = std::chrono::hours(1);

using Duration = platform::Clock::Duration;

// The cast cuts off fractions of a clock tick, so a time converted here can be slightly early.
// That is why a happening carries its exact position along with its time.
Duration Seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }
double ToSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

SimulatedController& SimulatedController::Instance() {
  static SimulatedController controller;
  return controller;
}

// Taking the clock first makes it outlive the controller at exit, whose thread reads it to the end.
SimulatedController::SimulatedController() : m_ClockKeepAlive(platform::CurrentClock()) {
  std::string error;
  auto config = ConfigFromEnvironment(&error);
  // A malformed setting does not stop the program: it is reported and the default config, with no
  // board, is used.
  if (!config) {
    std::fprintf(stderr, "%s: %s; no board simulated\n", kSimEnvironmentVariable, error.c_str());
    config = SimConfig{};
  }
  // Must come before Configure, which reads the current clock for the start of the motion. At
  // speed 1 the clock already installed is kept.
  if (config->clockSpeed != 1) platform::SetClock(std::make_shared<platform::ScaledClock>(config->clockSpeed));
  Configure(*config);
}

SimulatedController::~SimulatedController() {
  Lock lock(m_Mutex);
  if (m_Thread.joinable() && !OnOwnThread()) StopThread(lock);
  // Channels that the program never deleted are still owned here.
  for (auto* channel : m_Channels) delete channel;
}

// Does nothing when a thread is already there. The caller holds the mutex, and Run begins by
// locking it, so m_ThreadId is set before the new thread can compare itself with it.
void SimulatedController::StartThreadLocked() {
  if (m_Thread.joinable()) return;
  // Each thread keeps its own number and runs only while it equals m_RunNumber, so raising the
  // counter tells an older thread to end.
  const uint64_t run = ++m_RunNumber;
  m_Thread = std::thread([this, run] { Run(run); });
  // Linux allows 15 characters for a thread name, which this one fills exactly.
  pthread_setname_np(m_Thread.native_handle(), "motor simulator");
  m_ThreadId = m_Thread.get_id();
}

// Ends the event thread and waits for it. The mutex is released in between, so the caller must
// expect state to have changed on return. Must not be called on the event thread, which cannot
// join itself.
void SimulatedController::StopThread(Lock& lock) {
  ++m_RunNumber;
  // Moved to a local first: with m_Thread empty, a Create that gets the mutex during the join can
  // start a new thread.
  std::thread ending = std::move(m_Thread);
  m_ThreadId = {};
  m_Wake.notify_all();
  // The ending thread needs the mutex to leave its wait and see the new run number; joining with
  // it held would deadlock.
  lock.unlock();
  ending.join();
  lock.lock();
}

// --- Control ---

bool SimulatedController::Configure(const SimConfig& config) {
  std::lock_guard lock(m_Mutex);
  // Refused while any channel is open, because the state below would change under its user without
  // an event. A channel that is only pending does not prevent it.
  for (auto* channel : m_Channels) {
    if (channel->open) return false;
  }
  m_Config = config;
  m_Config.sensorWidth = std::max(m_Config.sensorWidth, kMinSensorWidth);
  m_BlindAtVelocity = -1;
  m_Attached = m_Config.board != Board::None;
  // Target equals position, so nothing moves until a command asks for it.
  m_Position = m_Target = m_Config.startPosition;
  m_Velocity = kDefaultVelocity;
  m_Offset = 0;
  m_CurrentLimit = 0;
  m_Engaged = false;
  m_MotionTime = platform::CurrentClock()->Now();
  // The first states are set directly, with no event: they are where the simulation begins, not a
  // change.
  m_SensorState = m_Config.sensorPresent && m_Position >= m_Config.sensorPosition &&
                  m_Position < m_Config.sensorPosition + m_Config.sensorWidth;
  // The switch reads 1 while untripped and 0 once tripped. Both limits themselves still count as
  // inside.
  m_SwitchState = (m_Position >= m_Config.limitLow && m_Position <= m_Config.limitHigh) ? 1 : 0;
  m_Failures.clear();
  m_Events.clear();
  m_Held = false;
  m_Changed = true;
  m_Wake.notify_all();
  return true;
}

SimConfig SimulatedController::Config() const {
  std::lock_guard lock(m_Mutex);
  return m_Config;
}

void SimulatedController::CloseAllChannels() {
  Lock lock(m_Mutex);
  for (auto* channel : m_Channels) CloseLocked(lock, channel);
}

// Plans outcomes for the coming calls of one C function, used up in order by TakeFailure. With
// skip 2 and times 1 the queue is OK, OK, code, so the third call fails. Another plan for the same
// function is added behind the first.
void SimulatedController::InjectFailure(const std::string& call, int code, int times, int skip) {
  std::lock_guard lock(m_Mutex);
  auto& planned = m_Failures[call];
  for (int i = 0; i < skip; ++i) planned.push_back(PHIDGET_OK);
  for (int i = 0; i < times; ++i) planned.push_back(code);
}

void SimulatedController::ClearFailures() {
  std::lock_guard lock(m_Mutex);
  m_Failures.clear();
}

// Channels stay open, but CheckOpen now answers PHIDGET_ERR_NOT_ATTACHED for them. Configure
// attaches a board again.
void SimulatedController::Detach() {
  std::lock_guard lock(m_Mutex);
  // Fixes how far the motor got before the board goes away.
  CatchUp();
  m_Attached = false;
  // Ends the motion quietly: events not yet delivered are dropped as well, so no stopped event
  // follows.
  m_Target = m_Position;
  m_Events.clear();
  m_Changed = true;
  m_Wake.notify_all();
}

void SimulatedController::SetSensorPresent(bool present) {
  std::lock_guard lock(m_Mutex);
  SetSensorPresentLocked(present);
}

// Compared for exact equality in SetVelocityLimit; a negative value turns this off.
void SimulatedController::BlindSensorAtVelocity(double velocity) {
  std::lock_guard lock(m_Mutex);
  m_BlindAtVelocity = velocity;
}

void SimulatedController::SetSensorPresentLocked(bool present) {
  CatchUp();
  m_Config.sensorPresent = present;
  // Works the state out anew for where the motor stands: hiding the mark while the motor is on it
  // gives a change to 0, and showing it again gives a change to 1.
  const int state =
      present && m_Position >= m_Config.sensorPosition && m_Position < m_Config.sensorPosition + m_Config.sensorWidth;
  if (state != m_SensorState) {
    m_SensorState = state;
    if (m_Attached) QueueState(kSensor, state);
  }
  m_Changed = true;
  m_Wake.notify_all();
}

// Does not stop the motor; that is left to whoever handles the event. A second trip without a
// reset between sends nothing.
void SimulatedController::TripLimitSwitch() {
  std::lock_guard lock(m_Mutex);
  CatchUp();
  if (m_SwitchState == 0) return;
  m_SwitchState = 0;
  if (m_Attached) QueueState(kSwitch, 0);
  m_Wake.notify_all();
}

void SimulatedController::ResetLimitSwitch() {
  std::lock_guard lock(m_Mutex);
  CatchUp();
  if (m_SwitchState == 1) return;
  m_SwitchState = 1;
  if (m_Attached) QueueState(kSwitch, 1);
  m_Wake.notify_all();
}

void SimulatedController::RaiseError(int code, const std::string& description) {
  std::lock_guard lock(m_Mutex);
  if (!m_Attached) return;
  // Queues one event for each open channel that has an error handler at this moment; the others
  // hear nothing.
  for (auto* channel : m_Channels) {
    if (channel->open && channel->onError) m_Events.emplace_back(Event::Error, channel, 0, code, description);
  }
  m_Wake.notify_all();
}

// While events are held they still queue, but Advance does not go past a waiting event, so the
// motor stands still at the first one until release.
void SimulatedController::HoldEvents(bool hold) {
  std::lock_guard lock(m_Mutex);
  m_Held = hold;
  m_Changed = true;
  m_Wake.notify_all();
}

// Blocks until the queue is empty and no handler runs. Must not be called from a handler, whose
// own delivery would still be counted, and held events keep it waiting until they are released.
void SimulatedController::WaitForEvents() {
  Lock lock(m_Mutex);
  m_Idle.wait(lock, [this] { return m_Events.empty() && m_Delivering == nullptr; });
}

// --- Observation ---

double SimulatedController::RawPosition() {
  std::lock_guard lock(m_Mutex);
  CatchUp();
  return m_Position;
}

double SimulatedController::Position() {
  std::lock_guard lock(m_Mutex);
  CatchUp();
  return m_Position + m_Offset;
}

// Needs no CatchUp, since time alone does not change the target.
double SimulatedController::RawTarget() {
  std::lock_guard lock(m_Mutex);
  return m_Target;
}

bool SimulatedController::Moving() {
  std::lock_guard lock(m_Mutex);
  CatchUp();
  return MotorRuns();
}

bool SimulatedController::Engaged() {
  std::lock_guard lock(m_Mutex);
  return m_Engaged;
}

double SimulatedController::VelocityLimit() {
  std::lock_guard lock(m_Mutex);
  return m_Velocity;
}

double SimulatedController::CurrentLimit() {
  std::lock_guard lock(m_Mutex);
  return m_CurrentLimit;
}

// Counts channels still open after Detach, but not pending ones.
int SimulatedController::OpenChannels() {
  std::lock_guard lock(m_Mutex);
  return static_cast<int>(std::count_if(m_Channels.begin(), m_Channels.end(), [](auto* c) { return c->open; }));
}

int SimulatedController::SensorState() {
  std::lock_guard lock(m_Mutex);
  CatchUp();
  return m_SensorState;
}

int SimulatedController::SwitchState() {
  std::lock_guard lock(m_Mutex);
  CatchUp();
  return m_SwitchState;
}

// --- Event thread ---

void SimulatedController::Run(uint64_t run) {
  Lock lock(m_Mutex);
  auto clock = platform::CurrentClock();
  // Looked at again after each delivery, because the mutex was free while the handler ran.
  while (run == m_RunNumber) {
    if (!m_Events.empty() && !m_Held) {
      Event event = std::move(m_Events.front());
      m_Events.pop_front();
      Deliver(lock, std::move(event));
      continue;
    }
    // Reached when there is nothing to deliver now; wakes WaitForEvents, which checks for itself
    // whether the queue is really empty.
    m_Idle.notify_all();
    // Read again each round, because another clock may have been installed meanwhile.
    clock = platform::CurrentClock();
    Advance(clock->Now());
    // Advance may just have queued an event, which is delivered before any wait.
    if (!m_Events.empty() && !m_Held) continue;
    // Cleared with the mutex held, so a command that comes after the planning below sets it again
    // and the wait ends. Clearing it after the wait would lose such a command.
    m_Changed = false;
    // While events are held the motion waits at the first of them: nothing happens until released.
    auto next = m_Events.empty() ? NextHappening() : std::nullopt;
    auto deadline = next ? next->time : clock->Now() + kIdleWait;
    platform::WaitUntil(m_Wake, lock, deadline,
                        [&] { return run != m_RunNumber || m_Changed || (!m_Events.empty() && !m_Held); });
  }
}

// Runs one handler on the event thread. The mutex is held on entry and on return, but not during
// the handler.
void SimulatedController::Deliver(Lock& lock, Event event) {
  auto* c = event.channel;
  // The set is searched before the pointer is read, since a deleted channel must not be touched.
  if (!m_Channels.count(c) || !c->open) return;
  // Keeps Advance from moving the motor and makes CloseLocked wait until the handler has returned.
  m_Delivering = c;
  auto onStopped = c->onStopped;
  auto onPosition = c->onPosition;
  auto onState = c->onState;
  auto onError = c->onError;
  // Handlers may call the C interface, which takes this same mutex.
  lock.unlock();
  switch (event.kind) {
    case Event::Stopped:
      if (onStopped) onStopped(c, c->stoppedContext);
      break;
    case Event::PositionChange:
      if (onPosition) onPosition(c, c->positionContext, event.value);
      break;
    case Event::StateChange:
      if (onState) onState(c, c->stateContext, static_cast<int>(event.value));
      break;
    case Event::Error:
      if (onError) onError(c, c->errorContext, event.code, event.text.c_str());
      break;
  }
  // The handler may have deleted its own channel, so c is not read from here on.
  lock.lock();
  m_Delivering = nullptr;
  m_Idle.notify_all();
}

// --- Motion ---

void SimulatedController::CatchUp() {
  if (!OnOwnThread()) Advance(platform::CurrentClock()->Now());
}

// True only when position will change with time. The test for a velocity above 0 also protects the
// division in NextHappening.
bool SimulatedController::MotorRuns() const {
  return m_Attached && m_Engaged && m_Velocity > 0 && m_Position != m_Target && OpenWithRole(kStepper) != nullptr;
}

// Finds the earliest thing the present motion will cause, without changing anything. From 0 to
// 2000 at velocity 1000, with the sensor window [1000, 1020), arrival is due after 2 s, the
// sensor's rise after 1 s and its fall after 1.02 s; with an interval of 100 ms, ticks come
// between, the first at position 100.
std::optional<SimulatedController::Next> SimulatedController::NextHappening() const {
  if (!MotorRuns()) return std::nullopt;
  const double dir = m_Target > m_Position ? 1 : -1;
  auto timeAt = [&](double p) { return m_MotionTime + Seconds(std::abs(p - m_Position) / m_Velocity); };
  auto reachable = [&](double p) {
    return dir > 0 ? (p >= m_Position && p <= m_Target) : (p <= m_Position && p >= m_Target);
  };
  // Moving down, a boundary of a window [lo, hi) is crossed only once the motor goes below it.
  auto crossedGoingDown = [&](double p) { return p <= m_Position && p > m_Target; };

  Next best{timeAt(m_Target), Happening::Arrival, m_Target};
  auto consider = [&](Happening what, double p) {
    if (!reachable(p)) return;
    auto t = timeAt(p);
    // At equal times the lower Happening value goes first, so the order of that enum decides.
    if (t < best.time || (t == best.time && what < best.what)) best = {t, what, p};
  };
  if (m_Config.sensorPresent) {
    const double lo = m_Config.sensorPosition, hi = lo + m_Config.sensorWidth;
    // The sensor sees its mark on [lo, hi); its state is kept, so an edge is the next boundary
    // that changes it in the direction of travel.
    if (dir > 0)
      consider(Happening::Sensor, m_SensorState ? hi : lo);
    else if (crossedGoingDown(m_SensorState ? lo : hi))
      consider(Happening::Sensor, m_SensorState ? lo : hi);
  }
  // A tripped switch is not considered again until ResetLimitSwitch, and only the limit ahead of
  // the motor counts.
  if (m_SwitchState == 1) consider(Happening::Switch, dir > 0 ? m_Config.limitHigh : m_Config.limitLow);
  // A tick due at the same moment as another happening gives way to it.
  if (m_NextTick >= m_MotionTime && m_NextTick < best.time) {
    best = {m_NextTick, Happening::Tick, m_Position + dir * m_Velocity * ToSeconds(m_NextTick - m_MotionTime)};
  }
  return best;
}

// The motion stops at each event until that event has been delivered, so that what a handler
// commands takes effect at the event's moment whichever thread noticed the event first.
void SimulatedController::Advance(Duration now) {
  // Time stands still for the motor while an event waits or is handled. If an event of 1.0 s is
  // delivered at 1.2 s, a new target set by its handler starts from 1.0 s and the next Advance
  // makes up the 0.2 s.
  if (!m_Events.empty() || m_Delivering != nullptr) return;
  if (now < m_MotionTime) {
    // A test installed another clock: carry the motion over to its time scale.
    m_NextTick += now - m_MotionTime;
    m_MotionTime = now;
  }
  // Goes on through happenings that queue nothing, such as a sensor edge with no sensor channel
  // open, until one queues an event or now is reached.
  while (true) {
    auto next = NextHappening();
    if (!next) {
      // Idle time must not count as travel, or the next move would start with a jump.
      m_MotionTime = now;
      return;
    }
    if (next->time > now) {
      const double dir = m_Target > m_Position ? 1 : -1;
      double p = m_Position + dir * m_Velocity * ToSeconds(now - m_MotionTime);
      // Rounding in the product could carry the motor past its target, so the result is limited to
      // it. At velocity 1000, 0.25 s adds 250 steps.
      m_Position = dir > 0 ? std::min(p, m_Target) : std::max(p, m_Target);
      m_MotionTime = now;
      return;
    }
    m_Position = next->position;
    m_MotionTime = next->time;
    bool queued = false;
    switch (next->what) {
      case Happening::Arrival:
        m_Position = m_Target;
        QueueStop();
        queued = true;
        break;
      case Happening::Sensor:
        // Changes even when no channel listens, so one opened later reads the right state.
        m_SensorState = !m_SensorState;
        queued = QueueState(kSensor, m_SensorState);
        break;
      case Happening::Switch:
        m_SwitchState = 0;
        queued = QueueState(kSwitch, 0);
        break;
      case Happening::Tick:
        // Counted from the tick that was due, not from now, so late processing does not stretch
        // the interval.
        m_NextTick += std::chrono::duration_cast<Duration>(
            std::chrono::duration<double, std::milli>(m_Config.positionIntervalMs));
        if (auto* stepper = OpenWithRole(kStepper)) {
          m_Events.emplace_back(Event::PositionChange, stepper, m_Position + m_Offset);
          queued = true;
        }
        break;
    }
    // Leaves the motor at the event's moment; the rest of the time is caught up after delivery.
    if (queued) {
      m_Wake.notify_all();
      return;
    }
  }
}

// Called after every command that may start or end a motion.
void SimulatedController::AfterMotionChange(bool ranBefore) {
  bool runs = MotorRuns();
  // Ticks are counted from the start of a motion. A new target or speed during a motion keeps
  // their rhythm.
  if (runs && !ranBefore) {
    m_NextTick = m_MotionTime + std::chrono::duration_cast<Duration>(
                                    std::chrono::duration<double, std::milli>(m_Config.positionIntervalMs));
  }
  // A motion cut short by releasing the motor, by velocity 0 or by a target equal to the position
  // ends with the same events as an arrival.
  if (ranBefore && !runs) QueueStop();
  m_Changed = true;
  m_Wake.notify_all();
}

void SimulatedController::QueueStop() {
  auto* stepper = OpenWithRole(kStepper);
  if (!stepper || !m_Attached) return;
  Event stopped{Event::Stopped, stepper};
  // The position is taken now and put on the channel's scale, so a later offset does not alter an
  // event already queued.
  Event position{Event::PositionChange, stepper, m_Position + m_Offset};
  if (m_Config.stopOrder == StopOrder::PositionFirst) {
    m_Events.push_back(position);
    m_Events.push_back(stopped);
  } else {
    m_Events.push_back(stopped);
    m_Events.push_back(position);
  }
}

// Tells Advance whether an event was queued and the motion has to pause for it; without an open
// channel in this role it returns false.
bool SimulatedController::QueueState(int role, int state) {
  auto* channel = OpenWithRole(role);
  if (!channel) return false;
  m_Events.emplace_back(Event::StateChange, channel, static_cast<double>(state));
  return true;
}

// --- Channels ---

int SimulatedController::Check(PhidgetChannel* channel, std::optional<ChannelClass> cls) const {
  // Looks the pointer up without reading it, so an unknown or already deleted handle gets an error
  // code.
  if (channel == nullptr || !m_Channels.count(channel)) return PHIDGET_ERR_INVALID_ARG;
  if (cls && channel->cls != *cls) return PHIDGET_ERR_WRONG_CLASS;
  return PHIDGET_OK;
}

int SimulatedController::CheckOpen(PhidgetChannel* channel, ChannelClass cls) const {
  // Passing on any non-zero code this way relies on PHIDGET_OK being 0.
  if (int rc = Check(channel, cls)) return rc;
  if (!channel->open || !m_Attached) return PHIDGET_ERR_NOT_ATTACHED;
  return PHIDGET_OK;
}

PhidgetChannel* SimulatedController::OpenWithRole(int role) const {
  for (auto* channel : m_Channels) {
    if (channel->open && channel->role == role) return channel;
  }
  return nullptr;
}

// Picks the device that a channel's port, number and class lead to, or kNoRole when it does not
// exist or is taken. It only chooses; the caller must attach before giving up the mutex, or
// another channel could get the same role.
int SimulatedController::MatchRole(const PhidgetChannel& c) const {
  if (!m_Attached) return kNoRole;
  auto freeRole = [&](int role) { return OpenWithRole(role) == nullptr ? role : kNoRole; };
  const bool anyChannel = c.channel == -1 || c.channel == 0;
  if (m_Config.board == Board::Single) {
    if (c.isHubPortDevice || c.hubPort != -1) return kNoRole;
    if (c.cls == ChannelClass::Stepper) return anyChannel ? freeRole(kStepper) : kNoRole;
    // Input 0 becomes kSensor, 1 becomes kSwitch and 5 becomes 15.
    auto inputRole = [](int n) { return n == 0 ? kSensor : n == 1 ? kSwitch : kSpareInput + n; };
    if (c.channel >= 0) return c.channel < kSingleBoardInputs ? freeRole(inputRole(c.channel)) : kNoRole;
    // With no number set, the first free input is taken, beginning with the sensor.
    for (int n = 0; n < kSingleBoardInputs; ++n) {
      if (freeRole(inputRole(n)) != kNoRole) return inputRole(n);
    }
    return kNoRole;
  }
  if (m_Config.board == Board::Hub) {
    if (!anyChannel) return kNoRole;
    if (c.cls == ChannelClass::Stepper) {
      return (!c.isHubPortDevice && (c.hubPort == -1 || c.hubPort == kStepper)) ? freeRole(kStepper) : kNoRole;
    }
    // Every input of the hub board sits directly on a hub port, so a channel not marked that way
    // finds none.
    if (!c.isHubPortDevice) return kNoRole;
    if (c.hubPort >= kSwitch && c.hubPort <= kTypeSwitch2) return freeRole(c.hubPort);
    if (c.hubPort == -1) {
      // With port 1 already open, an input that names no port gets port 2.
      for (int port = kSwitch; port <= kTypeSwitch2; ++port) {
        if (freeRole(port) != kNoRole) return port;
      }
    }
  }
  return kNoRole;
}

// The type switches come from the config and do not change with motion. Spare inputs read 0.
int SimulatedController::StateOf(int role) const {
  switch (role) {
    case kSensor:
      return m_SensorState;
    case kSwitch:
      return m_SwitchState;
    case kTypeSwitch1:
      return m_Config.typeSwitch1;
    case kTypeSwitch2:
      return m_Config.typeSwitch2;
    default:
      return 0;
  }
}

int SimulatedController::TakeFailure(const char* call) {
  std::lock_guard lock(m_Mutex);
  auto it = m_Failures.find(call);
  // No plan, or one already used up, lets the call proceed.
  if (it == m_Failures.end() || it->second.empty()) return PHIDGET_OK;
  int code = it->second.front();
  it->second.pop_front();
  return code;
}

int SimulatedController::Create(ChannelClass cls, PhidgetChannel** out) {
  if (out == nullptr) return PHIDGET_ERR_INVALID_ARG;
  std::lock_guard lock(m_Mutex);
  try {
    // The thread comes before the channel, so a failed start leaves nothing to undo. The exception
    // becomes a code because it must not pass through the C interface.
    StartThreadLocked();
  } catch (const std::system_error&) {
    return PHIDGET_ERR_FAILED;
  }
  auto* channel = new PhidgetChannel{};
  channel->cls = cls;
  m_Channels.insert(channel);
  *out = channel;
  return PHIDGET_OK;
}

int SimulatedController::Delete(PhidgetChannel** channel, ChannelClass cls) {
  if (channel == nullptr) return PHIDGET_ERR_INVALID_ARG;
  Lock lock(m_Mutex);
  if (int rc = Check(*channel, cls)) return rc;
  // May release the mutex while a handler of this channel finishes, so the channel is removed from
  // the set only afterwards.
  CloseLocked(lock, *channel);
  m_Channels.erase(*channel);
  delete *channel;
  *channel = nullptr;
  // The last user is done. A handler that deleted it leaves the thread to the next last delete (or
  // the process's end): a thread cannot wait for its own end.
  if (m_Channels.empty() && m_Thread.joinable() && !OnOwnThread()) StopThread(lock);
  return PHIDGET_OK;
}

int SimulatedController::SetHubPortDevice(PhidgetChannel* channel, int value) {
  std::lock_guard lock(m_Mutex);
  if (int rc = Check(channel, std::nullopt)) return rc;
  // The address is used when the channel attaches, so it is fixed from opening until closing.
  if (channel->open || channel->pending) return PHIDGET_ERR_BUSY;
  channel->isHubPortDevice = value != 0;
  return PHIDGET_OK;
}

int SimulatedController::SetHubPort(PhidgetChannel* channel, int value) {
  std::lock_guard lock(m_Mutex);
  if (int rc = Check(channel, std::nullopt)) return rc;
  if (channel->open || channel->pending) return PHIDGET_ERR_BUSY;
  if (value < -1) return PHIDGET_ERR_INVALID_ARG;
  channel->hubPort = value;
  return PHIDGET_OK;
}

int SimulatedController::SetChannel(PhidgetChannel* channel, int value) {
  std::lock_guard lock(m_Mutex);
  if (int rc = Check(channel, std::nullopt)) return rc;
  if (channel->open || channel->pending) return PHIDGET_ERR_BUSY;
  if (value < -1) return PHIDGET_ERR_INVALID_ARG;
  channel->channel = value;
  return PHIDGET_OK;
}

int SimulatedController::Open(PhidgetChannel* channel, uint32_t timeoutMs) {
  Lock lock(m_Mutex);
  if (int rc = Check(channel, std::nullopt)) return rc;
  if (channel->open || channel->pending) return PHIDGET_ERR_BUSY;
  int role = MatchRole(*channel);
  if (role == kNoRole) {
    // Nothing to attach to: the caller waits its whole time-out, as it would for a real board.
    lock.unlock();
    platform::SleepFor(std::chrono::milliseconds(timeoutMs));
    lock.lock();
    // The mutex was free during the sleep, so another thread may have deleted or opened the
    // channel.
    if (!m_Channels.count(channel) || channel->open || channel->pending) return PHIDGET_ERR_INVALID_ARG;
    // The second and last try: a board may have been configured or a role freed during the sleep.
    role = MatchRole(*channel);
    if (role == kNoRole) return PHIDGET_ERR_TIMEOUT;
  }
  AttachLocked(channel, role);
  return PHIDGET_OK;
}

int SimulatedController::OpenWithoutWaiting(PhidgetChannel* channel) {
  std::lock_guard lock(m_Mutex);
  if (int rc = Check(channel, std::nullopt)) return rc;
  if (channel->open || channel->pending) return PHIDGET_ERR_BUSY;
  // Does not even look for the device; GetAttached does that.
  channel->pending = true;
  return PHIDGET_OK;
}

int SimulatedController::GetAttached(PhidgetChannel* channel, int* attached) {
  if (attached == nullptr) return PHIDGET_ERR_INVALID_ARG;
  std::lock_guard lock(m_Mutex);
  if (int rc = Check(channel, std::nullopt)) return rc;
  // A channel that waits attaches as soon as its device is there and free; here, when it is asked.
  if (channel->pending) {
    const int role = MatchRole(*channel);
    if (role != kNoRole) AttachLocked(channel, role);
  }
  *attached = channel->open && m_Attached ? 1 : 0;
  return PHIDGET_OK;
}

void SimulatedController::AttachLocked(PhidgetChannel* channel, int role) {
  // Time up to now belongs to the state before this channel, so it is settled before any of that
  // changes.
  CatchUp();
  channel->open = true;
  channel->pending = false;
  channel->role = role;
  if (role == kStepper) {
    // A freshly opened stepper starts disengaged, on its own position scale.
    m_Engaged = false;
    m_Offset = 0;
    // The motor stays where it is, and engaging it does not resume an earlier move.
    m_Target = m_Position;
    m_Velocity = kDefaultVelocity;
  }
}

int SimulatedController::Close(PhidgetChannel* channel) {
  Lock lock(m_Mutex);
  if (int rc = Check(channel, std::nullopt)) return rc;
  CloseLocked(lock, channel);
  return PHIDGET_OK;
}

// Also used for channels that are not open, where it just ends the waiting. It may release the
// mutex until a running handler is done. On the event thread it skips that wait, as a handler that
// closes its own channel would wait for itself.
void SimulatedController::CloseLocked(Lock& lock, PhidgetChannel* channel) {
  channel->pending = false;  // a channel that waits for its device gives up
  if (!channel->open) return;
  CatchUp();
  if (channel->role == kStepper) {
    m_Engaged = false;  // releasing the stepper releases the motor
    m_Target = m_Position;
  }
  channel->open = false;
  channel->role = kNoRole;
  // Drops the channel's queued events too, so closing a moving stepper sends no stopped event.
  std::erase_if(m_Events, [channel](const Event& e) { return e.channel == channel; });
  // No handler of a closed channel may run once close returns (its context may be freed next).
  if (!OnOwnThread()) m_Idle.wait(lock, [&] { return m_Delivering != channel; });
  m_Changed = true;
  m_Wake.notify_all();
}

// Handlers can be set before the channel is opened, and a null handler means its events are passed
// over.
int SimulatedController::SetErrorHandler(PhidgetChannel* channel, Phidget_OnErrorCallback handler, void* context) {
  std::lock_guard lock(m_Mutex);
  if (int rc = Check(channel, std::nullopt)) return rc;
  channel->onError = handler;
  channel->errorContext = context;
  return PHIDGET_OK;
}

int SimulatedController::SetStoppedHandler(PhidgetChannel* channel, PhidgetStepper_OnStoppedCallback handler,
                                           void* context) {
  std::lock_guard lock(m_Mutex);
  if (int rc = Check(channel, ChannelClass::Stepper)) return rc;
  channel->onStopped = handler;
  channel->stoppedContext = context;
  return PHIDGET_OK;
}

int SimulatedController::SetPositionHandler(PhidgetChannel* channel, PhidgetStepper_OnPositionChangeCallback handler,
                                            void* context) {
  std::lock_guard lock(m_Mutex);
  if (int rc = Check(channel, ChannelClass::Stepper)) return rc;
  channel->onPosition = handler;
  channel->positionContext = context;
  return PHIDGET_OK;
}

int SimulatedController::SetStateHandler(PhidgetChannel* channel, PhidgetDigitalInput_OnStateChangeCallback handler,
                                         void* context) {
  std::lock_guard lock(m_Mutex);
  if (int rc = Check(channel, ChannelClass::DigitalInput)) return rc;
  channel->onState = handler;
  channel->stateContext = context;
  return PHIDGET_OK;
}

int SimulatedController::SetCurrentLimit(PhidgetChannel* channel, double amperes) {
  std::lock_guard lock(m_Mutex);
  if (int rc = CheckOpen(channel, ChannelClass::Stepper)) return rc;
  if (!std::isfinite(amperes) || amperes < 0) return PHIDGET_ERR_INVALID_ARG;
  // Only stored and reported; the motion does not depend on it.
  m_CurrentLimit = amperes;
  return PHIDGET_OK;
}

int SimulatedController::SetEngaged(PhidgetChannel* channel, bool engaged) {
  std::lock_guard lock(m_Mutex);
  if (int rc = CheckOpen(channel, ChannelClass::Stepper)) return rc;
  // This order matters in each command that affects motion: settle the travel so far under the old
  // setting, note whether the motor ran, change the setting, then let AfterMotionChange compare.
  CatchUp();
  bool ran = MotorRuns();
  m_Engaged = engaged;
  AfterMotionChange(ran);
  return PHIDGET_OK;
}

int SimulatedController::SetVelocityLimit(PhidgetChannel* channel, double velocity) {
  std::lock_guard lock(m_Mutex);
  if (int rc = CheckOpen(channel, ChannelClass::Stepper)) return rc;
  // Velocity 0 is accepted and ends a motion with its stop events.
  if (!std::isfinite(velocity) || velocity < 0) return PHIDGET_ERR_INVALID_ARG;
  CatchUp();
  bool ran = MotorRuns();
  m_Velocity = velocity;
  if (m_BlindAtVelocity >= 0 && velocity == m_BlindAtVelocity) SetSensorPresentLocked(false);
  AfterMotionChange(ran);
  return PHIDGET_OK;
}

int SimulatedController::SetTargetPosition(PhidgetChannel* channel, double position) {
  std::lock_guard lock(m_Mutex);
  if (int rc = CheckOpen(channel, ChannelClass::Stepper)) return rc;
  if (!std::isfinite(position)) return PHIDGET_ERR_INVALID_ARG;
  CatchUp();
  bool ran = MotorRuns();
  // Commands use the channel's scale and the motor its own: with an offset of 100, a position of
  // 600 becomes the target 500.
  m_Target = position - m_Offset;
  // A move of no length still ends with its stop, so a caller waiting for it is not left hanging.
  if (!ran && m_Engaged && m_Velocity > 0 && m_Target == m_Position) QueueStop();
  AfterMotionChange(ran);
  return PHIDGET_OK;
}

int SimulatedController::GetPosition(PhidgetChannel* channel, double* position) {
  std::lock_guard lock(m_Mutex);
  if (position == nullptr) return PHIDGET_ERR_INVALID_ARG;
  if (int rc = CheckOpen(channel, ChannelClass::Stepper)) return rc;
  CatchUp();
  *position = m_Position + m_Offset;
  return PHIDGET_OK;
}

int SimulatedController::GetIsMoving(PhidgetChannel* channel, int* moving) {
  std::lock_guard lock(m_Mutex);
  if (moving == nullptr) return PHIDGET_ERR_INVALID_ARG;
  if (int rc = CheckOpen(channel, ChannelClass::Stepper)) return rc;
  CatchUp();
  *moving = MotorRuns() ? 1 : 0;
  return PHIDGET_OK;
}

// Shifts the channel's scale without moving the motor. At raw position 1500 with no offset yet,
// adding -1500 makes the position read 0. The raw target stays, so a move under way ends at the
// same place.
int SimulatedController::AddPositionOffset(PhidgetChannel* channel, double offset) {
  std::lock_guard lock(m_Mutex);
  if (int rc = CheckOpen(channel, ChannelClass::Stepper)) return rc;
  if (!std::isfinite(offset)) return PHIDGET_ERR_INVALID_ARG;
  m_Offset += offset;
  return PHIDGET_OK;
}

int SimulatedController::GetState(PhidgetChannel* channel, int* state) {
  std::lock_guard lock(m_Mutex);
  if (state == nullptr) return PHIDGET_ERR_INVALID_ARG;
  if (int rc = CheckOpen(channel, ChannelClass::DigitalInput)) return rc;
  // Lets a query notice an edge that the event thread has not reached yet, so the state read is
  // not out of date.
  CatchUp();
  *state = StateOf(channel->role);
  return PHIDGET_OK;
}

}  // namespace phidget22sim
