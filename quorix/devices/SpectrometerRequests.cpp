// Requests that each pass one command to the spectrometer, the detector's EEPROM, and the
// registrations through which the caller hears of arrivals, the link and store-to-RAM status.

#include <cstring>

#include "devices/DetectorEepromCode.h"
#include "devices/SpectrometerDevice.h"
#include "log/LibraryLog.h"
#include "processing/MeasurementData.h"

namespace quorix {

namespace {}  // namespace

// ---- Forwarding operations --------------------------------------------------------------------

// Each runs one transport operation under the device lock, in DEV_CONFIGURED only.
#define QUORIX_FORWARD(call)                                    \
  do {                                                          \
    std::lock_guard lock(m_Mutex);                              \
    if (m_State != DEV_CONFIGURED) return ERR_DEVICE_NOT_FOUND; \
    return m_Interface->call;                                   \
  } while (false)

// The macro's own return statements end the method, so nothing placed after it would run. The
// state test comes before m_Interface is used, so a device that is not configured answers
// ERR_DEVICE_NOT_FOUND without a transport call; otherwise the transport's result is returned
// unchanged.
int32_t SpectrometerDevice::GetAnalogIn(uint8_t input, float* value) { QUORIX_FORWARD(GetAnalogIn(input, value)); }
int32_t SpectrometerDevice::GetDigIn(uint8_t input, uint8_t* value) { QUORIX_FORWARD(GetDigIn(input, value)); }
int32_t SpectrometerDevice::SetAnalogOut(uint8_t output, float value) { QUORIX_FORWARD(SetAnalogOut(output, value)); }
int32_t SpectrometerDevice::SetDigOut(uint8_t output, uint8_t value) { QUORIX_FORWARD(SetDigOut(output, value)); }
int32_t SpectrometerDevice::SetPwmOut(uint8_t output, uint32_t frequency, uint8_t duty) {
  QUORIX_FORWARD(SetPwmOut(output, frequency, duty));
}
int32_t SpectrometerDevice::SetSyncMode(uint8_t enable) { QUORIX_FORWARD(SetSyncMode(enable)); }
int32_t SpectrometerDevice::Heartbeat(const uint32_t* request, uint32_t response[2]) {
  QUORIX_FORWARD(Heartbeat(request, response));
}
// Written out instead of forwarded because the network part is optional: Network() gives null on a
// board without one. The state is tested first, so an unconfigured device reports
// ERR_DEVICE_NOT_FOUND whether or not its board has a network part.
int32_t SpectrometerDevice::GetIpConfig(uint8_t config[128]) {
  std::lock_guard lock(m_Mutex);
  if (m_State != DEV_CONFIGURED) return ERR_DEVICE_NOT_FOUND;
  NetworkIdentity* network = m_Interface->Network();
  return network != nullptr ? network->GetIpConfig(config) : ERR_OPERATION_NOT_SUPPORTED;
}
int32_t SpectrometerDevice::ResetParameter() { QUORIX_FORWARD(ResetDeviceConfig()); }

// The 4100 board keeps no factory copy of its configuration.
int32_t SpectrometerDevice::GetGoldenParameter(DeviceConfigType* out) {
  // Tested ahead of the state check in the macro, so a 4100 board answers
  // ERR_OPERATION_NOT_SUPPORTED even while it is not configured.
  if (m_InterfaceType == INTERFACE_USB4100) return ERR_OPERATION_NOT_SUPPORTED;
  QUORIX_FORWARD(GetGoldenDeviceConfig(out));
}

int32_t SpectrometerDevice::SetGoldenParameter(const DeviceConfigType* cfg) {
  if (m_InterfaceType == INTERFACE_USB4100) return ERR_OPERATION_NOT_SUPPORTED;
  QUORIX_FORWARD(SetGoldenDeviceConfig(cfg));
}

#undef QUORIX_FORWARD

// ---- Board-specific requests ------------------------------------------------------------------

template <typename Feature, typename Operation>
int32_t SpectrometerDevice::WithFeature(Feature* (BoardProtocol::*feature)(), Operation&& operation) {
  // The accessor passed in returns the board's optional interface, or null if the board does not
  // offer it. The lock is held until the operation returns, so a request cannot overlap others
  // that take the device lock. Unlike the forwarding operations, this does not look at m_State: a
  // request that needs a configured device must test that itself.
  std::lock_guard lock(m_Mutex);
  Feature* offered = m_Interface != nullptr ? (m_Interface.get()->*feature)() : nullptr;
  return offered != nullptr ? operation(*offered) : ERR_OPERATION_NOT_SUPPORTED;
}

// The lambda may capture the caller's pointers by reference because WithFeature runs it before
// returning and does not keep it.
int32_t SpectrometerDevice::GetExtendedVersion(uint32_t* first, uint32_t* second, uint32_t* third) {
  return WithFeature(&BoardProtocol::Versions,
                     [&](ExtendedVersion& board) { return board.GetExtendedVersion(first, second, third); });
}

int32_t SpectrometerDevice::GetExtendedCorvaneVersion(uint32_t words[5], char texts[5][12]) {
  return WithFeature(&BoardProtocol::Corvane,
                     [&](CorvaneVersion& board) { return board.GetExtendedCorvaneVersion(words, texts); });
}

// Does not use WithFeature, since it also requires DEV_CONFIGURED and reports a board without
// simulation as ERR_DEVICE_NOT_FOUND, not as ERR_OPERATION_NOT_SUPPORTED.
int32_t SpectrometerDevice::EnableSimulatedMeasurement(uint8_t enable) {
  std::lock_guard lock(m_Mutex);
  SimulatedMeasurement* board = m_Interface != nullptr ? m_Interface->Simulation() : nullptr;
  if (board == nullptr || m_State != DEV_CONFIGURED) return ERR_DEVICE_NOT_FOUND;
  return board->EnableSimulatedMeasurement(enable);
}

// The four ROM requests share the Rom accessor, so a board object that offers one of them offers
// them all.
int32_t SpectrometerDevice::EnterMaintenanceMode() {
  return WithFeature(&BoardProtocol::Rom, [](RomUpdate& board) { return board.EnterMaintenanceMode(); });
}

int32_t SpectrometerDevice::StartWriteFWToROM() {
  return WithFeature(&BoardProtocol::Rom, [](RomUpdate& board) { return board.StartWriteFWToROM(); });
}

int32_t SpectrometerDevice::UpdateFWToROMFinished(int32_t* state) {
  return WithFeature(&BoardProtocol::Rom, [&](RomUpdate& board) { return board.UpdateFWToROMFinished(state); });
}

int32_t SpectrometerDevice::UpdateFWToROMErrors(int32_t* errors) {
  return WithFeature(&BoardProtocol::Rom, [&](RomUpdate& board) { return board.UpdateFWToROMErrors(errors); });
}

int32_t SpectrometerDevice::TransferFW(uint32_t position, uint32_t length, const uint8_t* data, int32_t* answer) {
  return WithFeature(&BoardProtocol::Firmware, [&](FirmwareTransfer& board) {
    return board.TransferFirmwareBlock(position, length, data, answer);
  });
}

int32_t SpectrometerDevice::StartSourceUpdate(uint8_t first, uint32_t second) {
  return WithFeature(&BoardProtocol::Source,
                     [&](SourceUpdate& board) { return board.StartSourceUpdate(first, second); });
}

int32_t SpectrometerDevice::ResetDevice() {
  return WithFeature(&BoardProtocol::Firmware, [](FirmwareTransfer& board) { return board.ResetDevice(); });
}

// Uses the same Network accessor as GetIpConfig but without its state test, so the request also
// reaches a board that is not configured.
int32_t SpectrometerDevice::GetHwTestReport(HwTestReportType* out) {
  return WithFeature(&BoardProtocol::Network, [&](NetworkIdentity& board) { return board.GetHwTestReport(out); });
}

int32_t SpectrometerDevice::GetEP0Info(const char* path) {
  Log("SpectrometerDevice::GetEP0Info");
  std::lock_guard lock(m_Mutex);
  if (ControllerLogs* board = m_Interface != nullptr ? m_Interface->Controller() : nullptr)
    return board->GetEP0Info(path);
  // The type selects only the log line. Each path ends in ERR_OPERATION_NOT_SUPPORTED, and a type
  // not listed here gets that result with no line logged.
  switch (m_InterfaceType) {
    case INTERFACE_RS232:
      Log("SpectrometerDevice::GetEP0Info > ERROR: UNSUPPORTED PROTOCOL (RS232)");
      break;
    case INTERFACE_USB4100:
      Log("SpectrometerDevice::GetEP0Info > ERROR: UNSUPPORTED PROTOCOL (USB4100)");
      break;
    case INTERFACE_USB4050:
      Log("SpectrometerDevice::GetEP0Info > ERROR: UNSUPPORTED PROTOCOL (USB4050)");
      break;
    case INTERFACE_ETH4300:
      Log("SpectrometerDevice::GetEP0Info > ERROR: UNSUPPORTED PROTOCOL (ETH4300)");
      break;
    case INTERFACE_USB4200:
      Log("LibDevice::GetEP0Info > ERROR: UNSUPPORTED PROTOCOL (USB4200)");
      break;
    default:
      break;
  }
  return ERR_OPERATION_NOT_SUPPORTED;
}

// ---- Detector EEPROM --------------------------------------------------------------------------

bool SpectrometerDevice::EepromCodeMatches(const char* code) const {
  // The null test must come first, as strcmp may not be given a null pointer. The comparison is
  // exact, including case.
  return code != nullptr && std::strcmp(code, kDetectorEepromCode) == 0;
}

// Caller holds m_Mutex. Only configured boards that offer it reach the detector's EEPROM.
DetectorEeprom* SpectrometerDevice::DetectorEepromLocked() const {
  // Null stands for three cases: no transport, a device not configured, or a board without this
  // EEPROM. Callers cannot tell them apart and answer ERR_UNKNOWN for each.
  if (m_Interface == nullptr || m_State != DEV_CONFIGURED) return nullptr;
  return m_Interface->Eeprom();
}

int32_t SpectrometerDevice::ReadDetectorEeprom(const char* code, uint32_t address, uint32_t size, uint8_t* data) {
  // Checked before the lock is taken, so a wrong code is refused without waiting for a running
  // operation and takes precedence over any device error.
  if (!EepromCodeMatches(code)) return ERR_INVALID_PASSWORD;
  std::lock_guard lock(m_Mutex);
  DetectorEeprom* eeprom = DetectorEepromLocked();
  if (eeprom == nullptr) return ERR_UNKNOWN;
  // The caller's text serves only for the comparison above; what goes to the board is the key word
  // from DetectorEepromKeyWord().
  return eeprom->ReadDetectorEeprom(DetectorEepromKeyWord(), address, size, data);
}

int32_t SpectrometerDevice::WriteDetectorEeprom(const char* code, uint32_t address, uint32_t size,
                                                const uint8_t* data) {
  if (!EepromCodeMatches(code)) return ERR_INVALID_PASSWORD;
  std::lock_guard lock(m_Mutex);
  DetectorEeprom* eeprom = DetectorEepromLocked();
  if (eeprom == nullptr) return ERR_UNKNOWN;
  return eeprom->WriteDetectorEeprom(DetectorEepromKeyWord(), address, size, data);
}

// ---- Notifications ----------------------------------------------------------------------------

int32_t SpectrometerDevice::SetConnCallback(OspConnCallback callback) {
  // The transport receives the callback together with the handle, and this class keeps no copy
  // here, so registering needs an existing m_Interface, though not a configured one.
  std::lock_guard lock(m_Mutex);
  if (m_Interface == nullptr) return ERR_OPERATION_NOT_SUPPORTED;
  return m_Interface->SetConnCallback(callback, m_Handle);
}

// DeliverMessage copies this pointer under the same lock but calls it after releasing the lock. A
// notification already under way can therefore still reach the previous callback after this
// returns. Null turns the notification off.
int32_t SpectrometerDevice::SetDstrCallback(OspDstrCallback callback) {
  std::lock_guard lock(m_Mutex);
  m_DstrCallback = callback;
  return ERR_SUCCESS;
}

// Reads the words kept in m_MeasData and sends nothing to the board. The record is created by the
// first accepted start, so until then the answer is ERR_INVALID_MEAS_DATA. DeliverMessage fills
// the words under the same lock, so the three belong together.
int32_t SpectrometerDevice::GetDstrStatus(DstrStatusType* out) {
  std::lock_guard lock(m_Mutex);
  if (!m_MeasData) return ERR_INVALID_MEAS_DATA;
  const auto& words = m_MeasData->m_DstrWords;
  out->m_TotalScans = words[0];
  out->m_UsedScans = words[1];
  out->m_Flags = words[2];
  // Bit 0 is the flag on which DeliverMessage ends the run. For example, a flag word of 6 gives
  // m_FlagBit0 = 0, m_Overflow = 1 and m_FlagBit2 = 1, while m_Flags keeps the full 6.
  out->m_FlagBit0 = words[2] & 1;
  out->m_Overflow = (words[2] >> 1) & 1;
  out->m_FlagBit2 = (words[2] >> 2) & 1;
  return ERR_SUCCESS;
}

}  // namespace quorix
