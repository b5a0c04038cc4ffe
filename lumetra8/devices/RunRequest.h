#pragma once
// What a window, a key, a script, a digital input or the program itself asks of the run. Every such ask reaches the
// device manager as one value through its one door (TDeviceManager::Ask); nothing outside the device layer starts,
// stops, restarts or saves by any other way.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace lumetra8 {

// The commands of the run. Count is no command: it ends the list, so that a loop over every command meets one added
// later without a change.
enum class TRunCommand : uint8_t {
  StartStop,            // the Start/Stop button, F2: a Stop while a run is under way, else a Start
  Start,                // a window's or a script's start: the run under way is the start asked
  Stop,                 // a window's, a script's or the program's stop
  Single,               // the Single button: a Stop while a run is under way, else a start of single scans
  AutoConfigure,        // one board's or channel's (DeviceId), or every plain board's (DeviceId 0)
  SaveDark,             // one board's or channel's (DeviceId), or every plain board's (DeviceId 0)
  SaveReference,        // one board's or channel's (DeviceId), or every plain board's (DeviceId 0)
  ChangeSettings,       // a window's settings (the panel's integration time, the settings dialog's OK): Change
  SelectSpectrometers,  // the selection dialog, run as Change with the run ended; the run goes on after it
  BoardArrives,         // a board plugged in: the list rebuilt at rest
  BoardActivated,       // a board's panel activates it
  BoardDeactivated,     // a board's panel deactivates it: the run ends first
  LoadExperiment,       // an experiment loaded (Change) with the run ended
  Close,                // the main window's close, the end signal: the run ends, and nothing taken before it begins
  BoardGone,            // a board unplugged: the list lets go of it, then the run ends
  Count,
};
inline constexpr int kRunCommandCount = static_cast<int>(TRunCommand::Count);
const char* RunCommandName(TRunCommand command);

// What a start brings with it from the window that asked for it: set only when the start is carried out, so that a
// start taken back, or a press that turns out to be a Stop, leaves the run's mode and save count as they were.
struct TStartChoice {
  std::optional<int32_t> ScanMode;
  // Spectra to save automatically from this start on.
  std::optional<int32_t> SaveCount;
};

// Who asks a save: a window names a board or a channel; a digital input names a board, whose slaves save with it,
// each on the position its own multiplexer stands at.
enum class TAskedBy : uint8_t { Window, DigitalInput };

// One command with what it needs: TRunRequest{command, deviceId, choice, change, by}, each after the command
// optional.
struct TRunRequest {
  TRunRequest(TRunCommand command = TRunCommand::StartStop, uintptr_t deviceId = 0, TStartChoice choice = {},
              std::function<void()> change = {}, TAskedBy by = TAskedBy::Window)
      : Command(command), DeviceId(deviceId), Choice(choice), Change(std::move(change)), By(by) {}

  TRunCommand Command = TRunCommand::StartStop;
  // The board or channel the command is for (its device id); 0: every one.
  uintptr_t DeviceId = 0;
  // A start's mode and save count (Start, StartStop; Single's save count).
  TStartChoice Choice;
  // A change made with the boards at rest (ChangeSettings, SelectSpectrometers, LoadExperiment, BoardArrives): the
  // run ends before it and, where the command says so, goes on after it.
  std::function<void()> Change;
  TAskedBy By = TAskedBy::Window;
};

}  // namespace lumetra8
