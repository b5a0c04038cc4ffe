#include "history/HistoryBinding.h"

#include <QPointer>

#include <cstdio>
#include <memory>

#include "SharedSource/GuiHelpers.h"
#include "history/AwScriptForms.h"
#include "history/HistoryFormula.h"
#include "history/HistorySettingsDialogs.h"
#include "history/TimeSeriesChild.h"
#include "host/Devices.h"
#include "host/PlugBase.h"
#if LUMETRA_HISTORY_SCRIPTS
#include "history/HistoryScriptRunner.h"
#endif

namespace lumetra8 {

namespace {

// The Parameters button: the dialog of the function's type over a copy of the function.
bool EditFunction(TTimeSeriesChild& window, THCFRecord& function) {
  QPointer<TTimeSeriesChild> alive(&window);
  TPlugBase* host = window.Host;
  const QString folder = QString::fromStdString(window.DataFolder().string());
  if (function.ftype == kHistoryApplicationValue && function.mmode != 7) {
    THeapDialog<TPluginFunctionSetting> dialog(&window);
    dialog->SetDefaultFolder(folder);
    dialog->Host = host;
    dialog->Devices = host->Devices();
    dialog->SetFunction(function, window.ApplicationValueKey());
    const int result = dialog.Exec();
    if (!alive || result != QDialog::Accepted) return false;
    function = dialog->Function;
    return true;
  }
  THeapDialog<THistoryFunctionSettings> dialog(&window);
  TawScriptEditor editor;
  dialog->SetDefaultFolder(folder);
  dialog->SetServices(window.Services());
  dialog->Function = function;
  dialog->Devices = host->Devices();
  dialog->ExpressionDevices = host->Devices();
  dialog->ScriptEditor = &editor;
  switch (function.ftype) {
    case kHistoryIntegral:
      dialog->SetFunctionBoxTitle(QObject::tr("Integral Settings"));
      dialog->ShowIntegralTab(true);
      break;
    case kHistoryUserDefined: {
      dialog->SetFunctionBoxTitle(QObject::tr("User Defined Function"));
      dialog->ShowPage(THistoryFunctionSettings::kFunctionTab);
      QStringList lines = {"Access measurement data with function m(device,wavelength) with:"};
      TDevices* devices = host->Devices();
      for (int i = 0; devices != nullptr && i < devices->Count(); ++i)
        if (const TDevicePtr d = devices->GetItem(i))
          lines << QString::asprintf("device %d = %-63s", i + 1, d->FriendlyName().c_str());
      if (lines.size() == 1) lines << QObject::tr("No spectrometer connected");
      dialog->FillFunctionList(lines);
      break;
    }
    case kHistoryPeak:
      dialog->SetFunctionBoxTitle(QObject::tr("Peak"));
      dialog->ShowPage(THistoryFunctionSettings::kPeakTab);
      break;
    case kHistoryIrradiance:
      dialog->SetFunctionBoxTitle(QObject::tr("Irradiance"));
      dialog->Function.mmode = 4;
      dialog->ShowPage(THistoryFunctionSettings::kIrradTab);
      break;
    case kHistoryColour:
      dialog->SetFunctionBoxTitle(QObject::tr("Color"));
      dialog->Function.mmode = 5;
      dialog->ShowPage(THistoryFunctionSettings::kColorTab);
      break;
    case kHistoryScript: {
      window.BuildScriptItems();
      dialog->SetFunctionBoxTitle(QObject::tr("Script:"));
      dialog->ShowPage(THistoryFunctionSettings::kScriptTab);
      QStringList lines;
      for (size_t i = 0; i < window.ScriptItems().size(); ++i)
        lines << QString::asprintf("F%2.2d - %s", int(i), window.ScriptItems()[i].name.c_str());
      dialog->FillFunctionList(lines);
      break;
    }
    default:
      dialog->SetFunctionBoxTitle(QObject::tr("Average settings"));
      dialog->ShowIntegralTab(false);
      break;
  }
  dialog->FillIrradianceParameters();
  dialog->FillColourParameters();
  dialog->FormShow();
  const int result = dialog.Exec();
  if (!alive || result != QDialog::Accepted) return false;
  function = dialog->Function;
  return true;
}

void ShowScriptError(QWidget* parent, const std::string& text) {
  TawScriptErrorDlg dialog;
  dialog.ShowErrorText(parent, QString::fromStdString(text), true);
}

}  // namespace

void AddHistoryEvaluators(THistoryServices& services) {
  services.Formulas = [](const std::string& e) { return MakeHistoryFormula(e); };
#if LUMETRA_HISTORY_SCRIPTS
  services.Scripts = [] { return MakeHistoryScriptRunner(); };
#else
  services.Scripts = {};
#endif
  services.EditParameters = EditFunction;
  services.ShowScriptError = ShowScriptError;
}

}  // namespace lumetra8
