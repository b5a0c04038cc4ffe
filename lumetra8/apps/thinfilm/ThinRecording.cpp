/*
 * Builds the texts of the thin-film log and report and keeps the log file on disk. The text
 * functions build UTF-8 lines ending in CR LF, with numbers right-aligned by shared padding
 * helpers; TThinLog converts them to Windows-1252 as it writes. TThinLog::Start must come before
 * Append, because it sets the path and creates the file that Append opens. Likewise, TElapsed
 * measures from its own Start, and its milliseconds are the unit that InUnit and LogRowDue work
 * in.
 */
#include "apps/thinfilm/ThinRecording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "SharedSource/NumberText.h"
#include "SharedSource/Windows1252.h"
#include "atomicfile/AtomicFile.h"

namespace lumetra8::thinfilm {

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr const char* kNotAvailable = "N.A.";
// The day number of 1 January 1970 in TDateTime, which counts days with the time of day as the
// fraction.
constexpr double kUnixEpochDays = 25569;
constexpr double kSecondsPerDay = 86400;

// Text already wider than the column is returned whole, so a large number pushes its row to the
// right rather than losing digits.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string Fixed(double v, int decimals, size_t width, char sep) {
  return Padded(FormatFixed(v, decimals, sep), width);
}

// A measured value that is no number (a NaN pixel) is written as not available, never as "nan".
std::string Measured(double v, int decimals, size_t width, char sep) {
  return std::isfinite(v) ? Fixed(v, decimals, width, sep) : Padded(kNotAvailable, width);
}

std::string Integer(long v, size_t width) { return Padded(std::to_string(v), width); }

// "Hours " carries a trailing blank to be seven characters long like the other two, which keeps
// the log's later headings in place.
const char* UnitName(int unit) {
  if (unit == 1) return "Minutes";
  if (unit == 2) return "Hours ";
  return "Seconds";
}

}  // namespace

void TElapsed::Start() { m_Start = platform::CurrentClock()->Now(); }

int64_t TElapsed::Milliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::CurrentClock()->Now() - m_Start).count();
}

float TElapsed::InUnit(int64_t ms, int unit) {
  if (unit == 0) return float(double(ms) / 1000);
  if (unit == 1) return float(double(ms) / 60000);
  if (unit == 2) return float(double(ms) / 3600000);
  return 0;
}

// The comparison is strict: with an interval of 10, a row is not due at 10000 ms after the last
// one but is at 10001.
bool LogRowDue(int64_t ms, int64_t lastLoggedMs, int intervalSeconds) {
  return double(ms - lastLoggedMs) / 1000 > double(intervalSeconds);
}

// Noon on the first day, 25569.5, gives 0.5 * 86400 = 43200. Rounding is needed because a day
// fraction is seldom exact in binary, and truncating could lose a second.
int32_t SpreadsheetSeconds(TDateTime when) { return int32_t(std::nearbyint((when - kUnixEpochDays) * kSecondsPerDay)); }

std::string LogHeaderText(const TLogHeader& h) {
  std::string out = std::string("ThinFilm Application") + kCrLf;
  out += "Measurements started at Date: " + FormatDateTime("dd-mm-yyyy", h.Started) +
         " Time: " + FormatDateTime("hh:nn:ss", h.Started) + kCrLf + kCrLf;
  out += "Spectrometer : " + h.FriendlyName + kCrLf;
  out += std::string("Calculation method : ") + (h.Model == 1 ? "FFT Model" : "Match Spectrum") + kCrLf;
  out += "Coating   : " + h.CoatFile + kCrLf;
  out += "Substrate : " + h.SubstFile + kCrLf;
  out += "Reference : " + h.RefFile + kCrLf + kCrLf;
  out += std::string("Time") + std::string(9, ' ') + UnitName(h.TimeUnit) + std::string(7, ' ') + "Thickness" +
         std::string(6, ' ') + "Variance" + kCrLf;
  return out;
}

std::string LogRowText(TDateTime timeOfDay, float t, float thickness, float fitQuality, char sep) {
  return FormatDateTime("hh:nn:ss", timeOfDay) + " " + Fixed(t, 2, 10, sep) + " " + Fixed(thickness, 4, 15, sep) + " " +
         Fixed(fitQuality, 4, 11, sep) + kCrLf;
}

std::string ReportText(const TThinResult& result, const std::string& comment, char sep) {
  if (!result.Record) return {};
  const thinvaluestype& r = *result.Record;
  std::string out = result.DeviceName + " - " + comment + kCrLf;
  // Without a result the record's values are those of a calculation before: none of them is this
  // spectrum's.
  const bool has = result.HasResult;
  out += "Thickness Measured: " + (has ? Fixed(r.thickness, 1, 7, sep) + " nm" : std::string(kNotAvailable)) + kCrLf;
  out += "Fit Quality: " + (has ? Fixed(r.fitquality, 6, 9, sep) : std::string(kNotAvailable)) + kCrLf;
  out += "Coating material: " + r.coatfile + kCrLf;
  out += "Substrate material: " + r.substfile + kCrLf;
  out += "Reference material: " + r.reffile + kCrLf;
  // A fit pixel at or beyond kMaxPixels has no table entry, so its wavelength prints as 0 instead
  // of reading past the array.
  const auto lambda = [&r](int p) { return p < kMaxPixels ? r.wavelength[size_t(p)] : 0.0; };
  out += "Wavelength range: " + Fixed(lambda(r.startfitpix), 0, 4, sep) + " nm to " +
         Fixed(lambda(r.stopfitpix), 0, 4, sep) + " nm" + kCrLf;
  out +=
      "Thickness limits: " + Integer(r.search_start, 4) + " nm to " + Integer(r.search_stop, 4) + " nm" + kCrLf + kCrLf;
  out += std::string("Wavelength; Calc. Reflectance; Reflectance at Zero Thickness; Reflectance Data") + kCrLf;
  // Both fit pixels are included, so 100 to 102 gives three rows; a start above the stop gives
  // none.
  for (int p = r.startfitpix; p <= r.stopfitpix && p < kMaxPixels; ++p) {
    const size_t i = size_t(p);
    out += Fixed(r.wavelength[i], 2, 7, sep) + "; " +
           (has ? Fixed(r.model_refl[i], 3, 9, sep) : Padded(kNotAvailable, 9)) + "; " +
           Measured(r.zero_refl[i], 3, 9, sep) + "; " + Measured(r.meas_refl[i], 3, 9, sep) + kCrLf;
  }
  return out;
}

TFileResult TThinLog::Start(const std::filesystem::path& path, const std::string& header) {
  m_Path = path;
  m_MovedAside.clear();
  std::error_code ec;
  // symlink_status looks at the link itself, so even a link whose target is gone counts as
  // existing and is moved aside.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    // Every start of the main measurement starts a new log: the earlier one is kept beside it.
    const std::filesystem::path aside = platform::UnusedSiblingName(path, ".old");
    std::filesystem::rename(path, aside, ec);
    if (ec) return TFileResult::Failure("The log file " + path.string() + " could not be moved aside: " + ec.message());
    m_MovedAside = aside;
  }
  std::string error;
  if (!platform::WriteFileAtomically(path, Utf8ToWin1252(header), &error))
    return TFileResult::Failure("The log file " + path.string() + " could not be written: " + error);
  return TFileResult::Success();
}

TFileResult TThinLog::Append(const std::string& row) const {
  if (m_Path.empty()) return TFileResult::Failure("No log file was started.");
  const std::string bytes = Utf8ToWin1252(row);
  // Without O_CREAT, a log deleted during a run makes Append fail instead of starting a new file
  // that lacks the header. O_NOFOLLOW refuses a symbolic link put in the log's place.
  const int fd = ::open(m_Path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return TFileResult::Failure("The log file " + m_Path.string() + " could not be opened: " + std::strerror(errno));
  const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  // Saved before close, which may change errno.
  const int error = errno;
  ::close(fd);
  // Covers both -1 and a row written in part.
  if (written != ssize_t(bytes.size()))
    return TFileResult::Failure("The log file " + m_Path.string() + " could not be written: " + std::strerror(error));
  return TFileResult::Success();
}

}  // namespace lumetra8::thinfilm
