// Spectrum saves and power loss: a save over an existing file reaches the disk before its rename and
// the folder after it; a numbered save under a new name is not flushed (live saving stays fast). An
// export that cannot be written says so by the user's file.

#define SYNC_LOG_WRAPPERS
#include "platform/atomicfile/SyncLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FileTestHelpers.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"
#include "files/exports/AsciiExport.h"
#include "files/exports/JcampExport.h"
#include "support/FileSizeLimit.h"

namespace lumetra8 {
namespace {

using test::MakeSet;
using test::TempFolder;

class Durability : public ::testing::Test {
 protected:
  void SetUp() override { synclog::Take(); }
  // The flushes and renames a save over `target` must make, in order.
  std::vector<std::string> Replacing(const std::string& target) const {
    const std::string file = synclog::Canonical(target);
    return {"fsync " + file + ".tmp", "rename " + file, "fsync " + synclog::Canonical(folder.path())};
  }
  // The events with the random part of temporary names cut off, comparable with Replacing().
  static std::vector<std::string> Events() {
    auto events = synclog::Take();
    for (std::string& e : events)
      if (const auto tmp = e.find(".tmp"); tmp != std::string::npos) e.resize(tmp + 4);
    return events;
  }
  TempFolder folder;
};

TEST_F(Durability, SavesOverAnExistingFileAreFlushedAroundTheRename) {
  const std::vector<PlugSpectrumType> sets{MakeSet(64, 1, MT_SCOPE)};
  const std::string named = folder / "named.Raw8";
  TSpectrumFileIO io;
  ASSERT_TRUE(io.SaveSpectrumSet(named, 0, sets));
  synclog::Take();
  ::chmod(named.c_str(), 0604);
  ASSERT_TRUE(io.SaveSpectrumSet(named, 0, sets));
  EXPECT_EQ(Events(), Replacing(named));
  struct stat st {};
  ASSERT_EQ(::stat(named.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);  // the replaced file's mode

  io.SetDataFolder(folder.path().string());
  ASSERT_TRUE(io.SaveDark(sets[0]));
  ASSERT_TRUE(io.SaveDark(sets[0]));
  auto events = Events();
  ASSERT_EQ(events.size(), 6u) << ::testing::PrintToString(events);
  EXPECT_EQ(std::vector<std::string>(events.begin() + 3, events.end()), Replacing(folder / "1203001U1_Dark.Raw8"));

  auto burst = std::make_unique<StoreToRamArrayType>();
  ASSERT_TRUE(SpectrumToStoreToRam(MakeSet(16, 3), *burst));
  const std::string str8 = folder / "burst.STR8";
  ASSERT_TRUE(TSpectrumFileIO::SaveStoreToRam(str8, *burst));
  synclog::Take();
  ASSERT_TRUE(TSpectrumFileIO::SaveStoreToRam(str8, *burst));
  EXPECT_EQ(Events(), Replacing(str8));
}

TEST_F(Durability, NumberedSavesTakeNewNamesWithoutFlushing) {
  TSpectrumFileIO io;
  io.SetOutputFolder(folder.path().string());
  const PlugSpectrumType set = MakeSet(64, 1, MT_SCOPE);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(io.SaveSpectrum(set));
  const auto events = Events();
  ASSERT_EQ(events.size(), 3u) << ::testing::PrintToString(events);
  for (const std::string& e : events)
    EXPECT_EQ(e.rfind("rename-new " + synclog::Canonical(folder.path()) + "/", 0), 0u) << e;
}

// An ASCII or JCAMP-DX export over a file that cannot be written (the disk fills up before its data is
// on it, or the file may not grow that large) is refused with a message naming the user's file, never
// the temporary file beside it; the file that was there stays as it was.
TEST_F(Durability, AFailedExportNamesTheUsersFileNeverTheTemporary) {
  const PlugSpectrumType set = MakeSet(256, 1, MT_SCOPE);
  struct TExport {
    const char* Name;
    const char* File;
    // Answers the file written, which the JCAMP-DX export names after the spectrometer.
    std::function<TFileResult(std::string&)> Write;
  };
  const TExport exports[] = {
      {"ASCII", "export.txt", [&](std::string& file) { return ExportAscii(file, set, 2, 3, TAsciiLayout{}); }},
      {"JCAMP-DX", "export.jdx", [&](std::string& file) { return ExportJcamp(file, "", set, false); }},
  };
  for (const TExport& e : exports) {
    for (const bool fullBeforeTheFlush : {true, false}) {
      SCOPED_TRACE(std::string(e.Name) + (fullBeforeTheFlush ? ", the flush fails" : ", the file may not grow"));
      std::string file = folder / e.File;
      ASSERT_TRUE(e.Write(file).Ok);
      const test::Bytes before = test::ReadBytes(file);
      std::string again = folder / e.File;
      TFileResult result;
      if (fullBeforeTheFlush) {
        synclog::FailNextFsync(ENOSPC);
        result = e.Write(again);
        synclog::FailNextFsync(0);
      } else {
        support::FileSizeLimit limit(before.size() / 2);
        result = e.Write(again);
      }
      EXPECT_FALSE(result.Ok);
      EXPECT_NE(result.Message.find("\"" + file + "\""), std::string::npos) << result.Message;
      EXPECT_EQ(result.Message.find(".tmp"), std::string::npos) << result.Message;
      EXPECT_EQ(test::ReadBytes(file), before);
    }
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 2u) << ::testing::PrintToString(left);
}

}  // namespace
}  // namespace lumetra8
