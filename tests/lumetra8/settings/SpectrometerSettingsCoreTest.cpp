// The spectrometer settings dialog's computations without widgets: delay ticks, pin codes and labels,
// Xenon limits, the checks before OK applies, the intensity calibration data and files, the wavelength
// calibration and the reflectance grids.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "lumetra8/devices/DeviceTestSupport.h"
#include "devices/HWDevice.h"
#include "settings/Irrad.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/PixelMath.h"
#include "settings/ReflectanceGrid.h"
#include "settings/SpectrometerSettingsRules.h"
#include "settings/WavelengthCalibration.h"

namespace lumetra8::test {
namespace {

// Checks the arithmetic, text formats and file handling behind the spectrometer settings, with
// numbers worked out by hand or generated from known polynomials. Calibration data takes the
// longest path: lamp points and a recorded spectrum become factors per pixel, which are written to
// a file and read back by a second object. The wavelength tests turn a simulated or listed set of
// peaks into rows, fit coefficients to them and accept the result. The user's decimal separator is
// global state that formatting and parsing share, so tests that depend on it set it for their own
// scope.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary mode keeps the line ends as given on each platform. The temporary stream closes at the
// end of the statement, so the text is complete on disk before the next call reads it, and an
// existing file is replaced.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Splits at CR LF pairs without counting a final terminator as an extra empty line: "a\r\nb\r\n"
// gives two lines. A lone line feed does not split, so a file with the wrong line ends shows up as
// a wrong count.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Puts the earlier separator back when its scope ends, even if an ASSERT leaves the test early.
// Nested guards unwind in reverse order, so each restores what it found.
struct SeparatorGuard {
  explicit SeparatorGuard(char c) : previous(UserDecimalSeparator()) { SetUserDecimalSeparator(c); }
  ~SeparatorGuard() { SetUserDecimalSeparator(previous); }
  char previous;
};

// --- Rules ----------------------------------------------------------------------------------------

TEST(SettingsRules, DelaysAreWholeTicksOfOneFortyEighthMicrosecond) {
  struct {
    double us;
    uint32_t ticks;
    double shown;
  } intDelay[] = {
      {-0.020833333, 0, -0.020833333}, {0.0, 1, 0.0}, {1.0, 49, 1.0}, {0.01, 1, 0.0}, {-5, 0, -0.020833333}};
  for (const auto& c : intDelay) {
    SCOPED_TRACE(c.us);
    // The tick count is 48 per microsecond plus one, so tick 0 stands for -1/48. A delay of 1.0
    // gives 49, 0.01 gives 1.48 and rounds to 1, which shows as 0.0, and -5 is held at tick 0
    // instead of wrapping around.
    EXPECT_EQ(IntDelayTicks(c.us), c.ticks);
    EXPECT_NEAR(IntDelayMicroseconds(IntDelayTicks(c.us)), c.shown, 1e-8);
  }
  // Laser ticks have no offset: 1.01 times 48 is 48.48, which rounds to 48 and reads back as
  // exactly 1.0.
  EXPECT_EQ(LaserTicks(1.01), 48u);
  EXPECT_DOUBLE_EQ(LaserMicroseconds(LaserTicks(1.01)), 1.0);
  // The largest settings must land on the last value of 16 and 32 bits; one tick more would wrap
  // to zero.
  EXPECT_EQ(LaserTicks(kLaserWidthMaximum), 65535u);
  EXPECT_EQ(LaserTicks(kLaserDelayMaximum), 4294967295u);
  EXPECT_EQ(IntDelayTicks(kIntDelayMaximum), 4294967295u);
  // Half a tick rounds to the even tick.
  EXPECT_EQ(LaserTicks(2.5 / 48), 2u);
  EXPECT_EQ(LaserTicks(3.5 / 48), 4u);
}

TEST(SettingsRules, PinActionCodesRoundTrip) {
  struct {
    TPinSelection selection;
    std::array<uint8_t, 3> codes;
  } cases[] = {{{0, 0, 0}, {0, 0, 0}}, {{1, 2, 1}, {1, 4, 5}}, {{2, 1, 2}, {2, 3, 6}}, {{0, 2, 0}, {0, 4, 0}}};
  for (const auto& c : cases) {
    // Codes run on across the pins: the choices 1 and 2 become 1 and 2 for the spectrum, 3 and 4
    // for the reference, 5 and 6 for the dark pin, and 0 stays 0. So {1, 2, 1} gives {1, 4, 5}.
    EXPECT_EQ(PinActionsOf(c.selection), c.codes);
    const TPinSelection back = PinSelectionOf(c.codes);
    EXPECT_EQ(back.Spectrum, c.selection.Spectrum);
    EXPECT_EQ(back.Reference, c.selection.Reference);
    EXPECT_EQ(back.Dark, c.selection.Dark);
  }
  // A stored byte that is no action of its pin shows as "None" instead of an index off the list.
  const TPinSelection odd = PinSelectionOf({5, 1, 9});
  EXPECT_EQ(odd.Spectrum, 0);
  EXPECT_EQ(odd.Reference, 0);
  EXPECT_EQ(odd.Dark, 0);
}

// On board 2 the hardware byte matters as well: 0x10 and 0x0F give different pins. Board numbers 0
// and 5 have no labels, and the caller must be ready for an empty result.
TEST(SettingsRules, PinLabelsFollowTheBoard) {
  struct {
    uint8_t board, hardware;
    const char *spectrum, *reference, *dark;
  } cases[] = {{1, 0, "Pin 7", "Pin 16", "Pin 24"},
               {3, 0x10, "Pin 7", "Pin 16", "Pin 24"},
               {2, 0x10, "Pin 2", "Pin 3", "Pin 1"},
               {2, 0x0F, "Pin 5", "Pin 3", "Pin 7"},
               {4, 0, "Pin 3", "Pin 4", "Pin 1"}};
  for (const auto& c : cases) {
    const auto labels = PinLabelsFor(c.board, c.hardware);
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->Spectrum, c.spectrum);
    EXPECT_EQ(labels->Reference, c.reference);
    EXPECT_EQ(labels->Dark, c.dark);
  }
  EXPECT_FALSE(PinLabelsFor(0, 0));
  EXPECT_FALSE(PinLabelsFor(5, 0));
}

TEST(SettingsRules, XenonLimits) {
  // Three flashes at 100 Hz need 3 times 10 ms, so 30 ms replaces the 2 ms minimum. With the Xenon
  // flag off, no flashes or a frequency of 0 the given minimum stands, which also avoids dividing
  // by zero.
  EXPECT_FLOAT_EQ(XenonMinimumTime(true, 3, 100, 2), 30);
  EXPECT_FLOAT_EQ(XenonMinimumTime(false, 3, 100, 2), 2);
  EXPECT_FLOAT_EQ(XenonMinimumTime(true, 0, 100, 2), 2);
  EXPECT_FLOAT_EQ(XenonMinimumTime(true, 3, 0, 2), 2);
  EXPECT_EQ(MaxFlashes(30, 100), 3);
  EXPECT_EQ(MaxFlashes(25, 100), 2);  // 2.5 rounds to even
  // 30 ms at 100 Hz has room for exactly 3 flashes, so 3 is allowed and 4 is too many. No flashes
  // can never exceed the limit, even within 1 ms.
  EXPECT_TRUE(ExceedsXenonLimit(4, 30, 100));
  EXPECT_FALSE(ExceedsXenonLimit(3, 30, 100));
  EXPECT_FALSE(ExceedsXenonLimit(0, 1, 100));
  for (uint8_t type : {3, 10, 17, 21, 22, 26}) EXPECT_TRUE(LaserCapableDetector(type));
  for (uint8_t type : {0, 1, 2, 4, 27}) EXPECT_FALSE(LaserCapableDetector(type));
}

TEST(SettingsRules, NumbersAsTheUserSeesThem) {
  {
    SeparatorGuard guard('.');
    // Coefficients carry 14 decimals and an exponent of at least three digits. The certificate
    // form has 9 decimals and keeps a blank where a minus would stand, so positive and negative
    // values line up.
    EXPECT_EQ(FormatCoefficient(178.34), "1.78340000000000E+002");
    EXPECT_EQ(FormatCoefficient(-2.5e-5), "-2.50000000000000E-005");
    EXPECT_EQ(FormatCertificateCoefficient(0.35), " 3.500000000E-001");
    EXPECT_EQ(FormatCertificateCoefficient(-0.35), "-3.500000000E-001");
    EXPECT_EQ(FormatCertificateCoefficient(-1e-200), "-1.000000000E-200");
  }
  SeparatorGuard guard(',');
  EXPECT_EQ(FormatCoefficient(1e10), "1,00000000000000E+010");
  EXPECT_EQ(FormatFixedWidth(3.14159, 7, 2), "   3,14");
  // Surrounding blanks are ignored, and a point is accepted even while the user's separator is a
  // comma. An empty text and one with two separators give no value at all, not zero.
  EXPECT_EQ(ParseUserNumber(" 97,5 "), 97.5);
  EXPECT_EQ(ParseUserNumber("97.5"), 97.5);
  EXPECT_FALSE(ParseUserNumber(""));
  EXPECT_FALSE(ParseUserNumber("1,2,3"));
  EXPECT_EQ(CalibrationSetName("", 178.34f), "178");
  // An unnamed set is called after its rounded first wavelength. 178.5 is a tie and goes to the
  // even 178.
  EXPECT_EQ(CalibrationSetName("", 178.5f), "178");
  EXPECT_EQ(CalibrationSetName("Lab", 178.34f), "Lab");
}

TEST(SettingsRules, EverythingOkAppliesIsCheckedFirst) {
  TApplyInput good;
  // Mixes comma, point and exponent notation, and pads the smoothing with blanks, so the accepted
  // case also covers the tolerant parsing.
  good.Coefficients = {"178,5", "0.35", "-2e-5", "0", "0"};
  good.StartWavelength = 200;
  good.StopWavelength = 1000;
  good.SmoothingPixels = " 3 ";
  std::string message;
  const auto checked = CheckApplyInput(good, message);
  ASSERT_TRUE(checked);
  EXPECT_DOUBLE_EQ(checked->Coefficients[0], 178.5);
  EXPECT_EQ(checked->SmoothingPixels, 3);

  struct {
    const char* name;
    std::function<void(TApplyInput&)> spoil;
  } cases[] = {
      {"empty coefficient", [](TApplyInput& i) { i.Coefficients[4] = " "; }},
      {"letters", [](TApplyInput& i) { i.Coefficients[2] = "abc"; }},
      {"start not below stop", [](TApplyInput& i) { i.StartWavelength = 1000; }},
      {"smoothing not an integer", [](TApplyInput& i) { i.SmoothingPixels = "2.5"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils a fresh copy in one place, so a refusal can be put down to that field
    // alone.
    TApplyInput input = good;
    c.spoil(input);
    // Emptied first, so that a message found afterwards must come from this call.
    message.clear();
    EXPECT_FALSE(CheckApplyInput(input, message));
    EXPECT_FALSE(message.empty());
  }
}

// --- Intensity calibration data ---------------------------------------------------------------------

class IrradTest : public DeviceTest {
 protected:
  // The base class is set up first and the device is built on top of it; TearDown goes the other
  // way and releases the device before the base class.
  void SetUp() override {
    DeviceTest::SetUp();
    OspIdentityType identity{};
    std::memcpy(identity.m_SerialNumber, "1234567890", 10);
    m_Device = std::make_unique<THWDevice>(identity);
    // Must agree with the 2048 pixels that Record builds and the good files declare, because a
    // calibration file with another pixel count is refused.
    m_Device->m_DeviceConfig->m_Detector.m_NrPixels = 2048;
    m_Irrad.SetDevice(m_Device.get());
  }
  void TearDown() override {
    m_Device.reset();
    DeviceTest::TearDown();
  }
  std::string Path(const std::string& name) const { return (m_Dir.path() / name).string(); }

  // A 2048-pixel record of wavelength 300 + p / 4, reference and dark as given.
  PlugSpectrumType Record(double reference, double dark) const {
    PlugSpectrumType r;
    r.PixelCount = 2048;
    r.MeasConfig.m_StartPixel = 0;
    r.MeasConfig.m_StopPixel = 2047;
    r.MeasConfig.m_IntegrationTime = 12.5f;
    r.MeasConfig.m_SmoothPixels = 2;
    r.Diameter = 3900;
    r.StrayLight.SLSEnabled = 1;
    r.Wavelength.resize(2048);
    for (int p = 0; p < 2048; ++p) r.Wavelength[size_t(p)] = 300 + p / 4.0;
    r.Reference.assign(2048, reference);
    r.Dark.assign(2048, dark);
    return r;
  }

  std::unique_ptr<THWDevice> m_Device;
  TIrrad m_Irrad;
};

// Small irradiances and odd wavelengths read back exactly as they were held, with either decimal sign.
TEST_F(IrradTest, LampFileKeepsEveryValue) {
  const std::vector<float> wavelengths = {300.125f, 301.0f, 455.3333f, 1000.0f, 1100.5f};
  const std::vector<float> values = {0.004f, 1.5e-6f, 123.456f, 2.0f, 7.25e-9f};
  for (const char separator : {'.', ','}) {
    SCOPED_TRACE(separator);
    const char previous = UserDecimalSeparator();
    SetUserDecimalSeparator(separator);
    m_Irrad.SetLampPoints(wavelengths, values);
    ASSERT_TRUE(m_Irrad.WriteLampFile(Path("small.lmp")));
    // Restored before reading, so the reader cannot lean on the separator the file was written
    // with.
    SetUserDecimalSeparator(previous);
    TIrrad reread;
    ASSERT_TRUE(reread.ReadLampFile(Path("small.lmp")));
    ASSERT_EQ(reread.LampPointCount(), 5);
    for (int i = 0; i < 5; ++i) {
      // Compared exactly and not within a tolerance: the text must hold enough digits to give back
      // the very same float, down to 7.25e-9.
      EXPECT_EQ(reread.LampWavelength(i), wavelengths[size_t(i)]) << i;
      EXPECT_EQ(reread.LampValue(i), values[size_t(i)]) << i;
    }
  }
  // Whole values keep the two decimals the files have always shown.
  EXPECT_EQ(FormatFloatExactly(2.0f, 2, '.'), "2.00");
  EXPECT_EQ(FormatFloatExactly(0.004f, 2, '.'), "0.004");
}

TEST_F(IrradTest, LampFileReadsUntilItsFirstBadLine) {
  WriteText(Path("a.lmp"), "300.0 0.5\r\n\r\n400,0\t1,5\r\nx\r\n500 3\r\n");
  // The blank line is skipped, and a tab or decimal commas are fine, but "x" ends the reading. The
  // two points before it stay, the good line after it is never reached and the table counts as
  // invalid.
  EXPECT_FALSE(m_Irrad.ReadLampFile(Path("a.lmp")));
  EXPECT_EQ(m_Irrad.LampPointCount(), 2);
  EXPECT_FALSE(m_Irrad.LampValid());
  EXPECT_FLOAT_EQ(m_Irrad.LampWavelength(1), 400.0f);
  EXPECT_FLOAT_EQ(m_Irrad.LampValue(1), 1.5f);
  EXPECT_EQ(m_Irrad.LampValue(2), 0.0f);

  int32_t start = 0;
  // 350 lies halfway between 300 with 0.5 and 400 with 1.5, which gives 1.0. The last point itself
  // gives 0, as there is no later point to interpolate towards, and so does a wavelength below the
  // first.
  EXPECT_DOUBLE_EQ(m_Irrad.LampAt(350, start), 1.0);
  EXPECT_EQ(start, 0);
  start = 0;
  EXPECT_EQ(m_Irrad.LampAt(400, start), 0.0);
  start = 0;
  EXPECT_EQ(m_Irrad.LampAt(299, start), 0.0);

  // A second, shorter file leaves exactly its own points.
  WriteText(Path("b.lmp"), "250 1\n");
  EXPECT_TRUE(m_Irrad.ReadLampFile(Path("b.lmp")));
  EXPECT_EQ(m_Irrad.LampPointCount(), 1);
  EXPECT_TRUE(m_Irrad.LampValid());
}

TEST_F(IrradTest, LampTablesThatCannotBeInterpolatedGiveZero) {
  int32_t start = 0;
  EXPECT_EQ(m_Irrad.LampAt(350, start), 0.0);  // empty: no point 0 to read
  // Two equal neighbours and a falling wavelength both make the table invalid. LampAt then gives 0
  // even for 375, which two of the points would enclose.
  m_Irrad.SetLampPoints({300, 300, 400}, {1, 2, 3});
  EXPECT_FALSE(m_Irrad.LampValid());
  start = 0;
  EXPECT_EQ(m_Irrad.LampAt(300, start), 0.0);  // equal wavelengths would divide by zero
  m_Irrad.SetLampPoints({300, 400, 350}, {1, 2, 3});
  start = 0;
  EXPECT_EQ(m_Irrad.LampAt(375, start), 0.0);
  EXPECT_FALSE(m_Irrad.LampValid());
}

TEST_F(IrradTest, LargeLampTablesAreSearchedToTheirEnd) {
  std::vector<float> w, v;
  for (int i = 0; i < 3000; ++i) {
    w.push_back(200.0f + float(i));
    v.push_back(float(i) * 2.0f);
  }
  m_Irrad.SetLampPoints(w, v);
  ASSERT_TRUE(m_Irrad.LampValid());
  int32_t start = 0;
  // The start index goes in as the place to search from and comes back as the point below the
  // wavelength. 3000.5 lies at position 2800.5, so the value is twice that, 5601, and the index
  // 2800.
  EXPECT_DOUBLE_EQ(m_Irrad.LampAt(3000.5f, start), 5601.0);  // between points 2800 and 2801
  EXPECT_EQ(start, 2800);
  // Walking on from there.
  EXPECT_DOUBLE_EQ(m_Irrad.LampAt(3100.25f, start), 5800.5);
  EXPECT_EQ(start, 2900);
}

TEST_F(IrradTest, FactorsAreCountsPerIrradiance) {
  m_Irrad.SetLampPoints({200, 2000}, {2.0f, 2.0f});
  PlugSpectrumType r = Record(1000, 200);
  r.Reference[7] = 207;   // 1.75 counts after scaling: too little light
  r.Wavelength[9] = 100;  // below the lamp table
  m_Irrad.SetSpectrum(r);
  m_Irrad.ComputeFactors();
  ASSERT_EQ(m_Irrad.Factors().size(), 2049u);
  // Reference less dark is 800 counts, which scale to 200, and 200 divided by the lamp's 2.0 gives
  // 100. Pixel 7 has 7 counts, or 1.75 scaled, and pixel 9 lies outside the lamp table, so both
  // get the fixed factor instead of a quotient.
  EXPECT_DOUBLE_EQ(m_Irrad.Factors()[0], 100.0);
  EXPECT_DOUBLE_EQ(m_Irrad.Factors()[7], kNoLightFactor);
  EXPECT_DOUBLE_EQ(m_Irrad.Factors()[9], kNoLightFactor);
  EXPECT_DOUBLE_EQ(m_Irrad.Factors()[2047], 100.0);
}

TEST_F(IrradTest, CalibrationFileRoundTrip) {
  SeparatorGuard guard('.');
  m_Irrad.SetLampPoints({200, 2000}, {2.0f, 2.0f});
  m_Irrad.ReadLampFile(Path("none.lmp"));  // only names the lamp; the table stays empty
  m_Irrad.SetLampPoints({200, 2000}, {2.0f, 2.0f});
  PlugSpectrumType r = Record(1000, 200);
  // Reference equal to dark leaves no light at pixel 5, so the file also carries the fixed factor,
  // on line index 9 after the four header lines.
  r.Reference[5] = 200;
  m_Irrad.SetSpectrum(r);
  m_Irrad.ComputeFactors();
  ASSERT_TRUE(m_Irrad.WriteCalibrationFile(Path("c.fbr")));
  const std::string text = ReadText(Path("c.fbr"));
  const std::vector<std::string> lines = CrLfLines(text);
  // Four header lines, 2048 factors and two closing lines for smoothing and stray light make 2054.
  ASSERT_EQ(lines.size(), 2054u);
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  EXPECT_EQ(lines[0], "none.lmp");
  EXPECT_EQ(lines[1], "2048");
  EXPECT_EQ(lines[2], "12.50");
  EXPECT_EQ(lines[3], "3900");
  EXPECT_EQ(lines[4], "1.000000E+0002");
  EXPECT_EQ(lines[9], "1.000000E+0010");
  EXPECT_EQ(lines[2052], "2");
  EXPECT_EQ(lines[2053], "1");

  TIrrad reader;
  // A new object reads the file, so nothing held by the writer can hide a value missing from it.
  // It needs the device first, to have a pixel count to check against.
  reader.SetDevice(m_Device.get());
  ASSERT_TRUE(reader.ReadCalibrationFile(Path("c.fbr")));
  EXPECT_FLOAT_EQ(reader.IntegrationTime, 12.5f);
  EXPECT_EQ(reader.Diameter, 3900u);
  EXPECT_EQ(reader.SmoothingPixels, 2u);
  EXPECT_TRUE(reader.StrayLightUsed);
  EXPECT_DOUBLE_EQ(reader.Factors()[0], 100.0);
  EXPECT_DOUBLE_EQ(reader.Factors()[5], 1e10);
}

TEST_F(IrradTest, CommaSeparatorWritesAndReadsBack) {
  SeparatorGuard guard(',');
  PlugSpectrumType r = Record(1000, 200);
  r.MeasConfig.m_IntegrationTime = 2.25f;
  m_Irrad.SetLampPoints({200, 2000}, {3.0f, 3.0f});
  m_Irrad.SetSpectrum(r);
  m_Irrad.ComputeFactors();
  ASSERT_TRUE(m_Irrad.WriteCalibrationFile(Path("c.dfr")));
  const std::vector<std::string> lines = CrLfLines(ReadText(Path("c.dfr")));
  EXPECT_EQ(lines[2], "2,25");
  // The scaled 200 counts divided by 3.0 give 66.66667. The integration time differs from that in
  // the other tests and has no share in this factor.
  EXPECT_EQ(lines[4], "6,666667E+0001");
  TIrrad reader;
  reader.SetDevice(m_Device.get());
  ASSERT_TRUE(reader.ReadCalibrationFile(Path("c.dfr")));
  EXPECT_FLOAT_EQ(reader.IntegrationTime, 2.25f);
  EXPECT_NEAR(reader.Factors()[0], 66.66667, 1e-5);
  // Lamp files carry the separator too and read back.
  ASSERT_TRUE(m_Irrad.WriteLampFile(Path("l.lmp")));
  EXPECT_EQ(CrLfLines(ReadText(Path("l.lmp")))[0], "200,00     3,00");
  TIrrad lamp;
  EXPECT_TRUE(lamp.ReadLampFile(Path("l.lmp")));
  EXPECT_EQ(lamp.LampPointCount(), 2);
}

TEST_F(IrradTest, DamagedCalibrationFilesInstallNothing) {
  SeparatorGuard guard('.');
  // Builds a file whose parts can be spoiled one at a time. A bad line takes the place of factor
  // 10, the same factor checked after each refusal, so a reader that stored values while still
  // parsing would be noticed.
  auto file = [](int pixels, int factorLines, const std::string& badLine = {}, const std::string& smoothing = "0") {
    std::string text = "lamp.lmp\r\n" + std::to_string(pixels) + "\r\n100.00\r\n3900\r\n";
    for (int i = 0; i < factorLines; ++i) text += (i == 10 && !badLine.empty() ? badLine : "5.000000E+0001") + "\r\n";
    return text + smoothing + "\r\n0\r\n";
  };
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"short", file(2048, 2000)},
      {"other pixel count", file(1024, 1024)},
      {"letters among the factors", file(2048, 2048, "abc")},
      {"empty factor line", file(2048, 2048, " ")},
      {"no header", "lamp.lmp\r\n"},
      {"smoothing past 16 bits", file(2048, 2048, {}, "70000")},
      {"negative smoothing", file(2048, 2048, {}, "-1")},
  };
  // A good calibration first: a refused file must leave it as it was.
  WriteText(Path("good.fbr"), file(2048, 2048));
  ASSERT_TRUE(m_Irrad.ReadCalibrationFile(Path("good.fbr")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(Path("bad.fbr"), c.text);
    const TIrradResult result = m_Irrad.ReadCalibrationFile(Path("bad.fbr"));
    EXPECT_FALSE(result);
    EXPECT_NE(result.Message.find("No calibration loaded"), std::string::npos);
    // The good file held 100 ms and factors of 50; both must survive the refusal, so a file has to
    // be checked in full before it replaces anything.
    EXPECT_FLOAT_EQ(m_Irrad.IntegrationTime, 100.0f);
    EXPECT_DOUBLE_EQ(m_Irrad.Factors()[10], 50.0);
  }
  // Larger than any calibration file: refused before it is read.
  {
    std::ofstream big(Path("big.fbr"), std::ios::binary);
    big << file(2048, 2048);
    // Seeking far ahead and writing one byte makes a file of over 17 MiB without filling it. The
    // beginning is a good calibration, so size alone can be the reason for refusing it.
    big.seekp(17 * 1024 * 1024);
    big << '\n';
  }
  // The smoothing that a spectrometer cannot hold is named with its line (after 4 header lines and 2048
  // factors), not cut to 16 bits: 70000 would become 4464.
  WriteText(Path("bad.fbr"), file(2048, 2048, {}, "70000"));
  const TIrradResult wide = m_Irrad.ReadCalibrationFile(Path("bad.fbr"));
  EXPECT_NE(wide.Message.find("line 2053"), std::string::npos) << wide.Message;
  EXPECT_NE(wide.Message.find("70000"), std::string::npos) << wide.Message;
  // The largest 16-bit value is still accepted, which puts the limit exactly between 65535 and
  // 70000.
  WriteText(Path("edge.fbr"), file(2048, 2048, {}, "65535"));
  ASSERT_TRUE(m_Irrad.ReadCalibrationFile(Path("edge.fbr")));
  EXPECT_EQ(m_Irrad.SmoothingPixels, 65535u);
  const TIrradResult big = m_Irrad.ReadCalibrationFile(Path("big.fbr"));
  EXPECT_FALSE(big);
  EXPECT_NE(big.Message.find("too large"), std::string::npos);
  EXPECT_FALSE(m_Irrad.ReadCalibrationFile(Path("missing.fbr")));
}

// --- Wavelength calibration -------------------------------------------------------------------------

constexpr std::array<double, 5> kCubic = {180.0, 0.35, -2.0e-5, 1.0e-9, 0.0};

// Evaluates the polynomial by nested multiplication, with the coefficients stored from the
// constant upwards.
double Poly(const std::array<double, 5>& c, double x) { return c[0] + x * (c[1] + x * (c[2] + x * (c[3] + x * c[4]))); }

// Inverts Poly with Newton steps, starting from the straight-line estimate. It needs a slope that
// stays away from zero, which holds for the gentle curves used here.
double PixelOf(const std::array<double, 5>& c, double nm) {
  double x = (nm - c[0]) / c[1];
  for (int i = 0; i < 60; ++i) x -= (Poly(c, x) - nm) / (c[1] + 2 * c[2] * x + 3 * c[3] * x * x + 4 * c[4] * x * x * x);
  return x;
}

// Pairs of wavelength and peak height in counts. The closest two, 576.960 and 579.070, fall about
// 7 pixels apart under kCubic, far enough to remain two peaks at the simulated width.
const std::vector<std::pair<double, double>> kLampLines = {
    {253.652, 9000},  {296.730, 4000}, {334.148, 2500}, {404.656, 12000}, {435.834, 30000}, {491.607, 1500},
    {546.075, 40000}, {576.960, 8000}, {579.070, 7000}, {696.543, 5000},  {763.511, 20000}, {811.531, 15000}};

// The truth decides where the peaks really fall, while the present coefficients are what the
// record claims. Giving the two different values simulates a spectrometer that is out of
// calibration.
PlugSpectrumType LampRecord(const std::array<double, 5>& truth, const std::array<double, 5>& present) {
  PlugSpectrumType r;
  r.PixelCount = 2048;
  r.MeasConfig.m_StopPixel = 2047;
  r.WavelengthCoefficients = present;
  r.ScanCount = 1;
  r.Scans.assign(1, std::vector<double>(2048, 0.0));
  // A fixed seed and wrapping 32-bit arithmetic give the same noise on each run, within 3 counts
  // of a baseline of 600, so the tight tolerances below cannot fail by chance.
  uint32_t state = 99;
  for (int p = 0; p < 2048; ++p) {
    state = state * 1664525u + 1013904223u;
    double v = 600 + (double(state >> 8) / double(1u << 24) - 0.5) * 6;
    for (const auto& [nm, height] : kLampLines)
      v += height * std::exp(-0.5 * std::pow((p - PixelOf(truth, nm)) / 2.0, 2));
    r.Scans[0][size_t(p)] = std::round(v);
  }
  return r;
}

TEST(WavelengthCalibration, LampScanIsCalibratedEndToEnd) {
  SeparatorGuard guard('.');
  TWavelengthCalibration cal;
  cal.Start(2047);
  std::array<double, 5> present = kCubic;
  present[0] += 0.4;  // the spectrometer's present calibration is 0.4 nm off
  const TFindPeaksResult found = cal.FindPeaks(LampRecord(kCubic, present), "12", false);
  EXPECT_TRUE(found.Error.empty());
  for (int row = 0; row < 12; ++row) {
    SCOPED_TRACE(row);
    const TCalibrationRow& r = cal.Rows[size_t(row)];
    ASSERT_FALSE(r.Standard.empty());
    const double standard = *ParseUserNumber(r.Standard);
    EXPECT_NEAR(r.Pixel, PixelOf(kCubic, standard), 0.05);
    // Delta is the present wavelength less the standard. The text has two decimals, so the
    // tolerance has to allow for rounding.
    EXPECT_NEAR(std::stod(r.Delta), Poly(present, r.Pixel) - standard, 0.011);
  }
  for (int row = 12; row < kCalibrationRows; ++row) EXPECT_TRUE(cal.Rows[size_t(row)].Present.empty());

  // The argument is the position in the list of fit orders: 0 stands for "2" and 1 for "3", the
  // latter allowing four coefficients.
  const TCalculation calc = cal.Calculate(1);
  ASSERT_TRUE(calc.Error.empty()) << calc.Error;
  EXPECT_EQ(calc.Points, 12);
  EXPECT_EQ(calc.Coefficients, 4);
  for (int p : {0, 1000, 2047}) EXPECT_NEAR(Poly(calc.New, p), Poly(kCubic, p), 0.02) << p;
  EXPECT_NE(calc.Report.find("12 Points Used"), std::string::npos);
  // Accepting makes the new coefficients the present ones and works out the rows again, so deltas
  // of about 0.4 nm shrink to almost nothing.
  cal.Accept(calc);
  EXPECT_GT(cal.Correlation, 0.999999);
  for (int row = 0; row < 12; ++row) EXPECT_NEAR(std::stod(cal.Rows[size_t(row)].Delta), 0.0, 0.02);
}

TEST(WavelengthCalibration, NumberOfPeaksIsChecked) {
  TWavelengthCalibration cal;
  cal.Start(2047);
  const PlugSpectrumType record = LampRecord(kCubic, kCubic);
  EXPECT_EQ(cal.FindPeaks(record, "x", false).Error, "Incorrect Input nr of peaks!");
  // Asking for too many peaks is not an error: 75 is cut to 60, the search goes on, and the change
  // is reported as information.
  const TFindPeaksResult many = cal.FindPeaks(record, "75", false);
  EXPECT_TRUE(many.Error.empty());
  EXPECT_EQ(many.Information, "Nr of peaks reduced to 60");
}

// Rows with given pixels and standards, and the present calibration.
TWavelengthCalibration WithRows(const std::vector<std::pair<double, double>>& points,
                                const std::array<double, 5>& present = kCubic, uint16_t lastPixel = 2047) {
  // Fills rows by hand in place of a peak search. Present comes from the given coefficients and
  // Standard from the point, so their difference is the error that a fit has to remove. The points
  // must not outnumber the rows.
  TWavelengthCalibration cal;
  cal.Start(lastPixel);
  cal.Present = present;
  for (size_t i = 0; i < points.size(); ++i) {
    cal.Rows[i].Pixel = float(points[i].first);
    cal.Rows[i].Present = FormatFixedWidth(Poly(present, points[i].first), 7, 2);
    cal.Rows[i].Standard = FormatFixedWidth(points[i].second, 7, 4);
  }
  return cal;
}

// The points lie exactly on the polynomial, so a fit of sufficient order should return its
// coefficients.
std::vector<std::pair<double, double>> PointsOf(const std::array<double, 5>& c, std::vector<double> pixels) {
  std::vector<std::pair<double, double>> points;
  for (double p : pixels) points.emplace_back(p, Poly(c, p));
  return points;
}

TEST(WavelengthCalibration, FitOrderAndPointCountChooseTheCoefficients) {
  const std::vector<double> seven = {100, 400, 700, 1000, 1300, 1600, 1900};
  // Two points: no trial fits, and three coefficients cannot be fitted.
  TWavelengthCalibration two = WithRows(PointsOf(kCubic, {100, 1900}));
  EXPECT_EQ(two.Calculate(1).Error, "Coefficients could not be calculated!");
  // "2" with seven points: three coefficients.
  TWavelengthCalibration order2 = WithRows(PointsOf(kCubic, seven));
  const TCalculation c2 = order2.Calculate(0);
  ASSERT_TRUE(c2.Error.empty()) << c2.Error;
  EXPECT_EQ(c2.Coefficients, 3);
  EXPECT_EQ(c2.New[3], 0.0);
  // "3" with seven points of a cubic: four coefficients fit better.
  TWavelengthCalibration order3 = WithRows(PointsOf(kCubic, seven));
  const TCalculation c3 = order3.Calculate(1);
  ASSERT_TRUE(c3.Error.empty()) << c3.Error;
  EXPECT_EQ(c3.Coefficients, 4);
  EXPECT_NEAR(c3.New[3], kCubic[3], 1e-12);
  // A row whose standard is not a number stops the calculation.
  TWavelengthCalibration bad = WithRows(PointsOf(kCubic, seven));
  bad.Rows[3].Standard = "abc";
  EXPECT_EQ(bad.Calculate(1).Error, "Incorrect Input!");
}

TEST(WavelengthCalibration, InfraredSpectrometersFitThreeCoefficientsWithAWiderRange) {
  // 1350 nm at the last pixel with the present coefficients.
  const std::array<double, 5> present = {900, 0.22, 0, 0, 0};
  ASSERT_NEAR(Poly(present, 2047), 1350.34, 0.01);
  std::array<double, 5> cubicIr = {905, 0.22, -4e-5, 1e-8, 0};  // ends 150 nm apart from the present
  const double end = Poly(cubicIr, 2047);
  ASSERT_GT(std::fabs(end - Poly(present, 2047)), 50);
  TWavelengthCalibration cal = WithRows(PointsOf(cubicIr, {100, 400, 700, 1000, 1300, 1600, 1900}), present);
  // Order "3" is asked for, yet three coefficients come back, because a last pixel beyond the
  // infrared limit decides. The curves end at about 1273.5 and 1350.3 nm, some 77 nm apart, which
  // the usual 50 nm range would refuse and the 200 nm range permits.
  const TCalculation calc = cal.Calculate(1);
  EXPECT_TRUE(calc.Error.empty()) << calc.Error;
  EXPECT_EQ(calc.Coefficients, 3);
  EXPECT_EQ(calc.RangeLimit, 200);
}

TEST(WavelengthCalibration, InterceptMayMoveByTenNanometres) {
  const std::vector<double> pixels = {100, 400, 700, 1000, 1300, 1600, 1900};
  struct {
    double shift;
    bool accepted;
  } cases[] = {{10.0, true}, {-10.0, true}, {10.01, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shift);
    // Moving the constant alone shifts the far end by the same 10 nm, well inside the 50 nm limit,
    // so the intercept rule decides by itself. Exactly 10 nm either way is allowed and 10.01 is
    // not.
    std::array<double, 5> moved = {180.0 + c.shift, 0.35, -2.0e-5, 0, 0};
    TWavelengthCalibration cal = WithRows(PointsOf(moved, pixels), {180.0, 0.35, -2.0e-5, 0, 0});
    const TCalculation calc = cal.Calculate(0);
    EXPECT_EQ(calc.Error.empty(), c.accepted) << calc.Error;
    if (!c.accepted) {
      EXPECT_EQ(calc.Error,
                "This Calibration would change\ryour Intercept by more than 10 nm\ror your Maximum Range by more "
                "than 50 nm !!\r\rPlease Check your Setup !!");
    }
  }
}

// Clears the whole record before setting the fields used here, so no peak carries leftover values
// into the rows.
evalcore::TPeakRecord Peak(float pixel, float present, float matched) {
  evalcore::TPeakRecord r{};
  r.Quality = 10;
  r.Position = pixel;
  r.Wavelength = present;
  r.Matched = matched;
  return r;
}

TEST(WavelengthCalibration, YellowDoubletAndVioletLineArePutRight) {
  SeparatorGuard guard('.');
  TWavelengthCalibration cal;
  cal.Start(2047);
  // The doublet matched the wrong way round: the crossed assignment is closer.
  cal.PeakRecords[0] = Peak(1000, 579.0f, 576.96f);
  cal.PeakRecords[1] = Peak(1006, 577.0f, 579.07f);
  // Only the weaker violet line matched.
  cal.PeakRecords[2] = Peak(700, 406.0f, 407.78f);
  // Further than 5 nm from its match: only the present wavelength shows.
  cal.PeakRecords[3] = Peak(800, 450.0f, 444.0f);
  cal.Rows[10].Present = "stale";
  cal.FillRowsFromPeaks(4);
  // As matched, the errors are 2.04 and 2.07 nm; crossed over they are 0.07 and 0.04, so the
  // standards change places while the peaks stay in their rows.
  EXPECT_EQ(cal.Rows[0].Standard, " 579.07");
  EXPECT_EQ(cal.Rows[0].Delta, "  -0.07");
  EXPECT_EQ(cal.Rows[1].Standard, " 576.96");
  EXPECT_EQ(cal.Rows[1].Delta, "   0.04");
  // The peak at 406.00 was matched to 407.78, but with no peak on the stronger 404.66 it is given
  // that line, which makes the delta 1.34.
  EXPECT_EQ(cal.Rows[2].Standard, " 404.66");
  EXPECT_EQ(cal.Rows[2].Delta, "   1.34");
  EXPECT_EQ(cal.Rows[3].Present, " 450.00");
  EXPECT_TRUE(cal.Rows[3].Standard.empty());
  // Rows past the number of peaks are emptied, so results of an earlier search do not linger.
  EXPECT_TRUE(cal.Rows[10].Present.empty());

  // With 404.66 also matched the violet row keeps its line; a doublet already right stays.
  cal.PeakRecords[0] = Peak(1000, 577.0f, 576.96f);
  cal.PeakRecords[1] = Peak(1006, 579.0f, 579.07f);
  // Now another peak holds 404.656, so the violet row may keep 407.78.
  cal.PeakRecords[3] = Peak(690, 404.0f, 404.656f);
  cal.FillRowsFromPeaks(4);
  EXPECT_EQ(cal.Rows[0].Standard, " 576.96");
  EXPECT_EQ(cal.Rows[2].Standard, " 407.78");
}

TEST(WavelengthCalibration, SortEditAndColours) {
  SeparatorGuard guard('.');
  TWavelengthCalibration cal;
  cal.Start(2047);
  cal.SetHigherOrders(true);
  // Higher orders follow behind the base lines: the doubled wavelengths begin at slot 52. The
  // order of a slot stands 110 places further on, and unused slots hold -1.
  EXPECT_FLOAT_EQ(cal.ReferenceLines[52], 2 * 253.652f);
  EXPECT_FLOAT_EQ(cal.ReferenceLines[110 + 82], 3);
  EXPECT_FLOAT_EQ(cal.ReferenceLines[107], 4 * 302.150f);
  EXPECT_FLOAT_EQ(cal.ReferenceLines[108], -1);
  cal.Rows[0] = {" 700.00", " 696.54", "   3.46", 1500};
  cal.Rows[1] = {" 300.00", "", "", 300};
  cal.Rows[2] = {" 507.00", " 507.30", "  -0.30", 900};  // 2 x 253.652
  cal.SortByWavelength();
  EXPECT_EQ(cal.Rows[0].Present, " 300.00");
  // The pixel must travel with its row; sorting the texts alone would pair wavelengths with the
  // wrong pixels.
  EXPECT_FLOAT_EQ(cal.Rows[0].Pixel, 300);
  EXPECT_EQ(cal.Rows[2].Present, " 700.00");
  EXPECT_EQ(cal.StandardColour(0), TCellColour::White);  // nothing matched
  // 507.30 is twice 253.652, and a match with a higher order is marked in lime. A first-order
  // match and an empty cell stay white, and text that is no number turns blue.
  EXPECT_EQ(cal.StandardColour(1), TCellColour::Lime);
  EXPECT_EQ(cal.StandardColour(2), TCellColour::White);
  cal.Rows[2].Standard = "69a";
  EXPECT_EQ(cal.StandardColour(2), TCellColour::Blue);
  cal.Rows[2].Standard = "696,5431";
  // Editing a standard rewrites it in the usual format and renews the delta: 700.00 less 696.54
  // gives 3.46. The comma is accepted although the separator is a point.
  cal.CellChanged(2);
  EXPECT_EQ(cal.Rows[2].Standard, " 696.54");
  EXPECT_EQ(cal.Rows[2].Delta, "   3.46");
  cal.SetHigherOrders(false);
  EXPECT_FLOAT_EQ(cal.ReferenceLines[52], -1);
}

TEST(WavelengthCalibration, CorrelationOfThePoints) {
  EXPECT_DOUBLE_EQ(TWavelengthCalibration::ComputeCorrelation({1, 2, 3}, {1, 2, 3}, {0, 1, 0, 0, 0}), 1.0);
  // f = (1, 2, 3), e = (1, 3, 2): r = |3*13 - 36| / (3*14 - 36) = 0.5.
  EXPECT_DOUBLE_EQ(TWavelengthCalibration::ComputeCorrelation({1, 2, 3}, {1, 3, 2}, {0, 1, 0, 0, 0}), 0.5);
  // Both points give the same fitted value, so the denominator 2 times 8 less 16 is zero; the
  // result is then 0 instead of a division.
  EXPECT_EQ(TWavelengthCalibration::ComputeCorrelation({2, 2}, {1, 2}, {0, 1, 0, 0, 0}), 0.0);
}

TEST_F(IrradTest, LineFileFillsTheReferenceTable) {
  WriteText(Path("lines.txt"), "404,656 120 1\r\n\r\n546.075;300;1\r\nbad\r\n");
  TWavelengthCalibration cal;
  cal.Start(2047);
  ASSERT_TRUE(cal.ReadLineFile(Path("lines.txt")));
  // The blank and the unreadable line keep their places as -1, so the count is 4 and slot numbers
  // follow the lines of the file.
  EXPECT_EQ(cal.LineCount, 4);
  EXPECT_FLOAT_EQ(cal.ReferenceLines[0], 404.656f);
  EXPECT_FLOAT_EQ(cal.ReferenceLines[1], -1);
  EXPECT_FLOAT_EQ(cal.ReferenceLines[2], 546.075f);
  EXPECT_FLOAT_EQ(cal.ReferenceLines[220 + 2], 300);
  EXPECT_FLOAT_EQ(cal.ReferenceLines[3], -1);
  EXPECT_FLOAT_EQ(cal.ReferenceLines[50], -1);
  cal.SetHigherOrders(true);
  // The second order starts right after the file's four slots, so the line in slot 2 is doubled in
  // slot 6. The start depends on LineCount and is not fixed.
  EXPECT_FLOAT_EQ(cal.ReferenceLines[4], 2 * 404.656f);
  EXPECT_FLOAT_EQ(cal.ReferenceLines[6], 2 * 546.075f);
  EXPECT_FLOAT_EQ(cal.ReferenceLines[110 + 6], 2);
  cal.UseDefaultLines();
  EXPECT_FLOAT_EQ(cal.ReferenceLines[0], 253.652f);
}

TEST(WavelengthCalibration, CertificateMatchesItsGoldenFile) {
  SeparatorGuard guard('.');
  const std::array<double, 5> truth = {181.0, 0.35, -2.0e-5, 0, 0};
  // The rows are out of order and hold pixel 700 twice, so the certificate is also produced from
  // points that are neither sorted nor distinct.
  TWavelengthCalibration cal = WithRows(PointsOf(truth, {1900, 100, 700, 700, 1300}), kCubic);
  cal.Rows[4].Standard = "  -";  // not a number: it stops nothing because it is empty of digits
  // A row without a standard takes no part in the fit, which leaves four points; text that is not
  // a number would stop the calculation.
  cal.Rows[4].Standard.clear();
  const TCalculation calc = cal.Calculate(0);
  ASSERT_TRUE(calc.Error.empty()) << calc.Error;
  cal.Accept(calc);
  const TDateTime date = *TryEncodeDateTime({2026, 12, 14, 17, 30, 0, 0});
  // Backslash and braces are control characters in RTF, so this serial number tests how they are
  // written. The fixed date keeps the text the same from run to run.
  const std::string text = cal.CertificateText(calc, "AB\\{C}12345", date);
  const std::filesystem::path golden = std::filesystem::path(SETTINGS_FIXTURES) / "certificate.rtf";
  // With the variable set, the file is rewritten before the comparison, so that run compares the
  // text with itself. Look through the changed file before keeping it.
  if (std::getenv("UPDATE_GOLDEN")) WriteText(golden, text);
  EXPECT_EQ(text, ReadText(golden));
}

// --- Reflectance grids ------------------------------------------------------------------------------

TEST(ReflectanceGrid, RowsAreReadIntoTheTable) {
  SeparatorGuard dot('.');
  TReflectanceValues table;
  table.fill(100.0f);
  std::vector<TReflectanceRow> rows = ReflectanceRowsOf(table);
  // Steps of 5 nm from 150 to 2500 give 471 entries, which ties row 470 to 2500 nm.
  ASSERT_EQ(rows.size(), 471u);
  EXPECT_EQ(rows[0].Wavelength, " 150");
  EXPECT_EQ(rows[470].Wavelength, "2500");
  EXPECT_EQ(rows[0].Value, "100.00000");
  rows[0] = {"152", "42"};   // rounds to the 150 nm entry
  rows[1] = {"xyz", "43"};   // the row's own entry
  rows[5] = {"175", "bad"};  // not stored
  rows[6] = {"9000", "44"};  // outside the table
  // Returns how many rows could not be stored: the unreadable value and the wavelength beyond the
  // table. Their entries keep the old 100, while an unreadable wavelength falls back on the row's
  // own entry.
  EXPECT_EQ(ReadReflectanceRows(rows, table), 2);
  EXPECT_FLOAT_EQ(table[0], 42);
  EXPECT_FLOAT_EQ(table[1], 43);
  EXPECT_FLOAT_EQ(table[5], 100);
  EXPECT_FLOAT_EQ(table[6], 100);
  EXPECT_FLOAT_EQ(table[470], 100);

  // The point guard is still alive here; this one is destroyed first, so the separators are
  // restored in the right order.
  SeparatorGuard comma(',');
  rows = ReflectanceRowsOf(table);
  EXPECT_EQ(rows[0].Value, "42,00000");
  rows[2].Value = "97,5";
  EXPECT_EQ(ReadReflectanceRows(rows, table), 0);
  EXPECT_FLOAT_EQ(table[2], 97.5f);
}

}  // namespace
}  // namespace lumetra8::test
