#pragma once
// Named instance guards. A guard is a flock on a file of that name in the user's runtime folder; the
// kernel drops it when the process ends, however it ends, so a crashed copy never blocks the next start.
// A guard is held alone (one copy of the program) or shared: every program that uses the device library
// shares "OSPSemaphore" from OSP_Init to OSP_Done, and a program that must run beside none of them takes
// it alone, then lets them share it (its own use of the library included).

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

  // Takes the guard `name` ("Lumetra8Semaphore", "OSPSemaphore") alone, without waiting: HeldElsewhere
  // while any other holder has it, shared or alone. A guard already held by this object is released first.
  TInstanceLockResult Acquire(const std::string& name);
  // Takes the guard `name` beside its other sharers, without waiting: HeldElsewhere only while another
  // holder has it alone. A guard already held by this object is released first.
  TInstanceLockResult Share(const std::string& name);
  // Keeps the guard this object holds alone, from now on shared: others may share it, none take it alone.
  // The kernel does not change a held lock in one step: it lets go of it and then takes it shared, and
  // whoever asks in between may be given it. A program that shares it meanwhile does no harm; one that
  // takes it alone there leaves this object holding nothing (HeldElsewhere, Held() false). Failed (with
  // the error text, the guard let go) when nothing is held or the change failed otherwise.
  TInstanceLockResult LetOthersShare();
  void Release();
  bool Held() const { return m_Fd >= 0; }
  const std::string& Error() const { return m_Error; }

 private:
  TInstanceLockResult Take(const std::string& name, int operation);

  int m_Fd = -1;
  std::string m_Error;
};

}  // namespace platform
