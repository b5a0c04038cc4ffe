// The file side of the Raman window: loading and dropping Raman spectra, the previous-version import,
// saving the live spectra under numbered names, the ASCII, workbook, JCAMP-DX and SPC exports, the
// report, the graph pictures and printing.
//
// Every operation pauses the chart thread, works on copies of the series (marked as Raman records with
// the window's laser wavelength) and resumes the thread on every way out; nothing is reported as
// written that was not.

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QToolButton>

#include <filesystem>
#include <set>

#include "SharedSource/ChartPrinting.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/Hash.h"
#include "SharedSource/ReplaceQuestion.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "apps/raman/RamanMath.h"
#include "apps/raman/RamanScp.h"
#include "atomicfile/AtomicFile.h"
#include "files/SpectrumFileIO.h"
#include "files/SpectrumFileNames.h"
#include "files/excel/ExcelAutomation.h"
#include "files/exports/AsciiExport.h"
#include "files/exports/ExportFileName.h"
#include "files/exports/ExportSupport.h"
#include "files/exports/JcampExport.h"
#include "files/exports/SpcExport.h"
#include "host/Devices.h"
#include "host/PlugBase.h"
#include "spectrum/WorkbookSaving.h"
#include "spectrum/window/ChartPictures.h"
#include "spectrum/window/PrintLayout.h"
#include "spectrum/window/RtfReport.h"
#include "spectrum/window/SpectrumChart.h"
#include "spectrum/window/SpectrumFileNaming.h"
#include "spectrum/window/SpectrumWindowDialogs.h"

namespace fs = std::filesystem;

namespace lumetra8::raman {

namespace {

// Bytes of the record image whose hash tells one configuration of a spectrometer from another.
constexpr size_t kHashedOffset = 162;
// Offset and length together cover bytes 162 to 201 of the fixed part. The hash gets a bare
// pointer, so this range must stay within kPlugSpectrumFixedSize.
constexpr size_t kHashedLength = 40;

void Log(const std::string& text) { WriteDebugLog(text); }

// Gives an empty string for a bare file name without a folder.
std::string FolderOf(const std::string& file) { return fs::path(file).parent_path().string(); }

// folder + base + "_" + tag + extension.
std::string WithTag(const fs::path& chosen, const std::string& tag) {
  // Only the last extension is split off: "run.1.txt" with the tag "A" becomes "run.1_A.txt",
  // provided FileNamePart leaves the tag as it is.
  return (chosen.parent_path() / (chosen.stem().string() + "_" + FileNamePart(tag) + chosen.extension().string()))
      .string();
}

// The exports collect one line per failed file and call this once at the end, so a single message
// lists all failures and an empty list shows nothing.
void ReportFailures(const std::string& what, const std::string& failures) {
  if (!failures.empty()) ShowUserMessage("The " + what + " failed:\n" + failures);
}

// The active live series as Raman records with the laser wavelength.
std::vector<TSeriesSnapshot> ActiveLiveSeries(TSeriesList& list, double laser) {
  // Inactive series are left out here, unlike in WriteSpectraFile, which saves every live series
  // that has scans.
  auto taken = list.Snapshot([](const TSeriesInfo& s) { return s.Kind == TSeriesKind::skLive && s.Active; });
  for (TSeriesSnapshot& s : taken) {
    s.Spectrum.Raman = 1;
    s.Spectrum.LaserWavelength = laser;
  }
  return taken;
}

}  // namespace

// ---- loading ------------------------------------------------------------------------------------------

// The spectra of one native file added as loaded series; the number added, -1 when it could not be read.
int TfrmRamanScp::LoadRamanFile(const std::string& name, bool dropped) {
  // These options are the starting values for the file. The laser wavelength is that of the
  // window, and it stays so for dropped files.
  TFileSeriesOptions options;
  options.FileGeneration = 8;
  options.Splined = m_SplineOn->isChecked();
  options.RamanAxis = true;
  options.MeasureMode = m_Mode;
  options.LaserWavelength = m_Laser;
  // The callback can overrule the options for the record it is handed. With the window at 785, an
  // opened file that stores 532 is drawn with 532 and one that stores 0 with 785; a dropped file
  // gets 785 in both cases.
  return AddNativeFileSeries(*m_SeriesList, name, options, [&](const PlugSpectrumType& record, TFileSeriesOptions& o) {
    // A stored laser outside 150..3000 nm (0 in files of other devices) would draw nothing usable.
    if (!dropped) o.LaserWavelength = LaserWavelengthOr(record.MeasConfig.m_LaserWavelength, m_Laser);
  });
}

void TfrmRamanScp::LoadBtnClick() {
  Log("USER ACTION: ZEREZUDORU, LOAD BUTTON CLICKED");
  // The file dialog runs its own event loop, in which this window can be destroyed. The guard must
  // be checked before any member is used again; the same pattern follows in the other operations
  // that ask the user something.
  QPointer<TfrmRamanScp> alive(this);
  QStringList files = SpectrumWindowDialogs().FileDialog(this, {.Mode = TFileDialogMode::OpenSeveral,
                                                                .Title = tr("Open Raman File(s)"),
                                                                .Folder = m_LastPath,
                                                                .Filter = QString::fromStdString(RamanFilter(m_Mode))});
  if (!alive || files.isEmpty()) return;
  TPaused paused(*m_Thread);
  // The number chosen is kept before the list is cut, because the message about files left out
  // needs the original count.
  const int chosen = int(files.size());
  if (chosen > kMaxOpenedFiles) files = files.mid(0, kMaxOpenedFiles);
  for (const QString& file : files)
    if (LoadRamanFile(file.toStdString(), false) < 0) ShowUserMessage("Error loading file");
  if (chosen > kMaxOpenedFiles) ShowUserMessage(FilesLeftOutText(chosen, kMaxOpenedFiles));
  RebuildCursorMenu();
  // A range set by the user is kept; otherwise the axis is fitted again after the new series are
  // in the list.
  if (!m_UserScale) ResetShiftRange();
  // The list cannot be empty here, since an empty choice has returned above.
  m_LastPath = QString::fromStdString(FolderOf(files.front().toStdString()));
}

// Files of the wrong kind are skipped, and one that cannot be read gives no message. A drop has no
// limit on the number of files and leaves both the last folder and the axis range unchanged.
void TfrmRamanScp::DropFiles(const QStringList& files) {
  {
    // The inner block ends the pause before Wake is called, so the chart thread is already resumed
    // when it is woken.
    TPaused paused(*m_Thread);
    for (const QString& file : files) {
      if (!DropTakesRamanFile(file.toStdString(), m_Mode)) continue;
      LoadRamanFile(file.toStdString(), true);
      RebuildCursorMenu();
    }
  }
  Wake();
}

void TfrmRamanScp::LoadV7BtnClick() {
  Log("USER ACTION: ZEREZUDORU, IMPORT V7 CLICKED");
  QPointer<TfrmRamanScp> alive(this);
  QStringList files =
      SpectrumWindowDialogs().FileDialog(this, {.Mode = TFileDialogMode::OpenSeveral,
                                                .Title = tr("Select a maximum of 10 files to be opened"),
                                                .Folder = m_LastPath,
                                                .Filter = "ROH files (*.roh *.ROH)"});
  if (!alive || files.isEmpty()) return;
  // The pause begins after the dialog, so the live chart keeps running while the user chooses
  // files.
  TPaused paused(*m_Thread);
  const int chosen = int(files.size());
  if (chosen > kMaxImportedFiles) files = files.mid(0, kMaxImportedFiles);
  for (const QString& file : files) {
    const std::string name = file.toStdString();
    std::error_code ec;
    // The overload with an error code does not throw: a path that cannot be examined counts as no
    // regular file and is passed over.
    if (!fs::is_regular_file(name, ec)) continue;
    // Spectrum and record are declared inside the loop, so that no values of one file remain for
    // the next.
    osp8spectrum spectrum;
    // Files the reader refuses are passed over without a word, as missing ones are.
    if (TSpectrumFileIO::ImportLegacyFile(name, spectrum) != kLegacyRead) continue;
    PlugSpectrumType record;
    // The old format is first converted to the current record, after which the series is added
    // like any other file series. Generation 7 marks its origin, where LoadRamanFile uses 8.
    Osp8ToSpectrum(spectrum, record);
    TFileSeriesOptions options;
    options.FileName = name;
    options.FileGeneration = 7;
    options.Splined = m_SplineOn->isChecked();
    options.RamanAxis = true;
    options.MeasureMode = m_Mode;
    options.LaserWavelength = LaserWavelengthOr(record.MeasConfig.m_LaserWavelength, m_Laser);
    m_SeriesList->AddFileSeries(record, options);
  }
  if (chosen > kMaxImportedFiles) ShowUserMessage(FilesLeftOutText(chosen, kMaxImportedFiles));
  RebuildCursorMenu();
  m_LastPath = QString::fromStdString(FolderOf(files.front().toStdString()));
  if (!m_UserScale) ResetShiftRange();
}

// ---- saving -------------------------------------------------------------------------------------------

bool TfrmRamanScp::WriteSpectraFile(const std::string& fileName, std::string* error) {
  // Builds one record per live series, whether active or not, and writes them all into one file.
  // Series without scans are skipped, and if none is left the function fails before any file is
  // touched. The error text is optional: a null pointer is accepted.
  std::vector<PlugSpectrumType> sets;
  for (TSeriesSnapshot& s :
       m_SeriesList->Snapshot([](const TSeriesInfo& s) { return s.Kind == TSeriesKind::skLive; })) {
    if (s.Spectrum.ScanCount == 0) continue;
    PlugSpectrumType copy;
    // The scans are appended from index 0 to an empty record. The laser wavelength is then set on
    // this copy, so the file carries the value of the window.
    AppendSpectrumScans(s.Spectrum, 0, copy);
    copy.MeasConfig.m_LaserWavelength = float(m_Laser);
    sets.push_back(std::move(copy));
  }
  if (sets.empty()) {
    if (error) *error = "no live spectrum to save";
    return false;
  }
  TSpectrumFileIO io;
  // The second argument is the index of the last set, not the count: three sets give 2. The check
  // for an empty list above keeps it from becoming -1.
  const TFileResult result = io.SaveSpectrumSet(fileName, static_cast<int>(sets.size()) - 1, sets);
  if (!result && error) *error = result.Message;
  return result.Ok;
}

// Returns no value when the user gives no name. The caller must check its own guard before the
// result, since the window may have gone during the dialog.
std::optional<QString> TfrmRamanScp::AskSaveFileName(const QString& filter, const QString& extension,
                                                     bool overwritePrompt) {
  TFileDialogRequest request{.Mode = TFileDialogMode::Save};
  request.Folder = m_LastPath;
  request.Filter = filter;
  request.Extension = extension;
  request.ConfirmOverwrite = overwritePrompt;
  return AskSpectrumSaveName(this, request);
}

void TfrmRamanScp::SaveSpectra() {
  Log("USER ACTION: ZEREZUDORU, SAVE BUTTON CLICKED");
  QPointer<TfrmRamanScp> alive(this);
  TPaused paused(*m_Thread);
  // The comments are asked for before a name is chosen or composed, and a refusal ends the saving
  // with nothing written.
  if (!AskComments() || !alive) return;
  const OptionsRecordType& options = Host->Options();
  const std::string extension = RamanExtension(m_Mode);
  std::string error;
  // With automatic names no file dialog appears: the next free name is looked up in the last
  // folder used. Otherwise the user picks the name and is asked before a file is replaced.
  if (options.AutoIncrementFilename) {
    const std::string stem =
        ComposeAutoFileName(windowTitle().toStdString(), GetExperimentName().toStdString(), options.AutoNameOptions);
    const auto name = NextAutoSaveName(m_Numbering, m_LastPath.toStdString(), stem, extension);
    if (!name) {
      // Every number is taken: overwriting the last one would lose a measurement.
      ShowUserMessage("All automatic file names of \"" + stem + "\" up to 9999 are taken in " +
                      m_LastPath.toStdString() + "; nothing was saved.");
      return;
    }
    if (!WriteSpectraFile(name->string(), &error)) {
      ShowUserMessage("The spectra could not be saved as " + name->string() + ": " + error);
      return;
    }
    // The number is marked as taken only after the file has been written, so a failed save does
    // not use one up.
    m_Numbering.Taken(name->parent_path(), name->filename().string());
    return;
  }
  // substr(1) removes the leading dot, as the dialog wants the bare extension. RamanExtension must
  // not return an empty string, for which substr(1) would throw.
  const auto chosen =
      AskSaveFileName(QString::fromStdString(RamanFilter(m_Mode)), QString::fromStdString(extension.substr(1)), true);
  if (!alive || !chosen) return;
  // The folder is remembered before writing, so the next dialog starts there even if this save
  // fails.
  m_LastPath = QString::fromStdString(FolderOf(chosen->toStdString()));
  if (!WriteSpectraFile(chosen->toStdString(), &error))
    ShowUserMessage("The spectra could not be saved as " + chosen->toStdString() + ": " + error);
}

// ---- exports ------------------------------------------------------------------------------------------

void TfrmRamanScp::SaveAsASCIIClick() {
  Log("USER ACTION: ZEREZUDORU, SAVE AS ASCII CLICKED");
  QPointer<TfrmRamanScp> alive(this);
  TPaused paused(*m_Thread);
  if (!AskComments() || !alive) return;
  const auto chosen = AskSaveFileName("Text files (*.txt *.TXT)", "txt", true);
  if (!alive || !chosen) return;
  const fs::path file = chosen->toStdString();
  const OptionsRecordType& options = Host->Options();
  TDevices* devices = Host->Devices();

  // Devices of an enabled merge group are written as their merged spectrum.
  std::set<int32_t> merged;
  // Collects the ids of devices whose group is both enabled and named. Without a device list the
  // set stays empty, and each active live series is exported on its own.
  if (devices) {
    devices->Lock();
    for (int i = 0; i < devices->Count(); ++i) {
      const TDevicePtr d = devices->GetItem(i);
      if (!d) continue;
      const TMergeInfo info = d->MergeInfo();
      if (info.Enabled && !info.GroupName.empty()) merged.insert(d->Id());
    }
    devices->Unlock();
  }
  const auto groups = m_SeriesList->Snapshot([](const TSeriesInfo& s) { return s.Kind == TSeriesKind::skMergedLive; });
  std::vector<TSeriesSnapshot> singles;
  // A device in a merge group is dropped here, so its data is written only through the merged
  // series of its group and not twice.
  for (TSeriesSnapshot& s : ActiveLiveSeries(*m_SeriesList, m_Laser))
    if (!merged.count(s.DeviceId)) singles.push_back(std::move(s));
  // One result goes to exactly the chosen name. One group and two single series make three, so
  // each file then gets its tag: "run.txt" becomes "run_" plus group or serial plus ".txt".
  const bool several = groups.size() + singles.size() > 1;

  // A Raman record is never resampled: with the evenly spaced grid asked for, its export is refused.
  const TAsciiLayout layout = AsciiLayoutOf(options);
  if (several) {
    // The files carry the serial or group after the chosen name, which the dialog asked about instead.
    QStringList names;
    // These names must be formed in the same way as in the writing loops below, or the question
    // would be about other files than those replaced.
    for (const TSeriesSnapshot& g : groups) names << QString::fromStdString(WithTag(file, g.GroupText));
    for (const TSeriesSnapshot& s : singles) names << QString::fromStdString(WithTag(file, s.SerialText));
    if (!AskReplaceFiles(this, tr("Save as ASCII"), names) || !alive) return;
  }
  std::string failures;
  // A failed file does not stop the loop: its message is kept and the remaining files are still
  // written.
  for (const TSeriesSnapshot& g : groups) {
    const std::string name = several ? WithTag(file, g.GroupText) : file.string();
    const TFileResult r = ExportMergedAscii(name, g.GroupText, g.Spectrum.Comment, options, g.X, g.Y);
    if (!r) failures += r.Message + "\n";
  }
  for (const TSeriesSnapshot& s : singles) {
    const std::string name = several ? WithTag(file, s.SerialText) : file.string();
    const TFileResult r =
        ExportAscii(name, s.Spectrum, options.WavelengthNrDecimals, options.MeasurementNrDecimals, layout);
    if (!r) failures += r.Message + "\n";
  }
  ReportFailures("ASCII export", failures);
}

void TfrmRamanScp::SaveAsExcelClick() {
  Log("USER ACTION: ZEREZUDORU, SAVE AS EXCEL CLICKED");
  {
    // The lock covers only the look at the list and is released at the end of this block, before
    // the chart thread is paused and the snapshot is taken.
    TSeriesListLock lock(*m_SeriesList);
    if (m_SeriesList->Items().empty()) return;
  }
  TPaused paused(*m_Thread);
  const std::vector<TSeriesSnapshot> taken = ActiveLiveSeries(*m_SeriesList, m_Laser);
  TExcelAutomation automation;
  automation.DefaultFolder = m_LastPath.toStdString();
  automation.ModeUnit = TChartThread::LeftAxisTitle(m_Mode, false);
  // Runs parallel to the snapshots: keys[i] belongs to taken[i]. The first loop must therefore add
  // one key for each series, even for one without scans.
  std::vector<int32_t> keys;
  try {
    for (const TSeriesSnapshot& s : taken) {
      uint8_t image[kPlugSpectrumFixedSize];
      // The hash is taken over the serialized fixed part and not over the structure in memory. Two
      // series of one spectrometer with different bytes in the hashed range normally get different
      // keys.
      WritePlugSpectrumFixedPart(s.Spectrum, image);
      keys.push_back(int32_t(OneAtATimeHash(image + kHashedOffset, kHashedLength)));
      automation.AddSheetEntry(s.SerialText, s.Spectrum.MeasConfig.m_StartPixel, s.Spectrum.MeasConfig.m_StopPixel,
                               keys.back());
    }
    // With no active live series the export ends here, before a workbook is prepared.
    if (automation.Entries.empty()) return;
    int count = 0;
    // All sheet entries must be added before this call, since the workbook is prepared from them;
    // the spectra are written in a second pass.
    automation.PrepareWorkbook({}, count);
    for (size_t i = 0; i < taken.size(); ++i) {
      const TSeriesSnapshot& s = taken[i];
      // The last argument of WriteSpectrum below is the index of the last scan, 4 for five scans.
      // A series with no scans has no such index and is skipped.
      if (s.Spectrum.ScanCount == 0) continue;
      int index = -1;
      // The sheet is looked up by the same pair of serial and key it was added with, rather than
      // by the position of the series.
      if (!automation.FindSheetEntry(s.SerialText, keys[i], index)) continue;
      automation.WriteSpectrum(automation.Entries[size_t(index)], {}, s.Spectrum, int(s.Spectrum.ScanCount) - 1);
    }
  } catch (const std::exception& e) {
    // The automation is finished on the failure path too, before the message appears.
    // FinishWorkbook below is reached only when no exception was thrown.
    automation.Finish();
    ShowUserMessage(std::string("The Excel export failed: ") + e.what());
    return;
  }
  FinishWorkbook(automation, this);
}

void TfrmRamanScp::SaveAsDXClick() {
  Log("USER ACTION: ZEREZUDORU, SAVE AS DX CLICKED");
  ExportSpectral(false);
}

void TfrmRamanScp::SaveAsSPCClick() {
  Log("USER ACTION: ZEREZUDORU, SAVE AS SPC CLICKED");
  ExportSpectral(true);
}

// Both formats share this path and differ only in the extension, the option for even spacing and
// the writer called.
void TfrmRamanScp::ExportSpectral(bool spc) {
  QPointer<TfrmRamanScp> alive(this);
  TPaused paused(*m_Thread);
  if (!AskComments() || !alive) return;
  // Asked below about the files written: the writers put each spectrometer's serial into the chosen name.
  const auto chosen = spc ? AskSaveFileName("SPC files (*.spc *.SPC)", "spc", false)
                          : AskSaveFileName("DX files (*.dx *.DX)", "dx", false);
  if (!alive || !chosen) return;
  const OptionsRecordType& options = Host->Options();
  const bool equidistant = spc ? options.SaveGRAMSSPCEquidist : options.SaveJCAMPDXEquidist;
  const std::vector<TSeriesSnapshot> series = ActiveLiveSeries(*m_SeriesList, m_Laser);
  // The extension is forced, whatever was typed: "run.txt" becomes "run.SPC" or "run.DX".
  const std::string base = fs::path(chosen->toStdString()).replace_extension(spc ? ".SPC" : ".DX").string();
  QStringList names;
  for (const TSeriesSnapshot& s : series) {
    // Each round starts from the unchanged base, because the serial is inserted into the string
    // itself. Reusing one string would pile up the serials of all earlier series. The writing loop
    // below takes a new copy for the same reason.
    std::string name = base;
    InsertSerialInFileName(Win1252ToUtf8(SerialOf(s.Spectrum.Identity)), name, spc ? ".SPC" : ".DX");
    names << QString::fromStdString(name);
  }
  if (!AskReplaceFiles(this, spc ? tr("Save as SPC") : tr("Save as JCAMP-DX"), names) || !alive) return;
  std::string failures;
  for (const TSeriesSnapshot& s : series) {
    std::string name = base;
    const TFileResult r = spc ? ExportSpc(name, CommentForExport(s.Spectrum.Comment), s.Spectrum, equidistant)
                              : ExportJcamp(name, CommentForExport(s.Spectrum.Comment), s.Spectrum, equidistant);
    if (!r) failures += r.Message + "\n";
  }
  ReportFailures(spc ? "SPC export" : "JCAMP-DX export", failures);
}

// ---- report, pictures and printing --------------------------------------------------------------------

void TfrmRamanScp::SaveGraphRTFClick() {
  Log("USER ACTION: ZEREZUDORU, SAVE AS RTF CLICKED");
  QPointer<TfrmRamanScp> alive(this);
  TPaused paused(*m_Thread);
  // An empty comment is a valid answer and differs from no value: the report is then written
  // without comment text.
  const std::optional<QString> comment =
      SpectrumWindowDialogs().InputText(this, tr("Comments"), tr("Comments to save with this measurement:"), QString());
  // Cancel in the prompt ends the report: no save dialog follows it.
  if (!alive || !comment) return;
  // The extension is added before the question about replacing, which is thus about the report written.
  const auto chosen = AskSpectrumSaveName(this, {.Mode = TFileDialogMode::Save,
                                                 .Folder = m_LastPath,
                                                 .Filter = "RTF files (*.rtf *.RTF)",
                                                 .Extension = "RTF",
                                                 .ExtensionRequired = true});
  if (!alive || !chosen) return;
  const fs::path file = RtfReportFileName(chosen->toStdString());
  // The picture goes straight into the report: no file of the user's is touched on the way.
  const QByteArray png = RenderChartPicture(*m_Chart, TPictureFormat::Png);
  const std::string rtf = BuildRtfReport(comment->toStdString(), m_SeriesList->DescribeSeries(),
                                         std::string_view(png.constData(), size_t(png.size())));
  std::string error;
  if (!platform::WriteFileAtomically(file, rtf, &error))
    ShowUserMessage("The report could not be saved as " + file.string() + ": " + error);
}

void TfrmRamanScp::ExportGraph(int format) {
  Log("USER ACTION: ZEREZUDORU, EXPORT GRAPH CLICKED");
  QPointer<TfrmRamanScp> alive(this);
  TPaused paused(*m_Thread);
  // The caller must pass the number of a TPictureFormat value, as it is cast without a check. The
  // filter, the extension and the writer all follow from it.
  const auto f = static_cast<TPictureFormat>(format);
  const auto chosen = AskSaveFileName(PictureFilter(f), PictureExtension(f), true);
  if (!alive || !chosen) return;
  std::string error;
  if (!SaveChartPicture(*m_Chart, f, chosen->toStdString(), &error))
    ShowUserMessage("The picture could not be saved as " + chosen->toStdString() + ": " + error);
}

void TfrmRamanScp::CopyToClipboardBtnClick() {
  Log("USER ACTION: ZEREZUDORU, COPY TO CLIPBOARD CLICKED");
  QApplication::clipboard()->setImage(m_Chart->grab().toImage());
}

void TfrmRamanScp::PrintBtnClick() {
  Log("USER ACTION: ZEREZUDORU, PRINT BUTTON CLICKED");
  QPointer<TfrmRamanScp> alive(this);
  const std::optional<QString> typed =
      SpectrumWindowDialogs().InputText(this, tr("Set Title"), tr("Graph Title (max 80 characters):"), QString());
  // Cancel in the title prompt ends the printing: no printer dialog follows it.
  if (!alive || !typed) return;
  // Longer titles are cut to 80 characters without a message; shorter ones stay as they are.
  const QString title = typed->left(80);
  // The pause sits inside the callback, so the chart thread stops for the drawing of the pages and
  // not for the title prompt before it.
  PrintPages(this, SpectrumWindowDialogs().SetUpPrinter, [&](QPrinter& printer, QPainter& painter) {
    TPaused paused(*m_Thread);
    PrintChart(printer, painter, title);
  });
}

void TfrmRamanScp::PrintChart(QPrinter& printer, QPainter& painter, const QString& title) {
  // The page is measured in pixels at the resolution of the printer, and all positions below are
  // derived from this width and height.
  const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
  const int w = page.width();
  const int h = page.height();
  const TPrintLayout layout(w, h);
  const QFontMetrics metrics(painter.font());
  // drawText takes y as the baseline. Adding the ascent makes the positions of the layout mean the
  // top edge of the text.
  auto drawAt = [&](int x, int y, const QString& text) { painter.drawText(QPoint(x, y + metrics.ascent()), text); };
  drawAt(layout.DatePosition().X, layout.DatePosition().Y,
         QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
  drawAt(layout.TitlePosition().X, layout.TitlePosition().Y, title);
  if (TDevices* devices = Host->Devices()) {
    // The index sets the position on the page, so a missing device leaves its place empty instead
    // of moving up the ones after it.
    for (int i = 0; i < devices->Count(); ++i) {
      const TDevicePtr d = devices->GetItem(i);
      if (!d) continue;
      painter.setPen(ColourOfWindowsValue(d->LineColor()));
      const TPrintPoint at = layout.DevicePosition(i);
      drawAt(at.X, at.Y, QString::fromStdString(d->FriendlyName() + " (" + d->Serial() + ")"));
    }
  }
  // The pen still has the colour of the last device and must be reset before the chart is drawn.
  painter.setPen(Qt::black);
  // The margins are 1/40 of the page at the left, top and right and 1/20 at the bottom, in whole
  // pixels. A page of 4800 by 6800 gives a chart from (120, 170) to (4680, 6460), stretched to
  // fill that area.
  m_Chart->render(&painter, QRectF(QPointF(w / 40, h / 40), QPointF(w - w / 40, h - h / 20)), QRect(),
                  Qt::IgnoreAspectRatio);
  QPointer<TfrmRamanScp> alive(this);
  const std::vector<std::string> lines = m_SeriesList->DescribeSeries();
  // An empty list skips the question altogether. The guard comes last in the condition because the
  // window can disappear while the question is open.
  if (!lines.empty() && SpectrumWindowDialogs().AskYesNo(this, tr("Print Legend (Printed on separate page)")) &&
      alive) {
    printer.newPage();
    painter.setFont(QFont("Courier"));
    // Each description line gets a box in the colour of its series and its text, both placed by
    // the line number k.
    for (size_t k = 0; k < lines.size(); ++k) {
      const TPrintRect box = layout.LegendBox(int(k));
      painter.fillRect(QRect(QPoint(box.Left, box.Top), QPoint(box.Right, box.Bottom)),
                       ColourOfWindowsValue(DescriptionColour(lines[k])));
      drawAt(layout.LegendText(int(k)).X, layout.LegendText(int(k)).Y,
             QString::fromStdString(DescriptionText(lines[k])));
    }
  }
}

}  // namespace lumetra8::raman
