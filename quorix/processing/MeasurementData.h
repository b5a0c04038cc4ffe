#pragma once
// Everything one spectrometer's scans pass through inside the library: the raw part a transport
// decodes a data message into, the processed spectrum the exports copy out, the dark values,
// the saturation flags, the last store-to-RAM status event, and the corrections that carry over
// from one scan to the next.
//
// The record has no lock of its own: the owning device serialises decoding, processing and
// copying out with its own mutex.
//
// Transports fill the raw part directly:
//   m_ResultKind = kResultNothing first, then the kind of the decoded message;
//   scans: m_TimeLabel, m_Averages, m_Crc (when the message has one) and
//          DecodableValues() samples into m_Raw (widened to 32 bits);
//   end of a store-to-RAM run: m_StoreToRamCount; status event: m_DstrWords.
// They size their reads from m_ExpectedLength, m_Wide, m_Mode and m_CfgAverages, which
// PrepareRun sets. A transport never writes more than kMaxValues entries into m_Raw.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorix.h"

namespace quorix {

class MeasurementData {
 public:
  // Every per-scan array holds this many entries; one scan carries at most this many values,
  // its leading dark values included.
  static constexpr std::size_t kMaxValues = 4096;

  // m_ResultKind: what the last decoded message was.
  enum : int32_t {
    kResultScan = 0,
    kResultStoreToRamEnd = 1,
    kResultDstrStatus = 2,
    kResultNothing = 3,
  };

  // m_Mode: the measurement mode of the run.
  enum : int32_t {
    kModeNormal = 0,
    kModeStoreToRam = 1,
    kModeStatus = 2,
  };

  // Results of ProcessScan.
  enum : int32_t {
    kScanProcessed = 0,
    // The first scan of a two-scan saturation check was saturated and is held for the next one.
    kScanHeld = 1,
    // The scan does not fit the arrays or contradicts the prepared run; nothing was processed.
    kScanRefused = ERR_INVALID_PIXEL_RANGE,
  };

  // Copies the configuration (a null pointer counts as an all-zero one) and reads the stray-light
  // window from it.
  MeasurementData(uint8_t detectorType, const DeviceConfigType* cfg);
  MeasurementData(const MeasurementData&) = delete;
  MeasurementData& operator=(const MeasurementData&) = delete;

  // Resets the per-run state before every start. False (and no values per scan, so nothing is
  // ever decoded) when valueCount exceeds kMaxValues or config is null.
  bool PrepareRun(const MeasConfigType* config, uint16_t valueCount, uint16_t reqFirst, uint16_t reqLast, int32_t mode,
                  bool crc);
  // 1 with the high-resolution ADC, 4 without.
  void SetAdcScale(uint8_t scale);
  int32_t ResultKind() const { return m_ResultKind; }

  // Number of samples a transport may decode into m_Raw for the current run.
  std::size_t DecodableValues() const;

  // The whole correction of the scan in m_Raw; kScanProcessed, kScanHeld or kScanRefused.
  // defectiveList holds the configuration's 30 defective-pixel entries (may be null).
  int32_t ProcessScan(uint16_t saturationLevel, uint16_t pixelCount, const uint16_t* defectiveList, uint8_t darkStart,
                      uint8_t darkEnd, uint8_t darkEndMarker);

  // Copy-outs for the exports; each writes exactly the counts documented in its comment.
  // Time label and m_RangeCount processed values.
  void CopyProcessed(uint32_t* timeLabel, double* values) const;
  // Time label, averages and m_ValueCount raw values.
  void CopyRaw(uint32_t* timeLabel, uint16_t* averages, uint32_t* values) const;
  // As CopyRaw, plus the message's CRC word and the value count.
  void CopyRawCrc(uint32_t* timeLabel, uint16_t* averages, uint32_t* crc, uint16_t* count, uint32_t* values) const;
  // The leading dark values of the scan (DarkValueCount() of them).
  void CopyDark(double* values) const;
  std::size_t DarkValueCount() const;
  // One flag per pixel of the measured range (m_RangeCount bytes).
  void CopySatFlags(uint8_t* flags) const;

  // Stray-light suppression on the caller's arrays, indexed by detector pixel: 0, or one of
  // ERR_SL_CALIBRATION_NOT_AVAILABLE .. ERR_SL_MFACTOR_OUT_OF_RANGE.
  int32_t StrayLightCorrection(float factor, const double* in, double* out) const;

  // ---- Raw part: filled by the transports --------------------------------------------------
  bool m_Wide = false;            // 32-bit samples (else 16-bit)
  uint16_t m_ValueCount = 0;      // values per scan: leading dark values + measured pixels
  uint16_t m_Averages = 1;        // averages of the last scan
  uint16_t m_CfgAverages = 0;     // low 16 bits of the configured averages
  uint16_t m_ExpectedLength = 0;  // expected payload length of a scan message
  uint16_t m_ReqFirst = 0;        // pixel range the caller asked for
  uint16_t m_ReqLast = 0;
  std::vector<uint32_t> m_Raw;  // kMaxValues entries, message order
  uint32_t m_TimeLabel = 0;
  int32_t m_StoreToRamCount = 0;          // configured store-to-RAM scans; stored scans at the run's end
  float m_IntegrationTime = 0.0f;         // ms
  std::array<uint32_t, 3> m_DstrWords{};  // last store-to-RAM status event; [2] = flags
  uint32_t m_Crc = 0;                     // CRC word of the last scan message
  int32_t m_Mode = kModeNormal;
  int32_t m_ResultKind = kResultNothing;
  uint64_t m_Run = 0;  // the run the message arrived in (protocol/BoardChannel.h)

  // ---- Processed part -----------------------------------------------------------------------
  bool m_DataAvailable = false;
  uint16_t m_RangeCount = 0;  // pixel values in m_Processed
  uint8_t m_DetectorType = 0;
  std::vector<double> m_Processed;  // kMaxValues; index 0 = first pixel of the range
  std::vector<double> m_Dark;       // kMaxValues; the leading dark values, scaled
  std::vector<uint8_t> m_SatFlags;  // kMaxValues; index = value index in the message

  // ---- Corrections carried from scan to scan ------------------------------------------------
  std::vector<uint32_t> m_Raw1;  // raw values of the held first scan of a two-scan check
  std::vector<double> m_Work;    // values of the scan during processing (value index)
  std::vector<double> m_Work1;   // m_Work of the held first scan
  bool m_Sat2Pending = false;
  bool m_DarkActive = false;  // edge dark correction runs for this scan
  uint32_t m_DarkEven = 0;    // running built-in dark levels
  uint32_t m_DarkOdd = 0;
  uint8_t m_AdcScale = 4;
  DeviceConfigType m_Config{};
  bool m_StrayValid = false;
  int32_t m_StrayStart = 0;
  int32_t m_StrayEnd = 0;
  MeasConfigType m_MeasConfig{};

 private:
  bool ScanFitsRun() const;
  void ConvertWithBuiltInDark();
  bool DetectSaturation(uint16_t saturationLevel, const uint16_t* defectiveList);
  void CorrectTwoScanSaturation(uint16_t saturationLevel);
  void InterpolateDefectivePixels(uint16_t pixelCount, const uint16_t* defectiveList);
  void ScaleIntoProcessed();
  void CorrectEdgeDark(uint16_t pixelCount, uint8_t darkStart, uint8_t darkEnd, uint8_t darkEndMarker);
  void Smooth();
  void CutRequestedRange();
  std::size_t LeadingValues() const;
  uint32_t ScanAverages() const;

  // Scratch of the smoothing, allocated once with the arrays.
  std::vector<double> m_BlockPrefix;
  std::vector<double> m_BlockSuffix;
};

}  // namespace quorix
