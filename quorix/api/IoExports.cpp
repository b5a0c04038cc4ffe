// The board's analog and digital inputs and outputs, and the detector's own EEPROM.
#include "api/Registry.h"
#include "log/LogText.h"
#include "quorix.h"

using quorix::Devices;
using quorix::SpectrometerDevice;
using quorix::api::ForwardByHandle;
using quorix::api::Frame;

namespace {

// Passes single input and output requests to the device behind a handle, and moves blocks of bytes
// to and from the detector's EEPROM. The pin exports go through ForwardByHandle and leave it to
// the device to judge the pin number and the value. The EEPROM pair opens the Frame itself and
// calls Forward inside it, so that the block size can be refused before any device is looked up.
constexpr uint32_t kEepromBlockLimit = 512;

}  // namespace

QUORIX_API int32_t OSP_GetAnalogIn(int32_t handle, uint8_t input, float* value) {
  return ForwardByHandle("OSP_GetAnalogIn", handle, INVALID_DEVICE_HANDLE, true,
                         [&](SpectrometerDevice& device) -> int32_t {
                           // Only the pointer is tested here; the input number goes to the device
                           // unchecked.
                           return value == nullptr ? ERR_INVALID_PARAMETER : device.GetAnalogIn(input, value);
                         });
}

QUORIX_API int32_t OSP_GetDigIn(int32_t handle, uint8_t input, uint8_t* value) {
  return ForwardByHandle("OSP_GetDigIn", handle, INVALID_DEVICE_HANDLE, true,
                         [&](SpectrometerDevice& device) -> int32_t {
                           return value == nullptr ? ERR_INVALID_PARAMETER : device.GetDigIn(input, value);
                         });
}

QUORIX_API int32_t OSP_SetAnalogOut(int32_t handle, uint8_t output, float value) {
  return ForwardByHandle("OSP_SetAnalogOut", handle, INVALID_DEVICE_HANDLE, true,
                         [&](SpectrometerDevice& device) -> int32_t { return device.SetAnalogOut(output, value); });
}

QUORIX_API int32_t OSP_SetDigOut(int32_t handle, uint8_t output, uint8_t value) {
  return ForwardByHandle("OSP_SetDigOut", handle, INVALID_DEVICE_HANDLE, true,
                         [&](SpectrometerDevice& device) -> int32_t {
                           quorix::LogText("Devices::SetDigOut");
                           // The result is kept so that the closing log line can follow the call.
                           // That line is written for a failed call too, so it marks the return
                           // and not success.
                           const int32_t result = device.SetDigOut(output, value);
                           quorix::LogText("Devices::SetDigOut > DONE");
                           return result;
                         });
}

QUORIX_API int32_t OSP_SetPwmOut(int32_t handle, uint8_t output, uint32_t frequency, uint8_t duty) {
  // Frequency and duty are handed over exactly as the caller gave them; no range is applied at
  // this level.
  return ForwardByHandle(
      "OSP_SetPwmOut", handle, INVALID_DEVICE_HANDLE, true,
      [&](SpectrometerDevice& device) -> int32_t { return device.SetPwmOut(output, frequency, duty); });
}

QUORIX_API int32_t OSP_ReadDetectorEeprom(int32_t handle, const char* code, uint32_t address, uint32_t size,
                                          uint8_t* data) {
  return Frame("OSP_ReadDetectorEeprom", [&](Devices& devices) -> int32_t {
    // 512 bytes pass and 513 are refused, whether or not the handle is known.
    if (size > kEepromBlockLimit) return ERR_INVALID_PARAMETER;
    return devices.Forward(handle, ERR_DEVICE_NOT_FOUND, false, [&](SpectrometerDevice& device) -> int32_t {
      // A null buffer is refused even when the size is 0, and only after the handle has been
      // found.
      return data == nullptr ? ERR_INVALID_PARAMETER : device.ReadDetectorEeprom(code, address, size, data);
    });
  });
}

QUORIX_API int32_t OSP_WriteDetectorEeprom(int32_t handle, const char* code, uint32_t address, uint32_t size,
                                           const uint8_t* data) {
  return Frame("OSP_WriteDetectorEeprom", [&](Devices& devices) -> int32_t {
    // The same limit as for reading, tested before the lookup, so an oversized block never reaches
    // the device.
    if (size > kEepromBlockLimit) return ERR_INVALID_PARAMETER;
    return devices.Forward(handle, ERR_DEVICE_NOT_FOUND, false, [&](SpectrometerDevice& device) -> int32_t {
      return data == nullptr ? ERR_INVALID_PARAMETER : device.WriteDetectorEeprom(code, address, size, data);
    });
  });
}
