#pragma once
// The colour, folder and file dialogs of the series panels, periodic saving and live output forms,
// replaceable so tests answer them without a screen. GUI thread only.

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

#include "SharedSource/GuiHelpers.h"

class QWidget;

namespace lumetra8 {

struct TSeriesFormDialogs {
  // The chosen colour; nothing when cancelled.
  std::function<std::optional<QColor>(QWidget* parent, const QColor& initial)> ChooseColour;
  // The chosen folder; nothing when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& start)> ChooseFolder;
  // The existing workbook to write into.
  TFileDialog FileDialog;
};

// The dialogs in use; tests replace members and restore them.
TSeriesFormDialogs& SeriesFormDialogs();
TSeriesFormDialogs DefaultSeriesFormDialogs();

}  // namespace lumetra8
