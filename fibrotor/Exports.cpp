// The MPX_ functions: a flat C interface over the one Stepper, created on first use. Calls are
// serialised, so a Stepper is never destroyed under a call that still uses it, and no exception
// leaves the library.
//
// MPX_Close may come from another thread while MPX_Init waits for the board's channels to attach or
// MPX_GotoReference searches (a program that ends while its motor connects or looks for its start
// position): before it queues behind that call it tells the waiting Stepper to end the wait, and an
// initialisation or a search that has not begun yet when a close waits is ended as it begins. Which
// Stepper waits, and how many closes wait, are kept under a lock of their own, which no call holds for
// longer than it takes to read or set them.

#include <memory>
#include <mutex>

#include "Stepper.h"
#include "fibrotor.h"

namespace {

struct Instance {
  std::mutex mutex;  // serialises the calls
  std::unique_ptr<fibrotor::Stepper> stepper;
  std::mutex closeMutex;
  fibrotor::Stepper* waiting = nullptr;  // under closeMutex; alive while set (its caller holds mutex)
  int closesWaiting = 0;                 // under closeMutex
};

// Never destroyed: at process exit the controller library may be gone before this one, so a
// Stepper left open is not closed down then.
Instance& TheInstance() {
  static auto* instance = new Instance;
  return *instance;
}

// A close on its way, from before it queues for the call lock until it is done: an initialisation or
// a search under way is told at once, and one that begins meanwhile ends as it begins.
class CloseWaiting {
 public:
  explicit CloseWaiting(Instance& instance) : m_Instance(instance) {
    std::lock_guard lock(m_Instance.closeMutex);
    ++m_Instance.closesWaiting;
    if (m_Instance.waiting != nullptr) m_Instance.waiting->BeginClose();
  }
  ~CloseWaiting() {
    std::lock_guard lock(m_Instance.closeMutex);
    --m_Instance.closesWaiting;
  }
  CloseWaiting(const CloseWaiting&) = delete;
  CloseWaiting& operator=(const CloseWaiting&) = delete;

 private:
  Instance& m_Instance;
};

// The Stepper whose initialisation or search runs, for as long as it runs (under the call lock).
class Waiting {
 public:
  Waiting(Instance& instance, fibrotor::Stepper& stepper) : m_Instance(instance) {
    std::lock_guard lock(m_Instance.closeMutex);
    if (m_Instance.closesWaiting > 0) stepper.BeginClose();
    m_Instance.waiting = &stepper;
  }
  ~Waiting() {
    std::lock_guard lock(m_Instance.closeMutex);
    m_Instance.waiting = nullptr;
  }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  Instance& m_Instance;
};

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
    const Waiting waiting(TheInstance(), *stepper);
    return stepper->Init() ? 0 : -1;
  });
}

FIBROTOR_API int MPX_Close(void) {
  try {
    const CloseWaiting waiting(TheInstance());
    return Call(0, [](auto& stepper) {
      stepper.reset();  // the destructor stops the motor and closes the channels
      return 0;
    });
  } catch (...) {
    return 0;
  }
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
  return Call(-1, [](auto& stepper) {
    if (!stepper) return -1;
    const Waiting waiting(TheInstance(), *stepper);
    return stepper->MoveToStartPosition() ? 0 : -1;
  });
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
