#pragma once
// The global options record and the small record types shared across the program.
// In memory these are ordinary C++ types whose member initialisers are the defaults; the two blocks
// that reach settings files as Base64 (`AutoNameOptions`, `LibsOptions`) have explicit serialisers
// that produce their exact packed little-endian bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumetra8 {

// How an automatic file name is composed (27 bytes in files).
struct TFileNameOptions {
  static constexpr std::size_t kSize = 27;
  static constexpr std::size_t kFixedTextLength = 11;

  bool UseName = false;
  bool UseCaption = false;
  bool UseFixedText = false;
  std::array<char16_t, kFixedTextLength> FixedText{};  // zero-padded, no terminator when full
  bool AddDate = false;
  bool AddTime = false;

  // The fixed text as UTF-8 (up to its first zero) and set from UTF-8 (cut to 11 UTF-16 units).
  std::string FixedTextUtf8() const;
  void SetFixedText(const std::string& utf8);

  std::array<std::byte, kSize> ToBytes() const;
  // Nothing when fewer than 27 bytes are given; extra bytes are ignored.
  static std::optional<TFileNameOptions> FromBytes(std::span<const std::byte> bytes);
  bool operator==(const TFileNameOptions&) const = default;
};

// Laser-induced breakdown measurement settings (37 bytes in files).
struct TLibsOptions {
  static constexpr std::size_t kSize = 37;

  bool Enabled = false;
  uint8_t Mode = 0;         // 0 spectrometer triggers laser, 1 laser triggers spectrometer, 2 pre-scan, 255 none
  int32_t Interval = 1000;  // ms between measurements
  int32_t NrMeasurements = 1;
  int32_t NrAverages = 1;
  uint8_t ExtTrigger = 0;  // 0 off, 1 first, 2 all
  bool AutoSave = false;
  bool VariableIntegration = false;
  float FirstDelay = 2.0f;       // us
  float LastDelay = 2.0f;        // us
  float LaserWidth = 15.0f;      // us
  float LaserDelay = 100.0f;     // us
  float PreScanDelay = 5000.0f;  // us

  std::array<std::byte, kSize> ToBytes() const;
  static std::optional<TLibsOptions> FromBytes(std::span<const std::byte> bytes);
  bool operator==(const TLibsOptions&) const = default;
};

// One measurement delay step.
struct TDelayStep {
  int32_t Delay = 0;             // ms
  float IntegrationTime = 0.0f;  // ms
  int32_t NrMeasurements = 0;
  bool operator==(const TDelayStep&) const = default;
};

// The program's global options. The defaults below are those the options dialog's defaults routine
// sets; the fields it keeps (marked "kept") start zero or empty.
struct OptionsRecordType {
  static constexpr int kMaxDelaySteps = 256;

  bool AutoIncrementFilename = false;
  TFileNameOptions AutoNameOptions;  // kept
  bool SuppressSaveComments = false;
  bool SuppressAsciiHeader = false;
  bool SaveASCIIEquidist = false;
  float StartWavEqui = 0.0f;
  float StopWavEqui = 0.0f;
  float IntervalEqui = 1.0f;
  bool SaveJCAMPDXEquidist = false;
  bool SaveGRAMSSPCEquidist = false;
  bool SaveAsFastAsPossible = false;
  float SaveDelayBeforeFirst = 0.0f;  // s
  float SaveDelayBetween = 0.0f;      // s
  int32_t NumberOfScansToSave = 1;
  bool SaveScansAsSTR = false;
  bool CalculateIntegrals = false;  // not stored
  bool UseNonLinearityCorrection = false;
  bool DisableScreenSaver = true;
  bool DisablePowerManagement = false;
  bool ShutTriggerOnSaveDark = false;
  TLibsOptions LibsOptions;
  bool CommentPerSavedSpectra = true;
  std::string SavePeriodicallyFolder;  // kept; with a trailing separator
  bool SavePSubFolder = false;         // kept
  int32_t CommInterfaceOption = 0;     // 0 USB, 1 Ethernet and USB
  bool SingleScanTrigger = false;
  int32_t WavelengthNrDecimals = 3;
  int32_t MeasurementNrDecimals = 3;
  bool RemoveXmlFilesOnExit = false;  // not stored here
  bool SaveLogInfo = false;
  bool DeleteOldLogs = false;  // kept
  int32_t AutoConfIntTime = 500;
  bool DelaysEnabled = false;                           // kept
  std::array<TDelayStep, kMaxDelaySteps> DelaySteps{};  // kept
  int32_t DelaysNrSteps = 0;                            // kept; entries 0 .. DelaysNrSteps-1 are in use
  bool DelaysUseLoops = false;                          // kept
  bool DelaysInfiniteLoops = false;                     // kept
  bool DelaysIncludeIntegrationTime = false;            // kept
  int32_t DelaysNrLoops = 0;                            // kept
};

// The record's 3,211-byte packed image, as applications receive it with device parameter kind 4.
// Bytes 102..105 stand where the program held a reference to the folder text: an address means
// nothing to another module, so the image carries zero there and the folder does not travel.
inline constexpr std::size_t kOptionsRecordImageSize = 3211;
std::array<std::byte, kOptionsRecordImageSize> OptionsRecordToImage(const OptionsRecordType& options);
// Reads every field but the folder, which `options` keeps; the step count is limited to the table.
// False (options untouched) when fewer than 3,211 bytes are given.
bool OptionsRecordFromImage(std::span<const std::byte> image, OptionsRecordType& options);

// Sets every field that has a default and keeps the others (folder, log deletion, delay steps, ...).
void SetOptionDefaults(OptionsRecordType& options);

// A stored step count limited to the step table, so a hand-edited file cannot make a loader write
// past it.
int32_t ClampDelayNrSteps(int64_t stored);

// The key below the options prefix and its settings-file text forms are owned by the options dialog;
// the step keys are "Options\MeasurementDelays\Steps\<n>\delay" and so on, n counted from 1.

// The integration-time display table: a time t in ms is shown as t * Factor with Decimals decimals
// and the unit text.
struct TIntTimeSwitchOver {
  float Low;
  float High;
  uint8_t Decimals;
  float Factor;
  const char* UnitText;
};
extern const std::array<TIntTimeSwitchOver, 3> IntTimeSwitchOver;

// The first row whose Low <= t <= High; row 2 when none matches (gaps between rows included).
int IntTimeRangeIndex(float milliseconds);
std::string IntTimeRangeUnit(int row);
float IntTimeRangeFactor(int row);
int IntTimeRangeDecimals(int row);

// A device's merge group and whether merging is on.
struct TMergeInfo {
  std::string GroupName;
  bool Enabled = false;
};

// Why a digital output is busy, indexed by the output's position in the shutter output selection.
extern const std::array<const char*, 5> DigitalOutputBusyReasons;

}  // namespace lumetra8
