// Periodic saving against a real series list, a manual clock and real files read back by the native
// reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <sys/mount.h>

#include "spectrum/PeriodicSaver.h"
#include "spectrum/SeriesList.h"
#include "files/SpectrumFileIO.h"
#include "SpectrumTestSupport.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/XMLLib.h"
#include "host/Devices.h"
#include "support/TinyDisk.h"

namespace lumetra8::test {
namespace {

// The tests play the chart thread by hand: under the list's lock SaveSeriesIfDue picks up what is
// due for one series key, and after the lock is released AfterPass lets the files be written. Two
// times are kept apart: the manual clock decides delays and intervals, while the fixed wall time
// goes into the file names. Outputs are set up before SetMeasuring(1), because edits are refused
// while measuring, and each new measurement restarts the counts. What was saved is then judged by
// the files in the folder, the saver's own count and its messages.
double Peak(double w) { return Gaussian(w, 280, 10, 20000) + 100; }

using namespace std::chrono_literals;

// Sorted because a directory iterator gives no particular order. The zero-padded numbers make name
// order the order of saving for one series.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class PeriodicSaving : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set for the whole process, so TearDown has to put a running one back, or later
    // tests would see time stand still.
    platform::SetClock(clock);
    out = profile.Path() / "out";
    std::filesystem::create_directories(out);
    // Differs from the folder the outputs get, so files found in `out` show that an output's own
    // location was used.
    saver.SetDefaultFolder(profile.Path().string() + "/");
    saver.SetSeriesList(&list);
  }
  void TearDown() override {
    saver.SetSeriesList(nullptr);
    platform::SetClock(std::make_shared<platform::SteadyClock>());
  }
  // Returns the series id, which outputs are made for; Publish takes the serial instead, as that
  // is the key of an ungrouped live series. An empty group leaves the record outside merging.
  int32_t AddLive(const std::string& serial, int32_t deviceId, const std::string& group = {}) {
    PlugSpectrumType r = MakeRecord(200, 0, 199, Peak, serial, "Friendly " + serial);
    if (!group.empty()) SetFixedText(r.MergeGroupName, group);
    return list.AddLiveSeries(r, {.DeviceId = deviceId});
  }
  // Adds an output and edits a copy of its entry, which takes effect through UpdateEntry. Call it
  // before measuring starts. Zero scans means no limit, an interval of zero makes each publishing
  // step due, and interval and delay are in milliseconds.
  int32_t Output(int32_t seriesId, int32_t scans, int32_t interval, int32_t delay = 0, bool ascii = false) {
    const int32_t handle = saver.AddEntryForSeries(seriesId);
    EXPECT_NE(handle, 0);
    TOutputToSave e = *saver.Entry(handle);
    e.NumberOfScans = scans;
    e.Interval = interval;
    e.Delay = delay;
    e.Ascii = ascii;
    e.Location = out.string() + "/";
    EXPECT_TRUE(saver.UpdateEntry(e));
    return handle;
  }
  // One publishing step of the chart thread for the series key.
  void Publish(const std::string& key) {
    {
      // The inner block ends the lock before AfterPass runs.
      TSeriesListLock lock(list);
      saver.SaveSeriesIfDue(key);
    }
    saver.AfterPass();
  }

  // Starts at 100 s rather than zero, so a delay counted from the clock's origin instead of the
  // start of measuring would be over at once and show up as an early file.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(100s);
  TProfile profile;
  TDevices devices;
  TSeriesList list{&devices};
  TDateTime wall = *TryEncodeDateTime({2026, 3, 7, 14, 5, 9, 0});
  // The saver asks for the wall time through this function, so its names carry 7 March 2026,
  // 14:05:09 however far the manual clock is advanced.
  TPeriodicSaver saver{[this] { return wall; }};
  std::filesystem::path out;
};

TEST_F(PeriodicSaving, DueRuleCountsIntervalsAndDelay) {
  const int32_t a = AddLive("AAAA000001", 1);
  Output(a, 3, 0);
  saver.SetMeasuring(1);
  // The clock stands still and the interval is zero, so all six steps are due; the limit of 3
  // scans stops the fourth.
  for (int i = 0; i < 6; ++i) Publish("AAAA000001");
  EXPECT_EQ(FilesIn(out),
            (std::vector<std::string>{"AAAA000001_0001.Raw8", "AAAA000001_0002.Raw8", "AAAA000001_0003.Raw8"}));
  EXPECT_EQ(saver.SavedFiles(), 3);
  // A new measurement starts the count again.
  saver.SetMeasuring(0);
  saver.SetMeasuring(1);
  EXPECT_EQ(saver.SavedFiles(), 0);
  Publish("AAAA000001");
  EXPECT_EQ(FilesIn(out).size(), 4u);
  // The count of scans starts again but the file number does not: 0001 to 0003 exist in the
  // folder, so the next free number is 0004.
  EXPECT_EQ(FilesIn(out).back(), "AAAA000001_0004.Raw8");
}

TEST_F(PeriodicSaving, DelayThenAtMostOneSavePerInterval) {
  const int32_t a = AddLive("AAAA000001", 1);
  Output(a, 0, 1000, 2000);
  saver.SetMeasuring(1);
  // Advances the clock, publishes once and returns the number of files so far.
  const auto step = [&](std::chrono::milliseconds d) {
    clock->Advance(d);
    Publish("AAAA000001");
    return FilesIn(out).size();
  };
  EXPECT_EQ(step(0ms), 0u);
  EXPECT_EQ(step(1999ms), 0u);
  EXPECT_EQ(step(1ms), 1u);    // 2.000 s
  EXPECT_EQ(step(500ms), 1u);  // 2.500 s
  EXPECT_EQ(step(499ms), 1u);  // 2.999 s
  EXPECT_EQ(step(1ms), 2u);    // 3.000 s
  // Five seconds cover several intervals, yet one step saves one file: missed saves are not made
  // up for.
  EXPECT_EQ(step(5000ms), 3u);
}

TEST_F(PeriodicSaving, StampedNamesAndExtensions) {
  const int32_t a = AddLive("1234567890", 1);
  Output(a, 0, 0);
  saver.SetAddDate(true);
  saver.SetAddTime(true);
  saver.SetMeasuring(1);
  Publish("1234567890");
  // Saved in the same second as the first, so the running number alone keeps the two names apart.
  Publish("1234567890");
  EXPECT_EQ(FilesIn(out),
            (std::vector<std::string>{"1234567890_07Mar26_140509_0001.Raw8", "1234567890_07Mar26_140509_0002.Raw8"}));
  // The file holds the series' spectrum.
  specarraytype spectra;
  TMergeGroupName group{};
  int count = 1;
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra((out / FilesIn(out)[0]).string(), spectra, group, count));
  EXPECT_EQ(count, 1);

  // The type and the Raman flag choose the extension together: type 0 goes from .Raw8 to .Rmn8 and
  // type 1 from .Rwd8 to .Rmd8. Text files get .txt behind it.
  struct Case {
    uint8_t type;
    bool raman, ascii;
    const char* ext;
  } cases[] = {{0, false, false, ".Raw8"}, {0, true, false, ".Rmn8"},     {1, true, true, ".Rmd8.txt"},
               {1, false, false, ".Rwd8"}, {4, false, true, ".Irr8.txt"}, {6, false, false, ".Rir8"}};
  for (const Case& c : cases) EXPECT_EQ(TPeriodicSaver::FileExtension(c.type, c.raman, c.ascii), c.ext);
}

TEST_F(PeriodicSaving, AsciiOfARamanScopeRecord) {
  PlugSpectrumType r = MakeRecord(200, 0, 199, Peak, "RAMAN00001");
  r.Raman = 1;
  const int32_t id = list.AddLiveSeries(r, {.DeviceId = 1, .LaserWavelength = 785});
  Output(id, 1, 0, 0, true);
  saver.SetMeasuring(1);
  Publish("RAMAN00001");
  ASSERT_EQ(FilesIn(out), (std::vector<std::string>{"RAMAN00001_0001.Rmn8.txt"}));
  // At least ten bytes for each of the 200 pixels, which a file with nothing but a heading would
  // not reach.
  EXPECT_GT(std::filesystem::file_size(out / FilesIn(out)[0]), 200u * 10);
  EXPECT_EQ(saver.SavedFiles(), 1);
}

TEST_F(PeriodicSaving, TwoLiveSeriesSaveOnlyTheirOwn) {
  const int32_t a = AddLive("AAAA000001", 1);
  const int32_t b = AddLive("BBBB000002", 2);
  Output(a, 0, 0);
  Output(b, 0, 0);
  saver.SetMeasuring(1);
  Publish("AAAA000001");
  Publish("AAAA000001");
  Publish("BBBB000002");
  // File numbers run per series name: the second series starts at 0001 although two files are
  // already there.
  EXPECT_EQ(FilesIn(out),
            (std::vector<std::string>{"AAAA000001_0001.Raw8", "AAAA000001_0002.Raw8", "BBBB000002_0001.Raw8"}));
}

TEST_F(PeriodicSaving, MergedOutputWritesTheGroupAndItsCompanion) {
  const int32_t a = AddLive("AAAA000001", 1, "LIVE1");
  AddLive("BBBB000002", 2, "LIVE1");
  AddLive("CCCC000003", 3);
  double xMin = 1, xMax = 0;
  // The merged series appears with this refresh, so it has to come before the lookup.
  ASSERT_TRUE(list.RefreshSeries(xMin, xMax));
  int32_t merged = -1;
  {
    TSeriesListLock lock(list);
    ASSERT_NE(list.FindMergedSeries("LIVE1"), nullptr);
    merged = list.FindMergedSeries("LIVE1")->Id;
  }
  (void)a;
  Output(merged, 1, 0);
  saver.SetMeasuring(1);
  Publish("AAAA000001");  // not this output's series
  EXPECT_TRUE(FilesIn(out).empty());
  Publish("LIVE1");
  ASSERT_EQ(FilesIn(out), (std::vector<std::string>{"LIVE1_0001.Raw8", "LIVE1_0001.Raw8x"}));
  // The output was limited to one scan and still counts 2: SavedFiles counts files, and a merged
  // save writes a pair.
  EXPECT_EQ(saver.SavedFiles(), 2);

  specarraytype spectra;
  TMergeGroupName group{};
  int count = 1;
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra((out / "LIVE1_0001.Raw8").string(), spectra, group, count));
  // The main file also holds the third series, which is outside the group; the companion has just
  // the two members.
  EXPECT_EQ(count, 3);  // every live spectrum
  count = 1;
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra((out / "LIVE1_0001.Raw8x").string(), spectra, group, count));
  ASSERT_EQ(count, 2);  // the group's members, with their tag
  EXPECT_EQ(std::string(group.data(), 5), "LIVE1");
  // The unary plus passes the macro a copy of the value, so no reference is bound to the field
  // itself.
  EXPECT_EQ(+spectra[0].MeasConfig.m_LaserWavelength, 0.0f);
}

// A group named beyond ASCII, tagged into the members' records in Windows-1252 as the host does.
TEST_F(PeriodicSaving, MergedOutputOfAGroupNamedBeyondAscii) {
  // The name is UTF-8, where the u-umlaut takes two bytes. In the record's Windows-1252 text it
  // takes one, so a comparison has to convert first.
  const std::string name = "Gr\xC3\xBCn-LampY";
  for (const auto& [serial, id] : {std::pair<std::string, int32_t>{"AAAA000001", 1}, {"BBBB000002", 2}}) {
    PlugSpectrumType r = MakeRecord(200, 0, 199, Peak, serial, "Friendly " + serial);
    CopyToFixedText(name, r.MergeGroupName);
    list.AddLiveSeries(r, {.DeviceId = id});
  }
  double xMin = 1, xMax = 0;
  ASSERT_TRUE(list.RefreshSeries(xMin, xMax));
  int32_t merged = -1;
  std::string key;
  {
    TSeriesListLock lock(list);
    for (const TSeriesInfo* s : list.Items()) {
      // Found by its kind, and its key is taken from the list rather than spelled out here, so the
      // test does not depend on how the key encodes the name.
      if (s->Kind != TSeriesKind::skMergedLive) continue;
      merged = s->Id;
      key = s->Key;
      EXPECT_EQ(FixedTextToUtf8(s->Spectrum.Identity.m_SerialNumber), name);
      EXPECT_EQ(s->Title, "Merged: " + name);
    }
  }
  ASSERT_GE(merged, 0);
  const int32_t handle = Output(merged, 0, 0);
  EXPECT_EQ(saver.EntryCaption(handle), name);

  // Kept with the experiment and found again by a window that loads it.
  const auto session = profile.Path() / "session.xml";
  // The session file is created with its root section in place before the settings are saved into
  // it.
  std::ofstream(session) << "<?xml version=\"1.0\"?>\n<Root/>\n";
  EXPECT_EQ(saver.SaveSettingsToXML(session.string(), "Root", "Window1"), "");
  TPeriodicSaver other{[this] { return wall; }};
  other.SetSeriesList(&list);
  other.LoadSettingsFromXML(session.string(), "Root", "Window1");
  ASSERT_EQ(other.Entries().size(), 1u);
  EXPECT_EQ(other.Entries()[0].Device, name);
  saver.RemoveEntry(handle);

  other.SetMeasuring(1);
  {
    // Publish drives the fixture's saver, so the same two steps are done here for the other one.
    TSeriesListLock lock(list);
    other.SaveSeriesIfDue(key);
  }
  other.AfterPass();
  // The list outlives this local saver, so the saver lets go of it before the test ends.
  other.SetSeriesList(nullptr);
  EXPECT_EQ(other.SavedFiles(), 2);
  ASSERT_EQ(FilesIn(out), (std::vector<std::string>{name + "_0001.Raw8", name + "_0001.Raw8x"}));
  specarraytype spectra;
  TMergeGroupName group{};
  int count = 1;
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra((out / (name + "_0001.Raw8x")).string(), spectra, group, count));
  EXPECT_EQ(count, 2);  // both members, with their tag
  EXPECT_EQ(FixedTextToUtf8(group), name);
}

TEST_F(PeriodicSaving, AllNumbersTakenRefusesAndReportsOnce) {
  const int32_t a = AddLive("AAAA000001", 1);
  Output(a, 0, 0);
  char name[64];
  // Takes all four-digit numbers. Each file is one byte long, so an overwritten one would show by
  // its size.
  for (int n = 1; n <= 9999; ++n) {
    std::snprintf(name, sizeof name, "AAAA000001_%04d.Raw8", n);
    std::ofstream(out / name) << "x";
  }
  std::atomic<int> announced{0};
  saver.SetOnMessage([&] { ++announced; });
  saver.SetMeasuring(1);
  for (int i = 0; i < 3; ++i) Publish("AAAA000001");
  EXPECT_EQ(FilesIn(out).size(), 9999u);
  EXPECT_EQ(std::filesystem::file_size(out / "AAAA000001_9999.Raw8"), 1u);
  EXPECT_EQ(saver.SavedFiles(), 0);
  // Three failed steps, one announcement: the report is held back for the rest of the measurement.
  EXPECT_EQ(announced.load(), 1);
  const auto messages = saver.TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("9999"), std::string::npos);
  // Once per measurement: the next one reports again.
  saver.SetMeasuring(0);
  saver.SetMeasuring(1);
  Publish("AAAA000001");
  // TakeMessages empties the queue, so the one message here is the new measurement's.
  EXPECT_EQ(saver.TakeMessages().size(), 1u);
}

// Every save of a series fails (the folder went, the disk is full): the user is told once, not with a
// box per save, and the next measurement tells again. Nothing half-written stays behind.
TEST_F(PeriodicSaving, FailedSavesOfASeriesAreToldOnce) {
  struct Case {
    const char* Name;
    bool FullDisk;
  };
  for (const Case c : {Case{"folder gone", false}, Case{"disk full", true}}) {
    SCOPED_TRACE(c.Name);
    // The series of the first case stays in the list, so the second case needs a serial and a
    // device id of its own.
    const int32_t a = AddLive(std::string("AAAA00000") + (c.FullDisk ? "2" : "1"), c.FullDisk ? 2 : 1);
    const int32_t handle = Output(a, 0, 0);
    std::filesystem::path folder;
    if (c.FullDisk) {
      // An empty path means that the small disk could not be mounted; the case then counts as
      // failed instead of being skipped silently.
      folder = support::TinyDisk(profile.Path() / "tiny");
      if (folder.empty()) {
        ADD_FAILURE() << "no tmpfs could be mounted for the full disk";
        continue;
      }
    } else {
      // Neither the output's folder nor the default one exists any more.
      folder = profile.Path() / "gone";
      // Both folders have to be missing, so that the default one cannot take the files instead. It
      // stays missing for the full-disk case that follows.
      saver.SetDefaultFolder((profile.Path() / "missing").string() + "/");
    }
    TOutputToSave e = *saver.Entry(handle);
    e.Location = folder.string() + "/";
    ASSERT_TRUE(saver.UpdateEntry(e));
    std::atomic<int> announced{0};
    saver.SetOnMessage([&] { ++announced; });
    saver.SetMeasuring(1);
    // More saves than the small disk has room for: some succeed, the rest fail, and the checks
    // below want a saved count between 0 and 40, both excluded.
    for (int i = 0; i < 40; ++i) Publish(e.Device);
    EXPECT_EQ(announced.load(), 1);
    const std::vector<std::string> messages = saver.TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("Periodic saving: cannot save")) << messages[0];
    EXPECT_LT(saver.SavedFiles(), 40);
    if (c.FullDisk) {
      EXPECT_GT(saver.SavedFiles(), 0) << "the first spectra fit";
      specarraytype spectra;
      TMergeGroupName group{};
      for (const std::string& name : FilesIn(folder)) {
        EXPECT_TRUE(name.starts_with(e.Device + "_") && name.ends_with(".Raw8")) << name;
        int count = 1;
        EXPECT_TRUE(TSpectrumFileIO::LoadSpectra((folder / name).string(), spectra, group, count)) << name;
      }
      // As many files as counted saves, so a failed save leaves neither a partial file nor a
      // temporary one.
      EXPECT_EQ(FilesIn(folder).size(), size_t(saver.SavedFiles()));
    }
    // The next measurement tells again, once.
    saver.SetMeasuring(0);
    saver.SetMeasuring(1);
    for (int i = 0; i < 5; ++i) Publish(e.Device);
    EXPECT_EQ(saver.TakeMessages().size(), 1u);
    saver.SetMeasuring(0);
    // The callback refers to `announced`, which ends with this pass of the loop, so it is taken
    // off first.
    saver.SetOnMessage({});
    ASSERT_TRUE(saver.RemoveEntry(handle));
    // MNT_DETACH takes the mount out of the folder tree at once, even if something still uses it,
    // so the profile's folder can be cleared away.
    if (c.FullDisk) umount2(folder.c_str(), MNT_DETACH);
  }
}

TEST_F(PeriodicSaving, SeriesDeletedWhileItsOutputIsDue) {
  const int32_t a = AddLive("AAAA000001", 1);
  const int32_t b = AddLive("BBBB000002", 2);
  Output(a, 0, 0);
  Output(b, 0, 0);
  saver.SetMeasuring(1);
  {
    TSeriesListLock lock(list);
    saver.SaveSeriesIfDue("AAAA000001");
    // Removed under the same lock right after the save was picked up. The file still appears, so
    // by then the saver no longer needs the series in the list.
    list.RemoveSeries(a);  // the chart thread deletes it before the files are written
  }
  saver.AfterPass();
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"AAAA000001_0001.Raw8"}));
  // The list shrank: the output of the vanished series went with it.
  ASSERT_EQ(saver.Entries().size(), 1u);
  EXPECT_EQ(saver.Entries()[0].Device, "BBBB000002");
  // Its output is gone, so publishing the old key adds no file.
  Publish("AAAA000001");
  EXPECT_EQ(FilesIn(out).size(), 1u);
}

TEST_F(PeriodicSaving, EditingIsLockedWhileMeasuring) {
  const int32_t a = AddLive("AAAA000001", 1);
  const int32_t h = Output(a, 0, 0);
  EXPECT_EQ(saver.InfoText(), kEditInfo);
  EXPECT_EQ(saver.EntryCaption(h), "Friendly AAAA000001");
  saver.SetMeasuring(1);
  EXPECT_EQ(saver.InfoText(), kEditLockedInfo);
  TOutputToSave e = *saver.Entry(h);
  e.NumberOfScans = 5;
  // The same edit is refused while measuring and accepted afterwards; the negative count in
  // between is refused for its value, as editing is open again by then.
  EXPECT_FALSE(saver.UpdateEntry(e));
  saver.SetMeasuring(0);
  e.NumberOfScans = -1;
  EXPECT_FALSE(saver.UpdateEntry(e));
  e.NumberOfScans = 5;
  EXPECT_TRUE(saver.UpdateEntry(e));
  EXPECT_EQ(saver.Entry(h)->NumberOfScans, 5);
  EXPECT_TRUE(saver.HasOutputs());
  EXPECT_TRUE(saver.RemoveEntry(h));
  EXPECT_FALSE(saver.HasOutputs());
  // An id that no series has gives handle 0, the value that Output checks for.
  EXPECT_EQ(saver.AddEntryForSeries(12345), 0);
}

TEST_F(PeriodicSaving, SessionKeysRoundTrip) {
  const auto session = profile.Path() / "session.xml";
  std::ofstream(session) << "<?xml version=\"1.0\"?>\n<Root/>\n";
  const int32_t a = AddLive("AAAA000001", 1);
  const int32_t h = Output(a, 7, 250, 40, true);
  EXPECT_EQ(saver.SaveSettingsToXML(session.string(), "Root", "Window1"), "");
  TXMLLib xml;
  xml.Open(session);
  xml.SelectSection("Root");
  EXPECT_EQ(xml.ReadInteger("Window1\\SavePeriodicallyCount", -1), 1);
  EXPECT_EQ(xml.ReadInteger("Window1\\SavePeriodically_0\\interval", -1), 250);
  // The handle is stored too; it is how a window that loads its own settings recognises the output
  // and updates it instead of adding a second.
  EXPECT_EQ(xml.ReadInteger("Window1\\SavePeriodically_0\\Handle", -1), h);

  // The same window updates its output in place.
  saver.LoadSettingsFromXML(session.string(), "Root", "Window1");
  ASSERT_EQ(saver.Entries().size(), 1u);
  // Another window makes a new output under a new handle.
  TPeriodicSaver other;
  other.SetSeriesList(&list);
  other.LoadSettingsFromXML(session.string(), "Root", "Window1");
  ASSERT_EQ(other.Entries().size(), 1u);
  const TOutputToSave e = other.Entries()[0];
  // The handle in the file belongs to the first window's output, so the second one takes a fresh
  // handle and keeps the other values.
  EXPECT_NE(e.Handle, h);
  EXPECT_EQ(e.Device, "AAAA000001");
  EXPECT_EQ(e.NumberOfScans, 7);
  EXPECT_EQ(e.Delay, 40);
  EXPECT_TRUE(e.Ascii);
  other.SetSeriesList(nullptr);

  // A hostile count makes no more than the cap.
  xml.WriteInteger("Window1\\SavePeriodicallyCount", 100000000);
  ASSERT_TRUE(xml.Save());
  TPeriodicSaver capped;
  capped.LoadSettingsFromXML(session.string(), "Root", "Window1");
  EXPECT_EQ(capped.Entries().size(), size_t(kMaxPeriodicOutputs));
}

// The chart thread saves while the GUI thread edits outputs (run under ThreadSanitizer too).
TEST_F(PeriodicSaving, ChartThreadSavesWhileOutputsAreEdited) {
  const int32_t a = AddLive("AAAA000001", 1);
  const int32_t b = AddLive("BBBB000002", 2);
  Output(a, 0, 0);
  saver.SetMeasuring(1);
  std::atomic<bool> stop{false};
  // Plays the chart thread for real: it publishes both keys without a pause until told to stop,
  // taking the list's lock each time.
  std::thread chart([&] {
    while (!stop.load()) {
      Publish("AAAA000001");
      Publish("BBBB000002");
    }
  });
  // The output of the first series stays in place, so saving goes on while entries for the second
  // are added, read and removed. The results are ignored here, as the overlap of the two threads
  // is what counts.
  for (int i = 0; i < 200; ++i) {
    const int32_t h = saver.AddEntryForSeries(b);
    (void)saver.Entries();
    (void)saver.HasOutputs();
    saver.RemoveEntry(h);
  }
  // Bounded: a saver that stopped saving fails here instead of hanging the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (saver.SavedFiles() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  stop.store(true);
  // Joined before the last check and before the fixture goes, because the thread uses the saver
  // and the list.
  chart.join();
  EXPECT_GE(saver.SavedFiles(), 5);
}

}  // namespace
}  // namespace lumetra8::test
