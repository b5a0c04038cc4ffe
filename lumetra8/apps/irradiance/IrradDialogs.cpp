#include "apps/irradiance/IrradDialogs.h"

#include <QFileDialog>
#include <QPointer>

namespace lumetra8::irradiance {

namespace {

// The dialog lives on the heap: a window closed while it runs frees it with itself, and the caller
// finds the pointer cleared instead of a stack object freed twice.
QString AskFile(QWidget* parent, const TIrradFileRequest& r, bool save) {
  QPointer<QFileDialog> dialog = new QFileDialog(parent, r.Title, r.Folder, r.Filter);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!r.FileName.isEmpty()) dialog->selectFile(r.FileName);
  const int answer = dialog->exec();
  if (!dialog) return QString();
  const QString file =
      answer == QDialog::Accepted && !dialog->selectedFiles().isEmpty() ? dialog->selectedFiles().first() : QString();
  delete dialog;
  return file;
}

}  // namespace

TIrradDialogs DefaultIrradDialogs() {
  TIrradDialogs d;
  d.OpenFileName = [](QWidget* parent, const TIrradFileRequest& r) { return AskFile(parent, r, false); };
  d.SaveFileName = [](QWidget* parent, const TIrradFileRequest& r) { return AskFile(parent, r, true); };
  d.Now = [] { return QDateTime::currentDateTime(); };
  return d;
}

TIrradDialogs& IrradDialogs() {
  static TIrradDialogs dialogs = DefaultIrradDialogs();
  return dialogs;
}

}  // namespace lumetra8::irradiance
