// The simulated stepper controller through the C interface the motor library uses: which devices
// attach on which board, motion, events and their thread, the position offset, the sensor window,
// failure injection with the per-thread last error, detach, and the clock it runs on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock/Clock.h"
#include "phidget22/SimulatedController.h"
#include "phidget22.h"
#include "support/EnvironmentGuard.h"
#include "support/ThreadProbe.h"
#include "support/WaitUntil.h"

using phidget22sim::Board;
using phidget22sim::SimConfig;
using phidget22sim::SimulatedController;

namespace {

// One real millisecond is 100 ms on the controller's clock, so a real sleep of 5 ms lets half a
// simulated second pass. Waits and speeds in the tests below are chosen with this factor in mind.
constexpr double kClockSpeed = 100;

SimulatedController& Sim() { return SimulatedController::Instance(); }

// What the handlers saw, and on which thread.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  // The thread of the latest Add. Tests read it without the lock, so they do so only after
  // Events() has shown them the last event they expect.
  std::thread::id thread;
  void Add(std::string text) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(text));
    thread = std::this_thread::get_id();
  }
  // Returns a copy, so a test can look through it while the event thread goes on adding.
  // Conditions that call it twice, first for empty() and then for back(), hold together because
  // the list only grows.
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// Each test starts on a freshly configured hub board and registers its handles here, so that
// TearDown can delete them even when an assertion ended the test early. The clock is shared by the
// whole suite, so a test that changes its speed relies on TearDown to put it back.
class Simulator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    m_Clock = std::make_shared<platform::ScaledClock>(kClockSpeed);
    platform::SetClock(m_Clock);
  }
  static void TearDownTestSuite() { platform::SetClock(nullptr); }

  void SetUp() override { UseBoard(Board::Hub); }

  void TearDown() override {
    // VelocityZeroStopsRunningMotor leaves the clock standing still. Without this the next test
    // would inherit a clock on which no motion ever ends.
    m_Clock->SetSpeed(kClockSpeed);
    // By reference, because delete takes the handle's address and sets it to null. An entry that a
    // test has already deleted is null by now, and the result of deleting it again is not checked.
    for (auto& h : m_Steppers) PhidgetStepper_delete(&h);
    for (auto& h : m_Inputs) PhidgetDigitalInput_delete(&h);
    EXPECT_EQ(Sim().OpenChannels(), 0);
  }

  // Replaces the configuration made by SetUp, so tests call it before they create a channel. The
  // sensor is active from raw position 100 up to, but not including, 110; tests that move the
  // motor past it depend on these two numbers.
  void UseBoard(Board board, int sw1 = 0, int sw2 = 0) {
    SimConfig config;
    config.board = board;
    config.typeSwitch1 = sw1;
    config.typeSwitch2 = sw2;
    config.sensorPosition = 100;
    config.sensorWidth = 10;
    ASSERT_TRUE(Sim().Configure(config));
  }

  // Creates a channel without opening it. The list keeps its own copy of the handle, so a test
  // that deletes early must do it through the list's entry, as `&m_Steppers.back()`; otherwise
  // TearDown would be left with a stale handle.
  PhidgetStepperHandle NewStepper() {
    PhidgetStepperHandle h = nullptr;
    // EXPECT and not ASSERT, as gtest's ASSERT macros can't be used in a function that returns a
    // value.
    EXPECT_EQ(PhidgetStepper_create(&h), PHIDGET_OK);
    m_Steppers.push_back(h);
    return h;
  }

  // Sets the whole address before any open, because an opened channel refuses a change of address
  // with PHIDGET_ERR_BUSY. A port or channel of -1 leaves the choice open.
  PhidgetDigitalInputHandle NewInput(bool hubPortDevice, int hubPort, int channel) {
    PhidgetDigitalInputHandle h = nullptr;
    EXPECT_EQ(PhidgetDigitalInput_create(&h), PHIDGET_OK);
    Phidget_setIsHubPortDevice(h, hubPortDevice ? 1 : 0);
    Phidget_setHubPort(h, hubPort);
    Phidget_setChannel(h, channel);
    m_Inputs.push_back(h);
    return h;
  }

  PhidgetStepperHandle OpenStepper(Recorder* recorder = nullptr) {
    auto h = NewStepper();
    // The handlers are set before the open, so that no event after the attach can be missed. They
    // are plain C callbacks and can't capture anything, which is why the recorder travels as the
    // context pointer.
    if (recorder) {
      PhidgetStepper_setOnStoppedHandler(
          h, [](PhidgetStepperHandle, void* ctx) { static_cast<Recorder*>(ctx)->Add("stopped"); }, recorder);
      PhidgetStepper_setOnPositionChangeHandler(
          h,
          [](PhidgetStepperHandle, void* ctx, double p) {
            // The cast drops any fraction, so 50.0 is recorded as "position 50" and -30.0 as
            // "position -30". The tests wait for exactly these texts.
            static_cast<Recorder*>(ctx)->Add("position " + std::to_string(static_cast<int>(p)));
          },
          recorder);
    }
    EXPECT_EQ(Phidget_openWaitForAttachment(h, 100), PHIDGET_OK);
    return h;
  }

  static bool WaitFor(const std::function<bool()>& condition) {
    return support::WaitUntil(condition, std::chrono::seconds(20));
  }

  static std::shared_ptr<platform::ScaledClock> m_Clock;
  std::vector<PhidgetStepperHandle> m_Steppers;
  std::vector<PhidgetDigitalInputHandle> m_Inputs;
};

std::shared_ptr<platform::ScaledClock> Simulator::m_Clock;

// --- Attach rules ---

struct AttachCase {
  // Becomes part of the generated test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  Board board;
  // True opens a stepper channel, false a digital input.
  bool stepper;
  bool hubPortDevice;
  int hubPort;
  int channel;
  // The return code of the open. A device the board lacks gives PHIDGET_ERR_TIMEOUT, since the
  // open waits for it in vain.
  int expected;
};

class SimulatorAttach : public Simulator, public ::testing::WithParamInterface<AttachCase> {};

TEST_P(SimulatorAttach, OpensOnlyWhatTheBoardHas) {
  const auto& c = GetParam();
  UseBoard(c.board);
  PhidgetHandle h = nullptr;
  if (c.stepper) {
    // NewStepper leaves the address at its defaults, so it is filled in here; NewInput takes it as
    // arguments.
    h = NewStepper();
    Phidget_setIsHubPortDevice(h, c.hubPortDevice);
    Phidget_setHubPort(h, c.hubPort);
    Phidget_setChannel(h, c.channel);
  } else {
    h = NewInput(c.hubPortDevice, c.hubPort, c.channel);
  }
  EXPECT_EQ(Phidget_openWaitForAttachment(h, 50), c.expected);
}

// The two boards address the same kinds of device differently. On the single board, inputs are
// plain channels (0 and 1 attach, 8 does not) and naming any hub port fails, even port 0 for the
// stepper. On the hub board, the stepper answers on port 0 or on an open choice, and inputs attach
// only as hub port devices: ports 1 and 4 do, port 5 does not, and channel 0 without a port does
// not.
INSTANTIATE_TEST_SUITE_P(
    Table, SimulatorAttach,
    ::testing::Values(AttachCase{"NoBoardStepper", Board::None, true, false, -1, -1, PHIDGET_ERR_TIMEOUT},
                      AttachCase{"SingleStepper", Board::Single, true, false, -1, -1, PHIDGET_OK},
                      AttachCase{"SingleStepperOnHubPort", Board::Single, true, false, 0, -1, PHIDGET_ERR_TIMEOUT},
                      AttachCase{"SingleSensorChannel", Board::Single, false, false, -1, 0, PHIDGET_OK},
                      AttachCase{"SingleSwitchChannel", Board::Single, false, false, -1, 1, PHIDGET_OK},
                      AttachCase{"SingleInputChannel8", Board::Single, false, false, -1, 8, PHIDGET_ERR_TIMEOUT},
                      AttachCase{"SingleHubPortInput", Board::Single, false, true, 3, -1, PHIDGET_ERR_TIMEOUT},
                      AttachCase{"HubStepperAnyPort", Board::Hub, true, false, -1, -1, PHIDGET_OK},
                      AttachCase{"HubStepperPort0", Board::Hub, true, false, 0, -1, PHIDGET_OK},
                      AttachCase{"HubStepperPort2", Board::Hub, true, false, 2, -1, PHIDGET_ERR_TIMEOUT},
                      AttachCase{"HubSwitchPort1", Board::Hub, false, true, 1, -1, PHIDGET_OK},
                      AttachCase{"HubTypeSwitchPort4", Board::Hub, false, true, 4, 0, PHIDGET_OK},
                      AttachCase{"HubPort5", Board::Hub, false, true, 5, -1, PHIDGET_ERR_TIMEOUT},
                      AttachCase{"HubInputNotOnPort", Board::Hub, false, false, -1, 0, PHIDGET_ERR_TIMEOUT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Simulator, ChannelHasOneOwnerAtATime) {
  auto first = NewInput(true, 3, -1);
  auto second = NewInput(true, 3, -1);
  ASSERT_EQ(Phidget_openWaitForAttachment(first, 50), PHIDGET_OK);
  // Opening the same handle twice is the caller's mistake and is refused as busy. Another handle
  // for the same port just finds no free device and times out.
  EXPECT_EQ(Phidget_openWaitForAttachment(first, 50), PHIDGET_ERR_BUSY);
  EXPECT_EQ(Phidget_openWaitForAttachment(second, 50), PHIDGET_ERR_TIMEOUT);
  ASSERT_EQ(Phidget_close(first), PHIDGET_OK);
  EXPECT_EQ(Phidget_openWaitForAttachment(second, 50), PHIDGET_OK);
}

// A channel opened without waiting attaches once its device is there and free, as the next look finds;
// until then it reads not attached, refuses what needs the device and keeps its addressing; a close
// gives it up, so that it never attaches later.
TEST_F(Simulator, AChannelOpenedWithoutWaitingAttachesOnceItsDeviceIsFree) {
  auto holder = NewInput(true, 3, -1);
  ASSERT_EQ(Phidget_openWaitForAttachment(holder, 50), PHIDGET_OK);
  auto waiting = NewInput(true, 3, -1);
  ASSERT_EQ(Phidget_open(waiting), PHIDGET_OK);
  EXPECT_EQ(Phidget_open(waiting), PHIDGET_ERR_BUSY);
  EXPECT_EQ(Phidget_setHubPort(waiting, 4), PHIDGET_ERR_BUSY);
  // Starting at -1, a value neither call reports, shows that the 0 read below was really written.
  int attached = -1, state = -1;
  EXPECT_EQ(Phidget_getAttached(waiting, &attached), PHIDGET_OK);
  EXPECT_EQ(attached, 0);
  EXPECT_EQ(PhidgetDigitalInput_getState(waiting, &state), PHIDGET_ERR_NOT_ATTACHED);
  // Only the holder counts; a channel still waiting for its device is not an open one.
  EXPECT_EQ(Sim().OpenChannels(), 1);

  ASSERT_EQ(Phidget_close(holder), PHIDGET_OK);
  // No sleep or wait is needed after the close: asking for the attached state is itself enough for
  // the waiting channel to take the freed device.
  EXPECT_EQ(Phidget_getAttached(waiting, &attached), PHIDGET_OK);
  EXPECT_EQ(attached, 1);
  EXPECT_EQ(PhidgetDigitalInput_getState(waiting, &state), PHIDGET_OK);
  EXPECT_EQ(Phidget_openWaitForAttachment(holder, 50), PHIDGET_ERR_TIMEOUT) << "the device has one owner";

  // Given up before its device came free, a channel stays closed.
  ASSERT_EQ(Phidget_open(holder), PHIDGET_OK);
  // The holder must be closed before the device is released in the next line. In the other order
  // it could attach first, and the test would no longer show that a pending open was given up.
  ASSERT_EQ(Phidget_close(holder), PHIDGET_OK);
  ASSERT_EQ(Phidget_close(waiting), PHIDGET_OK);
  EXPECT_EQ(Phidget_getAttached(holder, &attached), PHIDGET_OK);
  EXPECT_EQ(attached, 0);
  EXPECT_EQ(Sim().OpenChannels(), 0);
  EXPECT_EQ(Phidget_getAttached(holder, nullptr), PHIDGET_ERR_INVALID_ARG);
}

TEST_F(Simulator, TypeSwitchesReadTheirSetting) {
  // The two switches get different settings, so the test would also notice if ports 3 and 4 were
  // mixed up.
  UseBoard(Board::Hub, 1, 0);
  auto sw1 = NewInput(true, 3, -1);
  auto sw2 = NewInput(true, 4, -1);
  ASSERT_EQ(Phidget_openWaitForAttachment(sw1, 50), PHIDGET_OK);
  ASSERT_EQ(Phidget_openWaitForAttachment(sw2, 50), PHIDGET_OK);
  int s1 = -1, s2 = -1;
  EXPECT_EQ(PhidgetDigitalInput_getState(sw1, &s1), PHIDGET_OK);
  EXPECT_EQ(PhidgetDigitalInput_getState(sw2, &s2), PHIDGET_OK);
  EXPECT_EQ(s1, 1);
  EXPECT_EQ(s2, 0);
}

// --- Motion and events ---

TEST_F(Simulator, MovesOnlyWhileEngagedAndReportsOnItsOwnThread) {
  Recorder recorder;
  auto stepper = OpenStepper(&recorder);
  // At this limit the half second slept below would allow up to 500 steps, well beyond the target
  // of 50. A position of 0 therefore comes from the motor being disengaged and not from a lack of
  // time.
  ASSERT_EQ(PhidgetStepper_setVelocityLimit(stepper, 1000), PHIDGET_OK);
  ASSERT_EQ(PhidgetStepper_setTargetPosition(stepper, 50), PHIDGET_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // 0.5 s on the clock
  double position = -1;
  PhidgetStepper_getPosition(stepper, &position);
  EXPECT_EQ(position, 0.0) << "a disengaged motor must not move";
  EXPECT_TRUE(recorder.Events().empty());

  // Engaging is enough to start the move, as the target set while disengaged was kept.
  ASSERT_EQ(PhidgetStepper_setEngaged(stepper, 1), PHIDGET_OK);
  ASSERT_TRUE(WaitFor([&] { return !recorder.Events().empty() && recorder.Events().back() == "position 50"; }));
  PhidgetStepper_getPosition(stepper, &position);
  EXPECT_EQ(position, 50.0);
  auto events = recorder.Events();
  // With the default stop order the stop event comes first and the final position after it. That
  // is why the wait above looks for the position as the last event;
  // PositionFirstOrderEndsWithStopped covers the reverse.
  EXPECT_EQ(events[events.size() - 2], "stopped");
  EXPECT_NE(recorder.thread, std::this_thread::get_id());
}

// The controller's event thread runs while a channel handle exists, and then only: a program whose
// motor library deleted its channels has nothing of the controller left running, and the next user
// has its events again.
TEST_F(Simulator, EventThreadRunsFromTheFirstCreateToTheLastDelete) {
  constexpr const char* kThread = "motor simulator";
  const auto running = [&] { return support::ThreadState(kThread) != '\0'; };
  // Waits instead of checking once, because the thread of an earlier test may still be on its way
  // out.
  ASSERT_TRUE(WaitFor([&] { return !running(); })) << "a thread runs without a channel";
  // The second round shows that the thread starts again after it has ended once.
  for (int user = 1; user <= 2; ++user) {
    SCOPED_TRACE("user " + std::to_string(user));
    Recorder recorder;
    auto stepper = OpenStepper(&recorder);
    // This input is never opened. Its handle alone has to keep the event thread alive once the
    // stepper is deleted.
    NewInput(true, 2, -1);
    EXPECT_TRUE(running());
    ASSERT_EQ(PhidgetStepper_setEngaged(stepper, 1), PHIDGET_OK);
    ASSERT_EQ(PhidgetStepper_setTargetPosition(stepper, 20), PHIDGET_OK);
    ASSERT_TRUE(WaitFor([&] { return !recorder.Events().empty() && recorder.Events().back() == "position 20"; }));
    EXPECT_NE(recorder.thread, std::this_thread::get_id());
    ASSERT_EQ(PhidgetStepper_delete(&m_Steppers.back()), PHIDGET_OK);
    EXPECT_TRUE(running()) << "an input is still there";
    ASSERT_EQ(PhidgetDigitalInput_delete(&m_Inputs.back()), PHIDGET_OK);
    EXPECT_TRUE(WaitFor([&] { return !running(); })) << "the thread outlived the last channel";
    // Drops the entries that the deletes have set to null, so that the next round and TearDown
    // start from empty lists.
    m_Steppers.clear();
    m_Inputs.clear();
  }
}

TEST_F(Simulator, PositionFirstOrderEndsWithStopped) {
  SimConfig config;
  config.board = Board::Single;
  config.stopOrder = phidget22sim::StopOrder::PositionFirst;
  ASSERT_TRUE(Sim().Configure(config));
  Recorder recorder;
  auto stepper = OpenStepper(&recorder);
  PhidgetStepper_setEngaged(stepper, 1);
  PhidgetStepper_setTargetPosition(stepper, -30);
  ASSERT_TRUE(WaitFor([&] { return !recorder.Events().empty() && recorder.Events().back() == "stopped"; }));
  auto events = recorder.Events();
  EXPECT_EQ(events[events.size() - 2], "position -30");
}

TEST_F(Simulator, VelocityZeroStopsRunningMotor) {
  Recorder recorder;
  auto stepper = OpenStepper(&recorder);
  // With the clock stopped the motor can't reach 5000 by itself, so the stop seen below can only
  // come from the velocity limit of 0.
  m_Clock->SetSpeed(0);
  PhidgetStepper_setEngaged(stepper, 1);
  PhidgetStepper_setTargetPosition(stepper, 5000);
  int moving = 0;
  PhidgetStepper_getIsMoving(stepper, &moving);
  EXPECT_EQ(moving, 1);
  ASSERT_EQ(PhidgetStepper_setVelocityLimit(stepper, 0), PHIDGET_OK);
  // The stop event is delivered on the event thread; without this wait the check of the recorder
  // could come too early.
  Sim().WaitForEvents();
  PhidgetStepper_getIsMoving(stepper, &moving);
  EXPECT_EQ(moving, 0);
  // Must be an ASSERT, as front() on an empty list is undefined.
  ASSERT_FALSE(recorder.Events().empty());
  EXPECT_EQ(recorder.Events().front(), "stopped");
  // The target stays: a velocity again resumes the motion.
  PhidgetStepper_setVelocityLimit(stepper, 100);
  // The clock still stands, so this reads the state set by the command and not a change of
  // position.
  PhidgetStepper_getIsMoving(stepper, &moving);
  EXPECT_EQ(moving, 1);
}

TEST_F(Simulator, PositionOffsetShiftsReadsAndTargets) {
  auto stepper = OpenStepper();
  ASSERT_EQ(PhidgetStepper_addPositionOffset(stepper, -40), PHIDGET_OK);
  double position = 0;
  PhidgetStepper_getPosition(stepper, &position);
  EXPECT_EQ(position, -40.0);
  PhidgetStepper_setVelocityLimit(stepper, 5000);
  PhidgetStepper_setEngaged(stepper, 1);
  PhidgetStepper_setTargetPosition(stepper, 0);
  ASSERT_TRUE(WaitFor([&] { return !Sim().Moving(); }));
  // The offset makes raw position 0 read as -40, so the target 0 lies at raw position 0 - (-40) =
  // 40.
  EXPECT_EQ(Sim().RawPosition(), 40.0);
  PhidgetStepper_getPosition(stepper, &position);
  EXPECT_EQ(position, 0.0);
}

TEST_F(Simulator, SensorReportsEnteringAndLeavingItsWindow) {
  auto stepper = OpenStepper();
  auto sensor = NewInput(true, 2, -1);
  Recorder recorder;
  PhidgetDigitalInput_setOnStateChangeHandler(
      sensor,
      [](PhidgetDigitalInputHandle, void* ctx, int state) { static_cast<Recorder*>(ctx)->Add(std::to_string(state)); },
      &recorder);
  ASSERT_EQ(Phidget_openWaitForAttachment(sensor, 50), PHIDGET_OK);
  PhidgetStepper_setVelocityLimit(stepper, 2000);
  PhidgetStepper_setEngaged(stepper, 1);
  PhidgetStepper_setTargetPosition(stepper, 105);  // inside [100, 110)
  ASSERT_TRUE(WaitFor([&] { return !Sim().Moving(); }));
  // Moving() can turn false before the sensor's handler has run, so the events are waited for
  // separately.
  Sim().WaitForEvents();
  int state = 0;
  PhidgetDigitalInput_getState(sensor, &state);
  EXPECT_EQ(state, 1);
  // The move starts inside the window and leaves it at 110, so it adds only a "0". The list
  // compared at the end is exact: neither the attach at raw position 0 nor this second move may
  // add another event.
  PhidgetStepper_setTargetPosition(stepper, 200);
  ASSERT_TRUE(WaitFor([&] { return !Sim().Moving(); }));
  Sim().WaitForEvents();
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"1", "0"}));
}

TEST_F(Simulator, HandlerCommandTakesEffectAtTheEvent) {
  auto stepper = OpenStepper();
  auto sensor = NewInput(true, 2, -1);
  PhidgetDigitalInput_setOnStateChangeHandler(
      sensor,
      [](PhidgetDigitalInputHandle, void* ctx, int state) {
        // Slow on purpose: the motor must not run on while the handler works.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Runs on the event thread and calls back into the controller, so a controller that held a
        // lock needed by this call while running handlers would hang here.
        if (state == 1) PhidgetStepper_setVelocityLimit(static_cast<PhidgetStepperHandle>(ctx), 0);
      },
      stepper);
  ASSERT_EQ(Phidget_openWaitForAttachment(sensor, 50), PHIDGET_OK);
  PhidgetStepper_setVelocityLimit(stepper, 500);
  PhidgetStepper_setEngaged(stepper, 1);
  PhidgetStepper_setTargetPosition(stepper, 3000);
  ASSERT_TRUE(WaitFor([&] { return !Sim().Moving(); }));
  // The handler's sleep of 20 ms is 2 s on the clock, enough for up to 1000 more steps at a limit
  // of 500. Stopping at exactly 100, the first position of the window, shows that simulated motion
  // waited for the handler.
  EXPECT_EQ(Sim().RawPosition(), 100.0);
}

TEST_F(Simulator, LimitSwitchTripsAndResets) {
  auto input = NewInput(true, 1, -1);
  Recorder recorder;
  PhidgetDigitalInput_setOnStateChangeHandler(
      input,
      [](PhidgetDigitalInputHandle, void* ctx, int state) { static_cast<Recorder*>(ctx)->Add(std::to_string(state)); },
      &recorder);
  ASSERT_EQ(Phidget_openWaitForAttachment(input, 50), PHIDGET_OK);
  // The switch reads 1 at rest and 0 when tripped. It is reset with no wait between, so both
  // changes must be queued in order and not merged into no change.
  Sim().TripLimitSwitch();
  Sim().ResetLimitSwitch();
  Sim().WaitForEvents();
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"0", "1"}));
}

// --- Failures ---

TEST_F(Simulator, InjectedFailureIsThisThreadsLastError) {
  auto stepper = OpenStepper();
  // The last two arguments let one call pass and then make one fail, so of the three calls below
  // only the second returns the error.
  Sim().InjectFailure("PhidgetStepper_setEngaged", PHIDGET_ERR_FAILED, 1, 1);
  EXPECT_EQ(PhidgetStepper_setEngaged(stepper, 1), PHIDGET_OK);  // skipped once
  EXPECT_EQ(PhidgetStepper_setEngaged(stepper, 1), PHIDGET_ERR_FAILED);
  EXPECT_EQ(PhidgetStepper_setEngaged(stepper, 1), PHIDGET_OK);

  PhidgetReturnCode code = 0;
  const char* description = nullptr;
  size_t length = 0;
  // The first call passes no buffer and only learns the length; the second fills a string of that
  // size. The code is still the failure's, although a successful call came after it: success does
  // not clear the last error.
  ASSERT_EQ(Phidget_getLastError(&code, &description, nullptr, &length), PHIDGET_OK);
  EXPECT_EQ(code, PHIDGET_ERR_FAILED);
  std::string detail(length, '\0');
  ASSERT_EQ(Phidget_getLastError(&code, &description, detail.data(), &length), PHIDGET_OK);
  EXPECT_NE(detail.find("PhidgetStepper_setEngaged"), std::string::npos);

  std::thread other([] {
    // Starts at -1 so that PHIDGET_OK proves the call wrote it. A new thread has no error of its
    // own and must not see the one from the test's thread.
    PhidgetReturnCode otherCode = -1;
    const char* text = nullptr;
    size_t n = 0;
    Phidget_getLastError(&otherCode, &text, nullptr, &n);
    EXPECT_EQ(otherCode, PHIDGET_OK);
  });
  other.join();
}

TEST_F(Simulator, TimeOutHasNoDetail) {
  UseBoard(Board::None);
  auto stepper = NewStepper();
  EXPECT_EQ(Phidget_openWaitForAttachment(stepper, 10), PHIDGET_ERR_TIMEOUT);
  PhidgetReturnCode code = 0;
  const char* description = nullptr;
  size_t length = 0;
  Phidget_getLastError(&code, &description, nullptr, &length);
  EXPECT_EQ(code, PHIDGET_ERR_TIMEOUT);
  // Room for the terminating null character alone, so the detail text is empty.
  EXPECT_EQ(length, 1u);
}

TEST_F(Simulator, BadHandlesAreRefused) {
  EXPECT_EQ(Phidget_close(nullptr), PHIDGET_ERR_INVALID_ARG);
  auto input = NewInput(true, 3, -1);
  // The compiler accepts an input's handle here, so the mismatch has to be found at run time.
  EXPECT_EQ(PhidgetStepper_setEngaged(input, 1), PHIDGET_ERR_WRONG_CLASS);
  auto stepper = NewStepper();
  EXPECT_EQ(PhidgetStepper_setEngaged(stepper, 1), PHIDGET_ERR_NOT_ATTACHED);  // not open
  // Keeps the old value, because the delete sets the list's entry to null. The deleted handle must
  // then be refused as unknown, like a null one.
  PhidgetStepperHandle gone = stepper;
  ASSERT_EQ(PhidgetStepper_delete(&m_Steppers.back()), PHIDGET_OK);
  EXPECT_EQ(m_Steppers.back(), nullptr);
  EXPECT_EQ(PhidgetStepper_setEngaged(gone, 1), PHIDGET_ERR_INVALID_ARG);
}

TEST_F(Simulator, DetachedBoardFailsEveryCall) {
  Recorder recorder;
  auto stepper = OpenStepper(&recorder);
  PhidgetStepper_setEngaged(stepper, 1);
  // Far enough away that the motor is still moving when the board is detached.
  PhidgetStepper_setTargetPosition(stepper, 100000);
  Sim().Detach();
  double position = 0;
  EXPECT_EQ(PhidgetStepper_getPosition(stepper, &position), PHIDGET_ERR_NOT_ATTACHED);
  EXPECT_FALSE(Sim().Moving());
  // Gives a wrongly sent stop event 2 s on the clock to show up. Position reports from before the
  // detach are allowed, so only "stopped" is ruled out.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (const auto& e : recorder.Events()) EXPECT_NE(e, "stopped");
  EXPECT_EQ(Phidget_close(stepper), PHIDGET_OK);
}

TEST_F(Simulator, CloseWaitsForRunningHandler) {
  auto stepper = OpenStepper();
  std::atomic<bool> inside{false}, finished{false};
  // Carries both flags through the single context pointer, as the handler can't capture them.
  struct Flags {
    std::atomic<bool>* inside;
    std::atomic<bool>* finished;
  } flags{&inside, &finished};
  Phidget_setOnErrorHandler(
      stepper,
      [](PhidgetHandle, void* ctx, int, const char*) {
        auto* f = static_cast<Flags*>(ctx);
        *f->inside = true;
        // Keeps the handler busy while the test calls close; if close did not wait for it,
        // `finished` would still be false at the check.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        *f->finished = true;
      },
      &flags);
  Sim().RaiseError(6, "test");
  // The close must come while the handler is running. Closing earlier could mean that it never
  // ran, and the test would fail for the wrong reason.
  ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
  ASSERT_EQ(Phidget_close(stepper), PHIDGET_OK);
  EXPECT_TRUE(finished);
}

// --- Configuration and clock ---

TEST(SimulatorConfig, ParsesSettingsAndRefusesBadOnes) {
  // The settings string mixes commas, a semicolon and a space after some separators on purpose;
  // all of them must be accepted.
  std::string error;
  auto config = SimConfig::Parse(
      "board=hub, sw1=1; sw2=0,sensor=250.5,sensor-width=8,stop-order=position-first,speed=20", &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->board, Board::Hub);
  EXPECT_EQ(config->typeSwitch1, 1);
  EXPECT_EQ(config->typeSwitch2, 0);
  EXPECT_EQ(config->sensorPosition, 250.5);
  EXPECT_EQ(config->sensorWidth, 8);
  EXPECT_EQ(config->stopOrder, phidget22sim::StopOrder::PositionFirst);
  EXPECT_EQ(config->clockSpeed, 20);
  // One bad setting for each rule: an unknown board, a switch that is neither 0 nor 1, text for a
  // number, an unknown key, a speed of zero, a negative interval, and a number too large for a
  // double.
  for (const char* bad : {"board=usb", "sw1=2", "sensor=abc", "colour=red", "speed=0", "interval=-1", "sensor=1e999"}) {
    EXPECT_FALSE(SimConfig::Parse(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(SimConfig::Parse("")->board, Board::None);
}

TEST(SimulatorConfig, ComesFromEnvironment) {
  // The lambda ends the guard's life before the checks, so the last expectation reads the
  // environment without this setting. It holds only if the test program itself is started without
  // the variable.
  auto config = [] {
    support::EnvironmentGuard simulation(phidget22sim::kSimEnvironmentVariable, "board=single,no-sensor=1");
    return phidget22sim::ConfigFromEnvironment();
  }();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->board, Board::Single);
  EXPECT_FALSE(config->sensorPresent);
  EXPECT_EQ(phidget22sim::ConfigFromEnvironment()->board, Board::None);
}

TEST(ScaledClock, ChangesSpeedWithoutJumping) {
  platform::ScaledClock clock(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto before = clock.Now();
  // At speed 1000, the 2 ms slept are at least 2 s on the clock; a sleep may last longer but not
  // shorter, hence no upper limit.
  EXPECT_GE(before, std::chrono::seconds(2));
  clock.SetSpeed(0);
  auto frozen = clock.Now();
  // A change of speed must keep the time already passed. If the new speed were applied to the
  // whole time since the start, speed 0 would throw the clock back to zero.
  EXPECT_GE(frozen, before);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(clock.Now(), frozen);
  // On a stopped clock a second never passes, so there is no real duration to work out; the slice
  // is a fixed 10 ms, after which a waiter can look again.
  EXPECT_EQ(clock.RealSlice(std::chrono::seconds(1)), std::chrono::milliseconds(10));
}

}  // namespace
