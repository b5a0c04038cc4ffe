// Versions of the library and of a device, and the board type.
#include <cstdio>
#include <cstring>
#include <string>

#include "api/Registry.h"
#include "log/LogText.h"
#include "quorix.h"

using quorix::Devices;
using quorix::SpectrometerDevice;
using quorix::api::ForwardByHandle;
using quorix::api::Frame;

namespace {

// The name field need not end in a zero byte when it is full, so the search for its end stops at
// the size of the array.
std::string FriendlyName(const SpectrometerDevice& device) {
  const OspIdentityType identity = device.Identity();
  return std::string(identity.m_UserFriendlyName,
                     strnlen(identity.m_UserFriendlyName, sizeof identity.m_UserFriendlyName));
}

// "<name>: <what> Version: a.b.c.d", the word's bytes most significant first.
void LogVersion(const std::string& name, const char* what, uint32_t word) {
  // A name too long for the line is cut off by snprintf, which still ends the text with a zero
  // byte.
  char line[160];
  // For example the word 0x010A0203 is logged as 1.10.2.3.
  std::snprintf(line, sizeof line, "%s: %s Version: %u.%u.%u.%u", name.c_str(), what, word >> 24, (word >> 16) & 0xFF,
                (word >> 8) & 0xFF, word & 0xFF);
  quorix::LogText(line);
}

// The version exports find their device by the serial of an identity passed by value: 1000 for an
// unknown serial. Before OSP_Init they answer "not initialised" as every other export does: 0 would
// tell the caller that its words were filled.
template <typename Body>
int32_t BySerial(const char* name, const OspIdentityType& identity, Body&& body) {
  // The long form of Frame is used to spell out both fallback values: the first is returned
  // without a registry, the second when the body throws.
  return Frame<int32_t>(name, ERR_DLL_INITIALISATION, ERR_UNKNOWN, [&](Devices& devices) -> int32_t {
    const auto device = devices.GetDeviceByIdentity(identity);
    // The body runs only for a device that was found, and the local `device` is held until it
    // returns.
    return device ? body(*device) : INVALID_DEVICE_HANDLE;
  });
}

const char* BoardName(int32_t type) {
  // The position in this table is the device type, so the order of the names must not change.
  // Types outside 0 to 4, negative ones included, read as entry 0.
  static const char* const kNames[] = {"Unknown", "Du4100", "Qb4050", "Ve4300", "Zo4200"};
  return type >= 0 && type <= 4 ? kNames[type] : kNames[0];
}

}  // namespace

// Runs without Frame and needs no registry, so it also answers before OSP_Init and after OSP_Done.
// It therefore has its own catch, since building the log line can throw and nothing may escape an
// export.
QUORIX_API int32_t OSP_GetDLLVersion(char* text) {
  try {
    char version[16];
    std::snprintf(version, sizeof version, "%d.%d.%d.%d", 9, 14, 0, 0);
    quorix::LibraryLog::Instance().Log(std::string("OSP_GetDLLVersion: ") + version);
    if (text == nullptr) return ERR_INVALID_PARAMETER;
    // Copies the closing zero byte too. The caller's buffer must have room for the whole text,
    // since no size is passed in.
    std::memcpy(text, version, std::strlen(version) + 1);
    return ERR_SUCCESS;
  } catch (...) {
    return ERR_UNKNOWN;
  }
}

QUORIX_API int32_t OSP_GetVersionNumbers(OspIdentityType identity, uint32_t* hardware, uint32_t* fpga,
                                         uint32_t* firmware) {
  return BySerial("OSP_GetVersionNumbers", identity, [&](SpectrometerDevice& device) -> int32_t {
    // All three pointers are required; one null among them leaves the other two words unwritten.
    if (hardware == nullptr || fpga == nullptr || firmware == nullptr) return ERR_INVALID_PARAMETER;
    device.GetVersionNumbers(hardware, fpga, firmware);
    const std::string name = FriendlyName(device);
    LogVersion(name, "Hardware", *hardware);
    LogVersion(name, "FPGA", *fpga);
    LogVersion(name, "Firmware", *firmware);
    return ERR_SUCCESS;
  });
}

QUORIX_API int32_t OSP_GetExtendedVersion(OspIdentityType identity, uint32_t* first, uint32_t* second,
                                          uint32_t* third) {
  return BySerial("OSP_GetExtendedVersion", identity, [&](SpectrometerDevice& device) -> int32_t {
    if (first == nullptr || second == nullptr || third == nullptr) return ERR_INVALID_PARAMETER;
    const int32_t result = device.GetExtendedVersion(first, second, third);
    LogVersion(FriendlyName(device), "FX3", *first);
    return result;
  });
}

QUORIX_API int32_t OSP_GetExtendedCorvaneVersion(OspIdentityType identity, uint32_t* word1, uint32_t* word2,
                                                 uint32_t* word3, uint32_t* word4, uint32_t* word5, char* text1,
                                                 char* text2, char* text3, char* text4, char* text5) {
  return BySerial("OSP_GetExtendedCorvaneVersion", identity, [&](SpectrometerDevice& device) -> int32_t {
    // Gathering the ten pointers in two arrays lets one loop check them and another fill them in
    // pairs.
    uint32_t* words[5] = {word1, word2, word3, word4, word5};
    char* texts[5] = {text1, text2, text3, text4, text5};
    for (int i = 0; i < 5; ++i) {
      // Every pair is checked before the device is asked, so a null in the last one still means
      // that nothing was written.
      if (words[i] == nullptr || texts[i] == nullptr) return ERR_INVALID_PARAMETER;
    }
    // The device fills local copies, and the caller's words and texts change only when the whole
    // request succeeded.
    uint32_t gotWords[5] = {};
    char gotTexts[5][12] = {};
    const int32_t result = device.GetExtendedCorvaneVersion(gotWords, gotTexts);
    if (result == ERR_SUCCESS) {
      for (int i = 0; i < 5; ++i) {
        *words[i] = gotWords[i];
        // Copies all 12 bytes without adding a zero byte, so each text buffer of the caller must
        // hold at least 12.
        std::memcpy(texts[i], gotTexts[i], sizeof gotTexts[i]);
      }
    }
    const std::string name = FriendlyName(device);
    LogVersion(name, "FX3", *word1);
    LogVersion(name, "Controller Firmware", *word2);
    LogVersion(name, "FPGA", *word3);
    LogVersion(name, "Detector Board", *word4);
    return result;
  });
}

QUORIX_API int32_t OSP_GetVersionInfo(int32_t handle, char* fpga, char* firmware, char* library) {
  return Frame("OSP_GetVersionInfo", [&](Devices& devices) {
    // Forward is called inside the frame instead of through ForwardByHandle, because the library
    // version below still has to be filled in when the device part fails.
    const int32_t result =
        devices.Forward(handle, ERR_DEVICE_NOT_FOUND, false, [&](SpectrometerDevice& device) -> int32_t {
          return fpga == nullptr || firmware == nullptr ? ERR_INVALID_PARAMETER : device.GetVersionInfo(fpga, firmware);
        });
    // Filled in even for an unknown handle or a null fpga pointer. Its own result is dropped: the
    // caller gets that of the device part.
    if (library != nullptr) OSP_GetDLLVersion(library);
    return result;
  });
}

QUORIX_API int32_t OSP_GetDeviceType(int32_t handle, int32_t* type) {
  return ForwardByHandle(
      "OSP_GetDeviceType", handle, ERR_DEVICE_NOT_FOUND, false, [&](SpectrometerDevice& device) -> int32_t {
        if (type == nullptr) return ERR_INVALID_PARAMETER;
        *type = 0;
        const int32_t result = device.GetDeviceType(type);
        if (result == ERR_SUCCESS) {
          // Type 3, for example, is logged as Ve4300 and type 9 as Unknown, while the caller
          // receives the number itself.
          quorix::LogText(FriendlyName(device) + ": Devices::GetDeviceType > a_pDeviceType = " + BoardName(*type));
        }
        return result;
      });
}
