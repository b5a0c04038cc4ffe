// The application settings: "appsettings.xml", the experiment files' own keys, the lists, and the order
// and safety of the write chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "MainTestSupport.h"
#include "lumetra8/SharedSource/DebugLogLines.h"
#include "SharedSource/DebugLog.h"
#include "settings/Options.h"
#include "support/FileSizeLimit.h"

namespace lumetra8::test {
namespace {

using ApplicationSettingsTest = MainTest;

// Takes the settings through program starts, loads, saves and failures, and checks the files left
// on disk, the values in memory and the messages shown to the user. A typical test writes an XML
// body under the settings root with WriteSettingsFile, loads it and reads single keys back with
// Read. Where "appsettings.xml" has to be seen at start, the test stops the program, writes the
// file and starts the program again. Hooks reached through functions, such as
// MergeGroupOptionsHook, are emptied again by the test that set them.
void WriteSettingsFile(const std::filesystem::path& file, const std::string& body) {
  WriteBytes(
      file, "<?xml version=\"1.0\"?><OSP_DEFAULT_APPLICATION_SETTINGS>" + body + "</OSP_DEFAULT_APPLICATION_SETTINGS>");
}

TEST_F(ApplicationSettingsTest, AnApplicationFileWithoutVersionGivesProgramKeysButNoLists) {
  StopProgram();
  WriteSettingsFile(
      Settings("appsettings.xml"),
      "<Program><MeasureMode>-3</MeasureMode><LineWidth>4</LineWidth></Program>"
      "<LastSaved_0>/x/A.ses.xml</LastSaved_0><Spectrometers><ETH><Serial00>E1</Serial00></ETH></Spectrometers>");
  StartProgram(false);
  // A file without a version counts as "8.0". Its keys under Program are still taken, as the next
  // two checks show, but the recent files and the Ethernet serials are passed over.
  EXPECT_EQ(m_Settings->Version, "8.0");
  EXPECT_EQ(m_Settings->MeasureMode, -3);
  EXPECT_EQ(m_Settings->LineWidth, 4);
  EXPECT_TRUE(m_Settings->RecentFiles.empty());
  EXPECT_TRUE(m_Settings->EthernetSerials.empty());
}

TEST_F(ApplicationSettingsTest, EthernetSerialsEndAtTheFirstGap) {
  StopProgram();
  WriteSettingsFile(Settings("appsettings.xml"),
                    "<Version>8.1</Version><LastSaved_0>C:\\Data\\Old.ses.xml</LastSaved_0>"
                    "<Spectrometers><ETH><Serial00>E1</Serial00><Serial01>E2</Serial01><Serial03>E4</Serial03></ETH>"
                    "</Spectrometers>");
  StartProgram(false);
  // Serial02 is missing, so reading ends after Serial01 and the E4 under Serial03 is never
  // reached.
  EXPECT_EQ(m_Settings->EthernetSerials, (std::vector<std::string>{"E1", "E2"}));
  // A path from a system with backslash separators.
  EXPECT_EQ(m_Settings->RecentFiles, (std::vector<std::string>{"C:/Data/Old.ses.xml"}));
}

TEST_F(ApplicationSettingsTest, TheThirteenthRecentFileDropsTheOldestAndAListedOneKeepsItsPlace) {
  // New entries go to the front and the list holds 12, so the thirteenth puts E13 first, drops E1
  // and leaves E2 last.
  for (int i = 1; i <= 13; ++i) m_Settings->AddRecentFile("/e/E" + std::to_string(i) + ".ses.xml");
  ASSERT_EQ(m_Settings->RecentFiles.size(), 12u);
  EXPECT_EQ(m_Settings->RecentFiles.front(), "/e/E13.ses.xml");
  EXPECT_EQ(m_Settings->RecentFiles.back(), "/e/E2.ses.xml");
  const auto before = m_Settings->RecentFiles;
  // Adding a listed file again neither duplicates it nor moves it to the front.
  m_Settings->AddRecentFile("/e/E5.ses.xml");
  EXPECT_EQ(m_Settings->RecentFiles, before);
  // Names differing in letter case are different files here.
  m_Settings->AddRecentFile("/e/e5.ses.xml");
  EXPECT_EQ(m_Settings->RecentFiles.front(), "/e/e5.ses.xml");
  EXPECT_EQ(Read(Settings("appsettings.xml"), "LastSaved_0"), "/e/e5.ses.xml");
  // The list is now e5, then E13 down to E3. E2 has dropped out, and index 11 is the twelfth and
  // last entry.
  EXPECT_EQ(Read(Settings("appsettings.xml"), "LastSaved_11"), "/e/E3.ses.xml");

  m_Settings->RemoveRecentFile("/e/E13.ses.xml");
  EXPECT_EQ(Read(Settings("appsettings.xml"), "LastSaved_1"), "/e/E12.ses.xml");
  // Eleven entries remain, so the key of the twelfth has to be deleted from the file; if it
  // stayed, the next start could read an entry that is no longer listed.
  EXPECT_EQ(Read(Settings("appsettings.xml"), "LastSaved_11"), "<missing>");
  // The next run sees the same list.
  m_Settings->SaveAll(true);
  const auto kept = m_Settings->RecentFiles;
  StopProgram();
  StartProgram(false);
  EXPECT_EQ(m_Settings->RecentFiles, kept);
}

TEST_F(ApplicationSettingsTest, SavingAndLoadingAgainNeverGrowsTheEthernetList) {
  m_Settings->AddEthernetSerial("E1");
  m_Settings->AddEthernetSerial("E2");
  // The second E1 is not added, since a listed serial counts once.
  m_Settings->AddEthernetSerial("E1");
  const auto file = m_SettingsDir / "Eth.ses.xml";
  // Each round reads back the serials that are already in memory. If loading appended them without
  // looking, two would become four after the first round.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(m_Settings->SaveSession(file, false));
    m_Settings->LoadApplicationSettings(file);
  }
  EXPECT_EQ(m_Settings->EthernetSerials, (std::vector<std::string>{"E1", "E2"}));
  EXPECT_EQ(Read(file, "Spectrometers\\ETH\\Serial01"), "E2");
  EXPECT_EQ(Read(file, "Spectrometers\\ETH\\Serial02"), "<missing>");
  // Listed Ethernet spectrometers need the Ethernet interface, whatever the options in the file say.
  {
    TXMLLib xml;
    xml.Open(file);
    xml.SelectSection(kSettingsRoot);
    // Sets the interface option to 0 while the serials stay in the file, so the two contradict
    // each other on the next load.
    xml.WriteInteger("Options\\CommInterface", 0);
    ASSERT_TRUE(xml.Save());
  }
  m_Settings->LoadApplicationSettings(file);
  EXPECT_EQ(ProgramServices().Options().CommInterfaceOption, 1);

  // With both serials removed, saving over the existing file has to take their keys out as well,
  // not just leave them unwritten.
  m_Settings->RemoveEthernetSerial("E1");
  m_Settings->RemoveEthernetSerial("E2");
  ASSERT_TRUE(m_Settings->SaveSession(file, false));
  EXPECT_EQ(Read(file, "Spectrometers\\ETH\\Serial00"), "<missing>");
}

// The network boards "appsettings.xml" lists are searched for at start whatever the working experiment
// holds: none yet, a damaged one set aside, one of a version that is not read, one choosing USB alone.
// With no board listed anywhere the search stays on USB.
TEST_F(ApplicationSettingsTest, TheApplicationFilesNetworkBoardsAreSearchedWhateverTheExperiment) {
  struct Row {
    const char* Name;
    bool Listed;             // "appsettings.xml" lists a network board
    const char* Experiment;  // the working experiment's text; none when null
    int32_t Interface;
  };
  const Row rows[] = {
      {"no experiment", true, nullptr, 1},
      {"a damaged experiment", true, "<OSP_DEFAULT_APPLICATION_SETTINGS><Program>", 1},
      {"an experiment of another version", true,
       "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>7.9</Version></OSP_DEFAULT_APPLICATION_SETTINGS>", 1},
      {"an experiment choosing USB alone", true,
       "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version><Options><CommInterface>0</CommInterface></Options>"
       "</OSP_DEFAULT_APPLICATION_SETTINGS>",
       1},
      {"no board listed and no experiment", false, nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    StopProgram();
    // The experiment and its set-aside copy from the row before are removed, so that each row
    // starts with only what it writes itself.
    std::filesystem::remove(Settings("New Experiment.ses.xml"));
    std::filesystem::remove(Settings("New Experiment.ses.xml.bad"));
    WriteSettingsFile(Settings("appsettings.xml"),
                      row.Listed ? "<Version>8.1</Version><Spectrometers><ETH><Serial00>E1</Serial00></ETH>"
                                   "</Spectrometers>"
                                 : "<Version>8.1</Version>");
    // A null text leaves the file absent, which is a different case from an empty or damaged one.
    if (row.Experiment != nullptr) WriteBytes(Settings("New Experiment.ses.xml"), row.Experiment);
    StartProgram();
    // Makes sure the start really took the file written above as its working experiment; otherwise
    // the row would test nothing.
    ASSERT_EQ(m_Panel->ExperimentFilePath(), Settings("New Experiment.ses.xml"));
    // The last row expects 0, which shows that the 1 in the others comes from the listed board and
    // is not simply the default.
    EXPECT_EQ(ProgramServices().Options().CommInterfaceOption, row.Interface);
    EXPECT_EQ(m_Settings->HasEthernetSerial("E1"), row.Listed);
  }
}

TEST_F(ApplicationSettingsTest, ABetaExperimentIsRefusedWithAMessageAndItsKeysStayUnread) {
  const auto file = m_SettingsDir / "Beta.ses.xml";
  WriteSettingsFile(file,
                    "<Version>8.0</Version><Experiment><name>Beta</name></Experiment>"
                    "<Program><MeasureMode>-3</MeasureMode></Program>");
  m_Settings->LoadApplicationSettings(file);
  EXPECT_EQ(UserMessages(), (std::vector<std::string>{"Beta version session files not supported!"}));
  EXPECT_EQ(m_Panel->ExperimentName(), kNewExperimentName);
  // The file holds -3, so a value still at -2 shows that the refusal came before the program keys
  // were read.
  EXPECT_EQ(m_Settings->MeasureMode, -2);

  // Other versions are ignored without a word.
  WriteSettingsFile(file, "<Version>7.9</Version><Experiment><name>Old</name></Experiment>");
  m_Settings->LoadApplicationSettings(file);
  // Still the one message from the 8.0 file: version 7.9 is passed over silently, and its name is
  // not taken either.
  EXPECT_EQ(UserMessages().size(), 1u);
  EXPECT_EQ(m_Panel->ExperimentName(), kNewExperimentName);
}

// Loading an experiment switches the debug log by the experiment's own option, at once: the rest of the
// load is logged after an experiment with it on, and nothing after one with it off.
TEST_F(ApplicationSettingsTest, ALoadedExperimentSwitchesTheDebugLogByItsOption) {
  const auto experiment = [&](const std::string& name, bool log) {
    WriteSettingsFile(Settings(name), std::string("<Version>8.1</Version><Options><SaveLogInfo>") + (log ? "1" : "0") +
                                          "</SaveLogInfo></Options>");
    return Settings(name);
  };
  // Counts the closing lines of finished loads in the log. A load adds one if the log is on when
  // it ends.
  const auto loadsDone = [] {
    const std::vector<std::string> lines = DebugLogLines(DebugLogPath());
    return std::count(lines.begin(), lines.end(), "@: TXMLApplicationSettings.LoadApplicationSettings > DONE");
  };
  m_Settings->LoadApplicationSettings(experiment("On.ses.xml", true));
  EXPECT_TRUE(m_Services->Options().SaveLogInfo);
  // One line means the log was switched on before this load had finished, not only for the next
  // one.
  EXPECT_EQ(loadsDone(), 1);

  m_Settings->LoadApplicationSettings(experiment("Off.ses.xml", false));
  // The count stays at 1 because the log went off before the second load wrote its closing line.
  EXPECT_EQ(loadsDone(), 1);
  const std::string log = ReadBytes(DebugLogPath());
  m_Settings->LoadApplicationSettings(Settings("Off.ses.xml"));
  // Comparing the whole file is stricter than counting closing lines: a load with the log off may
  // not add a single byte.
  EXPECT_EQ(ReadBytes(DebugLogPath()), log);
}

// A damaged, oversized (also sparse) or unreadable settings file is said at start, with where it was
// kept, and the defaults of this version are used; it never passes for a beta file.
TEST_F(ApplicationSettingsTest, AnUnreadableSettingsFileIsSetAsideAndSaidAtStart) {
  // Write produces the faulty file at the given path, and Why is the reason the message must
  // contain.
  struct Case {
    const char* Name;
    std::function<void(const std::filesystem::path&)> Write;
    const char* Why;
  };
  const std::vector<Case> cases = {
      {"damaged", [](const auto& f) { WriteBytes(f, "<OSP_DEFAULT_APPLICATION_SETTINGS><Program>"); },
       "could not be read"},
      {"oversized",
       [](const auto& f) {
         // The comment alone is 9 << 20 = 9,437,184 bytes, above 8 << 20 = 8,388,608. The XML
         // around it is well formed, so the size is the only ground for refusing it.
         WriteBytes(f, "<OSP_DEFAULT_APPLICATION_SETTINGS><!--" + std::string(9 << 20, 'x') +
                           "--></OSP_DEFAULT_APPLICATION_SETTINGS>");
       },
       "larger than 8 MB"},
      {"sparse 1 GiB",
       [](const auto& f) {
         WriteBytes(f, "<OSP_DEFAULT_APPLICATION_SETTINGS>");
         // Extends the file to 1 GiB without writing that much data, so the limit has to go by the
         // file's length and not by the space it occupies.
         std::filesystem::resize_file(f, 1ull << 30);
       },
       "larger than 8 MB"},
  };
  // The working experiment names no version: it must not read as a beta file either.
  WriteSettingsFile(m_Panel->ExperimentFilePath(), "<plugin_default><Spectrum_default/></plugin_default>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StopProgram();
    const auto file = Settings("appsettings.xml");
    c.Write(file);
    // Messages pile up over the rounds; the count taken here lets the test cut off those of
    // earlier rounds.
    const size_t before = UserMessages().size();
    StartProgram();
    std::vector<std::string> messages = UserMessages();
    messages.erase(messages.begin(), messages.begin() + std::ptrdiff_t(before));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(file.string() + " could not be read"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(c.Why), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("kept as " + file.string() + ".bad"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("defaults are used"), std::string::npos) << messages[0];
    // The file was moved, not copied: its old name is free until the next save writes a new one.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".bad"));
    EXPECT_EQ(m_Settings->Version, kSettingsVersion);
    // The next save writes a new file and touches the one kept.
    const auto keptSize = std::filesystem::file_size(file.string() + ".bad");
    EXPECT_TRUE(m_Settings->SaveAll());
    EXPECT_EQ(Read(file, "Version"), "8.1");
    EXPECT_EQ(std::filesystem::file_size(file.string() + ".bad"), keptSize);
    // Without this, the next round's check for a ".bad" file could pass on the one kept in this
    // round.
    std::filesystem::remove(file.string() + ".bad");
  }
}

// A failed save of an experiment names the system's reason.
TEST_F(ApplicationSettingsTest, AFailedSaveNamesTheReason) {
  const auto file = m_SettingsDir / "Full.ses.xml";
  // 64 KiB of description make the file far larger than the 4,096 bytes allowed below, so the
  // write has to fail part of the way.
  m_Panel->SetDescription(std::string(64 * 1024, 'd'));
  {
    // The limit ends with the block, so it applies to this save alone.
    support::FileSizeLimit full(4096);
    EXPECT_FALSE(m_Settings->SaveSession(file, false));
  }
  ASSERT_FALSE(UserMessages().empty());
  EXPECT_NE(UserMessages().back().find("The experiment could not be saved to " + file.string() + ": "),
            std::string::npos)
      << UserMessages().back();
  // The system's own text for a write beyond the permitted file size.
  EXPECT_NE(UserMessages().back().find("File too large"), std::string::npos) << UserMessages().back();
  // The partly written data must not be left under the experiment's name.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ApplicationSettingsTest, OpeningTakesTheFolderFromWhereTheFileLies) {
  const auto moved = m_Dir.path() / "moved";
  std::filesystem::create_directories(moved);
  // The stored location names a folder on another system. It has to lose against the folder the
  // file was opened from, while the name and the description are still taken from the file.
  WriteSettingsFile(moved / "Run.ses.xml",
                    "<Version>8.1</Version><Experiment><name>Run</name><location>C:\\Users\\old\\</location>"
                    "<Description>first</Description></Experiment>");
  m_Settings->LoadApplicationSettings(moved / "Run.ses.xml");
  EXPECT_EQ(m_Panel->ExperimentName(), "Run");
  EXPECT_EQ(m_Panel->ExperimentFolder(), moved.string() + "/");
  EXPECT_EQ(m_Panel->Description(), "first");
  // The applications are given the path of the opened file too.
  EXPECT_EQ(m_Applications.SettingsFiles.back(), (moved / "Run.ses.xml").string());
}

TEST_F(ApplicationSettingsTest, SaveSessionBeforeAnyLoadWritesNothing) {
  StopProgram();
  StartProgram(false);
  const auto file = m_SettingsDir / "Early.ses.xml";
  // The save is refused before the chain begins: no file appears and the applications are not
  // asked to save.
  EXPECT_FALSE(m_Settings->SaveSession(file, false));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(m_Applications.Saves.empty());
}

TEST_F(ApplicationSettingsTest, AFailingStepLeavesTheOldFileAndNoTemporary) {
  const auto file = m_SettingsDir / "Safe.ses.xml";
  m_Panel->SetDescription("first");
  ASSERT_TRUE(m_Settings->SaveSession(file, false));
  // The bytes of the good file and the folder's listing are the baseline; a leftover temporary
  // file would show up as an extra name in the listing.
  const std::string before = ReadBytes(file);
  const auto filesBefore = FilesIn(m_SettingsDir);

  struct Step {
    const char* Name;
    std::function<void()> Break;
  };
  // Each entry makes one link of the write chain report failure. The generic lambdas take whatever
  // arguments the hook passes.
  const std::vector<Step> steps = {
      {"issue report", [this] { m_Settings->Hooks.SaveIssueReport = [](auto&&...) { return false; }; }},
      {"applications", [this] { m_Applications.FailSave = true; }},
      {"accessories", [] { AccessoryOptionsHook().Save = [](auto&&...) { return false; }; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Break();
    // The text differs from the saved "first", so a write that got through would change the bytes
    // compared below.
    m_Panel->SetDescription("second");
    EXPECT_FALSE(m_Settings->SaveSession(file, false));
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(FilesIn(m_SettingsDir), filesBefore);
    // All three are put back after each round, whichever was broken, so that only one link fails
    // at a time.
    m_Settings->Hooks.SaveIssueReport = {};
    m_Applications.FailSave = false;
    AccessoryOptionsHook() = {};
  }
  // Each failed save gives exactly one message.
  EXPECT_EQ(UserMessages().size(), steps.size());
}

TEST_F(ApplicationSettingsTest, AnUnreadableExperimentIsKeptAsideNotOverwritten) {
  const auto file = m_SettingsDir / "Broken.ses.xml";
  WriteBytes(file, "<OSP_DEFAULT_APPLICATION_SETTINGS><Experiment>");
  // Saving over a damaged file succeeds, but only after the damaged one has been put aside: its
  // bytes are found unchanged under ".bad", and the user is told that name.
  ASSERT_TRUE(m_Settings->SaveSession(file, false));
  EXPECT_EQ(Read(file, "Version"), "8.1");
  EXPECT_EQ(ReadBytes(m_SettingsDir / "Broken.ses.xml.bad"), "<OSP_DEFAULT_APPLICATION_SETTINGS><Experiment>");
  ASSERT_EQ(UserMessages().size(), 1u);
  EXPECT_NE(UserMessages()[0].find("Broken.ses.xml.bad"), std::string::npos);
}

TEST_F(ApplicationSettingsTest, TheExperimentFileHoldsItsKeysInTheChainsOrder) {
  std::vector<std::string> order;
  MergeGroupOptionsHook().Save = [&](const auto& file, auto&&...) {
    // The option is read from the file at the moment the hook runs, so the 500 expected below
    // proves that the options were already written when the merge groups had their turn.
    order.push_back("merge groups, options " + Read(file, "Options\\AutoConfIntTime"));
    return true;
  };
  m_Settings->Hooks.SaveIssueReport = [&](const auto& file, auto&&...) {
    order.push_back("issue report");
    // What a step writes stays in the file.
    TXMLLib xml;
    // Opens the file in the middle of the chain and adds a key of its own, which the later steps
    // must leave in place; the finished file is checked for it below.
    xml.Open(file);
    xml.SelectSection(kSettingsRoot);
    xml.WriteString("ReportBug\\host", "mail.example");
    return xml.Save();
  };
  const auto file = m_Dir.path() / "Ordered.ses.xml";
  m_Panel->SetExperimentName("Ordered");
  ASSERT_TRUE(m_Settings->SaveSession(file, false));
  // The hook holds a reference to the local order list, so it has to be emptied before the test
  // returns.
  MergeGroupOptionsHook() = {};
  EXPECT_EQ(order, (std::vector<std::string>{"merge groups, options 500", "issue report"}));
  ASSERT_EQ(m_Applications.Saves.size(), 1u);
  EXPECT_EQ(m_Applications.Saves[0].Node, "plugins");
  EXPECT_FALSE(m_Applications.Saves[0].DefaultVariant);
  // The steps wrote into a file beside the target, never into the target itself.
  EXPECT_NE(m_Applications.Saves[0].File, file.string());
  // The file being written lies in the target's own folder, which is why the test of failing steps
  // looks there for leftovers.
  EXPECT_EQ(std::filesystem::path(m_Applications.Saves[0].File).parent_path(), file.parent_path());
  EXPECT_EQ(Read(file, "Version"), "8.1");
  EXPECT_EQ(Read(file, "Experiment\\name"), "Ordered");
  EXPECT_EQ(Read(file, "Experiment\\location"), m_Dir.path().string() + "/");
  EXPECT_EQ(Read(file, "Experiment\\File"), "Ordered.ses.xml");
  EXPECT_EQ(Read(file, "ReportBug\\host"), "mail.example");
  EXPECT_EQ(Read(file, "plugins\\PluginNumber"), "0");
  // After the save the written file is the current experiment.
  EXPECT_EQ(m_Settings->ExperimentFile, file.string());
  EXPECT_FALSE(m_Settings->NoExperiment);
}

TEST_F(ApplicationSettingsTest, SaveAllMidRunKeepsTheUsersExperimentCurrent) {
  const auto folder = m_Dir.path() / "mine";
  std::filesystem::create_directories(folder);
  m_Panel->SetExperimentName("Mine");
  m_Panel->SetExperimentFolder(folder.string());
  // Name, folder and path are set by hand, as if the user had an experiment of their own open that
  // has not been saved yet.
  m_Settings->ExperimentFile = (folder / "Mine.ses.xml").string();
  AddSim("SIM0001", "First");

  // Writes the working experiment and the application file under their fixed names. The user's
  // name, folder and path must come through unchanged, or the next save would go to the wrong
  // file.
  ASSERT_TRUE(m_Settings->SaveAll());
  EXPECT_TRUE(std::filesystem::exists(Settings("New Experiment.ses.xml")));
  EXPECT_EQ(Read(Settings("New Experiment.ses.xml"), "plugin_default\\Spectrum_default\\Caption"), "Spectrum 1");
  EXPECT_EQ(Read(Settings("appsettings.xml"), "Version"), "8.1");
  EXPECT_EQ(m_Panel->ExperimentName(), "Mine");
  // The folder was set without a closing slash and is given back with one.
  EXPECT_EQ(m_Panel->ExperimentFolder(), folder.string() + "/");
  EXPECT_EQ(m_Settings->ExperimentFile, (folder / "Mine.ses.xml").string());

  // The user's experiment is written to its own folder only now, by its own save.
  ASSERT_TRUE(m_Panel->SaveExperiment());
  EXPECT_TRUE(std::filesystem::exists(folder / "Mine.ses.xml"));
  EXPECT_EQ(Read(folder / "Mine.ses.xml", "Experiment\\name"), "Mine");

  // At close the working state stays current: the debug report goes to the settings folder.
  ASSERT_TRUE(m_Settings->SaveAll(true));
  EXPECT_EQ(m_Panel->ExperimentName(), kNewExperimentName);
  EXPECT_EQ(m_Panel->ExperimentFolder(), m_SettingsDir.string() + "/");
}

// A single scan per trigger exists only on the "0669" board: an experiment that asks for it keeps it
// only while such a spectrometer is listed.
TEST_F(ApplicationSettingsTest, AnExperimentKeepsSingleScanTriggerOnlyWithItsBoardListed) {
  const auto file = m_SettingsDir / "Trigger.ses.xml";
  WriteSettingsFile(file, "<Version>8.1</Version><Options><SingleScanTrigger>1</SingleScanTrigger></Options>");
  // The reference is kept so that the board code can be changed between the two loads.
  TSimDevice& sim = AddSim("SIM0001", "First");
  m_Settings->LoadApplicationSettings(file);
  EXPECT_FALSE(ProgramServices().Options().SingleScanTrigger);
  sim.m_BoardCode = "0669";
  // The same file is loaded again with only the board code changed, so the listed board alone
  // decides whether the option stays.
  m_Settings->LoadApplicationSettings(file);
  EXPECT_TRUE(ProgramServices().Options().SingleScanTrigger);
}

TEST_F(ApplicationSettingsTest, AutomaticSavingIsZeroOrMinusOneAndReachesTheDeviceManager) {
  std::vector<int32_t> counts;
  // Collects what would go to the device manager, to be compared with what the listeners are told.
  m_Settings->Hooks.SetAutoSaveCount = [&](int32_t count) { counts.push_back(count); };
  struct Listener {
    std::vector<int32_t> Values;
    void Changed(void*, int32_t value) { Values.push_back(value); }
  } listener;
  TDelegateList::AddValue(m_Settings->AutoSaveChanged, TValueEvent(&listener, &Listener::Changed));
  m_Settings->SetAutoSaveSpectra(true);
  m_Settings->AutoSaveSpectra = 5;  // as a file may hold it
  // A stored 5 counts as switched on and is passed on as 0, not as 5.
  m_Settings->ReapplyAutoSaveSpectra();
  m_Settings->SetAutoSaveSpectra(false);
  // The listener is a local object, so it has to be taken off the list before it goes out of
  // scope.
  TDelegateList::RemoveValue(m_Settings->AutoSaveChanged, TValueEvent(&listener, &Listener::Changed));
  // On gives 0, the reapplied 5 gives 0 and off gives -1; hook and listener see the same values in
  // the same order.
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 0, -1}));
  EXPECT_EQ(listener.Values, counts);
}

// A fresh settings folder gives the folder of automatic saving its default, the data folder, at the
// start, before the options dialog was ever opened: the saves a digital input asks for need it. A saved
// experiment keeps it, and one that names none (written before) leaves it as it is.
TEST_F(ApplicationSettingsTest, AFreshStartSavesSpectraInTheDataFolder) {
  const std::string dataFolder = m_SettingsDir.string() + "/";
  // Checked before the test loads or saves anything, so the value comes from the start itself.
  EXPECT_EQ(ProgramServices().Options().SavePeriodicallyFolder, dataFolder);
  const auto file = m_SettingsDir / "Folder.ses.xml";
  ASSERT_TRUE(m_Settings->SaveSession(file, false));
  EXPECT_EQ(Read(file, "Options\\SavePeriodicallyFolder"), dataFolder);
  WriteSettingsFile(Settings("Older.ses.xml"), "<Version>8.1</Version>");
  m_Settings->LoadApplicationSettings(Settings("Older.ses.xml"));
  // The file names no folder, and a missing key must leave the present value instead of clearing
  // it.
  EXPECT_EQ(ProgramServices().Options().SavePeriodicallyFolder, dataFolder);
}

TEST_F(ApplicationSettingsTest, TheLineWidthChangesOnlyThroughItsOwnSave) {
  const auto file = m_SettingsDir / "Lines.ses.xml";
  ASSERT_TRUE(m_Settings->SaveSession(file, false));
  EXPECT_EQ(Read(file, "Program\\LineWidth"), "2");
  m_Settings->SaveLineWidth(file, 5);
  // Changes only the value in memory. The session save that follows must leave the file's 5 from
  // SaveLineWidth alone, so the 9 never reaches the file.
  m_Settings->LineWidth = 9;
  ASSERT_TRUE(m_Settings->SaveSession(file, false));
  EXPECT_EQ(Read(file, "Program\\LineWidth"), "5");
}

TEST_F(ApplicationSettingsTest, SampleFilesComeFromTheResourceFolderAndNeverReplaceTheUsers) {
  const auto resources = m_Dir.path() / "share";
  std::filesystem::create_directories(resources);
  WriteBytes(resources / "example.pct", "sample pct");
  WriteBytes(resources / "example.lmp", "sample lmp");
  // One of the two samples already exists with the user's content, so the copying has to pass it
  // over while still bringing in the other.
  WriteBytes(Settings("example.lmp"), "the user's lamp");
  m_Settings->SampleFilesFolder = resources;
  // Loading the application file is what copies the samples, so their folder has to be set first.
  m_Settings->LoadApplicationFile(Settings("appsettings.xml"));
  EXPECT_EQ(ReadBytes(Settings("example.pct")), "sample pct");
  EXPECT_EQ(ReadBytes(Settings("example.lmp")), "the user's lamp");
  // The resource folder holds no such file, and none may be made up in its place.
  EXPECT_FALSE(std::filesystem::exists(Settings("empty.pct")));
}

}  // namespace
}  // namespace lumetra8::test
