// The motor library through its exported functions, driving the simulated stepper controller:
// boards and type switches, the reference search, channel and step moves, refusals, the limit
// switch, a detached board, the settings file and the log.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "clock/Clock.h"
#include "phidget22/SimulatedController.h"
#include "fibrotor.h"
#include "support/EnvironmentGuard.h"
#include "support/PlantedLink.h"
#include "support/ThreadProbe.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "support/WorkingFolder.h"

namespace fs = std::filesystem;
using phidget22sim::Board;
using phidget22sim::SimConfig;
using phidget22sim::SimulatedController;
using phidget22sim::StopOrder;

namespace {

// Fast enough that a reference search takes a fraction of a second, slow enough that the search's
// time limits keep a wide real-time margin under a sanitizer.
constexpr double kClockSpeed = 25;
constexpr auto kRealPatience = std::chrono::seconds(30);

SimulatedController& Sim() { return SimulatedController::Instance(); }

SimConfig MakeBoard(Board board, int sw1 = 1, int sw2 = 1) {
  SimConfig config;
  config.board = board;
  config.typeSwitch1 = sw1;
  config.typeSwitch2 = sw2;
  config.sensorPosition = 1000;
  config.sensorWidth = 20;
  return config;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class MotorApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    m_Clock = std::make_shared<platform::ScaledClock>(kClockSpeed);
    platform::SetClock(m_Clock);
  }
  static void TearDownTestSuite() { platform::SetClock(nullptr); }

  void SetUp() override {
    MPX_Close();
    m_Clock->SetSpeed(kClockSpeed);
    m_Folder = std::make_unique<support::TempFolder>("fibrotor-api");
    m_Root = m_Folder->path();
    fs::create_directories(m_Root / "profile");
    fs::create_directories(m_Root / "work");
    m_WorkingFolder.emplace(m_Root / "work");
    m_Profile = std::make_unique<support::EnvironmentGuard>("USERPROFILE", (m_Root / "profile").string());
    ASSERT_TRUE(Sim().Configure(MakeBoard(Board::Hub)));
  }

  void TearDown() override {
    m_Clock->SetSpeed(kClockSpeed);
    MPX_Close();
    EXPECT_EQ(Sim().OpenChannels(), 0) << "MPX_Close left channels open";
    m_WorkingFolder.reset();
    m_Profile.reset();
    m_Folder.reset();
  }

  void UseBoard(const SimConfig& config) { ASSERT_TRUE(Sim().Configure(config)); }

  void WriteIni(const std::string& text) { std::ofstream(m_Root / "work" / "fibrotor.ini") << text; }

  std::string LogText() const { return ReadFile(m_Root / "profile" / "fibrotor.log"); }

  // Polls MPX_Status the way the program does, until the motor stands and the move has ended.
  void WaitUntilStill() {
    auto until = std::chrono::steady_clock::now() + kRealPatience;
    uint8_t status[3] = {};
    while (std::chrono::steady_clock::now() < until) {
      MPX_Status(status);
      if (status[0] == 0 && status[1] == 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the motor did not come to rest";
  }

  void InitAndReference() {
    ASSERT_EQ(MPX_Init(0, 1, 1), 0);
    ASSERT_EQ(MPX_GotoReference(), 0);
    WaitUntilStill();
  }

  static std::shared_ptr<platform::ScaledClock> m_Clock;
  fs::path m_Root;
  std::unique_ptr<support::TempFolder> m_Folder;
  std::unique_ptr<support::EnvironmentGuard> m_Profile;
  std::optional<support::WorkingFolder> m_WorkingFolder;
};

std::shared_ptr<platform::ScaledClock> MotorApi::m_Clock;

// --- Boards and multiplexer types ---

struct BoardCase {
  const char* name;
  Board board;
  int sw1, sw2;
  int initResult;
  int type;
  int motorStatus;
};

class MotorBoards : public MotorApi, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(MotorBoards, InitFindsBoardAndType) {
  const auto& c = GetParam();
  UseBoard(MakeBoard(c.board, c.sw1, c.sw2));
  EXPECT_EQ(MPX_Init(0, 1, 1), c.initResult);
  uint8_t status[3] = {};
  EXPECT_EQ(MPX_Status(status), c.type);
  EXPECT_EQ(status[2], 1);
  EXPECT_EQ(MPX_MotorStatus(), c.motorStatus);
  EXPECT_EQ(Sim().Engaged(), c.initResult == 0);
}

INSTANTIATE_TEST_SUITE_P(Table, MotorBoards,
                         ::testing::Values(BoardCase{"NoBoard", Board::None, 0, 0, -1, 0, MPX_STATUS_NO_BOARD},
                                           // The older board reports the position read, 0 while it answers.
                                           BoardCase{"SingleBoard", Board::Single, 0, 0, 0, MPX_TYPE_OLD_16, 0},
                                           BoardCase{"Hub4x4", Board::Hub, 0, 0, 0, MPX_TYPE_4X4, MPX_STATUS_OK},
                                           BoardCase{"Hub2x8", Board::Hub, 1, 0, 0, MPX_TYPE_2X8, MPX_STATUS_OK},
                                           BoardCase{"Hub1x16", Board::Hub, 1, 1, 0, MPX_TYPE_1X16, MPX_STATUS_OK},
                                           BoardCase{"HubRefusedSwitches", Board::Hub, 0, 1, -1, MPX_TYPE_INVALID,
                                                     MPX_STATUS_BAD_TYPE_SWITCH}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MotorApi, ChannelCountFollowsLayout) {
  UseBoard(MakeBoard(Board::Hub, 0, 0));  // 4 x 4
  InitAndReference();
  EXPECT_EQ(MPX_Goto(4, 0, 0, 0), 0);
  WaitUntilStill();
  EXPECT_EQ(MPX_Goto(5, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_BAD_CHANNEL);
  EXPECT_EQ(MPX_Goto(0, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_BAD_CHANNEL);
}

TEST_F(MotorApi, InitTwiceOnlyEngagesAgain) {
  ASSERT_EQ(MPX_EnableLogging(1), 0);
  ASSERT_EQ(MPX_Init(0, 0, 0), 0);
  ASSERT_EQ(MPX_Stop(), 0);
  EXPECT_FALSE(Sim().Engaged());
  EXPECT_EQ(MPX_Init(0, 0, 0), 0);
  EXPECT_TRUE(Sim().Engaged());
  auto log = LogText();
  EXPECT_EQ(log.find("checking stepper board type..."), log.rfind("checking stepper board type..."));
}

// A channel that did not attach must not keep the others: the next MPX_Init starts cleanly.
TEST_F(MotorApi, FailedInitReleasesChannelsForTheNextAttempt) {
  // Opens on the hub board: probe stepper, probe input, two type switches, stepper, sensor.
  Sim().InjectFailure("Phidget_open", PHIDGET_ERR_TIMEOUT, 1, 5);
  EXPECT_EQ(MPX_Init(0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_NO_INPUT);
  EXPECT_EQ(Sim().OpenChannels(), 0);
  EXPECT_EQ(MPX_GotoReference(), -1) << "no search without the limit switch watched";
  EXPECT_EQ(Sim().RawTarget(), 0.0);
  EXPECT_EQ(MPX_Init(0, 0, 0), 0);
  EXPECT_EQ(MPX_GotoReference(), 0);
}

TEST_F(MotorApi, CloseThatFailsLeavesNoHandlerBehind) {
  auto config = MakeBoard(Board::Hub);
  config.startPosition = 1005;  // the sensor sees its mark
  UseBoard(config);
  ASSERT_EQ(MPX_Init(0, 0, 0), 0);
  Sim().InjectFailure("Phidget_close", PHIDGET_ERR_FAILED, 1, 1);  // the sensor stays open
  EXPECT_EQ(MPX_Close(), 0);
  EXPECT_EQ(Sim().OpenChannels(), 1);
  // Its events must not reach the destroyed motor object (AddressSanitizer would see that).
  Sim().SetSensorPresent(false);
  Sim().SetSensorPresent(true);
  Sim().WaitForEvents();
  Sim().CloseAllChannels();
}

// --- Reference search ---

struct SearchCase {
  const char* name;
  Board board;
  StopOrder order;
};

class MotorSearch : public MotorApi, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(MotorSearch, PositionAtSensorReadsZero) {
  auto config = MakeBoard(GetParam().board);
  config.stopOrder = GetParam().order;
  config.startPosition = 300;
  UseBoard(config);
  InitAndReference();
  EXPECT_DOUBLE_EQ(Sim().Position(), 0.0);
  EXPECT_DOUBLE_EQ(Sim().RawPosition(), config.sensorPosition);
  EXPECT_EQ(Sim().SensorState(), 1);
  // And it is a usable reference: channel 2 lies 250 steps from it on the SM56 motor.
  EXPECT_EQ(MPX_Goto(2, 0, 0, 0), 0);
  WaitUntilStill();
  EXPECT_DOUBLE_EQ(Sim().Position(), -250.0);
}

INSTANTIATE_TEST_SUITE_P(Orders, MotorSearch,
                         ::testing::Values(SearchCase{"SingleStoppedFirst", Board::Single, StopOrder::StoppedFirst},
                                           SearchCase{"SinglePositionFirst", Board::Single, StopOrder::PositionFirst},
                                           SearchCase{"HubStoppedFirst", Board::Hub, StopOrder::StoppedFirst},
                                           SearchCase{"HubPositionFirst", Board::Hub, StopOrder::PositionFirst}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MotorApi, SensorNeverSeenFailsTheSearch) {
  auto config = MakeBoard(Board::Hub);
  config.sensorPresent = false;
  UseBoard(config);
  ASSERT_EQ(MPX_Init(0, 0, 0), 0);
  EXPECT_EQ(MPX_GotoReference(), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_SEARCH_FAILED);
  uint8_t status[3] = {};
  MPX_Status(status);
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(MPX_Goto(1, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_NOT_REFERENCED);
}

TEST_F(MotorApi, SensorMissedOnSlowApproachFailsTheSearch) {
  ASSERT_EQ(MPX_EnableLogging(1), 0);
  ASSERT_EQ(MPX_Init(0, 0, 0), 0);
  // The slow approach (step 4) runs at velocity 200; the sensor goes blind as it begins. Tied to the
  // velocity, not to when this thread would notice it: a test thread late by a few milliseconds let
  // the motor reach the sensor first at the fast clock.
  Sim().BlindSensorAtVelocity(200);
  EXPECT_EQ(MPX_GotoReference(), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_SEARCH_FAILED);
  EXPECT_NE(Sim().Position(), 0.0) << "no reference point may have been set";
  EXPECT_NE(LogText().find("calibrating, step 4: ERROR: sensor not seen"), std::string::npos);
}

TEST_F(MotorApi, DetachDuringSearchTimesOut) {
  ASSERT_EQ(MPX_Init(0, 0, 0), 0);
  auto search = std::async(std::launch::async, [] { return MPX_GotoReference(); });
  // Step 2 heads for one full turn past the start.
  auto until = std::chrono::steady_clock::now() + kRealPatience;
  while (Sim().RawTarget() < 3000 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_GE(Sim().RawTarget(), 3000);
  Sim().Detach();
  ASSERT_EQ(search.wait_for(kRealPatience), std::future_status::ready) << "the search hangs after a detach";
  EXPECT_EQ(search.get(), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_SEARCH_FAILED);
}

// MPX_Close from another thread, as a program that ends while its motor connects or looks for its start
// position calls it, on a clock that runs only as far as the test moves it (a search that would never end
// by itself, a device that never attaches): the close ends the wait and returns, the call under way
// reports its failure, the motor stands released, and neither the search's thread nor a channel is
// left. The close comes while the motor is on its way towards the sensor, or while the caller still
// initialises and its search has not begun: the initialisation waits for a stepper another channel
// holds, or for the hub-port device that the older board never has. The clock stays where it is from
// the close on: nothing but the close can end the initialisation's wait.
TEST_F(MotorApi, CloseFromAnotherThreadEndsASearchUnderWay) {
  enum class TWhen { DuringTheSearch, BeforeTheSearchBegins };
  struct TCase {
    const char* name;
    TWhen when;
    Board board;
    bool stepperHeld;  // another channel has the stepper until the end of the case
  };
  const TCase cases[] = {
      {"during the search", TWhen::DuringTheSearch, Board::Hub, false},
      {"before the search begins, the stepper held elsewhere", TWhen::BeforeTheSearchBegins, Board::Hub, true},
      {"before the search begins, the older board's probe of a hub port", TWhen::BeforeTheSearchBegins, Board::Single,
       false},
  };
  // A case that fails ends itself, not the case after it.
  const auto check = [&](const TCase& c) {
    MPX_Close();
    fs::remove(m_Root / "profile" / "fibrotor.log");
    ASSERT_TRUE(Sim().Configure(MakeBoard(c.board)));
    auto manual = std::make_shared<platform::ManualClock>(m_Clock->Now());
    platform::SetClock(manual);
    struct ClockBack {
      ~ClockBack() { platform::SetClock(MotorApi::m_Clock); }
    } clockBack;
    ASSERT_EQ(MPX_EnableLogging(1), 0);

    PhidgetStepperHandle holder = nullptr;
    if (c.stepperHeld) {
      ASSERT_EQ(PhidgetStepper_create(&holder), PHIDGET_OK);
      ASSERT_EQ(Phidget_openWaitForAttachment(holder, 0), PHIDGET_OK);
    }
    struct HolderGone {
      PhidgetStepperHandle& holder;
      ~HolderGone() {
        if (holder != nullptr) PhidgetStepper_delete(&holder);
      }
    } holderGone{holder};
    auto search = std::async(std::launch::async, [] {
      pthread_setname_np(pthread_self(), "test searcher");
      if (MPX_Init(0, 0, 0) != 0) return -2;
      return MPX_GotoReference();
    });
    std::future<int> close;
    const auto startClose = [&] {
      close = std::async(std::launch::async, [] {
        pthread_setname_np(pthread_self(), "test close");
        return MPX_Close();
      });
    };
    if (c.when == TWhen::DuringTheSearch) {
      // Step 1 backs off 100 steps at 500 steps/s; step 2 then heads for one full turn past the start.
      // The clock moves on in small steps until step 2 began, and then half a second more.
      ASSERT_TRUE(support::WaitUntil(
          [&] {
            manual->Advance(std::chrono::milliseconds(10));
            return Sim().RawTarget() > 3000;
          },
          kRealPatience));
      manual->Advance(std::chrono::milliseconds(500));
      ASSERT_TRUE(Sim().Moving());
    } else {
      // The initialisation waits for a channel to attach, on the clock that stands (it holds the calls
      // meanwhile).
      ASSERT_TRUE(support::WaitUntil(
          [&] { return LogText().find("checking stepper board type...") != std::string::npos; }, kRealPatience));
      ASSERT_TRUE(support::WaitUntil(
          [] {
            const auto call = support::SleepingCall("test searcher");
            return !call.empty() &&
                   (call[0] == SYS_futex || call[0] == SYS_clock_nanosleep || call[0] == SYS_nanosleep);
          },
          kRealPatience));
    }
    startClose();
    const bool closed = close.wait_for(kRealPatience) == std::future_status::ready;
    const bool ended = search.wait_for(kRealPatience) == std::future_status::ready;
    if (!closed || !ended) {
      // The clock runs on, so that the call under way ends by itself, and the test with it.
      if (holder != nullptr) PhidgetStepper_delete(&holder);
      support::WaitUntil(
          [&] {
            manual->Advance(std::chrono::milliseconds(100));
            return search.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
                   close.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
          },
          kRealPatience);
      FAIL() << "the close waited for the call under way";
    }
    EXPECT_EQ(close.get(), 0);
    const std::string log = LogText();
    if (c.when == TWhen::DuringTheSearch) {
      EXPECT_EQ(search.get(), -1);
      EXPECT_NE(log.find("calibrating, step 2: stopped, the motor library is closing"), std::string::npos) << log;
      EXPECT_LT(Sim().RawPosition(), 1000.0) << "the motor went on to the sensor";
    }
    if (c.when == TWhen::BeforeTheSearchBegins) {
      EXPECT_EQ(search.get(), -2) << "the initialisation did not fail";
      EXPECT_NE(log.find("Init > stopped, the motor library is closing"), std::string::npos) << log;
      EXPECT_EQ(log.find("calibrating - step 1"), std::string::npos) << "the motor began a search: " << log;
    }
    if (holder != nullptr) {
      ASSERT_EQ(PhidgetStepper_delete(&holder), PHIDGET_OK);
    }
    EXPECT_FALSE(Sim().Moving());
    EXPECT_FALSE(Sim().Engaged());
    EXPECT_EQ(Sim().OpenChannels(), 0);
    EXPECT_EQ(support::ThreadState("stepper search"), '\0') << "the search's thread is left";
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
  // Nothing of the close stays behind: the next motor object searches as ever.
  ASSERT_TRUE(Sim().Configure(MakeBoard(Board::Hub)));
  ASSERT_EQ(MPX_Init(0, 0, 0), 0);
  EXPECT_EQ(MPX_GotoReference(), 0);
}

// A step's time limit keeps its margin for the board's events in real time: events that come late (held
// here while the fast clock runs past the step's whole allowance, as on a busy machine) do not fail a
// search whose motor moves as asked.
TEST_F(MotorApi, EventsLateOnAFastClockDoNotFailTheSearch) {
  ASSERT_EQ(MPX_Init(0, 0, 0), 0);
  const double resting = Sim().RawTarget();
  Sim().HoldEvents(true);
  auto search = std::async(std::launch::async, [] { return MPX_GotoReference(); });
  // Step 1 backs off 100 steps at 500 steps/s: twice its travel time and the margin are allowed.
  ASSERT_TRUE(support::WaitUntil([&] { return Sim().RawTarget() != resting; }, kRealPatience));
  const auto armed = m_Clock->Now();
  constexpr auto kStepAllowance = std::chrono::milliseconds(400) + std::chrono::seconds(5);
  ASSERT_TRUE(support::WaitUntil([&] { return m_Clock->Now() > armed + 2 * kStepAllowance; }, kRealPatience));
  Sim().HoldEvents(false);
  ASSERT_EQ(search.wait_for(kRealPatience), std::future_status::ready) << "the search hangs";
  EXPECT_EQ(search.get(), 0);
  EXPECT_EQ(MPX_MotorStatus(), 0);
}

TEST_F(MotorApi, EngageRefusedFailsTheSearch) {
  ASSERT_EQ(MPX_Init(0, 0, 0), 0);
  ASSERT_EQ(MPX_Stop(), 0);
  Sim().InjectFailure("PhidgetStepper_setEngaged");
  EXPECT_EQ(MPX_GotoReference(), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_SEARCH_FAILED);
  uint8_t status[3] = {};
  MPX_Status(status);
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(MPX_Goto(3, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_NOT_REFERENCED);
}

TEST_F(MotorApi, SearchAfterLoggingAloneFails) {
  ASSERT_EQ(MPX_EnableLogging(0), 0);
  EXPECT_EQ(MPX_GotoReference(), -1);
  EXPECT_EQ(MPX_MotorStatus(), -99);
}

// --- Moves ---

struct ChannelCase {
  const char* name;
  Board board;
  bool sm56;
  double channel1;
  double channel16;
};

class MotorChannels : public MotorApi, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(MotorChannels, ChannelPositionsOfMotorModel) {
  const auto& c = GetParam();
  WriteIni(c.sm56 ? "[settings]\nmotor-sm56=1\n" : "[Settings]\nMotor-SM56 = 0\n");
  UseBoard(MakeBoard(c.board));
  InitAndReference();
  EXPECT_EQ(MPX_Goto(1, 0, 0, 0), 0);
  WaitUntilStill();
  EXPECT_DOUBLE_EQ(Sim().Position(), c.channel1);
  EXPECT_EQ(MPX_Goto(16, 0, 0, 0), 0);
  WaitUntilStill();
  EXPECT_DOUBLE_EQ(Sim().Position(), c.channel16);
  EXPECT_EQ(MPX_Goto(17, 0, 0, 0), -1);
  EXPECT_EQ(MPX_Goto(16, 0, 0, 0), 0);  // already there: no motion, no checks
  EXPECT_FALSE(Sim().Moving());
}

INSTANTIATE_TEST_SUITE_P(Models, MotorChannels,
                         ::testing::Values(ChannelCase{"SingleSm56", Board::Single, true, -50, -3050},
                                           ChannelCase{"Single57sth56", Board::Single, false, -60, -6060},
                                           ChannelCase{"HubSm56", Board::Hub, true, -50, -3050},
                                           ChannelCase{"Hub57sth56", Board::Hub, false, -60, -6060}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MotorApi, GotoStepChecksRangeGotoStepExDoesNot) {
  InitAndReference();  // 1 x 16 on SM56: maximum step 16 x 200
  EXPECT_EQ(MPX_GotoStep(3200, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_BAD_STEP);
  EXPECT_EQ(MPX_GotoStep(3199, 0, 0, 0), 0);
  WaitUntilStill();
  EXPECT_DOUBLE_EQ(Sim().Position(), -3199.0);
  EXPECT_EQ(MPX_GotoStepEx(3200), 0);
  WaitUntilStill();
  EXPECT_DOUBLE_EQ(Sim().Position(), -3200.0);
}

TEST_F(MotorApi, StepOnChannelCountsAsThatChannel) {
  InitAndReference();
  EXPECT_EQ(MPX_GotoStep(250, 0, 0, 0), 0);  // channel 2 on SM56
  WaitUntilStill();
  EXPECT_EQ(MPX_Goto(2, 0, 0, 0), 0);
  EXPECT_FALSE(Sim().Moving());
  EXPECT_EQ(MPX_GotoStep(251, 0, 0, 0), 0);  // between channels
  WaitUntilStill();
  EXPECT_EQ(MPX_Goto(2, 0, 0, 0), 0);
  WaitUntilStill();
  EXPECT_DOUBLE_EQ(Sim().Position(), -250.0);
}

TEST_F(MotorApi, MovesBeforeReferenceAreRefused) {
  EXPECT_EQ(MPX_Goto(1, 0, 0, 0), -1);  // no motor object yet, and none is created
  uint8_t status[3] = {7, 7, 7};
  EXPECT_EQ(MPX_Status(status), 0);
  EXPECT_EQ(status[0], 7);

  ASSERT_EQ(MPX_Init(0, 0, 0), 0);
  EXPECT_EQ(MPX_Goto(1, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_NOT_REFERENCED);
  EXPECT_EQ(MPX_GotoStep(10, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_NOT_REFERENCED);
  EXPECT_FALSE(Sim().Moving());
}

TEST_F(MotorApi, MoveWhileMovingIsRefused) {
  InitAndReference();
  m_Clock->SetSpeed(0);  // the motor stays on its way
  ASSERT_EQ(MPX_Goto(16, 0, 0, 0), 0);
  uint8_t status[3] = {};
  MPX_Status(status);
  EXPECT_EQ(status[0], 1);
  EXPECT_EQ(status[1], 0);
  EXPECT_EQ(MPX_Goto(3, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_MOVING);
  EXPECT_EQ(MPX_GotoStep(5, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_MOVING);
  m_Clock->SetSpeed(kClockSpeed);
  WaitUntilStill();
  EXPECT_DOUBLE_EQ(Sim().Position(), -3050.0);
}

TEST_F(MotorApi, LimitSwitchTripMidMoveReleasesMotor) {
  auto config = MakeBoard(Board::Hub);
  config.limitLow = config.sensorPosition - 2000;  // between channel 1 and channel 16
  UseBoard(config);
  ASSERT_EQ(MPX_EnableLogging(1), 0);
  InitAndReference();
  ASSERT_EQ(MPX_Goto(16, 0, 0, 0), 0);
  WaitUntilStill();
  Sim().WaitForEvents();
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_LIMIT_SWITCH);
  EXPECT_FALSE(Sim().Engaged());
  EXPECT_DOUBLE_EQ(Sim().RawPosition(), config.limitLow);
  EXPECT_EQ(MPX_Goto(3, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_LIMIT_SWITCH);
  EXPECT_NE(LogText().find("MoveToChannel > FAILED, switch is active!"), std::string::npos);
  // Released, the switch still leaves the motor without reference until a new search.
  Sim().ResetLimitSwitch();
  Sim().WaitForEvents();
  EXPECT_EQ(MPX_Goto(3, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_LIMIT_SWITCH);
  EXPECT_NE(LogText().find("MoveToChannel > FAILED, switch was active!"), std::string::npos);
}

TEST_F(MotorApi, NewSearchAfterLimitTripMakesMotorUsable) {
  InitAndReference();
  m_Clock->SetSpeed(0);
  ASSERT_EQ(MPX_Goto(16, 0, 0, 0), 0);
  Sim().TripLimitSwitch();
  Sim().WaitForEvents();
  EXPECT_FALSE(Sim().Engaged());
  uint8_t status[3] = {};
  MPX_Status(status);
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(MPX_GotoStep(40, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_LIMIT_SWITCH);
  Sim().ResetLimitSwitch();
  m_Clock->SetSpeed(kClockSpeed);
  EXPECT_EQ(MPX_GotoReference(), 0);
  EXPECT_EQ(MPX_Goto(3, 0, 0, 0), 0);
  WaitUntilStill();
  EXPECT_DOUBLE_EQ(Sim().Position(), -450.0);
}

TEST_F(MotorApi, LimitTripDuringSearchEndsIt) {
  auto config = MakeBoard(Board::Hub);
  config.limitLow = -50;  // step 1 backs off 100 steps from the start at 0
  UseBoard(config);
  ASSERT_EQ(MPX_Init(0, 0, 0), 0);
  EXPECT_EQ(MPX_GotoReference(), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_LIMIT_SWITCH);
  EXPECT_FALSE(Sim().Engaged());
}

TEST_F(MotorApi, SwitchTrippedAtInitRefusesSearchAndMovesUntilReleased) {
  auto config = MakeBoard(Board::Hub);
  config.limitLow = 10;  // the motor starts at 0, below the lower limit: the switch reads tripped
  UseBoard(config);
  ASSERT_EQ(Sim().SwitchState(), 0);
  ASSERT_EQ(MPX_EnableLogging(1), 0);
  ASSERT_EQ(MPX_Init(0, 0, 0), 0) << "Init succeeds so that the state can be read";
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_LIMIT_SWITCH);
  EXPECT_EQ(MPX_GotoReference(), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_LIMIT_SWITCH);
  EXPECT_EQ(MPX_GotoStepEx(40), -1);
  EXPECT_EQ(MPX_Goto(1, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_LIMIT_SWITCH);
  Sim().WaitForEvents();
  EXPECT_DOUBLE_EQ(Sim().RawPosition(), 0.0) << "the motor was driven further into the limit";
  EXPECT_NE(LogText().find("MoveToStartPosition > FAILED, switch is active!"), std::string::npos);
  // Released, the motor is usable again.
  Sim().ResetLimitSwitch();
  Sim().WaitForEvents();
  EXPECT_EQ(MPX_GotoReference(), 0);
  EXPECT_EQ(MPX_Goto(2, 0, 0, 0), 0);
  WaitUntilStill();
  EXPECT_DOUBLE_EQ(Sim().Position(), -250.0);
}

TEST_F(MotorApi, SwitchStillTrippedRefusesANewSearch) {
  InitAndReference();
  Sim().TripLimitSwitch();  // the switch stays tripped: no further event comes
  Sim().WaitForEvents();
  ASSERT_FALSE(Sim().Engaged());
  const double before = Sim().RawPosition();
  EXPECT_EQ(MPX_GotoReference(), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_LIMIT_SWITCH);
  Sim().WaitForEvents();
  EXPECT_DOUBLE_EQ(Sim().RawPosition(), before);
  EXPECT_FALSE(Sim().Engaged());
}

TEST_F(MotorApi, MovesCheckTheSwitchAsItReadsBeforeItsEventArrives) {
  InitAndReference();
  const double target = Sim().RawTarget();
  Sim().HoldEvents(true);  // the trip is on the board, its event still on the way
  Sim().TripLimitSwitch();
  EXPECT_EQ(MPX_Goto(3, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_LIMIT_SWITCH);
  EXPECT_EQ(MPX_GotoStep(100, 0, 0, 0), -1);
  EXPECT_EQ(MPX_GotoReference(), -1);
  EXPECT_DOUBLE_EQ(Sim().RawTarget(), target);
  Sim().HoldEvents(false);
  Sim().WaitForEvents();
  EXPECT_FALSE(Sim().Engaged());
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_LIMIT_SWITCH);
}

TEST_F(MotorApi, RefusedTargetDoesNotCountAsReachedChannel) {
  InitAndReference();
  Sim().InjectFailure("PhidgetStepper_setTargetPosition");
  EXPECT_EQ(MPX_Goto(5, 0, 0, 0), -1);
  EXPECT_EQ(MPX_Goto(5, 0, 0, 0), 0);
  WaitUntilStill();
  EXPECT_DOUBLE_EQ(Sim().Position(), -850.0);
}

TEST_F(MotorApi, RefusedStepTargetLeavesStatus51) {
  InitAndReference();
  Sim().InjectFailure("PhidgetStepper_setTargetPosition");
  EXPECT_EQ(MPX_GotoStep(100, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_TARGET_REFUSED);
  EXPECT_EQ(MPX_GotoStep(100, 0, 0, 0), 0);
}

TEST_F(MotorApi, StopForgetsReference) {
  InitAndReference();
  EXPECT_EQ(MPX_Stop(), 0);
  EXPECT_FALSE(Sim().Engaged());
  EXPECT_EQ(MPX_Goto(2, 0, 0, 0), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_NOT_REFERENCED);
  EXPECT_EQ(MPX_Stop(), 0);
  MPX_Close();
  EXPECT_EQ(MPX_Stop(), -1);
  EXPECT_EQ(MPX_MotorStatus(), -1);
  EXPECT_EQ(MPX_GotoReference(), -1);
}

// --- Status, settings file and log ---

TEST_F(MotorApi, StatusAfterEnableLoggingAlone) {
  ASSERT_EQ(MPX_EnableLogging(1), 0);
  uint8_t status[3] = {9, 9, 9};
  EXPECT_EQ(MPX_Status(status), 0);
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[1], 0);
  EXPECT_EQ(status[2], 1);
  EXPECT_EQ(MPX_MotorStatus(), -99);
  EXPECT_NE(LogText().find("GetStatus > init is not done, motor position/is moving unknown!"), std::string::npos);
}

TEST_F(MotorApi, LogLinesHaveTimeStampAndText) {
  UseBoard(MakeBoard(Board::None));
  ASSERT_EQ(MPX_EnableLogging(1), 0);
  EXPECT_EQ(MPX_Init(0, 0, 0), -1);
  std::istringstream lines(LogText());
  const std::regex format(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} - .*)");
  std::string line, texts;
  int count = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("ERROR ", 0) != 0 && line.find(" - ") != std::string::npos) {
      EXPECT_TRUE(std::regex_match(line, format)) << line;
      texts += line.substr(line.find(" - ") + 3) + "\n";
      ++count;
    }
  }
  EXPECT_GT(count, 3);
  EXPECT_NE(texts.find("Start Fom logging\ninit\nINI: using SM56 motor\nchecking stepper board type...\n"),
            std::string::npos)
      << texts;
  EXPECT_NE(texts.find("no stepper board available\nInit: no stepper board found\n"), std::string::npos) << texts;
}

TEST_F(MotorApi, LogStaysOffUnlessSwitchedOn) {
  EXPECT_EQ(MPX_Init(0, 0, 0), 0);
  EXPECT_FALSE(fs::exists(m_Root / "profile" / "fibrotor.log"));
  ASSERT_EQ(MPX_EnableLogging(1), 0);
  ASSERT_EQ(MPX_EnableLogging(0), 0);
  MPX_MotorStatus();
  EXPECT_EQ(LogText().find("GetMotorStatus"), std::string::npos);
}

// A link planted at the log's name, dangling or to a file of the user's: the switched-on log's lines
// (the switch-on, an initialisation, a status) are not written through it, and the link and its target
// stay as they were.
TEST_F(MotorApi, ALinkAtTheLogsNameIsNeverWrittenThrough) {
  for (const auto target : {support::LinkTarget::Missing, support::LinkTarget::Existing}) {
    SCOPED_TRACE(support::Describe(target));
    MPX_Close();
    fs::remove_all(m_Root / "profile");
    const support::PlantedLink link(m_Root / "profile" / "fibrotor.log", target);
    ASSERT_EQ(MPX_EnableLogging(1), 0);
    EXPECT_EQ(MPX_Init(0, 0, 0), 0);
    MPX_MotorStatus();
    EXPECT_EQ(link.Changes(), "");
  }
}

TEST_F(MotorApi, IniForceSwitchesLogOn) {
  WriteIni("; motor settings\n[LOGGING]\n  Force = 1 \n[logging]\nforce=0\n");
  EXPECT_EQ(MPX_Init(0, 0, 0), 0);
  auto log = LogText();
  EXPECT_NE(log.find("INI: force logging"), std::string::npos);
  EXPECT_NE(log.find("Init DONE"), std::string::npos);
}

TEST_F(MotorApi, ErrorEventIsLogged) {
  ASSERT_EQ(MPX_EnableLogging(1), 0);
  ASSERT_EQ(MPX_Init(0, 0, 0), 0);
  Sim().RaiseError(6, "overtemperature");
  Sim().WaitForEvents();
  EXPECT_NE(LogText().find("EVENT: ERROR 6: overtemperature"), std::string::npos);
}

}  // namespace
