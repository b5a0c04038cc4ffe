#include "spectrum/window/SpectrumWindowDialogs.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>

#include <filesystem>

#include "SharedSource/GuiHelpers.h"
#include "spectrum/SeriesList.h"
#include "spectrum/SeriesPicker.h"
#include "spectrum/window/SpectrumFileNaming.h"
#include "spectrum/window/SpectrumWindow.h"

namespace lumetra8 {

TSpectrumWindowDialogs DefaultSpectrumWindowDialogs() {
  TSpectrumWindowDialogs d;
  // Every dialog lives on the heap (the shared helpers): the windows that ask can be closed while it
  // is open, and take it along instead of freeing a stack object.
  d.FileDialog = StandardFileDialog;
  d.InputText = [](QWidget* parent, const QString& caption, const QString& prompt,
                   const QString& initial) -> std::optional<QString> {
    // Qt makes this dialog on the heap and keeps a guard on it.
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, initial, &ok);
    if (!ok) return std::nullopt;
    return text;
  };
  d.AskYesNo = [](QWidget* parent, const QString& question) { return AskYesNo(parent, QString(), question); };
  d.SetUpPrinter = RunPrintDialog;
  d.EditComment = [](QWidget* parent, const QString& caption, const QString& instruction,
                     std::span<char, 130> comment) { return EditCommentDialog(caption, instruction, comment, parent); };
  d.PickSeries = [](QWidget* parent, TSeriesList& list) -> int32_t {
    if (auto* window = qobject_cast<TfrmMDIChild*>(parent)) return window->PickSeries().value_or(-1);
    // Another chart window asks through its own picker.
    auto* picker = parent ? parent->findChild<TSelectSerieForm*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return picker != nullptr ? ChooseSeries(*picker, list).value_or(-1) : -1;
  };
  return d;
}

TSpectrumWindowDialogs& SpectrumWindowDialogs() {
  static TSpectrumWindowDialogs dialogs = DefaultSpectrumWindowDialogs();
  return dialogs;
}

std::optional<QString> AskSpectrumSaveName(QWidget* parent, TFileDialogRequest request) {
  request.Mode = TFileDialogMode::Save;
  const QPointer<QWidget> alive(parent);
  for (;;) {
    const QString chosen = AskFileName(SpectrumWindowDialogs().FileDialog, parent, request);
    if (chosen.isEmpty() || (parent != nullptr && !alive)) return std::nullopt;
    if (!FileNameTooLong(std::filesystem::path(chosen.toStdString()))) return chosen;
    ShowInformation(parent, QString(), QString::fromStdString(FileNameTooLongText()));
    if (parent != nullptr && !alive) return std::nullopt;
  }
}

}  // namespace lumetra8
