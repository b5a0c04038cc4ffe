#pragma once
// The device library's own log, quorix.log in the user profile folder. Lines are formatted and
// time-stamped on the caller's thread and written by one writer thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace quorix {

// Every log line that carries a number: the text, one blank and the number in decimal. A text
// that ends with a blank already gets no second one.
std::string WithNumber(std::string_view text, long long number);

class LibraryLog {
 public:
  static constexpr size_t kQueueLimit = 1000;

  static LibraryLog& Instance();
  // A log of its own writing to `path`; the process's log (Instance) lies in the profile folder.
  explicit LibraryLog(std::filesystem::path path);

  bool Enabled() const;
  void SetEnabled(bool on);
  // Called once by OSP_Init: prepares the file when the log is already on.
  void InitLogFile();

  void Log(std::string_view text);
  // "[" tag "]: " text; the tag is the device's serial number for device and transport lines.
  void Log(std::string_view tag, std::string_view text);
  void Log(std::string_view tag, std::string_view text, int16_t number);
  void Log(std::string_view tag, std::string_view text, int32_t number);
  void Log(std::string_view tag, std::string_view text, uint32_t number);
  void Log(std::string_view text, uint32_t number);

  // Waits until every line queued before the call is written, then flushes the file.
  void Flush();
  // Writes what is queued, ends and joins the writer thread and closes the file (OSP_Done: no thread
  // of the library outlives it). A later line starts a writer again.
  void EndWriter();
  std::filesystem::path Path() const;
  // Keeps the writer from touching the file while the lock is held (tests of a slow disk).
  [[nodiscard]] std::unique_lock<std::mutex> HoldFileForTest();

  ~LibraryLog();
  LibraryLog(const LibraryLog&) = delete;
  LibraryLog& operator=(const LibraryLog&) = delete;

 private:
  LibraryLog();
  struct Impl;
  Impl* m_Impl;
};

}  // namespace quorix
