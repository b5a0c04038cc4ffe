#include "main/ExperimentFile.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "atomicfile/AtomicFile.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/TextHelpers.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {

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
  return name.size() > ext.size() && SameTextIgnoringCase(std::string_view(name).substr(name.size() - ext.size()), ext);
}

TExperimentFileWrite::TExperimentFileWrite(std::filesystem::path target, bool keepContent)
    : m_target(std::move(target)), m_keepContent(keepContent) {}

TExperimentFileWrite::~TExperimentFileWrite() { Abandon(); }

bool TExperimentFileWrite::Begin() {
  std::string content;
  std::error_code ec;
  if (m_keepContent && std::filesystem::exists(m_target, ec)) {
    TXMLLib probe;
    probe.Open(m_target);
    if (probe.LoadFailed()) {
      m_targetUnreadable = true;
    } else if (auto bytes = platform::ReadWholeFile(m_target, &m_error)) {
      content = std::move(*bytes);
    } else {
      return false;
    }
  }
  const int fd = platform::CreateTempFile(m_target, m_work, &m_error);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      ::close(fd);
      m_error = "Cannot write " + m_work.string();
      Abandon();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    m_error = "Cannot write " + m_work.string();
    Abandon();
    return false;
  }
  return true;
}

bool TExperimentFileWrite::Commit(const std::filesystem::path& backup) {
  if (m_work.empty()) {
    m_error = "Nothing to save for " + m_target.string();
    return false;
  }
  std::error_code ec;
  const bool targetExists = std::filesystem::exists(m_target, ec);
  if (targetExists && m_targetUnreadable) {
    const auto aside = platform::UnusedSiblingName(m_target, ".bad");
    if (!platform::RenameNoReplace(m_target, aside)) {
      m_error = "The file " + m_target.string() + " could not be read and could not be moved aside; not saved";
      Abandon();
      return false;
    }
    ShowUserMessage("The settings file " + m_target.string() + " could not be read. It was kept as " + aside.string() +
                    " and a new file was written.");
  } else if (targetExists && !backup.empty()) {
    // A copy, not a rename: the target never disappears, so a crash here still leaves the experiment.
    const auto bytes = platform::ReadWholeFile(m_target, &m_error);
    if (!bytes || !platform::WriteFileAtomically(backup, *bytes, &m_error)) {
      Abandon();
      return false;
    }
  }
  const bool committed = platform::CommitTempFile(m_work, m_target, &m_error);
  m_work.clear();  // removed by a failed commit, renamed by a successful one
  return committed;
}

void TExperimentFileWrite::Abandon() {
  if (m_work.empty()) return;
  std::error_code ec;
  std::filesystem::remove(m_work, ec);
  m_work.clear();
}

}  // namespace lumetra8
