#pragma once
// Stepper: the motor library's one object. It drives the multiplexer's stepper motor and reads the
// start-position sensor and the rotation-limit switch through the stepper controller library, on
// the older single board (inputs are board channels) or the hub board (devices on hub ports, with
// two type switches that give the channel layout). It finds the reference point by a five-step
// search driven by the board's events and then moves to channels or absolute steps.
//
// Threads: the operations run on the caller's thread (one at a time), the search body on a thread
// of its own that the caller joins, the event handlers on the controller library's thread.
// Everything the handlers touch is atomic. BeginClose alone may come from any thread, at any time:
// it ends an initialisation's wait for a channel to attach and a search under way at once, and
// refuses the ones after, so that closing the library never waits for a search a real motor may
// take minutes over, nor for a device that does not attach. A motion is checked and started, and
// its stop event and a trip of the limit switch handled, under m_MotionMutex: a stop can never be
// taken for the end of a motion before that motion's start was recorded, and a trip lands either
// before a move's checks (which refuse it) or after its motion started (which it stops), never in
// between.
//
// While the limit switch reads tripped (at Init, or since its last trip until it reads released),
// the reference search and every move are refused with status -61.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "StepperLog.h"
#include "clock/Deadline.h"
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
  // The object is about to be closed (any thread): a search under way stops the motor and ends as
  // failed, at once instead of after its current step, an initialisation under way stops waiting for
  // its channels and fails, and no new search or initialisation starts.
  void BeginClose();

  // For the exported status calls.
  void FillStatus(uint8_t* record);
  int MotorStatus();
  int FomType() const { return m_CurrentFomType; }
  int Status() const { return m_Status; }
  StepperLog& Log() { return m_Log; }

 private:
  // Search steps 1-5; m_SearchState 5 is success, 6 failure; a request of 6 asks the search to end.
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
  // Opens a channel and waits until it attaches, at most the attach time-out on the clock, as
  // Phidget_openWaitForAttachment would, but a close of the library ends the wait at once. 0, the
  // controller library's code, PHIDGET_ERR_TIMEOUT, or kAttachStopped when the close ended the wait;
  // a channel that did not attach is given up again.
  int OpenAndAttach(PhidgetHandle channel);
  static constexpr int kAttachStopped = -1;
  // The reason an attach failed, as a line of the log.
  void LogAttachFailure(int rc);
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
  bool StepOverdue() const;
  // Waits one poll of the search, or less when the close begins meanwhile.
  void WaitSearchPoll();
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

  // The limit switch as it reads now (its last known state when it cannot be read). Under m_MotionMutex.
  bool SwitchTripped();
  // Logs and leaves status -61 when the switch reads tripped. Under m_MotionMutex.
  bool RefusedBySwitch(const char* operation);

  // Board helpers.
  bool SetVelocity(double velocity);
  bool SetTarget(double position);
  bool ReadPosition(double* position);
  void LogLastError();

  // Configuration (fixed at construction).
  const int m_HubPortStepper = 0;
  const int m_HubPortSwitch = 1;
  const int m_HubPortSensor = 2;
  const int m_HubPortFomSwitch1 = 3;
  const int m_HubPortFomSwitch2 = 4;
  const int m_ChannelSensorOldBoard = 0;
  const int m_ChannelSwitchOldBoard = 1;
  const int m_AttachTimeout = 5000;
  const double m_CurrentLimit = 1.0;
  const int m_VelocityCalibration = 500;
  const int m_VelocityMove = 5500;
  const int m_VelocitySlow = 200;
  const int m_BackOffStart = 100;
  const int m_BackOffSensor = 200;
  const MotorModel m_Motor57sth56{6400, 400, 60, -1};
  const MotorModel m_MotorSm56{3200, 200, 50, -1};

  // Set by Init on the caller's thread, read by the handlers after the channels opened.
  MotorModel m_Motor{};
  std::atomic<int> m_ChannelCount{16};
  std::atomic<int> m_MaxStep{0};
  std::atomic<int> m_CurrentFomType{0};
  std::atomic<bool> m_UseSm56{true};
  std::atomic<bool> m_NewBoard{false};

  std::atomic<int> m_SearchState{0};
  std::atomic<int> m_SearchRequest{0};
  std::mutex m_MotionMutex;
  platform::Deadline m_StepDeadline;  // under m_MotionMutex
  // Set once by BeginClose, never cleared: the object goes next. The search's poll and the waits for
  // a channel to attach wait on m_CloseWake (under m_CloseMutex) so that the close wakes them.
  std::atomic<bool> m_Closing{false};
  std::mutex m_CloseMutex;
  std::condition_variable m_CloseWake;

  std::atomic<PhidgetStepperHandle> m_Stepper{nullptr};
  std::atomic<PhidgetDigitalInputHandle> m_SwitchRotateLimit{nullptr};
  std::atomic<PhidgetDigitalInputHandle> m_SensorStartPosition{nullptr};

  std::atomic<int> m_Status{-99};
  std::atomic<double> m_Position{0};
  std::atomic<double> m_TargetPosition{0};
  std::atomic<int> m_CurrentStep{-1};
  std::atomic<int> m_CurrentChannel{-1};

  std::atomic<bool> m_Referenced{false};
  std::atomic<bool> m_Engaged{false};
  std::atomic<bool> m_InitAttempted{false};
  std::atomic<bool> m_SensorActive{false};
  std::atomic<bool> m_SensorSeen{false};
  std::atomic<bool> m_SwitchActive{false};
  std::atomic<bool> m_BoardPresent{false};
  std::atomic<bool> m_Initialised{false};
  std::atomic<bool> m_StepperOpen{false};
  std::atomic<bool> m_SensorOpen{false};
  std::atomic<bool> m_SwitchOpen{false};
  std::atomic<bool> m_Moving{false};

  StepperLog m_Log;
};

}  // namespace fibrotor
