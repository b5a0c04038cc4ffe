#pragma once
// Date-time values as the program's files and the spreadsheet exports hold them: days since
// 1899-12-30 as a double, the fraction being the time of day. A value whose whole part is 0 has no
// date part (a time of day only).

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra8 {

using TDateTime = double;

struct DateTimeParts {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

// Nothing when a part is out of range (year 1..9999, a real calendar day, hour < 24, minute and
// second < 60, milliseconds < 1000).
std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int millisecond);
std::optional<TDateTime> TryEncodeDateTime(const DateTimeParts& parts);
DateTimeParts DecodeDateTime(TDateTime value);

// The current local time.
TDateTime NowDateTime();
// A point in time as local time; nothing when the conversion fails.
std::optional<TDateTime> LocalDateTimeFromTimeT(std::time_t seconds, int milliseconds = 0);

// Formats with the pattern letters yyyy, yy, mmmm, mmm, mm, m, dd, d, hh, h, nn, n, ss, s, zzz; every
// other character is copied. Month names are English ("Jan", "January"), whatever the user's locale,
// so file names and logs do not change with it.
std::string FormatDateTime(std::string_view pattern, TDateTime value);

// Year in bits 20 and up, month in 16..19, day in 11..15, hour in 6..10, minute in 0..5, plus seconds.
// 1984-01-01 00:00:00 when any part is out of range.
TDateTime DecodePackedDateTime(uint32_t packed, int seconds);
// The inverse for the date, hour and minute; seconds and milliseconds are dropped.
uint32_t PackDateTimeValue(TDateTime value);

// A file's modification time as local time; the current time when the conversion fails.
TDateTime FileTimeToLocalDateTime(std::filesystem::file_time_type fileTime);

}  // namespace lumetra8
