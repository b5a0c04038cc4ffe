#pragma once
// A spectrometer without hardware: the device manager makes one when no spectrometer is found, so that
// measuring, charts, dark and reference, auto-configuration and the applications all work without a
// device. It answers with a fixed 2048-pixel configuration and produces a half sine over the active pixel
// range plus noise, scaled with the integration time.
//
// GUI thread only. A start arms a clock timer that fires when the device would have finished
// (averages x integration time, store-to-RAM: scans x integration time); the timer posts
// WM_MEAS_READY to the device's own window, as the device library does for a real spectrometer, and
// the scan is produced when that message is handled. So the GUI thread never waits for a scan, and
// tests decide with the manual clock when it arrives.

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

#include "devices/ClockTimer.h"
#include "devices/ScopeDeviceBase.h"

namespace lumetra8 {

class TSimDevice : public TScopeDeviceBase {
 public:
  static constexpr const char* kSerial = "00000000";
  static constexpr const char* kFriendlyName = "Simulated Device";
  static constexpr uint16_t kPixels = 2048;
  static constexpr uint16_t kStopPixel = 1614;
  static constexpr float kShortestIntegrationTime = 1.05f;
  static constexpr float kLongestIntegrationTime = 60000;
  static constexpr double kFullScale = 64000;

  // `seed` fixes the noise, so that a test sees the same scans every run.
  explicit TSimDevice(const OspIdentityType& identity, uint32_t seed = std::random_device{}());
  ~TSimDevice() override;

  // Scans produced per store-to-RAM start, at least 1 (the simulated device's side panel sets it).
  uint16_t StoreToRamSize = 1;

  // --- TDeviceBase ------------------------------------------------------------------------------
  void WndMethod(TMessage& message) override;
  // The simulated device keeps no settings.
  void SaveSettingsToXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  void LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  void Activate() override;
  void Deactivate() override;
  void StopMeasurement() override;
  // The scans stop; no event.
  void ReleaseHardware() override;

  // --- TScopeDeviceBase ---------------------------------------------------------------------------
  float GetIntegrationTime() override;
  void SetIntegrationTime(float ms) override;
  uint32_t GetAverages() override;
  void SetAverages(uint32_t n) override;
  bool AutoConfigureStep() override;
  int32_t StartMeasurement(int32_t scanMode, int32_t nrOfScans) override;

  // Coefficients into the spectrum record and the measurement data, and every pixel's wavelength.
  void SetWavelengthCoefficients(const std::array<double, 5>& coefficients);

  bool Measuring() const { return m_Measuring; }
  // Clock milliseconds at which the scan of the current start is due; meaningful while Measuring().
  int64_t ScanDueTick() const { return m_StartTick + m_ScanTimer.Interval(); }
  const std::array<double, kMaxPixels>& BaseSpectrum() const { return m_BaseSpectrum; }

 private:
  MeasConfigType& Working() { return m_DeviceConfig->m_MeasConfig; }
  bool StoresToRam() const { return m_ScanMode == kScanModeStoreToRam || m_ScanMode == kScanModeDynamicStoreToRam; }
  double Noise(double averages);
  void ProduceScan();
  void ComputeBaseSpectrum();
  void EnsureScanRows(uint32_t count);

  std::mutex m_SynthesisLock;
  bool m_Measuring = false;
  std::array<double, kMaxPixels> m_BaseSpectrum{};
  std::mt19937 m_Random;
  TClockTimer m_ScanTimer;
};

}  // namespace lumetra8
