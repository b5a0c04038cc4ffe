// Stepper::Init: settings file, board probe, multiplexer type and the three channels.

#include <mutex>
#include <vector>

#include "ini/IniFile.h"
#include "Stepper.h"

namespace fibrotor {

namespace {
constexpr const char* kSettingsFile = "fibrotor.ini";
}

// The texts one input's set-up logs; the sensor and the limit switch differ only in these.
struct Stepper::InputTexts {
  const char* start;
  const char* createFailed;
  const char* setChannelFailed;
  const char* setHubPortDeviceFailed;
  const char* setHubPortFailed;
  const char* openFailed;  // with the return value
  int openFailedStatus;
  const char* handlerFailed;
  const char* state;  // with state and return value
  const char* failed;
};

bool Stepper::Init() {
  log_.Write("init");
  if (initialised_) {
    bool engaged = EngageMotor();
    if (!engaged) log_.Write("EngageMotor failed");
    return engaged;
  }
  ReadSettings();
  ProbeBoard();
  initAttempted_ = true;
  if (!boardPresent_) {
    log_.Write("Init: no stepper board found");
    return false;
  }
  if (!DetermineFomType()) {
    log_.Write("DetermineFomType failed");
    return false;
  }
  static const InputTexts sensorTexts{
      "InitSensorStartPosition",
      "InitSensorStartPosition: create failed",
      "SetupSensorAttachment: Phidget_setChannel failed",
      "SetupSensorAttachment > Phidget_setIsHubPortDevice FAILED",
      "SetupSensorAttachment: Phidget_setHubPort failed",
      "InitSensorStartPosition > Phidget_openWaitForAttachment FAILED, phidget return value: %d",
      -56,
      "InitSensorStartPosition > PhidgetDigitalInput_setOnStateChangeHandler FAILED",
      "sensor state: %d, return: %d",
      "InitSensorStartPosition failed"};
  static const InputTexts switchTexts{
      "InitSwitchRotateLimit",
      "InitSwitchRotateLimit > PhidgetDigitalInput_create FAILED",
      "SetupSwitchAttachment: Phidget_setChannel failed",
      "SetupSwitchAttachment > Phidget_setIsHubPortDevice FAILED",
      "SetupSwitchAttachment: Phidget_setHubPort failed",
      "InitSwitchRotateLimit > Phidget_openWaitForAttachment FAILED, phidget return value: %d",
      -56,
      "InitSwitchRotateLimit > PhidgetDigitalInput_setOnStateChangeHandler FAILED",
      "switch state: %d, return: %d",
      "InitSwitchRotateLimit failed"};
  // What opened before a failure is released at once, so nothing moves without the limit switch
  // watched and a later attempt finds every channel free.
  bool ready =
      InitStepper() &&
      InitInput(sensorStartPosition_, sensorOpen_, channelSensorOldBoard_, hubPortSensor_, &OnSensorChange,
                sensorTexts) &&
      InitInput(switchRotateLimit_, switchOpen_, channelSwitchOldBoard_, hubPortSwitch_, &OnSwitchChange, switchTexts);
  if (ready) {
    ready = EngageMotor();
    log_.Write(ready ? "Init DONE" : "EngageMotor failed");
  }
  if (ready) {
    // Init succeeds so that the state can be read; the search and the moves refuse until released.
    std::lock_guard lock(motionMutex_);
    if (SwitchTripped()) {
      status_ = -61;
      log_.Write("Init > switch is active: no move until it is released");
    }
  }
  if (!ready) ReleaseChannels();
  initialised_ = ready;
  return ready;
}

void Stepper::ReadSettings() {
  auto ini = platform::ini::IniFile::Load(kSettingsFile);
  if (ini.GetInt("logging", "force", 0) == 1) {
    log_.SetEnabled(true);
    log_.Write("INI: force logging");
  }
  useSm56_ = ini.GetInt("settings", "motor-sm56", 1) == 1;
  log_.Write(useSm56_ ? "INI: using SM56 motor" : "INI: using new 57STH56 motor");
}

// Any stepper answers on both boards; only the hub board has a device on the first type switch's
// hub port, which tells the two apart.
void Stepper::ProbeBoard() {
  log_.Write("checking stepper board type...");
  newBoard_ = false;
  PhidgetStepperHandle probe = nullptr;
  if (PhidgetStepper_create(&probe) != PHIDGET_OK ||
      Phidget_openWaitForAttachment(probe, static_cast<uint32_t>(attachTimeout_)) != PHIDGET_OK) {
    boardPresent_ = false;
    LogLastError();
    log_.Write("no stepper board available");
    status_ = -58;
  } else {
    boardPresent_ = true;
    motor_ = useSm56_ ? motorSm56_ : motor57sth56_;
    PhidgetDigitalInputHandle input = nullptr;
    if (PhidgetDigitalInput_create(&input) == PHIDGET_OK && Phidget_setIsHubPortDevice(input, 1) == PHIDGET_OK &&
        Phidget_setHubPort(input, hubPortFomSwitch1_) == PHIDGET_OK &&
        Phidget_openWaitForAttachment(input, static_cast<uint32_t>(attachTimeout_)) == PHIDGET_OK) {
      Phidget_close(input);
      newBoard_ = true;
      log_.Write("stepper board is the new STC1003 board");
    } else {
      LogLastError();
      log_.Write("stepper board is old 1063 board");
    }
    if (input != nullptr) PhidgetDigitalInput_delete(&input);
    Phidget_close(probe);
  }
  if (probe != nullptr) PhidgetStepper_delete(&probe);
}

bool Stepper::DetermineFomType() {
  if (!initAttempted_ || !boardPresent_) {
    log_.Write("could not check FOM type, board type unknown");
    return false;
  }
  log_.Write("checking FOM type...");
  bool ok = true;
  if (newBoard_) {
    ok = ReadTypeSwitches();
  } else {
    log_.Write("FOM is old model (channels unknown)");
    channelCount_ = 16;
    currentFomType_ = 1;
  }
  maxStep_ = channelCount_ * motor_.stepsPerChannel;
  return ok;
}

bool Stepper::ReadTypeSwitches() {
  const int ports[2] = {hubPortFomSwitch1_, hubPortFomSwitch2_};
  PhidgetDigitalInputHandle inputs[2] = {nullptr, nullptr};
  bool opened[2] = {false, false};
  int states[2] = {0, 0};
  auto fail = [&](const char* text) {
    log_.Write("%s", text);
    LogLastError();
    return false;
  };
  auto read = [&]() {
    for (int i = 0; i < 2; ++i) {
      if (PhidgetDigitalInput_create(&inputs[i]) != PHIDGET_OK) return fail("DetermineFomType: create FAILED");
      if (Phidget_setIsHubPortDevice(inputs[i], 1) != PHIDGET_OK) {
        return fail("DetermineFomType: setishubportdevice FAILED");
      }
      if (Phidget_setHubPort(inputs[i], ports[i]) != PHIDGET_OK) return fail("DetermineFomType: sethubport FAILED");
    }
    for (int i = 0; i < 2; ++i) {
      if (Phidget_openWaitForAttachment(inputs[i], static_cast<uint32_t>(attachTimeout_)) != PHIDGET_OK) {
        return fail("DetermineFomType: open FAILED");
      }
      opened[i] = true;
    }
    for (int i = 0; i < 2; ++i) {
      if (PhidgetDigitalInput_getState(inputs[i], &states[i]) != PHIDGET_OK) {
        return fail("DetermineFomType: getstate FAILED");
      }
    }
    return true;
  };
  bool ok = read();
  for (int i = 0; i < 2; ++i) {
    if (opened[i]) Phidget_close(inputs[i]);
    if (inputs[i] != nullptr) PhidgetDigitalInput_delete(&inputs[i]);
  }
  if (!ok) return false;

  const int sw1 = states[0] ? 1 : 0, sw2 = states[1] ? 1 : 0;
  currentFomType_ = 2 + sw1 + 2 * sw2;
  log_.Write("currentFomType: %d, SW1: %d, SW2: %d", currentFomType_.load(), sw1, sw2);
  switch (currentFomType_) {
    case 5:
      log_.Write("FOM is new model, 1 x 16");
      channelCount_ = 16;
      return true;
    case 3:
      log_.Write("FOM is new model, 2 x 8");
      channelCount_ = 8;
      return true;
    case 2:
      log_.Write("FOM is new model, 4 x 4");
      channelCount_ = 4;
      return true;
    default:
      log_.Write("ERROR: incorrect FOM type switch; switch is active on wrong I/O channel");
      channelCount_ = 4;
      status_ = -60;
      return false;
  }
}

bool Stepper::InitStepper() {
  log_.Write("InitStepper");
  auto fail = [&](const char* text) {
    if (text) {
      log_.Write("%s", text);
      LogLastError();
    }
    log_.Write("InitStepper failed");
    return false;
  };
  PhidgetStepperHandle stepper = nullptr;
  if (PhidgetStepper_create(&stepper) != PHIDGET_OK) return fail("InitStepper > PhidgetStepper_create FAILED");
  stepper_ = stepper;
  if (newBoard_ && Phidget_setHubPort(stepper, hubPortStepper_) != PHIDGET_OK) {
    return fail("SetupStepperAttachment: Phidget_setHubPort FAILED");
  }
  int rc = Phidget_openWaitForAttachment(stepper, static_cast<uint32_t>(attachTimeout_));
  if (rc != PHIDGET_OK) {
    log_.Write("InitStepper > Phidget_openWaitForAttachment FAILED, phidget return value: %d", rc);
    LogLastError();
    status_ = -55;
    return fail(nullptr);
  }
  stepperOpen_ = true;
  if (PhidgetStepper_setCurrentLimit(stepper, currentLimit_) != PHIDGET_OK) {
    return fail("InitStepper > PhidgetStepper_setCurrentLimit FAILED");
  }
  if (PhidgetStepper_setOnStoppedHandler(stepper, &OnStopped, this) != PHIDGET_OK) {
    return fail("InitStepper > PhidgetStepper_setOnStoppedHandler FAILED");
  }
  if (Phidget_setOnErrorHandler(stepper, &OnError, this) != PHIDGET_OK) {
    return fail("InitStepper > Phidget_setOnErrorHandler FAILED");
  }
  if (PhidgetStepper_setOnPositionChangeHandler(stepper, &OnPositionChange, this) != PHIDGET_OK) {
    return fail("InitStepper > PhidgetStepper_setOnPositionChangeHandler FAILED");
  }
  return true;
}

bool Stepper::InitInput(std::atomic<PhidgetDigitalInputHandle>& input, std::atomic<bool>& open, int oldBoardChannel,
                        int hubPort, PhidgetDigitalInput_OnStateChangeCallback handler, const InputTexts& texts) {
  log_.Write("%s", texts.start);
  auto fail = [&](const char* text) {
    if (text) {
      log_.Write("%s", text);
      LogLastError();
    }
    log_.Write("%s", texts.failed);
    return false;
  };
  PhidgetDigitalInputHandle channel = nullptr;
  if (PhidgetDigitalInput_create(&channel) != PHIDGET_OK) return fail(texts.createFailed);
  input = channel;
  if (!newBoard_) {
    if (Phidget_setChannel(channel, oldBoardChannel) != PHIDGET_OK) return fail(texts.setChannelFailed);
  } else {
    if (Phidget_setIsHubPortDevice(channel, 1) != PHIDGET_OK) return fail(texts.setHubPortDeviceFailed);
    if (Phidget_setHubPort(channel, hubPort) != PHIDGET_OK) return fail(texts.setHubPortFailed);
  }
  int rc = Phidget_openWaitForAttachment(channel, static_cast<uint32_t>(attachTimeout_));
  if (rc != PHIDGET_OK) {
    log_.Write(texts.openFailed, rc);
    LogLastError();
    status_ = texts.openFailedStatus;
    return fail(nullptr);
  }
  open = true;
  if (PhidgetDigitalInput_setOnStateChangeHandler(channel, handler, this) != PHIDGET_OK) {
    return fail(texts.handlerFailed);
  }
  int state = 0;
  rc = PhidgetDigitalInput_getState(channel, &state);
  log_.Write(texts.state, state, rc);
  return true;
}

}  // namespace fibrotor
