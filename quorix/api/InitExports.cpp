// Initialisation and shutdown of the library.
#include "api/Notifications.h"
#include "api/Registry.h"
#include "quorix.h"

namespace {

constexpr const char* kBuildInfo = "quorix 9.14.0.0 for Linux, built with GCC " __VERSION__;

}  // namespace

QUORIX_API int32_t OSP_Init(int16_t selector) {
  try {
    auto& log = quorix::LibraryLog::Instance();
    log.InitLogFile();
    log.Log(std::string("Build info: ") + kBuildInfo);
    log.Log("OSP_Init");
    // A registry dropped on a library thread may still be going; it holds the bus and the ports.
    quorix::api::AwaitRegistryDestruction();
    return quorix::api::CreateRegistry()->Init(selector);
  } catch (...) {
    return ERR_DLL_INITIALISATION;
  }
}

QUORIX_API int32_t OSP_Done(void) {
  try {
    quorix::LibraryLog::Instance().Log("OSP_Done");
    // Devices disconnect and their threads end before this returns (a call still running on
    // another thread keeps the registry until it returns). From a notification, on a thread of
    // the library, the destruction is handed over and ends after the notification has returned.
    quorix::api::TakeRegistry().reset();
    quorix::api::AwaitRegistryDestruction();
    // Handles begin again at the next OSP_Init: no window of this session may receive notices
    // meant for a device of the next.
    quorix::api::ClearNotificationTables();
    // Last: the devices' threads log until they are joined.
    quorix::LibraryLog::Instance().EndWriter();
  } catch (...) {}
  return ERR_SUCCESS;
}
