#pragma once
// The thin-film windows' file, print and comment dialogs, replaceable so tests answer them without a
// screen. GUI thread only.

#include <QString>

#include <functional>
#include <span>
#include <string>

#include "SharedSource/ChartPrinting.h"
#include "SharedSource/GuiHelpers.h"

class QWidget;

namespace lumetra8::thinfilm {

struct TThinDialogs {
  // (Spectra open through the program's own open dialog.)
  TFileDialog FileDialog;
  // Shows the print dialog for the printer; false when cancelled.
  TPrintDialog SetUpPrinter;
  // Edits a comment under the caption; false when cancelled.
  std::function<bool(QWidget* parent, const QString& caption, const QString& prompt, QString& text)> AskText;
  // A Yes/No question; true for Yes.
  std::function<bool(QWidget* parent, const QString& text)> AskYesNo;
};

TThinDialogs& ThinDialogs();
TThinDialogs DefaultThinDialogs();

}  // namespace lumetra8::thinfilm
