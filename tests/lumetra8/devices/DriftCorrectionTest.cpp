// Drift correction on spectrum records: the ratio the drift source sees between its reference and its
// current scan scales the target's dark-corrected signal inside the overlap of both wavelength ranges.
#include <gtest/gtest.h>

#include <random>

#include "devices/MeasDataProcesser.h"
#include "SharedSource/PixelMath.h"

namespace lumetra8::test {
namespace {

// The tables run from pixel 0 to `last` whatever `first` is, so `w0` is the wavelength of pixel 0,
// not of the start pixel. The flat scan, dark and reference let expected values be worked out by
// hand.
PlugSpectrumType Record(int first, int last, double w0, double step, double scan, double dark, double reference) {
  PlugSpectrumType r;
  r.MeasConfig.m_StartPixel = static_cast<uint16_t>(first);
  r.MeasConfig.m_StopPixel = static_cast<uint16_t>(last);
  const size_t n = static_cast<size_t>(last) + 1;
  r.PixelCount = static_cast<uint32_t>(n);
  r.Wavelength.resize(n);
  for (size_t p = 0; p < n; ++p) r.Wavelength[p] = w0 + step * static_cast<double>(p);
  r.Dark.assign(n, dark);
  r.Reference.assign(n, reference);
  r.ScanCount = 1;
  r.Scans.assign(1, std::vector<double>(n, scan));
  return r;
}

// `target` is taken by value, so the caller's record stays as it was and only the corrected first
// scan comes back.
std::vector<double> Corrected(const PlugSpectrumType& source, PlugSpectrumType target) {
  TDriftCorrection correction;
  correction.Init(source);
  correction.Apply(target);
  return target.Scans[0];
}

// Lamp at 100 counts over a dark of 10 when the reference was taken.
constexpr double kSourceDark = 10;
constexpr double kSourceReference = 100;

TEST(DriftCorrection, AnUnchangedLampKeepsEveryValue) {
  const PlugSpectrumType source = Record(0, 400, 400, 1, kSourceReference, kSourceDark, kSourceReference);
  // With the source's scan equal to its reference the ratio is 90/90, so 20 + 480 * 1 gives
  // exactly 500 and the test can compare without a tolerance.
  PlugSpectrumType target = Record(0, 400, 400, 1, 500, 20, 0);
  TDriftCorrection correction;
  correction.Init(source);
  correction.Apply(target);
  EXPECT_EQ(target.Scans[0], std::vector<double>(401, 500));
  // The mark is set although no value changed: it tells that the correction ran, not that it
  // altered the scan.
  EXPECT_EQ(target.Spare1, 1);
}

TEST(DriftCorrection, ALampTenPercentDimmerRaisesTheSignalByAFactorOfOneOverPointNine) {
  // The source's signal is 81 now against 90 at reference time, so the factor is 90/81. The
  // target's 480 over its dark becomes 533.33, and the scan 553.33.
  const PlugSpectrumType source = Record(0, 400, 400, 1, kSourceDark + 0.9 * 90, kSourceDark, kSourceReference);
  const std::vector<double> scan = Corrected(source, Record(0, 400, 400, 1, 500, 20, 0));
  // The overlap's end pixels lie on its edges and keep their values.
  EXPECT_EQ(scan[0], 500);
  EXPECT_EQ(scan[400], 500);
  for (int p = 1; p < 400; ++p) ASSERT_NEAR(scan[p], 20 + 480 / 0.9, 1e-3) << p;
}

TEST(DriftCorrection, OnlyTheOverlapOfBothRangesIsCorrected) {
  // Signal 45 against 90 doubles the target's signal: 120 over a dark of 20 becomes 20 + 100 * 2 =
  // 220.
  const PlugSpectrumType source = Record(0, 400, 500, 1, kSourceDark + 0.5 * 90, kSourceDark, kSourceReference);
  // 300-700 nm against the source's 500-900 nm: corrected above 500 nm only.
  PlugSpectrumType target = Record(0, 400, 300, 1, 120, 20, 0);
  const std::vector<double> scan = Corrected(source, target);
  // Pixel 200 lies at exactly 500 nm, the lower edge of the overlap, and is still left out; pixel
  // 400 at 700 nm is the upper edge.
  for (int p = 0; p <= 200; ++p) ASSERT_EQ(scan[p], 120) << p;
  for (int p = 201; p < 400; ++p) ASSERT_NEAR(scan[p], 220, 1e-3) << p;
  EXPECT_EQ(scan[400], 120);

  // Wholly below the source: untouched and not marked.
  PlugSpectrumType below = Record(0, 100, 300, 1, 120, 20, 0);
  TDriftCorrection correction;
  correction.Init(source);
  correction.Apply(below);
  EXPECT_EQ(below.Scans[0], std::vector<double>(101, 120));
  EXPECT_EQ(below.Spare1, 0);
}

TEST(DriftCorrection, SignalsOfAtMostAThousandthOfACountAreKept) {
  struct Case {
    const char* name;
    double sourceScan, sourceReference, targetScan;
    bool corrected;
  };
  // Each of the first three rows puts just one of the three signals at 0.0005 over its dark, so
  // each threshold is tested alone. The last row has them all above and gives 20 + 480 * 90/45 =
  // 980.
  const Case cases[] = {
      {"target signal", 50, kSourceReference, 20.0005, false},
      {"source signal", kSourceDark + 0.0005, kSourceReference, 500, false},
      {"source reference", 50, kSourceDark + 0.0005, 500, false},
      {"all above", 55, kSourceReference, 500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlugSpectrumType source = Record(0, 50, 400, 1, c.sourceScan, kSourceDark, c.sourceReference);
    const std::vector<double> scan = Corrected(source, Record(0, 50, 400, 1, c.targetScan, 20, 0));
    // Pixel 25 is well inside the overlap, so only the threshold can keep its value; a kept value
    // is compared exactly.
    EXPECT_EQ(scan[25] != c.targetScan, c.corrected) << scan[25];
  }
}

TEST(DriftCorrection, NothingToCorrectWithLeavesTheTargetAlone) {
  const PlugSpectrumType dimmed = Record(0, 50, 400, 1, 55, kSourceDark, kSourceReference);
  PlugSpectrumType noScan = dimmed;
  // The scan data stays in place and only the count is zero, so the count alone must disable the
  // correction.
  noScan.ScanCount = 0;
  PlugSpectrumType noTable = dimmed;
  noTable.Wavelength.clear();
  for (const PlugSpectrumType* source : {&noScan, &noTable}) {
    PlugSpectrumType target = Record(0, 50, 400, 1, 500, 20, 0);
    TDriftCorrection correction;
    correction.Init(*source);
    EXPECT_FALSE(correction.Enabled());
    correction.Apply(target);
    EXPECT_EQ(target.Scans[0], std::vector<double>(51, 500));
    EXPECT_EQ(target.Spare1, 0);
  }
  // A record corrected once is not corrected again.
  PlugSpectrumType target = Record(0, 50, 400, 1, 500, 20, 0);
  TDriftCorrection correction;
  correction.Init(dimmed);
  correction.Apply(target);
  // The first pass takes 500 to 20 + 480 * 2 = 980; a second one would give 1940.
  const std::vector<double> once = target.Scans[0];
  correction.Apply(target);
  EXPECT_EQ(target.Scans[0], once);
}

// The correction with a search of the source's table for every pixel, as the walk must give it.
void CorrectBySearch(const PlugSpectrumType& s, PlugSpectrumType& t) {
  const int first = t.MeasConfig.m_StartPixel, last = t.MeasConfig.m_StopPixel;
  const int sFirst = s.MeasConfig.m_StartPixel, sLast = s.MeasConfig.m_StopPixel;
  // Values are narrowed to float before the arithmetic because the test compares results exactly,
  // so the rounding has to match that of the walk.
  const auto f32 = [](double v) { return static_cast<float>(v); };
  const float a = f32(t.Wavelength[first]), b = f32(t.Wavelength[last]);
  const float s0 = f32(s.Wavelength[sFirst]), s1 = f32(s.Wavelength[sLast]);
  if (b < s0 || a > b) return;
  // The overlap of both ranges: a target of 300-700 nm and a source of 500-900 nm give 500 to 700.
  const float lo = std::max(a, s0), hi = std::min(b, s1);
  int status = 0;
  const float start = FindFractionalPixel(t.Wavelength, first, last, status, lo);
  if (status != 0) return;
  // Starts at the first whole pixel after the lower edge: a start of 200.0 or 200.4 both give 201.
  // It stops at the first wavelength not below `hi`, so in a table out of order later pixels are
  // not visited even if they lie lower.
  for (int p = static_cast<int>(start) + 1; p <= last && f32(t.Wavelength[p]) < hi; ++p) {
    const float h = FindFractionalPixel(s.Wavelength, sFirst, sLast, status, f32(t.Wavelength[p]));
    // Pixels already corrected keep their new values here, but the record is left unmarked.
    if (status != 0) return;
    const int l = static_cast<int>(h);
    // At the source's last pixel the neighbour is that pixel itself, so nothing past the measured
    // range is read.
    const int n = std::min(l + 1, sLast);
    const float f = h - static_cast<float>(l);
    // Linear interpolation between neighbours: for h = 12.25 it takes pixel 12 plus a quarter of
    // the step to pixel 13.
    const auto at = [&](const std::vector<double>& v) { return f32(v[l]) + f * (f32(v[n]) - f32(v[l])); };
    const float current = at(s.Scans[0]), ref = at(s.Reference), dk = at(s.Dark);
    const float v = f32(t.Scans[0][p]), d = f32(t.Dark[p]);
    // The test on `current - dk` also keeps the division below away from zero and negative
    // divisors.
    if (current - dk > 0.001f && ref - dk > 0.001f && v - d > 0.001f)
      t.Scans[0][p] = d + (v - d) * (ref - dk) / (current - dk);
  }
  // Reached even when no pixel passed the thresholds, so the mark does not depend on a changed
  // value.
  t.Spare1 = 1;
}

TEST(DriftCorrection, TheWalkGivesWhatASearchGivesOnRandomTables) {
  // The fixed seed makes a failing trial repeatable.
  std::mt19937 random(18);
  std::uniform_real_distribution<double> step(0.0, 1.5), value(0, 1000), start(300, 400);
  std::uniform_int_distribution<int> pixel(0, 100);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    auto make = [&](int first, int last, bool ordered) {
      PlugSpectrumType r = Record(first, last, 0, 0, 0, 0, 0);
      double w = start(random);
      for (auto& x : r.Wavelength) {
        // Equal neighbours now and then; a table out of order in every fifth trial.
        w += (pixel(random) < 10 ? 0.0 : step(random)) * (!ordered && pixel(random) < 5 ? -1 : 1);
        x = w;
      }
      // Dark, reference and scan are drawn independently, so signals below their dark occur too
      // and the thresholds are exercised.
      for (auto* v : {&r.Dark, &r.Reference, &r.Scans[0]})
        for (auto& x : *v) x = value(random);
      return r;
    };
    const bool ordered = trial % 5 != 0;
    // The start pixel is at most 100 and the stop pixel at least 300, so the measured range is
    // never empty.
    const PlugSpectrumType source = make(pixel(random), 300 + pixel(random), ordered);
    PlugSpectrumType expected = make(pixel(random), 300 + pixel(random), ordered);
    // Copied before the search runs, since that corrects its record in place.
    PlugSpectrumType walked = expected;
    CorrectBySearch(source, expected);
    TDriftCorrection correction;
    correction.Init(source);
    correction.Apply(walked);
    ASSERT_EQ(walked.Scans[0], expected.Scans[0]);
    EXPECT_EQ(walked.Spare1, expected.Spare1);
  }
}

}  // namespace
}  // namespace lumetra8::test
