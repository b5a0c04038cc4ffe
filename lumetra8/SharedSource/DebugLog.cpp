#include "SharedSource/DebugLog.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "atomicfile/AtomicFile.h"
#include "SharedSource/DateTimeValue.h"
#include "profile/UserProfile.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8 {

namespace {

constexpr const char* kLogFileName = "Lumetra8.log";

std::atomic<bool> gEnabled{false};
// Once per run, at the first switch-on.
std::atomic<bool> gRotatedThisRun{false};
// One writer at a time: rotation and appending touch the same file.
std::mutex gLogMutex;
// Why the log could not be written, as the user was last told; a written line and the switch-off forget
// it. Told outside gLogMutex: the message is itself logged. Never destroyed: a thread may still log
// while the program's statics go.
struct TToldUnwritable {
  std::mutex Mutex;
  TToldOnce Told;
};
TToldUnwritable& ToldUnwritable() {
  static auto* told = new TToldUnwritable;
  return *told;
}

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

// Whether what lies at the log's name would take lines, without creating anything: empty, or why not.
// Nothing there is no refusal, the first line begins the log.
std::string ProbeLocked(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return {};
  std::string error;
  const int fd = platform::OpenLogFile(path, platform::TLogStart::Append, &error);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  return error.empty() ? "\"" + path.string() + "\" could not be opened" : error;
}

// The user hears once that the lines they asked for are lost, and why, while the cause stays; a log
// written again in between makes a later failure news again. Never at every line. A note that does not
// wait: any trace line may be the one that finds the log refused, in the middle of a start or a round,
// where a box's own event loop would run the program's next events inside that caller.
void TellWhetherWritten(const std::string& failure) {
  TToldUnwritable& told = ToldUnwritable();
  {
    std::lock_guard lock(told.Mutex);
    if (!told.Told.Due(failure)) return;
  }
  constexpr int kShownMs = 30000;  // long enough to be read while measuring goes on
  ShowTimedMessage("The log information cannot be saved: " + failure + ".", TMsgDlgType::Warning, mbOK, kShownMs, -1,
                   -1);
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
  // Switched off, nothing is lost any more: a later switch-on is asked anew, and answered anew.
  if (!on) {
    TToldUnwritable& told = ToldUnwritable();
    std::lock_guard lock(told.Mutex);
    told.Told.Due({});
    return;
  }
  // Said at the switch-on itself, not at whatever line comes next.
  try {
    std::string failure;
    {
      std::lock_guard lock(gLogMutex);
      failure = ProbeLocked(DebugLogPath());
    }
    if (!failure.empty()) TellWhetherWritten(failure);
  } catch (...) {}
}

void WriteDebugLog(std::string_view text) {
  if (!gEnabled.load()) return;
  try {
    const std::string line = EntryLine(text);
    const auto path = DebugLogPath();
    std::string failure;
    {
      std::lock_guard lock(gLogMutex);
      std::error_code ec;
      // A link at the name counts as there, dangling or not: it is never replaced by a new log.
      if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        RotateIfLargeLocked(path);
      } else {
        StartLocked(path);
      }
      if (!platform::WriteLogFile(path, line, platform::TLogStart::Append, &failure) && failure.empty())
        failure = "\"" + path.string() + "\" could not be written";
    }
    TellWhetherWritten(failure);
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
