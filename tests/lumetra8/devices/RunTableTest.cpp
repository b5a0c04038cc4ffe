// The run's one table of (state x command), with no device: every command in every state of the run, with and without
// the manager's own work under way, a start taken and a continuous mode. The loops run over the enumerations to their
// Count, so a state or a command added later is met here without a change.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "devices/RunState.h"

namespace lumetra8::test {
namespace {

std::vector<TRunState> EveryState() {
  std::vector<TRunState> states;
  for (int i = 0; i < kRunStateCount; ++i) states.push_back(static_cast<TRunState>(i));
  return states;
}

std::vector<TRunCommand> EveryCommand() {
  std::vector<TRunCommand> commands;
  for (int i = 0; i < kRunCommandCount; ++i) commands.push_back(static_cast<TRunCommand>(i));
  return commands;
}

std::vector<TRunSituation> EverySituation() {
  std::vector<TRunSituation> situations;
  for (bool inside : {false, true})
    for (bool taken : {false, true})
      for (bool continuous : {false, true}) situations.push_back({inside, taken, continuous});
  return situations;
}

bool AtRest(TRunState state) { return state == TRunState::AtRest || state == TRunState::Stopping; }

std::string Where(TRunState state, TRunCommand command, const TRunSituation& s) {
  return std::string(RunCommandName(command)) + " in " + RunStateName(state) + (s.InsideOwnWork ? ", own work" : "") +
         (s.StartTaken ? ", a start taken" : "") + (s.Continuous ? ", continuous" : ", not continuous");
}

bool Starts(TRunAction action) {
  return action == TRunAction::StartNow || action == TRunAction::StartAfterTheWork ||
         action == TRunAction::TuneInItsOwnRun || action == TRunAction::TuneAfterTheWork;
}

// What holds in every cell: every command is decided; nothing begins a second run inside one under way; a start in
// the manager's own work waits for it; a Stop, the close and a board gone end the run in every state; a press that
// meets a start taken takes it back.
TEST(RunTableTest, EveryCellKeepsTheRunsRules) {
  int cells = 0;
  for (TRunState state : EveryState())
    for (TRunCommand command : EveryCommand())
      for (const TRunSituation& s : EverySituation()) {
        SCOPED_TRACE(Where(state, command, s));
        ++cells;
        const TRunAction action = DecideRun(state, command, s);
        EXPECT_NE(action, TRunAction::Refuse);
        const bool underWay = !AtRest(state) || s.StartTaken;
        if (underWay) {
          EXPECT_FALSE(Starts(action)) << RunActionName(action);
        }
        if (s.InsideOwnWork) {
          EXPECT_NE(action, TRunAction::StartNow);
        }
        if (s.InsideOwnWork) {
          EXPECT_NE(action, TRunAction::TuneInItsOwnRun);
        }
        if (command == TRunCommand::Stop) {
          EXPECT_EQ(action, TRunAction::Stop);
        }
        if (command == TRunCommand::Close) {
          EXPECT_EQ(action, TRunAction::Close);
        }
        if (command == TRunCommand::BoardGone) {
          EXPECT_EQ(action, TRunAction::BoardGone);
        }
        if ((command == TRunCommand::StartStop || command == TRunCommand::Single) && s.StartTaken) {
          EXPECT_EQ(action, TRunAction::DropTakenStart);
        }
        // Decided by the run, not by a board: a board rests in a step delay, a LIBS interval, a move.
        if (command == TRunCommand::ChangeSettings) {
          EXPECT_EQ(action, underWay ? TRunAction::ChangeAndRestart : TRunAction::ChangeNow);
        }
        if (command == TRunCommand::AutoConfigure && !s.Continuous) {
          EXPECT_EQ(action, TRunAction::TuneAfterModeChange);
        }
      }
  EXPECT_EQ(cells, kRunStateCount * kRunCommandCount * 8);
  EXPECT_EQ(DecideRun(TRunState::Scanning, TRunCommand::Count, {}), TRunAction::Refuse);
  EXPECT_EQ(DecideRun(TRunState::Count, TRunCommand::Start, {}), TRunAction::Refuse);
}

struct TCell {
  TRunState State;
  TRunCommand Command;
  TRunSituation Situation;
  TRunAction Action;
};

// The cells the earlier table lumped together, each with what it does now.
TEST(RunTableTest, TheCellsThatDifferByStateOrMode) {
  constexpr TRunSituation kRun{false, false, true};
  constexpr TRunSituation kNotContinuous{false, false, false};
  constexpr TRunSituation kOwnWork{true, false, true};
  constexpr TRunSituation kTaken{false, true, true};
  const std::vector<TCell> cells{
      // Auto Configure in a LIBS interval, a single run, a store-to-RAM run: the run ends in its own mode first.
      {TRunState::LibsInterval, TRunCommand::AutoConfigure, kNotContinuous, TRunAction::TuneAfterModeChange},
      {TRunState::Scanning, TRunCommand::AutoConfigure, kNotContinuous, TRunAction::TuneAfterModeChange},
      {TRunState::AtRest, TRunCommand::AutoConfigure, kNotContinuous, TRunAction::TuneAfterModeChange},
      // In a continuous run it tunes with the run's rounds; at rest in a run of its own, after the work under way.
      {TRunState::StepDelay, TRunCommand::AutoConfigure, kRun, TRunAction::TuneInTheRun},
      {TRunState::MovingMultiplexer, TRunCommand::AutoConfigure, kRun, TRunAction::TuneInTheRun},
      {TRunState::AtRest, TRunCommand::AutoConfigure, kRun, TRunAction::TuneInItsOwnRun},
      {TRunState::Stopping, TRunCommand::AutoConfigure, kOwnWork, TRunAction::TuneAfterTheWork},
      // A settings change in a step delay, a LIBS interval, a move: the run ends, the change is made, the run goes on.
      {TRunState::StepDelay, TRunCommand::ChangeSettings, kRun, TRunAction::ChangeAndRestart},
      {TRunState::LibsInterval, TRunCommand::ChangeSettings, kNotContinuous, TRunAction::ChangeAndRestart},
      {TRunState::MovingMultiplexer, TRunCommand::ChangeSettings, kRun, TRunAction::ChangeAndRestart},
      {TRunState::AtRest, TRunCommand::ChangeSettings, kRun, TRunAction::ChangeNow},
      {TRunState::AtRest, TRunCommand::ChangeSettings, kTaken, TRunAction::ChangeAndRestart},
      // A dark in a step delay, a move, a start's settle: the run takes it; at rest it is asked of no run.
      {TRunState::StepDelay, TRunCommand::SaveDark, kRun, TRunAction::SaveInTheRun},
      {TRunState::MovingMultiplexer, TRunCommand::SaveDark, kRun, TRunAction::SaveInTheRun},
      {TRunState::Starting, TRunCommand::SaveReference, kRun, TRunAction::SaveInTheRun},
      {TRunState::AtRest, TRunCommand::SaveDark, kRun, TRunAction::SaveAtRest},
      // Select Spectrometers: the run goes on after the dialog; at rest the dialog changes the list only.
      {TRunState::Scanning, TRunCommand::SelectSpectrometers, kRun, TRunAction::ChangeAndRestart},
      {TRunState::AtRest, TRunCommand::SelectSpectrometers, kRun, TRunAction::ChangeAtRest},
      // The presses and a window's start.
      {TRunState::LibsInterval, TRunCommand::StartStop, kNotContinuous, TRunAction::Stop},
      {TRunState::Scanning, TRunCommand::Single, kRun, TRunAction::StopForSingle},
      {TRunState::AtRest, TRunCommand::Single, kOwnWork, TRunAction::StartAfterTheWork},
      {TRunState::ChangingAtRest, TRunCommand::Start, kRun, TRunAction::AsTheRun},
      {TRunState::AtRest, TRunCommand::Start, kTaken, TRunAction::AsTheRun},
      {TRunState::Stopping, TRunCommand::StartStop, kRun, TRunAction::StartNow},
      // A board's panel, a board arriving, an experiment loaded.
      {TRunState::StepDelay, TRunCommand::BoardDeactivated, kRun, TRunAction::DeactivateAfterStop},
      {TRunState::Scanning, TRunCommand::BoardActivated, kRun, TRunAction::Activate},
      {TRunState::StepDelay, TRunCommand::BoardArrives, kRun, TRunAction::ChangeAtRest},
      {TRunState::Scanning, TRunCommand::LoadExperiment, kRun, TRunAction::ChangeAtRest},
  };
  for (const TCell& c : cells)
    EXPECT_EQ(DecideRun(c.State, c.Command, c.Situation), c.Action)
        << Where(c.State, c.Command, c.Situation) << ": " << RunActionName(DecideRun(c.State, c.Command, c.Situation));
}

// The log names every state, command and action in words of its own.
TEST(RunTableTest, EveryNameIsItsOwn) {
  std::set<std::string> names;
  for (TRunState state : EveryState()) EXPECT_TRUE(names.insert(RunStateName(state)).second) << RunStateName(state);
  for (TRunCommand command : EveryCommand())
    EXPECT_TRUE(names.insert(RunCommandName(command)).second) << RunCommandName(command);
  for (int i = 0; i <= static_cast<int>(TRunAction::Refuse); ++i)
    EXPECT_TRUE(names.insert(RunActionName(static_cast<TRunAction>(i))).second);
  EXPECT_EQ(names.count("?"), 0u);
}

}  // namespace
}  // namespace lumetra8::test
