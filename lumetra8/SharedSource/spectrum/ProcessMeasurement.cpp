#include "SharedSource/spectrum/ProcessMeasurement.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "SharedSource/PixelMath.h"

namespace lumetra8 {

double BandIntegral(std::span<const double> values, double lower, double upper, double atLower, double atUpper,
                    const std::function<double(int)>& axisAt) {
  int status = 0;
  const double atLowerValue = TProcessMeasurement::InterpolateAt(values, status, lower);
  const double atUpperValue = TProcessMeasurement::InterpolateAt(values, status, upper);
  const int a = int(std::ceil(lower));
  const int b = int(std::trunc(upper));
  // Both ends between the same two pixels (no whole pixel inside the band). Each end piece would then reach
  // past the other end to the next whole pixel, and the two would count that pixel step once too often; the
  // band is the trapezoid between its two ends instead.
  if (a > b) return (atUpper - atLower) * (atLowerValue + atUpperValue) / 2;
  double sum = 0;
  for (int i = a; i < b; ++i) sum += (axisAt(i + 1) - axisAt(i)) * (values[size_t(i)] + values[size_t(i) + 1]) / 2;
  return (axisAt(a) - atLower) * atLowerValue + sum + (atUpper - axisAt(b)) * atUpperValue;
}

double PointBandAverage(std::span<const double> values, double pixel) {
  int status = 0;
  return TProcessMeasurement::InterpolateAt(values, status, pixel);
}

double TProcessMeasurement::PixelOfWavelength(std::span<const double> w, int First, int& Status, int Last, double X) {
  Status = -1;
  if (First < 0 || First >= Last || size_t(Last) >= w.size() || !std::isfinite(X)) return 0;
  const double step = w[1] - w[0];
  if (w[First] - step < X && X < w[First]) X = w[First];
  if (X < w[First] - 1e-7 || X > w[Last] + step / 2) return 0;
  if (std::fabs(X - w[First]) <= 1e-7) {
    Status = 0;
    return First;
  }
  for (int i = First; i < Last; ++i) {
    if (w[i] <= X && X <= w[i + 1]) {
      Status = 0;
      const double width = w[i + 1] - w[i];
      return std::fabs(width) <= 1e-4 ? i : i + (X - w[i]) / width;
    }
  }
  if (X < w[Last] + step / 2) {
    Status = 0;
    return Last;
  }
  return 0;
}

double TProcessMeasurement::InterpolateAt(std::span<const double> v, int& Status, double Pixel) {
  Status = 0;
  if (!(Pixel >= 0) || Pixel >= double(v.size())) return 0;
  const size_t k = size_t(std::floor(Pixel));
  const double fraction = Pixel - double(k);
  if (fraction == 0 || k + 1 >= v.size()) return v[k];
  return v[k] + fraction * (v[k + 1] - v[k]);
}

double TProcessMeasurement::IntegrateRange(int First, int Last, bool Average, std::span<const double> Values,
                                           std::span<const double> Wavelengths, double Factor, double Upper,
                                           double Lower) const {
  if (size_t(Last) >= Values.size()) return 0;
  if (Upper < Lower) std::swap(Upper, Lower);
  int status = 0;
  const double p = PixelOfWavelength(Wavelengths, First, status, Last, Lower);
  if (status != 0) return 0;
  const double q = PixelOfWavelength(Wavelengths, First, status, Last, Upper);
  if (status != 0) return 0;
  // Divided by its width + 1, a band of no width would average to 0 whatever the spectrum holds there.
  if (Average && Upper == Lower) return PointBandAverage(Values, p);
  const double integral = BandIntegral(Values, p, q, Lower, Upper, [&](int i) { return Wavelengths[size_t(i)]; });
  return Average ? integral / (Upper - Lower + 1) : integral * Factor;
}

double TProcessMeasurement::IntegrateRangeWavenumber(bool Average, std::span<const double> Values,
                                                     std::span<const double> Wavelengths,
                                                     const std::array<double, 5>& Coefficients, double Factor,
                                                     double Upper, double Lower) const {
  if (Upper < Lower) std::swap(Upper, Lower);
  const double limit = double(std::min(Values.size(), Wavelengths.size()));
  if (!(Lower >= 0 && Upper >= 0 && Lower < limit && Upper < limit)) return 0;
  if (size_t(std::ceil(Lower)) >= Wavelengths.size()) return 0;
  int status = 0;
  // A spectrum with no calibration of its own (a merged one, a file of the previous version) has its
  // wavelengths only in the table.
  const bool calibrated = std::any_of(Coefficients.begin(), Coefficients.end(), [](double c) { return c != 0; });
  const auto wavelengthAt = [&](double pixel) {
    return calibrated ? EvaluatePolynomial5(Coefficients, float(pixel)) : InterpolateAt(Wavelengths, status, pixel);
  };
  const double wL = WavelengthToWavenumber(wavelengthAt(Lower));
  const double wU = WavelengthToWavenumber(wavelengthAt(Upper));
  // The wavenumber falls as the pixels rise: the band is integrated along its negative, from the band's
  // high to its low wavenumber.
  const double integral = BandIntegral(Values, Lower, Upper, -wL, -wU,
                                       [&](int i) { return -WavelengthToWavenumber(Wavelengths[size_t(i)]); });
  return Average ? integral / (wL - wU + 1) : integral * Factor;
}

}  // namespace lumetra8
