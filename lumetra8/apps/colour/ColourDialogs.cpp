#include "apps/colour/ColourDialogs.h"

#include <QInputDialog>
#include <QPointer>

#include "apps/colour/ColorExistsF.h"
#include "SharedSource/GuiHelpers.h"

namespace lumetra8::colour {

namespace {

// Opening may name a file that is not there yet: a new results file or product table is made.
QString AskFile(QWidget* parent, const TColourFileRequest& r, bool save) {
  return RunFileDialog(parent, save ? TFileDialogMode::Save : TFileDialogMode::OpenOrNew, r.Title, r.Folder, r.Filter,
                       r.FileName, false);
}

}  // namespace

TColourDialogs DefaultColourDialogs() {
  TColourDialogs d;
  d.OpenFileName = [](QWidget* parent, const TColourFileRequest& r) { return AskFile(parent, r, false); };
  d.SaveFileName = [](QWidget* parent, const TColourFileRequest& r) { return AskFile(parent, r, true); };
  d.InputBox = [](QWidget* parent, const QString& title, const QString& prompt,
                  const QString& text) -> std::optional<QString> {
    QPointer<QInputDialog> dialog = new QInputDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setLabelText(prompt);
    dialog->setTextValue(text);
    const int answer = dialog->exec();
    if (!dialog) return std::nullopt;
    const QString value = dialog->textValue();
    delete dialog;
    if (answer != QDialog::Accepted) return std::nullopt;
    return value;
  };
  d.AskOverwrite = [](QWidget* parent, const TOverwriteQuestion& q) {
    QPointer<TColorExistsF> dialog = new TColorExistsF(parent);
    dialog->Fill(q);
    const int answer = dialog->exec();
    if (!dialog) return false;
    delete dialog;
    return answer == QDialog::Accepted;
  };
  return d;
}

TColourDialogs& ColourDialogs() {
  static TColourDialogs dialogs = DefaultColourDialogs();
  return dialogs;
}

}  // namespace lumetra8::colour
