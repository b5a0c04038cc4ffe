// Radiometric and photometric values against their factors, numpy's trapezoid and the landed photon
// flux of one pixel.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "OspirradTestSupport.h"
#include "SharedSource/PixelMath.h"
#include "cie/CieTables.h"
#include "oracle/ColourOracle.h"
#include "support/TempFolder.h"

namespace ospirrad {
namespace {

// Checks the radiometric and photometric routines as an integral over the spectrum times a factor
// for geometry, time or units. Cases() wraps the radiometric routines in one signature, so the
// same tests can run over the whole table with good and bad input. NumpyTrapezoid supplies the
// integral independently for ranges that end between pixels, and IntegralOfYbar does so for the
// illuminance. The remaining photometric routines are then measured against Photo_GetIlluminance,
// which is checked first by itself.
constexpr double kD = 50, kG = 0.1, kA = 0.785, kT = 100;  // cm, sr, cm^2, ms: unequal on purpose
// Turns the integral of E lambda into umol per m^2 and second. The 1e-5 gathers uW/cm^2 to W/m^2
// (1e-2), nm to m (1e-9) and mol to umol (1e6); the divisor is h c N_A. The result is about
// 8.359e-5.
constexpr double kPhotonFactor = 1e-5 / (6.62607015e-34 * 299792458.0 * 6.02214076e23);

using TRoutine = std::function<int16_t(const IrradSpectrumRecord&, double, double, double*)>;

// One row of the table: the expected value is the integral chosen by photons, multiplied by
// factor.
struct TCase {
  const char* name;
  TRoutine routine;
  bool photons;   // of the integral of E lambda rather than E
  double factor;  // times the integral
};

std::vector<TCase> Cases() {
  using B = const IrradSpectrumRecord&;
  // Division by 1000 turns ms into s and 1e-4 turns cm^2 into m^2. Emitted power has 50 * 50 * 0.1
  // = 250 and its energy 250 * 100 / 1000 = 25; photon flux has 0.785e-4. The order of area and
  // time differs between the energy routines, so each lambda spells out its own call.
  return {
      {"emitted power", [](B b, double f, double t, double* v) { return Radio_CalcEmittedPower(b, f, t, kD, kG, v); },
       false, kD * kD * kG},
      {"emitted energy",
       [](B b, double f, double t, double* v) { return Radio_CalcEmittedEnergy(b, f, t, kT, kD, kG, v); }, false,
       kD * kD * kG * kT / 1000},
      {"radiant intensity",
       [](B b, double f, double t, double* v) { return Radio_GetRadiantIntensity(b, f, t, kD, v); }, false, kD * kD},
      {"radiant energy", [](B b, double f, double t, double* v) { return Radio_GetRadiantEnergy(b, f, t, kT, kD, v); },
       false, kD * kD * kT / 1000},
      {"sphere power", [](B b, double f, double t, double* v) { return Radio_IspGetEmittedPower(b, f, t, kA, v); },
       false, kA},
      {"sphere energy",
       [](B b, double f, double t, double* v) { return Radio_IspGetEmittedEnergy(b, f, t, kT, kA, v); }, false,
       kA * kT / 1000},
      {"received power", [](B b, double f, double t, double* v) { return Radio_GetReceivedPower(b, f, t, kA, v); },
       false, kA},
      {"received energy",
       [](B b, double f, double t, double* v) { return Radio_GetReceivedEnergy(b, f, t, kA, kT, v); }, false,
       kA * kT / 1000},
      {"irradiance", [](B b, double f, double t, double* v) { return Radio_GetIrradiance(b, f, t, v); }, false, 1},
      {"energy per cm2", [](B b, double f, double t, double* v) { return Radio_GetEnergyPerCM2(b, f, t, kT, v); },
       false, kT / 1000},
      {"photon flux per m2", [](B b, double f, double t, double* v) { return Radio_GetPhotonFluxPerM2(b, f, t, v); },
       true, 1},
      {"photons per m2", [](B b, double f, double t, double* v) { return Radio_GetPhotonsPerM2(b, f, t, kT, v); }, true,
       kT / 1000},
      {"photon flux", [](B b, double f, double t, double* v) { return Radio_GetPhotonFlux(b, f, t, kA, v); }, true,
       kA * 1e-4},
      {"photons", [](B b, double f, double t, double* v) { return Radio_GetPhotons(b, f, t, kA, kT, v); }, true,
       kA * 1e-4 * kT / 1000},
  };
}

// Flat 1 uW/cm^2/nm at 0.37-nm pixels covering 400-700 nm.
test::TBlock Flat() {
  // The pixels run from 399.9 to 700.34, so 400 and 700 both fall between pixels and the routines
  // have to interpolate at each end.
  return test::Sampled(399.9, 0.37, 700.5, [](double) { return 1.0; });
}

TEST(Radiometry, EveryRoutineIsTheIntegralTimesItsFactor) {
  const test::TBlock block = Flat();
  // With E = 1 the integral of E is 700 - 400 = 300 and that of E lambda is (490000 - 160000) / 2
  // = 165000. Both integrands are straight lines, for which the trapezoid is exact, hence the
  // tolerance of 1e-9.
  const double irradiance = 300, eLambda = (700.0 * 700 - 400.0 * 400) / 2;
  for (const TCase& c : Cases()) {
    double v = -1;
    ASSERT_EQ(c.routine(*block, 400, 700, &v), 0) << c.name;
    const double expected = (c.photons ? eLambda * kPhotonFactor : irradiance) * c.factor;
    EXPECT_NEAR(v, expected, 1e-9 * expected) << c.name;
  }
}

TEST(Radiometry, BadRangesAndBlocksFail) {
  const test::TBlock block = Flat();
  const test::TBlock zeros = test::Block({}, {});
  const test::TBlock descending = test::Block({700, 600, 500}, {1, 1, 1});
  // A wavelength of 0 marks an unused pixel, so this block holds two separate runs instead of one
  // spectrum.
  const test::TBlock twoRuns = test::Block({400, 500, 0, 600, 700}, {1, 1, 1, 1, 1});
  for (const TCase& c : Cases()) {
    // Starting from 7 shows that the first failing call sets the output to 0.
    double v = 7;
    EXPECT_EQ(c.routine(*block, 700, 400, &v), -1) << c.name;  // t <= f
    EXPECT_EQ(v, 0);
    EXPECT_EQ(c.routine(*block, 400, 400, &v), -1) << c.name;
    EXPECT_EQ(c.routine(*block, 0, 0, &v), -1) << c.name;      // the settings' default: "N.A."
    EXPECT_EQ(c.routine(*block, 400, 0, &v), -1) << c.name;    // t = 0
    EXPECT_EQ(c.routine(*block, 800, 900, &v), -1) << c.name;  // nothing in range
    EXPECT_EQ(c.routine(*zeros, 400, 700, &v), -1) << c.name;
    EXPECT_EQ(c.routine(*descending, 400, 700, &v), -1) << c.name;
    EXPECT_EQ(c.routine(*twoRuns, 400, 700, &v), -1) << c.name;
    // Comparisons with NaN are false, so a test for t <= f alone would let this range through.
    EXPECT_EQ(c.routine(*block, NAN, 700, &v), -1) << c.name;
  }
  double v = 0;
  // Geometry and time must be finite as well, and a missing output pointer is answered with a
  // status.
  EXPECT_EQ(Radio_CalcEmittedPower(*block, 400, 700, NAN, kG, &v), -1);
  EXPECT_EQ(Radio_GetPhotons(*block, 400, 700, kA, INFINITY, &v), -1);
  EXPECT_EQ(Radio_GetIrradiance(*block, 400, 700, nullptr), -1);
}

std::string Numbers(const std::vector<double>& values) {
  std::ostringstream out;
  out.precision(17);
  for (double v : values) out << v << ' ';
  return out.str();
}

// numpy: the trapezoid of a table over [f, t], its ends interpolated.
double NumpyTrapezoid(const std::filesystem::path& folder, const std::vector<double>& x, const std::vector<double>& y,
                      double f, double t) {
  // The range ends become points of the table, and only pixels strictly between them are kept, so
  // an end that coincides with a pixel is not doubled. np.interp holds the end values constant
  // outside the table, so callers must clip the range first. Newer numpy names the function
  // trapezoid; np.trapz is looked up only where that is absent.
  const std::string script =
      "import numpy as np,sys\n"
      "x=np.array([float(v) for v in sys.argv[1].split()]); y=np.array([float(v) for v in sys.argv[2].split()])\n"
      "f=float(sys.argv[3]); t=float(sys.argv[4]); inside=(x>f)&(x<t)\n"
      "xs=np.concatenate(([f],x[inside],[t])); ys=np.interp(xs,x,y)\n"
      "trapz=getattr(np,'trapezoid',None) or np.trapz\n"
      "print(repr(float(trapz(ys,xs))))\n";
  const auto values =
      oracle::Numbers(oracle::Python(folder, script, {Numbers(x), Numbers(y), std::to_string(f), std::to_string(t)}));
  // NAN makes the caller's EXPECT_NEAR fail when python gave no single number.
  return values.size() == 1 ? values[0] : NAN;
}

TEST(Radiometry, RangesEndingMidPixelAgreeWithNumpy) {
  support::TempFolder folder("ospirrad-numpy");
  auto& log = oracle::TOracleLog::Of(ORACLE_FOLDER);
  std::vector<double> x, y;
  for (int i = 0; i < 900; ++i) {
    x.push_back(380.13 + 0.37 * i);
    y.push_back(2 + std::sin(i * 0.05) + 0.001 * i);
  }
  const test::TBlock block = test::Block(x, y, 40);
  // In turn: both ends between pixels, a start below the first pixel at 380.13, a range holding
  // the single pixel 500.75, and one reaching past both ends of the data.
  const double ranges[][2] = {{400.05, 650.61}, {380, 700}, {500.5, 500.9}, {300, 2000}};
  for (const auto& r : ranges) {
    double v = 0;
    ASSERT_EQ(Radio_GetIrradiance(*block, r[0], r[1], &v), 0);
    // The library integrates only where there are pixels, so the range is clipped to
    // 380.13..712.76 for numpy, which would otherwise carry the end values outwards.
    const double expected = NumpyTrapezoid(folder.path(), x, y, std::max(r[0], x.front()), std::min(r[1], x.back()));
    log.Line("irradiance " + std::to_string(r[0]) + ".." + std::to_string(r[1]), v, expected);
    EXPECT_NEAR(v, expected, 1e-9 * std::fabs(expected)) << r[0] << ".." << r[1];
  }
  // The photon flux as the landed per-pixel conversion summed by numpy's trapezoid (its constants are
  // older than the exact SI ones used here: 2e-4 apart).
  const test::TBlock flat = Flat();
  std::vector<double> fx, flux;
  // Block leaves unused pixels at 0, so the first zero wavelength ends the spectrum.
  for (int i = 0; i < kIrradPixels && flat->X[i] != 0; ++i) {
    fx.push_back(flat->X[i]);
    flux.push_back(lumetra8::IrradianceToPhotonFlux(flat->Y[i], flat->X[i]));
  }
  double ours = 0;
  ASSERT_EQ(Radio_GetPhotonFluxPerM2(*flat, 400, 700, &ours), 0);
  const double expected = NumpyTrapezoid(folder.path(), fx, flux, 400, 700);
  log.Line("photon flux per m2 400..700", ours, expected);
  EXPECT_NEAR(ours, expected, 3e-4 * expected);
}

double IntegralOfYbar(const std::filesystem::path& folder) {
  // Takes the second line after BEGIN_DATA as ybar and assumes 5-nm steps; a table laid out
  // differently would need another script.
  const std::string script =
      "import numpy as np,sys\n"
      "t=open(sys.argv[1]).read().split('BEGIN_DATA\\n')[1].split('END_DATA')[0].split('\\n')\n"
      "y=np.array([float(v) for v in t[1].split()])\n"
      "trapz=getattr(np,'trapezoid',None) or np.trapz\n"
      "print(repr(float(trapz(y,dx=5.0))))\n";
  const auto values =
      oracle::Numbers(oracle::Python(folder, script, {(cie::DataFolder() / "cmf" / "CIE1931-2deg-XYZ.cmf").string()}));
  return values.size() == 1 ? values[0] : NAN;
}

TEST(Photometry, IlluminanceOfFlatLightAndOfA555nmLine) {
  support::TempFolder folder("ospirrad-photometry");
  auto& log = oracle::TOracleLog::Of(ORACLE_FOLDER);
  const test::TBlock flat = test::Sampled(360, 0.37, 830.2, [](double) { return 1.0; });
  double ev = 0;
  ASSERT_EQ(Photo_GetIlluminance(*flat, 0, &ev), 0);
  // 6.83 is 683 lm/W times the 1e-2 that turns uW/cm^2 into W/m^2.
  const double expected = 6.83 * IntegralOfYbar(folder.path());
  log.Line("illuminance flat 360..830", ev, expected);
  EXPECT_NEAR(ev, expected, 5e-4 * expected);
  // 1 W/m^2 (100 uW/cm^2) in a 1-nm band at 555 nm.
  const test::TBlock line =
      test::Sampled(550, 0.01, 560, [](double nm) { return nm > 554.5 && nm < 555.5 ? 100.0 : 0.0; });
  double total = 0;
  ASSERT_EQ(Radio_GetIrradiance(*line, 550, 560, &total), 0);
  ASSERT_EQ(Photo_GetIlluminance(*line, 0, &ev), 0);
  log.Line("illuminance of 1 W/m2 at 555 nm", ev / (total / 100), 683);
  // Dividing by the measured irradiance in W/m^2 (total / 100) cancels the sampled width of the
  // band, which need not be exactly 1 nm. What remains is the luminous efficacy at 555 nm.
  EXPECT_NEAR(ev / (total / 100), 683, 0.002 * 683);
  EXPECT_EQ(Photo_GetIlluminance(*line, 1, &ev), -1);  // the int argument must be 0
  // The failing call has replaced the illuminance found above with 0.
  EXPECT_EQ(ev, 0);
}

TEST(Photometry, EveryRoutineIsTheIlluminanceTimesItsGeometry) {
  const test::TBlock block = Flat();
  double ev = 0, v = 0;
  ASSERT_EQ(Photo_GetIlluminance(*block, 0, &ev), 0);
  // With an illuminance of 0 the comparisons below would hold whatever the factors were.
  ASSERT_GT(ev, 0);
  ASSERT_EQ(Photo_GetLuminousIntensity(*block, 0, kD, &v), 0);
  // 50 cm is 0.5 m, and its square is 0.25; the flux below multiplies that by 0.1 sr, giving 0.025
  // of the illuminance.
  EXPECT_NEAR(v, ev * 0.25, 1e-12 * ev);
  ASSERT_EQ(Photo_CalcLuminousFlux(*block, 0, kD, kG, &v), 0);
  EXPECT_NEAR(v, ev * 0.25 * kG, 1e-12 * ev);
  ASSERT_EQ(Photo_IspGetLuminousFlux(*block, 0, kA, &v), 0);
  // The area goes from cm^2 to m^2: 0.785 * 1e-4 = 7.85e-5 of the illuminance, for the sphere and
  // for received flux alike.
  EXPECT_NEAR(v, ev * kA * 1e-4, 1e-12 * ev);
  ASSERT_EQ(Photo_GetReceivedLuminousFlux(*block, 0, kA, &v), 0);
  EXPECT_NEAR(v, ev * kA * 1e-4, 1e-12 * ev);
  // Values on either side of 0 are refused by the routines that build on the illuminance too.
  for (int32_t bad : {1, -1}) {
    EXPECT_EQ(Photo_GetLuminousIntensity(*block, bad, kD, &v), -1);
    EXPECT_EQ(Photo_CalcLuminousFlux(*block, bad, kD, kG, &v), -1);
    EXPECT_EQ(Photo_IspGetLuminousFlux(*block, bad, kA, &v), -1);
    EXPECT_EQ(Photo_GetReceivedLuminousFlux(*block, bad, kA, &v), -1);
  }
  const test::TBlock empty = test::Block({}, {});
  EXPECT_EQ(Photo_GetIlluminance(*empty, 0, &v), -1);
}

}  // namespace
}  // namespace ospirrad
