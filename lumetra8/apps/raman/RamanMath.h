#pragma once
// The Raman window's arithmetic, free of widgets: the laser wavelength it accepts, the shift range of
// the data, the data's y range, the measurement of the laser line for the calibration and the names of
// its files.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "SharedSource/records/PlugSpectrumType.h"
#include "spectrum/ChartThread.h"
#include "spectrum/window/SpectrumViewMath.h"

namespace lumetra8::raman {

inline constexpr double kDefaultLaserWavelength = 532.0;  // nm
inline constexpr double kLowestLaserWavelength = 150.0;
inline constexpr double kHighestLaserWavelength = 3000.0;
// The reference line of the calibration sample and the band it is searched in (cm-1).
inline constexpr double kReferenceLineShift = 733.515;
inline constexpr double kCalibrationBandLow = 600.0;
inline constexpr double kCalibrationBandHigh = 900.0;
// How many files one "Open" or "Import V7" reads.
inline constexpr int kMaxOpenedFiles = 30;
inline constexpr int kMaxImportedFiles = 10;
inline constexpr int kRamanModes = 2;  // scope, scope minus dark
inline constexpr const char* kBottomTitle = "Raman Shift [1/cm]";

// The chart thread's rules for a Raman window.
TChartPassPolicy RamanPassPolicy();

// Whether a laser wavelength is taken: finite and within 150..3000 nm.
bool LaserWavelengthAccepted(double nm);
// `candidate` when it is taken, else `current`.
double LaserWavelengthOr(double candidate, double current);

// The shift axis range of a wavelength range [lowest, highest] for the laser.
TRange ShiftRange(double laserWavelength, double lowestWavelength, double highestWavelength);

// The y range of "Graphic Reset": the mode's default row widened by the shown values; on a
// logarithmic axis (0, the mode's default maximum).
TRange DataYRange(int mode, bool logarithmic, std::optional<TRange> values);
// The default y row of a measure mode (0..7).
TRange DefaultYRow(int mode);

// The resolution handed to the peak search for a band that covers p900 - p600 pixels: 1 below 3
// pixels, else round(4096 / pixels) limited to 1..100.
int CalibrationResolution(int p600, int p900);

// The laser wavelength the reference line of the record's newest scan gives for a laser of
// `laserWavelength`: λL + λ(s) - λ(733.515 cm-1), with s the line's centre found in 600..900 cm-1.
// Nothing when the record has no scans, the band lies outside its wavelengths, or no line is found.
std::optional<double> MeasureLaserLine(const PlugSpectrumType& record, double laserWavelength);

// Native Raman files: ".Rmn8" in scope mode, ".Rmd8" in scope minus dark.
std::string RamanExtension(int mode);
// The open and save dialogs' filter, every extension in both cases.
std::string RamanFilter(int mode);
// Whether a dropped file is loaded in the mode (its extension, in any case, is the mode's).
bool DropTakesRamanFile(const std::filesystem::path& file, int mode);
// The message for files left out of an "Open" or "Import V7".
std::string FilesLeftOutText(int chosen, int limit);

}  // namespace lumetra8::raman
