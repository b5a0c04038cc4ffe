#include "support/ThreadProbe.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace support {

namespace {

// The thread's folder under /proc (empty when no thread has the name).
std::filesystem::path ThreadFolder(const std::string& name) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) return it->path();
  }
  return {};
}

}  // namespace

char ThreadState(const std::string& name) {
  const auto folder = ThreadFolder(name);
  if (folder.empty()) return '\0';
  std::ifstream stat(folder / "stat");
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // Read straight from the buffer, a thread that ended after its file was opened throws (ESRCH): it is gone.
    return '\0';
  }
  // The state follows the name, which is in parentheses and may hold any character.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '\0';
}

std::vector<unsigned long long> SleepingCall(const std::string& name) {
  std::vector<unsigned long long> words;
  const auto folder = ThreadFolder(name);
  if (folder.empty()) return words;
  std::ifstream syscall(folder / "syscall");
  std::string word;
  while (syscall >> word) {
    if (word == "running") return {};
    words.push_back(std::stoull(word, nullptr, 0));
  }
  return words;
}

}  // namespace support
