#pragma once
// The value of one pass of a history channel for the function types computed from a spectrum: the
// processed values of a spectrum's last scan, integral, average, peak, colour and irradiance
// parameters, and the value a pushed result carries. Qt-free; any thread (each call works on its own
// copies, devices are read through their entry lock).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SharedSource/records/PlugSpectrumType.h"
#include "history/HCFRecord.h"

namespace lumetra8 {

class TDevice;

inline constexpr size_t kHistoryValueCount = 4096;

// A working copy of a spectrum and the processed values of its last scan.
struct THistorySpectrum {
  PlugSpectrumType Spectrum;
  // kHistoryValueCount values by absolute pixel; zero where the calculation wrote nothing (measure
  // mode 7 computes nothing, so its values stay 0).
  std::vector<double> Values;
  int First = 0;
  int Last = -1;

  bool HasScans() const { return Spectrum.ScanCount > 0 && Last >= First; }
};

// Copies the device's stored spectrum (with its intensity calibration for mode 4) under the entry
// lock, then processes the copy's last scan in `mode`.
void LoadHistorySpectrum(TDevice& device, uint8_t mode, THistorySpectrum& out);
// Processes the last scan of out.Spectrum (already holding what it needs) in `mode`.
void ProcessHistorySpectrum(uint8_t mode, THistorySpectrum& out);

// Integral of the processed values over [fromnm, tonm] times mf, the band integral of the spectrum
// window (BandIntegral): trapezoids over whole pixel steps, the partial steps at the ends as rectangles
// of the height at the limit, and a range inside one pixel step as one trapezoid. A range given from
// its end to its start is the same range. The upper limit is clamped to the table; a range whose start
// is its stop gives 0, as the spectrum window's band does. Nothing (keep the previous value) without
// scans or with the lower limit outside the table.
std::optional<double> IntegralValue(const THistorySpectrum& s, double fromnm, double tonm, double mf);
// Mean of the processed values of the whole pixels in the range; (yf + yt) / 2 without a whole pixel;
// a range whose start is its stop gives the value at that wavelength (PointBandAverage), as the
// spectrum window's band does.
std::optional<double> AverageValue(const THistorySpectrum& s, double fromnm, double tonm);
// Peak of the natural cubic spline (10 steps per pixel) over the range, clamped to the table first:
// its wavelength (peakoutput 0) or its height (1); the first of equal maxima. 0 when the spline fails.
double PeakValue(const THistorySpectrum& s, double fromnm, double tonm, uint8_t peakoutput);

// The colour parameter `colorparam` from the eight colour values (L*, a*, b*, hue, chroma, X, Y, Z),
// with dE, dL, da, db against the reference of the function.
double ColourParameter(const std::array<float, 8>& values, const THCFRecord& function);

// The value of a pushed result by its value type: FWHM the 4th double of the data, femtosecond pulse
// width the 5th, concentration the 1st, peak, valley, integral and average the 2nd; nothing for the
// other types and without data.
std::optional<double> PushedResultValue(int32_t valueType, const void* data);

}  // namespace lumetra8
