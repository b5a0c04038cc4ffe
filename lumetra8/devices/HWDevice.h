#pragma once
// A real spectrometer driven through the device library (quorix): activation over USB or Ethernet, the
// spectrometer's configuration block and its backups, the device's settings, measuring with the
// corrections the program applies on top of the library (irradiance factors, stray light,
// non-linearity, ADC scaling), detector modes, digital and analog I/O, PWM, temperatures and the
// synchronisation roles.
//
// Threads and locks: everything runs on the GUI thread. The library's threads only post to the device's
// hidden window (WM_MEAS_READY, WM_CONN_STATUS, WM_DSTR_CHANGED), whose messages WndMethod handles on
// the GUI thread. m_Lock serialises every library call sequence with the handling of a result; it is
// re-entrant because sequences nest (a result's corrections read the temperatures). It comes after the
// device manager's lock: errors, status and messages raised inside it are told once it is let go
// (TDeviceLock), and neither the interruption protocol nor any other pumping of the GUI thread's events
// runs inside it.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "devices/DeviceLock.h"
#include "devices/HWDeviceRules.h"
#include "devices/ScopeDeviceBase.h"

namespace lumetra8 {

class TSensorInformation;

class THWDevice : public TScopeDeviceBase {
 public:
  explicit THWDevice(const OspIdentityType& identity);
  // Releases a spectrometer it still holds (stop, deactivate) without raising events: the library
  // would otherwise keep it in use until the program ends.
  ~THWDevice() override;

  // --- Fields beyond the base ----------------------------------------------------------------
  int32_t SenseMode = 0;
  bool PreScan = true;
  uint8_t DutyCycle = 100;                 // PWM output, %
  uint32_t Frequency = 500;                // PWM output, Hz
  std::array<uint8_t, 3> DigitalInOpts{};  // save spectrum, save reference, save dark
  std::array<uint8_t, 2> DriftOpts{};
  uint16_t StoreToRamSize = 1;  // 1..65535
  // The network was searched just before the next activation (the device manager's list update): the
  // activation of an Ethernet board then connects at once instead of searching for seconds again.
  // Taken back by that activation.
  bool NetworkSearched = false;
  TValueList OnDigitalInputCheck;  // value: device id

  // --- TDeviceBase ------------------------------------------------------------------------------
  void WndMethod(TMessage& message) override;
  void SaveSettingsToXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  void LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  void Activate() override;
  void Deactivate() override;
  void StopMeasurement() override;
  // The code of the last activation that failed (the library's, else ERR_DEVICE_WILL_NOT_ACTIVATE) and
  // the function that failed; 0 once an activation succeeded or none was tried.
  int32_t ActivationFailure() const { return m_ActivationFailure; }
  const char* ActivationFunction() const { return m_ActivationFunction; }
  // Whether the device's configuration was ever read from the spectrometer: until then it is all zero
  // and neither compared with nor written over the stored settings.
  bool ConfigurationRead() const { return m_ConfigRead; }
  // Stops and deactivates the spectrometer in the library, without events: removal and destruction.
  void ReleaseHardware() override;

  // --- TScopeDeviceBase -------------------------------------------------------------------------
  void RestoreDefaults() override;
  float GetIntegrationTime() override;
  void SetIntegrationTime(float ms) override;
  uint32_t GetAverages() override;
  void SetAverages(uint32_t n) override;
  uint16_t GetSmoothingPixels() override;
  void SetSmoothingPixels(uint16_t n) override;
  bool IsMeasurementComplete() override;
  bool SetMeasConfig(const MeasConfigType& config) override;
  void SetStrayLightSettings(const StrayLightSettings& settings) override;
  NonLinearitySettings GetNonLinearityOptions() override;
  void SetNonLinearityOptions(int32_t packed) override;
  void SetDeviceConfig(const DeviceConfigType& config) override;
  void SaveDark(int32_t position) override;
  bool AutoConfigureStep() override;
  bool CheckDarkState() override;
  void SetShutterIfAvailable(bool open) override;
  void ShowSettingsDialog() override;
  int32_t GetCycleTime() override;
  int32_t StartMeasurement(int32_t scanMode, int32_t nrOfScans) override;
  void ValidateScopeData(int32_t position) override;
  bool StartAutoConfigure(int32_t position) override;
  void StopAutoConfigure() override;
  void SetTunedSetting(float ms, uint32_t averages) override;
  void CancelDark() override;
  void SetAsStandalone() override;
  void SetAsMaster() override;
  void SetAsSlave(const std::string& masterSerial) override;

  // --- Configuration ----------------------------------------------------------------------------
  void ReadDeviceConfig();
  // The board's factory settings, then the device's stored entry removed and the settings and name
  // taken from the board. False, with nothing stored changed, when the board did not confirm (it is
  // inactive, gone, or a call failed: the library's error is raised).
  bool RestoreFactorySettings();
  void ReadWavelengthCalibration();
  void StoreWavelengthCalibration(const std::array<double, 5>& coefficients);
  // Working coefficients, every pixel's wavelength and the block's fit0..fit4.
  void SetWavelengthCoefficients(const std::array<double, 5>& coefficients);
  bool ReadIntensityCalibration();
  // False when the trigger wait refused it or a library call failed (also reported through OnError).
  bool StoreIntensityCalibration(uint8_t type, uint32_t diameter, std::span<const double> factors,
                                 uint16_t smoothingPixels, float integrationTime);
  void SetTecSetpoint(float celsius);
  void ApplySettings(bool useDefaultFile);
  void ComputeWhiteReflectance();
  void ComputeDarkReflectance();

  std::string GetSensorName();
  // Supports dynamic dark, and dynamic dark fixed by the detector.
  std::array<bool, 2> HasDynamicDark();
  bool HasPrescan();
  int32_t SensitivityControl();
  float MinTecSetpoint();
  bool LibsControlsLaser();
  bool LibsFollowsLaser();
  bool LibsFollowsPrescan();

  // --- Detector modes, I/O, synchronisation --------------------------------------------------------
  void SetPrescanMode(bool on);
  void SetSensitivityMode(int32_t mode);
  void UseHighResAdc();
  int32_t SetSyncMode(bool on);
  void SetDigitalOut(uint8_t port, bool on);
  void SetAnalogOut(uint8_t port, float volts);
  bool GetDigitalIn(uint8_t input);
  void ApplyPwm();
  void SendDigitalOut(uint8_t port, bool on);
  float GetAnalogIn(uint8_t channel);
  void SetPwmDutyCycle(uint32_t percent);
  void SetPwmFrequency(uint32_t hz);
  // Scans of a store-to-RAM run, 1..65535; other values are not taken (false).
  bool SetStoreToRamSize(int32_t scans);
  bool IsOutputShared(int32_t choice);
  float GetDetectorTemperature();
  float GetBoardTemperature();

  // --- LIBS accumulation and the manager's first record ------------------------------------------
  void AppendLibsScan(int32_t row, int32_t count);
  void AverageLibsScans(int32_t rows, int32_t count);
  void InitSpectrumRecord();

  // --- State for the program and tests ------------------------------------------------------------
  int32_t Handle() const { return m_Handle; }
  uint8_t DeviceType() const { return m_DeviceType; }
  uint8_t DetectorType() const { return m_DeviceConfig->m_Detector.m_SensorType; }
  const TVersionBytes& HardwareVersion() const { return m_Hardware; }
  const TVersionBytes& FirmwareVersion() const { return m_Firmware; }
  const TVersionBytes& FpgaVersion() const { return m_Fpga; }
  const TVersionBytes& UsbControllerVersion() const { return m_UsbController; }
  int32_t AdcMultiplier() const { return m_AdcMultiplier; }
  bool IsSyncMaster() const { return m_SyncMaster; }
  bool Measuring() const { return m_Measuring; }
  // The Ethernet link dropped while the spectrometer was active and has not come back, or a
  // communication failure deactivated it: the device manager lets it go at the next list update and
  // takes it anew when the library finds it again, as a board plugged in again.
  bool ConnectionLost() const { return m_ConnectionLost; }
  void SetConnectionLost() { m_ConnectionLost = true; }
  bool CalibrationPresent() const { return m_CalibrationPresent; }
  int32_t LastResult() const { return m_LastResult; }
  // A library call that refused or failed a start: its code (0: none) and the export's name.
  struct TRefusal {
    int32_t Code = 0;
    const char* Function = "";
  };
  // How the last start ended: code 0 when the scan was asked for, else the call that failed it.
  TRefusal StartRefusal() const { return m_StartRefusal; }
  // One line on the device's measuring: counters, stop fences outstanding and what the library refused.
  std::string MeasuringState();

 private:
  static constexpr int32_t kNoHandle = INVALID_DEVICE_HANDLE;

  MeasConfigType& Working() { return m_DeviceConfig->m_MeasConfig; }
  TSensorInformation& Sensor();
  std::string LogPrefix() const;
  void Log(const std::string& text) const;
  // Records a library result; a failure is reported through OnError with the export's name.
  bool Check(int32_t result, const char* exportName);
  // OnError, once the device lock is let go when it is held.
  void TellError(int32_t code, std::string text);

  // The interruption protocol: false (nothing done) while the device waits for an external trigger.
  bool WaitingForTrigger();
  template <typename F>
  bool Guarded(F&& work);

  // Activation steps.
  // `searched`: the network was searched just before this activation.
  int32_t OpenDevice(bool searched);
  void ReadVersions();
  void ReadDeviceType();
  void LoadDeviceSettings();
  float ShortestIntegrationTime();
  bool GetParameterWithRetry(DeviceConfigType& block);
  // OSP_GetParameter, once more on -9 (buffer size); the library's result, nothing raised.
  int32_t ReadParameter(DeviceConfigType& block);
  void ReadDeviceConfigUnguarded();
  // Takes a block read from the board as the working and the as-read block (device lock held).
  void TakeDeviceConfigLocked(const DeviceConfigType& block);
  // The read of the activation: tried twice; the library's result of the last try.
  int32_t ReadDeviceConfigAtActivation();
  // Lets the board go again after an activation that cannot go on.
  void AbandonActivation(int32_t code, const char* function);
  void WriteBackups();
  void TakeWavelengthCoefficients(const float (&fit)[5]);
  void CheckStoredWavelengthCalibration();
  void ApplyDefaultReflectance();

  // Measuring.
  void LogConfiguration();
  // The library refused a start because a run of its own still goes: counted and logged.
  void NoteRefusal(int32_t code, const char* exportName);
  // Stops the library's run and fences off whatever it posted, so that a start can follow.
  void StopLibraryRun();
  void HandleMeasReady(TMessage& message);
  void HandleConnStatus(int32_t state);
  bool ReadOneScan();
  bool ReadStoredScans(int32_t count);
  void CorrectScans();
  void CorrectStrayLight();
  void CorrectNonLinearity();
  void ReadSaturation();
  void EnsureScanRows(uint32_t count);
  void ShowConnectionMessage(const std::string& text);
  void SetWorkingTriggerForRole();

  TDeviceLock m_Lock;
  std::unique_ptr<TSensorInformation> m_Sensor;
  int32_t m_Handle = kNoHandle;
  uint8_t m_DeviceType = 0;
  TVersionBytes m_Hardware{}, m_Firmware{}, m_Fpga{}, m_UsbController{};
  int32_t m_AdcMultiplier = 4;
  float m_DetectorTemp = 0, m_BoardTemp = 0;
  int64_t m_DetectorTempAt = 0, m_BoardTempAt = 0;
  bool m_DetectorTempRead = false, m_BoardTempRead = false;
  bool m_Measuring = false;
  bool m_StopRequested = false;
  // Stops whose fence has not come back through the device's window yet: a scan result queued ahead
  // of the fence belongs to the stopped measurement, also when a start came in between.
  int32_t m_StopFences = 0;
  bool m_WavelengthCheckDone = false;
  bool m_SyncMaster = false;
  bool m_CalibrationPresent = false;
  uint16_t m_CalibrationSmoothing = 0;
  std::array<double, 4096> m_CalibrationFactors{};
  std::array<double, 4096> m_DarkPixelValues{};
  uint16_t m_RememberedStrobe = 0;
  std::string m_LastConfigText;
  int32_t m_MessageOffsetX = 0, m_MessageOffsetY = 0;
  bool m_LinkUp = false;  // an Ethernet link reported connected since the activation
  int32_t m_ActivationFailure = 0;
  const char* m_ActivationFunction = "OSP_Activate";
  bool m_ConfigRead = false;
  bool m_ConnectionLost = false;  // the link dropped, or a failure deactivated it, while it was active
  int32_t m_LastResult = 0;
  uint16_t m_FirstPixel = 0, m_LastPixel = 0;
  // No start is waiting for its first result.
  bool m_ResultSinceStart = true;
  // Starts the library refused because a run of its own still went (each stopped and asked again).
  int32_t m_Refusals = 0;
  TRefusal m_LastRefusal;
  TRefusal m_StartRefusal;
};

template <typename F>
bool THWDevice::Guarded(F&& work) {
  if (WaitingForTrigger()) return false;
  return BetweenScans([&] {
    std::lock_guard lock(m_Lock);
    work();
  });
}

}  // namespace lumetra8
