// Stepper's reference search and the board's event handlers that drive it.
//
// The search moves away from the start-position sensor (step 1), fast towards it until it sees its
// mark (2), back a little (3), slowly towards it again until it sees the mark (4), and takes that
// point as position 0 (5). Each step is carried out by the search thread; the board's events ask for
// the next one. A step counts as ended only by an event that belongs to it (the step in progress is
// the one asked for, and the motor really stands), a sensor step only when the sensor saw its mark,
// and every step has a time limit from its travel and velocity, so a board that stops answering
// ends the search instead of hanging its caller.

#include <cmath>
#include <string>
#include <system_error>
#include <thread>

#include "clock/Clock.h"
#include "Stepper.h"

namespace fibrotor {

namespace {

constexpr auto kSearchPoll = std::chrono::milliseconds(50);
constexpr auto kOldModelSettle = std::chrono::milliseconds(100);
// A step may take this many times its travel at its velocity (the board accelerates and brakes) ...
constexpr double kStepTimeFactor = 2.0;
// ... plus this margin for attaching, scheduling and event delivery.
constexpr auto kStepTimeMargin = std::chrono::seconds(5);

const char* const kStepDoneTexts[] = {
    "",
    "initial move back done",
    "first (fast) move to sensor done",
    "move back from sensor done",
    "slow move towards sensor done",
};

std::chrono::nanoseconds Now() { return platform::CurrentClock()->Now(); }

}  // namespace

bool Stepper::MoveToStartPosition() {
  log_.Write("MoveToStartPosition");
  if (!initialised_) {
    // Without Init the limit switch is not watched: the motor must not be moved.
    log_.Write("MoveToStartPosition > FAILED, init is not done");
    status_ = -59;
    return false;
  }
  {
    std::lock_guard lock(motionMutex_);
    // A tripped switch sends no further event: a search started now would drive on into the limit.
    if (RefusedBySwitch("MoveToStartPosition")) return false;
    searchRequest_ = 1;
    searchState_ = 0;
  }
  try {
    std::thread search([this] { SearchBody(); });
    search.join();
  } catch (const std::system_error&) {
    log_.Write("MoveToStartPosition > could not start the search thread");
    searchState_ = kSearchFailed;
    EndFailedSearch();
  }
  return searchState_ == kSearchDone && referenced_;
}

void Stepper::SearchBody() {
  log_.Write("Calibrating...");
  {
    std::lock_guard lock(motionMutex_);
    stepDeadline_ = Now() + kStepTimeMargin;
  }
  while (true) {
    {
      std::lock_guard lock(motionMutex_);
      const int state = searchState_, request = searchRequest_;
      if (state == kSearchDone || state == kSearchFailed) break;
      if (request == kSearchFailed) {
        searchState_ = kSearchFailed;
        break;
      }
      if (request != state && request >= 1 && request <= kSearchDone) {
        RunSearchStep(request);
        continue;  // step 5 ends the search at once; other steps wait for their events
      }
      if (Now() > stepDeadline_) {
        log_.Write("calibrating, step %d: ERROR: not done in time, search ended", state);
        searchState_ = kSearchFailed;
        break;
      }
    }
    platform::SleepFor(kSearchPoll);
  }
  {
    // An ended search asks for nothing more: the sensor must not stop later moves.
    std::lock_guard lock(motionMutex_);
    searchRequest_ = searchState_.load();
  }
  if (searchState_ == kSearchFailed) EndFailedSearch();
  log_.Write("Calibrating > DONE");
}

// Under motionMutex_.
void Stepper::RunSearchStep(int step) {
  if (switchActive_) {
    log_.Write("calibrating, step %d: ERROR: switch is active, search ended", step);
    searchState_ = kSearchFailed;
    return;
  }
  if ((step == 3 || step == kSearchDone) && !sensorSeen_) {
    log_.Write("calibrating, step %d: ERROR: sensor not seen, search ended", step - 1);
    searchState_ = kSearchFailed;
    return;
  }
  searchState_ = step;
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
  if (!ok) searchState_ = kSearchFailed;
}

bool Stepper::SearchStep1() {
  log_.Write("calibrating - step 1");
  if (!SetVelocity(velocityCalibration_)) {
    log_.Write("calibrating, step 1: ERROR: setting the velocity FAILED");
    LogLastError();
    return false;
  }
  referenced_ = false;
  currentStep_ = -1;
  currentChannel_ = -1;
  double position = 0;
  if (!ReadPosition(&position) || !SetTarget(position + motor_.direction * backOffStart_)) {
    log_.Write("calibrating, step 1: ERROR: moving the motor FAILED");
    LogLastError();
    return false;
  }
  ArmStepTimeout(backOffStart_, velocityCalibration_);
  if (!EngageMotor()) {
    log_.Write("calibrating, step 1: ERROR: EngageMotor FAILED");
    return false;
  }
  moving_ = true;
  log_.Write("moving away from sensor a bit...");
  return true;
}

bool Stepper::SearchStep2() {
  log_.Write("calibrating, step 2: moving towards sensor (fast)...");
  sensorSeen_ = false;
  double position = 0;
  const double target = -motor_.direction * motor_.stepsPerTurn;
  if (!ReadPosition(&position) || !SetTarget(target)) {
    log_.Write("calibrating, step 2: ERROR: moving the motor FAILED");
    LogLastError();
    return false;
  }
  ArmStepTimeout(std::abs(target - position), velocityCalibration_);
  moving_ = true;
  return true;
}

bool Stepper::SearchStep3() {
  log_.Write("calibrating, step 3: moving back from sensor ...");
  double position = 0;
  if (!ReadPosition(&position) || !SetTarget(position + motor_.direction * backOffSensor_) ||
      !SetVelocity(velocityCalibration_)) {
    log_.Write("calibrating, step 3: ERROR: moving the motor FAILED");
    LogLastError();
    return false;
  }
  ArmStepTimeout(backOffSensor_, velocityCalibration_);
  moving_ = true;
  return true;
}

bool Stepper::SearchStep4() {
  log_.Write("calibrating, step 4: slowly moving towards sensor ...");
  sensorSeen_ = false;
  double position = 0;
  if (!SetVelocity(velocitySlow_) || !ReadPosition(&position) ||
      !SetTarget(position - 2 * motor_.direction * backOffSensor_)) {
    log_.Write("calibrating, step 4: ERROR: moving the motor FAILED");
    LogLastError();
    return false;
  }
  ArmStepTimeout(2.0 * backOffSensor_, velocitySlow_);
  moving_ = true;
  return true;
}

// The motor stands where the sensor saw its mark: that point becomes position 0. The motor counts
// as referenced only once the offset is in place.
bool Stepper::FinishCalibration() {
  double position = 0;
  if (ReadPosition(&position)) log_.Write("current pos is %f", position);
  moving_ = false;
  if (!ReadPosition(&position)) {
    log_.Write("FinishCalibration > PhidgetStepper_getPosition FAILED");
    LogLastError();
    return false;
  }
  log_.Write("FinishCalibration > setting offset %f", -position);
  if (PhidgetStepper_addPositionOffset(stepper_, -position) != PHIDGET_OK) {
    log_.Write("FinishCalibration > PhidgetStepper_addPositionOffset FAILED");
    LogLastError();
    return false;
  }
  referenced_ = true;
  status_ = 0;
  if (ReadPosition(&position)) log_.Write("current pos is %f", position);
  // The sensor stopped the motor by its velocity limit, short of the step's target. That target
  // must not stay pending, or the next velocity set would drive the motor on towards it.
  SetTarget(0);
  if (currentFomType_ == 1) {
    // The older board may have run on past the mark before its stop; go back to it.
    platform::SleepFor(kOldModelSettle);
    SetVelocity(velocityMove_);
    SetTarget(0);
  }
  return true;
}

void Stepper::ArmStepTimeout(double travel, double velocity) {
  auto expected = std::chrono::duration<double>(travel / velocity * kStepTimeFactor);
  stepDeadline_ = Now() + std::chrono::duration_cast<std::chrono::nanoseconds>(expected) + kStepTimeMargin;
}

void Stepper::EndFailedSearch() {
  if (stepper_.load() != nullptr && !SetVelocity(0)) LogLastError();
  moving_ = false;
  referenced_ = false;
  status_ = switchActive_ ? -61 : -59;
  log_.Write("MoveToStartPosition > reference search FAILED, status %d", status_.load());
}

// Under motionMutex_: the event that ends step `from` asks for the next step, once.
void Stepper::AdvanceSearch(int from, const char* text) {
  if (searchRequest_ != from || searchState_ != from) return;
  searchRequest_ = from + 1;
  log_.Write("%s", text);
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
  static_cast<Stepper*>(context)->log_.Write("EVENT: ERROR %d: %s", code, description ? description : "");
}

void Stepper::HandleStopped(PhidgetStepperHandle channel) {
  log_.Write("EVENT: motor stopped");
  std::lock_guard lock(motionMutex_);
  // A stop that arrives after the next motion began belongs to the motion before it.
  int isMoving = 0;
  if (PhidgetStepper_getIsMoving(channel, &isMoving) == PHIDGET_OK && isMoving) return;
  moving_ = false;
  const int request = searchRequest_;
  if (request >= 1 && request <= 4) AdvanceSearch(request, kStepDoneTexts[request]);
}

void Stepper::HandlePositionChange(double position) {
  log_.Write("EVENT: motorposition now %f", position);
  position_ = position;
  // The older board may report the mark's position before its stop event; either ends the step.
  if (currentFomType_ != 1 || !sensorSeen_) return;
  std::lock_guard lock(motionMutex_);
  const int request = searchRequest_;
  if (request == 2 || request == 4) AdvanceSearch(request, kStepDoneTexts[request]);
}

void Stepper::HandleSensorChange(int state) {
  sensorActive_ = state == 1;
  if (state == 1) sensorSeen_ = true;
  log_.Write("EVENT: sensor state changed to: %d", state);
  const int request = searchRequest_;
  if (sensorActive_ && (request == 2 || request == 4)) {
    log_.Write("HandleSensorStartPositionChange > sensor found, stopping motor");
    SetVelocity(0);
  }
}

void Stepper::HandleSwitchChange(int state) {
  switchActive_ = state == 0;
  log_.Write("EVENT: switch state changed to: %d", state);
  if (!switchActive_) return;
  log_.Write("ERROR: SWITCH ACTIVE! stopping motor");
  SetVelocity(0);  // at once, without waiting for the motion lock
  std::lock_guard lock(motionMutex_);
  SetVelocity(0);  // again: a move that held the lock may have set its own velocity since
  moving_ = false;
  status_ = -61;
  const int request = searchRequest_;
  if (request >= 1 && request < kSearchDone) searchRequest_ = kSearchFailed;
  Stop();
  // Wherever the motor stands now, even when it could not be released, its position is no reference.
  referenced_ = false;
  currentStep_ = -1;
  currentChannel_ = -1;
}

}  // namespace fibrotor
