#include "atomicfile/AtomicFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

void SetError(std::string* error, const std::string& what, const std::filesystem::path& path, int err) {
  if (error != nullptr) *error = what + " \"" + path.string() + "\": " + std::strerror(err);
}

// Reports a failed step, removes the temporary file and leaves the step's errno for the caller. The
// message names the user's file: the temporary beside it is ours, a name the user never chose or saw.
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

// Sixteen hex digits from the kernel's random source, so that nobody can plant a file or link under
// the next temporary name.
std::string RandomSuffix() {
  uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  size_t got = 0;
  while (got < sizeof value) {
    const ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  // Without a random source the name is still unique by process, address and time; O_EXCL keeps
  // the creation safe either way.
  if (got < sizeof value)
    value ^= uint64_t(::getpid()) << 32 ^ uint64_t(reinterpret_cast<uintptr_t>(&value)) ^ uint64_t(::time(nullptr));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

bool SyncPath(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  errno = err;
  return synced;
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  const auto folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

void SetLinkError(std::string* error, const std::filesystem::path& path, const std::string& what) {
  if (error != nullptr) *error = "\"" + path.string() + "\" " + what + "; a log is never written through a link";
}

// Why the log file just opened as `fd` may take no lines (an errno value), or 0.
int LogFileRefusal(int fd, const std::filesystem::path& path, std::string* error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    SetError(error, "Cannot open", path, err);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    if (error != nullptr) *error = "Not a regular file: \"" + path.string() + "\"";
    return EINVAL;
  }
  if (st.st_nlink > 1) {
    SetLinkError(error, path, "has another name");
    return EMLINK;
  }
  return 0;
}

}  // namespace

int OpenRegularFile(const std::filesystem::path& path, std::string* error) {
  // Non-blocking for the open itself: opening a FIFO for reading would wait for a writer for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    SetError(error, "Cannot open", path, errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    if (error != nullptr) *error = "Not a regular file: \"" + path.string() + "\"";
    errno = err;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool IsRegularFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error,
                                         std::uintmax_t maxBytes) {
  const int fd = OpenRegularFile(path, error);
  if (fd < 0) return std::nullopt;
  const auto tooLarge = [&] {
    SetError(error, "Too large to read", path, EFBIG);
    ::close(fd);
    errno = EFBIG;
    return std::nullopt;
  };
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > maxBytes) return tooLarge();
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
    // A file that grows while it is read is held to the same bound.
    if (content.size() + static_cast<std::size_t>(n) > maxBytes) return tooLarge();
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

int CreateTempFile(const std::filesystem::path& target, std::filesystem::path& temp, std::string* error) {
  // The mode of the file being replaced; a new file gets the usual 0666 less the umask.
  struct stat existing {};
  const bool replaces = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = target;
    temp += ".tmp" + RandomSuffix();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    if (replaces && ::fchmod(fd, existing.st_mode & 0777) != 0) {
      const int err = errno;
      ::close(fd);
      FailAndRemove(error, "Cannot write", target, err, temp);
      temp.clear();
      return -1;
    }
    return fd;
  }
  const int err = errno;
  SetError(error, "Cannot write", target, err);
  temp.clear();
  errno = err;
  return -1;
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error,
                         TCommitMode mode) {
  std::filesystem::path temp;
  const int fd = CreateTempFile(path, temp, error);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes);
  const int writeError = errno;
  if (::close(fd) != 0 || !written)
    return FailAndRemove(error, "Cannot write", path, written ? errno : writeError, temp);
  return CommitTempFile(temp, path, error, mode);
}

bool CommitTempFile(const std::filesystem::path& temp, const std::filesystem::path& target, std::string* error,
                    TCommitMode mode) {
  if (mode == TCommitMode::NoReplace) {
    if (RenameNoReplace(temp, target)) return true;
    return FailAndRemove(error, errno == EEXIST ? "File exists" : "Cannot rename to", target, errno, temp);
  }
  // A FIFO, device or socket at the target is not a file of ours to replace.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return FailAndRemove(error, "Not a regular file:", target, EINVAL, temp);
  }
  // The data must be on the disk before the rename is: otherwise a power loss can leave the new
  // name pointing at an empty file where the old one was good.
  if (!SyncPath(temp, O_RDONLY)) return FailAndRemove(error, "Cannot write", target, errno, temp);
  if (::rename(temp.c_str(), target.c_str()) != 0) return FailAndRemove(error, "Cannot replace", target, errno, temp);
  // The rename itself lives in the folder; without this a power loss may bring back the old file.
  // The new file is in place either way, so a folder that cannot be synced is no failure of the save.
  SyncPath(FolderOf(target), O_RDONLY | O_DIRECTORY);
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

int OpenLogFile(const std::filesystem::path& path, TLogStart start, std::string* error) {
  // Not emptied by the open itself: only a file that passed the checks may be emptied.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) {
      SetLinkError(error, path, "is a link");
    } else {
      SetError(error, "Cannot open", path, err);
    }
    errno = err;
    return -1;
  }
  int err = LogFileRefusal(fd, path, error);
  if (err == 0 && start == TLogStart::Empty && ::ftruncate(fd, 0) != 0) {
    err = errno;
    SetError(error, "Cannot empty", path, err);
  }
  if (err == 0) return fd;
  ::close(fd);
  errno = err;
  return -1;
}

bool WriteLogFile(const std::filesystem::path& path, std::string_view bytes, TLogStart start, std::string* error) {
  const int fd = OpenLogFile(path, start, error);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes);
  const int err = errno;
  if (::close(fd) != 0 || !written) {
    SetError(error, "Cannot write", path, written ? errno : err);
    return false;
  }
  return true;
}

bool IsOwnLogFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

std::filesystem::path UnusedSiblingName(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path candidate = path;
  candidate += std::string(suffix);
  std::error_code ec;
  for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)) && n < 10000; ++n) {
    candidate = path;
    candidate += std::string(suffix) + "." + std::to_string(n);
  }
  return candidate;
}

bool AppendToExistingFile(const std::filesystem::path& path, std::string_view bytes, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) error = "not a regular file";
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::strerror(errno);
      ok = false;
    } else {
      done += size_t(n);
    }
  }
  if (::close(fd) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  return ok;
}

}  // namespace platform
