#include "spectrum/window/RtfReport.h"

#include <cstdio>

#include "SharedSource/Windows1252.h"

namespace lumetra8 {

std::string RtfEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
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
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\'%02x", *byte);
      out += hex;
    }
  }
  return out;
}

std::string BuildRtfReport(std::string_view comment, const std::vector<std::string>& descriptionLines,
                           std::string_view pngBytes) {
  static constexpr const char* kEnd = "\r\n";
  std::string out;
  out.reserve(pngBytes.size() + 1024);
  out += "{\\rtf1\\ansi \\deff5\\deflang1033";
  out += kEnd;
  out += "{\\fonttbl";
  out += kEnd;
  out += "{\\f0\\fmodern\\fcharset0\\fprq2 Courier New;}";
  out += kEnd;
  out += "{\\f1\\ftech\\fcharset2\\fprq2 Symbol;}";
  out += kEnd;
  out += "{\\f2\\froman\\fcharset0\\fprq2 Times New Roman;}";
  out += kEnd;
  out += "{\\f3\\fswiss\\fcharset0\\fprq2 Arial;}}";
  out += kEnd;
  out += "\\paperh11907 \\paperw16839 \\landscape";
  out += kEnd;
  out += "\\margl850 \\margr850 \\margt850 \\margb850";
  out += kEnd;
  out += "\\f0 \\fs24 \\b Lumetra Chart \\b0";
  out += kEnd;
  out += "\\par\\par ";
  out += kEnd;
  out += "{\\pict\\pngblip";
  out += "\\picscalex65\\picscaley65 ";
  out += "\\bin" + std::to_string(pngBytes.size()) + " ";
  out += pngBytes;
  out += "} ";
  out += kEnd;
  out += "\\par\\par " + RtfEscape(comment);
  out += kEnd;
  for (const std::string& line : descriptionLines) {
    const size_t comma = line.find(',');
    const std::string_view text =
        comma == std::string::npos ? std::string_view() : std::string_view(line).substr(comma + 1);
    out += "\\par\\par " + RtfEscape(text);
    out += kEnd;
  }
  out += "}";
  out += kEnd;
  return out;
}

}  // namespace lumetra8
