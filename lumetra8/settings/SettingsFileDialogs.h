#pragma once
// The file and colour choosers of the spectrometer settings dialog and its calibration windows, behind
// replaceable hooks so that widget tests answer them without a native dialog. GUI thread only.

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

#include "SharedSource/GuiHelpers.h"

class QWidget;

namespace lumetra8 {

struct TFileRequest {
  QString Title;
  QString Folder;
  QString Filter;       // "Text|*.ext|Other|*.oth": description and pattern pairs
  int FilterIndex = 1;  // 1-based: the filter shown first
  bool Save = false;
  bool ConfirmOverwrite = false;
};

struct TFileChoice {
  QString FileName;
};

using TColorDialogHook = std::function<std::optional<QColor>(const QColor& initial)>;

// Installs a replacement (empty: the real dialogs again); returns the previous one.
TFileDialog SetSettingsFileDialogHook(TFileDialog hook);
TColorDialogHook SetSettingsColorDialogHook(TColorDialogHook hook);

// Nothing when the user cancelled.
std::optional<TFileChoice> ChooseSettingsFile(QWidget* parent, const TFileRequest& request);
std::optional<QColor> ChooseSettingsColor(QWidget* parent, const QColor& initial);

}  // namespace lumetra8
