#pragma once
// Reflectance standards: tables of 471 values in percent, entry k for 150 + 5k nm (150..2500 nm),
// loaded from text files and spread over a spectrometer's pixels.

#include <array>
#include <filesystem>
#include <span>
#include <string>

namespace lumetra8 {

using TReflectanceTable = std::array<float, 471>;

// What reading a standard file came to; Message says why it was refused, naming the file (and the line
// when one line was at fault).
struct TStandardFileResult {
  bool Ok = false;
  std::string Message;

  explicit operator bool() const { return Ok; }
};

// Refused, and the table unchanged, when the file does not exist, cannot be read, is far larger than a
// standard, holds no line for the table or gives a table entry a value that is not a finite number
// (an overflowing "1e400" as much as "inf"): such a value would spread into every pixel's correction.
// Otherwise every entry is first set to 100 (white) or 0 (dark); each line's first two numbers are a
// wavelength in nm and a value in percent; lines without two numbers, with a malformed number or
// outside the table are skipped.
TStandardFileResult LoadWhiteStandardFile(const std::filesystem::path& fileName, TReflectanceTable& table);
TStandardFileResult LoadDarkStandardFile(const std::filesystem::path& fileName, TReflectanceTable& table);

// Per-pixel factors (fractions) of a white standard for pixels 0..pixelCount-1; 1.0 where the table
// does not cover the pixel.
void ApplyWhiteStandardTable(int pixelCount, std::span<const double, 5> coefficients, std::span<double> factors,
                             const TReflectanceTable& table);
// Per-pixel values (percent) of a dark standard; 0 where the table does not cover the pixel.
void ApplyDarkStandardTable(int pixelCount, std::span<const double, 5> coefficients, std::span<double> values,
                            const TReflectanceTable& table);

}  // namespace lumetra8
