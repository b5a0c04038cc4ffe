// Stepper: construction, engaging and releasing the motor, closing down, status reads and the
// small helpers every operation shares.

#include "Stepper.h"

#include <string>

#include "profile/UserProfile.h"

namespace fibrotor {

Stepper::Stepper() : m_Log(platform::UserProfileDir() / "fibrotor.log") {}

Stepper::~Stepper() { Exit(); }

bool Stepper::EngageMotor() {
  if (m_Engaged) return true;
  m_Log.Write("engaging motor...");
  if (PhidgetStepper_setEngaged(m_Stepper, 1) == PHIDGET_OK) {
    m_Engaged = true;
    m_Log.Write("motor engaged");
    m_Status = 0;
    return true;
  }
  m_Engaged = false;
  m_Log.Write("motor engage FAILED");
  LogLastError();
  m_Status = -52;
  return false;
}

void Stepper::Stop() {
  if (!m_Engaged) {
    m_Log.Write("Stop: not needed, motor not engaged");
    return;
  }
  if (!m_Initialised) return;
  m_Log.Write("Stop");
  if (PhidgetStepper_setEngaged(m_Stepper, 0) != PHIDGET_OK) {
    m_Log.Write("Stop > disengaging motor FAILED");
    LogLastError();
    return;
  }
  m_Log.Write("Motor disengaged");
  m_Referenced = false;
  m_Engaged = false;
  m_Moving = false;  // a released motor is no longer moving on this library's behalf
  m_Position = -1.0;
  m_CurrentStep = -1;
  m_CurrentChannel = -1;
}

void Stepper::Exit() {
  m_Log.Write("Exit");
  Stop();
  ReleaseChannels();
  m_Initialised = false;
  m_InitAttempted = false;
  m_BoardPresent = false;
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
      {m_Stepper, m_StepperOpen, "stepper", true},
      {m_SensorStartPosition, m_SensorOpen, "sensorStartPosition", false},
      {m_SwitchRotateLimit, m_SwitchOpen, "switchRotateLimit", false},
  };
  for (auto& c : channels) {
    if (!c.open) continue;
    m_Log.Write("closing %s...", c.name);
    if (Phidget_close(c.handle) != PHIDGET_OK) {
      m_Log.Write("ERROR: closing %s FAILED", c.name);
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
      m_Log.Write("ERROR: deleting %s FAILED", c.name);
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
  if (m_Initialised) {
    int isMoving = 0;
    if (PhidgetStepper_getIsMoving(m_Stepper, &isMoving) == PHIDGET_OK) movingNow = isMoving ? 1 : 0;
    reached = m_Moving ? 0 : 1;
    m_Log.Write("GetStatus > MR: %d, PR: %d", movingNow, reached);
  } else {
    m_Log.Write("GetStatus > init is not done, motor position/is moving unknown!");
  }
  if (record == nullptr) return;
  record[0] = movingNow;
  record[1] = reached;
  record[2] = 1;
}

int Stepper::MotorStatus() {
  m_Log.Write("GetMotorStatus");
  if (m_NewBoard || (m_InitAttempted && !m_BoardPresent)) return m_Status;
  if (m_Initialised) {
    double position = 0;
    return PhidgetStepper_getPosition(m_Stepper, &position);
  }
  return -99;
}

bool Stepper::SwitchTripped() {
  int state = 1;
  if (m_SwitchOpen && PhidgetDigitalInput_getState(m_SwitchRotateLimit, &state) == PHIDGET_OK)
    m_SwitchActive = state == 0;
  return m_SwitchActive;
}

bool Stepper::RefusedBySwitch(const char* operation) {
  if (!SwitchTripped()) return false;
  m_Status = -61;
  m_Log.Write("%s > FAILED, switch is active!", operation);
  return true;
}

bool Stepper::SetVelocity(double velocity) {
  return PhidgetStepper_setVelocityLimit(m_Stepper, velocity) == PHIDGET_OK;
}

bool Stepper::SetTarget(double position) {
  if (PhidgetStepper_setTargetPosition(m_Stepper, position) != PHIDGET_OK) return false;
  m_TargetPosition = position;
  return true;
}

bool Stepper::ReadPosition(double* position) {
  double value = 0;
  if (PhidgetStepper_getPosition(m_Stepper, &value) != PHIDGET_OK) return false;
  m_Position = value;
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
    m_Log.Write("ERROR %d: %s", code, description);
    return;
  }
  std::string detail(length, '\0');
  if (length > 0 && Phidget_getLastError(&code, &description, detail.data(), &length) == PHIDGET_OK) {
    detail.resize(detail.find('\0') == std::string::npos ? detail.size() : detail.find('\0'));
  } else {
    detail.clear();
  }
  m_Log.Write("ERROR %d: %s\n%s", code, description ? description : "", detail.c_str());
}

}  // namespace fibrotor
