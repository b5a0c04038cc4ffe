#pragma once
// Buffered binary file access for the spectrum files. A reader knows how many bytes remain, so record
// readers can check a block before reading it; a writer writes into a temporary file beside the
// target and only Commit() renames it over the target, so an interrupted or failed save never leaves
// a damaged file where a good one was.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumetra8 {

class TFileReader {
 public:
  TFileReader() = default;
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;
  ~TFileReader();

  // False with Error() set when the file cannot be opened for reading (or is not a regular file).
  bool Open(const std::filesystem::path& name);
  uint64_t Size() const { return m_Size; }
  uint64_t Position() const { return m_Position; }
  uint64_t Remaining() const { return m_Size - m_Position; }
  // Reads exactly n bytes; false when fewer remain (position unchanged) or the file cannot be read.
  bool Read(void* dst, size_t n);
  // Reads up to n bytes, zero-filling what the file does not hold; returns the bytes read.
  size_t ReadPadded(void* dst, size_t n);
  bool Seek(uint64_t position);
  const std::string& Error() const { return m_Error; }

 private:
  bool Fill();
  int m_Fd = -1;
  uint64_t m_Size = 0;
  uint64_t m_Position = 0;
  std::vector<uint8_t> m_Buffer;
  size_t m_BufferStart = 0;  // next unread byte in m_Buffer
  size_t m_BufferEnd = 0;
  std::string m_Error;
};

class TAtomicFileWriter {
 public:
  TAtomicFileWriter() = default;
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;
  // Removes the temporary file unless Commit() succeeded.
  ~TAtomicFileWriter();

  // Creates the temporary file in the target's folder: exclusively, under an unpredictable name, with
  // the mode of the file it will replace.
  bool Open(const std::filesystem::path& target);
  bool Write(const void* src, size_t n);
  bool WriteZeros(size_t n);
  // Closes the file and makes it the target. Over an existing file it is flushed to disk first (the
  // target's folder after the rename). With noReplace (new numbered names) nothing is flushed and the
  // rename fails (Error() says so) when the target appeared meanwhile, so a numbered save never
  // overwrites another's file.
  bool Commit(bool noReplace = false);
  bool TargetExisted() const { return m_TargetExisted; }
  const std::string& Error() const { return m_Error; }

 private:
  bool Flush();
  bool Fail(const std::string& what);
  void Discard();
  int m_Fd = -1;
  std::filesystem::path m_Target;
  std::filesystem::path m_Temp;
  std::vector<uint8_t> m_Buffer;
  size_t m_Used = 0;
  bool m_Failed = false;
  bool m_TargetExisted = false;
  std::string m_Error;
};

}  // namespace lumetra8
