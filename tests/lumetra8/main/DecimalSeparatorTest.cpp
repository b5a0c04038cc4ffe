// The real lumetra8 program started in a German locale (a decimal comma; the locale is made for the test,
// so the C library takes it as the program does on such a machine): a history channel set up before,
// with a formula in the user's notation, follows the measurement and writes its data file with commas,
// which the data file's reader reads back as it reads a file written with points.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "history/HistoryTexts.h"
#include "lumetra8/SharedSource/XvfbSupport.h"
#include "lumetra8/main/ProgramTestSupport.h"
#include "support/MadeLocale.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// Started before main, so the program inherits DISPLAY and QT_QPA_PLATFORM=xcb.
const TXvfbServer gLocaleServer(TWindowManager::Openbox);

// The data rows of a history data file (time of day, seconds, value), lines ended by CR LF.
std::vector<std::string> DataRows(const std::string& text) {
  static const std::regex row(R"(\d\d:\d\d:\d\d\.\d{3} .*)");
  std::vector<std::string> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::regex_match(line, row)) rows.push_back(line);
  }
  return rows;
}

class DecimalSeparatorTest : public ProgramOnDisplayTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gLocaleServer.Display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(gLocaleServer.WindowManagerReady()) << "openbox did not take the display " << gLocaleServer.Display();
    ASSERT_TRUE(m_German.Made()) << m_German.Error();
    ProgramOnDisplayTest::SetUp();
  }
  // F2 in the main window, given the focus as a click on it gives it; measuring is then `measuring`.
  void PressStartStop(bool measuring) {
    const std::string main = Do("winid OSPMain");
    ASSERT_EQ(main.rfind("0x", 0), 0u) << main;
    ASSERT_TRUE(gLocaleServer.ActivateWindow(std::stoul(main, nullptr, 16))) << "wmctrl could not activate " << main;
    std::string answer;
    ASSERT_TRUE(Until([&] { return (answer = Do("trigger StartStopKey")).rfind("error: disabled", 0) != 0; }, 10s))
        << answer;
    ASSERT_EQ(answer, "ok");
    const std::string expected = measuring ? "yes" : "no";
    ASSERT_TRUE(Until([&] { return Do("measuring") == expected; }, 30s)) << "still measuring: " << !measuring;
  }

  support::MadeLocale m_German{"de_DE"};
};

TEST_F(DecimalSeparatorTest, AHistoryDataFileIsWrittenWithTheUsersCommaAndReadBack) {
  const std::filesystem::path root = m_Dir.path() / "de";
  const std::filesystem::path data = root / "profile" / "Quelmar" / "Lumetra8";
  std::filesystem::create_directories(data);
  const std::filesystem::path datFile = data / "Formel.dat";
  // A channel saved before: the formula in the German notation (";" between the arguments, "," in the
  // number), its numbers in the file with points, as the settings files have always held them. The first
  // History window of the run takes it up from the working experiment, following the main measurement.
  WriteBytes(data / "Formel.HCF.INI",
             "[Formel.HCF.INI]\r\nfunction=Formel\r\nftype=1\r\nudstring=hypot(1,5;2)\r\n"
             "saveseconds=0.0\r\nnosave=0\r\nfilename=" +
                 datFile.string() + "\r\n");
  WriteBytes(data / "New Experiment.ses.xml",
             "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n<OSP_DEFAULT_APPLICATION_SETTINGS>"
             "<Version>8.1</Version><plugin_default><TimeSeries_default><HCF_Function>Formel</HCF_Function>"
             "<FollowMain>1</FollowMain></TimeSeries_default></plugin_default></OSP_DEFAULT_APPLICATION_SETTINGS>\n");

  ASSERT_NO_FATAL_FAILURE(Start(root, {{"LANG", m_German.Name()}, {"LC_ALL", m_German.Name()}}));
  ASSERT_EQ(Do("click PlugInTimeSeries"), "ok");
  ASSERT_TRUE(Until([&] { return Do("forms TimeSeries") == "1"; }, 10s)) << "no History window";
  // The main window's Start through its key (the History page has a Start button of its own).
  ASSERT_NO_FATAL_FAILURE(PressStartStop(true));
  ASSERT_TRUE(Until([&] { return DataRows(ReadBytes(datFile)).size() >= 3; }, 30s)) << "the channel wrote no rows:\n"
                                                                                    << ReadBytes(datFile);
  ASSERT_NO_FATAL_FAILURE(PressStartStop(false));
  ASSERT_EQ(Do("trigger ExitAction"), "ok");
  const std::optional<int> exitCode = m_Program->WaitForEnd(Scaled(30s));
  ASSERT_TRUE(exitCode.has_value()) << "the program did not end after Exit";
  EXPECT_EQ(*exitCode, 0) << m_Program->HowItEnded();

  // Seconds and value with the user's comma: the formula was read in the user's notation.
  const std::string written = ReadBytes(datFile);
  EXPECT_NE(written.find("User Defined Function: hypot(1,5;2). "), std::string::npos) << written;
  const std::vector<std::string> rows = DataRows(written);
  ASSERT_GE(rows.size(), 3u) << written;
  static const std::regex commaRow(R"(\d\d:\d\d:\d\d\.\d{3} +\d+,\d{3} +2,5000)");
  for (const std::string& row : rows) EXPECT_TRUE(std::regex_match(row, commaRow)) << row;

  // Read back, and the same file as a program writing points wrote it: the same rows.
  std::string pointed = written;
  const size_t firstRow = written.find(rows.front());
  for (size_t i = firstRow; i < pointed.size(); ++i)
    if (pointed[i] == ',') pointed[i] = '.';
  for (const std::string& text : {written, pointed}) {
    const std::optional<THistoryDataFile> read = ParseHistoryDataFile(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->FunctionType, kHistoryUserDefined);
    ASSERT_EQ(read->Rows.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(read->Rows[i].Value, 2.5) << rows[i];
      if (i > 0) {
        EXPECT_GE(read->Rows[i].Seconds, read->Rows[i - 1].Seconds) << rows[i];
      }
    }
  }
}

}  // namespace
}  // namespace lumetra8::test
