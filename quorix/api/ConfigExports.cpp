// The configuration record, its factory copy and OEM block, the two options the library applies
// itself, and the detector name.
#include <cstring>
#include <memory>
#include <new>

#include "api/Registry.h"
#include "log/LogText.h"
#include "protocol/RecordLayout.h"
#include "quorix.h"

using quorix::Devices;
using quorix::SpectrometerDevice;
using quorix::api::ForwardByHandle;
using quorix::api::Frame;

namespace {

// Reads, changes and writes back a device's configuration record for callers that know the device
// by its handle. The whole-record exports check their pointer and hand the record to the device.
// OSP_SetOemParameter and the two option exports load the full record into a heap copy, change one
// field and send the whole record again, so the other settings go back as they were read. The OEM
// pair does this through WithConfig on a device already looked up, while ChangeOption goes through
// the public exports by handle. The detector name comes from a given type number or, for type 0,
// from the sensor type in the configuration.
constexpr uint32_t kConfigSize = DEVICE_CONFIG_LENGTH;

// A zero-filled configuration record on the heap (63,484 bytes); null when memory is short.
std::unique_ptr<DeviceConfigType> ScratchConfig() {
  // The empty braces do the zero filling. The nothrow form turns a shortage into null instead of
  // an exception, so callers have to test the pointer before they use it; they answer null with
  // ERR_NO_MEMORY.
  return std::unique_ptr<DeviceConfigType>(new (std::nothrow) DeviceConfigType{});
}

// Reads the configuration into a scratch record as OSP_GetParameter does, then lets `use` work
// on it; -19 without memory.
template <typename Use>
int32_t WithConfig(SpectrometerDevice& device, Use&& use) {
  auto scratch = ScratchConfig();
  if (!scratch) return ERR_NO_MEMORY;
  const int32_t result = device.ReadDeviceConfig(scratch.get());
  // A failed read returns the device's own code and `use` does not run, so OSP_SetOemParameter
  // sends nothing built on a record that was not read.
  return result != 0 ? result : use(*scratch);
}

// The two option exports change one byte of the configuration, on the 4300 and 4200 boards only.
int32_t ChangeOption(const char* name, int32_t handle, const std::string& notSupported, const std::string& readFailed,
                     void (*change)(DeviceConfigType&, uint8_t), uint8_t enable) {
  // The exports called inside look the handle up again and OSP_GetParameter opens a Frame of its
  // own, so Frame has to allow nesting on one thread.
  return Frame(name, [&](Devices&) -> int32_t {
    int32_t type = 0;
    if (const int32_t result = OSP_GetDeviceType(handle, &type); result != 0) return result;
    // The type is tested before the record is allocated or read, so a board of another type costs
    // no configuration transfer.
    if (type != 3 && type != 4) {
      quorix::LogText(notSupported);
      return ERR_OPERATION_NOT_SUPPORTED;
    }
    auto config = ScratchConfig();
    if (!config) return ERR_NO_MEMORY;
    uint32_t required = 0;
    if (const int32_t result = OSP_GetParameter(handle, kConfigSize, &required, config.get()); result != 0) {
      quorix::LogText(readFailed);
      return result;
    }
    change(*config, enable);
    // The full record goes back, not just the changed byte; this is why the read above must have
    // succeeded.
    return OSP_SetParameter(handle, config.get());
  });
}

}  // namespace

QUORIX_API int32_t OSP_GetParameter(int32_t handle, uint32_t size, uint32_t* required, DeviceConfigType* config) {
  return Frame("OSP_GetParameter", [&](Devices& devices) -> int32_t {
    const auto device = devices.GetDeviceByHandle(handle);
    // The size is stored before the handle and the other arguments are judged. A caller can
    // therefore ask with size 0 and a null record: it gets ERR_INVALID_SIZE for a listed device,
    // or ERR_DEVICE_NOT_FOUND, and in both cases *required holds kConfigSize.
    if (required != nullptr) *required = kConfigSize;
    if (!device) return ERR_DEVICE_NOT_FOUND;
    if (required == nullptr) return ERR_INVALID_PARAMETER;
    if (size < kConfigSize) return ERR_INVALID_SIZE;
    if (config == nullptr) return ERR_INVALID_PARAMETER;
    return device->ReadDeviceConfig(config);
  });
}

QUORIX_API int32_t OSP_SetParameter(int32_t handle, DeviceConfigType* config) {
  return ForwardByHandle(
      "OSP_SetParameter", handle, ERR_DEVICE_NOT_FOUND, true, [&](SpectrometerDevice& device) -> int32_t {
        if (config == nullptr) return ERR_INVALID_PARAMETER;
        const int32_t result = device.SendDeviceData(config);
        if (result != 0) {
          quorix::LogText("Devices::SetParameter > ERROR in tempDevice->SendDeviceData, calling MaintainDeviceList...");
        }
        return result;
      });
}

QUORIX_API int32_t OSP_ResetParameter(int32_t handle) {
  return ForwardByHandle("OSP_ResetParameter", handle, ERR_DEVICE_NOT_FOUND, true,
                         [](SpectrometerDevice& device) -> int32_t { return device.ResetParameter(); });
}

QUORIX_API int32_t OSP_GetGoldenParameter(int32_t handle, DeviceConfigType* config) {
  return ForwardByHandle("OSP_GetGoldenParameter", handle, ERR_DEVICE_NOT_FOUND, false,
                         [&](SpectrometerDevice& device) -> int32_t {
                           // The null test sits inside the forwarded operation, which needs a
                           // device to run on, so an unknown handle is reported ahead of a null
                           // record.
                           return config == nullptr ? ERR_INVALID_PARAMETER : device.GetGoldenParameter(config);
                         });
}

QUORIX_API int32_t OSP_SetGoldenParameter(int32_t handle, DeviceConfigType* config) {
  return ForwardByHandle("OSP_SetGoldenParameter", handle, ERR_DEVICE_NOT_FOUND, true,
                         [&](SpectrometerDevice& device) -> int32_t {
                           return config == nullptr ? ERR_INVALID_PARAMETER : device.SetGoldenParameter(config);
                         });
}

QUORIX_API int32_t OSP_GetOemParameter(int32_t handle, uint8_t* oem) {
  return ForwardByHandle("OSP_GetOemParameter", handle, ERR_DEVICE_NOT_FOUND, false,
                         [&](SpectrometerDevice& device) -> int32_t {
                           if (oem == nullptr) return ERR_INVALID_PARAMETER;
                           return WithConfig(device, [&](DeviceConfigType& config) {
                             // No length is passed in: the caller's buffer must have room for the
                             // whole m_OemData field.
                             std::memcpy(oem, config.m_OemData, sizeof config.m_OemData);
                             return ERR_SUCCESS;
                           });
                         });
}

QUORIX_API int32_t OSP_SetOemParameter(int32_t handle, const uint8_t* oem) {
  return ForwardByHandle("OSP_SetOemParameter", handle, ERR_DEVICE_NOT_FOUND, false,
                         [&](SpectrometerDevice& device) -> int32_t {
                           if (oem == nullptr) return ERR_INVALID_PARAMETER;
                           return WithConfig(device, [&](DeviceConfigType& config) {
                             std::memcpy(config.m_OemData, oem, sizeof config.m_OemData);
                             // The scratch record still holds the rest of the configuration as
                             // just read, so only the OEM block differs in what is sent.
                             return device.SendDeviceData(&config);
                           });
                         });
}

QUORIX_API int32_t OSP_EnableMeasurementACK(int32_t handle, uint8_t enable) {
  return ChangeOption(
      "OSP_EnableMeasurementACK", handle,
      "OSP_EnableMeasurementACK > ERROR: operation not supported (device is not a VE4300)",
      "OSP_EnableMeasurementACK > ERROR: OSP_GetParameter failed",
      [](DeviceConfigType& config, uint8_t on) { config.m_MeasAckDisabled = on ^ 1; }, enable);
}

QUORIX_API int32_t OSP_EnableCRC(int32_t handle, uint8_t enable) {
  return ChangeOption(
      "OSP_EnableCRC", handle, "OSP_EnableCRC > ERROR: operation not supported (device is not a VE4300)",
      "OSP_EnableCRC > ERROR: OSP_GetParameter failed",
      [](DeviceConfigType& config, uint8_t on) { config.m_CrcInDataMessage = on; }, enable);
}

QUORIX_API int32_t OSP_GetDetectorName(int32_t handle, uint8_t type, char* name) {
  try {
    int sensorType = type;
    int32_t read = 0;
    // Type 0 asks for the detector of the device itself; with another number the handle is not
    // used at all.
    if (type == 0) {
      auto config = ScratchConfig();
      uint32_t required = 0;
      read = config ? OSP_GetParameter(handle, kConfigSize, &required, config.get()) : ERR_NO_MEMORY;
      if (config) sensorType = config->m_Detector.m_SensorType;
    }
    if (name == nullptr) return ERR_INVALID_PARAMETER;
    // A failed configuration read and an unknown type number end the same way: the buffer gets the
    // text for type 0 and the result is ERR_INVALID_PARAMETER.
    const bool known = read == 0 && quorix::IsKnownDetectorType(sensorType);
    const std::string_view text = quorix::DetectorName(known ? sensorType : 0);
    // The caller must provide kDetectorNameSize bytes. All of them are cleared first, because the
    // copied text is a view without a terminator of its own.
    std::memset(name, 0, quorix::kDetectorNameSize);
    std::memcpy(name, text.data(), text.size());
    return known ? ERR_SUCCESS : ERR_INVALID_PARAMETER;
  } catch (...) {
    return ERR_UNKNOWN;
  }
}
