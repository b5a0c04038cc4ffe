/*
 * Builds an RTF document as one byte string. BuildRtfReport turns title, picture, comment and
 * description lines into parts, escaping the user's text on the way, and BuildRtfDocument puts the
 * header before them and closes the document. Parts are written as they are, so user text has to
 * go through RtfEscape before it becomes one.
 */
#include "spectrum/window/RtfReport.h"

#include <cstdio>

#include "SharedSource/Windows1252.h"

namespace lumetra8 {

std::string RtfEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    // The call moves pos past the character read, which is what ends the loop.
    const char32_t cp = NextCodePoint(utf8, pos);
    if (cp == '\\' || cp == '{' || cp == '}') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t' || (cp >= 0x20 && cp < 0x7F)) {
      out += static_cast<char>(cp);
    } else if (cp >= 0x80) {
      const auto byte = Win1252ByteOf(cp);
      if (!byte) {
        out += '?';
        continue;
      }
      // U+00E9 becomes the four characters \'e9, which fit here with the closing zero.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\'%02x", *byte);
      out += hex;
    }
  }
  return out;
}

std::string BuildRtfDocument(TRtfPage page, const std::vector<TRtfPart>& parts) {
  static constexpr const char* kEnd = "\r\n";
  size_t size = 1024;
  for (const TRtfPart& part : parts) size += part.Bytes.size() + 64;
  std::string out;
  out.reserve(size);
  for (const char* line :
       {"{\\rtf1\\ansi \\deff5\\deflang1033", "{\\fonttbl", "{\\f0\\fmodern\\fcharset0\\fprq2 Courier New;}",
        "{\\f1\\ftech\\fcharset2\\fprq2 Symbol;}", "{\\f2\\froman\\fcharset0\\fprq2 Times New Roman;}",
        "{\\f3\\fswiss\\fcharset0\\fprq2 Arial;}}",
        page == TRtfPage::Landscape ? "\\paperh11907 \\paperw16839 \\landscape" : "\\paperw11907 \\paperh16839",
        "\\margl850 \\margr850 \\margt850 \\margb850"}) {
    out += line;
    out += kEnd;
  }
  for (const TRtfPart& part : parts) {
    if (part.Picture) {
      out += "{\\pict\\pngblip";
      if (part.ScalePercent > 0)
        out +=
            "\\picscalex" + std::to_string(part.ScalePercent) + "\\picscaley" + std::to_string(part.ScalePercent) + " ";
      // Exactly this many raw bytes follow the single blank, so braces and backslashes within the
      // picture are not read as RTF. A wrong count would put the reader out of step.
      out += "\\bin" + std::to_string(part.Bytes.size()) + " ";
      out += part.Bytes;
      out += "} ";
    } else {
      out += part.Bytes;
    }
    out += kEnd;
  }
  // Closes the group opened before \rtf1.
  out += "}";
  out += kEnd;
  return out;
}

std::string BuildRtfReport(std::string_view comment, const std::vector<std::string>& descriptionLines,
                           std::string_view pngBytes) {
  std::vector<TRtfPart> parts;
  parts.reserve(descriptionLines.size() + 4);
  parts.push_back(TRtfPart::Line("\\f0 \\fs24 \\b Lumetra Chart \\b0"));
  parts.push_back(TRtfPart::Line("\\par\\par "));
  parts.push_back(TRtfPart::Png(pngBytes, 65));
  parts.push_back(TRtfPart::Line("\\par\\par " + RtfEscape(comment)));
  for (const std::string& line : descriptionLines) {
    // A line "255,Sample, cold" gives "Sample, cold"; without a comma the paragraph is empty.
    const size_t comma = line.find(',');
    const std::string_view text =
        comma == std::string::npos ? std::string_view() : std::string_view(line).substr(comma + 1);
    parts.push_back(TRtfPart::Line("\\par\\par " + RtfEscape(text)));
  }
  return BuildRtfDocument(TRtfPage::Landscape, parts);
}

}  // namespace lumetra8
