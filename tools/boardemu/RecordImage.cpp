#include "boardemu/RecordImage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace boardemu {

// The records lie little-endian in memory; the host must agree for the image to be the record.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::size_t kMeasConfigSize = 41;
constexpr std::size_t kDeviceConfigSize = 63484;
static_assert(sizeof(MeasConfigType) == kMeasConfigSize);
static_assert(sizeof(DeviceConfigType) == kDeviceConfigSize);

constexpr RecordUnit kMeasUnits[] = {
    {0, 2, 1},   // first pixel
    {2, 2, 1},   // last pixel
    {4, 4, 1},   // integration time (f32)
    {8, 4, 1},   // integration delay
    {12, 4, 1},  // averages
    {18, 2, 1},  // smoothing pixels
    {25, 2, 1},  // strobe control
    {27, 4, 1},  // laser delay
    {31, 4, 1},  // laser width
    {35, 4, 1},  // laser wavelength (f32)
    {39, 2, 1},  // scans to store in RAM
};

constexpr uint32_t kIntensityCalib = 256;
constexpr uint32_t kSecondCalib = 16652;
constexpr uint32_t kStoredMeasConfig = 49428;

constexpr auto kDeviceUnits = [] {
  constexpr std::size_t kOwn = 25;
  std::array<RecordUnit, kOwn + std::size(kMeasUnits)> units{{
      {0, 2, 1},                       // configuration length
      {2, 2, 1},                       // configuration version
      {69, 2, 1},                      // detector pixels
      {71, 4, 5},                      // wavelength fit (f32)
      {92, 8, 8},                      // non-linearity fit (f64)
      {156, 8, 1},                     // non-linearity low counts (f64)
      {164, 8, 1},                     // non-linearity high counts (f64)
      {172, 4, 6},                     // detector tuning
      {196, 2, 30},                    // defective pixels
      {kIntensityCalib + 0, 2, 1},     // intensity calibration: smoothing pixels
      {kIntensityCalib + 3, 4, 1},     //   integration time (f32)
      {kIntensityCalib + 7, 4, 4096},  //   factors (f32)
      {16648, 4, 1},                   // intensity calibration diameter
      {kSecondCalib + 0, 2, 1},        // second calibration: smoothing pixels
      {kSecondCalib + 3, 4, 1},        //   integration time (f32)
      {kSecondCalib + 7, 4, 4096},     //   factors (f32)
      {33043, 4, 4096},                // stray-light table (f32)
      // The stored measurement configuration at 49428 follows below.
      {49469, 2, 1},   // the word after it
      {49483, 4, 15},  // temperature fits (f32)
      {49544, 4, 1},   // temperature set-point (f32)
      {49548, 4, 2},   // temperature control fit
      {49556, 4, 2},   // spare words A
      {49564, 4, 2},   // spare words B
      {49572, 4, 10},  // spare table A
      {49612, 4, 10},  // spare table B
  }};
  std::size_t n = kOwn;
  for (const RecordUnit& u : kMeasUnits) units[n++] = {kStoredMeasConfig + u.offset, u.width, u.count};
  std::sort(units.begin(), units.end(), [](const RecordUnit& a, const RecordUnit& b) { return a.offset < b.offset; });
  return units;
}();

// Every row filled, none overlapping the next, all inside the record.
constexpr bool Tiled(std::span<const RecordUnit> units, std::size_t size) {
  std::size_t end = 0;
  for (const RecordUnit& u : units) {
    if (u.width < 2 || u.count == 0 || u.offset < end) return false;
    end = u.offset + std::size_t{u.width} * u.count;
  }
  return end <= size;
}
static_assert(Tiled(kMeasUnits, kMeasConfigSize));
static_assert(Tiled(kDeviceUnits, kDeviceConfigSize));

void ReverseUnits(std::span<uint8_t> image, std::span<const RecordUnit> units) {
  for (const RecordUnit& u : units)
    for (std::size_t i = 0; i < u.count; ++i) {
      uint8_t* unit = image.data() + u.offset + i * u.width;
      std::reverse(unit, unit + u.width);
    }
}

template <typename Record>
std::vector<uint8_t> Encode(const Record& record, bool bigEndian, std::span<const RecordUnit> units) {
  std::vector<uint8_t> image(sizeof record);
  std::memcpy(image.data(), &record, sizeof record);
  if (bigEndian) ReverseUnits(image, units);
  return image;
}

template <typename Record>
bool Decode(std::span<const uint8_t> image, bool bigEndian, Record& record, std::span<const RecordUnit> units) {
  if (image.size() != sizeof record) return false;
  std::vector<uint8_t> host(image.begin(), image.end());
  if (bigEndian) ReverseUnits(host, units);
  std::memcpy(&record, host.data(), sizeof record);
  return true;
}

}  // namespace

std::span<const RecordUnit> MeasConfigUnits() { return kMeasUnits; }
std::span<const RecordUnit> DeviceConfigUnits() { return kDeviceUnits; }

std::vector<uint8_t> EncodeMeasConfig(const MeasConfigType& config, bool bigEndian) {
  return Encode(config, bigEndian, kMeasUnits);
}

std::vector<uint8_t> EncodeDeviceConfig(const DeviceConfigType& config, bool bigEndian) {
  return Encode(config, bigEndian, kDeviceUnits);
}

bool DecodeMeasConfig(std::span<const uint8_t> image, bool bigEndian, MeasConfigType& config) {
  return Decode(image, bigEndian, config, kMeasUnits);
}

bool DecodeDeviceConfig(std::span<const uint8_t> image, bool bigEndian, DeviceConfigType& config) {
  return Decode(image, bigEndian, config, kDeviceUnits);
}

}  // namespace boardemu
