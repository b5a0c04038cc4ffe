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
  // The wait last told through OnStateWait (state and start step), until the state changes.
  int StateWaitTold = -1;
};

}  // namespace lumetra8
