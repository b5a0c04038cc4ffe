// Colour of light, colour temperature and colour rendering against specplot (its own built-in tables)
// on the package's illuminants and on Planckian radiators; the rendering of fine and coarse pixels; the
// error statuses. Every comparison is listed in oracle.txt of the build folder.

#include <gtest/gtest.h>

#include <cmath>

#include "OspirradTestSupport.h"
#include "cie/CgatsReader.h"
#include "cie/CieTables.h"
#include "oracle/ColourOracle.h"
#include "support/TempFolder.h"

namespace ospirrad {
namespace {

using test::TBlock;

struct TLight {
  double x = 0, y = 0, z = 0, X = 0, Y = 0, Z = 0, u = 0, v = 0, cct = 0;
  int16_t status = -9;
};

TLight LightOf(const IrradSpectrumRecord& block, uint8_t observer = 0) {
  TLight l;
  l.status = Color_GetColorOfLightParam(block, 0, observer, &l.x, &l.y, &l.z, &l.X, &l.Y, &l.Z, &l.u, &l.v, &l.cct);
  return l;
}

struct TRendering {
  double r[15] = {};
  double ra = 0;
  int16_t status = -9;
};

TRendering RenderingOf(const IrradSpectrumRecord& block) {
  TRendering r;
  r.status = Color_GetColorRenderingIndex(block, 1, 0, r.r, &r.ra);
  return r;
}

TRendering QualityOf(const IrradSpectrumRecord& block, uint8_t observer = 0) {
  TRendering q;
  q.status = Color_GetColorQualityScale(block, 1, observer, q.r, &q.ra);
  return q;
}

// The first spectrum of a package file; false, with a failure that says why, when the file cannot be
// read (the package missing), so that a test goes on to fail on its values instead of crashing.
bool ReadFirstSet(const std::string& file, cie::TCgatsSpectra& spectra) {
  const std::string error = cie::ReadSpectralCgats(file, spectra);
  if (error.empty() && !spectra.Sets.empty() && spectra.Sets[0].size() == spectra.Bands) return true;
  ADD_FAILURE() << "cannot use " << file << " (" << cie::kDataPackage << "): " << error;
  return false;
}

TBlock FromFile(const std::string& file) {
  cie::TCgatsSpectra spectra;
  if (!ReadFirstSet(file, spectra)) return test::Block({}, {});
  std::vector<double> x, y;
  for (size_t i = 0; i < spectra.Bands; ++i) {
    x.push_back(spectra.First + spectra.Step * double(i));
    y.push_back(spectra.Sets[0][i]);
  }
  return test::Block(x, y, 100);
}

// A package file's spectrum with zeros added out to 360-830 nm at its own step, written for the tool
// and given to the library alike: the tool would otherwise extend a spectrum beyond its ends, where the
// library sees nothing.
TBlock PaddedFromFile(const std::string& file, const std::filesystem::path& copy) {
  cie::TCgatsSpectra spectra;
  if (!ReadFirstSet(file, spectra)) return test::Block({}, {});
  std::vector<double> values = spectra.Sets[0];
  double first = spectra.First;
  while (first - spectra.Step >= 360 - 1e-9) {
    first -= spectra.Step;
    values.insert(values.begin(), 0.0);
  }
  while (first + spectra.Step * double(values.size() - 1) <= 830 - spectra.Step + 1e-9) values.push_back(0.0);
  oracle::WriteSpectrum(copy, first, spectra.Step, values, false);
  std::vector<double> x;
  for (size_t i = 0; i < values.size(); ++i) x.push_back(first + spectra.Step * double(i));
  return test::Block(x, values, 100);
}

struct TWorst {
  double xy = 0, cct = 0, planckCct = 0, ra = 0, r9 = 0;
};

void Compare(const std::string& name, const IrradSpectrumRecord& block, const std::filesystem::path& file, bool planck,
             TWorst& worst) {
  auto& log = oracle::TOracleLog::Of(ORACLE_FOLDER);
  const oracle::TLightColour tool = oracle::Specplot(file);
  ASSERT_TRUE(tool.Ok) << "specplot did not answer for " << file;
  const TLight light = LightOf(block);
  ASSERT_EQ(light.status, 0) << name;
  const TRendering rendering = RenderingOf(block);
  ASSERT_EQ(rendering.status, 0) << name;
  log.Line(name + " x", light.x, tool.x);
  log.Line(name + " y", light.y, tool.y);
  log.Line(name + " CCT", light.cct, tool.Cct);
  log.Line(name + " Ra", rendering.ra, tool.Ra);
  log.Line(name + " R9", rendering.r[8], tool.R9);
  EXPECT_NEAR(light.x, tool.x, 5e-5) << name;
  EXPECT_NEAR(light.y, tool.y, 5e-5) << name;
  EXPECT_NEAR(light.cct, tool.Cct, planck ? 0.1 : 2.0) << name;
  // The tool prints one decimal and uses samples of full precision, the package's have two decimals.
  EXPECT_NEAR(rendering.ra, tool.Ra, name == "D65" ? 0.15 : 0.4) << name;
  EXPECT_NEAR(rendering.r[8], tool.R9, 1.0) << name;
  worst.xy = std::max({worst.xy, std::fabs(light.x - tool.x), std::fabs(light.y - tool.y)});
  double& cctWorst = planck ? worst.planckCct : worst.cct;
  cctWorst = std::max(cctWorst, std::fabs(light.cct - tool.Cct));
  worst.ra = std::max(worst.ra, std::fabs(rendering.ra - tool.Ra));
  worst.r9 = std::max(worst.r9, std::fabs(rendering.r[8] - tool.R9));
}

TEST(LightColour, IlluminantsAndPlanckiansAgreeWithSpecplot) {
  support::TempFolder folder("ospirrad-light");
  auto& log = oracle::TOracleLog::Of(ORACLE_FOLDER);
  TWorst worst;
  const std::string colord = cie::DataFolder().string() + "/illuminant/CIE-";
  for (const char* name : {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "B", "C", "D50",
                           "D55", "D65", "D93"}) {
    const auto copy = folder / (std::string(name) + ".sp");
    const TBlock block = PaddedFromFile(colord + name + ".sp", copy);
    Compare(name, *block, copy, false, worst);
  }
  for (double kelvin :
       {1500.0, 2000.0, 2500.0, 2856.0, 3500.0, 4500.0, 5500.0, 6500.0, 8000.0, 10000.0, 15000.0, 20000.0}) {
    std::vector<double> values;
    const double peak = cie::Planck(std::clamp(2.8978e6 / kelvin, 360.0, 830.0), kelvin);
    for (int nm = 360; nm <= 830; ++nm) values.push_back(cie::Planck(nm, kelvin) / peak);
    const auto file = folder / ("planck-" + std::to_string(int(kelvin)) + ".sp");
    oracle::WriteSpectrum(file, 360, 1, values, false);
    const TBlock block = test::Sampled(360, 1, 830, [&](double nm) { return values[size_t(nm - 360 + 0.5)]; });
    Compare("Planck " + std::to_string(int(kelvin)) + " K", *block, file, true, worst);
    EXPECT_NEAR(LightOf(*block).cct, kelvin, 0.05) << kelvin;
  }
  log.Note("largest differences: x,y " + std::to_string(worst.xy) + "; CCT " + std::to_string(worst.cct) +
           " K (Planckians " + std::to_string(worst.planckCct) + " K); Ra " + std::to_string(worst.ra) + "; R9 " +
           std::to_string(worst.r9));
}

TEST(LightColour, TheValuesHangTogether) {
  EXPECT_EQ(TablesError(), "");
  const TBlock block = FromFile(cie::DataFolder().string() + "/illuminant/CIE-D65.sp");
  for (uint8_t observer : {0, 1}) {
    const TLight l = LightOf(*block, observer);
    ASSERT_EQ(l.status, 0);
    const double sum = l.X + l.Y + l.Z;
    EXPECT_NEAR(l.x, l.X / sum, 1e-12);
    EXPECT_NEAR(l.z, 1 - l.x - l.y, 1e-12);
    EXPECT_NEAR(l.u, 4 * l.X / (l.X + 15 * l.Y + 3 * l.Z), 1e-12);
    EXPECT_NEAR(l.v, 9 * l.Y / (l.X + 15 * l.Y + 3 * l.Z), 1e-12);
    // The colour temperature comes from the 2 deg chromaticity for both observers.
    EXPECT_NEAR(l.cct, 6504, 3);
  }
  EXPECT_NEAR(LightOf(*block, 1).x, 0.31382, 1e-4);  // the 10 deg white differs from the 2 deg one
  EXPECT_DOUBLE_EQ(LightOf(*block, 0).cct, LightOf(*block, 1).cct);
}

TEST(LightColour, DaylightOfTheRecipeRendersPerfectly) {
  const cie::TDaylightComponents* components = cie::Data().Daylight();
  ASSERT_NE(components, nullptr);
  const cie::TSampled d = cie::DaylightSpectrum(*components, 6500);
  const TBlock block = test::Sampled(d.First, d.Step, d.Last(), [&](double nm) { return cie::SampleLinear(d, nm); });
  const TRendering r = RenderingOf(*block);
  ASSERT_EQ(r.status, 0);
  EXPECT_NEAR(r.ra, 100, 0.05);
  for (int i = 0; i < 14; ++i) EXPECT_NEAR(r.r[i], 100, 0.05) << "R" << i + 1;
  EXPECT_EQ(r.r[14], 0);
  // The reference is the same recipe at the colour temperature found: nothing differs, and 6,500 K has
  // the full gamut.
  for (uint8_t observer : {0, 1}) {
    const TRendering q = QualityOf(*block, observer);
    ASSERT_EQ(q.status, 0);
    EXPECT_NEAR(q.ra, 100, 0.05);
    for (int i = 0; i < 15; ++i) EXPECT_NEAR(q.r[i], 100, 0.05) << "Q" << i + 1;
  }
  oracle::TOracleLog::Of(ORACLE_FOLDER)
      .Note("CQS Qa of the daylight recipe at 6500 K: " + std::to_string(QualityOf(*block).ra));
}

TEST(LightColour, FinePixelsRenderAsTheCoarseOnes) {
  cie::TCgatsSpectra f2;
  ASSERT_TRUE(ReadFirstSet(cie::DataFolder().string() + "/illuminant/CIE-F2.sp", f2));
  const cie::TSampled table{f2.First, f2.Step, f2.Sets[0]};
  const TBlock coarse = test::Sampled(380, 5, 780, [&](double nm) { return cie::SampleLinear(table, nm); });
  const TBlock fine = test::Sampled(380, 0.37, 780, [&](double nm) { return cie::SampleLinear(table, nm); });
  const TRendering a = RenderingOf(*coarse), b = RenderingOf(*fine);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_NEAR(a.ra, b.ra, 0.05);
  for (int i = 0; i < 14; ++i) EXPECT_NEAR(a.r[i], b.r[i], 0.05) << "R" << i + 1;
  const TRendering qa = QualityOf(*coarse), qb = QualityOf(*fine);
  ASSERT_EQ(qa.status, 0);
  ASSERT_EQ(qb.status, 0);
  EXPECT_NEAR(qa.ra, qb.ra, 0.05);
  for (int i = 0; i < 15; ++i) EXPECT_NEAR(qa.r[i], qb.r[i], 0.05) << "Q" << i + 1;
}

// The published figures of the scale: F2 rates about 64, D65 next to 100; every light against an
// independent computation of the scale (cqs_oracle.py). A 2,000 K Planckian is its own reference, yet its
// gamut is smaller than D65's: every value is scaled down by the same factor.
TEST(LightColour, TheQualityScaleRatesThePackagesLights) {
  auto& log = oracle::TOracleLog::Of(ORACLE_FOLDER);
  const std::string colord = cie::DataFolder().string() + "/illuminant/CIE-";
  std::string figures = "CQS Qa of the package's lights:";
  double worstGeneral = 0, worstSpecial = 0;
  for (const char* name : {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "D65"}) {
    const TBlock block = FromFile(colord + name + ".sp");
    const TRendering q = QualityOf(*block);
    ASSERT_EQ(q.status, 0) << name;
    for (double v : q.r) EXPECT_TRUE(v > 0 && v <= 100.001) << name;
    const std::vector<double> tool =
        oracle::Numbers(oracle::Run(std::string("/usr/bin/python3 ") + CQS_ORACLE + " " + cie::DataFolder().string() +
                                    " " + CQS_SAMPLES_CSV + " " + colord + name + ".sp 2>&1"));
    ASSERT_EQ(tool.size(), 17u) << "cqs_oracle.py did not answer for " << name;
    log.Line(std::string("CQS ") + name + " Qa", q.ra, tool[1]);
    // The published 5-nm sums and the exact integral of 1-nm values differ by up to about 0.2 in Qa and,
    // for the narrow lines of F10-F12, by up to 0.9 in a single sample (a 0.25-nm grid brings the tool
    // within 0.35); a sample whose chroma gain is not set aside moves by up to 10.
    EXPECT_NEAR(q.ra, tool[1], 0.3) << name;
    worstGeneral = std::max(worstGeneral, std::fabs(q.ra - tool[1]));
    for (size_t i = 0; i < 15; ++i) {
      log.Line(std::string("CQS ") + name + " Q" + std::to_string(i + 1), q.r[i], tool[i + 2]);
      EXPECT_NEAR(q.r[i], tool[i + 2], 1.0) << name << " Q" << i + 1;
      worstSpecial = std::max(worstSpecial, std::fabs(q.r[i] - tool[i + 2]));
    }
    figures += std::string(" ") + name + " " + std::to_string(q.ra).substr(0, 5) + ";";
    if (std::string(name) == "F2") {
      EXPECT_NEAR(q.ra, 64, 1);
    }
    if (std::string(name) == "D65") {
      EXPECT_GE(q.ra, 99.5);
    }
  }
  log.Note(figures);
  log.Note("largest differences from cqs_oracle.py: Qa " + std::to_string(worstGeneral) + ", Qi " +
           std::to_string(worstSpecial));
  const TBlock planck = test::Sampled(360, 1, 830, [](double nm) { return cie::Planck(nm, 2000); });
  ASSERT_NEAR(LightOf(*planck).cct, 2000, 0.5);
  const TRendering q = QualityOf(*planck);
  ASSERT_EQ(q.status, 0);
  EXPECT_LT(q.ra, 99);
  for (double v : q.r) EXPECT_NEAR(v, q.ra, 1e-3);
  log.Note("CQS Qa of a 2000 K Planckian: " + std::to_string(q.ra));
}

TEST(LightColour, NoLightOrBadInputIsAFailure) {
  const TBlock good = test::Sampled(380, 5, 780, [](double) { return 1.0; });
  EXPECT_EQ(LightOf(*good).status, 0);
  EXPECT_EQ(LightOf(*good, 2).status, 1);
  const TBlock dark = test::Sampled(380, 5, 780, [](double) { return 0.0; });
  const TBlock ultraviolet = test::Sampled(200, 5, 340, [](double) { return 1.0; });
  const TBlock notANumber = test::Sampled(380, 5, 780, [](double nm) { return nm == 500 ? NAN : 1.0; });
  const TBlock descending = test::Block({500, 490, 480}, {1, 1, 1});
  const TBlock empty = test::Block({}, {});
  for (const TBlock* b : {&dark, &ultraviolet, &notANumber, &descending, &empty}) {
    const TLight l = LightOf(**b);
    EXPECT_EQ(l.status, 1);
    for (double v : {l.x, l.y, l.z, l.X, l.Y, l.Z, l.u, l.v, l.cct}) EXPECT_EQ(v, 0);
    EXPECT_EQ(RenderingOf(**b).status, -1);
    const TRendering q = QualityOf(**b);
    EXPECT_EQ(q.status, -1);
    EXPECT_EQ(q.ra, 0);
    for (double v : q.r) EXPECT_EQ(v, 0);
  }
  EXPECT_EQ(QualityOf(*good, 2).status, -1);
  // A colour temperature beyond 25,000 K has no reference for the rendering index.
  const TBlock blue = test::Sampled(380, 1, 780, [](double nm) { return cie::Planck(nm, 60000); });
  EXPECT_EQ(LightOf(*blue).status, 0);
  EXPECT_EQ(RenderingOf(*blue).status, -1);
  EXPECT_EQ(QualityOf(*blue).status, -1);
  // Bluer than any Planckian up to 100,000 K: no colour temperature, still a colour.
  const TBlock line = test::Sampled(440, 1, 460, [](double nm) { return nm == 450 ? 1.0 : 0.0; });
  const TLight l = LightOf(*line);
  EXPECT_EQ(l.status, 0);
  EXPECT_EQ(l.cct, 0);
}

}  // namespace
}  // namespace ospirrad
