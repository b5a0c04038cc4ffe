/*
 * Reads, edits and writes ini text while keeping the lines it does not touch, comments and blanks
 * included. Parsing only splits the text into lines; each lookup scans those lines again, first
 * for the section header and then for the key inside that section's range. Edits change the line
 * list directly, so no index has to be kept in step, and nothing reaches the disk until a save
 * joins the lines and replaces the file. Names match without regard to ASCII case, and where a
 * section or key is repeated the first one counts. The profile functions at the end load the file
 * afresh on every call.
 */
#include "ini/IniFile.h"

#include "atomicfile/AtomicFile.h"

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace platform::ini {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

// Folds ASCII letters only, whatever the locale, so the bytes of a non-ASCII UTF-8 name must match
// exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The name of a "[section]" line, or nothing when the line is not a section header. A header
// without its closing bracket still opens a section, named by the rest of the line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  line.remove_prefix(1);
  // Without a ']' find gives npos and substr takes the whole rest. Text after the bracket is
  // ignored: "[a] x" names section "a".
  return Trim(line.substr(0, line.find(']')));
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

// Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". The views point into the
// given line and last only as long as it is unchanged.
std::optional<KeyLine> SplitKeyLine(std::string_view line) {
  auto trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';') return std::nullopt;
  auto eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyLine{Trim(trimmed.substr(0, eq)), Trim(trimmed.substr(eq + 1))};
}

// Strips one pair of matching quotes. The size check keeps a lone quote character from counting as
// both ends.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Optional sign and leading decimal digits; anything else ends the number. Clamped to int.
int LeadingNumber(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Stops before a long run of digits can overflow long long. One past INT_MAX is let through
    // because "-2147483648" needs that magnitude before the sign is applied.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

IniFile IniFile::Load(const std::filesystem::path& path) {
  auto file = TryLoad(path);
  return file ? std::move(*file) : IniFile{};
}

std::optional<IniFile> IniFile::TryLoad(const std::filesystem::path& path, std::error_code* error) {
  // Only a regular file is read, and the open never waits: a FIFO or a folder at the path is an
  // unreadable file, not an empty one and not a reason to hang.
  const auto text = ReadWholeFile(path);
  if (!text) {
    // Copied at once, before another call can change errno.
    const int err = errno;
    // A missing file counts as an empty one, so a first write can create it. Other failures return
    // nothing, which lets a caller tell unreadable from empty.
    if (err == ENOENT || err == ENOTDIR) {
      if (error) error->clear();
      return IniFile{};
    }
    if (error) *error = std::error_code(err ? err : EIO, std::generic_category());
    return std::nullopt;
  }
  if (error) error->clear();
  return Parse(*text);
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile file;
  // Left in place, the mark would precede a '[' on the first line and hide that header.
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  bool first = true;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.remove_suffix(1);
    // The first line decides the line ending for the whole file; Text() then uses it for every
    // line.
    if (first && nl != std::string_view::npos && crlf) file.m_Eol = "\r\n";
    first = false;
    file.m_Lines.emplace_back(line);
    // A final newline leaves no text and so adds no empty line: "a\nb\n" and "a\nb" both give two
    // lines.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  return file;
}

// The span runs from the header's index to the next header or the end of the file, end excluded.
// Lines before the first header belong to no section and are never searched.
std::optional<IniFile::Span> IniFile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < m_Lines.size(); ++i) {
    auto name = SectionName(m_Lines[i]);
    if (!name || !SameName(*name, Trim(section))) continue;
    size_t end = i + 1;
    while (end < m_Lines.size() && !SectionName(m_Lines[end])) ++end;
    return Span{i, end};
  }
  return std::nullopt;
}

std::optional<size_t> IniFile::FindKey(const Span& span, std::string_view key) const {
  for (size_t i = span.header + 1; i < span.end; ++i) {
    auto kv = SplitKeyLine(m_Lines[i]);
    if (kv && SameName(kv->key, Trim(key))) return i;
  }
  return std::nullopt;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  auto span = FindSection(section);
  if (!span) return std::nullopt;
  auto index = FindKey(*span, key);
  if (!index) return std::nullopt;
  // FindKey returns only lines that SplitKeyLine accepts, so the result can be dereferenced
  // unchecked.
  return std::string(Unquote(SplitKeyLine(m_Lines[*index])->value));
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view fallback) const {
  auto value = Get(section, key);
  return value ? *value : std::string(fallback);
}

// The fallback serves only a missing key. A value without leading digits gives 0, and "12px" gives
// 12.
int IniFile::GetInt(std::string_view section, std::string_view key, int fallback) const {
  auto value = Get(section, key);
  return value ? LeadingNumber(*value) : fallback;
}

bool IniFile::HasSection(std::string_view section) const { return FindSection(section).has_value(); }

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> names;
  for (const auto& line : m_Lines) {
    auto name = SectionName(line);
    // The line's offset in m_Lines is its index; a header counts only if a lookup of its name
    // lands on that same line, which drops repeats.
    if (name && FindSection(*name)->header == static_cast<size_t>(&line - m_Lines.data())) names.emplace_back(*name);
  }
  return names;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  auto span = FindSection(section);
  if (!span) return keys;
  for (size_t i = span->header + 1; i < span->end; ++i) {
    auto kv = SplitKeyLine(m_Lines[i]);
    if (kv && !kv->key.empty() && FindKey(*span, kv->key) == i) keys.emplace_back(kv->key);
  }
  return keys;
}

bool IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  // Refuses names and values that would read back differently: a line break would split the line,
  // ']' or '=' would cut the name short, and a leading '[' or ';' would turn the key into a header
  // or comment.
  if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos || key.front() == '[' ||
      key.front() == ';') {
    return false;
  }
  auto span = FindSection(section);
  if (!span) {
    if (!m_Lines.empty() && !Trim(m_Lines.back()).empty()) m_Lines.emplace_back();
    m_Lines.push_back("[" + std::string(section) + "]");
    m_Lines.push_back(std::string(key) + "=" + std::string(value));
    return true;
  }
  if (auto index = FindKey(*span, key)) {
    // Keeps the key's existing spelling. The new text is built in full before the assignment,
    // since the key view points into the line being replaced.
    m_Lines[*index] = std::string(SplitKeyLine(m_Lines[*index])->key) + "=" + std::string(value);
    return true;
  }
  // After the section's last non-blank line, so the blank line before the next section stays.
  size_t at = span->end;
  while (at > span->header + 1 && Trim(m_Lines[at - 1]).empty()) --at;
  m_Lines.insert(m_Lines.begin() + static_cast<std::ptrdiff_t>(at), std::string(key) + "=" + std::string(value));
  return true;
}

bool IniFile::RemoveKey(std::string_view section, std::string_view key) {
  auto span = FindSection(section);
  if (!span) return false;
  auto index = FindKey(*span, key);
  if (!index) return false;
  m_Lines.erase(m_Lines.begin() + static_cast<std::ptrdiff_t>(*index));
  return true;
}

bool IniFile::RemoveSection(std::string_view section) {
  auto span = FindSection(section);
  if (!span) return false;
  // Takes everything up to the next header, including comments and blank lines.
  m_Lines.erase(m_Lines.begin() + static_cast<std::ptrdiff_t>(span->header),
                m_Lines.begin() + static_cast<std::ptrdiff_t>(span->end));
  return true;
}

std::string IniFile::Text() const {
  std::string text;
  for (const auto& line : m_Lines) text += line + m_Eol;
  return text;
}

bool IniFile::Save(const std::filesystem::path& path, std::error_code* error) const {
  const bool saved = WriteFileAtomically(path, Text());
  // EIO stands in when errno is 0, so a failed save never reports a success code.
  if (error) *error = saved ? std::error_code() : std::error_code(errno ? errno : EIO, std::generic_category());
  return saved;
}

int ReadProfileInt(const std::filesystem::path& path, std::string_view section, std::string_view key, int fallback) {
  return IniFile::Load(path).GetInt(section, key, fallback);
}

std::string ReadProfileString(const std::filesystem::path& path, std::string_view section, std::string_view key,
                              std::string_view fallback) {
  return IniFile::Load(path).GetString(section, key, fallback);
}

bool WriteProfileString(const std::filesystem::path& path, std::string_view section, std::string_view key,
                        std::string_view value) {
  // With Load an unreadable file would look empty, and saving would replace its contents with this
  // single key.
  auto file = IniFile::TryLoad(path);
  return file && file->Set(section, key, value) && file->Save(path);
}

}  // namespace platform::ini
