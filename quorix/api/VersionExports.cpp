// The library's own version.
#include "quorix.h"

#include "log/LibraryLog.h"

#include <cstdio>
#include <cstring>
#include <string>

QUORIX_API int32_t OSP_GetDLLVersion(char* text) {
  try {
    char version[16];
    std::snprintf(version, sizeof version, "%d.%d.%d.%d", 9, 14, 0, 0);
    quorix::LibraryLog::Instance().Log(std::string("OSP_GetDLLVersion: ") + version);
    if (text == nullptr) return ERR_INVALID_PARAMETER;
    std::memcpy(text, version, std::strlen(version) + 1);
    return ERR_SUCCESS;
  } catch (...) {
    return ERR_UNKNOWN;
  }
}
