#pragma once
// The irradiance calculations: which library routine each parameter takes, with which arguments, and
// where its outputs go; the filling of the library's spectrum block; the CIE colour-matching values of
// the chromaticity chart.
//
// TIrradianceCalc holds nothing: every operation reads its inputs and writes only the value, status and
// effective range of its own ids in the caller's table, so any number of threads may calculate at once,
// each with its own table and block. The caller decides what D, t and the peak lookup range are (the
// window takes them from the spectrum record, a history channel partly from the device's configuration),
// so no window state is read here.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "SharedSource/records/PlugSpectrumType.h"
#include "calculations/irradiance/IrradParameters.h"
#include "ospirrad/Ospirrad.h"

namespace lumetra8::irradiance {

using ospirrad::IrradSpectrumRecord;

struct TIrradianceInputs {
  int StartPixel = 0;
  int StopPixel = -1;
  int PixelCount = 0;
  std::span<const double> Wavelengths;  // nm, by absolute pixel
  double IntegrationTime = 0;           // ms: t of the energies and photon counts
  double SampleDiameter = 0;            // um: D of the entrance area
  // The pixels over which the peak range's limits are looked up.
  int PeakFirst = 0;
  int PeakLast = -1;
};

// What the irradiance window takes from a spectrum record: its pixel range and wavelengths, the time
// it was measured with, the diameter of its intensity calibration, and a lookup over all its pixels.
// The record must outlive the inputs (the wavelengths are viewed, not copied).
TIrradianceInputs WindowInputs(const PlugSpectrumType& spectrum);

// The entrance area in cm^2 of a diameter in um.
double EntranceArea(double diameterUm);
// The peak call's step count for limits at pixels p1 and p2.
int PeakStepCount(int p1, int p2);

// The block from the processed values of a spectrum: for each pixel below the pixel count (at most
// 4096) the value, with the wavelength inside start..stop and 0 outside; every later pixel 0, so a
// block reused after a longer spectrum keeps nothing of it.
void FillIrradianceBlock(const PlugSpectrumType& spectrum, std::span<const double> processed,
                         IrradSpectrumRecord& block);
// Whether the record holds an intensity calibration: a calibration time and a factor that is a number
// other than 0 among its measured pixels.
bool HasIntensityCalibration(const PlugSpectrumType& spectrum);
// The processed values of the record's last scan as absolute irradiance (the record must hold its
// intensity calibration), into the block as above. False when they could not be calculated: no scan,
// no intensity calibration, a scan the calculation refuses (the block then holds zero values over the
// record's wavelengths, which are no irradiance: nothing may be computed from them).
bool FillIrradianceBlockFromRecord(PlugSpectrumType& spectrum, std::vector<double>& work, IrradSpectrumRecord& block);
// Why FillIrradianceBlockFromRecord refused the record, for the user.
std::string IrradianceFailureReason(const PlugSpectrumType& spectrum);
// The record gave no block: every entry in use is invalid (value NaN), the others not computed.
void MarkNotComputed(TIrradParameters& table);

class TIrradianceCalc {
 public:
  // Ids 0-42; the observer of every call is entry 0's.
  void CalcColorParameters(const IrradSpectrumRecord& block, TIrradParameters& table) const;
  // Ids 43-56.
  void CalcRadiometricParameters(const TIrradianceInputs& in, const IrradSpectrumRecord& block,
                                 TIrradParameters& table) const;
  // Ids 57-61.
  void CalcPhotometricParameters(const TIrradianceInputs& in, const IrradSpectrumRecord& block,
                                 TIrradParameters& table) const;
  // Ids 62-68 over entry 62's range.
  void CalcPeakParameters(const TIrradianceInputs& in, const IrradSpectrumRecord& block, TIrradParameters& table) const;
  // The four in their order.
  void CalculateAll(const TIrradianceInputs& in, const IrradSpectrumRecord& block, TIrradParameters& table) const;
};

// The range of a radiometric or peak entry clamped to the wavelengths of the start and stop pixels.
void SetEffectiveRange(const TIrradianceInputs& in, IrradParameter& entry);

// ---- colour-matching tables ----------------------------------------------------------------------
struct TChromaticity {
  double x = 0;
  double y = 0;
};
// x-bar, y-bar, z-bar of the observer (0 = 2 degrees, 1 = 10 degrees) at a whole wavelength 360..830 nm
// (1-nm values); nothing for another observer or wavelength, or when the tables cannot be read.
std::optional<std::array<double, 3>> ColorMatchingTriple(int observer, int wavelength);
std::optional<TChromaticity> ChromaticityOf(int observer, int wavelength);

}  // namespace lumetra8::irradiance
