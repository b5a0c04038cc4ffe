#pragma once
// The fuzz driver over every spectrum file reader. An input's first byte chooses the reader, the rest
// is the file it reads; whatever it reads then goes through the conversions and calculations that
// consume such records.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lumetra8::fuzz {

enum TReader : uint8_t {
  kNativeFile = 0,
  kNativeXFile = 1,
  kDarkAndReference = 2,
  kQuickField = 3,
  kStoreToRam = 4,
  kLegacyFile = 5,
  kReaderCount = 6,
};

void RunInput(const uint8_t* data, size_t size);

// The folder of this process's input files, made on first use and removed when the process exits.
const std::filesystem::path& WorkFolder();

// One valid file of every kind, each prefixed with the byte of its reader: the starting corpus.
std::vector<std::pair<std::string, std::vector<uint8_t>>> SeedInputs();

}  // namespace lumetra8::fuzz
