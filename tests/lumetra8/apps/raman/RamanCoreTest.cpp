// The Raman window's arithmetic without widgets: the laser wavelength rule, the shift range, the y
// ranges, the laser-line measurement (numpy as the oracle), the label heights and the file names.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "SharedSource/PixelMath.h"
#include "SpectrumTestSupport.h"
#include "lumetra8/SharedSource/TempDir.h"
#include "apps/raman/RamanMath.h"
#include "spectrum/ChartFrame.h"

namespace lumetra8::raman {
namespace {

using lumetra8::test::Gaussian;
using lumetra8::test::MakeRecord;

// One table drives both rules: LaserWavelengthOr must return the value exactly where
// LaserWavelengthAccepted takes it, and the fallback elsewhere. The fallback 785 is none of the
// table's values, so a value passed through by mistake shows. The NaN row can use EXPECT_EQ
// because its expected result is 785, not NaN.
TEST(RamanLaser, OnlyWavelengthsFrom150To3000AreTaken) {
  const struct {
    double value;
    bool taken;
  } cases[] = {{149.99, false}, {150.0, true},         {532.0, true}, {3000.0, true},  {3000.01, false},
               {0.0, false},    {std::nan(""), false}, {1e9, false},  {-532.0, false}, {INFINITY, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(LaserWavelengthAccepted(c.value), c.taken) << c.value;
    EXPECT_EQ(LaserWavelengthOr(c.value, 785.0), c.taken ? c.value : 785.0) << c.value;
  }
}

TEST(RamanShift, TheRangeRunsFromTheShortestToTheLongestWavelength) {
  const TRange r = ShiftRange(532, 540, 700);
  // A shift in cm-1 is 1e7 / laser - 1e7 / wavelength with both in nm: about 278.5 for 540 nm and
  // 4511.3 for 700 nm. For 500 nm it would be about -1203, which the last check expects cut to 0.
  EXPECT_NEAR(r.Min, 1e7 / 532 - 1e7 / 540, 1e-9);
  EXPECT_NEAR(r.Max, 1e7 / 532 - 1e7 / 700, 1e-9);
  // Below the laser line a pixel has no shift.
  EXPECT_EQ(ShiftRange(532, 500, 700).Min, 0);
}

TEST(RamanYRange, DefaultsWidenedByTheDataAndTheLogarithmicAxis) {
  EXPECT_EQ(DefaultYRow(0), (TRange{-200, 70000}));
  EXPECT_EQ(DefaultYRow(1), (TRange{-200, 70000}));
  EXPECT_EQ(DefaultYRow(2), (TRange{-0.2, 5}));
  EXPECT_EQ(DefaultYRow(7), (TRange{0, 0}));
  EXPECT_EQ(DataYRange(0, false, TRange{-10, 1000}), (TRange{-200, 70000}));
  // Data only ever widens the default row: -10 to 1000 above lies inside it and changes nothing,
  // while here both ends move out to the data.
  EXPECT_EQ(DataYRange(0, false, TRange{-500, 90000}), (TRange{-500, 90000}));
  EXPECT_EQ(DataYRange(0, false, std::nullopt), (TRange{-200, 70000}));
  // On the logarithmic axis the data is not followed: the range starts at 0 and the maximum stays
  // 70000 although the data reaches 90000.
  EXPECT_EQ(DataYRange(1, true, TRange{-500, 90000}), (TRange{0, 70000}));
}

TEST(RamanYRange, AutoScaleKeepsTheDataInsideAndAnEmptyChartKeepsItsRange) {
  // The landed rule: 20 % headroom whatever the signs.
  EXPECT_EQ(AutoScaleYRange(TRange{100, 1000}, false), (TRange{80, 1200}));
  // Each end moves outward by 20 % of its own magnitude, so the direction depends on the sign:
  // -100 goes down to -120 and -10 goes up to -8. A plain factor of 0.8 and 1.2 would cut off
  // negative data.
  EXPECT_EQ(AutoScaleYRange(TRange{-100, -10}, false), (TRange{-120, -8}));
  EXPECT_EQ(AutoScaleYRange(TRange{5, 1000}, true), (TRange{0, 1200}));
  // Without data there is no range at all, which leaves the caller's present one in place.
  EXPECT_FALSE(AutoScaleYRange(std::nullopt, false));
}

// A band of 0 or 2 pixels gets resolution 1, and 3 to 41 pixels get the ceiling of 100. Beyond
// that the resolution falls as the band grows, so that the product stays near 4100: 50 * 82 and
// 100 * 41.
TEST(RamanCalibration, ResolutionByPixelsInTheBand) {
  const struct {
    int pixels, resolution;
  } cases[] = {{0, 1}, {2, 1}, {3, 100}, {20, 100}, {41, 100}, {50, 82}, {100, 41}, {4096, 1}};
  for (const auto& c : cases) EXPECT_EQ(CalibrationResolution(600, 600 + c.pixels), c.resolution) << c.pixels;
}

// A record with one Gaussian line at the Raman shift `shift` of a laser at `trueLaser`.
PlugSpectrumType LineRecord(double trueLaser, double shift, double sigmaNm = 0.8) {
  // The line is placed by the true laser, which may differ from the reference laser a test hands
  // to MeasureLaserLine; that difference is what gets measured.
  const double line = WavelengthOfRamanShift(trueLaser, shift);
  return MakeRecord(2048, 0, 2047, [&](double w) { return 100 + Gaussian(w, line, sigmaNm, 20000); });
}

// The answer is the reference laser plus the line's displacement in nm, not the true laser. The
// line lies near 553.820 nm instead of 553.603, so 532.00 becomes about 532.217 rather than
// 532.20; the tolerance of 0.005 tells the two apart.
TEST(RamanCalibration, TheMeasuredLaserMatchesNumpysAnswer) {
  const test::TempDir dir;
  // A failed measurement turns into 0, which fails the comparison below instead of throwing.
  const double measured = MeasureLaserLine(LineRecord(532.20, 733.515), 532.00).value_or(0);
  const auto expected = test::RunPython(
      "line = 1 / (1 / 532.20 - 733.515e-7)\n"
      "ref = 1 / (1 / 532.00 - 733.515e-7)\n"
      "np.array([532.00 + line - ref]).astype('<f8').tofile(sys.argv[2])",
      {0.0}, dir.path());
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_NEAR(measured, expected[0], 0.005);
}

TEST(RamanCalibration, ALineAtTheReferenceShiftGivesTheLaserItself) {
  for (double laser : {532.0, 785.0})
    EXPECT_NEAR(MeasureLaserLine(LineRecord(laser, 733.515), laser).value_or(0), laser, 0.005);
}

TEST(RamanCalibration, NothingIsMeasuredOutsideTheSpectrumOrWithoutScans) {
  // 600 cm-1 of a 1090 nm laser lies beyond the last pixel.
  EXPECT_FALSE(MeasureLaserLine(LineRecord(532, 733.515), 1090));
  PlugSpectrumType empty = LineRecord(532, 733.515);
  // The count and the scans are cleared together so that the record stays consistent.
  empty.ScanCount = 0;
  empty.Scans.clear();
  EXPECT_FALSE(MeasureLaserLine(empty, 532));
  // A flat spectrum has no line.
  EXPECT_FALSE(MeasureLaserLine(MakeRecord(2048, 0, 2047, [](double) { return 0.0; }), 532));
}

// The height is leftMax - frac(20 * x / bottomMax) * (leftMax - leftMin) / 3, which staggers
// neighbouring labels. With a negative x the fraction is negative too, so the label rises above
// the top: 300 + 0.5 * 100 = 350.
TEST(RamanLabels, PeakLabelHeights) {
  const struct {
    double x, bottomMax, leftMin, leftMax, height;
  } cases[] = {
      {0, 2000, 0, 300, 300},       // frac 0: the top
      {50, 2000, 0, 300, 250},      // 20 * 50 / 2000 = 0.5: half of a third lower
      {125, 2000, -300, 300, 250},  // frac 0.25 of a third of 600
      {1000, 2000, 0, 300, 300},    // 10: frac 0
      {1050, 2000, 0, 300, 250},    // 10.5
      {-50, 2000, 0, 300, 350},     // frac -0.5 keeps its sign
  };
  for (const auto& c : cases)
    EXPECT_NEAR(PeakLabelHeight(c.x, c.bottomMax, c.leftMin, c.leftMax), c.height, 1e-9) << c.x;
}

TEST(RamanLabels, FwhmLabelsStack18PixelsPerEarlierLabel) {
  TAxisMapping m;
  m.YMin = 0;
  m.YMax = 1000;
  m.PlotHeightPx = 500;  // 2 units per pixel
  EXPECT_DOUBLE_EQ(LabelAboveAnchorY(m, 400, 0), 400);
  // One earlier label lifts the text by 18 px * 2 units = 36 units, so three give 400 + 108 = 508.
  EXPECT_DOUBLE_EQ(LabelAboveAnchorY(m, 400, 1), 436);
  EXPECT_DOUBLE_EQ(LabelAboveAnchorY(m, 400, 3), 508);
  TFrameMarker f;
  f.Height = TLabelHeight::AboveAnchor;
  f.AnchorY = 100;
  f.StackIndex = 2;
  EXPECT_DOUBLE_EQ(MarkerLabelY(m, f, -1), 172);
  f.Height = TLabelHeight::Default;
  // Only AboveAnchor uses the anchor and the stack index; Default returns the height passed in.
  EXPECT_DOUBLE_EQ(MarkerLabelY(m, f, -1), -1);
}

TEST(RamanFiles, ExtensionsFiltersAndDrops) {
  EXPECT_EQ(RamanExtension(0), ".Rmn8");
  EXPECT_EQ(RamanExtension(1), ".Rmd8");
  for (int mode : {0, 1}) {
    const std::string filter = RamanFilter(mode);
    const std::string ext = RamanExtension(mode);
    std::string upper = ext;
    // The cast matters because toupper is undefined for a negative char.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(filter.find("*" + ext), std::string::npos);
    EXPECT_NE(filter.find("*" + upper), std::string::npos);
  }
  // The extension is compared without regard to case and must belong to the mode. The last row has
  // the right letters but no dot, so it has no extension.
  const struct {
    const char* file;
    int mode;
    bool taken;
  } drops[] = {{"/d/a.Rmn8", 0, true}, {"/d/a.RMN8", 0, true},  {"/d/a.rmn8", 0, true},  {"/d/a.Rmd8", 0, false},
               {"/d/a.Rmd8", 1, true}, {"/d/a.Rmn8", 1, false}, {"/d/a.Raw8", 0, false}, {"/d/Rmn8", 0, false}};
  for (const auto& d : drops) EXPECT_EQ(DropTakesRamanFile(d.file, d.mode), d.taken) << d.file << " " << d.mode;
}

TEST(RamanFiles, FilesLeftOutAreCounted) {
  // Reaching the limit exactly leaves nothing out, and the empty text means there is nothing to
  // report.
  EXPECT_EQ(FilesLeftOutText(30, 30), "");
  EXPECT_EQ(FilesLeftOutText(31, 30), "Only the first 30 files were read; 1 file was left out.");
  EXPECT_EQ(FilesLeftOutText(15, 10), "Only the first 10 files were read; 5 files were left out.");
}

}  // namespace
}  // namespace lumetra8::raman
