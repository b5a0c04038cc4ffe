/*
 * Computes a laser pulse's width from its peak wavelength and FWHM, and keeps a text log of saved
 * values. FollowedValueOf turns raw doubles into a followed value, PulseWidth derives the width,
 * and PublishedValue packs both into the form that LadRecordLine writes out. AppendLadRecord adds
 * a finished line to the log, and CountLadRecords depends on the two lines that LadHeader puts
 * first.
 */
#include "apps/femto/FemtoCalc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "SharedSource/Windows1252.h"
#include "files/FileStreams.h"
#include "files/SpectrumFileNames.h"
#include "profile/UserProfile.h"

namespace lumetra8::femto {

namespace {

// The time-bandwidth product of a sech² pulse, over 100 (nm² to fs with c in 1e8 m/s).
constexpr long double kTimeBandwidth = 0.00315L;
constexpr long double kLightSpeed = 2.99792458L;
constexpr size_t kUnitLength = 10;

std::string Fixed4(double value) {
  if (!std::isfinite(value)) return "N.A.;";
  char text[64];
  std::snprintf(text, sizeof text, "%.4f;", value);
  return text;
}

}  // namespace

std::optional<long double> PulseWidth(double lambda, double fwhm) {
  // The negated comparison turns away zero, which would divide by zero below, as well as negative
  // widths.
  if (!std::isfinite(lambda) || !std::isfinite(fwhm) || !(fwhm > 0)) return std::nullopt;
  const long double l = lambda;
  // At 800 nm with a FWHM of 10 nm: 0.00315 * 640000 / (2.99792458 * 10), about 67.2 fs. Half the
  // FWHM doubles the result.
  const long double tau = kTimeBandwidth * l * l / (kLightSpeed * static_cast<long double>(fwhm));
  // Published and shown as a double: a width beyond one is no width.
  if (!std::isfinite(static_cast<double>(tau))) return std::nullopt;
  return tau;
}

LumetraResultValue40 PublishedValue(const TFollowedValue& value, double pulseWidth) {
  LumetraResultValue40 out{};
  out.Value0 = value.MeasType;
  out.Values[0] = value.Intensity;
  out.Values[1] = value.Lambda;
  out.Values[2] = value.Fwhm;
  out.Values[3] = pulseWidth;
  return out;
}

TFollowedValue FollowedValueOf(const double* values) {
  TFollowedValue v;
  // A type that is not finite has no integer value, so it becomes -1, for which MeasureModeText
  // gives no text.
  v.MeasType = std::isfinite(values[0]) ? static_cast<int32_t>(values[0]) : -1;
  v.Intensity = values[1];
  v.Lambda = values[2];
  v.Fwhm = values[3];
  return v;
}

std::string MeasureModeText(int32_t measType) {
  switch (measType) {
    case 0:
      return "Scope;";
    case 1:
      return "Scope Corrected for Dark;";
    case 2:
      return "Absorbance;";
    case 3:
      return "Transmittance;";
    case 4:
      return "Absolute Irradiance;";
    case 5:
      return "Reflectance;";
    case 6:
      return "Relative Irradiance;";
    default:
      return {};
  }
}

std::string ValueCaption(double lambda) {
  if (!std::isfinite(lambda)) return "FWHM peak: N.A.";
  char text[64];
  std::snprintf(text, sizeof text, "FWHM peak: %.2f nm", lambda);
  return text;
}

std::filesystem::path LadFileName(const std::string& folder, const std::string& caption) {
  const std::filesystem::path dir = folder.empty() ? platform::SettingsDir() : std::filesystem::u8path(folder);
  return dir / std::filesystem::u8path(FileNamePart(caption) + ".lad");
}

std::string LadHeader() {
  // CountLadRecords subtracts these two lines, so a change in their number has to be made there
  // too.
  return "Date;Time;PeakIntensity;PeakWav;FWHM;Pulsewidth;Comments;Serial;MeasureMode\r\n\r\n";
}

std::string LadRecordLine(const std::string& date, const std::string& time, const LumetraResultValue40& value,
                          const std::string& comment, const std::string& unit) {
  std::string line = date + ";" + time + ";";
  // The values go out in the order PublishedValue fills them, which matches the header: intensity,
  // wavelength, FWHM, pulse width.
  for (double v : value.Values) line += Fixed4(v);
  line += comment + ";" + unit.substr(0, kUnitLength) + ";" + MeasureModeText(value.Value0) + "\r\n";
  return Utf8ToWin1252(line);
}

int CountLadRecords(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  int lines = 0;
  std::string line;
  while (std::getline(in, line)) ++lines;
  // A log with three records has five lines and gives 3; an empty file would give -2 without the
  // lower bound.
  return std::max(0, lines - 2);
}

bool AppendLadRecord(const std::filesystem::path& file, const std::string& line, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    TAtomicFileWriter header;
    const std::string text = LadHeader();
    // Another writer may have made the log meanwhile; its header stands.
    if (!(header.Open(file) && header.Write(text.data(), text.size()) && header.Commit(true)) &&
        !std::filesystem::exists(file, ec)) {
      error = header.Error();
      return false;
    }
  }
  // Without O_CREAT, a log removed since the check above makes this fail instead of starting a
  // file that has no header. O_APPEND places the record at the end as it is at the moment of
  // writing.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // One write, so a record is never split by another writer's record.
  const ssize_t written = ::write(fd, line.data(), line.size());
  // Kept before close, which may set errno itself.
  const int writeErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (written != static_cast<ssize_t>(line.size()) || !closed) {
    error = written < 0 ? std::strerror(writeErrno) : "the record was not written whole";
    return false;
  }
  return true;
}

}  // namespace lumetra8::femto
