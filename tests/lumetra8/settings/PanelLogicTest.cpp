// What the device panels compute without their widgets: panel order from the captions' tops, status
// text and hint from a device snapshot, the bar's top value, countdown, status lines and Set All.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "settings/PanelLogic.h"

namespace lumetra8::test {
namespace {

TEST(PanelOrder, SortsByTopAndStripsDev) {
  struct Case {
    const char* name;
    std::vector<TPanelTop> panels;
    std::vector<std::string> serials;
  };
  // Tops may be negative, so -30 sorts before 0. The prefix is removed wherever it occurs and in
  // any case: DEVxdevY becomes xY. Equal tops need a stable sort, which keeps P before Q.
  const Case cases[] = {
      {"already ordered", {{0, "devA"}, {100, "devB"}, {200, "devC"}}, {"A", "B", "C"}},
      {"B dragged above A", {{0, "devA"}, {-30, "devB"}, {200, "devC"}}, {"B", "A", "C"}},
      {"any case, every dev", {{50, "DEVxdevY"}, {10, "Dev1"}}, {"1", "xY"}},
      {"equal tops keep their order", {{10, "devP"}, {10, "devQ"}, {5, "devR"}}, {"R", "P", "Q"}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PanelSerialsByTop(c.panels), c.serials);
  }
  // Names are cut to 255 characters.
  EXPECT_EQ(PanelSerialsByTop({{0, "dev" + std::string(300, 'x')}})[0].size(), 255u);
}

TEST(StatusText, DarkCodesAndTheirHints) {
  struct Case {
    int32_t code;
    const char* text;
    const char* hint;
  };
  // A code without an entry, such as 7, gives empty text and an empty hint.
  const Case cases[] = {
      {0, "<FONT color=\"clgreen\"> DARK_OK</FONT>", "No Errors"},
      {1, "<FONT color=\"clred\"> SAVE_DARK!</FONT>", "Dark is not up to date"},
      {2, "<FONT color=\"clred\"> DYNAMIC_DARK!</FONT>", "Dynamic Dark is switched off"},
      {3, "<FONT color=\"clblue\"> SAVE_DARK!</FONT>", "Dark may not be up to date, e.g. Integration time has changed"},
      {4, "<FONT color=\"clblue\"> WARNING_4</FONT>", "Reference may not be up to date"},
      {7, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TSpectrometerSnapshot s;
    s.DarkChecked = true;
    s.DarkCode = c.code;
    const TStatusText status = SpectrometerStatusText(s);
    EXPECT_EQ(status.Html, std::string(c.text) + "<BR>");
    // A hint that is present but empty differs from no hint at all: the first replaces the old
    // hint with nothing, the second leaves it alone.
    ASSERT_TRUE(status.Hint.has_value());
    EXPECT_EQ(*status.Hint, c.hint);
  }
  // Without the dark check the hint is left alone.
  EXPECT_FALSE(SpectrometerStatusText(TSpectrometerSnapshot{}).Hint.has_value());
}

TEST(StatusText, PartsInOrder) {
  TSpectrometerSnapshot s;
  s.Saturated = true;
  s.ScanMode = -5;
  s.DstrTotal = 8;
  // 3 of 8 gives the 37.5% expected below.
  s.DstrUsed = 3;
  s.DstrOverflow = true;
  s.CustomReflectance = true;
  s.ShowScanCounter = true;
  s.ScanCounter = 12;
  s.ShowTemperature = true;
  // Lies exactly between two one-decimal values, and the expected text rounds it to -5.2, the even
  // digit.
  s.DetectorTemperature = -5.25f;
  s.CoolingSetPoint = -10;
  // The literal is split after the degree sign's bytes because C is a hex digit and would
  // otherwise be read as part of the escape.
  EXPECT_EQ(SpectrometerStatusText(s).Html,
            "<FONT color=\"clred\">Saturated</FONT>DSTR buffer: 37.5% <FONT color=\"clred\">Overflow</FONT> CR<BR>"
            "Measurements: 12<BR>Detector Temp [\xC2\xB0"
            "C]:  -5.2 (-10.0)<BR>");
  // An empty buffer reads 0; other modes show no buffer.
  s.DstrTotal = 0;
  s.DstrOverflow = false;
  s.Saturated = s.CustomReflectance = s.ShowScanCounter = s.ShowTemperature = false;
  // DstrUsed is still 3, so a total of 0 must be handled before dividing to get 0.0%.
  EXPECT_EQ(SpectrometerStatusText(s).Html, "DSTR buffer: 0.0% <BR>");
  s.ScanMode = -2;
  EXPECT_EQ(SpectrometerStatusText(s).Html, "<BR>");
  // The simulated device: saturation, CR and the counter only.
  s.ScanMode = -5;
  // Temperature and dark check are switched on, and the buffer mode and overflow set, so that
  // their absence from the simulated text is a real result.
  s.Saturated = s.CustomReflectance = s.ShowScanCounter = s.ShowTemperature = s.DarkChecked = true;
  s.DstrOverflow = true;
  s.ScanCounter = 3;
  EXPECT_EQ(SimulatedStatusText(s).Html, "<FONT color=\"clred\">Saturated</FONT> CR<BR>Measurements: 3<BR>");
  EXPECT_FALSE(SimulatedStatusText(s).Hint.has_value());
}

// The expected counts fit one line, plus one for the second flag, plus one for the third flag if
// the last argument is true. All three flags with false therefore give 2, not 3.
TEST(StatusText, LineCount) {
  EXPECT_EQ(StatusLineCount(IndicatorFlags::Make(true, false, false), true), 1);
  EXPECT_EQ(StatusLineCount(IndicatorFlags::Make(true, true, false), true), 2);
  EXPECT_EQ(StatusLineCount(IndicatorFlags::Make(true, true, true), false), 2);
  EXPECT_EQ(StatusLineCount(IndicatorFlags::Make(false, true, true), true), 3);
  EXPECT_EQ(StatusLineCount(IndicatorFlags::Make(false, false, true), true), 2);
}

TEST(ProgressBar, TopValueIsRoundedAndHeldInRange) {
  EXPECT_EQ(BarTopValue(999.4), 999);
  EXPECT_EQ(BarTopValue(999.5), 1000);
  EXPECT_EQ(BarTopValue(0), 0);
  EXPECT_EQ(BarTopValue(-5), 0);
  // Zero divided by zero is NaN, which fails ordinary range comparisons and so needs its own way
  // to 0.
  EXPECT_EQ(BarTopValue(0.0 / 0.0), 0);
  // 65000 averages x 60 s x 65000 scans does not wrap.
  EXPECT_EQ(BarTopValue(65000.0 * 60000.0 * 65000.0), INT_MAX);
}

TEST(Countdown, Texts) {
  // Milliseconds are cut to whole seconds, so 2500 reads 2, and anything under 1000 gets the
  // less-than form, escaped for HTML. If either flag is false, dashes replace the time.
  EXPECT_EQ(CountdownText(true, true, 999), "Time to next switch: &lt;1 Seconds");
  EXPECT_EQ(CountdownText(true, true, 2500), "Time to next switch: 2 Seconds");
  EXPECT_EQ(CountdownText(true, true, 1000), "Time to next switch: 1 Seconds");
  EXPECT_EQ(CountdownText(false, true, 2500), "Time to next switch: ---");
  EXPECT_EQ(CountdownText(true, false, 2500), "Time to next switch: ---");
}

TEST(SetAll, ReachesOnlyDevicesWithTheValue) {
  // Runs over raw kind numbers, so a kind above 9 is tested only if this bound is raised.
  for (int kind = 0; kind <= 9; ++kind) {
    SCOPED_TRACE(kind);
    const bool scope = kind == 0 || kind == 1 || kind == 8;
    EXPECT_EQ(SetAllReaches(static_cast<DeviceKind>(kind), TSetAllValue::IntegrationTime), scope);
    EXPECT_EQ(SetAllReaches(static_cast<DeviceKind>(kind), TSetAllValue::Averages), scope);
    // Kind 1 is the exception: it takes integration time and averages but not the StoreToRam
    // scans.
    EXPECT_EQ(SetAllReaches(static_cast<DeviceKind>(kind), TSetAllValue::StoreToRamScans), kind == 0 || kind == 8);
  }
}

TEST(InfoLines, Texts) {
  // The input is in milliseconds and the unit follows its size: 0.5 reads as 500.0 microseconds,
  // 20 stays in milliseconds and 2500 reads as 2.500 seconds. The link target names the value to
  // edit.
  EXPECT_EQ(IntegrationTimeLine(0.5f), "Integration Time  [\xC2\xB5s]: <a href=\"editint\">500.0</a>");
  EXPECT_EQ(IntegrationTimeLine(20), "Integration Time  [ms]: <a href=\"editint\">20.000</a>");
  EXPECT_EQ(IntegrationTimeLine(2500), "Integration Time [sec]: <a href=\"editint\">2.500</a>");
  EXPECT_EQ(AveragingLine(7), "Averaging: <a href=\"editAverages\">7</a>");
  EXPECT_EQ(StoreToRamLine(9), "StoreToRam Scans: <a href=\"editStoreToRam\">9</a>");
}

}  // namespace
}  // namespace lumetra8::test
