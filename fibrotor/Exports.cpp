// The MPX_ functions: a flat C interface over the one Stepper, created on first use. Calls are
// serialised, so a Stepper is never destroyed under a call that still uses it, and no exception
// leaves the library.

#include <memory>
#include <mutex>

#include "Stepper.h"
#include "fibrotor.h"

namespace {

struct Instance {
  std::mutex mutex;
  std::unique_ptr<fibrotor::Stepper> stepper;
};

// Never destroyed: at process exit the controller library may be gone before this one, so a
// Stepper left open is not closed down then.
Instance& TheInstance() {
  static auto* instance = new Instance;
  return *instance;
}

template <class Body>
int Call(int failure, Body body) noexcept {
  try {
    auto& instance = TheInstance();
    std::lock_guard lock(instance.mutex);
    return body(instance.stepper);
  } catch (...) {
    return failure;
  }
}

}  // namespace

extern "C" {

FIBROTOR_API int MPX_Init(int32_t, int32_t, int32_t) {
  return Call(-1, [](auto& stepper) {
    if (!stepper) stepper = std::make_unique<fibrotor::Stepper>();
    return stepper->Init() ? 0 : -1;
  });
}

FIBROTOR_API int MPX_Close(void) {
  return Call(0, [](auto& stepper) {
    stepper.reset();  // the destructor stops the motor and closes the channels
    return 0;
  });
}

FIBROTOR_API int MPX_Goto(uint8_t channel, int32_t, int32_t, int32_t) {
  return Call(-1, [channel](auto& stepper) { return stepper && stepper->MoveToChannel(channel) ? 0 : -1; });
}

FIBROTOR_API int MPX_GotoStep(uint16_t step, int32_t, int32_t, int32_t) {
  return Call(-1, [step](auto& stepper) { return stepper && stepper->MoveToStep(step, true) ? 0 : -1; });
}

FIBROTOR_API int MPX_GotoStepEx(uint16_t step) {
  return Call(-1, [step](auto& stepper) { return stepper && stepper->MoveToStep(step, false) ? 0 : -1; });
}

FIBROTOR_API int MPX_Stop(void) {
  return Call(-1, [](auto& stepper) {
    if (!stepper) return -1;
    stepper->Stop();
    return 0;
  });
}

FIBROTOR_API int MPX_GotoReference(void) {
  return Call(-1, [](auto& stepper) { return stepper && stepper->MoveToStartPosition() ? 0 : -1; });
}

FIBROTOR_API int MPX_GotoReferenceCustom(int32_t, int32_t) { return MPX_GotoReference(); }

FIBROTOR_API int MPX_Status(uint8_t* status) {
  return Call(0, [status](auto& stepper) {
    if (!stepper) return 0;
    stepper->FillStatus(status);
    return stepper->FomType();
  });
}

FIBROTOR_API int MPX_MotorStatus(void) {
  return Call(-1, [](auto& stepper) { return stepper ? stepper->MotorStatus() : -1; });
}

FIBROTOR_API int MPX_EnableLogging(uint8_t enable) {
  return Call(0, [enable](auto& stepper) {
    if (!stepper) stepper = std::make_unique<fibrotor::Stepper>();
    stepper->Log().SetEnabled(enable != 0);
    if (enable != 0) stepper->Log().Write("Start Fom logging");
    return 0;
  });
}

}  // extern "C"
