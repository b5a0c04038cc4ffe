#include "SharedSource/FileNames.h"

namespace lumetra8 {

std::string ReplaceInvalidFileNameChars(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (std::string_view(":/*?><|&\"").find(c) != std::string_view::npos) {
      out += replacement;
    } else {
      out += c;
    }
  }
  return out;
}

std::string ComposeAutoFileName(std::string_view caption, std::string_view name, const TFileNameOptions& options,
                                TDateTime now) {
  std::string stem;
  if (options.UseName) {
    stem = name;
  } else if (options.UseCaption) {
    stem = caption;
  } else if (options.UseFixedText) {
    stem = options.FixedTextUtf8();
  }
  if (options.AddDate) stem += FormatDateTime("ddmmmyy", now);
  if (options.AddTime) stem += FormatDateTime("hhnnss", now);
  return stem;
}

std::string WithTrailingSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

bool FileExists(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::exists(file, ec);
}

}  // namespace lumetra8
