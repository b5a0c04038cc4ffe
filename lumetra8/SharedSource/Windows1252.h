#pragma once
// Text crosses the file boundary as Windows-1252 and lives in memory as UTF-8. These helpers convert
// between the two and between UTF-8 and UTF-16 (fixed UTF-16 fields of the option records).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumetra8 {

// The Windows-1252 byte of a code point, or nothing when the code page cannot hold it.
std::optional<unsigned char> Win1252ByteOf(char32_t codePoint);
// The code point of a Windows-1252 byte. The five bytes the code page leaves undefined map to the
// C1 control of the same value, as the system's own conversion does.
char32_t Win1252CodePoint(unsigned char byte);

// Reads one code point at `pos` and advances it; a malformed sequence yields U+FFFD and one byte.
char32_t NextCodePoint(std::string_view utf8, std::size_t& pos);
void AppendUtf8(std::string& out, char32_t codePoint);
// True when every byte belongs to a well-formed UTF-8 sequence.
bool IsValidUtf8(std::string_view text);

// UTF-8 to Windows-1252; every character the code page cannot hold (and every malformed byte)
// becomes `replacement`.
std::string Utf8ToWin1252(std::string_view utf8, char replacement = '?');
std::string Win1252ToUtf8(std::string_view bytes);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Fixed 8-bit text fields of records: the text in Windows-1252 ("?" for what it cannot hold), cut to
// the field and zero-padded. The whole field is always written.
void CopyToFixedText(std::string_view utf8, std::span<char> field);
// The field's text up to its first zero byte (or the whole field), as UTF-8.
std::string FixedTextToUtf8(std::span<const char> field);

}  // namespace lumetra8
