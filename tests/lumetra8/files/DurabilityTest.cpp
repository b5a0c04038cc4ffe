// Spectrum saves and power loss: a save over an existing file reaches the disk before its rename and
// the folder after it; a numbered save under a new name is not flushed (live saving stays fast).

#define SYNC_LOG_WRAPPERS
#include "platform/atomicfile/SyncLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

#include "FileTestHelpers.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"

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

}  // namespace
}  // namespace lumetra8
