#include "phidget22/SimulatedController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// One channel handle of the C interface.
struct PhidgetChannel {
  phidget22sim::ChannelClass cls;
  bool isHubPortDevice = false;
  int hubPort = -1;
  int channel = -1;
  bool open = false;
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
  kSpareInput = 10,
};
constexpr int kSingleBoardInputs = 8;
constexpr double kDefaultVelocity = 1000;
constexpr double kMinSensorWidth = 1;
constexpr auto kIdleWait = std::chrono::hours(1);

using Duration = platform::Clock::Duration;

Duration Seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }
double ToSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

SimulatedController& SimulatedController::Instance() {
  static SimulatedController controller;
  return controller;
}

// Taking the clock first makes it outlive the controller at exit, whose thread reads it to the end.
SimulatedController::SimulatedController() : clockKeepAlive_(platform::CurrentClock()) {
  std::string error;
  auto config = ConfigFromEnvironment(&error);
  if (!config) {
    std::fprintf(stderr, "%s: %s; no board simulated\n", kSimEnvironmentVariable, error.c_str());
    config = SimConfig{};
  }
  if (config->clockSpeed != 1) platform::SetClock(std::make_shared<platform::ScaledClock>(config->clockSpeed));
  Configure(*config);
  thread_ = std::thread([this] { Run(); });
  threadId_ = thread_.get_id();
}

SimulatedController::~SimulatedController() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (auto* channel : channels_) delete channel;
}

// --- Control ---

bool SimulatedController::Configure(const SimConfig& config) {
  std::lock_guard lock(mutex_);
  for (auto* channel : channels_) {
    if (channel->open) return false;
  }
  config_ = config;
  config_.sensorWidth = std::max(config_.sensorWidth, kMinSensorWidth);
  blindAtVelocity_ = -1;
  attached_ = config_.board != Board::None;
  position_ = target_ = config_.startPosition;
  velocity_ = kDefaultVelocity;
  offset_ = 0;
  currentLimit_ = 0;
  engaged_ = false;
  motionTime_ = platform::CurrentClock()->Now();
  sensorState_ = config_.sensorPresent && position_ >= config_.sensorPosition &&
                 position_ < config_.sensorPosition + config_.sensorWidth;
  switchState_ = (position_ >= config_.limitLow && position_ <= config_.limitHigh) ? 1 : 0;
  failures_.clear();
  events_.clear();
  held_ = false;
  changed_ = true;
  wake_.notify_all();
  return true;
}

SimConfig SimulatedController::Config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

void SimulatedController::CloseAllChannels() {
  Lock lock(mutex_);
  for (auto* channel : channels_) CloseLocked(lock, channel);
}

void SimulatedController::InjectFailure(const std::string& call, int code, int times, int skip) {
  std::lock_guard lock(mutex_);
  auto& planned = failures_[call];
  for (int i = 0; i < skip; ++i) planned.push_back(PHIDGET_OK);
  for (int i = 0; i < times; ++i) planned.push_back(code);
}

void SimulatedController::ClearFailures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void SimulatedController::Detach() {
  std::lock_guard lock(mutex_);
  CatchUp();
  attached_ = false;
  target_ = position_;
  events_.clear();
  changed_ = true;
  wake_.notify_all();
}

void SimulatedController::SetSensorPresent(bool present) {
  std::lock_guard lock(mutex_);
  SetSensorPresentLocked(present);
}

void SimulatedController::BlindSensorAtVelocity(double velocity) {
  std::lock_guard lock(mutex_);
  blindAtVelocity_ = velocity;
}

void SimulatedController::SetSensorPresentLocked(bool present) {
  CatchUp();
  config_.sensorPresent = present;
  const int state =
      present && position_ >= config_.sensorPosition && position_ < config_.sensorPosition + config_.sensorWidth;
  if (state != sensorState_) {
    sensorState_ = state;
    if (attached_) QueueState(kSensor, state);
  }
  changed_ = true;
  wake_.notify_all();
}

void SimulatedController::TripLimitSwitch() {
  std::lock_guard lock(mutex_);
  CatchUp();
  if (switchState_ == 0) return;
  switchState_ = 0;
  if (attached_) QueueState(kSwitch, 0);
  wake_.notify_all();
}

void SimulatedController::ResetLimitSwitch() {
  std::lock_guard lock(mutex_);
  CatchUp();
  if (switchState_ == 1) return;
  switchState_ = 1;
  if (attached_) QueueState(kSwitch, 1);
  wake_.notify_all();
}

void SimulatedController::RaiseError(int code, const std::string& description) {
  std::lock_guard lock(mutex_);
  if (!attached_) return;
  for (auto* channel : channels_) {
    if (channel->open && channel->onError) events_.emplace_back(Event::Error, channel, 0, code, description);
  }
  wake_.notify_all();
}

void SimulatedController::HoldEvents(bool hold) {
  std::lock_guard lock(mutex_);
  held_ = hold;
  changed_ = true;
  wake_.notify_all();
}

void SimulatedController::WaitForEvents() {
  Lock lock(mutex_);
  idle_.wait(lock, [this] { return events_.empty() && delivering_ == nullptr; });
}

// --- Observation ---

double SimulatedController::RawPosition() {
  std::lock_guard lock(mutex_);
  CatchUp();
  return position_;
}

double SimulatedController::Position() {
  std::lock_guard lock(mutex_);
  CatchUp();
  return position_ + offset_;
}

double SimulatedController::RawTarget() {
  std::lock_guard lock(mutex_);
  return target_;
}

bool SimulatedController::Moving() {
  std::lock_guard lock(mutex_);
  CatchUp();
  return MotorRuns();
}

bool SimulatedController::Engaged() {
  std::lock_guard lock(mutex_);
  return engaged_;
}

double SimulatedController::VelocityLimit() {
  std::lock_guard lock(mutex_);
  return velocity_;
}

double SimulatedController::CurrentLimit() {
  std::lock_guard lock(mutex_);
  return currentLimit_;
}

int SimulatedController::OpenChannels() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(channels_.begin(), channels_.end(), [](auto* c) { return c->open; }));
}

int SimulatedController::SensorState() {
  std::lock_guard lock(mutex_);
  CatchUp();
  return sensorState_;
}

int SimulatedController::SwitchState() {
  std::lock_guard lock(mutex_);
  CatchUp();
  return switchState_;
}

// --- Event thread ---

void SimulatedController::Run() {
  Lock lock(mutex_);
  auto clock = platform::CurrentClock();
  while (!quit_) {
    if (!events_.empty() && !held_) {
      Event event = std::move(events_.front());
      events_.pop_front();
      Deliver(lock, std::move(event));
      continue;
    }
    idle_.notify_all();
    clock = platform::CurrentClock();
    Advance(clock->Now());
    if (!events_.empty() && !held_) continue;
    changed_ = false;
    // While events are held the motion waits at the first of them: nothing happens until released.
    auto next = events_.empty() ? NextHappening() : std::nullopt;
    auto deadline = next ? next->time : clock->Now() + kIdleWait;
    platform::WaitUntil(wake_, lock, deadline, [this] { return quit_ || changed_ || (!events_.empty() && !held_); });
  }
}

void SimulatedController::Deliver(Lock& lock, Event event) {
  auto* c = event.channel;
  if (!channels_.count(c) || !c->open) return;
  delivering_ = c;
  auto onStopped = c->onStopped;
  auto onPosition = c->onPosition;
  auto onState = c->onState;
  auto onError = c->onError;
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
  lock.lock();
  delivering_ = nullptr;
  idle_.notify_all();
}

// --- Motion ---

void SimulatedController::CatchUp() {
  if (!OnOwnThread()) Advance(platform::CurrentClock()->Now());
}

bool SimulatedController::MotorRuns() const {
  return attached_ && engaged_ && velocity_ > 0 && position_ != target_ && OpenWithRole(kStepper) != nullptr;
}

std::optional<SimulatedController::Next> SimulatedController::NextHappening() const {
  if (!MotorRuns()) return std::nullopt;
  const double dir = target_ > position_ ? 1 : -1;
  auto timeAt = [&](double p) { return motionTime_ + Seconds(std::abs(p - position_) / velocity_); };
  auto reachable = [&](double p) {
    return dir > 0 ? (p >= position_ && p <= target_) : (p <= position_ && p >= target_);
  };
  // Moving down, a boundary of a window [lo, hi) is crossed only once the motor goes below it.
  auto crossedGoingDown = [&](double p) { return p <= position_ && p > target_; };

  Next best{timeAt(target_), Happening::Arrival, target_};
  auto consider = [&](Happening what, double p) {
    if (!reachable(p)) return;
    auto t = timeAt(p);
    if (t < best.time || (t == best.time && what < best.what)) best = {t, what, p};
  };
  if (config_.sensorPresent) {
    const double lo = config_.sensorPosition, hi = lo + config_.sensorWidth;
    // The sensor sees its mark on [lo, hi); its state is kept, so an edge is the next boundary
    // that changes it in the direction of travel.
    if (dir > 0)
      consider(Happening::Sensor, sensorState_ ? hi : lo);
    else if (crossedGoingDown(sensorState_ ? lo : hi))
      consider(Happening::Sensor, sensorState_ ? lo : hi);
  }
  if (switchState_ == 1) consider(Happening::Switch, dir > 0 ? config_.limitHigh : config_.limitLow);
  if (nextTick_ >= motionTime_ && nextTick_ < best.time) {
    best = {nextTick_, Happening::Tick, position_ + dir * velocity_ * ToSeconds(nextTick_ - motionTime_)};
  }
  return best;
}

// The motion stops at each event until that event has been delivered, so that what a handler
// commands takes effect at the event's moment whichever thread noticed the event first.
void SimulatedController::Advance(Duration now) {
  if (!events_.empty() || delivering_ != nullptr) return;
  if (now < motionTime_) {
    // A test installed another clock: carry the motion over to its time scale.
    nextTick_ += now - motionTime_;
    motionTime_ = now;
  }
  while (true) {
    auto next = NextHappening();
    if (!next) {
      motionTime_ = now;
      return;
    }
    if (next->time > now) {
      const double dir = target_ > position_ ? 1 : -1;
      double p = position_ + dir * velocity_ * ToSeconds(now - motionTime_);
      position_ = dir > 0 ? std::min(p, target_) : std::max(p, target_);
      motionTime_ = now;
      return;
    }
    position_ = next->position;
    motionTime_ = next->time;
    bool queued = false;
    switch (next->what) {
      case Happening::Arrival:
        position_ = target_;
        QueueStop();
        queued = true;
        break;
      case Happening::Sensor:
        sensorState_ = !sensorState_;
        queued = QueueState(kSensor, sensorState_);
        break;
      case Happening::Switch:
        switchState_ = 0;
        queued = QueueState(kSwitch, 0);
        break;
      case Happening::Tick:
        nextTick_ +=
            std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(config_.positionIntervalMs));
        if (auto* stepper = OpenWithRole(kStepper)) {
          events_.emplace_back(Event::PositionChange, stepper, position_ + offset_);
          queued = true;
        }
        break;
    }
    if (queued) {
      wake_.notify_all();
      return;
    }
  }
}

// Called after every command that may start or end a motion.
void SimulatedController::AfterMotionChange(bool ranBefore) {
  bool runs = MotorRuns();
  if (runs && !ranBefore) {
    nextTick_ = motionTime_ + std::chrono::duration_cast<Duration>(
                                  std::chrono::duration<double, std::milli>(config_.positionIntervalMs));
  }
  if (ranBefore && !runs) QueueStop();
  changed_ = true;
  wake_.notify_all();
}

void SimulatedController::QueueStop() {
  auto* stepper = OpenWithRole(kStepper);
  if (!stepper || !attached_) return;
  Event stopped{Event::Stopped, stepper};
  Event position{Event::PositionChange, stepper, position_ + offset_};
  if (config_.stopOrder == StopOrder::PositionFirst) {
    events_.push_back(position);
    events_.push_back(stopped);
  } else {
    events_.push_back(stopped);
    events_.push_back(position);
  }
}

bool SimulatedController::QueueState(int role, int state) {
  auto* channel = OpenWithRole(role);
  if (!channel) return false;
  events_.emplace_back(Event::StateChange, channel, static_cast<double>(state));
  return true;
}

// --- Channels ---

int SimulatedController::Check(PhidgetChannel* channel, std::optional<ChannelClass> cls) const {
  if (channel == nullptr || !channels_.count(channel)) return PHIDGET_ERR_INVALID_ARG;
  if (cls && channel->cls != *cls) return PHIDGET_ERR_WRONG_CLASS;
  return PHIDGET_OK;
}

int SimulatedController::CheckOpen(PhidgetChannel* channel, ChannelClass cls) const {
  if (int rc = Check(channel, cls)) return rc;
  if (!channel->open || !attached_) return PHIDGET_ERR_NOT_ATTACHED;
  return PHIDGET_OK;
}

PhidgetChannel* SimulatedController::OpenWithRole(int role) const {
  for (auto* channel : channels_) {
    if (channel->open && channel->role == role) return channel;
  }
  return nullptr;
}

int SimulatedController::MatchRole(const PhidgetChannel& c) const {
  if (!attached_) return kNoRole;
  auto freeRole = [&](int role) { return OpenWithRole(role) == nullptr ? role : kNoRole; };
  const bool anyChannel = c.channel == -1 || c.channel == 0;
  if (config_.board == Board::Single) {
    if (c.isHubPortDevice || c.hubPort != -1) return kNoRole;
    if (c.cls == ChannelClass::Stepper) return anyChannel ? freeRole(kStepper) : kNoRole;
    auto inputRole = [](int n) { return n == 0 ? kSensor : n == 1 ? kSwitch : kSpareInput + n; };
    if (c.channel >= 0) return c.channel < kSingleBoardInputs ? freeRole(inputRole(c.channel)) : kNoRole;
    for (int n = 0; n < kSingleBoardInputs; ++n) {
      if (freeRole(inputRole(n)) != kNoRole) return inputRole(n);
    }
    return kNoRole;
  }
  if (config_.board == Board::Hub) {
    if (!anyChannel) return kNoRole;
    if (c.cls == ChannelClass::Stepper) {
      return (!c.isHubPortDevice && (c.hubPort == -1 || c.hubPort == kStepper)) ? freeRole(kStepper) : kNoRole;
    }
    if (!c.isHubPortDevice) return kNoRole;
    if (c.hubPort >= kSwitch && c.hubPort <= kTypeSwitch2) return freeRole(c.hubPort);
    if (c.hubPort == -1) {
      for (int port = kSwitch; port <= kTypeSwitch2; ++port) {
        if (freeRole(port) != kNoRole) return port;
      }
    }
  }
  return kNoRole;
}

int SimulatedController::StateOf(int role) const {
  switch (role) {
    case kSensor:
      return sensorState_;
    case kSwitch:
      return switchState_;
    case kTypeSwitch1:
      return config_.typeSwitch1;
    case kTypeSwitch2:
      return config_.typeSwitch2;
    default:
      return 0;
  }
}

int SimulatedController::TakeFailure(const char* call) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(call);
  if (it == failures_.end() || it->second.empty()) return PHIDGET_OK;
  int code = it->second.front();
  it->second.pop_front();
  return code;
}

int SimulatedController::Create(ChannelClass cls, PhidgetChannel** out) {
  if (out == nullptr) return PHIDGET_ERR_INVALID_ARG;
  std::lock_guard lock(mutex_);
  auto* channel = new PhidgetChannel{};
  channel->cls = cls;
  channels_.insert(channel);
  *out = channel;
  return PHIDGET_OK;
}

int SimulatedController::Delete(PhidgetChannel** channel, ChannelClass cls) {
  if (channel == nullptr) return PHIDGET_ERR_INVALID_ARG;
  Lock lock(mutex_);
  if (int rc = Check(*channel, cls)) return rc;
  CloseLocked(lock, *channel);
  channels_.erase(*channel);
  delete *channel;
  *channel = nullptr;
  return PHIDGET_OK;
}

int SimulatedController::SetHubPortDevice(PhidgetChannel* channel, int value) {
  std::lock_guard lock(mutex_);
  if (int rc = Check(channel, std::nullopt)) return rc;
  if (channel->open) return PHIDGET_ERR_BUSY;
  channel->isHubPortDevice = value != 0;
  return PHIDGET_OK;
}

int SimulatedController::SetHubPort(PhidgetChannel* channel, int value) {
  std::lock_guard lock(mutex_);
  if (int rc = Check(channel, std::nullopt)) return rc;
  if (channel->open) return PHIDGET_ERR_BUSY;
  if (value < -1) return PHIDGET_ERR_INVALID_ARG;
  channel->hubPort = value;
  return PHIDGET_OK;
}

int SimulatedController::SetChannel(PhidgetChannel* channel, int value) {
  std::lock_guard lock(mutex_);
  if (int rc = Check(channel, std::nullopt)) return rc;
  if (channel->open) return PHIDGET_ERR_BUSY;
  if (value < -1) return PHIDGET_ERR_INVALID_ARG;
  channel->channel = value;
  return PHIDGET_OK;
}

int SimulatedController::Open(PhidgetChannel* channel, uint32_t timeoutMs) {
  Lock lock(mutex_);
  if (int rc = Check(channel, std::nullopt)) return rc;
  if (channel->open) return PHIDGET_ERR_BUSY;
  int role = MatchRole(*channel);
  if (role == kNoRole) {
    // Nothing to attach to: the caller waits its whole time-out, as it would for a real board.
    lock.unlock();
    platform::SleepFor(std::chrono::milliseconds(timeoutMs));
    lock.lock();
    if (!channels_.count(channel) || channel->open) return PHIDGET_ERR_INVALID_ARG;
    role = MatchRole(*channel);
    if (role == kNoRole) return PHIDGET_ERR_TIMEOUT;
  }
  CatchUp();
  channel->open = true;
  channel->role = role;
  if (role == kStepper) {
    // A freshly opened stepper starts disengaged, on its own position scale.
    engaged_ = false;
    offset_ = 0;
    target_ = position_;
    velocity_ = kDefaultVelocity;
  }
  return PHIDGET_OK;
}

int SimulatedController::Close(PhidgetChannel* channel) {
  Lock lock(mutex_);
  if (int rc = Check(channel, std::nullopt)) return rc;
  CloseLocked(lock, channel);
  return PHIDGET_OK;
}

void SimulatedController::CloseLocked(Lock& lock, PhidgetChannel* channel) {
  if (!channel->open) return;
  CatchUp();
  if (channel->role == kStepper) {
    engaged_ = false;  // releasing the stepper releases the motor
    target_ = position_;
  }
  channel->open = false;
  channel->role = kNoRole;
  std::erase_if(events_, [channel](const Event& e) { return e.channel == channel; });
  // No handler of a closed channel may run once close returns (its context may be freed next).
  if (!OnOwnThread()) idle_.wait(lock, [&] { return delivering_ != channel; });
  changed_ = true;
  wake_.notify_all();
}

int SimulatedController::SetErrorHandler(PhidgetChannel* channel, Phidget_OnErrorCallback handler, void* context) {
  std::lock_guard lock(mutex_);
  if (int rc = Check(channel, std::nullopt)) return rc;
  channel->onError = handler;
  channel->errorContext = context;
  return PHIDGET_OK;
}

int SimulatedController::SetStoppedHandler(PhidgetChannel* channel, PhidgetStepper_OnStoppedCallback handler,
                                           void* context) {
  std::lock_guard lock(mutex_);
  if (int rc = Check(channel, ChannelClass::Stepper)) return rc;
  channel->onStopped = handler;
  channel->stoppedContext = context;
  return PHIDGET_OK;
}

int SimulatedController::SetPositionHandler(PhidgetChannel* channel, PhidgetStepper_OnPositionChangeCallback handler,
                                            void* context) {
  std::lock_guard lock(mutex_);
  if (int rc = Check(channel, ChannelClass::Stepper)) return rc;
  channel->onPosition = handler;
  channel->positionContext = context;
  return PHIDGET_OK;
}

int SimulatedController::SetStateHandler(PhidgetChannel* channel, PhidgetDigitalInput_OnStateChangeCallback handler,
                                         void* context) {
  std::lock_guard lock(mutex_);
  if (int rc = Check(channel, ChannelClass::DigitalInput)) return rc;
  channel->onState = handler;
  channel->stateContext = context;
  return PHIDGET_OK;
}

int SimulatedController::SetCurrentLimit(PhidgetChannel* channel, double amperes) {
  std::lock_guard lock(mutex_);
  if (int rc = CheckOpen(channel, ChannelClass::Stepper)) return rc;
  if (!std::isfinite(amperes) || amperes < 0) return PHIDGET_ERR_INVALID_ARG;
  currentLimit_ = amperes;
  return PHIDGET_OK;
}

int SimulatedController::SetEngaged(PhidgetChannel* channel, bool engaged) {
  std::lock_guard lock(mutex_);
  if (int rc = CheckOpen(channel, ChannelClass::Stepper)) return rc;
  CatchUp();
  bool ran = MotorRuns();
  engaged_ = engaged;
  AfterMotionChange(ran);
  return PHIDGET_OK;
}

int SimulatedController::SetVelocityLimit(PhidgetChannel* channel, double velocity) {
  std::lock_guard lock(mutex_);
  if (int rc = CheckOpen(channel, ChannelClass::Stepper)) return rc;
  if (!std::isfinite(velocity) || velocity < 0) return PHIDGET_ERR_INVALID_ARG;
  CatchUp();
  bool ran = MotorRuns();
  velocity_ = velocity;
  if (blindAtVelocity_ >= 0 && velocity == blindAtVelocity_) SetSensorPresentLocked(false);
  AfterMotionChange(ran);
  return PHIDGET_OK;
}

int SimulatedController::SetTargetPosition(PhidgetChannel* channel, double position) {
  std::lock_guard lock(mutex_);
  if (int rc = CheckOpen(channel, ChannelClass::Stepper)) return rc;
  if (!std::isfinite(position)) return PHIDGET_ERR_INVALID_ARG;
  CatchUp();
  bool ran = MotorRuns();
  target_ = position - offset_;
  // A move of no length still ends with its stop, so a caller waiting for it is not left hanging.
  if (!ran && engaged_ && velocity_ > 0 && target_ == position_) QueueStop();
  AfterMotionChange(ran);
  return PHIDGET_OK;
}

int SimulatedController::GetPosition(PhidgetChannel* channel, double* position) {
  std::lock_guard lock(mutex_);
  if (position == nullptr) return PHIDGET_ERR_INVALID_ARG;
  if (int rc = CheckOpen(channel, ChannelClass::Stepper)) return rc;
  CatchUp();
  *position = position_ + offset_;
  return PHIDGET_OK;
}

int SimulatedController::GetIsMoving(PhidgetChannel* channel, int* moving) {
  std::lock_guard lock(mutex_);
  if (moving == nullptr) return PHIDGET_ERR_INVALID_ARG;
  if (int rc = CheckOpen(channel, ChannelClass::Stepper)) return rc;
  CatchUp();
  *moving = MotorRuns() ? 1 : 0;
  return PHIDGET_OK;
}

int SimulatedController::AddPositionOffset(PhidgetChannel* channel, double offset) {
  std::lock_guard lock(mutex_);
  if (int rc = CheckOpen(channel, ChannelClass::Stepper)) return rc;
  if (!std::isfinite(offset)) return PHIDGET_ERR_INVALID_ARG;
  offset_ += offset;
  return PHIDGET_OK;
}

int SimulatedController::GetState(PhidgetChannel* channel, int* state) {
  std::lock_guard lock(mutex_);
  if (state == nullptr) return PHIDGET_ERR_INVALID_ARG;
  if (int rc = CheckOpen(channel, ChannelClass::DigitalInput)) return rc;
  CatchUp();
  *state = StateOf(channel->role);
  return PHIDGET_OK;
}

}  // namespace phidget22sim
