/*
 * Asks the user for a file or a colour, through an installed hook if there is one and through the
 * standard dialog otherwise. Each hook lives in a function-local static, and the setters swap it
 * and hand the previous one back so that a test can restore it. An empty result means that nothing
 * was chosen.
 */
#include "settings/SettingsFileDialogs.h"

#include <QColorDialog>
#include <QStringList>

namespace lumetra8 {

namespace {

TFileDialog& FileHook() {
  static TFileDialog hook;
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
  // Takes the parts in pairs; a description without a pattern after it is dropped. "Line
  // files|*.*" becomes "Line files (*.*)".
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    filters << parts[i] + " (" + patterns + ")";
  }
  return filters;
}

}  // namespace

TFileDialog SetSettingsFileDialogHook(TFileDialog hook) { return std::exchange(FileHook(), std::move(hook)); }

TColorDialogHook SetSettingsColorDialogHook(TColorDialogHook hook) {
  return std::exchange(ColorHook(), std::move(hook));
}

std::optional<TFileChoice> ChooseSettingsFile(QWidget* parent, const TFileRequest& request) {
  const QStringList filters = NameFilters(request.Filter);
  // FilterIndex counts from 1, so 1 picks filters[0]; an index outside the list gives an empty
  // selected filter.
  const QString file = AskFileName(FileHook() ? FileHook() : TFileDialog(StandardFileDialog), parent,
                                   {.Mode = request.Save ? TFileDialogMode::Save : TFileDialogMode::OpenExisting,
                                    .Title = request.Title,
                                    .Folder = request.Folder,
                                    .Filter = filters.join(";;"),
                                    .SelectedFilter = filters.value(request.FilterIndex - 1),
                                    .ConfirmOverwrite = request.ConfirmOverwrite});
  if (file.isEmpty()) return std::nullopt;
  return TFileChoice{file};
}

std::optional<QColor> ChooseSettingsColor(QWidget* parent, const QColor& initial) {
  if (ColorHook()) return ColorHook()(initial);
  const QColor color = QColorDialog::getColor(initial, parent);
  if (!color.isValid()) return std::nullopt;
  return color;
}

}  // namespace lumetra8
