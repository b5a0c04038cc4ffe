#pragma once
// The spectrum window's file dialogs, input boxes, questions and print dialog, replaceable so tests
// answer them without a screen. GUI thread only.

#include <QString>

#include <functional>
#include <optional>

class QPrinter;
class QWidget;

namespace lumetra8 {

struct TSaveDialogRequest {
  QString Title;
  QString Folder;
  QString Filter;
  QString DefaultExtension;  // without the dot
  bool OverwritePrompt = true;
};

struct TSpectrumWindowDialogs {
  // The chosen file; nothing when cancelled. The default refuses names longer than 200 characters
  // with the length message and asks again.
  std::function<std::optional<QString>(QWidget* parent, const TSaveDialogRequest& request)> SaveFileName;
  // The text entered; nothing when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& caption, const QString& prompt,
                                       const QString& initial)>
      InputText;
  std::function<bool(QWidget* parent, const QString& question)> AskYesNo;
  // Shows the print dialog for the printer; false when cancelled.
  std::function<bool(QWidget* parent, QPrinter& printer)> SetUpPrinter;
};

// The dialogs in use; tests replace members and restore them.
TSpectrumWindowDialogs& SpectrumWindowDialogs();
TSpectrumWindowDialogs DefaultSpectrumWindowDialogs();

}  // namespace lumetra8
