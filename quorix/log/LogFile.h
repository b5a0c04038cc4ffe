#pragma once
// The open log file: writing counted lines, and starting a new file while keeping the old one
// under a time-stamped name. Not thread-safe: the library log serialises every use.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace quorix {

class LogFile {
 public:
  static constexpr int32_t kLinesPerFile = 33000;
  static constexpr int32_t kLinesPerFlush = 50;

  explicit LogFile(std::filesystem::path path) : m_Path(std::move(path)) {}

  const std::filesystem::path& Path() const { return m_Path; }
  void SetPath(std::filesystem::path path) { m_Path = std::move(path); }
  bool IsOpen() const { return m_File.is_open(); }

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
  bool PreviousLogExists();
  bool PreviousLogHasContent() const;
  bool KeepPreviousLog() const;
  std::filesystem::path FreeKeptName() const;

  std::filesystem::path m_Path;
  std::ofstream m_File;
  int32_t m_LinesWritten = 0;
};

}  // namespace quorix
