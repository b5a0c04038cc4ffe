#pragma once
// Fixtures of the spectrum file tests: temporary folders, small spectrum sets and byte images written
// at explicit offsets, independent of the serialisers under test.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SharedSource/records/SpectrumRecords.h"
#include "support/TempFolder.h"

namespace lumetra8::test {

using TempFolder = support::TempFolder;

using Bytes = std::vector<uint8_t>;

inline Bytes ReadBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Little-endian value at an offset of an image, growing the image as needed.
// By value: the fields given are often members of packed records.
template <class T>
void PutAt(Bytes& image, size_t offset, T value) {
  if (image.size() < offset + sizeof(T)) image.resize(offset + sizeof(T));
  std::memcpy(image.data() + offset, &value, sizeof(T));
}
inline void PutTextAt(Bytes& image, size_t offset, const std::string& text) {
  if (image.size() < offset + text.size()) image.resize(offset + text.size());
  std::memcpy(image.data() + offset, text.data(), text.size());
}
template <class T>
T GetAt(const Bytes& image, size_t offset) {
  T value{};
  std::memcpy(&value, image.data() + offset, sizeof(T));
  return value;
}

// A spectrum set whose values tell pixel and scan apart: scan s, pixel p holds 1000 s + p.
inline PlugSpectrumType MakeSet(int pixelCount, int scans, uint8_t measType = MT_SCOPE, int first = 0, int last = -1) {
  PlugSpectrumType set;
  set.MeasType = measType;
  set.PixelCount = uint32_t(pixelCount);
  set.ScanCount = uint32_t(scans);
  std::memcpy(set.Identity.m_SerialNumber, "1203001U1", 9);
  std::strcpy(set.Identity.m_UserFriendlyName, "Bench spectrometer");
  set.MeasConfig.m_StartPixel = uint16_t(first);
  set.MeasConfig.m_StopPixel = uint16_t(last < 0 ? pixelCount - 1 : last);
  set.MeasConfig.m_IntegrationTime = 10.0f;
  set.MeasConfig.m_NrAverages = 3;
  set.ColorTemperature = 3100.0f;
  set.IrradCalIntTime = 20.0f;
  set.DetectorTemp = 21.5f;
  set.WavelengthCoefficients = {400.0, 0.5, 0.0, 0.0, 0.0};
  set.StrayLight = {1, 1, 1.0f, 2};
  set.NonLinearity = {1, 0, 7};
  set.WhiteReflectance.fill(100.0f);
  for (auto member : {&PlugSpectrumType::WhiteReflectanceFactor, &PlugSpectrumType::DarkReflectanceFactor,
                      &PlugSpectrumType::Wavelength, &PlugSpectrumType::Dark, &PlugSpectrumType::Reference,
                      &PlugSpectrumType::IrradianceCal})
    (set.*member).assign(size_t(pixelCount), 0.0);
  for (int p = 0; p < pixelCount; ++p) {
    set.Wavelength[p] = 400.0 + 0.5 * p;
    set.Dark[p] = 100.0 + p % 7;
    set.Reference[p] = 2000.0 + p;
    set.IrradianceCal[p] = 0.25 + p * 0.001;
    set.WhiteReflectanceFactor[p] = 0.9;
    set.DarkReflectanceFactor[p] = 2.0;
  }
  for (int s = 0; s < scans; ++s) {
    set.TimeStamps.push_back(uint32_t(1000 + s));
    std::vector<double> row(static_cast<size_t>(pixelCount), 0.0);
    for (int p = 0; p < pixelCount; ++p) row[p] = 1000.0 * s + p + 150.0;
    set.Scans.push_back(std::move(row));
  }
  return set;
}

}  // namespace lumetra8::test
