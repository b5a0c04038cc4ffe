// The irradiance calculations headless: the parameter table, what each operation passes to the
// irradiance library and where the outputs go (checked against the library's own routines on the same
// block), the block, reentrance, the worker's hand-over, and the settings and values files.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>

#include "IrradTestSupport.h"
#include "support/WaitUntil.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/PixelMath.h"
#include "SharedSource/Windows1252.h"
#include "apps/irradiance/IrradCalc.h"
#include "apps/irradiance/IrradFiles.h"
#include "apps/irradiance/IrradSettingsFile.h"
#include "calculations/irradiance/IrradianceCalc.h"
#include "ini/IniFile.h"
#include "support/TempFolder.h"

// Every call of the library's LED routine, counted: the linker sends the calls of this executable to the
// wrapper (--wrap in CMakeLists.txt), which passes them on.
namespace {
// Atomic because one test below runs two calculations on two threads, and both may reach the
// wrapper at once. It is never reset, so a test must take the count before its own calls and check
// the difference.
std::atomic<int> g_LedCalls{0};
}  // namespace
// With the linker's --wrap, a reference to the routine goes to the __wrap_ name, and the __real_
// name leads to the library's own code. Both names carry the C++ mangled name, which encodes the
// parameter types, so a changed signature needs new names here and in the linker option. extern
// "C" keeps the compiler from mangling them a second time.
extern "C" int16_t __real__ZN8ospirrad23Color_GetLedParamFromxyEddiPdS0_S0_(double x, double y, int32_t reserved,
                                                                            double* dominant, double* complementary,
                                                                            double* purity);
extern "C" int16_t __wrap__ZN8ospirrad23Color_GetLedParamFromxyEddiPdS0_S0_(double x, double y, int32_t reserved,
                                                                            double* dominant, double* complementary,
                                                                            double* purity) {
  ++g_LedCalls;
  return __real__ZN8ospirrad23Color_GetLedParamFromxyEddiPdS0_S0_(x, y, reserved, dominant, complementary, purity);
}

namespace lumetra8::irradiance::test {
namespace {

using namespace ospirrad;
namespace fs = std::filesystem;

// Binary mode keeps \r\n and zero bytes as they are on disk, which the byte comparisons below rely
// on. A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty checks fs::exists too.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Replaces whatever the file held. The stream closes on return, so the bytes can be read back by
// the very next statement.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A record and its block, as the window fills it.
struct TPrepared {
  PlugSpectrumType Spectrum;
  // Held by pointer, so a TPrepared can be moved out of Prepare without copying the block's pixel
  // arrays. It also makes the type move-only: pass it by reference, and to a thread through
  // std::cref.
  std::unique_ptr<IrradSpectrumRecord> Block = std::make_unique<IrradSpectrumRecord>();
};

// Builds the record from e, the irradiance as a function of the wavelength, then fills the block
// the calculation reads. The tests compare against library calls on this same block, so both sides
// start from identical numbers.
TPrepared Prepare(const std::function<double(double)>& e, const TRecordShape& shape = {}) {
  TPrepared p;
  p.Spectrum = IrradianceRecord(e, shape);
  *p.Block = {};
  std::vector<double> work;
  // EXPECT and not ASSERT, since an ASSERT returns without a value and this function must return
  // one. Prepare(Flat(0)) passes here too: a spectrum without light still gives a block, and only
  // the calculations on it fail.
  EXPECT_TRUE(FillIrradianceBlockFromRecord(p.Spectrum, work, *p.Block));
  return p;
}

// Only the listed ids are in use; Using({}) leaves none, as the values file test shows with a
// header of date and time only. Ranges, distance and geometry stay at their defaults, so a test
// that needs a range sets it itself.
TIrradParameters Using(std::initializer_list<int> ids) {
  TIrradParameters table = DefaultParameters();
  for (int id : ids) table[size_t(id)].InUse = true;
  return table;
}

// Gives each row the same range, distance and geometry, so the expected library calls can use one
// set of constants. Distance 0.5 reaches the library as 50, a factor of 100, and Geometry 2.0 goes
// in unchanged.
TIrradParameters AllInUse(double from = 400, double to = 700) {
  TIrradParameters table = DefaultParameters();
  for (IrradParameter& e : table) {
    e.InUse = true;
    e.From = from;
    e.To = to;
    e.Distance = 0.5;
    e.Geometry = 2.0;
  }
  return table;
}

// The table comes in by value, so the caller's stays as it was and the computed copy is returned.
TIrradParameters Calculate(const TPrepared& p, TIrradParameters table) {
  TIrradianceCalc().CalculateAll(WindowInputs(p.Spectrum), *p.Block, table);
  return table;
}

// ---- the table --------------------------------------------------------------------------------------

TEST(IrradParameterTable, NamesAndUnitsAreTheGoldenOnesByteForByte) {
  const std::vector<TGoldenName> golden = GoldenNames();
  ASSERT_EQ(golden.size(), size_t(kIrradParameterCount));
  for (const TGoldenName& g : golden) {
    SCOPED_TRACE(g.Id);
    // A row's position must equal its id, because the code and these tests index the tables by id
    // directly.
    EXPECT_EQ(IrradParameterNames()[size_t(g.Id)].Id, g.Id);
    // Compared in Windows-1252, the encoding in which the names stand in the files: the micro sign
    // is the one byte b5 there but two bytes in UTF-8. The length limits of 30 and 10 below count
    // bytes of that encoding as well.
    EXPECT_EQ(Utf8ToWin1252(ParameterName(g.Id)), g.Name);
    EXPECT_EQ(Utf8ToWin1252(ParameterUnit(g.Id)), g.Unit);
    EXPECT_LE(g.Name.size(), 30u);
    EXPECT_LE(g.Unit.size(), 10u);
  }
  // Ids past the end and below zero give an empty text instead of reading outside the table.
  EXPECT_EQ(ParameterName(69), "");
  EXPECT_EQ(ParameterName(-1), "");
}

// ---- what each operation does -------------------------------------------------------------------------

TEST(IrradianceCalc, EdgeCasesOfTheRequests) {
  const TPrepared p = Prepare(F2());
  const TIrradianceInputs in = WindowInputs(p.Spectrum);
  const double w1 = p.Spectrum.Wavelength.front(), w2 = p.Spectrum.Wavelength.back();
  struct Case {
    const char* Name;
    std::vector<int> Ids;
    std::vector<int> Valid;     // status 1
    std::vector<int> Computed;  // status other than 0 (everything else must read 0)
  };
  // Both ends are included: range(0, 8) gives nine ids.
  const auto range = [](int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; ++i) v.push_back(i);
    return v;
  };
  // Asking for one value marks the whole group that its library call fills: 0 to 8 colour of
  // light, 9 to 23 rendering indices, 24 to 39 quality scale, 40 to 42 LED values, 62 to 68 peak.
  // The three groups from 9 to 42 bring 0 to 8 with them.
  const std::vector<Case> cases{
      {"only BigY: the whole colour of light", {4}, range(0, 8), range(0, 8)},
      {"an LED value calls the colour of light too",
       {41},
       [&] {
         auto v = range(0, 8);
         for (int i : range(40, 42)) v.push_back(i);
         return v;
       }(),
       [&] {
         auto v = range(0, 8);
         for (int i : range(40, 42)) v.push_back(i);
         return v;
       }()},
      {"a special rendering index alone makes the one call",
       {18},
       [&] {
         auto v = range(0, 8);
         for (int i : range(9, 23)) v.push_back(i);
         return v;
       }(),
       [&] {
         auto v = range(0, 8);
         for (int i : range(9, 23)) v.push_back(i);
         return v;
       }()},
      {"the quality scale makes the one call for all sixteen",
       {24},
       [&] {
         auto v = range(0, 8);
         for (int i : range(24, 39)) v.push_back(i);
         return v;
       }(),
       [&] {
         auto v = range(0, 8);
         for (int i : range(24, 39)) v.push_back(i);
         return v;
       }()},
      {"a peak value marks all seven", {66}, range(62, 68), range(62, 68)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TIrradParameters table = Using({});
    for (int id : c.Ids) table[size_t(id)].InUse = true;
    // The peak range is read from row 62 whichever peak value is in use, so it is set there even
    // though the last case asks for 66. The other cases do not use it.
    table[62].From = 400;
    table[62].To = 700;
    TIrradianceCalc().CalculateAll(in, *p.Block, table);
    for (int id = 0; id < kIrradParameterCount; ++id) {
      const bool valid = std::find(c.Valid.begin(), c.Valid.end(), id) != c.Valid.end();
      const bool computed = std::find(c.Computed.begin(), c.Computed.end(), id) != c.Computed.end();
      // Checks each id and not just the requested ones, so a call that marks values outside its
      // group fails here. In these cases both lists are equal, so the loop expects valid or not
      // computed, and the invalid status is tested by the ranges below.
      EXPECT_EQ(table[size_t(id)].Status, valid ? kValid : computed ? kInvalid : kNotComputed) << id;
    }
  }

  // The settings' default range 0..0: from the start pixel's wavelength to 0, as passed.
  TIrradParameters table = Using({51});
  TIrradianceCalc().CalcRadiometricParameters(in, *p.Block, table);
  // From 0 lies below the spectrum and is raised to its first wavelength, but To 0 is not raised.
  // The range then ends before it begins, and the value comes out invalid instead of covering the
  // whole spectrum.
  EXPECT_EQ(table[51].EffectiveFrom, w1);
  EXPECT_EQ(table[51].EffectiveTo, 0);
  EXPECT_EQ(table[51].Status, kInvalid);
  // A range wider than the spectrum is clamped to it.
  table[51].From = 100;
  table[51].To = 5000;
  TIrradianceCalc().CalcRadiometricParameters(in, *p.Block, table);
  EXPECT_EQ(table[51].EffectiveFrom, w1);
  EXPECT_EQ(table[51].EffectiveTo, w2);
  EXPECT_EQ(table[51].Status, kValid);
}

// The expected counts follow 4096 divided by the pixel span, rounded and capped at 50: a span of
// 1000 gives 4.096, so 4, and a span of 80 gives 51.2, so 50. Spans of 2 pixels or fewer take 1
// step, where the division alone would end at the cap.
TEST(IrradianceCalc, PeakStepCountsByPixelSpan) {
  const struct {
    int P1, P2, Steps;
  } cases[] = {{100, 102, 1}, {100, 100, 1}, {100, 103, 50}, {100, 140, 50},
               {0, 1000, 4},  {0, 4095, 1},  {10, 90, 50},   {0, 2048, 2}};
  for (const auto& c : cases) EXPECT_EQ(PeakStepCount(c.P1, c.P2), c.Steps) << c.P1 << ".." << c.P2;
}

// The values are compared with EXPECT_EQ, without tolerance, because both sides run the same
// routine on the same block. A difference in the last digit means that an argument was derived in
// another way.
TEST(IrradianceCalc, ValuesAreTheLibrarysOnTheSameBlock) {
  const TPrepared p = Prepare(F2());
  const TIrradianceInputs in = WindowInputs(p.Spectrum);
  const TIrradParameters t = Calculate(p, AllInUse());
  const IrradSpectrumRecord& b = *p.Block;
  // Half the diameter with micrometres turned into centimetres: 600 * 5e-5 = 0.03. The area pi *
  // 0.03 * 0.03 is then the 0.00282743 that EntranceArea must give.
  const double r = 600 * 5e-5;
  const double a = std::numbers::pi * r * r;
  const double T = 100, d = 50, g = 2, f = 400, to = 700;
  EXPECT_DOUBLE_EQ(EntranceArea(600), 0.0028274333882308137);
  EXPECT_DOUBLE_EQ(in.IntegrationTime, T);

  // The routine's nine outputs stand in the order of ids 0 to 8, so the index in o is the id.
  double o[9] = {};
  ASSERT_EQ(Color_GetColorOfLightParam(b, 0, 0, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8]), 0);
  for (int id = 0; id <= 8; ++id) EXPECT_EQ(t[size_t(id)].Value, o[id]) << id;
  // The general index goes to id 9 and the first 14 special ones to ids 10 to 23. The array has 15
  // places, but the table has rows for 14.
  double special[15] = {}, general = 0;
  ASSERT_GE(Color_GetColorRenderingIndex(b, 1, 0, special, &general), 0);
  EXPECT_EQ(t[9].Value, general);
  for (int k = 0; k < 14; ++k) EXPECT_EQ(t[size_t(10 + k)].Value, special[k]) << k;
  double led[3] = {};
  // The LED routine takes the chromaticity x and y just computed, o[0] and o[1], and not the
  // block. This is why the colour of light must have succeeded first.
  ASSERT_GE(Color_GetLedParamFromxy(o[0], o[1], 0, &led[0], &led[1], &led[2]), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(t[size_t(40 + k)].Value, led[k]);

  double v = 0;
  // The library call in the second argument runs before the body of expect, so v already holds its
  // result when the body compares it. The one v is overwritten by the next call.
  const auto expect = [&](int id, int16_t status) {
    EXPECT_GE(status, 0) << id;
    EXPECT_EQ(t[size_t(id)].Value, v) << id;
    EXPECT_EQ(t[size_t(id)].Status, kValid) << id;
  };
  // The argument order differs between routines that look alike: for 48 the time comes before the
  // area, for 50 and 56 the area comes before the time. All are doubles, so a swapped pair
  // compiles and shows only as a wrong value here.
  expect(43, Radio_CalcEmittedPower(b, f, to, d, g, &v));
  expect(44, Radio_CalcEmittedEnergy(b, f, to, T, d, g, &v));
  expect(45, Radio_GetRadiantIntensity(b, f, to, d, &v));
  expect(46, Radio_GetRadiantEnergy(b, f, to, T, d, &v));
  expect(47, Radio_IspGetEmittedPower(b, f, to, a, &v));
  expect(48, Radio_IspGetEmittedEnergy(b, f, to, T, a, &v));
  expect(49, Radio_GetReceivedPower(b, f, to, a, &v));
  expect(50, Radio_GetReceivedEnergy(b, f, to, a, T, &v));
  expect(51, Radio_GetIrradiance(b, f, to, &v));
  expect(52, Radio_GetEnergyPerCM2(b, f, to, T, &v));
  expect(53, Radio_GetPhotonFluxPerM2(b, f, to, &v));
  expect(54, Radio_GetPhotonFlux(b, f, to, a, &v));
  expect(55, Radio_GetPhotonsPerM2(b, f, to, T, &v));
  expect(56, Radio_GetPhotons(b, f, to, a, T, &v));
  // The photometric calls take the observer, 0 here, in place of a wavelength range, so From and
  // To of these rows have no effect on them.
  expect(57, Photo_GetLuminousIntensity(b, 0, d, &v));
  expect(58, Photo_CalcLuminousFlux(b, 0, d, g, &v));
  expect(59, Photo_IspGetLuminousFlux(b, 0, a, &v));
  expect(60, Photo_GetIlluminance(b, 0, &v));
  expect(61, Photo_GetReceivedLuminousFlux(b, 0, a, &v));

  // The peak over 400..700 nm: pixels 286 and 1143, so Round(4096 / 857) = 5 steps.
  int status = 0;
  // The step count depends on whole pixels, so the two wavelengths are turned into fractional
  // pixels and rounded. The span 1143 - 286 = 857 gives 4096 / 857 = 4.78, hence 5.
  const int p1 = int(std::nearbyint(FindFractionalPixel(p.Spectrum.Wavelength, 0, 2047, status, f)));
  const int p2 = int(std::nearbyint(FindFractionalPixel(p.Spectrum.Wavelength, 0, 2047, status, to)));
  ASSERT_EQ(PeakStepCount(p1, p2), 5);
  double k[7] = {};
  ASSERT_GE(Radio_GetPeak(b, f, to, 5, &k[0], &k[1], &k[2], &k[3], &k[4], &k[5], &k[6]), 0);
  // The routine returns the three values of ids 66 to 68 first and then the four of ids 62 to 65.
  // Reading its outputs in id order would mix up the rows.
  const int order[7] = {66, 67, 68, 62, 63, 64, 65};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(t[size_t(order[i])].Value, k[i]) << order[i];
}

TEST(IrradianceCalc, AFailedPeakLeavesItsOutputsAllInvalid) {
  const TPrepared p = Prepare(Flat(0));
  TIrradParameters t = Using({63});
  t[62].From = 400;
  t[62].To = 700;
  TIrradianceCalc().CalcPeakParameters(WindowInputs(p.Spectrum), *p.Block, t);
  // Filled with 1 so that an output the library leaves alone stays visible as 1. The checks at the
  // end show that the table receives whatever the failing call wrote, with only the status marking
  // the values as unusable.
  double k[7] = {1, 1, 1, 1, 1, 1, 1};
  EXPECT_LT(Radio_GetPeak(*p.Block, 400, 700, 5, &k[0], &k[1], &k[2], &k[3], &k[4], &k[5], &k[6]), 0);
  for (int id = 62; id <= 68; ++id) EXPECT_EQ(t[size_t(id)].Status, kInvalid) << id;
  EXPECT_EQ(t[66].Value, k[0]);
  EXPECT_EQ(t[62].Value, k[3]);
}

TEST(IrradianceCalc, NoLedValuesFromAFailedColourOfLight) {
  const TPrepared p = Prepare(Flat(0));  // no light: the colour of light fails
  TIrradParameters t = Using({40, 41, 42});
  // A marker that no calculation here would give: if 123 is still there afterwards, the LED rows
  // were marked invalid without their values being written.
  for (int id = 40; id <= 42; ++id) t[size_t(id)].Value = 123;
  const int callsBefore = g_LedCalls;
  TIrradianceCalc().CalcColorParameters(*p.Block, t);
  EXPECT_EQ(g_LedCalls - callsBefore, 0) << "no call made";
  for (int id = 0; id <= 8; ++id) EXPECT_EQ(t[size_t(id)].Status, kInvalid) << id;
  for (int id = 40; id <= 42; ++id) {
    EXPECT_EQ(t[size_t(id)].Status, kInvalid) << id;
    EXPECT_EQ(t[size_t(id)].Value, 123) << id;
  }
  // With light, the same table gets its LED values from one call.
  const TPrepared lit = Prepare(Planckian(3000));
  // The same table is used again, so the rows must also come back from invalid to valid. One call
  // serves all three LED values, hence a difference of 1 and not 3.
  TIrradianceCalc().CalcColorParameters(*lit.Block, t);
  EXPECT_EQ(g_LedCalls - callsBefore, 1);
  for (int id = 40; id <= 42; ++id) EXPECT_EQ(t[size_t(id)].Status, kValid) << id;
}

TEST(IrradianceCalc, TheHistoryInputsGiveTheWindowsValuesWhenDAndTAgree) {
  TRecordShape shape;
  shape.Start = 100;
  const TPrepared p = Prepare(Planckian(3000), shape);
  const TIrradParameters window = Calculate(p, AllInUse(350, 900));
  // Starts from the window's inputs and replaces the diameter, the integration time and the peak's
  // pixel limits with those of the record's configuration. Start pixel 100 makes the limits differ
  // from the full pixel range, so a mix-up of the two would show in the peak values.
  TIrradianceInputs history = WindowInputs(p.Spectrum);
  history.SampleDiameter = 600;  // from the configuration block
  history.IntegrationTime = p.Spectrum.MeasConfig.m_IntegrationTime;
  history.PeakFirst = p.Spectrum.MeasConfig.m_StartPixel;
  history.PeakLast = p.Spectrum.MeasConfig.m_StopPixel;
  TIrradParameters t = AllInUse(350, 900);
  TIrradianceCalc().CalculateAll(history, *p.Block, t);
  for (int id = 0; id < kIrradParameterCount; ++id) {
    EXPECT_EQ(t[size_t(id)].Status, window[size_t(id)].Status) << id;
    EXPECT_EQ(t[size_t(id)].Value, window[size_t(id)].Value) << id;
  }
  // Two tables that had both failed would also agree, so two rows are checked to be really
  // computed.
  EXPECT_EQ(window[51].Status, kValid);
  EXPECT_EQ(window[52].Status, kValid);
}

TEST(IrradianceCalc, TheBlockHoldsOnlyTheSpectrumsPixels) {
  TRecordShape big;
  big.Pixels = 4200;
  big.Step = 0.2;
  TPrepared p = Prepare(Flat(2), big);
  // The index in the block is the pixel number: nothing is shifted or resampled, at the start, in
  // the middle or at pixel 4095.
  for (int i : {0, 2048, 4095}) {
    EXPECT_EQ(p.Block->X[i], p.Spectrum.Wavelength[size_t(i)]) << i;
    EXPECT_DOUBLE_EQ(p.Block->Y[i], 2) << i;
  }

  // A 3648-pixel spectrum, then a 2048-pixel one into the same block: no tail of the first.
  TRecordShape first;
  first.Pixels = 3648;
  first.Step = 0.2;
  PlugSpectrumType a = IrradianceRecord(Flat(5), first);
  std::vector<double> work;
  // Leaves 5 in the block up to pixel 3647, and the work buffer at the longer size. The second
  // fill reuses both, so anything it does not clear shows up in the loop below.
  FillIrradianceBlockFromRecord(a, work, *p.Block);
  TRecordShape second;
  second.Start = 10;
  second.Stop = 2000;
  PlugSpectrumType b = IrradianceRecord(Flat(1), second);
  FillIrradianceBlockFromRecord(b, work, *p.Block);
  for (int i = 2048; i < kIrradPixels; ++i) {
    ASSERT_EQ(p.Block->X[i], 0) << i;
    ASSERT_EQ(p.Block->Y[i], 0) << i;
  }
  // Outside start..stop the value stays, the wavelength is 0.
  EXPECT_EQ(p.Block->X[5], 0);
  EXPECT_DOUBLE_EQ(p.Block->Y[5], 1);
  EXPECT_EQ(p.Block->X[2001], 0);
  EXPECT_EQ(p.Block->X[10], b.Wavelength[10]);
}

TEST(IrradianceCalc, ChromaticityOfTheSpectralLocus) {
  const auto c520 = ChromaticityOf(0, 520);
  ASSERT_TRUE(c520);
  EXPECT_NEAR(c520->x, 0.0743, 5e-4);
  EXPECT_NEAR(c520->y, 0.8338, 5e-4);
  const auto c600 = ChromaticityOf(0, 600);
  ASSERT_TRUE(c600);
  EXPECT_NEAR(c600->x, 0.6270, 5e-4);
  EXPECT_NEAR(c600->y, 0.3725, 5e-4);
  // The first argument picks the observer: 0 and 1 exist, 2 gives nothing. The wavelengths 359 and
  // 831 lie just outside the tabulated range, and the result is empty there instead of an
  // extrapolated value.
  EXPECT_TRUE(ColorMatchingTriple(1, 555));
  EXPECT_FALSE(ColorMatchingTriple(2, 555));
  EXPECT_FALSE(ColorMatchingTriple(0, 359));
  EXPECT_FALSE(ColorMatchingTriple(0, 831));
  const auto y555 = ColorMatchingTriple(0, 555);
  ASSERT_TRUE(y555);
  // Element 1 is the y function, which for the observer of 1931 peaks at 1 near 555 nm.
  EXPECT_NEAR((*y555)[1], 1.0, 1e-3);
}

TEST(IrradianceCalc, TwoInstancesOnTwoThreadsGiveTheSingleThreadValues) {
  const TPrepared f2 = Prepare(F2());
  const TPrepared planck = Prepare(Planckian(3000));
  const TIrradParameters expectF2 = Calculate(f2, AllInUse());
  const TIrradParameters expectPlanck = Calculate(planck, AllInUse());
  std::atomic<int> faults{0};
  // Each thread has its own TIrradianceCalc and its own spectrum and reuses them for five rounds,
  // so state left by a round or shared between instances would change a value. Differences are
  // counted and checked after the join. A NaN counts as a difference as well, since it is unequal
  // to itself.
  const auto run = [&](const TPrepared& p, const TIrradParameters& expected) {
    TIrradianceCalc calc;
    for (int i = 0; i < 5; ++i) {
      TIrradParameters t = AllInUse();
      calc.CalculateAll(WindowInputs(p.Spectrum), *p.Block, t);
      for (int id = 0; id < kIrradParameterCount; ++id)
        if (t[size_t(id)].Value != expected[size_t(id)].Value || t[size_t(id)].Status != expected[size_t(id)].Status)
          ++faults;
    }
  };
  // std::thread copies its arguments, and a TPrepared cannot be copied, so references are passed.
  // They stay valid because both threads are joined before the records go out of scope.
  std::thread a(run, std::cref(f2), std::cref(expectF2));
  std::thread b(run, std::cref(planck), std::cref(expectPlanck));
  a.join();
  b.join();
  EXPECT_EQ(faults.load(), 0);
}

// ---- the worker -------------------------------------------------------------------------------------

// A calculation that waits for the test to let it finish.
struct TGate {
  // Guards the three counts. They change only under it, and each change wakes all waiters, so no
  // waiting thread misses one.
  std::mutex Lock;
  std::condition_variable Changed;
  int Started = 0;
  int Released = 0;
  int Displays = 0;

  // Each calculation takes a number and waits until that many releases have been given: the second
  // one, with number 2, passes only after two calls of Release. The releases are counted, so one
  // given before the calculation begins to wait is not lost.
  void Calculation() {
    std::unique_lock l(Lock);
    const int mine = ++Started;
    Changed.notify_all();
    Changed.wait(l, [&] { return Released >= mine; });
  }
  void Display() {
    std::lock_guard l(Lock);
    ++Displays;
    Changed.notify_all();
  }
  void Release() {
    std::lock_guard l(Lock);
    ++Released;
    Changed.notify_all();
  }
  // The condition runs with Lock held, so it may read the counts directly. It returns as soon as
  // the condition holds, or false after the limit; the 20 seconds only bound a failing test and do
  // not slow a passing one.
  template <class P>
  bool WaitFor(P p, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock l(Lock);
    return Changed.wait_for(l, limit, p);
  }
};

// A record that gives no block is not computed on as zeros: every value in use is invalid (N.A.) and
// the window's worker says why; the next good record has values and no failure.
TEST(IrradCalcWorker, ARecordThatCannotBeProcessedGivesNoValuesAndTheReason) {
  PlugSpectrumType noCalibration = IrradianceRecord([](double) { return 1.0; });
  noCalibration.IrradCalIntTime = 0;
  PlugSpectrumType zeroCalibration = IrradianceRecord([](double) { return 1.0; });
  zeroCalibration.IrradianceCal.assign(zeroCalibration.IrradianceCal.size(), 0.0);
  PlugSpectrumType noScan = IrradianceRecord([](double) { return 1.0; });
  noScan.ScanCount = 0;
  struct TCase {
    const char* what;
    const PlugSpectrumType* record;
    const char* reason;
  } const cases[] = {
      {"no calibration time", &noCalibration, "has no intensity calibration"},
      {"calibration factors of 0", &zeroCalibration, "has no intensity calibration"},
      {"no scan", &noScan, "holds no scan"},
  };
  // The display step does nothing here, and NewData is not called: the calculation runs on the
  // test's own thread, so its result can be read at once.
  TIrradCalc calc([] {});
  const auto calculate = [&](const PlugSpectrumType& record) {
    // Held from placing the record to the end of the calculation, so the record, the table and the
    // failure text belong together when they are read afterwards.
    std::lock_guard guard(calc.Mutex());
    calc.SpectrumLocked() = record;
    calc.TableLocked() = AllInUse(400, 700);
    TIrradCalc::CalculateWindowValues(calc);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    calculate(*c.record);
    std::lock_guard guard(calc.Mutex());
    for (const IrradParameter& e : calc.TableLocked()) {
      // Both must hold: the status marks the row as N.A., and the NaN keeps a reader that ignores
      // the status from taking a 0 for a measured value.
      EXPECT_EQ(e.Status, kInvalid);
      EXPECT_TRUE(std::isnan(e.Value));
    }
    EXPECT_NE(calc.FailureLocked().find(c.reason), std::string::npos) << calc.FailureLocked();
  }
  calculate(IrradianceRecord([](double) { return 1.0; }));
  std::lock_guard guard(calc.Mutex());
  EXPECT_TRUE(calc.FailureLocked().empty());
  EXPECT_EQ(calc.TableLocked()[51].Status, kValid);
  EXPECT_GT(calc.TableLocked()[51].Value, 0);
}

TEST(IrradCalcWorker, ASpectrumDuringACalculationIsDroppedAndTheDisplayFreesTheNext) {
  // Declared before the worker, so it is destroyed after it: the worker's two hooks refer to the
  // gate until the worker is gone. The tests below keep the same order.
  TGate gate;
  TIrradCalc calc([&] { gate.Display(); }, [&](TIrradCalc&) { gate.Calculation(); });
  ASSERT_TRUE(calc.NewData());
  ASSERT_TRUE(gate.WaitFor([&] { return gate.Started == 1; }));
  EXPECT_FALSE(calc.NewData()) << "dropped, not queued";
  gate.Release();
  ASSERT_TRUE(gate.WaitFor([&] { return gate.Displays == 1; }));
  // A finished calculation does not free the worker; FinishDisplay does. Without that call each
  // later spectrum would be dropped, and the table could not be read before the next calculation
  // overwrites it.
  EXPECT_TRUE(calc.Busy()) << "until the display step is done";
  EXPECT_FALSE(calc.NewData());
  calc.FinishDisplay();
  EXPECT_TRUE(calc.NewData());
  ASSERT_TRUE(gate.WaitFor([&] { return gate.Started == 2; }));
  EXPECT_EQ(gate.Started, 2);
  // The second calculation is let through as well, so that none still waits at the gate when the
  // worker is destroyed.
  gate.Release();
  ASSERT_TRUE(gate.WaitFor([&] { return gate.Displays == 2; }));
}

TEST(IrradCalcWorker, HoldKeepsTheWorkerFromStarting) {
  TGate gate;
  TIrradCalc calc([&] { gate.Display(); }, [&](TIrradCalc&) { gate.Calculation(); });
  calc.SetHold(true);
  // A held worker still accepts the spectrum and keeps it: after SetHold(false) the calculation
  // starts without a second call of NewData.
  ASSERT_TRUE(calc.NewData());
  // Nothing can signal that nothing happened: a short look that a held worker starts nothing.
  EXPECT_FALSE(gate.WaitFor([&] { return gate.Started > 0; }, std::chrono::milliseconds(100)));
  calc.SetHold(false);
  ASSERT_TRUE(gate.WaitFor([&] { return gate.Started == 1; }));
  gate.Release();
  ASSERT_TRUE(gate.WaitFor([&] { return gate.Displays == 1; }));
}

TEST(IrradCalcWorker, ClosingDuringACalculationReturnsAndShowsNothing) {
  TGate gate;
  auto calc = std::make_unique<TIrradCalc>([&] { gate.Display(); }, [&](TIrradCalc&) { gate.Calculation(); });
  ASSERT_TRUE(calc->NewData());
  ASSERT_TRUE(gate.WaitFor([&] { return gate.Started == 1; }));
  // Stop returns only when the calculation has ended, and that needs the Release below, so it is
  // called from a thread of its own. On the test's thread it would wait for a release that could
  // not come.
  std::thread closer([&] { calc->Stop(); });
  // Stop waits for the running calculation, which the test lets finish once the stop is asked for.
  while (!calc->Stopped()) std::this_thread::yield();
  // Given only once Stopped() is true. Released earlier, the calculation could end and be
  // displayed before the stop, and Displays would not be 0.
  gate.Release();
  closer.join();
  EXPECT_TRUE(calc->Stopped());
  EXPECT_FALSE(calc->NewData());
  EXPECT_EQ(gate.Displays, 0);
  calc.reset();
}

TEST(IrradCalcWorker, FourProducersAndTheDisplayShareTheRecordsUnderTheLock) {
  const PlugSpectrumType f2 = IrradianceRecord(F2());
  std::atomic<int> displays{0};
  std::atomic<bool> done{false};
  TIrradCalc* self = nullptr;
  std::mutex displayLock;
  std::vector<double> shown;
  // The recording hook does what the window's display step does, from the worker's side.
  TIrradCalc calc([&] {
    // The hook runs on the worker's side while the producers write the record, so the table is
    // read under the lock, which also guards shown. FinishDisplay comes last, since it lets the
    // next calculation begin.
    std::lock_guard guard(self->Mutex());
    shown.push_back(self->TableLocked()[0].Value);
    ++displays;
    self->FinishDisplay();
  });
  // The hook needs the worker, which does not exist yet when the hook is written. The pointer must
  // be set before the first NewData, as the hook uses it without a check.
  self = &calc;
  {
    std::lock_guard guard(calc.Mutex());
    calc.TableLocked()[0].InUse = true;
    calc.TableLocked()[51].InUse = true;
    calc.TableLocked()[51].From = 400;
    calc.TableLocked()[51].To = 700;
  }
  std::vector<std::thread> producers;
  std::atomic<int> accepted{0};
  for (int k = 0; k < 4; ++k)
    producers.emplace_back([&] {
      for (int i = 0; i < 50 && !done.load(); ++i) {
        // Another producer may get in between this look and NewData, which then returns false and
        // is not counted. The record may be overwritten in between too, but each producer writes
        // the same spectrum, so the displayed values must agree. Busy rounds use up the 50 tries,
        // so only more than zero accepted is certain.
        if (calc.Busy()) {
          std::this_thread::yield();
          continue;
        }
        {
          std::lock_guard guard(calc.Mutex());
          calc.SpectrumLocked() = f2;
        }
        if (calc.NewData()) ++accepted;
        (void)calc.GetParameter(51);
      }
    });
  for (std::thread& t : producers) t.join();
  ASSERT_GT(accepted.load(), 0);
  // Every spectrum taken is calculated and displayed.
  ASSERT_TRUE(support::WaitUntil([&] { return displays.load() >= accepted.load(); }))
      << displays.load() << " displays of " << accepted.load();
  // After the stop no display hook runs any more, so shown has its final content when it is
  // compared.
  calc.Stop();
  done = true;
  std::lock_guard guard(calc.Mutex());
  for (double x : shown) EXPECT_NEAR(x, shown.front(), 1e-12);
  EXPECT_EQ(calc.TableLocked()[51].Status, kValid);
}

// ---- the settings file --------------------------------------------------------------------------------

class IrradSettingsTest : public ::testing::Test {
 protected:
  // The decimal sign is a setting of the whole process: a comma left behind by one test would
  // change the files that the following ones write.
  void TearDown() override { SetUserDecimalSeparator('.'); }
  support::TempFolder m_Dir{"irrad-settings"};
  fs::path File() const { return m_Dir / "ID_SER1.ini"; }
  // Reads the file the way the window does, while TIrradSettings is the dialog's side; the tests
  // compare the two. Each call reads again, and reading can change the folder: a damaged file is
  // moved aside. The returned message is dropped here.
  TIrradParameters WindowTable() const {
    TIrradParameters t = DefaultParameters();
    LoadParameterSettings(File(), t);
    return t;
  }
};

TEST_F(IrradSettingsTest, ANewSpectrometerShowsXAndY) {
  const TIrradParameters t = WindowTable();
  for (int id = 0; id < kIrradParameterCount; ++id) EXPECT_EQ(t[size_t(id)].InUse, id <= 1) << id;
  EXPECT_EQ(t[43].Distance, 1.0);
  EXPECT_EQ(t[43].Geometry, kDefaultGeometry);
  TIrradSettings s;
  // The two wavelengths are the defaults for the ranges: with no file, each start becomes 350 and
  // each end 900.
  s.Load(File(), 350, 900);
  EXPECT_TRUE(s.InUse[0] && s.InUse[1] && !s.InUse[2]);
  EXPECT_EQ(s.Start[43], 350);
  EXPECT_EQ(s.End[43], 900);
  EXPECT_EQ(s.PeakFrom, 350);
  EXPECT_FALSE(fs::exists(File())) << "reading creates no file";
  WriteBytes(File(), "[SmallZ]\nin use=1\n");
  EXPECT_TRUE(WindowTable()[2].InUse);
  // The file written above has no [common] section, so the channel was added by WindowTable as it
  // read. Loading thus completes an existing file but does not create a missing one.
  EXPECT_EQ(platform::ini::IniFile::Load(File()).GetString("common", "channel", ""), "0");
}

TEST_F(IrradSettingsTest, TheRulesOfTheDialog) {
  TIrradSettings s;
  s.Load(File(), 350, 900);
  // Amplitude at centroid is never offered: saved as not in use; a file that has it is read by the
  // window as it is, and the dialog clears it when saved again.
  WriteBytes(File(), "[Amplitude at Centroid]\nin use=1\n");
  EXPECT_TRUE(WindowTable()[65].InUse);
  s.Load(File(), 350, 900);
  EXPECT_FALSE(s.InUse[65]);
  s.InUse[65] = true;
  ASSERT_TRUE(s.Save(File(), 7, "SER1"));
  EXPECT_FALSE(WindowTable()[65].InUse);

  // Checking "Color Rendering Index" alone sets no special index; unchecking clears all 15.
  s.SetRenderingChecked(true);
  for (int id = 9; id <= 23; ++id) EXPECT_FALSE(s.InUse[size_t(id)]);
  // Items count from 0 inside their group: rendering item 0 is id 9 and item 9 is id 18. For the
  // quality scale the offset is 24, so item 15 is id 39.
  s.SetRenderingItem(0, true);
  s.SetRenderingItem(9, true);
  EXPECT_TRUE(s.InUse[9] && s.InUse[18]);
  s.SetRenderingChecked(false);
  for (int id = 9; id <= 23; ++id) EXPECT_FALSE(s.InUse[size_t(id)]);
  s.SetRenderingItem(3, true);
  EXPECT_FALSE(s.InUse[12]) << "the group is disabled";
  s.SetQualityChecked(true);
  s.SetQualityItem(15, true);
  EXPECT_TRUE(s.InUse[39]);

  // The range warning, for colour only.
  const struct {
    double W1, W2;
    bool Warn;
  } ranges[] = {{350, 900, false}, {400, 1000, true}, {300, 700, true}, {380, 780, false}};
  // The warning comes when the range does not cover 380 to 780 nm: 400 to 1000 starts too late,
  // 300 to 700 ends too early, and exactly 380 to 780 is enough.
  for (const auto& r : ranges) EXPECT_EQ(s.NeedsRangeWarning(r.W1, r.W2), r.Warn) << r.W1 << ".." << r.W2;
  TIrradSettings radiometric;
  radiometric.InUse[51] = true;
  EXPECT_FALSE(radiometric.NeedsRangeWarning(400, 1000));
}

TEST_F(IrradSettingsTest, TheObserverGoesIntoEveryColourSectionAndTheWindowTakesIdZeros) {
  TIrradSettings s;
  s.Load(File(), 350, 900);
  // The first two rows are switched off on purpose: the observer is read from the section of id 0,
  // so it must be written there even when that value is not in use.
  s.InUse[0] = false;
  s.InUse[1] = false;
  s.InUse[4] = true;
  s.InUse[8] = true;
  s.Observer = 1;
  ASSERT_TRUE(s.Save(File(), 1, "SER1"));
  const auto ini = platform::ini::IniFile::Load(File());
  EXPECT_EQ(ini.GetString("BigY", "observer", ""), "1");
  EXPECT_EQ(ini.GetString("ColorTemp", "observer", ""), "1");
  EXPECT_EQ(ini.GetString("SmallX", "observer", ""), "1") << "the window and the dialog read it there";
  EXPECT_EQ(ini.GetString("SmallX", "in use", ""), "0");
  EXPECT_EQ(WindowTable()[0].Observer, 1);
  TIrradSettings again;
  again.Load(File(), 350, 900);
  EXPECT_EQ(again.Observer, 1);
}

TEST_F(IrradSettingsTest, UnusedSectionsKeepTheirRanges) {
  TIrradSettings s;
  s.Load(File(), 350, 900);
  s.InUse[51] = true;
  s.Start[51] = 410;
  s.End[51] = 420;
  ASSERT_TRUE(s.Save(File(), 1, "SER1"));
  s.InUse[51] = false;
  // Changed after the value was switched off: the second save writes only "in use=0" for this
  // section, so the file keeps 410, and the user finds the old range when switching it on again.
  s.Start[51] = 500;
  ASSERT_TRUE(s.Save(File(), 1, "SER1"));
  const auto ini = platform::ini::IniFile::Load(File());
  EXPECT_EQ(ini.GetString("Irradiance", "fromnm", ""), "410");
  EXPECT_EQ(ini.GetString("Irradiance", "in use", ""), "0");
  EXPECT_EQ(ini.GetString("Irradiance", "paramname", ""), "Irradiance");
}

TEST_F(IrradSettingsTest, OnlyAbsolutePeakInUseGivesValidPeakValues) {
  TIrradSettings s;
  s.Load(File(), 350, 900);
  // Only 66 is in use, yet the range must reach row 62, where the calculation looks for it. The
  // save therefore writes it for the group and not just for the row in use.
  s.InUse[66] = true;
  s.PeakFrom = 400;
  s.PeakTo = 700;
  ASSERT_TRUE(s.Save(File(), 1, "SER1"));
  TIrradParameters t = WindowTable();
  EXPECT_EQ(t[62].From, 400);
  EXPECT_EQ(t[62].To, 700);
  const TPrepared p = Prepare(F2());
  TIrradianceCalc().CalcPeakParameters(WindowInputs(p.Spectrum), *p.Block, t);
  EXPECT_EQ(t[66].Status, kValid);
  EXPECT_GT(t[66].Value, 400);
  EXPECT_LT(t[66].Value, 700);
}

TEST_F(IrradSettingsTest, ADistanceSetForRadiantIntensitySurvivesReopening) {
  TIrradSettings s;
  s.Load(File(), 350, 900);
  s.InUse[45] = true;
  s.RadDistance = 2.5;
  s.RadGeometry = 3;
  // Illuminance needs no distance for its own library call, but the photometric distance must
  // still be kept for the next opening.
  s.InUse[60] = true;
  s.PhotDistance = 0.25;
  ASSERT_TRUE(s.Save(File(), 1, "SER1"));
  TIrradSettings again;
  again.Load(File(), 350, 900);
  EXPECT_EQ(again.RadDistance, 2.5);
  EXPECT_EQ(again.RadGeometry, 3);
  EXPECT_EQ(again.PhotDistance, 0.25);
  EXPECT_EQ(WindowTable()[45].Distance, 2.5);
}

TEST_F(IrradSettingsTest, CommaAndPointReadAlikeAndWritingUsesTheUsersSign) {
  const struct {
    const char* Text;
    // Text that is no number, and an empty one, give the default distance 1.0. The cases run under
    // both decimal signs because reading must not depend on the user's setting; only writing does.
    double Expected;
  } cases[] = {{"1,5", 1.5}, {"1.5", 1.5}, {" 2 ", 2}, {"x", 1.0}, {"", 1.0}};
  for (char sep : {'.', ','}) {
    SetUserDecimalSeparator(sep);
    for (const auto& c : cases) {
      WriteBytes(File(), std::string("[Radiant Intensity]\nin use=1\ndistance=") + c.Text + "\n");
      EXPECT_EQ(WindowTable()[45].Distance, c.Expected) << c.Text << " with " << sep;
    }
  }
  SetUserDecimalSeparator(',');
  TIrradSettings s;
  s.Load(File(), 350, 900);
  s.RadDistance = 1.25;
  ASSERT_TRUE(s.Save(File(), 1, "SER1"));
  EXPECT_EQ(platform::ini::IniFile::Load(File()).GetString("Radiant Intensity", "distance", ""), "1,25");
}

TEST_F(IrradSettingsTest, NamesInTheFileAndItsName) {
  // A slash in the serial number would name a folder, so it becomes an underscore.
  EXPECT_EQ(SettingsFileOf(m_Dir.path(), "A/B").filename(), "ID_A_B.ini");
  EXPECT_EQ(SettingsFileOf(m_Dir.path(), "1234567890").filename(), "ID_1234567890.ini");
  TIrradSettings s;
  s.Load(File(), 350, 900);
  s.InUse.fill(true);
  ASSERT_TRUE(s.Save(File(), 42, "SER1"));
  const std::string bytes = ReadBytes(File());
  for (const TGoldenName& g : GoldenNames()) {
    // This value is saved as not in use whatever the settings say, so the "in use=1" searched for
    // below cannot be found for it.
    if (g.Id == kAmplitudeAtCentroid) continue;
    // Checks the order of the keys and the line ends too, and that names and units are in
    // Windows-1252, as the golden ones are.
    EXPECT_NE(bytes.find("[" + g.Name + "]\nin use=1\nparamname=" + g.Name + "\nparamunit=" + g.Unit + "\n"),
              std::string::npos)
        << g.Id;
  }
  EXPECT_NE(bytes.find("[common]\ndevicehandle=42\ndevice=SER1\n"), std::string::npos) << bytes.substr(0, 80);
}

TEST_F(IrradSettingsTest, AnObserverOtherThanZeroOrOneReadsAsZero) {
  const struct {
    const char* Text;
    uint8_t Observer;
  } cases[] = {{"0", 0}, {"1", 1}, {"2", 0}, {"257", 0}, {"-1", 0}, {"x", 0}};
  for (const auto& c : cases) {
    WriteBytes(File(), std::string("[SmallX]\nin use=1\nobserver=") + c.Text + "\n");
    EXPECT_EQ(WindowTable()[0].Observer, c.Observer) << c.Text;
  }
}

// A damaged file (zeros after a crash, a cut-off write, garbage) is kept as ".bad" before the window
// writes into that name again; sound files, odd but readable, are read where they are.
TEST_F(IrradSettingsTest, ADamagedFileIsKeptAsideBeforeAnythingIsWritten) {
  // Mixes line ends, blanks around the equals sign, a comment and an empty line: unusual, but
  // still complete lines, so it must not count as damage.
  const std::string sound = "; made by hand\r\n[SmallZ]\r\nin use = 1\r\n\r\n[common]\nchannel=0\n";
  const struct {
    const char* What;
    std::string Bytes;
    bool Damaged;
  } cases[] = {{"zeros", std::string(4096, '\0'), true},
               {"cut-off line", "[SmallZ]\nin use=1\n[BigY]\nin us", true},
               {"cut-off section", "[SmallZ]\nin use=1\n[Big", true},
               {"binary", "[SmallZ]\nin use=1\x01\x02\n", true},
               {"sound", sound, false},
               {"sound, saved with a byte order mark", "\xEF\xBB\xBF" + sound, false},
               {"empty", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case starts in an empty folder; a ".bad" left by the case before would make the next
    // one go to ".bad.1".
    for (const auto& e : fs::directory_iterator(m_Dir.path())) fs::remove_all(e.path());
    WriteBytes(File(), c.Bytes);
    EXPECT_EQ(SettingsFileDamage(File()).empty(), !c.Damaged) << SettingsFileDamage(File());
    TIrradParameters t = DefaultParameters();
    const std::string told = LoadParameterSettings(File(), t);
    const fs::path bad = fs::path(File().string() + ".bad");
    if (c.Damaged) {
      ASSERT_TRUE(fs::exists(bad));
      EXPECT_EQ(ReadBytes(bad), c.Bytes) << "kept byte for byte";
      EXPECT_FALSE(fs::exists(File())) << "the window writes no new file while reading";
      EXPECT_NE(told.find(bad.string()), std::string::npos) << told;
      EXPECT_TRUE(t[0].InUse && t[1].InUse && !t[2].InUse) << "the defaults";
      // The dialog writes a new file; the kept one stays.
      TIrradSettings s;
      s.Load(File(), 350, 900);
      ASSERT_TRUE(s.Save(File(), 1, "SER1"));
      EXPECT_EQ(ReadBytes(bad), c.Bytes);
      EXPECT_TRUE(SettingsFileDamage(File()).empty());
    } else {
      EXPECT_FALSE(fs::exists(bad));
      EXPECT_TRUE(told.empty()) << told;
      // The text ends with the sound content in two cases, with and without the byte order mark,
      // and there the setting must be read. The empty file counts as undamaged but sets nothing.
      EXPECT_EQ(t[2].InUse, c.Bytes.ends_with(sound));
    }
  }
  // The dialog's save meets a damaged file too: kept aside, then a new file, and the user told.
  for (const auto& e : fs::directory_iterator(m_Dir.path())) fs::remove_all(e.path());
  WriteBytes(File(), std::string(64, '\0'));
  TIrradSettings s;
  std::string error, told;
  // A save that succeeds can still have something to tell: error is for a failed save, told for
  // the damaged file that was put aside on the way.
  ASSERT_TRUE(s.Save(File(), 1, "SER1", &error, &told)) << error;
  EXPECT_EQ(ReadBytes(fs::path(File().string() + ".bad")), std::string(64, '\0'));
  EXPECT_FALSE(told.empty());
  EXPECT_EQ(platform::ini::IniFile::Load(File()).GetString("common", "device", ""), "SER1");
  // A second damaged file does not replace the first one kept.
  WriteBytes(File(), "[x");
  // Called for its effect only: reading moves the damaged file aside. The name ".bad" is taken by
  // the file from the save above, so this one gets a number.
  WindowTable();
  EXPECT_TRUE(fs::exists(fs::path(File().string() + ".bad.1")));
}

TEST_F(IrradSettingsTest, AFileThatCannotBeReadIsNeverReplaced) {
  fs::create_directories(File());  // a folder where the file should be
  TIrradSettings s;
  s.Load(File(), 350, 900);
  std::string error;
  // The save must give up here instead of removing what stands under the name: what cannot be read
  // may still be worth something to the user. Reading falls back to the defaults, as the last
  // check shows.
  EXPECT_FALSE(s.Save(File(), 1, "SER1", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(File()));
  EXPECT_TRUE(WindowTable()[0].InUse);
}

// ---- the values file and the spectrum file names --------------------------------------------------------

TEST(IrradValuesFile, HeaderAndRowsAsBytes) {
  support::TempFolder dir("irrad-values");
  const fs::path output = dir / "irr_1234567890.txt";
  EXPECT_EQ(ValuesFileOf(output, 0), dir / "irr_1234567890_0.txt");
  TIrradParameters t = Using({});
  // No parameter in use: date and time only.
  EXPECT_EQ(ValuesHeader(t), "           Date;           Time;\r\n");
  t[0].InUse = true;
  t[0].Value = 0.3127;
  t[0].Status = kValid;
  t[51].InUse = true;
  t[51].Value = 1234.56789;
  // The row shows N.A. for this status although the value is a normal number: the status decides,
  // not the value.
  t[51].Status = kInvalid;
  const std::string header = ValuesHeader(t);
  EXPECT_EQ(header, "           Date;           Time;         SmallX       ;     Irradiance \xb5Watt/cm2;\r\n");
  const std::string row = ValuesRow("07.03.2024", "09:05:02", t, ',');
  EXPECT_EQ(row, "     07.03.2024;       09:05:02;                0,3127;                  N.A.;\r\n");
  int number = 0;
  ASSERT_TRUE(AppendValues(output, number, header, row));
  // The header of the existing file equals the new one, so only the row is added and the number
  // stays 0.
  ASSERT_TRUE(AppendValues(output, number, header, row));
  EXPECT_EQ(number, 0);
  EXPECT_EQ(ReadBytes(dir / "irr_1234567890_0.txt"), header + row + row);
  // Other columns: the next free number, never a mixed file.
  t[51].InUse = false;
  fs::path written;
  // The header has one column fewer now, so the rows would not fit the first file. The number is
  // passed by reference and moves on to the file really used, so the next call goes on from there.
  ASSERT_TRUE(AppendValues(output, number, ValuesHeader(t), ValuesRow("d", "t", t, '.'), &written));
  EXPECT_EQ(number, 1);
  EXPECT_EQ(written, dir / "irr_1234567890_1.txt");
  EXPECT_EQ(ReadBytes(dir / "irr_1234567890_0.txt"), header + row + row);
  // Even an empty file takes its number: 0, 1 and 2 exist, so the next free one is 3.
  WriteBytes(dir / "irr_1234567890_2.txt", "");
  EXPECT_EQ(NextValuesFileNumber(output, 0), 3);
}

TEST(IrradSpectrumNames, NumbersUpTo9999AndTheExtension) {
  support::TempFolder dir("irrad-names");
  TAutoSaveNumbering numbering;
  EXPECT_EQ(AutoSpectrumFileName(dir.path(), "Irr", 4, numbering), dir / "Irr0001.Irr8");
  WriteBytes(dir / "Irr0001.Irr8", "x");
  // The numbering remembers names in use, so it is told about the file just written; the next name
  // then has 0002.
  numbering.Taken(dir.path(), "Irr0001.Irr8");
  EXPECT_EQ(AutoSpectrumFileName(dir.path(), "Irr", 4, numbering), dir / "Irr0002.Irr8");
  // The extension depends on the third argument, .Irr8 for 4 and .Raw8 for 0, and each extension
  // has its own count, so this one starts at 0001 again.
  EXPECT_EQ(AutoSpectrumFileName(dir.path(), "Irr", 0, numbering), dir / "Irr0001.Raw8");
  support::TempFolder full("irrad-full");
  for (int q = 1; q <= 9999; ++q) {
    char name[32];
    std::snprintf(name, sizeof name, "S%4.4d.Irr8", q);
    std::ofstream(full / name).put('x');
  }
  // A new numbering knows nothing of the files above, so the refusal must come from looking into
  // the folder. With all 9999 names taken it returns no name at all.
  TAutoSaveNumbering fresh;
  EXPECT_FALSE(AutoSpectrumFileName(full.path(), "S", 4, fresh)) << "9999 is never overwritten";
  const struct {
    const char* In;
    const char* Out;
  } names[] = {
      {"/d/a.irr8", "/d/a.irr8"}, {"/d/a.IRR8", "/d/a.IRR8"}, {"/d/a.txt", "/d/a.txt.IRR8"}, {"/d/a", "/d/a.IRR8"}};
  // The extension is recognised in either case and left as typed. Another extension is kept and
  // .IRR8 added after it, so a.txt becomes a.txt.IRR8 and not a.IRR8.
  for (const auto& n : names) EXPECT_EQ(WithIrr8Extension(n.In), n.Out);
}

}  // namespace
}  // namespace lumetra8::irradiance::test
