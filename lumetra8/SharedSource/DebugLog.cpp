#include "SharedSource/DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "atomicfile/AtomicFile.h"
#include "SharedSource/DateTimeValue.h"
#include "profile/UserProfile.h"

namespace lumetra8 {

namespace {

constexpr const char* kLogFileName = "Lumetra8.log";

std::atomic<bool> gEnabled{false};
// Once per run, at the first switch-on.
std::atomic<bool> gRotatedThisRun{false};
// One writer at a time: rotation and appending touch the same file.
std::mutex gLogMutex;

std::string EntryLine(std::string_view text) {
  std::string line = FormatDateTime("yy-mm-dd hh:nn:ss.zzz", NowDateTime());
  line += ": ";
  for (char c : text) {
    if (c == '\r') {
      line += " [nl] ";
    } else if (c == '\n') {
      line += " [lf] ";
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

// Opens the log for writing at its end. The open never waits (a FIFO at the path would wait for a
// reader) and anything but a regular file is refused: the log is never written into something else.
int OpenLogLocked(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void AppendLocked(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(size_t(n));
  }
}

void StartLocked(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const int fd = OpenLogLocked(path);
  if (fd < 0) return;
  if (::ftruncate(fd, 0) == 0) {
    const std::string rule = "//" + std::string(76, '-') + "//\n";
    AppendLocked(fd, rule + "This Logfile was created on " + FormatDateTime("yyyy-mm-dd hh:nn:ss", NowDateTime()) +
                         "\n" + rule + "\n");
  }
  ::close(fd);
}

void RotateLocked(const std::filesystem::path& path) {
  // Only the log itself is moved aside, never a folder or FIFO somebody put at its name.
  if (!platform::IsRegularFile(path)) return;
  const auto dated = path.parent_path() / (FormatDateTime("yyyy-mm-dd_hh-nn", NowDateTime()) + "_" + kLogFileName);
  if (platform::RenameNoReplace(path, dated)) StartLocked(path);
}

void RotateIfLargeLocked(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kDebugLogRotateSize) RotateLocked(path);
}

}  // namespace

std::filesystem::path DebugLogPath() { return platform::SettingsDir() / kLogFileName; }

bool DebugLogEnabled() { return gEnabled.load(); }
void SetDebugLogEnabled(bool on) { gEnabled.store(on); }

void FollowSaveLogInfo(bool on) {
  if (on && !gRotatedThisRun.exchange(true)) RotateDebugLog();
  gEnabled.store(on);
}

void WriteDebugLog(std::string_view text) {
  if (!gEnabled.load()) return;
  try {
    const std::string line = EntryLine(text);
    const auto path = DebugLogPath();
    std::lock_guard lock(gLogMutex);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      RotateIfLargeLocked(path);
    } else {
      StartLocked(path);
    }
    const int fd = OpenLogLocked(path);
    if (fd < 0) return;
    AppendLocked(fd, line);
    ::close(fd);
  } catch (...) {
    // A trace line is never worth failing the caller's work for.
  }
}

void StartDebugLog() {
  try {
    std::lock_guard lock(gLogMutex);
    StartLocked(DebugLogPath());
  } catch (...) {}
}

void RotateDebugLogIfLarge() {
  try {
    std::lock_guard lock(gLogMutex);
    RotateIfLargeLocked(DebugLogPath());
  } catch (...) {}
}

void RotateDebugLog() {
  try {
    std::lock_guard lock(gLogMutex);
    RotateLocked(DebugLogPath());
  } catch (...) {}
}

}  // namespace lumetra8
