/*
 * Takes a spectrum's last scan to a corrected absorbance and from there to a concentration.
 * ComputePixelWindows turns the test's wavelengths into pixel ranges, which the caller keeps and
 * passes to EvaluateSpectrum for each scan; WindowSourceOf gives the key that tells when they are
 * out of date. ConcentrationOf then applies the calibration line to the corrected absorbance.
 */
#include "apps/chemometry/ChemoEvaluation.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "SharedSource/PixelMath.h"

namespace lumetra8::chemometry {

namespace {

constexpr double kMinCounts = 0.001;

// Gathers the outcome of several lookups: one failure clears Found for good, so the caller checks
// once at the end. It refers to the spectrum and must not outlive it.
struct TLookup {
  const PlugSpectrumType& Spectrum;
  bool Found = true;

  float Pixel(float wavelength) {
    int status = 0;
    const float p = FindFractionalPixel(std::span<const double>(Spectrum.Wavelength), Spectrum.MeasConfig.m_StartPixel,
                                        Spectrum.MeasConfig.m_StopPixel, status, wavelength);
    if (status != 0) Found = false;
    return p;
  }

  // The wavelengths and the width are single-precision values, and so is their sum.
  TPixelWindow Window(float centre, float width) {
    TPixelWindow w;
    w.Centre = static_cast<int32_t>(std::nearbyint(Pixel(centre)));
    // Edges at pixels 100.2 and 104.8 give the window 101 to 104. A range between two pixels,
    // 100.2 to 100.8, gives Low 101 and High 100, which is the empty window EvaluateSpectrum tests
    // for.
    w.Low = static_cast<int32_t>(std::ceil(Pixel(centre - width)));
    w.High = static_cast<int32_t>(std::trunc(Pixel(centre + width)));
    return w;
  }
};

// The window lies in the record's measured pixels and in every array the mean reads.
bool Fits(const TPixelWindow& w, const PlugSpectrumType& s, const std::vector<double>& scan) {
  // Signed 64-bit sizes keep the comparison with the signed indexes sound; an empty array gives 0
  // and so admits no window.
  const int64_t arrays = std::min<int64_t>({int64_t(s.Dark.size()), int64_t(s.Reference.size()), int64_t(scan.size())});
  return w.Low >= s.MeasConfig.m_StartPixel && w.High <= s.MeasConfig.m_StopPixel && w.Low >= 0 && w.High < arrays;
}

double MeanAbsorbance(const TPixelWindow& w, const PlugSpectrumType& s, const std::vector<double>& scan) {
  double sum = 0;
  for (int32_t i = w.Low; i <= w.High; ++i) {
    const auto p = static_cast<size_t>(i);
    sum += PixelAbsorbance(s.Dark[p], s.Reference[p], scan[p]);
  }
  // Averages absorbances, not counts. Both ends are included, so an empty window with High = Low -
  // 1 would divide by 0; EvaluateSpectrum rules that out beforehand.
  return sum / (w.High - w.Low + 1);
}

}  // namespace

TWindowSource WindowSourceOf(int32_t deviceId, const TTestDefine& test, const PlugSpectrumType& spectrum) {
  return TWindowSource{.DeviceId = deviceId,
                       .StartPixel = spectrum.MeasConfig.m_StartPixel,
                       .StopPixel = spectrum.MeasConfig.m_StopPixel,
                       .PixelCount = spectrum.PixelCount,
                       .Coefficients = spectrum.WavelengthCoefficients,
                       .Wavelengths = {test.PrimaryWave, test.WaveWidth, test.UseSide ? test.SideWave : 0.0f}};
}

TPixelWindows ComputePixelWindows(const TTestDefine& test, const PlugSpectrumType& spectrum) {
  TLookup lookup{spectrum};
  TPixelWindows windows;
  windows.Primary = lookup.Window(test.PrimaryWave, test.WaveWidth);
  if (test.UseSide) windows.Side = lookup.Window(test.SideWave, test.WaveWidth);
  windows.Found = lookup.Found;
  return windows;
}

double PixelAbsorbance(double dark, double reference, double sample) {
  const double d = reference - dark;
  // Both tests keep the division and the logarithm defined. Dark 100, reference 1100 and sample
  // 200 give log10(1000 / 100) = 1.
  if (d < kMinCounts) return 0;
  const double s = sample - dark;
  if (s < kMinCounts) return 4;
  return std::log10(d / s);
}

TEvaluation EvaluateSpectrum(const TTestDefine& test, const TPixelWindows& windows, const PlugSpectrumType& spectrum) {
  TEvaluation e;
  if (spectrum.ScanCount == 0 || spectrum.Scans.size() < spectrum.ScanCount) return e;
  const std::vector<double>& scan = spectrum.Scans[spectrum.ScanCount - 1];
  // Up to here the default Unchanged is returned; from here on an early return means the windows
  // do not suit this spectrum.
  e.Status = TEvaluationStatus::NotAvailable;
  if (!windows.Found) return e;
  if (windows.Primary.High < windows.Primary.Low) {
    e.Status = TEvaluationStatus::Unchanged;
    return e;
  }
  if (!Fits(windows.Primary, spectrum, scan)) return e;
  // An empty side window would be a mean over no pixels.
  if (test.UseSide && (windows.Side.High < windows.Side.Low || !Fits(windows.Side, spectrum, scan))) return e;
  e.Primary = MeanAbsorbance(windows.Primary, spectrum, scan);
  e.Side = test.UseSide ? MeanAbsorbance(windows.Side, spectrum, scan) : 0.0;
  e.Corrected = e.Primary - e.Side - double(test.BlankWave);
  e.Status = TEvaluationStatus::Evaluated;
  return e;
}

std::optional<double> ConcentrationOf(const TCalibration& calibration, double a) {
  const double slope2 = static_cast<float>(calibration.Slope2);
  const double slope = static_cast<float>(calibration.Slope);
  const double intercept = static_cast<float>(calibration.Intercept);
  const double c = slope2 * a * a + slope * a + intercept;
  if (!std::isfinite(c)) return std::nullopt;
  // Slope 2, intercept -0.1 and an absorbance of 0.04 give -0.02, which is reported as 0.
  return c < 0 ? 0.0 : c;
}

}  // namespace lumetra8::chemometry
