/*
 * Splits, trims, compares and fills in short texts, with no state kept between calls. Splitting
 * moves one position through the text, which the quoted-item reader shares and leaves just past
 * the closing quote. Comparison folds one code point from each text at a time.
 */
#include "SharedSource/TextHelpers.h"

#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

// NUL is not a blank here, so it stays inside an item, although TrimBlanks strips it.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' ' && c != '\0'; }

// Reads a double-quoted item starting at the opening quote; stops after the closing quote or at the end.
std::string ExtractQuoted(std::string_view text, std::size_t& pos) {
  std::string item;
  ++pos;  // opening quote
  while (pos < text.size()) {
    if (text[pos] == '"') {
      // A doubled quote adds one quote and the item goes on: "a""b" yields a"b.
      if (pos + 1 < text.size() && text[pos + 1] == '"') {
        item += '"';
        pos += 2;
        continue;
      }
      ++pos;
      break;
    }
    item += text[pos++];
  }
  return item;
}

char32_t FoldCase(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  // 0xD7, the multiplication sign, lies among the capitals but has no lower case; adding 32 would
  // turn it into the division sign 0xF7.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  return cp;
}

}  // namespace

void SplitDelimited(char delimiter, std::string_view text, std::vector<std::string>& list) {
  list.clear();
  std::size_t pos = 0;
  const auto skipBlanks = [&] {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
  };
  skipBlanks();
  while (pos < text.size()) {
    if (text[pos] == '"') {
      list.push_back(ExtractQuoted(text, pos));
    } else {
      const std::size_t start = pos;
      while (pos < text.size() && !IsBlank(text[pos]) && text[pos] != delimiter) ++pos;
      list.emplace_back(text.substr(start, pos - start));
    }
    skipBlanks();
    if (pos < text.size() && text[pos] == delimiter) {
      // The loop ends before it could reach the empty item after a final delimiter, so it is added
      // here: "a,b," gives a, b and an empty item.
      if (pos + 1 == text.size()) list.emplace_back();
      ++pos;
      skipBlanks();
    }
  }
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldCase(NextCodePoint(a, i)) != FoldCase(NextCodePoint(b, j))) return false;
  }
  // Both texts must be used up, otherwise "abc" would equal "abcd".
  return i == a.size() && j == b.size();
}

std::string TimeUnitName(int unit) {
  switch (unit) {
    case 1:
      return "Minutes";
    case 2:
      return "Hours  ";
    default:
      return "Seconds";
  }
}

std::string WithTrailingBackslash(std::string path) {
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path;
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string WithName(std::string text, const std::string& name) {
  const size_t at = text.find("%s");
  // Replaced in one pass: a "%s" inside the name itself stays as it is.
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

}  // namespace lumetra8
