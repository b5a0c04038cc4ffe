#pragma once
// Spectra as semicolon-separated text tables for spreadsheets and other programs: the newest scan of
// a set on its wavelength (or Raman-shift) axis, the same on a wavenumber axis, a merged spectrum, and
// every scan of a store-to-RAM set. Field widths and literals are what other programs read, byte for
// byte. Numbers use the decimal sign given (the user's, by default) and never the process locale.
//
// Each export forms its whole file in memory and writes it through a temporary file renamed over the
// target, so a failure never leaves half a file. A failure result says why; a refusal (an evenly
// spaced Raman axis, an unusable grid or set) is also shown as a timed message and writes nothing.
//
// Evenly spaced rows on a wavenumber axis: absolute irradiance writes the six columns of its pixel rows
// with the photon flux taken at the wavelength 1e7 / x of the position, relative irradiance the five
// columns of its pixel rows; positions outside the pixel range write "Not Available" for every type.

#include <array>
#include <span>
#include <string>

#include "files/exports/EquidistantGrid.h"
#include "files/FileResult.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/records/SpectrumRecords.h"
#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

// The text layout of one table: header or not, evenly spaced rows or one row per pixel.
struct TAsciiLayout {
  bool NoHeader = false;
  bool Equidistant = false;
  TEquidistantGrid Grid;  // nm, or cm-1 for the wavenumber export
};

// The layout the options ask for on the wavelength axis: their header switch and their evenly spaced
// grid in nm.
TAsciiLayout AsciiLayoutOf(const OptionsRecordType& options);

TFileResult ExportAscii(const std::string& fileName, const PlugSpectrumType& set, int wavelengthDecimals,
                        int valueDecimals, const TAsciiLayout& layout, char decimalSeparator = UserDecimalSeparator());
TFileResult ExportAsciiWavenumber(const std::string& fileName, const PlugSpectrumType& set, int wavelengthDecimals,
                                  int valueDecimals, const TAsciiLayout& layout,
                                  char decimalSeparator = UserDecimalSeparator());
// x and y must be of equal length; x holds the merged wavelengths in nm. The group name is not written.
TFileResult ExportMergedAscii(const std::string& fileName, const std::string& groupName,
                              const std::array<char, kCommentLength>& comment, const OptionsRecordType& options,
                              std::span<const double> x, std::span<const double> y,
                              char decimalSeparator = UserDecimalSeparator());
TFileResult ExportStoreToRamAscii(const std::string& fileName, const std::string& comment, const PlugSpectrumType& set,
                                  const TAsciiLayout& layout, char decimalSeparator = UserDecimalSeparator());

}  // namespace lumetra8
