// The femto pulse width and its log, headless.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>

#include "apps/femto/FemtoCalc.h"
#include "lumetra8/SharedSource/TempDir.h"
#include "support/EnvironmentGuard.h"

namespace lumetra8::femto {
namespace {

namespace fs = std::filesystem;

// An empty optional becomes "N.A.", so one string comparison covers both the refused inputs and
// the computed widths, the latter rounded to four decimals. The L in the format is required
// because the argument is a long double.
std::string Fixed4(std::optional<long double> v) {
  if (!v) return "N.A.";
  char text[64];
  std::snprintf(text, sizeof text, "%.4Lf", *v);
  return text;
}

TEST(FemtoPulseWidth, KnownLinesAndBadWidths) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double Lambda, Fwhm;
    const char* Expected;
  } cases[] = {{800, 10, "67.2465"}, {800, 0, "N.A."},   {800, -1, "N.A."},     {1030, 5, "222.9432"},
               {400, 40, "4.2029"},  {800, nan, "N.A."}, {nan, 10, "N.A."},     {800, inf, "N.A."},
               {inf, 10, "N.A."},    {1e200, 1, "N.A."}, {800, 1e-320, "N.A."}, {-inf, 0, "N.A."}};
  // The last two positive cases fail by size, not by sign: 1e200 nm squared, or a division by
  // 1e-320 nm, gives a quotient far above the largest double (about 1.8e308), and that must come
  // out as no value, not as infinity.
  for (const auto& c : cases) EXPECT_EQ(Fixed4(PulseWidth(c.Lambda, c.Fwhm)), c.Expected) << c.Lambda << " " << c.Fwhm;
  // 0.315 λ² / (c Δλ) in fs, to the precision of the long double.
  EXPECT_NEAR(static_cast<double>(PulseWidth(800, 10).value()), 0.00315 * 640000 / 29.9792458, 1e-12);
}

TEST(FemtoPulseWidth, ValuesInAndOut) {
  const double in[4] = {2, 1234.5, 800, 10};
  // The input order is type, intensity, λ, Δλ. On the way out the type moves to Value0, so the
  // other three shift down one place and the pulse width takes Values[3].
  const TFollowedValue v = FollowedValueOf(in);
  EXPECT_EQ(v.MeasType, 2);
  EXPECT_EQ(v.Intensity, 1234.5);
  EXPECT_EQ(v.Lambda, 800);
  EXPECT_EQ(v.Fwhm, 10);
  const LumetraResultValue40 out = PublishedValue(v, 67.25);
  EXPECT_EQ(out.Value0, 2);
  EXPECT_EQ(out.Values[0], 1234.5);
  EXPECT_EQ(out.Values[1], 800);
  EXPECT_EQ(out.Values[2], 10);
  EXPECT_EQ(out.Values[3], 67.25);
  EXPECT_EQ(ValueCaption(812.345), "FWHM peak: 812.35 nm");
  // Zero is a number and is printed as one; only NaN turns into "N.A.".
  EXPECT_EQ(ValueCaption(0), "FWHM peak: 0.00 nm");
  EXPECT_EQ(ValueCaption(std::nan("")), "FWHM peak: N.A.");
}

TEST(FemtoLog, MeasureModeTexts) {
  const char* texts[] = {
      "Scope;",       "Scope Corrected for Dark;", "Absorbance;", "Transmittance;", "Absolute Irradiance;",
      "Reflectance;", "Relative Irradiance;"};
  for (int t = 0; t < 7; ++t) EXPECT_EQ(MeasureModeText(t), texts[t]);
  // A type on either side of 0..6 gives an empty text, without even the closing semicolon that the
  // seven known texts carry.
  EXPECT_EQ(MeasureModeText(7), "");
  EXPECT_EQ(MeasureModeText(-1), "");
}

TEST(FemtoLog, NamesKeepTheFolderAndTheWholeCaption) {
  // The slash becomes an underscore, so a caption cannot add a folder level to the path.
  EXPECT_EQ(LadFileName("/data", "a/b"), fs::path("/data/a_b.lad"));
  EXPECT_EQ(LadFileName("/data/", "Femto Peak Tracing"), fs::path("/data/Femto Peak Tracing.lad"));
  // Replacing the extension instead of appending it would cut both names at the dot to "a 1.lad",
  // and two windows would share one log.
  EXPECT_NE(LadFileName("/data", "a 1.5"), LadFileName("/data", "a 1.6"));
  EXPECT_EQ(LadFileName("/data", "a 1.5").filename(), "a 1.5.lad");
  lumetra8::test::TempDir home;
  // Both variables point at the temporary folder, so a home folder looked up through either one
  // stays inside the test.
  support::EnvironmentGuard profile("USERPROFILE", home.path().string());
  support::EnvironmentGuard homeVar("HOME", home.path().string());
  EXPECT_EQ(LadFileName("", "x").filename(), "x.lad");
  EXPECT_NE(LadFileName("", "x").parent_path(), fs::path());
}

TEST(FemtoLog, HeaderRecordsAndCount) {
  lumetra8::test::TempDir dir;
  const fs::path file = dir.path() / "run.lad";
  EXPECT_EQ(CountLadRecords(file), 0);
  const LumetraResultValue40 value =
      PublishedValue({2, 1000, 800, 10}, static_cast<double>(PulseWidth(800, 10).value()));
  // The UTF-8 pair C3 A9 is written as the single byte E9, the serial is cut to ten characters,
  // and type 2 in Value0 selects "Absorbance;".
  const std::string line = LadRecordLine("07/03/2024", "09:05:02", value, "caf\xC3\xA9", "SERIAL12345");
  EXPECT_EQ(line, "07/03/2024;09:05:02;1000.0000;800.0000;10.0000;67.2465;caf\xE9;SERIAL1234;Absorbance;\r\n");
  std::string error;
  ASSERT_TRUE(AppendLadRecord(file, line, error)) << error;
  EXPECT_EQ(lumetra8::test::ReadBytes(file), LadHeader() + line);
  EXPECT_EQ(LadHeader(), "Date;Time;PeakIntensity;PeakWav;FWHM;Pulsewidth;Comments;Serial;MeasureMode\r\n\r\n");
  // A value that could not be computed is written as "N.A.", never as a number.
  const LumetraResultValue40 none = PublishedValue({2, 1000, 800, std::nan("")}, std::nan(""));
  // The empty comment still gets its semicolon, which keeps the later columns in place.
  EXPECT_EQ(LadRecordLine("d", "t", none, "", "S"), "d;t;1000.0000;800.0000;N.A.;N.A.;;S;Absorbance;\r\n");
  EXPECT_EQ(CountLadRecords(file), 1);
  ASSERT_TRUE(AppendLadRecord(file, line, error));
  EXPECT_EQ(CountLadRecords(file), 2);
  // The header is written only when the file is new; the second append adds just its line.
  EXPECT_EQ(lumetra8::test::ReadBytes(file), LadHeader() + line + line);

  // A file of only a header line counts 0, never below.
  lumetra8::test::WriteBytes(file, "Date;Time\r\n");
  // The full header is two lines, the second blank, so subtracting two from this single line would
  // give -1.
  EXPECT_EQ(CountLadRecords(file), 0);
  // A folder that is not there: an error, nothing written.
  EXPECT_FALSE(AppendLadRecord(dir.path() / "missing" / "x.lad", line, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace lumetra8::femto
