#pragma once
// INI files read and written by the rules of the Windows profile functions, so that files made by the
// Windows programs of the suite read the same here:
// - section and key names compare case-insensitively (ASCII), the first matching section and the
//   first matching key in it win;
// - names and values are trimmed of blanks and tabs; a value in matching quotes loses the quotes;
// - lines starting with ';' are comments; lines before the first section belong to no section;
// - a number is the trimmed value read as an optional sign and leading decimal digits, 0 when there
//   are none; a missing file, section or key gives the caller's default.
// Writing keeps every other line (comments, order, duplicates) as it was.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::ini {

class IniFile {
 public:
  IniFile() = default;

  // A missing or unreadable file gives an empty document, as it does for the profile functions.
  static IniFile Load(const std::filesystem::path& path);
  // As Load, but tells a missing file (an empty document) from one that exists and cannot be read
  // (nothing), so that a writer never replaces a file it could not read.
  static std::optional<IniFile> TryLoad(const std::filesystem::path& path, std::error_code* error = nullptr);
  static IniFile Parse(std::string_view text);

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::string GetString(std::string_view section, std::string_view key, std::string_view fallback) const;
  int GetInt(std::string_view section, std::string_view key, int fallback) const;
  bool HasSection(std::string_view section) const;
  // Names as written, first occurrence of each (case-insensitively) only.
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

  // Replaces the first matching key's value, else adds the key at the end of the first matching
  // section, else adds the section at the end. Refuses (false) names and values that would change
  // the file's structure: empty names, line breaks, '=' in a key, ']' in a section name.
  bool Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes the first matching key line; false when there was none.
  bool RemoveKey(std::string_view section, std::string_view key);
  // Removes the first matching section with its lines; false when there was none.
  bool RemoveSection(std::string_view section);

  // The document as it is written, with the line ending of the file it was read from ("\n" for a
  // new one).
  std::string Text() const;
  // Writes a temporary file beside `path` and renames it over `path`, so a failed write never
  // leaves a half-written file behind.
  bool Save(const std::filesystem::path& path, std::error_code* error = nullptr) const;

 private:
  struct Span {
    size_t header;  // index of the "[section]" line
    size_t end;     // one past the section's last line
  };
  std::optional<Span> FindSection(std::string_view section) const;
  std::optional<size_t> FindKey(const Span& span, std::string_view key) const;

  std::vector<std::string> m_Lines;
  std::string m_Eol = "\n";
};

// Convenience over one file, like the profile functions: read, or read-change-write.
int ReadProfileInt(const std::filesystem::path& path, std::string_view section, std::string_view key, int fallback);
std::string ReadProfileString(const std::filesystem::path& path, std::string_view section, std::string_view key,
                              std::string_view fallback);
bool WriteProfileString(const std::filesystem::path& path, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace platform::ini
