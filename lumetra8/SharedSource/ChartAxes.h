#pragma once
// Every chart of the program sets its axes here.
//
// Qt Charts lays a value axis out as soon as its range changes, one tick per tick interval across the
// whole range, before anything connected to the change can adjust the interval: a range of 70,000 with
// the 0.5 interval of a range of 5 means 140,000 ticks and a window that stops answering for minutes;
// setting the new interval first freezes the opposite jump the same way. So the range changes while
// the axis shows a fixed handful of ticks, and round ticks for the new range come in only after it.
// An axis set here once keeps to this rule also when Qt Charts changes its range by itself (rubber
// band zoom, zoom reset).
//
// GUI thread only.

class QChart;
class QLogValueAxis;
class QValueAxis;

namespace lumetra8 {

// As many ticks as a chart shows when it says nothing else.
inline constexpr int kDefaultAxisTicks = 8;

// Sets the range (ends in either order) with ticks on round 1-2-5 steps, at most `maxTicks` intervals
// of them (0: as many as last asked for this axis, else kDefaultAxisTicks), and labels with as many
// decimals as the steps need. A range that is not finite is not taken (false); an empty one (both ends
// alike, as a user may set them) is taken with a fixed handful of ticks.
bool SetAxisRange(QValueAxis* axis, double min, double max, int maxTicks = 0);

// The same range with room for another number of ticks (the chart was resized).
void SetAxisTickRoom(QValueAxis* axis, int maxTicks);

// Ticks no closer than `step` (rounded up to a 1-2-5 step; 0: as close as the room allows).
void SetAxisSmallestStep(QValueAxis* axis, double step);

// Keeps the number of ticks of the chart's value axes to what its plot area has room for, from now on.
void FitTicksToPlotArea(QChart* chart);

// How many ticks fit along `lengthPx` when each label wants `spacingPx`; at least 2.
int TicksForLength(double lengthPx, double spacingPx);

// A logarithmic axis: ticks at the powers of its base. The range must be positive; it spans at most
// kMaxLogDecades powers of ten (a larger one keeps its top and gives up the bottom).
inline constexpr int kMaxLogDecades = 30;
bool SetAxisRange(QLogValueAxis* axis, double min, double max);

}  // namespace lumetra8
