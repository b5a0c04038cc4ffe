// Network settings, diagnostics, the heartbeat, board reset and firmware update.
#include <string>

#include "api/Registry.h"
#include "log/LogText.h"
#include "quorix.h"

using quorix::Devices;
using quorix::SpectrometerDevice;
using quorix::api::ForwardByHandle;
using quorix::api::Frame;

namespace {

// Carries network, diagnostic, reset and firmware requests to a board, mostly through the small
// Board helper, which fixes the forwarding arguments they share. The heartbeat also translates the
// error bits of the board's response into log lines, using the table below and a separate rule for
// the factory settings. The firmware exports keep no state here and do not check their order, so
// the caller drives the steps and asks for progress and errors itself.
struct HeartbeatBit {
  uint32_t bit;
  const char* line;
};

// The bits are tested one by one, so a response can produce several lines, in table order. 0x44,
// for example, logs the USB monitoring failure and then the scan buffer overflow.
constexpr HeartbeatBit kHeartbeatErrors[] = {
    {0x4, "Heartbeat ERROR: USB Monitoring Failure"},
    {0x8, "Heartbeat ERROR: Sensor Type error"},
    {0x40, "Heartbeat ERROR: Scan Buffer Overflow"},
    {0x80, "Heartbeat ERROR: Scan Buffer Mutex error"},
    {0x100, "Heartbeat ERROR: DMA error"},
    {0x2000, "Heartbeat ERROR: Spurious Trigger Idle error"},
    {0x4000, "Heartbeat ERROR: Spurious Trigger Overflow error"},
};
// Kept out of the table because this bit alone does not decide whether an error is logged; the bit
// below can cancel it.
constexpr uint32_t kFactorySettingsCorrupted = 0x10000;
// Set together with the factory-settings bit when the board has restored them itself.
constexpr uint32_t kFactorySettingsRestored = 0x8000;

void LogHeartbeat(uint32_t request, uint32_t response) {
  quorix::LogNumber("Heartbeat Request: ", request);
  quorix::LogNumber("Heartbeat Response: ", response);
  for (const HeartbeatBit& error : kHeartbeatErrors) {
    if (response & error.bit) quorix::LogText(error.line);
  }
  // 0x10000 logs the error, 0x18000 does not because the restored bit is set too, and 0x8000 alone
  // logs nothing.
  if ((response & kFactorySettingsCorrupted) && !(response & kFactorySettingsRestored)) {
    quorix::LogText("Heartbeat ERROR: Factory Settings Corrupted error");
  }
}

template <typename Operation>
int32_t Board(const char* name, int32_t handle, Operation&& operation) {
  // Operations passed to Board run only once a device has been found, so they can take it by
  // reference and need to test just their own arguments.
  return ForwardByHandle(name, handle, ERR_DEVICE_NOT_FOUND, false, std::forward<Operation>(operation));
}

}  // namespace

QUORIX_API int32_t OSP_GetIpConfig(int32_t handle, uint8_t* config) {
  return Board("OSP_GetIpConfig", handle, [&](SpectrometerDevice& device) -> int32_t {
    return config == nullptr ? ERR_INVALID_PARAMETER : device.GetIpConfig(config);
  });
}

QUORIX_API int32_t OSP_HW_TestReport(int32_t handle, HwTestReportType* report) {
  return Board("OSP_HW_TestReport", handle, [&](SpectrometerDevice& device) -> int32_t {
    return report == nullptr ? ERR_INVALID_PARAMETER : device.GetHwTestReport(report);
  });
}

QUORIX_API int32_t OSP_Heartbeat(int32_t handle, uint32_t* request, uint32_t* response) {
  return Board("OSP_Heartbeat", handle, [&](SpectrometerDevice& device) -> int32_t {
    if (request == nullptr || response == nullptr) return ERR_INVALID_PARAMETER;
    // The transport answers with two words (the response and the echoed request); the caller
    // gave room for one.
    uint32_t answer[2] = {*response, 0};
    // The first word starts with the caller's value, so a transport that writes nothing leaves
    // *response unchanged. A single word here would let the echoed request be written past the
    // caller's variable.
    const int32_t result = device.Heartbeat(request, answer);
    *response = answer[0];
    // Logging comes after the copy and does not depend on the result, so a failed heartbeat also
    // leaves its request and response in the log.
    LogHeartbeat(*request, *response);
    return result;
  });
}

QUORIX_API int32_t OSP_GetEP0Info(int32_t handle, const char* path) {
  return Frame("OSP_GetEP0Info", [&](Devices& devices) -> int32_t {
    quorix::LogText("Devices::GetEP0Info");
    const auto device = devices.GetDeviceByHandle(handle);
    // The lookup is done by hand here, not through Board, so that the log can name the handle that
    // was not found.
    if (!device) {
      quorix::LogText("Devices::GetEP0Info > ERROR: device with handle " + std::to_string(handle) + " not found");
      return ERR_DEVICE_NOT_FOUND;
    }
    return path == nullptr ? ERR_INVALID_PARAMETER : device->GetEP0Info(path);
  });
}

QUORIX_API int32_t OSP_ResetDevice(int32_t handle) {
  return Board("OSP_ResetDevice", handle, [](SpectrometerDevice& device) -> int32_t { return device.ResetDevice(); });
}

QUORIX_API int32_t OSP_EnterMaintenanceMode(int32_t handle) {
  return Board("OSP_EnterMaintenanceMode", handle,
               [](SpectrometerDevice& device) -> int32_t { return device.EnterMaintenanceMode(); });
}

QUORIX_API int32_t OSP_TransferFW(int32_t handle, uint32_t position, uint32_t length, const uint8_t* block,
                                  int32_t* answer) {
  return Board("OSP_TransferFW", handle, [&](SpectrometerDevice& device) -> int32_t {
    // An empty block may come with a null pointer, but a length above 0 needs data. The answer is
    // required in both cases.
    if ((block == nullptr && length != 0) || answer == nullptr) return ERR_INVALID_PARAMETER;
    return device.TransferFW(position, length, block, answer);
  });
}

QUORIX_API int32_t OSP_StartWriteFWToROM(int32_t handle) {
  return Board("OSP_StartWriteFWToROM", handle,
               [](SpectrometerDevice& device) -> int32_t { return device.StartWriteFWToROM(); });
}

QUORIX_API int32_t OSP_UpdateFWToROMFinished(int32_t handle, int32_t* state) {
  return Board("OSP_UpdateFWToROMFinished", handle, [&](SpectrometerDevice& device) -> int32_t {
    // The return value tells how the device call went; the state itself comes back through the
    // pointer, so callers need both.
    return state == nullptr ? ERR_INVALID_PARAMETER : device.UpdateFWToROMFinished(state);
  });
}

QUORIX_API int32_t OSP_UpdateFWToROMErrors(int32_t handle, int32_t* errors) {
  return Board("OSP_UpdateFWToROMErrors", handle, [&](SpectrometerDevice& device) -> int32_t {
    // As with the finished state, the error value is delivered through the pointer and is separate
    // from the result of the call.
    return errors == nullptr ? ERR_INVALID_PARAMETER : device.UpdateFWToROMErrors(errors);
  });
}

QUORIX_API int32_t OSP_Start_SourceUpdate(int32_t handle, uint8_t first, uint32_t second) {
  return Board("OSP_Start_SourceUpdate", handle,
               [&](SpectrometerDevice& device) -> int32_t { return device.StartSourceUpdate(first, second); });
}
