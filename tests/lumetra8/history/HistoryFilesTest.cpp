// Function files, data file headers and rows, and the data file reader.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "HistoryTestSupport.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/Windows1252.h"
#include "history/HCFRecord.h"
#include "history/HistoryOutputs.h"
#include "history/HistoryRules.h"
#include "history/HistoryTexts.h"
#include "history/HistoryValues.h"
#include "lumetra8/spectrum/SpectrumTestSupport.h"

namespace lumetra8::test {
namespace {

// Sets the process-wide decimal separator for one scope. The destructor puts back the separator
// found at construction, so guards can be nested and a failed ASSERT, which returns early, still
// leaves the setting as it was for the next test.
class SeparatorGuard {
 public:
  // The member is initialised before the body runs, so the old separator is read before the new
  // one replaces it.
  explicit SeparatorGuard(char sep) : m_Saved(UserDecimalSeparator()) { SetUserDecimalSeparator(sep); }
  ~SeparatorGuard() { SetUserDecimalSeparator(m_Saved); }

 private:
  char m_Saved;
};

// Fills a record for the round trip. A key that still held its default would compare equal even if
// the writer or the reader left it out, so a new field needs a value here that differs from its
// default. The settings field stays unset, since the test fills it from the path.
THCFRecord EveryKeyChanged() {
  THCFRecord r;
  r.ftype = 8;
  r.mmode = 5;
  r.linkeddevice = "1102123U1";
  // Fifteen significant digits, as many as the files hold.
  r.fromnm = 412.123456789012;
  r.tonm = 777.000000000001;
  r.mf = 0.123456789012345;
  // The commas belong to the text, so it must come back whole also when the comma is the decimal
  // separator.
  r.udstring = "Object Colour, Lab,0,7,2";
  r.peakoutput = 1;
  r.irradparam = 51;
  r.observer = 1;
  r.distance = 2.71828182845905;
  r.geometry = 3.14159265358979;
  r.colorparam = 11;
  r.illuminant = 3;
  r.lref = 50.1234567890123;
  r.aref = -3.5e-5;
  r.bref = 7.25;
  r.productid = "Grün 7";
  r.nographics = true;
  r.fdx = 1;
  r.fdy = 1;
  r.displaytime = 120;
  r.smh = 2;
  r.ylow = -10.5;
  r.yhigh = 1.23456789012345e-7;
  r.nosave = true;
  r.saveseconds = 0.333333333333333;
  r.filename = "/data/run.dat";
  // The slash cannot stand in a file name and the umlaut takes different bytes in Windows-1252 and
  // UTF-8, so this one name exercises both the path building and the encoding.
  r.function = "Messung ä/1";
  r.scriptfile = "/data/s.script.txt";
  r.backup = true;
  r.exceloutput = true;
  r.outputtype = 2;
  r.outputdev = "DEV2";
  r.outputdchannel = 1;
  // Nine significant digits are enough to bring any float back exactly, so the record comparison
  // can ask for equality.
  r.outputlo = 0.123456789f;
  r.outputhi = 9.75f;
  r.invert = true;
  return r;
}

TEST(HistoryFunctionFile, EveryKeyRoundTripsUnderBothSeparators) {
  TempDir dir;
  for (char sep : {'.', ','}) {
    SeparatorGuard guard(sep);
    THCFRecord r = EveryKeyChanged();
    const auto path = FunctionFilePath(dir.path(), r.function);
    EXPECT_EQ(path.filename(), "Messung ä_1.HCF.INI") << "a slash in a name becomes \"_\"";
    ASSERT_TRUE(WriteFunctionFile(path, r));
    // The reader stores the path it read from in settings, so the expected record has to carry it
    // too, or the comparison would fail on that field alone.
    r.settings = path.string();
    EXPECT_EQ(ReadFunctionFile(path), r) << sep;
    EXPECT_EQ(ReadFunctionName(path), "Messung ä/1") << "listed under its own name";
    // Searching backwards from position 0 can only match at the very start, so this tests that the
    // file begins with the section. The bytes are compared raw, with the umlaut as the single byte
    // E4.
    EXPECT_EQ(ReadBytes(path).rfind("[Messung \xE4_1.HCF.INI]", 0), 0u)
        << "the section in the file's encoding, as every text in it";
    // The second pass writes to the same path as the first, so exactly one entry also shows that
    // overwriting leaves no second matching file behind.
    EXPECT_EQ(GetFileList(dir.path(), "*.hcf.ini"), std::vector<std::filesystem::path>{path});
  }
  SeparatorGuard comma(',');
  const auto path = FunctionFilePath(dir.path(), "written with comma");
  ASSERT_TRUE(WriteFunctionFile(path, EveryKeyChanged()));
  // This guard is nested in the comma guard: the file holds 412,123456789012 while the reader now
  // runs under a point. On leaving, the inner guard restores the comma first and the outer one
  // then restores the separator from before.
  SeparatorGuard point('.');
  EXPECT_DOUBLE_EQ(ReadFunctionFile(path).fromnm, 412.123456789012) << "read after the locale changed";
}

// Files as earlier versions and other systems wrote them: the section in Windows-1252 or in UTF-8,
// and a file name in Windows-1252 bytes.
TEST(HistoryFunctionFile, SectionsOfEitherEncodingAreRead) {
  TempDir dir;
  const struct {
    const char* What;
    std::string File, Text;
  } cases[] = {
      {"Windows-1252 section", "Messung ä.HCF.INI",
       "[Messung \xE4.HCF.INI]\r\nfunction=Messung \xE4\r\nfromnm=401,5\r\n"},
      {"UTF-8 section", "Messung ä.HCF.INI", "[Messung ä.HCF.INI]\r\nfunction=Messung \xE4\r\nfromnm=401,5\r\n"},
      {"Windows-1252 file name", "Messung \xE4.HCF.INI",
       "[Messung \xE4.HCF.INI]\r\nfunction=Messung \xE4\r\nfromnm=401,5\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto path = dir / c.File;
    WriteBytes(path, c.Text);
    EXPECT_DOUBLE_EQ(ReadFunctionFile(path).fromnm, 401.5);
    EXPECT_EQ(ReadFunctionFile(path).function, "Messung ä");
    EXPECT_EQ(ReadFunctionName(path), "Messung ä");
    // Each case starts with an empty folder. Otherwise the UTF-8 file of the first two cases would
    // lie beside the one named in Windows-1252 bytes, and the reader could pick the wrong one.
    std::filesystem::remove(path);
  }
}

// Each key falls back by itself, so one bad value does not spoil its neighbours: tonm=abc gives
// the default while fromnm=400,5 just before it still reads as 400.5.
TEST(HistoryFunctionFile, MissingAndBadKeysReadAsDefaults) {
  TempDir dir;
  const auto path = dir / "X.HCF.INI";
  WriteBytes(path,
             "[X.HCF.INI]\r\nftype=264\r\nfromnm=400,5\r\ntonm=abc\r\nirradparam=200\r\ncolorparam=12\r\n"
             "illuminant=9\r\nmmode=8\r\nsmh=3\r\nfdx=2\r\ndisplaytime=0\r\noutputdchannel=10\r\noutputtype=1\r\n");
  const THCFRecord r = ReadFunctionFile(path);
  const THCFRecord d;
  EXPECT_EQ(r.ftype, 8) << "the low byte of 264";
  EXPECT_DOUBLE_EQ(r.fromnm, 400.5);
  EXPECT_DOUBLE_EQ(r.tonm, d.tonm);
  EXPECT_EQ(r.irradparam, 0);
  EXPECT_EQ(r.colorparam, d.colorparam);
  EXPECT_EQ(r.illuminant, 5);
  EXPECT_EQ(r.mmode, 0);
  // A value out of range is not clamped to the nearest valid one: smh=2 and fdx=1 survive the
  // round trip above, but smh=3 and fdx=2 read as 0.
  EXPECT_EQ(r.smh, 0);
  EXPECT_EQ(r.fdx, 0);
  EXPECT_EQ(r.displaytime, 60);
  EXPECT_EQ(r.outputdchannel, 0);
  // The geometry and productid keys do not occur in the text, so these two lines check absent keys
  // rather than bad ones.
  EXPECT_DOUBLE_EQ(r.geometry, 12.566370614359172);
  EXPECT_EQ(r.productid, "ProductID");
  EXPECT_EQ(ReadFunctionName(path), "X.HCF") << "no function key: the file name without .INI";
  THCFRecord missing = ReadFunctionFile(dir / "none.HCF.INI");
  // The path is cleared so that all that remains to compare is the fields a missing file must
  // leave at their defaults.
  missing.settings.clear();
  EXPECT_EQ(missing, d);
}

TEST(HistoryFunctionFile, TheListMatchesTheExtensionWithoutCase) {
  TempDir dir;
  // Only the first two names match the whole pattern: "c.ini" lacks the inner extension and the
  // last one goes on after it. The folder created next does match by name, but must be left out
  // because it is no file.
  for (const char* name : {"A.HCF.INI", "b.hcf.ini", "c.ini", "d.HCF.INI.bak"}) WriteBytes(dir / name, "");
  std::filesystem::create_directory(dir / "e.hcf.ini");
  const auto files = GetFileList(dir.path(), "*.hcf.ini");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "A.HCF.INI");
  EXPECT_EQ(files[1].filename(), "b.hcf.ini");
  EXPECT_TRUE(GetFileList(dir / "missing", "*.hcf.ini").empty());
}

// The fields are counted from the end, so "Object Colour, Lab,1,7,2" splits into 1, 7 and 2 and
// leaves a name that itself holds a comma.
TEST(HistoryFunctionFile, ApplicationValueKeyTakesTheLastThreeFields) {
  TApplicationValueKey key{.Application = "old", .FormInstance = 4, .ResultKey = 5, .ValueType = 6};
  ASSERT_TRUE(ParseApplicationValueKey("Object Colour, Lab,1,7,2", key));
  EXPECT_EQ(key, (TApplicationValueKey{"Object Colour, Lab", 1, 7, 2}));
  // The key still holds the result of the parse before: "x" is no integer, so FormInstance stays 1
  // from there, not the 4 it was first given. Reordering these calls changes the expected values.
  ASSERT_TRUE(ParseApplicationValueKey("FWHM,x,9,3", key));
  EXPECT_EQ(key, (TApplicationValueKey{"FWHM", 1, 9, 3})) << "a field that is no integer keeps its number";
  // A name and three numbers are needed; with only two commas the parse reports failure.
  EXPECT_FALSE(ParseApplicationValueKey("FWHM,0,7", key));
  // Backslashes count as folder separators and a relative path is joined to the base folder,
  // whereas an absolute path ignores the base.
  EXPECT_EQ(ResolveDataPath("run\\a.dat", "/data"), std::filesystem::path("/data/run/a.dat"));
  EXPECT_EQ(ResolveDataPath("/abs/a.dat", "/data"), std::filesystem::path("/abs/a.dat"));
}

// Builds a time on one fixed day, which the header test spells out as 07-Mar-2026. The optional is
// dereferenced unchecked, so the arguments must form a valid time of day.
TDateTime At(int h, int m, int s, int ms) {
  return *TryEncodeDateTime(
      {.Year = 2026, .Month = 3, .Day = 7, .Hour = h, .Minute = m, .Second = s, .Millisecond = ms});
}

TEST(HistoryDataFile, HeadersPerType) {
  SeparatorGuard guard('.');
  const std::string top =
      "History Channel Functions Measurement Report\r\n\r\n"
      "Measurements started at Date: 07-Mar-2026 Time: 14:05:09\r\n\r\n";
  // This block is expected only for types 0 and 3, and only when device lines are passed. Types 1,
  // 2 and 8 are given the lines as well and must still leave them out.
  const std::string device =
      "Spectrometer ID : Lab unit\r\nIntegration Time: 12.50 ms\r\nAverages        : 4 scans\r\n\r\n";
  const std::string foot = "\r\n\r\nTime         Seconds   Function Value\r\n";
  const std::string title = "Description of the Function:\r\n\r\n";
  struct TCase {
    uint8_t type;
    bool withDevice;
    std::string expected;
  } cases[] = {
      {0, true,
       top + device + title + "Integral: between  400.00 and  500.50 nm. Multiplied with:  2.0000. Scope Mode" + foot},
      {0, false, top + title + "Integral: between  400.00 and  500.50 nm. Multiplied with:  2.0000. Scope Mode" + foot},
      {1, true, top + title + "User Defined Function: m(1,500). Scope Mode" + foot},
      {2, true, top + title + "Peak Wavelength: between  400.00 and  500.50 nm. Scope Mode" + foot},
      {3, true, top + device + title + "Irradiance parameter: Irradiance. Scope Mode" + foot},
      {4, false, top + title + "Color parameter: dE. Scope Mode" + foot},
      {5, false, top + title + "Script:Scope Mode" + foot},
      {7, false, top + title + "Scope Mode" + foot},
      {8, true, top + title + "Average: between  400.00 and  500.50 nmScope Mode" + foot},
  };
  for (const auto& c : cases) {
    THCFRecord f;
    f.ftype = c.type;
    // All cases share these inputs and each type prints only the ones it uses. Numbers are padded
    // to seven characters, so 400 becomes " 400.00" and 2 becomes " 2.0000", which explains the
    // double blanks in the expected texts.
    f.fromnm = 400, f.tonm = 500.5, f.mf = 2;
    f.udstring = "m(1,500)";
    f.irradparam = 51;
    f.colorparam = 8;
    std::optional<THistoryDeviceLines> lines;
    if (c.withDevice) lines = THistoryDeviceLines{"Lab unit", 12.5f, 4};
    EXPECT_EQ(DatHeaderText(f, At(14, 5, 9, 0), lines, '.'), c.expected) << int(c.type);
  }
}

TEST(HistoryDataFile, RowsHoldTheirColumnsAndReadBackUnderBothSeparators) {
  TempDir dir;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The values probe the column limits: -0.0001 is the smallest step that four decimals can show,
  // 98765432.1 nearly fills the fifteen characters of the value column, and NaN must be written
  // but not read back as a row.
  struct TRow {
    double seconds, value;
  } rows[] = {{0.5, 1234.5678}, {61.25, -0.0001}, {3600.125, 98765432.1}, {7.0, nan}};
  for (char sep : {'.', ','}) {
    std::string text =
        "History Channel Functions Measurement Report\r\n\r\nTitle line\r\n\r\n"
        "Description of the Function:\r\n\r\nIntegral: between ... nm.Scope Mode\r\n\r\n"
        "Time         Seconds   Function Value\r\n";
    std::string rowsOnly;
    for (const auto& r : rows) rowsOnly += DatRowText(At(9, 8, 7, 654), r.seconds, r.value, sep);
    text += rowsOnly;
    text += "09:08:07.654        inf          1.0000\r\n";
    // The bare rows go to a file of their own, so the script needs no header parsing. A row is 12
    // characters of time, a blank, 10 of seconds, a blank and 15 of value, 39 in all.
    WriteBytes(dir / "rows.txt", rowsOnly);
    // An independent reader cuts the columns where they are said to lie.
    const auto cut = RunPython(
        "import os\n"
        "rows = open(os.path.join(os.path.dirname(sys.argv[1]), 'rows.txt'), newline='').read().split('\\r\\n')[:-1]\n"
        "out = []\n"
        "for r in rows:\n"
        "  assert len(r) == 39 and r[12] == ' ' and r[23] == ' '\n"
        "  out += [len(r[0:12]), float(r[13:23].replace(',', '.')), float(r[24:39].replace(',', '.'))]\n"
        "np.array(out, dtype='<f8').tofile(sys.argv[2])",
        {0}, dir.path());
    // The script returns three numbers per row: the length of the time field, the seconds and the
    // value. The size is checked first because the loop indexes 3 * i to 3 * i + 2.
    ASSERT_EQ(cut.size(), 3 * std::size(rows)) << "python3 did not answer";
    for (size_t i = 0; i < std::size(rows); ++i) {
      EXPECT_EQ(cut[3 * i], 12);
      // The tolerances are half of the last printed digit: seconds have three decimals, values
      // four.
      EXPECT_NEAR(cut[3 * i + 1], rows[i].seconds, 5e-4);
      if (std::isnan(rows[i].value)) {
        EXPECT_TRUE(std::isnan(cut[3 * i + 2]));
      } else {
        EXPECT_NEAR(cut[3 * i + 2], rows[i].value, 5e-5);
      }
    }
    const auto file = ParseHistoryDataFile(text);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->TitleLine, "Title line");
    EXPECT_EQ(file->FunctionType, kHistoryIntegral);
    // Four rows were written and one with infinite seconds was appended, so five lines give three
    // rows.
    ASSERT_EQ(file->Rows.size(), 3u) << "NaN and inf rows are skipped";
    EXPECT_DOUBLE_EQ(file->Rows[2].Seconds, 3600.125);
    EXPECT_NEAR(file->Rows[2].Value, 98765432.1, 1e-4);
  }
}

TEST(HistoryDataFile, TheDescriptionNamesTheFunctionType) {
  // One description line and what the reader must make of it. An empty optional means nothing was
  // recognised; unknown holds the expected message for a parameter line whose name is not in the
  // lists.
  struct TCase {
    const char* line;
    std::optional<uint8_t> type, irrad, colour;
    std::string unknown = {};
  } cases[] = {
      {"Integral: between  400.00 and  500.00 nm. Multiplied with:  1.0000. Scope Mode", 0, {}, {}},
      {"Average: between  400.00 and  500.00 nmScope Mode", 8, {}, {}},
      {"User Defined Function: m(1,500). Scope Mode", 1, {}, {}},
      {"Script:Scope Mode", 5, {}, {}},
      {"Peak Wavelength: between  400.00 and  500.00 nm. Scope Mode", 2, {}, {}},
      {"Peak Intensity: between  400.00 and  500.00 nm. Scope Mode", {}, {}, {}},
      {"Irradiance parameter: Irradiance. Absolute Irradiance Mode", 3, 51, {}},
      {"Irradiance parameter: Radiant Flux (Outside). Absolute Irradiance Mode", 3, 43, {}},
      {"Irradiance parameter: Photon Flux/m2. Absolute Irradiance Mode", 3, 53, {}},
      {"Irradiance parameter: Photon Flux. ", 3, 54, {}},
      {"Irradiance parameter: CRI R1. Absolute Irradiance Mode", 3, 10, {}},
      {"Irradiance parameter: Complimentary Dom. Wavel.. Absolute Irradiance Mode", 3, 41, {}},
      {"Irradiance parameter: Irradiance Absolute Irradiance Mode", 3, 51, {}},
      {"Irradiance parameter: Radiant Flux. ", {}, {}, {}, "no known irradiance parameter (\"Radiant Flux\")"},
      {"Irradiance parameter: CRI R. Scope Mode", {}, {}, {}, "no known irradiance parameter (\"CRI R\")"},
      {"Color parameter: dE. Reflectance Mode", 4, {}, 8},
      {"Color parameter: dX. Reflectance Mode", {}, {}, {}, "no known colour parameter (\"dX\")"},
      {"Scope Mode", {}, {}, {}},
  };
  // The names cannot be cut at the first dot or matched by their first letters: "Complimentary
  // Dom. Wavel." holds dots, "Photon Flux" (54) also begins "Photon Flux/m2" (53), and "CRI R"
  // merely begins "CRI R1" and so counts as unknown.
  for (const auto& c : cases) {
    const std::string text = std::string("a\r\nb\r\ntitle\r\nDescription of the Function:\r\n\r\n") + c.line +
                             "\r\n\r\nTime\r\n10:00:00.000      1.000          2.0000\r\n";
    const auto file = ParseHistoryDataFile(text);
    ASSERT_TRUE(file) << c.line;
    EXPECT_EQ(file->FunctionType, c.type) << c.line;
    EXPECT_EQ(file->IrradianceParameter, c.irrad) << c.line;
    EXPECT_EQ(file->ColourParameter, c.colour) << c.line;
    EXPECT_EQ(file->UnknownParameter, c.unknown) << c.line;
    EXPECT_EQ(file->Rows.size(), 1u);
  }
  EXPECT_FALSE(ParseHistoryDataFile("a\r\nb\r\ntitle\r\nno description\r\n"));
  THCFRecord f;
  f.irradparam = 7;
  THistoryDataFile file;
  file.FunctionType = 3;
  file.Rows = {{400, 1}};
  // The call also changes the record passed in: it takes over the file's function type and picks
  // the time unit. A last row at 400 seconds selects minutes, so the point lies at 400 / 60, about
  // 6.67.
  const auto series = HistoryDataSeries(file, f);
  EXPECT_EQ(f.ftype, 3);
  EXPECT_EQ(f.irradparam, 7) << "a name the reader does not find keeps the parameter";
  EXPECT_EQ(f.smh, kHistoryMinutes);
  EXPECT_DOUBLE_EQ(series.Points[0].first, 400.0 / 60);
}

// Every irradiance parameter (most names hold a blank, some a dot, and some begin others) written to a
// data file by the channel's outputs and loaded again: the file reads back as the parameter it was
// written for, under that parameter's axis title, whatever the window's function was.
TEST(HistoryDataFile, EveryIrradianceParameterReadsBackAsTheOneItWasWrittenFor) {
  TempDir dir;
  for (int k = 0; k < kHistoryIrradianceParameters; ++k) {
    THCFRecord written;
    written.ftype = kHistoryIrradiance;
    written.mmode = 4;
    written.irradparam = uint8_t(k);
    const std::string title = ValueAxisTitle(written, "", nullptr);
    SCOPED_TRACE(title);
    const auto path = dir / ("p" + std::to_string(k) + ".dat");
    {
      // The writer lives only in this block, so it is destroyed before the file is read back
      // below.
      THistoryOutputs outputs;
      THistoryOutputsStart start;
      start.Save = true;
      start.DataFile = path;
      start.Header = DatHeaderText(written, At(9, 30, 0, 0), THistoryDeviceLines{"Lamp", 10, 1}, '.');
      ASSERT_TRUE(outputs.BeginOutputs(start).empty());
      THistoryRow row;
      // Saving is asked for twice, once for the run at the start and once for each row.
      row.Save = true;
      row.Seconds = 1.5;
      // The value differs for each parameter and is exact in four decimals, so it can be compared
      // without a tolerance and ties the point to its own file.
      row.Value = 42.25 + k;
      ASSERT_TRUE(outputs.WriteOutputRow(row, '.').empty());
    }
    // The file holds Windows-1252 bytes while the parser works on UTF-8 text, so the conversion
    // has to come first.
    const auto file = ParseHistoryDataFile(Win1252ToUtf8(ReadBytes(path)));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->UnknownParameter.empty()) << file->UnknownParameter;
    THCFRecord window;
    window.ftype = kHistoryIntegral;
    // The window starts on the next parameter, wrapping from the last to 0, so it never already
    // holds k. A reader that kept the old parameter would therefore fail below.
    window.irradparam = uint8_t((k + 1) % kHistoryIrradianceParameters);
    const auto series = HistoryDataSeries(*file, window);
    EXPECT_EQ(window.ftype, kHistoryIrradiance);
    EXPECT_EQ(window.irradparam, k);
    EXPECT_EQ(ValueAxisTitle(window, "", nullptr), title);
    ASSERT_EQ(series.Points.size(), 1u);
    EXPECT_DOUBLE_EQ(series.Points[0].second, 42.25 + k);
  }
}

TEST(HistoryTexts, AxisTitles) {
  THCFRecord f;
  f.ftype = 3;
  f.irradparam = 51;
  EXPECT_EQ(ValueAxisTitle(f, "", nullptr), "Irradiance [µWatt/cm2]");
  // A parameter without a unit still gets its brackets, left empty.
  f.irradparam = 68;
  EXPECT_EQ(ValueAxisTitle(f, "", nullptr), "FWHM []");
  // The record is reused, so irradparam is still 68 here; for this type the title ignores it and
  // takes its unit from the measurement mode.
  f.ftype = 0;
  f.mmode = 4;
  EXPECT_EQ(ValueAxisTitle(f, "", nullptr), "Intensity [µW/cm²]");
  f.ftype = 7;
  // This type has no title of its own and returns the one handed in, while the other types here
  // replace it.
  EXPECT_EQ(ValueAxisTitle(f, "kept", nullptr), "kept");
  f.ftype = 2;
  EXPECT_EQ(ValueAxisTitle(f, "", nullptr), "Peak Wavelength [nm]");
}

}  // namespace
}  // namespace lumetra8::test
