// Files of the previous major version, synthesised from their value table.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "FileTestHelpers.h"
#include "files/SpectrumFileIO.h"

namespace lumetra8 {
namespace {

using test::TempFolder;

// Builds a legacy file as a plain run of floats: a table of 100 values, the pixel data, then the
// trailer. Text is stored with one character per float. The defaults describe a scope file of
// pixels 3 to 6, which still needs its four pixel values.
struct LegacyFile {
  float marker = 70.4f;
  std::string serial = "LEG7SER01";
  std::string name = "Old friend";
  float coefficients[5] = {350.0f, 0.5f, 0.001f, 0, 0};
  float first = 3, last = 6;
  float mode = 0;
  // Values() overwrites entries 0 to 81 from the named members, so only entries 82 to 99 are worth
  // setting here directly.
  float values[100] = {};
  std::vector<float> pixels;                         // per pixel: sample (and reference, dark)
  std::vector<float> trailer = {12.5f, 2.5f, 7.0f};  // integration time, averages, delay

  std::vector<float> Values() const {
    std::vector<float> v(values, values + 100);
    v[0] = marker;
    // The serial number takes entries 1 to 9 and the name entries 10 to 73. Unused places become
    // zero and longer text is cut.
    for (int i = 0; i < 9; ++i) v[1 + i] = i < int(serial.size()) ? float(serial[i]) : 0;
    for (int i = 0; i < 64; ++i) v[10 + i] = i < int(name.size()) ? float(name[i]) : 0;
    for (int i = 0; i < 5; ++i) v[74 + i] = coefficients[i];
    v[79] = first;
    v[80] = last;
    v[81] = mode;
    v.insert(v.end(), pixels.begin(), pixels.end());
    v.insert(v.end(), trailer.begin(), trailer.end());
    return v;
  }
  void Write(const std::string& file) const {
    const auto v = Values();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
  }
};

class LegacyImport : public ::testing::Test {
 protected:
  // The spectrum below is reused when a test imports more than once, so values from an earlier
  // import may still be in it.
  TempFolder folder;
  osp8spectrum spectrum;
};

TEST_F(LegacyImport, AScopeFileHoldsOneValuePerPixel) {
  LegacyFile file;
  file.values[83] = 532.0f;
  // Fractions in whole-number fields show the rounding: 4321.4 becomes 4321, and 17.6 further down
  // becomes 18.
  file.values[89] = 4321.4f;
  file.values[91] = 5;
  file.values[97] = 17.6f;
  file.values[99] = 3;
  file.pixels = {10, 11, 12, 13};
  file.Write(folder / "SAMPLE0012.ROH");
  ASSERT_EQ(TSpectrumFileIO::ImportLegacyFile(folder / "SAMPLE0012.ROH", spectrum), kLegacyRead);
  EXPECT_EQ(FixedText(spectrum.Identity.m_SerialNumber, 10), "LEG7SER01");
  EXPECT_EQ(FixedText(spectrum.Identity.m_UserFriendlyName, 64), "Old friend");
  EXPECT_EQ(spectrum.MeasType, MT_SCOPE);
  EXPECT_EQ(+spectrum.MeasConfig.m_StartPixel, 3);
  EXPECT_EQ(+spectrum.MeasConfig.m_StopPixel, 6);
  EXPECT_EQ(+spectrum.MeasConfig.m_LaserWavelength, 532.0f);
  EXPECT_EQ(+spectrum.MeasConfig.m_SmoothPixels, 5);
  EXPECT_EQ(spectrum.ScanTimeStamp, 4321u);
  EXPECT_EQ(spectrum.ExtraReading, 18.0f);
  EXPECT_EQ(spectrum.Reserved7, 3);
  EXPECT_EQ(+spectrum.MeasConfig.m_IntegrationTime, 12.5f);
  EXPECT_EQ(+spectrum.MeasConfig.m_NrAverages, 2u);  // halves round to even
  EXPECT_EQ(+spectrum.MeasConfig.m_IntegrationDelay, 7u);
  EXPECT_EQ(spectrum.Scope, (std::vector<float>{10, 11, 12, 13}));
  EXPECT_EQ(spectrum.Dark, std::vector<float>(4, 0.0f));
  // Index 1 is detector pixel 4, as the file starts at pixel 3, so the wavelength is 350 + 0.5 * 4
  // + 0.001 * 16 = 352.016. The wavelengths are worked out on import and the coefficients
  // themselves are not carried over.
  EXPECT_FLOAT_EQ(spectrum.Wavelength[1], 350.0f + 0.5f * 4 + 0.001f * 16);
  EXPECT_EQ(spectrum.WavelengthCoefficients[0], 0.0);
  EXPECT_EQ(spectrum.DataSize, 4101u + 64);
}

TEST_F(LegacyImport, IrradianceFilesScaleSampleAndDark) {
  LegacyFile file;
  file.mode = 3;
  file.first = 0;
  file.last = 1;
  file.pixels = {10, 20, 30, 11, 21, 31};  // sample, reference, dark per pixel
  // Irradiance files have two more trailer values, the colour temperature and the calibration's
  // integration time. The temperature is stored negative here and must come back as 2850.
  file.trailer.push_back(-2850.0f);
  file.trailer.push_back(40.0f);
  file.Write(folder / "LAMP0001.IRR");
  ASSERT_EQ(TSpectrumFileIO::ImportLegacyFile(folder / "LAMP0001.IRR", spectrum), kLegacyRead);
  EXPECT_EQ(spectrum.MeasType, MT_ABS_IRRADIANCE);
  // Sample and dark come back four times as large, 10 to 40 and 30 to 120, while the reference
  // keeps its stored value.
  EXPECT_EQ(spectrum.Scope, (std::vector<float>{40, 44}));
  EXPECT_EQ(spectrum.Reference, (std::vector<float>{20, 21}));
  EXPECT_EQ(spectrum.Dark, (std::vector<float>{120, 124}));
  EXPECT_EQ(spectrum.ColorTemperature, 2850.0f);
  EXPECT_EQ(spectrum.IrradCalIntTime, 40.0f);
}

TEST_F(LegacyImport, ATransmittanceFileHoldsThreeValuesPerPixel) {
  LegacyFile file;
  file.mode = 2;
  file.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  file.Write(folder / "T.TRM");
  ASSERT_EQ(TSpectrumFileIO::ImportLegacyFile(folder / "T.TRM", spectrum), kLegacyRead);
  EXPECT_EQ(spectrum.MeasType, MT_TRANSMITTANCE);
  // Each pixel stores sample, reference and dark together, so pixel index 3 owns the values 10, 11
  // and 12.
  EXPECT_EQ(spectrum.Dark[3], 12.0f);
  // Mode 2 needs twelve values for four pixels. With four values and the trailer only seven follow
  // the table, and the file must be reported as damaged instead of being read as a scope file.
  file.pixels.resize(4);  // laid out like a scope file
  file.Write(folder / "T.TRM");
  EXPECT_EQ(TSpectrumFileIO::ImportLegacyFile(folder / "T.TRM", spectrum), kLegacyDamaged);
}

TEST_F(LegacyImport, TheMarkerMustRoundToSeventy) {
  LegacyFile file;
  file.pixels.assign(4, 1.0f);
  // This rounds to 69, whereas the default 70.4 rounds to 70 and is accepted. A file that does not
  // exist has its own result, distinct from a wrong marker.
  file.marker = 69.4f;
  file.Write(folder / "X.ROH");
  EXPECT_EQ(TSpectrumFileIO::ImportLegacyFile(folder / "X.ROH", spectrum), kLegacyNoMarker);
  EXPECT_EQ(TSpectrumFileIO::ImportLegacyFile(folder / "none.ROH", spectrum), kLegacyMissing);
}

TEST_F(LegacyImport, TheCommentFileIsFoundWhateverTheCaseOfItsExtension) {
  LegacyFile file;
  file.mode = 1;
  file.pixels.assign(12, 1.0f);
  file.Write(folder / "A0001.ABS");
  // The comment lies beside the spectrum under an extension of its own, here in lower case. Only
  // its first line is taken, cut from 200 to the 129 characters the field holds.
  std::ofstream(folder / "A0001.acm") << std::string(200, 'z') << "\r\nsecond line\r\n";
  ASSERT_EQ(TSpectrumFileIO::ImportLegacyFile(folder / "A0001.ABS", spectrum), kLegacyRead);
  EXPECT_EQ(FixedText(spectrum.Comment), std::string(129, 'z'));
  // A missing file still finds the comment of its measurement type, scope.
  std::ofstream(folder / "gone.RcM") << "kept\n";
  EXPECT_EQ(TSpectrumFileIO::ImportLegacyFile(folder / "gone.ROH", spectrum), kLegacyMissing);
  EXPECT_EQ(FixedText(spectrum.Comment), "kept");
}

TEST_F(LegacyImport, AHugeCommentFileIsReadOnlyAsFarAsTheFieldKeeps) {
  LegacyFile file;
  file.pixels.assign(4, 1.0f);
  file.Write(folder / "B0001.ROH");
  // One line of 64 GiB without a line break: a sparse file, nothing of it is on the disk.
  const auto comment = folder / "B0001.RCM";
  // The line is longer than the field, and the resize below extends it with zero bytes and no line
  // break. A reader that fetched the whole line before cutting it would try to hold 64 GiB.
  std::ofstream(comment) << std::string(300, 'c');
  std::filesystem::resize_file(comment, std::uintmax_t(64) << 30);
  ASSERT_EQ(TSpectrumFileIO::ImportLegacyFile(folder / "B0001.ROH", spectrum), kLegacyRead);
  EXPECT_EQ(FixedText(spectrum.Comment), std::string(129, 'c'));
  EXPECT_EQ(spectrum.Comment[kCommentLength - 1], 0);
}

TEST_F(LegacyImport, PixelNumbersThatCannotBeUsedAreRefused) {
  struct Case {
    float first, last;
  };
  // The cases cover a stop before the start, a stop past 4095 and a negative start. 65541 would
  // wrap to 5 in 16 bits and look valid, so the range has to be checked before narrowing. NaN,
  // infinity and 1e30 have no defined conversion to an integer, so they must be refused while
  // still floats.
  for (const Case c : {Case{5, 4}, Case{0, 4096}, Case{-1, 3}, Case{0, 70000}, Case{0, 65541}, Case{float(NAN), 3},
                       Case{0, float(INFINITY)}, Case{0, 1e30f}}) {
    LegacyFile file;
    file.first = c.first;
    file.last = c.last;
    file.pixels.assign(4, 1.0f);
    file.Write(folder / "bad.ROH");
    EXPECT_EQ(TSpectrumFileIO::ImportLegacyFile(folder / "bad.ROH", spectrum), kLegacyDamaged)
        << c.first << " " << c.last;
  }
}

TEST_F(LegacyImport, AnImportedSpectrumSavesAsANativeFile) {
  LegacyFile file;
  file.pixels = {5, 6, 7, 8};
  file.Write(folder / "S.ROH");
  ASSERT_EQ(TSpectrumFileIO::ImportLegacyFile(folder / "S.ROH", spectrum), kLegacyRead);
  // The import has to leave a spectrum complete enough for the native writer: reading the saved
  // file back must give the same scope values and serial number.
  ASSERT_TRUE(TSpectrumFileIO::SaveConvertedSpectrum(folder / "S0000.RAW8", spectrum));
  specarraytype spectra;
  TMergeGroupName group{};
  int count = 1;
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(folder / "S0000.RAW8", spectra, group, count));
  EXPECT_EQ(spectra[0].Scope, spectrum.Scope);
  EXPECT_EQ(FixedText(spectra[0].Identity.m_SerialNumber, 10), "LEG7SER01");
}

}  // namespace
}  // namespace lumetra8
