#include "instancelock/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

std::string Describe(const std::string& what, const std::filesystem::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

// The folder the environment variable names when it is set, non-empty and a folder; else null.
const char* FolderFromEnvironment(const char* name) {
  const char* folder = std::getenv(name);
  if (folder == nullptr || *folder == '\0') return nullptr;
  struct stat st {};
  return ::stat(folder, &st) == 0 && S_ISDIR(st.st_mode) ? folder : nullptr;
}

}  // namespace

std::filesystem::path InstanceLockDir(std::string* error, const std::filesystem::path& temporary) {
  if (const char* runtime = FolderFromEnvironment("XDG_RUNTIME_DIR")) return runtime;
  return PrivateFolder(temporary / ("lumetra8-" + std::to_string(::getuid())), error);
}

std::filesystem::path PrivateFolder(const std::filesystem::path& dir, std::string* error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    SetError(error, Describe("Cannot create", dir, errno));
    return {};
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    SetError(error, Describe("Cannot read", dir, errno));
    return {};
  }
  // A folder that someone else made first (or a link to one) is refused rather than used.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    SetError(error, dir.string() + " is not a private folder of this user");
    return {};
  }
  return dir;
}

TInstanceLock::~TInstanceLock() { Release(); }

void TInstanceLock::Release() {
  if (m_Fd >= 0) ::close(m_Fd);  // closing drops the flock
  m_Fd = -1;
}

TInstanceLockResult TInstanceLock::Acquire(const std::string& name) { return Take(name, LOCK_EX); }

TInstanceLockResult TInstanceLock::Share(const std::string& name) { return Take(name, LOCK_SH); }

TInstanceLockResult TInstanceLock::LetOthersShare() {
  m_Error.clear();
  if (m_Fd < 0) {
    m_Error = "No instance guard is held";
    return TInstanceLockResult::Failed;
  }
  // Not one step (flock(2)): the lock held alone is dropped before the shared one is taken, so a failure
  // leaves nothing held, and the open file must not pretend otherwise.
  if (::flock(m_Fd, LOCK_SH | LOCK_NB) != 0) {
    const int err = errno;
    Release();
    if (err == EWOULDBLOCK) return TInstanceLockResult::HeldElsewhere;
    m_Error = std::string("Cannot share the instance guard: ") + std::strerror(err);
    return TInstanceLockResult::Failed;
  }
  return TInstanceLockResult::Acquired;
}

TInstanceLockResult TInstanceLock::Take(const std::string& name, int operation) {
  Release();
  m_Error.clear();
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    m_Error = "Invalid instance guard name";
    return TInstanceLockResult::Failed;
  }
  const auto dir = InstanceLockDir(&m_Error);
  if (dir.empty()) return TInstanceLockResult::Failed;
  const auto path = dir / name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    m_Error = Describe("Cannot open", path, errno);
    return TInstanceLockResult::Failed;
  }
  if (::flock(fd, operation | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return TInstanceLockResult::HeldElsewhere;
    m_Error = Describe("Cannot lock", path, err);
    return TInstanceLockResult::Failed;
  }
  m_Fd = fd;
  return TInstanceLockResult::Acquired;
}

}  // namespace platform
