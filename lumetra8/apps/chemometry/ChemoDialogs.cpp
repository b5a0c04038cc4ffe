#include "apps/chemometry/ChemoDialogs.h"

#include <QFileDialog>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>

namespace lumetra8::chemometry {

namespace {

// The dialogs live on the heap: a window closed while one of them runs frees it with itself, and the
// caller finds the pointer cleared instead of a stack object freed twice.
QString AskFile(QWidget* parent, const TChemoFileRequest& r, bool save) {
  QPointer<QFileDialog> dialog = new QFileDialog(parent, r.Title, r.Folder, r.Filter);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  const int answer = dialog->exec();
  if (!dialog) return QString();
  QString file =
      answer == QDialog::Accepted && !dialog->selectedFiles().isEmpty() ? dialog->selectedFiles().first() : QString();
  delete dialog;
  // A saved name ends as the open dialog's filter expects it, or the file would not be offered there.
  if (save && !file.isEmpty() && !r.Extension.isEmpty() && !file.endsWith("." + r.Extension, Qt::CaseInsensitive))
    file += "." + r.Extension;
  return file;
}

}  // namespace

TChemoDialogs DefaultChemoDialogs() {
  TChemoDialogs d;
  d.OpenFileName = [](QWidget* parent, const TChemoFileRequest& r) { return AskFile(parent, r, false); };
  d.SaveFileName = [](QWidget* parent, const TChemoFileRequest& r) { return AskFile(parent, r, true); };
  d.SetUpPrinter = [](QWidget* parent, QPrinter& printer) {
    QPointer<QPrintDialog> dialog = new QPrintDialog(&printer, parent);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!dialog) return false;
    delete dialog;
    return accepted;
  };
  return d;
}

TChemoDialogs& ChemoDialogs() {
  static TChemoDialogs dialogs = DefaultChemoDialogs();
  return dialogs;
}

}  // namespace lumetra8::chemometry
