// The fuzz corpus as an ordinary test: every seed and stored input, then truncated and mutated
// copies of each, through every reader. A crash or sanitizer report fails the test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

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

}  // namespace
}  // namespace lumetra8::fuzz
