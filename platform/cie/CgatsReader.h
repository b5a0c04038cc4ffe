#pragma once
// A reader for the spectral CGATS text files of the colour data package: one header of keywords, the
// field names between BEGIN_DATA_FORMAT and END_DATA_FORMAT, the sets between BEGIN_DATA and END_DATA.
//
// The wavelength grid comes from SPECTRAL_START_NM, SPECTRAL_END_NM and SPECTRAL_BANDS alone: the field
// names differ between files (SPEC_380, SPEC_300000) and are only counted. Fields that are not spectral
// (SAMPLE_ID) are skipped. A cell that is empty, not a number or not finite reads 0 and is reported once
// in the table's warnings, so no table ever holds a non-finite value.

#include <filesystem>
#include <string>
#include <vector>

namespace cie {

struct TCgatsSpectra {
  double First = 0;  // nm
  double Step = 0;   // nm
  size_t Bands = 0;
  std::vector<std::vector<double>> Sets;  // Bands values each, in file order
  std::vector<std::string> SampleIds;     // one per set; empty without a SAMPLE_ID field
  std::vector<std::string> Warnings;
};

// Empty on success, else why the file cannot be used (the text names the file).
std::string ReadSpectralCgats(const std::filesystem::path& file, TCgatsSpectra& out);
// The same for text already read; `name` is what the messages call it.
std::string ParseSpectralCgats(const std::string& text, const std::string& name, TCgatsSpectra& out);

}  // namespace cie
