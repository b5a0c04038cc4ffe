/*
 * Prepares a spectrum for the irradiance library and distributes the library's results over the
 * parameter table. WindowInputs takes the pixel range and settings from a record, and
 * FillIrradianceBlockFromRecord builds the block; only when that returns true may the block go to
 * TIrradianceCalc, otherwise MarkNotComputed sets the table and IrradianceFailureReason supplies
 * the text. Each calculation resets the status of its own ids, calls the library for what is in
 * use and writes the results into the caller's table. The chromaticity functions stand apart: they
 * read the CIE tables and no spectrum.
 */
#include "calculations/irradiance/IrradianceCalc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "SharedSource/PixelMath.h"
#include "SharedSource/records/MeasurementType.h"
#include "SharedSource/spectrum/ProcessedSpectrum.h"
#include "cie/CieTables.h"

namespace lumetra8::irradiance {

using namespace ospirrad;

namespace {

constexpr int kPeakBlockSteps = 4096;
constexpr int kMaxPeakSteps = 50;
constexpr int kFewPeakPixels = 3;
constexpr int kRenderingIndexes = 14;  // R1..R14; the library's 15th entry is not shown
constexpr int kQualityIndexes = 15;    // Q1..Q15
constexpr int kFirstTableWavelength = 360;
constexpr int kLastTableWavelength = 830;

IrradParameter& At(TIrradParameters& table, int id) { return table[size_t(id)]; }

void ClearStatus(TIrradParameters& table, int first, int last) {
  for (int id = first; id <= last; ++id) At(table, id).Status = kNotComputed;
}

void SetStatus(TIrradParameters& table, int first, int last, int32_t status) {
  for (int id = first; id <= last; ++id) At(table, id).Status = status;
}

// Every routine but the colour of light fails only below 0.
int32_t StatusOf(int16_t result) { return result < 0 ? kInvalid : kValid; }

// A pixel without a wavelength gives 0 instead of reading outside the view; the default StopPixel
// of -1 takes this path.
double WavelengthAt(const TIrradianceInputs& in, int pixel) {
  return pixel >= 0 && size_t(pixel) < in.Wavelengths.size() ? in.Wavelengths[size_t(pixel)] : 0.0;
}

// Delphi's Round: halves to even.
int16_t RoundedPixel(float pixel) { return static_cast<int16_t>(std::nearbyint(double(pixel))); }

}  // namespace

TIrradianceInputs WindowInputs(const PlugSpectrumType& s) {
  TIrradianceInputs in;
  in.StartPixel = s.MeasConfig.m_StartPixel;
  in.StopPixel = s.MeasConfig.m_StopPixel;
  in.PixelCount = int(s.PixelCount);
  // The view ends at the shorter of the wavelength array and the pixel count, so later lookups can
  // bound themselves by its size alone.
  in.Wavelengths = std::span<const double>(s.Wavelength.data(), std::min(s.Wavelength.size(), size_t(s.PixelCount)));
  in.IntegrationTime = double(s.MeasConfig.m_IntegrationTime);
  in.SampleDiameter = double(s.Diameter);
  in.PeakFirst = 0;
  in.PeakLast = int(s.PixelCount) - 1;
  return in;
}

double EntranceArea(double diameterUm) {
  // Half the diameter times 1e-4 cm per um gives the factor 5e-5: 3900 um becomes a radius of
  // 0.195 cm and an area of about 0.119 cm^2.
  const double r = diameterUm * 5e-5;  // radius in cm
  return std::numbers::pi * r * r;
}

int PeakStepCount(int p1, int p2) {
  const int span = p2 - p1;
  // Covers limits that fall together or in reverse order, and keeps a span of 0 out of the
  // division below.
  if (span < kFewPeakPixels) return 1;
  // A span of 1000 gives 4.096, so 4 steps; a span of 10 gives 409.6, cut to 50; a span of 10000
  // rounds to 0 and is raised to 1.
  const int steps = int(std::nearbyint(double(kPeakBlockSteps) / span));
  return std::clamp(steps, 1, kMaxPeakSteps);
}

void FillIrradianceBlock(const PlugSpectrumType& s, std::span<const double> processed, IrradSpectrumRecord& block) {
  const int count = std::min<int>(int(s.PixelCount), kIrradPixels);
  const int start = s.MeasConfig.m_StartPixel, stop = s.MeasConfig.m_StopPixel;
  for (int i = 0; i < kIrradPixels; ++i) {
    const bool measured = i < count;
    // With 2048 pixels and a range of 10..2000, pixel 5 keeps its value but gets wavelength 0,
    // while pixel 3000 gets 0 for both.
    const bool inRange = measured && i >= start && i <= stop && size_t(i) < s.Wavelength.size();
    block.X[i] = inRange ? s.Wavelength[size_t(i)] : 0.0;
    block.Y[i] = measured && size_t(i) < processed.size() ? processed[size_t(i)] : 0.0;
  }
}

bool HasIntensityCalibration(const PlugSpectrumType& s) {
  constexpr float kShortestCalibrationTime = 0.001f;  // ms: what a device keeps as "no calibration"
  // Written as a negated comparison so that a NaN time also counts as no calibration.
  if (!(s.IrradCalIntTime > kShortestCalibrationTime)) return false;
  // One past the last pixel to test. Taking the smallest of the three limits keeps the loop inside
  // the factor array; a start pixel at or past it leaves nothing to test and gives false.
  const size_t stop = std::min({size_t(s.MeasConfig.m_StopPixel) + 1, size_t(s.PixelCount), s.IrradianceCal.size()});
  for (size_t i = s.MeasConfig.m_StartPixel; i < stop; ++i)
    if (std::isfinite(s.IrradianceCal[i]) && s.IrradianceCal[i] != 0) return true;
  return false;
}

bool FillIrradianceBlockFromRecord(PlugSpectrumType& spectrum, std::vector<double>& work, IrradSpectrumRecord& block) {
  // Set on the caller's own record and not put back on return.
  spectrum.MeasType = MT_ABS_IRRADIANCE;
  work.clear();
  // Without a calibration every value comes out 0, which would read as darkness.
  const bool ok = spectrum.ScanCount > 0 && HasIntensityCalibration(spectrum) &&
                  CalculateProcessedSpectrum(spectrum, int(spectrum.ScanCount) - 1, work);
  // Drops whatever a refused calculation left in the buffer, so that FillIrradianceBlock finds no
  // values and writes 0 for every pixel.
  if (!ok) work.clear();
  FillIrradianceBlock(spectrum, work, block);
  return ok;
}

std::string IrradianceFailureReason(const PlugSpectrumType& s) {
  const std::string serial = FixedText(s.Identity.m_SerialNumber, sizeof s.Identity.m_SerialNumber);
  const std::string of = serial.empty() ? "the spectrometer" : "the spectrometer " + serial;
  // The conditions are tested in the same order as in FillIrradianceBlockFromRecord, so the first
  // one that failed there gives the reason here. The last text is what remains: the processing
  // itself refused the scan.
  if (s.ScanCount == 0) return "The spectrum of " + of + " holds no scan: no irradiance values can be calculated.";
  if (!HasIntensityCalibration(s))
    return "The spectrum of " + of +
           " has no intensity calibration: no irradiance values can be calculated. Calibrate the "
           "spectrometer's intensity first.";
  return "The last scan of " + of +
         " cannot be processed as absolute irradiance: no irradiance values can be "
         "calculated.";
}

void MarkNotComputed(TIrradParameters& table) {
  for (IrradParameter& e : table) {
    // An entry not in use keeps its old Value; only its status is reset.
    e.Status = e.InUse ? kInvalid : kNotComputed;
    if (e.InUse) e.Value = std::numeric_limits<double>::quiet_NaN();
  }
}

void SetEffectiveRange(const TIrradianceInputs& in, IrradParameter& e) {
  // A request for 200 to 900 nm on pixels that run from 350 to 1000 nm becomes 350 to 900 nm.
  const double w1 = WavelengthAt(in, in.StartPixel), w2 = WavelengthAt(in, in.StopPixel);
  e.EffectiveFrom = e.From > w1 ? e.From : w1;
  e.EffectiveTo = e.To < w2 ? e.To : w2;
}

// ---- colour ---------------------------------------------------------------------------------------

void TIrradianceCalc::CalcColorParameters(const IrradSpectrumRecord& block, TIrradParameters& table) const {
  // Clearing first makes a group that is skipped below end as not computed instead of keeping the
  // status of an earlier run.
  ClearStatus(table, kColourFirst, kColourLast);
  // Tests all of 0..42, not just the first nine ids: the LED values are calculated from the x and
  // y of the colour-of-light call, so a request for one of them alone still needs that call.
  const bool colourOfLight = AnyInUse(table, kColourFirst, kColourLast);
  if (!colourOfLight) return;
  const uint8_t observer = At(table, 0).Observer;

  double out[9] = {};
  const int16_t light = Color_GetColorOfLightParam(block, 0, observer, &out[0], &out[1], &out[2], &out[3], &out[4],
                                                   &out[5], &out[6], &out[7], &out[8]);
  // The only routine whose every result but 0 is a failure.
  const bool lightValid = light == 0;
  // The outputs are passed in id order, so out[8] lands in id 8. After a failure the old values
  // stay in place and only the status marks them.
  if (lightValid)
    for (int id = 0; id <= kColourOfLightLast; ++id) At(table, id).Value = out[id];
  SetStatus(table, 0, kColourOfLightLast, lightValid ? kValid : kInvalid);

  if (AnyInUse(table, kRenderingFirst, kRenderingLast)) {
    double special[kRenderingSamples] = {};
    double general = 0;
    const int16_t r = Color_GetColorRenderingIndex(block, 1, observer, special, &general);
    if (r >= 0) {
      // The general index takes the group's first id and the special ones follow: special[0] goes
      // to id 10 (R1), special[13] to id 23 (R14).
      At(table, kRenderingFirst).Value = general;
      for (int k = 0; k < kRenderingIndexes; ++k) At(table, kRenderingFirst + 1 + k).Value = special[k];
    }
    SetStatus(table, kRenderingFirst, kRenderingLast, StatusOf(r));
  }

  if (AnyInUse(table, kQualityFirst, kQualityLast)) {
    double special[kRenderingSamples] = {};
    double general = 0;
    const int16_t r = Color_GetColorQualityScale(block, 1, observer, special, &general);
    if (r >= 0) {
      // Same layout as the rendering group: special[14] ends at id 39 (Q15).
      At(table, kQualityFirst).Value = general;
      for (int k = 0; k < kQualityIndexes; ++k) At(table, kQualityFirst + 1 + k).Value = special[k];
    }
    SetStatus(table, kQualityFirst, kQualityLast, StatusOf(r));
  }

  if (AnyInUse(table, kLedFirst, kLedLast)) {
    // x and y of a failed colour-of-light call mean nothing: no LED values from them.
    if (!lightValid) {
      SetStatus(table, kLedFirst, kLedLast, kInvalid);
      return;
    }
    double led[3] = {};
    const int16_t r = Color_GetLedParamFromxy(out[0], out[1], 0, &led[0], &led[1], &led[2]);
    if (r >= 0)
      for (int k = 0; k < 3; ++k) At(table, kLedFirst + k).Value = led[k];
    SetStatus(table, kLedFirst, kLedLast, StatusOf(r));
  }
}

// ---- radiometric and photometric ------------------------------------------------------------------

void TIrradianceCalc::CalcRadiometricParameters(const TIrradianceInputs& in, const IrradSpectrumRecord& block,
                                                TIrradParameters& table) const {
  ClearStatus(table, kRadiometricFirst, kRadiometricLast);
  const double a = EntranceArea(in.SampleDiameter);
  const double t = in.IntegrationTime;
  for (int id = kRadiometricFirst; id <= kRadiometricLast; ++id) {
    IrradParameter& e = At(table, id);
    // Entries not in use stay at not computed and keep their earlier value and effective range.
    if (!e.InUse) continue;
    SetEffectiveRange(in, e);
    const double f = e.EffectiveFrom, to = e.EffectiveTo;
    const double d = e.Distance * 100;  // held in m, passed in cm
    const double g = e.Geometry;
    double* v = &e.Value;
    // Starts as a failure, so an id without a case would end as invalid.
    int16_t r = -1;
    switch (id) {
      case 43:
        r = Radio_CalcEmittedPower(block, f, to, d, g, v);
        break;
      case 44:
        r = Radio_CalcEmittedEnergy(block, f, to, t, d, g, v);
        break;
      case 45:
        r = Radio_GetRadiantIntensity(block, f, to, d, v);
        break;
      case 46:
        r = Radio_GetRadiantEnergy(block, f, to, t, d, v);
        break;
      case 47:
        r = Radio_IspGetEmittedPower(block, f, to, a, v);
        break;
      case 48:
        r = Radio_IspGetEmittedEnergy(block, f, to, t, a, v);
        break;
      case 49:
        r = Radio_GetReceivedPower(block, f, to, a, v);
        break;
      case 50:
        // Area comes before time here but after it in case 48; both are doubles, so swapped
        // arguments would still compile.
        r = Radio_GetReceivedEnergy(block, f, to, a, t, v);
        break;
      case 51:
        r = Radio_GetIrradiance(block, f, to, v);
        break;
      case 52:
        r = Radio_GetEnergyPerCM2(block, f, to, t, v);
        break;
      case 53:
        r = Radio_GetPhotonFluxPerM2(block, f, to, v);
        break;
      case 54:
        r = Radio_GetPhotonFlux(block, f, to, a, v);
        break;
      case 55:
        r = Radio_GetPhotonsPerM2(block, f, to, t, v);
        break;
      case 56:
        r = Radio_GetPhotons(block, f, to, a, t, v);
        break;
      default:
        break;
    }
    e.Status = StatusOf(r);
  }
}

void TIrradianceCalc::CalcPhotometricParameters(const TIrradianceInputs& in, const IrradSpectrumRecord& block,
                                                TIrradParameters& table) const {
  ClearStatus(table, kPhotometricFirst, kPhotometricLast);
  const double a = EntranceArea(in.SampleDiameter);
  for (int id = kPhotometricFirst; id <= kPhotometricLast; ++id) {
    IrradParameter& e = At(table, id);
    if (!e.InUse) continue;
    // These calls take no wavelength limits, so the From, To and effective range of photometric
    // entries play no part.
    const double d = e.Distance * 100;
    double* v = &e.Value;
    int16_t r = -1;
    switch (id) {
      case 57:
        r = Photo_GetLuminousIntensity(block, 0, d, v);
        break;
      case 58:
        r = Photo_CalcLuminousFlux(block, 0, d, e.Geometry, v);
        break;
      case 59:
        r = Photo_IspGetLuminousFlux(block, 0, a, v);
        break;
      case 60:
        r = Photo_GetIlluminance(block, 0, v);
        break;
      case 61:
        r = Photo_GetReceivedLuminousFlux(block, 0, a, v);
        break;
      default:
        break;
    }
    e.Status = StatusOf(r);
  }
}

// ---- peak -------------------------------------------------------------------------------------------

void TIrradianceCalc::CalcPeakParameters(const TIrradianceInputs& in, const IrradSpectrumRecord& block,
                                         TIrradParameters& table) const {
  ClearStatus(table, kPeakFirst, kPeakLast);
  if (!AnyInUse(table, kPeakFirst, kPeakLast)) return;
  // Entry 62 supplies the range for the whole group, in use or not: a single call yields all seven
  // values, so ranges set on 63 to 68 have no effect.
  IrradParameter& range = At(table, kPeakFirst);
  SetEffectiveRange(in, range);
  const int last = std::min<int>(in.PeakLast, int(in.Wavelengths.size()) - 1);
  int status = 0;
  const int16_t p1 = RoundedPixel(FindFractionalPixel(in.Wavelengths, in.PeakFirst, last, status, range.EffectiveFrom));
  const int16_t p2 = RoundedPixel(FindFractionalPixel(in.Wavelengths, in.PeakFirst, last, status, range.EffectiveTo));
  // The two pixels serve only to choose the step count; the call below gets its limits in nm.
  const uint16_t steps = static_cast<uint16_t>(PeakStepCount(p1, p2));
  double o[7] = {};
  const int16_t r = Radio_GetPeak(block, range.EffectiveFrom, range.EffectiveTo, int32_t(steps), &o[0], &o[1], &o[2],
                                  &o[3], &o[4], &o[5], &o[6]);
  // Stored whatever the result; the status tells whether they mean anything.
  At(table, 62).Value = o[3];
  At(table, 63).Value = o[4];
  At(table, 64).Value = o[5];
  At(table, 65).Value = o[6];
  // The first three outputs belong to the last three ids, which is why the mapping is written out
  // instead of looped.
  At(table, 66).Value = o[0];
  At(table, 67).Value = o[1];
  At(table, 68).Value = o[2];
  SetStatus(table, kPeakFirst, kPeakLast, StatusOf(r));
}

void TIrradianceCalc::CalculateAll(const TIrradianceInputs& in, const IrradSpectrumRecord& block,
                                   TIrradParameters& table) const {
  // The four calls work on separate id ranges, so none depends on the results of another.
  CalcColorParameters(block, table);
  CalcRadiometricParameters(in, block, table);
  CalcPhotometricParameters(in, block, table);
  CalcPeakParameters(in, block, table);
}

// ---- colour-matching tables -------------------------------------------------------------------------

std::optional<std::array<double, 3>> ColorMatchingTriple(int observer, int wavelength) {
  if (observer != 0 && observer != 1) return std::nullopt;
  if (wavelength < kFirstTableWavelength || wavelength > kLastTableWavelength) return std::nullopt;
  const cie::TColourMatching* cmf =
      cie::Data().ColourMatching1nm(observer == 0 ? cie::TObserver::Deg2 : cie::TObserver::Deg10);
  if (cmf == nullptr) return std::nullopt;
  const auto value = [&](const cie::TSampled& t) {
    // Position counted from the table's own first wavelength: with First 360 and Step 1, 555 nm
    // gives index 195. A wavelength outside the table's values counts as 0.
    const double index = (wavelength - t.First) / t.Step;
    const long i = std::lround(index);
    return i >= 0 && size_t(i) < t.Values.size() ? t.Values[size_t(i)] : 0.0;
  };
  return std::array<double, 3>{value(cmf->X), value(cmf->Y), value(cmf->Z)};
}

std::optional<TChromaticity> ChromaticityOf(int observer, int wavelength) {
  const auto triple = ColorMatchingTriple(observer, wavelength);
  if (!triple) return std::nullopt;
  const double sum = (*triple)[0] + (*triple)[1] + (*triple)[2];
  // Refuses a sum of 0 or NaN before it is used as a divisor. A triple of 1, 2, 1 sums to 4 and
  // gives x = 0.25, y = 0.5.
  if (!(sum > 0)) return std::nullopt;
  return TChromaticity{(*triple)[0] / sum, (*triple)[1] / sum};
}

}  // namespace lumetra8::irradiance
