// Object colour against spec2cie (its own built-in tables) for a set of reflectances, six
// illuminants and both observers, and the white points against CIE 15:2004.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "chromcore/Chromcore.h"
#include "cie/CieTables.h"
#include "oracle/ColourOracle.h"
#include "support/TempFolder.h"

namespace chromcore {
namespace {

using TSamples = std::vector<float>;

// Index i stands for 380 + 5i nm, so 0 is 380, 34 is 550 and 80 is 780 nm. The spectra written for
// spec2cie start at 380 with step 5 too; change one grid without the other and the two sides
// integrate different curves.
TSamples Reflectance(double (*r)(double)) {
  TSamples s(81);
  for (int i = 0; i < 81; ++i) s[size_t(i)] = float(r(380.0 + 5 * i));
  return s;
}

struct TReflectance {
  const char* name;
  TSamples samples;
};

// Values are percentages. The order matters: the thread test gives entry k to thread k, so at
// least four entries must stay. The band covers three samples (550, 555 and 560 nm) and jumps
// straight from 5 to 90 at its edges.
std::vector<TReflectance> Reflectances() {
  return {
      {"flat 50", Reflectance([](double) { return 50.0; })},
      {"ramp", Reflectance([](double nm) { return 5 + 90 * (nm - 380) / 400; })},
      {"red sigmoid", Reflectance([](double nm) { return 4 + 86 / (1 + std::exp(-(nm - 600) / 12)); })},
      {"blue gaussian", Reflectance([](double nm) { return 3 + 80 * std::exp(-0.5 * std::pow((nm - 450) / 25, 2)); })},
      {"green gaussian", Reflectance([](double nm) { return 3 + 70 * std::exp(-0.5 * std::pow((nm - 530) / 30, 2)); })},
      {"10-nm band", Reflectance([](double nm) { return nm >= 550 && nm <= 560 ? 90.0 : 5.0; })},
  };
}

struct TValues {
  float L = 0, a = 0, b = 0, H = 0, C = 0, X = 0, Y = 0, Z = 0;
};

// Observer 0 takes the 2° entry point and any other value the 10° one. The library's own code
// comes back unchanged: the tests expect 0 for success and -1 for a refusal.
int32_t Compute(int observer, const TSamples& s, int32_t illuminant, TValues& v) {
  return observer == 0 ? Chromcore_GetAllParam(s.data(), illuminant, &v.L, &v.a, &v.b, &v.H, &v.C, &v.X, &v.Y, &v.Z)
                       : Chromcore_GetAll_10(s.data(), illuminant, &v.L, &v.a, &v.b, &v.H, &v.C, &v.X, &v.Y, &v.Z);
}

// The CIE L*a*b* function with its exact constants. Above (6/29)^3, about 0.008856, it is the cube
// root; below, a straight line that reaches 4/29 at t = 0, so that L* = 116 * 4/29 - 16 = 0 for
// black.
double LabF(double t) { return t > std::pow(6.0 / 29, 3) ? std::cbrt(t) : t / (3 * std::pow(6.0 / 29, 2)) + 4.0 / 29; }

// First in the file: the four threads race for the first load of the tables.
TEST(Chromcore, FourThreadsComputeAtOnceWhatOneComputesAlone) {
  const auto reflectances = Reflectances();
  // Sized before any thread starts, so the outer vector never reallocates; thread k appends to
  // element k alone, which needs no lock.
  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  // k is captured by value because the loop goes on changing it while the threads run; the rest is
  // captured by reference and outlives them, as they are joined below.
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      for (int32_t illuminant = 0; illuminant < kChromcoreIlluminants; ++illuminant)
        for (int observer = 0; observer < 2; ++observer) {
          TValues v;
          // Each combination stores nine floats: the return code first, then the eight values. The
          // code is included so that a call failing in one run but not in the other shows up.
          results[size_t(k)].push_back(float(Compute(observer, reflectances[size_t(k)].samples, illuminant, v)));
          results[size_t(k)].insert(results[size_t(k)].end(), {v.L, v.a, v.b, v.H, v.C, v.X, v.Y, v.Z});
        }
    });
  // Joining comes before any read of the results; the second pass then runs on this thread alone.
  for (auto& t : threads) t.join();
  for (int k = 0; k < 4; ++k) {
    // i walks the flat list in the order it was filled, so both loops must nest as in the threads,
    // illuminant outside and observer inside.
    size_t i = 0;
    for (int32_t illuminant = 0; illuminant < kChromcoreIlluminants; ++illuminant)
      for (int observer = 0; observer < 2; ++observer) {
        TValues v;
        // Exact equality, with no tolerance: the same input must give the same floats whether or
        // not other threads are computing.
        ASSERT_EQ(results[size_t(k)][i++], float(Compute(observer, reflectances[size_t(k)].samples, illuminant, v)));
        for (float f : {v.L, v.a, v.b, v.H, v.C, v.X, v.Y, v.Z}) ASSERT_EQ(results[size_t(k)][i++], f);
      }
  }
}

TEST(Chromcore, AgreesWithSpec2CieForEveryReflectanceIlluminantAndObserver) {
  support::TempFolder folder("chromcore-oracle");
  auto& log = oracle::TOracleLog::Of(ORACLE_FOLDER);
  const auto reflectances = Reflectances();
  std::vector<std::vector<double>> sets;
  // Widened from the rounded floats, not computed again in double, so the tool starts from the
  // very numbers the library gets.
  for (const auto& r : reflectances) sets.emplace_back(r.samples.begin(), r.samples.end());
  oracle::WriteSpectra(folder / "samples.sp", 380, 5, sets, true);
  // A, C, D50 and D65 are the tool's own; B and D55 are given to it as the package's files.
  const std::string colord = cie::kDefaultDataFolder;
  // index is the library's illuminant number, tool the name or file given to spec2cie. Index 6,
  // D75, is not compared here; the white point test covers it.
  const struct {
    int32_t index;
    std::string tool;
  } illuminants[] = {{0, "A"},   {1, colord + "/illuminant/CIE-B.sp"},   {2, "C"},
                     {3, "D50"}, {4, colord + "/illuminant/CIE-D55.sp"}, {5, "D65"}};
  double worst = 0;
  for (int observer = 0; observer < 2; ++observer) {
    for (const auto& illuminant : illuminants) {
      // One run of the tool answers for the whole set of reflectances, in the order they were
      // written. The size check that follows keeps tool[r] within bounds.
      const auto tool = oracle::Spec2CieAll(folder / "samples.sp", illuminant.tool, observer ? "1964_10" : "1931_2");
      ASSERT_EQ(tool.size(), reflectances.size()) << "spec2cie did not answer for " << illuminant.tool;
      for (size_t r = 0; r < reflectances.size(); ++r) {
        const auto& t = tool[r];
        TValues v;
        ASSERT_EQ(Compute(observer, reflectances[r].samples, illuminant.index, v), 0);
        // L*, a* and b* are derived here from the tool's XYZ and its white. With Y at half the
        // white's, fy is about 0.7937 and L* about 76.07.
        const double fx = LabF(t.X / t.WhiteX), fy = LabF(t.Y / t.WhiteY), fz = LabF(t.Z / t.WhiteZ);
        const double expected[6] = {t.X, t.Y, t.Z, 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
        const double ours[6] = {v.X, v.Y, v.Z, v.L, v.a, v.b};
        const char* names[6] = {"X", "Y", "Z", "L*", "a*", "b*"};
        for (int k = 0; k < 6; ++k) {
          const std::string what = std::string(reflectances[r].name) + " " + std::to_string(illuminant.index) +
                                   (observer ? " 10deg " : " 2deg ") + names[k];
          log.Line(what, ours[k], expected[k]);
          // An absolute tolerance, the same for XYZ and for L*a*b*. The pair is logged beforehand,
          // and a miss does not stop the loop, so the log holds the remaining comparisons as well.
          EXPECT_NEAR(ours[k], expected[k], 0.05) << what;
          worst = std::max(worst, std::fabs(ours[k] - expected[k]));
        }
        // Chroma and hue are checked against the library's own a* and b*, not the tool's: near
        // neutral, as for the flat reflectance, a tiny difference in a* or b* would swing the hue
        // widely.
        EXPECT_NEAR(v.C, std::hypot(v.a, v.b), 1e-4);
        // atan2 answers between -180 and 180 degrees, while H runs from 0 to 360: a* = 1, b* = -1
        // gives -45, expected as 315.
        double hue = std::atan2(v.b, v.a) * 180 / M_PI;
        EXPECT_NEAR(v.H, hue < 0 ? hue + 360 : hue, 1e-3);
      }
    }
  }
  log.Note("chromcore largest difference " + std::to_string(worst));
}

TEST(Chromcore, APerfectWhiteIs100AndUnknownIlluminantsFail) {
  // A reflectance of 100 everywhere has the illuminant's own XYZ, so each ratio to the white is 1:
  // L* = 116 - 16 = 100 and a* = b* = 0.
  const TSamples white(81, 100.0f);
  for (int observer = 0; observer < 2; ++observer) {
    for (int32_t illuminant = 0; illuminant < kChromcoreIlluminants; ++illuminant) {
      TValues v;
      ASSERT_EQ(Compute(observer, white, illuminant, v), 0) << TablesError(observer, illuminant);
      EXPECT_NEAR(v.Y, 100, 1e-4);
      EXPECT_NEAR(v.L, 100, 1e-4);
      EXPECT_NEAR(v.a, 0, 1e-4);
      EXPECT_NEAR(v.b, 0, 1e-4);
    }
    // One below the first index, one just past the last (D75 is 6), and one far outside.
    for (int32_t bad : {-1, 7, 255}) {
      // Filled with ones so that the zeros below prove that a refused call clears all eight
      // outputs.
      TValues v{1, 1, 1, 1, 1, 1, 1, 1};
      EXPECT_EQ(Compute(observer, white, bad, v), -1);
      for (float f : {v.L, v.a, v.b, v.H, v.C, v.X, v.Y, v.Z}) EXPECT_EQ(f, 0);
    }
  }
  TSamples broken = white;
  // Sample 40 is 580 nm, in the middle of the range: a single NaN must make the whole call fail.
  broken[40] = NAN;
  TValues v;
  EXPECT_EQ(Compute(0, broken, 5, v), -1);
  EXPECT_EQ(v.Y, 0);
  EXPECT_EQ(Chromcore_GetAllParam(nullptr, 5, &v.L, &v.a, &v.b, &v.H, &v.C, &v.X, &v.Y, &v.Z), -1);
}

// White points (x, y) by the same sums. Where a published copy of CIE 15:2004's table could be found,
// against it: the chromaticities of D50 and D65 for the 2° observer, (0.34567, 0.35851) and (0.31272,
// 0.32903), as the colour-science documentation quotes them from CIE 15:2004 (colour.CCS_ILLUMINANTS,
// colour.readthedocs.io); D75's, which no tool here holds, (0.29902, 0.31485) for 2° and (0.29968,
// 0.31740) for 10°, as the white-point table of the Wikipedia article "Standard illuminant" gives them
// from CIE 15 (mirrored on the page "Illuminants" of the wiki of github.com/vanderlee/colorpicker). Every
// other pair against the white spec2cie gives for that illuminant.
TEST(Chromcore, WhitePointsAgreeWithCie15AndTheTool) {
  support::TempFolder folder("chromcore-white");
  auto& log = oracle::TOracleLog::Of(ORACLE_FOLDER);
  oracle::WriteSpectrum(folder / "white.sp", 380, 5, std::vector<double>(81, 100), true);
  const std::string colord = cie::kDefaultDataFolder;
  const std::string tool[7] = {
      "A", colord + "/illuminant/CIE-B.sp", "C", "D50", colord + "/illuminant/CIE-D55.sp", "D65", ""};
  const char* names[7] = {"A", "B", "C", "D50", "D55", "D65", "D75"};
  // A row here replaces the tool for its observer (0 is 2°, 1 is 10°) and illuminant. D75 needs a
  // row for both observers, since spec2cie is given nothing usable for it.
  struct TPublished {
    int observer, illuminant;
    double x, y;
  } const published[] = {
      {0, 3, 0.34567, 0.35851}, {0, 5, 0.31272, 0.32903}, {0, 6, 0.29902, 0.31485}, {1, 6, 0.29968, 0.31740}};
  const TSamples white(81, 100.0f);
  for (int observer = 0; observer < 2; ++observer) {
    for (int32_t i = 0; i < kChromcoreIlluminants; ++i) {
      TValues v;
      ASSERT_EQ(Compute(observer, white, i, v), 0);
      // The cast makes the whole sum double. The sample is the perfect white, so its XYZ is the
      // white point and x = X / (X + Y + Z).
      const double sum = double(v.X) + v.Y + v.Z;
      const double x = v.X / sum, y = v.Y / sum;
      double ex = 0, ey = 0;
      std::string source = "spec2cie";
      for (const TPublished& p : published)
        if (p.observer == observer && p.illuminant == i) ex = p.x, ey = p.y, source = "CIE 15:2004";
      // The source text doubles as the switch: it keeps its first value when no published row
      // matched, so a published row must carry a different name.
      if (source == "spec2cie") {
        const auto t = oracle::Spec2Cie(folder / "white.sp", tool[i], observer ? "1964_10" : "1931_2");
        ASSERT_TRUE(t.Ok) << "spec2cie did not answer for " << tool[i];
        const double s = t.WhiteX + t.WhiteY + t.WhiteZ;
        ex = t.WhiteX / s;
        ey = t.WhiteY / s;
      }
      const std::string what = std::string("white ") + names[i] + (observer ? " 10deg" : " 2deg") + " (" + source + ")";
      log.Line(what + " x", x, ex);
      log.Line(what + " y", y, ey);
      EXPECT_NEAR(x, ex, 5e-5) << what;
      EXPECT_NEAR(y, ey, 5e-5) << what;
    }
  }
}

}  // namespace
}  // namespace chromcore
