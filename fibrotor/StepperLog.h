#pragma once
// The motor library's log file: one time-stamped line per call, appended only while logging is on.
// The file is opened, written and closed per line so that it survives a crash of the caller; lines
// from the caller's thread, the search thread and the event threads are appended under one lock. A link
// at the log's name is never written through (platform::OpenLogFile): the lines are then lost, and the
// link and what it points at stay as they are.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

namespace fibrotor {

class StepperLog {
 public:
  explicit StepperLog(std::filesystem::path path);

  void SetEnabled(bool enabled) { m_Enabled = enabled; }
  bool Enabled() const { return m_Enabled; }
  const std::filesystem::path& Path() const { return m_Path; }

  // printf-style text of one line (without its line end).
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // "YYYY-MM-DD hh:mm:ss.mmm - text\n" in local time.
  static std::string FormatLine(const std::string& text);

 private:
  std::atomic<bool> m_Enabled{false};
  const std::filesystem::path m_Path;
  std::mutex m_Mutex;
};

}  // namespace fibrotor
