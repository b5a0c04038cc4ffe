#pragma once
// A temporary folder per test, removed afterwards, and an environment variable restored afterwards.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"

namespace lumetra8::test {

// The shared test support's folder and guard, under the names these tests grew up with.
using TempDir = support::TempFolder;
using EnvGuard = support::EnvironmentGuard;

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace lumetra8::test
