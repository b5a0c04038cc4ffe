#include "support/FileSizeLimit.h"

#include <csignal>

namespace support {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &m_Saved);
  m_PreviousHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
  rlimit limited = m_Saved;
  limited.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &m_Saved);
  std::signal(SIGXFSZ, m_PreviousHandler);
}

}  // namespace support
