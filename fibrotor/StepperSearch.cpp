// Stepper's reference search and the board's event handlers that drive it.
//
// The search moves away from the start-position sensor (step 1), fast towards it until it sees its
// mark (2), back a little (3), slowly towards it again until it sees the mark (4), and takes that
// point as position 0 (5). Each step is carried out by the search thread; the board's events ask for
// the next one. A step counts as ended only by an event that belongs to it (the step in progress is
// the one asked for, and the motor really stands), a sensor step only when the sensor saw its mark,
// and every step has a time limit from its travel and velocity, so a board that stops answering
// ends the search instead of hanging its caller. A close of the library, from whatever thread, ends
// the search at its next look rather than after the step under way.

#include <pthread.h>
#include <cmath>
#include <string>
#include <system_error>
#include <thread>

#include "clock/Clock.h"
#include "clock/Deadline.h"
#include "Stepper.h"

namespace fibrotor {

namespace {

constexpr auto kSearchPoll = std::chrono::milliseconds(50);
constexpr auto kOldModelSettle = std::chrono::milliseconds(100);
// A step may take this many times its travel at its velocity (the board accelerates and brakes) ...
constexpr double kStepTimeFactor = 2.0;
// ... plus this margin for attaching, scheduling and event delivery. The travel is timed on the clock
// the motor moves by; the margin passes in real time as well, however fast that clock runs: on a
// clock sped up for a test it would otherwise shrink below what a busy machine takes to deliver an event.
constexpr auto kStepTimeMargin = std::chrono::seconds(5);

const char* const kStepDoneTexts[] = {
    "",
    "initial move back done",
    "first (fast) move to sensor done",
    "move back from sensor done",
    "slow move towards sensor done",
};

}  // namespace

bool Stepper::MoveToStartPosition() {
  m_Log.Write("MoveToStartPosition");
  if (!m_Initialised) {
    // Without Init the limit switch is not watched: the motor must not be moved.
    m_Log.Write("MoveToStartPosition > FAILED, init is not done");
    m_Status = -59;
    return false;
  }
  if (m_Closing) {
    m_Log.Write("MoveToStartPosition > stopped, the motor library is closing");
    m_Status = -59;
    return false;
  }
  {
    std::lock_guard lock(m_MotionMutex);
    // A tripped switch sends no further event: a search started now would drive on into the limit.
    if (RefusedBySwitch("MoveToStartPosition")) return false;
    m_SearchRequest = 1;
    m_SearchState = 0;
  }
  try {
    std::thread search([this] { SearchBody(); });
    pthread_setname_np(search.native_handle(), "stepper search");
    search.join();
  } catch (const std::system_error&) {
    m_Log.Write("MoveToStartPosition > could not start the search thread");
    m_SearchState = kSearchFailed;
    EndFailedSearch();
  }
  return m_SearchState == kSearchDone && m_Referenced;
}

void Stepper::SearchBody() {
  m_Log.Write("Calibrating...");
  {
    std::lock_guard lock(m_MotionMutex);
    ArmStepTimeout(0, m_VelocityCalibration);
  }
  while (true) {
    {
      std::lock_guard lock(m_MotionMutex);
      const int state = m_SearchState, request = m_SearchRequest;
      if (state == kSearchDone || state == kSearchFailed) break;
      if (m_Closing) {
        m_Log.Write("calibrating, step %d: stopped, the motor library is closing", state);
        m_SearchState = kSearchFailed;
        break;
      }
      if (request == kSearchFailed) {
        m_SearchState = kSearchFailed;
        break;
      }
      if (request != state && request >= 1 && request <= kSearchDone) {
        RunSearchStep(request);
        continue;  // step 5 ends the search at once; other steps wait for their events
      }
      if (StepOverdue()) {
        m_Log.Write("calibrating, step %d: ERROR: not done in time, search ended", state);
        m_SearchState = kSearchFailed;
        break;
      }
    }
    WaitSearchPoll();
  }
  {
    // An ended search asks for nothing more: the sensor must not stop later moves.
    std::lock_guard lock(m_MotionMutex);
    m_SearchRequest = m_SearchState.load();
  }
  if (m_SearchState == kSearchFailed) EndFailedSearch();
  m_Log.Write("Calibrating > DONE");
}

// Under m_MotionMutex.
void Stepper::RunSearchStep(int step) {
  if (m_SwitchActive) {
    m_Log.Write("calibrating, step %d: ERROR: switch is active, search ended", step);
    m_SearchState = kSearchFailed;
    return;
  }
  if ((step == 3 || step == kSearchDone) && !m_SensorSeen) {
    m_Log.Write("calibrating, step %d: ERROR: sensor not seen, search ended", step - 1);
    m_SearchState = kSearchFailed;
    return;
  }
  m_SearchState = step;
  bool ok = false;
  switch (step) {
    case 1:
      ok = SearchStep1();
      break;
    case 2:
      ok = SearchStep2();
      break;
    case 3:
      ok = SearchStep3();
      break;
    case 4:
      ok = SearchStep4();
      break;
    case kSearchDone:
      ok = FinishCalibration();
      break;
  }
  if (!ok) m_SearchState = kSearchFailed;
}

bool Stepper::SearchStep1() {
  m_Log.Write("calibrating - step 1");
  if (!SetVelocity(m_VelocityCalibration)) {
    m_Log.Write("calibrating, step 1: ERROR: setting the velocity FAILED");
    LogLastError();
    return false;
  }
  m_Referenced = false;
  m_CurrentStep = -1;
  m_CurrentChannel = -1;
  double position = 0;
  if (!ReadPosition(&position) || !SetTarget(position + m_Motor.direction * m_BackOffStart)) {
    m_Log.Write("calibrating, step 1: ERROR: moving the motor FAILED");
    LogLastError();
    return false;
  }
  ArmStepTimeout(m_BackOffStart, m_VelocityCalibration);
  if (!EngageMotor()) {
    m_Log.Write("calibrating, step 1: ERROR: EngageMotor FAILED");
    return false;
  }
  m_Moving = true;
  m_Log.Write("moving away from sensor a bit...");
  return true;
}

bool Stepper::SearchStep2() {
  m_Log.Write("calibrating, step 2: moving towards sensor (fast)...");
  m_SensorSeen = false;
  double position = 0;
  const double target = -m_Motor.direction * m_Motor.stepsPerTurn;
  if (!ReadPosition(&position) || !SetTarget(target)) {
    m_Log.Write("calibrating, step 2: ERROR: moving the motor FAILED");
    LogLastError();
    return false;
  }
  ArmStepTimeout(std::abs(target - position), m_VelocityCalibration);
  m_Moving = true;
  return true;
}

bool Stepper::SearchStep3() {
  m_Log.Write("calibrating, step 3: moving back from sensor ...");
  double position = 0;
  if (!ReadPosition(&position) || !SetTarget(position + m_Motor.direction * m_BackOffSensor) ||
      !SetVelocity(m_VelocityCalibration)) {
    m_Log.Write("calibrating, step 3: ERROR: moving the motor FAILED");
    LogLastError();
    return false;
  }
  ArmStepTimeout(m_BackOffSensor, m_VelocityCalibration);
  m_Moving = true;
  return true;
}

bool Stepper::SearchStep4() {
  m_Log.Write("calibrating, step 4: slowly moving towards sensor ...");
  m_SensorSeen = false;
  double position = 0;
  if (!SetVelocity(m_VelocitySlow) || !ReadPosition(&position) ||
      !SetTarget(position - 2 * m_Motor.direction * m_BackOffSensor)) {
    m_Log.Write("calibrating, step 4: ERROR: moving the motor FAILED");
    LogLastError();
    return false;
  }
  ArmStepTimeout(2.0 * m_BackOffSensor, m_VelocitySlow);
  m_Moving = true;
  return true;
}

// The motor stands where the sensor saw its mark: that point becomes position 0. The motor counts
// as referenced only once the offset is in place.
bool Stepper::FinishCalibration() {
  double position = 0;
  if (ReadPosition(&position)) m_Log.Write("current pos is %f", position);
  m_Moving = false;
  if (!ReadPosition(&position)) {
    m_Log.Write("FinishCalibration > PhidgetStepper_getPosition FAILED");
    LogLastError();
    return false;
  }
  m_Log.Write("FinishCalibration > setting offset %f", -position);
  if (PhidgetStepper_addPositionOffset(m_Stepper, -position) != PHIDGET_OK) {
    m_Log.Write("FinishCalibration > PhidgetStepper_addPositionOffset FAILED");
    LogLastError();
    return false;
  }
  m_Referenced = true;
  m_Status = 0;
  if (ReadPosition(&position)) m_Log.Write("current pos is %f", position);
  // The sensor stopped the motor by its velocity limit, short of the step's target. That target
  // must not stay pending, or the next velocity set would drive the motor on towards it.
  SetTarget(0);
  if (m_CurrentFomType == 1) {
    // The older board may have run on past the mark before its stop; go back to it.
    platform::SleepFor(kOldModelSettle);
    SetVelocity(m_VelocityMove);
    SetTarget(0);
  }
  return true;
}

// Under m_MotionMutex.
void Stepper::ArmStepTimeout(double travel, double velocity) {
  auto expected = std::chrono::duration<double>(travel / velocity * kStepTimeFactor);
  m_StepDeadline = platform::Deadline(std::chrono::duration_cast<std::chrono::nanoseconds>(expected) + kStepTimeMargin,
                                      kStepTimeMargin);
}

// Under m_MotionMutex.
bool Stepper::StepOverdue() const { return m_StepDeadline.Passed(); }

void Stepper::WaitSearchPoll() {
  std::unique_lock lock(m_CloseMutex);
  platform::WaitUntil(m_CloseWake, lock, platform::CurrentClock()->Now() + kSearchPoll,
                      [this] { return m_Closing.load(); });
}

void Stepper::BeginClose() {
  {
    std::lock_guard lock(m_CloseMutex);
    m_Closing = true;
  }
  m_CloseWake.notify_all();
}

void Stepper::EndFailedSearch() {
  if (m_Stepper.load() != nullptr && !SetVelocity(0)) LogLastError();
  m_Moving = false;
  m_Referenced = false;
  m_Status = m_SwitchActive ? -61 : -59;
  m_Log.Write("MoveToStartPosition > reference search FAILED, status %d", m_Status.load());
}

// Under m_MotionMutex: the event that ends step `from` asks for the next step, once.
void Stepper::AdvanceSearch(int from, const char* text) {
  if (m_SearchRequest != from || m_SearchState != from) return;
  m_SearchRequest = from + 1;
  m_Log.Write("%s", text);
}

// --- Event handlers (controller library thread) ---

void Stepper::OnStopped(PhidgetStepperHandle channel, void* context) {
  static_cast<Stepper*>(context)->HandleStopped(channel);
}

void Stepper::OnPositionChange(PhidgetStepperHandle, void* context, double position) {
  static_cast<Stepper*>(context)->HandlePositionChange(position);
}

void Stepper::OnSensorChange(PhidgetDigitalInputHandle, void* context, int state) {
  static_cast<Stepper*>(context)->HandleSensorChange(state);
}

void Stepper::OnSwitchChange(PhidgetDigitalInputHandle, void* context, int state) {
  static_cast<Stepper*>(context)->HandleSwitchChange(state);
}

void Stepper::OnError(PhidgetHandle, void* context, int code, const char* description) {
  static_cast<Stepper*>(context)->m_Log.Write("EVENT: ERROR %d: %s", code, description ? description : "");
}

void Stepper::HandleStopped(PhidgetStepperHandle channel) {
  m_Log.Write("EVENT: motor stopped");
  std::lock_guard lock(m_MotionMutex);
  // A stop that arrives after the next motion began belongs to the motion before it.
  int isMoving = 0;
  if (PhidgetStepper_getIsMoving(channel, &isMoving) == PHIDGET_OK && isMoving) return;
  m_Moving = false;
  const int request = m_SearchRequest;
  if (request >= 1 && request <= 4) AdvanceSearch(request, kStepDoneTexts[request]);
}

void Stepper::HandlePositionChange(double position) {
  m_Log.Write("EVENT: motorposition now %f", position);
  m_Position = position;
  // The older board may report the mark's position before its stop event; either ends the step.
  if (m_CurrentFomType != 1) return;
  std::lock_guard lock(m_MotionMutex);
  // Only once the sensor saw its mark in the step under way. Read under the lock, under which a step's
  // start clears it: read before, it could still be the earlier step's, and the position a stop reports
  // after the stop event that asked for the next step would end that step the moment it begins.
  if (!m_SensorSeen) return;
  const int request = m_SearchRequest;
  if (request == 2 || request == 4) AdvanceSearch(request, kStepDoneTexts[request]);
}

void Stepper::HandleSensorChange(int state) {
  m_SensorActive = state == 1;
  if (state == 1) m_SensorSeen = true;
  m_Log.Write("EVENT: sensor state changed to: %d", state);
  const int request = m_SearchRequest;
  if (m_SensorActive && (request == 2 || request == 4)) {
    m_Log.Write("HandleSensorStartPositionChange > sensor found, stopping motor");
    SetVelocity(0);
  }
}

void Stepper::HandleSwitchChange(int state) {
  m_SwitchActive = state == 0;
  m_Log.Write("EVENT: switch state changed to: %d", state);
  if (!m_SwitchActive) return;
  m_Log.Write("ERROR: SWITCH ACTIVE! stopping motor");
  SetVelocity(0);  // at once, without waiting for the motion lock
  std::lock_guard lock(m_MotionMutex);
  SetVelocity(0);  // again: a move that held the lock may have set its own velocity since
  m_Moving = false;
  m_Status = -61;
  const int request = m_SearchRequest;
  if (request >= 1 && request < kSearchDone) m_SearchRequest = kSearchFailed;
  Stop();
  // Wherever the motor stands now, even when it could not be released, its position is no reference.
  m_Referenced = false;
  m_CurrentStep = -1;
  m_CurrentChannel = -1;
}

}  // namespace fibrotor
