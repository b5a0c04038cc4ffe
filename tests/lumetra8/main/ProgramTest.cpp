// The real lumetra8 program, started as a child process with a fresh profile in this test's own network
// namespace: the unattended run measures the simulated spectrometer and writes both settings files; the
// instance guards refuse a second start while another process holds either one, and a holder killed
// with SIGKILL blocks nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "lumetra8/SharedSource/DebugLogLines.h"
#include "lumetra8/SharedSource/TempDir.h"
#include "lumetra8/main/ScenarioDriver.h"
#include "instancelock/InstanceLock.h"
#include "support/EmulatorProcess.h"
#include "support/PlantedLink.h"
#include "support/QuorixUserProcess.h"

namespace lumetra8::test {
namespace {

struct RunResult {
  int ExitCode = -1;
  std::string Stderr;
  std::string Stdout;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("LUMETRA8_EXE");
    ASSERT_NE(exe, nullptr) << "LUMETRA8_EXE names the program";
    m_Exe = exe;
    std::filesystem::create_directories(m_Dir / "profile");
    std::filesystem::create_directories(m_Dir / "runtime");
    std::filesystem::permissions(m_Dir / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }

  std::filesystem::path SettingsFolder() const { return m_Dir / "profile" / "Quelmar" / "Lumetra8"; }

  // A motorised multiplexer (`connection`: its extra settings, such as the RS-232 variant's connection
  // type) bound to the network board `serial`, with the debug log on.
  void WriteMotorisedMultiplexerSettings(const std::string& serial, const std::string& connection) {
    std::filesystem::create_directories(SettingsFolder());
    const std::string head = "<?xml version=\"1.0\" encoding=\"Windows-1252\" standalone=\"no\"?>\n";
    WriteBytes(SettingsFolder() / "appsettings.xml",
               head + "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version><Spectrometers><ETH><Serial00>" +
                   serial + "</Serial00></ETH></Spectrometers></OSP_DEFAULT_APPLICATION_SETTINGS>\n");
    WriteBytes(SettingsFolder() / "New Experiment.ses.xml",
               head +
                   "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version>"
                   "<Options><SaveLogInfo>1</SaveLogInfo></Options><Devices><NumberOf>1</NumberOf><Device0>"
                   "<SerialNumber>MUXFOM000</SerialNumber><DevType>2</DevType></Device0></Devices>"
                   "</OSP_DEFAULT_APPLICATION_SETTINGS>\n");
    WriteBytes(SettingsFolder() / "DeviceList.Xml",
               head + "<DeviceList><Serial_MUXFOM000><version>8.1</version><Common0>" + serial +
                   "</Common0><Activated>1</Activated>" + connection + "</Serial_MUXFOM000></DeviceList>\n");
  }

  // Runs the program to its end with the test's profile and runtime folder, from `workingFolder` when one
  // is given, with `env` set on top: unattended for `rounds` rounds offscreen, or with `argument` (rounds
  // 0) and no display at all.
  RunResult Run(int rounds, const std::string& argument = {}, const std::filesystem::path& workingFolder = {},
                const std::map<std::string, std::string>& env = {}) {
    const auto errors = m_Dir / "stderr.txt";
    const auto output = m_Dir / "stdout.txt";
    const pid_t child = fork();
    if (child == 0) {
      if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0) _exit(122);
      setenv("USERPROFILE", (m_Dir / "profile").c_str(), 1);
      setenv("HOME", (m_Dir / "profile").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (m_Dir / "runtime").c_str(), 1);
      for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LUMETRA_SELF_TEST"}) unsetenv(name);
      if (rounds > 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("LUMETRA_SELF_TEST", std::to_string(rounds).c_str(), 1);
      }
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      if (std::freopen(errors.c_str(), "w", stderr) == nullptr || std::freopen(output.c_str(), "w", stdout) == nullptr)
        _exit(120);
      if (argument.empty())
        execl(m_Exe.c_str(), m_Exe.c_str(), static_cast<char*>(nullptr));
      else
        execl(m_Exe.c_str(), m_Exe.c_str(), argument.c_str(), static_cast<char*>(nullptr));
      _exit(121);
    }
    int status = 0;
    waitpid(child, &status, 0);
    RunResult result;
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.Stderr = ReadBytes(errors);
    result.Stdout = ReadBytes(output);
    return result;
  }

  // A child process that takes the guard and holds it until killed.
  pid_t HoldGuard(const std::string& name) {
    std::array<int, 2> ready{};
    if (pipe(ready.data()) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      setenv("XDG_RUNTIME_DIR", (m_Dir / "runtime").c_str(), 1);
      platform::TInstanceLock lock;
      const char answer = lock.Acquire(name) == platform::TInstanceLockResult::Acquired ? '1' : '0';
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char answer = 0;
    const bool ok = read(ready[0], &answer, 1) == 1 && answer == '1';
    close(ready[0]);
    if (!ok) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return -1;
    }
    return child;
  }
  static void Kill(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  // Ticks or unticks "Save log information" in the working experiment, which holds the options the next
  // start loads.
  void SetSaveLogInfo(bool on) {
    const auto settings = SettingsFolder() / "New Experiment.ses.xml";
    std::string text = ReadBytes(settings);
    const std::string was = std::string("<SaveLogInfo>") + (on ? "0" : "1") + "</SaveLogInfo>";
    const auto at = text.find(was);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, was.size(), std::string("<SaveLogInfo>") + (on ? "1" : "0") + "</SaveLogInfo>");
    WriteBytes(settings, text);
  }

  TempDir m_Dir;
  std::string m_Exe;
};

TEST_F(ProgramTest, AFreshProfileRunsInDemoModeMeasuresAndSavesBothSettingsFiles) {
  const RunResult run = Run(3);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stderr.find("No spectrometers found, Lumetra will continue in demo mode."), std::string::npos)
      << run.Stderr;
  EXPECT_NE(run.Stderr.find("self-test: 3 rounds of new data"), std::string::npos) << run.Stderr;
  EXPECT_TRUE(std::filesystem::exists(SettingsFolder() / "appsettings.xml"));
  EXPECT_TRUE(std::filesystem::exists(SettingsFolder() / "New Experiment.ses.xml"));
}

// A network board that "appsettings.xml" lists is searched for and measured also when the experiment
// holds nothing to go by: none yet, or a damaged one set aside at this start. No demo mode.
TEST_F(ProgramTest, TheApplicationFilesNetworkBoardIsFoundWithoutAnExperimentToGoBy) {
  const std::string board = "PRGE00001";
  struct Row {
    const char* Name;
    const char* Experiment;  // the working experiment's text; none when null
    const char* Said;        // what the start says besides, if anything
  };
  const Row rows[] = {
      {"no experiment file", nullptr, nullptr},
      {"a damaged experiment file", "<OSP_DEFAULT_APPLICATION_SETTINGS><Program>", "the defaults are used"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    std::filesystem::remove_all(m_Dir / "profile" / "Quelmar");
    std::filesystem::create_directories(SettingsFolder());
    WriteBytes(SettingsFolder() / "appsettings.xml",
               "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n<OSP_DEFAULT_APPLICATION_SETTINGS>"
               "<Version>8.1</Version><Spectrometers><ETH><Serial00>" +
                   board + "</Serial00></ETH></Spectrometers></OSP_DEFAULT_APPLICATION_SETTINGS>\n");
    if (row.Experiment != nullptr) WriteBytes(SettingsFolder() / "New Experiment.ses.xml", row.Experiment);
    quorix::test::EmulatorProcess emulator(board, "127.0.0.2");
    ASSERT_TRUE(emulator.Ready());

    const RunResult run = Run(2);
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_EQ(run.Stderr.find("demo mode"), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find("self-test: 2 rounds of new data"), std::string::npos) << run.Stderr;
    if (row.Said != nullptr) {
      EXPECT_NE(run.Stderr.find(row.Said), std::string::npos) << run.Stderr;
    }
    EXPECT_GT(emulator.ScansSent(), 0) << "the board measured nothing";
    // The close keeps the board listed and the network searched for the next start.
    const std::string experiment = ReadBytes(SettingsFolder() / "New Experiment.ses.xml");
    EXPECT_NE(experiment.find("<Serial00>" + board + "</Serial00>"), std::string::npos) << experiment;
    EXPECT_NE(experiment.find("<CommInterface>1</CommInterface>"), std::string::npos) << experiment;
  }
}

// The spectrum window's settings live in the settings folder whatever folder the program is started
// from: two runs on one profile from two working folders keep the mode, the scale and the folders, the
// window's folders default to the settings folder, and no working folder gets a settings file.
// (Before, the window read and wrote "New Experiment.ses.xml" of the working folder: every start from
// elsewhere lost them.)
TEST_F(ProgramTest, SpectrumSettingsSurviveRestartsFromOtherWorkingFolders) {
  const std::filesystem::path kept = m_Dir / "ascii";
  const std::filesystem::path working[] = {m_Dir / "work-a", m_Dir / "work-b"};
  for (const auto& folder : {SettingsFolder(), kept, working[0], working[1]})
    std::filesystem::create_directories(folder);
  const std::filesystem::path experiment = SettingsFolder() / "New Experiment.ses.xml";
  // The user's preset scale of the mode is what a restart keeps; the current range follows the data.
  const std::string stored = "<MeasurementMode>1</MeasurementMode><LastPathASCII>" + kept.string() +
                             "/</LastPathASCII><AutoScaleYAxis>0</AutoScaleYAxis>"
                             "<MinX1>400</MinX1><MaxX1>700</MaxX1><MinY1>-50</MinY1><MaxY1>9000</MaxY1>";
  std::ofstream(experiment) << "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n"
                               "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version><plugin_default>"
                               "<Spectrum_default>" +
                                   stored +
                                   "</Spectrum_default></plugin_default>"
                                   "</OSP_DEFAULT_APPLICATION_SETTINGS>\n";
  for (const auto& folder : working) {
    SCOPED_TRACE(folder.string());
    const RunResult run = Run(2, {}, folder);
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    const std::string text = ReadBytes(experiment);
    for (const char* key : {"<MeasurementMode>1</MeasurementMode>", "<MinX1>400</MinX1>", "<MaxX1>700</MaxX1>",
                            "<MinY1>-50</MinY1>", "<MaxY1>9000</MaxY1>"})
      EXPECT_NE(text.find(key), std::string::npos) << key << " in\n" << text;
    EXPECT_NE(text.find("<LastPathASCII>" + kept.string() + "/</LastPathASCII>"), std::string::npos) << text;
    // A folder never chosen is the settings folder, not the folder the program was started from.
    EXPECT_NE(text.find("<LastPath>" + SettingsFolder().string() + "/</LastPath>"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(folder / "New Experiment.ses.xml"));
  }
}

TEST_F(ProgramTest, WithTheLibraryLogOnNoThreadOutlivesTheEnd) {
  ASSERT_EQ(Run(1).ExitCode, 0);
  SetSaveLogInfo(true);

  const RunResult run = Run(2);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(run.Stderr.find("thread left running"), std::string::npos) << run.Stderr;
  const std::string log = ReadBytes(m_Dir / "profile" / "quorix.log");
  EXPECT_NE(log.find("OSP_Done"), std::string::npos) << "the writer wrote everything before it ended";
}

// A motorised multiplexer on the simulated stepper, over an emulated network board: the unattended run
// measures and ends with nothing of the program's left running (exit code 0), its motor closed and the
// simulated controller's thread ended with it, whether the motor's reference search was over or the end
// ended it.
TEST_F(ProgramTest, WithAMotorisedMultiplexerOnTheSimulatedStepperNoThreadOutlivesTheEnd) {
  quorix::test::EmulatorProcess board("SELF00001", "127.0.0.2");
  ASSERT_TRUE(board.Ready());
  WriteMotorisedMultiplexerSettings("SELF00001", "");

  const RunResult run = Run(2, {}, {}, {{"LUMETRA_PHIDGET_SIM", "board=hub"}});
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(run.Stderr.find("thread left running"), std::string::npos) << run.Stderr;
  EXPECT_NE(run.Stderr.find("self-test: 2 rounds of new data"), std::string::npos) << run.Stderr;
  // The motor library found the simulated board: the controller was in use.
  const std::vector<std::string> lines = DebugLogLines(SettingsFolder() / "Lumetra8.log");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "@: FOM type: 2"), lines.end())
      << ReadBytes(SettingsFolder() / "Lumetra8.log");
}

// Start pressed (by the unattended run, as soon as the window shows) while the motor on the simulated stepper still
// finds its reference: the start waits for it, and the run's first round is taken at the sequence's first position
// (3), after the motor was sent there. No round is taken before, nor at position 1, where the motor goes by itself
// after its search.
TEST_F(ProgramTest, AStartWhileTheMotorFindsItsReferenceBeginsAtTheSequencesFirstPosition) {
  quorix::test::EmulatorProcess board("SELF00003", "127.0.0.2");
  ASSERT_TRUE(board.Ready());
  std::string steps = "<SequencerEnabled>1</SequencerEnabled><NrSequences>2</NrSequences>";
  for (const auto& [index, position] : {std::pair{0, 3}, std::pair{1, 2}}) {
    const std::string n = std::to_string(index);
    steps += "<SequencePosition" + n + ">" + std::to_string(position) + "</SequencePosition" + n +
             "><SequenceMeasurements" + n + ">1</SequenceMeasurements" + n + "><SequenceSettlingTime" + n +
             ">200</SequenceSettlingTime" + n + "><SequenceDelayTime" + n + ">150</SequenceDelayTime" + n + ">";
  }
  WriteMotorisedMultiplexerSettings("SELF00003", steps);

  // The motor starts 4000 steps before its reference mark, which it seeks at 500 steps a second: the search takes
  // several seconds, so that the Start comes while it runs.
  const RunResult run = Run(4, {}, {}, {{"LUMETRA_PHIDGET_SIM", "board=hub,start=-4000"}});
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stderr.find("self-test: 4 rounds of new data"), std::string::npos) << run.Stderr;
  const std::vector<std::string> lines = DebugLogLines(SettingsFolder() / "Lumetra8.log");
  const auto first = [&](const std::string& text, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return i;
    return lines.size();
  };
  const std::string log = ReadBytes(SettingsFolder() / "Lumetra8.log");
  const std::size_t started = first("TDeviceManager > at rest -> starting");
  const std::size_t found = first("TMovementThread > calibrate done");
  ASSERT_LT(started, lines.size()) << log;
  ASSERT_LT(found, lines.size()) << "the run measured its rounds and ended before the motor had found its reference\n"
                                 << log;
  ASSERT_LT(started, found) << "the Start came after the reference was found: the case is not tried\n" << log;
  EXPECT_LT(first("is finding its reference position: its sequence begins once it has."), found) << log;
  const std::size_t atFirstStep = first("TMuxDeviceFOM.OnMovementReady, pos is 3", found);
  const std::size_t firstRound = first("-> beginning a round", started);
  ASSERT_LT(firstRound, lines.size()) << log;
  EXPECT_LT(atFirstStep, firstRound) << "a round before the motor stood at the sequence's first position\n" << log;
  EXPECT_LT(first("TMuxDeviceFOM.AskChannel > setting mMovementThread.Channel to 3", found), atFirstStep) << log;
}

// The RS-232 variant whose driver never returns from its reference search, as a driver whose serial line hangs:
// the end leaves the call to the driver (nothing ends a driver's call), and the unattended run says so and ends
// with exit code 0, as it measured what it was asked to; a thread of its own left running would still be told.
TEST_F(ProgramTest, WithAnRs232MultiplexerWhoseDriverHangsTheSelfTestSaysSoAndEnds) {
  quorix::test::EmulatorProcess board("SELF00002", "127.0.0.2");
  ASSERT_TRUE(board.Ready());
  WriteMotorisedMultiplexerSettings("SELF00002", "<ConnectionType>1</ConnectionType>");
  const std::filesystem::path record = m_Dir / "driver-calls.txt";

  const RunResult run = Run(2, {}, {},
                            {{"LUMETRA_CHANSWITCH", SCRIPTED_CHANSWITCH},
                             {"LUMETRA_CHANSWITCH_SCRIPT", "hold-reference=1"},
                             {"LUMETRA_CHANSWITCH_RECORD", record.string()}});
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stderr.find("self-test: 2 rounds of new data"), std::string::npos) << run.Stderr;
  EXPECT_EQ(ReadBytes(record), "Init(0,0,1)\nGotoReference\n") << "the driver's search was not under way at the end";
  EXPECT_EQ(run.Stderr.find("thread left running"), std::string::npos) << run.Stderr;
  EXPECT_NE(run.Stderr.find("lumetra8: the multiplexer's RS-232 driver had not returned from a call at the end"),
            std::string::npos)
      << run.Stderr;
}

// "Save log information" as the experiment holds it: off, no debug log anywhere; on, each run's log
// begins with its header and the start banner (the earlier run's log kept whole under a dated name),
// holds the user's Start and ends with the one stop line.
TEST_F(ProgramTest, WithSaveLogInformationEachRunsLogBeginsWithItsBannerAndEndsWithOneStop) {
  ASSERT_EQ(Run(1).ExitCode, 0);
  const auto logs = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_Dir / "profile"))
      if (entry.path().filename().string().ends_with("Lumetra8.log")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(logs(), std::vector<std::string>{});

  SetSaveLogInfo(true);
  const auto log = SettingsFolder() / "Lumetra8.log";
  std::string earlier;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const RunResult result = Run(1);
    ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
    EXPECT_EQ(result.Stderr.find("log information cannot be saved"), std::string::npos) << result.Stderr;
    const std::vector<std::string> lines = DebugLogLines(log);
    const std::vector<std::string> started = StartedDebugLog();
    ASSERT_GT(lines.size(), started.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + std::ssize(started)), started);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "@: USER ACTION: START button clicked"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "@: ***** LUMETRA STOPPED *****"), 1);
    EXPECT_EQ(lines.back(), "@: ***** LUMETRA STOPPED *****");
    const std::vector<std::string> names = logs();
    ASSERT_EQ(names.size(), static_cast<std::size_t>(run));
    if (run == 2) {
      EXPECT_EQ(ReadBytes(SettingsFolder() / names[0]), earlier) << names[0];
    }
    earlier = ReadBytes(log);
  }
}

// Links planted at the logs' names, dangling or to files of the user's: with "Save log information"
// ticked the program starts, measures and ends as ever, and neither the debug log nor the device
// library's log is written through its link or puts it aside as an earlier log. The start says once that
// its log cannot be written, naming the file and why.
TEST_F(ProgramTest, WithSaveLogInformationNoLogIsWrittenThroughALinkAtItsName) {
  ASSERT_EQ(Run(1).ExitCode, 0);
  SetSaveLogInfo(true);
  for (const auto target : {support::LinkTarget::Missing, support::LinkTarget::Existing}) {
    SCOPED_TRACE(support::Describe(target));
    const std::filesystem::path folders[] = {SettingsFolder(), m_Dir / "profile"};
    for (const auto& folder : folders) {
      for (const char* name : {"Lumetra8.log", "quorix.log", support::PlantedLink::kVictimName})
        std::filesystem::remove(folder / name);
    }
    const support::PlantedLink debugLog(SettingsFolder() / "Lumetra8.log", target);
    const support::PlantedLink libraryLog(m_Dir / "profile" / "quorix.log", target);
    const RunResult run = Run(1);
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    const std::string said = "lumetra8: message: The log information cannot be saved: \"" +
                             (SettingsFolder() / "Lumetra8.log").string() +
                             "\" is a link; a log is never written through a link.\n";
    const std::size_t at = run.Stderr.find(said);
    EXPECT_NE(at, std::string::npos) << run.Stderr;
    EXPECT_EQ(run.Stderr.find("log information cannot be saved", at + said.size()), std::string::npos) << run.Stderr;
    EXPECT_EQ(debugLog.Changes(), "");
    EXPECT_EQ(libraryLog.Changes(), "");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_Dir / "profile")) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.ends_with("_Lumetra8.log") || name.ends_with("_quorix.log")) << entry.path();
    }
  }
}

TEST_F(ProgramTest, EitherGuardHeldElsewhereRefusesTheStartUntilItsHolderIsKilled) {
  const std::vector<std::pair<std::string, std::string>> guards{
      {"Lumetra8Semaphore", "Lumetra8 is already running!"},
      {"OSPSemaphore", "Another program using the Quorix DLL is already running!"}};
  for (const auto& [name, message] : guards) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(m_Dir / "profile" / "Quelmar");
    const pid_t holder = HoldGuard(name);
    ASSERT_GT(holder, 0);
    const RunResult refused = Run(1);
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Stderr.find(message), std::string::npos) << refused.Stderr;
    // No window was made: nothing was saved.
    EXPECT_FALSE(std::filesystem::exists(SettingsFolder() / "appsettings.xml"));
    Kill(holder);
    const RunResult started = Run(1);
    EXPECT_EQ(started.ExitCode, 0) << started.Stderr;
    EXPECT_TRUE(std::filesystem::exists(SettingsFolder() / "appsettings.xml"));
  }
}

// Another program that uses the device library (quorix-user, linked to libquorix.so) holds the guard from
// its OSP_Init to its OSP_Done, whether it started before lumetra8 or while lumetra8 ran: the start is
// refused while it holds it, and goes on once it has called OSP_Done or died. lumetra8's own OSP_Init
// never refuses its own start.
TEST_F(ProgramTest, AnotherProgramFromItsOspInitToItsOspDoneOrItsDeathRefusesTheStart) {
  const std::string refusal = "Another program using the Quorix DLL is already running!";
  const std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", (m_Dir / "runtime").string()},
                                               {"USERPROFILE", (m_Dir / "user").string()}};
  const auto refused = [&] {
    std::filesystem::remove_all(m_Dir / "profile" / "Quelmar");
    const RunResult run = Run(1);
    EXPECT_EQ(run.ExitCode, 1) << run.Stderr;
    EXPECT_NE(run.Stderr.find(refusal), std::string::npos) << run.Stderr;
    // No window was made: nothing was saved.
    EXPECT_FALSE(std::filesystem::exists(SettingsFolder() / "appsettings.xml"));
  };
  const auto started = [&] {
    const RunResult run = Run(1);
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_EQ(run.Stderr.find(refusal), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find("self-test: 1 rounds of new data"), std::string::npos) << run.Stderr;
  };

  quorix::test::QuorixUserProcess user(env);
  ASSERT_TRUE(user.Started());
  started();  // the library loaded and nothing called
  ASSERT_EQ(user.Ask("init 1"), "0");
  refused();
  ASSERT_EQ(user.Ask("done"), "0");
  started();

  // Started while lumetra8 runs: the program's OSP_Init works, and the guard stays held by it once
  // lumetra8 has ended.
  {
    // On the test's profile and runtime folder, where the guards are.
    TScenarioProgram running(m_Exe, m_Dir.path(), {{"QT_QPA_PLATFORM", "offscreen"}});
    std::string error;
    // Its remote is offered once the guards are taken.
    ASSERT_TRUE(running.Start(std::chrono::seconds(60), error)) << error;
    ASSERT_EQ(user.Ask("init 1"), "0");
  }
  refused();
  user.Kill();
  started();
}

TEST_F(ProgramTest, VersionAndHelpPrintAndExitWithoutADisplayOrAnyStart) {
  const RunResult version = Run(0, "--version");
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_TRUE(std::regex_match(version.Stdout, std::regex(R"(Lumetra 8 \d+\.\d+\.\d+\.\d+ \(Linux build\)\n)")))
      << version.Stdout;

  const RunResult help = Run(0, "--help");
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_TRUE(help.Stdout.starts_with("Usage: lumetra8 [--help | --version]\n")) << help.Stdout;
  EXPECT_NE(help.Stdout.find("LUMETRA_SELF_TEST"), std::string::npos) << help.Stdout;
  // The guide it names is the one beside the program, which the build tree lays out like an installation.
  const std::string guideLine = "User guide: ";
  const std::size_t at = help.Stdout.rfind(guideLine);
  ASSERT_NE(at, std::string::npos) << help.Stdout;
  const std::filesystem::path guide =
      help.Stdout.substr(at + guideLine.size(), help.Stdout.size() - at - guideLine.size() - 1);
  EXPECT_EQ(
      guide,
      (std::filesystem::path(m_Exe).parent_path() / "../share/lumetra8/Help/LUMETRA 8 Manual.html").lexically_normal());
  EXPECT_TRUE(std::filesystem::is_regular_file(guide)) << guide;

  // Nothing started: no settings folder was made.
  EXPECT_FALSE(std::filesystem::exists(SettingsFolder()));
}

}  // namespace
}  // namespace lumetra8::test
