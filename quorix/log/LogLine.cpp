/*
 * Formats the time stamp and session banner purely from the arguments, with no state kept between
 * calls, so several logging threads can do it at once.
 */
#include "log/LogLine.h"

#include <cstdio>
#include <ctime>

namespace quorix {

std::string LogTimeStamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char dateTime[32];
  std::strftime(dateTime, sizeof dateTime, "%Y-%m-%d %H:%M:%S", &local);

  const auto sinceEpoch = duration_cast<microseconds>(now.time_since_epoch()).count();
  const auto microsInSecond = static_cast<unsigned long long>(sinceEpoch % 1000000);
  char stamp[64];
  // Integer division truncates, so 123999 microseconds print as .123 (123999) and never round up
  // to .124.
  std::snprintf(stamp, sizeof stamp, "%s.%03llu (%06llu)", dateTime, microsInSecond / 1000, microsInSecond);
  return stamp;
}

std::string LogBannerLine(const std::string& timeStamp) {
  return timeStamp + " --------- NEW LOG SESSION " + std::string(56, '-');
}

}  // namespace quorix
