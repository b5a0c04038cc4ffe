#pragma once
// Stepper: the motor library's one object. It drives the multiplexer's stepper motor and reads the
// start-position sensor and the rotation-limit switch through the stepper controller library, on
// the older single board (inputs are board channels) or the hub board (devices on hub ports, with
// two type switches that give the channel layout). It finds the reference point by a five-step
// search driven by the board's events and then moves to channels or absolute steps.
//
// Threads: the operations run on the caller's thread (one at a time), the search body on a thread of
// its own that the caller joins, the event handlers on the controller library's thread. Everything
// the handlers touch is atomic. A motion is checked and started, and its stop event and a trip of the
// limit switch handled, under motionMutex_: a stop can never be taken for the end of a motion before
// that motion's start was recorded, and a trip lands either before a move's checks (which refuse it)
// or after its motion started (which it stops), never in between.
//
// While the limit switch reads tripped (at Init, or since its last trip until it reads released),
// the reference search and every move are refused with status -61.

#include <atomic>
#include <chrono>
#include <mutex>

#include "StepperLog.h"
#include "phidget22.h"

namespace fibrotor {

struct MotorModel {
  int stepsPerTurn = 0;
  int stepsPerChannel = 0;
  int firstChannelOffset = 0;
  int direction = 0;
};

class Stepper {
 public:
  Stepper();
  ~Stepper();
  Stepper(const Stepper&) = delete;
  Stepper& operator=(const Stepper&) = delete;

  bool Init();
  bool DetermineFomType();
  bool EngageMotor();
  bool MoveToStartPosition();
  bool MoveToChannel(int channel);
  bool MoveToStep(int step, bool checkRange);
  void Stop();
  void Exit();

  // For the exported status calls.
  void FillStatus(uint8_t* record);
  int MotorStatus();
  int FomType() const { return currentFomType_; }
  int Status() const { return status_; }
  StepperLog& Log() { return log_; }

 private:
  // Search steps 1-5; searchState_ 5 is success, 6 failure; a request of 6 asks the search to end.
  static constexpr int kSearchDone = 5;
  static constexpr int kSearchFailed = 6;

  // Init parts.
  void ReadSettings();
  void ProbeBoard();
  bool ReadTypeSwitches();
  bool InitStepper();
  struct InputTexts;
  bool InitInput(std::atomic<PhidgetDigitalInputHandle>& input, std::atomic<bool>& open, int oldBoardChannel,
                 int hubPort, PhidgetDigitalInput_OnStateChangeCallback handler, const InputTexts& texts);
  void ReleaseChannels();
  void UnhookHandlers(PhidgetHandle channel, bool stepper);

  // Reference search.
  void SearchBody();
  void RunSearchStep(int step);
  bool SearchStep1();
  bool SearchStep2();
  bool SearchStep3();
  bool SearchStep4();
  bool FinishCalibration();
  void ArmStepTimeout(double travel, double velocity);
  void EndFailedSearch();
  void AdvanceSearch(int from, const char* text);

  // Event handlers (controller library thread).
  static void OnStopped(PhidgetStepperHandle channel, void* context);
  static void OnPositionChange(PhidgetStepperHandle channel, void* context, double position);
  static void OnSensorChange(PhidgetDigitalInputHandle channel, void* context, int state);
  static void OnSwitchChange(PhidgetDigitalInputHandle channel, void* context, int state);
  static void OnError(PhidgetHandle channel, void* context, int code, const char* description);
  void HandleStopped(PhidgetStepperHandle channel);
  void HandlePositionChange(double position);
  void HandleSensorChange(int state);
  void HandleSwitchChange(int state);

  // The limit switch as it reads now (its last known state when it cannot be read). Under motionMutex_.
  bool SwitchTripped();
  // Logs and leaves status -61 when the switch reads tripped. Under motionMutex_.
  bool RefusedBySwitch(const char* operation);

  // Board helpers.
  bool SetVelocity(double velocity);
  bool SetTarget(double position);
  bool ReadPosition(double* position);
  void LogLastError();

  // Configuration (fixed at construction).
  const int hubPortStepper_ = 0;
  const int hubPortSwitch_ = 1;
  const int hubPortSensor_ = 2;
  const int hubPortFomSwitch1_ = 3;
  const int hubPortFomSwitch2_ = 4;
  const int channelSensorOldBoard_ = 0;
  const int channelSwitchOldBoard_ = 1;
  const int attachTimeout_ = 5000;
  const double currentLimit_ = 1.0;
  const int velocityCalibration_ = 500;
  const int velocityMove_ = 5500;
  const int velocitySlow_ = 200;
  const int backOffStart_ = 100;
  const int backOffSensor_ = 200;
  const MotorModel motor57sth56_{6400, 400, 60, -1};
  const MotorModel motorSm56_{3200, 200, 50, -1};

  // Set by Init on the caller's thread, read by the handlers after the channels opened.
  MotorModel motor_{};
  std::atomic<int> channelCount_{16};
  std::atomic<int> maxStep_{0};
  std::atomic<int> currentFomType_{0};
  std::atomic<bool> useSm56_{true};
  std::atomic<bool> newBoard_{false};

  std::atomic<int> searchState_{0};
  std::atomic<int> searchRequest_{0};
  std::mutex motionMutex_;
  std::chrono::nanoseconds stepDeadline_{0};  // under motionMutex_

  std::atomic<PhidgetStepperHandle> stepper_{nullptr};
  std::atomic<PhidgetDigitalInputHandle> switchRotateLimit_{nullptr};
  std::atomic<PhidgetDigitalInputHandle> sensorStartPosition_{nullptr};

  std::atomic<int> status_{-99};
  std::atomic<double> position_{0};
  std::atomic<double> targetPosition_{0};
  std::atomic<int> currentStep_{-1};
  std::atomic<int> currentChannel_{-1};

  std::atomic<bool> referenced_{false};
  std::atomic<bool> engaged_{false};
  std::atomic<bool> initAttempted_{false};
  std::atomic<bool> sensorActive_{false};
  std::atomic<bool> sensorSeen_{false};
  std::atomic<bool> switchActive_{false};
  std::atomic<bool> boardPresent_{false};
  std::atomic<bool> initialised_{false};
  std::atomic<bool> stepperOpen_{false};
  std::atomic<bool> sensorOpen_{false};
  std::atomic<bool> switchOpen_{false};
  std::atomic<bool> moving_{false};

  StepperLog log_;
};

}  // namespace fibrotor
