// The real lumetra8 program on an X server of the test's own with a window manager, ended by the
// signals the desktop and the system end programs with. Each run, on a fresh profile, opens an
// application window and is ended by one signal, once with a dialog open: the end is a normal one (exit
// code 0) and the close wrote what the user's close writes: the working experiment with the settings of
// the open application's window. With a refusal's note and error window open, the window's close button
// and a signal each end the program as well.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "instancelock/InstanceLock.h"
#include "lumetra8/SharedSource/XvfbSupport.h"
#include "lumetra8/main/ProgramTestSupport.h"
#include "support/EmulatorProcess.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// Started before main, so the program inherits DISPLAY and QT_QPA_PLATFORM=xcb.
const TXvfbServer gServer(TWindowManager::Openbox);

class EndSignalTest : public ProgramOnDisplayTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gServer.Display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(gServer.WindowManagerReady()) << "openbox did not take the display " << gServer.Display();
    ProgramOnDisplayTest::SetUp();
  }
  int Forms(const std::string& application) { return std::atoi(Do("forms " + application).c_str()); }
  // A button of a dialog, once its search has let it go.
  void ClickOnceEnabled(const std::string& button) {
    using namespace std::chrono_literals;
    std::string answer;
    ASSERT_TRUE(Until([&] { return (answer = Do("click " + button)).rfind("error: disabled", 0) != 0; }, 30s))
        << button << " stayed disabled";
    ASSERT_EQ(answer, "ok") << button;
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

    ASSERT_EQ(Do("click StartStopBtn"), "ok");
    ASSERT_TRUE(Until([&] { return Do("shown Errorform") == "yes" && Do("shown TimedMessage") == "yes"; }, 30s))
        << "the error window: " << Do("shown Errorform") << ", the note: " << Do("shown TimedMessage");
    if (end.CloseButton) {
      const std::string id = Do("winid OSPMain");
      ASSERT_EQ(id.rfind("0x", 0), 0u) << id;
      ASSERT_TRUE(gServer.CloseWindow(std::stoul(id, nullptr, 16))) << "wmctrl could not ask to close " << id;
    } else {
      ASSERT_EQ(Do("ping"), "pong");
      ASSERT_EQ(::kill(m_Program->Pid(), SIGTERM), 0);
    }
    const std::optional<int> exitCode = m_Program->WaitForEnd(Scaled(30s));
    ASSERT_TRUE(exitCode.has_value()) << "the program did not end";
    EXPECT_EQ(*exitCode, 0) << m_Program->HowItEnded();
    EXPECT_TRUE(std::filesystem::exists(root / "profile" / "Quelmar" / "Lumetra8" / "appsettings.xml"));
    const EnvGuard runtime("XDG_RUNTIME_DIR", (root / "runtime").string());
    platform::TInstanceLock lock;
    EXPECT_EQ(lock.Acquire("Lumetra8Semaphore"), platform::TInstanceLockResult::Acquired) << lock.Error();
  }
}

TEST_F(EndSignalTest, EachEndSignalClosesTheProgramAsTheUserDoes) {
  struct TStep {
    int Signal;
    const char* Application;
    const char* Button;
    bool Dialog;  // the about box is open when the signal comes
  };
  const TStep steps[] = {{SIGTERM, "Irradiance", "PlugInIrradiance", true},
                         {SIGHUP, "Color", "PlugInColor", false},
                         {SIGINT, "Chemometry", "PlugInChemometry", false}};
  for (const TStep& step : steps) {
    SCOPED_TRACE(strsignal(step.Signal));
    const std::filesystem::path root = m_Dir.path() / step.Application;
    Start(root);
    ASSERT_EQ(Do(std::string("click ") + step.Button), "ok");
    ASSERT_TRUE(Until([&] { return Forms(step.Application) >= 1; }, 10s)) << step.Application << " opened no window";
    if (step.Dialog) {
      ASSERT_EQ(Do("trigger AboutAction"), "ok");
      ASSERT_TRUE(Until([&] { return Do("modal") != "none"; }, 10s)) << "no about box";
    }
    ASSERT_EQ(Do("ping"), "pong");
    ASSERT_EQ(::kill(m_Program->Pid(), step.Signal), 0);
    const std::optional<int> exitCode = m_Program->WaitForEnd(Scaled(30s));
    ASSERT_TRUE(exitCode.has_value()) << "the program did not end";
    EXPECT_EQ(*exitCode, 0);
    const std::filesystem::path settings = root / "profile" / "Quelmar" / "Lumetra8";
    EXPECT_TRUE(std::filesystem::exists(settings / "appsettings.xml"));
    const std::string working = ReadBytes(settings / "New Experiment.ses.xml");
    EXPECT_NE(working.find(std::string("<") + step.Application + "_default>"), std::string::npos)
        << "the window's settings were not saved";
  }
}

}  // namespace
}  // namespace lumetra8::test
