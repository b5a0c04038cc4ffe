// Preparing, starting and stopping measurements, the measurement modes and the store-to-RAM
// status.
#include <cstring>

#include "api/Notifications.h"
#include "api/Registry.h"
#include "log/LogText.h"
#include "quorix.h"

using quorix::Devices;
using quorix::SpectrometerDevice;
using quorix::api::ForwardByHandle;
using quorix::api::Frame;

namespace {

// The interface types that take part in the store-to-RAM status exports below. Every other type is
// answered with ERR_OPERATION_NOT_SUPPORTED before a status is read or a callback is installed.
bool KeepsStatus(int32_t interfaceType) {
  return interfaceType == INTERFACE_USB4300 || interfaceType == INTERFACE_ETH4300 || interfaceType == INTERFACE_USB4200;
}

}  // namespace

QUORIX_API int32_t OSP_PrepareMeasure(int32_t handle, MeasConfigType* config) {
  return ForwardByHandle("OSP_PrepareMeasure", handle, ERR_DEVICE_NOT_FOUND, true,
                         [&](SpectrometerDevice& device) -> int32_t {
                           // The null check sits inside the operation, so the handle is looked up
                           // first: an unknown handle together with a null config gives
                           // ERR_DEVICE_NOT_FOUND, not ERR_INVALID_PARAMETER.
                           return config == nullptr ? ERR_INVALID_PARAMETER : device.PrepareMeasurement(config);
                         });
}

// The three starts differ only in the route of their notifications; the last start wins.
QUORIX_API int32_t OSP_Measure(int32_t handle, uintptr_t window, int16_t count) {
  return Frame("OSP_Measure", [&](Devices& devices) {
    // The window has to be in its slot before the start, because MeasurementReady reads the slot
    // when it posts and could otherwise use 0 or the window of an earlier run. The slot keeps the
    // new window even when the start fails.
    quorix::api::StoreWindow(quorix::api::WindowTable::kMeasurement, handle, window);
    return devices.Measure(handle, &quorix::api::MeasurementReady, count);
  });
}

QUORIX_API int32_t OSP_MeasureCallback(int32_t handle, OspMeasCallback callback, int16_t count) {
  // The caller's function is handed on as it is, so this route touches no notification table.
  return Frame("OSP_MeasureCallback", [&](Devices& devices) { return devices.Measure(handle, callback, count); });
}

QUORIX_API int32_t OSP_MeasureLV(int32_t handle, uint32_t* userEvent, uint32_t /*unused*/, int16_t count) {
  return Frame("OSP_MeasureLV", [&](Devices& devices) {
    // The table keeps the pointer, not the event number behind it. LabViewMeasurement reads
    // through it at each notification, so the caller's word must stay valid for as long as
    // notifications can arrive.
    quorix::api::StoreLabViewEvent(handle, userEvent);
    return devices.Measure(handle, &quorix::api::LabViewMeasurement, count);
  });
}

QUORIX_API int32_t OSP_StopMeasure(int32_t handle) {
  return Frame("OSP_StopMeasure", [&](Devices& devices) { return devices.StopMeasurement(handle); });
}

QUORIX_API int32_t OSP_ForceStopMeas(OspIdentityType* identity) {
  return Frame("OSP_ForceStopMeas", [&](Devices& devices) -> int32_t {
    return identity == nullptr ? ERR_INVALID_PARAMETER : devices.ForceStopMeasurement(identity);
  });
}

QUORIX_API int32_t OSP_PollScan(int32_t handle) {
  // An unknown handle answers 0 here instead of an error code, and a failing poll does not set off
  // the removal of lost USB devices.
  return ForwardByHandle("OSP_PollScan", handle, 0, false,
                         [](SpectrometerDevice& device) -> int32_t { return device.PollScan(); });
}

QUORIX_API int32_t OSP_SetSyncMode(int32_t handle, uint8_t enable) {
  // Any nonzero byte counts as on, so 2 and 1 mean the same here; the prescan and ADC switches
  // below pass their byte on unchanged.
  return Frame("OSP_SetSyncMode", [&](Devices& devices) { return devices.SetSyncMode(handle, enable != 0); });
}

QUORIX_API int32_t OSP_SetPrescanMode(int32_t handle, uint8_t on) {
  return ForwardByHandle("OSP_SetPrescanMode", handle, ERR_DEVICE_NOT_FOUND, true,
                         [&](SpectrometerDevice& device) -> int32_t { return device.SetPrescanMode(on); });
}

QUORIX_API int32_t OSP_UseHighResAdc(int32_t handle, uint8_t on) {
  return ForwardByHandle("OSP_UseHighResAdc", handle, ERR_DEVICE_NOT_FOUND, true,
                         [&](SpectrometerDevice& device) -> int32_t { return device.UseHighResAdc(on); });
}

QUORIX_API int32_t OSP_SetSensitivityMode(int32_t handle, uint32_t mode) {
  return ForwardByHandle("OSP_SetSensitivityMode", handle, ERR_DEVICE_NOT_FOUND, false,
                         [&](SpectrometerDevice& device) -> int32_t {
                           // Logged before the device is asked, so the log shows the requested
                           // mode even when the device refuses it.
                           quorix::LogText(device.Serial() + ": Sensitivity Mode: " + std::to_string(mode));
                           return device.SetSensitivityMode(mode);
                         });
}

QUORIX_API int32_t OSP_EnableSimulatedMeasurement(int32_t handle, uint8_t enable) {
  // The switch runs under the registry lock: no removal or search changes the list meanwhile.
  return Frame("OSP_EnableSimulatedMeasurement", [&](Devices& devices) {
    // An unknown handle gives ERR_OPERATION_NOT_SUPPORTED here, where the neighbouring exports
    // answer ERR_DEVICE_NOT_FOUND.
    return devices.ForwardLocked(handle, ERR_OPERATION_NOT_SUPPORTED, [&](SpectrometerDevice& device) -> int32_t {
      return device.EnableSimulatedMeasurement(enable);
    });
  });
}

QUORIX_API int32_t OSP_GetDstrStatus(int32_t handle, DstrStatusType* status) {
  return ForwardByHandle(
      "OSP_GetDstrStatus", handle, ERR_DEVICE_NOT_FOUND, false, [&](SpectrometerDevice& device) -> int32_t {
        if (status == nullptr) return ERR_INVALID_PARAMETER;
        // Cleared before the type check, so a caller with an unsupported board gets zeros instead
        // of its own old contents.
        std::memset(status, 0, sizeof *status);
        if (!KeepsStatus(device.GetInterfaceType())) return ERR_OPERATION_NOT_SUPPORTED;
        const int32_t result = device.GetDstrStatus(status);
        // Logged whatever the result; thanks to the clearing above the flags read as 0 when the
        // device wrote none.
        quorix::LogText("Devices::GetDstrStatus > DSTR status flags: " + std::to_string(status->m_Flags));
        return result;
      });
}

QUORIX_API int32_t OSP_SetDstrStatus(int32_t handle, uintptr_t window) {
  return ForwardByHandle("OSP_SetDstrStatus", handle, ERR_DEVICE_NOT_FOUND, false,
                         [&](SpectrometerDevice& device) -> int32_t {
                           // Checked before the window is stored, so a refused call leaves the
                           // slot as it was.
                           if (!KeepsStatus(device.GetInterfaceType())) return ERR_OPERATION_NOT_SUPPORTED;
                           // StoreToRamStatus looks the window up when it runs, so the slot is
                           // filled before the routine is installed.
                           quorix::api::StoreWindow(quorix::api::WindowTable::kStoreToRam, handle, window);
                           return device.SetDstrCallback(&quorix::api::StoreToRamStatus);
                         });
}

QUORIX_API int32_t OSP_SetDstrStatusCallback(int32_t handle, OspDstrCallback callback) {
  return ForwardByHandle("OSP_SetDstrStatusCallback", handle, ERR_DEVICE_NOT_FOUND, false,
                         [&](SpectrometerDevice& device) -> int32_t {
                           if (!KeepsStatus(device.GetInterfaceType())) return ERR_OPERATION_NOT_SUPPORTED;
                           return device.SetDstrCallback(callback);
                         });
}
