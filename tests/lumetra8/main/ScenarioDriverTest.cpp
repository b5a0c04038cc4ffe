// The scenario driver against the real lumetra8 program: commands that run out of time while the program
// cannot answer (stopped, as a machine too busy for it holds it) get their answers late, and each command
// after them gets its own answer, not one of those.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>

#include "lumetra8/SharedSource/XvfbSupport.h"
#include "lumetra8/main/ProgramTestSupport.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// Started before main, so the program inherits DISPLAY and QT_QPA_PLATFORM=xcb.
const TXvfbServer gDriverServer;

class ScenarioDriverTest : public ProgramOnDisplayTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gDriverServer.Display().empty()) << "Xvfb did not start";
    ProgramOnDisplayTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(Start(m_Dir.path()));
  }
  void TearDown() override {
    // A failure between the stop and the continue leaves the program stopped; it is killed all the same.
    if (m_Program && m_Program->Pid() > 0) ::kill(m_Program->Pid(), SIGCONT);
    ProgramOnDisplayTest::TearDown();
  }
};

TEST_F(ScenarioDriverTest, AnAnswerThatComesAfterItsCommandGaveUpIsNotTakenForALaterOne) {
  ASSERT_EQ(Do("measuring"), "no");
  // Each command is read and answered once the program goes on, after its limit.
  ASSERT_EQ(::kill(m_Program->Pid(), SIGSTOP), 0);
  EXPECT_EQ(m_Program->Command("modal", 300ms), std::nullopt);
  EXPECT_EQ(m_Program->Command("shown frmMDIChild", 300ms), std::nullopt);
  ASSERT_EQ(::kill(m_Program->Pid(), SIGCONT), 0);
  // The late answers ("none", "yes") come first and are passed over.
  EXPECT_EQ(Do("measuring"), "no");
  EXPECT_EQ(Do("ping"), "pong");
  EXPECT_EQ(Do("modal"), "none");
  // A command given no time at all: its answer comes after it gave up, while the next one waits.
  EXPECT_EQ(m_Program->Command("shown frmMDIChild", 0ms), std::nullopt);
  EXPECT_EQ(Do("measuring"), "no");
}

}  // namespace
}  // namespace lumetra8::test
