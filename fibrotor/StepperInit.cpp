// Stepper::Init: settings file, board probe, multiplexer type and the three channels.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "clock/Clock.h"
#include "ini/IniFile.h"
#include "Stepper.h"

namespace fibrotor {

namespace {
constexpr const char* kSettingsFile = "fibrotor.ini";
// How often a channel that waits for its device looks whether it has attached; a close does not wait for it.
constexpr auto kAttachPoll = std::chrono::milliseconds(20);
}  // namespace

// The texts one input's set-up logs; the sensor and the limit switch differ only in these.
struct Stepper::InputTexts {
  const char* start;
  const char* createFailed;
  const char* setChannelFailed;
  const char* setHubPortDeviceFailed;
  const char* setHubPortFailed;
  // Used as the format itself, so it must hold exactly one %d for the return code.
  const char* openFailed;  // with the return value
  // Left in m_Status when the channel does not attach, unless a close ended the wait.
  int openFailedStatus;
  const char* handlerFailed;
  // Also a format, with exactly two %d: the state first, then the return code.
  const char* state;  // with state and return value
  const char* failed;
};

// Runs the stages in a fixed order because each feeds the next: ProbeBoard sets m_NewBoard and
// m_Motor, DetermineFomType turns them into the channel count and m_MaxStep, and the channel
// set-up addresses its devices by m_NewBoard.
bool Stepper::Init() {
  m_Log.Write("init");
  // A repeated call keeps the open channels and only engages the motor. After a Stop the reference
  // is gone as well, so moves are still refused until a new search.
  if (m_Initialised) {
    bool engaged = EngageMotor();
    if (!engaged) m_Log.Write("EngageMotor failed");
    return engaged;
  }
  const auto stopped = [this] {
    m_Log.Write("Init > stopped, the motor library is closing");
    return false;
  };
  if (m_Closing) return stopped();
  ReadSettings();
  ProbeBoard();
  // From here MotorStatus reports m_Status, such as -58, when no board was found, instead of -99.
  m_InitAttempted = true;
  // Tested before m_BoardPresent, because a close that ends the probe's wait also leaves that flag
  // false and would be logged as a missing board.
  if (m_Closing) return stopped();
  if (!m_BoardPresent) {
    m_Log.Write("Init: no stepper board found");
    return false;
  }
  if (!DetermineFomType()) {
    m_Log.Write(m_Closing ? "Init > stopped, the motor library is closing" : "DetermineFomType failed");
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
  bool ready = InitStepper() &&
               InitInput(m_SensorStartPosition, m_SensorOpen, m_ChannelSensorOldBoard, m_HubPortSensor, &OnSensorChange,
                         sensorTexts) &&
               InitInput(m_SwitchRotateLimit, m_SwitchOpen, m_ChannelSwitchOldBoard, m_HubPortSwitch, &OnSwitchChange,
                         switchTexts);
  // The motor is powered last, once both inputs are open and their handlers are set.
  if (ready) {
    ready = EngageMotor();
    m_Log.Write(ready ? "Init DONE" : "EngageMotor failed");
  }
  if (ready) {
    // Init succeeds so that the state can be read; the search and the moves refuse until released.
    std::lock_guard lock(m_MotionMutex);
    // Must follow EngageMotor, which sets m_Status to 0 and would wipe out the -61.
    if (SwitchTripped()) {
      m_Status = -61;
      m_Log.Write("Init > switch is active: no move until it is released");
    }
  }
  // A close that came meanwhile leaves nothing open and the motor released: the object goes next.
  if (m_Closing) ready = stopped();
  if (!ready) ReleaseChannels();
  // Set after the release, so that true here means all three channels are open.
  m_Initialised = ready;
  return ready;
}

// Polls for the attachment in short waits. The loop ends when the device attached, when the query
// itself failed, or when the close or the deadline breaks it.
int Stepper::OpenAndAttach(PhidgetHandle channel) {
  int rc = Phidget_open(channel);
  if (rc != PHIDGET_OK) return rc;
  const auto deadline = platform::CurrentClock()->Now() + std::chrono::milliseconds(m_AttachTimeout);
  int attached = 0;
  while ((rc = Phidget_getAttached(channel, &attached)) == PHIDGET_OK && !attached) {
    std::unique_lock lock(m_CloseMutex);
    const auto now = platform::CurrentClock()->Now();
    // The deadline is tested only after a fresh look at the channel, so a device that attached
    // during the last wait still counts.
    if (m_Closing || now >= deadline) break;
    // Sleeps 20 ms or up to the deadline, whichever is nearer: 4990 ms into a 5000 ms time-out it
    // waits only 10 ms. Setting m_Closing satisfies the predicate and ends the wait early.
    platform::WaitUntil(m_CloseWake, lock, std::min(now + kAttachPoll, deadline), [this] { return m_Closing.load(); });
  }
  // An attached channel is a success even if a close has begun; Init looks at m_Closing again
  // before it finishes.
  if (rc == PHIDGET_OK && attached) return PHIDGET_OK;
  Phidget_close(channel);  // a channel that waits for its device gives up
  if (rc != PHIDGET_OK) return rc;
  return m_Closing ? kAttachStopped : PHIDGET_ERR_TIMEOUT;
}

// The first two codes can come from the wait in OpenAndAttach rather than from a failed library
// call, so the library's last error need not describe them.
void Stepper::LogAttachFailure(int rc) {
  if (rc == kAttachStopped) {
    m_Log.Write("waiting for a device to attach: stopped, the motor library is closing");
  } else if (rc == PHIDGET_ERR_TIMEOUT) {
    m_Log.Write("ERROR %d: no device attached within %d ms", rc, m_AttachTimeout);
  } else {
    LogLastError();
  }
}

void Stepper::ReadSettings() {
  auto ini = platform::ini::IniFile::Load(kSettingsFile);
  // Comes first so that the lines after it are logged. Any value but 1 leaves logging as it was
  // rather than turning it off.
  if (ini.GetInt("logging", "force", 0) == 1) {
    m_Log.SetEnabled(true);
    m_Log.Write("INI: force logging");
  }
  // A missing entry selects the SM56; a value other than 1 selects the 57STH56.
  m_UseSm56 = ini.GetInt("settings", "motor-sm56", 1) == 1;
  m_Log.Write(m_UseSm56 ? "INI: using SM56 motor" : "INI: using new 57STH56 motor");
}

// Any stepper answers on both boards; only the hub board has a device on the first type switch's
// hub port, which tells the two apart.
void Stepper::ProbeBoard() {
  m_Log.Write("checking stepper board type...");
  m_NewBoard = false;
  // A temporary handle that never goes into m_Stepper; InitStepper creates and opens its own.
  PhidgetStepperHandle probe = nullptr;
  int rc = PhidgetStepper_create(&probe);
  if (rc == PHIDGET_OK) {
    rc = OpenAndAttach(probe);
    if (rc != PHIDGET_OK) LogAttachFailure(rc);
  } else {
    LogLastError();
  }
  if (rc != PHIDGET_OK) {
    m_BoardPresent = false;
    // A close ended the wait: nothing is known of the board.
    if (rc != kAttachStopped) {
      m_Log.Write("no stepper board available");
      m_Status = -58;
    }
  } else {
    m_BoardPresent = true;
    // Chosen before DetermineFomType, which multiplies by stepsPerChannel.
    m_Motor = m_UseSm56 ? m_MotorSm56 : m_Motor57sth56;
    PhidgetDigitalInputHandle input = nullptr;
    rc = PhidgetDigitalInput_create(&input);
    // Hub port and device kind say which device the open should look for, so they are set
    // beforehand. The first failing call leaves its code in rc and skips the rest.
    if (rc == PHIDGET_OK && (rc = Phidget_setIsHubPortDevice(input, 1)) == PHIDGET_OK &&
        (rc = Phidget_setHubPort(input, m_HubPortFomSwitch1)) == PHIDGET_OK) {
      rc = OpenAndAttach(input);
      if (rc != PHIDGET_OK) LogAttachFailure(rc);
    } else {
      LogLastError();
    }
    if (rc == PHIDGET_OK) {
      Phidget_close(input);
      m_NewBoard = true;
      // Any failure other than a close counts as the old board, which has no such device. Finding
      // that out can take the whole attach time-out.
      m_Log.Write("stepper board is the new STC1003 board");
    } else if (rc != kAttachStopped) {
      m_Log.Write("stepper board is old 1063 board");
    }
    // Deleted on every path; if the attach failed, OpenAndAttach has closed it already.
    if (input != nullptr) PhidgetDigitalInput_delete(&input);
    Phidget_close(probe);
  }
  if (probe != nullptr) PhidgetStepper_delete(&probe);
}

bool Stepper::DetermineFomType() {
  // This method is public and can be called without Init; Exit clears both flags again.
  if (!m_InitAttempted || !m_BoardPresent) {
    m_Log.Write("could not check FOM type, board type unknown");
    return false;
  }
  m_Log.Write("checking FOM type...");
  bool ok = true;
  if (m_NewBoard) {
    ok = ReadTypeSwitches();
  } else {
    m_Log.Write("FOM is old model (channels unknown)");
    m_ChannelCount = 16;
    m_CurrentFomType = 1;
  }
  // Steps in the range of all channels: 16 channels of 200 steps give 3200, and MoveToStep with a
  // range check then accepts 0 to 3199.
  m_MaxStep = m_ChannelCount * m_Motor.stepsPerChannel;
  return ok;
}

// Creates and addresses both inputs, opens both, then reads both. The work sits in a lambda so
// that each early return still passes through the one clean-up below.
bool Stepper::ReadTypeSwitches() {
  const int ports[2] = {m_HubPortFomSwitch1, m_HubPortFomSwitch2};
  PhidgetDigitalInputHandle inputs[2] = {nullptr, nullptr};
  bool opened[2] = {false, false};
  int states[2] = {0, 0};
  auto fail = [&](const char* text) {
    m_Log.Write("%s", text);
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
      if (int rc = OpenAndAttach(inputs[i]); rc != PHIDGET_OK) {
        if (rc != kAttachStopped) m_Log.Write("DetermineFomType: open FAILED");
        LogAttachFailure(rc);
        return false;
      }
      // Marks only attached inputs, since OpenAndAttach has closed one that failed.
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
  // Runs after success and failure alike and copes with inputs that were never created. Each open
  // input is closed before its handle is deleted.
  for (int i = 0; i < 2; ++i) {
    if (opened[i]) Phidget_close(inputs[i]);
    if (inputs[i] != nullptr) PhidgetDigitalInput_delete(&inputs[i]);
  }
  if (!ok) return false;

  const int sw1 = states[0] ? 1 : 0, sw2 = states[1] ? 1 : 0;
  // The two switches form a number from 2 to 5. SW1 on and SW2 off gives 2 + 1 + 0 = 3, the 2 x 8
  // layout; both on gives 5. SW2 alone gives 4, which matches no layout and ends in the default
  // case.
  m_CurrentFomType = 2 + sw1 + 2 * sw2;
  m_Log.Write("currentFomType: %d, SW1: %d, SW2: %d", m_CurrentFomType.load(), sw1, sw2);
  switch (m_CurrentFomType) {
    case 5:
      m_Log.Write("FOM is new model, 1 x 16");
      m_ChannelCount = 16;
      return true;
    case 3:
      m_Log.Write("FOM is new model, 2 x 8");
      m_ChannelCount = 8;
      return true;
    case 2:
      m_Log.Write("FOM is new model, 4 x 4");
      m_ChannelCount = 4;
      return true;
    default:
      m_Log.Write("ERROR: incorrect FOM type switch; switch is active on wrong I/O channel");
      m_ChannelCount = 4;
      // This status outlives the failed Init, and FomType still returns the rejected 4.
      m_Status = -60;
      return false;
  }
}

bool Stepper::InitStepper() {
  m_Log.Write("InitStepper");
  // A null text means the cause is already logged, so only the closing line is added.
  auto fail = [&](const char* text) {
    if (text) {
      m_Log.Write("%s", text);
      LogLastError();
    }
    m_Log.Write("InitStepper failed");
    return false;
  };
  PhidgetStepperHandle stepper = nullptr;
  if (PhidgetStepper_create(&stepper) != PHIDGET_OK) return fail("InitStepper > PhidgetStepper_create FAILED");
  // Stored at once so that ReleaseChannels can delete the handle whichever step below fails.
  m_Stepper = stepper;
  // Only the hub board needs an address, and it must be set before the open.
  if (m_NewBoard && Phidget_setHubPort(stepper, m_HubPortStepper) != PHIDGET_OK) {
    return fail("SetupStepperAttachment: Phidget_setHubPort FAILED");
  }
  int rc = OpenAndAttach(stepper);
  if (rc != PHIDGET_OK) {
    // A close is no device failure, so it leaves m_Status alone.
    if (rc != kAttachStopped) {
      m_Log.Write("InitStepper > Phidget_openWaitForAttachment FAILED, phidget return value: %d", rc);
      m_Status = -55;
    }
    LogAttachFailure(rc);
    return fail(nullptr);
  }
  // Set before the remaining steps, so that a failure in one of them makes ReleaseChannels close
  // the channel before deleting it.
  m_StepperOpen = true;
  // The limit is a property of the attached device, so it can only be set after the attach.
  if (PhidgetStepper_setCurrentLimit(stepper, m_CurrentLimit) != PHIDGET_OK) {
    return fail("InitStepper > PhidgetStepper_setCurrentLimit FAILED");
  }
  // The handlers are in place before Init engages the motor, so no motion can end unnoticed.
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

// Serves both inputs: the references name the members to fill, so ReleaseChannels finds the handle
// and the open flag after any failure.
bool Stepper::InitInput(std::atomic<PhidgetDigitalInputHandle>& input, std::atomic<bool>& open, int oldBoardChannel,
                        int hubPort, PhidgetDigitalInput_OnStateChangeCallback handler, const InputTexts& texts) {
  m_Log.Write("%s", texts.start);
  auto fail = [&](const char* text) {
    if (text) {
      m_Log.Write("%s", text);
      LogLastError();
    }
    m_Log.Write("%s", texts.failed);
    return false;
  };
  PhidgetDigitalInputHandle channel = nullptr;
  if (PhidgetDigitalInput_create(&channel) != PHIDGET_OK) return fail(texts.createFailed);
  input = channel;
  // The old board tells its inputs apart by channel, sensor 0 and switch 1. On the hub board the
  // port itself acts as the input, sensor on port 2 and switch on port 1.
  if (!m_NewBoard) {
    if (Phidget_setChannel(channel, oldBoardChannel) != PHIDGET_OK) return fail(texts.setChannelFailed);
  } else {
    if (Phidget_setIsHubPortDevice(channel, 1) != PHIDGET_OK) return fail(texts.setHubPortDeviceFailed);
    if (Phidget_setHubPort(channel, hubPort) != PHIDGET_OK) return fail(texts.setHubPortFailed);
  }
  int rc = OpenAndAttach(channel);
  if (rc != PHIDGET_OK) {
    if (rc != kAttachStopped) {
      m_Log.Write(texts.openFailed, rc);
      m_Status = texts.openFailedStatus;
    }
    LogAttachFailure(rc);
    return fail(nullptr);
  }
  open = true;
  if (PhidgetDigitalInput_setOnStateChangeHandler(channel, handler, this) != PHIDGET_OK) {
    return fail(texts.handlerFailed);
  }
  // Read only for the log: a failed read shows up as its return code and does not fail the set-up.
  // Init checks the switch itself later, where state 0 means tripped.
  int state = 0;
  rc = PhidgetDigitalInput_getState(channel, &state);
  m_Log.Write(texts.state, state, rc);
  return true;
}

}  // namespace fibrotor
