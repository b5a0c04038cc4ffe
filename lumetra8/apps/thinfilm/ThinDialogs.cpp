#include "apps/thinfilm/ThinDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

namespace lumetra8::thinfilm {

namespace {

QString WithExtension(QString name, const QString& extension) {
  if (!name.isEmpty() && !extension.isEmpty() && !name.endsWith("." + extension, Qt::CaseInsensitive))
    name += "." + extension;
  return name;
}

}  // namespace

TThinDialogs DefaultThinDialogs() {
  TThinDialogs d;
  d.OpenFileNames = [](QWidget* parent, const TThinFileRequest& r) {
    return QFileDialog::getOpenFileNames(parent, r.Title, r.Folder, r.Filter);
  };
  d.OpenFileName = [](QWidget* parent, const TThinFileRequest& r) {
    return QFileDialog::getOpenFileName(parent, r.Title, r.Folder, r.Filter);
  };
  d.SaveFileName = [](QWidget* parent, const TThinFileRequest& r) {
    return WithExtension(QFileDialog::getSaveFileName(parent, r.Title, r.Folder, r.Filter), r.Extension);
  };
  d.SetUpPrinter = [](QWidget* parent, QPrinter& printer) {
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
  };
  d.AskText = [](QWidget* parent, const QString& caption, const QString& prompt, QString& text) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, text, &ok);
    if (ok) text = answer;
    return ok;
  };
  d.AskYesNo = [](QWidget* parent, const QString& text) {
    return QMessageBox::warning(parent, QString(), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  return d;
}

TThinDialogs& ThinDialogs() {
  static TThinDialogs dialogs = DefaultThinDialogs();
  return dialogs;
}

}  // namespace lumetra8::thinfilm
