// The export that switches the library log.
#include "log/LibraryLog.h"
#include "quorix.h"

QUORIX_API bool OSP_EnableLogging(uint8_t enable) {
  try {
    auto& log = quorix::LibraryLog::Instance();
    log.SetEnabled(enable != 0);
    log.Log("OSP_EnableLogging");
    char version[16];
    OSP_GetDLLVersion(version);  // puts the library version into the log
  } catch (...) {}
  return true;
}
