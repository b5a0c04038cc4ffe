// The real lumetra8 program with an emulated Ethernet board, on an X server of the test's own: the
// spectrometer panel's Auto Configure settles, as it does on a real board, on an integration time that
// brings the board's highest count into the window it aims at, with no box about a limit, and the run
// goes on measuring at that time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "boardemu/BoardModel.h"
#include "lumetra8/SharedSource/XvfbSupport.h"
#include "lumetra8/main/ProgramTestSupport.h"
#include "quorix-emu/EmuOptions.h"
#include "support/EmulatorProcess.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// Started before main, so the program inherits DISPLAY and QT_QPA_PLATFORM=xcb.
const TXvfbServer gServer(TWindowManager::Openbox);

class EmulatorAutoConfigureTest : public ProgramOnDisplayTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gServer.Display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(gServer.WindowManagerReady()) << "openbox did not take the display " << gServer.Display();
    ProgramOnDisplayTest::SetUp();
  }
  // The integration time the panel shows, in ms, when it shows one in ms.
  std::optional<double> ShownIntegrationTime() {
    const std::string text = Do("text IntTimeLabel");
    const std::string head = "Integration Time [ms]: ";
    const std::size_t at = text.find("\">");
    if (text.rfind(head, 0) != 0 || at == std::string::npos) return std::nullopt;
    return std::atof(text.c_str() + at + 2);
  }
};

TEST_F(EmulatorAutoConfigureTest, AutoConfigureSettlesWithTheBoardsPeakInTheWindowItAimsAt) {
  const std::vector<std::string> args = {"--serial", "AUTOC0001", "--bind", "127.0.0.2"};
  quorix::test::EmulatorProcess emulator(args[1], args[3]);
  ASSERT_TRUE(emulator.Ready());
  const std::filesystem::path root = m_Dir.path() / "autoconfigure";
  const std::filesystem::path settings = root / "profile" / "Quelmar" / "Lumetra8";
  std::filesystem::create_directories(settings);
  const std::string head = "<?xml version=\"1.0\" encoding=\"Windows-1252\" standalone=\"no\"?>\n";
  std::ofstream(settings / "appsettings.xml")
      << head << "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version>"
      << "<Spectrometers><ETH><Serial00>" << args[1] << "</Serial00></ETH></Spectrometers>"
      << "</OSP_DEFAULT_APPLICATION_SETTINGS>\n";
  std::ofstream(settings / "New Experiment.ses.xml")
      << head << "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version>"
      << "<Options><SaveLogInfo>1</SaveLogInfo></Options>"
      << "</OSP_DEFAULT_APPLICATION_SETTINGS>\n";
  ASSERT_NO_FATAL_FAILURE(StartWithSpectrometers(root));

  std::optional<double> before;
  ASSERT_TRUE(Until([&] { return (before = ShownIntegrationTime()).has_value(); }, 10s)) << Do("text IntTimeLabel");
  ASSERT_EQ(Do("click AutoConfigureBtn"), "ok");
  // Done once its note is gone with a new time shown; on a board whose counts do not follow the time it
  // climbs for minutes to the longest time instead.
  std::optional<double> settled;
  ASSERT_TRUE(Until(
      [&] {
        settled = ShownIntegrationTime();
        return Do("shown InfoWindow") == "no" && settled && *settled != *before;
      },
      30s))
      << "Auto Configure did not settle: the note " << Do("shown InfoWindow") << ", " << Do("text IntTimeLabel")
      << ", the box open: " << Do("modal");
  EXPECT_EQ(Do("modal"), "none") << "a box about a limit was raised";
  EXPECT_EQ(Do("measuring"), "yes") << "the run goes on at the time it reached";

  // The board's highest count at that time, from the emulator's own model of the board the options describe.
  std::string error;
  const std::optional<quorix::emu::EmuOptions> options = quorix::emu::ParseEmuOptions(args, error);
  ASSERT_TRUE(options) << error;
  const boardemu::BoardOptions board = quorix::emu::BoardOptionsOf(*options);
  ASSERT_TRUE(board.config);
  MeasConfigType meas = board.config->m_MeasConfig;
  meas.m_IntegrationTime = static_cast<float>(*settled);
  meas.m_NrAverages = 1;
  uint32_t peak = 0;
  for (std::size_t i = 0; i < boardemu::BoardModel::ValueCount(*board.config, meas); ++i)
    peak = std::max(peak, boardemu::BoardModel::SampleValue(*board.config, meas, i, 0));
  // Auto Configure aims at 56,000 to 60,000 counts in its first rounds, below the converter's full scale.
  EXPECT_GT(peak, 56000u) << *settled << " ms";
  EXPECT_LT(peak, 60000u) << *settled << " ms";
}

}  // namespace
}  // namespace lumetra8::test
