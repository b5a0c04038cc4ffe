#pragma once
// The femtosecond pulse width of a laser line from its peak wavelength and FWHM, the value the femto
// window publishes, and its ".lad" log: one header, then one ";"-separated line per saved record, in
// Windows-1252 with CR LF.
//
// No Qt.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lumetra_plugin.h"

namespace lumetra8::femto {

// A followed peak-width value (result type 2).
struct TFollowedValue {
  int32_t MeasType = 0;
  double Intensity = 0;  // counts
  double Lambda = 0;     // nm
  double Fwhm = 0;       // nm
};

// The pulse width in fs of a sech²-shaped pulse: 0.315 λ² / (c Δλ) with λ and Δλ in nm. Nothing when it
// cannot be computed: λ or Δλ not finite, Δλ not above 0 (a line without a width has no pulse width),
// or a width beyond a double.
std::optional<long double> PulseWidth(double lambda, double fwhm);
// The published value (result type 3): the followed value and its pulse width.
LumetraResultValue40 PublishedValue(const TFollowedValue& value, double pulseWidth);
// The followed value from the doubles the result store hands out for type 2 (the measurement type
// first).
TFollowedValue FollowedValueOf(const double* values);

// "Scope;" .. "Relative Irradiance;" for the measurement types 0..6, empty for any other.
std::string MeasureModeText(int32_t measType);
// "FWHM peak: 812.34 nm"; "FWHM peak: N.A." for a wavelength that is not finite.
std::string ValueCaption(double lambda);

// The log of a window: the folder (the settings folder when empty), then the caption made safe as a
// file name, with ".lad" appended (so captions differing only after a "." keep their own logs).
std::filesystem::path LadFileName(const std::string& folder, const std::string& caption);
// The header line and the empty line, in Windows-1252 with CR LF.
std::string LadHeader();
// One record line: date and time as given (UTF-8), the four values "%.4f;" ("N.A.;" for a value that is
// not finite), the comment, the unit
// (at most 10 characters) and the measurement type's text, in Windows-1252 with CR LF.
std::string LadRecordLine(const std::string& date, const std::string& time, const LumetraResultValue40& value,
                          const std::string& comment, const std::string& unit);
// The records of the log: its lines less the two header lines, never below 0; 0 without a file.
int CountLadRecords(const std::filesystem::path& file);
// Creates the log with its header when missing (atomically), then appends the line in one write.
// False with `error` set when it cannot.
bool AppendLadRecord(const std::filesystem::path& file, const std::string& line, std::string& error);

}  // namespace lumetra8::femto
