#pragma once
// A full disk for the code under test: while the object lives, no file of this process may grow past
// `bytes` (writes beyond fail with EFBIG, "File too large", as they would with ENOSPC on a full disk).
// It works for root as for anyone and needs no mount; it holds for every thread of the process, so a
// test keeps it around the one save it means to fail.

#include <sys/resource.h>

namespace support {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_Saved{};
  void (*m_PreviousHandler)(int) = nullptr;
};

}  // namespace support
