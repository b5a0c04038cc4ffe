#pragma once
// The thin-film windows' file, print and comment dialogs, replaceable so tests answer them without a
// screen. GUI thread only.

#include <QString>

#include <functional>
#include <span>
#include <string>

#include "SharedSource/ChartPrinting.h"

class QWidget;

namespace lumetra8::thinfilm {

struct TThinFileRequest {
  QString Title;
  QString Folder;
  QString Filter;     // Qt form: "RAW8 files (*.RAW8 *.raw8)"
  QString Extension;  // without the dot; a saved name without it gets it
};

struct TThinDialogs {
  // The chosen file; empty when cancelled. (Spectra open through the program's own open dialog.)
  std::function<QString(QWidget* parent, const TThinFileRequest& request)> OpenFileName;
  std::function<QString(QWidget* parent, const TThinFileRequest& request)> SaveFileName;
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
