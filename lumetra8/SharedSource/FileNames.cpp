/*
 * Composes file names and picks ones free for writing. WriteUnderFreeName repeats FreeFileName's
 * search until its callback writes, fails or no name is left. The search reserves nothing, so the
 * callback itself has to notice a name that has appeared since and report it as Taken.
 */
#include "SharedSource/FileNames.h"

#include <set>

namespace lumetra8 {

std::string ReplaceInvalidFileNameChars(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // One pass over the input: listed characters inside the replacement itself are not replaced
    // again.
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

bool NameInFolder(const std::filesystem::path& file) {
  std::error_code ec;
  // symlink_status does not follow a link, so a broken one still counts; a status that cannot be
  // read counts as absent.
  return std::filesystem::exists(std::filesystem::symlink_status(file, ec));
}

namespace {

std::filesystem::path NumberedName(const TFreeName& name, int number) {
  // Stem "a" with ".tif" gives "a.tif" for 0 and "a_2.tif" for 2.
  return name.Folder / (name.Stem + (number > 0 ? "_" + std::to_string(number) : std::string()) + name.Extension);
}

}  // namespace

std::filesystem::path FreeFileName(const TFreeName& name, const TNameTaken& taken) {
  for (int number = name.NumberFirst ? 1 : 0; number <= kHighestFreeNameNumber; ++number) {
    const std::filesystem::path candidate = NumberedName(name, number);
    if (!NameInFolder(candidate) && !(taken && taken(candidate))) return candidate;
  }
  return {};
}

std::filesystem::path WriteUnderFreeName(const TFreeName& name,
                                         const std::function<TNameWrite(const std::filesystem::path&)>& write,
                                         const TNameTaken& taken) {
  // Names the write found taken; without them a name the folder check does not see would be
  // offered again endlessly. The lambda holds the set by reference, so the next search skips each
  // new entry.
  std::set<std::filesystem::path> refused;
  const TNameTaken takenNow = [&](const std::filesystem::path& file) {
    return refused.contains(file) || (taken && taken(file));
  };
  for (;;) {
    const std::filesystem::path file = FreeFileName(name, takenNow);
    if (file.empty()) return {};
    switch (write(file)) {
      case TNameWrite::Written:
        return file;
      case TNameWrite::Taken:
        refused.insert(file);
        break;
      case TNameWrite::Failed:
        return {};
    }
  }
}

}  // namespace lumetra8
