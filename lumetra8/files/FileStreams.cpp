/*
 * Reads and writes binary files through 64 KiB buffers over plain descriptors. The reader takes
 * the size once at Open and measures each request against it. The writer runs from Open through
 * its writes to Commit, and its destructor removes what was not committed. Its first failure
 * sticks: later writes and Commit return false, and Error() keeps the first reason.
 */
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
    // A result of 0 is the end of the file: fewer bytes than asked for count as failure.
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
  if (m_Fd >= 0) ::close(m_Fd);
}

bool TFileReader::Open(const std::filesystem::path& name) {
  // A pipe given a spectrum file's name must not hang the reader waiting for a writer.
  m_Fd = platform::OpenRegularFile(name, &m_Error);
  if (m_Fd < 0) return false;
  struct stat st {};
  if (::fstat(m_Fd, &st) != 0) {
    m_Error = SystemError("Cannot read", name);
    return false;
  }
  m_Size = uint64_t(st.st_size);
  return true;
}

bool TFileReader::Fill() {
  if (m_Buffer.empty()) m_Buffer.resize(kBufferSize);
  // The descriptor stands at m_Position here, because Read has used up the buffer and counted its
  // bytes before calling.
  const size_t want = size_t(std::min<uint64_t>(kBufferSize, Remaining()));
  if (!ReadAll(m_Fd, m_Buffer.data(), want)) return false;
  m_BufferStart = 0;
  m_BufferEnd = want;
  return true;
}

// Takes what the buffer holds first, then the rest. With 100 bytes buffered and 300 asked for, 100
// are copied, Fill loads the next block, 200 come from its start and m_BufferStart becomes 200.
bool TFileReader::Read(void* dst, size_t n) {
  if (m_Fd < 0 || n > Remaining()) return false;
  auto* out = static_cast<uint8_t*>(dst);
  const size_t fromBuffer = std::min(n, m_BufferEnd - m_BufferStart);
  if (fromBuffer > 0) std::memcpy(out, m_Buffer.data() + m_BufferStart, fromBuffer);
  m_BufferStart += fromBuffer;
  m_Position += fromBuffer;
  const size_t rest = n - fromBuffer;
  if (rest == 0) return true;
  out += fromBuffer;
  if (rest >= kBufferSize) {
    // Large blocks go straight from the file into their destination.
    if (!ReadAll(m_Fd, out, rest)) return false;
  } else {
    if (!Fill()) return false;
    std::memcpy(out, m_Buffer.data(), rest);
    m_BufferStart = rest;
  }
  m_Position += rest;
  return true;
}

size_t TFileReader::ReadPadded(void* dst, size_t n) {
  const size_t available = size_t(std::min<uint64_t>(n, Remaining()));
  if (!Read(dst, available)) return 0;
  std::memset(static_cast<uint8_t*>(dst) + available, 0, n - available);
  return available;
}

// The end of the file is a valid position. The buffer is dropped because its bytes belong to the
// old one.
bool TFileReader::Seek(uint64_t position) {
  if (m_Fd < 0 || position > m_Size) return false;
  if (::lseek(m_Fd, off_t(position), SEEK_SET) < 0) return false;
  m_Position = position;
  m_BufferStart = m_BufferEnd = 0;
  return true;
}

TAtomicFileWriter::~TAtomicFileWriter() { Discard(); }

void TAtomicFileWriter::Discard() {
  if (m_Fd >= 0) {
    ::close(m_Fd);
    m_Fd = -1;
  }
  if (!m_Temp.empty()) {
    ::unlink(m_Temp.c_str());
    m_Temp.clear();
  }
}

// Must follow the failed call directly, since the text is made from errno. It returns false so
// that callers can return its result.
bool TAtomicFileWriter::Fail(const std::string& what) {
  if (!m_Failed) m_Error = SystemError(what, m_Target);
  m_Failed = true;
  return false;
}

bool TAtomicFileWriter::Open(const std::filesystem::path& target) {
  m_Target = target;
  m_Fd = platform::CreateTempFile(target, m_Temp);
  if (m_Fd < 0) return Fail("Cannot create");
  m_Buffer.resize(kBufferSize);
  return true;
}

bool TAtomicFileWriter::Flush() {
  if (m_Used > 0 && !WriteAll(m_Fd, m_Buffer.data(), m_Used)) return Fail("Cannot write");
  m_Used = 0;
  return true;
}

bool TAtomicFileWriter::Write(const void* src, size_t n) {
  if (m_Fd < 0 || m_Failed) return false;
  if (n == 0) return true;
  const auto* in = static_cast<const uint8_t*>(src);
  if (m_Used + n <= m_Buffer.size()) {
    std::memcpy(m_Buffer.data() + m_Used, in, n);
    m_Used += n;
    return true;
  }
  // Buffered bytes must reach the file before the new ones to keep their order. With 65000 bytes
  // held, a write of 1000 exceeds 65536, so the buffer is flushed and then holds just the 1000.
  if (!Flush()) return false;
  if (n >= m_Buffer.size()) return WriteAll(m_Fd, in, n) || Fail("Cannot write");
  std::memcpy(m_Buffer.data(), in, n);
  m_Used = n;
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
  if (m_Fd < 0 || m_Failed || !Flush()) return false;
  const int closed = ::close(m_Fd);
  // Cleared before the result is checked, so that Discard does not close the descriptor a second
  // time; it still removes the temporary file if closing failed.
  m_Fd = -1;
  if (closed != 0) return Fail("Cannot write");
  // A numbered save takes a name nobody used: it has no old file to lose and is not flushed, which
  // keeps live saving as fast as the copy it stands in for. A save over a file flushes it first.
  std::string error;
  const auto mode = noReplace ? platform::TCommitMode::NoReplace : platform::TCommitMode::Replace;
  const bool committed = platform::CommitTempFile(m_Temp, m_Target, &error, mode);
  m_Temp.clear();  // renamed, or removed by the failed commit
  if (!committed) {
    // Lets a caller tell a name in use, where another name may work, from other failures.
    m_TargetExisted = noReplace && errno == EEXIST;
    m_Error = error;
    m_Failed = true;
    return false;
  }
  return true;
}

}  // namespace lumetra8
