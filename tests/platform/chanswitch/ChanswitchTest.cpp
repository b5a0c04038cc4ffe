// The RS-232 driver stand-in: how it finds the user's library, what it refuses, and that the user's
// MPX_ names and the motor library's answer for themselves in one process.

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ScriptedChanswitch.h"
#include "chanswitch/chanswitch.h"
#include "fibrotor.h"
#include "support/EnvironmentGuard.h"

namespace {

// The driver variable set (or unset, for null) for the length of a test.
class EnvVar : public support::EnvironmentGuard {
 public:
  explicit EnvVar(const char* value) : EnvironmentGuard(CHANSWITCH_ENVIRONMENT_VARIABLE) {
    if (value)
      Set(value);
    else
      Unset();
  }
};

struct RefusalCase {
  const char* name;
  const char* variable;  // nullptr: unset
  const char* reasonPart;
};

class ChanswitchRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ChanswitchRefusal, NoLibraryAndTheReason) {
  const auto& c = GetParam();
  EnvVar env(c.variable);
  ChanswitchCalls calls;
  calls.MPX_Init = reinterpret_cast<int (*)(int32_t, int32_t, int32_t)>(&MPX_Init);
  char reason[256] = "untouched";
  EXPECT_EQ(chanswitch_Open(&calls, reason, sizeof reason), nullptr);
  EXPECT_NE(std::string(reason).find(c.reasonPart), std::string::npos) << reason;
  EXPECT_EQ(calls.MPX_Init, nullptr) << "a refused library leaves no call behind";
  EXPECT_EQ(calls.MPX_Close, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChanswitchRefusal,
                         ::testing::Values(RefusalCase{"Unset", nullptr, "LUMETRA_CHANSWITCH is not set"},
                                           RefusalCase{"Empty", "", "LUMETRA_CHANSWITCH is not set"},
                                           RefusalCase{"MissingFile", "/nonexistent/libnothing.so",
                                                       "cannot load /nonexistent/libnothing.so"},
                                           RefusalCase{"LacksClose", INCOMPLETE_CHANSWITCH, "lacks MPX_Close"},
                                           // Every name is looked up in the library itself, not in the process: the
                                           // motor library linked into this test defines all four.
                                           RefusalCase{"LacksAll", WINMSG_LIBRARY,
                                                       "lacks MPX_Init, MPX_GotoReference, MPX_Goto, MPX_Close"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Chanswitch, ShortReasonBufferIsCutAndTerminated) {
  EnvVar env(nullptr);
  ChanswitchCalls calls;
  char reason[8];
  std::memset(reason, 'x', sizeof reason);
  EXPECT_EQ(chanswitch_Open(&calls, reason, sizeof reason), nullptr);
  EXPECT_EQ(std::string(reason), "LUMETRA");
}

TEST(Chanswitch, UserLibraryAndMotorLibraryAnswerForThemselves) {
  EnvVar env(SCRIPTED_CHANSWITCH);
  ChanswitchCalls calls{};
  char reason[256] = "";
  void* library = chanswitch_Open(&calls, reason, sizeof reason);
  ASSERT_NE(library, nullptr) << reason;

  // The same path opened again is the same library: the script controls what the stand-in calls.
  void* control = ::dlopen(SCRIPTED_CHANSWITCH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(control, nullptr);
  auto configure = reinterpret_cast<ChanswitchScriptConfigureFn>(::dlsym(control, kChanswitchScriptConfigure));
  auto callsOf = reinterpret_cast<ChanswitchScriptCallsFn>(::dlsym(control, kChanswitchScriptCalls));
  ASSERT_NE(configure, nullptr);
  ASSERT_NE(callsOf, nullptr);
  configure("init=-7,reference=-3,goto=0");

  EXPECT_NE(reinterpret_cast<void*>(calls.MPX_Init), reinterpret_cast<void*>(&MPX_Init));
  EXPECT_EQ(calls.MPX_Init(0, 3, 1), -7);
  EXPECT_EQ(calls.MPX_GotoReference(), -3);
  EXPECT_EQ(calls.MPX_Goto(4, 5500, 45, 500), 0) << "the user library's MPX_Goto reached a foreign MPX_Status";
  EXPECT_EQ(calls.MPX_Close(), 0);

  // The motor library has no board in this process: its own answers.
  EXPECT_EQ(MPX_Init(0, 1, 1), -1);
  EXPECT_EQ(MPX_MotorStatus(), MPX_STATUS_NO_BOARD);
  EXPECT_EQ(MPX_Close(), 0);

  char record[512];
  callsOf(record, sizeof record);
  EXPECT_EQ(std::string(record), "Init(0,3,1);GotoReference;Goto(4);Status;Close");

  ::dlclose(control);
  chanswitch_Release(library);
}

TEST(Chanswitch, ReleaseOfNothingIsHarmless) { chanswitch_Release(nullptr); }

// The scripted driver is unloaded at its release, as a user's library is: a call through it afterwards
// ends the process, so that no test can pass with such a call (a library kept loaded would answer it).
// In a child process of its own, which that call ends.
TEST(Chanswitch, ACallAfterTheReleaseEndsTheProcess) {
  EnvVar env(SCRIPTED_CHANSWITCH);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ChanswitchCalls calls{};
    char reason[256] = "";
    void* library = chanswitch_Open(&calls, reason, sizeof reason);
    if (library == nullptr || calls.MPX_GotoReference() != 0) ::_exit(2);
    chanswitch_Release(library);
    ::_exit(calls.MPX_GotoReference() == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "the driver did not answer before its release";
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the call after the release was answered";
}

}  // namespace
