// The real lumetra8 program on an X server of the test's own, ended by the signals the desktop and the
// system end programs with. Each run, on a fresh profile, opens an application window and is ended by
// one signal, once with a dialog open: the end is a normal one (exit code 0) and the close wrote what
// the user's close writes: the working experiment with the settings of the open application's window.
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

#include "lumetra8/SharedSource/TempDir.h"
#include "lumetra8/SharedSource/XvfbSupport.h"
#include "lumetra8/main/ScenarioDriver.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// Started before main, so the program inherits DISPLAY and QT_QPA_PLATFORM=xcb.
const TXvfbServer gServer;

class EndSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gServer.Display().empty()) << "Xvfb did not start";
    const char* exe = std::getenv("LUMETRA8_EXE");
    ASSERT_NE(exe, nullptr) << "LUMETRA8_EXE names the program";
    m_Exe = exe;
  }
  void TearDown() override {
    if (HasFailure() && m_Program) std::cerr << "--- the program's output ---\n" << m_Program->Log() << "\n";
    m_Program.reset();
  }

  // Starts the program on the profile below `root`, answers the demo-mode message and waits for its window.
  void Start(const std::filesystem::path& root) {
    m_Program = std::make_unique<TScenarioProgram>(m_Exe, root);
    std::string error;
    ASSERT_TRUE(m_Program->Start(Scaled(60s), error)) << error;
    ASSERT_TRUE(Until([&] { return Do("modal").find("demo mode") != std::string::npos; }, 60s));
    ASSERT_EQ(Do("answer OK"), "ok");
    ASSERT_TRUE(Until([&] { return Do("shown frmMDIChild") == "yes" && Do("modal") == "none"; }, 30s));
  }
  // The program's answer, or "no answer" when the GUI thread did not give one in time.
  std::string Do(const std::string& command) { return m_Program->Command(command, Scaled(5s)).value_or("no answer"); }
  int Forms(const std::string& application) { return std::atoi(Do("forms " + application).c_str()); }
  bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + Scaled(limit);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  static std::chrono::milliseconds Scaled(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(static_cast<long>(static_cast<double>(limit.count()) * ScenarioSlowdown()));
  }

  TempDir m_Dir;
  std::string m_Exe;
  std::unique_ptr<TScenarioProgram> m_Program;
};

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
