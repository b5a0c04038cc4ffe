// Runs every committed corpus file of a fuzz target through its entry, so that the ordinary build
// and the sanitizer builds check what the fuzzer found worth keeping. Every fuzz target's corpus
// test is this file with the target's entry (lumetra_add_fuzz_target); FUZZ_CORPUS names the folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

TEST(FuzzCorpus, EveryFileRunsCleanly) {
  const char* dir = std::getenv("FUZZ_CORPUS");
  ASSERT_NE(dir, nullptr);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
    ++files;
  }
  EXPECT_GE(files, 8);
}
