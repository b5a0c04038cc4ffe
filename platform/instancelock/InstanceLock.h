#pragma once
// Named instance guards. A guard is an exclusive flock on a file of that name in the user's runtime
// folder; the kernel drops it when the process ends, however it ends, so a crashed copy never blocks
// the next start.

#include <filesystem>
#include <string>

namespace platform {

// $XDG_RUNTIME_DIR when set, non-empty and a folder; else lumetra8-<uid> in `temporary`, made with mode
// 0700. The program's guards always fall back to /tmp, whatever TMPDIR says: two copies started with
// different temporary folders must still find each other's guards.
// Empty (with `error` set) when that fallback exists but is not a folder owned by this user with no
// access for others: another user could otherwise hold our locks or watch them.
std::filesystem::path InstanceLockDir(std::string* error = nullptr, const std::filesystem::path& temporary = "/tmp");

// Makes `dir` with mode 0700 when missing; answers it when it is a folder of this user that others
// cannot enter, else empty with `error` set.
std::filesystem::path PrivateFolder(const std::filesystem::path& dir, std::string* error = nullptr);

enum class TInstanceLockResult {
  Acquired,       // this process now holds the guard
  HeldElsewhere,  // another process holds it
  Failed,         // the lock file cannot be made or locked; see the error text
};

class TInstanceLock {
 public:
  TInstanceLock() = default;
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  // Takes the guard `name` ("Lumetra8Semaphore", "OSPSemaphore") without waiting. A guard already held
  // by this object is released first.
  TInstanceLockResult Acquire(const std::string& name);
  void Release();
  bool Held() const { return m_Fd >= 0; }
  const std::string& Error() const { return m_Error; }

 private:
  int m_Fd = -1;
  std::string m_Error;
};

}  // namespace platform
