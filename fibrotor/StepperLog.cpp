/*
 * Turns a printf-style call into one time-stamped line and appends it to the log file, doing
 * nothing while logging is off. The line is built before the lock is taken, so lines from two
 * threads may land slightly out of stamp order.
 */
#include "StepperLog.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <utility>

#include "atomicfile/AtomicFile.h"

namespace fibrotor {

StepperLog::StepperLog(std::filesystem::path path) : m_Path(std::move(path)) {}

std::string StepperLog::FormatLine(const std::string& text) {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d.%03d - ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
  return stamp + text + "\n";
}

void StepperLog::Write(const char* format, ...) {
  if (!m_Enabled) return;
  va_list args;
  va_start(args, format);
  // Measuring the length uses up an argument list, so it works on a copy and the original is left
  // for the real pass.
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The extra byte is the terminating null, which falls on the string's own.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);

  std::string line = FormatLine(text);
  std::lock_guard lock(m_Mutex);
  platform::WriteLogFile(m_Path, line, platform::TLogStart::Append);
}

}  // namespace fibrotor
