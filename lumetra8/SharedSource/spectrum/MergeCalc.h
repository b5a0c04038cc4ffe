#pragma once
// Merges the spectra of the spectrometers of one merge group into one spectrum ordered by wavelength.
// Every pixel of every spectrum stays in the result; where exactly two spectra overlap their values
// are cross-faded (partial overlap) or averaged (one range inside the other).
//
// Use: Clear, AddSpectrum per spectrum, Merge, then read MergedPointCount values with
// NextMergedWavelength(0..N-1) and after that NextMergedValue(0..N-1): both walk the same cursors
// and an argument of 0 rewinds them.

#include <cstdint>
#include <span>
#include <vector>

#include "quorix.h"

namespace lumetra8 {

struct TDataList {
  std::vector<double> Values;       // n + 1 entries
  std::vector<double> Wavelengths;  // n + 1 entries
  std::vector<double> Blended;      // n entries
  int32_t PointCount = 0;           // n
  MeasConfigType MeasConfig{};
};

struct TMergeBoundary {
  int32_t Owner = 0;
  int32_t Inside = -1;  // another spectrum whose range holds this boundary; -1 when none
  uint16_t Pixel = 0;   // the owner's first or last pixel
  double Wavelength = 0;
  uint8_t IsEnd = 0;
};

class TMergeCalc {
 public:
  void Clear();
  // Copies entries 0..n of both arrays (missing entries read as 0). False, and nothing added, when the
  // configuration's pixel range is empty or reaches beyond entry n.
  bool AddSpectrum(int n, const MeasConfigType& MeasConfig, std::span<const double> Values,
                   std::span<const double> Wavelengths);
  void Merge();
  int MergedPointCount() const;
  double NextMergedWavelength(int k);
  double NextMergedValue(int k);

  int Count() const { return int(Spectra.size()); }
  double MaxStep = 0;
  double MinWavelength = 0;
  double MaxWavelength = 0;

 private:
  int First(int k) const { return Spectra[k].MeasConfig.m_StartPixel; }
  int Last(int k) const { return Spectra[k].MeasConfig.m_StopPixel; }
  double FirstWavelength(int k) const { return Spectra[k].Wavelengths[First(k)]; }
  double LastWavelength(int k) const { return Spectra[k].Wavelengths[Last(k)]; }
  bool Contains(int k, double wavelength) const;
  double FractionalPixel(int k, double wavelength) const;
  void MarkOverlaps();
  void SortBoundaries();
  void BlendRegion(size_t i);
  int NextCursor(int k);

  std::vector<TDataList> Spectra;
  std::vector<TMergeBoundary> Boundaries;
  std::vector<int32_t> Cursors;
};

}  // namespace lumetra8
