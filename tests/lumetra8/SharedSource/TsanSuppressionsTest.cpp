// Under ThreadSanitizer: the suppressions the tests run with keep to what the libraries not built for it
// do. With those of the tests on an X server of their own (tests/tsan.supp with tests/tsan-xvfb.supp), a
// race and a use after free of ours that reach libxcb (which copies a request's data out of our buffer)
// are still reported, and a hand-over that is ordered is not: a probe program of two threads of ours, run
// on an X server of the test's own with the suppressions this test got. With those of every other test
// (tests/tsan.supp), our own notify_one on a freed condition variable is reported: the entry for
// libxcb's signal, which hides it, is given to the tests on Xvfb only.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "XvfbSupport.h"

namespace lumetra8::test {
namespace {

// Started before main, so the probe inherits DISPLAY.
const TXvfbServer g_Server;

struct TProbeRun {
  int ExitCode = -1;  // -1 when it did not exit by itself
  std::string Output;
};

// `options`: the probe's TSAN_OPTIONS, or empty for this test's own.
TProbeRun RunProbe(const std::string& mode, const std::string& options) {
  TProbeRun run;
  const std::string setting = options.empty() ? std::string() : "TSAN_OPTIONS='" + options + "' ";
  const std::string command = setting + "'" + XCB_PROBE + "' " + mode + " 2>&1";
  std::FILE* output = ::popen(command.c_str(), "r");
  if (output == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, output)) > 0;) run.Output.append(buffer, n);
  const int status = ::pclose(output);
  if (status != -1 && WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  return run;
}

struct TCase {
  const char* Name;
  const char* Mode;
  const char* Report;              // the kind of report ThreadSanitizer gives; nullptr for none
  bool Elsewhere;                  // run with the suppressions of the tests not on Xvfb
  std::vector<std::string> Shown;  // what the report names
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

class TsanSuppressionsTest : public ::testing::TestWithParam<TCase> {};

TEST_P(TsanSuppressionsTest, WhatWeDoOurselvesIsReported) {
  const TCase& c = GetParam();
  ASSERT_FALSE(g_Server.Display().empty()) << "no X server";
  // The probe runs with the suppressions of the tests on Xvfb, which this test got as they are, or with
  // those of every other test in their place.
  const char* got = std::getenv("TSAN_OPTIONS");
  ASSERT_NE(got, nullptr);
  const std::string ours = got, xvfbFile = "suppressions=" TSAN_SUPPRESSIONS;
  const std::size_t at = ours.find(xvfbFile);
  ASSERT_NE(at, std::string::npos) << ours;
  std::string options;
  if (c.Elsewhere)
    options = std::string(ours).replace(at, xvfbFile.size(), "suppressions=" TSAN_SUPPRESSIONS_ELSEWHERE);

  const TProbeRun run = RunProbe(c.Mode, options);
  if (c.Report == nullptr) {
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output.find("WARNING: ThreadSanitizer"), std::string::npos) << run.Output;
    return;
  }
  // ThreadSanitizer's exit code after a report.
  EXPECT_EQ(run.ExitCode, 66) << run.Output;
  EXPECT_NE(run.Output.find(std::string("WARNING: ThreadSanitizer: ") + c.Report), std::string::npos) << run.Output;
  for (const std::string& shown : c.Shown) EXPECT_NE(run.Output.find(shown), std::string::npos) << shown << run.Output;
}

// The reports of the first three name libxcb's access on behalf of the probe; the last names the signal.
INSTANTIATE_TEST_SUITE_P(
    Table, TsanSuppressionsTest,
    ::testing::Values(
        TCase{"AnOrderedHandOver", "ordered", nullptr, false, {}},
        TCase{"ARaceOfOurs", "race", "data race", false, {"libxcb.so.1", "TsanXcbProbe.cpp"}},
        TCase{
            "AUseAfterFreeOfOurs", "use-after-free", "heap-use-after-free", false, {"libxcb.so.1", "TsanXcbProbe.cpp"}},
        TCase{"OurNotifyOneOnAFreedConditionVariableElsewhere",
              "notify-freed",
              "heap-use-after-free",
              true,
              {"pthread_cond_signal", "NotifyOne", "TsanXcbProbe.cpp"}}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace lumetra8::test
