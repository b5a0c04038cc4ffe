/*
 * Gives the processing tests a measurement record together with the device configuration it is
 * built on. A test prepares a run, feeds raw values straight into the record in place of a
 * transport, processes them and reads the processed range. The steps must come in that order,
 * since preparing sets the scan's shape and processing sets the range that is read back.
 */
#pragma once
// A measurement-data record with the configuration and run it needs, for the processing tests.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "processing/DarkPixelLayout.h"
#include "processing/MeasurementData.h"

namespace quorix::test {

inline constexpr uint16_t kListEnd = 0xFFFF;
using DefectList = std::array<uint16_t, 30>;

// Takes at most 30 pixels, as the index is not checked against the array. Unused entries hold the
// end value, which is above any pixel count used here.
inline DefectList Defects(std::initializer_list<uint16_t> pixels) {
  DefectList list;
  list.fill(kListEnd);
  std::size_t i = 0;
  for (uint16_t p : pixels) list[i++] = p;
  return list;
}

// The zeroed configuration leaves dark correction, smoothing and saturation detection off until a
// test sets them.
inline MeasConfigType Meas(uint16_t first, uint16_t last) {
  MeasConfigType m{};
  m.m_StartPixel = first;
  m.m_StopPixel = last;
  m.m_NrAverages = 1;
  m.m_IntegrationTime = 2.0f;
  return m;
}

// Values per scan as the device counts them: the measured pixels plus the built-in dark values.
inline uint16_t ValuesPerScan(uint8_t type, const MeasConfigType& m) {
  return static_cast<uint16_t>(m.m_StopPixel - m.m_StartPixel + 1 + DarkPixelLayoutOf(type).leadingValues);
}

struct Rig {
  explicit Rig(uint8_t type, uint16_t pixels = 2048, uint8_t adcScale = 1)
      : config(std::make_unique<DeviceConfigType>()), type(type) {
    config->m_Detector.m_SensorType = type;
    config->m_Detector.m_NrPixels = pixels;
    // The configuration must be filled in before the record is built from it.
    data = std::make_unique<MeasurementData>(type, config.get());
    data->SetAdcScale(adcScale);
  }

  // The requested range matters for whole-detector scans with edge correction. Other tests leave
  // it at 0 to 0 and still get the full measured range.
  bool Prepare(const MeasConfigType& m, uint16_t reqFirst = 0, uint16_t reqLast = 0,
               int32_t mode = MeasurementData::kModeNormal) {
    return data->PrepareRun(&m, ValuesPerScan(type, m), reqFirst, reqLast, mode, false);
  }

  // Decodes a scan as a transport does.
  void Feed(const std::vector<uint32_t>& raw, uint16_t averages = 1) {
    // The first scan fed gets time label 1. Values beyond the end of a short input keep what an
    // earlier scan left there.
    data->m_ResultKind = MeasurementData::kResultScan;
    data->m_Averages = averages;
    data->m_TimeLabel += 1;
    for (std::size_t i = 0; i < raw.size(); ++i) data->m_Raw[i] = raw[i];
  }

  int32_t Process(const DefectList& defects = Defects({}), uint16_t saturation = 65535, uint8_t darkStart = 0,
                  uint8_t darkEnd = 0, uint8_t marker = 0) {
    return data->ProcessScan(saturation, config->m_Detector.m_NrPixels, defects.data(), darkStart, darkEnd, marker);
  }

  std::vector<double> Processed() const {
    std::vector<double> out(data->m_RangeCount);
    uint32_t label = 0;
    data->CopyProcessed(&label, out.data());
    return out;
  }

  // Declared before the record, so it is destroyed after the record that was given its address.
  std::unique_ptr<DeviceConfigType> config;
  std::unique_ptr<MeasurementData> data;
  uint8_t type;
};

}  // namespace quorix::test
