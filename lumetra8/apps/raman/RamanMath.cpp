/*
 * Turns laser wavelengths, pixel numbers and measured values into the figures a Raman window
 * shows. Shifts in cm-1 come from a laser and a wavelength, and y ranges start from a fixed row
 * per mode. Measuring the laser joins these pieces: the newest scan is converted to shifts, the
 * peak search is sized by the width of the band in pixels, and the line found is turned back into
 * nanometres. No state is kept between calls.
 */
#include "apps/raman/RamanMath.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "SharedSource/PixelMath.h"
#include "ospirrad/Ospirrad.h"

namespace lumetra8::raman {

TChartPassPolicy RamanPassPolicy() {
  TChartPassPolicy p;
  p.RamanRecords = true;
  p.RangeRowPerMode = true;
  p.DataRangeIsDefault = false;
  // Pixels at or below the laser line have shift 0.
  p.LowestDrawnX = 0.01;
  p.RamanLabels = true;
  p.BottomTitle = kBottomTitle;
  return p;
}

bool LaserWavelengthAccepted(double nm) {
  return std::isfinite(nm) && nm >= kLowestLaserWavelength && nm <= kHighestLaserWavelength;
}

double LaserWavelengthOr(double candidate, double current) {
  return LaserWavelengthAccepted(candidate) ? candidate : current;
}

TRange ShiftRange(double laserWavelength, double lowestWavelength, double highestWavelength) {
  return {RamanShiftOf(laserWavelength, lowestWavelength), RamanShiftOf(laserWavelength, highestWavelength)};
}

TRange DefaultYRow(int mode) {
  static constexpr double kYMin[8] = {-200, -200, -0.2, -5, -5, -5, -5, 0};
  static constexpr double kYMax[8] = {70000, 70000, 5, 105, 1000, 105, 105, 0};
  // Both tables have eight entries, so a mode of -1 reads row 0 and a mode of 9 reads row 7.
  const int m = std::clamp(mode, 0, 7);
  return {kYMin[m], kYMax[m]};
}

TRange DataYRange(int mode, bool logarithmic, std::optional<TRange> values) {
  TRange r = DefaultYRow(mode);
  if (logarithmic) return {0, r.Max};
  if (values) {
    r.Min = std::min(r.Min, values->Min);
    r.Max = std::max(r.Max, values->Max);
  }
  return r;
}

int CalibrationResolution(int p600, int p900) {
  const int pixels = p900 - p600;
  // Also catches a band of zero or negative width, so the division below can't meet 0. A band of
  // 300 pixels gives 4096 / 300 = 13.65, so 14.
  if (pixels < 3) return 1;
  return std::clamp(int(std::nearbyint(4096.0 / pixels)), 1, 100);
}

std::optional<double> MeasureLaserLine(const PlugSpectrumType& r, double laser) {
  // A record without scans has no line to measure.
  if (r.ScanCount == 0 || r.Scans.empty()) return std::nullopt;
  // ScanCount may differ from the number of scans stored; the smaller of the two picks the last
  // scan that exists.
  const std::vector<double>& scan = r.Scans[std::min<size_t>(r.ScanCount, r.Scans.size()) - 1];
  const int first = r.MeasConfig.m_StartPixel;
  // The last pixel must exist in the wavelengths, in the scan and in the block filled below.
  const int last = std::min<int>(
      {int(r.MeasConfig.m_StopPixel), int(r.Wavelength.size()) - 1, int(scan.size()) - 1, ospirrad::kIrradPixels - 1});
  if (first > last) return std::nullopt;
  auto block = std::make_unique<ospirrad::IrradSpectrumRecord>();
  for (int p = first; p <= last; ++p) {
    block->X[p] = RamanShiftOf(laser, r.Wavelength[size_t(p)]);
    block->Y[p] = scan[size_t(p)];
  }
  const std::span<const double> wavelengths(r.Wavelength);
  int status600 = 0, status900 = 0;
  const int p600 = int(std::nearbyint(
      FindFractionalPixel(wavelengths, first, last, status600, WavelengthOfRamanShift(laser, kCalibrationBandLow))));
  const int p900 = int(std::nearbyint(
      FindFractionalPixel(wavelengths, first, last, status900, WavelengthOfRamanShift(laser, kCalibrationBandHigh))));
  if (status600 != 0 || status900 != 0) return std::nullopt;
  double o[7] = {};
  if (ospirrad::Radio_GetPeak(*block, kCalibrationBandLow, kCalibrationBandHigh, CalibrationResolution(p600, p900),
                              &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6]) != 0)
    return std::nullopt;
  const double centre = o[3];
  // With the line found at 733.515 the two terms cancel and the laser comes back unchanged. Found
  // at 740 for a 532 nm laser, they are about 553.80 and 553.60 nm, which gives 532.20.
  return laser + WavelengthOfRamanShift(laser, centre) - WavelengthOfRamanShift(laser, kReferenceLineShift);
}

std::string RamanExtension(int mode) { return mode == 1 ? ".Rmd8" : ".Rmn8"; }

std::string RamanFilter(int mode) {
  return mode == 1 ? "Rmd8 files (*.Rmd8 *.RMD8 *.rmd8)" : "Rmn8 files (*.Rmn8 *.RMN8 *.rmn8)";
}

bool DropTakesRamanFile(const std::filesystem::path& file, int mode) {
  std::string ext = file.extension().string();
  // toupper needs a value that fits unsigned char; a negative plain char would be undefined
  // behaviour.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return ext == (mode == 1 ? ".RMD8" : ".RMN8");
}

std::string FilesLeftOutText(int chosen, int limit) {
  const int left = chosen - limit;
  if (left <= 0) return {};
  return "Only the first " + std::to_string(limit) + " files were read; " + std::to_string(left) +
         (left == 1 ? " file was" : " files were") + " left out.";
}

}  // namespace lumetra8::raman
