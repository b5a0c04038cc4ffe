// Fetching a scan and its by-products.
#include "api/Registry.h"
#include "processing/ScanCrc.h"
#include "quorix.h"

using quorix::Devices;
using quorix::SpectrometerDevice;
using quorix::api::ForwardByHandle;
using quorix::api::Frame;

namespace {

// A read of the last scan: in synchronised mode the read may complete the round and start the
// next; a failed read drops USB devices that stopped answering.
template <typename Read>
int32_t ReadScan(const char* name, int32_t handle, bool rearm, Read&& read) {
  // The device lookup, the read and the follow-up work run inside one Frame call. An unknown
  // handle leaves before any of the follow-up, since there was no read to follow up.
  return Frame(name, [&](Devices& devices) -> int32_t {
    const auto device = devices.GetDeviceByHandle(handle);
    if (!device) return ERR_DEVICE_NOT_FOUND;
    const int32_t result = read(*device);
    // Rearming does not depend on the result: with `rearm` set it also runs after a failed read,
    // and it comes before the list is maintained.
    if (rearm) devices.RearmSync(handle);
    // Any result other than 0 counts as a failure here, including the ERR_INVALID_PARAMETER that
    // the exports below return for a null pointer.
    if (result != 0) devices.MaintainDeviceList();
    return result;
  });
}

}  // namespace

QUORIX_API int32_t OSP_GetScopeData(int32_t handle, uint32_t* timeLabel, double* values) {
  return ReadScan("OSP_GetScopeData", handle, true, [&](SpectrometerDevice& device) -> int32_t {
    return timeLabel == nullptr || values == nullptr ? ERR_INVALID_PARAMETER : device.GetScopeData(timeLabel, values);
  });
}

QUORIX_API int32_t OSP_GetRawScopeData(int32_t handle, uint8_t acknowledge, uint32_t* timeLabel, uint16_t* averages,
                                       uint32_t* values) {
  // The acknowledge flag is used twice: it decides whether ReadScan rearms the synchronised round,
  // and it is passed on to the device. With 0 the scan is read without either; any other value
  // counts as 1.
  return ReadScan("OSP_GetRawScopeData", handle, acknowledge != 0, [&](SpectrometerDevice& device) -> int32_t {
    if (timeLabel == nullptr || averages == nullptr || values == nullptr) return ERR_INVALID_PARAMETER;
    return device.GetRawScopeData(acknowledge != 0, timeLabel, averages, values);
  });
}

QUORIX_API int32_t OSP_GetRawScopeDataCRC(int32_t handle, uint32_t* timeLabel, uint16_t* averages, uint32_t* crc,
                                          uint16_t* count, uint32_t* values) {
  return ReadScan("OSP_GetRawScopeDataCRC", handle, true, [&](SpectrometerDevice& device) -> int32_t {
    // All five outputs are required. They are tested together before the device is asked, so a
    // call with one null pointer reads nothing from it.
    if (timeLabel == nullptr || averages == nullptr || crc == nullptr || count == nullptr || values == nullptr) {
      return ERR_INVALID_PARAMETER;
    }
    return device.GetRawScopeDataCRC(timeLabel, averages, crc, count, values);
  });
}

QUORIX_API int32_t OSP_GetDarkPixelData(int32_t handle, double* values) {
  return ForwardByHandle("OSP_GetDarkPixelData", handle, INVALID_DEVICE_HANDLE, false,
                         [&](SpectrometerDevice& device) -> int32_t {
                           // This goes through ForwardByHandle and not ReadScan, so fetching this
                           // by-product does not rearm a synchronised round. The same holds for
                           // the exports below.
                           return values == nullptr ? ERR_INVALID_PARAMETER : device.GetDarkPixelData(values);
                         });
}

QUORIX_API int32_t OSP_GetSaturatedPixels(int32_t handle, uint8_t* flags) {
  return ForwardByHandle("OSP_GetSaturatedPixels", handle, INVALID_DEVICE_HANDLE, false,
                         [&](SpectrometerDevice& device) -> int32_t {
                           // The array carries no length, so the caller has to size it for the
                           // device beforehand.
                           return flags == nullptr ? ERR_INVALID_PARAMETER : device.GetSaturatedPixels(flags);
                         });
}

QUORIX_API int32_t OSP_SuppressStrayLight(int32_t handle, float factor, double* in, double* out) {
  return ForwardByHandle("OSP_SuppressStrayLight", handle, ERR_DEVICE_NOT_FOUND, false,
                         [&](SpectrometerDevice& device) -> int32_t {
                           // Both arrays are required and, like the factor, reach the device as
                           // given; their lengths are not part of the call.
                           if (in == nullptr || out == nullptr) return ERR_INVALID_PARAMETER;
                           return device.SuppressStrayLight(factor, in, out);
                         });
}

QUORIX_API int32_t OSP_GetLambda(int32_t handle, double* lambda) {
  return ForwardByHandle("OSP_GetLambda", handle, ERR_DEVICE_NOT_FOUND, false,
                         [&](SpectrometerDevice& device) -> int32_t {
                           // The caller's array must be large enough before the call, since no
                           // size is passed that could be checked here.
                           return lambda == nullptr ? ERR_INVALID_PARAMETER : device.GetLambda(lambda);
                         });
}

QUORIX_API int32_t OSP_GetNumPixels(int32_t handle, uint16_t* count) {
  return ForwardByHandle("OSP_GetNumPixels", handle, ERR_DEVICE_NOT_FOUND, false,
                         [&](SpectrometerDevice& device) -> int32_t {
                           return count == nullptr ? ERR_INVALID_PARAMETER : device.GetNumPixels(count);
                         });
}

QUORIX_API int32_t OSP_GetMeasPixels(int32_t handle, uint32_t* count) {
  return ForwardByHandle("OSP_GetMeasPixels", handle, ERR_DEVICE_NOT_FOUND, false,
                         [&](SpectrometerDevice& device) -> int32_t {
                           // GetMeasPixels returns the count itself and not a status. The count is
                           // therefore stored through the pointer and success is reported
                           // separately, unlike in OSP_GetNumPixels, where the device call fills
                           // the count and supplies the result.
                           if (count == nullptr) return ERR_INVALID_PARAMETER;
                           *count = device.GetMeasPixels();
                           return ERR_SUCCESS;
                         });
}

QUORIX_API bool OSP_CheckCRC(uint32_t crc, uint16_t count, uint8_t mode, const uint32_t* values) {
  // The check needs no device and no registry, so there is no Frame around it. The local try block
  // takes over the job of keeping exceptions inside the library; an exception gives false, the
  // same answer as a failed check.
  try {
    return quorix::CheckScanCrc(crc, count, mode, values);
  } catch (...) {
    return false;
  }
}
