// The reflectance model, the fit quality and both fits against numpy and SciPy; the calculation
// thread's hand-over.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <condition_variable>
#include <vector>

#include "TempFolder.h"
#include "ThinTestSupport.h"
#include "apps/thinfilm/ThinCalc.h"
#include "apps/thinfilm/ThinFit.h"

namespace {

using namespace thintest;

// One pixel at 600 nm: coating 1.46, substrate 3.88 - 0.02i.
thinvaluestype OnePixel(double lambda) {
  // Only pixel 0 gets a wavelength, so callers evaluate the pixel range 0..0. The material tables
  // are constant, which makes the result independent of how a wavelength is rounded to a table
  // entry.
  thinvaluestype r;
  r.wavelength[0] = lambda;
  Constant(r.coat_n, r.coat_k, 1.46f, 0);
  Constant(r.subst_n, r.subst_k, 3.88f, 0.02f);
  return r;
}

TEST(ThinModel, BareAndCoatedSubstrate) {
  const thinvaluestype r = OnePixel(600);
  TPixelArray out{};
  // With thickness 0 this is the plain Fresnel reflectance in percent: (2.88² + 0.02²) / (4.88² +
  // 0.02²) = 8.2948 / 23.8148 = 34.8304 %.
  FilmReflectance(r, 0, 0, 0, r.subst_n, r.subst_k, out);
  EXPECT_NEAR(out[0], 34.8304, 5e-5);
  // A quarter wave in the coating is 600 / (4 * 1.46) = 102.7 nm, so 100 nm lies close to the
  // reflectance minimum, far below the bare substrate.
  FilmReflectance(r, 0, 0, 100, r.subst_n, r.subst_k, out);
  EXPECT_NEAR(out[0], 8.5176, 5e-5);
}

TEST(ThinModel, AbsorbingFilmsAgreeWithComplexAmplitudes) {
  struct TCase {
    double lambda;
    float nf, kf, ns, ks;
    double d;
  };
  // The cases span weak and strong absorption, a film from 1 nm to 15,000 nm, wavelengths close to
  // both ends of the tables, and in the last one a coating of the same material as the substrate.
  const std::vector<TCase> cases = {{450, 2.1f, 0.3f, 3.9f, 0.05f, 37.5}, {700, 1.7f, 0.01f, 1.5f, 0, 812.25},
                                    {300, 4.5f, 2.2f, 1.2f, 3.1f, 5.5},   {999, 1.33f, 0, 3.57f, 5e-4f, 15000},
                                    {151, 2.5f, 1.5f, 0.2f, 3.5f, 1.0},   {820, 3.0f, 0.8f, 3.0f, 0.8f, 120}};
  support::TempFolder dir("thin-model");
  // The rows are written with 17 significant digits, enough to carry a double through text
  // unchanged. The float indices are widened to double first, so the reference calculation sees
  // the same value the model used and not the rounded decimal.
  std::ofstream in(dir / "rows.txt");
  in << std::setprecision(17);
  std::vector<double> ours;
  for (const TCase& c : cases) {
    thinvaluestype r = OnePixel(c.lambda);
    Constant(r.coat_n, r.coat_k, c.nf, c.kf);
    Constant(r.subst_n, r.subst_k, c.ns, c.ks);
    TPixelArray out{};
    FilmReflectance(r, 0, 0, c.d, r.subst_n, r.subst_k, out);
    ours.push_back(out[0]);
    in << c.lambda << ' ' << double(c.nf) << ' ' << double(c.kf) << ' ' << double(c.ns) << ' ' << double(c.ks) << ' '
       << c.d << '\n';
  }
  // Closing flushes the rows to disk, which must happen before the reference calculation opens the
  // file.
  in.close();
  const std::vector<double> expected = Oracle("model", dir / "rows.txt");
  ASSERT_EQ(expected.size(), cases.size());
  // The tolerance is relative, so strong and weak reflections are held to the same number of
  // digits.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_NEAR(ours[i], expected[i], 1e-12 * expected[i]) << i;
}

TEST(ThinModel, EqualMaterialsAndZeroThicknessShowTheSubstrate) {
  thinvaluestype r = OnePixel(640);
  // With equal indices the inner boundary reflects nothing, and the film looks like more substrate
  // whatever its thickness.
  Constant(r.coat_n, r.coat_k, 3.88f, 0.02f);
  TPixelArray bare{}, out{};
  FilmReflectance(r, 0, 0, 0, r.subst_n, r.subst_k, bare);
  for (double d : {1.0, 77.7, 5000.0}) {
    FilmReflectance(r, 0, 0, d, r.subst_n, r.subst_k, out);
    EXPECT_NEAR(out[0], bare[0], 1e-12 * bare[0]) << d;
  }
  // With d = 0 the coating does not matter.
  for (float nf : {1.2f, 2.4f}) {
    // The coating absorbs here, but a path of length zero absorbs nothing, so even k = 0.5 must
    // leave the bare value.
    Constant(r.coat_n, r.coat_k, nf, 0.5f);
    FilmReflectance(r, 0, 0, 0, r.subst_n, r.subst_k, out);
    EXPECT_NEAR(out[0], bare[0], 1e-12 * bare[0]) << nf;
  }
}

TEST(ThinModel, WavelengthsWithoutTableKeepTheOldValue) {
  // The wavelength is rounded to a whole nanometre before the lookup: 1099.5 becomes 1100 and
  // 149.4 becomes 149, and neither is computed.
  for (double lambda : {1100.0, 1099.5, 149.4, 40.0}) {
    thinvaluestype r = OnePixel(lambda);
    TPixelArray out{};
    // The mark 42 shows that such a pixel is left untouched and not set to zero. Callers therefore
    // see whatever was in the array before.
    out[0] = 42;
    FilmReflectance(r, 0, 0, 100, r.subst_n, r.subst_k, out);
    EXPECT_EQ(out[0], 42) << lambda;
  }
  // 1099.4 rounds to 1099, the last entry that is still computed, so the limit is checked from
  // both sides.
  thinvaluestype r = OnePixel(1099.4);
  TPixelArray out{};
  FilmReflectance(r, 0, 0, 100, r.subst_n, r.subst_k, out);
  EXPECT_GT(out[0], 0);
}

TEST(ThinModel, AThicknessScanAgreesWithSingleThicknesses) {
  thinvaluestype r;
  LinearAxis(r, 300, 1.7, 400);
  DefaultMaterials(r);
  // The absorption makes each step change the amplitude as well as the phase, so an error in
  // either would show.
  for (int nm = kFirstTableNm; nm <= kLastTableNm; ++nm) At(r.coat_k, nm) = 0.01f;  // a damped film too
  const TFilmModel model = PrepareFilm(r, 0, 399, r.subst_n, r.subst_k);
  // The scan starts at 5 nm and goes on by 3 nm, so its hundred curves reach 302 nm.
  TFilmScan scan(model, 5, 3);
  TPixelArray scanned{}, single{};
  for (int i = 0; i < 100; ++i) {
    // The thickness has to be read before Next, which writes the curve for the current thickness
    // and then moves on.
    const long double d = scan.Thickness();
    scan.Next(scanned);
    EvaluateFilm(model, d, single);
    // Every step is compared and the step number printed, so an error building up from one
    // thickness to the next is seen where it begins to matter.
    for (int p = 0; p < 400; ++p) ASSERT_NEAR(scanned[size_t(p)], single[size_t(p)], 1e-13 * single[size_t(p)]) << i;
  }
}

TEST(ThinModel, ReferenceClearsPixelsWithoutTable) {
  thinvaluestype r;
  LinearAxis(r, 140, 5, 10);  // 140 .. 185 nm
  Constant(r.coat_n, r.coat_k, 1.46f, 0);
  Constant(r.ref_n, r.ref_k, 3.88f, 0.02f);
  // The array is filled with 7 beforehand to prove that pixels without a table value are set to 0
  // here, whereas FilmReflectance leaves them as they are.
  r.zero_refl.fill(7);
  r.startfitpix = 0, r.stopfitpix = 9;
  ReferenceReflectance(r);
  EXPECT_EQ(r.zero_refl[0], 0);
  EXPECT_EQ(r.zero_refl[1], 0);  // 145 nm
  // Pixel 2 is at 150 nm, the first table entry. The materials are constant, so the bare
  // reflectance equals the value worked out at 600 nm.
  EXPECT_NEAR(r.zero_refl[2], 34.8304, 0.5);
}

TEST(ThinModel, MeanCoatingIndex) {
  thinvaluestype r;
  LinearAxis(r, 100, 1, 1200);
  // The index is the wavelength divided by 100, so a mean can be read back directly as a mean
  // wavelength.
  for (int nm = kFirstTableNm; nm <= kLastTableNm; ++nm) At(r.coat_n, nm) = float(nm) / 100;
  // A range of one pixel has no width to average over. Pixel 300 is at 400 nm, yet the result is
  // 6.0 and not 4.0: the index at 600 nm is taken in its place.
  r.startfitpix = r.stopfitpix = 300;
  MeanCoatingIndex(r);
  EXPECT_FLOAT_EQ(r.mean_n, 6.0f);          // the coating at 600 nm
  r.startfitpix = 400, r.stopfitpix = 402;  // 500..502 nm
  MeanCoatingIndex(r);
  EXPECT_FLOAT_EQ(r.mean_n, 5.01f);
  r.startfitpix = 0, r.stopfitpix = 1199;  // 100..1299 nm clamps to 150..1100
  MeanCoatingIndex(r);
  // The mean of 150..1100 nm is 625 nm, so the index is 6.25. Without the clamp, the range
  // 100..1299 nm would reach outside the tables.
  EXPECT_NEAR(r.mean_n, 6.25f, 1e-3);
}

// ---- Fit quality ---------------------------------------------------------------------------------

TEST(ThinFitQuality, Table) {
  struct TCase {
    const char* name;
    std::vector<double> model, meas, zero;
    std::optional<double> expected;
  };
  // Each pixel adds ((model - meas) / zero)², and the sum is divided by the pixel count less one.
  // First case: (1/50)² + (2/40)² + 0 = 0.0029, halved, root 0.038. In the second the reference of
  // 1e-5 is too small to divide by, so its pixel adds nothing but is still counted. One pixel
  // would divide by zero and gives no value.
  const std::vector<TCase> cases = {
      {"three pixels", {10, 20, 30}, {11, 18, 30}, {50, 40, 25}, std::sqrt((0.0004 + 0.0025 + 0) / 2)},
      {"skipped pixel stays in the divisor",
       {10, 20, 30},
       {11, 99, 33},
       {50, 1e-5, 30},
       std::sqrt((0.0004 + 0.01) / 2)},
      {"one pixel", {10}, {12}, {50}, std::nullopt},
  };
  for (const TCase& c : cases) {
    thinvaluestype r;
    // The range starts at pixel 5 so that a calculation beginning at index 0 would read the wrong
    // pixels and fail.
    r.startfitpix = 5;
    r.stopfitpix = uint16_t(5 + c.model.size() - 1);
    for (size_t i = 0; i < c.model.size(); ++i) {
      r.model_refl[5 + i] = c.model[i];
      r.meas_refl[5 + i] = c.meas[i];
      r.zero_refl[5 + i] = c.zero[i];
    }
    const std::optional<double> q = FitQuality(r);
    // The presence of a value is settled first, because the comparison below dereferences both
    // optionals.
    ASSERT_EQ(q.has_value(), c.expected.has_value()) << c.name;
    if (q) {
      EXPECT_NEAR(*q, *c.expected, 1e-15) << c.name;
    }
  }
}

TEST(ThinFitQuality, SignOfZeroIsNegative) {
  // The result has the size of the first argument and the sign of the second, with a second
  // argument of zero counted as negative. std::copysign would treat a positive zero as positive.
  EXPECT_EQ(SignOf(3, 0), -3);
  EXPECT_EQ(SignOf(-3, 1), 3);
  EXPECT_EQ(SignOf(3, -1), -3);
}

// ---- Match Spectrum --------------------------------------------------------------------------------

// The default SiO2 on the default Si over 420..880 nm, with meas_refl and the SciPy thickness from numpy.
struct TMatchCase {
  thinvaluestype r;
  double scipy = 0;
};

// The spectrum is computed outside the program from the same material tables, so a fit that finds
// d again is checked against an independent model and not against its own.
TMatchCase SyntheticSilica(double d) {
  TMatchCase c;
  thinvaluestype& r = c.r;
  LinearAxis(r, 400, 0.5, 1024);  // 400 .. 911.5 nm
  DefaultMaterials(r);
  r.startfitpix = 40, r.stopfitpix = 960;  // 420 .. 880 nm
  support::TempFolder dir("thin-match");
  std::ofstream in(dir / "match.txt");
  in << std::setprecision(17) << d << ' ' << r.startfitpix << ' ' << r.stopfitpix << '\n';
  for (int p = 0; p < 1024; ++p) {
    // std::nearbyint rounds halves to even in the default rounding mode, so 400.5 nm uses the
    // entry for 400 and 401.5 nm the one for 402. With an axis in half-nanometre steps this
    // concerns every second pixel.
    const int nm = int(std::nearbyint(r.wavelength[size_t(p)]));
    in << r.wavelength[size_t(p)] << ' ' << At(r.coat_n, nm) << ' ' << At(r.coat_k, nm) << ' ' << At(r.subst_n, nm)
       << ' ' << At(r.subst_k, nm) << ' ' << At(r.ref_n, nm) << ' ' << At(r.ref_k, nm) << '\n';
  }
  in.close();
  const std::vector<double> out = Oracle("match", dir / "match.txt");
  EXPECT_EQ(out.size(), 1025u);
  // A fatal assertion cannot be used in a function that returns a value, so a short answer is
  // reported and left early, before the loop would read past its end.
  if (out.size() != 1025u) return c;
  c.scipy = out[0];
  // The first number is the thickness SciPy found, the following 1024 are the reflectances, hence
  // the offset of one.
  for (int p = 0; p < 1024; ++p) r.meas_refl[size_t(p)] = out[size_t(p) + 1];
  // The reference has to be computed before a fit runs, because the fit quality divides by it.
  ReferenceReflectance(r);
  MeanCoatingIndex(r);
  return c;
}

TEST(ThinMatch, FindsTheThicknessNumpySynthesised) {
  TMatchCase c = SyntheticSilica(123.4);
  thinvaluestype& r = c.r;
  // Ten different values make the shift visible: after the run, entry 1 must hold the former entry
  // 2, and so on. Entries are counted from 1.
  for (int i = 1; i <= 10; ++i) r.fit_history[size_t(i)] = 0.01 * i;
  TThinFit fit;
  TSearchChange change;
  ASSERT_TRUE(fit.Run(r, change));
  EXPECT_NEAR(r.thickness, 123.4, 0.005);
  EXPECT_NEAR(r.thickness, c.scipy, 1e-3);
  EXPECT_LT(r.fitquality, 1e-4);
  // The search works in two stages. The best whole step is 123 nm, and a refinement from there
  // leads to 123.4.
  EXPECT_EQ(fit.BestThickness(), 123);
  // The default search runs from 5 to 500 nm in steps of 1 with both ends included, which makes
  // 496 thicknesses.
  EXPECT_EQ(fit.Scanned().size(), 496u);
  EXPECT_TRUE(fit.MatchDone());
  EXPECT_TRUE(fit.Messages().empty());
  // The history moves on by one, oldest first, and ends in this fit's quality.
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(r.fit_history[size_t(i)], 0.01 * (i + 1)) << i;
  EXPECT_NEAR(r.fit_history[10], r.fitquality, 1e-7);
}

TEST(ThinMatch, EqualQualitiesTakeTheLargerThickness) {
  // A coating index of 1 makes the film invisible: every thickness fits equally.
  thinvaluestype r;
  LinearAxis(r, 500, 1, 100);
  Constant(r.coat_n, r.coat_k, 1, 0);
  Constant(r.subst_n, r.subst_k, 3.9f, 0.02f);
  r.ref_n = r.subst_n, r.ref_k = r.subst_k;
  r.startfitpix = 0, r.stopfitpix = 99;
  ReferenceReflectance(r);
  // The measured curve equals the bare reference, which is what an invisible film of any thickness
  // gives.
  r.meas_refl = r.zero_refl;
  // The search range is set together with the limits, as the search runs over the former and the
  // latter bound it.
  r.search_start = r.starttickness = 10;
  r.search_stop = r.stoptickness = 30;
  TThinFit fit;
  TSearchChange change;
  ASSERT_TRUE(fit.Run(r, change));
  // The last of equal candidates wins, so the comparison in the scan must accept equality. A
  // strict one would return 10.
  EXPECT_EQ(fit.BestThickness(), 30);
}

TEST(ThinMatch, NarrowsWhenStableAndWidensWhenNot) {
  TMatchCase c = SyntheticSilica(123.4);
  thinvaluestype window = c.r;
  // WideSearch fills the history with alternating 1 and 0, which keeps the spread high until real
  // fit qualities have replaced the values.
  WideSearch(window);
  TThinFit fit;
  // Two records stand for the two sides of the program: one belongs to the window, the other to
  // the calculation thread, and only the history and the search range are carried between them.
  thinvaluestype thread = window;
  TSearchChange change = TSearchChange::None;
  int runs = 0;
  // The ten 1-0 values leave the history one by one; once the last 1 is gone the spread drops.
  for (; runs < 12 && change != TSearchChange::Narrow; ++runs) {
    // The history goes to the thread before the run and comes back after it, so every run adds one
    // quality to the same list.
    thread.fit_history = window.fit_history;
    ASSERT_TRUE(fit.Run(thread, change));
    window.fit_history = thread.fit_history;
    // A 1 of the widened history is still among the last ten values. (The first run widens once
    // more: the spread before it was 0.)
    if (runs < 8) {
      EXPECT_GE(thread.spread, 1.0) << runs;
      EXPECT_EQ(change, runs == 0 ? TSearchChange::Wide : TSearchChange::None) << runs;
    }
  }
  ASSERT_EQ(change, TSearchChange::Narrow);
  // The filled history is 1, 0, 1, 0 and so on, with its last 1 at entry 9. Each run drops the
  // oldest entry, so that 1 is gone after nine runs.
  EXPECT_EQ(runs, 9);
  NarrowSearch(window, thread.thickness);
  // The thickness of 123.4 rounds to 123, and 20 steps of 1 nm to each side give 103..143.
  EXPECT_EQ(window.search_start, 103);
  EXPECT_EQ(window.search_stop, 143);
  // The narrowed grid covers 2 * 20 + 1 thicknesses.
  thread.search_start = window.search_start, thread.search_stop = window.search_stop;
  ASSERT_TRUE(fit.Run(thread, change));
  EXPECT_EQ(fit.Scanned().size(), 41u);
  // A result far off raises the spread above the bound: back to the full range.
  thread.meas_refl.fill(1);
  thread.search_start = window.search_start, thread.search_stop = window.search_stop;
  ASSERT_TRUE(fit.Run(thread, change));
  EXPECT_EQ(change, TSearchChange::Wide);
  WideSearch(window);
  // Widening restores the full limits and also writes the alternating history again, so the next
  // narrowing needs another series of stable runs.
  EXPECT_EQ(window.search_start, 5);
  EXPECT_EQ(window.search_stop, 500);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(window.fit_history[size_t(i)], i % 2);
}

TEST(ThinMatch, NarrowingStaysWithinTheLimits) {
  thinvaluestype w;
  // The half width counts steps, not nanometres: 20 steps of 2 nm reach 40 nm to each side.
  w.starttickness = 5, w.stoptickness = 500, w.narrowseach_width = 20, w.thickness_step = 2;
  NarrowSearch(w, 30.5f);  // 30.5 rounds to 30; 30 - 40 < 5
  EXPECT_EQ(w.search_start, 5);
  EXPECT_EQ(w.search_stop, 70);
  // 480.5 rounds to the even 480. The lower end is 440, and the upper end would be 520 but is cut
  // to the limit of 500.
  NarrowSearch(w, 480.5f);
  EXPECT_EQ(w.search_start, 440);
  EXPECT_EQ(w.search_stop, 500);
}

TEST(ThinMatch, RefusedSettingsGiveOneMessageAndNoResult) {
  struct TCase {
    const char* name;
    int start, stop, searchStart, searchStop;
    uint16_t firstPixel, lastPixel;
    const char* message;
  };
  // A range of one pixel is refused because the fit quality has no value there, and a search that
  // starts at 20000 is already at the end of the grid.
  const std::vector<TCase> cases = {
      {"negative lower limit", -5, 500, -5, 500, 40, 960, kBadLimitsMessage},
      {"equal limits", 100, 100, 100, 100, 40, 960, kBadLimitsMessage},
      {"reversed limits", 500, 5, 500, 5, 40, 960, kBadLimitsMessage},
      {"one-pixel range", 5, 500, 5, 500, 40, 40, kShortRangeMessage},
      {"at the grid limit", 20000, 30000, 20000, 30000, 40, 960, kMatchLimitMessage},
  };
  // The spectrum is synthesised once and copied for each case, so only the settings named in the
  // table differ from a record that fits well.
  TMatchCase base = SyntheticSilica(123.4);
  for (const TCase& c : cases) {
    thinvaluestype r = base.r;
    // The mark 77 shows that a refused run leaves the former thickness in the record.
    r.thickness = 77;
    r.starttickness = c.start, r.stoptickness = c.stop, r.search_start = c.searchStart, r.search_stop = c.searchStop;
    r.startfitpix = c.firstPixel, r.stopfitpix = c.lastPixel;
    TThinFit fit;
    TSearchChange change;
    EXPECT_FALSE(fit.Run(r, change)) << c.name;
    ASSERT_EQ(fit.Messages().size(), 1u) << c.name;
    EXPECT_EQ(fit.Messages()[0], c.message) << c.name;
    EXPECT_EQ(r.thickness, 77) << c.name;
  }
}

TEST(ThinMatch, StepZeroScansInStepsOfOne) {
  TMatchCase c = SyntheticSilica(123.4);
  // A step of 0 would keep a scan at its first thickness for ever, so it counts as 1: 100..150
  // gives 51 thicknesses.
  c.r.thickness_step = 0;
  c.r.search_start = c.r.starttickness = 100, c.r.search_stop = c.r.stoptickness = 150;
  TThinFit fit;
  TSearchChange change;
  ASSERT_TRUE(fit.Run(c.r, change));
  EXPECT_EQ(fit.Scanned().size(), 51u);
  EXPECT_NEAR(c.r.thickness, 123.4, 0.005);
}

TEST(ThinMatch, ReachingTheGridLimitStopsWithItsMessage) {
  TMatchCase c = SyntheticSilica(123.4);
  // The limits themselves are accepted here, unlike a start at 20000, so the stop happens in the
  // middle of the scan.
  c.r.search_start = c.r.starttickness = 19990, c.r.search_stop = c.r.stoptickness = 20010;
  TThinFit fit;
  TSearchChange change;
  EXPECT_FALSE(fit.Run(c.r, change));
  // The thicknesses 19990 to 19999 are evaluated before the scan reaches 20000. They stay readable
  // although the run as a whole fails.
  EXPECT_EQ(fit.Scanned().size(), 10u);
  ASSERT_EQ(fit.Messages().size(), 1u);
  EXPECT_EQ(fit.Messages()[0], kMatchLimitMessage);
}

// ---- FFT Model -------------------------------------------------------------------------------------

thinvaluestype ThickFilm(double d, int pixels = 1024) {
  thinvaluestype r;
  // The step depends on the number of pixels, so the axis ends at 1000 nm for any count. With 6
  // pixels it is 120 nm.
  LinearAxis(r, 400, 600.0 / (pixels - 1), pixels);
  Constant(r.coat_n, r.coat_k, 1.46f, 0);
  Constant(r.subst_n, r.subst_k, 3.88f, 0.02f);
  r.ref_n = r.subst_n, r.ref_k = r.subst_k;
  r.startfitpix = 0, r.stopfitpix = uint16_t(pixels - 1);
  // Model 1 selects the FFT Model in Run. The other records here that use Match Spectrum have
  // model 0.
  r.model = 1;
  r.starttickness = 500, r.stoptickness = 5000;
  // The measurement comes from the program's own film model without noise, so these tests check
  // the way back from a curve to its thickness and not the optics.
  FilmReflectance(r, 0, pixels - 1, d, r.subst_n, r.subst_k, r.meas_refl);
  ReferenceReflectance(r);
  MeanCoatingIndex(r);
  return r;
}

TEST(ThinFft, FindsTheThicknessAndAgreesWithSciPy) {
  thinvaluestype r = ThickFilm(2000);
  // Run works on the measured curve inside the record, so a copy is needed to check that it has
  // been put back afterwards.
  const TPixelArray measured = r.meas_refl;
  TThinFit fit;
  TSearchChange change;
  ASSERT_TRUE(fit.Run(r, change));
  EXPECT_NEAR(r.thickness, 2000, 2.0);
  EXPECT_FALSE(fit.MatchDone());
  EXPECT_EQ(fit.Fft().phases, kPhaseCount);
  // The measured curve is absolute again afterwards.
  for (int p = 0; p < 1024; ++p) EXPECT_NEAR(r.meas_refl[size_t(p)], measured[size_t(p)], 1e-9);

  const TFftDetails& f = fit.Fft();
  support::TempFolder dir("thin-fft");
  // The intermediate values of the run are handed to SciPy: four start parameters, N, the points,
  // and then the periodogram with its length in front. Reader and writer must keep to this order.
  std::ofstream in(dir / "fft.txt");
  in << std::setprecision(17);
  for (int i = 1; i <= 4; ++i) in << f.start[size_t(i)] << ' ';
  in << '\n' << f.N << '\n';
  // N is the index of the last point and not their number, so N + 1 points are written.
  for (size_t i = 0; i <= f.N; ++i) in << f.x[i] << ' ' << f.y[i] << '\n';
  in << f.periodogram.px.size() << '\n';
  for (size_t i = 0; i < f.periodogram.px.size(); ++i) in << f.periodogram.px[i] << ' ' << f.periodogram.py[i] << '\n';
  in.close();
  const std::vector<double> out = Oracle("fft", dir / "fft.txt");
  ASSERT_EQ(out.size(), 2u);
  // The first answer is SciPy's value for the fourth fit parameter, compared relative to its size.
  // The second is a deviation and has to be practically zero.
  EXPECT_NEAR(f.fitted[4], out[0], 1e-4 * std::fabs(out[0]));
  EXPECT_LT(out[1], 1e-9);
}

TEST(ThinFft, FourPointsGiveNoResult) {
  thinvaluestype r = ThickFilm(2000, 6);  // points 0..4 inside: four inside pixels at most
  r.thickness = 77;
  TThinFit fit;
  TSearchChange change;
  EXPECT_FALSE(fit.Run(r, change));
  EXPECT_EQ(r.thickness, 77);
  // The run did reach the point selection and stopped there, as the kept number of points shows.
  EXPECT_LT(fit.Fft().N, 5u);
}

TEST(ThinFft, RefusedLimits) {
  // The three pairs are equal limits, a negative lower limit, and limits in the right order that
  // lie only 1 nm apart.
  for (auto [lo, hi] : {std::pair{500, 500}, std::pair{-1, 500}, std::pair{4999, 5000}}) {
    thinvaluestype r = ThickFilm(2000);
    r.starttickness = lo, r.stoptickness = hi;
    r.thickness = 77;
    TThinFit fit;
    TSearchChange change;
    EXPECT_FALSE(fit.Run(r, change)) << lo << ".." << hi;
    ASSERT_EQ(fit.Messages().size(), 1u) << lo << ".." << hi;
    EXPECT_EQ(fit.Messages()[0], kBadLimitsMessage);
    EXPECT_EQ(r.thickness, 77);
  }
}

TEST(ThinFft, NonFiniteDataFailsAndKeepsTheResult) {
  thinvaluestype r = ThickFilm(2000);
  // Pixel 500 is in the middle of the fit range, so the value cannot be passed over at an edge.
  r.meas_refl[500] = std::numeric_limits<double>::quiet_NaN();
  r.thickness = 77;
  r.fitquality = 0.5f;
  TThinFit fit;
  TSearchChange change;
  EXPECT_FALSE(fit.Run(r, change));
  EXPECT_EQ(r.thickness, 77);
  EXPECT_EQ(r.fitquality, 0.5f);
}

// The default SiO2 of thickness d (0: the bare reference) on the default Si over 400..1000 nm, as
// measured against a reference 40,000 counts above the dark with seeded Gaussian noise of `noise`
// counts on every pixel: the relative reflectance plus noise / 40,000.
thinvaluestype NoisyFilm(double d, double noise, uint32_t seed) {
  thinvaluestype r;
  LinearAxis(r, 400, 600.0 / 1023, 1024);
  DefaultMaterials(r);
  r.startfitpix = 0, r.stopfitpix = 1023;
  r.model = 1;
  // The reference is needed before the noise is added, because the noise is scaled by it at every
  // pixel.
  ReferenceReflectance(r);
  MeanCoatingIndex(r);
  FilmReflectance(r, 0, 1023, d, r.subst_n, r.subst_k, r.meas_refl);
  // A fixed seed repeats the same noise in every run of one build, so a failure can be reproduced
  // with the counts and the seed in its trace.
  std::mt19937 random(seed);
  // A normal distribution needs a deviation above zero. For a noise of 0 it is given 1, and no
  // number is drawn from it.
  std::normal_distribution<double> counts(0, noise > 0 ? noise : 1);
  // 30 counts over 40,000 are 0.075 % of the reference, so at a reflectance of 35 % the deviation
  // is about 0.026 percentage points.
  for (int p = 0; p < 1024; ++p)
    r.meas_refl[size_t(p)] += noise > 0 ? r.zero_refl[size_t(p)] * counts(random) / 40000 : 0;
  return r;
}

// The strongest periodicity of noise is no film: the bare reference with a little noise gives no
// thickness and says why, while a 305 nm film under the same noise is found as without it (the FFT
// model reads so thin a film, one fringe and a half, a few nanometres thick).
TEST(ThinFft, NoiseAloneGivesNoThickness) {
  // One fit object serves all runs below, so each run has to clear the messages of the one before,
  // or the exact comparison of the list would fail.
  TThinFit fit;
  TSearchChange change;
  thinvaluestype clean = NoisyFilm(305, 0, 0);
  ASSERT_TRUE(fit.Run(clean, change));
  EXPECT_NEAR(clean.thickness, 305, 305 * 0.03);
  for (const double noise : {3.0, 30.0}) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << noise << " counts of noise, seed " << seed);
      thinvaluestype bare = NoisyFilm(0, noise, seed);
      bare.thickness = 77;
      bare.fitquality = 0.5f;
      EXPECT_FALSE(fit.Run(bare, change)) << bare.thickness;
      EXPECT_EQ(bare.thickness, 77);
      EXPECT_EQ(bare.fitquality, 0.5f);
      EXPECT_EQ(fit.Messages(), std::vector<std::string>{kNoiseOnlyMessage});
      // The false-alarm value tells how easily noise alone would produce such a peak. It is above
      // the limit for the bare reference and vanishingly small for the film, so the limit lies far
      // from both.
      EXPECT_GT(fit.Fft().periodogram.falseAlarm, kFalseAlarmLimit);

      thinvaluestype film = NoisyFilm(305, noise, seed);
      ASSERT_TRUE(fit.Run(film, change)) << ::testing::PrintToString(fit.Messages());
      // The noisy film is compared with the clean result and not with 305 nm, since the model's
      // own offset for such a thin film would hide the effect of the noise.
      EXPECT_NEAR(film.thickness, clean.thickness, 0.5);
      EXPECT_LT(fit.Fft().periodogram.falseAlarm, 1e-100);
    }
  }
}

// ---- Spectra that give no thickness -----------------------------------------------------------------

// None of these is a result in either model: no thickness is written and the reason is given.
TEST(ThinNoResult, SpectraWithoutAThicknessSayWhyInBothModels) {
  const auto aboveTheTables = [] {
    // A spectrometer from 1,150 nm: no material value anywhere in the fit range.
    thinvaluestype r;
    LinearAxis(r, 1150, 1, 500);
    DefaultMaterials(r);
    r.startfitpix = 0, r.stopfitpix = 499;
    // The limits are valid, so the run is not refused for them and gets as far as the material
    // check.
    r.starttickness = r.search_start = 5, r.stoptickness = r.search_stop = 500;
    ReferenceReflectance(r);
    MeanCoatingIndex(r);
    r.meas_refl.fill(30);
    return r;
  };
  const auto film = [] { return ThickFilm(2000); };
  // The record is taken by value, so the caller's film keeps its finite data and can be used for
  // other cases.
  const auto nan = [](thinvaluestype r) {
    r.meas_refl[500] = std::numeric_limits<double>::quiet_NaN();
    return r;
  };
  struct TCase {
    const char* name;
    thinvaluestype r;
    uint8_t model;
    const char* message;
  };
  thinvaluestype bare = film();
  // Measurement and reference are equal, so their ratio is constant and has no fringes to analyse.
  // The zeros below are constant too and end with the same message.
  bare.meas_refl = bare.zero_refl;  // the bare reference measured: relative reflectance 100 % throughout
  thinvaluestype zeros = film();
  zeros.meas_refl.fill(0);
  const std::vector<TCase> cases = {
      {"no material value, Match Spectrum", aboveTheTables(), 0, kNoMaterialMessage},
      {"no material value, FFT Model", aboveTheTables(), 1, kNoMaterialMessage},
      {"flat spectrum, FFT Model", bare, 1, kFlatMessage},
      {"all zero, FFT Model", zeros, 1, kFlatMessage},
      {"a NaN pixel, Match Spectrum", nan(SyntheticSilica(123.4).r), 0, kNotANumberMessage},
      {"a NaN pixel, FFT Model", nan(film()), 1, kNotANumberMessage},
      {"four points, FFT Model", ThickFilm(2000, 6), 1, kFewPointsMessage},
  };
  // Each case is copied because the model, the marks and the run itself all change the record.
  for (TCase c : cases) {
    c.r.model = c.model;
    c.r.thickness = 77;
    c.r.fitquality = 0.5f;
    TThinFit fit;
    // The value begins as Wide so that None afterwards proves that a failed run sets it and does
    // not leave an old request standing.
    TSearchChange change = TSearchChange::Wide;
    EXPECT_FALSE(fit.Run(c.r, change)) << c.name << ": " << c.r.thickness;
    EXPECT_EQ(c.r.thickness, 77) << c.name;
    EXPECT_EQ(c.r.fitquality, 0.5f) << c.name;
    EXPECT_EQ(change, TSearchChange::None) << c.name;
    EXPECT_EQ(fit.Messages(), std::vector<std::string>{c.message}) << c.name;
  }
}

// The thread delivers such a run as one without a result, with its message.
TEST(ThinNoResult, TheThreadDeliversNoResultWithTheReason) {
  // These are declared before the calculation object and so destroyed after it. Its callback uses
  // them and may still run while the object shuts down.
  std::mutex m;
  std::condition_variable cv;
  bool notified = false;
  TThinCalc calc([&] {
    std::lock_guard lock(m);
    notified = true;
    cv.notify_all();
  });
  thinvaluestype r = ThickFilm(2000);
  r.meas_refl = r.zero_refl;
  ASSERT_TRUE(calc.LoadRecord(r, "Sim", "S1"));
  {
    std::unique_lock lock(m);
    // The predicate covers a run that ends before the wait begins, when the notification alone
    // would be missed. The time limit turns a hang into a failure.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return notified; }));
  }
  const std::optional<TThinResult> result = calc.TakeResult();
  // A run without a thickness still delivers a result object, so the receiver learns the reason
  // and does not wait on.
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->HasResult);
  EXPECT_EQ(result->Messages, std::vector<std::string>{kFlatMessage});
  calc.Finish();
}

// ---- Calculation thread ---------------------------------------------------------------------------

TEST(ThinCalc, HandsOverOnlyWhileIdleAndDeliversToTheMailbox) {
  std::mutex m;
  std::condition_variable cv;
  // A counter and not a flag, because the test waits for two runs in turn and has to tell the
  // second notification from the first.
  int notified = 0;
  TThinCalc calc([&] {
    std::lock_guard lock(m);
    ++notified;
    cv.notify_all();
  });
  TMatchCase c = SyntheticSilica(123.4);
  WideSearch(c.r);
  ASSERT_TRUE(calc.LoadRecord(c.r, "Sim 1", "1234567890"));
  // The second hand-over comes while the first is still pending. It is refused and not queued.
  EXPECT_FALSE(calc.LoadRecord(c.r, "Sim 1", "1234567890"));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return notified == 1; }));
  }
  // The thread stays busy after it has notified, until Finish is called. This keeps the next
  // record out while the result is being used.
  EXPECT_TRUE(calc.Busy());
  std::optional<TThinResult> result = calc.TakeResult();
  ASSERT_TRUE(result);
  // Taking a result empties the mailbox, so the same one cannot be handled twice.
  EXPECT_FALSE(calc.TakeResult());
  EXPECT_TRUE(result->HasResult);
  EXPECT_NEAR(result->Record->thickness, 123.4, 0.005);
  // The whole scan from 5 to 500 nm travels with the result, so the receiver can use the curve
  // without touching the thread's own data.
  EXPECT_EQ(result->Scanned.size(), 496u);
  EXPECT_EQ(result->DeviceName, "Sim 1");
  calc.Finish();
  EXPECT_FALSE(calc.Busy());
  // A failing run keeps the thread's result of the run before.
  c.r.startfitpix = c.r.stopfitpix;
  ASSERT_TRUE(calc.LoadRecord(c.r, "Sim 1", "1234567890"));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return notified == 2; }));
  }
  // A failed run is delivered like a successful one, but without the result mark. Its record still
  // carries the thickness of the first run.
  result = calc.TakeResult();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->HasResult);
  EXPECT_EQ(result->Messages.size(), 1u);
  EXPECT_NEAR(result->Record->thickness, 123.4, 0.005);
  calc.Finish();
}

TEST(ThinCalc, CloseDuringAFitEndsPromptly) {
  TMatchCase c = SyntheticSilica(123.4);
  // The range 0..19999 stays just below the grid limit and gives 20,000 thicknesses over 921
  // pixels, long enough for the destructor to meet a fit in progress.
  c.r.search_start = c.r.starttickness = 0, c.r.search_stop = c.r.stoptickness = 19999;
  auto calc = std::make_unique<TThinCalc>([] {});
  ASSERT_TRUE(calc->LoadRecord(c.r, "Sim", "1"));
  const auto begin = std::chrono::steady_clock::now();
  // Destroying the object has to interrupt the scan and join the thread. The time limit is
  // generous, as it only has to tell an early end from a hang.
  calc.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

// A spectrum every 5 ms while the "window" thread takes results, narrows, widens and changes the
// settings of its own record: run under ThreadSanitizer, every shared byte goes through the hand-over.
TEST(ThinCalc, SpectraEveryFiveMillisecondsWhileTheWindowChangesItsRecord) {
  TMatchCase c = SyntheticSilica(123.4);
  thinvaluestype window = c.r;
  // The short range of 51 thicknesses keeps each fit brief, so many hand-overs fit into the 600
  // ms.
  window.search_start = window.starttickness = 100, window.search_stop = window.stoptickness = 150;
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  TThinCalc calc([&] {
    std::lock_guard lock(m);
    ready = true;
    cv.notify_all();
  });
  int delivered = 0, handed = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    // A refusal is normal here: while a fit runs or its result is still out, the spectrum is
    // simply dropped.
    if (calc.LoadRecord(window, "Sim", "1")) ++handed;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool take = false;
    {
      // The flag is read and cleared under the lock, but the result is taken after it is released.
      // The callback needs the same lock, so holding it during calls into the calculation could
      // block both sides.
      std::lock_guard lock(m);
      take = ready;
      ready = false;
    }
    if (take) {
      std::optional<TThinResult> result = calc.TakeResult();
      if (result) {
        ++delivered;
        // By the loop count the window narrows, widens or leaves its range, so all three changes
        // meet a running hand-over.
        if (i % 3 == 0) NarrowSearch(window, result->Record->thickness);
        if (i % 3 == 1) WideSearch(window);
        // This replaces the alternating history that WideSearch may just have written. The
        // thread's list is what the next run has to continue.
        window.fit_history = result->Record->fit_history;
        // Finish comes after the last use of the record. Without it the thread would stay busy and
        // every later hand-over would be refused.
        calc.Finish();
      }
    }
    // The step switches between 1 and 2 while the thread may be in a fit, which is harmless as
    // long as the thread works on its own copy of the record.
    window.thickness_step = uint16_t(1 + i % 2);
    window.model = 0;
  }
  // The thread is stopped before the counts are compared, so no further run can end in between.
  calc.Stop();
  EXPECT_GT(handed, 0);
  EXPECT_GE(handed, delivered);
  // A new record is accepted only after the former result was finished, so at most the last one
  // handed over can be missing from the delivered ones.
  EXPECT_LE(handed - delivered, 1);
}

}  // namespace
