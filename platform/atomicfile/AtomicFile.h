#pragma once
// Whole-file reads and crash-safe writes: a file is written beside its target under a temporary name
// and renamed to the target, so readers and a crash see either the old or the new file, never half of
// one. The temporary file is created exclusively under an unpredictable name (a link planted in a
// shared folder is never followed) and with the mode of the file it replaces.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// How a finished temporary file becomes its target.
enum class TCommitMode {
  // Over whatever is there. The new file is flushed to disk before the rename and the folder after
  // it, so that a power loss leaves the old file or the new one, never an empty one.
  Replace,
  // Only when the target does not exist yet (errno EEXIST otherwise). Meant for new, unused names:
  // there is no old file to lose, so nothing is flushed and saving stays fast.
  NoReplace,
};

// Opens an existing regular file for reading without ever blocking on the open (a FIFO or device at
// the path is refused, not waited on). The descriptor is blocking again once the open succeeded.
// -1 with `error` set (and errno kept) otherwise.
int OpenRegularFile(const std::filesystem::path& path, std::string* error = nullptr);

// True when `path` names a regular file (a link to one counts); false for anything else or nothing.
bool IsRegularFile(const std::filesystem::path& path);

// Nothing when the file cannot be opened or read, is not a regular file or holds more than `maxBytes`
// (errno EFBIG, nothing read); `error` then says why.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error = nullptr,
                                         std::uintmax_t maxBytes = std::numeric_limits<std::uintmax_t>::max());

// False with `error` set (and errno kept) when any step fails; the target is then unchanged and no
// temporary is left. Every message of these writers names the target, never the temporary file.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr,
                         TCommitMode mode = TCommitMode::Replace);

// Creates the temporary file for a save of `target` in the target's folder: a new file with a unique
// name, opened write-only, with the mode of the existing target (else the usual mode of a new file).
// Returns the descriptor and sets `temp`; -1 with `error` set when no file could be created.
int CreateTempFile(const std::filesystem::path& target, std::filesystem::path& temp, std::string* error = nullptr);

// Makes a finished, closed temporary file the target as `mode` says. On failure the temporary is
// removed, the target is unchanged, errno is kept and `error` says why.
bool CommitTempFile(const std::filesystem::path& temp, const std::filesystem::path& target,
                    std::string* error = nullptr, TCommitMode mode = TCommitMode::Replace);

// Appends `bytes` to a file that exists and is a regular file; never creates one (a file deleted while
// rows are written stays deleted) and never blocks on a FIFO. False with `error` set otherwise.
bool AppendToExistingFile(const std::filesystem::path& path, std::string_view bytes, std::string& error);

// How a log file begins when it is opened.
enum class TLogStart {
  Append,  // after the lines it holds
  Empty,   // emptied first
};

// Opens the log file at `path` for writing at its end, created when missing, never through a link: a
// symbolic link at the path (dangling or not) is refused rather than followed, and so is a file with
// another name besides (a hard link), so that no line lands in a file somebody pointed the log's name
// at; the link and its target stay as they are. Anything but a regular file is refused too, and the open
// never waits (a FIFO at the path would wait for a reader). -1 with errno set (ELOOP for a link,
// EMLINK for a second name) and `error` saying why otherwise.
int OpenLogFile(const std::filesystem::path& path, TLogStart start, std::string* error = nullptr);

// Opens the log as OpenLogFile does, writes `bytes` and closes it; false with `error` set otherwise.
bool WriteLogFile(const std::filesystem::path& path, std::string_view bytes, TLogStart start,
                  std::string* error = nullptr);

// True when `path` itself is a regular file with no other name, never a link's target: a log that may
// be moved aside or copied when it is rotated.
bool IsOwnLogFile(const std::filesystem::path& path);

// Renames `from` to `to` only when `to` does not exist yet.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// `path` with `suffix` appended, or with ".1", ".2", ... after the suffix when that name is taken.
std::filesystem::path UnusedSiblingName(const std::filesystem::path& path, std::string_view suffix);

}  // namespace platform
