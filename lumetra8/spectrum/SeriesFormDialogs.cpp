/*
 * Keeps one shared table of the colour, folder and file choosers, filled on first use with the Qt
 * dialogs, so a member replaced through the returned reference stays replaced for later callers.
 */
#include "spectrum/SeriesFormDialogs.h"

#include <QColorDialog>
#include <QFileDialog>

namespace lumetra8 {

TSeriesFormDialogs DefaultSeriesFormDialogs() {
  TSeriesFormDialogs d;
  d.ChooseColour = [](QWidget* parent, const QColor& initial) -> std::optional<QColor> {
    const QColor c = QColorDialog::getColor(initial, parent);
    // Cancelling yields an invalid colour, passed on as no choice.
    if (!c.isValid()) return std::nullopt;
    return c;
  };
  d.ChooseFolder = [](QWidget* parent, const QString& start) -> std::optional<QString> {
    const QString folder = QFileDialog::getExistingDirectory(parent, QString(), start);
    if (folder.isEmpty()) return std::nullopt;
    return folder;
  };
  d.FileDialog = StandardFileDialog;
  return d;
}

TSeriesFormDialogs& SeriesFormDialogs() {
  static TSeriesFormDialogs dialogs = DefaultSeriesFormDialogs();
  return dialogs;
}

}  // namespace lumetra8
