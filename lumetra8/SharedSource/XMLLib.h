#pragma once
// The settings store: one XML document per settings file, one selected top-level element (the
// section), values addressed by backslash-separated paths below it. Element names are found ignoring
// case on reading and on writing. Typed values keep the text forms the program's files have always
// held: Booleans "1"/"0", floating point with ".", dates "yyyy-mm-ddThh:nn:ss.zzz", binary blocks as
// Base64, string lists as sibling elements.
//
// Files are read by their declared encoding and written in Windows-1252 through a temporary file and a
// rename; a file declared (or taken as) UTF-8 whose bytes are not UTF-8 is read as Windows-1252, as the
// program writes. A file larger than kMaxSettingsFileBytes is not read. A file that could not be read
// is never overwritten: the next Save moves it aside under a ".bad" name, reports that, and writes the
// new document; SetAsideUnreadableSettingsFile does the same at once, before anyone reads it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SharedSource/DateTimeValue.h"

namespace lumetra8 {

// The largest settings, experiment, device-settings or session file the program reads: far more than
// any it writes (a few hundred kilobytes), far less than would stall the start.
inline constexpr std::uintmax_t kMaxSettingsFileBytes = 8u << 20;

// Checks a settings file before its readers open it. A file that cannot be read as settings (damaged,
// too large, unreadable) is moved aside under a ".bad" name at once, so that every reader finds the
// defaults and the next save writes a new file. Returns what to tell the user (the file, why, where it
// was kept, that defaults are used), or empty when the file is readable or missing.
std::string SetAsideUnreadableSettingsFile(const std::filesystem::path& fileName);

class TXMLLib {
 public:
  TXMLLib();
  ~TXMLLib();
  TXMLLib(const TXMLLib&) = delete;
  TXMLLib& operator=(const TXMLLib&) = delete;
  TXMLLib(TXMLLib&&) noexcept;
  TXMLLib& operator=(TXMLLib&&) noexcept;

  // Arms Save for `fileName`. An existing file is loaded and, when a section name is already chosen,
  // that section is selected (not created). A missing file with a chosen section starts a new document.
  void Open(const std::filesystem::path& fileName);
  // Selects the top-level element `name` (ignoring case), creating it when missing.
  void SelectSection(std::string_view name);
  // Loads the file again and selects the section again (not created when missing).
  void Reload();
  // Parses a document held in memory; arms Save, but with no file name Save fails.
  void LoadFromString(std::string_view xmlText);
  // Writes the document indented to the file when Open or LoadFromString was called; false with
  // LastError() when writing failed (the old file is then unchanged). Without Open it writes nothing
  // and answers true.
  bool Save();
  // The bytes Save writes: Windows-1252 with the declaration.
  std::string SaveToString() const;

  std::string ReadString(std::string_view path, std::string_view defaultValue) const;
  int32_t ReadInteger(std::string_view path, int32_t defaultValue) const;
  double ReadFloat(std::string_view path, double defaultValue) const;
  bool ReadBool(std::string_view path, bool defaultValue) const;
  TDateTime ReadDateTime(std::string_view path, TDateTime defaultValue) const;
  // Copies the first buffer.size() decoded bytes when the stored block has at least that many;
  // otherwise the buffer is untouched. True when copied.
  bool ReadBinary(std::string_view path, std::span<std::byte> buffer) const;
  // Replaces `list` with the items stored under `path` by WriteStrings and returns their number; an
  // item repeated exactly is returned once. With nothing stored: 0 and `list` untouched.
  int ReadStrings(std::string_view path, std::vector<std::string>& list) const;

  void WriteString(std::string_view path, std::string_view value);
  void WriteInteger(std::string_view path, int32_t value);
  void WriteFloat(std::string_view path, double value);
  void WriteBool(std::string_view path, bool value);
  void WriteDateTime(std::string_view path, TDateTime value);
  void WriteBinary(std::string_view path, std::span<const std::byte> data);
  // Replaces the items stored under `path` by one element per list item, in list order.
  void WriteStrings(std::string_view path, const std::vector<std::string>& list);
  // Removes the first element directly below the section named like the path's last element.
  void DeleteValue(std::string_view path);

  // Splits a path into its elements (delimited-text rules, see SplitDelimited).
  static void SplitPath(char delimiter, std::string_view path, std::vector<std::string>& list);

  bool Opened() const;
  bool DocumentReady() const;
  const std::filesystem::path& FileName() const;
  const std::string& SectionName() const;
  bool HasSection() const;
  // Set when the last load found a file it could not parse (or read); cleared once Save moved it aside.
  bool LoadFailed() const;
  // When the last load failed: moves the file aside now (see SetAsideUnreadableSettingsFile) and returns
  // what to tell the user; empty otherwise.
  std::string SetAsideUnreadable();
  const std::string& LastError() const;
  // Where the last Save moved an unreadable file, or empty.
  const std::filesystem::path& MovedAsidePath() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_Impl;
};

}  // namespace lumetra8
