// Stepper's channel and step moves.

#include <cstdlib>
#include <mutex>

#include "Stepper.h"

namespace fibrotor {

// The checks and the start of a motion happen under the motion lock, under which a trip of the limit
// switch is handled too: a trip between them could otherwise re-engage the motor it had released.
bool Stepper::MoveToChannel(int channel) {
  std::lock_guard lock(m_MotionMutex);
  if (m_Initialised && RefusedBySwitch("MoveToChannel")) return false;
  // m_CurrentChannel is set when a move starts, so repeating the request while the motor is still
  // on its way there succeeds instead of giving -57.
  if (channel == m_CurrentChannel) {
    m_Log.Write("MoveToChannel > no action needed, requested channel  %d is current channel", channel);
    return true;
  }
  if (m_Moving) {
    m_Status = -57;
    m_Log.Write("MoveToChannel %d > ERROR: motor still moving", channel);
    return false;
  }
  if (!m_Initialised) {
    m_Log.Write("MoveToChannel > FAILED, init is not done");
    return false;
  }
  m_Log.Write("MoveToChannel %d", channel);
  if (channel < 1 || channel > m_ChannelCount) {
    m_Log.Write("MoveToChannel > ERROR: invalid channel number %d (min is 1, max is %d)", channel,
                m_ChannelCount.load());
    m_Status = -53;
    return false;
  }
  double position = 0;
  // Refreshes m_Position and logs it; a failed read does not stop the move.
  if (ReadPosition(&position)) m_Log.Write("current pos is %f", position);
  if (!m_Referenced) {
    // Keeps -61 so that the caller learns that the switch cost the reference, not that a search
    // was never made.
    if (m_Status == -61) {
      m_Log.Write("MoveToChannel > FAILED, switch was active!");
    } else {
      m_Status = -50;
      m_Log.Write("MoveToChannel > FAILED, startposition unknown!");
    }
    return false;
  }
  // Channel 3 on the SM56 is (2 * 200 + 50) * -1 = -450.
  const double target =
      static_cast<double>((channel - 1) * m_Motor.stepsPerChannel + m_Motor.firstChannelOffset) * m_Motor.direction;
  m_Log.Write("MoveToChannel > moving to pos %f, currentChannel is now %d", target, channel);
  // The velocity goes first because a motor that is already engaged starts as soon as it gets its
  // target.
  if (!SetVelocity(m_VelocityMove)) {
    m_Log.Write("MoveToChannel > PhidgetStepper_setVelocityLimit FAILED");
    LogLastError();
    return false;
  }
  if (!SetTarget(target)) {
    m_Log.Write("MoveToChannel > PhidgetStepper_setTargetPosition FAILED");
    LogLastError();
    return false;
  }
  if (!EngageMotor()) return false;
  // Only a target the board accepted is the current channel; recorded earlier, a refused move would
  // make the next move to the same channel look done already.
  m_CurrentChannel = channel;
  // Steps are counted without the direction's sign: after a move to -450, MoveToStep(450) has
  // nothing to do.
  m_CurrentStep = static_cast<int>(std::abs(target));
  m_Moving = true;
  m_Status = 0;
  return true;
}

bool Stepper::MoveToStep(int step, bool checkRange) {
  std::lock_guard lock(m_MotionMutex);
  if (m_Initialised && RefusedBySwitch("MoveToStep")) return false;
  if (step == m_CurrentStep) {
    m_Log.Write("MoveToStep > no action needed, requested position is current position");
    return true;
  }
  if (m_Moving) {
    m_Status = -57;
    m_Log.Write("MoveToStep > ERROR: motor still moving");
    return false;
  }
  if (!m_Initialised) {
    m_Log.Write("MoveToStep > FAILED, init is not done");
    return false;
  }
  // Without checkRange any step is passed on, negative ones included.
  if (checkRange && (step < 0 || step > m_MaxStep - 1)) {
    m_Status = -54;
    m_Log.Write("MoveToStep > ERROR: invalid step %d (min is 0, max is %d)", step, m_MaxStep - 1);
    return false;
  }
  m_Log.Write("MoveToStep %d", step);
  if (!m_Referenced) {
    if (m_Status == -61) {
      m_Log.Write("MoveToStep > FAILED, switch was active!");
    } else {
      m_Status = -50;
      m_Log.Write("MoveToStep > FAILED, startposition unknown!");
    }
    return false;
  }
  if (!SetVelocity(m_VelocityMove)) {
    m_Log.Write("MoveToStep > PhidgetStepper_setVelocityLimit FAILED");
    LogLastError();
    return false;
  }
  // Steps count from the reference point, so the first channel's offset is not added here.
  if (!SetTarget(static_cast<double>(step) * m_Motor.direction)) {
    m_Status = -51;
    m_Log.Write("MoveToStep > PhidgetStepper_setTargetPosition FAILED");
    LogLastError();
    return false;
  }
  if (!EngageMotor()) return false;
  m_Moving = true;
  m_CurrentStep = step;
  const int fromFirst = step - m_Motor.firstChannelOffset;
  // Finds the channel lying exactly on this step, or -1. On the SM56, step 450 gives 400, thus
  // channel 3, while step 500 gives 450 with remainder 50, thus -1. The sign test matters for
  // unchecked steps: -150 gives -200, which divides evenly and would become channel 0.
  m_CurrentChannel =
      (fromFirst >= 0 && fromFirst % m_Motor.stepsPerChannel == 0) ? fromFirst / m_Motor.stepsPerChannel + 1 : -1;
  m_Status = 0;
  return true;
}

}  // namespace fibrotor
