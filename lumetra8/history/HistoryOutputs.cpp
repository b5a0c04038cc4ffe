#include "history/HistoryOutputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SharedSource/Windows1252.h"
#include "atomicfile/AtomicFile.h"
#include "history/HistoryTexts.h"

namespace lumetra8 {

THistoryOutputs::THistoryOutputs() : THistoryOutputs(platform::excel::Application::Shared()) {}

THistoryOutputs::THistoryOutputs(platform::excel::Application& host)
    : m_Excel(std::make_unique<TExcelAutomation>(host)) {}

THistoryOutputs::~THistoryOutputs() = default;

void THistoryOutputs::Say(std::vector<std::string>& messages, bool& said, const std::string& text) {
  if (said) return;
  said = true;
  messages.push_back(text);
}

std::vector<std::string> THistoryOutputs::BeginOutputs(const THistoryOutputsStart& start) {
  std::lock_guard lock(m_Lock);
  std::vector<std::string> messages;
  m_Start = start;
  m_FileErrorSaid = m_ExcelErrorSaid = false;
  m_Rows = 0;
  const std::string header = Utf8ToWin1252(start.Header);
  const auto writeHeader = [&](const std::filesystem::path& file) {
    std::string error;
    if (!platform::WriteFileAtomically(file, header, &error))
      messages.push_back("The history data file \"" + file.string() + "\" cannot be written: " + error);
  };
  if (start.Save && !start.DataFile.empty()) writeHeader(start.DataFile);
  if (start.Backup && !start.BackupFile.empty()) writeHeader(start.BackupFile);
  m_ExcelOn = false;
  if (start.Excel) {
    try {
      m_Excel->DefaultFolder = start.DataFolder;
      m_ExcelState = xlinfo{};
      m_Excel->BeginHistoryExport(start.FormInstance, start.ExcelDescription, m_ExcelState);
      m_ExcelOn = true;
    } catch (const std::exception& e) {
      Say(messages, m_ExcelErrorSaid, std::string("Excel output: ") + e.what());
    }
  }
  return messages;
}

bool THistoryOutputs::AppendRow(const std::filesystem::path& file, const std::string& text, std::string& error) {
  // No O_CREAT: a file deleted while running stays deleted. O_NONBLOCK keeps a FIFO from blocking the
  // open; only a regular file takes the row.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) error = "not a regular file";
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::strerror(errno);
      ok = false;
    } else {
      done += size_t(n);
    }
  }
  if (::close(fd) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  return ok;
}

std::vector<std::string> THistoryOutputs::WriteOutputRow(const THistoryRow& row, char sep) {
  std::lock_guard lock(m_Lock);
  std::vector<std::string> messages;
  const std::string text = DatRowText(row.Time, row.Seconds, row.Value, sep);
  const auto append = [&](const std::filesystem::path& file) {
    if (file.empty()) return;
    std::string error;
    if (!AppendRow(file, text, error))
      Say(messages, m_FileErrorSaid,
          "History rows are not written to \"" + file.string() + "\" (" + error + "). The channel goes on.");
  };
  if (row.Save) append(m_Start.DataFile);
  if (row.Backup) append(m_Start.BackupFile);
  if (row.Excel && m_ExcelOn) {
    try {
      m_Excel->WriteHistoryPoint(m_Start.FormInstance, m_ExcelState, row.Value, row.Time, row.ElapsedMs);
    } catch (const std::exception& e) {
      Say(messages, m_ExcelErrorSaid, std::string("Excel output: ") + e.what());
    }
  }
  ++m_Rows;
  return messages;
}

std::vector<std::string> THistoryOutputs::EndOutputs() {
  std::lock_guard lock(m_Lock);
  std::vector<std::string> messages;
  if (!m_ExcelOn) return messages;
  m_ExcelOn = false;
  try {
    m_Excel->ResumeUpdating();
  } catch (const std::exception& e) {
    Say(messages, m_ExcelErrorSaid, std::string("Excel output: ") + e.what());
  }
  return messages;
}

int THistoryOutputs::RowsWritten() const {
  std::lock_guard lock(m_Lock);
  return m_Rows;
}

}  // namespace lumetra8
