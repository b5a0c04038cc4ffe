#pragma once
// Where a history channel's rows go: the data file (".dat"), its backup copy (".bak") and the Excel
// history sheet. The window begins and ends the outputs on the GUI thread (Start, Stop, close); the
// channel's worker writes the rows. One lock guards everything, so the three may run on different
// threads; the window ends its worker before it ends the outputs for good.
//
// A header is written whole or not at all (through a temporary file). A row is appended to a file
// only when that file exists and is a regular file; rows never create files. A row that cannot be
// written, and the first Excel error of a run, are said once per run; the run goes on.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SharedSource/DateTimeValue.h"
#include "files/excel/ExcelAutomation.h"

namespace lumetra8 {

struct THistoryOutputsStart {
  bool Save = false;
  bool Backup = false;
  bool Excel = false;
  std::filesystem::path DataFile;
  std::filesystem::path BackupFile;
  std::string Header;  // UTF-8; written as Windows-1252
  // Excel: the window's form instance number (its columns), the column title and the data folder.
  int32_t FormInstance = 0;
  std::string ExcelDescription;
  std::filesystem::path DataFolder;
};

struct THistoryRow {
  bool Save = false;
  bool Backup = false;
  bool Excel = false;
  TDateTime Time = 0;  // the row's date and time (wall clock)
  double Seconds = 0;  // elapsed
  double Value = 0;
  int64_t ElapsedMs = 0;
};

class THistoryOutputs {
 public:
  THistoryOutputs();
  explicit THistoryOutputs(platform::excel::Application& host);
  ~THistoryOutputs();
  THistoryOutputs(const THistoryOutputs&) = delete;
  THistoryOutputs& operator=(const THistoryOutputs&) = delete;

  // GUI thread, at Start: headers (replacing earlier files) and the Excel columns. The messages to
  // show (a header that could not be written, an Excel error).
  std::vector<std::string> BeginOutputs(const THistoryOutputsStart& start);
  // Worker thread: one row into every output the row names. The messages to show, each at most once
  // per run.
  std::vector<std::string> WriteOutputRow(const THistoryRow& row, char decimalSeparator);
  // GUI thread, at Stop and close: Excel takes input again and its workbook is saved.
  std::vector<std::string> EndOutputs();

  // For the tests: rows written, per output, since the last BeginOutputs.
  int RowsWritten() const;

 private:
  bool AppendRow(const std::filesystem::path& file, const std::string& text, std::string& error);
  void Say(std::vector<std::string>& messages, bool& said, const std::string& text);

  mutable std::mutex m_Lock;
  std::unique_ptr<TExcelAutomation> m_Excel;
  xlinfo m_ExcelState;
  THistoryOutputsStart m_Start;
  bool m_ExcelOn = false;
  bool m_FileErrorSaid = false;
  bool m_ExcelErrorSaid = false;
  int m_Rows = 0;
};

}  // namespace lumetra8
