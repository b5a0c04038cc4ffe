#include "spectrum/window/SpectrumWindowDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

#include <filesystem>

#include "SharedSource/GuiHelpers.h"
#include "spectrum/SeriesList.h"
#include "spectrum/SeriesPicker.h"
#include "spectrum/window/SpectrumFileNaming.h"
#include "spectrum/window/SpectrumWindow.h"

namespace lumetra8 {

TSpectrumWindowDialogs DefaultSpectrumWindowDialogs() {
  TSpectrumWindowDialogs d;
  d.SaveFileName = [](QWidget* parent, const TSaveDialogRequest& r) -> std::optional<QString> {
    for (;;) {
      QFileDialog dialog(parent, r.Title, r.Folder, r.Filter);
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setDefaultSuffix(r.DefaultExtension);
      if (!r.OverwritePrompt) dialog.setOption(QFileDialog::DontConfirmOverwrite);
      if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
      const QString chosen = dialog.selectedFiles().front();
      if (!FileNameTooLong(std::filesystem::path(chosen.toStdString()))) return chosen;
      QMessageBox::information(parent, QString(), QString::fromStdString(FileNameTooLongText()));
    }
  };
  d.InputText = [](QWidget* parent, const QString& caption, const QString& prompt,
                   const QString& initial) -> std::optional<QString> {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, initial, &ok);
    if (!ok) return std::nullopt;
    return text;
  };
  d.AskYesNo = [](QWidget* parent, const QString& question) {
    return QMessageBox::question(parent, QString(), question, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  d.SetUpPrinter = [](QWidget* parent, QPrinter& printer) {
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
  };
  d.OpenFileNames = [](QWidget* parent, const QString& title, const QString& folder, const QString& filter) {
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (dialog.exec() != QDialog::Accepted) return QStringList();
    return dialog.selectedFiles();
  };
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

}  // namespace lumetra8
