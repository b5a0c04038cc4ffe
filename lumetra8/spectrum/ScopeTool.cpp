/*
 * Finds a peak or valley by stepping from sample to sample, and measures a peak's width by walking
 * down both of its flanks. MeasureFwhm starts with FindPeak and goes on only when a peak was
 * found. No state is kept between calls.
 */
#include "spectrum/ScopeTool.h"

#include <algorithm>
#include <cmath>

#include "SharedSource/PixelMath.h"

namespace lumetra8 {

int TCurveView::Last() const {
  const long arrays = long(std::min(X.size(), Y.size())) - 1;
  // With First 10, Count 5 and arrays of 12 values the result is min(14, 11) = 11; empty arrays
  // give -1.
  return int(std::min<long>(long(First) + Count - 1, arrays));
}

namespace {

// The comparison is strict, so an equal neighbour ends a walk: on a flat top the first sample
// reached is the peak.
bool Improves(double candidate, double best, bool peakMode) { return peakMode ? candidate > best : candidate < best; }

}  // namespace

TPeakResult TScopeTool::FindPeak(const TCurveView& curve, double startX, bool peakMode, bool wavenumberAxis) {
  TPeakResult r;
  const int first = std::max(curve.First, 0);
  const int last = curve.Last();
  if (curve.X.empty() || last < first) return r;
  const double x = wavenumberAxis ? WavenumberToWavelength(startX) : startX;
  int status = -1;
  const float position = FindFractionalPixel(curve.X, first, last, status, x);
  if (status != 0) return r;
  const int start = std::clamp(int(std::trunc(position)), first, last);
  const auto& y = curve.Y;

  // Towards the neighbour that improves on the start; at the last index the only neighbour is below.
  int step = 1;
  if (start < last) {
    if (Improves(y[start], y[start + 1], peakMode)) step = -1;
  } else if (start > first && Improves(y[start - 1], y[start], peakMode)) {
    step = -1;
  }
  int best = start;
  bool found = false;
  for (int i = start + step; i >= first && i <= last; i += step) {
    if (!Improves(y[i], y[best], peakMode)) {
      found = true;
      break;
    }
    best = i;
  }
  r.Found = found;
  r.PeakIndex = best;
  r.PeakY = y[best];
  r.PeakX = wavenumberAxis ? WavelengthToWavenumber(curve.X[best]) : curve.X[best];
  return r;
}

TFwhmResult TScopeTool::MeasureFwhm(const TCurveView& curve, double startX, bool wavenumberAxis) {
  TFwhmResult r;
  r.Peak = FindPeak(curve, startX, true, wavenumberAxis);
  if (!r.Peak.Found) return r;

  const auto& x = curve.X;
  const auto& y = curve.Y;
  const int first = std::max(curve.First, 0);
  const int last = curve.Last();
  const int peak = r.Peak.PeakIndex;
  const double peakY = y[peak];
  const double half = double(float(0.5 * peakY));
  bool leftSet = false;
  bool rightSet = false;

  int c = peak;
  while (c >= first && y[c] > half) --c;
  if (c < first) {
    r.Width = -1;
  } else if (c == peak) {
    // A peak of zero or less is not above its own half, so the loop stops at once and the half
    // point is the peak itself.
    r.LeftX = x[c];
    leftSet = true;
  } else {
    const double dy = y[c] - y[c + 1];
    // Samples (500, 40) and (501, 60) with half 50 give 501 + (500 - 501) * (50 - 60) / (40 - 60)
    // = 500.5. Nearly equal samples use the midpoint, which avoids dividing by a tiny difference.
    r.LeftX = std::fabs(dy) <= 0.001 ? (x[c] + x[c + 1]) / 2 : x[c + 1] + (x[c] - x[c + 1]) * (half - y[c + 1]) / dy;
    leftSet = true;
  }

  c = peak;
  while (c <= last && y[c] > half) ++c;
  if (c > last) {
    r.Width = -1;
  } else if (c == peak) {
    r.RightX = x[c];
    rightSet = true;
  } else {
    const double dy = y[c - 1] - y[c];
    r.RightX = std::fabs(dy) <= 0.001 ? (x[c - 1] + x[c]) / 2 : x[c] + (x[c - 1] - x[c]) * (half - y[c]) / dy;
    rightSet = true;
  }
  if (!leftSet) r.LeftX = 0;
  if (!rightSet) r.RightX = 0;

  // Wavenumbers fall as wavelengths rise, so the right flank becomes the left one.
  if (wavenumberAxis) {
    const double left = r.LeftX;
    r.LeftX = WavelengthToWavenumber(r.RightX);
    r.RightX = WavelengthToWavenumber(left);
  }
  if (r.RightX > 0 && r.LeftX > 0) r.Width = r.RightX - r.LeftX;
  return r;
}

}  // namespace lumetra8
