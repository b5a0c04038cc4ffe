// Live output into workbooks: the scheduler's due rule and auto-stop against a real series list and a
// manual clock, the writer's sheets and columns, saving, and the files read back by openpyxl.
#include <gtest/gtest.h>

#include <fstream>

#include "files/excel/ExcelShared.h"
#include "spectrum/LiveOutputScheduler.h"
#include "spectrum/SeriesList.h"
#include "SpectrumTestSupport.h"
#include "SharedSource/XMLLib.h"
#include "platform/excel/XlsxProbe.h"
#include "host/Devices.h"

namespace lumetra8::test {
namespace {

namespace xl = platform::excel;
using namespace std::chrono_literals;

// Every pixel of every test record reads 500, so any sample cell in a workbook can be checked
// against one number.
double Flat(double) { return 500; }

// Binary mode keeps the bytes as they are on disk, so two calls can show whether a file was
// rewritten. A file that cannot be opened gives an empty string.
std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pointer leads into the vector passed in, so that vector must live as long as the pointer is
// used. Calls on a temporary ReadBack result are sound only because the value is taken within the
// same expression.
const excel_probe::ProbeSheet* SheetNamed(const std::vector<excel_probe::ProbeSheet>& sheets, const std::string& name) {
  for (const auto& s : sheets)
    if (s.name == name) return &s;
  return nullptr;
}

// Row and column count from 1, as in the sheet: {4, 3} is C4. A missing cell or one holding text
// gives -1e300, which no expected value equals, so the check fails instead of throwing.
double Number(const excel_probe::ProbeSheet& sheet, int row, int column) {
  const auto it = sheet.cells.find({row, column});
  if (it == sheet.cells.end() || !std::holds_alternative<double>(it->second)) return -1e300;
  return std::get<double>(it->second);
}

// Runs the scheduler against a real series list in a temporary profile folder. Time moves only
// when a test advances the manual clock, so intervals, delays and saves fall at exact
// milliseconds. The usual order is AddLive, Configure, StartOutput, then Scan, since an output
// exists only once its series is known.
class LiveOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClock(clock);
    folder = profile.Path() / "data";
    std::filesystem::create_directories(folder);
    scheduler.SetDefaultFolder(folder.string());
    scheduler.SetSeriesList(&list);
  }
  // The clock is shared by the whole process. Without the steady clock put back, later tests would
  // run on one that stands still.
  void TearDown() override {
    scheduler.SetSeriesList(nullptr);
    platform::SetClock(std::make_shared<platform::SteadyClock>());
  }
  // The series covers pixels 0 to pixels - 1. The returned id is what RemoveSeries takes, while
  // the scheduler finds the output by the serial. An empty group leaves the record's merge group
  // name untouched.
  int32_t AddLive(const std::string& serial, int32_t deviceId, int pixels = 10, const std::string& group = {}) {
    PlugSpectrumType r = MakeRecord(pixels, 0, pixels - 1, Flat, serial, "Dev " + serial);
    if (!group.empty()) SetFixedText(r.MergeGroupName, group);
    return list.AddLiveSeries(r, {.DeviceId = deviceId});
  }
  // Takes a copy of the output, changes it and hands it back through UpdateOutput, because editing
  // the copy alone changes nothing in the scheduler. A failed ASSERT leaves only this helper, and
  // the calling test goes on.
  void Configure(const std::string& key, int32_t scans, int32_t interval, bool active = true, int32_t type = 0,
                 int32_t delay = 0) {
    ASSERT_TRUE(scheduler.Output(key)) << key;
    TOutputTo o = *scheduler.Output(key);
    o.NumberOfScans = scans;
    o.Interval = interval;
    o.Active = active;
    o.OutputType = type;
    o.Delay = delay;
    ASSERT_TRUE(scheduler.UpdateOutput(o));
  }
  // A new scan of the series with the time stamp, then one publishing step of the chart thread.
  void Scan(const std::string& key, uint32_t stamp = 0) {
    {
      // The lock spans both the new time stamp and OutputScan, so the scan is written with the
      // stamp just set. The inner block ends it before AfterPass runs.
      TSeriesListLock lock(list);
      // A stamp of 0 means that the series keeps the time stamp it has.
      if (stamp) {
        for (TSeriesInfo* s : list.Items())
          if (s->Key == key) s->Spectrum.TimeStamps.back() = stamp;
      }
      scheduler.OutputScan(key, folder.string());
    }
    scheduler.AfterPass();
  }
  // The key must have an output, as the optional is read without a check.
  int Written(const std::string& key) { return scheduler.Output(key)->ScansWritten; }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(100s);
  TProfile profile;
  // The order of these members matters. They are destroyed from last to first, so the scheduler
  // goes before the host it refers to, and the list before the devices whose address it holds.
  TDevices devices;
  TSeriesList list{&devices};
  xl::Application host;
  TLiveOutputScheduler scheduler{host};
  std::filesystem::path folder;
};

TEST_F(LiveOutput, NewSeriesGetsADefaultOutputThatStaysWhenTheSeriesGoes) {
  const int32_t id = AddLive("AAAA000001", 1);
  auto o = scheduler.Output("AAAA000001");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->NumberOfScans, 0);
  EXPECT_EQ(o->Interval, 1000);
  EXPECT_EQ(o->Delay, 0);
  EXPECT_FALSE(o->Active);
  EXPECT_EQ(o->OutputType, 0);
  EXPECT_TRUE(o->Present);
  EXPECT_EQ(o->Caption, "Dev AAAA000001");
  EXPECT_FALSE(scheduler.AnyOutputActive());
  // Removing the series only clears Present. The output stays in the scheduler under its key but
  // drops out of PresentCount.
  list.RemoveSeries(id);
  ASSERT_TRUE(scheduler.Output("AAAA000001"));
  EXPECT_FALSE(scheduler.Output("AAAA000001")->Present);
  EXPECT_EQ(scheduler.PresentCount(), 0);
}

// With an interval of 0 each scan is due even though the clock stands still, so four scans give
// four writes. The second output has a delay of 5000 ms and an interval of 1000 ms, and is probed
// one millisecond before and exactly on each limit.
TEST_F(LiveOutput, DueRuleIntervalAndDelay) {
  AddLive("AAAA000001", 1);
  AddLive("BBBB000002", 2);
  Configure("AAAA000001", 0, 0);
  Configure("BBBB000002", 0, 1000, true, 0, 5000);
  scheduler.StartOutput();
  for (int i = 0; i < 4; ++i) Scan("AAAA000001");
  EXPECT_EQ(Written("AAAA000001"), 4);
  Scan("BBBB000002");
  // Scans at 0 and 4999 ms after the start fall within the delay. The one at 5000 ms is the first
  // written.
  clock->Advance(4999ms);
  Scan("BBBB000002");
  EXPECT_EQ(Written("BBBB000002"), 0);
  clock->Advance(1ms);
  Scan("BBBB000002");
  // The interval runs from the first written scan at 5000 ms: 5999 ms is too early, 6000 ms is
  // due.
  clock->Advance(999ms);
  Scan("BBBB000002");
  EXPECT_EQ(Written("BBBB000002"), 1);
  clock->Advance(1ms);
  Scan("BBBB000002");
  EXPECT_EQ(Written("BBBB000002"), 2);
}

// An inactive output is left out of the finite count, so {7, false} leaves it at 2 and does not
// hold up the stop. An endless output, with 0 scans, makes AllFinite false even when inactive, and
// then nothing stops by itself.
TEST_F(LiveOutput, AutoStopCountsOnlyOutputsThatWrite) {
  struct Case {
    const char* what;
    std::vector<std::tuple<int32_t, bool>> outputs;  // scans, active
    bool allFinite;
    int finite;
    bool stops;  // the workbook is saved by the stop after the last finite output's scans
  } cases[] = {
      {"two finite outputs", {{3, true}, {5, true}}, true, 2, true},
      {"an endless inactive third", {{3, true}, {5, true}, {0, false}}, false, 2, false},
      {"an inactive finite third", {{3, true}, {5, true}, {7, false}}, true, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDevices devs;
    TSeriesList series{&devs};
    // Each case has its own host, so UnsavedWorkbooks speaks only of the workbook of that case.
    xl::Application h;
    TLiveOutputScheduler s{h};
    s.SetDefaultFolder(folder.string());
    s.SetSeriesList(&series);
    std::vector<std::string> keys;
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      keys.push_back("DEV000000" + std::to_string(i));
      series.AddLiveSeries(MakeRecord(10, 0, 9, Flat, keys.back()), {.DeviceId = int32_t(i + 1)});
      TOutputTo o = *s.Output(keys.back());
      o.NumberOfScans = std::get<0>(c.outputs[i]);
      o.Active = std::get<1>(c.outputs[i]);
      o.Interval = 0;
      ASSERT_TRUE(s.UpdateOutput(o));
    }
    s.StartOutput();
    EXPECT_EQ(s.AllFinite(), c.allFinite);
    EXPECT_EQ(s.FiniteCount(), c.finite);
    // Each round offers one scan of every output and then ends the pass once. The first output is
    // full after round 3 and ignores rounds 4 and 5. The second fills up in round 5, and the
    // AfterPass of that round is the last chance to stop.
    for (int scan = 0; scan < 5; ++scan) {
      for (const auto& key : keys) {
        TSeriesListLock lock(series);
        s.OutputScan(key, folder.string());
      }
      s.AfterPass();
    }
    EXPECT_EQ(s.Output(keys[0])->ScansWritten, 3);
    EXPECT_EQ(s.Output(keys[1])->ScansWritten, 5);
    // Stopped: the workbook was saved and holds nothing unsaved.
    ASSERT_FALSE(s.WorkbookFile().empty());
    // No StopOutput is called here, so an empty list can only come from the automatic stop. In the
    // endless case the later scans are still unsaved.
    EXPECT_EQ(h.UnsavedWorkbooks().empty(), c.stops);
    s.SetSeriesList(nullptr);
  }
}

// Output type 1 adds a column per scan, type 0 rewrites column B. Row 3 names the quantity, row 4
// holds the time since the first scan of the sheet, and the samples start in row 6 with their x
// values in column A.
TEST_F(LiveOutput, ColumnsTimeStampsAndSaves) {
  AddLive("AAAA000001", 1, 10);
  AddLive("BBBB000002", 2, 10);
  Configure("AAAA000001", 0, 0, true, 1);
  Configure("BBBB000002", 0, 0, true, 0);
  scheduler.StartOutput();
  // This stamp becomes the time origin of the sheet, so the later stamps 1250 and 1600 appear in
  // row 4 as 250 and 600.
  Scan("AAAA000001", 1000);
  const auto file = scheduler.WorkbookFile();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.parent_path(), folder);
  EXPECT_EQ(file.filename().string().rfind("LiveOutput_", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(file));  // a file from its first write
  Scan("AAAA000001", 1250);
  Scan("AAAA000001", 1600);
  // No save per scan: the file still holds the first write only.
  const auto early = excel_probe::ReadBack(file);
  ASSERT_NE(SheetNamed(early, "AAAA000001"), nullptr);
  // C1 belongs to the second scan, which so far exists only in the open workbook and not in the
  // file.
  EXPECT_EQ(SheetNamed(early, "AAAA000001")->cells.count({1, 3}), 0u);
  Scan("BBBB000002", 50);  // a new sheet is saved at once
  Scan("BBBB000002", 90);
  Scan("BBBB000002", 95);
  EXPECT_EQ(Number(*SheetNamed(excel_probe::ReadBack(file), "BBBB000002"), 4, 2), 0);
  const std::string saved = ReadBytes(file);
  // The clock has stood still since the new sheet was saved, so this is 29 s after that save, and
  // the scan must leave the file byte for byte the same.
  clock->Advance(29s);
  Scan("BBBB000002", 110);
  EXPECT_EQ(ReadBytes(file), saved);
  // Now 30 s have passed since the last save, and the next scan writes the file again, including
  // the columns of the other sheet that were held back.
  clock->Advance(1s);
  Scan("BBBB000002", 130);
  const auto later = excel_probe::ReadBack(file);
  const auto* a = SheetNamed(later, "AAAA000001");
  const auto* b = SheetNamed(later, "BBBB000002");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Number(*a, 4, 2), 0);
  EXPECT_EQ(Number(*a, 4, 3), 250);
  EXPECT_EQ(Number(*a, 4, 4), 600);
  EXPECT_EQ(Number(*a, 6, 4), 500);
  EXPECT_EQ(Number(*a, 1, 2), 12.5);
  EXPECT_EQ(Number(*a, 2, 2), 3);
  EXPECT_EQ(std::get<std::string>(a->cells.at({3, 2})), "Counts");
  EXPECT_EQ(std::get<std::string>(a->cells.at({3, 1})), "Wavelength [nm]");
  EXPECT_EQ(a->cells.count({15, 1}), 1u);  // ten x values from A6
  EXPECT_EQ(a->cells.count({16, 1}), 0u);
  // Single Column: always column B, row 4 always 0.
  EXPECT_EQ(Number(*b, 4, 2), 0);
  EXPECT_EQ(b->cells.count({1, 3}), 0u);
}

// The displayed values are written; with absolute irradiance shown in photons, row 3 names the photons.
TEST_F(LiveOutput, TheUnitFollowsIrradianceIntoPhotons) {
  AddLive("AAAA000001", 1, 10);
  // The mode is set before the start, so the first column already carries the irradiance unit.
  list.SetMeasureMode(4);
  Configure("AAAA000001", 0, 0, true, 1);
  scheduler.StartOutput();
  Scan("AAAA000001", 1000);
  // The switch falls between two scans of one running output. Column B must keep its unit while
  // column C gets the new one, so the unit is taken per scan and not per sheet.
  list.SetDisplayPhotons(true);
  Scan("AAAA000001", 1100);
  // The second column is not saved by its scan. Without the stop, the file read next would lack
  // C3.
  scheduler.StopOutput();
  const auto sheets = excel_probe::ReadBack(scheduler.WorkbookFile());
  const auto* a = SheetNamed(sheets, "AAAA000001");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->cells.count({3, 2}) && a->cells.count({3, 3}));
  EXPECT_EQ(std::get<std::string>(a->cells.at({3, 2})), "Intensity [\u00b5W/cm\u00b2]");
  EXPECT_EQ(std::get<std::string>(a->cells.at({3, 3})), "Photon Counts [\u00b5Mol/s/m\u00b2/nm]");
}

TEST_F(LiveOutput, RollOverAfterTheLastColumnSavesOnceAndStopSaves) {
  AddLive("AAAA000001", 1, 10);
  Configure("AAAA000001", 0, 0, true, 1);
  scheduler.StartOutput();
  // Column A holds the x values, so kMaxColumns - 1 scans fill B up to the last column. The last
  // stamp is 1000 + kMaxColumns - 2, which gives the time checked below.
  for (int i = 0; i < xl::kMaxColumns - 1; ++i) Scan("AAAA000001", uint32_t(1000 + i));
  const auto file = scheduler.WorkbookFile();
  auto sheets = excel_probe::ReadBack(file);
  ASSERT_NE(SheetNamed(sheets, "AAAA000001"), nullptr);
  EXPECT_EQ(SheetNamed(sheets, "AAAA000001_2"), nullptr);
  Scan("AAAA000001", 50000);  // column XFD is full: a new sheet, saved at once
  sheets = excel_probe::ReadBack(file);
  const auto* full = SheetNamed(sheets, "AAAA000001_2");
  // The full sheet is the one that gets the suffix. The plain name always leads to the sheet being
  // written.
  const auto* fresh = SheetNamed(sheets, "AAAA000001");
  ASSERT_TRUE(full && fresh);
  EXPECT_EQ(Number(*full, 4, xl::kMaxColumns), xl::kMaxColumns - 2);
  EXPECT_EQ(Number(*fresh, 4, 2), 0);  // a new time origin
  EXPECT_EQ(Number(*fresh, 6, 2), 500);
  Scan("AAAA000001", 50100);
  scheduler.StopOutput();
  sheets = excel_probe::ReadBack(file);
  // The origin is the first scan of the new sheet: 50100 - 50000 = 100.
  EXPECT_EQ(Number(*SheetNamed(sheets, "AAAA000001"), 4, 3), 100);
  EXPECT_TRUE(host.UnsavedWorkbooks().empty());
}

TEST_F(LiveOutput, ExistingRichWorkbookStaysAndTheOutputLandsBesideIt) {
  const auto rich = folder / "rich.xlsx";
  excel_probe::MakeRichWithOpenpyxl(rich);
  // The bytes are kept from before the output is set up, so any rewrite of the chosen workbook
  // would show, even one with equal cell values.
  const std::string before = ReadBytes(rich);
  AddLive("AAAA000001", 1);
  Configure("AAAA000001", 0, 0, true, 1);
  scheduler.SetUseExistingFile(true);
  scheduler.SetFileName(rich.string());
  EXPECT_TRUE(scheduler.CheckExistingFile());
  scheduler.StartOutput();
  Scan("AAAA000001", 10);
  Scan("AAAA000001", 20);
  scheduler.StopOutput();
  EXPECT_EQ(ReadBytes(rich), before);
  // The output goes to a new file beside the chosen one, with _1 added to its name.
  EXPECT_EQ(scheduler.WorkbookFile(), folder / "rich_1.xlsx");
  const auto sheets = excel_probe::ReadBack(folder / "rich_1.xlsx");
  ASSERT_NE(SheetNamed(sheets, "AAAA000001"), nullptr);
  EXPECT_EQ(Number(*SheetNamed(sheets, "AAAA000001"), 4, 3), 10);

  // A deleted file: the choice switches off.
  scheduler.SetFileName((folder / "gone.xlsx").string());
  // CheckExistingFile is more than a query: when the file is not there, it also clears
  // UseExistingFile.
  EXPECT_FALSE(scheduler.CheckExistingFile());
  EXPECT_FALSE(scheduler.UseExistingFile());
}

// The chosen file has the right extension but holds plain text, so the host cannot open it. Three
// scans must lead to one message, not three, because the output stops after the first error.
TEST_F(LiveOutput, HostErrorStopsThatOutputAndIsShownOnce) {
  const auto bad = folder / "broken.xlsx";
  std::ofstream(bad) << "not a workbook";
  AddLive("AAAA000001", 1);
  Configure("AAAA000001", 0, 0, true, 1);
  scheduler.SetUseExistingFile(true);
  scheduler.SetFileName(bad.string());
  int announced = 0;
  scheduler.SetOnMessage([&] { ++announced; });
  scheduler.StartOutput();
  for (int i = 0; i < 3; ++i) Scan("AAAA000001");
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(scheduler.TakeMessages().size(), 1u);
  // The count stands at 1 although the chosen file was not touched, and the two later scans do not
  // raise it.
  EXPECT_EQ(Written("AAAA000001"), 1);
  EXPECT_EQ(ReadBytes(bad), "not a workbook");
}

// A workbook that cannot be read, chosen after the output wrote into its own, leaves that one as it was:
// what it holds unsaved goes to its own file at the stop, and no copy of it appears under another name.
TEST_F(LiveOutput, AnUnreadableWorkbookChosenLaterLeavesTheOneInUseWithItsFile) {
  AddLive("AAAA000001", 1);
  Configure("AAAA000001", 0, 0, true, 1);
  scheduler.StartOutput();
  Scan("AAAA000001", 10);
  Scan("AAAA000001", 20);  // held until the next save
  // Kept before the choice changes, to compare with the name the scheduler reports at the end.
  const auto first = scheduler.WorkbookFile();
  const auto bad = folder / "broken.xlsx";
  std::ofstream(bad) << "not a workbook";
  scheduler.SetUseExistingFile(true);
  scheduler.SetFileName(bad.string());
  // This is the first scan to meet the unreadable file. It yields the one message, and its data is
  // not expected in any sheet.
  Scan("AAAA000001", 30);
  EXPECT_EQ(scheduler.TakeMessages().size(), 1u);
  scheduler.StopOutput();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  // The list must match exactly, so a stray copy under any name fails the test. The order holds
  // because a capital L sorts before a small b.
  EXPECT_EQ(files, (std::vector<std::filesystem::path>{first, bad}));
  EXPECT_EQ(scheduler.WorkbookFile(), first);
  // The second scan, 20 - 10 = 10, was only in memory when the bad file was chosen. Finding it
  // here shows that the stop saved it.
  EXPECT_EQ(Number(*SheetNamed(excel_probe::ReadBack(first), "AAAA000001"), 4, 3), 10);
}

TEST_F(LiveOutput, SmallMachineWritesNothingUntilRestarted) {
  AddLive("AAAA000001", 1);
  Configure("AAAA000001", 0, 0, true, 1);
  // Replaces the memory query by one that reports 0 bytes, so the result does not depend on the
  // machine running the test.
  scheduler.SetPhysicalMemory([] { return uint64_t(0); });
  scheduler.StartOutput();
  Scan("AAAA000001");
  Scan("AAAA000001");
  // The workbook file itself still comes into being and can be read. Only the sheet of the series
  // is missing from it.
  ASSERT_FALSE(scheduler.WorkbookFile().empty());
  const auto sheets = excel_probe::ReadBack(scheduler.WorkbookFile());
  EXPECT_EQ(SheetNamed(sheets, "AAAA000001"), nullptr);
}

TEST_F(LiveOutput, MergedGroupGetsItsSheet) {
  AddLive("AAAA000001", 1, 50, "a:b");
  AddLive("BBBB000002", 2, 50, "a:b");
  double xMin = 1, xMax = 0;
  // The merged series and its output come from this refresh. Configure would fail on "a:b" without
  // it.
  ASSERT_TRUE(list.RefreshSeries(xMin, xMax));
  ASSERT_TRUE(scheduler.Output("a:b"));
  Configure("a:b", 0, 0, true, 1);
  scheduler.StartOutput();
  Scan("a:b");
  scheduler.StopOutput();
  const auto sheets = excel_probe::ReadBack(scheduler.WorkbookFile());
  // Excel does not allow a colon in a sheet name, so the group "a:b" is written to "a_b".
  ASSERT_NE(SheetNamed(sheets, "a_b"), nullptr);
  EXPECT_EQ(SheetNamed(sheets, "a_b")->cells.count({6, 2}), 1u);
}

// Drives TLiveOutput directly, without a scheduler. The second run continues in the same sheet:
// the header call adds no second heading, so the three results stand in rows 2 to 4.
TEST_F(LiveOutput, ThinFilmRestartAppends) {
  TLiveOutput out(host);
  out.SetDefaultFolder(folder);
  out.WriteThinFilmHeader("", "TFS0000001");
  out.WriteThinFilmRow("", "TFS0000001", 100, 12.5, 0.99);
  out.WriteThinFilmRow("", "TFS0000001", 103, 12.7, 0.98);
  out.StopOutput();
  out.WriteThinFilmHeader("", "TFS0000001");
  out.WriteThinFilmRow("", "TFS0000001", 500, 13.0, 0.97);
  out.StopOutput();
  const auto sheets = excel_probe::ReadBack(out.WorkbookFile());
  const auto* tf = SheetNamed(sheets, "TF-TFS0000001");
  ASSERT_NE(tf, nullptr);
  EXPECT_EQ(std::get<std::string>(tf->cells.at({1, 3})), "Thickness");
  // Seconds count from the first result of a run: 103 - 100 = 3.
  EXPECT_EQ(Number(*tf, 3, 2), 3);
  EXPECT_EQ(Number(*tf, 4, 2), 0);  // seconds again from the first result after the restart
  EXPECT_EQ(Number(*tf, 4, 3), 13.0);
  EXPECT_EQ(tf->widths.at(1), 25);
}

TEST_F(LiveOutput, SettingsRoundTripAndCap) {
  const auto session = profile.Path() / "session.xml";
  std::ofstream(session) << "<?xml version=\"1.0\"?>\n<Root/>\n";
  AddLive("AAAA000001", 1);
  Configure("AAAA000001", 4, 250, true, 1, 30);
  scheduler.SetFileName("/data/book.xlsx");
  EXPECT_EQ(scheduler.SaveSettings(session.string(), "Root", "Window1"), "");

  xl::Application h;
  // No series list is attached to this scheduler, so everything it knows comes from the session
  // file.
  TLiveOutputScheduler other{h};
  other.LoadSettings(session.string(), "Root", "Window1");
  auto o = other.Output("AAAA000001");
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->Present);  // before its series appears
  EXPECT_EQ(o->NumberOfScans, 4);
  EXPECT_EQ(o->Interval, 250);
  EXPECT_EQ(o->Delay, 30);
  EXPECT_TRUE(o->Active);
  EXPECT_EQ(o->OutputType, 1);
  EXPECT_EQ(other.GetFileName(), "/data/book.xlsx");

  TXMLLib xml;
  xml.Open(session);
  xml.SelectSection("Root");
  // The stored count is far above the entries that follow. LoadSettings must cut it to
  // kMaxLiveOutputs and not size its list by what the file claims.
  xml.WriteInteger("Window1\\OutputCount", 50000000);
  for (int i = 1; i < 300; ++i)
    xml.WriteString("Window1\\Output_" + std::to_string(i) + "\\Name", "N" + std::to_string(i));
  ASSERT_TRUE(xml.Save());
  TLiveOutputScheduler capped{h};
  capped.LoadSettings(session.string(), "Root", "Window1");
  EXPECT_EQ(capped.Outputs().size(), size_t(kMaxLiveOutputs));
}

// Leaves its workbook in the test's build folder for a look with openpyxl: one column per scan.
TEST_F(LiveOutput, WorkbookLeftInTheBuildFolder) {
  const auto keep = std::filesystem::current_path() / "live_output";
  // Clears what an earlier run left, as this folder lies outside the temporary profile and is not
  // emptied otherwise.
  std::filesystem::remove_all(keep);
  std::filesystem::create_directories(keep);
  // Scan still passes the data folder of the fixture to OutputScan. The workbook must land here
  // all the same, in the default folder of the scheduler.
  scheduler.SetDefaultFolder(keep.string());
  AddLive("AAAA000001", 1, 20);
  Configure("AAAA000001", 6, 0, true, 1);
  scheduler.StartOutput();
  // Eight scans are offered to an output limited to six. The sixth has stamp 150 and lands in
  // column G as 150 - 100 = 50, and column H must stay empty.
  for (int i = 0; i < 8; ++i) Scan("AAAA000001", uint32_t(100 + 10 * i));
  const auto file = scheduler.WorkbookFile();
  EXPECT_EQ(file.parent_path(), keep);
  const auto sheets = excel_probe::ReadBack(file);  // saved by the automatic stop
  const auto* a = SheetNamed(sheets, "AAAA000001");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Number(*a, 4, 7), 50);
  EXPECT_EQ(a->cells.count({4, 8}), 0u);
}

}  // namespace
}  // namespace lumetra8::test
