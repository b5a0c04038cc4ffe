/*
 * Loads a reflectance standard, lines of a wavelength in nm and a percentage, into a table with an
 * entry every 5 nm from 150 nm, and interpolates it at the wavelength a polynomial gives for each
 * pixel. White and dark standards share one loader and one interpolation. They differ in the fill
 * for entries without a line, the value for uncovered pixels and the scale.
 */
#include "SharedSource/ReflectanceStandard.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "SharedSource/NumberText.h"
#include "SharedSource/PixelMath.h"

namespace lumetra8 {

namespace {

// Entry index of a wavelength, or -1 outside the table.
int TableIndexOf(float wavelength) {
  // Rounds down to the 5 nm step: 402 nm gives 50.4 and so entry 50, 2500 nm gives the last, 470.
  // The negated test below also turns NaN into -1.
  const double index = std::trunc((static_cast<double>(wavelength) - 150.0) / 5.0);
  if (!(index >= 0 && index < 471)) return -1;
  return static_cast<int>(index);
}

// A standard of 471 lines is a few kilobytes; anything far larger is no standard.
constexpr std::uintmax_t kMaxStandardFileBytes = 1 << 20;

TStandardFileResult Refused(const std::filesystem::path& fileName, const std::string& why) {
  return {false, fileName.string() + ": " + why};
}

TStandardFileResult LoadStandardFile(const std::filesystem::path& fileName, TReflectanceTable& table, float fill) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fileName, ec)) return Refused(fileName, "no such file");
  const std::uintmax_t size = std::filesystem::file_size(fileName, ec);
  if (ec) return Refused(fileName, ec.message());
  if (size > kMaxStandardFileBytes) return Refused(fileName, "far too large for a reflectance standard");
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return Refused(fileName, "the file cannot be opened");
  // The table in force changes only when the file is read whole and holds at least one entry.
  TReflectanceTable read;
  // Entries no line sets keep the fill, so a file may cover only part of the range.
  read.fill(fill);
  int entries = 0;
  int lineNumber = 0;
  std::string line;
  std::vector<float> numbers;
  while (std::getline(in, line)) {
    ++lineNumber;
    bool failed = false;
    try {
      ParseNumberList(2, line, numbers, failed);
    } catch (const ConversionError&) {
      failed = true;  // one malformed line must not cost the rest of the file
    }
    if (failed) continue;
    const int index = TableIndexOf(numbers[0]);
    if (index < 0) continue;
    // Tested after the index, so a non-finite value refuses the file only where its wavelength
    // lies in the table.
    if (!std::isfinite(numbers[1])) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Refused(fileName, "line " + std::to_string(lineNumber) + " (\"" + line +
                                   "\") holds a value that is not a finite number");
    }
    // Lines within one step share an entry and the last one wins: 402 nm overwrites 400 nm.
    read[static_cast<std::size_t>(index)] = numbers[1];
    ++entries;
  }
  if (in.bad()) return Refused(fileName, "the file cannot be read");
  if (entries == 0) return Refused(fileName, "no line holds a wavelength from 150 to 2500 nm and its value");
  table = read;
  return {true, {}};
}

// Interpolates the table at the wavelength of each pixel; `scale` turns percent into the result's unit.
void ApplyStandardTable(int pixelCount, std::span<const double, 5> coefficients, std::span<double> out,
                        const TReflectanceTable& table, double uncovered, double scale) {
  // A negative pixel count writes nothing, and a count above the size of `out` is cut to it.
  const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(pixelCount, 0)), out.size());
  for (std::size_t p = 0; p < count; ++p) {
    const double lambda = EvaluatePolynomial5(coefficients, static_cast<float>(p));
    out[p] = uncovered;
    if (!std::isfinite(lambda)) continue;
    // The cap lets 2500 nm use the last pair, entries 469 and 470. For 402 nm, `lower` is 400 and
    // the pair is 50 and 51; with 80 and 90 percent at scale 0.01 the result is 0.4 * 0.1 + 0.8 =
    // 0.84.
    const double lower = std::min(5.0 * std::trunc(lambda / 5.0), 2495.0);
    const double k = (lower - 150.0) / 5.0;
    const double k2 = k + 1.0;
    if (k < 1 || k >= 471 || k2 < 1 || k2 >= 471) continue;
    const double a = table[static_cast<std::size_t>(k)] * scale;
    const double b = table[static_cast<std::size_t>(k2)] * scale;
    out[p] = (lambda - lower) * (b - a) / 5.0 + a;
  }
}

}  // namespace

TStandardFileResult LoadWhiteStandardFile(const std::filesystem::path& fileName, TReflectanceTable& table) {
  return LoadStandardFile(fileName, table, 100.0f);
}

TStandardFileResult LoadDarkStandardFile(const std::filesystem::path& fileName, TReflectanceTable& table) {
  return LoadStandardFile(fileName, table, 0.0f);
}

void ApplyWhiteStandardTable(int pixelCount, std::span<const double, 5> coefficients, std::span<double> factors,
                             const TReflectanceTable& table) {
  // Percent become factors; an uncovered pixel gets 1.0, the same as the loader's fill of 100
  // percent.
  ApplyStandardTable(pixelCount, coefficients, factors, table, 1.0, 0.01);
}

void ApplyDarkStandardTable(int pixelCount, std::span<const double, 5> coefficients, std::span<double> values,
                            const TReflectanceTable& table) {
  ApplyStandardTable(pixelCount, coefficients, values, table, 0.0, 1.0);
}

}  // namespace lumetra8
