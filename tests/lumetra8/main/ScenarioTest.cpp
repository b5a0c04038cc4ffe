// The real lumetra8 program walked through as a user walks it, on an X server of the test's own with a
// window manager (openbox) and a fresh profile, in demo mode: answer the demo-mode message, Start, Dark,
// Reference, every measure mode of the spectrum window after every other one, every application from
// the Applications tool bar and the Tools menu (each shown spectra, then closed), and Exit. A window of
// its own (Peak Tracing, and one application floated out of the pager by View > Tile in Grid) is
// activated and closed through the window manager, as a user clicks it and its frame's close button.
// A watchdog pings the GUI thread after every step: no answer within 5 s (longer under the sanitizers)
// fails the test and names the step. The 3D view's opening is the one step with a limit of its own: its
// surface's shaders are compiled on the GUI thread, by Mesa's software renderer where the machine has
// no other OpenGL, which takes seconds on a loaded machine; its time is printed. A second walk selects
// two Ethernet boards (emulators in the test's network namespace), measures, loses one and takes it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lumetra8/SharedSource/TempDir.h"
#include "lumetra8/SharedSource/XvfbSupport.h"
#include "lumetra8/main/ScenarioDriver.h"
#include "support/EmulatorProcess.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// Started before main, so the program inherits DISPLAY and QT_QPA_PLATFORM=xcb.
const TXvfbServer gServer(TWindowManager::Openbox);

// The application floated out of the pager (View > Tile in Grid) and closed through the window manager.
constexpr const char* kFloatedApplication = "Color";
// The 3D view, whose opening compiles the surface's shaders on the GUI thread.
constexpr const char* kSurfaceApplication = "Spectrum3D";
constexpr auto kSurfaceLimit = 60s;

struct TMode {
  const char* Button;
  const char* Name;
};
constexpr TMode kModes[] = {{"ScopeModeBtn", "Scope"},
                            {"ScopeDarkModeBtn", "Scope minus Dark"},
                            {"AbsorbanceModeBtn", "Absorbance"},
                            {"TransmittanceModeBtn", "Transmittance"},
                            {"IrradianceModeBtn", "Absolute Irradiance"},
                            {"ReflectanceModeBtn", "Reflectance"},
                            {"RelIrradModeBtn", "Relative Irradiance"}};

class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gServer.Display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(gServer.WindowManagerReady()) << "openbox did not take the display " << gServer.Display();
    const char* exe = std::getenv("LUMETRA8_EXE");
    ASSERT_NE(exe, nullptr) << "LUMETRA8_EXE names the program";
    m_Hang = std::chrono::milliseconds(static_cast<long>(5000 * ScenarioSlowdown()));
    m_Program = std::make_unique<TScenarioProgram>(exe, m_Dir.path());
    std::string error;
    ASSERT_TRUE(m_Program->Start(60s * static_cast<long>(ScenarioSlowdown()), error)) << error;
  }
  void TearDown() override {
    if (HasFailure() && m_Program) {
      const std::string log = m_Program->Log();
      std::cerr << "--- the program's output (last 4000 characters) ---\n"
                << log.substr(log.size() > 4000 ? log.size() - 4000 : 0) << "\n";
    }
    m_Program.reset();
  }

  // The answer to the command at this step; no answer within the hang limit ends the test.
  std::string Do(const std::string& step, const std::string& command) {
    const auto sent = std::chrono::steady_clock::now();
    const auto answer = m_Program->Command(command, m_Hang);
    if (!answer) throw std::runtime_error(NoAnswer(step, command));
    m_LongestAnswer = std::max(m_LongestAnswer, std::chrono::steady_clock::now() - sent);
    return *answer;
  }
  std::string NoAnswer(const std::string& step, const std::string& command) {
    std::ostringstream why;
    if (!m_Program->Connected()) {
      // The program closed its end of the socket: it is going; say how it ended.
      const auto end = m_Program->WaitForEnd(m_Hang);
      why << "the program ended at step \"" << step << "\" (command \"" << command
          << "\"): " << (end ? m_Program->HowItEnded() : "it closed the connection and did not end");
    } else {
      why << "the GUI thread did not answer within " << m_Hang.count() / 1000.0 << " s at step \"" << step
          << "\" (command \"" << command << "\")";
      if (!m_Program->Running()) why << "; the program ended: " << m_Program->HowItEnded();
    }
    return why.str();
  }
  // An action that must be taken ("ok"), followed by the watchdog's ping.
  void Act(const std::string& step, const std::string& command) {
    const std::string answer = Do(step, command);
    if (answer != "ok") throw std::runtime_error("step \"" + step + "\": " + command + " -> " + answer);
    Do(step, "ping");
  }
  // Pings until `done` holds; false when it did not within `wait` (every ping answered in time).
  bool WaitUntil(const std::string& step, const std::function<bool()>& done, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait * static_cast<long>(ScenarioSlowdown());
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      Do(step, "ping");
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  long Number(const std::string& step, const std::string& command) {
    const std::string answer = Do(step, command);
    try {
      return std::stol(answer);
    } catch (const std::exception&) {
      throw std::runtime_error("step \"" + step + "\": " + command + " -> " + answer);
    }
  }
  // Waits until the application's windows were handed `more` further spectra.
  void SeeSpectra(const std::string& step, const std::string& application, long more) {
    const long before = Number(step, "spectra " + application);
    long now = before;
    if (!WaitUntil(
            step, [&] { return (now = Number(step, "spectra " + application)) >= before + more; }, 20s))
      throw std::runtime_error("step \"" + step + "\": " + application + " was shown " + std::to_string(now - before) +
                               " spectra in 20 s");
  }
  // Waits until the spectrum charts have drawn `more` further frames: what a mode change sets on the
  // axes has been laid out.
  void SeeFrames(const std::string& step, long more) {
    const long before = Number(step, "frames");
    long now = before;
    if (!WaitUntil(
            step, [&] { return (now = Number(step, "frames")) >= before + more; }, 20s))
      throw std::runtime_error("step \"" + step + "\": the spectrum chart drew " + std::to_string(now - before) +
                               " frames in 20 s");
  }
  // Activates the window with that X id ("0x...") and closes it, both through the window manager, as a
  // user clicks a window and then its frame's close button.
  void CloseThroughWindowManager(const std::string& step, const std::string& id) {
    const unsigned long window = std::stoul(id, nullptr, 16);
    if (!gServer.ActivateWindow(window))
      throw std::runtime_error("step \"" + step + "\": wmctrl could not ask to activate " + id);
    std::string active;
    if (!WaitUntil(
            step, [&] { return (active = Do(step, "active")) == id; }, 10s))
      throw std::runtime_error("step \"" + step + "\": the window manager did not give " + id +
                               " the focus (active: " + active + ")");
    if (!gServer.CloseWindow(window))
      throw std::runtime_error("step \"" + step + "\": wmctrl could not ask to close " + id);
  }
  // Opens a window of the application as the user does and waits until it shows spectra; the number of
  // the application's windows before. The 3D view's opening is timed and printed, under a limit of its
  // own until its surface has drawn.
  long OpenApplication(const TScenarioApplication& application) {
    const std::string name = application.Name;
    const std::string step = "application " + name;
    const long open = Number(step, "forms " + name);
    const bool surface = name == kSurfaceApplication;
    const auto hang = m_Hang;
    const auto started = std::chrono::steady_clock::now();
    if (surface) {
      m_Hang = std::chrono::duration_cast<std::chrono::milliseconds>(kSurfaceLimit * ScenarioSlowdown());
      m_LongestAnswer = {};
    }
    Act(step, application.Command);
    if (!WaitUntil(
            step, [&] { return Number(step, "forms " + name) > open; }, 10s))
      throw std::runtime_error("step \"" + step + "\": no window opened");
    if (surface) {
      if (!WaitUntil(
              step, [&] { return Do(step, "exposed Chart_3D") == "yes"; }, 10s))
        throw std::runtime_error("step \"" + step + "\": the 3D surface drew no frame");
      const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
      std::cout << "[ 3D view  ] opened and drawn in " << seconds(std::chrono::steady_clock::now() - started)
                << " s; the GUI thread's longest pause meanwhile " << seconds(m_LongestAnswer) << " s" << std::endl;
      m_Hang = hang;
    }
    NoQuestion(step);
    SeeSpectra(step, name, 2);
    return open;
  }
  // Closes the window opened after the first `open` ones: a window of its own (Peak Tracing, or the
  // floated application after View > Tile in Grid) through the window manager, a page of the pager as
  // its close button does.
  void CloseApplication(const TScenarioApplication& application, long open) {
    const std::string name = application.Name;
    const std::string step = "application " + name + " closed";
    const std::string window = name + " " + std::to_string(open);
    if (name == kFloatedApplication) {
      Act(step, "trigger TileInGridAction");
      if (!WaitUntil(
              step, [&] { return Do(step, "appwinid " + window).rfind("0x", 0) == 0; }, 10s))
        throw std::runtime_error("step \"" + step + "\": the window did not float out of the pager");
    }
    if (const std::string id = Do(step, "appwinid " + window); id.rfind("0x", 0) == 0) {
      CloseThroughWindowManager(step, id);
    } else {
      Act(step, "closeapp " + window);
    }
    if (!WaitUntil(
            step, [&] { return Number(step, "forms " + name) == open; }, 10s))
      throw std::runtime_error("step \"" + step + "\": the window did not close");
    if (name == kFloatedApplication) {
      // The spectrum window floated with it; it goes back onto its page.
      Act(step, "trigger DockAllAction");
      if (!WaitUntil(
              step, [&] { return Do(step, "appwinid Spectrum 0").rfind("error: docked", 0) == 0; }, 10s))
        throw std::runtime_error("step \"" + step + "\": the spectrum window did not dock again");
    }
    NoQuestion(step);
  }
  // Stop, then Exit: the program ends by itself with exit code 0.
  void StopAndExit() {
    Act("Stop", "click StartStopBtn");
    ASSERT_TRUE(WaitUntil(
        "Stop", [&] { return Do("Stop", "measuring") == "no"; }, 10s));
    ASSERT_EQ(Do("Exit", "trigger ExitAction"), "ok");
    const auto exitCode = m_Program->WaitForEnd(m_Hang * 4);
    ASSERT_TRUE(exitCode.has_value()) << "the program did not end after Exit";
    EXPECT_EQ(*exitCode, 0) << m_Program->HowItEnded();
  }
  // No dialog may be left waiting for the user after a step.
  void NoQuestion(const std::string& step) {
    const std::string modal = Do(step, "modal");
    if (modal != "none") throw std::runtime_error("step \"" + step + "\" left a dialog open: " + modal);
  }

  TempDir m_Dir;
  std::unique_ptr<TScenarioProgram> m_Program;
  std::chrono::milliseconds m_Hang{5000};
  std::chrono::steady_clock::duration m_LongestAnswer{};
};

TEST_F(ScenarioTest, AUserWalksEveryModeAndEveryApplicationWithoutAFreeze) {
  // A fresh profile finds no spectrometer: the program says it goes on in demo mode.
  std::string question;
  ASSERT_TRUE(WaitUntil(
      "the demo-mode message",
      [&] { return (question = Do("the demo-mode message", "modal")).find("demo mode") != std::string::npos; }, 60s))
      << "last dialog: " << question;
  Act("the demo-mode message", "answer OK");
  ASSERT_TRUE(WaitUntil(
      "the spectrum window", [&] { return Do("the spectrum window", "shown frmMDIChild") == "yes"; }, 30s));
  NoQuestion("the start");
  Number("the start", "frames");

  Act("Start", "click StartStopBtn");
  ASSERT_TRUE(WaitUntil(
      "Start", [&] { return Do("Start", "measuring") == "yes"; }, 10s));
  SeeSpectra("Start", "Spectrum", 2);
  Act("Dark", "click DarkBtn");
  SeeSpectra("Dark", "Spectrum", 2);
  NoQuestion("Dark");
  Act("Reference", "click ReferenceBtn");
  SeeSpectra("Reference", "Spectrum", 2);
  NoQuestion("Reference");

  // Each mode after each other one; the chart shows spectra in the new mode before the next change.
  const std::vector<int> walk = EveryOrderedPair(static_cast<int>(std::size(kModes)));
  ASSERT_EQ(walk.size(), std::size(kModes) * (std::size(kModes) - 1) + 1);
  for (size_t i = 1; i < walk.size(); ++i) {
    const TMode& from = kModes[walk[i - 1]];
    const TMode& to = kModes[walk[i]];
    const std::string step = std::string("measure mode ") + from.Name + " -> " + to.Name;
    Act(step, std::string("click ") + to.Button);
    SeeSpectra(step, "Spectrum", 2);
    SeeFrames(step, 2);
    NoQuestion(step);
  }

  for (const TScenarioApplication& application : kScenarioApplications) {
    const long open = OpenApplication(application);
    CloseApplication(application, open);
  }

  StopAndExit();
}

// Two Ethernet boards of different detectors in the test's network namespace, selected as a user
// selects them: each measures into the spectrum window on its own wavelengths; one is pulled from the
// network and comes back on the same address, Update and Apply take it again, and the spectrum window
// that was open before the loss draws it again.
TEST_F(ScenarioTest, TwoBoardsMeasureOnTheirOwnWavelengthsAndALostOneIsDrawnAgain) {
  struct TBoard {
    const char* Serial;
    const char* Address;
    int Pixels;
  };
  const TBoard boards[] = {{"DEMO00001", "127.0.0.2", 2048}, {"DEMO00003", "127.0.0.4", 1024}};
  const auto emulator = [](const TBoard& board) {
    return std::make_unique<quorix::test::EmulatorProcess>(
        board.Serial, board.Address, std::vector<std::string>{"--pixels", std::to_string(board.Pixels)});
  };
  std::vector<std::unique_ptr<quorix::test::EmulatorProcess>> emulators;
  for (const TBoard& board : boards) {
    emulators.push_back(emulator(board));
    ASSERT_TRUE(emulators.back()->Ready()) << board.Serial;
  }
  // A button of the selection dialog, once its search has let it go.
  const auto click = [&](const std::string& step, const std::string& button) {
    std::string answer;
    if (!WaitUntil(
            step, [&] { return (answer = Do(step, "click " + button)).rfind("error: disabled", 0) != 0; }, 30s))
      throw std::runtime_error("step \"" + step + "\": " + button + " stayed disabled");
    if (answer != "ok") throw std::runtime_error("step \"" + step + "\": click " + button + " -> " + answer);
    Do(step, "ping");
  };
  // File > Select Spectrometers > Update > Select All > Apply, answering what the program says.
  const auto select = [&](const std::string& step) {
    Act(step, "trigger SelectSpectrometersAction");
    if (!WaitUntil(
            step, [&] { return Do(step, "modal").find("SpectrometerSelectionFrm") != std::string::npos; }, 10s))
      throw std::runtime_error("step \"" + step + "\": no selection dialog");
    click(step + ": Update", "UpdateEthBtn");
    click(step + ": Select All", "SelectAllEthBtn");
    click(step + ": Apply", "ApplyBtn");
    std::string modal;
    if (!WaitUntil(
            step,
            [&] {
              modal = Do(step, "modal");
              if (modal.find("demo mode will be stopped") != std::string::npos) Act(step, "answer OK");
              return modal == "none";
            },
            60s))
      throw std::runtime_error("step \"" + step + "\": a dialog stayed open: " + modal);
    const std::string listed = Do(step, "devices");
    for (const TBoard& board : boards)
      if (BySerial(listed).count(board.Serial) == 0)
        throw std::runtime_error("step \"" + step + "\": " + board.Serial + " not listed: " + listed);
  };
  // Waits until the first spectrum window has drawn `more` new spectra of each board.
  const auto drawn = [&](const std::string& step, int more) {
    std::map<std::string, int> changes;
    auto last = BySerial(Do(step, "series 0"));
    const bool fed = WaitUntil(
        step,
        [&] {
          const auto now = BySerial(Do(step, "series 0"));
          for (const TBoard& board : boards) {
            const auto it = now.find(board.Serial);
            if (it == now.end() || it->second.substr(it->second.find('/')) != "/1") continue;
            if (it->second != last[board.Serial]) ++changes[board.Serial];
          }
          last = now;
          return std::all_of(std::begin(boards), std::end(boards),
                             [&](const TBoard& board) { return changes[board.Serial] >= more; });
        },
        20s);
    if (!fed) throw std::runtime_error("step \"" + step + "\": the spectrum window's curves: " + Do(step, "series 0"));
  };

  ASSERT_TRUE(WaitUntil(
      "the demo-mode message",
      [&] { return Do("the demo-mode message", "modal").find("demo mode") != std::string::npos; }, 60s));
  Act("the demo-mode message", "answer OK");
  ASSERT_TRUE(WaitUntil(
      "the spectrum window", [&] { return Do("the spectrum window", "shown frmMDIChild") == "yes"; }, 30s));
  select("the selection of both boards");

  // The emulated boards' blocks hold 200 nm + 0.4 nm per pixel.
  const auto ranges = BySerial(Do("the wavelengths", "wavelengths"));
  for (const TBoard& board : boards) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.1f/%.1f", 200.0, 200.0 + 0.4 * (board.Pixels - 1));
    EXPECT_EQ(ranges.count(board.Serial) ? ranges.at(board.Serial) : "none", expected) << board.Serial;
  }
  Act("Start", "click StartStopBtn");
  ASSERT_TRUE(WaitUntil(
      "Start", [&] { return Do("Start", "measuring") == "yes"; }, 10s));
  drawn("Start", 2);

  // Pulled from the network: measuring ends; back on the same address, Update and Apply take it again.
  emulators[1]->Kill();
  ASSERT_TRUE(WaitUntil(
      "the lost board", [&] { return Do("the lost board", "measuring") == "no"; }, 60s));
  emulators[1] = emulator(boards[1]);
  ASSERT_TRUE(emulators[1]->Ready());
  select("the board taken back");
  Act("Start again", "click StartStopBtn");
  ASSERT_TRUE(WaitUntil(
      "Start again", [&] { return Do("Start again", "measuring") == "yes"; }, 10s));
  drawn("Start again", 2);

  StopAndExit();
}

}  // namespace
}  // namespace lumetra8::test
