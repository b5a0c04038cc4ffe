// The text exports: golden files of every measurement type with "." and "," as decimal sign, the
// evenly spaced rows and their edges, the refusals and the file handling.

#include <gtest/gtest.h>

#include <QLocale>

#include <functional>

#include "files/exports/AsciiExport.h"
#include "ExportTestHelpers.h"
#include "files/exports/JcampExport.h"
#include "SharedSource/PixelMath.h"
#include "SharedSource/QtText.h"
#include "files/exports/SpcExport.h"
#include "SharedSource/spectrum/SpectrumConversions.h"

namespace lumetra8::test {
namespace {

// Each type is exported in every layout of GoldenCases, and its number goes into the golden file
// names: MT_SCOPE is 0 and gives "ascii_t0_comma.txt". MT_TEMPERATURE is left out because the
// exports refuse it.
constexpr uint8_t kTypes[] = {MT_SCOPE,          MT_SCOPE_MINUS_DARK, MT_ABSORBANCE,    MT_TRANSMITTANCE,
                              MT_ABS_IRRADIANCE, MT_REFLECTANCE,      MT_REL_IRRADIANCE};

// The default layout keeps the header and writes one row per pixel, without a grid.
TAsciiLayout Plain() { return {}; }
// The fields are filled by position: header suppressed, evenly spaced rows wanted, then the grid
// itself. Swapping the two flags would compile without complaint.
TAsciiLayout Grid(float start, float stop, float step, bool noHeader = false) {
  return {noHeader, true, TEquidistantGrid{start, stop, step}};
}

// Grid over 400..402 nm: two positions below the set, three inside and, one step past Stop, one
// above it.
TAsciiLayout WavelengthGrid() { return Grid(399.0f, 402.2f, 0.75f); }
// Grid over 24875.6..25000 cm-1 (402..400 nm), from below the lowest to above the highest wavenumber.
TAsciiLayout WavenumberGrid() { return Grid(24860.0f, 25010.0f, 30.0f); }

// The name serves twice, as the file written in the temporary folder and as the golden file it is
// compared with, so it must be unique in the table.
struct GoldenCase {
  std::string name;
  std::function<TFileResult(const std::string&)> write;
};

// Builds 46 cases: six for each of the seven types, three Raman ones and one evenly spaced
// store-to-RAM export. Nothing is written here, as each case only carries a closure that the test
// calls later with a path.
std::vector<GoldenCase> GoldenCases() {
  std::vector<GoldenCase> cases;
  for (uint8_t type : kTypes) {
    const std::string t = "t" + std::to_string(type);
    const PlugSpectrumType set = SmallSet(type);
    // The closures take the set by value, because they run after this loop's local has gone. The
    // figures 1 and 0 are the decimals of the wavelengths and of the values.
    cases.push_back(
        {"ascii_" + t + "_dot.txt", [set](const std::string& f) { return ExportAscii(f, set, 1, 0, Plain(), '.'); }});
    cases.push_back(
        {"ascii_" + t + "_comma.txt", [set](const std::string& f) { return ExportAscii(f, set, 2, 3, Plain(), ','); }});
    cases.push_back({"ascii_equi_" + t + "_comma.txt",
                     [set](const std::string& f) { return ExportAscii(f, set, 2, 3, WavelengthGrid(), ','); }});
    cases.push_back({"wavenumber_" + t + "_dot.txt",
                     [set](const std::string& f) { return ExportAsciiWavenumber(f, set, 2, 3, Plain(), '.'); }});
    // The wavenumber exports take their grid in cm-1, not in nm, hence a grid of its own.
    cases.push_back({"wavenumber_equi_" + t + "_dot.txt", [set](const std::string& f) {
                       return ExportAsciiWavenumber(f, set, 2, 3, WavenumberGrid(), '.');
                     }});
    PlugSpectrumType burst = MakeSet(5, 3, type);
    // Counted from the first stamp in unsigned 32-bit arithmetic these are 0, 5 and 15: 9 -
    // 4294967290 wraps to 15. A signed or wider difference would give a huge or negative time for
    // the third scan.
    burst.TimeStamps = {4294967290u, 4294967295u, 9u};  // the device clock wraps between scans
    cases.push_back({"storetoram_" + t + "_dot.txt", [burst](const std::string& f) {
                       return ExportStoreToRamAscii(f, "Burst \xC2\xB5s", burst, Plain(), '.');
                     }});
  }
  // Raman sets appear only with the plain layout, since ExportAscii refuses them on an even grid.
  for (uint8_t type : {MT_SCOPE, MT_SCOPE_MINUS_DARK, MT_ABSORBANCE}) {
    PlugSpectrumType raman = SmallSet(type);
    raman.Raman = 1;
    // The laser line lies below the set's first wavelength of 400 nm, so the shift from it is
    // positive at every pixel: 1e7/399 - 1e7/400 is about 62.7 cm-1 at the first.
    raman.LaserWavelength = 399.0;
    cases.push_back({"ascii_raman_t" + std::to_string(type) + "_dot.txt",
                     [raman](const std::string& f) { return ExportAscii(f, raman, 2, 3, Plain(), '.'); }});
  }
  // Joins what the loop above keeps apart: several scans, an even grid and the decimal comma, here
  // with an empty name.
  const PlugSpectrumType burst = MakeSet(5, 2, MT_ABSORBANCE);
  cases.push_back({"storetoram_equi_comma.txt", [burst](const std::string& f) {
                     return ExportStoreToRamAscii(f, "", burst, WavelengthGrid(), ',');
                   }});
  return cases;
}

// gtest builds a new fixture for each test, so the folder starts empty and the recorder holds only
// that test's messages.
class AsciiGolden : public ::testing::Test {
 protected:
  TempFolder folder;
  MessageRecorder messages;
};

TEST_F(AsciiGolden, EveryTypeAndLayoutMatchesItsGoldenFile) {
  // The trace names the case in a failure. A refused export ends the whole test through the
  // ASSERT, while a mere difference in content may let the later cases run.
  for (const GoldenCase& c : GoldenCases()) {
    SCOPED_TRACE(c.name);
    const std::string file = folder / c.name;
    const TFileResult result = c.write(file);
    ASSERT_TRUE(result.Ok) << result.Message;
    ExpectGolden(file, c.name);
  }
  // Refusals show a timed message, so an empty list proves that the successful exports stayed
  // silent.
  EXPECT_TRUE(messages.Timed().empty());
}

class AsciiExport : public ::testing::Test {
 protected:
  // Only for exports that must succeed: a failure is recorded, but the file is read all the same.
  // Every call writes the same out.txt, so a second call in a test replaces the first result.
  // Tests of refusals call the exporters directly.
  std::string Export(const PlugSpectrumType& set, const TAsciiLayout& layout, char sep = '.', int wd = 2, int vd = 3) {
    const std::string file = folder / "out.txt";
    const TFileResult result = ExportAscii(file, set, wd, vd, layout, sep);
    EXPECT_TRUE(result.Ok) << result.Message;
    return ReadText(file);
  }
  // The x column of every data row of a headerless export.
  static std::vector<std::string> XColumn(const std::string& text) {
    std::vector<std::string> xs;
    std::istringstream lines(text);
    // The x column is seven characters wide, as in " 200.00;". getline leaves the "\r" on each
    // line, so the empty closing line has length 1 and the length check drops it.
    for (std::string line; std::getline(lines, line);)
      if (line.size() > 7) xs.push_back(line.substr(0, 7));
    return xs;
  }
  TempFolder folder;
  MessageRecorder messages;
};

// 200, 201, ... nm from pixel 0 on.
PlugSpectrumType SetFrom200nm(uint8_t type = MT_SCOPE, int pixels = 21) {
  PlugSpectrumType set = MakeSet(pixels, 1, type);
  // One nanometre per pixel makes the expected rows easy to trace: 210 nm is pixel 10, and its
  // first value is 150 + 10 = 160.
  for (int p = 0; p < pixels; ++p) set.Wavelength[p] = 200.0 + p;
  return set;
}

// One decimal for the wavelength and none for the values change the digits but not the widths: x
// stays seven characters wide and the values nine. The empty line before the first row closes the
// header.
TEST_F(AsciiExport, ScopeRowsFollowTheDecimalsSettings) {
  const std::string text = Export(SmallSet(MT_SCOPE), Plain(), '.', 1, 0);
  EXPECT_NE(text.find("\r\n\r\n  400.0;     1150;      100;     2000\r\n  400.5;     1151;"), std::string::npos)
      << text;
}

// Rows go on until one reaches or passes Stop. With step 5 a Stop of 210 is met exactly and ends
// the list, while 212 lies between two positions and brings in 215.
TEST_F(AsciiExport, EvenlySpacedRowsEndOneStepPastStopAtMost) {
  EXPECT_EQ(XColumn(Export(SetFrom200nm(), Grid(200, 210, 5, true))),
            (std::vector<std::string>{" 200.00", " 205.00", " 210.00"}));
  EXPECT_EQ(XColumn(Export(SetFrom200nm(), Grid(200, 212, 5, true))),
            (std::vector<std::string>{" 200.00", " 205.00", " 210.00", " 215.00"}));
}

// The grid gives 190, 200 and 210. The first lies below the set and the second on pixel 0. The
// third is past Stop but still within the set's 200 to 220 nm, so it gets its values: Stop decides
// how many rows there are, not which of them have data.
TEST_F(AsciiExport, PositionsOutsideTheSetOrOnPixelZeroAreNotAvailable) {
  const std::string text = Export(SetFrom200nm(), Grid(190, 201, 10, true));
  EXPECT_EQ(text,
            " 190.00;   Not Available\r\n 200.00;   Not Available\r\n 210.00;  160.000;  103.000; 2010.000\r\n\r\n");
}

TEST_F(AsciiExport, TheLastPixelIsReadAloneWhenTheGridEndsOnIt) {
  // Arrays end at the last pixel: the position on it must not read a value after it.
  PlugSpectrumType set = SetFrom200nm(MT_SCOPE_MINUS_DARK, 5);
  // Start equal to Stop gives a single position, here 204 nm on pixel 4, the last of five.
  const std::string text = Export(set, Grid(204, 204, 1, true));
  // The fourth value is the calculated one: 154 - 104 = 50.
  EXPECT_EQ(text, " 204.00;  154.000;  104.000; 2004.000;50.00000\r\n\r\n");
}

// The user's decimal sign for the life of the object, taken from a locale as the program takes it from
// the system's at start.
class TUsersLocale {
 public:
  // The old sign is read in the initialiser, before the body replaces it. Reversing that order
  // would save the new sign and restore nothing.
  explicit TUsersLocale(const QLocale& locale) : m_Saved(UserDecimalSeparator()) {
    SetUserDecimalSeparator(DecimalSeparatorOf(locale));
  }
  // Gives the sign back even when an assertion leaves the test early, so later tests in the
  // process don't inherit a comma.
  ~TUsersLocale() { SetUserDecimalSeparator(m_Saved); }
  // A copy would restore the sign a second time, at the end of its own life.
  TUsersLocale(const TUsersLocale&) = delete;
  TUsersLocale& operator=(const TUsersLocale&) = delete;

 private:
  char m_Saved;
};

// With a decimal comma 500.5 is written " 500,50", the ";" between the columns unchanged: the sign the
// caller names, or the user's in a comma locale, which every export of the program takes.
TEST_F(AsciiExport, CommaSeparatorLeavesTheColumnSeparatorsAlone) {
  PlugSpectrumType set = SetFrom200nm(MT_SCOPE, 3);
  // The array keeps one wavelength per pixel, because a set with too few of them is refused.
  set.Wavelength = {500.5, 501.0, 501.5};
  // Without a header the first data row starts at offset 0, where the comparison below expects it.
  const TAsciiLayout headerless{true, false, {}};
  // Leaves out the sign argument, so the export falls back on the user's. The locale object lives
  // only for this call, which keeps the comma away from the other case.
  const auto usersSign = [&](const std::string& file, const PlugSpectrumType& s, int wd, int vd,
                             const TAsciiLayout& layout) {
    const TUsersLocale german(QLocale(QLocale::German, QLocale::Germany));
    return ExportAscii(file, s, wd, vd, layout);
  };
  const auto namedComma = [](const std::string& file, const PlugSpectrumType& s, int wd, int vd,
                             const TAsciiLayout& layout) { return ExportAscii(file, s, wd, vd, layout, ','); };
  // Both ways of choosing the comma must give the same bytes, so they share one set of
  // expectations.
  const struct {
    const char* What;
    std::function<TFileResult(const std::string&, const PlugSpectrumType&, int, int, const TAsciiLayout&)> Write;
  } cases[] = {{"named by the caller", namedComma}, {"the user's in a comma locale", usersSign}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string file = folder / "comma.txt";
    ASSERT_TRUE(c.Write(file, set, 2, 1, headerless).Ok);
    // 39 is the length of the first row: seven characters for x, three values of nine, three
    // semicolons and the line end.
    EXPECT_EQ(ReadText(file).substr(0, 39), " 500,50;    150,0;    100,0;   2000,0\r\n") << ReadText(file);
    ASSERT_TRUE(c.Write(file, SmallSet(MT_SCOPE), 2, 3, Plain()).Ok);
    // The same set, decimals and sign as in the golden table, so its file serves here as well.
    ExpectGolden(file, "ascii_t0_comma.txt");
  }
}

TEST_F(AsciiExport, ASetWithoutScansGivesTheHeaderAndOneEmptyLine) {
  PlugSpectrumType set = SmallSet(MT_TRANSMITTANCE);
  // The count and the list are emptied together, since a set whose list is shorter than its count
  // is refused.
  set.ScanCount = 0;
  set.Scans.clear();
  const std::string text = Export(set, WavelengthGrid());
  // After the line of units come the header's closing empty line and the one that ends the file.
  // Although a grid was asked for, no row follows, not even a "Not Available" one.
  EXPECT_EQ(text.substr(text.size() - 9), "[%]\r\n\r\n\r\n");
  EXPECT_EQ(Export(set, TAsciiLayout{true, false, {}}), "\r\n");
}

TEST_F(AsciiExport, WavenumberExportOfReflectanceHasNoTitlesAndStartsAtTheLastPixel) {
  const std::string file = folder / "wn.txt";
  ASSERT_TRUE(ExportAsciiWavenumber(file, SmallSet(MT_REFLECTANCE), 2, 3, Plain(), '.').Ok);
  const std::string text = ReadText(file);
  // The first row follows the name line directly. Wavenumbers rise as wavelengths fall, so the
  // last pixel comes first: 1e7 / 402 is 24875.62. The accented letter is the single byte E9 in
  // the file.
  EXPECT_NE(text.find("[name]: Caf\xE9 bench\r\n24875.62; 1154.000;"), std::string::npos) << text;
}

// On a wavenumber grid the irradiance types write the columns of their pixel rows; absolute
// irradiance takes its photon flux at the wavelength of the position.
TEST_F(AsciiExport, WavenumberGridRowsOfTheIrradianceTypes) {
  const std::string file = folder / "wn.txt";
  // 1e7 / 25000 is 400 nm, the wavelength of pixel 0.
  const TAsciiLayout grid = Grid(25000, 25000, 1, true);  // exactly on pixel 0: not available
  ASSERT_TRUE(ExportAsciiWavenumber(file, SmallSet(MT_REL_IRRADIANCE), 2, 3, Grid(24900, 24900, 1, true), '.').Ok);
  const std::string relative = ReadText(file);
  // With the header suppressed there is one data row, so the semicolons count its columns: four of
  // them mean five columns.
  EXPECT_EQ(std::count(relative.begin(), relative.end(), ';'), 4) << relative;
  ASSERT_TRUE(ExportAsciiWavenumber(file, SmallSet(MT_ABS_IRRADIANCE), 2, 3, Grid(24900, 24900, 1, true), '.').Ok);
  const std::string absolute = ReadText(file);
  // One column more than relative irradiance, the photon flux at the end. This must be an ASSERT,
  // as the two lookups below need at least two semicolons. They take the last two columns, and
  // stod stops at the separator or line end after each number.
  ASSERT_EQ(std::count(absolute.begin(), absolute.end(), ';'), 5) << absolute;
  // 24900 cm-1 is 401.6064 nm, between pixels 3 and 4.
  const double processed = std::stod(absolute.substr(absolute.find_last_of(';', absolute.rfind(';') - 1) + 1));
  const double flux = std::stod(absolute.substr(absolute.rfind(';') + 1));
  // The flux is worked out again from the printed value, which has been rounded, hence a tolerance
  // instead of equality.
  EXPECT_NEAR(flux, IrradianceToPhotonFlux(processed, 1e7 / 24900.0), 1e-5);
  ASSERT_TRUE(ExportAsciiWavenumber(file, SmallSet(MT_ABS_IRRADIANCE), 2, 3, grid, '.').Ok);
  EXPECT_EQ(ReadText(file), "25000.00;   Not Available\r\n\r\n");
}

TEST_F(AsciiExport, EvenlySpacedRamanExportIsRefusedWithoutAFile) {
  PlugSpectrumType set = SmallSet(MT_SCOPE);
  set.Raman = 1;
  set.LaserWavelength = 399;
  const std::string file = folder / "raman.txt";
  const TFileResult result = ExportAscii(file, set, 2, 3, WavelengthGrid(), '.');
  EXPECT_FALSE(result.Ok);
  // The refusal must come without leaving an empty or partial file behind.
  EXPECT_FALSE(Exists(file));
  const auto timed = messages.Timed();
  // Stops here if the message is missing, because timed[0] is read next.
  ASSERT_EQ(timed.size(), 1u);
  EXPECT_EQ(timed[0].Text, "Equidistant export is not supported!");
  EXPECT_EQ(timed[0].DlgType, TMsgDlgType::Error);
  EXPECT_EQ(timed[0].Buttons, 0u);
  EXPECT_EQ(timed[0].DurationMs, 5000);
  EXPECT_EQ(timed[0].Top, 400);
  EXPECT_EQ(timed[0].Left, 400);
  // The wavenumber and store-to-RAM exports take the same request.
  EXPECT_TRUE(ExportAsciiWavenumber(file, set, 2, 3, WavenumberGrid(), '.').Ok);
  EXPECT_TRUE(ExportStoreToRamAscii(file, "", set, WavelengthGrid(), '.').Ok);
}

TEST_F(AsciiExport, UnusableGridsAreRefusedWithoutAFile) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::string file = folder / "grid.txt";
  OptionsRecordType options;
  // The merged export takes its grid from the options and not from a layout, so this flag and the
  // three fields set in the loop stand in for the TAsciiLayout of the other exports.
  options.SaveASCIIEquidist = true;
  const std::vector<double> x = {400, 401}, y = {1, 2};
  // Four grids have a step that is zero, negative or NaN, or a NaN start. The last two are proper
  // numbers but ask for about 100 million and 10 million positions. In float the step of 0.01
  // would also be lost at 4.0e6, where neighbouring values are 0.25 apart.
  for (const TEquidistantGrid& grid :
       {TEquidistantGrid{400, 402, 0}, TEquidistantGrid{400, 402, -1}, TEquidistantGrid{400, 402, nan},
        TEquidistantGrid{nan, 402, 1}, TEquidistantGrid{4.0e6f, 5.0e6f, 0.01f}, TEquidistantGrid{0, 1e7f, 1}}) {
    SCOPED_TRACE(grid.Step);
    EXPECT_FALSE(ExportAscii(file, SmallSet(MT_SCOPE), 2, 3, TAsciiLayout{false, true, grid}, '.').Ok);
    EXPECT_FALSE(ExportAsciiWavenumber(file, SmallSet(MT_SCOPE), 2, 3, TAsciiLayout{false, true, grid}, '.').Ok);
    EXPECT_FALSE(ExportStoreToRamAscii(file, "", SmallSet(MT_SCOPE), TAsciiLayout{false, true, grid}, '.').Ok);
    options.StartWavEqui = grid.Start;
    options.StopWavEqui = grid.Stop;
    options.IntervalEqui = grid.Step;
    EXPECT_FALSE(ExportMergedAscii(file, "G", {}, options, x, y, '.').Ok);
    EXPECT_FALSE(Exists(file));
  }
  // Six grids times four exports: each refusal shows exactly one message.
  EXPECT_EQ(messages.Timed().size(), 24u);
}

TEST_F(AsciiExport, OnePixelRangeIsExportedEvenlySpaced) {
  PlugSpectrumType set = SetFrom200nm(MT_SCOPE, 5);
  // The range holds pixel 2 alone, at 202 nm. Its neighbours at 201 and 203 nm exist in the set
  // but lie outside the range, so they are not available. Being the first pixel of the range does
  // not exclude 202 nm, as lying on pixel 0 would.
  set.MeasConfig.m_StartPixel = set.MeasConfig.m_StopPixel = 2;
  EXPECT_EQ(Export(set, Grid(201, 203, 1, true)),
            " 201.00;   Not Available\r\n 202.00;  152.000;  102.000; 2002.000\r\n 203.00;   Not Available\r\n\r\n");
}

TEST_F(AsciiExport, UnusableSetsAreRefused) {
  PlugSpectrumType temperature = SmallSet(MT_TEMPERATURE);
  PlugSpectrumType shortWavelengths = SmallSet(MT_SCOPE);
  shortWavelengths.Wavelength.resize(3);
  PlugSpectrumType missingScans = SmallSet(MT_SCOPE);
  // ScanCount still counts the scan removed here, so the exporter has to notice the difference
  // before it reads the list.
  missingScans.Scans.pop_back();
  const std::string file = folder / "bad.txt";
  for (const PlugSpectrumType* set : {&temperature, &shortWavelengths, &missingScans}) {
    EXPECT_FALSE(ExportAscii(file, *set, 2, 3, Plain(), '.').Ok);
    EXPECT_FALSE(Exists(file));
  }
}

TEST_F(AsciiExport, ValuesThatCannotBeCalculatedAreRefusedWithoutAFile) {
  // Relative irradiance without a lamp temperature, absolute irradiance without an integration time.
  PlugSpectrumType relative = SmallSet(MT_REL_IRRADIANCE);
  relative.ColorTemperature = 0;
  PlugSpectrumType absolute = SmallSet(MT_ABS_IRRADIANCE);
  absolute.MeasConfig.m_IntegrationTime = 0;
  for (const PlugSpectrumType* set : {&relative, &absolute}) {
    SCOPED_TRACE(int(set->MeasType));
    const std::string file = folder / "uncalculated.txt";
    std::string spc = folder / "uncalculated.SPC", jcamp = folder / "uncalculated.DX";
    // The braced list runs the seven exports in order before any result is checked, so the folder
    // check below covers them all.
    const TFileResult results[] = {
        ExportAscii(file, *set, 2, 3, Plain(), '.'),
        ExportAsciiWavenumber(file, *set, 2, 3, Plain(), '.'),
        ExportStoreToRamAscii(file, "", *set, Plain(), '.'),
        ExportSpc(spc, "", *set, false),
        ExportSpcWavenumber(folder / "wn.SPC", "", *set, false),
        ExportJcamp(jcamp, "", *set, false),
        ExportJcampWavenumber(folder / "wn.DX", "", *set, false),
    };
    for (const TFileResult& result : results) {
      EXPECT_FALSE(result.Ok);
      EXPECT_NE(result.Message.find("cannot be calculated"), std::string::npos) << result.Message;
    }
    // Looking at the whole folder also catches a leftover under another name, such as a temporary
    // file.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  }
  // Two sets times seven exports, with one message for each refusal.
  EXPECT_EQ(messages.Timed().size(), 14u);
}

TEST_F(AsciiExport, TheSecondsOfASaveNeverShowInTheComment) {
  // A file's comment of 129 characters, its last byte holding the seconds of the save (45, '-').
  osp8spectrum file;
  // Filling the record from a good set first leaves the comment as its only unusual field.
  SpectrumToOsp8(1, SmallSet(MT_TRANSMITTANCE), file);
  file.Comment.fill('c');
  // 45 is a printable character, so it would show up as a "-" at the end of the comment if the
  // byte were taken as text.
  file.Comment[kCommentLength - 1] = char(45);
  PlugSpectrumType set;
  Osp8ToSpectrum(file, set);
  // The conversion clears the byte, so the text of 129 characters ends with a zero inside the
  // array.
  EXPECT_EQ(set.Comment[kCommentLength - 1], 0);
  const std::string name = folder / "comment.txt";
  ASSERT_TRUE(ExportAscii(name, set, 2, 3, Plain(), '.').Ok);
  EXPECT_EQ(ReadText(name).substr(0, 131), std::string(129, 'c') + "\r\n");  // the header's first line

  // Merged exports take the field as it is kept: the last byte is never text there either.
  std::array<char, kCommentLength> comment;
  // All the bytes are filled and no zero ends the text, so the exporter itself has to stop after
  // 129 characters.
  comment.fill('m');
  OptionsRecordType options;
  const std::vector<double> x = {400, 401}, y = {1.5, 2.5};
  ASSERT_TRUE(ExportMergedAscii(name, "Group", comment, options, x, y, '.').Ok);
  // 22 is the length of the title line with its line end. The last three characters are the
  // comment's line end and the space that opens the row " 400.00".
  EXPECT_EQ(ReadText(name).substr(0, 22 + 129 + 3), "Merged spectral data\r\n" + std::string(129, 'm') + "\r\n ");
  std::string dx = folder / "merged.DX";
  ASSERT_TRUE(ExportMergedJcamp(dx, "Group", comment, options, x, y).Ok);
  EXPECT_NE(ReadText(dx).find("##TITLE= " + std::string(129, 'm') + "\r\n"), std::string::npos) << ReadText(dx);
}

TEST_F(AsciiExport, StoreToRamTitlesAndTimeStamps) {
  PlugSpectrumType set = MakeSet(4, 3, MT_SCOPE);
  // The times are written relative to the first scan: 70, 80 and 95 become 0, 10 and 25. The three
  // columns before the scans stay blank in that row.
  set.TimeStamps = {70, 80, 95};
  const std::string file = folder / "str.txt";
  ASSERT_TRUE(ExportStoreToRamAscii(file, "", set, Plain(), '.').Ok);
  const std::string text = ReadText(file);
  EXPECT_NE(text.find("[nm]   ;[counts] ;[counts] ;  Scan  1;  Scan  2;  Scan  3\r\n"
                      "       ;         ;         ;        0;       10;       25\r\n"),
            std::string::npos)
      << text;
}

TEST_F(AsciiExport, MergedSpectrumWithoutHeaderStartsWithItsFirstRow) {
  OptionsRecordType options;
  options.SuppressAsciiHeader = true;
  const std::vector<double> x = {400, 401, 402}, y = {1.5, 2.5, 3.5};
  const std::string file = folder / "merged.txt";
  ASSERT_TRUE(ExportMergedAscii(file, "Group", {}, options, x, y, '.').Ok);
  // Without a grid the y values have five decimals. The grid rows further down have three, in a
  // wider column.
  EXPECT_EQ(ReadText(file), " 400.00; 1.50000\r\n 401.00; 2.50000\r\n 402.00; 3.50000\r\n\r\n");
  options.SaveASCIIEquidist = true;
  options.StartWavEqui = 400;
  options.StopWavEqui = 402;
  // The grid positions are 400, 400.75, 401.5 and 402.25. Between the points y is interpolated, so
  // 400.75 gives 1.5 + 0.75 = 2.25. The position 402.25 is less than half a step, 0.375, past the
  // end and takes the last point, shown as 402.00.
  options.IntervalEqui = 0.75f;
  ASSERT_TRUE(ExportMergedAscii(file, "Group", {}, options, x, y, '.').Ok);
  // x exactly on the first point counts as outside; up to half a step past the last point counts as
  // the last point, and the x column shows the merged x found, not the grid position.
  EXPECT_EQ(ReadText(file),
            " 400.00;   Not Available\r\n 400.75;    2.250\r\n 401.50;    3.000\r\n"
            " 402.00;    3.500\r\n\r\n");
  // 402.25 no longer reaches Stop, so one more position follows, 403.00. It lies beyond 402.375
  // and has no value.
  options.StopWavEqui = 402.6f;
  ASSERT_TRUE(ExportMergedAscii(file, "Group", {}, options, x, y, '.').Ok);
  EXPECT_NE(ReadText(file).find(" 403.00;   Not Available\r\n\r\n"), std::string::npos);
}

TEST_F(AsciiExport, MergedHeaderAndMismatchedArrays) {
  OptionsRecordType options;
  std::array<char, kCommentLength> comment{};
  SetFixedText(comment, "Two heads");
  const std::string file = folder / "merged.txt";
  const std::vector<double> x = {400, 401}, y = {1.5, 2.5};
  ASSERT_TRUE(ExportMergedAscii(file, "Group", comment, options, x, y, ',').Ok);
  // The merged header is only the title and the comment, with no empty line before the rows. The
  // group name does not appear in it.
  EXPECT_EQ(ReadText(file), "Merged spectral data\r\nTwo heads\r\n 400,00; 1,50000\r\n 401,00; 2,50000\r\n\r\n");
  // One y for two x values: the arrays must have the same length, and the refusal comes without a
  // file.
  EXPECT_FALSE(ExportMergedAscii(folder / "bad.txt", "Group", comment, options, x, std::vector<double>{1}, ',').Ok);
  EXPECT_FALSE(Exists(folder / "bad.txt"));
}

TEST_F(AsciiExport, AnExistingFileIsReplacedWholeAndAnUnwritableFolderFails) {
  const std::string file = folder / "out.txt";
  // The old content is far longer than the export, so any part of it that survived would show as
  // "#".
  WriteBytes(file, Bytes(100000, '#'));
  ASSERT_TRUE(ExportAscii(file, SmallSet(MT_SCOPE), 2, 3, Plain(), '.').Ok);
  EXPECT_EQ(ReadText(file).find('#'), std::string::npos);
  // The export does not create the missing folder. It fails and gives a reason in its message.
  const TFileResult result = ExportAscii(folder / "missing/out.txt", SmallSet(MT_SCOPE), 2, 3, Plain(), '.');
  EXPECT_FALSE(result.Ok);
  EXPECT_FALSE(result.Message.empty());
  // Only out.txt is left: the failed export made neither the folder nor a stray file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

}  // namespace
}  // namespace lumetra8::test
