#include "apps/thinfilm/ThinDialogs.h"

#include <QInputDialog>

#include "SharedSource/GuiHelpers.h"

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
  d.OpenFileName = [](QWidget* parent, const TThinFileRequest& r) {
    return RunFileDialog(parent, TFileDialogMode::OpenExisting, r.Title, r.Folder, r.Filter);
  };
  d.SaveFileName = [](QWidget* parent, const TThinFileRequest& r) {
    return WithExtension(RunFileDialog(parent, TFileDialogMode::Save, r.Title, r.Folder, r.Filter), r.Extension);
  };
  d.SetUpPrinter = RunPrintDialog;
  d.AskText = [](QWidget* parent, const QString& caption, const QString& prompt, QString& text) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, text, &ok);
    if (ok) text = answer;
    return ok;
  };
  d.AskYesNo = [](QWidget* parent, const QString& text) { return AskYesNo(parent, QString(), text); };
  return d;
}

TThinDialogs& ThinDialogs() {
  static TThinDialogs dialogs = DefaultThinDialogs();
  return dialogs;
}

}  // namespace lumetra8::thinfilm
