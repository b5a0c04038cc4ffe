#include "log/LogFile.h"

#include <unistd.h>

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

bool LogFile::OpenForAppend() { return Open(platform::TLogStart::Append); }

bool LogFile::Open(platform::TLogStart start) {
  Close();
  std::string reason;
  const int fd = platform::OpenLogFile(m_Path, start, &reason);
  if (fd >= 0) m_File = ::fdopen(fd, "a");
  if (m_File != nullptr) return true;
  if (fd >= 0) {
    reason = std::strerror(errno);
    ::close(fd);
  }
  PrintFailure("opening log file", reason);
  return false;
}

void LogFile::Rotate() {
  Close();
  // Only the library's own log is kept; whatever else lies at its name is left alone, and the open
  // below refuses it.
  const bool keep = platform::IsOwnLogFile(m_Path) && PreviousLogHasContent();
  // When the old lines could not be kept elsewhere, go on after them rather than destroy them.
  Open(!keep || KeepPreviousLog() ? platform::TLogStart::Empty : platform::TLogStart::Append);
  m_LinesWritten = 0;
}

void LogFile::WriteLine(const std::string& line) {
  if (m_File == nullptr || std::fputs(line.c_str(), m_File) == EOF || std::fputc('\n', m_File) == EOF) {
    PrintFailure("writing to log file", m_File == nullptr ? "the file is not open" : std::strerror(errno));
    if (m_File != nullptr) std::clearerr(m_File);
  }
  ++m_LinesWritten;
  if (m_LinesWritten % kLinesPerFlush == 0) Flush();
  if (m_LinesWritten >= kLinesPerFile) Rotate();
}

void LogFile::Flush() {
  if (m_File != nullptr) std::fflush(m_File);
}

void LogFile::Close() {
  if (m_File == nullptr) return;
  std::fclose(m_File);
  m_File = nullptr;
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
  // A link at a name takes it as well as a file does: the copy never goes through one.
  for (int n = 2; fs::exists(fs::symlink_status(kept, ec)); ++n) {
    kept = folder / (stamp + "_" + std::to_string(n) + "_" + name);
  }
  return kept;
}

}  // namespace quorix
