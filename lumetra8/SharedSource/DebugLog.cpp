#include "SharedSource/DebugLog.h"

#include <atomic>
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

// The four lines a new log begins with.
std::string HeaderLines() {
  const std::string rule = "//" + std::string(76, '-') + "//\n";
  return rule + "This Logfile was created on " + FormatDateTime("yyyy-mm-dd hh:nn:ss", NowDateTime()) + "\n" + rule +
         "\n";
}

// The log never writes through a link planted at its name, nor into anything but a regular file, and
// never waits on a FIFO there (platform::OpenLogFile): what lies at its name is then left as it is, and
// the lines are lost rather than written somewhere the user never chose.
void StartLocked(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  platform::WriteLogFile(path, HeaderLines(), platform::TLogStart::Empty);
}

void RotateLocked(const std::filesystem::path& path) {
  // Only the log itself is moved aside, never a link, folder or FIFO somebody put at its name; the
  // rename moves the name, never what a link points at, and takes no name that is there already.
  if (!platform::IsOwnLogFile(path)) return;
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
    // A link at the name counts as there, dangling or not: it is never replaced by a new log.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
      RotateIfLargeLocked(path);
    } else {
      StartLocked(path);
    }
    platform::WriteLogFile(path, line, platform::TLogStart::Append);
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
