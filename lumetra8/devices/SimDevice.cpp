/*
 * Simulates a spectrometer by synthesising scans from a stored curve and random noise. Activation
 * installs a configuration and computes the curve; a start then takes a snapshot of the working
 * settings and arms a one-shot timer, whose message leads to the scan being filled in and
 * announced. The pixel range and store-to-RAM count of a scan come from that snapshot, but its
 * integration time is read from the working settings when the scan is made. The measuring flag
 * ties these steps together: stopping clears it, and a message arriving afterwards delivers
 * nothing.
 */
#include "devices/SimDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "SharedSource/DebugLog.h"
#include "devices/DeviceFiles.h"
#include "devices/HWDeviceRules.h"
#include "devices/ProgramServices.h"
#include "SharedSource/UserMessages.h"
#include "winmsg.h"

namespace lumetra8 {

namespace {

constexpr std::array<double, 5> kWavelengthFit{174.029, 0.603, -1.472e-5, -2.046e-9, 0};
constexpr double kBaseAmplitude = 50000;
constexpr double kBaseOffset = 2000;
// Equal to the offset of the base curve, so where the sine is 0 a dark-corrected scan leaves only
// noise.
constexpr double kDarkLevel = 2000;
// The search for a good integration time aims at this many milliseconds per averaged scan.
constexpr int kAutoConfigureCycleMs = 100;
constexpr float kDefaultColorTemperatureK = 2850;
constexpr uint8_t kStatusInactive = 1;
constexpr uint8_t kStatusActive = 2;

}  // namespace

TSimDevice::TSimDevice(const OspIdentityType& identity, uint32_t seed)
    : TScopeDeviceBase(identity, kDeviceKindSimulatedSpectrometer), m_Random(seed) {
  IsMultiplexChannel = false;
  SetColorTemperature(kDefaultColorTemperatureK);
  ExternalTrigger = false;
  // The timer switches itself off first, so that one start posts one message.
  m_ScanTimer.OnTimer = [this] {
    m_ScanTimer.SetEnabled(false);
    winmsg_PostMessage(DeviceId, WM_MEAS_READY, 0, 0);
  };
}

TSimDevice::~TSimDevice() { m_ScanTimer.SetEnabled(false); }

void TSimDevice::SaveSettingsToXML(const std::string&, const std::string&, const std::string&) {}
void TSimDevice::LoadSettingsFromXML(const std::string&, const std::string&, const std::string&) {}

void TSimDevice::Activate() {
  AssertGuiThread("TSimDevice::Activate");
  // A second call does nothing, nor does one made while the status is neither 0 nor inactive.
  if (IsActive() || (Identity.m_Status != 0 && Identity.m_Status != kStatusInactive)) return;
  SetActive(true);
  Multiplexed = false;
  NotifyParametersChanged();

  auto config = std::make_unique<DeviceConfigType>();
  config->m_ConfigLength = DEVICE_CONFIG_LENGTH;
  config->m_ConfigVersion = 3;
  std::memset(config->m_UserFriendlyName, '0', 9);
  config->m_Detector.m_SensorType = 3;
  config->m_Detector.m_NrPixels = kPixels;
  config->m_Detector.m_NonLinearityEnable = 0;
  for (size_t i = 0; i < kWavelengthFit.size(); ++i)
    config->m_Detector.m_WavelengthFit[i] = static_cast<float>(kWavelengthFit[i]);
  MeasConfigType& working = config->m_MeasConfig;
  working = MeasConfigType{};
  working.m_StartPixel = 0;
  working.m_StopPixel = kStopPixel;
  working.m_IntegrationTime = kShortestIntegrationTime;
  working.m_NrAverages = 1;
  working.m_SaturationDetection = 1;
  SetDeviceConfig(*config);

  // The coefficients are read back from the configuration, so the wavelengths are computed from
  // the same float-rounded values that it holds.
  std::array<double, 5> fit{};
  for (size_t i = 0; i < fit.size(); ++i) fit[i] = config->m_Detector.m_WavelengthFit[i];
  SetWavelengthCoefficients(fit);
  SetAsStandalone();
  m_ActiveConfig = Working();
  m_ActiveConfig.m_StoreToRam = 0;
  m_MinIntegrationTime = kShortestIntegrationTime;
  m_MaxIntegrationTime = kLongestIntegrationTime;
  m_MeasData.Identity = Identity;
  m_MeasData.PixelCount = kPixels;
  m_MeasData.MeasConfig = Working();
  m_StrayLight.SLSAvailable = 0;
  m_MeasData.StrayLight.SLSAvailable = 0;
  m_MeasData.StrayLight.SLSMultiFact = -1;
  Identity.m_Status = kStatusActive;
  m_MeasData.Identity.m_Status = kStatusActive;
  // Needs the start and stop pixel of the working settings, so it comes after the configuration is
  // installed.
  ComputeBaseSpectrum();
  ValidateScopeData(0);
  // The events come last, so a listener finds the status, limits and curve already in place.
  TDelegateList::InvokeNotify(OnStatusChanged, this);
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

void TSimDevice::Deactivate() {
  AssertGuiThread("TSimDevice::Deactivate");
  if (!IsActive() || Identity.m_Status != kStatusActive) return;
  StopMeasurement();
  SetActive(false);
  Identity.m_Status = kStatusInactive;
  TDelegateList::InvokeNotify(OnStatusChanged, this);
}

// Resets the run's flags directly instead of going through StopMeasurement, so the base class's
// stop handling does not run.
void TSimDevice::ReleaseHardware() {
  m_ScanTimer.SetEnabled(false);
  m_Measuring = false;
  m_MeasurementDone = true;
  m_InterruptRequested = false;
  m_RestartAfterInterrupt = false;
  SetActive(false);
}

void TSimDevice::StopMeasurement() {
  // A scan already due is dropped: the message handler ignores it once measuring has ended.
  m_ScanTimer.SetEnabled(false);
  m_Measuring = false;
  TScopeDeviceBase::StopMeasurement();
}

float TSimDevice::GetIntegrationTime() { return Working().m_IntegrationTime; }

void TSimDevice::SetIntegrationTime(float ms) {
  TScopeDeviceBase::SetIntegrationTime(ms);
  // A time outside the limits leaves the working time as it was: 0.5 ms is below the shortest,
  // 1.05 ms, and is not stored. Both limits themselves are accepted.
  if (m_MinIntegrationTime <= ms && ms <= m_MaxIntegrationTime) Working().m_IntegrationTime = ms;
}

uint32_t TSimDevice::GetAverages() { return Working().m_NrAverages; }

void TSimDevice::SetAverages(uint32_t n) {
  TScopeDeviceBase::SetAverages(n);
  if (n == 0) return;
  Working().m_NrAverages = n;
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

void TSimDevice::SetWavelengthCoefficients(const std::array<double, 5>& coefficients) {
  for (size_t i = 0; i < coefficients.size(); ++i) {
    m_MeasData.WavelengthCoefficients[i] = coefficients[i];
    m_Spectrum.WavelengthCoefficients[i] = coefficients[i];
  }
  RecomputeWavelengths();
}

void TSimDevice::ComputeBaseSpectrum() {
  m_BaseSpectrum.fill(0);
  const int32_t first = Working().m_StartPixel;
  const int32_t last = std::min<int32_t>(Working().m_StopPixel, PixelLimit() - 1);
  // Half a sine wave counted from pixel 0, not from the start pixel. With the last pixel at 1614,
  // pixel 807 gets the peak, 50000 + 2000 = 52000, and pixels 0 and 1614 get about 2000. Pixels
  // outside the range stay 0.
  for (int32_t c = first; c <= last; ++c)
    m_BaseSpectrum[c] = std::sin(c * std::numbers::pi / last) * kBaseAmplitude + kBaseOffset;
}

int32_t TSimDevice::StartMeasurement(int32_t scanMode, int32_t nrOfScans) {
  const int32_t refused = TScopeDeviceBase::StartMeasurement(scanMode, nrOfScans);
  if (refused != 0) return refused;
  // The mode-specific changes below go into this copy, so the user's working settings survive the
  // run.
  m_ActiveConfig = Working();
  m_ActiveConfig.m_StoreToRam = 0;
  int32_t scans = 0;
  switch (scanMode) {
    case kScanModeLibs:
      m_ActiveConfig.m_NrAverages = 1;
      scans = 1;
      break;
    case kScanModeStoreToRam:
    case kScanModeDynamicStoreToRam:
      // The dynamic variant has no device memory to stream from here: it delivers a store-to-RAM run,
      // rather than a start that never produces a scan.
      m_ActiveConfig.m_StoreToRam = std::max<uint16_t>(StoreToRamSize, 1);
      scans = 1;
      TDelegateList::InvokeStatus(OnDeviceStatus, this, kStatusStoreToRamRunning, 1);
      break;
    case kScanModeContinuous:
      scans = ExternalTrigger ? nrOfScans : 1;
      break;
    case kScanModeSingle:
      m_ScansReceived = 0;
      scans = ExternalTrigger ? nrOfScans : 1;
      break;
    default:
      scans = 0;
  }
  m_MeasData.MeasConfig = m_ActiveConfig;
  if (DeviceLinkMode != 2 && m_ActiveConfig.m_TriggerMode != 0)
    TDelegateList::InvokeStatus(OnDeviceStatus, this, kStatusWaitingForTrigger, 1);
  // The target is a running total: with 4 scans received, a continuous start for 1 more makes it
  // 5. Single mode has just reset the received count, so its target is the scans of this start
  // alone.
  m_ScansRequested = scans + m_ScansReceived;
  m_Measuring = true;
  m_MeasurementDone = false;

  // The scan is handed on no earlier than the device would have finished it.
  const double perScan = GetIntegrationTime();
  const double duration = StoresToRam() ? m_ActiveConfig.m_StoreToRam * perScan : m_ActiveConfig.m_NrAverages * perScan;
  // Rounded up to whole milliseconds and at least 1: one scan of 1.05 ms waits 2 ms, three
  // store-to-RAM scans of 10 ms wait 30 ms.
  m_ScanTimer.SetInterval(static_cast<uint32_t>(std::max(1.0, std::ceil(duration))));
  m_ScanTimer.SetEnabled(true);
  return scans < 0 ? 1 : scans;
}

double TSimDevice::Noise(double averages) {
  std::uniform_int_distribution<int> draw(0, 199);
  // The draw gives -100 to 99 before averaging; with 4 averages the noise lies between -25 and
  // 24.75.
  return (draw(m_Random) - 100) / averages;
}

// Buffers only grow, so rows of an earlier, longer run can remain; ScanCount tells how many belong
// to the current one.
void TSimDevice::EnsureScanRows(uint32_t count) {
  if (m_MeasData.TimeStamps.size() < count) m_MeasData.TimeStamps.resize(count);
  if (m_MeasData.Scans.size() < count) m_MeasData.Scans.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    if (m_MeasData.Scans[i].size() < static_cast<size_t>(kMaxPixels)) m_MeasData.Scans[i].resize(kMaxPixels);
}

void TSimDevice::ProduceScan() {
  const double t = GetIntegrationTime();
  const double a = std::max<uint32_t>(GetAverages(), 1);
  // Signals scale linearly and are unscaled at 20 ms. At 25 ms the factor is 1.25, so a peak of
  // 52000 becomes 65000 before noise and is clipped to 64000.
  const double e = t / 20;
  const int32_t first = m_MeasData.MeasConfig.m_StartPixel;
  const int32_t last = std::min<int32_t>(m_MeasData.MeasConfig.m_StopPixel, PixelLimit() - 1);
  auto darkAndReference = [&] {
    for (int32_t p = first; p <= last; ++p) {
      m_MeasData.Dark[p] = (Noise(a) + kDarkLevel) * e;
      // The reference carries no noise, and clipping it does not set the saturation flag; only
      // scan rows do.
      m_MeasData.Reference[p] = std::min(m_BaseSpectrum[p] * e, kFullScale);
    }
  };
  auto scanRow = [&](std::vector<double>& row) {
    for (int32_t p = first; p <= last; ++p) {
      double value = (Noise(a) + m_BaseSpectrum[p]) * e;
      if (value > kFullScale) {
        value = kFullScale;
        m_MeasData.Saturated = 1;
      }
      row[p] = value;
    }
  };
  // Cleared once per run, not per row, so a single clipped pixel in any store-to-RAM scan marks
  // the whole run.
  m_MeasData.Saturated = 0;
  if (StoresToRam()) {
    const uint32_t count = std::max<uint16_t>(uint16_t(m_MeasData.MeasConfig.m_StoreToRam), 1);
    m_MeasData.ScanCount = count;
    EnsureScanRows(count);
    // Time labels count 10 us steps from the first scan of the run.
    for (uint32_t i = 0; i < count; ++i) {
      scanRow(m_MeasData.Scans[i]);
      // Scan 2 at 10 ms gets 2 * 10 * 100 = 2000 steps, which is 20 ms.
      m_MeasData.TimeStamps[i] = static_cast<uint32_t>(std::lround(i * t * 100));
    }
    darkAndReference();
  } else {
    m_MeasData.ScanCount = 1;
    EnsureScanRows(1);
    m_MeasData.TimeStamps[0] = 0;
    // Dark and scan draw from the same generator, so changing their order changes the values a
    // given seed produces.
    darkAndReference();
    scanRow(m_MeasData.Scans[0]);
  }
  const DeviceConfigType& config = *m_DeviceConfig;
  m_MeasData.IrradCalIntTime = config.m_IntensityCalib.m_CalibIntegrationTime;
  m_MeasData.Diameter = config.m_IntensityCalibDiameter;
  for (int32_t p = first; p <= last; ++p) m_MeasData.IrradianceCal[p] = config.m_IntensityCalib.m_CalibFactors[p];
}

void TSimDevice::WndMethod(TMessage& message) {
  message.Result = 0;
  if (message.Msg != WM_MEAS_READY) return;
  // A message of a start that was stopped since has nothing to deliver.
  if (!m_Measuring || !IsActive()) return;
  std::unique_lock lock(m_SynthesisLock);
  ProduceScan();
  m_ResultIsNew = true;
  // The run is marked finished before listeners are told, so a start made from OnDataReady is not
  // overwritten here.
  m_Measuring = false;
  m_MeasurementDone = true;
  // With a target of 0 the scan is kept as new but neither counted nor announced.
  if (m_ScansRequested == 0) return;
  ++m_ScansReceived;
  // Released before the event, because a handler may call back into the device and this mutex is
  // not recursive.
  lock.unlock();
  TDelegateList::InvokeNotify(OnDataReady, this);
}

// Performs one step of the search: the iteration and remembered peak are passed in from the
// members and stored back, so successive calls continue the same search until it reports done.
bool TSimDevice::AutoConfigureStep() {
  TAutoConfigureState state{m_AutoConfigureIteration, m_AutoConfigurePeak};
  TAutoConfigureInput in;
  in.integrationTime = Working().m_IntegrationTime;
  in.shortest = m_MinIntegrationTime;
  in.longest = m_MaxIntegrationTime;
  in.peak = NewestScanPeak(Working().m_StartPixel, Working().m_StopPixel);
  in.saturated = m_Spectrum.Saturated != 0;
  in.autoConfIntTimeMs = kAutoConfigureCycleMs;
  in.darkLevel = [this] {
    if (m_MeasData.MeasConfig.m_DarkCorrectionEnable == 0) return 0.0;
    double level = 0;
    const int32_t last = std::min<int32_t>(m_MeasData.MeasConfig.m_StopPixel, PixelLimit() - 1);
    // A running blend starting from 0, in which later pixels weigh more: a constant dark of 2000
    // gives 1000, 1500, 1750 and approaches 2000 over a long range.
    for (int32_t p = m_MeasData.MeasConfig.m_StartPixel; p <= last; ++p) level = (level + m_MeasData.Dark[p]) / 2;
    return level;
  };
  const TAutoConfigureStep step = lumetra8::AutoConfigureStep(state, in, GetFriendlyName());
  m_AutoConfigureIteration = state.iteration;
  m_AutoConfigurePeak = state.rememberedPeak;
  const float time = static_cast<float>(step.integrationTime);
  // Without a proposed count, the averages fill the 100 ms cycle: 30 ms gives 3, while 250 ms
  // rounds to 0 and is raised to 1.
  const uint32_t averages =
      step.averages > 0 ? static_cast<uint32_t>(step.averages)
                        : static_cast<uint32_t>(std::clamp(std::nearbyint(kAutoConfigureCycleMs / time), 1.0f, 100.0f));
  // Written directly rather than through the setters, so no limit check is applied here and no
  // parameter event is sent.
  Working().m_IntegrationTime = time;
  Working().m_NrAverages = averages;
  m_ActiveConfig.m_IntegrationTime = time;
  m_ActiveConfig.m_NrAverages = averages;
  if (!step.message.empty()) ShowUserMessage(step.message);
  return step.done;
}

}  // namespace lumetra8
