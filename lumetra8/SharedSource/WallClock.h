#pragma once
// The wall clock behind the program's time stamps: names of exported files, dated rows, calibration
// dates. Programs run on local time; a test sets a fixed clock so that the names and rows it checks do
// not depend on when it runs. Timed waits use platform::Clock instead: this clock may jump.

#include <functional>

#include "SharedSource/DateTimeValue.h"

namespace lumetra8 {

using TWallClock = std::function<TDateTime()>;

// The time on the clock in use: local time unless a test set another. Any thread may ask.
TDateTime WallClockNow();

// Replaces the clock for the whole process; an empty one goes back to local time. Set it before the
// work that reads it starts.
void SetWallClock(TWallClock clock);

}  // namespace lumetra8
