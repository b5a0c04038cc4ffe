// Initialisation and shutdown of the library.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "api/Notifications.h"
#include "api/Registry.h"
#include "instancelock/InstanceLock.h"
#include "quorix.h"

namespace {

constexpr const char* kBuildInfo = "quorix 9.14.0.0 for Linux, built with GCC " __VERSION__;

// Every program that uses the library shares this guard while an OSP_Init of it has succeeded and until
// its OSP_Done, so that a program that must not run beside another user of the boards (lumetra8) sees it
// at its start. Held as a lock that the kernel drops with the process: a program that crashed holds
// nothing. A program told that its OSP_Init failed holds no board and often never calls OSP_Done, so it
// holds no guard either.
class TSharedGuard {
 public:
  static TSharedGuard& Instance() {
    static TSharedGuard guard;
    return guard;
  }
  // Joins the guard for an OSP_Init, unless it is held already. A program that holds it alone is at
  // its start (lumetra8 takes it alone to see that nobody uses the boards, then lets them share it):
  // the init waits for that, since an init that went on without the guard would use the boards unseen
  // by the next such start. Held alone for longer, it refuses the init. A guard that cannot be made at
  // all (no private runtime folder) refuses nothing; the log says why.
  bool Join() {
    std::lock_guard lock(m_Mutex);
    ++m_InitsRunning;
    if (m_Lock.Held()) return true;
    const auto deadline = std::chrono::steady_clock::now() + kWaitForSharing;
    bool toldWaiting = false;
    for (;;) {
      switch (m_Lock.Share(kName)) {
        case platform::TInstanceLockResult::Acquired:
          return true;
        case platform::TInstanceLockResult::Failed:
          quorix::LibraryLog::Instance().Log(std::string("OSP_Init > ERROR: ") + kName +
                                             " cannot be shared: " + m_Lock.Error());
          return true;
        case platform::TInstanceLockResult::HeldElsewhere:
          break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        quorix::LibraryLog::Instance().Log(std::string("OSP_Init > ERROR: ") + kName +
                                           " is held by another program alone; the library is not initialised");
        EndInitLocked(false);
        return false;
      }
      if (!toldWaiting) {
        // On disk at once: whoever looks at the log of a program that waits here sees why.
        auto& log = quorix::LibraryLog::Instance();
        log.Log(std::string("OSP_Init > ") + kName + " is held by another program alone; waiting until it is shared");
        log.Flush();
        toldWaiting = true;
      }
      std::this_thread::sleep_for(kSharingPoll);
    }
  }
  // After the init that joined: the guard stays while any init since the last OSP_Done has succeeded.
  void EndInit(bool succeeded) {
    std::lock_guard lock(m_Mutex);
    EndInitLocked(succeeded);
  }
  void Leave() {
    std::lock_guard lock(m_Mutex);
    m_Succeeded = false;
    m_Lock.Release();
  }

 private:
  void EndInitLocked(bool succeeded) {
    --m_InitsRunning;
    m_Succeeded = m_Succeeded || succeeded;
    if (!m_Succeeded && m_InitsRunning == 0) m_Lock.Release();
  }

  static constexpr const char* kName = "OSPSemaphore";
  static constexpr std::chrono::seconds kWaitForSharing{5};
  static constexpr std::chrono::milliseconds kSharingPoll{5};
  std::mutex m_Mutex;
  platform::TInstanceLock m_Lock;
  int m_InitsRunning = 0;
  bool m_Succeeded = false;
};

}  // namespace

QUORIX_API int32_t OSP_Init(int16_t selector) {
  try {
    auto& log = quorix::LibraryLog::Instance();
    log.InitLogFile();
    log.Log(std::string("Build info: ") + kBuildInfo);
    log.Log("OSP_Init");
    auto& guard = TSharedGuard::Instance();
    if (!guard.Join()) return ERR_DLL_INITIALISATION;
    int32_t result = ERR_DLL_INITIALISATION;
    try {
      // A registry dropped on a library thread may still be going; it holds the bus and the ports.
      quorix::api::AwaitRegistryDestruction();
      result = quorix::api::CreateRegistry()->Init(selector);
    } catch (...) {
      result = ERR_DLL_INITIALISATION;
    }
    guard.EndInit(result >= 0);
    return result;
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
