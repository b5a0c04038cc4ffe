/*
 * Turns button flags into INI text and back. Reading starts with every flag set, and a stored
 * value changes one only if it parses as a whole number. Writing loads the file first, changes the
 * button keys in that copy and saves the whole.
 */
#include "main/QuickAccessButtons.h"

#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

#include "ini/IniFile.h"

namespace lumetra8 {

namespace {

// A whole number as the Windows programs read one for a Boolean: optional sign and decimal digits, or
// "0x" and hexadecimal digits, nothing else.
std::optional<long long> WholeNumber(const std::string& text) {
  std::string_view digits = text;
  int base = 10;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Needs at least one character after the prefix: "-0x1F" gives -31, while a bare "0x" stays
  // decimal, stops at the "x" and is refused below.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  if (digits.empty()) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // Text left over ("12abc") or a number too large for long long gives no value, so the caller
  // keeps its default.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::string ButtonIniKey(int index) { return "button" + std::to_string(index); }

std::vector<bool> ReadButtonIni(const std::filesystem::path& file, int count) {
  // A negative count gives an empty list, and the loop below then does not run.
  std::vector<bool> shown(static_cast<std::size_t>(count > 0 ? count : 0), true);
  const std::optional<platform::ini::IniFile> ini = platform::ini::IniFile::TryLoad(file);
  if (!ini) return shown;
  for (int i = 0; i < count; ++i) {
    const std::optional<std::string> value = ini->Get(kButtonIniSection, ButtonIniKey(i));
    if (!value) continue;
    // Any number but zero shows the button: "-1" and "0x10" show it, "0" and "0x0" hide it.
    if (const std::optional<long long> number = WholeNumber(*value)) shown[static_cast<std::size_t>(i)] = *number != 0;
  }
  return shown;
}

bool WriteButtonIni(const std::filesystem::path& file, const std::vector<bool>& shown, std::string* error) {
  std::error_code ec;
  std::optional<platform::ini::IniFile> ini = platform::ini::IniFile::TryLoad(file, &ec);
  if (!ini) {
    if (error != nullptr) *error = "cannot read " + file.string() + ": " + ec.message();
    return false;
  }
  // Keys with an index beyond the list are left as they are.
  for (std::size_t i = 0; i < shown.size(); ++i)
    ini->Set(kButtonIniSection, ButtonIniKey(static_cast<int>(i)), shown[i] ? "1" : "0");
  if (!ini->Save(file, &ec)) {
    if (error != nullptr) *error = "cannot write " + file.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace lumetra8
