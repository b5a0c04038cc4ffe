// The measurement cycle of one spectrometer: preparing and starting runs, the measurement thread
// that receives, corrects, acknowledges and notifies, stopping, and reading the last scan.

#include <cmath>
#include <cstdio>

#include "devices/SpectrometerDevice.h"
#include "log/LibraryLog.h"
#include "processing/DarkPixelLayout.h"
#include "processing/MeasurementData.h"

namespace quorix {

namespace {

constexpr float kMaxAveragedTime = 2147483648.0f;
// Integration times below this cannot be told from 0 on the board; it gets its shortest time.
const float kSmallestIntegrationTime = std::ldexp(1.0f, -23);
constexpr float kShortestIntegrationTime = 0.001f;
// Highest detector pixel the 4096-entry scan arrays can hold.
constexpr uint16_t kLastAddressablePixel = MeasurementData::kMaxValues - 1;

// The part of the detector's exposure the board adds by itself, by detector type (ms).
float IntegrationTimeOffset(int sensorType) {
  switch (sensorType) {
    case 9:
      return 2.167f;
    case 11:
      return 9.692f;
    case 12:
      return 1.747333f;
    case 13:
      return 6.245f;
    case 14:
      return 5.216f;
    case 15:
      return 0.9049167f;
    default:
      return 0.0f;
  }
}

// Hands the fields a transport sizes its reads with from the prepared record to the thread's own.
void CopyRunShape(const MeasurementData& from, MeasurementData& to) {
  to.m_Wide = from.m_Wide;
  to.m_ValueCount = from.m_ValueCount;
  to.m_CfgAverages = from.m_CfgAverages;
  to.m_ExpectedLength = from.m_ExpectedLength;
  to.m_Mode = from.m_Mode;
  to.m_StoreToRamCount = from.m_StoreToRamCount;
}

// Hands what a transport decoded over to the record the readers copy from.
void CopyReceived(const MeasurementData& from, MeasurementData& to) {
  to.m_ResultKind = from.m_ResultKind;
  switch (from.m_ResultKind) {
    case MeasurementData::kResultScan:
      to.m_TimeLabel = from.m_TimeLabel;
      to.m_Averages = from.m_Averages;
      to.m_Crc = from.m_Crc;
      std::copy_n(from.m_Raw.begin(), from.DecodableValues(), to.m_Raw.begin());
      break;
    case MeasurementData::kResultStoreToRamEnd:
      to.m_StoreToRamCount = from.m_StoreToRamCount;
      break;
    case MeasurementData::kResultDstrStatus:
      to.m_DstrWords = from.m_DstrWords;
      break;
    default:
      break;
  }
}

std::string HexBytes(const void* data, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[p[i] >> 4];
    text += kDigits[p[i] & 0x0F];
  }
  return text;
}

}  // namespace

// ---- Values per scan and acknowledgement ------------------------------------------------------

uint32_t SpectrometerDevice::MeasPixelsLocked() const {
  const int32_t d = int32_t{m_MeasConfig.m_StopPixel} - int32_t{m_MeasConfig.m_StartPixel};
  if (d < 0) return 0;
  // One more than the dark values the detector sends ahead of its pixels.
  return static_cast<uint32_t>(d) + DarkPixelLayoutOf(m_DeviceConfig->m_Detector.m_SensorType).leadingValues + 1;
}

// Caller holds m_Mutex.
int32_t SpectrometerDevice::AcknowledgeScan() {
  int32_t result = ERR_SUCCESS;
  if (m_AckPending && m_AckNeeded) {
    m_AckPending = false;
    result = m_Interface->SendMeasurementAck();
  }
  m_Data.Signal();
  return result;
}

// ---- Preparation ------------------------------------------------------------------------------

// The checks run in this order and each failing one overwrites the result, so the last failing
// check decides; callers rely on that order.
int32_t SpectrometerDevice::ValidateMeasConfig(const MeasConfigType& c, int32_t result) {
  auto fail = [&](int32_t code, const std::string& line) {
    LogTagged(line);
    result = code;
  };
  if (c.m_StopPixel < c.m_StartPixel)
    fail(ERR_INVALID_PIXEL_RANGE, " SpectrometerDevice::PrepareMeasurement > ERROR: ERR_INVALID_PIXEL_RANGE");
  if (m_State != DEV_CONFIGURED)
    fail(ERR_INVALID_STATE,
         "SpectrometerDevice::PrepareMeasurement > ERROR: ERR_INVALID_STATE, state is now " + std::to_string(m_State));
  if (m_MeasBusy)
    fail(ERR_OPERATION_PENDING, "SpectrometerDevice::PrepareMeasurement > ERROR: ERR_OPERATION_PENDING (m_MeasBusy)");
  // Single precision on purpose: the board's limit was always checked this way.
  const float averagedTime = static_cast<float>(c.m_NrAverages) * c.m_IntegrationTime;
  if (averagedTime > kMaxAveragedTime || c.m_NrAverages == 0)
    fail(ERR_INVALID_COMBINATION, " SpectrometerDevice::PrepareMeasurement > ERROR: ERR_INVALID_COMBINATION");
  if (c.m_SaturationDetection == 2 && c.m_NrAverages > 1)
    fail(ERR_INVALID_MEASPARAM_AVG_SAT2,
         " SpectrometerDevice::PrepareMeasurement > ERROR: ERR_INVALID_MEASPARAM_AVG_SAT2");
  if (c.m_SaturationDetection == 2 && c.m_StoreToRam > 0)
    fail(ERR_INVALID_MEASPARAM_SAT2_RAM,
         " SpectrometerDevice::PrepareMeasurement > ERROR: ERR_INVALID_MEASPARAM_SAT2_RAM");
  if (c.m_StoreToRam > 0) {
    if (c.m_TriggerSource == 1)
      fail(ERR_INVALID_MEASPARAM_SYNC_RAM,
           " SpectrometerDevice::PrepareMeasurement > ERROR: ERR_INVALID_MEASPARAM_SYNC_RAM");
    if (c.m_TriggerSourceType == 1)
      fail(ERR_INVALID_MEASPARAM_LEVEL_RAM,
           " SpectrometerDevice::PrepareMeasurement > ERROR: ERR_INVALID_MEASPARAM_LEVEL_RAM");
    const uint32_t firmware = m_FirmwareVersion;
    const uint32_t major = firmware >> 24, minor = (firmware >> 16) & 0xFF;
    const int32_t type = m_InterfaceType;
    if (major == 0 && minor >= 1 && minor <= 19 && (type < 2 || type > 5))
      fail(ERR_INVALID_MEASPARAM_FWVER_RAM,
           " SpectrometerDevice::PrepareMeasurement > ERROR: ERR_INVALID_MEASPARAM_FWVER_RAM");
  }
  return result;
}

// Widens the range for dark correction, takes off the detector's own exposure and checks that
// the scan fits the arrays. 0, -116 (dynamic dark without dark pixels) or -10 (too many values).
int32_t SpectrometerDevice::AdjustMeasConfig(MeasConfigType& c) {
  const int type = m_DeviceConfig->m_Detector.m_SensorType;
  const uint16_t lastPixel = static_cast<uint16_t>(m_DeviceConfig->m_Detector.m_NrPixels - 1);
  const bool noEdgePixels = m_DarkStart == 0 && m_DarkEnd == 0;
  if (HasBuiltInDarkValues(type) && noEdgePixels) {
    // The dark values come ahead of the pixels; the range stays.
  } else if (c.m_DarkCorrectionEnable) {
    if (noEdgePixels) {
      LogTagged(" SpectrometerDevice::PrepareMeasurement > ERROR: ERR_INVALID_MEASPARAM_DYNDARK");
      return ERR_INVALID_MEASPARAM_DYNDARK;
    }
    // The black pixels lie at the detector's edges: the whole detector is measured and the
    // requested range is cut out of each scan again, so it must lie on the detector.
    if (m_ReqLastPixel > lastPixel) {
      LogTagged(" SpectrometerDevice::PrepareMeasurement > ERROR: ERR_INVALID_PIXEL_RANGE");
      return ERR_INVALID_PIXEL_RANGE;
    }
    c.m_StartPixel = 0;
    c.m_StopPixel = lastPixel;
  } else if (type == 16) {
    if (m_DarkEnd > 0) c.m_StopPixel = static_cast<uint16_t>(c.m_StopPixel + 20);
    if (c.m_StopPixel > lastPixel) c.m_StopPixel = lastPixel;
  }
  const float time = c.m_IntegrationTime - IntegrationTimeOffset(type);
  c.m_IntegrationTime = time < kSmallestIntegrationTime ? kShortestIntegrationTime : time;
  // One scan never carries more than the arrays hold, leading dark values included.
  if (MeasPixelsLocked() > MeasurementData::kMaxValues || m_ReqLastPixel > kLastAddressablePixel) {
    LogTagged(" SpectrometerDevice::PrepareMeasurement > ERROR: ERR_INVALID_PIXEL_RANGE");
    return ERR_INVALID_PIXEL_RANGE;
  }
  return ERR_SUCCESS;
}

void SpectrometerDevice::LogMeasConfig(const MeasConfigType& c) {
  LibraryLog& log = LibraryLog::Instance();
  const std::string serial = Serial();
  log.Log(serial + " Measurement Configuration: " + HexBytes(&c, sizeof c));
  char time[64];
  std::snprintf(time, sizeof time, "%f", static_cast<double>(c.m_IntegrationTime));
  log.Log(serial + ": Integration Time: " + time + " ms");
  log.Log(serial + ": Integration Delay: " + std::to_string(c.m_IntegrationDelay) + " clock cycles");
  log.Log(serial + ": Averages: " + std::to_string(c.m_NrAverages));
  log.Log(serial + ": Dynamic Dark : " + std::to_string(c.m_DarkCorrectionEnable));
  static const char* const kTriggerModes[] = {"Software", "Hardware", "Single Scan"};
  if (c.m_TriggerMode <= 2)
    log.Log(serial + ": Trigger mode: " + kTriggerModes[c.m_TriggerMode]);
  else
    log.Log(serial + ": ERROR: invalid trigger mode: " + std::to_string(c.m_TriggerMode));
  static const char* const kTriggerSources[] = {"External", "Sync input"};
  if (c.m_TriggerSource <= 1)
    log.Log(serial + ": Trigger source: " + kTriggerSources[c.m_TriggerSource]);
  else
    log.Log(serial + ": ERROR: invalid trigger source: " + std::to_string(c.m_TriggerSource));
}

int32_t SpectrometerDevice::PrepareMeasurement(const MeasConfigType* config) {
  std::lock_guard lock(m_Mutex);
  m_StoreToRamPending = false;
  LogTagged(" SpectrometerDevice::PrepareMeasurement");
  if (config == nullptr) {
    LogTagged(" SpectrometerDevice::PrepareMeasurement > ERROR: a_pMeas == NULL");
    return ERR_INVALID_PARAMETER;
  }
  if (IsEthernet() && m_Interface->WasConnectionInterrupted()) {
    LogTagged(" SpectrometerDevice::PrepareMeasurement > ETH connection was lost! Resetting measurement flags...");
    m_MeasBusy = false;
    m_SyncArmed = false;
  }
  int32_t result = m_Interface != nullptr ? AcknowledgeScan() : ERR_SUCCESS;
  result = ValidateMeasConfig(*config, result);
  if (result != ERR_SUCCESS) {
    LogTagged(" SpectrometerDevice::PrepareMeasurement > returning, l_Res != 0");
    LogMeasConfig(*config);
    return result;
  }
  const MeasConfigType previous = m_MeasConfig;
  const uint16_t previousFirst = m_ReqFirstPixel, previousLast = m_ReqLastPixel;
  m_MeasConfig = *config;
  m_ReqFirstPixel = config->m_StartPixel;
  m_ReqLastPixel = config->m_StopPixel;
  result = AdjustMeasConfig(m_MeasConfig);
  if (result == ERR_INVALID_PIXEL_RANGE) {
    // A configuration that cannot be measured never replaces the last good one.
    m_MeasConfig = previous;
    m_ReqFirstPixel = previousFirst;
    m_ReqLastPixel = previousLast;
  } else if (result == ERR_SUCCESS) {
    result = m_Interface->SetMeasConfig(&m_MeasConfig);
    FallBackToIdle(result, " SpectrometerDevice::PrepareMeasurement > changing state to DEV_IDLE");
    if (result != ERR_SUCCESS)
      LogTagged("SpectrometerDevice::PrepareMeasurement > SetMeasConfig returned ERROR " + std::to_string(result));
  }
  LogTagged(" SpectrometerDevice::PrepareMeasurement > DONE");
  LogMeasConfig(m_MeasConfig);
  return result;
}

// ---- Start and stop ---------------------------------------------------------------------------

int16_t SpectrometerDevice::StartMeasurement(OspMeasCallback callback, int16_t count) {
  LogTagged(" SpectrometerDevice::StartMeasurement");
  {
    std::lock_guard lock(m_Mutex);
    m_MeasCallback = callback;
  }
  const int32_t result = doStartMeasurement(count);
  LogTagged(result == ERR_SUCCESS
                ? std::string(" SpectrometerDevice::StartMeasurement > DONE")
                : " SpectrometerDevice::StartMeasurement > DONE with ERROR " + std::to_string(result));
  return static_cast<int16_t>(result);
}

int32_t SpectrometerDevice::doStartMeasurement(int16_t count) {
  std::lock_guard lock(m_Mutex);
  LogTagged(" SpectrometerDevice::doStartMeasurement");
  int32_t result = ERR_SUCCESS;
  const uint8_t status = Status();
  if (m_MeasBusy || m_State != DEV_CONFIGURED || status == USB_AVAILABLE || status == ETH_AVAILABLE) {
    result = ERR_OPERATION_PENDING;
    if (m_State == DEV_IDLE) m_Lost = true;
  } else {
    m_NewScan = false;
    m_MeasBusy = true;
    m_Nmsr = count;
    m_ScansDone = 0;
    // The mode is the accepted run's own: a start refused while a store-to-RAM run is pending
    // must leave that run's stored scans readable.
    m_MeasMode = MeasurementData::kModeNormal;
    if (count == kScansStoreToRamEndless) {
      m_MeasMode = MeasurementData::kModeStatus;
    } else if (m_MeasConfig.m_StoreToRam > 0) {
      m_MeasMode = MeasurementData::kModeStoreToRam;
      m_StoreToRamPending = true;
    }
    if (!m_MeasData) {
      const uint8_t type = m_DeviceConfig->m_Detector.m_SensorType;
      m_MeasData = std::make_unique<MeasurementData>(type, m_DeviceConfig.get());
      m_RxData = std::make_unique<MeasurementData>(type, m_DeviceConfig.get());
    }
    m_MeasData->SetAdcScale(m_HighResAdc ? 1 : 4);
    m_MeasData->PrepareRun(&m_MeasConfig, static_cast<uint16_t>(MeasPixelsLocked()), m_ReqFirstPixel, m_ReqLastPixel,
                           m_MeasMode, m_CrcInData);
    LogTagged("Nr.of Measurements: " + std::to_string(count));
    result = m_Interface->SetStartMeasurement(static_cast<uint16_t>(count));
    if (result == ERR_SUCCESS) {
      { std::lock_guard startLock(m_StartMutex); }
      m_StartCond.notify_all();
    } else {
      m_MeasBusy = false;
      if (FallBackToIdle(result, " SpectrometerDevice::doStartMeasurement > changing state to DEV_IDLE")) m_Lost = true;
    }
  }
  m_StopIssued = false;
  LogTagged(result != ERR_SUCCESS ? "SpectrometerDevice::doStartMeasurement > DONE, but with ERROR"
                                  : "SpectrometerDevice::doStartMeasurement > DONE");
  return result;
}

int32_t SpectrometerDevice::StopMeasurement() {
  std::lock_guard lock(m_Mutex);
  LogTagged(" SpectrometerDevice::StopMeasurement");
  m_StopIssued = true;
  int32_t result = ERR_SUCCESS;
  if (m_Interface != nullptr) {
    m_Nmsr = 0;
    result = m_Interface->SetStopMeasurement();
  }
  if (result == ERR_SUCCESS) {
    // A stopped store-to-RAM run stays busy until its end message arrives.
    if (!m_StoreToRamPending) m_MeasBusy = false;
    if (m_Interface != nullptr) result = AcknowledgeScan();
  }
  m_NewScan = false;
  LogTagged(" SpectrometerDevice::StopMeasurement > DONE");
  return result;
}

void SpectrometerDevice::WaitForNotificationInFlight() {
  std::unique_lock lock(m_Mutex);
  const uint64_t begun = m_NotifyBegun;
  if (m_NotifyEnded >= begun || m_NotifyThread == std::this_thread::get_id()) return;
  LogTagged(" SpectrometerDevice::StopMeasurement > waiting for the notification in progress");
  m_NotifyCond.wait(lock, [&] { return m_NotifyEnded >= begun; });
}

// ---- The measurement thread -------------------------------------------------------------------

bool SpectrometerDevice::Running() const {
  if (m_State != DEV_CONFIGURED || !m_MeasBusy) return false;
  const int32_t n = m_Nmsr;
  return m_StoreToRamPending || n == kScansUntilStopped || n == kScansStoreToRamEndless || (n > 0 && m_ScansDone < n);
}

// Waits for the next start; false when the object is going.
bool SpectrometerDevice::WaitForStart() {
  std::unique_lock lock(m_StartMutex);
  m_StartCond.wait(lock, [this] { return !m_MonitorRunning || m_MeasBusy; });
  if (!m_MonitorRunning) return false;
  LogTagged(" measurement isn't busy");
  m_ScansDone = 0;
  return true;
}

void SpectrometerDevice::WaitForData() {
  std::unique_lock lock(m_Data.mutex);
  m_Data.cond.wait(lock, [this] { return m_Data.wake; });
  m_Data.wake = false;
}

void SpectrometerDevice::MonitorMeasurement() {
  while (m_MonitorRunning) {
    MeasurementData* rx = nullptr;
    uint64_t shapeRun = 0;
    bool idle = false;
    BoardProtocol* transport = nullptr;
    {
      // Deciding that the run is over and clearing m_MeasBusy happen under the device lock, so a
      // start that sets m_MeasBusy meanwhile is never undone here.
      std::lock_guard lock(m_Mutex);
      idle = !Running();
      if (idle) m_MeasBusy = false;
      transport = m_Interface.get();
    }
    if (idle) {
      if (transport != nullptr) transport->EndOfRun();
      if (!WaitForStart()) break;
    }
    {
      std::lock_guard lock(m_Mutex);
      rx = m_RxData.get();
      if (rx != nullptr && m_MeasData) CopyRunShape(*m_MeasData, *rx);
      if (m_Interface) shapeRun = m_Interface->Run();
    }
    if (rx == nullptr) continue;
    const int32_t r = m_Interface->GetMeasurement(rx, &m_MeasBuffer);
    if (r != ERR_SUCCESS) {
      // USB: sleep until the reader queues a data message, a scan is acknowledged or the object
      // goes. Ethernet: the transport waits for its link by itself, except after a stop, which it
      // answers at once until the next start.
      if (!IsEthernet()) {
        WaitForData();
      } else if (r == ERR_MEASUREMENT_STOPPED) {
        std::unique_lock lock(m_Data.mutex);
        m_Data.cond.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_Data.wake; });
        m_Data.wake = false;
      }
      continue;
    }
    DeliverMessage(shapeRun);
  }
  m_MeasBusy = false;
  LogTagged(" SpectrometerDevice::MonitorMeasurement > DONE");
}

// Takes over what the transport decoded, processes a scan under the device lock and notifies the
// caller with no lock held.
void SpectrometerDevice::DeliverMessage(uint64_t shapeRun) {
  OspMeasCallback measCallback = nullptr;
  OspDstrCallback dstrCallback = nullptr;
  int32_t result = 0;
  int32_t flags = 0;
  int32_t kind = MeasurementData::kResultNothing;
  uint64_t notification = 0;
  {
    std::lock_guard lock(m_Mutex);
    if (!m_MeasData) return;
    if (m_RxData->m_Run == m_Interface->Run() && m_RxData->m_Run != shapeRun) {
      // The read began before a stop and the next start and took the new run's message: decoded
      // with the stopped run's shape (pixel count, sample width), it is decoded again with this one's.
      CopyRunShape(*m_MeasData, *m_RxData);
      m_Interface->DecodeDataMessage(m_MeasBuffer, *m_RxData);
    }
    if (m_RxData->ResultKind() == MeasurementData::kResultScan && m_RxData->m_Run != m_Interface->Run()) {
      // Arrived in a run that was stopped or replaced meanwhile: counted or announced, it would
      // pass for a scan of the current run, whose own scan is still on its way. The stop or start
      // already settled the board's acknowledgement. Whether it arrived before or after a stop and
      // the next start is the transport's to say, not when this thread began its read: a read
      // that waited across both has the new run's scan.
      LogTagged(" SpectrometerDevice::MonitorMeasurement > scan of an earlier run dropped");
      return;
    }
    if (const int32_t decoded = m_RxData->ResultKind(); decoded != MeasurementData::kResultScan &&
                                                        decoded != MeasurementData::kResultStoreToRamEnd &&
                                                        decoded != MeasurementData::kResultDstrStatus) {
      // Nothing was decoded (an id the board does not send, or a scan of another length than this
      // run's, measured for another run): there is nothing new to read.
      LogTagged(" SpectrometerDevice::MonitorMeasurement > unknown measurement result type " + std::to_string(decoded));
      return;
    }
    CopyReceived(*m_RxData, *m_MeasData);
    const bool unreadScan = m_NewScan;
    m_NewScan = true;
    kind = m_MeasData->ResultKind();
    switch (kind) {
      case MeasurementData::kResultScan: {
        m_AckPending = true;
        if (m_Nmsr > 0) ++m_ScansDone;
        const int32_t processed = m_MeasData->ProcessScan(m_SaturationLevel, m_DeviceConfig->m_Detector.m_NrPixels,
                                                          m_DeviceConfig->m_Detector.m_DefectivePixels, m_DarkStart,
                                                          m_DarkEnd, m_DarkEndMarker);
        if (processed == MeasurementData::kScanProcessed) {
          if (m_Nmsr != 0 && !m_StopIssued) measCallback = m_MeasCallback;
        } else {
          // Nothing of this scan can be read (the first of a two-scan saturation check is held for
          // the next one; a refused one has no values): no notification, and the acknowledgement
          // goes out here, since no reader will send it and the board waits for it.
          m_NewScan = unreadScan;
          if (processed != MeasurementData::kScanHeld) {
            LogTagged(" SpectrometerDevice::MonitorMeasurement > ERROR: scan refused by the processing " +
                      std::to_string(processed));
          }
          AcknowledgeScan();
        }
        break;
      }
      case MeasurementData::kResultStoreToRamEnd:
        m_ScansDone = m_Nmsr.load();
        m_StoreToRamPending = false;
        measCallback = m_MeasCallback;
        result = m_MeasData->m_StoreToRamCount;
        break;
      case MeasurementData::kResultDstrStatus:
        dstrCallback = m_DstrCallback;
        flags = static_cast<int32_t>(m_MeasData->m_DstrWords[2]);
        break;
    }
    // A status with the stop flag ends the run.
    if (kind == MeasurementData::kResultDstrStatus && (flags & 1)) m_Nmsr = 0;
    // The run is over before its last notification goes out, so a caller that reacts to that
    // notification can start the next run at once.
    if (!Running()) m_MeasBusy = false;
    if (measCallback == nullptr && dstrCallback == nullptr) return;
    notification = ++m_NotifyBegun;
    m_NotifyThread = std::this_thread::get_id();
  }
  int32_t handle = m_Handle;
  if (measCallback != nullptr) measCallback(&handle, &result);
  if (dstrCallback != nullptr) dstrCallback(&handle, flags);
  {
    std::lock_guard lock(m_Mutex);
    m_NotifyEnded = notification;
    m_NotifyThread = {};
  }
  m_NotifyCond.notify_all();
}

// ---- Reading the last scan --------------------------------------------------------------------

// Caller holds m_Mutex. The acknowledgement a reader sends; a -16 on USB makes the device idle.
int32_t SpectrometerDevice::AcknowledgeForRead(const char* idleLine) {
  const int32_t result = AcknowledgeScan();
  FallBackToIdle(result, idleLine);
  return result;
}

// Caller holds m_Mutex and the device is in store-to-RAM mode: the next stored scan.
int32_t SpectrometerDevice::ReadStoredScan(bool process, const char* idleLine) {
  const int32_t result = m_Interface->GetStoreToRamMeasurement(m_MeasData.get());
  if (process) {
    m_MeasData->ProcessScan(m_SaturationLevel, m_DeviceConfig->m_Detector.m_NrPixels,
                            m_DeviceConfig->m_Detector.m_DefectivePixels, m_DarkStart, m_DarkEnd, m_DarkEndMarker);
  }
  if (idleLine != nullptr) FallBackToIdle(result, idleLine);
  return result;
}

int32_t SpectrometerDevice::GetScopeData(uint32_t* timeLabel, double* values) {
  std::lock_guard lock(m_Mutex);
  if (!m_MeasData) return ERR_NO_MEAS_BUFFER_AVAIL;
  int32_t result;
  if (m_MeasMode == MeasurementData::kModeStoreToRam) {
    result = ReadStoredScan(true, nullptr);
  } else {
    if (!m_MeasData->m_DataAvailable) return ERR_INVALID_MEAS_DATA;
    result = AcknowledgeForRead(" SpectrometerDevice::GetScopeData > changing state to DEV_IDLE");
  }
  m_MeasData->CopyProcessed(timeLabel, values);
  return result;
}

int32_t SpectrometerDevice::GetRawScopeData(bool acknowledge, uint32_t* timeLabel, uint16_t* averages,
                                            uint32_t* values) {
  std::lock_guard lock(m_Mutex);
  if (!m_MeasData) return ERR_NO_MEAS_BUFFER_AVAIL;
  int32_t result = ERR_SUCCESS;
  if (m_MeasMode == MeasurementData::kModeStoreToRam) {
    result = ReadStoredScan(false, " SpectrometerDevice::GetRawScopeData (str) > changing state to DEV_IDLE");
  } else {
    if (!m_MeasData->m_DataAvailable) return ERR_INVALID_MEAS_DATA;
    if (acknowledge) result = AcknowledgeForRead(" SpectrometerDevice::GetRawScopeData > changing state to DEV_IDLE");
  }
  m_MeasData->CopyRaw(timeLabel, averages, values);
  return result;
}

int32_t SpectrometerDevice::GetRawScopeDataCRC(uint32_t* timeLabel, uint16_t* averages, uint32_t* crc, uint16_t* count,
                                               uint32_t* values) {
  std::lock_guard lock(m_Mutex);
  if (!m_MeasData) return ERR_NO_MEAS_BUFFER_AVAIL;
  int32_t result;
  if (m_MeasMode == MeasurementData::kModeStoreToRam) {
    result = ReadStoredScan(false, " SpectrometerDevice::GetRawScopeData (str) > changing state to DEV_IDLE");
  } else {
    if (!m_MeasData->m_DataAvailable) return ERR_INVALID_MEAS_DATA;
    result = AcknowledgeForRead(" SpectrometerDevice::GetRawScopeData > changing state to DEV_IDLE");
  }
  m_MeasData->CopyRawCrc(timeLabel, averages, crc, count, values);
  return result;
}

int32_t SpectrometerDevice::GetDarkPixelData(double* values) {
  std::lock_guard lock(m_Mutex);
  if (!m_MeasData) return 0;
  const bool available = m_MeasData->m_DataAvailable;
  if (available || m_MeasMode == MeasurementData::kModeStoreToRam) m_MeasData->CopyDark(values);
  return available ? 1 : 0;
}

int32_t SpectrometerDevice::GetSaturatedPixels(uint8_t* flags) {
  std::lock_guard lock(m_Mutex);
  if (m_MeasData) m_MeasData->CopySatFlags(flags);
  return ERR_SUCCESS;
}

uint8_t SpectrometerDevice::PollScan() {
  std::lock_guard lock(m_Mutex);
  const bool scan = m_NewScan;
  m_NewScan = false;
  return scan ? 1 : 0;
}

int32_t SpectrometerDevice::SuppressStrayLight(float factor, const double* in, double* out) {
  std::lock_guard lock(m_Mutex);
  if (!m_MeasData) return ERR_NO_MEAS_BUFFER_AVAIL;
  if (m_MeasMode == MeasurementData::kModeStoreToRam) {
    ReadStoredScan(false, nullptr);
  } else {
    if (!m_MeasData->m_DataAvailable) return ERR_INVALID_MEAS_DATA;
    AcknowledgeForRead(" SpectrometerDevice::SuppressStrayLight > changing state to DEV_IDLE");
  }
  return m_MeasData->StrayLightCorrection(factor, in, out);
}

// ---- Device settings --------------------------------------------------------------------------

bool SpectrometerDevice::IsExternalEdgeTrigger() {
  std::lock_guard lock(m_Mutex);
  return m_MeasConfig.m_TriggerMode == 1 && m_MeasConfig.m_TriggerSource == 0 && m_MeasConfig.m_TriggerSourceType == 0;
}

int32_t SpectrometerDevice::SetHwTriggeredMode() {
  std::lock_guard lock(m_Mutex);
  if (m_State != DEV_CONFIGURED) return ERR_DEVICE_NOT_FOUND;
  LogTagged(" SpectrometerDevice::SetHwTriggeredMode (hardware trigger)");
  return m_Interface->SetHwTriggeredMode(1);
}

int32_t SpectrometerDevice::SetPrescanMode(uint8_t on) {
  std::lock_guard lock(m_Mutex);
  m_PrescanMode = on != 0;
  if (m_State != DEV_CONFIGURED) return ERR_DEVICE_NOT_FOUND;
  return m_Interface->SetPrescanMode(on);
}

int32_t SpectrometerDevice::UseHighResAdc(uint8_t on) {
  std::lock_guard lock(m_Mutex);
  const int32_t type = m_InterfaceType;
  // Only 4100 boards of hardware 3.0 and later have the high-resolution converter.
  if (m_HardwareVersion < 0x03000000 && (type < 2 || type > 5)) return ERR_OPERATION_NOT_SUPPORTED;
  m_HighResAdc = on != 0;
  if (m_State == DEV_CONFIGURED) m_Interface->SetHighResAdc(on);
  return ERR_SUCCESS;
}

int32_t SpectrometerDevice::SetSensitivityMode(uint32_t mode) {
  std::lock_guard lock(m_Mutex);
  if (m_State != DEV_CONFIGURED) return ERR_OPERATION_PENDING;
  const int type = m_DeviceConfig->m_Detector.m_SensorType;
  if (type != 4 && type != 17 && type != 18 && type != 24) return ERR_NOT_SUPPORTED_BY_SENSOR_TYPE;
  if (m_InterfaceType == INTERFACE_USB4100) {
    if (((m_FirmwareVersion >> 16) & 0xFF) < 30) return ERR_NOT_SUPPORTED_BY_FW_VER;
    const uint32_t fpgaMinor = (m_FpgaVersion >> 16) & 0xFF;
    const uint32_t bound = type == 4 ? 12 : type == 17 ? 4 : type == 18 ? 3 : 0;
    if (type != 24 && fpgaMinor <= bound) return ERR_NOT_SUPPORTED_BY_FPGA_VER;
  }
  return m_Interface->SetSensitivityMode(mode);
}

}  // namespace quorix
