#include "apps/irradiance/IrradDialogs.h"
#include "SharedSource/GuiHelpers.h"

namespace lumetra8::irradiance {

namespace {

QString AskFile(QWidget* parent, const TIrradFileRequest& r, bool save) {
  return RunFileDialog(parent, save ? TFileDialogMode::Save : TFileDialogMode::OpenExisting, r.Title, r.Folder,
                       r.Filter, r.FileName);
}

}  // namespace

TIrradDialogs DefaultIrradDialogs() {
  TIrradDialogs d;
  d.OpenFileName = [](QWidget* parent, const TIrradFileRequest& r) { return AskFile(parent, r, false); };
  d.SaveFileName = [](QWidget* parent, const TIrradFileRequest& r) { return AskFile(parent, r, true); };
  return d;
}

TIrradDialogs& IrradDialogs() {
  static TIrradDialogs dialogs = DefaultIrradDialogs();
  return dialogs;
}

}  // namespace lumetra8::irradiance
