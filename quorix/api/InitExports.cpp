// Initialisation and shutdown of the library.
#include <mutex>
#include <string>

#include "api/Notifications.h"
#include "api/Registry.h"
#include "instancelock/InstanceLock.h"
#include "quorix.h"

namespace {

constexpr const char* kBuildInfo = "quorix 9.14.0.0 for Linux, built with GCC " __VERSION__;

// Every program that uses the library shares this guard from OSP_Init to OSP_Done, so that a program
// that must not run beside another user of the boards (lumetra8) sees it at its start. Held as a lock
// that the kernel drops with the process: a program that crashed holds nothing.
class TSharedGuard {
 public:
  static TSharedGuard& Instance() {
    static TSharedGuard guard;
    return guard;
  }
  // Joins the guard unless it is held already; a failure is logged and refuses nothing, and the next
  // OSP_Init tries again.
  void Join() {
    std::lock_guard lock(m_Mutex);
    if (m_Lock.Held()) return;
    switch (m_Lock.Share(kName)) {
      case platform::TInstanceLockResult::Acquired:
        return;
      case platform::TInstanceLockResult::HeldElsewhere:
        quorix::LibraryLog::Instance().Log(std::string("OSP_Init > ERROR: ") + kName +
                                           " is held by another program alone and cannot be shared");
        return;
      case platform::TInstanceLockResult::Failed:
        quorix::LibraryLog::Instance().Log(std::string("OSP_Init > ERROR: ") + kName +
                                           " cannot be shared: " + m_Lock.Error());
        return;
    }
  }
  void Leave() {
    std::lock_guard lock(m_Mutex);
    m_Lock.Release();
  }

 private:
  static constexpr const char* kName = "OSPSemaphore";
  std::mutex m_Mutex;
  platform::TInstanceLock m_Lock;
};

}  // namespace

QUORIX_API int32_t OSP_Init(int16_t selector) {
  try {
    auto& log = quorix::LibraryLog::Instance();
    log.InitLogFile();
    log.Log(std::string("Build info: ") + kBuildInfo);
    log.Log("OSP_Init");
    TSharedGuard::Instance().Join();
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
  // Once the boards are let go, whatever went wrong before.
  try {
    TSharedGuard::Instance().Leave();
  } catch (...) {}
  return ERR_SUCCESS;
}
