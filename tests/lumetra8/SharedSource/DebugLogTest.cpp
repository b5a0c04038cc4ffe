#include "SharedSource/DebugLog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "SharedSource/DateTimeValue.h"
#include "TempDir.h"
#include "SharedSource/UserMessages.h"
#include "support/PlantedLink.h"

namespace lumetra8 {
namespace {

// True when `text` matches `pattern`, where "9" stands for any digit and every other character for itself.
bool MatchesDigits(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
  }
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDebugLogEnabled(true); }
  void TearDown() override { SetDebugLogEnabled(false); }
  std::filesystem::path LogFile() const { return dir.path() / "Quelmar" / "Lumetra8" / "Lumetra8.log"; }
  std::vector<std::filesystem::path> RotatedFiles() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(LogFile().parent_path())) {
      if (entry.path().filename() != "Lumetra8.log") files.push_back(entry.path());
    }
    return files;
  }
  test::TempDir dir;
  test::EnvGuard profile{"USERPROFILE", dir.path().string()};
};

TEST_F(DebugLogTest, PathIsTheSettingsFoldersLog) { EXPECT_EQ(DebugLogPath(), LogFile()); }

TEST_F(DebugLogTest, SwitchedOffWritesNothing) {
  SetDebugLogEnabled(false);
  WriteDebugLog("ignored");
  ShowUserMessage("also ignored");
  EXPECT_FALSE(std::filesystem::exists(LogFile().parent_path()));
}

TEST_F(DebugLogTest, NewLogStartsWithItsHeaderAndEntriesStayOnOneLine) {
  WriteDebugLog("A\r\nB");
  WriteDebugLog("");
  const auto lines = Lines(test::ReadBytes(LogFile()));
  ASSERT_EQ(lines.size(), 6u);
  const std::string rule = "//" + std::string(76, '-') + "//";
  EXPECT_EQ(lines[0], rule);
  EXPECT_EQ(lines[1].rfind("This Logfile was created on ", 0), 0u);
  EXPECT_EQ(lines[2], rule);
  EXPECT_EQ(lines[3], "");
  EXPECT_TRUE(MatchesDigits(lines[4].substr(0, 23), "99-99-99 99:99:99.999: ")) << lines[4];
  EXPECT_EQ(lines[4].substr(23), "A [nl]  [lf] B");
  EXPECT_EQ(lines[5].size(), 23u);
  EXPECT_EQ(test::ReadBytes(LogFile()).find('\r'), std::string::npos);
}

TEST_F(DebugLogTest, UserMessagesAreLogged) {
  auto sink = std::make_shared<TRecordingMessageSink>();
  SetUserMessageSink(sink);
  ShowUserMessage("Disk full");
  ShowTimedMessage("Equidistant export is not supported!", TMsgDlgType::Error, 0, 5000, 400, 400);
  SetUserMessageSink(nullptr);
  EXPECT_NE(test::ReadBytes(LogFile()).find(": USER MSG: Disk full\n"), std::string::npos);
  EXPECT_EQ(sink->UserMessages(), std::vector<std::string>{"Disk full"});
  ASSERT_EQ(sink->TimedMessages().size(), 1u);
  EXPECT_EQ(sink->TimedMessages()[0].DurationMs, 5000);
  EXPECT_EQ(sink->TimedMessages()[0].DlgType, TMsgDlgType::Error);
}

TEST_F(DebugLogTest, RotatesOnlyAboveTwoMebibytes) {
  for (std::uintmax_t size : {kDebugLogRotateSize, kDebugLogRotateSize + 1}) {
    std::filesystem::remove_all(LogFile().parent_path());
    std::filesystem::create_directories(LogFile().parent_path());
    test::WriteBytes(LogFile(), std::string(size, 'x'));
    WriteDebugLog("entry");
    const std::string current = test::ReadBytes(LogFile());
    const auto rotated = RotatedFiles();
    if (size == kDebugLogRotateSize) {
      EXPECT_TRUE(rotated.empty());
      EXPECT_GT(current.size(), size);
    } else {
      ASSERT_EQ(rotated.size(), 1u);
      EXPECT_TRUE(MatchesDigits(rotated[0].filename().string(), "9999-99-99_99-99_Lumetra8.log")) << rotated[0];
      EXPECT_EQ(std::filesystem::file_size(rotated[0]), size);
      EXPECT_EQ(current.rfind("//----", 0), 0u);
      EXPECT_EQ(Lines(current).size(), 5u);
      EXPECT_NE(current.find(": entry\n"), std::string::npos);
    }
  }
}

TEST_F(DebugLogTest, SecondRotationInTheSameMinuteKeepsTheLog) {
  std::filesystem::create_directories(LogFile().parent_path());
  // The dated names of this minute and the next are taken, so every rotation attempt finds its name used.
  const TDateTime now = NowDateTime();
  for (TDateTime t : {now, now + 1.0 / 1440}) {
    test::WriteBytes(LogFile().parent_path() / (FormatDateTime("yyyy-mm-dd_hh-nn", t) + "_Lumetra8.log"), "old");
  }
  test::WriteBytes(LogFile(), std::string(kDebugLogRotateSize + 1, 'x'));
  WriteDebugLog("still here");
  EXPECT_EQ(RotatedFiles().size(), 2u);
  for (const auto& file : RotatedFiles()) EXPECT_EQ(test::ReadBytes(file), "old");
  const std::string current = test::ReadBytes(LogFile());
  EXPECT_GT(current.size(), kDebugLogRotateSize + 1);
  EXPECT_NE(current.find(": still here\n"), std::string::npos);
}

TEST_F(DebugLogTest, DeletedLogIsRecreatedWithItsHeader) {
  WriteDebugLog("one");
  std::filesystem::remove(LogFile());
  WriteDebugLog("two");
  const auto lines = Lines(test::ReadBytes(LogFile()));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[4].find(": two"), std::string::npos);
}

TEST_F(DebugLogTest, ConcurrentThreadsLoseNoLine) {
  constexpr int kThreads = 4;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) WriteDebugLog("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = Lines(test::ReadBytes(LogFile()));
  ASSERT_EQ(lines.size(), 4u + kThreads * kLines);
  std::vector<int> next(kThreads, 0);
  for (std::size_t i = 4; i < lines.size(); ++i) {
    int t = -1;
    int n = -1;
    ASSERT_EQ(std::sscanf(lines[i].c_str() + 23, "thread %d line %d", &t, &n), 2) << lines[i];
    EXPECT_EQ(n, next[static_cast<std::size_t>(t)]++);  // each thread's lines complete and in order
  }
}

TEST_F(DebugLogTest, AnUnusableProfileFolderIsLeftAlone) {
  // The profile folder is a file: the log cannot be created, the caller goes on, the file stays empty.
  const auto blocker = dir / "blocker";
  test::WriteBytes(blocker, "");
  test::EnvGuard broken("USERPROFILE", blocker.string());
  WriteDebugLog("lost");
  RotateDebugLog();
  StartDebugLog();
  RotateDebugLogIfLarge();
  EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
  EXPECT_EQ(std::filesystem::file_size(blocker), 0u);
}

// Runs the log's entry points on another thread; one stuck opening a FIFO is released by opening its
// other end for reading, and the test fails.
void LogWithoutHanging(const std::filesystem::path& fifo) {
  auto logging = std::async(std::launch::async, [] {
    WriteDebugLog("into a FIFO");
    StartDebugLog();
    RotateDebugLog();
    RotateDebugLogIfLarge();
  });
  if (logging.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "logging blocked on " << fifo;
    for (int i = 0; i < 4 && logging.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i) {
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  logging.get();
}

TEST_F(DebugLogTest, SomethingElseAtTheLogPathIsNeitherWrittenNorMoved) {
  std::filesystem::create_directories(LogFile().parent_path());
  ASSERT_EQ(::mkfifo(LogFile().c_str(), 0600), 0);
  LogWithoutHanging(LogFile());
  EXPECT_TRUE(std::filesystem::is_fifo(LogFile()));
  EXPECT_TRUE(RotatedFiles().empty());

  std::filesystem::remove(LogFile());
  std::filesystem::create_directories(LogFile() / "inside");
  WriteDebugLog("into a folder");
  RotateDebugLog();
  StartDebugLog();
  EXPECT_TRUE(std::filesystem::is_directory(LogFile() / "inside"));
  EXPECT_TRUE(RotatedFiles().empty());
}

// A link planted at the log's name, dangling (the real program created its target and wrote the log into
// it) or to a file of the user's (which got the lines appended, or was moved aside by the rotation as if
// it were an old log): neither a line, the header of a new log, the first switch-on's rotation nor the
// rotation of a log grown too large writes through it, moves it or touches what it names.
TEST_F(DebugLogTest, ALinkAtTheLogsNameIsNeitherWrittenThroughNorMoved) {
  struct Row {
    const char* name;
    std::function<void()> log;
    std::string victimText = support::PlantedLink::kVictimText;
  };
  const Row rows[] = {
      {"a line", [] { WriteDebugLog("USER ACTION: a line"); }},
      {"the switch-on's rotation, then a line",
       [] {
         RotateDebugLog();
         WriteDebugLog("USER ACTION: after the switch-on");
       }},
      {"a new log begun", [] { StartDebugLog(); }},
      {"the rotation of a log grown too large", [] { WriteDebugLog("USER ACTION: after the growth"); },
       std::string(kDebugLogRotateSize + 1, 'x')},
  };
  for (const auto& row : rows) {
    for (const auto target : {support::LinkTarget::Missing, support::LinkTarget::Existing}) {
      SCOPED_TRACE(std::string(row.name) + ", link " + support::Describe(target));
      std::filesystem::remove_all(LogFile().parent_path());
      const support::PlantedLink link(LogFile(), target, row.victimText);
      row.log();
      EXPECT_EQ(link.Changes(), "");
      // Nothing was put aside under a dated name either.
      std::vector<std::filesystem::path> expected;
      if (target == support::LinkTarget::Existing) expected.push_back(link.Victim());
      EXPECT_EQ(RotatedFiles(), expected);
    }
  }
}

// A log that cannot be written is said to the user, naming the file and why, once while the cause stays:
// at the switch-on that meets a link at its name (dangling or to a file of the user's), and neither at
// the lines lost after it, from any thread, nor when the switch is thrown on again while on (OK of the
// options, an experiment loaded). A log written again in between makes the same cause news again, and
// so does a switch-on after a switch-off. A log that takes its lines says nothing.
// The texts of the notes that do not wait, in the order they were shown.
std::vector<std::string> NoteTexts(const TRecordingMessageSink& sink) {
  std::vector<std::string> texts;
  for (const TimedMessage& note : sink.TimedMessages()) texts.push_back(note.Text);
  return texts;
}

TEST_F(DebugLogTest, ALogThatCannotBeWrittenIsSaidOnceWithTheFileAndTheReason) {
  auto sink = std::make_shared<TRecordingMessageSink>();
  const auto previous = SetUserMessageSink(sink);
  SetDebugLogEnabled(false);
  const auto lose = [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([] {
        for (int i = 0; i < 50; ++i) WriteDebugLog("USER ACTION: a line");
      });
    for (auto& thread : threads) thread.join();
    FollowSaveLogInfo(true);
  };

  FollowSaveLogInfo(true);
  lose();
  EXPECT_EQ(NoteTexts(*sink), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_regular_file(LogFile()));

  for (const auto target : {support::LinkTarget::Missing, support::LinkTarget::Existing}) {
    SCOPED_TRACE(support::Describe(target));
    FollowSaveLogInfo(false);
    std::filesystem::remove_all(LogFile().parent_path());
    const std::size_t before = NoteTexts(*sink).size();
    const auto told = [&] {
      const std::vector<std::string> all = NoteTexts(*sink);
      return std::vector<std::string>(all.begin() + std::ptrdiff_t(before), all.end());
    };
    {
      const support::PlantedLink link(LogFile(), target);
      FollowSaveLogInfo(true);
      const std::vector<std::string> said = told();
      ASSERT_EQ(said.size(), 1u);
      EXPECT_EQ(said[0], "The log information cannot be saved: \"" + LogFile().string() +
                             "\" is a link; a log is never written through a link.");
      lose();
      EXPECT_EQ(told().size(), 1u);
      EXPECT_EQ(link.Changes(), "");
    }
    // The link gone, the log takes its lines; a link planted again is said again, at its first line lost.
    std::filesystem::remove(LogFile());
    WriteDebugLog("USER ACTION: written");
    EXPECT_TRUE(std::filesystem::is_regular_file(LogFile()));
    EXPECT_EQ(told().size(), 1u);
    std::filesystem::remove_all(LogFile().parent_path());
    const support::PlantedLink again(LogFile(), target);
    lose();
    EXPECT_EQ(told().size(), 2u);
    FollowSaveLogInfo(false);
    FollowSaveLogInfo(true);
    lose();
    EXPECT_EQ(told().size(), 3u);
    EXPECT_EQ(again.Changes(), "");
  }
  SetUserMessageSink(previous);
}

}  // namespace
}  // namespace lumetra8
