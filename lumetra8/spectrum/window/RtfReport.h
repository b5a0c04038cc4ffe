#pragma once
// The reports of the chart windows: RTF documents of text lines and embedded PNG pictures, written as
// bytes by our own small writer. The spectrum window's report is landscape, with a title, the chart,
// the user's comment and one paragraph per series.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumetra8 {

// Text as RTF: "\", "{" and "}" escaped, so a comment cannot end the document; characters beyond
// ASCII as "\'hh" of Windows-1252 ("?" for what that code page cannot hold); control characters
// other than tab dropped.
std::string RtfEscape(std::string_view utf8);

enum class TRtfPage { Portrait, Landscape };

// One part of a report: a line of RTF as it is written (user text in it escaped with RtfEscape), CR LF
// added; or a PNG picture, at ScalePercent of its size (0: its own size).
struct TRtfPart {
  bool Picture = false;
  std::string Bytes;
  int ScalePercent = 0;
  static TRtfPart Line(std::string rtf) { return {false, std::move(rtf), 0}; }
  static TRtfPart Png(std::string_view png, int scalePercent = 0) { return {true, std::string(png), scalePercent}; }
};

// The document: the font table, the page (A4) in the orientation, margins, then the parts in order.
std::string BuildRtfDocument(TRtfPage page, const std::vector<TRtfPart>& parts);

// The whole document. `descriptionLines` are the series list's description lines ("colour,text");
// the text after the first comma is written.
std::string BuildRtfReport(std::string_view comment, const std::vector<std::string>& descriptionLines,
                           std::string_view pngBytes);

}  // namespace lumetra8
