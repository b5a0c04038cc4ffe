#pragma once
// The open dialog of native spectrum files: a folder's files filtered by device, measurement mode, save
// date and comment, the chosen file's spectra with a preview, and the selected paths for the caller.
// Run modally with Execute; GUI thread only. Its list and filters are TOpenDialogModel.

#include <string>
#include <vector>

#include "host/NorPlugInForm.h"
#include "spectrum/OpenDialogModel.h"

class QBoxLayout;
class QChartView;
class QComboBox;
class QDateEdit;
class QEventLoop;
class QLabel;
class QLineEdit;
class QLineSeries;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;
class QTimeEdit;

namespace lumetra8 {

class TFolderEdit;

class TNOROpenForm : public TNorPlugInForm {
  Q_OBJECT

 public:
  // `host` may be null; its device store decides which serials start checked.
  explicit TNOROpenForm(TPlugBase* host, QWidget* parent = nullptr);
  ~TNOROpenForm() override;

  // The folder shown (the settings folder when empty); its files are read again.
  void SetFolder(const std::string& folder);
  std::string GetFolder() const { return m_Folder; }
  // Shows the dialog modally; true when it was left with Open or a double click.
  bool Execute();
  // The selected files with their folders.
  const std::vector<std::string>& GetFiles() const { return m_Selection; }

  const TOpenDialogModel& Model() const { return m_Model; }
  // Reads the folder again, with the "Inspecting data" notice meanwhile.
  void FormShow();
  void FormClose() override;

 private:
  void BuildForm();
  void BuildFolderRow(QBoxLayout* outer);
  void BuildFileColumn(QBoxLayout* left);
  void BuildContentGroup(QBoxLayout* right);
  void BuildFilterPages(QBoxLayout* right);
  void BuildDeviceFilterPage(QTabWidget* pages);
  void BuildDateFilterPage(QTabWidget* pages);
  void BuildCommentFilterPage(QTabWidget* pages);
  void BuildButtons(QBoxLayout* outer);
  void SmartPathExit();
  void BrowseClick();
  void CheckAllDevicesClick(bool on);
  void ReadFolder();
  void CreatedFilteredList();
  void ShowFiltered(const std::vector<size_t>& indexes);
  void CommentSearchClick();
  void ClearClick();
  void FilteredClick();
  bool ShowProperties(const std::string& file);
  void ShowSpectrum(int index);
  void RebuildSelection();
  void CheckListChanged(QListWidget* list, std::vector<TOpenCheckItem>& items, QListWidgetItem* item);
  void FillCheckList(QListWidget* list, const std::vector<TOpenCheckItem>& items);
  void Finish(bool result);

  TOpenDialogModel m_Model;
  std::string m_Folder;
  std::vector<std::string> m_Selection;
  std::string m_CurrentFile;
  specarraytype m_Spectra;
  bool m_DialogResult = false;
  bool m_Reading = false;
  QEventLoop* m_Loop = nullptr;

  TFolderEdit* m_SmartPath = nullptr;
  QListWidget* m_FileList = nullptr;
  QListWidget* m_Filtered = nullptr;
  QLabel* m_FilteredCount = nullptr;
  QLabel* m_Unreadable = nullptr;
  QLabel* m_SelFileList = nullptr;
  QLabel* m_SpecCount = nullptr;
  QComboBox* m_SelDevice = nullptr;
  QLabel* m_MeasMode = nullptr;
  QLabel* m_MeasDate = nullptr;
  QLabel* m_Comment = nullptr;
  QChartView* m_Chart = nullptr;
  QLineSeries* m_Series = nullptr;
  QListWidget* m_DeviceFilter = nullptr;
  QListWidget* m_ModeFilter = nullptr;
  QDateEdit* m_FromDate = nullptr;
  QDateEdit* m_ToDate = nullptr;
  QTimeEdit* m_TimeFrom = nullptr;
  QTimeEdit* m_TimeTo = nullptr;
  QLineEdit* m_CommentTxt = nullptr;
  QPushButton* m_Clear = nullptr;
};

}  // namespace lumetra8
