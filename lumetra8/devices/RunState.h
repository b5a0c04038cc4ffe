#pragma once
// The run's state as one value: where the run stands (TRunState) and the data that state needs. The device manager
// holds one TRunValue and alone writes it; windows read it through the manager (RunUnderWay, RunState). One timer
// carries the value's one deadline: a start's step, a move's poll, a step's delay, a LIBS shot's interval.

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "devices/RunRequest.h"

namespace lumetra8 {

// Where the run stands.
enum class TRunState : uint8_t {
  AtRest,             // nothing under way
  Starting,           // a start before its first round: the multiplexers' first move, the shutters' settle
  BeginningRound,     // a round's boards being started
  Scanning,           // a round's scans under way
  BetweenRounds,      // a round's end and what follows it up to the next round
  MovingMultiplexer,  // a multiplexer's move between rounds (a step's, or one a channel's save asked), and its settle
  StepDelay,          // the measurement delay, or a multiplexer's step delay, before the next round
  LibsInterval,       // waiting for the next LIBS shot
  Stopping,           // a stop's work: the shutters closed, the boards' times given back
  ChangingAtRest,     // a window's change made at rest, whose run starts again once it is made
  Count,
};
inline constexpr int kRunStateCount = static_cast<int>(TRunState::Count);
const char* RunStateName(TRunState state);

// Where a start stands before its first round (TRunState::Starting).
enum class TStartStep : uint8_t { Moves, Shutters };

// What the run's one timer waits for.
enum class TDeadline : uint8_t {
  None,
  StartStep,         // Starting: the next look at the first moves, or the end of the shutters' settle
  Moves,             // MovingMultiplexer: the next look at the moves between rounds
  MultiplexerDelay,  // StepDelay: the longest step delay of the multiplexers that move on after it
  ProgrammeDelay,    // StepDelay: the delay of the measurement-delay programme before its next round
  LibsShot,          // a LIBS series paced by the timer: every interval, the next shot (it repeats)
};

// The starts the manager is asked for.
enum class TStartAsked : uint8_t { None, Press, Start, AutoConfigure };

// A start taken while the manager's own work ran, carried out once that work has ended.
struct TAskedStart {
  TStartAsked Kind = TStartAsked::None;
  bool First = true;
  TStartChoice Choice;
  // The boards an auto-configure taken that way tunes (each with its multiplexer position): none tunes, and none has
  // its dark and reference set aside, until it is carried out.
  std::vector<std::pair<uintptr_t, int32_t>> Tuning;
};

// Where the measurement-delay programme stands.
struct TDelayProgramme {
  int32_t StepMeasurements = 0;
  int32_t LoopsDone = 0;
  int32_t StepIndex = 0;
};

// The LIBS series under way.
struct TLibsShot {
  int32_t Phase = 0;  // 0 prepare, 1 first shot with the timer, 2 waiting for a shot, 3 measurement done
  int32_t Cycles = 0;
  int32_t CycleIndex = 0;
  int32_t ShotsPerCycle = 0;
  int32_t ShotCounter = 0;
};

// The darks being taken.
struct TDarkBatch {
  // Boards whose dark of the current "save all darks" is outstanding; the shutters open when the last completes.
  std::set<uintptr_t> Waiting;
  bool Running = false;
  bool Arming = false;
  // Boards whose dark was asked while a run was under way: taken in that run, or not at all.
  std::set<uintptr_t> OfRun;
};

struct TRunValue {
  TRunState State = TRunState::AtRest;
  // Counts the starts: a start resumed after its wait, or a round's end resumed after a multiplexer's step, tells
  // from it whether another start has begun meanwhile (after a stop, from inside its wait).
  uint64_t Start = 0;
  // A stop came: no round of this run begins any more (a change's untold stop keeps the state ChangingAtRest).
  bool StopAsked = false;
  // From a start to the end of its run: what the start took is given back once, whichever way it ends.
  bool Open = false;
  // A round of the run has been measured and its boards are scanning.
  bool Measuring = false;
  bool AutoConfiguring = false;
  // How deep the GUI thread runs in the manager's own work (TOwnWork).
  int32_t WorkDepth = 0;
  // The round's boards started and their results in.
  int32_t Pending = 0;
  int32_t Done = 0;
  // Starting: its step, its first round's `first`, whether it is an auto-configure's from rest, and whether it was
  // announced when it was taken.
  TStartStep StartStep = TStartStep::Moves;
  bool StartFirst = true;
  bool StartOfAutoConfigure = false;
  bool StartAnnounced = false;
  // The one timer's deadline, and the run (start) it belongs to.
  TDeadline Deadline = TDeadline::None;
  uint64_t DeadlineRun = 0;
  // ProgrammeDelay: its round's `first`.
  bool DelayRoundFirst = false;
  // MultiplexerDelay: the multiplexers that move on once it is over, by id.
  std::vector<uintptr_t> SteppingMultiplexers;
  TDelayProgramme Programme;
  TLibsShot Libs;
  TDarkBatch Darks;
  TAskedStart Asked;
  // The start whose wait for a multiplexer finding its reference has been told.
  uint64_t StartHeldToldFor = 0;
  // The wait last told through OnStateWait (state and start step), until the state changes.
  int StateWaitTold = -1;
};

// What the run does with a command (DecideRun).
enum class TRunAction : uint8_t {
  StartNow,             // a run begins now
  StartAfterTheWork,    // taken now (the run reads as under way), begun once the manager's own work has ended
  AsTheRun,             // the run under way is what was asked: nothing more begins
  DropTakenStart,       // a press takes back the start taken and not yet begun: nothing is left to stop
  Stop,                 // the run ends, told
  StopForSingle,        // the run ends as it was measured; the next start scans once
  TuneAfterModeChange,  // a LIBS, single or store-to-RAM mode: the run ends in its own mode, then tunes in continuous
  TuneInTheRun,         // the run under way tunes with its next rounds (a step delay ends now)
  TuneInItsOwnRun,      // at rest: the auto-configure measures in a run of its own
  TuneAfterTheWork,     // at rest inside the manager's own work: its run begins once that work has ended
  SaveInTheRun,         // a dark or reference taken with the run's next rounds
  SaveAtRest,           // a dark or reference asked at rest
  ChangeNow,            // a change at rest with nothing under way: made now
  ChangeAndRestart,     // the run ends untold, the change is made at rest, the run starts again
  ChangeAtRest,         // the run ends, told, and the change is made at rest; nothing starts again
  Activate,             // a board activated; the run under way goes on
  DeactivateAfterStop,  // the run ends, then the board is deactivated
  Close,                // the run ends whatever its state, and a start taken comes to nothing
  BoardGone,            // the list lets go of the board, then the run ends
  Refuse,               // no command
};
const char* RunActionName(TRunAction action);

// What the table reads beside the state and the command.
struct TRunSituation {
  // The GUI thread runs in the manager's own work (a start's, a round's, a stop's, a change's).
  bool InsideOwnWork = false;
  // A start was taken while that work ran and is not yet begun (the run reads as under way).
  bool StartTaken = false;
  // The scan mode is continuous (the only one an auto-configure tunes in).
  bool Continuous = true;
};

// The one table of (state x command): pure, the same for every caller, and the only place a command is decided.
TRunAction DecideRun(TRunState state, TRunCommand command, const TRunSituation& situation);

}  // namespace lumetra8
