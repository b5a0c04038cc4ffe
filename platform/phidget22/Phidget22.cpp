// The C interface of the stand-in: each call checks for an injected failure, hands the work to the
// simulated controller and records a failure as the calling thread's last error.

#include <cstring>
#include <string>

#include "phidget22/SimulatedController.h"
#include "phidget22.h"

using phidget22sim::ChannelClass;
using phidget22sim::SimulatedController;

namespace {

// The defaults let a thread that has not failed yet read PHIDGET_OK and "no error".
struct LastError {
  PhidgetReturnCode code = PHIDGET_OK;
  std::string description = "no error";
  std::string detail;
};

// Each thread has its own record, so no lock is needed. A success leaves it alone: it holds the
// last failure until the next one on the same thread.
thread_local LastError lastError;

const char* Describe(int code) {
  switch (code) {
    case PHIDGET_OK:
      return "no error";
    case PHIDGET_ERR_INVALID_ARG:
      return "invalid argument";
    case PHIDGET_ERR_NOT_ATTACHED:
      return "device not attached";
    case PHIDGET_ERR_TIMEOUT:
      return "timed out";
    case PHIDGET_ERR_WRONG_CLASS:
      return "wrong channel class";
    case PHIDGET_ERR_BUSY:
      return "channel busy";
    case PHIDGET_ERR_FAILED:
      return "request failed";
    // An injected failure may carry a code that has no case here, so there must be a text for it.
    default:
      return "unknown error";
  }
}

// Asks for a planned failure first and runs body only when there is none, so an injected failure
// leaves the simulated motor and channels as they were. The call name is both the key that
// InjectFailure plans under and part of the recorded detail, so renaming a C function changes that
// key too.
template <class Body>
PhidgetReturnCode Run(const char* call, Body body) {
  auto& controller = SimulatedController::Instance();
  int code = controller.TakeFailure(call);
  if (code == PHIDGET_OK) code = body(controller);
  if (code != PHIDGET_OK) {
    lastError.code = code;
    lastError.description = Describe(code);
    // A time-out says all there is to say; other failures name the call that failed.
    lastError.detail = code == PHIDGET_ERR_TIMEOUT ? "" : std::string(call) + " failed on the simulated controller";
  }
  return code;
}

}  // namespace

extern "C" {

// __func__ is read outside the lambda and so names the C function; inside, it would name the
// lambda's own operator().
PhidgetReturnCode PhidgetStepper_create(PhidgetStepperHandle* channel) {
  return Run(__func__, [&](auto& c) { return c.Create(ChannelClass::Stepper, channel); });
}

// Takes the address of the handle because the controller sets the caller's handle to null once the
// channel is gone. When the call is refused, the handle is unchanged.
PhidgetReturnCode PhidgetStepper_delete(PhidgetStepperHandle* channel) {
  return Run(__func__, [&](auto& c) { return c.Delete(channel, ChannelClass::Stepper); });
}

PhidgetReturnCode PhidgetDigitalInput_create(PhidgetDigitalInputHandle* channel) {
  return Run(__func__, [&](auto& c) { return c.Create(ChannelClass::DigitalInput, channel); });
}

PhidgetReturnCode PhidgetDigitalInput_delete(PhidgetDigitalInputHandle* channel) {
  return Run(__func__, [&](auto& c) { return c.Delete(channel, ChannelClass::DigitalInput); });
}

PhidgetReturnCode Phidget_setIsHubPortDevice(PhidgetHandle channel, int isHubPortDevice) {
  return Run(__func__, [&](auto& c) { return c.SetHubPortDevice(channel, isHubPortDevice); });
}

PhidgetReturnCode Phidget_setHubPort(PhidgetHandle channel, int hubPort) {
  return Run(__func__, [&](auto& c) { return c.SetHubPort(channel, hubPort); });
}

PhidgetReturnCode Phidget_setChannel(PhidgetHandle channel, int channelNumber) {
  return Run(__func__, [&](auto& c) { return c.SetChannel(channel, channelNumber); });
}

// Returns at once when a matching device is free. Otherwise the caller sleeps for timeoutMs and
// gets one more try before PHIDGET_ERR_TIMEOUT.
PhidgetReturnCode Phidget_openWaitForAttachment(PhidgetHandle channel, uint32_t timeoutMs) {
  return Run(__func__, [&](auto& c) { return c.Open(channel, timeoutMs); });
}

// Success means only that the channel is waiting. It attaches in a later Phidget_getAttached, so a
// caller has to keep asking.
PhidgetReturnCode Phidget_open(PhidgetHandle channel) {
  return Run(__func__, [&](auto& c) { return c.OpenWithoutWaiting(channel); });
}

PhidgetReturnCode Phidget_getAttached(PhidgetHandle channel, int* attached) {
  return Run(__func__, [&](auto& c) { return c.GetAttached(channel, attached); });
}

PhidgetReturnCode Phidget_close(PhidgetHandle channel) {
  return Run(__func__, [&](auto& c) { return c.Close(channel); });
}

PhidgetReturnCode Phidget_setOnErrorHandler(PhidgetHandle channel, Phidget_OnErrorCallback handler, void* context) {
  return Run(__func__, [&](auto& c) { return c.SetErrorHandler(channel, handler, context); });
}

// Does not go through Run, so reading the error neither uses up a planned failure nor replaces the
// record. A caller can first pass a null detail to learn the size, then call again with a buffer.
PhidgetReturnCode Phidget_getLastError(PhidgetReturnCode* code, const char** description, char* detail,
                                       size_t* detailLength) {
  if (code) *code = lastError.code;
  // The pointer leads into this thread's record and holds until the thread's next failed call
  // replaces the text.
  if (description) *description = lastError.description.c_str();
  // A buffer without a length cannot be filled within bounds. With neither, the caller wanted just
  // the code and description, already written above.
  if (detailLength == nullptr) return detail == nullptr ? PHIDGET_OK : PHIDGET_ERR_INVALID_ARG;
  // The size reported includes the terminator, so an empty detail gives 1.
  if (detail == nullptr) {
    *detailLength = lastError.detail.size() + 1;
    return PHIDGET_OK;
  }
  // Must come before the subtraction below: 0 - 1 would wrap to the largest size_t and the copy
  // would run past the buffer.
  if (*detailLength == 0) return PHIDGET_ERR_INVALID_ARG;
  // Leaves room for the terminator: with a length of 10 and 25 characters of detail, 9 are copied
  // and detail[9] ends the string.
  size_t n = std::min(*detailLength - 1, lastError.detail.size());
  std::memcpy(detail, lastError.detail.data(), n);
  detail[n] = '\0';
  return PHIDGET_OK;
}

PhidgetReturnCode PhidgetStepper_setCurrentLimit(PhidgetStepperHandle channel, double amperes) {
  return Run(__func__, [&](auto& c) { return c.SetCurrentLimit(channel, amperes); });
}

PhidgetReturnCode PhidgetStepper_setEngaged(PhidgetStepperHandle channel, int engaged) {
  return Run(__func__, [&](auto& c) { return c.SetEngaged(channel, engaged != 0); });
}

PhidgetReturnCode PhidgetStepper_setVelocityLimit(PhidgetStepperHandle channel, double velocity) {
  return Run(__func__, [&](auto& c) { return c.SetVelocityLimit(channel, velocity); });
}

PhidgetReturnCode PhidgetStepper_setTargetPosition(PhidgetStepperHandle channel, double position) {
  return Run(__func__, [&](auto& c) { return c.SetTargetPosition(channel, position); });
}

PhidgetReturnCode PhidgetStepper_getPosition(PhidgetStepperHandle channel, double* position) {
  return Run(__func__, [&](auto& c) { return c.GetPosition(channel, position); });
}

PhidgetReturnCode PhidgetStepper_getIsMoving(PhidgetStepperHandle channel, int* isMoving) {
  return Run(__func__, [&](auto& c) { return c.GetIsMoving(channel, isMoving); });
}

PhidgetReturnCode PhidgetStepper_addPositionOffset(PhidgetStepperHandle channel, double offset) {
  return Run(__func__, [&](auto& c) { return c.AddPositionOffset(channel, offset); });
}

PhidgetReturnCode PhidgetStepper_setOnStoppedHandler(PhidgetStepperHandle channel,
                                                     PhidgetStepper_OnStoppedCallback handler, void* context) {
  return Run(__func__, [&](auto& c) { return c.SetStoppedHandler(channel, handler, context); });
}

PhidgetReturnCode PhidgetStepper_setOnPositionChangeHandler(PhidgetStepperHandle channel,
                                                            PhidgetStepper_OnPositionChangeCallback handler,
                                                            void* context) {
  return Run(__func__, [&](auto& c) { return c.SetPositionHandler(channel, handler, context); });
}

PhidgetReturnCode PhidgetDigitalInput_getState(PhidgetDigitalInputHandle channel, int* state) {
  return Run(__func__, [&](auto& c) { return c.GetState(channel, state); });
}

PhidgetReturnCode PhidgetDigitalInput_setOnStateChangeHandler(PhidgetDigitalInputHandle channel,
                                                              PhidgetDigitalInput_OnStateChangeCallback handler,
                                                              void* context) {
  return Run(__func__, [&](auto& c) { return c.SetStateHandler(channel, handler, context); });
}

}  // extern "C"
