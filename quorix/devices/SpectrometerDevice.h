#pragma once
// The library's object for one spectrometer: its transport, identity, configuration copy,
// wavelength table, the measurement configuration last prepared, its scan buffers and the one
// measurement thread that lives as long as the object.
//
// Ownership: the object is shared (the registry's list, and every export for the length of its
// call). It is created only through Create, whose deleter never lets a library thread destroy the
// object: when the last reference drops on its measurement or connection thread (a notification
// whose data read failed, after which the registry removed the device, or a purge run from a
// connection callback), final destruction is handed to the hand-over thread
// (devices/DeferredDestruction.h), which joins those threads once they have left the
// notification.
//
// Locks: m_Mutex (the device lock, not recursive) is held across every transport exchange done on
// behalf of a caller; the registry's lock is always taken before it, never after. Notifications
// and callbacks are called with no library lock held, so a notification may call the data reads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/BoardProtocol.h"
#include "protocol/DataCondition.h"
#include "quorix.h"

namespace quorix {

class MeasurementData;

// Scan counts of a start that are no number of scans.
inline constexpr int16_t kScansUntilStopped = -1;
inline constexpr int16_t kScansStoreToRamEndless = -2;

// Device states (m_State).
enum DeviceState : int32_t {
  DEV_NONE = 0,
  DEV_IDLE = 1,
  DEV_CONNECTING = 2,
  DEV_CONNECTED = 4,
  DEV_CONFIGURED = 5,
  DEV_DISCONNECTED = 6,
};

class SpectrometerDevice {
 public:
  // Saturation levels of one raw pixel at one average.
  static constexpr uint16_t kSaturationLevel = 65535;
  static constexpr uint16_t kSaturationLevelOldBoard = 65532;

  static std::shared_ptr<SpectrometerDevice> Create(int32_t handle);
  // Device objects whose destruction has not finished yet (their transports may still be open).
  static int LiveObjects();
  SpectrometerDevice(const SpectrometerDevice&) = delete;
  SpectrometerDevice& operator=(const SpectrometerDevice&) = delete;

  // ---- Connection and configuration (SpectrometerDevice.cpp) ---------------------------------
  // Called once by the registry right after creation, with the board it built over the board's
  // transport (`openResult`: how opening the USB device went): -1 for an unknown type or no
  // board, -24 when the USB board cannot be opened.
  int32_t SetInterface(int32_t type, std::unique_ptr<BoardProtocol> board, int32_t openResult = 0);
  // Signalled by a USB transport for every data message it queues; the registry hands it to the
  // transport it builds.
  DataCondition& DataWake() { return m_Data; }
  // The handle, or INVALID_DEVICE_HANDLE; holds the device lock across its three steps.
  int32_t Activate();
  // Connects and reads the identity under the device lock: the registry's bus scan opens a new
  // object with it.
  int32_t Connect();
  int32_t ReadDeviceConfig(DeviceConfigType* out);
  int32_t SendDeviceData(const DeviceConfigType* cfg);
  bool Deactivate();
  int32_t Disconnect();
  int32_t Ping();

  // ---- Information without device traffic ----------------------------------------------------
  int32_t GetVersionNumbers(uint32_t* hardware, uint32_t* fpga, uint32_t* firmware) const;
  int32_t GetVersionInfo(char fpga[16], char firmware[16]) const;
  int32_t GetNumPixels(uint16_t* count);
  int32_t GetLambda(double* values);
  uint32_t GetMeasPixels();
  int32_t GetInterfaceType() const { return m_InterfaceType; }
  int32_t GetDeviceType(int32_t* type) const;
  const char* GetIpAddress();
  bool IsConnectionLost();
  // Takes the device lock: never called under the registry's.
  bool RebuildsLostLink();

  // ---- Measurement cycle (SpectrometerMeasurement.cpp) ----------------------------------------
  int32_t PrepareMeasurement(const MeasConfigType* config);
  int16_t StartMeasurement(OspMeasCallback callback, int16_t count);
  int32_t doStartMeasurement(int16_t count);
  int32_t StopMeasurement();
  // Returns once a notification that was being delivered when it was called has been delivered, so
  // that no notification of a stopped run follows the stop's return. Called with no library lock
  // held; returns at once on the thread that delivers (a callback that stops its own run).
  void WaitForNotificationInFlight();
  int32_t GetScopeData(uint32_t* timeLabel, double* values);
  int32_t GetRawScopeData(bool acknowledge, uint32_t* timeLabel, uint16_t* averages, uint32_t* values);
  int32_t GetRawScopeDataCRC(uint32_t* timeLabel, uint16_t* averages, uint32_t* crc, uint16_t* count, uint32_t* values);
  int32_t GetDarkPixelData(double* values);
  int32_t GetSaturatedPixels(uint8_t* flags);
  uint8_t PollScan();
  int32_t SuppressStrayLight(float factor, const double* in, double* out);
  bool IsExternalEdgeTrigger();
  int32_t SetHwTriggeredMode();
  int32_t SetPrescanMode(uint8_t on);
  int32_t UseHighResAdc(uint8_t on);
  int32_t SetSensitivityMode(uint32_t mode);

  // ---- Requests and notifications (SpectrometerRequests.cpp) ----------------------------------
  int32_t GetAnalogIn(uint8_t input, float* value);
  int32_t GetDigIn(uint8_t input, uint8_t* value);
  int32_t SetAnalogOut(uint8_t output, float value);
  int32_t SetDigOut(uint8_t output, uint8_t value);
  int32_t SetPwmOut(uint8_t output, uint32_t frequency, uint8_t duty);
  int32_t SetSyncMode(uint8_t enable);
  int32_t Heartbeat(const uint32_t* request, uint32_t response[2]);
  int32_t GetIpConfig(uint8_t config[128]);
  int32_t ResetParameter();
  int32_t GetGoldenParameter(DeviceConfigType* out);
  int32_t SetGoldenParameter(const DeviceConfigType* cfg);

  int32_t GetExtendedVersion(uint32_t* first, uint32_t* second, uint32_t* third);
  int32_t GetExtendedCorvaneVersion(uint32_t words[5], char texts[5][12]);
  int32_t EnableSimulatedMeasurement(uint8_t enable);
  int32_t EnterMaintenanceMode();
  int32_t StartWriteFWToROM();
  int32_t UpdateFWToROMFinished(int32_t* state);
  int32_t UpdateFWToROMErrors(int32_t* errors);
  int32_t TransferFW(uint32_t position, uint32_t length, const uint8_t* data, int32_t* answer);
  int32_t StartSourceUpdate(uint8_t first, uint32_t second);
  int32_t ResetDevice();
  int32_t GetHwTestReport(HwTestReportType* out);
  int32_t GetEP0Info(const char* path);

  int32_t ReadDetectorEeprom(const char* code, uint32_t address, uint32_t size, uint8_t* data);
  int32_t WriteDetectorEeprom(const char* code, uint32_t address, uint32_t size, const uint8_t* data);

  int32_t SetConnCallback(OspConnCallback callback);
  int32_t SetDstrCallback(OspDstrCallback callback);
  int32_t GetDstrStatus(DstrStatusType* out);

  // ---- Fields the registry keeps ------------------------------------------------------------
  int32_t Handle() const { return m_Handle; }
  OspIdentityType Identity() const;
  uint8_t Status() const;
  void SetStatus(uint8_t status);
  // The serial number an Ethernet search found, before the board was ever asked.
  void SetSerialNumber(const char serial[10]);
  // The board's IPv4 address (network byte order) into the configuration copy's Ethernet
  // settings, as the search found it.
  void SetConfigIpAddress(uint32_t address);
  std::string Serial() const;
  int32_t State() const { return m_State; }
  bool MeasBusy() const { return m_MeasBusy; }
  bool Lost() const { return m_Lost; }
  void SetLost(bool lost) { m_Lost = lost; }
  bool SyncArmed() const { return m_SyncArmed; }
  void SetSyncArmed(bool armed) { m_SyncArmed = armed; }
  int32_t UsbAddress() const { return m_UsbAddress; }
  void SetUsbAddress(int32_t address) { m_UsbAddress = address; }
  EthDeviceType EthDevice() const;
  void SetEthDevice(const EthDeviceType& record);
  // The configuration copy and the prepared measurement configuration, under the device lock.
  DeviceConfigType DeviceConfig();
  MeasConfigType MeasConfig();
  bool AckNeeded();
  bool CrcInData();
  uint16_t SaturationLevel();
  // The board, for the registry's own use (null before SetInterface).
  BoardProtocol* Interface() const { return m_Interface.get(); }

 private:
  explicit SpectrometerDevice(int32_t handle);
  ~SpectrometerDevice();
  struct Deleter {
    void operator()(SpectrometerDevice* device) const;
  };
  friend class DeferredDestruction;

  bool IsEthernet() const { return m_InterfaceType == INTERFACE_ETH4300; }
  // The steps of Activate; their caller holds the device lock.
  int32_t ConnectLocked();
  int32_t GetOspIdentityLocked();
  int32_t GetDeviceConfigLocked();
  // A -16 on a USB device: the device falls back to DEV_IDLE with the given log line.
  bool FallBackToIdle(int32_t result, const char* line);
  void TakeDarkPixelLayout();
  void BuildWavelengthTable();
  // The acknowledgement decision and its log lines; `operation` names the caller in the lines.
  void DecideAck(uint8_t ackDisabled, const char* operation);
  bool CanRunWithoutAck() const;
  uint32_t MeasPixelsLocked() const;
  // A text that begins with a blank is written with the serial number as its tag, others without.
  void Log(const std::string& text) const;
  // Always with the serial number as its tag (the measurement cycle's lines).
  void LogTagged(const std::string& text) const;

  // SpectrometerMeasurement.cpp
  int32_t ValidateMeasConfig(const MeasConfigType& config, int32_t result);
  int32_t AdjustMeasConfig(MeasConfigType& config);
  void LogMeasConfig(const MeasConfigType& config);
  int32_t AcknowledgeScan();
  bool Running() const;
  void MonitorMeasurement();
  bool WaitForStart();
  void WaitForData();
  // `shapeRun`: the run whose shape the message was decoded with.
  void DeliverMessage(uint64_t shapeRun);
  int32_t ReadStoredScan(bool process, const char* idleLine);
  int32_t AcknowledgeForRead(const char* idleLine);
  // SpectrometerRequests.cpp
  // Runs `operation` on the board's feature under the device lock; "not supported" without it.
  template <typename Feature, typename Operation>
  int32_t WithFeature(Feature* (BoardProtocol::*feature)(), Operation&& operation);
  bool EepromCodeMatches(const char* code) const;
  DetectorEeprom* DetectorEepromLocked() const;

  // Identity and the registry's records; guarded by m_IdentityMutex, which is never held across
  // device traffic.
  mutable std::mutex m_IdentityMutex;
  OspIdentityType m_Identity{};
  EthDeviceType m_EthDevice{};

  std::unique_ptr<DeviceConfigType> m_DeviceConfig;
  std::atomic<uint32_t> m_FirmwareVersion{0}, m_FpgaVersion{0}, m_HardwareVersion{0};
  const int32_t m_Handle;
  MeasConfigType m_MeasConfig{};
  std::atomic<int32_t> m_ScansDone{0};
  std::unique_ptr<BoardProtocol> m_Interface;
  std::atomic<bool> m_MeasBusy{false};
  std::atomic<bool> m_Lost{true};
  std::atomic<bool> m_SyncArmed{false};
  std::vector<double> m_Lambda;
  bool m_NewScan = false;
  bool m_HighResAdc = false;
  bool m_PrescanMode = true;
  std::atomic<int32_t> m_State{DEV_NONE};
  std::atomic<int32_t> m_UsbAddress{0};
  OspMeasCallback m_MeasCallback = nullptr;
  OspDstrCallback m_DstrCallback = nullptr;
  std::atomic<int32_t> m_InterfaceType{0};
  std::mutex m_Mutex;
  std::atomic<bool> m_MonitorRunning{true};
  std::mutex m_StartMutex;
  std::condition_variable m_StartCond;
  bool m_AckPending = false;
  std::atomic<int32_t> m_Nmsr{0};
  std::atomic<int32_t> m_MeasMode{0};
  bool m_StopIssued = false;
  // Notifications begun and finished, and the thread that delivers them: a stop waits for the one
  // in flight (m_NotifyEnded reaching the number it saw begun) on m_NotifyCond, under m_Mutex.
  uint64_t m_NotifyBegun = 0;
  uint64_t m_NotifyEnded = 0;
  std::thread::id m_NotifyThread;
  std::condition_variable m_NotifyCond;
  bool m_AckNeeded = true;
  bool m_CrcInData = false;
  uint8_t m_DarkStart = 0, m_DarkEnd = 0, m_DarkEndMarker = 0;
  uint16_t m_SaturationLevel = kSaturationLevel;
  uint16_t m_ReqFirstPixel = 0, m_ReqLastPixel = 0;
  std::atomic<bool> m_StoreToRamPending{false};
  std::vector<uint8_t> m_MeasBuffer;
  std::unique_ptr<MeasurementData> m_MeasData;
  // The measurement thread's own record: the transport decodes each message into it with no
  // device lock held, and the thread hands the result over to m_MeasData under m_Mutex, so a
  // reader never sees a scan half replaced.
  std::unique_ptr<MeasurementData> m_RxData;
  DataCondition m_Data;
  std::thread m_MonitorThread;
};

}  // namespace quorix
