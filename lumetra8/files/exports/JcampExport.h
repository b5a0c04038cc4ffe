#pragma once
// Spectra as JCAMP-DX 4.24 text files: labelled data records, then one x/y pair per line, either as an
// evenly spaced table (##XYDATA) or as a list of points (##XYPOINTS), as the caller's equidistant flag
// chooses. Numbers always use "." as decimal sign, formed without the process locale and without
// touching the program's own decimal separator. Header values taken from the user or a device are
// kept on their line (carriage returns and line feeds are dropped).
//
// Every file is formed in memory and written through a temporary file renamed over the target. A
// failure result says why and leaves nothing written.

#include <array>
#include <span>
#include <string>

#include "files/FileResult.h"
#include "SharedSource/records/SpectrumRecords.h"
#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

// The newest scan in nanometres, or in Raman shift (1/CM) for a Raman set. The device's serial number
// is inserted into fileName (see InsertSerialInFileName), which returns the name used.
TFileResult ExportJcamp(std::string& fileName, const std::string& comment, const PlugSpectrumType& set,
                        bool equidistant);
// The same on a wavenumber axis (1/CM), ascending; the file name is used as given.
TFileResult ExportJcampWavenumber(const std::string& fileName, const std::string& comment, const PlugSpectrumType& set,
                                  bool equidistant);
// A merged spectrum (x in nm, as many x as y values); the group name is inserted into fileName.
TFileResult ExportMergedJcamp(std::string& fileName, const std::string& groupName,
                              const std::array<char, kCommentLength>& comment, const OptionsRecordType& options,
                              std::span<const double> x, std::span<const double> y);

}  // namespace lumetra8
