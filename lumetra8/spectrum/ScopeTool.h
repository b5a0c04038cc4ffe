#pragma once
// Peak, valley and half-width searches over one drawn curve: pure functions of the curve's X and Y
// arrays and its drawn range First..First + Count - 1. Nothing outside that range is ever read.
//
// X holds wavelengths (nm) or Raman shifts; a search on a wavenumber axis gets its start in cm^-1,
// turns it into a wavelength and locates it in X, so it finds the same point on a curve of pixel
// values and on its spline resampling.

#include <span>

namespace lumetra8 {

struct TCurveView {
  std::span<const double> X;
  std::span<const double> Y;
  int First = 0;
  int Count = 0;

  // Last index that lies in the drawn range and in both arrays; below First when there is none.
  int Last() const;
};

struct TPeakResult {
  bool Found = false;
  int PeakIndex = -1;  // -1 when the start lay outside the curve
  double PeakX = 0;    // cm^-1 on a wavenumber axis
  double PeakY = 0;
};

struct TFwhmResult {
  TPeakResult Peak;
  double Width = 0;  // 0 when no peak was found, -1 when a flank leaves the curve before half height
  double LeftX = 0;
  double RightX = 0;
};

class TScopeTool {
 public:
  // Climbs (peakMode) or descends from the point at startX towards the higher (lower) neighbour until
  // the next value no longer improves; Found is false when the walk leaves the drawn range or the
  // start lies outside it.
  static TPeakResult FindPeak(const TCurveView& curve, double startX, bool peakMode, bool wavenumberAxis);
  // The peak's full width at half its height, the half points interpolated between neighbours. On a
  // wavenumber axis both half points are wavenumbers and LeftX < RightX.
  static TFwhmResult MeasureFwhm(const TCurveView& curve, double startX, bool wavenumberAxis);
};

}  // namespace lumetra8
