// Every kind of SPC and JCAMP-DX file the exports write, read back by independent readers (pinned npm
// packages run by node) and compared with what was exported: points, axis units and header fields,
// including the deliberate deviations other programs know these files by.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>

#include "ExportTestHelpers.h"
#include "IndependentReaders.h"
#include "files/exports/JcampExport.h"
#include "SharedSource/PixelMath.h"
#include "SharedSource/spectrum/ProcessedSpectrum.h"
#include "files/exports/SpcExport.h"

namespace lumetra8::test {
namespace {

namespace fs = std::filesystem;

// Writes SPC and JCAMP-DX files, has separate reader programs parse them, and compares the JSON
// answers with values worked out here from the same set. Each test builds a set or a merged pair
// of arrays, exports it, reads the file under the name the export left in the variable, and checks
// header fields before the x and y arrays. Expected values come from the set's pixel range, turned
// round for wavenumber axes and interpolated for evenly spaced ones. Tolerances follow the
// precision a file keeps: single-precision numbers in SPC, fixed decimals in JCAMP-DX.
class ReaderRoundTrip : public ::testing::Test {
 protected:
  // A fatal failure during SetUp makes GoogleTest skip the test body, so a missing reader gives
  // one clear message instead of many failed comparisons.
  void SetUp() override { ExpectIndependentReaders(); }

  QJsonObject ReadSpc(const std::string& file) { return ReadWithIndependentReader("read_spc.js", file); }
  QJsonObject ReadJcamp(const std::string& file) { return ReadWithIndependentReader("read_jcamp.mjs", file); }

  TempFolder folder;
  // Keeps the exports' timed messages away from the sink that was set before; no test here looks
  // at them.
  MessageRecorder messages;
};

// A missing or non-array value gives an empty vector, which the size check in ExpectClose then
// reports. An element that is not a number becomes 0.
std::vector<double> Numbers(const QJsonValue& value) {
  std::vector<double> numbers;
  for (const QJsonValue& v : value.toArray()) numbers.push_back(v.toDouble());
  return numbers;
}

void ExpectClose(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance,
                 const char* what) {
  // Guards the index into expected below. The assertion leaves only this function, so the calling
  // test goes on with its next check.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " " << i;
}

std::string S(const QJsonObject& o, const char* key) { return o.value(key).toString().toStdString(); }

// The y values of a set's newest scan over its pixel range: raw counts for the scope type.
std::vector<double> ExpectedY(const PlugSpectrumType& set, bool singles) {
  std::vector<double> values;
  if (set.MeasType == MT_SCOPE)
    values = set.Scans.back();
  else
    CalculateProcessedSpectrum(set, int(set.ScanCount) - 1, values);
  // The values are indexed by pixel from 0, and the stop pixel is included: 5 to 30 gives 26
  // values. With singles set they are rounded to float, as an SPC file stores them.
  std::vector<double> y;
  for (int p = set.MeasConfig.m_StartPixel; p <= set.MeasConfig.m_StopPixel; ++p)
    y.push_back(singles ? double(float(values[p])) : values[p]);
  return y;
}

// The evenly spaced wavenumber grid between the pixel range's ends, ascending, and the y values there,
// interpolated linearly between the two pixels around each position's wavelength (MakeSet's
// wavelengths are 400 + 0.5 p).
struct TGrid {
  // Both run in step: y[k] belongs to x[k].
  std::vector<double> x, y;
};
// Needs at least two pixels: with one, the step divides by zero and size() - 2 wraps round.
TGrid EvenWavenumberGrid(const PlugSpectrumType& set, const std::vector<double>& pixelY) {
  const int first = set.MeasConfig.m_StartPixel, last = set.MeasConfig.m_StopPixel;
  // The longest wavelength gives the lowest wavenumber, so the range's last pixel supplies low.
  // For pixels 5 to 30 that is 1e7 / 415 = 24096.39, and high is 1e7 / 402.5 = 24844.72.
  const double low = 1e7 / set.Wavelength[last], high = 1e7 / set.Wavelength[first];
  TGrid grid;
  for (int k = 0; k <= last - first; ++k) {
    const double x = low + k * (high - low) / (last - first);
    // Turns the position back into a pixel counted from the start of the range, as pixelY is. With
    // k = 1 in the range 5 to 30, x is 24126.32, the wavelength 414.485 and the pixel 23.97, so y
    // lies 97 % of the way from pixelY[23] to pixelY[24].
    const double pixel = (1e7 / x - 400.0) / 0.5 - first;
    // At k = 0 the pixel is the last one, which has no right-hand neighbour. The limit keeps i one
    // lower, and the fraction of 1 then yields the last value itself.
    const auto i = std::min(static_cast<size_t>(pixel), pixelY.size() - 2);
    grid.x.push_back(x);
    grid.y.push_back(pixelY[i] + (pixelY[i + 1] - pixelY[i]) * (pixel - i));
  }
  return grid;
}

std::vector<double> Wavelengths(const PlugSpectrumType& set) {
  // The end iterator is exclusive, so the + 1 brings in the stop pixel.
  return {set.Wavelength.begin() + set.MeasConfig.m_StartPixel,
          set.Wavelength.begin() + set.MeasConfig.m_StopPixel + 1};
}

// These tables are indexed by the measurement type itself, so their order must follow the MT_
// constants, and a new type needs an entry in each. This one holds the unit names the reader
// reports.
const char* kSpcYUnits[] = {"Counts",    "Counts",      "Absorbance",        "Transmission",
                            "Intensity", "Reflectance", "Relative Intensity"};
// The label text, which differs from the unit name for some types: "Transmittance" here against
// "Transmission" above.
const char* kSpcYLabels[] = {"Counts",     "Counts",      "Absorbance",   "Transmittance",
                             "Irradiance", "Reflectance", "Relative Irr."};
// Expected ##YUNITS values, indexed the same way.
const char* kJcampYUnits[] = {"ARBITRARY UNITS", "ARBITRARY UNITS", "ABSORBANCE",     "TRANSMITTANCE",
                              "ARBITRARY UNITS", "REFLECTANCE",     "ARBITRARY UNITS"};

// A set with a pixel range inside its arrays, so a reader sees which pixels were exported.
PlugSpectrumType RangeSet(uint8_t type) {
  // Pixels 5 to 30 of 40 are 26 points from 402.5 to 415 nm. An export that ignored the range
  // would show 40 points starting at 400.
  PlugSpectrumType set = MakeSet(40, 2, type, 5, 30);
  std::memcpy(set.Identity.m_SerialNumber, "1203001U1", 9);
  return set;
}

TEST_F(ReaderRoundTrip, SpcOfEveryTypeAsPointsAndEvenlySpaced) {
  for (uint8_t type = MT_SCOPE; type <= MT_REL_IRRADIANCE; ++type) {
    for (bool equidistant : {false, true}) {
      SCOPED_TRACE(std::to_string(type) + (equidistant ? " evenly spaced" : " points"));
      const PlugSpectrumType set = RangeSet(type);
      std::string file = folder / "spec.spc";
      ASSERT_TRUE(ExportSpc(file, "Round trip \xC3\xA9", set, equidistant).Ok);
      const QJsonObject r = ReadSpc(file);
      EXPECT_EQ(r.value("fileVersion").toInt(), 0x4B);
      EXPECT_EQ(r.value("xy").toBool(), !equidistant);
      // Only the start is compared, so whatever the reader puts after these 15 characters does not
      // matter.
      EXPECT_EQ(S(r, "experimentType").substr(0, 15), "UV-VIS Spectrum");
      EXPECT_EQ(r.value("numberPoints").toInt(), 26);
      EXPECT_EQ(r.value("spectra").toInt(), 1);
      EXPECT_EQ(r.value("startingX").toDouble(), set.Wavelength[5]);
      EXPECT_EQ(r.value("endingX").toDouble(), set.Wavelength[30]);
      EXPECT_EQ(S(r, "xUnitsType"), "Nanometers (nm)");
      EXPECT_EQ(S(r, "yUnitsType"), kSpcYUnits[type]);
      EXPECT_EQ(S(r, "sourceInstrumentDescription"), "1203001U1");
      EXPECT_EQ(S(r, "memo"), "Round trip \xC3\xA9");  // Windows-1252 0xE9 in the file, read as Latin-1
      // The answer holds the x and y labels joined with nothing between them.
      EXPECT_EQ(S(r, "xyzLabels"), std::string("Wavelength [nm]") + kSpcYLabels[type]);
      // The set's wavelengths are already 0.5 nm apart, so the evenly spaced form falls on the
      // pixels and both forms share the same expected points.
      ExpectClose(Numbers(r.value("x")), Wavelengths(set), 1e-4, "x");
      // Raw counts are allowed 1e-3, the much smaller processed values 1e-5.
      ExpectClose(Numbers(r.value("y")), ExpectedY(set, true), 1e-3 * (type == MT_SCOPE ? 1 : 1e-2), "y");
    }
  }
}

// The header of a Raman SPC file holds the wavelengths of the ends while the x array holds shifts.
TEST_F(ReaderRoundTrip, SpcRamanKeepsWavelengthsInTheHeader) {
  PlugSpectrumType set = RangeSet(MT_SCOPE);
  set.Raman = 1;
  set.LaserWavelength = 380;
  std::string file = folder / "raman.spc";
  ASSERT_TRUE(ExportSpc(file, "", set, false).Ok);
  const QJsonObject r = ReadSpc(file);
  EXPECT_EQ(S(r, "xUnitsType"), "Raman Shift (cm-1)");
  EXPECT_EQ(r.value("startingX").toDouble(), set.Wavelength[5]);
  EXPECT_EQ(r.value("endingX").toDouble(), set.Wavelength[30]);
  std::vector<double> shifts;
  // Rounded to float like the x array of the file, before the comparison.
  for (double w : Wavelengths(set)) shifts.push_back(float(RamanShiftOf(380, w)));
  ExpectClose(Numbers(r.value("x")), shifts, 1e-3, "x");
  EXPECT_EQ(S(r, "xyzLabels"), "Raman Shift [cm-1]Counts");
}

TEST_F(ReaderRoundTrip, SpcOnAWavenumberAxis) {
  const PlugSpectrumType set = RangeSet(MT_ABSORBANCE);
  std::vector<double> wavenumbers;
  // Inserting at the front turns the falling wavenumbers into an ascending list; the y values are
  // reversed below to stay paired with them.
  for (double w : Wavelengths(set)) wavenumbers.insert(wavenumbers.begin(), 1e7 / w);
  std::vector<double> y = ExpectedY(set, true);
  std::reverse(y.begin(), y.end());
  for (bool equidistant : {false, true}) {
    SCOPED_TRACE(equidistant);
    const std::string file = folder / "wn.spc";
    ASSERT_TRUE(ExportSpcWavenumber(file, "", set, equidistant).Ok);
    const QJsonObject r = ReadSpc(file);
    EXPECT_EQ(S(r, "experimentType").substr(0, 12), "NIR Spectrum");
    EXPECT_EQ(S(r, "xUnitsType"), "Wavenumber (cm-1)");
    EXPECT_EQ(S(r, "xyzLabels"), "Wavenumber [cm-1]Absorbance");
    // The reader turns the descending points around.
    if (equidistant) {
      // The grid is interpolated from unrounded values, hence the wider y tolerance than for
      // points.
      const TGrid grid = EvenWavenumberGrid(set, ExpectedY(set, false));
      ExpectClose(Numbers(r.value("x")), grid.x, 1e-2, "x");
      ExpectClose(Numbers(r.value("y")), grid.y, 1e-4, "y");
    } else {
      // Near 24000 neighbouring single-precision numbers are about 0.002 apart, so x cannot be
      // held to the 1e-4 used for wavelengths.
      ExpectClose(Numbers(r.value("x")), wavenumbers, 1e-2, "x");
      ExpectClose(Numbers(r.value("y")), y, 1e-6, "y");
    }
    // Points: the header names the lowest wavenumber first; evenly spaced: the highest.
    EXPECT_NEAR(r.value("startingX").toDouble(), equidistant ? wavenumbers.back() : wavenumbers.front(), 1e-6);
  }
}

TEST_F(ReaderRoundTrip, MergedSpc) {
  OptionsRecordType options;
  std::array<char, kCommentLength> comment{};
  SetFixedText(comment, "Merged pair");
  // The x values are evenly spaced, so both forms must return the same points, and each y is exact
  // in single precision.
  const std::vector<double> x = {400, 400.5, 401, 401.5, 402}, y = {1, 1.5, 4, 2, 0.25};
  for (bool equidistant : {false, true}) {
    // Merged exports take the form from the options, not from a parameter, and SPC and JCAMP-DX
    // have separate flags.
    options.SaveGRAMSSPCEquidist = equidistant;
    std::string file = folder / "merged";
    ASSERT_TRUE(ExportMergedSpc(file, "Group A", comment, options, x, y).Ok);
    const QJsonObject r = ReadSpc(file);
    EXPECT_EQ(S(r, "yUnitsType"), "Arbitrary Intensity");
    EXPECT_EQ(S(r, "sourceInstrumentDescription"), "Group A");
    EXPECT_EQ(S(r, "memo"), "Merged pair");
    ExpectClose(Numbers(r.value("x")), x, 1e-4, "x");
    ExpectClose(Numbers(r.value("y")), y, 1e-6, "y");
  }
}

TEST_F(ReaderRoundTrip, JcampOfEveryTypeAsPointsAndEvenlySpaced) {
  for (uint8_t type = MT_SCOPE; type <= MT_REL_IRRADIANCE; ++type) {
    for (bool equidistant : {false, true}) {
      SCOPED_TRACE(std::to_string(type) + (equidistant ? " evenly spaced" : " points"));
      const PlugSpectrumType set = RangeSet(type);
      std::string file = folder / "spec.dx";
      ASSERT_TRUE(ExportJcamp(file, "Round trip", set, equidistant).Ok);
      const QJsonObject r = ReadJcamp(file);
      const QJsonObject info = r.value("info").toObject();
      EXPECT_EQ(S(r, "kind"), equidistant ? "XYDATA" : "XYPOINTS");
      EXPECT_EQ(S(info, "TITLE"), "Round trip");
      // The reader delivers the version as a number, so S would return an empty text for it.
      EXPECT_EQ(info.value("JCAMPDX").toDouble(), 4.24);
      EXPECT_EQ(S(info, "DATATYPE"), "Lumetra");
      EXPECT_EQ(S(info, "ORIGIN"), "Quorix 1203001U1");
      EXPECT_EQ(info.value("NPOINTS").toInt(), 26);
      EXPECT_EQ(S(info, "XUNITS"), "NANOMETERS");
      EXPECT_EQ(S(info, "YUNITS"), kJcampYUnits[type]);
      EXPECT_NEAR(info.value("FIRSTX").toDouble(), set.Wavelength[5], 0.005);
      EXPECT_NEAR(info.value("LASTX").toDouble(), set.Wavelength[30], 0.005);
      EXPECT_FALSE(info.contains("FIRSTY")) << "these files carry no ##FIRSTY";
      ExpectClose(Numbers(r.value("x")), Wavelengths(set), 0.005, "x");
      // The tolerances are half of the last decimal written: three decimals for raw counts as
      // points, five for everything else. The 0.005 for x comes from its two decimals in the same
      // way.
      ExpectClose(Numbers(r.value("y")), ExpectedY(set, false), type == MT_SCOPE && !equidistant ? 5e-4 : 5e-6, "y");
    }
  }
}

TEST_F(ReaderRoundTrip, JcampRamanAndWavenumberAxes) {
  PlugSpectrumType set = RangeSet(MT_SCOPE);
  set.Raman = 1;
  set.LaserWavelength = 380;
  std::string file = folder / "raman.dx";
  ASSERT_TRUE(ExportJcamp(file, "Raman", set, false).Ok);
  QJsonObject r = ReadJcamp(file);
  EXPECT_EQ(S(r.value("info").toObject(), "XUNITS"), "1/CM");
  std::vector<double> shifts;
  for (double w : Wavelengths(set)) shifts.push_back(RamanShiftOf(380, w));
  ExpectClose(Numbers(r.value("x")), shifts, 0.005, "x");
  // Raw counts as points again, so three decimals and 5e-4.
  ExpectClose(Numbers(r.value("y")), ExpectedY(set, false), 5e-4, "y");

  const PlugSpectrumType plain = RangeSet(MT_TRANSMITTANCE);
  std::vector<double> wavenumbers;
  for (double w : Wavelengths(plain)) wavenumbers.insert(wavenumbers.begin(), 1e7 / w);
  std::vector<double> y = ExpectedY(plain, false);
  std::reverse(y.begin(), y.end());
  for (bool equidistant : {false, true}) {
    file = folder / "wn.dx";
    ASSERT_TRUE(ExportJcampWavenumber(file, "Wavenumbers", plain, equidistant).Ok);
    r = ReadJcamp(file);
    EXPECT_EQ(S(r.value("info").toObject(), "XUNITS"), "1/CM");
    if (equidistant) {
      const TGrid grid = EvenWavenumberGrid(plain, ExpectedY(plain, false));
      ExpectClose(Numbers(r.value("x")), grid.x, 0.005, "x");
      // Wider than the 5e-6 of five decimals, to leave room for small differences between the two
      // interpolations.
      ExpectClose(Numbers(r.value("y")), grid.y, 1e-4, "y");
    } else {
      ExpectClose(Numbers(r.value("x")), wavenumbers, 0.005, "x");
      ExpectClose(Numbers(r.value("y")), y, 5e-6, "y");
    }
  }
}

TEST_F(ReaderRoundTrip, MergedJcamp) {
  OptionsRecordType options;
  std::array<char, kCommentLength> comment{};
  SetFixedText(comment, "Merged pair");
  const std::vector<double> x = {400, 400.5, 401, 401.5, 402}, y = {1, 1.5, 4, 2, 0.25};
  for (bool equidistant : {false, true}) {
    options.SaveJCAMPDXEquidist = equidistant;
    // Set anew in each round, because the export replaces the name with that of the file it wrote.
    std::string file = folder / "merged";
    ASSERT_TRUE(ExportMergedJcamp(file, "Group A", comment, options, x, y).Ok);
    const QJsonObject r = ReadJcamp(file);
    const QJsonObject info = r.value("info").toObject();
    // The title comes from the comment and the origin from the group name, which stands where a
    // single set has its serial number.
    EXPECT_EQ(S(info, "TITLE"), "Merged pair");
    EXPECT_EQ(S(info, "ORIGIN"), "Quorix Group A");
    EXPECT_EQ(S(info, "YUNITS"), "ARBITRARY UNITS");
    ExpectClose(Numbers(r.value("x")), x, 0.005, "x");
    ExpectClose(Numbers(r.value("y")), y, 5e-6, "y");
  }
}

}  // namespace
}  // namespace lumetra8::test
