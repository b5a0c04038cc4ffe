// Enumeration: the USB rescan, the Ethernet refresh, the list and the look-ups by serial number.
#include <cstring>

#include "api/Registry.h"
#include "quorix.h"

using quorix::Devices;
using quorix::api::Frame;

namespace {

// Keeps the device list current and answers questions about it. The rescan and refresh exports ask
// the registry to look for devices again, while the others search what is listed by serial number
// or identity. Each request runs as an operation inside Frame, with the pointers it must write
// through tested first. Two look-ups, status and interface type, report a missing device through
// the value they store and not through the return code.
int32_t Rescan(const char* name) {
  return Frame(name, [](Devices& devices) { return devices.RescanUsb(); });
}

int32_t GetAddress(const char* name, const OspIdentityType* identity, char* address, int32_t* size) {
  return Frame(name, [&](Devices& devices) -> int32_t {
    if (identity == nullptr || size == nullptr) return ERR_INVALID_PARAMETER;
    if (*size < 16) return ERR_NO_MEMORY;
    const auto device = devices.GetDeviceByIdentity(*identity);
    if (!device) return ERR_DEVICE_NOT_FOUND;
    // The interface is tested before the address pointer, so a device on another interface gives
    // ERR_OPERATION_NOT_SUPPORTED even with a null buffer.
    if (device->GetInterfaceType() != INTERFACE_ETH4300) return ERR_OPERATION_NOT_SUPPORTED;
    if (address == nullptr) return ERR_INVALID_PARAMETER;
    const char* text = device->GetIpAddress();
    std::memset(address, 0, 16);
    // At most 15 characters are copied over 16 cleared bytes, so the last byte stays zero and the
    // text is terminated. A device without an address text yields an empty string and success.
    if (text != nullptr) std::strncpy(address, text, 15);
    return ERR_SUCCESS;
  });
}

}  // namespace

QUORIX_API int32_t OSP_GetNrOfDevices(void) { return Rescan("OSP_GetNrOfDevices"); }

QUORIX_API int32_t OSP_UpdateUSBDevices(void) { return Rescan("OSP_UpdateUSBDevices"); }

QUORIX_API int32_t OSP_UpdateETHDevices(uint32_t size, uint32_t* required, EthDeviceType* list) {
  return Frame("OSP_UpdateETHDevices", [&](Devices& devices) -> int32_t {
    // The registry gets the required size by pointer, so null is refused here; the list and its
    // size go on unjudged.
    if (required == nullptr) return ERR_INVALID_PARAMETER;
    return devices.UpdateEthDevices(size, required, list);
  });
}

QUORIX_API int32_t OSP_GetList(uint32_t size, uint32_t* required, OspIdentityType* list) {
  return Frame("OSP_GetList", [&](Devices& devices) -> int32_t {
    if (required == nullptr) return ERR_INVALID_PARAMETER;
    return devices.GetList(size, required, list);
  });
}

QUORIX_API int32_t OSP_GetHandleFromSerial(const char* serial) {
  return Frame<int32_t>("OSP_GetHandleFromSerial", INVALID_DEVICE_HANDLE, ERR_UNKNOWN,
                        [&](Devices& devices) { return devices.GetHandleFromSerial(serial); });
}

QUORIX_API int32_t OSP_GetStatusBySerial(const char* serial, int32_t* status) {
  return Frame("OSP_GetStatusBySerial", [&](Devices& devices) -> int32_t {
    if (status == nullptr) return ERR_INVALID_PARAMETER;
    // A serial number that is not listed is no error: the status becomes 0 and the call still
    // succeeds.
    const auto device = devices.GetDeviceBySerial(serial);
    *status = device ? device->Status() : 0;
    return ERR_SUCCESS;
  });
}

QUORIX_API int32_t OSP_GetComType(const OspIdentityType* identity, int32_t* type) {
  return Frame("OSP_GetComType", [&](Devices& devices) -> int32_t {
    if (identity == nullptr || type == nullptr) return ERR_INVALID_PARAMETER;
    // An identity that is not listed gives type -1 together with ERR_SUCCESS, so callers have to
    // look at the type and not only at the result.
    const auto device = devices.GetDeviceByIdentity(*identity);
    *type = device ? device->GetInterfaceType() : -1;
    return ERR_SUCCESS;
  });
}

QUORIX_API int32_t OSP_GetIPAddress(const OspIdentityType* identity, char* address, int32_t* size) {
  return GetAddress("OSP_GetIPAddress", identity, address, size);
}

// The same function under its second name (and its log line).
QUORIX_API int32_t OSP_GetComPortName(const OspIdentityType* identity, char* address, int32_t* size) {
  return GetAddress("OSP_GetIPAddress", identity, address, size);
}

QUORIX_API bool OSP_Register(uintptr_t window) {
  return Frame<bool>("OSP_Register", false, false,
                     [&](Devices& devices) { return devices.RegisterNotifications(window); });
}
