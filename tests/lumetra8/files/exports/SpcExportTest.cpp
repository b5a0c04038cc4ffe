// The GRAMS SPC exports: file sizes and flags, header fields at their offsets, the axis labels, the
// evenly spaced grid and the file-name rule.

#include <gtest/gtest.h>

#include "files/exports/ExportFileName.h"
#include "ExportTestHelpers.h"
#include "SharedSource/PixelMath.h"
#include "files/exports/SpcExport.h"

namespace lumetra8::test {
namespace {

// The layout that the offsets in these tests rest on: the header, then an x array of 4-byte floats
// if the file carries one, then one subheader, then the y values as 4-byte floats.
constexpr size_t kHeader = 512;
constexpr size_t kSubheader = 32;
// A fixed time lets the packed date at offset 32 be compared exactly. The result is dereferenced
// without a check, so the date has to stay one that TryEncodeDateTime accepts.
const TDateTime kNow = *TryEncodeDateTime({2026, 12, 14, 9, 41, 0, 0});

class SpcExport : public ::testing::Test {
 protected:
  // Exports and reads the file back; the name after the file-name rule is kept in `written`.
  Bytes Spc(const PlugSpectrumType& set, bool equidistant, const std::string& comment = "Note") {
    // The export changes the name in place to that of the file it wrote, such as
    // "spec_ABCDEFGHIJ.SPC", so the bytes have to be read through `written` after the call.
    written = folder / "spec.spc";
    const TFileResult result = ExportSpc(written, comment, set, equidistant, kNow);
    EXPECT_TRUE(result.Ok) << result.Message;
    return ReadBytes(written);
  }
  Bytes SpcWavenumber(const PlugSpectrumType& set, bool equidistant) {
    written = folder / "wn.spc";
    EXPECT_TRUE(ExportSpcWavenumber(written, "", set, equidistant, kNow).Ok);
    return ReadBytes(written);
  }
  // `n` is the number of points and matters only when an x array has to be skipped; a wrong `n`
  // reads from the wrong place without failing. With n = 1000 and an x array, k = 0 reads at 512 +
  // 4000 + 32 = 4544 and k = 999 at 8540.
  static float YAt(const Bytes& file, size_t n, bool xArray, size_t k) {
    return GetAt<float>(file, kHeader + (xArray ? 4 * n : 0) + kSubheader + 4 * k);
  }
  static std::string Text(const Bytes& file, size_t offset, size_t length) {
    return std::string(reinterpret_cast<const char*>(file.data()) + offset, length);
  }
  TempFolder folder;
  MessageRecorder messages;
  std::string written;
};

TEST_F(SpcExport, SizesAndFlagsOf2048Pixels) {
  const PlugSpectrumType set = MakeSet(2048, 1, MT_ABSORBANCE);
  const Bytes points = Spc(set, false);
  // 2048 points of 4 bytes make 8192 bytes, once for x and once for y. The evenly spaced file
  // leaves the x array out, since its two header ends and the point count give the grid.
  EXPECT_EQ(points.size(), 512u + 8192 + 32 + 8192);
  // The two expected flag bytes differ in bit 0x80, which is set in the file that carries its own
  // x array: 0x20 + 0x80 = 0xA0.
  EXPECT_EQ(points[0], 0xA0);
  const Bytes even = Spc(set, true);
  EXPECT_EQ(even.size(), 512u + 32 + 8192);
  EXPECT_EQ(even[0], 0x20);
  for (const Bytes* file : {&points, &even}) {
    EXPECT_EQ((*file)[1], 0x4B);
    EXPECT_EQ((*file)[2], 7);
    EXPECT_EQ((*file)[3], 0x80);
    EXPECT_EQ(GetAt<uint32_t>(*file, 4), 2048u);
    EXPECT_EQ(GetAt<uint32_t>(*file, 24), 1u);
    EXPECT_EQ(GetAt<uint32_t>(*file, 32), PackDateTimeValue(kNow));
    // Counting back from the end finds the subheader whether or not an x array stands before it:
    // 16928 - 8224 = 8704 in the file of points and 8736 - 8224 = 512 in the even one.
    EXPECT_EQ((*file)[file->size() - 8192 - 32 + 1], 0x80);  // subheader: y values are floats
  }
}

TEST_F(SpcExport, PointsStartAtTheFirstPixelNotPixelZero) {
  // Pixels 10 to 1009 with both ends included make 1000 points, so a count that leaves out one end
  // shows up at offset 4.
  const PlugSpectrumType set = MakeSet(1100, 1, MT_SCOPE, 10, 1009);
  const Bytes file = Spc(set, false);
  ASSERT_EQ(GetAt<uint32_t>(file, 4), 1000u);
  EXPECT_EQ(GetAt<double>(file, 8), set.Wavelength[10]);
  EXPECT_EQ(GetAt<double>(file, 16), set.Wavelength[1009]);
  // The header holds its ends as doubles and the x array holds floats, so the expected value is
  // narrowed the same way to allow an exact comparison.
  EXPECT_EQ(GetAt<float>(file, kHeader), float(set.Wavelength[10]));
  EXPECT_EQ(YAt(file, 1000, true, 0), float(set.Scans[0][10]));
  EXPECT_EQ(YAt(file, 1000, true, 999), float(set.Scans[0][1009]));
}

TEST_F(SpcExport, EvenlySpacedGridEndsOnTheFirstAndLastPixel) {
  PlugSpectrumType set = MakeSet(1100, 1, MT_SCOPE, 10, 1009);
  // A calibration whose wavelengths single precision cannot hold: the first grid point rounds below
  // the first pixel's wavelength and must still take the first pixel's value.
  for (int p = 0; p < 1100; ++p) set.Wavelength[p] = 400.0 + 0.3 * p + 1e-6 * p * p + 0.0000123;
  const Bytes file = Spc(set, true);
  EXPECT_EQ(GetAt<double>(file, 8), set.Wavelength[10]);
  EXPECT_EQ(GetAt<double>(file, 16), set.Wavelength[1009]);
  // The y values are taken at grid points, which can miss a pixel by a rounding, so they get a
  // tolerance; the header ends above are the pixels' own doubles and compare exactly.
  EXPECT_NEAR(YAt(file, 1000, false, 0), set.Scans[0][10], 0.01);
  EXPECT_NEAR(YAt(file, 1000, false, 999), set.Scans[0][1009], 0.01);
}

TEST_F(SpcExport, MemoAndSourceFields) {
  PlugSpectrumType set = SmallSet(MT_SCOPE);
  // Ten characters without a closing zero. The header field at 45 keeps nine of them and ends in a
  // zero byte, while the file name takes all ten.
  std::memcpy(set.Identity.m_SerialNumber, "ABCDEFGHIJ", 10);
  const Bytes file = Spc(set, false, "Twenty characters !!");
  EXPECT_EQ(Text(file, 88, 20), "Twenty characters !!");
  // The memo runs from 88 up to the axis labels at 218, which is 130 bytes; the 110 after a
  // comment of 20 have to be zero.
  EXPECT_EQ(Text(file, 108, 110), std::string(110, '\0'));
  EXPECT_EQ(Text(file, 45, 10), std::string("ABCDEFGHI\0", 10));
  EXPECT_EQ(written, folder / "spec_ABCDEFGHIJ.SPC");
}

struct LabelCase {
  uint8_t type;
  bool raman;
  bool wavenumber;
  // The expected label bytes, with a zero byte after each label.
  std::string labels;
  uint8_t yUnit;
};

TEST_F(SpcExport, AxisLabelsAndUnitsByType) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside the literals; a plain literal would end at the first
  // one and lose the y label. "Wavenum" is short for a reason of space: "Wavenumber [cm-1]" and
  // "Transmittance" with their zeros need 32 bytes and the field has 30, while the short form
  // needs 29.
  const LabelCase cases[] = {
      {MT_SCOPE, false, false, "Wavelength [nm]\0Counts\0"s, 4},
      {MT_SCOPE_MINUS_DARK, true, false, "Raman Shift [cm-1]\0Counts\0"s, 4},
      {MT_ABSORBANCE, true, false, "Wavelength [nm]\0Absorbance\0"s, 2},
      {MT_TRANSMITTANCE, false, false, "Wavelength [nm]\0Transmittance\0"s, 128},
      {MT_ABS_IRRADIANCE, false, false, "Wavelength [nm]\0Irradiance\0"s, 12},
      {MT_REFLECTANCE, false, false, "Wavelength [nm]\0Reflectance\0"s, 129},
      {MT_REL_IRRADIANCE, false, false, "Wavelength [nm]\0Relative Irr.\0"s, 13},
      {MT_SCOPE, true, true, "Wavenumber [cm-1]\0Counts\0"s, 4},
      {MT_ABSORBANCE, false, true, "Wavenumber [cm-1]\0Absorbance\0"s, 2},
      {MT_TRANSMITTANCE, false, true, "Wavenum [cm-1]\0Transmittance\0"s, 128},
      {MT_ABS_IRRADIANCE, false, true, "Wavelength [nm]\0Irradiance\0"s, 12},
      {MT_REFLECTANCE, false, true, "Wavelength [nm]\0Reflectance\0"s, 129},
      {MT_REL_IRRADIANCE, false, true, "Wavelength [nm]\0Relative Irr.\0"s, 13},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.labels);
    PlugSpectrumType set = SmallSet(c.type);
    set.Raman = c.raman;
    set.LaserWavelength = 350;
    const Bytes file = c.wavenumber ? SpcWavenumber(set, false) : Spc(set, false);
    // This has to stop the test before the next line, where 30 minus a larger unsigned size would
    // wrap round to a huge padding length.
    ASSERT_LE(c.labels.size(), 30u);
    EXPECT_EQ(Text(file, 218, 30), c.labels + std::string(30 - c.labels.size(), '\0'));
    EXPECT_EQ(file[29], c.yUnit);
    // The wavenumber export decides this byte before the Raman flag does. The flag alone gives 13
    // otherwise, even for the absorbance row, whose x label stays in nm.
    EXPECT_EQ(file[28], c.wavenumber ? 1 : c.raman ? 13 : 3);
    EXPECT_EQ(file[2], c.wavenumber ? 5 : 7);
  }
}

// The header of a Raman file keeps the ends' wavelengths while its x array holds Raman shifts.
TEST_F(SpcExport, RamanHeaderHoldsWavelengthsAndTheXArrayShifts) {
  PlugSpectrumType set = SmallSet(MT_SCOPE);
  set.Raman = 1;
  set.LaserWavelength = 350;
  const Bytes file = Spc(set, false);
  EXPECT_EQ(GetAt<double>(file, 8), 400.0);
  EXPECT_EQ(GetAt<double>(file, 16), 402.0);
  EXPECT_EQ(GetAt<float>(file, kHeader), float(RamanShiftOf(350, 400)));
  // Offset 16 is the fifth float of the x array, the last of the set's five points.
  EXPECT_EQ(GetAt<float>(file, kHeader + 16), float(RamanShiftOf(350, 402)));
}

TEST_F(SpcExport, WavenumberHeaderEnds) {
  const PlugSpectrumType set = SmallSet(MT_SCOPE);
  const Bytes points = SpcWavenumber(set, false);
  EXPECT_EQ(GetAt<double>(points, 8), 1e7 / 402.0);              // the lowest first ...
  EXPECT_EQ(GetAt<float>(points, kHeader), float(1e7 / 400.0));  // ... while the x array descends
  // The first y value belongs to the first pixel, so the values keep the pixels' order although
  // the header of this file names the lowest wavenumber first.
  EXPECT_EQ(YAt(points, 5, true, 0), 1150.0f);
  const Bytes even = SpcWavenumber(set, true);
  // The even file has its header ends the other way round from the file of points: 25000 first and
  // about 24875.6 last. Its grid therefore descends, and the y values again run from 1150 to 1154.
  EXPECT_EQ(GetAt<double>(even, 8), 1e7 / 400.0);
  EXPECT_EQ(GetAt<double>(even, 16), 1e7 / 402.0);
  EXPECT_NEAR(YAt(even, 5, false, 0), 1150.0f, 1e-3);
  EXPECT_NEAR(YAt(even, 5, false, 4), 1154.0f, 1e-3);
}

TEST_F(SpcExport, RefusalsWriteNothing) {
  PlugSpectrumType none = SmallSet(MT_SCOPE);
  // A set without scans is refused by both exports without a message, which the empty list below
  // checks.
  none.ScanCount = 0;
  none.Scans.clear();
  std::string name = folder / "none.spc";
  EXPECT_FALSE(ExportSpc(name, "", none, false, kNow).Ok);
  EXPECT_FALSE(ExportSpcWavenumber(folder / "none.spc", "", none, false, kNow).Ok);
  EXPECT_TRUE(messages.Timed().empty());

  PlugSpectrumType raman = SmallSet(MT_SCOPE);
  raman.Raman = 1;
  name = folder / "raman.spc";
  EXPECT_FALSE(ExportSpc(name, "", raman, true, kNow).Ok);
  ASSERT_EQ(messages.Timed().size(), 1u);
  EXPECT_EQ(messages.Timed()[0].Text, "Equidistant export is not supported!");
  // The Raman flag stops the evenly spaced export in ExportSpc but not in the wavenumber one,
  // which writes the single file counted further down.
  EXPECT_TRUE(ExportSpcWavenumber(folder / "raman-wn.spc", "", raman, true, kNow).Ok);

  PlugSpectrumType onePixel = SmallSet(MT_SCOPE);
  // Equal start and stop pixels leave one point, and no evenly spaced grid can be spread over a
  // single point.
  onePixel.MeasConfig.m_StartPixel = onePixel.MeasConfig.m_StopPixel = 3;
  name = folder / "one.spc";
  EXPECT_FALSE(ExportSpc(name, "", onePixel, true, kNow).Ok);
  EXPECT_FALSE(ExportSpcWavenumber(folder / "one-wn.spc", "", onePixel, true, kNow).Ok);
  OptionsRecordType options;
  options.SaveGRAMSSPCEquidist = true;
  const std::vector<double> one = {400};
  name = folder / "merged.spc";
  EXPECT_FALSE(ExportMergedSpc(name, "G", {}, options, one, one, kNow).Ok);
  // One message for the Raman set, two for the single pixel and one for the merged spectrum of one
  // point.
  EXPECT_EQ(messages.Timed().size(), 4u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);  // raman-wn.spc

  // The same single pixel is accepted as a file of points. This has to follow the count of files
  // above, as it adds one to the folder.
  name = folder / "one.spc";
  ASSERT_TRUE(ExportSpc(name, "", onePixel, false, kNow).Ok);
  EXPECT_EQ(GetAt<uint32_t>(ReadBytes(name), 4), 1u);
}

TEST_F(SpcExport, MergedFileFields) {
  OptionsRecordType options;
  std::array<char, kCommentLength> comment{};
  SetFixedText(comment, "Merged");
  comment[100] = 'Z';  // the merged comment is copied whole, bytes after its end too
  const std::vector<double> x = {400, 401, 402.5}, y = {1, 2, 3.5};
  std::string name = folder / "m.spc";
  ASSERT_TRUE(ExportMergedSpc(name, "Group/one:x", comment, options, x, y, kNow).Ok);
  EXPECT_EQ(name, folder / "m_Group_one_x.SPC");
  const Bytes file = ReadBytes(name);
  EXPECT_EQ(file.size(), 512u + 12 + 32 + 12);
  EXPECT_EQ(file[0], 0xA0);
  EXPECT_EQ(file[28], 3);
  EXPECT_EQ(file[29], 0);
  // The header field takes the group name as it was given, slash included; only the file name has
  // its slash and colon replaced by underscores.
  EXPECT_EQ(Text(file, 45, 9), "Group/one");
  EXPECT_EQ(Text(file, 88, 130), std::string(comment.data(), comment.size()));
  EXPECT_EQ(Text(file, 218, 30), std::string(30, '\0'));
  EXPECT_EQ(GetAt<float>(file, 512 + 8), 402.5f);

  options.SaveGRAMSSPCEquidist = true;
  comment.fill(0);
  comment[1] = 'Q';  // an empty comment leaves the memo zero
  // The first export rewrote `name`, so it is set again; otherwise the second one would start from
  // "m_Group_one_x.SPC".
  name = folder / "m.spc";
  ASSERT_TRUE(ExportMergedSpc(name, "Group", comment, options, x, y, kNow).Ok);
  const Bytes even = ReadBytes(name);
  EXPECT_EQ(even.size(), 512u + 32 + 12);
  EXPECT_EQ(even[0], 0x20);
  EXPECT_EQ(Text(even, 88, 130), std::string(130, '\0'));
  // Grid 400, 401.25, 402.5 over the merged points.
  EXPECT_FLOAT_EQ(GetAt<float>(even, 544), 1.0f);
  // 401.25 lies between the points 401 and 402.5, so the value is 2 + (0.25 / 1.5) * 1.5 = 2.25.
  // Without an x array the y values start at 512 + 32 = 544.
  EXPECT_FLOAT_EQ(GetAt<float>(even, 548), 2.25f);
  EXPECT_FLOAT_EQ(GetAt<float>(even, 552), 3.5f);
}

struct NameCase {
  std::string tag, name, extension, expected;
};

TEST(InsertSerialInFileName, NameRule) {
  // An extension that equals the wanted one in any case is replaced by it, another one is kept in
  // capitals before it, and a missing one is added. Only the last dot after the last slash counts:
  // "spec.tar.gz" splits into "spec.tar" and ".gz", and the dot in "/data.old/spec" is left alone.
  // An empty tag still adds its underscore.
  const NameCase cases[] = {
      {"1234567", "/data/spec.spc", ".SPC", "/data/spec_1234567.SPC"},
      {"1234567", "/data/spec", ".SPC", "/data/spec_1234567.SPC"},
      {"1234567", "/data/spec.txt", ".SPC", "/data/spec_1234567.TXT.SPC"},
      {"1234567", "/data/spec.Dx", ".DX", "/data/spec_1234567.DX"},
      {"", "/data/spec.spc", ".SPC", "/data/spec_.SPC"},
      {"", "/data/spec", ".DX", "/data/spec_.DX"},
      {"12", "/data.old/spec", ".SPC", "/data.old/spec_12.SPC"},
      {"12", "spec.tar.gz", ".SPC", "spec.tar_12.GZ.SPC"},
      // A tag from a device or a file can neither leave the folder nor add a name a user could not type.
      {"../../etc/x", "/data/spec.spc", ".SPC", "/data/spec_.._.._etc_x.SPC"},
      {"a\\b:c*d?e", "/data/spec.spc", ".SPC", "/data/spec_a_b_c_d_e.SPC"},
  };
  for (const NameCase& c : cases) {
    std::string name = c.name;
    InsertSerialInFileName(c.tag, name, c.extension);
    EXPECT_EQ(name, c.expected) << c.tag << " " << c.name;
  }
}

TEST_F(SpcExport, HostileSerialStaysInTheFolder) {
  PlugSpectrumType set = SmallSet(MT_SCOPE);
  std::memcpy(set.Identity.m_SerialNumber, "../../x/y\0", 10);
  // The returned bytes are not needed here; the call is made for the name it leaves in `written`.
  Spc(set, false);
  EXPECT_EQ(written, folder / "spec_.._.._x_y.SPC");
  EXPECT_TRUE(Exists(written));
}

}  // namespace
}  // namespace lumetra8::test
