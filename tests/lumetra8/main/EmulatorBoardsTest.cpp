// The real lumetra8 program with emulated Ethernet boards (quorix-emu) in the test's network namespace, on an X
// server of the test's own, driven through its scenario socket as a user drives it:
// - a board's link dropped and back, Start raising the error window, then Dark and Single pressed while it is
//   up: the program answers, its boxes close, and the program ends when asked;
// - a board out of the run (deactivated by its panel's button, or its link lost) hands the applications nothing
//   in the rounds of the board that measures on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lumetra8/SharedSource/XvfbSupport.h"
#include "lumetra8/main/ProgramTestSupport.h"
#include "support/EmulatorProcess.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// Started before main, so the program inherits DISPLAY and QT_QPA_PLATFORM=xcb.
const TXvfbServer gServer(TWindowManager::Openbox);

struct TBoard {
  const char* Serial;
  const char* Address;
};

class EmulatorBoardsTest : public ProgramOnDisplayTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gServer.Display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(gServer.WindowManagerReady()) << "openbox did not take the display " << gServer.Display();
    ProgramOnDisplayTest::SetUp();
  }
  // A profile that lists the boards, the debug log on; with `shutter` each board's shutter is shut except while
  // measuring (DeviceList.Xml).
  static void WriteProfile(const std::filesystem::path& root, const std::vector<TBoard>& boards, bool shutter) {
    const std::filesystem::path settings = root / "profile" / "Quelmar" / "Lumetra8";
    std::filesystem::create_directories(settings);
    const std::string head = "<?xml version=\"1.0\" encoding=\"Windows-1252\" standalone=\"no\"?>\n";
    std::ofstream app(settings / "appsettings.xml");
    app << head << "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version><Spectrometers><ETH>";
    for (size_t i = 0; i < boards.size(); ++i)
      app << "<Serial0" << i << ">" << boards[i].Serial << "</Serial0" << i << ">";
    app << "</ETH></Spectrometers></OSP_DEFAULT_APPLICATION_SETTINGS>\n";
    std::ofstream(settings / "New Experiment.ses.xml")
        << head << "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version>"
        << "<Options><SaveLogInfo>1</SaveLogInfo></Options></OSP_DEFAULT_APPLICATION_SETTINGS>\n";
    if (!shutter) return;
    std::ofstream list(settings / "DeviceList.Xml");
    list << head << "<DeviceList>";
    for (const TBoard& board : boards)
      list << "<Serial_" << board.Serial
           << "><version>8.1</version><ShutExceptWhenMeasuring>1</ShutExceptWhenMeasuring>"
           << "</Serial_" << board.Serial << ">";
    list << "</DeviceList>\n";
  }
  static std::unique_ptr<quorix::test::EmulatorProcess> Emulator(const TBoard& board) {
    return std::make_unique<quorix::test::EmulatorProcess>(board.Serial, board.Address);
  }
  void WaitForTheBoards(const std::vector<TBoard>& boards) {
    std::string listed;
    ASSERT_TRUE(Until(
        [&] {
          listed = Do("devices");
          for (const TBoard& board : boards)
            if (BySerial(listed).count(board.Serial) == 0) return false;
          return true;
        },
        30s))
        << listed;
  }
  // The scans `serial` has received so far.
  long ScansOf(const std::string& serial) {
    const std::string value = BySerial(Do("devices"))[serial];
    const size_t slash = value.find('/');
    return slash == std::string::npos ? -1 : std::atol(value.c_str() + slash + 1);
  }
  // Waits for `rounds` more scans of `serial`.
  void WaitForRounds(const std::string& serial, long rounds) {
    const long before = ScansOf(serial);
    ASSERT_GE(before, 0) << Do("devices");
    ASSERT_TRUE(Until([&] { return ScansOf(serial) >= before + rounds; }, 30s))
        << serial << " measured no " << rounds << " rounds: " << Do("devices") << ", measuring " << Do("measuring")
        << ", the box open: " << Do("modal");
  }
  void StartRun() {
    ASSERT_EQ(Do("measuring"), "no");
    ASSERT_EQ(Do("click StartStopBtn"), "ok");
    ASSERT_TRUE(Until([&] { return Do("measuring") == "yes"; }, 10s)) << Do("modal");
  }
  void StopRun() {
    ASSERT_EQ(Do("click StartStopBtn"), "ok");
    ASSERT_TRUE(Until([&] { return Do("measuring") == "no"; }, 10s)) << Do("modal");
  }
  // Answers what is open (boxes, the error window) until nothing is.
  void CloseWhatIsOpen() {
    ASSERT_TRUE(Until(
        [&] {
          if (Do("modal") != "none") Do("answer OK");
          if (Do("shown Errorform") == "yes") Do("click Errorform/OKButton");
          return Do("modal") == "none" && Do("shown Errorform") == "no";
        },
        20s))
        << "still open: " << Do("modal") << ", the error window " << Do("shown Errorform");
  }
  // Closes the main window as the user does, answering what the close asks: the program ends by itself.
  void EndTheProgram() {
    ASSERT_EQ(Do("close OSPMain"), "ok");
    std::optional<int> exit;
    ASSERT_TRUE(Until(
        [&] {
          if (!m_Program->Running()) return true;
          if (m_Program->Connected() && Do("modal") != "none") Do("answer No");
          return false;
        },
        60s))
        << "the program did not end";
    EXPECT_EQ(m_Program->HowItEnded(), "exit code 0");
  }
};

// Two shuttered boards. The first one's link drops and comes back: the next Start meets the broken connection at
// its shutter and raises the (non-modal) error window, which the user has in front. Dark then opens "You are
// currently not measuring"; the second board's link drops and comes back, and Single, pressed while that box is up,
// meets it at its shutter: a second error while the box runs. The box belongs to the main window, the error window
// is never handed to a window of its own, and it comes once the manager's work that met the error has ended: the
// program answers throughout, both close, and the program ends when asked.
TEST_F(EmulatorBoardsTest, DarkAndSingleWhileTheErrorWindowOfALinkDroppedAndBackIsUp) {
  const std::vector<TBoard> boards = {{"ERRB00001", "127.0.0.2"}, {"ERRB00002", "127.0.0.3"}};
  std::vector<std::unique_ptr<quorix::test::EmulatorProcess>> emulators;
  for (const TBoard& board : boards) {
    emulators.push_back(Emulator(board));
    ASSERT_TRUE(emulators.back()->Ready()) << board.Serial;
  }
  const std::filesystem::path root = m_Dir.path() / "errorbox";
  WriteProfile(root, boards, true);
  ASSERT_NO_FATAL_FAILURE(StartWithSpectrometers(root));
  ASSERT_NO_FATAL_FAILURE(WaitForTheBoards(boards));

  // Pulled from the network and plugged in again on the same address.
  const auto dropAndBack = [&](size_t i) {
    emulators[i]->Kill();
    emulators[i] = Emulator(boards[i]);
    ASSERT_TRUE(emulators[i]->Ready()) << boards[i].Serial;
  };
  ASSERT_NO_FATAL_FAILURE(dropAndBack(0));

  ASSERT_EQ(Do("click StartStopBtn"), "ok");
  ASSERT_TRUE(Until([&] { return Do("shown Errorform") == "yes"; }, 30s))
      << "no error window: measuring " << Do("measuring") << ", the box open: " << Do("modal");
  ASSERT_TRUE(Until([&] { return Do("measuring") == "no"; }, 10s));
  // The user has the error window in front, as it comes.
  std::string id;
  ASSERT_TRUE(Until([&] { return (id = Do("winid Errorform")).rfind("0x", 0) == 0; }, 10s)) << id;
  ASSERT_NO_FATAL_FAILURE(Activate(gServer, id));

  ASSERT_EQ(Do("click DarkBtn"), "ok");
  ASSERT_TRUE(Until([&] { return Do("modal").find("You are currently not measuring") != std::string::npos; }, 10s))
      << Do("modal");
  // The other board's link drops and comes back meanwhile: Single meets it at its shutter.
  ASSERT_NO_FATAL_FAILURE(dropAndBack(1));
  ASSERT_EQ(Do("click SingleBtn"), "ok");
  // The Single's work meets the board and ends; the program answers all along.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Do("ping"), "pong") << "the program stopped answering";
  ASSERT_TRUE(Until([&] { return Do("measuring") == "no"; }, 20s));
  ASSERT_NO_FATAL_FAILURE(CloseWhatIsOpen());
  ASSERT_EQ(Do("ping"), "pong");
  ASSERT_NO_FATAL_FAILURE(EndTheProgram());
}

// Two boards measure; one then leaves the run, deactivated by its panel's button or by its link lost. In every
// round of the board that measures on, the applications are handed nothing of the one out of the run: its
// spectrum in the Spectrum application's own device store stays the one it was.
TEST_F(EmulatorBoardsTest, ABoardOutOfTheRunHandsTheApplicationsNothing) {
  const TBoard on{"RUNS00001", "127.0.0.2"};
  const TBoard out{"RUNS00002", "127.0.0.3"};
  constexpr long kRounds = 15;
  for (const bool linkLost : {false, true}) {
    SCOPED_TRACE(linkLost ? "its link lost" : "deactivated by its panel's button");
    std::unique_ptr<quorix::test::EmulatorProcess> measuring = Emulator(on);
    std::unique_ptr<quorix::test::EmulatorProcess> leaving = Emulator(out);
    ASSERT_TRUE(measuring->Ready() && leaving->Ready());
    const std::filesystem::path root = m_Dir.path() / (linkLost ? "lost" : "button");
    WriteProfile(root, {on, out}, false);
    ASSERT_NO_FATAL_FAILURE(StartWithSpectrometers(root));
    ASSERT_NO_FATAL_FAILURE(WaitForTheBoards({on, out}));

    // Both measure, each handed to the applications.
    ASSERT_NO_FATAL_FAILURE(StartRun());
    ASSERT_NO_FATAL_FAILURE(WaitForRounds(out.Serial, 3));
    if (linkLost) {
      leaving->Kill();
      ASSERT_TRUE(Until([&] { return Do("measuring") == "no"; }, 60s)) << "the loss did not end the run";
    } else {
      ASSERT_NO_FATAL_FAILURE(StopRun());
      ASSERT_EQ(Do(std::string("click dev") + out.Serial + "/ActivateBtn"), "ok");
    }
    ASSERT_NO_FATAL_FAILURE(CloseWhatIsOpen());
    const std::string before = BySerial(Do("stamps Spectrum"))[out.Serial];
    ASSERT_FALSE(before.empty()) << Do("stamps Spectrum");

    ASSERT_NO_FATAL_FAILURE(StartRun());
    ASSERT_NO_FATAL_FAILURE(WaitForRounds(on.Serial, kRounds));
    EXPECT_EQ(BySerial(Do("stamps Spectrum"))[out.Serial], before)
        << "the board out of the run was handed on again: " << Do("stamps Spectrum") << ", " << Do("devices");
    ASSERT_NO_FATAL_FAILURE(StopRun());
    ASSERT_NO_FATAL_FAILURE(CloseWhatIsOpen());
    ASSERT_NO_FATAL_FAILURE(EndTheProgram());
    m_Program.reset();
  }
}

}  // namespace
}  // namespace lumetra8::test
