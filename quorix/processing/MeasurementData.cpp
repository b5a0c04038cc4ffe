#include "processing/MeasurementData.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <limits>

#include "processing/BoxcarSmoothing.h"
#include "processing/DarkPixelLayout.h"

namespace quorix {

namespace {

constexpr int kMaxDefectiveEntries = 30;
constexpr double kTwoScanMinIntegrationMs = 1.1;
// The detector type whose defective end cells block the edge correction at the detector's end.
constexpr int kNoEndDarkType = 3;
constexpr int kEndBeforeLastType = 16;
constexpr int kEndBeforeLastDistance = 20;

// Nearest integer, halves away from zero; -1 (outside every detector) for what no pixel index
// can be, so a damaged table entry reads as an invalid window rather than as a wild index.
int32_t RoundToPixelIndex(float value) {
  const double r = std::round(static_cast<double>(value));
  if (!std::isfinite(r) || r < 0.0 || r > static_cast<double>(std::numeric_limits<int32_t>::max())) return -1;
  return static_cast<int32_t>(r);
}

// Truncation to u32 that saturates instead of leaving the range undefined: a forget percentage
// above 100 can push a level below 0 or beyond the 32-bit range.
uint32_t TruncToU32(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

// The new running dark level from a scan's dark mean m and the previous level p. The product in
// single precision is part of the result: levels must match those computed elsewhere bit for bit.
uint32_t ForgetLevel(uint32_t mean, uint32_t previous, float f) {
  const float weighted = static_cast<float>(mean) * f;
  return TruncToU32(static_cast<double>(weighted) + static_cast<double>(previous) * (1.0 - static_cast<double>(f)));
}

struct ParityStats {
  uint64_t sum = 0;  // 64-bit: 32 averaged 32-bit samples overflow a u32 sum
  uint32_t smallest = std::numeric_limits<uint32_t>::max();
  uint32_t largest = 0;

  void Add(uint32_t v) {
    sum += v;
    smallest = std::min(smallest, v);
    largest = std::max(largest, v);
  }
  uint32_t PlainMean(uint32_t count) const { return static_cast<uint32_t>(sum / count); }
  uint32_t TrimmedMean(uint32_t count) const { return static_cast<uint32_t>((sum - largest - smallest) / (count - 2)); }
};

// The stray-light table lies unaligned inside the packed configuration: read and write its
// entries bytewise.
float StrayEntry(const DeviceConfigType& config, std::size_t i) {
  float value;
  std::memcpy(&value,
              reinterpret_cast<const unsigned char*>(&config) + offsetof(DeviceConfigType, m_StrayLightTable) +
                  i * sizeof value,
              sizeof value);
  return value;
}

void SetStrayEntry(DeviceConfigType& config, std::size_t i, float value) {
  std::memcpy(
      reinterpret_cast<unsigned char*>(&config) + offsetof(DeviceConfigType, m_StrayLightTable) + i * sizeof value,
      &value, sizeof value);
}

}  // namespace

MeasurementData::MeasurementData(uint8_t detectorType, const DeviceConfigType* cfg)
    : m_Raw(kMaxValues),
      m_Processed(kMaxValues),
      m_Dark(kMaxValues),
      m_SatFlags(kMaxValues),
      m_Raw1(kMaxValues),
      m_Work(kMaxValues),
      m_Work1(kMaxValues),
      m_BlockPrefix(kMaxValues),
      m_BlockSuffix(kMaxValues) {
  if (cfg != nullptr) std::memcpy(&m_Config, cfg, sizeof m_Config);

  // The last table entries describe the table: window start, window end and a marker that says
  // they are valid. The pixels they stand in for take the last real entry.
  const double marker = std::round(static_cast<double>(StrayEntry(m_Config, STRAYLIGHT_MARKER_ENTRY)));
  if (marker == static_cast<double>(STRAYLIGHT_MARKER_VALUE)) {
    m_StrayStart = RoundToPixelIndex(StrayEntry(m_Config, STRAYLIGHT_WINDOW_START_ENTRY));
    m_StrayEnd = RoundToPixelIndex(StrayEntry(m_Config, STRAYLIGHT_WINDOW_END_ENTRY));
    const float last = StrayEntry(m_Config, STRAYLIGHT_WINDOW_START_ENTRY - 1);
    for (std::size_t entry : {STRAYLIGHT_WINDOW_START_ENTRY, STRAYLIGHT_WINDOW_END_ENTRY, STRAYLIGHT_MARKER_ENTRY})
      SetStrayEntry(m_Config, entry, last);
    m_StrayValid = true;
  }

  m_ResultKind = kResultNothing;
  m_DstrWords = {};
  m_DetectorType = detectorType;
}

bool MeasurementData::PrepareRun(const MeasConfigType* config, uint16_t valueCount, uint16_t reqFirst, uint16_t reqLast,
                                 int32_t mode, bool crc) {
  if (config != nullptr) m_MeasConfig = *config;
  m_ReqFirst = reqFirst;
  m_ReqLast = reqLast;
  m_CfgAverages = static_cast<uint16_t>(m_MeasConfig.m_NrAverages);
  m_StoreToRamCount = m_MeasConfig.m_StoreToRam;
  m_IntegrationTime = m_MeasConfig.m_IntegrationTime;
  m_Mode = mode;
  m_Wide = m_MeasConfig.m_NrAverages > 1 || (m_MeasConfig.m_TriggerMode == 1 && m_MeasConfig.m_TriggerSourceType == 1);
  m_Sat2Pending = false;
  const int range = int{m_MeasConfig.m_StopPixel} - int{m_MeasConfig.m_StartPixel} + 1;
  m_RangeCount = static_cast<uint16_t>(std::max(range, 0));
  m_DataAvailable = false;
  m_DarkEven = m_DarkOdd = 0;

  // A run whose scans would not fit the arrays gets no values at all, so that no transport
  // decodes past them and every scan of it is refused.
  const bool fits = config != nullptr && valueCount <= kMaxValues;
  m_ValueCount = fits ? valueCount : 0;
  const unsigned header = m_Wide ? 6u : 4u;
  const unsigned sample = m_Wide ? 4u : 2u;
  m_ExpectedLength = static_cast<uint16_t>(sample * m_ValueCount + header + (crc ? 4u : 0u));
  return fits;
}

void MeasurementData::SetAdcScale(uint8_t scale) { m_AdcScale = scale; }

std::size_t MeasurementData::DecodableValues() const { return std::min<std::size_t>(m_ValueCount, kMaxValues); }

std::size_t MeasurementData::LeadingValues() const {
  return m_ValueCount >= m_RangeCount ? std::size_t{m_ValueCount} - m_RangeCount : 0;
}

// ---- Per-scan processing --------------------------------------------------------------------

// Every index the processing computes stays inside the arrays when these hold; a scan that
// breaks one is refused before anything is changed.
bool MeasurementData::ScanFitsRun() const {
  if (m_ValueCount == 0 || m_ValueCount > kMaxValues) return false;

  const DarkPixelLayout& layout = DarkPixelLayoutOf(m_DetectorType);
  const bool darkOn = m_MeasConfig.m_DarkCorrectionEnable != 0;
  std::size_t rangeCount = m_RangeCount;
  if (darkOn) {
    if (m_ValueCount < layout.leadingValues) return false;
    rangeCount = std::size_t{m_ValueCount} - layout.leadingValues;
  }
  if (rangeCount == 0 || rangeCount > m_ValueCount) return false;

  const std::size_t first = m_MeasConfig.m_StartPixel;
  const std::size_t last = m_MeasConfig.m_StopPixel;
  if (first > last || last >= kMaxValues || last - first + 1 > rangeCount) return false;
  return true;
}

int32_t MeasurementData::ProcessScan(uint16_t saturationLevel, uint16_t pixelCount, const uint16_t* defectiveList,
                                     uint8_t darkStart, uint8_t darkEnd, uint8_t darkEndMarker) {
  if (!ScanFitsRun()) return kScanRefused;
  const bool darkActive = (darkStart > 0 || darkEnd > 0) && m_MeasConfig.m_DarkCorrectionEnable != 0;
  // The range cut reads the requested pixels out of the whole-detector scan.
  if (darkActive) {
    const std::size_t scanPixels = std::size_t{m_ValueCount} - DarkPixelLayoutOf(m_DetectorType).leadingValues;
    if (m_ReqFirst > m_ReqLast || m_ReqLast >= scanPixels) return kScanRefused;
  }

  ConvertWithBuiltInDark();
  m_DarkActive = darkActive;
  if (DetectSaturation(saturationLevel, defectiveList)) return kScanHeld;
  InterpolateDefectivePixels(pixelCount, defectiveList);
  ScaleIntoProcessed();
  if (m_DarkActive) CorrectEdgeDark(pixelCount, darkStart, darkEnd, darkEndMarker);
  Smooth();
  if (m_DarkActive) CutRequestedRange();
  if (m_Mode != kModeStoreToRam) m_DataAvailable = true;
  return kScanProcessed;
}

void MeasurementData::ConvertWithBuiltInDark() {
  const std::size_t n = m_ValueCount;
  const uint32_t* raw = m_Raw.data();
  double* work = m_Work.data();
  const auto copyRaw = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) work[i] = static_cast<double>(raw[i]);
  };

  if (m_MeasConfig.m_DarkCorrectionEnable == 0) {
    copyRaw(0, n);
    return;
  }
  const float f = static_cast<float>(m_MeasConfig.m_DarkForgetPercentage) / 100.0f;
  const DarkPixelLayout& layout = DarkPixelLayoutOf(m_DetectorType);
  const std::size_t leading = layout.leadingValues;
  m_RangeCount = static_cast<uint16_t>(n - leading);
  if (leading == 0) {
    copyRaw(0, n);
    return;
  }

  const std::size_t skipped = layout.skippedValues;
  const uint32_t pairs = layout.usedValues / 2u;
  ParityStats even, odd;
  copyRaw(0, skipped);
  for (uint32_t m = 0; m < pairs; ++m) {
    even.Add(raw[skipped + 2 * m]);
    odd.Add(raw[skipped + 2 * m + 1]);
  }
  copyRaw(skipped, leading);

  // Dark levels are subtracted in floating point: a pixel below the level is negative, it does
  // not wrap around to four billion.
  double* pixels = work + leading;
  const uint32_t* rawPixels = raw + leading;
  const std::size_t count = n - leading;
  if (layout.level == DarkLevelKind::kPlain) {
    const uint32_t levelOdd = ForgetLevel(odd.PlainMean(pairs), m_DarkOdd, f);
    const uint32_t levelEven = ForgetLevel(even.PlainMean(pairs), m_DarkEven, f);
    const uint64_t both = uint64_t{levelOdd} + levelEven;
    const uint32_t level = TruncToU32(static_cast<double>(both) * 0.5);
    m_DarkEven = m_DarkOdd = level;
    const double d = level;
    for (std::size_t j = 0; j < count; ++j) pixels[j] = static_cast<double>(rawPixels[j]) - d;
  } else {
    m_DarkEven = ForgetLevel(even.TrimmedMean(pairs), m_DarkEven, f);
    m_DarkOdd = ForgetLevel(odd.TrimmedMean(pairs), m_DarkOdd, f);
    const double levels[2] = {static_cast<double>(m_DarkEven), static_cast<double>(m_DarkOdd)};
    for (std::size_t j = 0; j < count; ++j) pixels[j] = static_cast<double>(rawPixels[j]) - levels[j & 1u];
  }
}

bool MeasurementData::DetectSaturation(uint16_t saturationLevel, const uint16_t* defectiveList) {
  const std::size_t n = m_ValueCount;
  const uint32_t threshold = uint32_t{saturationLevel} * ScanAverages();
  uint8_t* flags = m_SatFlags.data();

  switch (m_MeasConfig.m_SaturationDetection) {
    case 0:
      std::fill_n(flags, n, uint8_t{0});
      return false;

    case 1: {
      // Value indices of the defective pixels: a defective pixel is never reported saturated.
      std::size_t defective[kMaxDefectiveEntries];
      std::size_t defectiveCount = 0;
      const std::size_t first = m_MeasConfig.m_StartPixel;
      const std::size_t shift = m_DarkActive ? first : LeadingValues();
      for (int k = 0; defectiveList != nullptr && k < kMaxDefectiveEntries; ++k) {
        const std::size_t e = defectiveList[k];
        if (e >= first + m_RangeCount + 1) break;
        if (e >= first) defective[defectiveCount++] = e - first + shift;
      }
      for (std::size_t i = 0; i < n; ++i) {
        bool saturated = m_Raw[i] >= threshold;
        if (saturated) saturated = std::find(defective, defective + defectiveCount, i) == defective + defectiveCount;
        flags[i] = saturated ? 1 : 0;
      }
      return false;
    }

    case 2:
      if (m_MeasConfig.m_NrAverages != 1) return false;
      if (m_Sat2Pending) {
        CorrectTwoScanSaturation(saturationLevel);
        m_Sat2Pending = false;
        return false;
      }
      std::fill_n(flags, n, uint8_t{0});
      std::copy_n(m_Raw.begin(), n, m_Raw1.begin());
      std::copy_n(m_Work.begin(), n, m_Work1.begin());
      m_Sat2Pending = std::any_of(m_Raw.begin(), m_Raw.begin() + static_cast<std::ptrdiff_t>(n),
                                  [&](uint32_t v) { return v >= threshold; });
      return m_Sat2Pending;

    default:
      return false;
  }
}

// The held scan (1) was saturated somewhere; the current one (2) follows it. Saturated values of
// scan 1 and the unsaturated stretches between them are settled stretch by stretch.
void MeasurementData::CorrectTwoScanSaturation(uint16_t saturationLevel) {
  const int n = m_ValueCount;
  const uint32_t s = saturationLevel;
  const uint32_t* raw1 = m_Raw1.data();
  const uint32_t* raw2 = m_Raw.data();
  const double* work1 = m_Work1.data();
  double* work = m_Work.data();
  uint8_t* flags = m_SatFlags.data();

  if (std::none_of(raw1, raw1 + n, [&](uint32_t v) { return v == s; })) return;
  const bool longExposure = static_cast<double>(m_IntegrationTime) > kTwoScanMinIntegrationMs;

  int d = -1;  // start of the current stretch of scan-1 values below the level
  for (int j = 0; j < n; ++j) {
    const bool satJ = raw1[j] == s;
    if ((j == 0 && raw1[0] < s) || (j > 0 && raw1[j] < s && raw1[j - 1] == s)) d = j;
    if (satJ) {
      ++flags[j];
      work[j] = work1[j];
    }
    const bool entersRun = (j > 0 && satJ && raw1[j - 1] < s) || j == n - 1;
    if (!entersRun || d < 0) continue;

    const int lo = d > 0 ? d - 1 : 0;
    uint64_t a2 = 0, a1 = 0;  // 64-bit: long scans of 32-bit values overflow a u32 sum
    for (int k = lo; k <= j; ++k) {
      a2 += raw2[k];
      a1 += raw1[k];
    }
    if (longExposure && a2 > a1) {
      for (int k = d; k < j; ++k) {
        if (raw1[k] >= s) continue;
        ++flags[k];
        if (d > 0)
          work[k] = work1[d - 1];
        else if (satJ)
          work[k] = work1[j];
      }
    } else {
      for (int k = d; k < j; ++k)
        if (raw1[k] < s) work[k] = work1[k];
    }
    d = -1;
  }
}

void MeasurementData::InterpolateDefectivePixels(uint16_t pixelCount, const uint16_t* list) {
  if (list == nullptr) return;
  const int first = m_MeasConfig.m_StartPixel;
  const int last = m_MeasConfig.m_StopPixel;
  const int leading = static_cast<int>(LeadingValues());
  double* work = m_Work.data();
  const auto at = [&](int pixel) -> double& { return work[pixel - first + leading]; };

  int i = 0;
  while (i < kMaxDefectiveEntries && list[i] < pixelCount) {
    const int s = list[i];
    int e = s;
    for (++i; i < kMaxDefectiveEntries && list[i] < pixelCount && list[i] == e + 1; ++i) ++e;
    if (s > last || e < first) continue;

    if (s <= first && e >= last) {
      for (int k = first; k <= last; ++k) at(k) = 0.0;
    } else if (s <= first) {
      const double h = at(e + 1);
      for (int k = first; k <= e; ++k) at(k) = h;
    } else if (e >= last) {
      const double g = at(s - 1);
      for (int k = s; k <= last; ++k) at(k) = g;
    } else {
      const double g = at(s - 1);
      const double h = at(e + 1);
      for (int k = s; k <= e; ++k) at(k) = g + (k - s + 1) * (h - g) / (e - s + 2);
    }
  }
}

// A scan message that claims 0 averages would turn every value into infinity and flag every
// value as saturated: such a scan counts as one scan.
uint32_t MeasurementData::ScanAverages() const { return m_Averages == 0 ? 1u : m_Averages; }

void MeasurementData::ScaleIntoProcessed() {
  const uint32_t scale = m_AdcScale == 0 ? 1u : m_AdcScale;
  const double divisor = static_cast<double>(scale * ScanAverages());
  const std::size_t leading = LeadingValues();
  for (std::size_t i = 0; i < m_RangeCount; ++i) m_Processed[i] = m_Work[leading + i] / divisor;
  for (std::size_t i = 0; i < leading; ++i) m_Dark[i] = static_cast<double>(m_Raw[i]) / divisor;
}

void MeasurementData::CorrectEdgeDark(uint16_t pixelCount, uint8_t darkStart, uint8_t darkEnd, uint8_t darkEndMarker) {
  const int first = m_MeasConfig.m_StartPixel;
  const int last = m_MeasConfig.m_StopPixel;
  const int a = darkStart;
  const int b = darkEnd;
  const int type = m_DetectorType;
  if (a > 0 && !(first == 0 && last >= a)) return;
  if (b > 0 && !(last == int{pixelCount} - 1 && first < last - b && type != kNoEndDarkType)) return;

  const bool endBeforeLast = type == kEndBeforeLastType && darkEndMarker == kEdgeEndBeforeLast;
  const int endHigh = endBeforeLast ? last - kEndBeforeLastDistance : last;
  const int endLow = endHigh - b + 1;
  // The shifted end cells of a short range would lie before its first pixel.
  if (b > 0 && endLow < first) return;

  double* processed = m_Processed.data();
  double sum = 0.0;
  for (int j = 0; j < a; ++j) sum += processed[j];
  int count = a;
  if (b > 0) {
    for (int p = endLow; p <= endHigh; ++p) sum += processed[p - first];
    count += b;
  }
  if (!endBeforeLast && (type == 22 || type == 26)) sum /= 2.0;  // their black cells read twice

  const double level = sum / count;
  for (std::size_t j = 0; j < m_RangeCount; ++j) processed[j] -= level;
}

void MeasurementData::Smooth() {
  const int n = m_RangeCount;
  const int s = m_MeasConfig.m_SmoothPixels;
  if (n <= 4 || s == 0 || s >= n / 2 - 2) return;
  BoxcarSmooth(m_Processed.data(), static_cast<std::size_t>(n), static_cast<std::size_t>(s), m_BlockPrefix.data(),
               m_BlockSuffix.data());
}

void MeasurementData::CutRequestedRange() {
  const std::size_t count = std::size_t{m_ReqLast} - m_ReqFirst + 1;
  double* processed = m_Processed.data();
  std::copy_n(processed + m_ReqFirst, count, m_BlockPrefix.data());
  std::fill(processed + m_MeasConfig.m_StartPixel, processed + m_MeasConfig.m_StopPixel + 1, 0.0);
  std::copy_n(m_BlockPrefix.data(), count, processed);
  m_RangeCount = static_cast<uint16_t>(count);
}

// ---- Copy-outs ------------------------------------------------------------------------------

void MeasurementData::CopyProcessed(uint32_t* timeLabel, double* values) const {
  if (timeLabel != nullptr) *timeLabel = m_TimeLabel;
  if (values != nullptr) std::copy_n(m_Processed.begin(), m_RangeCount, values);
}

void MeasurementData::CopyRaw(uint32_t* timeLabel, uint16_t* averages, uint32_t* values) const {
  if (timeLabel != nullptr) *timeLabel = m_TimeLabel;
  if (averages != nullptr) *averages = m_Averages;
  if (values != nullptr) std::copy_n(m_Raw.begin(), DecodableValues(), values);
}

void MeasurementData::CopyRawCrc(uint32_t* timeLabel, uint16_t* averages, uint32_t* crc, uint16_t* count,
                                 uint32_t* values) const {
  CopyRaw(timeLabel, averages, values);
  if (crc != nullptr) *crc = m_Crc;
  if (count != nullptr) *count = m_ValueCount;
}

// The leading values of the prepared range, also after a range cut has shrunk m_RangeCount.
std::size_t MeasurementData::DarkValueCount() const {
  const int range = int{m_MeasConfig.m_StopPixel} - int{m_MeasConfig.m_StartPixel} + 1;
  const int leading = int{m_ValueCount} - range;
  return static_cast<std::size_t>(std::clamp(leading, 0, static_cast<int>(kMaxValues)));
}

void MeasurementData::CopyDark(double* values) const {
  if (values != nullptr) std::copy_n(m_Dark.begin(), DarkValueCount(), values);
}

void MeasurementData::CopySatFlags(uint8_t* flags) const {
  if (flags == nullptr) return;
  if (m_DarkActive) {
    if (m_ReqFirst > m_ReqLast || m_ReqLast >= kMaxValues) return;
    std::copy(m_SatFlags.begin() + m_ReqFirst, m_SatFlags.begin() + m_ReqLast + 1, flags);
    return;
  }
  const std::size_t leading = LeadingValues();
  const std::size_t count = std::min<std::size_t>(m_RangeCount, kMaxValues - leading);
  std::copy_n(m_SatFlags.begin() + static_cast<std::ptrdiff_t>(leading), count, flags);
}

// ---- Stray light ----------------------------------------------------------------------------

int32_t MeasurementData::StrayLightCorrection(float factor, const double* in, double* out) const {
  if (!m_StrayValid) return ERR_SL_CALIBRATION_NOT_AVAILABLE;
  if (!(factor >= 0.0f && factor <= 4.0f)) return ERR_SL_MFACTOR_OUT_OF_RANGE;
  if (in == nullptr || out == nullptr) return ERR_INVALID_PARAMETER;

  // The caller's arrays and the table hold one entry per detector pixel.
  const int pixels = std::min<int>(m_Config.m_Detector.m_NrPixels, static_cast<int>(kMaxValues));
  int32_t result = ERR_SUCCESS;
  if (m_StrayStart < 0 || m_StrayStart >= pixels) result = ERR_SL_STARTPIXEL_NOT_IN_RANGE;
  if (m_StrayEnd < 0 || m_StrayEnd >= pixels) result = ERR_SL_ENDPIXEL_NOT_IN_RANGE;
  if (result != ERR_SUCCESS) return result;
  if (m_StrayEnd <= m_StrayStart) {
    result = ERR_SL_STARTPIX_GT_ENDPIX;
    if (m_StrayEnd < m_StrayStart) return result;
  }

  double sum = 0.0;
  for (int i = m_StrayStart; i <= m_StrayEnd; ++i) sum += in[i];
  const double level = std::round(sum / (m_StrayEnd - m_StrayStart + 1));

  const float levelF = static_cast<float>(level);
  const int stop = std::min<int>(m_MeasConfig.m_StopPixel, pixels - 1);
  for (int i = m_MeasConfig.m_StartPixel; i <= stop; ++i) {
    const float straylight = levelF * StrayEntry(m_Config, static_cast<std::size_t>(i)) * factor;
    out[i] = in[i] - static_cast<double>(straylight);
  }
  return result;
}

}  // namespace quorix
