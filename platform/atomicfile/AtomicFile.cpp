#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

void SetError(std::string* error, const std::string& what, const std::filesystem::path& path, int err) {
  if (error != nullptr) *error = what + " \"" + path.string() + "\": " + std::strerror(err);
}

// Reports a failed step, removes the temporary file and leaves the step's errno for the caller.
bool FailAndRemove(std::string* error, const std::string& what, const std::filesystem::path& path, int err,
                   const std::filesystem::path& temp) {
  SetError(error, what, path, err);
  ::unlink(temp.c_str());
  errno = err;
  return false;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, "Cannot open", path, errno);
    return std::nullopt;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(error, "Cannot read", path, errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetError(error, "Cannot create", temp, errno);
    return false;
  }
  const bool written = WriteAll(fd, bytes);
  const int writeError = errno;
  if (::close(fd) != 0 || !written) return FailAndRemove(error, "Cannot write", temp, written ? errno : writeError, temp);
  return CommitTempFile(temp, path, error);
}

bool CommitTempFile(const std::filesystem::path& temp, const std::filesystem::path& target, std::string* error) {
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return FailAndRemove(error, "Cannot write", temp, err, temp);
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) return FailAndRemove(error, "Cannot replace", target, errno, temp);
  return true;
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails when the target exists.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

std::filesystem::path UnusedSiblingName(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path candidate = path;
  candidate += std::string(suffix);
  std::error_code ec;
  for (int n = 1; std::filesystem::exists(candidate, ec) && n < 10000; ++n) {
    candidate = path;
    candidate += std::string(suffix) + "." + std::to_string(n);
  }
  return candidate;
}

}  // namespace platform
