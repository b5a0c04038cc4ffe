#pragma once
// The "Save Session" dialog: folder, name and description of the experiment, then the experiment is
// written (asking before an existing one is replaced). GUI thread only.

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lumetra8 {

class TAppSession;

class TSaveExperimentFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TSaveExperimentFrm(TAppSession& session);

  // Fills the boxes from the experiment; called before every show.
  void Prepare();
  // "Save" or Enter in the name box: closes the dialog when the experiment was written.
  void Save();
  // "[...]": a folder dialog starting at the shown folder.
  void ChooseFolder();

 private:
  TAppSession& m_Session;
  QLineEdit* m_Path = nullptr;
  QPushButton* m_Browse = nullptr;
  QLineEdit* m_Name = nullptr;
  QPlainTextEdit* m_Description = nullptr;
  QPushButton* m_Save = nullptr;
  QPushButton* m_Cancel = nullptr;
};

}  // namespace lumetra8
