// The JCAMP-DX exports: the records, the data lines of points and evenly spaced tables, the decimal
// sign and the header values taken from users and devices.

#include <gtest/gtest.h>

#include "ExportTestHelpers.h"
#include "files/exports/JcampExport.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/PixelMath.h"

namespace lumetra8::test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Only a CR LF pair ends a line, so a lone CR or LF stays inside its line and shows up in the
  // comparison.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  // After the loop start is just past the last CR LF. For "a\r\nb" it is 3 while the size is 4, so
  // an unfinished last line fails here.
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return lines;
}

class JcampExport : public ::testing::Test {
 protected:
  // The export replaces the name in written with that of the file it made, so the name is set
  // afresh on each call and the text is read from the changed one.
  std::vector<std::string> Export(const PlugSpectrumType& set, bool equidistant, const std::string& comment = "Title") {
    written = folder / "spec.dx";
    const TFileResult result = ExportJcamp(written, comment, set, equidistant);
    EXPECT_TRUE(result.Ok) << result.Message;
    return Lines(ReadText(written));
  }
  TempFolder folder;
  MessageRecorder messages;
  std::string written;
};

// The set holds two scans and the newest is the one written, with the raw counts in three
// decimals. The last check pins the name: serial number appended, extension in capitals.
TEST_F(JcampExport, RecordsOfAScopeFileAsPoints) {
  const std::vector<std::string> lines = Export(SmallSet(MT_SCOPE), false);
  const std::vector<std::string> expected = {"##TITLE= Title",
                                             "##JCAMP-DX= 4.24",
                                             "##DATA TYPE= Lumetra",
                                             "##ORIGIN=Quorix 1203001U1",
                                             "##OWNER=",
                                             "##NPOINTS= 5",
                                             "##XUNITS= NANOMETERS",
                                             "##YUNITS= ARBITRARY UNITS",
                                             "##FIRSTX=  400.00",
                                             "##LASTX=  402.00",
                                             "##XFACTOR= 1.0",
                                             "##YFACTOR= 1.0",
                                             "##XYPOINTS= (XY..XY)",
                                             " 400.00, 1150.000",
                                             " 400.50, 1151.000",
                                             " 401.00, 1152.000",
                                             " 401.50, 1153.000",
                                             " 402.00, 1154.000",
                                             "##END= "};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(written, folder / "spec_1203001U1.DX");
}

// Only absorbance, transmittance and reflectance have a unit of their own; the other types share
// ARBITRARY UNITS.
TEST_F(JcampExport, YUnitsAndPointFormsByType) {
  const std::pair<uint8_t, std::string> cases[] = {
      {MT_SCOPE_MINUS_DARK, "ARBITRARY UNITS"}, {MT_ABSORBANCE, "ABSORBANCE"},
      {MT_TRANSMITTANCE, "TRANSMITTANCE"},      {MT_ABS_IRRADIANCE, "ARBITRARY UNITS"},
      {MT_REFLECTANCE, "REFLECTANCE"},          {MT_REL_IRRADIANCE, "ARBITRARY UNITS"}};
  for (const auto& [type, units] : cases) {
    const std::vector<std::string> lines = Export(SmallSet(type), false);
    EXPECT_EQ(lines[7], "##YUNITS= " + units);
    // Processed values: x in 7 characters, a comma, the value with five decimals in at least 8.
    EXPECT_EQ(lines[13].substr(0, 8), " 400.00,");
    // The search starts at 8 to pass over the point in the x value. The point and five decimals
    // make 6: in " 400.00,1050.00000" the point is at 12 and the length is 18.
    EXPECT_EQ(lines[13].size() - lines[13].find('.', 8), 6u) << lines[13];
  }
  EXPECT_EQ(Export(SmallSet(MT_SCOPE_MINUS_DARK), false)[13], " 400.00,1050.00000");
}

// The last x is 400 + 0.5 * 2047 = 1423.50, which fills all seven characters, so it has no leading
// space. In the evenly spaced form a blank parts x and y, and even raw counts get five decimals.
TEST_F(JcampExport, NPointsAndDataLinesOf2048Pixels) {
  const std::vector<std::string> lines = Export(MakeSet(2048, 1, MT_SCOPE), true);
  EXPECT_EQ(lines[5], "##NPOINTS= 2048");
  EXPECT_EQ(lines[12], "##XYDATA= (X++(Y..Y))");
  EXPECT_EQ(lines.size(), 13u + 2048 + 1);
  EXPECT_EQ(lines[13], " 400.00 150.00000");
  EXPECT_EQ(lines[13 + 2047], "1423.50 2197.00000");
  EXPECT_EQ(lines.back(), "##END= ");
}

// The expected texts are built without padding, so they match only while the shift fills the
// seven-character x field, with four digits before the point.
TEST_F(JcampExport, RamanScopeAsPointsUsesShiftsAndRawCounts) {
  PlugSpectrumType set = SmallSet(MT_SCOPE);
  set.Raman = 1;
  set.LaserWavelength = 350;
  const std::vector<std::string> lines = Export(set, false);
  EXPECT_EQ(lines[6], "##XUNITS= 1/CM");
  EXPECT_EQ(lines[8], "##FIRSTX= " + FormatFixed(RamanShiftOf(350, 400), 2, '.'));
  EXPECT_EQ(lines[13], FormatFixed(RamanShiftOf(350, 400), 2, '.') + ", 1150.000");

  // Raman shifts cannot be written evenly spaced. The single message also shows that the export of
  // points above raised none.
  written = folder / "raman.dx";
  EXPECT_FALSE(ExportJcamp(written, "", set, true).Ok);
  EXPECT_FALSE(Exists(written));
  ASSERT_EQ(messages.Timed().size(), 1u);
  EXPECT_EQ(messages.Timed()[0].Text, "Equidistant export is not supported!");
}

// The separator is shared by the whole process, so it is put back before the file's lines are
// checked. The evenly spaced form is used because the lines of points hold a comma of their own.
TEST_F(JcampExport, NumbersUseAPointWhateverTheUsersSeparator) {
  const char previous = UserDecimalSeparator();
  SetUserDecimalSeparator(',');
  const std::vector<std::string> lines = Export(SmallSet(MT_ABSORBANCE), true);
  EXPECT_EQ(UserDecimalSeparator(), ',');
  EXPECT_EQ(FormatFixed(1.5, 1, UserDecimalSeparator()), "1,5");
  SetUserDecimalSeparator(previous);
  EXPECT_EQ(lines[8], "##FIRSTX=  400.00");
  // The loop starts after the header and stops short of the closing ##END= line.
  for (size_t i = 13; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].find(','), std::string::npos) << lines[i];
}

// A line break inside a value would start a record of its own, here a second ##NPOINTS. CR and LF
// are dropped, not replaced by a blank, so the neighbouring words run together.
TEST_F(JcampExport, HeaderValuesStayOnTheirLine) {
  PlugSpectrumType set = SmallSet(MT_SCOPE);
  // The ten bytes include the closing zero, which ends the serial number after "##X=1".
  std::memcpy(set.Identity.m_SerialNumber, "12\r\n##X=1\0", 10);
  const std::vector<std::string> lines = Export(set, false, "first\r\n##NPOINTS= 1\nsecond");
  EXPECT_EQ(lines[0], "##TITLE= first##NPOINTS= 1second");
  EXPECT_EQ(lines[3], "##ORIGIN=Quorix 12##X=1");
  EXPECT_EQ(lines[5], "##NPOINTS= 5");

  OptionsRecordType options;
  std::array<char, kCommentLength> comment{};
  SetFixedText(comment, "a\rb\nc");
  const std::vector<double> x = {400, 401}, y = {1, 2};
  std::string name = folder / "merged";
  ASSERT_TRUE(ExportMergedJcamp(name, "g\r\nh", comment, options, x, y).Ok);
  const std::vector<std::string> merged = Lines(ReadText(name));
  EXPECT_EQ(merged[0], "##TITLE= abc");
  EXPECT_EQ(merged[3], "##ORIGIN=Quorix gh");
}

// Wavenumbers are 1e7 / wavelength, so the last pixel comes first: 1e7 / 402 = 24875.62 with its
// 1154 counts, and 1e7 / 400 = 25000.00 ends the list.
TEST_F(JcampExport, WavenumberLinesAscend) {
  const PlugSpectrumType set = SmallSet(MT_SCOPE);
  written = folder / "wn.dx";
  ASSERT_TRUE(ExportJcampWavenumber(written, "", set, false).Ok);
  std::vector<std::string> lines = Lines(ReadText(written));
  EXPECT_EQ(lines[6], "##XUNITS= 1/CM");
  EXPECT_EQ(lines[8], "##FIRSTX= 24875.62");
  EXPECT_EQ(lines[9], "##LASTX= 25000.00");
  EXPECT_EQ(lines[13], "24875.62, 1154.000");
  EXPECT_EQ(lines[17], "25000.00, 1150.000");
  ASSERT_TRUE(ExportJcampWavenumber(written, "", set, true).Ok);
  lines = Lines(ReadText(written));
  EXPECT_EQ(lines[13], "24875.62 1154.00000");
  EXPECT_EQ(lines[17], "25000.00 1150.00000");
}

// The step is (402.5 - 400) / 2 = 1.25, so the middle line moves from 401 to 401.25. Its y lies
// between 2 at 401 and 3.5 at 402.5: 2 + 1.5 * 0.25 / 1.5 = 2.25.
TEST_F(JcampExport, MergedEvenlySpacedLinesStepFromTheFirstX) {
  OptionsRecordType options;
  options.SaveJCAMPDXEquidist = true;
  const std::vector<double> x = {400, 401, 402.5}, y = {1, 2, 3.5};
  std::string name = folder / "m.dx";
  ASSERT_TRUE(ExportMergedJcamp(name, "Grp", {}, options, x, y).Ok);
  EXPECT_EQ(name, folder / "m_Grp.DX");
  const std::vector<std::string> lines = Lines(ReadText(name));
  EXPECT_EQ(lines[0], "##TITLE= ");
  EXPECT_EQ(lines[5], "##NPOINTS= 3");
  EXPECT_EQ(lines[12], "##XYDATA= (X++(Y..Y))");
  EXPECT_EQ(lines[13], " 400.00  1.00000");
  EXPECT_EQ(lines[14], " 401.25  2.25000");
  EXPECT_EQ(lines[15], " 402.50  3.50000");
  options.SaveJCAMPDXEquidist = false;
  // The first export turned the name into m_Grp.DX, so it is set again.
  name = folder / "m.dx";
  ASSERT_TRUE(ExportMergedJcamp(name, "Grp", {}, options, x, y).Ok);
  EXPECT_EQ(Lines(ReadText(name))[14], " 401.00, 2.00000");
}

// Refused are a set without scans and, in the evenly spaced form, fewer than two points, since a
// step needs two ends.
TEST_F(JcampExport, RefusalsWriteNothing) {
  PlugSpectrumType none = SmallSet(MT_SCOPE);
  none.ScanCount = 0;
  none.Scans.clear();
  std::string name = folder / "none.dx";
  EXPECT_FALSE(ExportJcamp(name, "", none, false).Ok);
  EXPECT_FALSE(ExportJcampWavenumber(folder / "none.dx", "", none, false).Ok);
  PlugSpectrumType onePixel = SmallSet(MT_SCOPE);
  onePixel.MeasConfig.m_StartPixel = onePixel.MeasConfig.m_StopPixel = 0;
  name = folder / "one.dx";
  EXPECT_FALSE(ExportJcamp(name, "", onePixel, true).Ok);
  EXPECT_FALSE(ExportJcampWavenumber(folder / "one.dx", "", onePixel, true).Ok);
  OptionsRecordType options;
  options.SaveJCAMPDXEquidist = true;
  const std::vector<double> one = {400};
  name = folder / "m.dx";
  EXPECT_FALSE(ExportMergedJcamp(name, "G", {}, options, one, one).Ok);
  name = folder / "m.dx";
  EXPECT_FALSE(ExportMergedJcamp(name, "G", {}, options, std::vector<double>{}, std::vector<double>{}).Ok);
  // Counting the folder's entries also catches a file left under a changed name. It must come
  // before the export below, which succeeds: one pixel is enough for points.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 0);
  name = folder / "one.dx";
  ASSERT_TRUE(ExportJcamp(name, "", onePixel, false).Ok);
  EXPECT_EQ(Lines(ReadText(name))[5], "##NPOINTS= 1");
}

}  // namespace
}  // namespace lumetra8::test
