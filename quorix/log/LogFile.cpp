#include "log/LogFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

namespace quorix {

namespace {

namespace fs = std::filesystem;

// The log has nobody to report to: its own failures go to standard output.
void PrintFailure(const char* what, const std::string& reason) {
  std::printf("ERROR: %s failed with error %s\n", what, reason.c_str());
  std::fflush(stdout);
}

std::string KeptNameStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  return stamp;
}

}  // namespace

bool LogFile::OpenForAppend() {
  m_File.clear();
  m_File.open(m_Path, std::ios::out | std::ios::app);
  if (m_File.is_open()) return true;
  PrintFailure("opening log file", std::strerror(errno));
  return false;
}

void LogFile::Rotate() {
  bool keep = false;
  if (m_File.is_open()) {
    m_File.flush();
    m_File.close();
    keep = PreviousLogHasContent();
  } else if (PreviousLogExists()) {
    keep = PreviousLogHasContent();
  }
  // When the old lines could not be kept elsewhere, go on after them rather than destroy them.
  const bool truncate = !keep || KeepPreviousLog();
  m_File.clear();
  m_File.open(m_Path, truncate ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::app);
  if (!m_File.is_open()) PrintFailure("opening log file", std::strerror(errno));
  m_LinesWritten = 0;
}

void LogFile::WriteLine(const std::string& line) {
  m_File << line << '\n';
  if (!m_File) {
    PrintFailure("writing to log file", std::strerror(errno));
    m_File.clear();
  }
  ++m_LinesWritten;
  if (m_LinesWritten % kLinesPerFlush == 0) m_File.flush();
  if (m_LinesWritten >= kLinesPerFile) Rotate();
}

void LogFile::Flush() {
  if (m_File.is_open()) m_File.flush();
}

void LogFile::Close() {
  if (!m_File.is_open()) return;
  m_File.flush();
  m_File.close();
}

bool LogFile::PreviousLogExists() {
  std::ifstream previous(m_Path);
  return previous.is_open();
}

// A log whose size cannot be read counts as not empty, so that it is kept rather than lost.
bool LogFile::PreviousLogHasContent() const {
  std::error_code ec;
  const auto size = fs::file_size(m_Path, ec);
  return ec || size != 0;
}

bool LogFile::KeepPreviousLog() const {
  std::error_code ec;
  fs::copy_file(m_Path, FreeKeptName(), fs::copy_options::none, ec);
  if (ec) PrintFailure("keeping the previous log file", ec.message());
  return !ec;
}

// "20230523_133532_quorix.log" beside the log. A second copy within the same second (switch-on
// right before initialisation, or 33,000 lines in a second) gets "_2", "_3", ... before the log's
// name instead of overwriting the first copy.
fs::path LogFile::FreeKeptName() const {
  const std::string stamp = KeptNameStamp();
  const std::string name = m_Path.filename().string();
  const fs::path folder = m_Path.parent_path();
  std::error_code ec;
  fs::path kept = folder / (stamp + "_" + name);
  for (int n = 2; fs::exists(kept, ec); ++n) {
    kept = folder / (stamp + "_" + std::to_string(n) + "_" + name);
  }
  return kept;
}

}  // namespace quorix
