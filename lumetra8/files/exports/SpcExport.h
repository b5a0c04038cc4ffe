#pragma once
// Spectra as GRAMS SPC files (the new little-endian form, version byte 0x4B): one subfile of 32-bit
// float y values, evenly spaced (no x array) or with an explicit x array, as the caller's equidistant
// flag chooses. The file's date field holds `now`.
//
// Every file is formed in memory and written through a temporary file renamed over the target. A
// failure result says why and leaves nothing written; refusals of unusable sets are also shown as
// timed messages.

#include <array>
#include <span>
#include <string>

#include "SharedSource/DateTimeValue.h"
#include "files/FileResult.h"
#include "SharedSource/records/SpectrumRecords.h"
#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

// The newest scan on its wavelength axis, or its Raman-shift axis for a Raman set. The device's
// serial number is inserted into fileName (see InsertSerialInFileName), which returns the name used.
TFileResult ExportSpc(std::string& fileName, const std::string& comment, const PlugSpectrumType& set, bool equidistant,
                      TDateTime now = NowDateTime());
// The same on a wavenumber axis (cm-1); the file name is used as given.
TFileResult ExportSpcWavenumber(const std::string& fileName, const std::string& comment, const PlugSpectrumType& set,
                                bool equidistant, TDateTime now = NowDateTime());
// A merged spectrum (x in nm, as many x as y values); the group name is inserted into fileName.
TFileResult ExportMergedSpc(std::string& fileName, const std::string& groupName,
                            const std::array<char, kCommentLength>& comment, const OptionsRecordType& options,
                            std::span<const double> x, std::span<const double> y, TDateTime now = NowDateTime());

inline constexpr size_t kSpcHeaderSize = 512;
inline constexpr size_t kSpcSubheaderSize = 32;

}  // namespace lumetra8
