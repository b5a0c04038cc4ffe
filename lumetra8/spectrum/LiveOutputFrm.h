#pragma once
// The "Live output" form of a chart window: one row per live (or merged live) series over the
// window's TLiveOutputScheduler, the choice between a new workbook and an existing one, and the
// window's live-output seam for its chart thread.
//
// Threads: widgets on the GUI thread. The chart thread calls the TLiveOutputSink operations, which go
// to the scheduler (it has its own lock; the chart thread never reads a widget). What the GUI must
// follow from the chart thread (an error of the spreadsheet host, the workbook file being written, the
// existing-file choice switched off) and the series list's changes wake the GUI thread by a queued
// "drain", which reads the scheduler and refreshes the form. The owner stops its chart thread before
// it frees the form.

#include <QDialog>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "spectrum/LiveOutputScheduler.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QGroupBox;

namespace lumetra8 {

class TLiveOutputSelectFrm : public QDialog, public TLiveOutputSink {
  Q_OBJECT

 public:
  explicit TLiveOutputSelectFrm(QWidget* parent = nullptr,
                                platform::excel::Application& host = platform::excel::Application::Shared());
  ~TLiveOutputSelectFrm() override;

  TLiveOutputScheduler& Scheduler() { return m_Scheduler; }
  void SetSeriesList(TSeriesList* list);
  void SetDefaultFolder(const std::string& folder);
  // Why the settings did not reach the file; empty when they did.
  [[nodiscard]] std::string SaveSettings(const std::string& fileName, const std::string& section,
                                         const std::string& prefix) const;
  void LoadSettings(const std::string& fileName, const std::string& section, const std::string& prefix);

  void FilenameBtnClick();
  void CloseWindowBtnClick();
  void RefreshGrid();

  // --- TLiveOutputSink (chart thread, and the GUI thread for the checks)
  void OutputScan(const std::string& seriesKey, const std::string& defaultPath) override;
  bool AnyOutputActive() override { return m_Scheduler.AnyOutputActive(); }
  bool CheckExistingFile() override;
  std::string GetFileName() override { return m_Scheduler.GetFileName(); }
  void StartOutput() override { m_Scheduler.StartOutput(); }
  void StopOutput() override;
  void AfterPass() override;

  Q_INVOKABLE void drain();

  enum TColumn { colSpectrometer, colScans, colInterval, colDelay, colActive, colType, colCount };

  QGroupBox* ExportLocationGBox = nullptr;
  QRadioButton* NewFileRBtn = nullptr;
  QRadioButton* ExistingFileRBtn = nullptr;
  QLabel* FilenameLbl = nullptr;
  QLineEdit* FilenameEdt = nullptr;
  QPushButton* FilenameBtn = nullptr;
  QLabel* InfoLabel = nullptr;
  QLabel* WorkbookLbl = nullptr;
  QTableWidget* OutputGrid = nullptr;
  QPushButton* CloseWindowBtn = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Wake();
  void ListChanged(void* sender);
  void ShowFileChoice();
  void FillRow(int row, const TOutputTo& output);
  void Store(const std::string& name, const std::function<void(TOutputTo&)>& change);

  TLiveOutputScheduler m_Scheduler;
  TSeriesList* m_List = nullptr;
  std::string m_LastFolder;
  std::string m_DefaultFolder;
  std::atomic<bool> m_DrainQueued{false};
  std::vector<std::string> m_ShownNames;  // the rows' outputs
  std::mutex m_ShownLock;
  std::filesystem::path m_ShownWorkbook;  // under m_ShownLock: the file the form last showed
};

}  // namespace lumetra8
