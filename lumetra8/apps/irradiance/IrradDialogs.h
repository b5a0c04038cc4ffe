#pragma once
// The irradiance window's file dialogs and its clock, replaceable so tests answer the dialogs without
// a screen and see fixed dates in the values file. GUI thread only.

#include <QDateTime>
#include <QString>

#include <functional>

class QWidget;

namespace lumetra8::irradiance {

struct TIrradFileRequest {
  QString Title;
  QString Folder;
  QString FileName;  // proposed name, may be empty
  QString Filter;    // Qt form: "Irr8 files (*.Irr8 *.IRR8)"
};

struct TIrradDialogs {
  // The chosen file; empty when cancelled.
  std::function<QString(QWidget* parent, const TIrradFileRequest& request)> OpenFileName;
  std::function<QString(QWidget* parent, const TIrradFileRequest& request)> SaveFileName;
};

// The dialogs in use; tests replace members and restore them.
TIrradDialogs& IrradDialogs();
TIrradDialogs DefaultIrradDialogs();

}  // namespace lumetra8::irradiance
