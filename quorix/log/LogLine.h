#pragma once
// The shapes of the library log's lines.

#include <chrono>
#include <string>

namespace quorix {

// "2023-05-23 13:35:32.123 (123456)": local date and time, then the milliseconds and the
// microseconds within the second, both from the same clock reading.
std::string LogTimeStamp(std::chrono::system_clock::time_point now);

// The first line of every writer session.
std::string LogBannerLine(const std::string& timeStamp);

}  // namespace quorix
