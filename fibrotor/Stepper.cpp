// Stepper: construction, engaging and releasing the motor, closing down, status reads and the
// small helpers every operation shares.

#include "Stepper.h"

#include <string>

#include "profile/UserProfile.h"

namespace fibrotor {

Stepper::Stepper() : log_(platform::UserProfileDir() / "fibrotor.log") {}

Stepper::~Stepper() { Exit(); }

bool Stepper::EngageMotor() {
  if (engaged_) return true;
  log_.Write("engaging motor...");
  if (PhidgetStepper_setEngaged(stepper_, 1) == PHIDGET_OK) {
    engaged_ = true;
    log_.Write("motor engaged");
    status_ = 0;
    return true;
  }
  engaged_ = false;
  log_.Write("motor engage FAILED");
  LogLastError();
  status_ = -52;
  return false;
}

void Stepper::Stop() {
  if (!engaged_) {
    log_.Write("Stop: not needed, motor not engaged");
    return;
  }
  if (!initialised_) return;
  log_.Write("Stop");
  if (PhidgetStepper_setEngaged(stepper_, 0) != PHIDGET_OK) {
    log_.Write("Stop > disengaging motor FAILED");
    LogLastError();
    return;
  }
  log_.Write("Motor disengaged");
  referenced_ = false;
  engaged_ = false;
  moving_ = false;  // a released motor is no longer moving on this library's behalf
  position_ = -1.0;
  currentStep_ = -1;
  currentChannel_ = -1;
}

void Stepper::Exit() {
  log_.Write("Exit");
  Stop();
  ReleaseChannels();
  initialised_ = false;
  initAttempted_ = false;
  boardPresent_ = false;
}

// Closes every open channel first and deletes the handles after, so that no event handler of a
// channel still open can reach a handle that is already gone. Handles that were created but never
// opened are deleted too.
void Stepper::ReleaseChannels() {
  struct Channel {
    std::atomic<PhidgetHandle>& handle;
    std::atomic<bool>& open;
    const char* name;
    bool stepper;
  } channels[] = {
      {stepper_, stepperOpen_, "stepper", true},
      {sensorStartPosition_, sensorOpen_, "sensorStartPosition", false},
      {switchRotateLimit_, switchOpen_, "switchRotateLimit", false},
  };
  for (auto& c : channels) {
    if (!c.open) continue;
    log_.Write("closing %s...", c.name);
    if (Phidget_close(c.handle) != PHIDGET_OK) {
      log_.Write("ERROR: closing %s FAILED", c.name);
      LogLastError();
      UnhookHandlers(c.handle, c.stepper);  // this object may be gone before the channel's next event
      continue;                             // and the handle stays: the channel is still open
    }
    c.open = false;
  }
  for (auto& c : channels) {
    PhidgetHandle handle = c.handle;
    if (c.open || handle == nullptr) continue;
    auto rc = c.stepper ? PhidgetStepper_delete(&handle) : PhidgetDigitalInput_delete(&handle);
    if (rc != PHIDGET_OK) {
      log_.Write("ERROR: deleting %s FAILED", c.name);
      LogLastError();
      continue;
    }
    c.handle = nullptr;
  }
}

void Stepper::UnhookHandlers(PhidgetHandle channel, bool stepper) {
  Phidget_setOnErrorHandler(channel, nullptr, nullptr);
  if (stepper) {
    PhidgetStepper_setOnStoppedHandler(channel, nullptr, nullptr);
    PhidgetStepper_setOnPositionChangeHandler(channel, nullptr, nullptr);
  } else {
    PhidgetDigitalInput_setOnStateChangeHandler(channel, nullptr, nullptr);
  }
}

void Stepper::FillStatus(uint8_t* record) {
  uint8_t movingNow = 0, reached = 0;
  if (initialised_) {
    int isMoving = 0;
    if (PhidgetStepper_getIsMoving(stepper_, &isMoving) == PHIDGET_OK) movingNow = isMoving ? 1 : 0;
    reached = moving_ ? 0 : 1;
    log_.Write("GetStatus > MR: %d, PR: %d", movingNow, reached);
  } else {
    log_.Write("GetStatus > init is not done, motor position/is moving unknown!");
  }
  if (record == nullptr) return;
  record[0] = movingNow;
  record[1] = reached;
  record[2] = 1;
}

int Stepper::MotorStatus() {
  log_.Write("GetMotorStatus");
  if (newBoard_ || (initAttempted_ && !boardPresent_)) return status_;
  if (initialised_) {
    double position = 0;
    return PhidgetStepper_getPosition(stepper_, &position);
  }
  return -99;
}

bool Stepper::SwitchTripped() {
  int state = 1;
  if (switchOpen_ && PhidgetDigitalInput_getState(switchRotateLimit_, &state) == PHIDGET_OK) switchActive_ = state == 0;
  return switchActive_;
}

bool Stepper::RefusedBySwitch(const char* operation) {
  if (!SwitchTripped()) return false;
  status_ = -61;
  log_.Write("%s > FAILED, switch is active!", operation);
  return true;
}

bool Stepper::SetVelocity(double velocity) { return PhidgetStepper_setVelocityLimit(stepper_, velocity) == PHIDGET_OK; }

bool Stepper::SetTarget(double position) {
  if (PhidgetStepper_setTargetPosition(stepper_, position) != PHIDGET_OK) return false;
  targetPosition_ = position;
  return true;
}

bool Stepper::ReadPosition(double* position) {
  double value = 0;
  if (PhidgetStepper_getPosition(stepper_, &value) != PHIDGET_OK) return false;
  position_ = value;
  *position = value;
  return true;
}

// The controller library's last error on this thread: "ERROR code: description", followed by the
// detail text on a line of its own except after a time-out, which has none.
void Stepper::LogLastError() {
  PhidgetReturnCode code = 0;
  const char* description = nullptr;
  size_t length = 0;
  if (Phidget_getLastError(&code, &description, nullptr, &length) != PHIDGET_OK) return;
  if (description == nullptr) description = "";
  if (code == PHIDGET_ERR_TIMEOUT) {
    log_.Write("ERROR %d: %s", code, description);
    return;
  }
  std::string detail(length, '\0');
  if (length > 0 && Phidget_getLastError(&code, &description, detail.data(), &length) == PHIDGET_OK) {
    detail.resize(detail.find('\0') == std::string::npos ? detail.size() : detail.find('\0'));
  } else {
    detail.clear();
  }
  log_.Write("ERROR %d: %s\n%s", code, description ? description : "", detail.c_str());
}

}  // namespace fibrotor
