// Life, activation and configuration of one spectrometer, and what it tells without device traffic.

#include "devices/SpectrometerDevice.h"

#include <pthread.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/DeferredDestruction.h"
#include "log/LibraryLog.h"
#include "processing/DarkPixelLayout.h"
#include "processing/MeasurementData.h"
#include "protocol/RecordLayout.h"

namespace quorix {

namespace {

// Brings one spectrometer from a fresh object to a configured one and answers questions from the
// values kept on the way. SetInterface hands over the board, Activate connects, reads identity and
// configuration and moves m_State up to DEV_CONFIGURED, and Deactivate or Disconnect takes it down
// again. The configuration read also sets the acknowledgement and CRC flags, the dark-pixel layout
// and the wavelength table. m_Mutex guards configuration data and m_IdentityMutex the identity;
// where both are needed, m_Mutex is taken first. A monitor thread runs from constructor to
// destructor.
constexpr uint32_t kMajor(uint32_t version) { return version >> 24; }
// The second-highest byte: 0x010B000C gives minor 11, where kMajor gives 1.
constexpr uint32_t kMinor(uint32_t version) { return (version >> 16) & 0xFF; }

// Firmware from which a 4300 board can send scans without waiting for acknowledgements.
constexpr uint32_t kFirmwareWithoutAck = 0x010B000C;  // 1.11.0.12

// Identity bytes the identity step takes over: the serial number and the friendly name; the
// status byte stays the library's own.
constexpr std::size_t kIdentityBytesTaken = 73;

void FormatVersion(uint32_t version, char out[16]) {
  std::snprintf(out, 16, "%03u.%03u.%03u.%03u", version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF,
                version & 0xFF);
  out[15] = 0;
}

}  // namespace

// ---- Life ------------------------------------------------------------------------------------

namespace {
// Atomic because objects can be created and finally destroyed on different threads.
std::atomic<int> g_LiveObjects{0};
}  // namespace

int SpectrometerDevice::LiveObjects() { return g_LiveObjects; }

// make_shared would not do here: constructor and destructor are private, and the last reference
// has to go through Deleter rather than a plain delete.
std::shared_ptr<SpectrometerDevice> SpectrometerDevice::Create(int32_t handle) {
  return std::shared_ptr<SpectrometerDevice>(new SpectrometerDevice(handle), Deleter{});
}

void SpectrometerDevice::Deleter::operator()(SpectrometerDevice* device) const {
  // A thread of the library (this device's measurement or connection thread among them) cannot
  // join itself: the hand-over thread waits for it to leave the notification it is in, then
  // finishes the destruction.
  DeferredDestruction::Destroy(device);
}

// The thread starts in the body, after every member it may touch has been constructed.
SpectrometerDevice::SpectrometerDevice(int32_t handle)
    : m_DeviceConfig(std::make_unique<DeviceConfigType>()), m_Handle(handle) {
  ++g_LiveObjects;
  m_MonitorThread = std::thread([this] {
    // The mark comes before any measurement work, so the thread is already known as the library's
    // own should a last reference drop on it.
    MarkLibraryThread();
    MonitorMeasurement();
  });
  // Linux limits a thread name to 15 characters plus the final zero; a longer one is refused and
  // the thread would keep its old name.
  pthread_setname_np(m_MonitorThread.native_handle(), "quorix monitor");
}

SpectrometerDevice::~SpectrometerDevice() {
  m_MonitorRunning = false;
  // An Ethernet read waits for the board's next message; ending the link ends the wait, so a
  // device destroyed in the middle of a run does not wait for a scan that never comes.
  if (m_Interface != nullptr && IsEthernet()) m_Interface->Release();
  // Both waits of the thread look at m_MonitorRunning or the wake-up mark, which are set before
  // the broadcasts, so one round of wake-ups cannot be missed.
  { std::lock_guard lock(m_StartMutex); }
  m_StartCond.notify_all();
  {
    std::lock_guard lock(m_Data.mutex);
    m_Data.wake = true;
  }
  m_Data.cond.notify_all();
  // The buffers and the board may be freed only after the join, since the monitor thread works
  // with them until it ends.
  if (m_MonitorThread.joinable()) m_MonitorThread.join();
  m_MeasData.reset();
  m_RxData.reset();
  // Released by hand, not left to member destruction: m_Data is declared after m_Interface and
  // would be destroyed first, while a USB transport still signals it.
  m_Interface.reset();
  // Counted down last, so LiveObjects() still includes this device while its transport is closing.
  --g_LiveObjects;
}

// ---- Logging ----------------------------------------------------------------------------------

std::string SpectrometerDevice::Serial() const {
  std::lock_guard lock(m_IdentityMutex);
  // strnlen keeps the read inside the field even if no zero ends the serial number.
  return std::string(m_Identity.m_SerialNumber, strnlen(m_Identity.m_SerialNumber, sizeof m_Identity.m_SerialNumber));
}

// A tagged line calls Serial(), which locks m_IdentityMutex. That mutex is not recursive, so never
// log while holding it.
void SpectrometerDevice::Log(const std::string& text) const {
  if (!text.empty() && text[0] == ' ') {
    LogTagged(text);
  } else {
    LibraryLog::Instance().Log(text);
  }
}

void SpectrometerDevice::LogTagged(const std::string& text) const { LibraryLog::Instance().Log(Serial(), text); }

// ---- Registry fields ---------------------------------------------------------------------------

OspIdentityType SpectrometerDevice::Identity() const {
  std::lock_guard lock(m_IdentityMutex);
  return m_Identity;
}

uint8_t SpectrometerDevice::Status() const {
  std::lock_guard lock(m_IdentityMutex);
  return m_Identity.m_Status;
}

void SpectrometerDevice::SetStatus(uint8_t status) {
  std::lock_guard lock(m_IdentityMutex);
  m_Identity.m_Status = status;
}

// Copies the whole field whatever the text length, so the caller must pass a full array and not
// just a short string.
void SpectrometerDevice::SetSerialNumber(const char serial[10]) {
  std::lock_guard lock(m_IdentityMutex);
  std::memcpy(m_Identity.m_SerialNumber, serial, sizeof m_Identity.m_SerialNumber);
  m_Identity.m_SerialNumber[sizeof m_Identity.m_SerialNumber - 1] = 0;
}

void SpectrometerDevice::SetConfigIpAddress(uint32_t address) {
  // The address lives in the configuration copy, hence the device lock and not the identity lock.
  // It overwrites only the first four bytes of the Ethernet settings.
  std::lock_guard lock(m_Mutex);
  std::memcpy(m_DeviceConfig->m_EthernetSettings, &address, sizeof address);
}

EthDeviceType SpectrometerDevice::EthDevice() const {
  std::lock_guard lock(m_IdentityMutex);
  return m_EthDevice;
}

void SpectrometerDevice::SetEthDevice(const EthDeviceType& record) {
  std::lock_guard lock(m_IdentityMutex);
  m_EthDevice = record;
}

DeviceConfigType SpectrometerDevice::DeviceConfig() {
  std::lock_guard lock(m_Mutex);
  return *m_DeviceConfig;
}

MeasConfigType SpectrometerDevice::MeasConfig() {
  std::lock_guard lock(m_Mutex);
  return m_MeasConfig;
}

bool SpectrometerDevice::AckNeeded() {
  std::lock_guard lock(m_Mutex);
  return m_AckNeeded;
}

bool SpectrometerDevice::CrcInData() {
  std::lock_guard lock(m_Mutex);
  return m_CrcInData;
}

uint16_t SpectrometerDevice::SaturationLevel() {
  std::lock_guard lock(m_Mutex);
  return m_SaturationLevel;
}

// Returns true only if the state was changed. Ethernet devices keep their state, because their
// transport rebuilds a lost link by itself.
bool SpectrometerDevice::FallBackToIdle(int32_t result, const char* line) {
  if (result != ERR_COMMUNICATION || IsEthernet()) return false;
  m_State = DEV_IDLE;
  Log(line);
  return true;
}

// ---- Connection --------------------------------------------------------------------------------

int32_t SpectrometerDevice::SetInterface(int32_t type, std::unique_ptr<BoardProtocol> board, int32_t openResult) {
  Log("SpectrometerDevice::SetInterface > type = " + std::to_string(type));
  std::lock_guard lock(m_Mutex);
  // Stored before anything else because IsEthernet() reads it, and both the status and the open
  // check below depend on that answer.
  m_InterfaceType = type;
  if (board == nullptr || board->Variant().interfaceType != type) return ERR_INVALID_PARAMETER;
  m_Interface = std::move(board);
  // Activate connects only from one of these two status values, so this is what makes the device
  // ready for activation.
  SetStatus(IsEthernet() ? ETH_AVAILABLE : USB_AVAILABLE);
  m_State = DEV_CONNECTING;
  Log("SpectrometerDevice::SetInterface > changing state to DEV_CONNECTING");
  // The open result counts for USB only. Even on this error the board stays installed and the
  // state remains DEV_CONNECTING.
  if (!IsEthernet() && openResult == -3) return ERR_OPEN_FAILED;
  return ERR_SUCCESS;
}

int32_t SpectrometerDevice::Activate() {
  int32_t result = INVALID_DEVICE_HANDLE;
  {
    std::lock_guard lock(m_Mutex);
    const uint8_t status = Status();
    if (status == USB_AVAILABLE || status == ETH_AVAILABLE) {
      // A failed transport connect sets the status to UNKNOWN, which matches neither branch, so
      // later calls return INVALID_DEVICE_HANDLE until the status is set anew.
      if (ConnectLocked() == 0) {
        GetDeviceConfigLocked();
        SetStatus(IsEthernet() ? ETH_IN_USE_BY_APPLICATION : USB_IN_USE_BY_APPLICATION);
        result = m_Handle;
      }
    } else if (status == USB_IN_USE_BY_APPLICATION || status == ETH_IN_USE_BY_APPLICATION) {
      // Activating a device already in use does not connect again; it only refreshes the
      // configuration and returns the same handle.
      GetDeviceConfigLocked();
      result = m_Handle;
    }
  }
  Log("SpectrometerDevice::Activate > Serial Number: " + Serial());
  return result;
}

int32_t SpectrometerDevice::ConnectLocked() {
  Log("SpectrometerDevice::Connect");
  if (m_Interface == nullptr) {
    Log("SpectrometerDevice::Connect > ERROR: interface is not available");
    return ERR_COMMUNICATION;
  }
  // An existing link counts as success without any exchange, so Connect may be called repeatedly.
  if (m_State == DEV_CONNECTED || m_State == DEV_CONFIGURED) {
    Log("SpectrometerDevice::Connect > invalid m_state " + std::to_string(m_State));
    return ERR_SUCCESS;
  }
  if (const int32_t result = m_Interface->Connect(); result != 0) {
    Log("SpectrometerDevice::Connect > ERROR: device not connected");
    SetStatus(UNKNOWN);
    return result;
  }
  Log("SpectrometerDevice::Connect > getting device identity");
  return GetOspIdentityLocked();
}

int32_t SpectrometerDevice::GetOspIdentityLocked() {
  Log("SpectrometerDevice::GetOspIdentity");
  int32_t result = ERR_OPERATION_NOT_SUPPORTED;
  // No identity exchange is made while a measurement runs; the caller gets
  // ERR_OPERATION_NOT_SUPPORTED and the state stays as it is.
  if (!m_MeasBusy) {
    // Received into a local record first, so a failed exchange leaves the known serial number and
    // name untouched.
    OspIdentityType received{};
    uint32_t versions[3] = {};
    result = m_Interface->GetOspIdentity(&received, versions);
    if (result == 0) {
      {
        std::lock_guard lock(m_IdentityMutex);
        std::memcpy(&m_Identity, &received, kIdentityBytesTaken);
        // Both texts are ended by force, since the board's bytes need not contain a zero.
        m_Identity.m_SerialNumber[9] = 0;
        m_Identity.m_UserFriendlyName[63] = 0;
      }
      m_FirmwareVersion = versions[0];
      m_FpgaVersion = versions[1];
      m_HardwareVersion = versions[2];
      const int32_t type = m_InterfaceType;
      // Hardware major 2 with a type outside 2 to 5 gives 65532; major 3, or any type from 2 to 5,
      // gives 65535.
      m_SaturationLevel =
          (kMajor(versions[2]) >= 3 || (type >= 2 && type <= 5)) ? kSaturationLevel : kSaturationLevelOldBoard;
      // Works on the configuration held so far; GetDeviceConfigLocked repeats it once the detector
      // type has been read anew.
      TakeDarkPixelLayout();
      // A configured device is not set back to DEV_CONNECTED, because calls such as
      // ReadDeviceConfig and GetNumPixels require DEV_CONFIGURED.
      if (m_State != DEV_CONFIGURED) {
        m_State = DEV_CONNECTED;
        Log("SpectrometerDevice::GetOspIdentity > changing state to DEV_CONNECTED");
      }
      Log(" SpectrometerDevice::GetOspIdentity > DONE");
      return ERR_SUCCESS;
    }
    // An Ethernet transport rebuilds its link by itself; the device keeps its state.
    if (result == ERR_COMMUNICATION && !IsEthernet()) {
      m_State = DEV_IDLE;
      Log("SpectrometerDevice::GetOspIdentity > changing state to DEV_IDLE");
    }
  }
  Log("SpectrometerDevice::GetOspIdentity > DONE WITH ERROR");
  return result;
}

// The dark-pixel layout is the detector's: it follows the detector type of the configuration the
// device holds (none before the first configuration read).
void SpectrometerDevice::TakeDarkPixelLayout() {
  const DarkPixelLayout& layout = DarkPixelLayoutOf(m_DeviceConfig->m_Detector.m_SensorType);
  m_DarkStart = layout.edgeStart;
  m_DarkEnd = layout.edgeEnd;
  m_DarkEndMarker = layout.edgeEndMarker;
}

bool SpectrometerDevice::CanRunWithoutAck() const {
  const int32_t type = m_InterfaceType;
  if (type != INTERFACE_USB4300 && type != INTERFACE_ETH4300) return false;
  const uint32_t firmware = m_FirmwareVersion;
  return firmware >= kFirmwareWithoutAck || (kMajor(firmware) == 0 && kMinor(firmware) == 0);
}

// Acknowledgements are dropped only if the configuration disables them and the board can run
// without them; in every other case m_AckNeeded ends up true. The caller holds the device lock, so
// AckNeeded() never sees the value in between.
void SpectrometerDevice::DecideAck(uint8_t ackDisabled, const char* operation) {
  const std::string prefix = std::string(" SpectrometerDevice::") + operation + " > ";
  m_AckNeeded = ackDisabled == 0;
  if (ackDisabled == 0) {
    Log(prefix + "device needs ACK message");
  } else if (CanRunWithoutAck()) {
    Log(prefix + "device does NOT need the ACK message");
  } else {
    Log(prefix + "WARNING: configuration error: device does not support disabled ACK message. Ignoring this setting.");
    m_AckNeeded = true;
  }
}

int32_t SpectrometerDevice::GetDeviceConfigLocked() {
  if (m_State != DEV_CONNECTED && m_State != DEV_CONFIGURED) return ERR_INVALID_PARAMETER;
  // On failure the function leaves before anything is derived, so the flags, dark-pixel layout and
  // wavelength table stay those of the last successful read.
  if (const int32_t result = m_Interface->GetDeviceConfig(m_DeviceConfig.get()); result != 0) {
    FallBackToIdle(result, " SpectrometerDevice::GetDeviceConfig > changing state to DEV_IDLE");
    return result;
  }
  DecideAck(m_DeviceConfig->m_MeasAckDisabled, "GetDeviceConfig");
  // Cleared first, so board types outside the condition below never expect a CRC, whatever their
  // configuration says.
  m_CrcInData = false;
  if (m_InterfaceType == INTERFACE_USB4300 || IsEthernet()) {
    m_CrcInData = m_DeviceConfig->m_CrcInDataMessage != 0;
    Log(m_CrcInData ? " SpectrometerDevice::GetDeviceConfig > include CRC in data message"
                    : " SpectrometerDevice::GetDeviceConfig > data message is without CRC");
  }
  TakeDarkPixelLayout();
  BuildWavelengthTable();
  // Set last, once all values derived from the configuration are in place.
  m_State = DEV_CONFIGURED;
  Log("SpectrometerDevice::GetDeviceConfig > changing state to DEV_CONFIGURED");
  return ERR_SUCCESS;
}

// The table is evaluated in single precision in exactly this order, so that every caller that
// calibrated against it sees the same wavelengths to the last bit.
void SpectrometerDevice::BuildWavelengthTable() {
  const DetectorType& detector = m_DeviceConfig->m_Detector;
  const uint16_t n = detector.m_NrPixels;
  // An unusable configuration keeps the previous table instead of emptying it. The upper bound
  // also limits the allocation below.
  if (m_DeviceConfig->m_ConfigLength == 0 || n == 0 || n > MeasurementData::kMaxValues || detector.m_SensorType < 1) {
    return;
  }
  // The packed record leaves the coefficients unaligned.
  float c[5];
  std::memcpy(c, detector.m_WavelengthFit, sizeof c);
  m_Lambda.assign(n, 0.0);
  for (uint16_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i);
    // With coefficients 200, 0.5, 0.001, 0 and 0, pixel 10 gives a = 205 and, after the square
    // term, about 205.1. Regrouping the terms or computing in double would change the last bits.
    const float a = c[1] * x + c[0];
    float s = (c[2] * x) * x + a;
    s = s + ((c[3] * x) * x) * x;
    s = s + (((c[4] * x) * x) * x) * x;
    m_Lambda[i] = static_cast<double>(s);
  }
}

// Reads from the board into the caller's record and leaves the device's own copy alone. The record
// is already filled when an unknown detector type makes the result ERR_INVALID_PARAMETER.
int32_t SpectrometerDevice::ReadDeviceConfig(DeviceConfigType* out) {
  if (out == nullptr) return ERR_INVALID_PARAMETER;
  {
    std::lock_guard lock(m_Mutex);
    if (m_State != DEV_CONFIGURED) return ERR_DEVICE_NOT_FOUND;
    if (const int32_t result = m_Interface->GetDeviceConfig(out); result != 0) return result;
  }
  const int type = out->m_Detector.m_SensorType;
  if (type == 0) {
    Log("ERROR: m_SensorType is set to 0 in device configuration");
    return ERR_INVALID_PARAMETER;
  }
  Log(Serial() + ": Detector Type: " + std::string(DetectorName(type)));
  return IsKnownDetectorType(type) ? ERR_SUCCESS : ERR_INVALID_PARAMETER;
}

// Writes to the board without touching the device's own copy, which is refreshed by the next
// configuration read in Activate.
int32_t SpectrometerDevice::SendDeviceData(const DeviceConfigType* cfg) {
  if (cfg == nullptr) return ERR_INVALID_PARAMETER;
  std::lock_guard lock(m_Mutex);
  if (m_State != DEV_CONFIGURED) return ERR_DEVICE_NOT_FOUND;
  const int32_t result = m_Interface->SetDeviceConfig(cfg);
  const bool wantsAck = cfg->m_MeasAckDisabled == 0;
  // On a board that cannot run without acknowledgements, a configuration disabling them always
  // differs from m_AckNeeded, so each such call logs the warning again and the flag stays true.
  if (wantsAck != m_AckNeeded) DecideAck(cfg->m_MeasAckDisabled, "SendDeviceData");
  return result;
}

bool SpectrometerDevice::Deactivate() {
  Log("SpectrometerDevice::Deactivate");
  const uint8_t status = Status();
  if (m_Interface == nullptr || status == USB_AVAILABLE || status == ETH_AVAILABLE) return false;
  Log("SpectrometerDevice::Deactivate > stopping measurement...");
  // The run is stopped while the link still exists; Release comes only afterwards.
  StopMeasurement();
  Log("SpectrometerDevice::Deactivate > deactivating...");
  m_Interface->Release();
  // DEV_IDLE together with the available status lets a later Activate go through the full connect
  // again, not the shortcut for connected devices.
  m_State = DEV_IDLE;
  SetStatus(IsEthernet() ? ETH_AVAILABLE : USB_AVAILABLE);
  return true;
}

int32_t SpectrometerDevice::Disconnect() {
  Log(" SpectrometerDevice::Disconnect");
  int32_t result = ERR_SUCCESS;
  {
    std::lock_guard lock(m_Mutex);
    // Without a transport there is no link to end.
    if (m_Interface != nullptr) result = m_Interface->Disconnect();
    // Set whatever the transport answered, so the next Connect talks to the board again.
    m_State = DEV_DISCONNECTED;
  }
  Log(" SpectrometerDevice::Disconnect > DONE");
  return result;
}

// Unlike Activate, this reads no configuration and does not mark the device as in use.
int32_t SpectrometerDevice::Connect() {
  std::lock_guard lock(m_Mutex);
  return ConnectLocked();
}

// A running measurement counts as proof of life, so no exchange disturbs it. Otherwise an identity
// read serves as the probe and its answer is discarded, leaving the stored identity as it was.
int32_t SpectrometerDevice::Ping() {
  if (m_MeasBusy) return ERR_SUCCESS;
  std::lock_guard lock(m_Mutex);
  if (m_Interface == nullptr) return ERR_COMMUNICATION;
  OspIdentityType identity{};
  uint32_t versions[3] = {};
  return m_Interface->GetOspIdentity(&identity, versions);
}

// ---- Information -------------------------------------------------------------------------------

int32_t SpectrometerDevice::GetVersionNumbers(uint32_t* hardware, uint32_t* fpga, uint32_t* firmware) const {
  if (hardware) *hardware = m_HardwareVersion;
  if (fpga) *fpga = m_FpgaVersion;
  if (firmware) *firmware = m_FirmwareVersion;
  return ERR_SUCCESS;
}

int32_t SpectrometerDevice::GetVersionInfo(char fpga[16], char firmware[16]) const {
  if (m_State != DEV_CONNECTED && m_State != DEV_CONFIGURED) return ERR_DEVICE_NOT_FOUND;
  FormatVersion(m_FpgaVersion, fpga);
  FormatVersion(m_FirmwareVersion, firmware);
  return ERR_SUCCESS;
}

int32_t SpectrometerDevice::GetNumPixels(uint16_t* count) {
  if (m_State != DEV_CONFIGURED) return ERR_DEVICE_NOT_FOUND;
  std::lock_guard lock(m_Mutex);
  *count = m_DeviceConfig->m_Detector.m_NrPixels;
  return ERR_SUCCESS;
}

// The caller's array needs room for one double per entry of the table last built. Without a table
// nothing is written and the result is still ERR_SUCCESS.
int32_t SpectrometerDevice::GetLambda(double* values) {
  std::lock_guard lock(m_Mutex);
  std::copy(m_Lambda.begin(), m_Lambda.end(), values);
  return ERR_SUCCESS;
}

uint32_t SpectrometerDevice::GetMeasPixels() {
  std::lock_guard lock(m_Mutex);
  // m_Mutex is not recursive, so code that already holds it has to call MeasPixelsLocked and not
  // this method.
  return MeasPixelsLocked();
}

int32_t SpectrometerDevice::GetDeviceType(int32_t* type) const {
  Log(" SpectrometerDevice::GetDeviceType");
  if (m_MeasBusy) return ERR_OPERATION_NOT_SUPPORTED;
  switch (m_InterfaceType) {
    case INTERFACE_USB4100:
      *type = 1;
      break;
    case INTERFACE_USB4050:
      *type = 2;
      break;
    case INTERFACE_USB4300:
    case INTERFACE_ETH4300:
      *type = 3;
      break;
    case INTERFACE_USB4200:
      *type = 4;
      break;
    // Any other interface type leaves the caller's value unchanged, with ERR_SUCCESS as the
    // result.
    default:
      break;
  }
  return ERR_SUCCESS;
}

const char* SpectrometerDevice::GetIpAddress() {
  return m_Interface != nullptr ? m_Interface->GetIpAddress() : nullptr;
}

bool SpectrometerDevice::IsConnectionLost() {
  std::lock_guard lock(m_Mutex);
  // A device without a board counts as lost, whereas RebuildsLostLink answers false for it, as
  // there is no transport to restore the link.
  return m_Interface == nullptr || m_Interface->IsConnectionLost();
}

bool SpectrometerDevice::RebuildsLostLink() {
  std::lock_guard lock(m_Mutex);
  return m_Interface != nullptr && m_Interface->RebuildsLostLink();
}

}  // namespace quorix
