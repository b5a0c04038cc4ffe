#pragma once
// Whole-file reads and crash-safe writes: a file is written beside its target under a temporary name,
// flushed to disk and renamed over the target, so readers and a crash see either the old or the new
// file, never half of one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Nothing when the file cannot be opened or read; `error` then says why.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error = nullptr);

// False with `error` set (and errno kept) when any step fails; the target is then unchanged and no
// temporary is left.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error = nullptr);

// Makes a finished temporary file the target: flushes it to disk and renames it over `target`. On
// failure the temporary is removed, the target is unchanged and `error` says why.
bool CommitTempFile(const std::filesystem::path& temp, const std::filesystem::path& target,
                    std::string* error = nullptr);

// Renames `from` to `to` only when `to` does not exist yet.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// `path` with `suffix` appended, or with ".1", ".2", ... after the suffix when that name is taken.
std::filesystem::path UnusedSiblingName(const std::filesystem::path& path, std::string_view suffix);

}  // namespace platform
