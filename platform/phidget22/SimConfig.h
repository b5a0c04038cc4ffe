#pragma once
// What the simulated controller looks like: which board answers, its type switches, where the
// start-position sensor and the rotation limits lie, and how its events are ordered.

#include <optional>
#include <string>
#include <string_view>

namespace phidget22sim {

// None: nothing attaches. Single: the older board; the stepper and the inputs are channels of the
// board itself (input 0 the sensor, 1 the limit switch). Hub: the stepper on hub port 0, the limit
// switch on port 1, the sensor on port 2 and the two type switches on ports 3 and 4.
enum class Board { None, Single, Hub };

// The order of the two events that end a motion.
enum class StopOrder { StoppedFirst, PositionFirst };

struct SimConfig {
  Board board = Board::None;
  int typeSwitch1 = 0;  // state of the hub board's type switches, 0 or 1
  int typeSwitch2 = 0;
  double startPosition = 0;      // motor position at start, in steps of the motor's own scale
  bool sensorPresent = true;     // false: the sensor never sees its mark
  double sensorPosition = 1000;  // the sensor sees its mark from here ...
  double sensorWidth = 20;       // ... over this many steps
  double limitLow = -1e9;        // the limit switch trips when the motor passes below or above these
  double limitHigh = 1e9;
  StopOrder stopOrder = StopOrder::StoppedFirst;
  double positionIntervalMs = 100;  // position-change events while moving
  double clockSpeed = 1;            // speed of the shared clock when taken from the environment

  // "key=value" pairs separated by ',' or ';': board=none|single|hub, sw1, sw2, start, sensor,
  // sensor-width, no-sensor=1, limit-low, limit-high, stop-order=stopped-first|position-first,
  // interval, speed. Unknown keys and bad values are refused with a message in *error.
  static std::optional<SimConfig> Parse(std::string_view text, std::string* error = nullptr);
};

// The variable a program sets to pick the simulated board.
inline constexpr const char* kSimEnvironmentVariable = "LUMETRA_PHIDGET_SIM";

// The configuration named by LUMETRA_PHIDGET_SIM; the default (no board) when it is unset, and
// nothing when it is malformed.
std::optional<SimConfig> ConfigFromEnvironment(std::string* error = nullptr);

}  // namespace phidget22sim
