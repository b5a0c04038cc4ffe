// Requests that each pass one command to the spectrometer, the detector's EEPROM, and the
// registrations through which the caller hears of arrivals, the link and store-to-RAM status.

#include <cstring>

#include "devices/DetectorEepromCode.h"
#include "devices/SpectrometerDevice.h"
#include "log/LibraryLog.h"
#include "processing/MeasurementData.h"
#include "usb/Usb4050.h"
#include "usb/Usb4200.h"
#include "usb/Usb4300.h"
#include "usb/UsbBoards.h"
#include "winmsg.h"

namespace quorix {

namespace {

constexpr uint32_t kWmDeviceChange = 0x0219;
constexpr uintptr_t kDeviceArrival = 0x8000;
constexpr uintptr_t kDeviceRemoveComplete = 0x8004;

}  // namespace

// ---- Forwarding operations --------------------------------------------------------------------

// Each runs one transport operation under the device lock, in DEV_CONFIGURED only.
#define QUORIX_FORWARD(call)                                    \
  do {                                                          \
    std::lock_guard lock(m_Mutex);                              \
    if (m_state != DEV_CONFIGURED) return ERR_DEVICE_NOT_FOUND; \
    return m_Interface->call;                                   \
  } while (false)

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
int32_t SpectrometerDevice::GetIpConfig(uint8_t config[128]) { QUORIX_FORWARD(GetIpConfig(config)); }
int32_t SpectrometerDevice::ResetParameter() { QUORIX_FORWARD(ResetDeviceConfig()); }

// The 4100 board keeps no factory copy of its configuration.
int32_t SpectrometerDevice::GetGoldenParameter(DeviceConfigType* out) {
  if (m_InterfaceType == INTERFACE_USB4100) return ERR_OPERATION_NOT_SUPPORTED;
  QUORIX_FORWARD(GetGoldenDeviceConfig(out));
}

int32_t SpectrometerDevice::SetGoldenParameter(const DeviceConfigType* cfg) {
  if (m_InterfaceType == INTERFACE_USB4100) return ERR_OPERATION_NOT_SUPPORTED;
  QUORIX_FORWARD(SetGoldenDeviceConfig(cfg));
}

#undef QUORIX_FORWARD

// ---- Board-specific requests ------------------------------------------------------------------

template <typename Board>
Board* SpectrometerDevice::BoardAs() const {
  if constexpr (std::is_same_v<Board, Eth4300>) {
    return m_Eth.get();
  } else {
    return dynamic_cast<Board*>(m_Usb.get());
  }
}

int32_t SpectrometerDevice::GetExtendedVersion(uint32_t* a, uint32_t* b, uint32_t* c) {
  std::lock_guard lock(m_Mutex);
  if (auto* board = BoardAs<Usb4300>()) return board->GetExtendedVersion(a, b, c);
  if (auto* board = BoardAs<Usb4200>()) return board->GetExtendedVersion(a, b, c);
  if (auto* board = BoardAs<Eth4300>()) {
    uint32_t versions[3] = {};
    const int32_t result = board->GetExtendedVersion(versions);
    if (result == ERR_SUCCESS) {
      *a = versions[0];
      *b = versions[1];
      *c = versions[2];
    }
    return result;
  }
  return ERR_OPERATION_NOT_SUPPORTED;
}

int32_t SpectrometerDevice::GetExtendedCorvaneVersion(uint32_t words[5], char texts[5][12]) {
  std::lock_guard lock(m_Mutex);
  auto* board = BoardAs<Usb4200>();
  return board ? board->GetExtendedCorvaneVersion(words, texts) : ERR_OPERATION_NOT_SUPPORTED;
}

int32_t SpectrometerDevice::EnableSimulatedMeasurement(uint8_t enable) {
  std::lock_guard lock(m_Mutex);
  auto* board = BoardAs<Usb4200>();
  if (board == nullptr || m_state != DEV_CONFIGURED) return ERR_DEVICE_NOT_FOUND;
  return board->EnableSimulatedMeasurement(enable);
}

int32_t SpectrometerDevice::EnterMaintenanceMode() {
  std::lock_guard lock(m_Mutex);
  auto* board = BoardAs<Usb4050>();
  return board ? board->EnterMaintenanceMode() : ERR_OPERATION_NOT_SUPPORTED;
}

int32_t SpectrometerDevice::StartWriteFWToROM() {
  std::lock_guard lock(m_Mutex);
  auto* board = BoardAs<Usb4050>();
  return board ? board->StartWriteFWToROM() : ERR_OPERATION_NOT_SUPPORTED;
}

int32_t SpectrometerDevice::UpdateFWToROMFinished(int32_t* state) {
  std::lock_guard lock(m_Mutex);
  auto* board = BoardAs<Usb4050>();
  return board ? board->UpdateFWToROMFinished(state) : ERR_OPERATION_NOT_SUPPORTED;
}

int32_t SpectrometerDevice::UpdateFWToROMErrors(int32_t* errors) {
  std::lock_guard lock(m_Mutex);
  auto* board = BoardAs<Usb4050>();
  return board ? board->UpdateFWToROMErrors(errors) : ERR_OPERATION_NOT_SUPPORTED;
}

int32_t SpectrometerDevice::TransferFW(uint32_t position, uint32_t length, const uint8_t* data, int32_t* answer) {
  std::lock_guard lock(m_Mutex);
  if (auto* board = BoardAs<Usb4050>()) return board->TransferFirmwareBlock(position, length, data, answer);
  if (auto* board = BoardAs<Usb4300>()) return board->TransferFirmwareBlock(position, length, data, answer);
  if (auto* board = BoardAs<Usb4200>()) return board->TransferFirmwareBlock(position, length, data, answer);
  if (auto* board = BoardAs<Eth4300>()) {
    uint32_t word = 0;
    const int32_t result = board->TransferFirmwareBlock(position, {data, length}, &word);
    if (answer != nullptr) *answer = static_cast<int32_t>(word);
    return result;
  }
  return ERR_OPERATION_NOT_SUPPORTED;
}

int32_t SpectrometerDevice::StartSourceUpdate(uint8_t first, uint32_t second) {
  std::lock_guard lock(m_Mutex);
  if (auto* board = BoardAs<Usb4300>()) return board->StartSourceUpdate(first, second);
  if (auto* board = BoardAs<Usb4200>()) return board->StartSourceUpdate(first, second);
  if (auto* board = BoardAs<Eth4300>()) return board->StartSourceUpdate(first, second);
  return ERR_OPERATION_NOT_SUPPORTED;
}

int32_t SpectrometerDevice::ResetDevice() {
  std::lock_guard lock(m_Mutex);
  if (auto* board = BoardAs<Usb4050>()) return board->ResetDevice();
  if (auto* board = BoardAs<Usb4300>()) return board->ResetDevice();
  if (auto* board = BoardAs<Usb4200>()) return board->ResetDevice();
  if (auto* board = BoardAs<Eth4300>()) return board->ResetDevice();
  return ERR_OPERATION_NOT_SUPPORTED;
}

int32_t SpectrometerDevice::GetHwTestReport(HwTestReportType* out) {
  std::lock_guard lock(m_Mutex);
  auto* board = BoardAs<Eth4300>();
  return board ? board->GetHwTestReport(out) : ERR_OPERATION_NOT_SUPPORTED;
}

int32_t SpectrometerDevice::GetEP0Info(const char* path) {
  Log("SpectrometerDevice::GetEP0Info");
  std::lock_guard lock(m_Mutex);
  if (auto* board = BoardAs<Usb4300>()) return board->GetEP0Info(path);
  switch (m_InterfaceType) {
    case INTERFACE_RS232: Log("SpectrometerDevice::GetEP0Info > ERROR: UNSUPPORTED PROTOCOL (RS232)"); break;
    case INTERFACE_USB4100: Log("SpectrometerDevice::GetEP0Info > ERROR: UNSUPPORTED PROTOCOL (USB4100)"); break;
    case INTERFACE_USB4050: Log("SpectrometerDevice::GetEP0Info > ERROR: UNSUPPORTED PROTOCOL (USB4050)"); break;
    case INTERFACE_ETH4300: Log("SpectrometerDevice::GetEP0Info > ERROR: UNSUPPORTED PROTOCOL (ETH4300)"); break;
    case INTERFACE_USB4200: Log("LibDevice::GetEP0Info > ERROR: UNSUPPORTED PROTOCOL (USB4200)"); break;
    default: break;
  }
  return ERR_OPERATION_NOT_SUPPORTED;
}

// ---- Detector EEPROM --------------------------------------------------------------------------

bool SpectrometerDevice::EepromCodeMatches(const char* code) const {
  return code != nullptr && std::strcmp(code, kDetectorEepromCode) == 0;
}

// Caller holds m_Mutex. Only configured 4300 boards carry a detector EEPROM the library reaches.
bool SpectrometerDevice::HasDetectorEeprom() const {
  const int32_t type = m_InterfaceType;
  return m_Interface != nullptr && (type == INTERFACE_USB4300 || type == INTERFACE_ETH4300) &&
         m_state == DEV_CONFIGURED;
}

int32_t SpectrometerDevice::ReadDetectorEeprom(const char* code, uint32_t address, uint32_t size, uint8_t* data) {
  if (!EepromCodeMatches(code)) return ERR_INVALID_PASSWORD;
  std::lock_guard lock(m_Mutex);
  if (!HasDetectorEeprom()) return ERR_UNKNOWN;
  return m_Interface->ReadDetectorEeprom(DetectorEepromKeyWord(), address, size, data);
}

int32_t SpectrometerDevice::WriteDetectorEeprom(const char* code, uint32_t address, uint32_t size,
                                                const uint8_t* data) {
  if (!EepromCodeMatches(code)) return ERR_INVALID_PASSWORD;
  std::lock_guard lock(m_Mutex);
  if (!HasDetectorEeprom()) return ERR_UNKNOWN;
  return m_Interface->WriteDetectorEeprom(DetectorEepromKeyWord(), address, size, data);
}

// ---- Notifications ----------------------------------------------------------------------------

UsbHotplugCallback SpectrometerDevice::DeviceChangeWatch(uintptr_t window, UsbBus* bus,
                                                         std::vector<uint16_t> vendorIds) {
  return [window, bus, vendorIds = std::move(vendorIds)](const UsbDeviceRef& device, UsbHotplugEvent event) {
    UsbDeviceDescriptor descriptor;
    if (bus->GetDeviceDescriptor(device, descriptor) != 0 || !IsSpectrometer(descriptor, vendorIds)) return;
    const auto id = static_cast<intptr_t>((uint32_t{descriptor.vendorId} << 16) | descriptor.productId);
    winmsg_PostMessage(window, kWmDeviceChange,
                       event == UsbHotplugEvent::kArrived ? kDeviceArrival : kDeviceRemoveComplete, id);
  };
}

bool SpectrometerDevice::RegisterNotification(uintptr_t window, UsbBus* bus) {
  if (m_Interface == nullptr || IsEthernet()) return true;
  if (bus == nullptr) return false;
  const int registration = bus->RegisterHotplug(DeviceChangeWatch(window, bus, LoadAcceptedVendorIds()));
  if (registration <= 0) return false;
  if (m_HotplugBus != nullptr) m_HotplugBus->DeregisterHotplug(m_HotplugRegistration);
  m_HotplugBus = bus;
  m_HotplugRegistration = registration;
  return true;
}

int32_t SpectrometerDevice::SetConnCallback(OspConnCallback callback) {
  std::lock_guard lock(m_Mutex);
  if (m_Interface == nullptr) return ERR_OPERATION_NOT_SUPPORTED;
  return m_Interface->SetConnCallback(callback, m_Handle);
}

int32_t SpectrometerDevice::SetDstrCallback(OspDstrCallback callback) {
  std::lock_guard lock(m_Mutex);
  m_DstrCallback = callback;
  return ERR_SUCCESS;
}

int32_t SpectrometerDevice::GetDstrStatus(DstrStatusType* out) {
  std::lock_guard lock(m_Mutex);
  if (!m_MeasData) return ERR_INVALID_MEAS_DATA;
  const auto& words = m_MeasData->m_DstrWords;
  out->m_TotalScans = words[0];
  out->m_UsedScans = words[1];
  out->m_Flags = words[2];
  out->m_FlagBit0 = words[2] & 1;
  out->m_Overflow = (words[2] >> 1) & 1;
  out->m_FlagBit2 = (words[2] >> 2) & 1;
  return ERR_SUCCESS;
}

}  // namespace quorix
