// The spectrum window's rules below the widgets: modes, ranges, names, the RTF report, the print
// layout, the dialog models and the session keys, against real files in a temporary profile.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "atomicfile/AtomicFile.h"
#include "files/AutoSaveNumbering.h"
#include "SpectrumTestSupport.h"
#include "spectrum/SeriesList.h"
#include "SharedSource/XMLLib.h"
#include "host/Devices.h"
#include "host/PlugInText.h"
#include "SharedSource/OptionsRecord.h"
#include "spectrum/window/PrintLayout.h"
#include "spectrum/window/RtfReport.h"
#include "spectrum/window/SpectrumComments.h"
#include "spectrum/window/SpectrumDialogModels.h"
#include "spectrum/window/SpectrumExportRules.h"
#include "spectrum/window/SpectrumFileNaming.h"
#include "spectrum/window/SpectrumModes.h"
#include "spectrum/window/SpectrumSession.h"
#include "spectrum/window/SpectrumViewMath.h"
#include "SharedSource/Windows1252.h"

namespace fs = std::filesystem;

namespace lumetra8 {
namespace {

// Creates the file or cuts an existing one down to the single character. The temporary stream
// closes at the end of the statement, so the file is on disk for the next line; the folder has to
// exist already.
void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

// ---- modes ------------------------------------------------------------------------------------------

TEST(SpectrumModes, DroppedFilesAreTakenOnlyInTheirMode) {
  // The extension matches in any case but must belong to the mode: .abs8 goes with 2, not with 0
  // or 3. "/d/abs8" has no dot and so no extension, and ".abs" lacks the 8.
  struct Case {
    const char* file;
    int mode;
    bool taken;
  } cases[] = {
      {"/d/a.abs8", 2, true},  {"/d/a.ABS8", 2, true},  {"/d/a.Abs8", 2, true},
      {"/d/a.abs8", 0, false}, {"/d/a.abs8", 3, false}, {"/d/a.raw8", 0, true},
      {"/d/a.Rir8", 6, true},  {"/d/abs8", 2, false},   {"/d/a.abs", 2, false},
  };
  for (const Case& c : cases) EXPECT_EQ(DropTakesFile(c.file, c.mode), c.taken) << c.file << " mode " << c.mode;
}

TEST(SpectrumModes, FiltersListBothCasesOfTheExtension) {
  // A mixed-case extension is listed as registered, in lower case and in upper case. One that is
  // already lower case gives two patterns, and a leading dot, as in ".xlsx", is not doubled.
  EXPECT_EQ(SaveFilter(0), "Raw8 files (*.Raw8 *.raw8 *.RAW8)");
  EXPECT_EQ(ImportFilter(2), "ABS files (*.abs *.ABS)");
  EXPECT_EQ(DefaultSaveExtension(4), "IRR8");
  EXPECT_EQ(DialogFilter("XLSX files", ".xlsx"), "XLSX files (*.xlsx *.XLSX)");
}

TEST(SpectrumModes, WarningsFollowWhatTheModeNeeds) {
  using W = TModeWarning;
  // Mode 0 needs nothing and mode 1 the dark alone, so its missing reference goes unmentioned.
  // Modes 2, 5 and 6 need both. When both are absent, the result is the single MissingBoth and not
  // two separate warnings.
  struct Case {
    int mode;
    bool dark, ref;
    std::vector<W> expected;
  } cases[] = {
      {0, false, false, {}},
      {1, false, true, {W::MissingDark}},
      {1, true, false, {}},
      {4, false, true, {W::MissingDark}},
      {2, true, false, {W::MissingReference}},
      {2, false, true, {W::MissingDark}},
      {2, false, false, {W::MissingBoth}},
      {3, true, true, {}},
      {5, true, false, {W::MissingReference}},
      {6, false, false, {W::MissingBoth}},
  };
  for (const Case& c : cases) EXPECT_EQ(ModeWarnings(c.mode, c.dark, c.ref), c.expected) << "mode " << c.mode;
  EXPECT_EQ(ModeWarningText(W::MissingReference),
            "One or more spectrometers do not have an up-to-date Reference\rThis measure mode needs a Reference!");
}

TEST(SpectrumModes, CursorStatusLines) {
  // Numbers are padded to at least seven characters, so 500.00 gets one extra space and 1.00
  // three, while 20000.00 simply runs longer. Absorbance shows three decimals where scope and
  // transmittance show two.
  EXPECT_EQ(CursorStatusLine(0, "USB1", false, 500, 1234.5),
            "USB1: Wavelength:  500.00 [nm]; Scope: 1234.50 [Counts] ");
  EXPECT_EQ(CursorStatusLine(2, "USB1", true, 20000, 0.5),
            "USB1: Wavenumber: 20000.00 [cm-1]; Absorbance:   0.500 [A.U.] ");
  EXPECT_EQ(CursorStatusLine(3, "S", false, 1, 50), "S: Wavelength:    1.00 [nm]; Transmittance:   50.00 [%] ");
  EXPECT_EQ(MeasureModeInfo(2).DefaultYMin, -0.2);
  EXPECT_EQ(MeasureModeInfo(2).DefaultYMax, 5.0);
  // A mode number outside the table falls back to the scope entry instead of reading past its end.
  EXPECT_STREQ(MeasureModeInfo(99).Name, "Scope");
}

// ---- ranges and mouse --------------------------------------------------------------------------------

TEST(SpectrumViewMath, AutoScaleKeepsTheDataInside) {
  // Each end moves outwards by a fifth of its own value: 1000 becomes 1200 and 100 becomes 80,
  // while below zero -10 as a minimum becomes -12 and as a maximum -8. A logarithmic axis starts
  // at 0, and an all-zero range stays as it is.
  struct Case {
    double lo, hi;
    bool log;
    double min, max;
  } cases[] = {
      {100, 1000, false, 80, 1200}, {-10, 50, false, -12, 60}, {-100, -10, false, -120, -8},
      {100, 1000, true, 0, 1200},   {0, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto r = AutoScaleYRange(TRange{c.lo, c.hi}, c.log);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->Min, c.min) << c.lo << ".." << c.hi;
    EXPECT_DOUBLE_EQ(r->Max, c.max) << c.lo << ".." << c.hi;
    if (!c.log) {
      EXPECT_LE(r->Min, c.lo);
    }
    EXPECT_GE(r->Max, c.hi);
  }
  EXPECT_FALSE(AutoScaleYRange(std::nullopt, false)) << "nothing shown keeps the range";
}

TEST(SpectrumViewMath, TicksAtRoundNumbers) {
  // The interval is the width divided by the most steps allowed, rounded up to 1, 2 or 5 times a
  // power of ten. For 174.029 to 1100.5 in 8 steps that is 926.471 / 8 = 115.8, hence 200; in 12
  // steps it is 77.2, hence 100. The anchor is the first multiple of the interval inside the
  // range.
  const struct {
    double min, max;
    int most;
    double anchor, interval;
  } cases[] = {
      {174.029, 1100.5, 8, 200, 200},   // a spectrometer's range: 200, 400, ... not 174.029, 405.603
      {174.029, 1100.5, 12, 200, 100},  // more room, closer ticks
      {9088, 57462, 6, 10000, 10000},   // wave numbers
      {-200, 70000, 8, 0, 10000},       // scope counts: the tick at 0 is 0, not -0
      {-0.2, 5, 6, 0, 1},               // absorbance
      {-5, 105, 12, 0, 10},             // percent
      {400.3, 401.2, 4, 400.5, 0.5},    // a zoom into less than a nanometre: 1-2-5 steps, never 0.25
      {0, 1e-9, 5, 0, 2e-10},           // the narrowest range a chart shows
      {0, 1e9, 8, 0, 2e8},              // and the widest
      {1100.5, 174.029, 8, 200, 200},   // ends in either order
  };
  for (const auto& c : cases) {
    const auto t = RoundTicks(c.min, c.max, c.most);
    ASSERT_TRUE(t) << c.min << " " << c.max;
    EXPECT_DOUBLE_EQ(t->Anchor, c.anchor) << c.min << " " << c.max << " " << c.most;
    EXPECT_DOUBLE_EQ(t->Interval, c.interval) << c.min << " " << c.max << " " << c.most;
    // -0 and 0 compare equal, so the check of the anchor above would let a negative zero pass; its
    // sign has to be asked for separately.
    EXPECT_FALSE(std::signbit(t->Anchor));
  }
  EXPECT_FALSE(RoundTicks(5, 5, 8)) << "an empty range has no ticks";
  EXPECT_FALSE(RoundTicks(0, INFINITY, 8));
  EXPECT_FALSE(RoundTicks(0, NAN, 8));
  // Neighbouring doubles near 1e9 lie about 1.2e-7 apart, and an eighth of this width rounds up to
  // a step of 2e-7, too close to that spacing to count on.
  EXPECT_FALSE(RoundTicks(1e9, 1e9 + 1e-6, 8)) << "too narrow for its values: the ticks would not advance";
  // A smallest step asked for (the time axis' increment) is kept, rounded up to a 1-2-5 step.
  EXPECT_DOUBLE_EQ(RoundTicks(0, 10, 8, 0.25)->Interval, 2) << "room decides when it asks for more";
  EXPECT_DOUBLE_EQ(RoundTicks(0, 2, 8, 0.25)->Interval, 0.5);
  EXPECT_DOUBLE_EQ(RoundTicks(0, 100, 8, 1)->Interval, 20);
  EXPECT_DOUBLE_EQ(RoundTicks(0, 5, 8, 10)->Interval, 10);
}

TEST(SpectrumViewMath, WavenumberRanges) {
  // The conversion is 1e7 / x in both directions, and it reverses the order: the longer
  // wavelength, 800 nm, gives the smaller wavenumber, 12500. Min and Max therefore have to be
  // swapped for the range to stay in order.
  const TRange r = WavenumberAxisRange(400, 800);
  EXPECT_DOUBLE_EQ(r.Min, 12500);
  EXPECT_DOUBLE_EQ(r.Max, 25000);
  const TRange back = WavelengthRangeOfAxis(12500, 25000);
  EXPECT_DOUBLE_EQ(back.Min, 400);
  EXPECT_DOUBLE_EQ(back.Max, 800);
}

TEST(SpectrumViewMath, CursorHeight) {
  const std::vector<double> xs{500, 501, 502};
  const std::vector<double> ys{100, 200, 300};
  // The height is interpolated between the two neighbouring points: a quarter of the way from 100
  // to 200 is 125.
  EXPECT_DOUBLE_EQ(*CursorHeightAt(xs, ys, 500.25), 125);
  EXPECT_DOUBLE_EQ(*CursorHeightAt(xs, ys, 501.5), 250);
  EXPECT_FALSE(CursorHeightAt(xs, ys, 499)) << "before the second point: the height stays";
  EXPECT_FALSE(CursorHeightAt(xs, ys, 503)) << "beyond the last point";
  // Two points this close are not interpolated between: the result is 0, where a straight line
  // would give 140.
  const std::vector<double> close{500, 500.0005};
  EXPECT_DOUBLE_EQ(*CursorHeightAt(close, ys, 500.0002), 0);
}

TEST(SpectrumViewMath, Clicks) {
  // The menu opens while the mouse has moved less than 10 pixels along either axis. The axes are
  // judged separately: 9 and -9 together still open it although the straight distance is about
  // 12.7, whereas 10 along one axis is already a drag.
  struct Case {
    int dx, dy;
    bool opens;
  } cases[] = {{0, 0, true},   {9, 0, true},    {0, 9, true},   {9, -9, true},
               {10, 0, false}, {0, -10, false}, {10, 10, false}};
  for (const Case& c : cases)
    EXPECT_EQ(RightClickOpensMenu(100, 100, 100 + c.dx, 100 + c.dy), c.opens) << c.dx << "," << c.dy;
  // Without a flag a left click zooms. When two flags are set the earlier one wins: peak comes
  // before valley, and valley before width.
  EXPECT_EQ(LeftClickAction(false, false, false), TClickAction::Zoom);
  EXPECT_EQ(LeftClickAction(true, true, false), TClickAction::FindPeak);
  EXPECT_EQ(LeftClickAction(false, true, true), TClickAction::FindValley);
  EXPECT_EQ(LeftClickAction(false, false, true), TClickAction::Fwhm);
}

TEST(SpectrumViewMath, BandsStartOnePixelLate) {
  // With 200 to 1000 nm across 800 pixels one pixel is 1 nm wide, so the band that begins at 380
  // is drawn from 381.
  EXPECT_DOUBLE_EQ(VisibleBandStart(380, 200, 1000, 800), 381);
  EXPECT_EQ(VisibleSpectrumBands().size(), 9u);
  EXPECT_EQ(UvBands()[1].Label, std::string("UVB"));
}

// ---- names -------------------------------------------------------------------------------------------

TEST(SpectrumFileNaming, AutomaticNamesCountUpAndStayInTheFolder) {
  // Points USERPROFILE at a temporary folder for as long as this object lives, so the test's files
  // stay out of the real profile.
  test::TProfile profile;
  const fs::path folder = profile.Path() / "data";
  fs::create_directories(folder);
  TAutoSaveNumbering numbering;
  auto first = NextAutoSaveName(numbering, folder, "exp", ".Raw8");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, folder / "exp0001.Raw8");
  // The first name has to exist on disk and be reported as taken before the next is asked for, as
  // a real save would do; the count then moves on to 0002.
  Touch(*first);
  numbering.Taken(folder, first->filename().string());
  auto second = NextAutoSaveName(numbering, folder, "exp", ".Raw8");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, folder / "exp0002.Raw8");

  // A slash in the base name must not act as a folder separator, or the file would land in a
  // subfolder "a" that nobody chose.
  auto slash = NextAutoSaveName(numbering, folder, "a/b", ".Raw8");
  ASSERT_TRUE(slash);
  EXPECT_EQ(slash->parent_path(), folder) << *slash;
}

TEST(SpectrumFileNaming, AllNumbersTakenGivesNoName) {
  test::TProfile profile;
  const fs::path folder = profile.Path();
  // Files occupy each number from 1 to the highest. The numbering object is created afterwards and
  // has been told nothing, so it has to learn from the folder itself that none is free.
  for (int n = 1; n <= kHighestAutoNumber; ++n) Touch(folder / AutoNameOf("s", n, ".Abs8"));
  TAutoSaveNumbering numbering;
  EXPECT_FALSE(NextAutoSaveName(numbering, folder, "s", ".Abs8"));
  EXPECT_FALSE(NextAutoSaveName(numbering, folder / "missing", "s", ".Abs8"));
}

TEST(SpectrumFileNaming, LengthLimitAndExportNames) {
  // Only the last part of the path is measured: the whole string here has 203 characters and still
  // passes.
  EXPECT_FALSE(FileNameTooLong("/d/" + std::string(200, 'a')));
  EXPECT_TRUE(FileNameTooLong("/d/" + std::string(201, 'a')));
  EXPECT_EQ(FileNameTooLongText(), "Filename too long, maximum filename length is 200 characters");

  // The second value decides the form: with 1 the chosen name stays, with 2 the serial is added to
  // keep the files apart. A slash in the serial becomes an underscore, and a series that came from
  // a file adds that file's name without its extension.
  EXPECT_EQ(AsciiExportFileName({"/d/out.txt", 1, "1234567", ""}), fs::path("/d/out.txt"));
  EXPECT_EQ(AsciiExportFileName({"/d/out.txt", 2, "1234567", ""}), fs::path("/d/out_1234567.txt"));
  EXPECT_EQ(AsciiExportFileName({"/d/out.txt", 2, "12/4", "/x/old.Raw8"}), fs::path("/d/out_12_4_old.txt"));
  // Without a source file "_merged" is added to the chosen name. With one, its name replaces the
  // chosen name, but folder and extension remain those of the user's choice: /d and .txt, not /x
  // and .Raw8.
  EXPECT_EQ(MergedAsciiFileName("/d/out.txt", ""), fs::path("/d/out_merged.txt"));
  EXPECT_EQ(MergedAsciiFileName("/d/out.txt", "/x/group.Raw8"), fs::path("/d/group.txt"));
  // An existing .rtf is recognised in lower case too. Any other extension is kept and .RTF put
  // behind it, so r.txt becomes r.txt.RTF.
  EXPECT_EQ(RtfReportFileName("/d/r.rtf"), fs::path("/d/r.rtf"));
  EXPECT_EQ(RtfReportFileName("/d/r"), fs::path("/d/r.RTF"));
  EXPECT_EQ(RtfReportFileName("/d/r.txt"), fs::path("/d/r.txt.RTF"));
}

// ---- report ------------------------------------------------------------------------------------------

TEST(RtfReport, BytesAsSpecifiedWithTheTextEscaped) {
  // The eight bytes of the PNG signature and four of data make 12. The same number has to follow
  // \bin in the report, because a reader takes exactly that many raw bytes as the picture before
  // it looks for RTF again.
  const std::string png("\x89PNG\r\n\x1a\nDATA", 12);
  // Braces and backslashes in the comment get a backslash in front, or they would open and close
  // RTF groups. A description loses its colour up to the comma; one without a comma leaves an
  // empty paragraph.
  const std::string rtf = BuildRtfReport("a{b}\\c", {"$00FF0000,(01) Live:USB1", "nocomma"}, png);
  const std::string expected = std::string(
                                   "{\\rtf1\\ansi \\deff5\\deflang1033\r\n"
                                   "{\\fonttbl\r\n"
                                   "{\\f0\\fmodern\\fcharset0\\fprq2 Courier New;}\r\n"
                                   "{\\f1\\ftech\\fcharset2\\fprq2 Symbol;}\r\n"
                                   "{\\f2\\froman\\fcharset0\\fprq2 Times New Roman;}\r\n"
                                   "{\\f3\\fswiss\\fcharset0\\fprq2 Arial;}}\r\n"
                                   "\\paperh11907 \\paperw16839 \\landscape\r\n"
                                   "\\margl850 \\margr850 \\margt850 \\margb850\r\n"
                                   "\\f0 \\fs24 \\b Lumetra Chart \\b0\r\n"
                                   "\\par\\par \r\n"
                                   "{\\pict\\pngblip\\picscalex65\\picscaley65 \\bin12 ") +
                               png +
                               "} \r\n"
                               "\\par\\par a\\{b\\}\\\\c\r\n"
                               "\\par\\par (01) Live:USB1\r\n"
                               "\\par\\par \r\n"
                               "}\r\n";
  EXPECT_EQ(rtf, expected);
}

TEST(RtfReport, NonAsciiAsWindows1252) {
  // The text comes in as UTF-8 and goes out as one escaped byte per character: the micro sign is
  // b5 in Windows-1252 and the euro sign 80. A character that code page lacks turns into a
  // question mark, and a line feed is dropped.
  EXPECT_EQ(RtfEscape("\xC2\xB5mol \xE2\x82\xAC"), "\\'b5mol \\'80");
  EXPECT_EQ(RtfEscape("\xE4\xB8\xAD"), "?");
  EXPECT_EQ(RtfEscape("a\nb"), "ab");
}

// ---- print layout ------------------------------------------------------------------------------------

TEST(PrintLayout, DevicesInColumnsOfThree) {
  // Devices fill a column from top to bottom before the next one starts 800 to the right. Device 4
  // is therefore the second row of the second column: 4 / 3 = 1 and 4 % 3 = 1.
  const TPrintLayout layout(4000, 3000);
  EXPECT_EQ(layout.Margin(), 100);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(layout.DevicePosition(i).X, 100);
  for (int i = 3; i < 5; ++i) EXPECT_EQ(layout.DevicePosition(i).X, 900);
  // The first row lies at 2775 and the next 60 lower. The chart checked below ends at 2700, so the
  // rows have room beneath it.
  EXPECT_EQ(layout.DevicePosition(0).Y, 3000 - 150 - 75);
  EXPECT_EQ(layout.DevicePosition(1).Y, 60 + 3000 - 150 - 75);
  EXPECT_EQ(layout.DevicePosition(4).Y, layout.DevicePosition(1).Y);
  EXPECT_EQ(layout.DatePosition().X, 4000 - 266);
  const TPrintRect chart = layout.ChartRect();
  EXPECT_EQ(chart.Top, 75);
  EXPECT_EQ(chart.Bottom, 2700);
  // A chart alone on its page goes down to H - H/20.
  const TPrintRect page = layout.ChartPageRect();
  EXPECT_EQ(page.Left, 100);
  EXPECT_EQ(page.Top, 75);
  EXPECT_EQ(page.Right, 3900);
  EXPECT_EQ(page.Bottom, 2850);
  EXPECT_EQ(layout.LegendBox(2).Top, 220);
  EXPECT_EQ(layout.LegendText(2).X, 200);
}

TEST(PrintLayout, DeviceTextAndDescriptions) {
  // A status line that does not begin with the device's name adds nothing. In the next case it
  // does, and the repeated name is cut off so that it is not printed twice.
  EXPECT_EQ(PrintDeviceText("USB1", "1234567", "other"), "USB1(1234567) ");
  EXPECT_EQ(PrintDeviceText("123456789", "123456789", "123456789: Wavelength: 500"),
            "123456789(123456789) : Wavelength: 500");
  EXPECT_EQ(DescriptionColour("$00FF0000,(01) x"), 0xFF0000);
  EXPECT_EQ(DescriptionText("$00FF0000,(01) x"), "(01) x");
}

// ---- dialogs -----------------------------------------------------------------------------------------

TEST(PresetScaleModel, WavenumberEditsConvertToNanometres) {
  // The model is tested without a dialog: Accept() takes the four edits as typed and stores the X
  // pair in nanometres. 1e7 / 25000 = 400 becomes the minimum and 1e7 / 20000 = 500 the maximum,
  // while Y passes through unconverted.
  TPresetScaleModel m;
  m.PresetIndex = 2;
  m.WavenumberAxis = true;
  m.Accept({20000, 25000, -1, 4});
  EXPECT_DOUBLE_EQ(m.GetPresetXMin(2), 400);
  EXPECT_DOUBLE_EQ(m.GetPresetXMax(2), 500);
  EXPECT_DOUBLE_EQ(m.GetPresetYMin(2), -1);

  m.Accept({1, 0.5, 0, 1});
  EXPECT_EQ(m.GetPresetXMin(2), 0) << "an edit of 1 or less converts to 0";
  EXPECT_EQ(m.GetPresetXMax(2), 0);

  // The way back: Shown is in nanometres, and the edits follow the axis, so 400 to 800 appears as
  // 12500 to 25000 or, with the flag off, unchanged.
  m.Shown = {400, 800, 0, 100};
  EXPECT_EQ(m.EditsOnShow(), (TPresetEdits{12500, 25000, 0, 100}));
  m.WavenumberAxis = false;
  EXPECT_EQ(m.EditsOnShow(), (TPresetEdits{400, 800, 0, 100}));
}

// Writes a minimal settings file with the version directly below the root, where the tests vary
// it. The body is inserted as given, so it must be well-formed and, because of the declared
// encoding, plain ASCII. A failed write is recorded, and the path is returned all the same.
fs::path WriteXml(const fs::path& file, const std::string& version, const std::string& body) {
  const std::string text = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<ROOT><Version>" + version +
                           "</Version>" + body + "</ROOT>\n";
  EXPECT_TRUE(platform::WriteFileAtomically(file, text));
  return file;
}

TEST(ExportSettings, VersionsAndMissingFiles) {
  test::TProfile profile;
  // Just three keys are stored. The stop wavenumber is left out on purpose of the check below,
  // which finds the 25000 it had before loading.
  const std::string body =
      "<plugin_default><Spectrum_default><saveasciiequidist>1</saveasciiequidist><startwavnumequi>6000.5</"
      "startwavnumequi>"
      "<intervalequi>2</intervalequi></Spectrum_default></plugin_default>";
  const fs::path v81 = WriteXml(profile.Path() / "a.xml", "8.1", body);
  const fs::path v80 = WriteXml(profile.Path() / "b.xml", "8.0", body);

  TExportSettings s;
  // The section path may end with a backslash or not; this call leaves it off and the later ones
  // add it.
  LoadExportSettings(s, v81, "ROOT", "plugin_default\\Spectrum_default");
  EXPECT_TRUE(s.AsciiEquidistant);
  EXPECT_FLOAT_EQ(s.StartWavenumber, 6000.5f);
  EXPECT_FLOAT_EQ(s.StopWavenumber, 25000);
  EXPECT_FLOAT_EQ(s.Interval, 2);

  const TExportSettings before = s;
  LoadExportSettings(s, v80, "ROOT", "plugin_default\\Spectrum_default\\");
  EXPECT_EQ(s, before) << "another version changes nothing";

  LoadExportSettings(s, profile.Path() / "missing.xml", "ROOT", "x\\");
  EXPECT_EQ(s, before) << "without a file the settings in force stay";
  LoadExportSettings(s, v81, "ROOT", "elsewhere\\");
  EXPECT_EQ(s, before) << "keys the file lacks stay as they are";

  s.SpcEquidistant = true;
  s.Interval = 0.5f;
  // Saving updates an existing file only: without one it reports failure and must not leave a new
  // file behind.
  EXPECT_FALSE(SaveExportSettings(s, profile.Path() / "missing.xml", "ROOT", "x\\"));
  EXPECT_FALSE(fs::exists(profile.Path() / "missing.xml"));
  ASSERT_TRUE(SaveExportSettings(s, v81, "ROOT", "plugin_default\\Spectrum_default\\"));
  // A fresh record starts from the defaults, so the changed flag and the interval of 0.5 can have
  // come only from the file.
  TExportSettings back;
  LoadExportSettings(back, v81, "ROOT", "plugin_default\\Spectrum_default\\");
  EXPECT_EQ(back, s);
}

// ---- session -----------------------------------------------------------------------------------------

TEST(SpectrumSession, RoundTripWithAHiddenSeries) {
  test::TProfile profile;
  // The file has to exist with a version that reading accepts before the session is written into
  // it.
  const fs::path file = WriteXml(profile.Path() / "s.ses.xml", "8.1", "");
  TSpectrumSessionSettings s;
  s.AllSplined = true;
  s.Derivate = 2;
  s.MeasurementMode = 3;
  s.Folders.fill(profile.Path().string());
  // All folders exist but this one, so reading has a single entry to replace and the others show
  // that real folders are kept.
  s.Folders[3] = (profile.Path() / "gone").string();
  s.Logarithmic = true;
  s.WaveNumbers = true;
  s.XMin = 350;
  s.XMax = 900;
  s.YMin = -5;
  s.YMax = 105;
  s.Presets[3] = TPresetScale{400, 500, 0, 10};
  s.Series = {{"USB1", true}, {"USB2", false}};
  {
    // The writer lives in a block of its own and is gone before a second object opens the file, so
    // what is read back comes from disk and not from memory.
    TXMLLib xml;
    xml.Open(file);
    xml.SelectSection("ROOT");
    WriteSpectrumSession(xml, "plugins\\Plug1\\Form1", s);
    ASSERT_TRUE(xml.Save());
  }
  TXMLLib xml;
  xml.Open(file);
  xml.SelectSection("ROOT");
  // The section ends with a backslash here and without one when written; both name the same place.
  // The last argument is the folder used where a stored one no longer exists.
  const auto back = ReadSpectrumSession(xml, "plugins\\Plug1\\Form1\\", "/default");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->AllSplined);
  EXPECT_EQ(back->Derivate, 2);
  EXPECT_EQ(back->MeasurementMode, 3);
  EXPECT_EQ(back->Folders[0], profile.Path().string());
  EXPECT_EQ(back->Folders[3], "/default") << "a folder that is gone falls back";
  EXPECT_TRUE(back->Logarithmic);
  EXPECT_TRUE(back->WaveNumbers);
  EXPECT_EQ(back->XMin, 350);
  EXPECT_EQ(back->YMax, 105);
  ASSERT_TRUE(back->Presets[3]);
  EXPECT_EQ(*back->Presets[3], (TPresetScale{400, 500, 0, 10}));
  ASSERT_EQ(back->Series.size(), 2u);
  EXPECT_EQ(back->Series[1], (std::pair<std::string, bool>{"USB2", false}));
}

TEST(SpectrumSession, OldVersionUnreadAndCountCapped) {
  test::TProfile profile;
  // The mode is stored in a readable place, so the version alone makes the whole read return
  // nothing.
  const fs::path old = WriteXml(profile.Path() / "o.xml", "8.0", "<P><MeasurementMode>4</MeasurementMode></P>");
  TXMLLib xml;
  xml.Open(old);
  xml.SelectSection("ROOT");
  EXPECT_FALSE(ReadSpectrumSession(xml, "P", "/d"));

  // The count claims two billion series and no entry follows. It is cut to kMaxSessionSeries
  // before the list is filled, so a damaged file cannot demand memory for all of them; the rest of
  // the section is still read.
  const fs::path huge =
      WriteXml(profile.Path() / "h.xml", "8.1", "<P><Series><Count>2000000000</Count></Series><Grid>0</Grid></P>");
  TXMLLib big;
  big.Open(huge);
  big.SelectSection("ROOT");
  const auto s = ReadSpectrumSession(big, "P", "/d");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Series.size(), static_cast<size_t>(kMaxSessionSeries));
  EXPECT_FALSE(s->Grid);
  EXPECT_FALSE(s->XMin) << "no stored range";
}

// ---- exports ----------------------------------------------------------------------------------------

TEST(SpectrumExportRules, WhichSeriesGoOut) {
  using K = TSeriesKind;
  // Live and merged live series go out when active, whatever the loaded flag says. Those from
  // files must be active and loaded as well. Members of a merge and width markers stay out even
  // with both flags set.
  const struct {
    K kind;
    bool active, loaded, taken;
  } cases[] = {
      {K::skLive, true, false, true},        {K::skLive, false, true, false},
      {K::skMergedLive, true, false, true},  {K::skFile, true, false, false},
      {K::skFile, true, true, true},         {K::skMergedFile, true, true, true},
      {K::skMergedFile, true, false, false}, {K::skMergeMember, true, true, false},
      {K::skFwhm, true, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExportTakesSeries(c.kind, c.active, c.loaded), c.taken) << int(c.kind) << c.active << c.loaded;
}

TEST(SpectrumExportRules, SpectralFileNames) {
  using K = TSeriesKind;
  // Live series take the chosen name as it is. Those from files take the chosen folder and their
  // own name without its extension, which the caller's format then has to supply; backslashes
  // separate folders here just as slashes do.
  const struct {
    K kind;
    const char* loaded;
    const char* name;
  } cases[] = {
      {K::skLive, "", "/out/run.dx"},
      {K::skMergedLive, "", "/out/run.dx"},
      {K::skFile, "/old/place/stored.Raw8", "/out/stored"},
      {K::skMergedFile, "C:\\data\\merged.Abs8", "/out/merged"},
      // A name taken from a file never leaves the chosen folder.
      {K::skFile, "/x/..", "/out/__"},
  };
  for (const auto& c : cases) EXPECT_EQ(SpectralExportFileName("/out/run.dx", c.kind, c.loaded), c.name) << c.loaded;
}

TEST(SpectrumExportRules, SheetKeys) {
  // Records from this helper share one calibration, so a and b differ in serial and pixel range (2
  // to 60 and 0 to 63) but not in coefficients.
  PlugSpectrumType a = test::MakeRecord(
      64, 2, 60, [](double) { return 1.0; }, "SER1");
  PlugSpectrumType b = test::MakeRecord(
      64, 0, 63, [](double) { return 1.0; }, "SER2");
  // Equal calibrations share a key; any coefficient changes it.
  EXPECT_EQ(CoefficientSheetKey(a.WavelengthCoefficients), CoefficientSheetKey(b.WavelengthCoefficients));
  // The last coefficient is 2e-13, so this changes it by half a percent. A key built from a few
  // fixed decimals would miss the difference and put two calibrations on one sheet.
  b.WavelengthCoefficients[4] += 1e-15;
  EXPECT_NE(CoefficientSheetKey(a.WavelengthCoefficients), CoefficientSheetKey(b.WavelengthCoefficients));
  // A group's key does not depend on the order its members come in, but on each member's range.
  const auto ab = MergedSheetKey({MergeKeyMemberOf(a), MergeKeyMemberOf(b)});
  EXPECT_EQ(ab, MergedSheetKey({MergeKeyMemberOf(b), MergeKeyMemberOf(a)}));
  a.MeasConfig.m_StopPixel = 59;
  EXPECT_NE(ab, MergedSheetKey({MergeKeyMemberOf(b), MergeKeyMemberOf(a)}));

  // The entry of a merged series: the group name and the key of the series carrying its tag.
  TSeriesSnapshot merged;
  merged.Kind = TSeriesKind::skMergedLive;
  merged.Key = "G1";
  // A merged series has no pixel range of its own, so its last pixel is the number of X values,
  // 120; the plain series further down reports its stop pixel, 63.
  merged.X.assign(120, 0);
  TSeriesSnapshot memberA, memberB, other;
  memberA.Spectrum = a;
  memberB.Spectrum = b;
  other.Spectrum = test::MakeRecord(
      64, 0, 63, [](double) { return 1.0; }, "SER3");
  SetFixedText(memberA.Spectrum.MergeGroupName, "G1");
  SetFixedText(memberB.Spectrum.MergeGroupName, "G1");
  // The members are found by their group tag, not by position: the list is out of order and also
  // holds an untagged series and the merged one itself, and neither may enter the key.
  const TSheetEntry entry = SheetEntryOf(merged, {memberB, other, merged, memberA});
  EXPECT_EQ(entry.Serial, "G1");
  EXPECT_EQ(entry.LastPixel, 120);
  EXPECT_EQ(entry.Key, MergedSheetKey({MergeKeyMemberOf(memberA.Spectrum), MergeKeyMemberOf(memberB.Spectrum)}));
  // A group named beyond ASCII: the series carries the name as typed, the records the Windows-1252 tag.
  merged.Key = "Grün";
  // The umlaut takes two bytes in UTF-8 and one in Windows-1252, so the name is five bytes in the
  // series and four in the record. Comparing them unconverted would find no member, and the key
  // would come out different.
  CopyToFixedText("Grün", memberA.Spectrum.MergeGroupName);
  CopyToFixedText("Grün", memberB.Spectrum.MergeGroupName);
  EXPECT_EQ(SheetEntryOf(merged, {memberB, other, merged, memberA}).Key,
            MergedSheetKey({MergeKeyMemberOf(memberA.Spectrum), MergeKeyMemberOf(memberB.Spectrum)}));
  other.SerialText = "SER3";
  // A series that isn't merged needs no others, so an empty list will do. Its serial comes from
  // SerialText and its key from its own coefficients.
  const TSheetEntry plain = SheetEntryOf(other, {});
  EXPECT_EQ(plain.Serial, "SER3");
  EXPECT_EQ(plain.LastPixel, 63);
  EXPECT_EQ(plain.Key, CoefficientSheetKey(other.Spectrum.WavelengthCoefficients));
}

// ---- the comment prompt -----------------------------------------------------------------------------

class SeriesComments : public ::testing::Test {
 protected:
  // The order matters: the devices are listed first, then grouped by their ids 11 and 12, and the
  // series come last. The record helper gives each series the comment "test", which the tests use
  // to recognise an untouched one.
  void SetUp() override {
    // Three spectrometers; A and B form the enabled merge group "G1".
    const TDeviceListEntry entries[] = {MakeDeviceListEntry("SERA", "A", 11, 1, 0),
                                        MakeDeviceListEntry("SERB", "B", 12, 1, 0),
                                        MakeDeviceListEntry("SERC", "C", 13, 1, 0)};
    devices.SetDeviceList(3, entries);
    devices.SetMergeInfo(11, {"G1", true});
    devices.SetMergeInfo(12, {"G1", true});
    // Counts up in step with the serials, so SERA, SERB and SERC are tied to devices 11, 12 and 13
    // as listed above.
    int32_t id = 11;
    for (const char* serial : {"SERA", "SERB", "SERC"})
      ids.push_back(list.AddLiveSeries(test::MakeRecord(
                                           64, 0, 63, [](double) { return 1.0; }, serial),
                                       {.DeviceId = id++}));
    TSeriesListLock lock(list);
    // The call returns a pointer into the list, so the id is copied while the lock is still held.
    merged = list.AddMergedSeries("G1", 100, false, 0, 0, false)->Id;
    options.SuppressSaveComments = false;
  }
  // Answers each prompt with the text given for its caption, or cancels when none is given.
  bool Ask() {
    return AskSeriesComments(list, &devices, options, [this](const std::string& caption, std::span<char, 130> comment) {
      // Noted before the answer is looked up, so a cancelled prompt appears in the list too.
      captions.push_back(caption);
      const auto answer = answers.find(caption);
      if (answer == answers.end()) {
        std::fill(comment.begin(), comment.end(), '\0');
        return false;
      }
      // Clearing all 130 characters first keeps the tail of a longer old comment from showing
      // behind a shorter answer. An answer must fit into the buffer, as the copy does not check
      // its length.
      std::fill(comment.begin(), comment.end(), '\0');
      std::copy(answer->second.begin(), answer->second.end(), comment.begin());
      return true;
    });
  }
  std::string CommentOf(int32_t id) {
    // The text is built under the lock and returned as a string of its own, so it outlives both
    // the lock and the series. The id has to be one the list still holds.
    TSeriesListLock lock(list);
    return CommentText(list.FindSeries(id)->Spectrum.Comment);
  }

  test::TProfile profile;
  // Declared before the list, which keeps a pointer to it: members are destroyed in reverse order,
  // so the devices outlive the list.
  TDevices devices;
  TSeriesList list{&devices};
  std::vector<int32_t> ids;
  int32_t merged = -1;
  OptionsRecordType options;
  std::map<std::string, std::string> answers;
  std::vector<std::string> captions;
};

TEST_F(SeriesComments, OnePromptForEveryShownLiveSeries) {
  options.CommentPerSavedSpectra = false;
  {
    // The lock ends with this block, before Ask() starts to work on the same list.
    TSeriesListLock lock(list);
    list.FindSeries(ids[2])->SetActive(false);
  }
  answers["Comments"] = "sample 7";
  EXPECT_TRUE(Ask());
  EXPECT_EQ(captions, (std::vector<std::string>{"Comments"}));
  EXPECT_EQ(CommentOf(ids[0]), "sample 7");
  EXPECT_EQ(CommentOf(ids[1]), "sample 7");
  EXPECT_EQ(CommentOf(ids[2]), "test") << "a hidden series keeps its comment";

  answers.clear();
  captions.clear();
  // The prompt zeroes its buffer before it cancels, so the old text surviving below shows that the
  // buffer isn't copied back in this mode.
  EXPECT_FALSE(Ask()) << "a cancelled prompt stops the save";
  EXPECT_EQ(CommentOf(ids[0]), "sample 7") << "nothing changes on cancel";
}

TEST_F(SeriesComments, OnePromptPerSpectrometerAndOnePerMergeGroup) {
  options.CommentPerSavedSpectra = true;
  answers["Comments for merged group G1"] = "group text";
  answers["Comments for SERC"] = "own text";
  EXPECT_TRUE(Ask());
  // A and B share the group's single question, asked when the first of them comes up, so SERB has
  // no caption of its own.
  EXPECT_EQ(captions, (std::vector<std::string>{"Comments for merged group G1", "Comments for SERC"}));
  EXPECT_EQ(CommentOf(ids[0]), "group text");
  EXPECT_EQ(CommentOf(ids[1]), "group text");
  EXPECT_EQ(CommentOf(merged), "group text");
  EXPECT_EQ(CommentOf(ids[2]), "own text");

  // With its group switched off, each spectrometer gets its own question; Cancel stops asking and leaves
  // that spectrometer without a comment.
  devices.SetMergeInfo(12, {"G1", false});
  answers.erase("Comments for SERB");
  captions.clear();
  EXPECT_FALSE(Ask());
  EXPECT_EQ(captions, (std::vector<std::string>{"Comments for merged group G1", "Comments for SERB"}));
  // Unlike the single prompt for all series, this mode does write the emptied buffer back on
  // Cancel.
  EXPECT_EQ(CommentOf(ids[1]), "");
  EXPECT_EQ(CommentOf(ids[2]), "own text") << "not asked after the cancel";
}

TEST_F(SeriesComments, NothingAskedWithoutSeriesOrWhenSuppressed) {
  options.SuppressSaveComments = true;
  // Suppressed prompts count as success, so the save goes ahead with the comments as they are.
  EXPECT_TRUE(Ask());
  EXPECT_TRUE(captions.empty());
  TDevices none;
  TSeriesList empty(&none);
  options.SuppressSaveComments = false;
  // This prompt would accept anything, so the false can come only from the list being empty; the
  // check after it confirms that nothing was asked.
  EXPECT_FALSE(AskSeriesComments(empty, &none, options, [&](const std::string& c, std::span<char, 130>) {
    captions.push_back(c);
    return true;
  })) << "no series: nothing to save";
  EXPECT_TRUE(captions.empty());
}

}  // namespace
}  // namespace lumetra8
