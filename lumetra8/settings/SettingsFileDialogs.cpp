#include "settings/SettingsFileDialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QStringList>

namespace lumetra8 {

namespace {

TFileDialogHook& FileHook() {
  static TFileDialogHook hook;
  return hook;
}

TColorDialogHook& ColorHook() {
  static TColorDialogHook hook;
  return hook;
}

// "Text|*.a;*.b|Other|*.c" as Qt's name filters "Text (*.a *.b)".
QStringList NameFilters(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    filters << parts[i] + " (" + patterns + ")";
  }
  return filters;
}

}  // namespace

TFileDialogHook SetSettingsFileDialogHook(TFileDialogHook hook) { return std::exchange(FileHook(), std::move(hook)); }

TColorDialogHook SetSettingsColorDialogHook(TColorDialogHook hook) {
  return std::exchange(ColorHook(), std::move(hook));
}

std::optional<TFileChoice> ChooseSettingsFile(QWidget* parent, const TFileRequest& request) {
  if (FileHook()) return FileHook()(request);
  QFileDialog dialog(parent, request.Title, request.Folder);
  const QStringList filters = NameFilters(request.Filter);
  dialog.setNameFilters(filters);
  if (request.FilterIndex >= 1 && request.FilterIndex <= filters.size())
    dialog.selectNameFilter(filters[request.FilterIndex - 1]);
  dialog.setAcceptMode(request.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!request.ConfirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return TFileChoice{dialog.selectedFiles().first(), int(filters.indexOf(dialog.selectedNameFilter())) + 1};
}

std::optional<QColor> ChooseSettingsColor(QWidget* parent, const QColor& initial) {
  if (ColorHook()) return ColorHook()(initial);
  const QColor color = QColorDialog::getColor(initial, parent);
  if (!color.isValid()) return std::nullopt;
  return color;
}

}  // namespace lumetra8
