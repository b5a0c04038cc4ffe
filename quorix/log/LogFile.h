#pragma once
// The open log file: writing counted lines, and starting a new file while keeping the old one
// under a time-stamped name. Not thread-safe: the library log serialises every use. A link at the log's
// name is never written through nor kept as an old log (platform::OpenLogFile): the log is then not
// written, and the link and what it points at stay as they are.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "atomicfile/AtomicFile.h"

namespace quorix {

class LogFile {
 public:
  static constexpr int32_t kLinesPerFile = 33000;
  static constexpr int32_t kLinesPerFlush = 50;

  explicit LogFile(std::filesystem::path path) : m_Path(std::move(path)) {}
  ~LogFile() { Close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const std::filesystem::path& Path() const { return m_Path; }
  void SetPath(std::filesystem::path path) { m_Path = std::move(path); }
  bool IsOpen() const { return m_File != nullptr; }

  // Opens the file for appending; prints the reason on standard output when that fails.
  bool OpenForAppend();
  // Closes the current file, keeps a non-empty previous log under a time-stamped name and begins
  // the file anew.
  void Rotate();
  // Writes the line and a line break; flushes every kLinesPerFlush lines and rotates after
  // kLinesPerFile.
  void WriteLine(const std::string& line);
  void Flush();
  void Close();

 private:
  bool Open(platform::TLogStart start);
  bool PreviousLogHasContent() const;
  bool KeepPreviousLog() const;
  std::filesystem::path FreeKeptName() const;

  std::filesystem::path m_Path;
  std::FILE* m_File = nullptr;
  int32_t m_LinesWritten = 0;
};

}  // namespace quorix
