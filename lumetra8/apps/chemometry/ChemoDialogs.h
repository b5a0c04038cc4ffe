#pragma once
// The chemometry windows' file dialogs and print dialog, replaceable so tests answer them without a
// screen. GUI thread only.

#include <QString>

#include <functional>

#include "SharedSource/ChartPrinting.h"

class QWidget;

namespace lumetra8::chemometry {

struct TChemoFileRequest {
  QString Title;
  QString Folder;
  QString Filter;     // Qt form: "Calibration xml files (*.cal.xml *.CAL.XML)"
  QString Extension;  // without the dot; a saved name without it gets it
};

struct TChemoDialogs {
  // The chosen file; empty when cancelled.
  std::function<QString(QWidget* parent, const TChemoFileRequest& request)> OpenFileName;
  std::function<QString(QWidget* parent, const TChemoFileRequest& request)> SaveFileName;
  // Shows the print dialog for the printer; false when cancelled.
  TPrintDialog SetUpPrinter;
};

// The dialogs in use; tests replace members and restore them.
TChemoDialogs& ChemoDialogs();
TChemoDialogs DefaultChemoDialogs();

}  // namespace lumetra8::chemometry
