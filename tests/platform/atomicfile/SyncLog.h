#pragma once
// Records the flushes and renames of the code under test, in order, so that tests can check that a
// replaced file reaches the disk before its rename and the folder after it, and can make the next flush
// fail as a disk that filled up after the write does. The test executable is linked with
// --wrap=fsync,--wrap=rename,--wrap=renameat2 (lumetra_add_sync_log_test).

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

extern "C" int __real_fsync(int fd);
extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __real_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags);

namespace synclog {

inline std::mutex& Mutex() {
  static std::mutex m;
  return m;
}
inline std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}
inline void Record(std::string event) {
  std::lock_guard lock(Mutex());
  Events().push_back(std::move(event));
}
// The errno the next flush fails with; 0: flushes succeed.
inline std::atomic<int>& NextFsyncError() {
  static std::atomic<int> error{0};
  return error;
}
inline void FailNextFsync(int error) { NextFsyncError() = error; }
inline std::vector<std::string> Take() {
  std::lock_guard lock(Mutex());
  return std::exchange(Events(), {});
}
inline std::string PathOf(int fd) {
  char buffer[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string("?");
}
// Paths as the events name them: canonical, so that a test can compare with its own paths.
inline std::string Canonical(const std::filesystem::path& p) {
  std::error_code ec;
  const auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.string() : c.string();
}

}  // namespace synclog

// The wrappers live in exactly one translation unit of a test: the one that defines SYNC_LOG_WRAPPERS.
#ifdef SYNC_LOG_WRAPPERS
extern "C" int __wrap_fsync(int fd) {
  if (const int error = synclog::NextFsyncError().exchange(0)) {
    synclog::Record("fsync failed " + synclog::PathOf(fd));
    errno = error;
    return -1;
  }
  synclog::Record("fsync " + synclog::PathOf(fd));
  return __real_fsync(fd);
}
extern "C" int __wrap_rename(const char* from, const char* to) {
  synclog::Record("rename " + synclog::Canonical(to));
  return __real_rename(from, to);
}
extern "C" int __wrap_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  synclog::Record("rename-new " + synclog::Canonical(to));
  return __real_renameat2(fromDir, from, toDir, to, flags);
}
#endif
