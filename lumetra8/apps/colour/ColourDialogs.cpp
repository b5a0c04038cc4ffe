/*
 * Supplies the real dialogs behind a replaceable table of functions. ColourDialogs builds the
 * table on first use and returns it by reference, so a replaced member stays in force until it is
 * put back.
 */
#include "apps/colour/ColourDialogs.h"

#include <QInputDialog>
#include <QPointer>

#include "apps/colour/ColorExistsF.h"
#include "SharedSource/GuiHelpers.h"

namespace lumetra8::colour {

TColourDialogs DefaultColourDialogs() {
  TColourDialogs d;
  d.FileDialog = StandardFileDialog;
  d.InputBox = [](QWidget* parent, const QString& title, const QString& prompt,
                  const QString& text) -> std::optional<QString> {
    QPointer<QInputDialog> dialog = new QInputDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setLabelText(prompt);
    dialog->setTextValue(text);
    const int answer = dialog->exec();
    // exec runs a nested event loop in which the parent, and the dialog with it, may be destroyed.
    // The QPointer is then null, and the result counts as Cancel.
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
