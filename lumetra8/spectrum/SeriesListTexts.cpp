// The series list's texts: the report lines and the FWHM list file.
#include <cstdio>

#include "atomicfile/AtomicFile.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/PixelMath.h"
#include "spectrum/SeriesList.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

// Pads with spaces up to a width counted in bytes and never cuts: a text that is already longer
// keeps its length, and the next column then follows it without a gap.
void PadTo(std::string& text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
}

std::string Fixed2(double v) { return FormatFixed(v, 2, UserDecimalSeparator()); }

// Numbers of the FWHM list use the user's decimal separator, like every other number the user reads.
std::string Localised(std::string text) {
  const char sep = UserDecimalSeparator();
  if (sep != '.') {
    for (char& c : text) {
      // Every point is replaced, so only text whose points are all decimal points may be passed
      // in: with a comma as separator, 532.10 becomes 532,10.
      if (c == '.') c = sep;
    }
  }
  return text;
}

}  // namespace

std::vector<std::string> TSeriesList::DescribeSeries() const {
  std::lock_guard lock(m_Lock);
  std::vector<std::string> lines;
  int n = 0;
  for (const TSeriesInfo* s : m_Items) {
    if (s->Kind != TSeriesKind::skLive && s->Kind != TSeriesKind::skFile && s->Kind != TSeriesKind::skMergedLive)
      continue;
    // Counted after the filter, so markers and merge members leave no gaps in the numbering: the
    // first entry is (01), the hundredth (100).
    ++n;
    const auto& r = s->Spectrum;
    char colour[16];
    std::snprintf(colour, sizeof colour, "$%.8X", unsigned(s->Colour));
    char number[16];
    std::snprintf(number, sizeof number, "(%.2d)", n);
    std::string text = std::string(number) + (s->Kind == TSeriesKind::skLive
                                                  ? " Live:" + FixedTextToUtf8(r.Identity.m_UserFriendlyName)
                                                  : " File:" + s->Key);
    PadTo(text, 35);
    const size_t first = r.MeasConfig.m_StartPixel;
    const size_t last = r.MeasConfig.m_StopPixel;
    // Both pixels must lie inside the wavelength table, although the range itself is computed from
    // the coefficients. Otherwise the column stays blank, and the padding below still puts the
    // integration time at column 70.
    if (first < r.Wavelength.size() && last < r.Wavelength.size()) {
      text += "wavelength range: " + Fixed2(EvaluatePolynomial5(r.WavelengthCoefficients, float(first))) + " to " +
              Fixed2(EvaluatePolynomial5(r.WavelengthCoefficients, float(last)));
    }
    PadTo(text, 70);
    text += "Integration (ms):" + Fixed2(r.MeasConfig.m_IntegrationTime);
    PadTo(text, 103);
    text += "Averages:" + std::to_string(r.MeasConfig.m_NrAverages);
    lines.push_back(std::string(colour) + "," + text);
  }
  return lines;
}

TFileResult TSeriesList::SaveFwhmList(const std::string& fileName, int32_t seriesId) const {
  std::string bytes;
  {
    // The lock covers only the gathering of the text. The file is written after this scope ends,
    // so a slow disk does not hold up the chart thread, unless the caller itself holds the
    // re-entrant lock.
    std::lock_guard lock(m_Lock);
    const TSeriesInfo* chosen = FindSeries(seriesId);
    if (!chosen) return TFileResult::Failure("No series with the id " + std::to_string(seriesId));
    bytes = "FWHM List of: " + FixedTextToUtf8(chosen->Spectrum.Identity.m_SerialNumber) + "\r\n\r\n";
    bytes += "Peak [nm];peak hight;FWHM [nm]\r\n";
    for (const TSeriesInfo* s : m_Items) {
      if (s->Kind != TSeriesKind::skFwhm) continue;
      char line[128];
      // Semicolons separate the fields, so a decimal comma put in by Localised cannot be taken for
      // a separator.
      std::snprintf(line, sizeof line, "%9.2f;%10.3f;%9.3f", s->PeakX, s->PeakY, s->Width);
      bytes += Localised(line) + "\r\n";
    }
  }
  std::string error;
  if (!platform::WriteFileAtomically(fileName, Utf8ToWin1252(bytes), &error))
    return TFileResult::Failure("Cannot write " + fileName + ": " + error);
  return TFileResult::Success();
}

}  // namespace lumetra8
