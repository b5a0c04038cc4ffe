#pragma once
// The common base of everything that delivers spectra (library spectrometer, multiplexer channel,
// simulated spectrometer): the measurement configuration in its copies, the device configuration, the
// last result and the spectrum record handed on, wavelength calibrations, dark and reference with their
// states, the synchronisation role, merge and drift settings, automatic saving, and the interruption
// protocol that lets an operation talk to the device between two results.
//
// GUI thread only. Of the three measurement configurations, the active one (m_ActiveConfig) is used for
// the next start, the used one is the copy in the measurement data (m_MeasData.MeasConfig) and the
// working one is the device configuration's own (m_DeviceConfig->m_MeasConfig).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "SharedSource/DateTimeValue.h"
#include "SharedSource/ReflectanceStandard.h"
#include "devices/DeviceBase.h"
#include "SharedSource/records/SpectrumRecords.h"
#include "SharedSource/TextHelpers.h"

namespace lumetra8 {

// One stored wavelength calibration.
struct TSaveWavelength {
  std::string Name;
  std::array<float, 5> Fit{};  // fit0 .. fit4
};

// Scan modes of a start.
inline constexpr int32_t kScanModeSingle = 1;
inline constexpr int32_t kScanModeContinuous = -2;
inline constexpr int32_t kScanModeStoreToRam = -3;
inline constexpr int32_t kScanModeLibs = -4;
inline constexpr int32_t kScanModeDynamicStoreToRam = -5;

// Values of OnParametersChanged.
inline constexpr int32_t kParamsGeneral = 0;
inline constexpr int32_t kParamsLineColor = 1;
inline constexpr int32_t kParamsMeasurement = 2;
inline constexpr int32_t kParamsFriendlyName = 8;

// Flags of OnDeviceStatus.
inline constexpr int32_t kStatusWaitingForTrigger = 0x10000;
inline constexpr int32_t kStatusStoreToRamRunning = 0x20000;
// Left out of the run (1) because the library kept refusing its scan, or asked again (0).
inline constexpr int32_t kStatusLeftOutOfRun = 0x80000;  // 0x40000 is the manager's automatic-save count

// Error code of an interruption that waited in vain for the outstanding result; the device was stopped.
inline constexpr int32_t kErrorInterruptTimedOut = -41;

// Dark states.
inline constexpr uint8_t kDarkNone = 0;
inline constexpr uint8_t kDarkLoaded = 1;  // loaded from file, or no longer matching the settings
inline constexpr uint8_t kDarkSaved = 2;   // saved with the current settings
inline constexpr uint8_t kDarkPending = 3;
// Reference states.
inline constexpr uint8_t kReferenceNone = 0;
inline constexpr uint8_t kReferenceLoaded = 1;
inline constexpr uint8_t kReferenceStrayLight = 2;
inline constexpr uint8_t kReferenceMeasured = 3;

// How many stored wavelength calibrations a settings file may announce; more is a damaged file.
inline constexpr int32_t kMaxCalibrationSets = 100;

class TScopeDeviceBase : public TDeviceBase {
 public:
  TScopeDeviceBase(const OspIdentityType& identity, DeviceKind kind);
  ~TScopeDeviceBase() override;

  // --- Fields, in the order of the device's record -------------------------------------------
  std::vector<TSaveWavelength> m_CalibrationSets;  // 5 at construction
  int32_t m_ScansToMeasure = 0;
  int32_t m_ScanMode = 0;      // of the current start (kScanMode...)
  uint8_t DeviceLinkMode = 0;  // 0 standalone, 1 master, 2 slave
  int32_t m_AutoSaveCount = 0;
  uint16_t m_SavedSmoothing = 0;
  int32_t m_AutoConfigureIteration = 0;
  float m_AutoConfigurePeak = 0;
  bool m_AutoConfiguring = false;
  // What an auto-configure began with: one stopped before it settles gives it back.
  float m_AutoConfigureFromTime = 0;
  uint32_t m_AutoConfigureFromAverages = 1;
  int32_t m_ScansReceived = 0;
  int32_t m_ScansRequested = 0;
  int32_t ScansPerTrigger = 1;
  int32_t XeDevice = 0;
  int32_t FlashesPerScan = 0;
  float FrequencyLimit = 100;  // Hz
  uint8_t m_DarkState = kDarkNone;
  uint8_t m_DarkStateBeforeSave = kDarkNone;
  uint8_t m_ReferenceState = kReferenceNone;
  TDateTime m_StartTime = 0;  // local time of the last start
  MeasConfigType m_ActiveConfig{};
  StrayLightSettings m_StrayLight{};
  NonLinearitySettings m_NonLinearity{};
  StoreToRamArrayType m_MeasData;  // the last result and everything that goes with it
  DstrStatusType m_DstrStatus{};
  int32_t m_DarkCountdown = 0;
  int32_t m_ReferenceCountdown = 0;
  std::unique_ptr<DeviceConfigType> m_DeviceConfig;        // never null
  std::unique_ptr<DeviceConfigType> m_DeviceConfigAsRead;  // never null
  float m_MinIntegrationTime = 20;
  float m_MaxIntegrationTime = 60000;
  bool m_InterruptRequested = false;
  bool m_RestartAfterInterrupt = false;
  // Interruptions of this device waiting for its result, the outer ones below the inner on the stack.
  int32_t m_InterruptWaits = 0;
  // Works of BetweenScans waiting for their turn, oldest first; each lives in its caller's frame, below on
  // the stack of whoever carries it out.
  struct TPendingWork {
    uint64_t Ticket;
    const std::function<void()>* Work;
  };
  std::vector<TPendingWork> m_PendingWork;
  uint64_t m_LastWorkTicket = 0;
  int32_t m_WorksRunning = 0;
  // The level of waits and event loops (TNestedWait::Level) at which the innermost running work began: a
  // call of BetweenScans at that level is the work's own, a deeper one came with the events the work let
  // through, in a wait of its own or in the loop of a box or dialog it shows.
  int32_t m_WorkLevel = 0;
  bool m_MeasurementDone = true;
  // The device manager left it out of this run (its scan kept being refused); the next run asks it again.
  bool m_LeftOutOfRun = false;
  // The last round's validation took a scan read from the spectrometer in that round; false after a read that
  // failed, whose row holds the previous, already handed-on scan, and for a device not started in the round.
  bool m_ResultIsNew = true;
  bool ExternalTrigger = false;
  uint8_t ExternalTriggerType = 0;  // 0 edge, 1 level
  bool ShutTriggerOnSaveDark = false;
  bool ShutExceptWhenMeasuring = false;
  uint8_t m_AutoSaveState = 0;   // 0 idle, 1 waiting for the first save, 2 saving
  int32_t m_FirstSaveDelay = 0;  // ms
  int32_t m_SaveInterval = 0;    // ms
  int32_t m_ResultsSaved = 0;
  std::unique_ptr<StoreToRamArrayType> m_StoreToRamFile;  // collects a ".STR8" file, or none
  // Clock milliseconds of the first start after SetAutoSaveCount; the save schedule counts from it.
  // Negative until that start.
  int64_t m_AutoSaveStartTick = -1;
  // A failed automatic save is told to the user once per series; later ones would only repeat it.
  bool m_AutoSaveFailureReported = false;
  std::string m_WhiteReflectanceFile;
  std::string m_DarkReflectanceFile;
  uint32_t LineColor = 0;
  std::string m_BoardCode;      // "0667".."0670", empty for devices without a board
  PlugSpectrumType m_Spectrum;  // the result handed on
  int32_t m_DeviceIndex = 0;
  int64_t m_StartTick = 0;  // clock milliseconds of the last start
  std::string DriftSourceIdentity;
  std::string MergeGroupName;
  bool MergeEnabled = false;
  std::string MasterIdentity;
  bool m_IsMaster = false;

  TNotifyList OnDataReady;
  TValueList OnParametersChanged;  // kParams...
  TNotifyList OnDarkChanged;
  TNotifyList OnReferenceChanged;
  TNotifyList OnAutoConfigureChanged;
  TValueList OnStoreProgress;  // results still to save
  TStatusList OnDeviceStatus;  // (device, kStatus... flag, 1 on / 0 off)

  // --- Virtual operations ----------------------------------------------------------------------
  virtual void RestoreDefaults();
  virtual float GetIntegrationTime();
  virtual void SetIntegrationTime(float ms);
  virtual bool GetDynamicDark();
  virtual void SetDynamicDark(bool on);
  virtual uint32_t GetAverages();
  virtual void SetAverages(uint32_t n);
  virtual uint16_t GetSmoothingPixels();
  virtual void SetSmoothingPixels(uint16_t n);
  virtual bool IsMeasurementComplete();
  // Copies the configuration into the active and the used configuration. False, and nothing taken, when
  // its last pixel lies before its first or beyond the 4096-pixel blocks.
  virtual bool SetMeasConfig(const MeasConfigType& config);
  virtual void SetStrayLightSettings(const StrayLightSettings& settings);
  virtual NonLinearitySettings GetNonLinearityOptions();
  virtual void SetNonLinearityOptions(int32_t packed);
  virtual void SetDeviceConfig(const DeviceConfigType& config);
  virtual void SaveDark(int32_t position);
  // A dark asked and not yet taken is given up: the state goes back to what it was before the ask.
  virtual void CancelDark();
  // Saves of a multiplexed channel armed for the run that has ended and not taken in it are given up; true when
  // there were any.
  virtual bool GiveUpSaves() { return false; }
  virtual void SaveReference(int32_t position);
  virtual void LoadDark();
  virtual void LoadReference();
  virtual bool AutoConfigureStep();
  virtual bool CheckDarkState();
  virtual void SetShutterIfAvailable(bool open);
  virtual void ShowSettingsDialog();
  virtual int32_t GetCycleTime();  // ms
  virtual void ApplyChannelConfig(int32_t position);
  virtual void ResetScanCounters();
  virtual int32_t StartMeasurement(int32_t scanMode, int32_t nrOfScans);
  virtual void ValidateScopeData(int32_t position);
  virtual bool StartAutoConfigure(int32_t position);
  virtual void StopAutoConfigure();
  // The integration time and averages as an auto-configure sets them: stopped, there is no scan to wait for.
  virtual void SetTunedSetting(float ms, uint32_t averages);
  virtual void SetAsStandalone();
  virtual void SetAsMaster();
  virtual void SetAsSlave(const std::string& masterSerial);

  void StopMeasurement() override;
  void SaveSettingsToXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  void LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node) override;

  // --- Interruption protocol ---------------------------------------------------------------------
  // Waits (processing the GUI thread's events) for an outstanding result; true when one was outstanding
  // and arrived. The wait is bounded by 2 x GetCycleTime + 5 s on the clock: then the device is
  // stopped, OnError(kErrorInterruptTimedOut, "InterruptMeasurement") raised and the answer is false
  // (no restart). Once the end is asked for (TNestedWait::EndAsked) the device is stopped at once
  // instead, without the error. A nested wait: a device removed meanwhile answers false at once, and its
  // caller must not go on with it. One entered during another's wait of this device waits with it and answers
  // false: the outer one restarts.
  bool InterruptMeasurement();
  void ContinueMeasurement(bool wasInterrupted);
  // Interrupts measuring, carries out `work` between two scans and continues. The device gets the works in
  // the order they were asked for: a call made inside another's wait of this device (a second click, the
  // next switch request) or among the events a running work lets through carries out the works asked for
  // before it first, and the earlier caller then finds its work done. Only a running work's own calls (a
  // change made of several) are carried out at once. False, with the work not done, when the device was
  // removed meanwhile; the works still waiting then are never carried out.
  bool BetweenScans(const std::function<void()>& work);
  // The device manager's restart of measuring, called by ContinueMeasurement (null: none installed).
  static void SetRestartMeasuringHook(std::function<void(TScopeDeviceBase&)> hook);

  // --- Plain operations -----------------------------------------------------------------------
  std::string GetFriendlyName() const;
  void SetFriendlyName(const std::string& name);
  void SetLineColor(uint32_t color);
  void NotifyParametersChanged();
  void SetColorTemperature(float kelvin);
  float GetColorTemperature() const;
  void SetCustomReflectance(uint8_t mode);
  uint8_t GetCustomReflectance() const;
  void SetSampleDiameter(uint32_t micrometres);
  uint32_t GetSampleDiameter() const;
  void SetIntensityCalibration(uint32_t diameter, uint16_t smoothingPixels, std::span<const float> factors,
                               float integrationTime);
  std::string GetCalibrationName(int32_t set) const;
  void SetCalibrationName(int32_t set, const std::string& name);
  float GetCalibrationCoefficient(int32_t set, int32_t index) const;
  void SetCalibrationCoefficient(int32_t set, int32_t index, float value);
  void SelectCalibration(int32_t set);
  void SetExternalTrigger(bool on);
  void SetExternalTriggerType(uint8_t type);
  void EndAutoConfigureIfDone();

  // --- Dark, reference, validation and saving -----------------------------------------------
  void SaveDarkData(int32_t position);
  void SetAutoSaveCount(int32_t count);
  // Refused when the file cannot be read as a standard: the standard and its file name stay as they were.
  TStandardFileResult SetWhiteReflectanceFile(const std::string& name);
  TStandardFileResult SetDarkReflectanceFile(const std::string& name);
  TStandardFileResult LoadWhiteReflectanceFile();
  TStandardFileResult LoadDarkReflectanceFile();
  // Write the table as 471 lines "%d   %7.5f" (C locale, "\r\n"); false on an I/O error.
  bool SaveWhiteReflectanceFile(const std::string& name);
  bool SaveDarkReflectanceFile(const std::string& name);

  // True when the configuration's pixel range lies inside the 4096-pixel blocks, first pixel first. A
  // configuration read from a file or a device that fails this is not taken.
  static bool MeasConfigRangeFits(const MeasConfigType& config);

  uint8_t DarkState() const { return m_DarkState; }
  uint8_t ReferenceState() const { return m_ReferenceState; }
  // Pixels the per-pixel loops cover: the device configuration's pixel count, at most 4096.
  int32_t PixelLimit() const;

 protected:
  void SetDarkState(uint8_t state);
  void SetReferenceState(uint8_t state);
  // Dark 2 -> 1 and reference 3 -> 2 or 1, after a change that makes them stale.
  void DemoteDarkAndReference();
  // One step of the automatic saving after a validated result.
  void AutoSaveStep();
  // Writes out a pending store-to-RAM file record and frees it; the number of its scans that could not
  // be written (0 when it was, or when none was pending).
  uint32_t FlushStoreToRamFile();
  // The end of a store-to-RAM series: its file written, and the scans it could not hold taken off the
  // count of saved results; returns their number.
  uint32_t EndStoreToRamSeries();
  void AutoSaveFailed(const std::string& text);
  void RecomputeWavelengths();
  // The highest value of pixels first..last in the newest scan handed on; -999 before any scan.
  double NewestScanPeak(int32_t first, int32_t last) const;
  // Carries out the waiting works, oldest first, up to `ticket`; true when that one was carried out (here
  // or by an earlier call). A device removed meanwhile ends its queue: the rest is not carried out.
  bool CarryOutWorksUpTo(uint64_t ticket);
  bool StrayLightActive() const { return m_StrayLight.SLSAvailable != 0 && m_StrayLight.SLSEnabled != 0; }
};

}  // namespace lumetra8
