/*
 * Tidies one folder without going into its subfolders: stale logs are deleted and XML files are
 * moved to a stamped subfolder. Both passes compare names in lower case, and an error on one file
 * only skips that file.
 */
#include "main/MaintenanceFiles.h"

#include <QDateTime>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "SharedSource/DebugLog.h"

namespace lumetra8 {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool IsRemovableLogName(const std::string& name, TLogFolderKind kind) {
  const std::string lower = Lower(name);
  // The length test spares a file called just ".log".
  if (kind == TLogFolderKind::Settings) return lower.size() > 4 && lower.ends_with(".log");
  for (const char* base : {"quorix.log", "fibrotor.log"}) {
    const std::string own(base);
    if (lower == own) return true;
    // Needs at least one character before the underscore: "1_quorix.log" matches, "_quorix.log"
    // does not.
    if (lower.size() > own.size() + 1 && lower.ends_with("_" + own)) return true;
  }
  return false;
}

std::vector<std::string> DeleteOldLogFiles(const std::filesystem::path& folder, TLogFolderKind kind,
                                           std::filesystem::file_time_type now) {
  WriteDebugLog("Checking " + folder.string() + "...");
  std::vector<std::string> deleted;
  std::error_code ec;
  const auto limit = now - std::chrono::hours(24 * 30);
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code entryError;
    if (!entry.is_regular_file(entryError)) continue;
    const std::string name = entry.path().filename().string();
    if (!IsRemovableLogName(name, kind)) continue;
    const auto modified = entry.last_write_time(entryError);
    // A failed last_write_time answers the earliest time, which would pass for an old log, so the
    // error is tested first.
    if (entryError || modified >= limit) continue;
    WriteDebugLog("Removing file " + name);
    if (std::filesystem::remove(entry.path(), entryError) && !entryError) deleted.push_back(name);
  }
  // The directory's order is unspecified; sorting makes the answer repeatable.
  std::sort(deleted.begin(), deleted.end());
  return deleted;
}

std::filesystem::path MoveXMLFiles(const std::filesystem::path& folder, const std::string& stamp) {
  std::error_code ec;
  const std::filesystem::path target = folder / ("oldxmlfiles_" + stamp);
  std::filesystem::create_directory(target, ec);
  if (ec || !std::filesystem::is_directory(target, ec)) return {};
  // Collected first, since renaming files while the iterator still reads the folder may make it
  // skip or repeat entries.
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code entryError;
    if (!entry.is_regular_file(entryError)) continue;
    if (Lower(entry.path().filename().string()).ends_with(".xml")) files.push_back(entry.path());
  }
  for (const auto& file : files) {
    std::error_code moveError;
    std::filesystem::rename(file, target / file.filename(), moveError);
  }
  return target;
}

std::string XmlFolderStamp() {
  // Month is MM and minute mm; hh is the 24-hour clock.
  return QDateTime::currentDateTime().toString(QStringLiteral("yyMMddhhmmss")).toStdString();
}

}  // namespace lumetra8
