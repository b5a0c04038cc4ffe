#pragma once
// Housekeeping of the profile and settings folders: old logs removed at start, the settings folder's XML
// files set aside at close. Plain file operations, no GUI.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumetra8 {

// Which logs `DeleteOldLogFiles` may remove in a folder.
enum class TLogFolderKind {
  // The user's home folder: only the device and motor libraries' logs ("quorix.log", "fibrotor.log" and
  // their rotated "*_quorix.log", "*_fibrotor.log"); other programs' logs there are not ours.
  Profile,
  // The settings folder: every "*.log".
  Settings,
};

// Whether `name` is a log of that folder kind (case-insensitive).
bool IsRemovableLogName(const std::string& name, TLogFolderKind kind);

// Deletes the folder's logs last modified more than 30 days before `now`; a log exactly 30 days old
// stays. Files that cannot be deleted are skipped. Answers the names deleted; each step is logged.
std::vector<std::string> DeleteOldLogFiles(
    const std::filesystem::path& folder, TLogFolderKind kind,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// Moves every regular file of `folder` whose name ends in ".xml" (any case) into the new subfolder
// "oldxmlfiles_" + `stamp` ("yymmddhhnnss"); folders and files that cannot be moved stay. Answers the
// subfolder, empty when it could not be made.
std::filesystem::path MoveXMLFiles(const std::filesystem::path& folder, const std::string& stamp);
// The "yymmddhhnnss" stamp of the local time now.
std::string XmlFolderStamp();

}  // namespace lumetra8
