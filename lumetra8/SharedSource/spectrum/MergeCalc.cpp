/*
 * Blends overlapping spectra in place and then deals out their pixels in wavelength order. Each
 * added spectrum is copied and contributes two boundaries, its first and last pixel. Merge sorts
 * the boundaries, finds the stretches covered by exactly two spectra and rewrites the values
 * there. The read-out then runs one cursor per spectrum over the blended values.
 */
#include "SharedSource/spectrum/MergeCalc.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "SharedSource/PixelMath.h"

namespace lumetra8 {

void TMergeCalc::Clear() {
  Spectra.clear();
  Boundaries.clear();
  Cursors.clear();
}

bool TMergeCalc::AddSpectrum(int n, const MeasConfigType& config, std::span<const double> values,
                             std::span<const double> wavelengths) {
  // StopPixel must stay below n: with n = 2048, 2047 is accepted and 2048 refused. A range of one
  // pixel is allowed.
  if (n <= 0 || config.m_StartPixel > config.m_StopPixel || config.m_StopPixel >= n) return false;
  TDataList list;
  // The extra entry lets the blend read pixel + 1 at the last pixel without leaving the array.
  list.Values.assign(size_t(n) + 1, 0.0);
  list.Wavelengths.assign(size_t(n) + 1, 0.0);
  std::copy_n(values.begin(), std::min(values.size(), size_t(n) + 1), list.Values.begin());
  std::copy_n(wavelengths.begin(), std::min(wavelengths.size(), size_t(n) + 1), list.Wavelengths.begin());
  list.Blended.assign(size_t(n), 0.0);
  list.PointCount = n;
  list.MeasConfig = config;
  const int k = int(Spectra.size());
  Spectra.push_back(std::move(list));
  Boundaries.push_back({k, -1, config.m_StartPixel, Spectra[k].Wavelengths[config.m_StartPixel], 0});
  Boundaries.push_back({k, -1, config.m_StopPixel, Spectra[k].Wavelengths[config.m_StopPixel], 1});
  return true;
}

bool TMergeCalc::Contains(int k, double wavelength) const {
  // Both ends count as inside, so two ranges that merely touch at 500 nm each hold the other's
  // boundary.
  return FirstWavelength(k) <= wavelength && wavelength <= LastWavelength(k);
}

double TMergeCalc::FractionalPixel(int k, double wavelength) const {
  int status = 0;
  return FindFractionalPixel(Spectra[k].Wavelengths, First(k), Last(k), status, wavelength);
}

void TMergeCalc::MarkOverlaps() {
  // When several spectra hold a boundary, the one added last is kept.
  for (auto& boundary : Boundaries)
    for (int j = 0; j < Count(); ++j)
      if (j != boundary.Owner && Contains(j, boundary.Wavelength)) boundary.Inside = j;
}

// The exchange order of the original keeps boundaries of equal wavelength where the merged output
// expects them, so it is kept rather than replaced by a library sort.
void TMergeCalc::SortBoundaries() {
  for (size_t b = 0; b < Boundaries.size(); ++b)
    for (size_t i = Boundaries.size() - 1; i > b; --i)
      if (Boundaries[i].Wavelength < Boundaries[b].Wavelength) std::swap(Boundaries[i], Boundaries[b]);
}

void TMergeCalc::Merge() {
  // With no spectra added these starting values remain as the result.
  MinWavelength = 200000.0;
  MaxWavelength = 0;
  MaxStep = 0;
  MarkOverlaps();
  SortBoundaries();
  for (const auto& boundary : Boundaries) {
    MinWavelength = std::min(MinWavelength, boundary.Wavelength);
    MaxWavelength = std::max(MaxWavelength, boundary.Wavelength);
  }
  for (const auto& spectrum : Spectra) MaxStep = std::max(MaxStep, spectrum.Wavelengths[1] - spectrum.Wavelengths[0]);
  // Overlaps of neighbours lie between boundaries 1-2, 3-4 and so on. Ranges 200-400, 380-600 and
  // 590-800 sort to 200, 380, 400, 590, 600, 800, so 380-400 and 590-600 are blended. A gap
  // between spectra also lands on such a pair, but its middle is covered by none.
  for (size_t i = 1; i + 1 < Boundaries.size(); i += 2) {
    const float middle = float((Boundaries[i].Wavelength + Boundaries[i + 1].Wavelength) / 2);
    int covering = 0;
    for (int k = 0; k < Count(); ++k) covering += Contains(k, middle) ? 1 : 0;
    if (covering == 2) BlendRegion(i);
  }
}

// Walks both spectra through the region between boundaries i and i+1 in rising wavelength, each pixel
// of either spectrum getting a mix of its own value and the other spectrum's value at its wavelength.
void TMergeCalc::BlendRegion(size_t i) {
  const TMergeBoundary& startB = Boundaries[i];
  const TMergeBoundary& endB = Boundaries[i + 1];
  // A is the spectrum that begins at this boundary, B the one already running there.
  const int A = startB.Owner;
  const int B = startB.Inside;
  if (B < 0 || B == A || !Contains(A, (startB.Wavelength + endB.Wavelength) / 2) ||
      !Contains(B, (startB.Wavelength + endB.Wavelength) / 2))
    return;  // more than two spectra meet here: left as they are
  const bool inside = startB.Owner == endB.Owner;
  const double s = startB.Wavelength;
  const double e = endB.Wavelength;
  const double width = e - s;

  const double v = FractionalPixel(B, s);
  const int w0 = int(std::trunc(v));
  // P owns the pixel o being computed; Q is the other spectrum, read between its pixels w and w +
  // 1 at fraction f.
  int P = A, Q = B;
  int o = startB.Pixel, w = w0;
  double f = v - w0;
  auto fractionIn = [this](int spectrum, int pixel, double wavelength) {
    const auto& wl = Spectra[spectrum].Wavelengths;
    const double step = wl[pixel + 1] - wl[pixel];
    return step != 0 ? (wavelength - wl[pixel]) / step : 0.0;
  };
  while (o < Spectra[P].PointCount && w < Spectra[Q].PointCount) {
    const auto& p = Spectra[P];
    const auto& q = Spectra[Q];
    // The small tolerance keeps a pixel lying on the end boundary in the walk despite rounding.
    if (p.Wavelengths[o] > e + 0.001) break;
    const double own = p.Values[o];
    const double other = q.Values[w] + (q.Values[w + 1] - q.Values[w]) * f;
    // Results go to Blended because later steps still interpolate in the unmixed Values.
    double& blended = Spectra[P].Blended[o];
    if (inside) {
      blended = (own + other) / 2;
    } else {
      // A's weight t rises from 0 at s to 1 at e, which avoids a step at either edge. For 380-400
      // nm, a pixel at 385 has t = 0.25 and takes a quarter of A and three quarters of B.
      const double t = width != 0 ? (p.Wavelengths[o] - s) / width : 1.0;
      blended = P == A ? t * own + (1 - t) * other : t * other + (1 - t) * own;
    }
    // When Q's next pixel comes no later than P's, the roles swap: Q's w + 1 is computed next and
    // the pixel just done becomes the lower neighbour for interpolation.
    if (p.Wavelengths[o + 1] >= q.Wavelengths[w + 1]) {
      std::swap(P, Q);
      const int next = w + 1;
      w = o;
      o = next;
    } else {
      ++o;
    }
    if (o < Spectra[P].PointCount && w < Spectra[Q].PointCount) f = fractionIn(Q, w, Spectra[P].Wavelengths[o]);
  }

  int status = 0;
  const double atEndInA = FractionalPixel(A, e);
  // A has full weight at e, so this pixel takes A's value there, whether or not the walk reached
  // it. It must precede the write-back, which changes A's values.
  if (!inside) Spectra[B].Blended[endB.Pixel] = InterpolateAtPixel(Spectra[A].Values, status, float(atEndInA));

  auto writeBack = [this](int k, int from, int to) {
    to = std::min(to, Spectra[k].PointCount - 1);
    for (int px = std::max(from, 0); px <= to; ++px) Spectra[k].Values[px] = Spectra[k].Blended[px];
  };
  writeBack(A, startB.Pixel, inside ? endB.Pixel : int(std::trunc(atEndInA)));
  // The walk first meets B at w0 + 1. Pixel w0 has no blended value from it and must keep its own.
  writeBack(B, w0 + 1, inside ? int(std::trunc(FractionalPixel(B, e))) : endB.Pixel);
}

int TMergeCalc::MergedPointCount() const {
  int total = 0;
  // Overlapping pixels count once per spectrum: ranges 0..99 and 10..59 give 150 points.
  for (int k = 0; k < Count(); ++k) total += Last(k) - First(k) + 1;
  return total;
}

// The spectrum whose cursor points at the smallest wavelength (the first added wins a tie), advanced
// past that point; -1 when every cursor is past its last pixel.
int TMergeCalc::NextCursor(int k) {
  // Apart from 0, k selects nothing; the position lives in the cursors, so calls must run in
  // sequence.
  if (k == 0 || Cursors.size() != Spectra.size()) {
    Cursors.resize(Spectra.size());
    for (int j = 0; j < Count(); ++j) Cursors[j] = First(j);
  }
  int best = -1;
  double bestWavelength = 2e7;
  for (int j = 0; j < Count(); ++j) {
    if (Cursors[j] > Last(j)) continue;
    const double wl = Spectra[j].Wavelengths[Cursors[j]];
    if (wl < bestWavelength) {
      bestWavelength = wl;
      best = j;
    }
  }
  // The caller reads at this cursor and moves it on.
  return best;
}

double TMergeCalc::NextMergedWavelength(int k) {
  const int j = NextCursor(k);
  if (j < 0) return 0;
  return Spectra[j].Wavelengths[Cursors[j]++];
}

double TMergeCalc::NextMergedValue(int k) {
  const int j = NextCursor(k);
  if (j < 0) return 0;
  // Selection goes by wavelength here too, so after a rewind the k-th value belongs to the k-th
  // wavelength.
  return Spectra[j].Values[Cursors[j]++];
}

}  // namespace lumetra8
