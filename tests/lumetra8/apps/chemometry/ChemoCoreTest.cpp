// The chemometry application below its widgets: the test and calibration files against golden files,
// the calibration fit and the absorbance against numpy, the pixel windows, and the recording schedule
// on a clock the test moves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChemoTestSupport.h"
#include "apps/chemometry/ChemoCalibrationFit.h"
#include "apps/chemometry/ChemoEvaluation.h"
#include "apps/chemometry/ChemoRecording.h"
#include "apps/chemometry/ChemoTestDefine.h"
#include "clock/Clock.h"
#include "lumetra8/SharedSource/TempDir.h"

namespace lumetra8::chemometry::test {
namespace {

namespace fs = std::filesystem;
using lumetra8::test::ReadBytes;
using lumetra8::test::TempDir;
using lumetra8::test::WriteBytes;

// ---- numpy as the oracle --------------------------------------------------------------------------

// Runs a Python program and returns the numbers it prints, one per line.
std::vector<double> RunPython(const TempDir& dir, const std::string& program) {
  // The program goes through a file, so its quotes and line breaks need no shell escaping. The
  // pipe carries standard output alone, so Python's error messages do not end up among the
  // numbers.
  const fs::path script = dir.path() / "oracle.py";
  WriteBytes(script, program);
  const std::string command = std::string(PYTHON) + " " + script.string();
  std::vector<double> values;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return values;
  // A line of 255 characters or more would arrive in pieces and count as several numbers, and text
  // that is no number reads as 0. Oracle programs must therefore print one short number per line.
  char line[256];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) values.push_back(std::strtod(line, nullptr));
  // A failing script fails the test here but still returns what it printed before. The callers
  // check the number of values before they index into them, which also covers a pipe that could
  // not be opened.
  EXPECT_EQ(pclose(pipe), 0) << program;
  return values;
}

// Seventeen significant digits are enough for Python to read back exactly the same double, so
// numpy works on the very inputs of the C++ code. Python accepts the comma left after the last
// element.
std::string PythonList(const std::vector<double>& values) {
  std::ostringstream out;
  out.precision(17);
  out << "[";
  for (double v : values) out << v << ",";
  out << "]";
  return out.str();
}

// The allowed difference scales with the expected value: 200 at a tolerance of 1e-9 may be off by
// 2e-7. An expected 0 leaves practically no room because of the tiny floor, so results that must
// be 0 are better compared exactly. A NaN fails the comparison.
void ExpectRelative(double actual, double expected, double tolerance, const std::string& what) {
  EXPECT_LE(std::fabs(actual - expected), tolerance * std::max(std::fabs(expected), 1e-300)) << what;
}

// ---- Regression against numpy.polyfit --------------------------------------------------------------

struct TFitCase {
  int Points;
  bool Quadratic;
};
// The cases {2, false} and {3, true} have as many points as coefficients. The curve then passes
// through the points and no degree of freedom is left for a standard deviation, which is a
// separate branch in the checks.
const TFitCase kFitCases[] = {{2, false}, {3, false}, {7, false}, {20, false}, {3, true}, {7, true}, {20, true}};

// numpy's fit of one calibration set: the three coefficients (0 for a line's third), the standard
// deviation, the fit at each point, then the eleven curve points in single precision (absorbance and
// concentration in turn).
constexpr const char* kFitOracle = R"(import numpy as np
def fit(x, y, k):
    x = np.array(x); y = np.array(y)
    p = np.polyfit(x, y, k - 1)
    c = list(p[::-1]) + [0.0]
    f = np.polyval(p, x)
    ssr = float(np.sum((y - f) ** 2))
    sd = 0.0 if len(x) == k else (ssr / (len(x) - k)) ** 0.5
    for v in c[:3] + [sd] + list(f): print(repr(float(v)))
    a = np.float32(x[0]); b = np.float32(x[-1])
    for i in range(11):
        h = np.float32(float(a) + (float(b) - float(a)) / 10 * i)
        print(repr(float(h)))
        print(repr(float(np.float32(c[0] + c[2] * float(h) * float(h) + c[1] * float(h)))))
)";

// numpy's answers for every case, from one run of Python.
const std::vector<double>& NumpyFit(const TFitCase& wanted) {
  // Kept for the whole process, so the parameterized cases share one start of Python and numpy. If
  // that run yields nothing the list stays empty, and the next call tries again.
  static std::vector<std::vector<double>> answers;
  if (answers.empty()) {
    TempDir dir("chemo-fit");
    std::string program = kFitOracle;
    for (const TFitCase& c : kFitCases) {
      const TCalibrationSet set = MakeCalibrationSet(c.Points);
      // The last argument is the number of coefficients, not the degree: 3 for a parabola, 2 for a
      // line. The script passes one less to polyfit.
      program += "fit(" + PythonList(set.X) + ", " + PythonList(set.Y) + ", " + (c.Quadratic ? "3" : "2") + ")\n";
    }
    const std::vector<double> all = RunPython(dir, program);
    size_t at = 0;
    for (const TFitCase& c : kFitCases) {
      // Three coefficients and the deviation make 4 numbers, then come the fitted values and two
      // numbers per curve point. With 11 curve points a case of 2 points takes 4 + 2 + 22 = 28
      // numbers. The script must print in this order and amount, or the cases after it are cut at
      // the wrong place.
      const size_t count = size_t(4 + c.Points + 2 * kCurvePoints);
      if (at + count > all.size()) break;
      answers.emplace_back(all.begin() + long(at), all.begin() + long(at + count));
      at += count;
    }
  }
  // Answers are appended in the order of kFitCases and cutting stops at the first incomplete one,
  // so the same index fits both lists. A case without an answer gets the empty list, which the
  // caller's size check reports.
  for (size_t i = 0; i < answers.size(); ++i)
    if (kFitCases[i].Points == wanted.Points && kFitCases[i].Quadratic == wanted.Quadratic) return answers[i];
  static const std::vector<double> none;
  return none;
}

class CalibrationFitTest : public ::testing::TestWithParam<TFitCase> {};

// The fit is given the rows as text, while the exact comparisons below use the numeric X and Y of
// the same set. Each text must therefore parse to precisely the double that numpy was given.
TEST_P(CalibrationFitTest, AgreesWithNumpy) {
  const auto [n, quadratic] = GetParam();
  const TCalibrationSet set = MakeCalibrationSet(n);
  const TCalibrationFit fit = FitCalibration(set.Rows, quadratic);
  ASSERT_EQ(fit.Outcome, TFitOutcome::Fitted);
  ASSERT_EQ(fit.X.size(), size_t(n));
  const TCalibration calibration = CalibrationFromFit(fit, "Glucose", 45000.5);
  const int k = quadratic ? 3 : 2;
  const std::vector<double>& numpy = NumpyFit(GetParam());
  ASSERT_EQ(numpy.size(), size_t(4 + n + 22));
  ExpectRelative(calibration.Intercept, numpy[0], 1e-9, "Intercept");
  ExpectRelative(calibration.Slope, numpy[1], 1e-9, "Slope");
  if (quadratic) {
    ExpectRelative(calibration.Slope2, numpy[2], 1e-9, "Slope2");
  } else {
    EXPECT_EQ(calibration.Slope2, 0.0);
  }
  // With as many points as coefficients the deviation must be exactly 0, not a small rounding
  // residue, so no tolerance is allowed here.
  if (n == k) {
    EXPECT_EQ(calibration.StDev, 0.0);
  } else {
    ExpectRelative(calibration.StDev, numpy[3], 1e-9, "StDev");
  }
  for (int i = 0; i < n; ++i) {
    ExpectRelative(calibration.Calibrators[size_t(i)].Fitted, numpy[size_t(4 + i)], 1e-9, "Conc (fit)");
    EXPECT_EQ(calibration.Calibrators[size_t(i)].Absorbance, set.X[size_t(i)]);
    EXPECT_EQ(calibration.Calibrators[size_t(i)].Concentration, set.Y[size_t(i)]);
  }
  const std::vector<TCurvePoint> curve = CalibrationCurve(calibration);
  ASSERT_EQ(curve.size(), size_t(kCurvePoints));
  for (int i = 0; i < kCurvePoints; ++i) {
    // Absorbance and concentration alternate after the fitted values: for n = 3 the first pair
    // stands at 7 and 8. The absorbance must match to the bit, so the step has to be computed in
    // double and rounded to single afterwards, as the script does. The concentration gets 1e-6
    // because single precision holds about seven digits.
    EXPECT_EQ(curve[size_t(i)].Absorbance, float(numpy[size_t(4 + n + 2 * i)])) << i;
    ExpectRelative(curve[size_t(i)].Concentration, numpy[size_t(5 + n + 2 * i)], 1e-6, "curve " + std::to_string(i));
  }
  EXPECT_EQ(calibration.QuadFit, quadratic);
  EXPECT_EQ(calibration.TestName, "Glucose");
}

INSTANTIATE_TEST_SUITE_P(Points, CalibrationFitTest, ::testing::ValuesIn(kFitCases));

TEST(CalibrationFit, TooFewPointsForTheOrderFitNothing) {
  // A parabola needs three points and a line two, so both calls are one point short.
  const TCalibrationSet two = MakeCalibrationSet(2);
  EXPECT_EQ(FitCalibration(two.Rows, true).Outcome, TFitOutcome::TooFewPoints);
  EXPECT_EQ(FitCalibration(std::vector<TCalibratorTexts>(1, {"0.1", "1"}), false).Outcome, TFitOutcome::TooFewPoints);
}

TEST(CalibrationFit, EqualAbsorbancesCannotBeFitted) {
  // With one absorbance for all rows the slope is undefined, whatever the concentrations are. The
  // coefficients must then stay 0 instead of holding half-computed values.
  const std::vector<TCalibratorTexts> rows{{"0.5", "1"}, {"0.5", "2"}, {"0.5", "3"}};
  const TCalibrationFit fit = FitCalibration(rows, false);
  EXPECT_EQ(fit.Outcome, TFitOutcome::RegressionFailed);
  EXPECT_EQ(fit.Coefficients, (std::array<double, 5>{}));
}

TEST(CalibrationFit, RowsAreReadAsTyped) {
  struct TCase {
    std::vector<TCalibratorTexts> Rows;
    TFitOutcome Outcome;
    // The number of points read, also when the calculation stops: the rows before the faulty one
    // stay in X, and those after it are not reached.
    size_t Points;
  };
  const std::vector<TCase> cases{
      // An absorbance without a concentration is skipped; "1,5" reads 1.5.
      {{{"0.1", "1"}, {"0.2", ""}, {"0,3", "3,0"}, {"0.5", "5"}}, TFitOutcome::Fitted, 3},
      // A letter after the digits stops the calculation, also after valid rows.
      {{{"0.1", "1"}, {"0.2", "2"}, {"0.3x", "3"}}, TFitOutcome::IncorrectInput, 2},
      {{{"0.1", "1"}, {"0.2", "2"}, {"0.3", "3"}, {"abc", "4"}, {"0.5", "5"}}, TFitOutcome::IncorrectInput, 3},
      // Blanks around a number are no error.
      {{{" 0.1 ", " 1"}, {"0.2", "2 "}}, TFitOutcome::Fitted, 2},
  };
  for (const TCase& c : cases) {
    const TCalibrationFit fit = FitCalibration(c.Rows, false);
    EXPECT_EQ(fit.Outcome, c.Outcome);
    EXPECT_EQ(fit.X.size(), c.Points);
  }
  // The row with \"0,3\" is the third typed but the second used, because the row without a
  // concentration leaves no gap. It is therefore found at index 1, in X and in Y alike.
  EXPECT_EQ(FitCalibration(cases[0].Rows, false).X[1], 0.3);
  EXPECT_EQ(FitCalibration(cases[0].Rows, false).Y[1], 3.0);
}

TEST(CalibrationFit, RowsBeyondTwentyAreNotRead) {
  TCalibrationSet set = MakeCalibrationSet(20);
  set.Rows.push_back({"9", "x"});  // would be an error if it were read
  const TCalibrationFit fit = FitCalibration(set.Rows, false);
  EXPECT_EQ(fit.Outcome, TFitOutcome::Fitted);
  EXPECT_EQ(fit.X.size(), 20u);
}

TEST(CalibrationFit, TheQuestionShowsTheFitInExponentForm) {
  TCalibrationFit fit;
  fit.X = {0.1, 0.2, 0.3};
  // The text shows three of the five coefficients, rounded to four decimals with a three-digit
  // exponent: -0.000123456 becomes -1,2346E-004. The deviation is in plain notation with five
  // decimals, so 0.0123456 becomes 0,01235. The decimal sign is the one passed in.
  fit.Coefficients = {1.5, -0.000123456, 12345.678, 0, 0};
  fit.StDev = 0.0123456;
  EXPECT_EQ(CalibrationQuestion(fit, ','),
            "3 Points Used\n\nCalculated New Calibration Line Coefficients are:\n\n"
            "Intercept     : 1,5000E+000\nCoefficient 1 : -1,2346E-004\nCoefficient 2 : 1,2346E+004\n\n"
            "St. Deviation :  0,01235\n\nDo you want to save the new calibration line? ");
}

// ---- Files ----------------------------------------------------------------------------------------

TTestDefine GlucoseTest() {
  // These values belong to the golden file: changing one here without changing the file breaks the
  // byte comparison. Most differ from the defaults that a missing key would give, so a key that is
  // not read shows up.
  TTestDefine t;
  t.TestName = "Glucose";
  t.PrimaryWave = 540.5f;
  t.WaveWidth = 7.5f;
  t.Units = "mg/dl";
  t.Decimals = 3;
  t.UseSide = true;
  t.SideWave = 700;
  t.UseBlank = true;
  t.BlankWave = 0.123f;
  return t;
}

TCalibration GlucoseCalibration() {
  TCalibration c;
  c.TestName = "Glucose";
  c.CalibDate = 45291.5;  // 2023-12-31 12:00
  c.Calibrators = {{0, 0, 0.0125}, {0.25, 50, 49.75}, {0.5, 100.5, 100.25}};
  c.Intercept = 0.0125;
  c.Slope = 199.75;
  c.Slope2 = 0;
  c.StDev = 0.353553390593274;
  c.QuadFit = false;
  return c;
}

TEST(ChemoFiles, TheTestDefinitionIsWrittenAsTheGoldenFile) {
  TempDir dir("chemo-files");
  const fs::path file = dir.path() / "Glucose.tdf.xml";
  ASSERT_TRUE(WriteTestDefinition(file, GlucoseTest()));
  EXPECT_EQ(ReadBytes(file), ReadBytes(fs::path(CHEMO_GOLDEN) / "Glucose.tdf.xml"));
  // The golden file is read, not the one just written. A mistake made in the same way by writer
  // and reader would otherwise cancel out.
  TTestDefine read;
  ASSERT_EQ(ReadTestDefinition(fs::path(CHEMO_GOLDEN) / "Glucose.tdf.xml", read), TChemoReadResult::Read);
  EXPECT_EQ(read, GlucoseTest());
}

TEST(ChemoFiles, TheCalibrationIsWrittenAsTheGoldenFileAndReadBackWhole) {
  TempDir dir("chemo-files");
  const fs::path file = dir.path() / "Glucose.cal.xml";
  ASSERT_TRUE(WriteCalibration(file, GlucoseCalibration()));
  EXPECT_EQ(ReadBytes(file), ReadBytes(fs::path(CHEMO_GOLDEN) / "Glucose.cal.xml"));
  TCalibration read;
  ASSERT_EQ(ReadCalibration(file, read), TChemoReadResult::Read);
  EXPECT_EQ(read, GlucoseCalibration());
}

TEST(ChemoFiles, AFileOfAnotherVersionLeavesTheRecords) {
  TempDir dir("chemo-files");
  std::string definition = ReadBytes(fs::path(CHEMO_GOLDEN) / "Glucose.tdf.xml");
  std::string calibration = ReadBytes(fs::path(CHEMO_GOLDEN) / "Glucose.cal.xml");
  // This replaces the first \"8.1\" in the text, so the version has to come before any other value
  // containing these characters. If the text were not found, replace would throw and end the test.
  for (std::string* text : {&definition, &calibration}) text->replace(text->find("8.1"), 3, "8.0");
  WriteBytes(dir.path() / "old.tdf.xml", definition);
  WriteBytes(dir.path() / "old.cal.xml", calibration);
  TTestDefine test;
  TCalibration cal;
  EXPECT_EQ(ReadTestDefinition(dir.path() / "old.tdf.xml", test), TChemoReadResult::OtherVersion);
  EXPECT_EQ(ReadCalibration(dir.path() / "old.cal.xml", cal), TChemoReadResult::OtherVersion);
  // \"TestName\" is the value of a newly made record, and it must survive every failed read below
  // as well, since the same record is passed to all of them.
  EXPECT_EQ(test.TestName, "TestName");
  EXPECT_EQ(cal.NrCalibrators(), 0);
  // Without a version key at all the file counts as "8.0" too.
  WriteBytes(dir.path() / "none.tdf.xml", "<?xml version=\"1.0\"?><ChemTest><TestName>X</TestName></ChemTest>");
  EXPECT_EQ(ReadTestDefinition(dir.path() / "none.tdf.xml", test), TChemoReadResult::OtherVersion);
  WriteBytes(dir.path() / "bad.tdf.xml", "<ChemTest><Version>8.1</Vers");
  EXPECT_EQ(ReadTestDefinition(dir.path() / "bad.tdf.xml", test), TChemoReadResult::Unreadable);
  EXPECT_EQ(ReadTestDefinition(dir.path() / "missing.tdf.xml", test), TChemoReadResult::Missing);
  EXPECT_EQ(test.TestName, "TestName");
}

TEST(ChemoFiles, MissingKeysTakeTheirDefaults) {
  TempDir dir("chemo-files");
  WriteBytes(dir.path() / "min.tdf.xml", "<?xml version=\"1.0\"?><ChemTest><Version>8.1</Version></ChemTest>");
  TTestDefine test;
  // Set to true beforehand so that the read has to put it back to false. A reader that skips
  // missing keys would leave the old value of a reused record. The name likewise becomes
  // \"Unknown\", not the \"TestName\" of a new record.
  test.UseSide = true;
  ASSERT_EQ(ReadTestDefinition(dir.path() / "min.tdf.xml", test), TChemoReadResult::Read);
  EXPECT_EQ(test.TestName, "Unknown");
  EXPECT_EQ(test.Units, "None");
  EXPECT_EQ(test.PrimaryWave, 500.0f);
  EXPECT_EQ(test.WaveWidth, 10.0f);
  EXPECT_EQ(test.Decimals, 2);
  EXPECT_FALSE(test.UseSide);
}

TEST(ChemoFiles, CountsFromAFileAreKeptInBounds) {
  struct TCase {
    std::string Key;
    std::string Value;
    // A value of -1 marks the field that the row does not test. A Calibrators value of 0 or more
    // selects a calibration file, otherwise a test definition is written and Decimals is checked.
    int Calibrators;
    int Decimals;
  };
  const std::vector<TCase> cases{{"NrCalibrators", "1000", 20, -1}, {"NrCalibrators", "-3", 0, -1},
                                 {"NrCalibrators", "5", 5, -1},     {"Decimals", "9", -1, 4},
                                 {"Decimals", "-2", -1, 0},         {"Decimals", "4", -1, 4}};
  TempDir dir("chemo-files");
  for (const TCase& c : cases) {
    const fs::path file = dir.path() / "case.xml";
    if (c.Calibrators >= 0) {
      std::string text = "<?xml version=\"1.0\"?><ChemCalibration><Version>8.1</Version><NrCalibrators>" + c.Value +
                         "</NrCalibrators>";
      // Twenty-five entries are written whatever the count says, so the count of 1000 is cut to 20
      // by the limit and not by a lack of data. The key ending in _1 holds the absorbance, and its
      // 0.5 shows that the kept entries were really read.
      for (int i = 0; i < 25; ++i)
        text += "<Calibrator" + std::to_string(i) + "_1>0.5</Calibrator" + std::to_string(i) + "_1>";
      WriteBytes(file, text + "</ChemCalibration>");
      TCalibration cal;
      ASSERT_EQ(ReadCalibration(file, cal), TChemoReadResult::Read);
      EXPECT_EQ(cal.NrCalibrators(), c.Calibrators) << c.Value;
      for (const TCalibrator& k : cal.Calibrators) EXPECT_EQ(k.Absorbance, 0.5);
    } else {
      WriteBytes(file, "<?xml version=\"1.0\"?><ChemTest><Version>8.1</Version><Decimals>" + c.Value +
                           "</Decimals></ChemTest>");
      TTestDefine test;
      ASSERT_EQ(ReadTestDefinition(file, test), TChemoReadResult::Read);
      EXPECT_EQ(test.Decimals, c.Decimals) << c.Value;
    }
  }
}

TEST(ChemoFiles, TestNamesStayInsideTheChemFolder) {
  const fs::path data = "/data/exp";
  // Names with separators or parent folders are not refused: they still give a file, but one
  // directly in \"chem\" and with the usual ending.
  for (const char* name : {"../x", "a/b", "..", "../../etc/passwd", "c:\\x", "Glucose"}) {
    const auto file = CalibrationFile(data, name);
    ASSERT_TRUE(file) << name;
    EXPECT_EQ(file->parent_path(), data / "chem") << name;
    EXPECT_EQ(file->filename().string().find('/'), std::string::npos);
    EXPECT_TRUE(file->filename().string().ends_with(".cal.xml"));
  }
  EXPECT_EQ(CalibrationFile(data, "Glucose")->filename(), "Glucose.cal.xml");
  // An empty name or one of blanks gives no path at all, so callers must test the result before
  // using it.
  EXPECT_FALSE(CalibrationFile(data, ""));
  EXPECT_FALSE(CalibrationFile(data, "   "));
}

TEST(ChemoFiles, AFailedWriteLeavesTheOldFile) {
  TempDir dir("chemo-files");
  const fs::path file = dir.path() / "Glucose.cal.xml";
  ASSERT_TRUE(WriteCalibration(file, GlucoseCalibration()));
  const std::string before = ReadBytes(file);
  // The fresh document cannot be made where a folder of its name stands.
  fs::create_directories(dir.path() / "Glucose.cal.xml.new" / "x");
  // The second calibration has to differ from the first. With equal contents an overwritten file
  // would look the same as one left alone.
  TCalibration other = GlucoseCalibration();
  other.Slope = 1;
  EXPECT_FALSE(WriteCalibration(file, other));
  EXPECT_EQ(ReadBytes(file), before);
}

// ---- Evaluation -----------------------------------------------------------------------------------

TEST(ChemoEvaluation, FiveHundredPlusMinusTenHoldsFortyOnePixels) {
  // The expected windows follow from pixel i lying at 300 + 0.5 * i nm: 490 nm is pixel 380, 500
  // nm is 400 and 510 nm is 420. Both ends belong to the window, hence 41 pixels and not 40.
  const PlugSpectrumType s = MakeSpectrum(1024);
  TTestDefine test;  // 500 ± 10 nm
  const TPixelWindows w = ComputePixelWindows(test, s);
  ASSERT_TRUE(w.Found);
  EXPECT_EQ(w.Primary, (TPixelWindow{380, 400, 420}));
  EXPECT_EQ(w.Primary.High - w.Primary.Low + 1, 41);
  // Fractional ends: the low end rounds up, the high end is truncated, the centre goes to the nearest.
  test.PrimaryWave = 500.3f;
  // The window runs from 500.0 to 500.6 nm, which is pixel 400.0 to 401.2, so its ends are 400 and
  // 401. The centre at 500.3 nm is pixel 400.6 and goes to 401, the same as the high end.
  test.WaveWidth = 0.3f;
  EXPECT_EQ(ComputePixelWindows(test, s).Primary, (TPixelWindow{400, 401, 401}));
  // A centre halfway between pixels rounds to the even one.
  test.PrimaryWave = 500.25f;
  // 500.25 nm is pixel 400.5 and goes down to 400, while 500.75 nm below is pixel 401.5 and goes
  // up to 402. Rounding halves upwards would give 401 for the first.
  EXPECT_EQ(ComputePixelWindows(test, s).Primary.Centre, 400);
  test.PrimaryWave = 500.75f;
  EXPECT_EQ(ComputePixelWindows(test, s).Primary.Centre, 402);
}

TEST(ChemoEvaluation, ThePrimaryAbsorbanceIsNumpysMeanWithTheGuards) {
  const PlugSpectrumType s = MakeSpectrum(1024);
  TTestDefine test;
  const TPixelWindows w = ComputePixelWindows(test, s);
  const TEvaluation e = EvaluateSpectrum(test, w, s);
  ASSERT_EQ(e.Status, TEvaluationStatus::Evaluated);
  TempDir dir("chemo-abs");
  // The end iterator is exclusive, so 421 takes in pixel 420, the window's last. The sample data
  // below come from the last scan of the record, the one the evaluation is expected to use.
  const std::vector<double> dark(s.Dark.begin() + 380, s.Dark.begin() + 421);
  const std::vector<double> reference(s.Reference.begin() + 380, s.Reference.begin() + 421);
  const std::vector<double> scan(s.Scans.back().begin() + 380, s.Scans.back().begin() + 421);
  // The mean over the window with both guards, and how many pixels each guard takes.
  const std::string program = "D = " + PythonList(dark) + "\nR = " + PythonList(reference) +
                              "\nS = " + PythonList(scan) + "\n" + R"(import numpy as np
D = np.array(D); R = np.array(R); S = np.array(S)
d = R - D; s = S - D
with np.errstate(all='ignore'):
    a = np.where(d < 0.001, 0.0, np.where(s < 0.001, 4.0, np.log10(d / s)))
print(repr(float(np.mean(a))))
print(int(np.sum(d < 0.001)))
print(int(np.sum((d >= 0.001) & (s < 0.001))))
)";
  const std::vector<double> numpy = RunPython(dir, program);
  ASSERT_EQ(numpy.size(), 3u);
  ExpectRelative(e.Primary, numpy[0], 1e-12, "primary absorbance");
  // These two counts check the test data: without one pixel for each guard inside the window, the
  // mean would agree even if a guard were missing.
  EXPECT_EQ(numpy[1], 1.0);  // a pixel without reference light
  EXPECT_EQ(numpy[2], 1.0);  // a pixel without sample light
  EXPECT_EQ(e.Side, 0.0);
  EXPECT_EQ(e.Corrected, e.Primary);
}

TEST(ChemoEvaluation, PixelAbsorbanceGuards) {
  // The arguments are dark, reference and sample. The reference is 0.0005 above dark, under the
  // limit of 0.001. The sample is under it too, and the result is 0 rather than 4, so the
  // reference has to be tested first.
  EXPECT_EQ(PixelAbsorbance(100, 100.0005, 50), 0.0);    // no light in the reference
  EXPECT_EQ(PixelAbsorbance(100, 1100, 100.0005), 4.0);  // none in the sample
  // Reference and sample are 1000 and 100 above dark, and log10(1000 / 100) is 1.
  EXPECT_DOUBLE_EQ(PixelAbsorbance(100, 1100, 200), 1.0);
  EXPECT_EQ(PixelAbsorbance(100, 50, 50), 0.0);
}

TEST(ChemoEvaluation, SideAndBlankAreSubtracted) {
  const PlugSpectrumType s = MakeSpectrum(1024);
  TTestDefine test;
  test.UseSide = true;
  test.SideWave = 700;
  test.UseBlank = true;
  // Despite its name this is subtracted as it stands, as an absorbance. No pixel window is looked
  // up for it.
  test.BlankWave = 0.05f;
  const TPixelWindows w = ComputePixelWindows(test, s);
  ASSERT_TRUE(w.Found);
  EXPECT_EQ(w.Side, (TPixelWindow{780, 800, 820}));
  const TEvaluation e = EvaluateSpectrum(test, w, s);
  ASSERT_EQ(e.Status, TEvaluationStatus::Evaluated);
  // The side value must equal what a test with 700 nm as its primary wavelength measures. Both
  // windows use the same default width, so they cover the same pixels.
  TTestDefine sideOnly;
  sideOnly.PrimaryWave = 700;
  const TEvaluation side = EvaluateSpectrum(sideOnly, ComputePixelWindows(sideOnly, s), s);
  EXPECT_DOUBLE_EQ(e.Side, side.Primary);
  // The blank is stored in single precision, and 0.05f widened to double is not 0.05. The expected
  // value has to take the same detour to agree.
  EXPECT_DOUBLE_EQ(e.Corrected, e.Primary - e.Side - double(0.05f));
}

TEST(ChemoEvaluation, WindowsThatDoNotFitTheSpectrumAreNotAvailable) {
  const PlugSpectrumType big = MakeSpectrum(1024);
  TTestDefine test;
  struct TCase {
    const char* What;
    PlugSpectrumType Spectrum;
    TTestDefine Test;
    TPixelWindows Windows;
    // NotAvailable stands for windows that cannot be applied to the record, Unchanged for a record
    // or primary window that gives nothing new to compute.
    TEvaluationStatus Status;
  };
  std::vector<TCase> cases;
  // A device whose range ends before the window's end.
  const PlugSpectrumType shortRange = MakeSpectrum(410);  // up to 504.5 nm
  cases.push_back(
      {"range ends early", shortRange, test, ComputePixelWindows(test, shortRange), TEvaluationStatus::NotAvailable});
  // Windows computed for a larger device, applied to this one's arrays.
  TTestDefine far = test;
  // 740 to 760 nm are pixels 880 to 920, valid for the device with 1024 pixels but past the 410 of
  // the short one. The evaluation has to compare the windows with the arrays it is given before
  // indexing them.
  far.PrimaryWave = 750;
  cases.push_back(
      {"windows beyond the arrays", shortRange, far, ComputePixelWindows(far, big), TEvaluationStatus::NotAvailable});
  // Windows outside the measured pixels (start..stop) of the record.
  PlugSpectrumType narrowed = big;
  // The window starts at pixel 380, ten below the new start. It is rejected as a whole and not
  // shortened to the measured part, which would change the mean without notice.
  narrowed.MeasConfig.m_StartPixel = 390;
  cases.push_back(
      {"below the start pixel", narrowed, test, ComputePixelWindows(test, big), TEvaluationStatus::NotAvailable});
  // An empty side window while the side wavelength is used.
  TTestDefine narrow = test;
  // The side window of 700.1 to 700.3 nm is pixel 800.2 to 800.6. Rounding the low end up and
  // cutting the high end gives 801 and 800, so it is empty. The primary window around 500 nm still
  // holds pixel 400, so the side window alone decides the result.
  narrow.WaveWidth = 0.1f;
  narrow.UseSide = true;
  narrow.SideWave = 700.2f;
  cases.push_back(
      {"empty side window", big, narrow, ComputePixelWindows(narrow, big), TEvaluationStatus::NotAvailable});
  // An empty primary window, and a record without scans, leave the last values.
  TTestDefine emptyPrimary = narrow;
  emptyPrimary.UseSide = false;
  // The window from 500.1 to 500.3 nm falls between pixels 400 and 401 and holds neither.
  emptyPrimary.PrimaryWave = 500.2f;
  cases.push_back({"empty primary window", big, emptyPrimary, ComputePixelWindows(emptyPrimary, big),
                   TEvaluationStatus::Unchanged});
  PlugSpectrumType noScan = big;
  noScan.ScanCount = 0;
  noScan.Scans.clear();
  cases.push_back({"no scan", noScan, test, ComputePixelWindows(test, big), TEvaluationStatus::Unchanged});
  // The windows before any computation (all 0) are no lookup.
  cases.push_back({"never computed", big, test, TPixelWindows{}, TEvaluationStatus::NotAvailable});
  for (const TCase& c : cases) EXPECT_EQ(EvaluateSpectrum(c.Test, c.Windows, c.Spectrum).Status, c.Status) << c.What;
  EXPECT_FALSE(ComputePixelWindows(test, shortRange).Found);
  // An empty window is expressed by a high end one below the low end, so High - Low + 1 gives 0
  // pixels.
  EXPECT_EQ(ComputePixelWindows(narrow, big).Side.High, ComputePixelWindows(narrow, big).Side.Low - 1);
}

TEST(ChemoEvaluation, ConcentrationRule) {
  TCalibration c;
  c.Intercept = 0.1;
  c.Slope = 10;
  c.Slope2 = 2;
  // The coefficients are used in single precision, so the intercept adds double(0.1f) and not 0.1.
  // The result is about 0.5 + 5 + 0.1 = 5.6, and the difference between the two intercepts is
  // large enough to fail the comparison.
  EXPECT_DOUBLE_EQ(ConcentrationOf(c, 0.5).value(), double(2.0f) * 0.25 + 10 * 0.5 + double(0.1f));
  // -5 + 10 * 0.1 + 2 * 0.01 is -3.98, which is reported as 0.
  c.Intercept = -5;
  EXPECT_EQ(ConcentrationOf(c, 0.1), 0.0);  // below 0
  // No finite number is no concentration: a coefficient beyond single precision, or not a number.
  const struct {
    double Intercept, Slope, Slope2, A;
  } none[] = {{1e308, 10, 0, 0.5},    {0.1, 1e308, 0, 0.5},        {0.1, 1e308, 0, 0},
              {0.1, 10, -1e308, 0.5}, {0.1, std::nan(""), 0, 0.5}, {-1e308, 1e308, 0, 1}};
  // Some rows are less plain: an infinite slope times an absorbance of 0 is not a number, and
  // neither is minus infinity plus infinity in the last row. The row with -1e308 as Slope2 gives
  // minus infinity, which must not be turned into 0 by the rule for negative results.
  for (const auto& k : none) {
    c.Intercept = k.Intercept;
    c.Slope = k.Slope;
    c.Slope2 = k.Slope2;
    EXPECT_FALSE(ConcentrationOf(c, k.A).has_value()) << k.Intercept << " " << k.Slope << " " << k.Slope2;
  }
}

// ---- Recording ------------------------------------------------------------------------------------

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock starts at five hours, not at 0, so a schedule that used the clock's own time
    // instead of the time since Start would give wrong points.
    m_Clock = std::make_shared<platform::ManualClock>(std::chrono::hours(5));
    platform::SetClock(m_Clock);
  }
  void TearDown() override { platform::SetClock(nullptr); }
  // Evaluations every `step` seconds for `total` seconds; the times of the points added.
  std::vector<int64_t> Run(TRecordingSchedule& schedule, int64_t step, int64_t total) {
    std::vector<int64_t> points;
    // The total is included, and the loop ends early once the schedule has stopped. The clock also
    // moves after the last evaluation, so it stands one step further when this returns.
    for (int64_t t = 0; t <= total && schedule.Recording(); t += step) {
      if (const auto step_ = schedule.Evaluate(); step_.PointAt) points.push_back(*step_.PointAt);
      m_Clock->Advance(std::chrono::seconds(step));
    }
    return points;
  }
  std::shared_ptr<platform::ManualClock> m_Clock;
};

TEST_F(RecordingTest, FiveMinutesAtOneSecondGiveThreeHundredPoints) {
  TRecordingSchedule schedule;
  schedule.Start(1, 5 * 60);
  // Running for 400 seconds leaves the stop at 300 to the schedule. The margin of one below allows
  // for a point at both ends, 0 and 300, which makes 301.
  const std::vector<int64_t> points = Run(schedule, 1, 400);
  EXPECT_NEAR(double(points.size()), 300, 1);
  EXPECT_FALSE(schedule.Recording());
  for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i], int64_t(i));
}

TEST_F(RecordingTest, OnePointPerSpectrumOnTheIntervalsGrid) {
  TRecordingSchedule schedule;
  schedule.Start(1, 60);
  // The interval is one second but a spectrum comes every two. Each evaluation adds at most one
  // point, so the odd seconds stay without one and are not filled in later.
  const std::vector<int64_t> points = Run(schedule, 2, 10);
  EXPECT_EQ(points, (std::vector<int64_t>{0, 2, 4, 6, 8, 10}));
  // Between grid times: the point goes to the latest grid time passed, missed ones are skipped.
  TRecordingSchedule coarse;
  std::vector<int64_t> times;
  // The run above has already moved the clock, so the times below are counted from here.
  const auto start = m_Clock->Now();
  coarse.Start(5, 600);
  // At 3 and 8 the next grid times, 5 and 10, are not reached, so no point is added. At 7 the
  // point goes to 5, at 24 to 20 with 10 and 15 left out, and at 26 to 25.
  for (int64_t t : {0, 3, 7, 8, 24, 26}) {
    m_Clock->AdvanceTo(start + std::chrono::seconds(t));
    if (const auto s = coarse.Evaluate(); s.PointAt) times.push_back(*s.PointAt);
  }
  EXPECT_EQ(times, (std::vector<int64_t>{0, 5, 20, 25}));
}

TEST_F(RecordingTest, AnIntervalLongerThanADayIsKeptWhole) {
  TRecordingSchedule schedule;
  // 90000 seconds are 25 hours. Counted within a single day the interval would shrink to one hour
  // and give many more points. The third grid time, 180000, lies beyond the two days of 172800
  // seconds, so 90000 is the last point.
  schedule.Start(90000, 2 * kSecondsPerDay);
  const std::vector<int64_t> points = Run(schedule, 3600, 3 * kSecondsPerDay);
  ASSERT_GE(points.size(), 2u);
  EXPECT_EQ(points[0], 0);
  EXPECT_EQ(points[1], 90000);
  // After more than a day the time goes on counting.
  EXPECT_EQ(points.back(), 90000);
  EXPECT_FALSE(schedule.Recording());
}

TEST_F(RecordingTest, RecordingStopsAtTheEndTime) {
  TRecordingSchedule schedule;
  schedule.Start(1, 10);
  m_Clock->Advance(std::chrono::seconds(9));
  EXPECT_FALSE(schedule.Evaluate().Ended);
  EXPECT_TRUE(schedule.Recording());
  m_Clock->Advance(std::chrono::seconds(1));
  const TRecordingSchedule::TStep last = schedule.Evaluate();
  EXPECT_TRUE(last.Ended);
  // The evaluation that reaches the end time still delivers its point and ends the recording in
  // the same step. A caller must handle the point even when Ended is set.
  EXPECT_EQ(last.PointAt, 10);
  EXPECT_FALSE(schedule.Recording());
  EXPECT_FALSE(schedule.Evaluate().PointAt);
  // Evaluations without a point end the recording too.
  schedule.Start(1, 5);
  m_Clock->Advance(std::chrono::seconds(6));
  // The same schedule was started again after its end, and its five seconds count from the new
  // start. EndIfOver ends it with no evaluation at all, as when no spectrum arrives.
  EXPECT_TRUE(schedule.EndIfOver());
  EXPECT_FALSE(schedule.Recording());
}

TEST(ChemoAnnotation, DescribesTheRecording) {
  const TDateTime start = *TryEncodeDateTime({.Year = 2024, .Month = 3, .Day = 7, .Hour = 9, .Minute = 5, .Second = 2});
  EXPECT_EQ(AnnotationText("Glucose", "1203123U1", start),
            "Test: Glucose  Spectrometer: 1203123U1  Date: 07-Mar-2024  Time: 09:05:02");
  // A period held as a fraction of a day is rarely exact in binary, yet the conversion there and
  // back must return the same second: 176461 here.
  EXPECT_EQ(PeriodSeconds(PeriodDays(2 * kSecondsPerDay + 3661), 0), 2 * kSecondsPerDay + 3661);
  EXPECT_EQ(PeriodSeconds(0.1, 0), 8640);
  EXPECT_EQ(PeriodSeconds(-1, 0), 0);
  // The second argument replaces a period that is not a number. A negative period does not use it
  // and becomes 0.
  EXPECT_EQ(PeriodSeconds(std::nan(""), 77), 77);
}

}  // namespace
}  // namespace lumetra8::chemometry::test
