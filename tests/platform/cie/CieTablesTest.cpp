// The CIE tables: the CGATS reader on hand-made files, the package's files (every one read, no
// non-finite value, illuminant A against its formula, daylight against its recipe) and the 1-nm
// colour-matching functions against the 1-nm tables built into spec2cie.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "cie/CgatsReader.h"
#include "cie/CieTables.h"
#include "cie/VsSamples.h"
#include "oracle/ColourOracle.h"
#include "support/TempFolder.h"

namespace cie {
namespace {

// Deliberately uneven but valid: a tab as separator, a quoted number, trailing blanks, and a
// second set wrapped over two lines. Four fields are the sample id plus three bands. Other tests
// edit this text by searching for exact fragments, so a change here can break them.
const std::string kGood =
    "SPECT\n"
    "DESCRIPTOR \"hand made\"\n"
    "SPECTRAL_START_NM\t400.0\n"
    "SPECTRAL_END_NM \"420\"\n"
    "SPECTRAL_BANDS 3   \n"
    "NUMBER_OF_FIELDS 4\n"
    "NUMBER_OF_SETS 2\n"
    "BEGIN_DATA_FORMAT\n"
    "SAMPLE_ID SPEC_400000 SPEC_410000 SPEC_420000\n"
    "END_DATA_FORMAT\n"
    "BEGIN_DATA\n"
    "one 0.5 0.75 1.0   \n"
    "two 1 2\n"
    "3\n"
    "END_DATA\n";

TEST(CgatsReader, ReadsTheGridFromTheKeywordsAndSkipsTheSampleId) {
  TCgatsSpectra table;
  // An empty return means success; otherwise the string is the error message.
  ASSERT_EQ(ParseSpectralCgats(kGood, "good.sp", table), "");
  EXPECT_DOUBLE_EQ(table.First, 400);
  // The step is not in the file but follows from the keywords: (420 - 400) / (3 - 1) = 10.
  EXPECT_DOUBLE_EQ(table.Step, 10);
  ASSERT_EQ(table.Sets.size(), 2u);
  EXPECT_EQ(table.Sets[0], (std::vector<double>{0.5, 0.75, 1.0}));
  // The third value stands on a line of its own: a set ends when its fields are filled, not at the
  // line break.
  EXPECT_EQ(table.Sets[1], (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(table.SampleIds[1], "two");
  EXPECT_TRUE(table.Warnings.empty());
}

TEST(CgatsReader, BadFilesGiveClearErrorsNamingTheFile) {
  // Works on a copy, so kGood stays whole. If the fragment is not found, replace throws
  // std::out_of_range and the test fails instead of parsing unaltered text.
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct TCase {
    std::string text;
    std::string says;
  };
  // In order: the text stops inside the second set; that set is one value short although END_DATA
  // follows; one set where two are announced; a missing band count; a missing start; four bands
  // against three spectral columns; and an end of 390 below the start of 400.
  const TCase cases[] = {
      {kGood.substr(0, kGood.find("3\nEND_DATA")), "truncated"},
      {replaced(kGood, "3\nEND_DATA", "END_DATA"), "truncated"},
      {replaced(kGood, "two 1 2\n3\n", ""), "NUMBER_OF_SETS"},
      {replaced(kGood, "SPECTRAL_BANDS 3   \n", ""), "no SPECTRAL_BANDS"},
      {replaced(kGood, "SPECTRAL_START_NM\t400.0\n", ""), "no SPECTRAL_START_NM"},
      {replaced(kGood, "SPECTRAL_BANDS 3", "SPECTRAL_BANDS 4"), "does not match"},
      {replaced(kGood, "\"420\"", "\"390\""), "not usable"},
  };
  for (const TCase& c : cases) {
    TCgatsSpectra table;
    const std::string error = ParseSpectralCgats(c.text, "bad.sp", table);
    EXPECT_NE(error.find("bad.sp"), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(CgatsReader, AnEmptyOrNonNumericCellReadsZeroAndIsReportedOnce) {
  std::string text = kGood;
  // One bad cell in each set: a NaN word in the first and an empty quoted cell in the second. Both
  // read as 0 without shifting their neighbours, and together they give a single warning.
  text.replace(text.find("0.75"), 4, "NaN");
  text.replace(text.find("1 2\n"), 3, "1 \"\"");
  TCgatsSpectra table;
  ASSERT_EQ(ParseSpectralCgats(text, "nan.sp", table), "");
  EXPECT_EQ(table.Sets[0], (std::vector<double>{0.5, 0, 1.0}));
  EXPECT_EQ(table.Sets[1], (std::vector<double>{1, 0, 3}));
  ASSERT_EQ(table.Warnings.size(), 1u);
  EXPECT_NE(table.Warnings[0].find("nan.sp"), std::string::npos);
}

TEST(CgatsReader, AnUnreadableFileIsAnError) {
  support::TempFolder folder("cie-reader");
  TCgatsSpectra table;
  EXPECT_NE(ReadSpectralCgats(folder / "missing.sp", table).find("missing.sp: cannot be opened"), std::string::npos);
  // The path of a folder, not of a file: it exists, yet must still give an error.
  EXPECT_NE(ReadSpectralCgats(folder.path(), table), "");
}

TEST(CieData, AMissingOrBrokenPackageFileNamesTheFileAndThePackage) {
  support::TempFolder folder("cie-data");
  std::filesystem::create_directories(folder / "illuminant");
  // The first 200 characters end inside END_DATA_FORMAT, so the file has its keywords but no data.
  // The temporary stream closes at the end of the statement, which puts the text on disk before it
  // is read.
  std::ofstream(folder / "illuminant" / "CIE-D65.sp") << kGood.substr(0, 200);
  // An object of its own on the temporary folder, apart from the Data() that the other tests use.
  const TCieData data(folder.path());
  std::string error;
  EXPECT_EQ(data.ColourMatching(TObserver::Deg2, &error), nullptr);
  EXPECT_NE(error.find("CIE1931-2deg-XYZ.cmf"), std::string::npos) << error;
  EXPECT_NE(error.find("colord-data"), std::string::npos) << error;
  EXPECT_EQ(data.Illuminant(TIlluminant::D65, &error), nullptr);
  EXPECT_NE(error.find("CIE-D65.sp"), std::string::npos) << error;
  EXPECT_EQ(data.ColourMatching1nm(TObserver::Deg10, &error), nullptr);
  EXPECT_EQ(data.Daylight(&error), nullptr);
  EXPECT_EQ(data.TestColourSamples(&error), nullptr);
}

// ASSERT in a helper leaves only the helper: the failure is recorded, but the calling test goes
// on.
void ExpectFinite(const TSampled& table, const std::string& what) {
  ASSERT_GE(table.Values.size(), 2u) << what;
  for (double v : table.Values) ASSERT_TRUE(std::isfinite(v)) << what;
}

TEST(CieData, EveryTableOfThePackageReadsWithFiniteValues) {
  const TCieData& data = Data();
  std::string error;
  for (TObserver o : {TObserver::Deg2, TObserver::Deg10}) {
    const TColourMatching* cmf = data.ColourMatching(o, &error);
    ASSERT_NE(cmf, nullptr) << error;
    EXPECT_DOUBLE_EQ(cmf->Y.First, 360);
    EXPECT_DOUBLE_EQ(cmf->Y.Step, 5);
    EXPECT_DOUBLE_EQ(cmf->Y.Last(), 830);
    const TColourMatching* fine = data.ColourMatching1nm(o, &error);
    ASSERT_NE(fine, nullptr) << error;
    // 360 to 830 nm with both ends in 1-nm steps: 830 - 360 + 1 = 471.
    EXPECT_EQ(fine->Y.Values.size(), 471u);
    for (const TSampled* t : {&cmf->X, &cmf->Y, &cmf->Z, &fine->X, &fine->Y, &fine->Z}) ExpectFinite(*t, "cmf");
  }
  for (int i = 0; i < kIlluminantCount; ++i) {
    const TSampled* table = data.Illuminant(TIlluminant(i), &error);
    ASSERT_NE(table, nullptr) << error;
    ExpectFinite(*table, IlluminantName(TIlluminant(i)));
  }
  // The tables do not share one range: B covers 340 to 770 nm while D65 starts at 300. Code that
  // combines them has to go by wavelength, not by index.
  EXPECT_DOUBLE_EQ(data.Illuminant(TIlluminant::B)->First, 340);
  EXPECT_DOUBLE_EQ(data.Illuminant(TIlluminant::B)->Last(), 770);
  EXPECT_DOUBLE_EQ(data.Illuminant(TIlluminant::A)->Step, 1);
  // The tables are scaled to 1 at 560 nm, not to 100; the comparisons with the formula and the
  // daylight recipe below rely on it.
  EXPECT_DOUBLE_EQ(SampleLinear(*data.Illuminant(TIlluminant::A), 560), 1.0);
  EXPECT_DOUBLE_EQ(data.Illuminant(TIlluminant::D65)->First, 300);
  const TDaylightComponents* daylight = data.Daylight(&error);
  ASSERT_NE(daylight, nullptr) << error;
  for (const TSampled* t : {&daylight->S0, &daylight->S1, &daylight->S2}) ExpectFinite(*t, "daylight");
  const std::vector<TSampled>* tcs = data.TestColourSamples(&error);
  ASSERT_NE(tcs, nullptr) << error;
  ASSERT_EQ(tcs->size(), size_t(kTestColourSamples));
  for (const TSampled& t : *tcs) ExpectFinite(t, "tcs");
  EXPECT_DOUBLE_EQ((*tcs)[0].First, 360);
}

// The samples of the colour quality scale are a copy in the source: every number as the transcription
// among the fixtures (fixtures/README.md names its source) gives it, on the same grid.
TEST(VsSamples, AreTheTranscriptionDigitForDigit) {
  const std::filesystem::path csv = CQS_SAMPLES_CSV;
  std::ifstream in(csv);
  ASSERT_TRUE(in) << csv << " cannot be read";
  const std::vector<TSampled>& samples = VsSamples();
  ASSERT_EQ(samples.size(), size_t(kVsSamples));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line.substr(0, line.find(',')), "wavelength_nm");
  // Counts data rows only, as blank lines are skipped, and serves as the index into every sample's
  // values.
  size_t row = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::stringstream cells(line);
    std::string cell;
    std::vector<double> numbers;
    while (std::getline(cells, cell, ',')) numbers.push_back(std::stod(cell));
    // One wavelength and then one column per sample, which is why sample s is found in numbers[s +
    // 1].
    ASSERT_EQ(numbers.size(), size_t(kVsSamples) + 1) << line;
    for (size_t s = 0; s < samples.size(); ++s) {
      const TSampled& sample = samples[s];
      ASSERT_LT(row, sample.Values.size()) << "VS" << s + 1;
      EXPECT_DOUBLE_EQ(sample.First + sample.Step * double(row), numbers[0]) << "VS" << s + 1;
      // Exact, unlike the wavelength check: the same decimal digits parse to the same double, so
      // any difference is a changed digit.
      EXPECT_EQ(sample.Values[row], numbers[s + 1]) << "VS" << s + 1 << " at " << numbers[0] << " nm";
    }
    ++row;
  }
  EXPECT_EQ(row, 91u);
  for (const TSampled& sample : samples) {
    // A sample shorter than the CSV already fails inside the loop; this catches one that is
    // longer.
    EXPECT_EQ(sample.Values.size(), row);
    ExpectFinite(sample, "vs");
  }
}

TEST(CieData, IlluminantAIsItsFormulaToThePrintedDigits) {
  const TSampled* a = Data().Illuminant(TIlluminant::A);
  ASSERT_NE(a, nullptr);
  for (size_t i = 0; i < a->Values.size(); ++i) {
    const double nm = a->First + a->Step * double(i);
    // The table is 1 at 560 nm, hence the factor 100. The tolerance is relative to the formula's
    // value, so the small values at short wavelengths are held as tightly as the large ones.
    EXPECT_NEAR(a->Values[i] * 100, IlluminantAFormula(nm), 6e-6 * IlluminantAFormula(nm)) << nm;
  }
}

TEST(CieData, DaylightAt5503KelvinIsThePublishedD55) {
  const TDaylightComponents* components = Data().Daylight();
  const TSampled* d55 = Data().Illuminant(TIlluminant::D55);
  ASSERT_TRUE(components && d55);
  const TSampled recipe = DaylightSpectrum(*components, 5503);
  // The recipe is divided by its own value at 560 nm to bring it to the table's scale. The
  // tolerance of 0.01 is then one percent of the value at 560 nm.
  const double at560 = SampleLinear(recipe, 560);
  for (size_t i = 0; i < d55->Values.size(); ++i) {
    const double nm = d55->First + d55->Step * double(i);
    EXPECT_NEAR(SampleLinear(recipe, nm) / at560, d55->Values[i], 0.01) << nm;
  }
  // D65 from the recipe at 6504 K is the published table as well.
  const TSampled* d65 = Data().Illuminant(TIlluminant::D65);
  const TSampled d65Recipe = DaylightSpectrum(*components, 6504);
  for (double nm = 300; nm <= 830; nm += 5)
    EXPECT_NEAR(SampleLinear(d65Recipe, nm) / SampleLinear(d65Recipe, 560), SampleLinear(*d65, nm), 0.01) << nm;
}

TEST(CieData, SampleLinearIsLinearBetweenStepsAndZeroOutside) {
  // Three samples at 400, 410 and 420 nm. At 417.5 the value is 3 + 0.75 * (2 - 3) = 2.25. Both
  // end points belong to the range; a tenth of a nanometre beyond either gives 0.
  const TSampled t{400, 10, {1, 3, 2}};
  struct TCase {
    double nm, value;
  } const cases[] = {{399.9, 0}, {400, 1}, {405, 2}, {410, 3}, {417.5, 2.25}, {420, 2}, {420.1, 0}};
  for (const TCase& c : cases) EXPECT_DOUBLE_EQ(SampleLinear(t, c.nm), c.value) << c.nm;
  // Comparisons with NaN are false, so a range check that only looks for too low or too high would
  // let it through to the index arithmetic.
  EXPECT_EQ(SampleLinear(t, NAN), 0);
}

// spec2cie of 1-nm lines under an equal-energy light: X of the line at lambda over Y of the white is
// xbar(lambda) / sum(ybar), in the tool's own 1-nm table.
TEST(CieData, Sprague1nmColourMatchingAgreesWithThe1nmTables) {
  support::TempFolder folder("cie-sprague");
  const TColourMatching* fine = Data().ColourMatching1nm(TObserver::Deg2);
  ASSERT_NE(fine, nullptr);
  std::vector<std::vector<double>> lines;
  // One reflectance per nanometre, 100 at its own wavelength and 0 elsewhere; the line at nm is
  // set nm - 360, which is also how the answers are looked up.
  for (int nm = 360; nm <= 830; ++nm) {
    std::vector<double> r(471, 0);
    r[size_t(nm - 360)] = 100;
    lines.push_back(r);
  }
  // The white goes last so that tool.back() finds it and the indices of the lines stay as they
  // are.
  lines.push_back(std::vector<double>(471, 100));
  oracle::WriteSpectra(folder / "lines.sp", 360, 1, lines, true);
  // 531 values from 300 to 830 nm, so the equal-energy light covers the whole range of the lines.
  oracle::WriteSpectrum(folder / "equal.sp", 300, 1, std::vector<double>(531, 1.0), false);
  const auto tool = oracle::Spec2CieAll(folder / "lines.sp", (folder / "equal.sp").string(), "1931_2");
  // Must pass before the answers are used: tool.back() and the lookup by wavelength need one
  // answer per set.
  ASSERT_EQ(tool.size(), lines.size()) << "spec2cie did not answer";
  double sumY = 0;
  for (double v : fine->Y.Values) sumY += v;
  const double toolScale = tool.back().Y;  // 100 when the white's Y is 100
  double worst = 0;
  for (int nm = 360; nm <= 830; ++nm) {
    const auto& t = tool[size_t(nm - 360)];
    const double ours[3] = {SampleLinear(fine->X, nm), SampleLinear(fine->Y, nm), SampleLinear(fine->Z, nm)};
    // Undoes the tool's normalisation. At 555 nm, where ybar is 1 and sumY about 106.9, the tool's
    // Y is about 0.936; divided by 100 and multiplied by sumY it is 1 again.
    const double theirs[3] = {t.X / toolScale * sumY, t.Y / toolScale * sumY, t.Z / toolScale * sumY};
    for (int k = 0; k < 3; ++k) {
      // The CIE publishes 1-nm and 5-nm tables that differ by up to about 1e-3 near the steep flanks.
      EXPECT_NEAR(ours[k], theirs[k], 1e-3) << nm << " component " << k;
      worst = std::max(worst, std::fabs(ours[k] - theirs[k]));
    }
  }
  // Writes the largest difference into the XML report of the test run, so it can be read even when
  // the test passes.
  RecordProperty("worst", std::to_string(worst));
}

}  // namespace
}  // namespace cie
