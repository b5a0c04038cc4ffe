#include "apps/chemometry/ChemoDialogs.h"
#include "SharedSource/GuiHelpers.h"


namespace lumetra8::chemometry {

namespace {

QString AskFile(QWidget* parent, const TChemoFileRequest& r, bool save) {
  QString file =
      RunFileDialog(parent, save ? TFileDialogMode::Save : TFileDialogMode::OpenExisting, r.Title, r.Folder, r.Filter);
  // A saved name ends as the open dialog's filter expects it, or the file would not be offered there.
  if (save && !file.isEmpty() && !r.Extension.isEmpty() && !file.endsWith("." + r.Extension, Qt::CaseInsensitive))
    file += "." + r.Extension;
  return file;
}

}  // namespace

TChemoDialogs DefaultChemoDialogs() {
  TChemoDialogs d;
  d.OpenFileName = [](QWidget* parent, const TChemoFileRequest& r) { return AskFile(parent, r, false); };
  d.SaveFileName = [](QWidget* parent, const TChemoFileRequest& r) { return AskFile(parent, r, true); };
  d.SetUpPrinter = RunPrintDialog;
  return d;
}

TChemoDialogs& ChemoDialogs() {
  static TChemoDialogs dialogs = DefaultChemoDialogs();
  return dialogs;
}

}  // namespace lumetra8::chemometry
