#include "files/FileStreams.h"

#include "atomicfile/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumetra8 {

namespace {

constexpr size_t kBufferSize = 1 << 16;

std::string SystemError(const std::string& what, const std::filesystem::path& name) {
  return what + " \"" + name.string() + "\": " + std::strerror(errno);
}

// Reads or writes all of n bytes, retrying after interruptions and partial transfers.
bool ReadAll(int fd, uint8_t* dst, size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, dst, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got;
    n -= size_t(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* src, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, src, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    src += put;
    n -= size_t(put);
  }
  return true;
}

}  // namespace

TFileReader::~TFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool TFileReader::Open(const std::filesystem::path& name) {
  // A pipe given a spectrum file's name must not hang the reader waiting for a writer.
  fd_ = platform::OpenRegularFile(name, &error_);
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error_ = SystemError("Cannot read", name);
    return false;
  }
  size_ = uint64_t(st.st_size);
  return true;
}

bool TFileReader::Fill() {
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  const size_t want = size_t(std::min<uint64_t>(kBufferSize, Remaining()));
  if (!ReadAll(fd_, buffer_.data(), want)) return false;
  bufferStart_ = 0;
  bufferEnd_ = want;
  return true;
}

bool TFileReader::Read(void* dst, size_t n) {
  if (fd_ < 0 || n > Remaining()) return false;
  auto* out = static_cast<uint8_t*>(dst);
  const size_t fromBuffer = std::min(n, bufferEnd_ - bufferStart_);
  if (fromBuffer > 0) std::memcpy(out, buffer_.data() + bufferStart_, fromBuffer);
  bufferStart_ += fromBuffer;
  position_ += fromBuffer;
  const size_t rest = n - fromBuffer;
  if (rest == 0) return true;
  out += fromBuffer;
  if (rest >= kBufferSize) {
    // Large blocks go straight from the file into their destination.
    if (!ReadAll(fd_, out, rest)) return false;
  } else {
    if (!Fill()) return false;
    std::memcpy(out, buffer_.data(), rest);
    bufferStart_ = rest;
  }
  position_ += rest;
  return true;
}

size_t TFileReader::ReadPadded(void* dst, size_t n) {
  const size_t available = size_t(std::min<uint64_t>(n, Remaining()));
  if (!Read(dst, available)) return 0;
  std::memset(static_cast<uint8_t*>(dst) + available, 0, n - available);
  return available;
}

bool TFileReader::Seek(uint64_t position) {
  if (fd_ < 0 || position > size_) return false;
  if (::lseek(fd_, off_t(position), SEEK_SET) < 0) return false;
  position_ = position;
  bufferStart_ = bufferEnd_ = 0;
  return true;
}

TAtomicFileWriter::~TAtomicFileWriter() { Discard(); }

void TAtomicFileWriter::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

bool TAtomicFileWriter::Fail(const std::string& what) {
  if (!failed_) error_ = SystemError(what, target_);
  failed_ = true;
  return false;
}

bool TAtomicFileWriter::Open(const std::filesystem::path& target) {
  target_ = target;
  fd_ = platform::CreateTempFile(target, temp_);
  if (fd_ < 0) return Fail("Cannot create");
  buffer_.resize(kBufferSize);
  return true;
}

bool TAtomicFileWriter::Flush() {
  if (used_ > 0 && !WriteAll(fd_, buffer_.data(), used_)) return Fail("Cannot write");
  used_ = 0;
  return true;
}

bool TAtomicFileWriter::Write(const void* src, size_t n) {
  if (fd_ < 0 || failed_) return false;
  if (n == 0) return true;
  const auto* in = static_cast<const uint8_t*>(src);
  if (used_ + n <= buffer_.size()) {
    std::memcpy(buffer_.data() + used_, in, n);
    used_ += n;
    return true;
  }
  if (!Flush()) return false;
  if (n >= buffer_.size()) return WriteAll(fd_, in, n) || Fail("Cannot write");
  std::memcpy(buffer_.data(), in, n);
  used_ = n;
  return true;
}

bool TAtomicFileWriter::WriteZeros(size_t n) {
  static const uint8_t kZeros[4096] = {};
  while (n > 0) {
    const size_t chunk = std::min(n, sizeof kZeros);
    if (!Write(kZeros, chunk)) return false;
    n -= chunk;
  }
  return true;
}

bool TAtomicFileWriter::Commit(bool noReplace) {
  if (fd_ < 0 || failed_ || !Flush()) return false;
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return Fail("Cannot write");
  // A numbered save takes a name nobody used: it has no old file to lose and is not flushed, which
  // keeps live saving as fast as the copy it stands in for. A save over a file flushes it first.
  std::string error;
  const auto mode = noReplace ? platform::TCommitMode::NoReplace : platform::TCommitMode::Replace;
  const bool committed = platform::CommitTempFile(temp_, target_, &error, mode);
  temp_.clear();  // renamed, or removed by the failed commit
  if (!committed) {
    targetExisted_ = noReplace && errno == EEXIST;
    error_ = error;
    failed_ = true;
    return false;
  }
  return true;
}

}  // namespace lumetra8
