/*
 * Converts settings text between file bytes and the UTF-8 the parser works on, and disguises
 * element names that XML would refuse. On loading, DecodeXmlFileBytes has to come before
 * MarkNumericTagNames, because the mark is a UTF-8 sequence. On writing, UnmarkNumericTagNames has
 * to run before EncodeXmlForWin1252; otherwise a mark in a tag would turn into "&#57344;", which
 * no name may contain. ElementNameOf applies the same mark to path elements, so that lookups match
 * the marked document. The functions share no state beyond the constant kNameMark.
 */
#include "SharedSource/XmlCodec.h"

#include <algorithm>
#include <cctype>

#include "SharedSource/TextHelpers.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsWin1252Label(const std::string& label) {
  // Entries are lower case because the caller lowers the label first. ASCII and ISO-8859-1 can
  // share the Windows-1252 decoder, since their printable characters have the same byte values
  // there.
  static constexpr std::string_view kLabels[] = {"windows-1252",  "cp1252", "x-cp1252",   "iso-8859-1", "iso8859-1",
                                                 "latin1",        "l1",     "iso_8859-1", "us-ascii",   "ascii",
                                                 "ansi_x3.4-1968"};
  return std::find(std::begin(kLabels), std::end(kLabels), label) != std::end(kLabels);
}

std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  // Stopping at i + 1 drops an odd last byte instead of reading past the end. The bytes 41 00 give
  // 0x0041 in little-endian order.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0));
  }
  return Utf16ToUtf8(units);
}

// U+E000, a private-use character that no real name holds and that never reaches a file.
constexpr std::string_view kNameMark = "\xEE\x80\x80";

bool NeedsMark(char first) { return (first >= '0' && first <= '9') || first == '-' || first == '.'; }

// Bytes from 0x80 up pass unchecked, which keeps multi-byte UTF-8 characters whole.
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// Copies text from `pos` through the end of `terminator` (or to the end of the text).
void CopyThrough(std::string_view text, std::size_t& pos, std::string_view terminator, std::string& out) {
  const auto end = text.find(terminator, pos);
  // Without a terminator the rest of the text is copied and pos reaches the end, so the caller's
  // loop finishes.
  const std::size_t stop = end == std::string_view::npos ? text.size() : end + terminator.size();
  out.append(text.substr(pos, stop - pos));
  pos = stop;
}

}  // namespace

std::string MarkNumericTagNames(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto lt = text.find('<', pos);
    if (lt == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, lt - pos));
    pos = lt;
    const std::string_view rest = text.substr(pos);
    // The longer openings are tested before "<!", which would match them too and stop at the first
    // ">" inside a comment or CDATA block.
    if (rest.substr(0, 4) == "<!--") {
      CopyThrough(text, pos, "-->", out);
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      CopyThrough(text, pos, "]]>", out);
    } else if (rest.substr(0, 2) == "<?") {
      CopyThrough(text, pos, "?>", out);
    } else if (rest.substr(0, 2) == "<!") {
      CopyThrough(text, pos, ">", out);
    } else {
      // Only the bracket and a possible mark are written here; the name and attributes follow as
      // plain text in the next round. "</1>" becomes "</", the mark, then "1>".
      const std::size_t nameStart = rest.substr(0, 2) == "</" ? 2 : 1;
      out.append(rest.substr(0, nameStart));
      pos += nameStart;
      if (pos < text.size() && NeedsMark(text[pos])) out.append(kNameMark);
    }
  }
  return out;
}

std::string UnmarkNumericTagNames(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto at = text.find(kNameMark, pos);
    if (at == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, at - pos));
    // Only a mark right after "<" or "</" is ours; one inside text stays.
    const bool afterTag = (at >= 1 && text[at - 1] == '<') || (at >= 2 && text.substr(at - 2, 2) == "</");
    if (!afterTag) out.append(kNameMark);
    pos = at + kNameMark.size();
  }
  return out;
}

// "1 a" becomes the mark followed by "1_a". Different path elements can meet in one name: "a b"
// and "a/b" both give "a_b". An empty element stays empty.
std::string ElementNameOf(std::string_view pathElement) {
  std::string name;
  if (!pathElement.empty() && NeedsMark(pathElement.front())) name = kNameMark;
  for (char c : pathElement) name += IsNameChar(c) ? c : '_';
  return name;
}

std::string DeclaredXmlEncoding(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.substr(0, 5) != "<?xml") return {};
  const auto end = bytes.find("?>");
  // If "?>" is absent, end is npos and the whole text is searched.
  const std::string_view decl = bytes.substr(0, end);
  const auto at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  auto pos = decl.find_first_of("\"'", at);
  if (pos == std::string_view::npos) return {};
  const char quote = decl[pos];
  // The closing quote must be the same character as the opening one, as XML allows either kind.
  const auto close = decl.find(quote, pos + 1);
  if (close == std::string_view::npos) return {};
  return std::string(TrimBlanks(decl.substr(pos + 1, close - pos - 1)));
}

std::optional<std::string> DecodeXmlFileBytes(std::string_view bytes, std::string* error) {
  // Text that claims UTF-8 but is not is what the program itself writes, Windows-1252: read that way,
  // its characters survive the next save instead of becoming replacement characters.
  const auto utf8OrWin1252 = [](std::string_view text) {
    return IsValidUtf8(text) ? std::string(text) : Win1252ToUtf8(text);
  };
  // Byte-order marks are tested first and outrank the declaration, which is then not consulted;
  // the mark itself is not passed on.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return utf8OrWin1252(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return Utf16BytesToUtf8(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return Utf16BytesToUtf8(bytes.substr(2), true);
  const std::string label = Lower(DeclaredXmlEncoding(bytes));
  if (label.empty() || label == "utf-8" || label == "utf8") return utf8OrWin1252(bytes);
  if (IsWin1252Label(label)) return Win1252ToUtf8(bytes);
  if (error != nullptr) *error = "unsupported encoding \"" + label + "\"";
  return std::nullopt;
}

std::string EncodeXmlForWin1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // NextCodePoint moves pos forward, so the loop has no step of its own.
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t cp = NextCodePoint(utf8, pos);
    if (const auto b = Win1252ByteOf(cp)) {
      out += static_cast<char>(*b);
    } else {
      // The reference is decimal: U+03A9 is written as "&#937;".
      out += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
    }
  }
  return out;
}

}  // namespace lumetra8
