#pragma once
// The "Convert File" window: stored spectrum files, chosen one by one or a whole folder, into ASCII
// tables, SPC files, JCAMP-DX files or one workbook. Which files are read and what each exporter gets is
// BatchConvert's; this window asks for the files, shows the progress and the outcome, and lists what
// was not converted. Not modal. GUI thread only.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

#include "SharedSource/GuiHelpers.h"
#include "spectrum/BatchConvert.h"
#include "excel/Excel.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace lumetra8 {

// The window's file dialogs; tests replace them.
struct TConvertFileDialogs {
  // The files to convert, and the workbook to write into (Cancel means a new workbook).
  TFileDialog FileDialog;
  std::function<std::optional<QString>(QWidget* parent, const QString& folder)> ChooseFolder;
  // Ends a new workbook: asks for its name and saves it (FinishWorkbook by default).
  std::function<void(TExcelAutomation& automation, QWidget* parent)> FinishNewWorkbook;
};
TConvertFileDialogs DefaultConvertFileDialogs();

class TConvertFrm : public QWidget {
  Q_OBJECT

 public:
  explicit TConvertFrm(QWidget* parent = nullptr);

  // Where the first choice starts: the data folder.
  std::filesystem::path DataFolder;
  // The export options record the exporters read (the program's options by default).
  std::function<OptionsRecordType()> ExportOptions;
  TConvertFileDialogs Dialogs = DefaultConvertFileDialogs();
  // The spreadsheet host the workbooks are made in; null: the program's shared one.
  platform::excel::Application* ExcelHost = nullptr;

  void ShowToAscii() { ShowTo(TConvertTarget::Ascii); }
  void ShowToExcel() { ShowTo(TConvertTarget::Excel); }
  void ShowToGrams() { ShowTo(TConvertTarget::Grams); }
  void ShowToJcamp() { ShowTo(TConvertTarget::Jcamp); }
  void ShowTo(TConvertTarget target);

  TConvertTarget Target() const { return m_Target; }
  std::filesystem::path Folder() const { return m_Folder; }
  const TBatchResult& LastResult() const { return m_LastResult; }
  QString Note() const { return m_Note; }

  void SelectFileBtnClick();
  void SelectFolderBtnClick();

 private:
  void BuildForm();
  void Run(const std::vector<std::string>& files);
  void ConvertToExcel(const std::vector<std::string>& files);
  void BeginRun(int total);
  void EndRun();
  void Progress(int done, int total);

  TConvertTarget m_Target = TConvertTarget::Ascii;
  std::filesystem::path m_Folder;
  TBatchResult m_LastResult;
  QString m_Note;  // where a workbook went instead of the one chosen

  QLabel* m_ProgressLbl = nullptr;
  QProgressBar* m_Progress = nullptr;
  QLabel* m_Finished = nullptr;
  QPushButton* m_Ok = nullptr;
  QGroupBox* m_FileGroup = nullptr;
  QGroupBox* m_FolderGroup = nullptr;
  QGroupBox* m_AxisGroup = nullptr;
  QRadioButton* m_Wavelength = nullptr;
  QRadioButton* m_Wavenumber = nullptr;
  QPlainTextEdit* m_NotConverted = nullptr;
};

}  // namespace lumetra8
