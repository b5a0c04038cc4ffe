/*
 * Converts between pixels, wavelengths and wavenumbers and interpolates in tables. The lookups
 * share one pattern: limit the index range to the table, deal with values at or beyond its ends,
 * then let FindInterval pick the pair of neighbours and FractionBetween place the value between
 * them. The interval search expects ascending tables. No state is kept between calls; a walk
 * carries its position in the caller's cursor.
 */
#include "SharedSource/PixelMath.h"

#include <algorithm>
#include <cmath>

namespace lumetra8 {

namespace {

// The last usable index of a table for a caller's `last`, or -1 when the table is empty.
int ClampLast(std::span<const double> table, int last) { return std::min(last, static_cast<int>(table.size()) - 1); }

// i + fraction of x between table[i] and table[i+1]; the fraction is 0 when the two are (nearly) equal.
double FractionBetween(std::span<const double> table, int i, double x) {
  const double lo = table[static_cast<std::size_t>(i)];
  const double hi = table[static_cast<std::size_t>(i) + 1];
  // Avoids dividing by a zero or tiny step. Otherwise, with i = 10, neighbours 500.0 and 500.5 and
  // x = 500.2, the result is 10.4.
  if (std::fabs(hi - lo) <= 1e-4) return i;
  return i + (x - lo) / (hi - lo);
}

// The first i in first..last-1 with table[i] <= x <= table[i+1], or -1.
int FindInterval(std::span<const double> table, int first, int last, double x) {
  // Both ends are inclusive, so a value equal to an inner entry is found in the earlier interval
  // with fraction 1, which gives the same position. The loop stops before last because it reads
  // table[i + 1].
  for (int i = first; i < last; ++i) {
    if (table[static_cast<std::size_t>(i)] <= x && x <= table[static_cast<std::size_t>(i) + 1]) return i;
  }
  return -1;
}

}  // namespace

double EvaluatePolynomial5(std::span<const double, 5> c, float pixel) {
  const double p = pixel;
  return c[0] + c[1] * p + c[2] * p * p + c[3] * p * p * p + c[4] * p * p * p * p;
}

float FindFractionalPixel(std::span<const double> w, int first, int last, int& status, double x) {
  // A fresh cursor at first makes each call search the whole range.
  int cursor = first;
  return FindFractionalPixelFrom(w, first, last, status, x, cursor);
}

float FindFractionalPixelFrom(std::span<const double> w, int first, int last, int& status, double x, int& cursor) {
  status = -1;
  first = std::max(first, 0);
  last = ClampLast(w, last);
  if (last < first) return 0;
  const auto at = [&](int i) { return w[static_cast<std::size_t>(i)]; };
  // The last pixel reaches half a step past its centre: with 800.0 and 800.6 at the end, 800.8
  // still yields last. A single-pixel range has no step to measure, hence 0.
  const double halfStep = last > first ? (at(last) - at(last - 1)) / 2 : 0.0;
  if (x < at(first) - 1e-7 || x > at(last) + halfStep) return 0;
  status = 0;
  if (std::fabs(x - at(first)) <= 1e-7) return static_cast<float>(first);
  // The clamp keeps a stale cursor inside the range. Intervals before the cursor are not searched,
  // so a walk must not go backwards.
  if (const int i = FindInterval(w, std::clamp(cursor, first, last), last, x); i >= 0) {
    cursor = i;
    return static_cast<float>(FractionBetween(w, i, x));
  }
  // The earlier test let the exact upper edge through; it is excluded here.
  if (x >= at(last) + halfStep) {
    status = -1;
    return 0;
  }
  return static_cast<float>(last);
}

float LocatePixelInRange(std::span<const double> v, int first, int last, double x) {
  first = std::max(first, 0);
  last = ClampLast(v, last);
  if (last < first) return -1;
  const auto at = [&](int i) { return v[static_cast<std::size_t>(i)]; };
  if (x < at(first) - 0.001) return -1;
  if (x > at(last) + 0.001) return -2;
  // Values within the slack below the first entry snap to it; those just above the last entry fall
  // through to the final return.
  if (x <= at(first)) return static_cast<float>(first);
  if (const int i = FindInterval(v, first, last, x); i >= 0) {
    return static_cast<float>(FractionBetween(v, i, x));
  }
  return static_cast<float>(last);
}

double InterpolateAtPixel(std::span<const double> values, int& status, float pixel) {
  status = 0;
  if (values.empty() || std::isnan(pixel)) return 0;
  const double k = std::floor(pixel);
  // Both range tests come before the cast, since a negative or huge floating value has no valid
  // conversion to an index.
  if (k > 4095) return 0;
  if (k < 0) return values.front();
  const auto i = static_cast<std::size_t>(k);
  // Guards the read of values[i + 1]. Further on, values 10 and 20 at pixels 2 and 3 give 12.5 for
  // pixel 2.25.
  if (i + 1 >= values.size()) return values.back();
  const double f = pixel - k;
  return values[i] + f * (values[i + 1] - values[i]);
}

double PixelOfWavenumber(std::span<const double> w, int lastPixel, double wavenumber) {
  const int last = ClampLast(w, lastPixel);
  if (last < 0) return 0;
  // Wavenumber and wavelength run in opposite directions: 20000 becomes 500 nm, and larger
  // wavenumbers lie nearer pixel 0.
  const double x = 1e7 / wavenumber;
  if (std::isnan(x) || x <= w[0]) return 0;
  if (x >= w[static_cast<std::size_t>(last)]) return last;
  const int i = FindInterval(w, 0, last, x);
  return i >= 0 ? FractionBetween(w, i, x) : last;
}

double WavelengthToWavenumber(double x) { return x > 1 ? 1e7 / x : 0; }
double WavenumberToWavelength(double x) { return x > 1 ? 1e7 / x : 0; }

double RamanShiftOf(double laserWavelength, double wavelength) {
  // The margin of 0.01 nm makes wavelengths at or barely above the laser line count as no shift.
  // For 532 and 550 nm the result is about 18797.0 - 18181.8 = 615.2.
  if (laserWavelength + 0.01 >= wavelength) return 0;
  return 1e7 / laserWavelength - 1e7 / wavelength;
}

double WavelengthOfRamanShift(double laserWavelength, double shift) {
  // RamanShiftOf solved for the wavelength; the shift must stay below 1e7 / laserWavelength, where
  // the divisor reaches zero.
  return laserWavelength * 1e7 / (1e7 - laserWavelength * shift);
}

double IrradianceToPhotonFlux(double value, double wavelength) {
  if (std::fabs(wavelength) < 0.001) return 0;
  const double electronVolts = 1.986495414248e-25 / (wavelength * 1e-9 * 1.60207e-19);
  const double joules = electronVolts * 1.60207e-19;
  // The factor 0.01 turns uW/cm^2 into W/m^2; dividing by the energy of one photon gives a photon
  // count, and 1e6 turns mol into umol.
  return (value * 0.01 / joules) * 1e6 / 6.02308e23;
}

}  // namespace lumetra8
