/*
 * Fills a table of dialogs with the real ones and keeps one shared instance, handed out by
 * reference, so that a member replaced there is what later callers get.
 */
#include "apps/thinfilm/ThinDialogs.h"

#include <QInputDialog>

#include "SharedSource/GuiHelpers.h"

namespace lumetra8::thinfilm {

TThinDialogs DefaultThinDialogs() {
  TThinDialogs d;
  d.FileDialog = StandardFileDialog;
  d.SetUpPrinter = RunPrintDialog;
  d.AskText = [](QWidget* parent, const QString& caption, const QString& prompt, QString& text) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, text, &ok);
    // On Cancel the caller's text stays as it was.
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
