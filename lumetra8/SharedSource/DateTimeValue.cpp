/*
 * Converts between calendar parts, day-count doubles, packed 32-bit values, system times and text.
 * DateTimeParts is the hub: encoding checks the parts and turns them into a day number plus a
 * fraction, decoding reverses that, and formatting and packing start from decoded parts. Dates go
 * through a day count from 0000-03-01, shifted so that 1899-12-30 becomes 0. The code keeps no
 * state between calls, and invalid parts come back as an empty optional until a caller picks a
 * fallback.
 */
#include "SharedSource/DateTimeValue.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>

namespace lumetra8 {

namespace {

constexpr double kMsPerDay = 86400000.0;

constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kLongMonths = {"January",   "February", "March",    "April",
                                                     "May",       "June",     "July",     "August",
                                                     "September", "October",  "November", "December"};

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1..12, as it indexes the table unchecked.
int DaysInMonth(int y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeap(y)) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Days since 0000-03-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // its year and shifts no month after it.
  y -= m <= 2;
  // Integer division truncates toward zero, so negative years are moved down first: year -1 gives
  // era -1 and year 399 within it.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0 and February month 11. 1 March gives day 0 of the year, 1 February (153
  // * 11 + 2) / 5 = 337.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe);
}

// The inverse of DaysFromCivil; both must keep the same starting day and the same March-based
// year.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count before dividing, so that the last day of a leap year
  // does not spill into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Day 337 gives month 11 here, then day 337 - 337 + 1 = 1 and month 2, with the year raised by
  // one because January and February were counted to the year before.
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

std::string Padded(int value, int width) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  return text;
}

// `pos` must lie inside the pattern. The result is at least 1, which keeps the loop in
// FormatDateTime moving.
std::size_t RunLength(std::string_view pattern, std::size_t pos) {
  std::size_t n = 1;
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[pos])));
  while (pos + n < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[pos + n])) == c) {
    ++n;
  }
  return n;
}

}  // namespace

std::optional<TDateTime> TryEncodeDate(int year, int month, int day) {
  // The month is checked before DaysInMonth is reached, which would otherwise read outside its
  // table.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  // 1899-12-31 gives 1 and 1900-01-01 gives 2; earlier dates than 1899-12-30 come out negative.
  return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                             DaysFromCivil(1899, 12, 30));
}

std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 || millisecond < 0 ||
      millisecond >= 1000) {
    return std::nullopt;
  }
  // Noon gives 43200000 ms of 86400000, which is 0.5.
  return ((hour * 60.0 + minute) * 60.0 + second + millisecond / 1000.0) * 1000.0 / kMsPerDay;
}

std::optional<TDateTime> TryEncodeDateTime(const DateTimeParts& p) {
  const auto date = TryEncodeDate(p.Year, p.Month, p.Day);
  const auto time = TryEncodeTime(p.Hour, p.Minute, p.Second, p.Millisecond);
  if (!date || !time) return std::nullopt;
  // Before 1899-12-30 the time of day still counts forward from midnight.
  return *date >= 0 ? *date + *time : *date - *time;
}

DateTimeParts DecodeDateTime(TDateTime value) {
  DateTimeParts p;
  // NaN and infinity cannot be converted to integers, so they decode to the default parts,
  // 1899-12-30 at midnight.
  if (!std::isfinite(value)) return p;
  // Truncation toward zero and the absolute fraction match TryEncodeDateTime: -1.25 is day -1 at
  // 06:00, so 1899-12-29 06:00.
  const double wholeDays = std::trunc(value);
  int64_t ms = std::llround(std::fabs(value - wholeDays) * kMsPerDay);
  int64_t days = static_cast<int64_t>(wholeDays);
  if (ms >= static_cast<int64_t>(kMsPerDay)) {  // rounding reached the next midnight
    ms -= static_cast<int64_t>(kMsPerDay);
    days += value >= 0 ? 1 : -1;
  }
  CivilFromDays(days + DaysFromCivil(1899, 12, 30), p.Year, p.Month, p.Day);
  p.Millisecond = static_cast<int>(ms % 1000);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Hour = static_cast<int>(ms / 3600000);
  return p;
}

std::optional<TDateTime> LocalDateTimeFromTimeT(std::time_t seconds, int milliseconds) {
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  // tm counts years from 1900 and months from 0. A leap second may arrive as 60, which
  // TryEncodeTime would refuse, so it is held at 59.
  DateTimeParts p{local.tm_year + 1900, local.tm_mon + 1,           local.tm_mday, local.tm_hour,
                  local.tm_min,         std::min(local.tm_sec, 59), milliseconds};
  return TryEncodeDateTime(p);
}

TDateTime NowDateTime() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const auto seconds = static_cast<std::time_t>(ms / 1000);
  return LocalDateTimeFromTimeT(seconds, static_cast<int>(ms % 1000)).value_or(0.0);
}

// Letters match in either case, m is the month and n the minute. There is no quoting, so letters
// inside words are replaced too: "Day" on 2024-03-07 gives "7a24".
std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  std::string out;
  for (std::size_t pos = 0; pos < pattern.size();) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[pos])));
    const std::size_t n = RunLength(pattern, pos);
    switch (c) {
      case 'y':
        out += n <= 2 ? Padded(p.Year % 100, 2) : Padded(p.Year, 4);
        break;
      case 'm':
        if (n >= 4) {
          out += kLongMonths[static_cast<std::size_t>(p.Month - 1)];
        } else if (n == 3) {
          out += kShortMonths[static_cast<std::size_t>(p.Month - 1)];
        } else {
          out += Padded(p.Month, static_cast<int>(n));
        }
        break;
      case 'd':
        out += Padded(p.Day, n >= 2 ? 2 : 1);
        break;
      case 'h':
        out += Padded(p.Hour, n >= 2 ? 2 : 1);
        break;
      case 'n':
        out += Padded(p.Minute, n >= 2 ? 2 : 1);
        break;
      case 's':
        out += Padded(p.Second, n >= 2 ? 2 : 1);
        break;
      case 'z':
        out += Padded(p.Millisecond, n >= 3 ? 3 : 1);
        break;
      default:
        // Copied from the pattern itself, not from the lowered `c`, so literal text keeps its
        // case.
        out.append(pattern.substr(pos, n));
        break;
    }
    pos += n;
  }
  return out;
}

TDateTime DecodePackedDateTime(uint32_t packed, int seconds) {
  DateTimeParts p;
  p.Year = static_cast<int>(packed >> 20);
  p.Month = static_cast<int>((packed >> 16) & 0x0F);
  p.Day = static_cast<int>((packed >> 11) & 0x1F);
  p.Hour = static_cast<int>((packed >> 6) & 0x1F);
  p.Minute = static_cast<int>(packed & 0x3F);
  p.Second = seconds;
  // The bit fields can hold impossible parts, such as month 15 or minute 63; the encoder's range
  // checks catch them.
  if (const auto value = TryEncodeDateTime(p)) return *value;
  return *TryEncodeDate(1984, 1, 1);
}

// 2024-03-07 09:05 packs to 2122529349. With the year on top and the minute at the bottom, packed
// values sort in time order. The year has 12 bits, so it must not exceed 4095.
uint32_t PackDateTimeValue(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  return static_cast<uint32_t>(p.Year) << 20 | static_cast<uint32_t>(p.Month) << 16 |
         static_cast<uint32_t>(p.Day) << 11 | static_cast<uint32_t>(p.Hour) << 6 | static_cast<uint32_t>(p.Minute);
}

TDateTime FileTimeToLocalDateTime(std::filesystem::file_time_type fileTime) {
  try {
    const auto system = std::chrono::file_clock::to_sys(fileTime);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
    // Rounds down for times before 1970 so that the remainder stays within 0..999, as
    // TryEncodeTime requires: -1 ms becomes second -1 and 999 ms.
    const auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int rest = static_cast<int>(ms - static_cast<int64_t>(seconds) * 1000);
    if (const auto value = LocalDateTimeFromTimeT(seconds, rest)) return *value;
  } catch (...) {}
  return NowDateTime();
}

}  // namespace lumetra8
