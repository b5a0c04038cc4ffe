// Activation and deactivation of a listed device.
#include "api/Notifications.h"
#include "api/Registry.h"
#include "quorix.h"

using quorix::Devices;
using quorix::api::Frame;

namespace {

// After a successful activation the device's versions go to the log, as the version exports
// write them; their results are not needed.
void LogVersions(const OspIdentityType& identity) {
  uint32_t a = 0, b = 0, c = 0;
  OSP_GetVersionNumbers(identity, &a, &b, &c);
  OSP_GetExtendedVersion(identity, &a, &b, &c);
}

int32_t Activate(const char* name, OspIdentityType* identity, bool logLines, OspConnCallback callback,
                 const std::function<void(int32_t)>& onFound = {}) {
  const int32_t result = Frame(name, [&](Devices& devices) -> int32_t {
    if (identity == nullptr) return ERR_INVALID_PARAMETER;
    return devices.ActivateDevice(identity, logLines, callback, onFound);
  });
  if (result >= 0 && result != INVALID_DEVICE_HANDLE) LogVersions(*identity);
  return result;
}

}  // namespace

QUORIX_API int32_t OSP_Activate(OspIdentityType* identity) { return Activate("OSP_Activate", identity, true, nullptr); }

QUORIX_API int32_t OSP_ActivateConn(OspIdentityType* identity, uintptr_t window) {
  // The window is in place for the device's handle before the activation can send its first
  // connection event.
  return Activate("OSP_ActivateConn", identity, false, &quorix::api::ConnectionState, [window](int32_t handle) {
    quorix::api::StoreWindow(quorix::api::WindowTable::kConnection, handle, window);
  });
}

QUORIX_API int32_t OSP_ActivateConnCb(OspIdentityType* identity, OspConnCallback callback) {
  return Activate("OSP_ActivateConnCb", identity, false, callback);
}

QUORIX_API bool OSP_Deactivate(int32_t handle) {
  return Frame<bool>("OSP_Deactivate", false, false,
                     [&](Devices& devices) { return devices.DeactivateDevice(handle); });
}
