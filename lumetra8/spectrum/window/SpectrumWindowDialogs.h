#pragma once
// The spectrum window's file dialogs, input boxes, questions and print dialog, replaceable so tests
// answer them without a screen. GUI thread only.

#include <QString>

#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "SharedSource/ChartPrinting.h"
#include "SharedSource/GuiHelpers.h"

class QWidget;

namespace lumetra8 {

class TSeriesList;

struct TSpectrumWindowDialogs {
  TFileDialog FileDialog;
  // The text entered; nothing when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& caption, const QString& prompt,
                                       const QString& initial)>
      InputText;
  std::function<bool(QWidget* parent, const QString& question)> AskYesNo;
  // Shows the print dialog for the printer; false when cancelled.
  TPrintDialog SetUpPrinter;
  // Edits the 130-character comment field; false when cancelled (the field is then zero-filled).
  std::function<bool(QWidget* parent, const QString& caption, const QString& instruction, std::span<char, 130> comment)>
      EditComment;
  // The series an action works on (the id), -1 when none is chosen.
  std::function<int32_t(QWidget* parent, TSeriesList& series)> PickSeries;
};

// The dialogs in use; tests replace members and restore them.
TSpectrumWindowDialogs& SpectrumWindowDialogs();
TSpectrumWindowDialogs DefaultSpectrumWindowDialogs();

// The file to save to, chosen in the file dialog in use; a name longer than 200 characters is refused
// with the length message and asked for again. Nothing when cancelled.
std::optional<QString> AskSpectrumSaveName(QWidget* parent, TFileDialogRequest request);

}  // namespace lumetra8
