#pragma once
// The registry's log lines: a text, or a text with a number appended as the library log appends
// numbers (WithNumber: after one blank). Nothing is formatted while the log is off.

#include <string>
#include <string_view>

#include "log/LibraryLog.h"

namespace quorix {

inline void LogText(std::string_view text) { LibraryLog::Instance().Log(text); }

inline void LogNumber(std::string_view text, long long number) {
  auto& log = LibraryLog::Instance();
  if (!log.Enabled()) return;
  log.Log(WithNumber(text, number));
}

}  // namespace quorix
