// Under ThreadSanitizer: the suppressions every test runs with (tests/tsan.supp) keep to what the libraries
// not built for it do. A race and a use after free of ours that reach libxcb (which copies a request's data
// out of our buffer) are still reported, and a hand-over that is ordered is not: a probe program of two
// threads of ours, run on an X server of the test's own with the suppressions this test got.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "XvfbSupport.h"

namespace lumetra8::test {
namespace {

// Started before main, so the probe inherits DISPLAY.
const TXvfbServer g_Server;

struct TProbeRun {
  int ExitCode = -1;  // -1 when it did not exit by itself
  std::string Output;
};

TProbeRun RunProbe(const std::string& mode) {
  TProbeRun run;
  const std::string command = std::string("'") + XCB_PROBE + "' " + mode + " 2>&1";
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
  const char* Report;  // the kind of report ThreadSanitizer gives; nullptr for none
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

class TsanSuppressionsTest : public ::testing::TestWithParam<TCase> {};

TEST_P(TsanSuppressionsTest, WhatWeDoThroughLibxcbIsReported) {
  const TCase& c = GetParam();
  ASSERT_FALSE(g_Server.Display().empty()) << "no X server";
  // The probe runs with the suppressions of every test, which this test got as they are.
  const char* options = std::getenv("TSAN_OPTIONS");
  ASSERT_NE(options, nullptr);
  ASSERT_NE(std::string(options).find("suppressions=" TSAN_SUPPRESSIONS), std::string::npos) << options;

  const TProbeRun run = RunProbe(c.Mode);
  if (c.Report == nullptr) {
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output.find("WARNING: ThreadSanitizer"), std::string::npos) << run.Output;
    return;
  }
  // ThreadSanitizer's exit code after a report.
  EXPECT_EQ(run.ExitCode, 66) << run.Output;
  EXPECT_NE(run.Output.find(std::string("WARNING: ThreadSanitizer: ") + c.Report), std::string::npos) << run.Output;
  // The access it reports is libxcb's, on behalf of the probe.
  EXPECT_NE(run.Output.find("libxcb.so.1"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("TsanXcbProbe.cpp"), std::string::npos) << run.Output;
}

INSTANTIATE_TEST_SUITE_P(Table, TsanSuppressionsTest,
                         ::testing::Values(TCase{"AnOrderedHandOver", "ordered", nullptr},
                                           TCase{"ARaceOfOurs", "race", "data race"},
                                           TCase{"AUseAfterFreeOfOurs", "use-after-free", "heap-use-after-free"}),
                         [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace lumetra8::test
