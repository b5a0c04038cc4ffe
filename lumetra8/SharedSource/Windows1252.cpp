/*
 * Converts text between UTF-8, Windows-1252 and UTF-16, one code point at a time. NextCodePoint is
 * the one place that decodes UTF-8 and AppendUtf8 the one that writes it; the string converters
 * are loops that put a table lookup or surrogate arithmetic beside them. Damaged input does not
 * stop a conversion: it turns into U+FFFD, which the code page lacks, so it ends as the
 * replacement character there. No state is kept between calls.
 */
#include "SharedSource/Windows1252.h"

#include <algorithm>
#include <array>

namespace lumetra8 {

namespace {

// Code points of the bytes 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr std::array<char32_t, 32> kHighControls = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacementChar = 0xFFFD;

}  // namespace

// The code points 0x80 to 0x9F are left to the table search, because most of those bytes stand for
// other characters: U+20AC is found at index 0 and gives 0x80, while U+0080 itself is not in the
// table and gives nothing.
std::optional<unsigned char> Win1252ByteOf(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == cp) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

char32_t Win1252CodePoint(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHighControls[byte - 0x80];
  return byte;
}

// `pos` must be below s.size(), as the lead byte is read unchecked. Each path moves `pos` forward
// by at least one, which is what lets the callers' loops end.
char32_t NextCodePoint(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int extra = 0;
  char32_t cp = 0;
  // Smallest code point that needs this sequence length. The check after the loop uses it to
  // refuse overlong forms: C0 80 decodes to 0, below 0x80.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacementChar;
  }
  // pos + extra is the index of the last byte needed, so a sequence cut off by the end of the text
  // is refused before any byte beyond it is read.
  if (pos + extra >= s.size()) {
    ++pos;
    return kReplacementChar;
  }
  for (int i = 1; i <= extra; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacementChar;
    }
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
    // 0x20AC.
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacementChar;
  }
  pos += extra + 1;
  return cp;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // A replacement character the text really holds is three bytes; a malformed sequence yields it for one.
    if (NextCodePoint(text, pos) == kReplacementChar && pos - start != 3) return false;
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values beyond Unicode have no UTF-8 form. Utf16ToUtf8 relies on this line for
  // unpaired surrogates.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf8ToWin1252(std::string_view utf8, char replacement) {
  std::string out;
  // Each code point takes at least one byte of input and gives exactly one of output, so the
  // result cannot outgrow this.
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t cp = NextCodePoint(utf8, pos);
    const auto b = Win1252ByteOf(cp);
    out += b ? static_cast<char>(*b) : replacement;
  }
  return out;
}

std::string Win1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) AppendUtf8(out, Win1252CodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, pos);
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper ten bits give D83D, its lower ten DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    // Only a high surrogate directly followed by a low one is joined; the extra step of `i` then
    // skips the low half.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

void CopyToFixedText(std::string_view utf8, std::span<char> field) {
  // Converting before cutting means one byte per character, so the cut cannot split one. A text
  // that fills the field leaves no zero byte, which FixedTextToUtf8 allows for.
  const std::string bytes = Utf8ToWin1252(utf8);
  const std::size_t n = std::min(bytes.size(), field.size());
  std::copy_n(bytes.begin(), n, field.begin());
  std::fill(field.begin() + n, field.end(), '\0');
}

std::string FixedTextToUtf8(std::span<const char> field) {
  const auto end = std::find(field.begin(), field.end(), '\0');
  return Win1252ToUtf8(std::string_view(field.data(), static_cast<std::size_t>(end - field.begin())));
}

}  // namespace lumetra8
