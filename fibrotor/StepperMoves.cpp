// Stepper's channel and step moves.

#include <cstdlib>
#include <mutex>

#include "Stepper.h"

namespace fibrotor {

// The checks and the start of a motion happen under the motion lock, under which a trip of the limit
// switch is handled too: a trip between them could otherwise re-engage the motor it had released.
bool Stepper::MoveToChannel(int channel) {
  std::lock_guard lock(motionMutex_);
  if (initialised_ && RefusedBySwitch("MoveToChannel")) return false;
  if (channel == currentChannel_) {
    log_.Write("MoveToChannel > no action needed, requested channel  %d is current channel", channel);
    return true;
  }
  if (moving_) {
    status_ = -57;
    log_.Write("MoveToChannel %d > ERROR: motor still moving", channel);
    return false;
  }
  if (!initialised_) {
    log_.Write("MoveToChannel > FAILED, init is not done");
    return false;
  }
  log_.Write("MoveToChannel %d", channel);
  if (channel < 1 || channel > channelCount_) {
    log_.Write("MoveToChannel > ERROR: invalid channel number %d (min is 1, max is %d)", channel, channelCount_.load());
    status_ = -53;
    return false;
  }
  double position = 0;
  if (ReadPosition(&position)) log_.Write("current pos is %f", position);
  if (!referenced_) {
    if (status_ == -61) {
      log_.Write("MoveToChannel > FAILED, switch was active!");
    } else {
      status_ = -50;
      log_.Write("MoveToChannel > FAILED, startposition unknown!");
    }
    return false;
  }
  const double target =
      static_cast<double>((channel - 1) * motor_.stepsPerChannel + motor_.firstChannelOffset) * motor_.direction;
  log_.Write("MoveToChannel > moving to pos %f, currentChannel is now %d", target, channel);
  if (!SetVelocity(velocityMove_)) {
    log_.Write("MoveToChannel > PhidgetStepper_setVelocityLimit FAILED");
    LogLastError();
    return false;
  }
  if (!SetTarget(target)) {
    log_.Write("MoveToChannel > PhidgetStepper_setTargetPosition FAILED");
    LogLastError();
    return false;
  }
  if (!EngageMotor()) return false;
  // Only a target the board accepted is the current channel; recorded earlier, a refused move would
  // make the next move to the same channel look done already.
  currentChannel_ = channel;
  currentStep_ = static_cast<int>(std::abs(target));
  moving_ = true;
  status_ = 0;
  return true;
}

bool Stepper::MoveToStep(int step, bool checkRange) {
  std::lock_guard lock(motionMutex_);
  if (initialised_ && RefusedBySwitch("MoveToStep")) return false;
  if (step == currentStep_) {
    log_.Write("MoveToStep > no action needed, requested position is current position");
    return true;
  }
  if (moving_) {
    status_ = -57;
    log_.Write("MoveToStep > ERROR: motor still moving");
    return false;
  }
  if (!initialised_) {
    log_.Write("MoveToStep > FAILED, init is not done");
    return false;
  }
  if (checkRange && (step < 0 || step > maxStep_ - 1)) {
    status_ = -54;
    log_.Write("MoveToStep > ERROR: invalid step %d (min is 0, max is %d)", step, maxStep_ - 1);
    return false;
  }
  log_.Write("MoveToStep %d", step);
  if (!referenced_) {
    if (status_ == -61) {
      log_.Write("MoveToStep > FAILED, switch was active!");
    } else {
      status_ = -50;
      log_.Write("MoveToStep > FAILED, startposition unknown!");
    }
    return false;
  }
  if (!SetVelocity(velocityMove_)) {
    log_.Write("MoveToStep > PhidgetStepper_setVelocityLimit FAILED");
    LogLastError();
    return false;
  }
  if (!SetTarget(static_cast<double>(step) * motor_.direction)) {
    status_ = -51;
    log_.Write("MoveToStep > PhidgetStepper_setTargetPosition FAILED");
    LogLastError();
    return false;
  }
  if (!EngageMotor()) return false;
  moving_ = true;
  currentStep_ = step;
  const int fromFirst = step - motor_.firstChannelOffset;
  currentChannel_ =
      (fromFirst >= 0 && fromFirst % motor_.stepsPerChannel == 0) ? fromFirst / motor_.stepsPerChannel + 1 : -1;
  status_ = 0;
  return true;
}

}  // namespace fibrotor
