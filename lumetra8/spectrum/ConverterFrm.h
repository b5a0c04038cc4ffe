#pragma once
// The window that turns folders of previous-version spectrum files into native files or store-to-RAM
// files. The listing and the conversions are Nor7Conversion's; this window chooses the folder, the
// kinds, the lines and the options, and shows the outcome. One instance for the program, run modally.
// GUI thread only.

#include <functional>
#include <string>
#include <vector>

#include "spectrum/Nor7Conversion.h"
#include "host/NorPlugInForm.h"

class QBoxLayout;
class QCheckBox;
class QEventLoop;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QRadioButton;

namespace lumetra8 {

class TFolderEdit;

class TNORConvertForm : public TNorPlugInForm {
  Q_OBJECT

 public:
  explicit TNORConvertForm(QWidget* parent = nullptr);
  ~TNORConvertForm() override;

  // The program's one converter window, made at the first call (`owner` frees it; none: the caller).
  static TNORConvertForm* CreateGlobalInstance(QWidget* owner = nullptr);
  static TNORConvertForm* GlobalInstance();

  // The source folder (the settings folder when empty), which is also the output folder from then on.
  void SetFolder(const std::string& folder);
  std::string GetFolder() const { return m_Folder; }
  std::string GetOutputFolder() const;
  // Shows the window modally; true when it was left by a double click on a line.
  bool Execute();
  void FormClose() override;

  // Folder choice of the two "[...]" buttons; empty when cancelled. Tests answer it.
  std::function<QString(QWidget* parent, const QString& start)> ChooseFolder;
  // Shows the outcome of a conversion ("Conversion done" or the failed files); tests read it.
  std::function<void(QWidget* parent, bool ok, const QString& text)> ShowOutcome;

  const TNor7Listing& Listing() const { return m_Listing; }
  const TNor7Result& LastResult() const { return m_LastResult; }
  void ConvertClick();

 private:
  void BuildForm();
  void BuildSourceColumn(QBoxLayout* pathRow, QBoxLayout* left);
  void BuildLineList(QBoxLayout* middle);
  void BuildTargetGroup(QBoxLayout* right);
  void BuildSaveOptionsGroup(QBoxLayout* right);
  void BuildProgressAndButtons(QBoxLayout* right);
  void SmartPathExit();
  void BrowseClick();
  void BrowseOutputClick();
  void CreateNor7FilteredList();
  void Finish(bool result);

  std::string m_Folder;
  TNor7Listing m_Listing;
  std::vector<TNor7Line> m_Lines;
  TNor7Result m_LastResult;
  bool m_DialogResult = false;
  QEventLoop* m_Loop = nullptr;

  TFolderEdit* m_SmartPath = nullptr;
  QListWidget* m_FileList = nullptr;
  std::vector<QCheckBox*> m_Kinds;
  QCheckBox* m_Compacted = nullptr;
  QListWidget* m_Filtered = nullptr;
  QLabel* m_FilteredCount = nullptr;
  QLabel* m_Unreadable = nullptr;
  QRadioButton* m_ToNative = nullptr;
  QRadioButton* m_ToStoreToRam = nullptr;
  TFolderEdit* m_OutputFolder = nullptr;
  QCheckBox* m_Use7Name = nullptr;
  QCheckBox* m_UseFreeName = nullptr;
  QLineEdit* m_FreeName = nullptr;
  QCheckBox* m_CopyAs7 = nullptr;
  QCheckBox* m_NewComment = nullptr;
  QPlainTextEdit* m_Memo = nullptr;
  QProgressBar* m_Progress = nullptr;
};

}  // namespace lumetra8
