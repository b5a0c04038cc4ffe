// The real lumetra8 program on an X server of the test's own with a window manager, ended by the
// signals the desktop and the system end programs with. Each run, on a fresh profile, opens an
// application window and is ended by one signal, once with a dialog open: the end is a normal one (exit
// code 0) and the close wrote what the user's close writes: the working experiment with the settings of
// the open application's window. With a refusal's note and error window open, the window's close button
// and a signal each end the program as well. What the close would ask about (a saved experiment, a
// workbook nobody saved) does not hold up the end, nor does a second signal cut it short.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "instancelock/InstanceLock.h"
#include "lumetra8/SharedSource/DebugLogLines.h"
#include "lumetra8/SharedSource/XvfbSupport.h"
#include "lumetra8/main/ProgramTestSupport.h"
#include "support/EmulatorProcess.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// Started before main, so the program inherits DISPLAY and QT_QPA_PLATFORM=xcb.
const TXvfbServer gServer(TWindowManager::Openbox);

// One thread of a child process, found by its name, stopped (ptrace) until the object goes: the work it
// does stays unfinished, and whatever waits for that work waits, for as long as the test needs. The
// other threads run on.
class TThreadHold {
 public:
  TThreadHold(pid_t pid, const std::string& name) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      std::ifstream comm(task.path() / "comm");
      std::string line;
      if (!std::getline(comm, line) || line != name) continue;
      const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
      if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) continue;
      int status = 0;
      if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 && ::waitpid(tid, &status, __WALL) == tid &&
          WIFSTOPPED(status)) {
        m_Tid = tid;
        return;
      }
      ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
  }
  ~TThreadHold() { Release(); }
  TThreadHold(const TThreadHold&) = delete;
  TThreadHold& operator=(const TThreadHold&) = delete;

  bool Held() const { return m_Tid > 0; }
  void Release() {
    // A thread that died held (its process killed) is no longer stopped and cannot be detached: it is the
    // tracer's to reap, and the process cannot be reaped before it.
    if (m_Tid > 0 && ::ptrace(PTRACE_DETACH, m_Tid, nullptr, nullptr) != 0) ::waitpid(m_Tid, nullptr, __WALL);
    m_Tid = -1;
  }

 private:
  pid_t m_Tid = -1;
};

class EndSignalTest : public ProgramOnDisplayTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gServer.Display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(gServer.WindowManagerReady()) << "openbox did not take the display " << gServer.Display();
    ProgramOnDisplayTest::SetUp();
  }
  // The settings folder of the profile below `root`, where the data folder is as well.
  static std::filesystem::path SettingsFolder(const std::filesystem::path& root) {
    return root / "profile" / "Quelmar" / "Lumetra8";
  }
  // What the program wrote; its folder goes with the test, so a failure carries it.
  std::string Output() const { return "\n--- the program's output ---\n" + m_Program->Log(); }
  // The program ends by itself in time with exit code 0, and its single-instance lock is free.
  void ExpectCleanEnd(const std::filesystem::path& root) {
    const bool ended = Until([&] { return !m_Program->Running(); }, 30s);
    // Asked before the program is killed: what it waits for.
    const std::string open = ended ? std::string() : Do("modal");
    const std::optional<int> exitCode = m_Program->WaitForEnd(ended ? 0s : Scaled(1s));
    ASSERT_TRUE(exitCode.has_value()) << "the program did not end; the dialog open: " << open << Output();
    EXPECT_EQ(*exitCode, 0) << m_Program->HowItEnded() << Output();
    const EnvGuard runtime("XDG_RUNTIME_DIR", (root / "runtime").string());
    platform::TInstanceLock lock;
    EXPECT_EQ(lock.Acquire("Lumetra8Semaphore"), platform::TInstanceLockResult::Acquired) << lock.Error();
  }
  // Whether the debug log of the profile below `root` has an entry of that text.
  static bool Logged(const std::filesystem::path& root, const std::string& entry) {
    const std::vector<std::string> lines = DebugLogLines(SettingsFolder(root) / "Lumetra8.log");
    return std::find(lines.begin(), lines.end(), "@: " + entry) != lines.end();
  }
  int Forms(const std::string& application) { return std::atoi(Do("forms " + application).c_str()); }
  // An application's window, opened by its button in the main window.
  void OpenApplication(const std::string& application) {
    using namespace std::chrono_literals;
    ASSERT_EQ(Do("click PlugIn" + application), "ok");
    ASSERT_TRUE(Until([&] { return Forms(application) >= 1; }, 10s)) << application << " opened no window";
  }
  // The close saved the working experiment with the settings of the application's window (only the close
  // writes them).
  void ExpectTheCloseSavedTheWindow(const std::filesystem::path& root, const std::string& application) {
    const std::string working = ReadBytes(SettingsFolder(root) / "New Experiment.ses.xml");
    EXPECT_NE(working.find("<" + application + "_default>"), std::string::npos)
        << "the close did not save the window's settings" << Output();
  }
  // A button of a dialog, once its search has let it go.
  void ClickOnceEnabled(const std::string& button) {
    using namespace std::chrono_literals;
    std::string answer;
    ASSERT_TRUE(Until([&] { return (answer = Do("click " + button)).rfind("error: disabled", 0) != 0; }, 30s))
        << button << " stayed disabled";
    ASSERT_EQ(answer, "ok") << button;
  }
  // The debug log on, as a user switches it on: Options > Save Options > "Save log information". The
  // spectrometer library's log follows it.
  void SwitchTheDebugLogOn() {
    using namespace std::chrono_literals;
    ASSERT_EQ(Do("click OptionsBtn"), "ok");
    ASSERT_TRUE(Until([&] { return Do("modal").find("OptionsForm") != std::string::npos; }, 10s)) << Do("modal");
    ASSERT_EQ(Do("click BtnSaveOptionsSheet"), "ok");
    ASSERT_EQ(Do("click SaveLogsChk"), "ok");
    ASSERT_EQ(Do("click okbtn"), "ok");
    ASSERT_TRUE(Until([&] { return Do("modal") == "none"; }, 10s)) << Do("modal");
  }
  // An accessory added as the user adds one: Options > Electronic Optical accessories > Add, its kind the
  // `index`-th of the list (0 first), OK, OK.
  void AddAccessoryInTheOptions(int index, const std::string& serial) {
    using namespace std::chrono_literals;
    ASSERT_EQ(Do("click OptionsBtn"), "ok");
    ASSERT_TRUE(Until([&] { return Do("modal").find("OptionsForm") != std::string::npos; }, 10s)) << Do("modal");
    ASSERT_EQ(Do("click BtnDeviceList"), "ok");
    ASSERT_EQ(Do("click NewDeviceBtn"), "ok");
    std::string id;
    ASSERT_TRUE(Until([&] { return (id = Do("winid AddDeviceForm")).rfind("0x", 0) == 0; }, 10s)) << id;
    ASSERT_NO_FATAL_FAILURE(Activate(gServer, id));
    ASSERT_EQ(Do("focus SelectDeviceBox"), "ok");
    for (int i = 0; i <= index; ++i) ASSERT_EQ(RunQuietly({"xdotool", "key", "Down"}), 0);
    ASSERT_TRUE(Until([&] { return Do("text GeneratedSerial") == serial; }, 10s)) << Do("text GeneratedSerial");
    ASSERT_EQ(Do("click OKBtn"), "ok");
    ASSERT_TRUE(Until([&] { return Do("modal").find("OptionsForm") != std::string::npos; }, 10s)) << Do("modal");
    ASSERT_EQ(Do("click okbtn"), "ok");
    ASSERT_TRUE(Until([&] { return Do("modal") == "none"; }, 10s)) << Do("modal");
  }
  // The board found and, on the simulated stepper, the motor at its start position: a sequence starts only
  // on a multiplexer whose motor has found it.
  void AwaitBoardAndMotor(const std::filesystem::path& root, const std::string& board, bool stepper) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(Until([&] { return Do("devices").find(board + "=") != std::string::npos; }, 30s))
        << "the board was not found: " << Do("devices");
    if (!stepper) return;
    ASSERT_TRUE(
        Until([&] { return Logged(root, "TMuxDeviceFOM.OnFomStatusChange: mMovementThread.mError is 0"); }, 30s))
        << "the motor did not find its start position" << Output();
  }
  // Continuous measuring started with the Start button, until the sequence is in the wait `waiting` tells.
  void MeasureUntil(const std::filesystem::path& root,
                    const std::function<bool(const std::filesystem::path&)>& waiting) {
    using namespace std::chrono_literals;
    ASSERT_EQ(Do("trigger ScanContinuous"), "ok");
    ASSERT_EQ(Do("click StartStopBtn"), "ok");
    ASSERT_TRUE(Until([&] { return waiting(root); }, 30s))
        << "the sequence did not reach the wait: " << Do("devices") << Output();
  }
  // One SIGTERM, once the program answers (its handler is in place).
  void SignalOnce() {
    ASSERT_EQ(Do("ping"), "pong");
    ASSERT_EQ(::kill(m_Program->Pid(), SIGTERM), 0);
  }
  // The end as a desktop asks it: the main window's close button through the window manager, or one SIGTERM.
  void EndBy(bool closeButton) {
    if (!closeButton) {
      ASSERT_NO_FATAL_FAILURE(SignalOnce());
      return;
    }
    const std::string id = Do("winid OSPMain");
    ASSERT_EQ(id.rfind("0x", 0), 0u) << id;
    ASSERT_TRUE(gServer.CloseWindow(std::stoul(id, nullptr, 16))) << "wmctrl could not ask to close " << id;
  }
  // File > Select Spectrometers > Update > Select All > Apply, answering what the program says.
  void SelectEveryNetworkBoard() {
    using namespace std::chrono_literals;
    ASSERT_EQ(Do("trigger SelectSpectrometersAction"), "ok");
    ASSERT_TRUE(Until([&] { return Do("modal").find("SpectrometerSelectionFrm") != std::string::npos; }, 10s));
    ASSERT_NO_FATAL_FAILURE(ClickOnceEnabled("UpdateEthBtn"));
    ASSERT_NO_FATAL_FAILURE(ClickOnceEnabled("SelectAllEthBtn"));
    ASSERT_NO_FATAL_FAILURE(ClickOnceEnabled("ApplyBtn"));
    std::string modal;
    ASSERT_TRUE(Until(
        [&] {
          modal = Do("modal");
          if (modal.find("demo mode will be stopped") != std::string::npos) Do("answer OK");
          return modal == "none";
        },
        60s))
        << "a dialog stayed open: " << modal;
  }
};

// A dialog's own close that asks or tells something, with the signal that closes the dialog: what the
// close brings up is closed as well and asks nothing, and the program ends by itself with what its close
// writes. The script editor with its text changed leaves its script as it was and keeps the changes
// beside it; the update check, whose close writes its setting into a settings file that cannot be
// written, tells so in a message nobody is there to read.
TEST_F(EndSignalTest, WhatADialogsOwnCloseBringsUpDoesNotHoldUpTheEnd) {
  enum class TDialog { ScriptEditor, UpdateCheck };
  struct TCase {
    const char* Name;
    TDialog Dialog;
    const char* Application;  // opened first: only the close writes its window's settings
  };
  const TCase cases[] = {
#if LUMETRA_HISTORY_SCRIPTS
    {"the script editor with its text changed", TDialog::ScriptEditor, "TimeSeries"},
#endif
    {"the update check with a settings file that cannot be written", TDialog::UpdateCheck, "Chemometry"},
  };
  int run = 0;
  const auto check = [&](const TCase& c) {
    const std::filesystem::path root = m_Dir.path() / ("dialog" + std::to_string(++run));
    std::filesystem::path scriptFolder;
    ASSERT_NO_FATAL_FAILURE(Start(root));
    ASSERT_NO_FATAL_FAILURE(OpenApplication(c.Application));
    if (c.Dialog == TDialog::ScriptEditor) {
      // A script function, named in the box the window asks with, then a new script file for it.
      const std::string main = Do("winid OSPMain");
      ASSERT_EQ(Do("click ScriptRadioBtn"), "ok");
      ASSERT_TRUE(Until([&] { return Do("modal").rfind("QInputDialog", 0) == 0; }, 10s)) << Do("modal");
      std::string active;
      ASSERT_TRUE(Until([&] { return (active = Do("active")).rfind("0x", 0) == 0 && active != main; }, 10s))
          << "the name box did not get the focus: " << active;
      ASSERT_EQ(RunQuietly({"xdotool", "type", "Edited"}), 0);
      ASSERT_EQ(Do("answer OK"), "ok");
      ASSERT_TRUE(Until([&] { return Do("modal").find("THistoryFunctionSettings") != std::string::npos; }, 10s))
          << Do("modal");
      ASSERT_EQ(Do("click EditScriptBtn"), "ok");
      ASSERT_TRUE(Until([&] { return Do("modal").find("Save script settings") != std::string::npos; }, 10s))
          << Do("modal");
      ASSERT_EQ(Do("answer Save"), "ok");
      ASSERT_TRUE(Until([&] { return Do("modal").find("TawScriptEditorForm") != std::string::npos; }, 10s))
          << Do("modal");
      ASSERT_NO_FATAL_FAILURE(TypeInto(gServer, "TawScriptEditorForm", "Memo", "' typed", false));
      // The keys arrive one by one after xdotool has sent them: the signal comes once the editor has them all.
      std::string memo;
      ASSERT_TRUE(Until([&] { return (memo = Do("text Memo")).rfind("' typedFunction", 0) == 0; }, 10s))
          << "the typed text did not arrive whole: " << memo;
      ASSERT_EQ(Do("text ModifiedPanel"), "Modified");
      // A file of the user's already has the first name the changes could take.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "profile"))
        if (entry.path().filename() == "New.script.txt") scriptFolder = entry.path().parent_path();
      ASSERT_FALSE(scriptFolder.empty()) << "no script was written";
      std::ofstream(scriptFolder / "New_1.script.txt") << "the user's";
    } else {
      ASSERT_EQ(Do("trigger CheckForUpdateAction"), "ok");
      ASSERT_TRUE(Until([&] { return Do("modal").find("CheckForUpdateFrm") != std::string::npos; }, 10s))
          << Do("modal");
      // The settings file cannot be written where a folder has its name.
      const std::filesystem::path settings = SettingsFolder(root) / "appsettings.xml";
      std::filesystem::remove(settings);
      ASSERT_TRUE(std::filesystem::create_directory(settings));
    }
    ASSERT_EQ(::kill(m_Program->Pid(), SIGTERM), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(root));
    ExpectTheCloseSavedTheWindow(root, c.Application);
    if (c.Dialog == TDialog::ScriptEditor) {
      // The script as it was written when the editor opened, the user's file as it was, and the typed
      // text beside them.
      std::vector<std::string> scripts;
      for (const auto& entry : std::filesystem::directory_iterator(scriptFolder))
        if (entry.path().filename().string().find(".script.txt") != std::string::npos)
          scripts.push_back(entry.path().filename().string());
      std::sort(scripts.begin(), scripts.end());
      EXPECT_EQ(scripts, (std::vector<std::string>{"New.script.txt", "New_1.script.txt", "New_2.script.txt"}))
          << Output();
      EXPECT_EQ(ReadBytes(scriptFolder / "New.script.txt"),
                "Function Example(value)\r\n\tExample=F00\r\nEnd Function\r\n");
      EXPECT_EQ(ReadBytes(scriptFolder / "New_1.script.txt"), "the user's");
      EXPECT_EQ(ReadBytes(scriptFolder / "New_2.script.txt"),
                "' typedFunction Example(value)\r\n\tExample=F00\r\nEnd Function\r\n");
    }
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    check(c);
  }
}

// A board's settings dialog, OK'd with a long integration time while the board measures, waits for the
// first scan with the new settings: the signal gives that wait up, and the program ends within seconds
// with what its close writes.
TEST_F(EndSignalTest, ASettingsDialogWaitingForItsFirstScanDoesNotHoldUpTheEnd) {
  // Every scan takes the board a minute, so that OK comes while one is under way.
  quorix::test::EmulatorProcess board("ENDS00003", "127.0.0.2", {"--scan-us", "60000000"});
  ASSERT_TRUE(board.Ready());
  const std::filesystem::path root = m_Dir.path() / "waiting";
  Start(root);
  ASSERT_NO_FATAL_FAILURE(SelectEveryNetworkBoard());
  ASSERT_NO_FATAL_FAILURE(OpenApplication("Chemometry"));
  ASSERT_EQ(Do("trigger ScanContinuous"), "ok");
  ASSERT_EQ(Do("click StartStopBtn"), "ok");
  ASSERT_TRUE(Until([&] { return Do("measuring") == "yes"; }, 10s)) << "the board did not measure";
  ASSERT_EQ(Do("click SettingsBtn"), "ok");
  // A minute as well: the wait for the first scan with it may last twice as long and more.
  std::string unit;
  ASSERT_TRUE(Until([&] { return (unit = Do("text Label3")).rfind("Integration Time", 0) == 0; }, 10s)) << unit;
  const std::string minute = unit.find("[ms]") != std::string::npos    ? "60000"
                             : unit.find("[sec]") != std::string::npos ? "60"
                                                                       : "60000000";
  ASSERT_NO_FATAL_FAILURE(TypeInto(gServer, "SettingsForm", "IntTimeEdt", minute, true));
  // Enter in the edit is the dialog's OK.
  ASSERT_EQ(RunQuietly({"xdotool", "key", "Return"}), 0);
  ASSERT_TRUE(Until([&] { return Do("shown WaitingLbl") == "yes"; }, 10s))
      << "the dialog did not wait: " << Do("text IntTimeEdt");
  ASSERT_EQ(::kill(m_Program->Pid(), SIGTERM), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(root));
  ExpectTheCloseSavedTheWindow(root, "Chemometry");
}

// A step of a multiplexer's sequence: the position, its settling time and its delay (ms).
struct TStep {
  int Position;
  int SettleMs;
  int DelayMs;
};

// A multiplexer and its sequence as the program keeps them once a user has set them up: the network
// board the program finds as it starts, the accessory's steps and the board its first common channel
// leads to, the accessory in the experiment's list (`listed`, else added later as a user adds one), and
// the debug log on. The scan mode kept is Single. With `autoSaved`, automatic saving is on and saves every
// spectrum measured into that folder.
void WriteMultiplexerProfile(const std::filesystem::path& settings, const std::string& board,
                             const std::string& accessory, int kind, bool listed, const std::vector<TStep>& steps,
                             const std::filesystem::path& autoSaved = {}) {
  std::filesystem::create_directories(settings);
  const std::string head = "<?xml version=\"1.0\" encoding=\"Windows-1252\" standalone=\"no\"?>\n";
  std::ofstream(settings / "appsettings.xml")
      << head << "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version>"
      << "<Program><MeasureMode>1</MeasureMode></Program>"
      << "<Spectrometers><ETH><Serial00>" << board << "</Serial00></ETH></Spectrometers>"
      << "</OSP_DEFAULT_APPLICATION_SETTINGS>\n";
  std::ofstream experiment(settings / "New Experiment.ses.xml");
  experiment << head << "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version>"
             << "<Options><SaveLogInfo>1</SaveLogInfo>";
  if (!autoSaved.empty())
    experiment << "<SavePeriodicallyFolder>" << autoSaved.string() << "/</SavePeriodicallyFolder>"
               << "<NumberOfScansToSave>1000</NumberOfScansToSave><SaveAsFastAsPossible>1</SaveAsFastAsPossible>";
  experiment << "</Options>";
  if (!autoSaved.empty()) experiment << "<Program><mAutoSaveSpectra>0</mAutoSaveSpectra></Program>";
  if (listed)
    experiment << "<Devices><NumberOf>1</NumberOf><Device0><SerialNumber>" << accessory << "</SerialNumber><DevType>"
               << kind << "</DevType></Device0></Devices>";
  experiment << "</OSP_DEFAULT_APPLICATION_SETTINGS>\n";
  std::ofstream list(settings / "DeviceList.Xml");
  list << head << "<DeviceList><Serial_" << accessory << "><version>8.1</version>"
       << "<SequencerEnabled>1</SequencerEnabled><Common0>" << board << "</Common0><Activated>1</Activated>"
       << "<NrSequences>" << steps.size() << "</NrSequences>";
  for (size_t i = 0; i < steps.size(); ++i)
    list << "<SequencePosition" << i << ">" << steps[i].Position << "</SequencePosition" << i << ">"
         << "<SequenceSettlingTime" << i << ">" << steps[i].SettleMs << "</SequenceSettlingTime" << i << ">"
         << "<SequenceDelayTime" << i << ">" << steps[i].DelayMs << "</SequenceDelayTime" << i << ">";
  list << "</Serial_" << accessory << "></DeviceList>\n";
}

// A multiplexer's sequence, measuring continuously over an emulated network board, waits when the signal
// comes: out a step's delay of two minutes, for a move of the motorised multiplexer (on the simulated
// stepper) that settles for two minutes, or for a switch that answers only once it has settled for two
// minutes. The wait ends at the signal, and the debug log says so (a move's wait gives up; the step's delay, a
// state of the run, is ended by the close's stop): the program ends by itself within seconds with exit code 0,
// the close having written the scan mode chosen, and the lock is free.
TEST_F(EndSignalTest, NoWaitOfAMultiplexerHoldsUpTheEnd) {
  const std::string board = "ENDS00004";
  struct TAccessory {
    const char* Serial;
    int Kind;
    int ListIndex;  // in the list of kinds the user adds an accessory from; -1: the experiment lists it
  };
  const TAccessory motorised{"MUXFOM000", 2, -1};
  const TAccessory combiner{"BEAMCO000", 6, 4};
  struct TCase {
    const char* Name;
    TAccessory Accessory;
    std::vector<TStep> Steps;
    // True once the wait the signal is to meet has begun: the first step measured, or an entry the
    // sequence writes as it begins the wait, or that the switch's request writes during it.
    std::function<bool(const std::filesystem::path& root)> Waiting;
    const char* GivenUp;  // the entry that tells the wait ended at the signal
  };
  const auto measured = [&](const std::filesystem::path&) {
    return Do("devices").find("ENDS000m01=1/") != std::string::npos;
  };
  const auto moving = [&](const std::filesystem::path& root) {
    return Logged(root, "TMuxDeviceFOM.AskChannel > setting mMovementThread.Channel to 2");
  };
  const auto switching = [&](const std::filesystem::path& root) {
    return Logged(root, board + " - THWDevice.SendDigitalOut > port 4 = -1");
  };
  const TCase cases[] = {
      {"a step's delay",
       motorised,
       {{1, 200, 120000}, {2, 200, 120000}},
       measured,
       "TDeviceManager > in a step delay -> stopping"},
      {"a move of the motorised multiplexer",
       motorised,
       {{1, 200, 150}, {2, 120000, 150}},
       moving,
       "TDeviceManager > moving a multiplexer -> stopping"},
      {"a switch that does not answer",
       combiner,
       {{1, 200, 150}, {2, 120000, 150}},
       switching,
       "TDeviceManager > moving a multiplexer -> stopping"},
  };
  int run = 0;
  const auto check = [&](const TCase& c) {
    quorix::test::EmulatorProcess emulator(board, "127.0.0.2");
    ASSERT_TRUE(emulator.Ready());
    const std::filesystem::path root = m_Dir.path() / ("multiplexer" + std::to_string(++run));
    const TAccessory& accessory = c.Accessory;
    const bool stepper = accessory.Kind == motorised.Kind;
    WriteMultiplexerProfile(SettingsFolder(root), board, accessory.Serial, accessory.Kind, accessory.ListIndex < 0,
                            c.Steps);
    std::map<std::string, std::string> env;
    if (stepper) env["LUMETRA_PHIDGET_SIM"] = "board=hub";
    ASSERT_NO_FATAL_FAILURE(StartWithSpectrometers(root, env));
    ASSERT_NO_FATAL_FAILURE(AwaitBoardAndMotor(root, board, stepper));
    if (accessory.ListIndex >= 0) {
      ASSERT_NO_FATAL_FAILURE(AddAccessoryInTheOptions(accessory.ListIndex, accessory.Serial));
    }
    ASSERT_NO_FATAL_FAILURE(MeasureUntil(root, c.Waiting));
    ASSERT_NO_FATAL_FAILURE(SignalOnce());
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(root));
    EXPECT_NE(ReadBytes(SettingsFolder(root) / "appsettings.xml").find("<MeasureMode>-2</MeasureMode>"),
              std::string::npos)
        << "the close did not save the settings" << Output();
    EXPECT_TRUE(Logged(root, c.GivenUp)) << "the wait did not give up at the signal" << Output();
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    check(c);
  }
}

// A motorised multiplexer whose motor waits when the end comes, ended by SIGTERM and by its window's close
// button: the simulated stepper searches its start position, slowed (the search would take many minutes,
// as a real motor's may), or the older stepper board connects, slowed (its probe of a hub-port device that
// board lacks waits 5 s of the motor's clock, here many minutes); the RS-232 variant's driver searches or
// connects and does not return, as a driver whose serial line hangs. The end ends the wait, and the program
// ends by itself within seconds with exit code 0, its lock free for the next start. With "Save log
// information" on, the motor library writes its log from its first line.
TEST_F(EndSignalTest, TheMotorsReferenceSearchDoesNotHoldUpTheEnd) {
  const std::string board = "ENDS00005";
  struct TCase {
    const char* Name;
    bool Rs232;
    const char* Setting;  // of the simulated stepper, or the driver's script
    const char* Waiting;  // in the motor library's log, or in the driver's record of its calls
    const char* Stopped;  // in the motor library's log as the end stops the wait
    const char* Ended;    // in the debug log
  };
  const TCase cases[] = {
      // At a two-hundredth of the real speed the search's first step alone takes 40 s.
      {"the stepper's reference search", false, "board=hub,speed=0.005", "calibrating - step 1",
       "calibrating, step 1: stopped, the motor library is closing",
       "TMovementThread.Calibrate > the search was ended"},
      {"the older stepper board's connection", false, "board=single,speed=0.005", "checking stepper board type...",
       "Init > stopped, the motor library is closing", "TMovementThread.ExeActivate > the connection was ended"},
      {"the RS-232 driver's reference search", true, "hold-reference=1", "GotoReference", nullptr,
       "TMovementThread.Calibrate > the search was ended"},
      {"the RS-232 driver's connection", true, "hold-init=1", "Init(0,0,1)", nullptr,
       "TMovementThread.ExeActivate > the connection was ended"},
  };
  struct TEnd {
    const char* Name;
    bool CloseButton;  // else SIGTERM
  };
  int run = 0;
  const auto check = [&](const TCase& c, const TEnd& end) {
    quorix::test::EmulatorProcess emulator(board, "127.0.0.2");
    ASSERT_TRUE(emulator.Ready());
    const std::filesystem::path root = m_Dir.path() / ("motor" + std::to_string(++run));
    const std::filesystem::path settings = SettingsFolder(root);
    WriteMultiplexerProfile(settings, board, "MUXFOM000", 2, true, {{1, 200, 1000}});
    const std::filesystem::path record = root / "driver-calls.txt";
    std::map<std::string, std::string> env;
    if (c.Rs232) {
      std::string list = ReadBytes(settings / "DeviceList.Xml");
      const std::string activated = "<Activated>1</Activated>";
      list.insert(list.find(activated) + activated.size(), "<ConnectionType>1</ConnectionType>");
      std::ofstream(settings / "DeviceList.Xml") << list;
      env = {{"LUMETRA_CHANSWITCH", SCRIPTED_CHANSWITCH},
             {"LUMETRA_CHANSWITCH_SCRIPT", c.Setting},
             {"LUMETRA_CHANSWITCH_RECORD", record.string()}};
    } else {
      env = {{"LUMETRA_PHIDGET_SIM", c.Setting}};
    }
    ASSERT_NO_FATAL_FAILURE(StartWithSpectrometers(root, env));
    // The motor library's own log, on with the debug log.
    const std::filesystem::path motorLog = root / "profile" / "fibrotor.log";
    const std::filesystem::path waitingIn = c.Rs232 ? record : motorLog;
    ASSERT_TRUE(Until([&] { return ReadBytes(waitingIn).find(c.Waiting) != std::string::npos; }, 30s))
        << "the motor did not begin to wait" << Output();
    if (!c.Rs232) {
      EXPECT_EQ(ReadBytes(motorLog).find(" - Start Fom logging\n"), ReadBytes(motorLog).find(" - "))
          << "the motor library's log did not begin with its switch-on: " << ReadBytes(motorLog);
    }
    ASSERT_NO_FATAL_FAILURE(EndBy(end.CloseButton));
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(root));
    if (c.Stopped != nullptr) {
      EXPECT_NE(ReadBytes(motorLog).find(c.Stopped), std::string::npos) << ReadBytes(motorLog);
    }
    EXPECT_TRUE(Logged(root, c.Ended)) << Output();
  };
  for (const TCase& c : cases) {
    for (const TEnd& end : {TEnd{"SIGTERM", false}, TEnd{"the close button", true}}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + end.Name);
      check(c, end);
    }
  }
}

// With automatic saving on, a motorised multiplexer's sequence measuring continuously over an emulated network
// board saves every spectrum it measures. One signal while the sequence waits out a step's delay, or a move's
// settling, ends the program with nothing more measured: no spectrum is saved after the signal.
TEST_F(EndSignalTest, NothingIsSavedAfterTheSignal) {
  const std::string board = "ENDS00005";
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    // True once the wait the signal is to meet has begun: the first step measured, or the move to the second
    // step's position asked.
    std::function<bool(const std::filesystem::path& root)> Waiting;
  };
  const TCase cases[] = {
      {"a step's delay",
       {{1, 200, 120000}, {2, 200, 120000}},
       [&](const std::filesystem::path&) { return Do("devices").find("ENDS000m01=1/") != std::string::npos; }},
      {"a move's settling",
       {{1, 200, 150}, {2, 120000, 150}},
       [&](const std::filesystem::path& root) {
         return Logged(root, "TMuxDeviceFOM.AskChannel > setting mMovementThread.Channel to 2");
       }},
  };
  // The spectra in the folder, by name and size.
  const auto saved = [](const std::filesystem::path& folder) {
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) files[entry.path().filename().string()] = entry.file_size();
    return files;
  };
  int run = 0;
  const auto check = [&](const TCase& c) {
    quorix::test::EmulatorProcess emulator(board, "127.0.0.2");
    ASSERT_TRUE(emulator.Ready());
    const std::filesystem::path root = m_Dir.path() / ("saving" + std::to_string(++run));
    const std::filesystem::path folder = root / "spectra";
    std::filesystem::create_directories(folder);
    WriteMultiplexerProfile(SettingsFolder(root), board, "MUXFOM000", 2, true, c.Steps, folder);
    ASSERT_NO_FATAL_FAILURE(StartWithSpectrometers(root, {{"LUMETRA_PHIDGET_SIM", "board=hub"}}));
    ASSERT_NO_FATAL_FAILURE(AwaitBoardAndMotor(root, board, true));
    ASSERT_NO_FATAL_FAILURE(MeasureUntil(root, c.Waiting));
    // The first step's spectrum, saved as it was measured, before the wait.
    const std::map<std::string, std::uintmax_t> before = saved(folder);
    ASSERT_FALSE(before.empty()) << "nothing was saved" << Output();
    ASSERT_NO_FATAL_FAILURE(SignalOnce());
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(root));
    EXPECT_EQ(saved(folder), before) << "spectra were saved after the signal" << Output();
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    check(c);
  }
}

// Two network boards, one refusing every start (the emulator's --refuse-start 5): Start raises the
// error window and the note that names the board left out, which stay until read. With both on screen
// the program is ended by its window's close button (through the window manager) and by SIGTERM: each
// time it ends by itself with exit code 0, its settings saved, and the single-instance lock is free for
// the next start.
TEST_F(EndSignalTest, TheProgramEndsWithARefusalsNoteAndErrorWindowOpen) {
  struct TEnd {
    const char* Name;
    bool CloseButton;  // else SIGTERM
  };
  for (const TEnd end : {TEnd{"the close button", true}, TEnd{"SIGTERM", false}}) {
    SCOPED_TRACE(end.Name);
    quorix::test::EmulatorProcess measuring("ENDS00001", "127.0.0.2");
    quorix::test::EmulatorProcess refusing("ENDS00002", "127.0.0.3", {"--refuse-start", "5"});
    ASSERT_TRUE(measuring.Ready() && refusing.Ready());
    const std::filesystem::path root = m_Dir.path() / (end.CloseButton ? "button" : "signal");
    Start(root);
    ASSERT_NO_FATAL_FAILURE(SelectEveryNetworkBoard());
    const std::string listed = Do("devices");
    for (const char* serial : {"ENDS00001", "ENDS00002"})
      ASSERT_NE(listed.find(serial), std::string::npos) << serial << " not listed: " << listed;
    // Apply has saved the settings: only the close writes the settings of a window opened since.
    ASSERT_NO_FATAL_FAILURE(OpenApplication("Chemometry"));

    ASSERT_EQ(Do("click StartStopBtn"), "ok");
    ASSERT_TRUE(Until([&] { return Do("shown Errorform") == "yes" && Do("shown TimedMessage") == "yes"; }, 30s))
        << "the error window: " << Do("shown Errorform") << ", the note: " << Do("shown TimedMessage");
    ASSERT_NO_FATAL_FAILURE(EndBy(end.CloseButton));
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(root));
    ExpectTheCloseSavedTheWindow(root, "Chemometry");
  }
}

TEST_F(EndSignalTest, EachEndSignalClosesTheProgramAsTheUserDoes) {
  struct TStep {
    int Signal;
    const char* Application;
    bool Dialog;  // the about box is open when the signal comes
  };
  const TStep steps[] = {{SIGTERM, "Irradiance", true}, {SIGHUP, "Color", false}, {SIGINT, "Chemometry", false}};
  for (const TStep& step : steps) {
    SCOPED_TRACE(strsignal(step.Signal));
    const std::filesystem::path root = m_Dir.path() / step.Application;
    Start(root);
    ASSERT_NO_FATAL_FAILURE(OpenApplication(step.Application));
    if (step.Dialog) {
      ASSERT_EQ(Do("trigger AboutAction"), "ok");
      ASSERT_TRUE(Until([&] { return Do("modal") != "none"; }, 10s)) << "no about box";
    }
    ASSERT_EQ(Do("ping"), "pong");
    ASSERT_EQ(::kill(m_Program->Pid(), step.Signal), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(root));
    EXPECT_TRUE(std::filesystem::exists(SettingsFolder(root) / "appsettings.xml"));
    ExpectTheCloseSavedTheWindow(root, step.Application);
  }
}

// A save of the close that fails after a signal says so in a message nobody is there to read: the
// message goes, and the close saves the rest.
TEST_F(EndSignalTest, AMessageOfTheCloseDoesNotHoldUpTheEnd) {
  const std::filesystem::path root = m_Dir.path() / "failing";
  Start(root);
  ASSERT_NO_FATAL_FAILURE(OpenApplication("Chemometry"));
  // The settings file cannot be written where a folder has its name.
  const std::filesystem::path settings = SettingsFolder(root) / "appsettings.xml";
  std::filesystem::remove(settings);
  ASSERT_TRUE(std::filesystem::create_directory(settings));
  ASSERT_EQ(Do("ping"), "pong");
  ASSERT_EQ(::kill(m_Program->Pid(), SIGTERM), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(root));
  ExpectTheCloseSavedTheWindow(root, "Chemometry");
}

// What the close asks about, a saved experiment or a workbook nobody saved, is there when the signal
// comes, with a save dialog of the workbook open or the close's own question up: the program ends by
// itself all the same, the close having saved the settings (the scan mode chosen, which nothing else
// writes), the working experiment with a window opened after the experiment was saved, and the workbook
// in the data folder, while the saved experiment's file stays as it was. A second signal, at once, while
// the close the first began waits for a search to end, or as the devices are freed, changes nothing.
TEST_F(EndSignalTest, NoQuestionHoldsUpTheEndAndASecondSignalChangesNothing) {
  enum class TWork { SavedExperiment, UnsavedWorkbook };
  enum class TSecond { None, AtOnce, DuringTheClose, AtTheLastSteps };
  struct TCase {
    const char* Name;
    TWork Work;
    // The question of the user's close that is up when the signal comes; null: the signal closes.
    const char* UsersClose;
    int Signal;
    TSecond Second;
  };
  const TCase cases[] = {
      {"a saved experiment", TWork::SavedExperiment, nullptr, SIGTERM, TSecond::None},
      {"the workbook's save dialog open", TWork::UnsavedWorkbook, nullptr, SIGTERM, TSecond::None},
      {"the close asking about the experiment", TWork::SavedExperiment, "Do you want to save this experiment", SIGTERM,
       TSecond::None},
      {"the close asking about the workbook", TWork::UnsavedWorkbook, "UnsavedWorkbookQuestion", SIGTERM,
       TSecond::None},
      {"two signals at once", TWork::SavedExperiment, nullptr, SIGHUP, TSecond::AtOnce},
      {"a second signal while the close waits for a search", TWork::SavedExperiment, nullptr, SIGTERM,
       TSecond::DuringTheClose},
      {"a second signal as the devices are freed", TWork::UnsavedWorkbook, nullptr, SIGTERM, TSecond::AtTheLastSteps},
  };
  int run = 0;
  // A case that fails ends itself, not the cases after it.
  const auto check = [&](const TCase& c) {
    const std::filesystem::path root = m_Dir.path() / ("run" + std::to_string(++run));
    ASSERT_NO_FATAL_FAILURE(Start(root));
    // Switching the log on writes the library's first lines, which start its writer.
    if (c.Second == TSecond::AtTheLastSteps) {
      ASSERT_NO_FATAL_FAILURE(SwitchTheDebugLogOn());
    }
    ASSERT_EQ(Do("trigger ScanSingle"), "ok");
    std::filesystem::path experiment;
    std::string saved;
    if (c.Work == TWork::SavedExperiment) {
      // Under a name of its own: the working experiment, which every close writes, has the default one.
      ASSERT_EQ(Do("trigger SaveExperimentAction"), "ok");
      ASSERT_TRUE(Until([&] { return Do("modal").find("SaveExperimentFrm") != std::string::npos; }, 10s));
      ASSERT_NO_FATAL_FAILURE(TypeInto(gServer, "SaveExperimentFrm", "NameEdit", "Saved Run", true));
      ASSERT_TRUE(Until([&] { return Do("text NameEdit") == "Saved Run"; }, 10s)) << Do("text NameEdit");
      experiment = std::filesystem::path(Do("text PathEdit")) / "Saved Run.ses.xml";
      ASSERT_EQ(Do("answer Save"), "ok");
      ASSERT_TRUE(Until([&] { return Do("modal") == "none"; }, 10s)) << Do("modal");
      saved = ReadBytes(experiment);
      ASSERT_FALSE(saved.empty()) << "the experiment was not saved at " << experiment;
      // What a save of the experiment would now write into its file as well.
      ASSERT_NO_FATAL_FAILURE(OpenApplication("Chemometry"));
    } else {
      ASSERT_EQ(Do("click StartStopBtn"), "ok");
      ASSERT_TRUE(Until([&] { return Do("spectra Spectrum") != "0" && Do("measuring") == "no"; }, 30s))
          << "no single measurement reached the spectrum window";
      ASSERT_EQ(Do("trigger SaveToNewExcel"), "ok");
      ASSERT_TRUE(Until([&] { return Do("modal").find("Save workbook as") != std::string::npos; }, 10s)) << Do("modal");
      if (c.UsersClose != nullptr) {
        ASSERT_EQ(Do("answer Cancel"), "ok");
        ASSERT_TRUE(Until([&] { return Do("modal") == "none"; }, 10s)) << Do("modal");
      }
    }
    if (c.UsersClose != nullptr) {
      ASSERT_NO_FATAL_FAILURE(EndBy(true));
      ASSERT_TRUE(Until([&] { return Do("modal").find(c.UsersClose) != std::string::npos; }, 10s)) << Do("modal");
    }
    // The network search of Spectrometer Selection, held (its thread stopped) for as long as the test
    // needs: a dialog that cannot be closed while it searches, which the close waits for.
    std::unique_ptr<TThreadHold> search;
    if (c.Second == TSecond::DuringTheClose) {
      ASSERT_NO_FATAL_FAILURE(SwitchTheDebugLogOn());
      ASSERT_EQ(Do("trigger SelectSpectrometersAction"), "ok");
      ASSERT_TRUE(Until([&] { return Do("modal").find("SpectrometerSelectionFrm") != std::string::npos; }, 10s));
      ASSERT_NO_FATAL_FAILURE(ClickOnceEnabled("UpdateEthBtn"));
      ASSERT_TRUE(Until(
          [&] {
            search = std::make_unique<TThreadHold>(m_Program->Pid(), "device search");
            return search->Held();
          },
          10s))
          << "the search could not be held";
      // Which the first signal's close closes at once, as it begins.
      ASSERT_EQ(Do("trigger AboutAction"), "ok");
      ASSERT_TRUE(Until([&] { return Do("shown AboutBox") == "yes"; }, 10s)) << Do("modal");
    }
    // The writer of the spectrometer library's log, held (its thread stopped): the end waits for it as it
    // ends the library, after the devices are freed, so the program is still there for the second signal.
    std::unique_ptr<TThreadHold> libraryLog;
    if (c.Second == TSecond::AtTheLastSteps) {
      ASSERT_TRUE(Until(
          [&] {
            libraryLog = std::make_unique<TThreadHold>(m_Program->Pid(), "quorix log");
            return libraryLog->Held();
          },
          10s))
          << "the library's log writer could not be held";
    }
    ASSERT_EQ(Do("ping"), "pong");
    ASSERT_EQ(::kill(m_Program->Pid(), c.Signal), 0);
    if (c.Second == TSecond::AtOnce) {
      ASSERT_EQ(::kill(m_Program->Pid(), c.Signal), 0);
    }
    if (c.Second == TSecond::DuringTheClose) {
      ASSERT_TRUE(Until([&] { return Do("shown AboutBox") == "no"; }, 10s)) << "the close did not begin";
      ASSERT_EQ(::kill(m_Program->Pid(), c.Signal), 0);
      // Handled on its own while the search is still held: the close goes on.
      const std::filesystem::path log = SettingsFolder(root) / "Lumetra8.log";
      EXPECT_TRUE(Until(
          [&] { return ReadBytes(log).find("END SIGNAL RECEIVED: THE CLOSE GOES ON") != std::string::npos; }, 10s))
          << ReadBytes(log);
      EXPECT_EQ(Do("shown SpectrometerSelectionFrm"), "yes") << "the close did not wait";
      search->Release();
    }
    if (c.Second == TSecond::AtTheLastSteps) {
      // The devices are freed and the library is ending: its log writer holds it there.
      ASSERT_TRUE(Until([&] { return Logged(root, "OSP_Done"); }, 30s))
          << "the end did not reach the library" << Output();
      ASSERT_TRUE(m_Program->Running()) << "the program ended with the library's log writer held: "
                                        << m_Program->HowItEnded() << Output();
      ASSERT_EQ(::kill(m_Program->Pid(), c.Signal), 0);
      libraryLog->Release();
    }
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(root));
    const std::filesystem::path settings = SettingsFolder(root);
    EXPECT_NE(ReadBytes(settings / "appsettings.xml").find("<MeasureMode>1</MeasureMode>"), std::string::npos)
        << "the close did not save the settings" << Output();
    if (c.Work == TWork::SavedExperiment) {
      EXPECT_EQ(ReadBytes(experiment), saved) << "the saved experiment's file was changed" << Output();
      ExpectTheCloseSavedTheWindow(root, "Chemometry");
    } else {
      std::vector<std::filesystem::path> workbooks;
      for (const auto& entry : std::filesystem::directory_iterator(settings))
        if (entry.path().extension() == ".xlsx" && entry.file_size() > 0) workbooks.push_back(entry.path());
      EXPECT_EQ(workbooks.size(), 1u) << "the workbook was not kept in the data folder" << Output();
    }
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    check(c);
  }
}

}  // namespace
}  // namespace lumetra8::test
