#pragma once
// The spectrum window's report: a landscape RTF document with a title, the chart as an embedded PNG,
// the user's comment and one paragraph per series. Written as bytes by our own small writer.

#include <string>
#include <string_view>
#include <vector>

namespace lumetra8 {

// Text as RTF: "\", "{" and "}" escaped, so a comment cannot end the document; characters beyond
// ASCII as "\'hh" of Windows-1252 ("?" for what that code page cannot hold); control characters
// other than tab dropped.
std::string RtfEscape(std::string_view utf8);

// The whole document. `descriptionLines` are the series list's description lines ("colour,text");
// the text after the first comma is written.
std::string BuildRtfReport(std::string_view comment, const std::vector<std::string>& descriptionLines,
                           std::string_view pngBytes);

}  // namespace lumetra8
