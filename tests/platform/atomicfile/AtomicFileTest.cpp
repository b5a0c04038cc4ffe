// The one crash-safe file writer: temporary files nobody can plant, the mode of the replaced file,
// flushes where a file is replaced and none where a new name is taken, and reads that never block on
// something that is not a regular file.

#define SYNC_LOG_WRAPPERS
#include "SyncLog.h"

#include "atomicfile/AtomicFile.h"
#include "support/FileSizeLimit.h"
#include "support/PlantedLink.h"
#include "support/TempFolder.h"
#include "support/TinyDisk.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::make_unique<support::TempFolder>("lumetra-atomicfile");
    dir = fs::canonical(folder->path());
    synclog::Take();
  }
  void TearDown() override { folder.reset(); }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  // Every entry of the folder but the given ones: temporary files left behind show up here.
  std::vector<std::string> Others(std::initializer_list<std::string> known) const {
    std::vector<std::string> others;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
  }
  std::unique_ptr<support::TempFolder> folder;
  fs::path dir;
};

TEST_F(AtomicFileTest, PlantedLinksAtTemporaryNamesAreNeverFollowed) {
  // Links at the names a predictable writer would use (process id and a counter) point at a file of
  // someone else's; the save must neither write through them nor remove them.
  const fs::path target = dir / "settings.xml";
  const fs::path victim = dir / "victim";
  Write(victim, "precious");
  for (int n = 0; n < 64; ++n) {
    for (const std::string sep : {"-", "_"}) {
      fs::path link = target;
      link += ".tmp" + sep + std::to_string(::getpid()) + "-" + std::to_string(n);
      fs::create_symlink(victim, link);
      link = target;
      link += ".tmp" + std::to_string(::getpid()) + sep + std::to_string(n);
      fs::create_symlink(victim, link);
    }
  }
  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomically(target, "new", &error)) << error;
  EXPECT_EQ(Read(victim), "precious");
  EXPECT_EQ(Read(target), "new");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
}

TEST_F(AtomicFileTest, ReplacedFileKeepsItsMode) {
  const fs::path target = dir / "private.ini";
  Write(target, "old");
  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(platform::WriteFileAtomically(target, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ::chmod(target.c_str(), 0640);
  std::filesystem::path temp;
  const int fd = platform::CreateTempFile(target, temp);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_TRUE(platform::CommitTempFile(temp, target));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(AtomicFileTest, NewFileGetsTheUsualMode) {
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(platform::WriteFileAtomically(dir / "new.txt", "x"));
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(AtomicFileTest, ReplacingFlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
  const fs::path target = dir / "dark.Raw8";
  Write(target, "old");
  synclog::Take();
  ASSERT_TRUE(platform::WriteFileAtomically(target, "new"));
  const auto events = synclog::Take();
  ASSERT_EQ(events.size(), 3u) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0].rfind("fsync " + target.string() + ".tmp", 0), 0u) << events[0];
  EXPECT_EQ(events[1], "rename " + target.string());
  EXPECT_EQ(events[2], "fsync " + dir.string());
  EXPECT_EQ(Read(target), "new");
}

TEST_F(AtomicFileTest, NoReplaceTakesOnlyANewNameAndFlushesNothing) {
  const fs::path target = dir / "BENCH01_0001.Raw8";
  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomically(target, "first", &error, platform::TCommitMode::NoReplace)) << error;
  const auto events = synclog::Take();
  ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0], "rename-new " + target.string());

  // A file that appeared under the name in between is never replaced.
  EXPECT_FALSE(platform::WriteFileAtomically(target, "second", &error, platform::TCommitMode::NoReplace));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_NE(error.find("BENCH01_0001.Raw8"), std::string::npos) << error;
  EXPECT_EQ(Read(target), "first");
  EXPECT_TRUE(Others({"BENCH01_0001.Raw8"}).empty()) << ::testing::PrintToString(Others({"BENCH01_0001.Raw8"}));
}

TEST_F(AtomicFileTest, FailedCommitLeavesTargetAndNoTemporary) {
  // A folder in the way: the rename cannot replace it, whoever runs the test.
  const fs::path target = dir / "in-the-way";
  fs::create_directories(target / "child");
  std::string error;
  EXPECT_FALSE(platform::WriteFileAtomically(target, "bytes", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(target / "child"));
  EXPECT_TRUE(Others({"in-the-way"}).empty()) << ::testing::PrintToString(Others({"in-the-way"}));
}

// However a save fails, the message names the file the user asked for, by its whole name, and says why;
// the temporary file beside it is a name the user never chose and never sees. The file that was there
// stays as it was and nothing is left beside it.
TEST_F(AtomicFileTest, AFailedSaveNamesTheUsersFileNeverTheTemporary) {
  struct TCase {
    const char* Name;
    // Makes the folder as the case needs it; answers the target, or nothing when this machine cannot.
    std::function<fs::path()> Prepare;
    int Reason;  // the errno the message gives
    platform::TCommitMode Mode = platform::TCommitMode::Replace;
    std::size_t Bytes = 100;
    rlim_t FileSizeLimit = 0;  // 0: none
    int FlushError = 0;        // the flush before the rename fails with it
  };
  // A folder of the case's own, with the user's file in it.
  const auto in = [&](const char* folder, const char* name) {
    fs::create_directories(dir / folder);
    return dir / folder / name;
  };
  const std::vector<TCase> cases = {
      {"the folder is gone", [&] { return dir / "gone" / "export.txt"; }, ENOENT},
      {"the disk is full",
       [&]() -> fs::path {
         const fs::path disk = support::TinyDisk(dir / "tiny");
         return disk.empty() ? fs::path() : disk / "export.txt";
       },
       ENOSPC, platform::TCommitMode::Replace, 64 * 1024},
      {"the file may not grow that large", [&] { return in("large", "export.txt"); }, EFBIG,
       platform::TCommitMode::Replace, 8192, 4096},
      {"the disk fills up before the data is on it", [&] { return in("flush", "export.jdx"); }, ENOSPC,
       platform::TCommitMode::Replace, 100, 0, ENOSPC},
      {"a folder stands at the name",
       [&] {
         fs::create_directories(dir / "folder" / "export.txt" / "child");
         return dir / "folder" / "export.txt";
       },
       EISDIR},
      {"a new name was taken meanwhile", [&] { return in("taken", "BENCH01_0001.Raw8"); }, EEXIST,
       platform::TCommitMode::NoReplace},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path target = c.Prepare();
    if (target.empty()) {
      ADD_FAILURE() << "no tmpfs could be mounted for the full disk";
      continue;
    }
    const fs::path folder = target.parent_path();
    const bool folderThere = fs::is_directory(folder);
    if (folderThere && !fs::exists(target)) Write(target, "kept");
    const std::string before = fs::is_regular_file(target) ? Read(target) : std::string();
    std::string error;
    bool saved = true;
    {
      std::unique_ptr<support::FileSizeLimit> limit;
      if (c.FileSizeLimit != 0) limit = std::make_unique<support::FileSizeLimit>(c.FileSizeLimit);
      synclog::FailNextFsync(c.FlushError);
      saved = platform::WriteFileAtomically(target, std::string(c.Bytes, 'x'), &error, c.Mode);
      synclog::FailNextFsync(0);
    }
    EXPECT_FALSE(saved);
    EXPECT_NE(error.find("\"" + target.string() + "\""), std::string::npos) << error;
    EXPECT_EQ(error.find(".tmp"), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(c.Reason)), std::string::npos) << error;
    if (!folderThere) continue;
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(Read(target), before);
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path() != target) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  }
  ::umount2((dir / "tiny").c_str(), MNT_DETACH);
}

// Reads a path on another thread; a reader stuck on the open is released by opening the FIFO's
// other end, and the test fails.
std::optional<std::string> ReadWithoutHanging(const fs::path& path, std::string& error) {
  auto reading = std::async(std::launch::async, [&] { return platform::ReadWholeFile(path, &error); });
  if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "reading " << path << " blocked";
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return reading.get();
}

TEST_F(AtomicFileTest, ReadingRefusesWhatIsNotARegularFile) {
  const fs::path fifo = dir / "Lumetra8.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  EXPECT_FALSE(ReadWithoutHanging(fifo, error));
  EXPECT_NE(error.find("Lumetra8.xml"), std::string::npos) << error;
  EXPECT_FALSE(platform::IsRegularFile(fifo));

  EXPECT_FALSE(platform::ReadWholeFile(dir, &error));
  EXPECT_FALSE(platform::IsRegularFile(dir));

  Write(dir / "plain", "text");
  EXPECT_TRUE(platform::IsRegularFile(dir / "plain"));
  EXPECT_EQ(platform::ReadWholeFile(dir / "plain").value_or(""), "text");
}

// The logs' one rule: a link at a log's name, symbolic (dangling or not) or a second name of a file of
// the user's, is refused at the open, whether lines are appended or the log is begun anew, and the link
// and the file it names stay as they were; the log's own file is created, appended to and emptied.
TEST_F(AtomicFileTest, ALogIsNeverWrittenThroughALink) {
  for (const auto start : {platform::TLogStart::Append, platform::TLogStart::Empty}) {
    SCOPED_TRACE(start == platform::TLogStart::Append ? "appending" : "begun anew");
    for (const auto target : {support::LinkTarget::Missing, support::LinkTarget::Existing}) {
      SCOPED_TRACE(support::Describe(target));
      fs::remove_all(dir / "symbolic");
      const support::PlantedLink link(dir / "symbolic" / "app.log", target);
      std::string error;
      EXPECT_EQ(platform::OpenLogFile(link.At(), start, &error), -1);
      EXPECT_EQ(errno, ELOOP);
      EXPECT_NE(error.find("app.log\" is a link"), std::string::npos) << error;
      EXPECT_FALSE(platform::WriteLogFile(link.At(), "line\n", start));
      EXPECT_FALSE(platform::IsOwnLogFile(link.At()));
      EXPECT_EQ(link.Changes(), "");
    }
    fs::remove_all(dir / "hard");
    fs::create_directories(dir / "hard");
    Write(dir / "hard" / "victim.txt", "precious");
    fs::create_hard_link(dir / "hard" / "victim.txt", dir / "hard" / "app.log");
    std::string error;
    EXPECT_EQ(platform::OpenLogFile(dir / "hard" / "app.log", start, &error), -1);
    EXPECT_EQ(errno, EMLINK);
    EXPECT_NE(error.find("has another name"), std::string::npos) << error;
    EXPECT_FALSE(platform::WriteLogFile(dir / "hard" / "app.log", "line\n", start));
    EXPECT_FALSE(platform::IsOwnLogFile(dir / "hard" / "app.log"));
    EXPECT_EQ(Read(dir / "hard" / "victim.txt"), "precious");
  }

  const fs::path own = dir / "own.log";
  EXPECT_TRUE(platform::WriteLogFile(own, "one\n", platform::TLogStart::Append));
  EXPECT_TRUE(platform::WriteLogFile(own, "two\n", platform::TLogStart::Append));
  EXPECT_EQ(Read(own), "one\ntwo\n");
  EXPECT_TRUE(platform::IsOwnLogFile(own));
  EXPECT_TRUE(platform::WriteLogFile(own, "anew\n", platform::TLogStart::Empty));
  EXPECT_EQ(Read(own), "anew\n");
}

}  // namespace
