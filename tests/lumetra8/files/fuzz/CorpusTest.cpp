// The fuzz corpus as an ordinary test: every seed and stored input, then truncated and mutated
// copies of each, through every reader. A crash or sanitizer report fails the test.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ReadersFuzz.h"

namespace lumetra8::fuzz {
namespace {

std::vector<std::vector<uint8_t>> Corpus() {
  std::vector<std::vector<uint8_t>> inputs;
  for (auto& seed : SeedInputs()) inputs.push_back(std::move(seed.second));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(FILES_FUZZ_CORPUS, ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

TEST(FilesFuzzCorpus, SeedsAreWrittenWhenAsked) {
  const auto seeds = SeedInputs();
  EXPECT_EQ(seeds.size(), 7u);
  if (const char* folder = std::getenv("LUMETRA_WRITE_SEEDS")) {
    for (const auto& [name, bytes] : seeds)
      std::ofstream(std::filesystem::path(folder) / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
}

TEST(FilesFuzzCorpus, EveryReaderSurvivesTheCorpus) {
  for (const auto& input : Corpus()) {
    ASSERT_FALSE(input.empty());
    RunInput(input.data(), input.size());
    // Truncations at spread positions, including inside every header.
    for (size_t cut = 1; cut < input.size(); cut += 1 + input.size() / 97) RunInput(input.data(), cut);
    // Every reader on the same bytes.
    auto other = input;
    for (uint8_t reader = 0; reader < kReaderCount; ++reader) {
      other[0] = reader;
      RunInput(other.data(), other.size());
    }
    // Deterministic byte changes with the values that break sizes and counts.
    uint32_t state = 12345;
    const uint8_t extremes[] = {0x00, 0xFF, 0x7F, 0x80, '0', '9', 'x'};
    for (int round = 0; input.size() > 1 && round < 150; ++round) {
      auto mutated = input;
      state = state * 1664525u + 1013904223u;
      const size_t position = 1 + (state >> 8) % (mutated.size() - 1);
      mutated[position] = extremes[round % sizeof extremes];
      if (round % 3 == 0 && position + 1 < mutated.size()) mutated[position + 1] = 0xFF;
      RunInput(mutated.data(), mutated.size());
    }
  }
}

// A process that read inputs takes its folder of input files with it when it exits; every fuzz run and
// corpus test would otherwise leave one behind. Run in a child, whose exit is the one checked.
TEST(FilesFuzzCorpus, TheWorkFolderGoesWithTheProcess) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe[0]);
    const auto seed = SeedInputs().front().second;
    RunInput(seed.data(), seed.size());
    const std::string folder = WorkFolder().string();
    const bool sent = ::write(pipe[1], folder.data(), folder.size()) == ssize_t(folder.size());
    ::close(pipe[1]);
    std::exit(sent ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string folder;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) folder.append(buffer, size_t(got));
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
  ASSERT_NE(folder.find("lumetra-files-fuzz-"), std::string::npos) << folder;
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(folder, ec)) << folder << " is left behind";
  std::filesystem::remove_all(folder, ec);
  // The child's folder is this process's own when this process had read inputs before the fork: the
  // tests after this one find it again.
  std::filesystem::create_directories(WorkFolder(), ec);
}

}  // namespace
}  // namespace lumetra8::fuzz
