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

#include "lumetra8/SharedSource/XvfbSupport.h"
#include "lumetra8/main/ProgramTestSupport.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// Started before main, so the program inherits DISPLAY and QT_QPA_PLATFORM=xcb.
const TXvfbServer gServer;

class EndSignalTest : public ProgramOnDisplayTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gServer.Display().empty()) << "Xvfb did not start";
    ProgramOnDisplayTest::SetUp();
  }
  int Forms(const std::string& application) { return std::atoi(Do("forms " + application).c_str()); }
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
