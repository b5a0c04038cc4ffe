// The spectrum window's spectral exports besides ASCII (workbook, JCAMP-DX, SPC, the FWHM list), the
// import of previous-version files, the comment prompt and the status bar timer.
//
// Every export pauses the chart thread, works on copies of the series and resumes the thread on every
// way out; nothing is reported as written that was not.

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <filesystem>

#include "SharedSource/DebugLog.h"
#include "SharedSource/ReplaceQuestion.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/RestingTimer.h"
#include "files/excel/ExcelAutomation.h"
#include "files/excel/ExcelShared.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"
#include "files/SpectrumFileNames.h"
#include "SharedSource/UserMessages.h"
#include "spectrum/WorkbookSaving.h"
#include "spectrum/PeriodicSaveFrm.h"
#include "spectrum/SeriesAdmFrm.h"
#include "files/exports/ExportFileName.h"
#include "files/exports/ExportSupport.h"
#include "files/exports/JcampExport.h"
#include "files/exports/SpcExport.h"
#include "host/Devices.h"
#include "host/PlugBase.h"
#include "spectrum/window/SpectrumChart.h"
#include "spectrum/window/SpectrumComments.h"
#include "spectrum/window/SpectrumDialogModels.h"
#include "spectrum/window/SpectrumExportRules.h"
#include "spectrum/window/SpectrumModes.h"
#include "spectrum/window/SpectrumWindow.h"
#include "spectrum/window/SpectrumWindowDialogs.h"

namespace fs = std::filesystem;

namespace lumetra8 {

namespace {

constexpr int kStatusInterval = 500;  // ms
// The same limit as the number in the import dialog's title; change both together.
constexpr int kMaxImportedFiles = 10;

void Log(const std::string& text) { WriteDebugLog(text); }

std::string FolderOf(const QString& file) { return fs::path(file.toStdString()).parent_path().string(); }

// An empty text means no failure and shows nothing, which is why callers add a line break to each
// message: a failure without a message is still reported.
void ReportFailures(const std::string& what, const std::string& failures) {
  if (!failures.empty()) ShowUserMessage("The " + what + " export failed:\n" + failures);
}

}  // namespace

void TfrmMDIChild::BuildExportMenu(QMenu* menu) {
  connect(menu->addAction(tr("ASCII")), &QAction::triggered, this, [this] { SaveAsASCIIClick(); });
  QAction* newExcel = menu->addAction(tr("Excel (New File)"));
  newExcel->setObjectName("SaveToNewExcel");
  connect(newExcel, &QAction::triggered, this, [this] { SaveToNewExcelClick(); });
  QAction* existingExcel = menu->addAction(tr("Excel (Existing File)"));
  existingExcel->setObjectName("SaveToExistingExcel");
  connect(existingExcel, &QAction::triggered, this, [this] { SaveToExistingExcelClick(); });
  // Asked while the menu is being built, so the two entries show what was available at that
  // moment.
  newExcel->setEnabled(IsExcelAvailable());
  existingExcel->setEnabled(IsExcelAvailable());
  connect(menu->addAction(tr("JCAMP (DX)")), &QAction::triggered, this, [this] { SaveAsDXClick(); });
  connect(menu->addAction(tr("GRAMS (SPC)")), &QAction::triggered, this, [this] { SaveAsSPCClick(); });
  menu->addSeparator();
  connect(menu->addAction(tr("Active FWHM (ASCII)")), &QAction::triggered, this, [this] { ActiveFWHM1Click(); });
}

// ---- comments -----------------------------------------------------------------------------------------

bool TfrmMDIChild::AskComments() {
  // The answers go into the list's own records, so snapshots for an export have to be taken after
  // this call. False means the export should stop.
  return AskSeriesComments(*m_SeriesList, Host ? Host->Devices() : nullptr, Host->Options(),
                           [this](const std::string& caption, std::span<char, 130> comment) {
                             return SpectrumWindowDialogs().EditComment(this, QString::fromStdString(caption),
                                                                        tr(kCommentInstruction), comment);
                           });
}

// ---- which series ------------------------------------------------------------------------------------

std::vector<TSeriesSnapshot> TfrmMDIChild::TakenSeries(bool loaded) const {
  // Returns copies, so the caller can write files without holding the list's lock.
  return m_SeriesList->Snapshot([loaded](const TSeriesInfo& s) { return ExportTakesSeries(s.Kind, s.Active, loaded); });
}

// ---- workbooks ---------------------------------------------------------------------------------------

void TfrmMDIChild::SaveToNewExcelClick() {
  Log("USER ACTION: SAVE TO NEW EXCEL CLICKED");
  // Lives until the function returns, so the chart thread stays paused for the whole of
  // ExportToWorkbook.
  TPaused paused(*m_Thread);
  ExportToWorkbook({});
}

void TfrmMDIChild::SaveToExistingExcelClick() {
  Log("USER ACTION: SAVE TO EXISTING EXCEL CLICKED");
  TPaused paused(*m_Thread);
  TFileDialogRequest request{.Mode = TFileDialogMode::Save};
  // Each export format remembers its own folder; until one has been used, the window's last path
  // serves.
  request.Folder = m_LastPaths.value("Excel", m_LastPath);
  // Workbooks are read and written as .xlsx only.
  request.Filter = "XLSX files (*.xlsx *.XLSX)";
  request.Extension = "xlsx";
  // An existing workbook is expected here and gets added to, so a question about overwriting would
  // mislead.
  request.ConfirmOverwrite = false;
  const auto chosen = AskSpectrumSaveName(this, request);
  if (!chosen) return;
  m_LastPaths["Excel"] = QString::fromStdString(FolderOf(*chosen));
  ExportToWorkbook(chosen->toStdString());
}

// Works in two passes: the first registers a sheet entry for each taken series, the second writes
// the data once the workbook is prepared. Series are read from copies throughout. An exception
// ends the writing, finishes the automation and is reported, and the normal finish is then
// skipped.
void TfrmMDIChild::ExportToWorkbook(const std::string& existingFile) {
  {
    // The lock covers just this check and is released before the snapshot below is taken.
    TSeriesListLock lock(*m_SeriesList);
    if (m_SeriesList->Items().empty()) return;
  }
  const bool loaded = TakeLoadedSeries();
  // The whole list is copied, not just the exported series, because a merged series' sheet key is
  // built from its members even when those are hidden.
  const std::vector<TSeriesSnapshot> all = m_SeriesList->Snapshot();
  // Points into all, which is const and must outlive this vector.
  std::vector<const TSeriesSnapshot*> taken;
  for (const TSeriesSnapshot& s : all)
    if (ExportTakesSeries(s.Kind, s.Active, loaded)) taken.push_back(&s);
  const bool wavenumbers = m_WaveNumbers->isChecked();

  TExcelAutomation automation;
  automation.DefaultFolder = m_LastPath.toStdString();
  const bool photons = m_PhotonDensity->isChecked();
  try {
    // Runs parallel to taken: entries[i] belongs to taken[i]. The second loop relies on this, so a
    // series skipped there must not be removed from either.
    std::vector<TSheetEntry> entries;
    for (const TSeriesSnapshot* s : taken) {
      entries.push_back(SheetEntryOf(*s, all));
      automation.AddSheetEntry(entries.back().Serial, entries.back().FirstPixel, entries.back().LastPixel,
                               entries.back().Key);
    }
    // With nothing to export, no workbook is prepared at all.
    if (automation.Entries.empty()) return;
    int count = 0;
    automation.PrepareWorkbook(existingFile, count);
    for (size_t i = 0; i < taken.size(); ++i) {
      const TSeriesSnapshot& s = *taken[i];
      const bool merged = s.Kind == TSeriesKind::skMergedLive || s.Kind == TSeriesKind::skMergedFile;
      // Nothing to write: a merged series without values, or a spectrum without scans, whose scan
      // index further down would come out as -1.
      if (merged ? s.Y.empty() : s.Spectrum.ScanCount == 0) continue;
      int index = -1;
      // Looked up by serial and key instead of by i, since the position in the automation's list
      // need not be the position in taken.
      if (!automation.FindSheetEntry(entries[i].Serial, entries[i].Key, index)) continue;
      xlinfo& entry = automation.Entries[size_t(index)];
      // Row 2 names the values of its column: a spectrum's column holds its processed values, which stay
      // irradiance while the chart shows photons; a merged column holds the values the chart shows.
      automation.ModeUnit = TChartThread::LeftAxisTitle(m_MeasurementMode, merged && photons);
      if (merged) {
        automation.WriteMergedSpectrum(entry, s.Key, s.Y, s.X);
      } else {
        // A copy, so that the axis flag can follow the window's current axis without changing the
        // snapshot.
        PlugSpectrumType record = s.Spectrum;
        record.WavenumberAxis = wavenumbers ? 1 : 0;
        // Scans are counted from zero and the latest is written: with a ScanCount of 5 the index
        // is 4.
        automation.WriteSpectrum(entry, s.FileName, record, static_cast<int>(record.ScanCount) - 1);
      }
    }
  } catch (const std::exception& e) {
    // What was written stays open in the host, where the program offers it before it ends.
    automation.Finish();
    lumetra8::ShowUserMessage(std::string("The Excel export failed: ") + e.what());
    return;
  }
  FinishWorkbook(automation, this);
}

// ---- JCAMP-DX and SPC --------------------------------------------------------------------------------

void TfrmMDIChild::SaveAsDXClick() {
  Log("USER ACTION: SAVE AS DX CLICKED");
  ExportSpectral(false);
}

void TfrmMDIChild::SaveAsSPCClick() {
  Log("USER ACTION: SAVE AS SPC CLICKED");
  ExportSpectral(true);
}

// Shared by both formats, and the order matters: comments first, so the snapshot carries them;
// then the chosen name, the snapshot, and one question about all the files to be replaced; only
// then is anything written. Cancelling the comments or the file dialog, or declining to replace,
// ends the export with no file written.
void TfrmMDIChild::ExportSpectral(bool spc) {
  TPaused paused(*m_Thread);
  if (!AskComments()) return;
  // Also the key under which the folder is remembered, so SPC and JCAMP-DX keep separate folders.
  const char* key = spc ? "SPC" : "DX";
  TFileDialogRequest request{.Mode = TFileDialogMode::Save};
  request.Folder = m_LastPaths.value(key, m_LastPath);
  request.Filter = spc ? "SPC files (*.spc *.SPC)" : "DX files (*.dx *.DX)";
  request.Extension = spc ? "spc" : "dx";
  // Asked below about the files written, which the chosen name only begins.
  request.ConfirmOverwrite = false;
  const auto chosen = AskSpectrumSaveName(this, request);
  if (!chosen) return;
  m_LastPaths[key] = QString::fromStdString(FolderOf(*chosen));
  const bool loaded = TakeLoadedSeries();

  const OptionsRecordType& options = Host->Options();
  const TExportSettings& settings = SharedExportSettings();
  const bool wavenumbers = m_WaveNumbers->isChecked();
  // Four separate switches: on a wavenumber axis the shared export settings decide, on a
  // wavelength axis the program options do. An SPC export in wavenumbers therefore follows
  // SpcEquidistant, and the same export in wavelengths follows SaveGRAMSSPCEquidist.
  const bool equidistant = wavenumbers ? (spc ? settings.SpcEquidistant : settings.JcampEquidistant)
                                       : (spc ? options.SaveGRAMSSPCEquidist : options.SaveJCAMPDXEquidist);
  const fs::path file = chosen->toStdString();
  // One snapshot feeds both loops below, so the files asked about and the files written come from
  // the same series.
  const std::vector<TSeriesSnapshot> taken = TakenSeries(loaded);
  // Each file carries its series' serial or group after the chosen name, as the writers below insert it:
  // the question about replacing comes here, about the files written.
  QStringList names;
  for (const TSeriesSnapshot& s : taken) {
    std::string name = SpectralExportFileName(file, s.Kind, s.FileName);
    const bool merged = s.Kind == TSeriesKind::skMergedLive || s.Kind == TSeriesKind::skMergedFile;
    // What is inserted depends on the series: the group name for a merged one, the serial text on
    // a wavenumber axis, otherwise the serial in the record converted from Windows-1252 to UTF-8.
    // These cases must stay in step with the writing loop, or the question would name other files
    // than those written.
    InsertSerialInFileName(merged        ? s.Key
                           : wavenumbers ? s.SerialText
                                         : Win1252ToUtf8(SerialOf(s.Spectrum.Identity)),
                           name, spc ? ".SPC" : ".DX");
    names << QString::fromStdString(name);
  }
  if (!AskReplaceFiles(this, spc ? tr("Save as SPC") : tr("Save as JCAMP-DX"), names)) return;
  std::string failures;
  for (const TSeriesSnapshot& s : taken) {
    // Built afresh because the insertion changes the string in place, and the name from the first
    // loop already carries the serial. Passing that one on would insert it twice.
    std::string name = SpectralExportFileName(file, s.Kind, s.FileName);
    TFileResult result;
    // Merged series go out with the x and y values of the snapshot and their group name. The
    // equidistant choice is not passed on for them.
    if (s.Kind == TSeriesKind::skMergedLive || s.Kind == TSeriesKind::skMergedFile) {
      result = spc ? ExportMergedSpc(name, s.Key, s.Spectrum.Comment, options, s.X, s.Y)
                   : ExportMergedJcamp(name, s.Key, s.Spectrum.Comment, options, s.X, s.Y);
    } else if (wavenumbers) {
      // The wavenumber writers take the name as given: the serial goes in here, as the wavelength
      // writers put it in, so several series never overwrite each other's file.
      InsertSerialInFileName(s.SerialText, name, spc ? ".SPC" : ".DX");
      result = spc ? ExportSpcWavenumber(name, CommentForExport(s.Spectrum.Comment), s.Spectrum, equidistant)
                   : ExportJcampWavenumber(name, CommentForExport(s.Spectrum.Comment), s.Spectrum, equidistant);
    } else {
      result = spc ? ExportSpc(name, CommentForExport(s.Spectrum.Comment), s.Spectrum, equidistant)
                   : ExportJcamp(name, CommentForExport(s.Spectrum.Comment), s.Spectrum, equidistant);
    }
    // A failed file does not stop the others; the messages are gathered and shown together at the
    // end.
    if (!result) failures += result.Message + "\n";
  }
  ReportFailures(spc ? "SPC" : "JCAMP-DX", failures);
}

// ---- FWHM list ---------------------------------------------------------------------------------------

void TfrmMDIChild::ActiveFWHM1Click() {
  Log("USER ACTION: EXPORT ACTIVE FWHM (ASCII) CLICKED");
  TPaused paused(*m_Thread);
  {
    // Released before the picker opens, so the list is not locked while the user chooses.
    TSeriesListLock lock(*m_SeriesList);
    if (m_SeriesList->Items().empty()) return;
  }
  const int32_t id = SpectrumWindowDialogs().PickSeries(this, *m_SeriesList);
  // A negative id means that no series was picked.
  if (id < 0) return;
  TFileDialogRequest request{.Mode = TFileDialogMode::Save};
  request.Title = tr("Save Active FWHM");
  request.Folder = m_LastPaths.value("FWHM", m_LastPath);
  request.Filter = "ASCII (*.txt *.TXT)";
  request.Extension = "txt";
  // The overwrite setting is left at its default here, unlike in the other exports, because the
  // chosen name is exactly the file that gets written.
  const auto chosen = AskSpectrumSaveName(this, request);
  if (!chosen) return;
  m_LastPaths["FWHM"] = QString::fromStdString(FolderOf(*chosen));
  const TFileResult result = m_SeriesList->SaveFwhmList(chosen->toStdString(), id);
  // The line break makes the text non-empty, so a failure without a message is not swallowed.
  if (!result) ReportFailures("FWHM list", result.Message + "\n");
}

// ---- previous-version files --------------------------------------------------------------------------

void TfrmMDIChild::LoadV7BtnClick() {
  Log("USER ACTION: LOAD V7 CLICKED");
  // The import keeps its own folder, separate from the export folders, and starts from the
  // window's last path.
  const QString folder = m_ImportFolder.isEmpty() ? m_LastPath : m_ImportFolder;
  const QStringList files =
      SpectrumWindowDialogs().FileDialog(this, {.Mode = TFileDialogMode::OpenSeveral,
                                                .Title = tr("Select a maximum of 10 files to be opened"),
                                                .Folder = folder,
                                                .Filter = QString::fromStdString(ImportFilter(m_MeasurementMode))});
  if (files.isEmpty()) return;
  // Remembered as soon as files are chosen, even if none of them can be read.
  m_ImportFolder = QString::fromStdString(FolderOf(files.front()));
  bool added = false;
  // The limit counts chosen files, not loaded ones: with 12 chosen and the third missing, the
  // first ten are tried and at most nine are added.
  for (int i = 0; i < files.size() && i < kMaxImportedFiles; ++i) {
    const std::string name = files[i].toStdString();
    std::error_code ec;
    // The error_code form does not throw, so an unreadable path is skipped like a missing file.
    if (!fs::is_regular_file(name, ec)) continue;
    osp8spectrum spectrum;
    // Files the reader refuses are passed over without a word, as missing ones are.
    if (TSpectrumFileIO::ImportLegacyFile(name, spectrum) != kLegacyRead) continue;
    PlugSpectrumType record;
    Osp8ToSpectrum(spectrum, record);
    // Marks the series as coming from a generation 7 file, in the window's current mode and on a
    // wavelength axis, whatever axis the window shows.
    TFileSeriesOptions options;
    options.FileName = name;
    options.FileGeneration = 7;
    options.MeasureMode = m_MeasurementMode;
    options.WavenumberAxis = false;
    options.Splined = m_Spline->isChecked();
    // The |= evaluates its right side for each file. Written as added || ..., it would stop adding
    // series after the first success.
    added |= m_SeriesList->AddFileSeries(record, options) >= 0;
  }
  // A button that is not found by name is passed over.
  if (added) {
    // Loaded spectra can be exported and drawn, not saved as live ones.
    for (const char* name : {"ExportBtn", "SaveAsBtn", "CopyBtn", "PrintBtn"})
      if (auto* button = findChild<QToolButton*>(name)) button->setEnabled(true);
  }
  // From here on the steps run even if nothing was added, so the menu and chart match the list
  // either way. A range the user has zoomed into is kept.
  RebuildCursorMenu();
  if (!m_Zoomed) ResetXRange();
  m_Chart->RequestPrune();
  Repaint();
  Wake();
}

// ---- status bar --------------------------------------------------------------------------------------

void TfrmMDIChild::StartStatusTimer() {
  // The reading and the live-output note change only with new frames, a measurement, or while the
  // periodic-saving form is open; at rest the timer stops.
  m_StatusTimer = new TRestingTimer(
      kStatusInterval, [this] { UpdateStatusBarTimerTimer(); },
      [this] { return m_MeasStatus == 1 || (m_PeriodicSave != nullptr && m_PeriodicSave->isVisible()); }, this);
  m_StatusTimer->setObjectName("UpdateStatusBarTimer");
  // Starts the first run; later kicks come from ShownMayHaveChanged.
  m_StatusTimer->Kick();
}

// To be called when something shown may have changed, since a resting status timer does not notice
// by itself. It may run before StartStatusTimer or without the series form, hence both checks.
void TfrmMDIChild::ShownMayHaveChanged() {
  if (m_StatusTimer) m_StatusTimer->Kick();
  if (m_SeriesAdm) m_SeriesAdm->RefreshSoon();
}

void TfrmMDIChild::UpdateStatusBarTimerTimer() {
  UpdateStatusBar();
  // Either the thread or its periodic saver may be absent; the note is then cleared, just as it is
  // when the saver has no outputs.
  TPeriodicSaveSink* saver = m_Thread ? m_Thread->PeriodicSave() : nullptr;
  m_Status[2]->setText(saver && saver->HasOutputs() ? tr("live output enabled") : QString());
}

}  // namespace lumetra8
