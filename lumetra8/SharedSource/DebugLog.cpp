#include "DebugLog.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

#include "AtomicFile.h"
#include "DateTimeValue.h"
#include "UserProfile.h"

namespace lumetra8 {

namespace {

constexpr const char* kLogFileName = "Lumetra8.log";

std::atomic<bool> gEnabled{false};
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

void StartLocked(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string rule = "//" + std::string(76, '-') + "//\n";
  out << rule << "This Logfile was created on " << FormatDateTime("yyyy-mm-dd hh:nn:ss", NowDateTime())
      << '\n'
      << rule << '\n';
}

void RotateLocked(const std::filesystem::path& path) {
  const auto dated = path.parent_path() /
                     (FormatDateTime("yyyy-mm-dd_hh-nn", NowDateTime()) + "_" + kLogFileName);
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
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << line;
  } catch (...) {
    // A trace line is never worth failing the caller's work for.
  }
}

void StartDebugLog() {
  try {
    std::lock_guard lock(gLogMutex);
    StartLocked(DebugLogPath());
  } catch (...) {
  }
}

void RotateDebugLogIfLarge() {
  try {
    std::lock_guard lock(gLogMutex);
    RotateIfLargeLocked(DebugLogPath());
  } catch (...) {
  }
}

void RotateDebugLog() {
  try {
    std::lock_guard lock(gLogMutex);
    RotateLocked(DebugLogPath());
  } catch (...) {
  }
}

}  // namespace lumetra8
