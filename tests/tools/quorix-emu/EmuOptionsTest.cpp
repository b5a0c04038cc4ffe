// quorix-emu's options: the usage on request, a board's wavelength calibration given on the
// command line (a near-infrared board) and a board that refuses every start.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quorix-emu/EmuOptions.h"

namespace quorix::emu {
namespace {

struct ProgramRun {
  int exitCode = -1;
  std::string output;  // standard output
};

// Runs quorix-emu with the arguments to its end; standard error goes to the test's own.
ProgramRun RunEmulator(const std::string& arguments) {
  ProgramRun run;
  FILE* pipe = ::popen((std::string(QUORIX_EMU_PATH) + " " + arguments).c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

TEST(QuorixEmuProgram, HelpPrintsTheUsageAndEndsWithZero) {
  for (const char* arguments : {"--help", "-h", "--serial DEMO00001 --help"}) {
    SCOPED_TRACE(arguments);
    const ProgramRun run = RunEmulator(arguments);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, EmuUsage());
    EXPECT_NE(run.output.find("--wavelength-start NM"), std::string::npos);
    EXPECT_NE(run.output.find("--refuse-start CODE"), std::string::npos);
  }
  // A mistake still ends with 2 and no usage on standard output.
  const ProgramRun wrong = RunEmulator("--no-such-option 2>/dev/null");
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_EQ(wrong.output, "");
}

std::vector<std::string> Board(std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--serial", "DEMO00001", "--bind", "127.0.0.2"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(QuorixEmuOptions, WavelengthCalibrationReachesTheBoardsConfiguration) {
  struct CalibrationCase {
    std::vector<std::string> args;
    float start, step;
  };
  const CalibrationCase cases[] = {
      {Board(), 200.0f, 0.4f},  // the default board: visible range
      {Board({"--wavelength-start", "900", "--wavelength-step", "0.8"}), 900.0f, 0.8f},  // near infrared
      {Board({"--wavelength-step", "1.25e-1"}), 200.0f, 0.125f},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto options = ParseEmuOptions(c.args, error);
    ASSERT_TRUE(options) << error;
    const boardemu::BoardOptions board = BoardOptionsOf(*options);
    ASSERT_TRUE(board.config);
    // The fit lies unaligned in the packed record: its values are copied out before they are compared.
    float fit[3];
    std::memcpy(fit, board.config->m_Detector.m_WavelengthFit, sizeof fit);
    EXPECT_FLOAT_EQ(fit[0], c.start);
    EXPECT_FLOAT_EQ(fit[1], c.step);
    EXPECT_EQ(fit[2], 0.0f);
  }
  for (const char* bad : {"", "nm", "-1", "0", "nan", "1e9"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_FALSE(ParseEmuOptions(Board({"--wavelength-step", bad}), error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_FALSE(ParseEmuOptions(Board({"--wavelength-start", "-5"}), error));
  EXPECT_FALSE(ParseEmuOptions(Board({"--wavelength-start"}), error));
  EXPECT_EQ(error, "--wavelength-start needs a value");
}

// A board that refuses every start is given the board's error code, any of 1 to 255.
TEST(QuorixEmuOptions, RefuseStartTakesTheBoardsErrorCode) {
  std::string error;
  const auto plain = ParseEmuOptions(Board(), error);
  ASSERT_TRUE(plain) << error;
  EXPECT_FALSE(plain->refuseStart);
  struct CodeCase {
    const char* text;
    int code;
  };
  for (const CodeCase c : {CodeCase{"5", 5}, CodeCase{"0x0C", 12}, CodeCase{"1", 1}, CodeCase{"255", 255}}) {
    SCOPED_TRACE(c.text);
    const auto options = ParseEmuOptions(Board({"--refuse-start", c.text}), error);
    ASSERT_TRUE(options) << error;
    ASSERT_TRUE(options->refuseStart);
    EXPECT_EQ(*options->refuseStart, c.code);
  }
  for (const char* bad : {"", "0", "256", "-5", "five"}) {
    SCOPED_TRACE(bad);
    error.clear();
    EXPECT_FALSE(ParseEmuOptions(Board({"--refuse-start", bad}), error));
    EXPECT_EQ(error, std::string("bad number: ") + bad);
  }
  EXPECT_FALSE(ParseEmuOptions(Board({"--refuse-start"}), error));
  EXPECT_EQ(error, "--refuse-start needs a value");
}

}  // namespace
}  // namespace quorix::emu
