// The run's one table: what a command does in each state of the run. Both switches name every value and have no
// default, so a state or a command added later is a compile error here until it is decided.
#include "devices/RunState.h"

namespace lumetra8 {

const char* RunActionName(TRunAction action) {
  switch (action) {
    case TRunAction::StartNow:
      return "start now";
    case TRunAction::StartAfterTheWork:
      return "start after the work";
    case TRunAction::AsTheRun:
      return "as the run";
    case TRunAction::DropTakenStart:
      return "drop the start taken";
    case TRunAction::Stop:
      return "stop";
    case TRunAction::StopForSingle:
      return "stop for single";
    case TRunAction::TuneAfterModeChange:
      return "tune after the mode change";
    case TRunAction::TuneInTheRun:
      return "tune in the run";
    case TRunAction::TuneInItsOwnRun:
      return "tune in a run of its own";
    case TRunAction::TuneAfterTheWork:
      return "tune after the work";
    case TRunAction::SaveInTheRun:
      return "save in the run";
    case TRunAction::SaveAtRest:
      return "save at rest";
    case TRunAction::ChangeNow:
      return "change now";
    case TRunAction::ChangeAndRestart:
      return "change and restart";
    case TRunAction::ChangeAtRest:
      return "change at rest";
    case TRunAction::Activate:
      return "activate";
    case TRunAction::DeactivateAfterStop:
      return "deactivate after the stop";
    case TRunAction::Close:
      return "close";
    case TRunAction::BoardGone:
      return "board gone";
    case TRunAction::Refuse:
      return "refuse";
  }
  return "?";
}

TRunAction DecideRun(TRunState state, TRunCommand command, const TRunSituation& situation) {
  // Under way in any of its states (a start waiting for its moves or shutters, a step delay, a move, a LIBS interval,
  // a change whose run starts again), or a start taken and not yet begun.
  bool underWay = false;
  switch (state) {
    case TRunState::AtRest:
    case TRunState::Stopping:
      underWay = situation.StartTaken;
      break;
    case TRunState::Starting:
    case TRunState::BeginningRound:
    case TRunState::Scanning:
    case TRunState::BetweenRounds:
    case TRunState::MovingMultiplexer:
    case TRunState::StepDelay:
    case TRunState::LibsInterval:
    case TRunState::ChangingAtRest:
      underWay = true;
      break;
    case TRunState::Count:
      return TRunAction::Refuse;
  }
  // A start from rest carried out in the middle of the manager's own work (whose waits let events through) would be
  // undone by the rest of that work: it waits for that work to end.
  const TRunAction start = situation.InsideOwnWork ? TRunAction::StartAfterTheWork : TRunAction::StartNow;
  switch (command) {
    case TRunCommand::StartStop:
      if (situation.StartTaken) return TRunAction::DropTakenStart;
      return underWay ? TRunAction::Stop : start;
    case TRunCommand::Single:
      if (situation.StartTaken) return TRunAction::DropTakenStart;
      return underWay ? TRunAction::StopForSingle : start;
    case TRunCommand::Start:
      // A window's start during a step delay or a change begins no second run: the run under way is the one asked.
      return underWay ? TRunAction::AsTheRun : start;
    case TRunCommand::Stop:
      return TRunAction::Stop;
    case TRunCommand::AutoConfigure:
      // A LIBS interval, a single run with its save count, a store-to-RAM run: the board rests, the run does not. The
      // run ends in its own mode (giving back what that mode set) before the mode becomes continuous.
      if (!situation.Continuous) return TRunAction::TuneAfterModeChange;
      if (underWay) return TRunAction::TuneInTheRun;
      return situation.InsideOwnWork ? TRunAction::TuneAfterTheWork : TRunAction::TuneInItsOwnRun;
    case TRunCommand::SaveDark:
    case TRunCommand::SaveReference:
      return underWay ? TRunAction::SaveInTheRun : TRunAction::SaveAtRest;
    case TRunCommand::ChangeSettings:
      // Decided by the run, not by the board: in a step delay or a LIBS interval the board rests while the run goes on.
      return underWay ? TRunAction::ChangeAndRestart : TRunAction::ChangeNow;
    case TRunCommand::SelectSpectrometers:
      return underWay ? TRunAction::ChangeAndRestart : TRunAction::ChangeAtRest;
    case TRunCommand::BoardArrives:
    case TRunCommand::LoadExperiment:
      return TRunAction::ChangeAtRest;
    case TRunCommand::BoardActivated:
      return TRunAction::Activate;
    case TRunCommand::BoardDeactivated:
      return TRunAction::DeactivateAfterStop;
    case TRunCommand::Close:
      return TRunAction::Close;
    case TRunCommand::BoardGone:
      return TRunAction::BoardGone;
    case TRunCommand::Count:
      return TRunAction::Refuse;
  }
  return TRunAction::Refuse;
}

}  // namespace lumetra8
