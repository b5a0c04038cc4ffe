/*
 * Checks and builds the names of experiment files and replaces such a file through a temporary. A
 * write runs Begin, then the caller's steps on WorkFile(), then Commit. A non-empty m_Work means
 * that a temporary is pending, and Commit and Abandon go by that. The destructor abandons, so a
 * caller that returns early leaves no temporary behind.
 */
#include "main/ExperimentFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "atomicfile/AtomicFile.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/TextHelpers.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {

namespace {

// Names the experiment's own file: the work copy beside it is a name the user never saw.
std::string CannotWrite(const std::filesystem::path& target, int err) {
  return "Cannot write \"" + target.string() + "\": " + std::strerror(err);
}

}  // namespace

// Blanks alone count as empty. The backslash is refused as well as "/", because NormalisedFolder
// treats both as folder separators.
std::optional<std::string> ExperimentNameError(std::string_view name) {
  if (TrimBlanks(name).empty()) return "Please enter a name for the experiment.";
  if (name == "." || name == "..") return "\"" + std::string(name) + "\" cannot name an experiment.";
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return "An experiment name cannot contain \"/\" or \"\\\".";
  return std::nullopt;
}

std::string NormalisedFolder(std::string_view folder) {
  std::string out(folder);
  std::replace(out.begin(), out.end(), '\\', '/');
  return WithTrailingSlash(std::move(out));
}

std::string FolderOf(const std::filesystem::path& file) { return NormalisedFolder(file.parent_path().string()); }

bool IsExperimentFileName(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  const std::string_view ext = kExperimentExtension;
  // The name must be longer than the extension: ".ses.xml" alone (8 characters) is refused, while
  // "A.SES.XML" (9) passes with its last 8 compared. The size test also keeps the subtraction from
  // wrapping below zero.
  return name.size() > ext.size() && SameTextIgnoringCase(std::string_view(name).substr(name.size() - ext.size()), ext);
}

TExperimentFileWrite::TExperimentFileWrite(std::filesystem::path target, bool keepContent)
    : m_Target(std::move(target)), m_KeepContent(keepContent) {}

TExperimentFileWrite::~TExperimentFileWrite() { Abandon(); }

bool TExperimentFileWrite::Begin() {
  std::string content;
  std::error_code ec;
  if (m_KeepContent && std::filesystem::exists(m_Target, ec)) {
    TXMLLib probe;
    probe.Open(m_Target);
    if (probe.LoadFailed()) {
      // Not a failure of Begin: the steps start from an empty file, and Commit moves the
      // unreadable target aside.
      m_TargetUnreadable = true;
    } else if (auto bytes = platform::ReadWholeFile(m_Target, &m_Error)) {
      content = std::move(*bytes);
    } else {
      return false;
    }
  }
  const int fd = platform::CreateTempFile(m_Target, m_Work, &m_Error);
  if (fd < 0) return false;
  std::size_t done = 0;
  // write() may take fewer bytes than asked, so the rest is sent in further rounds. A result of 0
  // sets no errno and is reported as EIO.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      m_Error = CannotWrite(m_Target, err);
      Abandon();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // close() can still report a write error, so the temporary counts as complete only after it
  // succeeds.
  if (::close(fd) != 0) {
    m_Error = CannotWrite(m_Target, errno);
    Abandon();
    return false;
  }
  return true;
}

// Needs a successful Begin. After a failed one m_Work is empty, and calling this would replace the
// real reason in Error().
bool TExperimentFileWrite::Commit(const std::filesystem::path& backup) {
  if (m_Work.empty()) {
    m_Error = "Nothing to save for " + m_Target.string();
    return false;
  }
  std::error_code ec;
  const bool targetExists = std::filesystem::exists(m_Target, ec);
  // Tested before the backup, so an unreadable file never replaces a good older backup.
  if (targetExists && m_TargetUnreadable) {
    const auto aside = platform::UnusedSiblingName(m_Target, ".bad");
    if (!platform::RenameNoReplace(m_Target, aside)) {
      m_Error = "The file " + m_Target.string() + " could not be read and could not be moved aside; not saved";
      Abandon();
      return false;
    }
    ShowUserMessage("The settings file " + m_Target.string() + " could not be read. It was kept as " + aside.string() +
                    " and a new file was written.");
  } else if (targetExists && !backup.empty()) {
    // A copy, not a rename: the target never disappears, so a crash here still leaves the experiment.
    const auto bytes = platform::ReadWholeFile(m_Target, &m_Error);
    // Without its backup the write is given up while the target is still untouched.
    if (!bytes || !platform::WriteFileAtomically(backup, *bytes, &m_Error)) {
      Abandon();
      return false;
    }
  }
  const bool committed = platform::CommitTempFile(m_Work, m_Target, &m_Error);
  m_Work.clear();  // removed by a failed commit, renamed by a successful one
  return committed;
}

void TExperimentFileWrite::Abandon() {
  // Makes a second call, or the destructor after Commit, do nothing.
  if (m_Work.empty()) return;
  std::error_code ec;
  std::filesystem::remove(m_Work, ec);
  m_Work.clear();
}

}  // namespace lumetra8
