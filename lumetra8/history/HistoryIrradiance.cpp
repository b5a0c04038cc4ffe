#include "history/HistoryIrradiance.h"

#include <cmath>
#include <limits>
#include <memory>

#include "calculations/irradiance/IrradianceCalc.h"
#include "history/HCFRecord.h"
#include "host/Devices.h"

namespace lumetra8 {

using namespace irradiance;

namespace {

bool Valid(int index) { return index >= 0 && index < kIrradParameterCount; }

// A history channel's entry: the core's entry with name and unit beside it.
struct THistoryIrradType {
  IrradParameter Param;
  std::string Name;
  std::string Unit;
};

}  // namespace

// ---- the table ----------------------------------------------------------------------------------------

uint16_t THistoryIrradianceParameters::Id(int index) const {
  return Valid(index) ? IrradParameterNames()[size_t(index)].Id : 0;
}
std::string_view THistoryIrradianceParameters::Name(int index) const { return ParameterName(index); }
std::string_view THistoryIrradianceParameters::Unit(int index) const { return ParameterUnit(index); }

THistoryIrradianceParameters::TGroup THistoryIrradianceParameters::Group(int index) const {
  if (index <= kColourLast) return TGroup::Colour;
  if (index <= kRadiometricLast) return TGroup::Radiometric;
  if (index <= kPhotometricLast) return TGroup::Photometric;
  return TGroup::Peak;
}

bool THistoryIrradianceParameters::ShowsObserver(int index) const { return InRange(index, kColourFirst, kColourLast); }
bool THistoryIrradianceParameters::ShowsWavelengthRange(int index) const { return HasWavelengthRange(index); }
bool THistoryIrradianceParameters::ShowsEmittance(int index) const {
  return InRange(index, kRadiometricFirst, 46) || InRange(index, kPhotometricFirst, kPeakLast);
}

const THistoryIrradianceParameters& HistoryIrradianceParameters() {
  static const THistoryIrradianceParameters table;
  return table;
}

// ---- the value ----------------------------------------------------------------------------------------

THistoryComputedValue HistoryIrradianceValue(TDevice& device, const THistoryIrradianceInputs& in) {
  if (!Valid(in.irradparam))
    return {.Failure = "The irradiance parameter " + std::to_string(in.irradparam) + " does not exist."};
  // Copies under one hold of the entry lock: the GUI thread may store a new spectrum meanwhile, and
  // spectrum, calibration and configuration must belong together.
  // The copies are kept by the thread and overwritten whole each time: taking and giving back some
  // 300 KB per value made the allocator hand memory back to the system on every pass, and each of
  // those stops every processor for a moment.
  struct TBuffers {
    PlugSpectrumType Spectrum;
    std::unique_ptr<DeviceConfigType> Config = std::make_unique<DeviceConfigType>();
    std::unique_ptr<IrradSpectrumRecord> Block = std::make_unique<IrradSpectrumRecord>();
    std::vector<double> Work;
  };
  thread_local TBuffers buffers;
  PlugSpectrumType& spectrum = buffers.Spectrum;
  DeviceConfigType* const config = buffers.Config.get();
  device.Lock();
  device.GetSpectrum(spectrum);
  device.GetIntensityCalibration(spectrum);
  device.GetDeviceConfig(*config);
  device.Unlock();

  // Counts are never integrated as irradiance: the channel's stored mode does not matter.
  IrradSpectrumRecord* const block = buffers.Block.get();
  if (!FillIrradianceBlockFromRecord(spectrum, buffers.Work, *block))
    return {.Failure = IrradianceFailureReason(spectrum)};

  std::vector<THistoryIrradType> entries(kIrradParameterCount);
  for (int id = 0; id < kIrradParameterCount; ++id) {
    THistoryIrradType& e = entries[size_t(id)];
    e.Param.Observer = in.observer;  // the colour calculation takes entry 0's
  }
  THistoryIrradType& chosen = entries[in.irradparam];
  chosen.Param.InUse = true;
  chosen.Name = std::string(ParameterName(in.irradparam));
  chosen.Unit = std::string(ParameterUnit(in.irradparam));
  chosen.Param.From = in.fromnm;
  chosen.Param.To = in.tonm;
  chosen.Param.Distance = in.distance;
  chosen.Param.Geometry = in.geometry;

  // The peak values are computed over entry 62's range: a channel of any peak value gives it its range,
  // or every peak value but the centre wavelength would come from the range 0 .. 0.
  if (InRange(in.irradparam, kPeakFirst, kPeakLast)) {
    entries[kPeakFirst].Param.From = in.fromnm;
    entries[kPeakFirst].Param.To = in.tonm;
  }

  TIrradParameters table;
  for (int id = 0; id < kIrradParameterCount; ++id) table[size_t(id)] = entries[size_t(id)].Param;

  TIrradianceInputs inputs = WindowInputs(spectrum);
  inputs.SampleDiameter = double(config->m_IntensityCalibDiameter);
  // The time the spectrum was measured with, as the irradiance window takes it.
  inputs.IntegrationTime = double(spectrum.MeasConfig.m_IntegrationTime);
  inputs.PeakFirst = spectrum.MeasConfig.m_StartPixel;
  inputs.PeakLast = spectrum.MeasConfig.m_StopPixel;
  TIrradianceCalc().CalculateAll(inputs, *block, table);

  const IrradParameter& result = table[in.irradparam];
  if (result.Status == kValid) return {.Value = result.Value, .Failure = {}};
  return {.Failure = std::string(ParameterName(in.irradparam)) + " cannot be calculated from the spectrum of " +
                     FixedText(spectrum.Identity.m_SerialNumber, sizeof spectrum.Identity.m_SerialNumber) + "."};
}

}  // namespace lumetra8
