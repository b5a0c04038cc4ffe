#include "log/LibraryLog.h"
#include "log/LogLine.h"
#include "support/EnvironmentGuard.h"
#include "support/PlantedLink.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quorix::LibraryLog;

const std::regex kStampedLine(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.(\d{3}) \((\d{6})\) - (.*))");
const std::regex kKeptName(R"((\d{8}_\d{6})(?:_(\d+))?_quorix\.log)");
const std::string kBannerTail = " --------- NEW LOG SESSION --------------------------------------------------------";

// A folder of the test's own with the log file's place in it.
class TempFolder : public support::TempFolder {
 public:
  TempFolder() : support::TempFolder("quorix-log") {}
  fs::path log() const { return path() / "quorix.log"; }
};

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::vector<std::string> Lines(const fs::path& file) {
  const std::string text = ReadAll(file);
  EXPECT_EQ(text.find('\r'), std::string::npos) << "lines end with \\n alone";
  if (!text.empty()) {
    EXPECT_EQ(text.back(), '\n');
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The message after the time stamp; fails when the line has no proper time stamp.
std::string Message(const std::string& line) {
  std::smatch m;
  if (!std::regex_match(line, m, kStampedLine)) {
    ADD_FAILURE() << "not a log line: " << line;
    return {};
  }
  return m[3];
}

bool IsBanner(const std::string& line) {
  return line.size() > kBannerTail.size() &&
         line.compare(line.size() - kBannerTail.size(), kBannerTail.size(), kBannerTail) == 0;
}

// Kept copies in the order they were made: by time stamp, then by their "_N" number.
std::vector<fs::path> KeptFiles(const fs::path& folder) {
  std::vector<std::tuple<std::string, int, fs::path>> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::smatch m;
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, m, kKeptName)) {
      found.emplace_back(m[1], m[2].matched ? std::stoi(m[2]) : 1, entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> files;
  for (auto& f : found) files.push_back(std::get<2>(f));
  return files;
}

TEST(LibraryLog, DisabledWritesNoFile) {
  TempFolder folder;
  {
    LibraryLog log(folder.log());
    EXPECT_FALSE(log.Enabled());
    log.Log("text");
    log.Log("SERIAL0001", "text");
    log.Log("SERIAL0001", "text", int32_t{-1});
    log.Log("text", 5u);
    log.InitLogFile();
    log.Flush();
  }
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(LibraryLog, SwitchOnKeepsOnlyANonEmptyPreviousLog) {
  for (const std::string previous : {"old line\n", ""}) {
    SCOPED_TRACE("previous log: \"" + previous + "\"");
    TempFolder folder;
    WriteAll(folder.log(), previous);
    LibraryLog log(folder.log());
    log.SetEnabled(true);
    EXPECT_EQ(fs::file_size(folder.log()), 0u);
    const auto kept = KeptFiles(folder.path());
    if (previous.empty()) {
      EXPECT_TRUE(kept.empty());
    } else {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(ReadAll(kept[0]), previous);
    }
  }
}

TEST(LibraryLog, SwitchOnThenInitialisationKeepsBothEarlierLogs) {
  TempFolder folder;
  WriteAll(folder.log(), "previous session\n");
  LibraryLog log(folder.log());
  log.SetEnabled(true);
  log.Log("OSP_EnableLogging");
  log.Flush();
  log.InitLogFile();  // rotates again, usually within the same second
  log.Log("OSP_Init");
  log.Flush();
  log.InitLogFile();  // only once
  log.Flush();

  const auto kept = KeptFiles(folder.path());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(ReadAll(kept[0]), "previous session\n");
  const auto first = Lines(kept[1]);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(IsBanner(first[0]));
  EXPECT_EQ(Message(first[1]), "OSP_EnableLogging");
  const auto current = Lines(folder.log());
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(Message(current[0]), "OSP_Init");
}

// A link planted at the log's name, dangling or to a file of the user's: the switch-on, the lines and
// the initialisation's new file neither write through it nor keep what it names as an earlier log; the
// link and its target stay as they were.
TEST(LibraryLog, ALinkAtTheLogsNameIsNeitherWrittenThroughNorKept) {
  for (const auto target : {support::LinkTarget::Missing, support::LinkTarget::Existing}) {
    SCOPED_TRACE(support::Describe(target));
    TempFolder folder;
    const support::PlantedLink link(folder.log(), target);
    {
      LibraryLog log(folder.log());
      log.SetEnabled(true);
      log.Log("OSP_EnableLogging");
      log.Flush();
      log.InitLogFile();
      log.Log("OSP_Init");
      log.Flush();
    }
    EXPECT_EQ(link.Changes(), "");
    EXPECT_TRUE(KeptFiles(folder.path()).empty());
  }
}

TEST(LibraryLog, NewFileAfterThe33000thLineBannerIncluded) {
  TempFolder folder;
  {
    LibraryLog log(folder.log());
    log.SetEnabled(true);
    const int lines = 33000 - 1;  // the banner is the first of the 33,000
    for (int i = 0; i < lines; ++i) {
      log.Log("line", static_cast<uint32_t>(i));
      if (i % 500 == 499) log.Flush();  // stay below the queue's limit
    }
    log.Flush();
    log.Log("next");
  }
  const auto kept = KeptFiles(folder.path());
  ASSERT_EQ(kept.size(), 1u);
  const auto full = Lines(kept[0]);
  ASSERT_EQ(full.size(), 33000u);
  EXPECT_TRUE(IsBanner(full.front()));
  EXPECT_EQ(Message(full[1]), "line 0");
  EXPECT_EQ(Message(full.back()), "line 32998");
  const auto current = Lines(folder.log());
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(Message(current[0]), "next");
}

TEST(LibraryLog, FullQueueDropsInsteadOfBlocking) {
  TempFolder folder;
  constexpr int kLogged = 3000;
  {
    LibraryLog log(folder.log());
    log.SetEnabled(true);
    log.Log("first");
    log.Flush();
    {
      // A disk that does not answer: were Log to wait for the writer, this would never end.
      auto stalledDisk = log.HoldFileForTest();
      for (int i = 0; i < kLogged; ++i) log.Log("n", static_cast<uint32_t>(i));
    }
    log.Flush();
  }
  const auto lines = Lines(folder.log());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(IsBanner(lines[0]));
  EXPECT_EQ(Message(lines[1]), "first");
  // At most one batch taken before the stall plus a full queue got through, in order. Which lines
  // were dropped depends on when the writer woke up, so only the order is fixed, not the numbers.
  const size_t kept = lines.size() - 2;
  EXPECT_GE(kept, LibraryLog::kQueueLimit);
  EXPECT_LE(kept, 2 * LibraryLog::kQueueLimit);
  EXPECT_EQ(Message(lines[2]), "n 0");
  long previous = -1;
  for (size_t i = 0; i < kept; ++i) {
    const std::string message = Message(lines[2 + i]);
    ASSERT_EQ(message.rfind("n ", 0), 0u) << message;
    const long seq = std::stol(message.substr(2));
    ASSERT_GT(seq, previous) << "lines reordered";
    previous = seq;
  }
}

TEST(LibraryLog, LineShapes) {
  TempFolder folder;
  {
    LibraryLog log(folder.log());
    log.SetEnabled(true);
    log.Log("plain text");
    log.Log("1234567890", "device text");
    log.Log("1234567890", "short", int16_t{-32768});
    log.Log("1234567890", "signed", int32_t{-2147483647 - 1});
    log.Log("1234567890", "unsigned", uint32_t{4294967295u});
    log.Log("count", uint32_t{42});
    // A text that ends with its own blank gets no second one before the number.
    log.Log("1234567890", "bytes: ", int32_t{512});
    log.Log("port: ", uint32_t{2400});
  }
  const std::vector<std::string> expected = {
      "plain text",
      "[1234567890]: device text",
      "[1234567890]: short -32768",
      "[1234567890]: signed -2147483648",
      "[1234567890]: unsigned 4294967295",
      "count 42",
      "[1234567890]: bytes: 512",
      "port: 2400",
  };
  const auto lines = Lines(folder.log());
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_TRUE(IsBanner(lines[0]));
  for (size_t i = 0; i < expected.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i + 1], m, kStampedLine)) << lines[i + 1];
    EXPECT_EQ(m[3], expected[i]);
    EXPECT_EQ(m[2].str().substr(0, 3), m[1]) << "milliseconds and microseconds disagree";
  }
}

TEST(LibraryLog, NumbersFollowOneBlank) {
  EXPECT_EQ(quorix::WithNumber("Devices::MaintainDeviceList > DeviceList.size: ", 3),
            "Devices::MaintainDeviceList > DeviceList.size: 3");
  EXPECT_EQ(quorix::WithNumber("Devices::Measure", -3), "Devices::Measure -3");
}

TEST(LibraryLog, TimeStampAndBannerText) {
  std::optional<support::EnvironmentGuard> timeZone(std::in_place, "TZ", "UTC");
  tzset();
  const auto when = std::chrono::system_clock::from_time_t(1684848932) + std::chrono::microseconds(7089);
  const std::string stamp = quorix::LogTimeStamp(when);
  EXPECT_EQ(stamp, "2023-05-23 13:35:32.007 (007089)");
  EXPECT_EQ(quorix::LogBannerLine(stamp), stamp + kBannerTail);
  timeZone.reset();
  tzset();
}

TEST(LibraryLog, LinesWaitUntilTheFileCanBeOpened) {
  TempFolder folder;
  const fs::path path = folder.path() / "later" / "quorix.log";
  {
    LibraryLog log(path);
    log.SetEnabled(true);  // the folder is missing: nothing opens
    log.Log("waiting");
    EXPECT_FALSE(fs::exists(path));
    fs::create_directories(path.parent_path());
    log.Log("written");
  }
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Message(lines[0]), "waiting");
  EXPECT_TRUE(IsBanner(lines[1]));
  EXPECT_EQ(Message(lines[2]), "written");
}

// Loggers on several threads while the log is switched off and on: every line lands whole, and
// each thread's lines stay in order across the kept files and the current one.
TEST(LibraryLog, ConcurrentLoggingAndSwitchingKeepsOrder) {
  TempFolder folder;
  constexpr int kThreads = 4, kPerThread = 3000;
  {
    LibraryLog log(folder.log());
    log.SetEnabled(true);
    std::atomic<bool> done{false};
    std::thread switcher([&] {
      while (!done) {
        log.SetEnabled(false);
        log.SetEnabled(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
      loggers.emplace_back([&log, t] {
        for (int i = 0; i < kPerThread; ++i) {
          log.Log("t" + std::to_string(t), "seq", static_cast<uint32_t>(i));
        }
      });
    }
    for (auto& logger : loggers) logger.join();
    done = true;
    switcher.join();
  }
  auto files = KeptFiles(folder.path());
  files.push_back(folder.log());
  std::map<std::string, long> last;
  size_t total = 0;
  for (const auto& file : files) {
    for (const auto& line : Lines(file)) {
      if (IsBanner(line)) continue;
      const std::string message = Message(line);
      std::smatch m;
      ASSERT_TRUE(std::regex_match(message, m, std::regex(R"(\[(t\d)\]: seq (\d+))"))) << message;
      const long seq = std::stol(m[2]);
      auto it = last.find(m[1]);
      if (it != last.end()) {
        ASSERT_GT(seq, it->second) << m[1] << " out of order in " << file;
      }
      last[m[1]] = seq;
      ++total;
    }
  }
  EXPECT_GT(total, 0u);
}

}  // namespace
