#pragma once
// What happens to every round's results before they are announced: drift correction. A spectrometer
// whose drift source (another spectrometer looking at the light source directly) is listed has its
// newest scan scaled, wavelength by wavelength, by the change the source sees between its reference
// and its current scan; then the processed event goes out, which the device manager republishes as its
// new-data event.
//
// GUI thread only, inside the device manager's round end (under its lock); no lock of its own.

#include <cstdint>
#include <vector>

#include "SharedSource/Delegate.h"
#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8 {

class TDeviceManager;

// The drift source's data for one correction. The arrays are not copied: they refer to the source's
// spectrum record, which must outlive the correction.
class TDriftCorrection {
 public:
  // Takes the source's data; disabled when the source has no wavelength table or no scan.
  void Init(const PlugSpectrumType& source);
  // Corrects the target's newest scan inside the overlap of both wavelength ranges and marks the record
  // corrected. A record already marked is left alone, so a second run over the same data changes
  // nothing.
  void Apply(PlugSpectrumType& target);
  bool Enabled() const { return m_Enabled; }

 private:
  // The source's fractional pixel of a wavelength; walks along the source's table while the
  // wavelengths asked rise, and searches it when they do not or the table is not ordered.
  float SourcePixel(double wavelength, int& status);

  uint16_t m_FirstPixel = 0;
  uint16_t m_LastPixel = 0;
  const std::vector<double>* m_Wavelengths = nullptr;
  const std::vector<double>* m_LastScan = nullptr;
  const std::vector<double>* m_Reference = nullptr;
  const std::vector<double>* m_Dark = nullptr;
  bool m_Enabled = false;
  bool m_Ordered = false;  // the source's table does not fall over its pixel range
  int m_Cursor = 0;
  double m_LastAsked = 0;
};

class TMeasDataProcesser {
 public:
  explicit TMeasDataProcesser(TDeviceManager& manager);

  // Raised with (sender, code) after every run, whatever was corrected.
  TValueList OnProcessed;

  // Code 0: corrects every spectrometer-like device that names a listed drift source, in list order.
  void Process(void* sender, int32_t code);

 private:
  TDeviceManager& m_Manager;
  TDriftCorrection m_DriftCorrection;
};

}  // namespace lumetra8
