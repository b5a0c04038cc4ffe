#pragma once
// The "Load Experiment" dialog: the recent experiments with a preview of the selected one (name, date,
// location, description and the application windows it holds); open, add, delete. Not modal. GUI
// thread only.

#include <QDialog>

#include <string>

#include "host/PlugInManager.h"

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableWidget;

namespace lumetra8 {

class TAppSession;

class TLoadExperimentFrm : public QDialog {
  Q_OBJECT

 public:
  // Windows a preview lists at most per application, and applications at most: counts come from the
  // file, and a damaged one must not make the dialog build millions of rows.
  static constexpr int kMaxPreviewApplications = 64;
  static constexpr int kMaxPreviewWindows = kMaxSessionWindows;

  explicit TLoadExperimentFrm(TAppSession& session);

  // Fills the list from the recent experiments and previews the first; called before every show.
  void Prepare();
  // The path of the selected entry, or empty.
  std::string SelectedPath() const;
  // "Open" or Enter.
  void Open();
  // "Add": experiment files chosen in a file dialog join the recent list; the first chosen is selected.
  void Add();
  // "Delete".
  void Delete();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FillList();
  void SelectPath(const std::string& path);
  void SelectionChanged();
  void Preview(const std::string& path);
  void ClearPreview();
  // Asks whether a missing experiment leaves the list; true when it did.
  bool AskRemoveMissing(const std::string& path);

  TAppSession& m_Session;
  QListWidget* m_List = nullptr;
  QLineEdit* m_Name = nullptr;
  QLineEdit* m_Date = nullptr;
  QLineEdit* m_Location = nullptr;
  QLineEdit* m_Description = nullptr;
  QTableWidget* m_Grid = nullptr;
  QPushButton* m_Add = nullptr;
  QPushButton* m_Open = nullptr;
  QPushButton* m_Cancel = nullptr;
  QPushButton* m_Delete = nullptr;
  bool m_Filling = false;
};

}  // namespace lumetra8
