// The 3D view's files: native spectrum files loaded as the measurements and the shown measurements
// saved as separate numbered files, ".STR8" bursts loaded and saved, the raw scans exported as text,
// the shown values as a workbook, the surface as an image and the report with the three charts.
#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QChartView>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <system_error>

#include "SharedSource/BusyWait.h"
#include "SharedSource/DateTimeValue.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NestedWait.h"
#include "SharedSource/QtText.h"
#include "SharedSource/ReplaceQuestion.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/records/StoreToRamArrayType.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "apps/spectrum3d/Spectrum3DForm.h"
#include "atomicfile/AtomicFile.h"
#include "files/FileStreams.h"
#include "files/SpectrumFileIO.h"
#include "files/excel/ExcelAutomation.h"
#include "files/excel/ExcelShared.h"
#include "files/exports/AsciiExport.h"
#include "host/Devices.h"
#include "host/PlugBase.h"
#include "spectrum/OpenDialog.h"
#include "spectrum/WorkbookSaving.h"
#include "spectrum/window/ChartPictures.h"
#include "spectrum/window/RtfReport.h"
#include "spectrum/window/SpectrumFileNaming.h"

namespace lumetra8::spectrum3d {

namespace fs = std::filesystem;

namespace {

// Runs of this many files or more show their progress.
constexpr int kProgressFrom = 100;
// The files named in one message at most; the rest are counted.
constexpr size_t kNamedFiles = 10;

// A progress window over the view while many files are read or written. A step lets events flow (a
// nested wait), so the view may be closed meanwhile: Step answers false then, and when the user
// cancelled. The window is not the view's child: the view may be freed inside the dialog's own
// setValue, which goes on using the dialog after its events have run.
class TFileProgress {
 public:
  // Totals below kProgressFrom create no dialog, and Step then only reports whether the view still
  // exists. The total counts steps rather than files: ReadSeparateFiles passes two for each file,
  // so 50 chosen files (100 steps) show the window and 49 (98) do not.
  TFileProgress(QWidget* view, const QString& text, int total) : m_View(view) {
    if (total < kProgressFrom) return;
    m_Dialog = new QProgressDialog(text, QObject::tr("Cancel"), 0, total);
    m_Dialog->setObjectName("FileProgress");
    m_Dialog->setWindowModality(Qt::ApplicationModal);
    // Shows the window at the first step instead of after Qt's estimate of the remaining time.
    m_Dialog->setMinimumDuration(0);
    // Reaching the total would otherwise hide and reset the dialog; it stays up until the
    // destructor deletes it.
    m_Dialog->setAutoClose(false);
    m_Dialog->setAutoReset(false);
    if (QWidget* over = view != nullptr ? view->window() : nullptr) {
      // winId() forces the native window into being, since windowHandle() may be null before that.
      // The transient parent ties the dialog to the view's window for stacking without making it a
      // child that the view would delete.
      m_Dialog->winId();
      if (QWindow* handle = m_Dialog->windowHandle()) handle->setTransientParent(over->windowHandle());
      // The size has to be settled first, because the centring below subtracts half of it.
      m_Dialog->adjustSize();
      m_Dialog->move(over->frameGeometry().center() - m_Dialog->rect().center());
    }
  }
  // The guarded pointer is null when no dialog was made or it is gone already, and deleting null
  // does nothing.
  ~TFileProgress() { delete m_Dialog.data(); }
  TFileProgress(const TFileProgress&) = delete;
  TFileProgress& operator=(const TFileProgress&) = delete;

  // Reports `done` steps and tells whether to go on. After a false answer the caller must check
  // its own pointer to the view before it touches a member, because a cancelled run and a closed
  // view look the same here.
  bool Step(int done) {
    if (m_Dialog.isNull()) return !m_View.isNull();
    TNestedWait wait;
    m_Dialog->setValue(done);
    // Both pointers are tested again because setValue on a modal dialog processes events, which
    // may have closed the view or removed the dialog.
    return !m_View.isNull() && !m_Dialog.isNull() && !m_Dialog->wasCanceled();
  }
  // Tells the user's cancel apart from the other reasons for which Step answers false.
  bool Cancelled() const { return !m_Dialog.isNull() && m_Dialog->wasCanceled(); }

 private:
  // Guarded pointers turn null when their object is destroyed, which is how Step notices a view
  // closed during its events.
  QPointer<QWidget> m_View;
  QPointer<QProgressDialog> m_Dialog;
};

// A question on the heap, so that a view closed while it is open frees it with itself; NoButton then.
QMessageBox::StandardButton Ask(QWidget* parent, const char* name, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton byDefault) {
  const QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, title, text, buttons, parent);
  box->setObjectName(name);
  // Plain text keeps Qt from reading characters such as "<" in the message as markup.
  box->setTextFormat(Qt::PlainText);
  box->setDefaultButton(byDefault);
  const int answer = box->exec();
  // The parent deleted the box while exec() ran its event loop, so there is nothing left to
  // delete. Callers compare with the button that means yes, so NoButton counts as a refusal.
  if (box.isNull()) return QMessageBox::NoButton;
  delete box.data();
  return QMessageBox::StandardButton(answer);
}

// The files named one a line, the first kNamedFiles of them (by their names only, for files of one folder).
std::string NamedFiles(const std::vector<fs::path>& files, bool namesOnly = false) {
  // Each name begins with its own line break, so the result can follow directly on a sentence that
  // ends in a colon. Thirteen files give ten names and then "... and 3 more"; an empty list gives
  // an empty text.
  std::string text;
  for (size_t i = 0; i < files.size() && i < kNamedFiles; ++i)
    text += "\n" + (namesOnly ? files[i].filename() : files[i]).string();
  if (files.size() > kNamedFiles) text += "\n... and " + std::to_string(files.size() - kNamedFiles) + " more";
  return text;
}

// Encodes the picture in memory, so the report needs no temporary file. A null image gives an
// empty string.
std::string PngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// One spectrum found in a chosen file.
struct TFound {
  // Index into the sorted list of chosen files; Spectrum below is the 0-based position inside that
  // file. The second pass of ReadSeparateFiles uses the pair to find the spectrum again.
  size_t File = 0;
  int Spectrum = 0;
  std::string Serial;
  TPixelLayout Layout;
};

// First pixel, last pixel and pixel count together decide whether two spectra can share one
// wavelength axis; TPixelLayout compares all three.
TPixelLayout LayoutOf(const osp8spectrum& s) {
  return {s.MeasConfig.m_StartPixel, s.MeasConfig.m_StopPixel, Osp8PixelCount(s.MeasConfig)};
}

}  // namespace

// Builds the row of group boxes with the file buttons and fills the members that EnableDataButtons
// and SortOrder read, so it has to run before either of them. The returned widget has no parent
// yet: the caller must place it, and the boxes and buttons go with it.
QWidget* TfrmSpectrum3D::BuildFileBars() {
  auto* bars = Named(new QWidget, "FilesGroup");
  auto* barsLayout = new QHBoxLayout(bars);
  barsLayout->setContentsMargins(0, 0, 0, 0);
  // Makes one titled box in the row and returns its layout, to which the buttons of that box are
  // then added.
  const auto bar = [&](const char* title, const char* name) {
    auto* box = Named(new QGroupBox(tr(title)), name);
    barsLayout->addWidget(box);
    return new QVBoxLayout(box);
  };
  // Makes a push button wired to a member function of the form. With the form as the receiver, Qt
  // drops the connection when the form is destroyed.
  const auto button = [this](QVBoxLayout* layout, const char* text, const char* name, void (TfrmSpectrum3D::*click)(),
                             const char* hint) {
    auto* b = Named(new QPushButton(tr(text)), name);
    b->setToolTip(tr(hint));
    connect(b, &QPushButton::clicked, this, click);
    layout->addWidget(b);
    return b;
  };

  QVBoxLayout* separate = bar("Separate Files", "SeparateFilesBar");
  button(separate, "Open", "OpenBtn", &TfrmSpectrum3D::LoadBtnClick, "Load spectrum files, one for each measurement");
  auto* save = button(separate, "Save", "SaveBtn", &TfrmSpectrum3D::SaveScansBtnClick,
                      "Save each shown measurement as a file of its own");

  QVBoxLayout* sort = bar("Sort Order", "SortOrderGroup");
  m_SortOrder = new QButtonGroup(bars);
  const char* const kSortTexts[] = {"Alphabetically", "File Date/Time"};
  const char* const kSortNames[] = {"SortAlphabetically", "SortByDate"};
  // The button ids 0 and 1 are the order numbers that SortFiles takes, so the sequence of the
  // texts and names above must match them.
  for (int order = 0; order < 2; ++order) {
    auto* item = Named(new QRadioButton(tr(kSortTexts[order])), kSortNames[order]);
    m_SortOrder->addButton(item, order);
    sort->addWidget(item);
  }
  m_SortOrder->button(0)->setChecked(true);

  QVBoxLayout* single = bar("Single File (*.str)", "SingleFileBar");
  button(single, "Open", "OpenSTRBtn", &TfrmSpectrum3D::LoadStRBtnClick, "Load a store-to-RAM file");
  auto* saveStr =
      button(single, "Save", "SaveSTRBtn", &TfrmSpectrum3D::SaveSTRBtnClick, "Save the scans as a store-to-RAM file");

  QVBoxLayout* exports = bar("Export", "ExportBar");
  auto* excel = button(exports, " Excel", "ExportToExcelBtn", &TfrmSpectrum3D::ExportToExcelBtnClick,
                       "Export the shown values to a workbook");
  auto* ascii =
      button(exports, "Ascii", "ExportToAsciiBtn", &TfrmSpectrum3D::ExportToAsciiBtnClick, "Export the scans as text");
  auto* image = Named(new QToolButton, "ExportBtn");
  image->setText(tr("Export"));
  image->setToolTip(tr("Save the 3D chart as a picture"));
  image->setPopupMode(QToolButton::InstantPopup);
  auto* imageMenu = new QMenu(image);
  const char* const kImageTexts[] = {"Windows Bitmap (*.bmp)", "Compressed bitmap (*.jpg)",
                                     "Portable Network Graphics  (*.png)", "Acrobat Reader (*.pdf)"};
  // The tags 1 to 4 select the filter and suffix in ExportGraphClick, so the menu texts must stay
  // in the sequence of its two tables. The lambda copies the tag, as the loop variable is gone by
  // the time the entry is clicked.
  for (int tag = 1; tag <= 4; ++tag)
    connect(imageMenu->addAction(tr(kImageTexts[tag - 1])), &QAction::triggered, this,
            [this, tag] { ExportGraphClick(tag); });
  // A tool button does not own the menu set on it; the menu is freed because it was created as the
  // button's child.
  image->setMenu(imageMenu);
  exports->addWidget(image);

  auto* rtf = button(bar("Report", "ReportBar"), "Save (rtf)", "SaveGraphBtn", &TfrmSpectrum3D::SaveGraphBtnClick,
                     "Save a report with the three charts");

  // The buttons that need data to work on. Both Open buttons are left out, since loading must be
  // possible with nothing on show, and the Excel button is kept apart because it also depends on
  // Excel being available.
  m_DataButtons = {save, saveStr, ascii, rtf, image};
  m_ExcelButton = excel;
  m_AsciiButton = ascii;
  return bars;
}

// Fills the two replaceable dialog functions with the real windows. The click handlers go through
// FileDialog and AskComment, so both must be set before a handler that asks for a name or a
// comment runs.
void TfrmSpectrum3D::UseStandardDialogs() {
  FileDialog = StandardFileDialog;
  AskComment = [](QWidget* parent, std::string& comment) {
    std::array<char, kCommentLength> field{};
    // On a cancel the caller's comment stays as it was; it is written only after the dialog was
    // accepted.
    if (!EditCommentDialog(tr("Comments"), tr("Comments to save with this measurement:"), field, parent)) return false;
    comment = FixedTextToUtf8(field);
    return true;
  };
}

void TfrmSpectrum3D::EnableDataButtons(bool on) {
  for (QWidget* button : m_DataButtons) button->setEnabled(on);
  m_ExcelButton->setEnabled(on && IsExcelAvailable());
}

// checkedId() is -1 when no button is checked, which the clamp turns into the alphabetical order.
int TfrmSpectrum3D::SortOrder() const { return std::max(0, m_SortOrder->checkedId()); }

QString TfrmSpectrum3D::SelectedFileName() const {
  // Live data and ".STR8" bursts have no files; loaded files are one per measurement.
  if (m_DeviceId || m_SelMeas < 0 || size_t(m_SelMeas) >= m_Files.size() || m_Files.size() != m_Shown.ScanCount)
    return {};
  return Q(fs::u8path(m_Files[size_t(m_SelMeas)]).filename().string());
}

// An empty file name also means no date, so the conditions of SelectedFileName apply here too. The
// index is checked once more because the dates are kept in a vector of their own.
QString TfrmSpectrum3D::SelectedFileDate() const {
  if (SelectedFileName().isEmpty() || size_t(m_SelMeas) >= m_FileDates.size()) return {};
  return Q(FormatDateTime("dd/mmm/yyyy hh:nn:ss", m_FileDates[size_t(m_SelMeas)]));
}

// ---- Files ----------------------------------------------------------------------------------------

QString TfrmSpectrum3D::FolderOr(const QString& folder) const { return folder.isEmpty() ? GetDefaultPath() : folder; }

// Returns whether the caller may go on. With comments suppressed the text passed in stays
// unchanged and no dialog opens. False means a cancel or a view closed behind the dialog, so
// callers return at once without touching a member.
bool TfrmSpectrum3D::Comment(std::string& comment) {
  if (Host->Options().SuppressSaveComments) return true;
  QPointer<TfrmSpectrum3D> self(this);
  const bool ok = AskComment(this, comment);
  return self && ok;
}

// Chooses the files, sorts them, reads them into local records and only then replaces the data on
// show. A cancel, a missing file or a failed read therefore leaves the previous measurements as
// they were.
void TfrmSpectrum3D::LoadBtnClick() {
  LogUserAction("3D OPEN FILES CLICKED");
  QPointer<TfrmSpectrum3D> self(this);
  // The dialog is created on first use and kept, so it holds its folder from one load to the next.
  if (m_OpenDialog == nullptr) m_OpenDialog = new TNOROpenForm(Host, this);
  if (m_OpenDialog->GetFolder().empty()) m_OpenDialog->SetFolder(FolderOr(m_LastPath).toStdString());
  const bool chosen = m_OpenDialog->Execute();
  if (!self) return;
  // The folder is remembered even when the dialog was cancelled.
  m_LastPath = Q(m_OpenDialog->GetFolder());
  if (!chosen) return;
  std::vector<TFileEntry> files;
  for (const std::string& name : m_OpenDialog->GetFiles()) {
    // The time stays 0 when it cannot be read, which puts such a file ahead of the dated ones in
    // the date order.
    TFileEntry entry{fs::u8path(name), 0};
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(entry.Path, ec);
    if (!ec) entry.DateTime = FileTimeToLocalDateTime(time);
    files.push_back(std::move(entry));
  }
  if (files.empty()) return;
  // Equal times keep the order of their paths, so a load gives the same order every time.
  SortFiles(files, SortOrder());
  if (const std::optional<fs::path> missing = FirstMissingFile(files)) {
    ShowUserMessage("File not found: " + missing->string());
    return;
  }
  // Counts file work in progress while the read lets events run. It is a count and not a flag, so
  // each increase needs its own decrease; the catch below falls through to it, and it is skipped
  // only when the view itself is gone.
  ++m_FileWork;
  bool read = false;
  PlugSpectrumType source;
  std::vector<TFileEntry> loaded;
  try {
    read = ReadSeparateFiles(std::move(files), source, loaded);
  } catch (const std::bad_alloc&) {
    if (self) ShowUserMessage("Not enough memory!");
  }
  if (!self) return;
  --m_FileWork;
  if (!read) return;
  m_Source = std::move(source);
  m_Files.clear();
  m_FileDates.clear();
  // One name and one date for each entry loaded, in measurement order: SelectedFileName and
  // SelectedFileDate index these lists with the selected measurement.
  for (const TFileEntry& f : loaded) {
    m_Files.push_back(f.Path.string());
    m_FileDates.push_back(f.DateTime);
  }
  // Loaded data stays on show until the spectrometer is chosen again.
  m_DeviceId.reset();
  const int n = ShowTaken();
  ShowTitle(tr("Loaded file: ") + "<P align=\"center\"><B>" +
            QStringLiteral("Multiple files (%1 measurements)").arg(n).toHtmlEscaped() + " </B></P>");
}

// Reads in two passes. The first notes the serial number and pixel layout of every spectrum but
// keeps no scans; the second loads the files that are needed and appends the selected spectra to
// `source`. On success `files` holds one entry for each selected spectrum, so a file may occur
// several times. After false the view may no longer exist, and `source` may be partly filled.
bool TfrmSpectrum3D::ReadSeparateFiles(std::vector<TFileEntry> chosen, PlugSpectrumType& source,
                                       std::vector<TFileEntry>& files) {
  QPointer<TfrmSpectrum3D> self(this);
  // Each file counts twice, once for each pass: with 60 files the first pass reports 1 to 60 and
  // the second 61 to 120.
  TFileProgress progress(this, tr("Reading files..."), int(2 * chosen.size()));
  // The spectrometers of the files and the pixel layout of each spectrum.
  std::vector<TFound> found;
  std::vector<std::string> serials;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const std::string name = chosen[i].Path.string();
    int count = 0;
    // A file that is no spectrum file ends the load without a word.
    if (!TSpectrumFileIO::ReadFileHeader(name, count)) return false;
    specarraytype spectra;
    TMergeGroupName group{};
    const TFileResult r = TSpectrumFileIO::LoadSpectra(name, spectra, group, count);
    if (!r) {
      ShowUserMessage(r.Message);
      return false;
    }
    // Serials are collected in the order they are first met, which is the numbering the question
    // shows. `found` ends up ordered by file and then by spectrum, and the steps below rely on
    // that.
    for (int s = 0; s < count; ++s) {
      const std::string serial = SerialText(spectra[size_t(s)].Identity.m_SerialNumber);
      if (std::find(serials.begin(), serials.end(), serial) == serials.end()) serials.push_back(serial);
      found.push_back({i, s, serial, LayoutOf(spectra[size_t(s)])});
    }
    if (!progress.Step(int(i) + 1)) return false;
  }
  if (serials.empty()) return false;

  // One spectrometer's spectra: with several, the user chooses one, and each file holds as many
  // measurements as it has spectra of it; with one, a file gives its last spectrum.
  std::string serial = serials.front();
  std::vector<TFound> entries;
  if (serials.size() > 1) {
    // The dialog is a child of the view and is freed with it if the view closes during exec(),
    // hence the guarded pointer and the null test before the answer is read.
    const QPointer<QInputDialog> ask = new QInputDialog(this);
    ask->setObjectName("SerialQuestion");
    ask->setWindowTitle(tr("Multiple Serial Numbers Found !!"));
    // The question's carriage returns become line feeds so that the label breaks its lines there.
    ask->setLabelText(Q(SerialQuestion(serials)).replace('\r', '\n'));
    ask->setInputMode(QInputDialog::TextInput);
    ask->setTextValue("1");
    const bool ok = ask->exec() == QDialog::Accepted && !ask.isNull();
    const QString answer = ok ? ask->textValue() : QString();
    delete ask.data();
    if (!self || !ok) return false;
    // The answer counts from 1 and the list from 0: "2" picks serials[1]. Text that is no number
    // in the range picks the first serial.
    serial = serials[size_t(ChosenSerial(answer.toStdString(), int(serials.size())))];
    for (const TFound& f : found)
      if (f.Serial == serial) entries.push_back(f);
  } else {
    // Keeps the last spectrum of each file by overwriting the entry while the file stays the same.
    // A file with spectra 0, 1 and 2 first adds 0, then replaces it with 1 and finally with 2.
    // This works because the spectra of a file stand next to each other in `found`.
    for (const TFound& f : found)
      if (entries.empty() || entries.back().File != f.File)
        entries.push_back(f);
      else
        entries.back() = f;
  }
  if (entries.empty()) return false;

  // All are drawn on one wavelength axis: spectra of another pixel range than the first are left out.
  std::vector<TPixelLayout> layouts;
  // Parallel to `entries`, so the indices returned for the layouts are valid for the entries as
  // well.
  for (const TFound& f : entries) layouts.push_back(f.Layout);
  const std::vector<int> other = FilesOfOtherLayout(layouts);
  if (!other.empty()) {
    std::vector<fs::path> named;
    for (int i : other) {
      const fs::path& path = chosen[entries[size_t(i)].File].Path;
      // A file with several spectra of the wrong layout is named only once.
      if (std::find(named.begin(), named.end(), path) == named.end()) named.push_back(path);
    }
    // Erasing from the back keeps the remaining indices valid: for 1 and 3, removing 1 first would
    // move entry 3 to position 2. Entry 0 sets the layout the others are compared with, so it is
    // never in the list and entries.front() below exists.
    for (auto i = other.rbegin(); i != other.rend(); ++i) entries.erase(entries.begin() + *i);
    ShowUserMessage("These files have another pixel range than " + chosen[entries.front().File].Path.string() +
                    " and are left out:" + NamedFiles(named));
    if (!self) return false;
  }

  source = PlugSpectrumType();
  source.MeasType = 0;
  files.clear();
  specarraytype spectra;
  // One past the last file index, which matches no entry, so the first entry always loads its
  // file.
  size_t inMemory = chosen.size();
  for (size_t k = 0; k < entries.size(); ++k) {
    const TFound& e = entries[k];
    const TFileEntry& file = chosen[e.File];
    // Consecutive entries of one file share a single load. The entries are still in file order, so
    // no file is loaded twice in this pass.
    if (inMemory != e.File) {
      TMergeGroupName group{};
      int count = 1;
      const TFileResult r = TSpectrumFileIO::LoadSpectra(file.Path.string(), spectra, group, count);
      // The file is read a second time here and may have been replaced since the first pass, so
      // the spectrum index is checked against the new count before it is used.
      if (!r || e.Spectrum >= count) {
        ShowUserMessage(r ? "The file changed while it was read: " + file.Path.string() : r.Message);
        return false;
      }
      inMemory = e.File;
    }
    PlugSpectrumType work;
    Osp8ToSpectrum(spectra[size_t(e.Spectrum)], work);
    AppendSpectrumScans(work, uint32_t(k), source);
    // Added together with the scan, so that files[k] names the origin of entry k.
    files.push_back(file);
    // The step follows the file and not the entry: several spectra of one file report the same
    // value, and files without a selected spectrum are jumped over.
    if (!progress.Step(int(chosen.size() + e.File) + 1)) return false;
  }
  return true;
}

// Writes the measurements of the zoomed range as numbered files. All questions come before the
// first write, so a refusal at any of them leaves the disk untouched.
void TfrmSpectrum3D::SaveScansBtnClick() {
  LogUserAction("3D SAVE SEPARATE FILES CLICKED");
  if (!m_DataPresent || m_Shown.ScanCount == 0) return;
  QPointer<TfrmSpectrum3D> self(this);
  std::string comment = FixedTextToUtf8(std::span<const char>(m_Shown.Comment).first(kCommentLength - 1));
  if (!Comment(comment)) return;
  CopyToFixedText(comment, m_Shown.Comment);
  // Mode and range are copied once, because events run during the dialogs and between the files;
  // names, extension and type then stay the same for the whole series.
  const int mode = m_Mode;
  const int first = m_Ranges.FirstMeas;
  // The range is cut to the scans that both records hold: a last measurement of 99 with 80 scans
  // becomes 79. Both ends are included, hence the + 1 in the count.
  const int last = std::min({m_Ranges.LastMeas, int(m_Shown.ScanCount) - 1, int(m_Source.ScanCount) - 1});
  const int n = last - first + 1;
  if (n <= 0) return;
  // Cancel is the default button, so a stray Enter does not start a very long save. A view closed
  // behind the question answers NoButton and also ends here.
  if (SaveNeedsWarning(first, last) &&
      Ask(this, "ManyFilesQuestion", tr("Confirm"),
          QString::asprintf("You are about to save %d files to disk.\n\nAre you REALLY sure?", n),
          QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok)
    return;
  if (!self) return;
  // Separate numbered files: no overwrite prompt, the view asks once for all of them.
  const QString chosen = AskFileName(FileDialog, this,
                                     {.Mode = TFileDialogMode::Save,
                                      .Title = tr("Save"),
                                      .Folder = FolderOr(m_LastPath),
                                      .Filter = Q(SeparateFilesFilter(mode, first)),
                                      .ConfirmOverwrite = false});
  if (!self || chosen.isEmpty()) return;
  // A chosen "run00001.raw8" gives the base "run"; in mode 0 measurement 4 (0-based) is then saved
  // as "run00005.raw8".
  const fs::path base = SeparateFileBase(fs::u8path(chosen.toStdString()));
  // The program's one question for every file that would be replaced, before any is written.
  QStringList existing;
  for (const fs::path& file : ExistingSeparateFiles(base, first, last, mode)) existing << Q(file.string());
  if (!AskReplaceFiles(this, tr("Save"), existing)) return;
  if (!self) return;

  // Each file holds its scan as measured with the dark and reference beside it, under the mode's type:
  // the shown values were computed from exactly these, so a reader computing them again gets what was
  // shown, where the shown values themselves would be corrected a second time. The source's own type
  // and comment are given back after the last file.
  const std::string typed = CommentText(m_Shown.Comment);
  const auto keptComment = m_Source.Comment;
  const uint8_t keptType = m_Source.MeasType;
  // The source is changed in place for the writing and restored after the loop, so the loop must
  // leave with break, never with return, while the view exists.
  m_Source.MeasType = uint8_t(mode);
  ++m_FileWork;
  TFileProgress progress(this, tr("Saving files..."), n);
  std::string failure;
  int written = 0;
  for (int k = first; k <= last; ++k) {
    const fs::path file = SeparateFileName(base, k, mode);
    // The time of each scan since the first scan of the burst, in the device's own 32 bits.
    const std::vector<uint32_t>& stamps = m_Source.TimeStamps;
    // Unsigned subtraction stays right when the device's counter wraps between the scans: 10 -
    // 4294967290 gives 16 units, or 0.16 ms. The size test also keeps stamps[0] from being read
    // when there are no stamps.
    const uint32_t elapsed = size_t(k) < stamps.size() ? uint32_t(stamps[size_t(k)] - stamps[0]) : 0;
    SetFixedText(m_Source.Comment, SeparateFileComment(typed, elapsed));
    TAtomicFileWriter out;
    // The chain stops at the first step that fails, so Commit is reached only with a completely
    // written file. Each file holds a single spectrum: scan k stands in it as number 0.
    const bool ok = out.Open(file) && TSpectrumFileIO::WriteFileHeader(1, out) &&
                    TSpectrumFileIO::WriteSpectrum(0, k, out, TMergeGroupName{}, m_Source) && out.Commit();
    if (!ok) {
      failure = "Cannot save " + file.string() + (out.Error().empty() ? std::string() : ": " + out.Error());
      break;
    }
    // Counted after the commit and before the step, so the number in the messages below includes
    // the file during which the user cancelled.
    ++written;
    if (!progress.Step(written)) break;
  }
  // With the view gone its records are gone too: there is nothing to restore, and touching a
  // member would use freed memory.
  if (!self) return;
  const bool cancelled = progress.Cancelled();
  --m_FileWork;
  m_Source.Comment = keptComment;
  m_Source.MeasType = keptType;
  // A failure takes precedence over a cancel. A cancel during the last file is not reported, since
  // every file was written by then.
  if (!failure.empty())
    ShowUserMessage(failure + "\n" + std::to_string(written) + " of " + std::to_string(n) + " files were saved.");
  else if (cancelled && written < n)
    ShowUserMessage("Saving stopped: " + std::to_string(written) + " of " + std::to_string(n) + " files were saved.");
}

void TfrmSpectrum3D::LoadStRBtnClick() {
  LogUserAction("3D OPEN STR CLICKED");
  QPointer<TfrmSpectrum3D> self(this);
  const QString file =
      AskFileName(FileDialog, this,
                  {.Title = tr("Open"), .Folder = FolderOr(m_LastStrPath), .Filter = tr("STR8 files (*.str8 *.STR8)")});
  if (!self || file.isEmpty()) return;
  // Remembered before the file is read, so the next dialog opens in this folder even if the load
  // fails.
  m_LastStrPath = QString::fromStdString(std::filesystem::u8path(file.toStdString()).parent_path().string());
  try {
    // Allocated on the heap inside the try block, so that too little memory ends in the message
    // below with the data on show unchanged.
    auto burst = std::make_unique<StoreToRamArrayType>();
    const TFileResult loaded = TSpectrumFileIO::LoadStoreToRam(file.toStdString(), *burst);
    if (!loaded) {
      ShowUserMessage(loaded.Message);
      return;
    }
    PlugSpectrumType source;
    if (!StoreToRamToSpectrum(*burst, source)) {
      ShowUserMessage("Not a store-to-RAM measurement: " + file.toStdString());
      return;
    }
    // Reached only after both the load and the conversion succeeded; each failure above returns
    // with the old source still in place.
    m_Source = std::move(source);
  } catch (const std::bad_alloc&) {
    ShowUserMessage("Not enough memory!");
    return;
  }
  // Loaded data stays on show until the spectrometer is chosen again.
  m_DeviceId.reset();
  // Names left from an earlier load of separate files would be taken for this burst's whenever the
  // two counts happened to agree.
  m_Files.clear();
  m_FileDates.clear();
  const int n = ShowTaken();
  ShowTitle(tr("Loaded file: ") + "<P align=\"center\"><B>" +
            QStringLiteral("%1 (%2 measurements)").arg(file).arg(n).toHtmlEscaped() + " </B></P>");
}

// Saves all scans of the source, not just the zoomed range, unlike the separate files.
void TfrmSpectrum3D::SaveSTRBtnClick() {
  LogUserAction("3D SAVE STR CLICKED");
  if (m_Source.ScanCount == 0) return;
  m_Source.MeasType = uint8_t(m_Mode);
  m_Shown.MeasType = uint8_t(m_Mode);
  std::string comment = FixedTextToUtf8(std::span<const char>(m_Source.Comment).first(kCommentLength - 1));
  if (!Comment(comment)) return;
  CopyToFixedText(comment, m_Source.Comment);
  QPointer<TfrmSpectrum3D> self(this);
  QString file = AskFileName(FileDialog, this,
                             {.Mode = TFileDialogMode::Save,
                              .Title = tr("Save Store to Ram Session for ") + windowTitle(),
                              .Folder = FolderOr(m_LastStrPath),
                              .Filter = tr("STR8 files (*.str8 *.STR8)"),
                              .Extension = "STR8",
                              .ExtensionRequired = true});
  if (!self || file.isEmpty()) return;
  try {
    auto burst = std::make_unique<StoreToRamArrayType>();
    // The conversion can refuse the record; nothing has been written at that point.
    if (!SpectrumToStoreToRam(m_Source, *burst)) {
      ShowUserMessage("The measurement cannot be saved as a store-to-RAM file");
      return;
    }
    // The raw scans go to the file, not the values of the mode.
    const TFileResult saved = TSpectrumFileIO::SaveStoreToRam(file.toStdString(), *burst);
    if (!saved) {
      ShowUserMessage(saved.Message);
      return;
    }
  } catch (const std::bad_alloc&) {
    ShowUserMessage("Not enough memory!");
    return;
  }
  // The folder is remembered only after a successful save, while opening a burst remembers it
  // before the read.
  m_LastStrPath = QFileInfo(file).absolutePath();
}

void TfrmSpectrum3D::ExportToAsciiBtnClick() {
  LogUserAction("3D ASCII EXPORT CLICKED");
  if (m_Source.ScanCount == 0) return;
  std::string comment;
  if (!Comment(comment)) return;
  QPointer<TfrmSpectrum3D> self(this);
  const QString chosen = AskFileName(FileDialog, this,
                                     {.Mode = TFileDialogMode::Save,
                                      .Title = tr("Save"),
                                      .Folder = FolderOr(m_LastExportPath),
                                      .Filter = tr("Text files (*.txt *.TXT)"),
                                      // Asked below about the file written, which carries the serial.
                                      .ConfirmOverwrite = false});
  if (!self || chosen.isEmpty()) return;
  // The written name differs from the chosen one: "run.txt" with the serial 1234 becomes
  // "run_1234.TXT". That is why the question about replacing a file is asked for this name.
  const std::filesystem::path file =
      AsciiExportName(std::filesystem::u8path(chosen.toStdString()), SerialText(m_Source.Identity.m_SerialNumber));
  if (!AskReplaceFiles(this, tr("Save"), {QString::fromStdString(file.string())}) || !self) return;
  // Both export buttons are off while the export runs, so that a second one cannot be started from
  // them.
  TBusyWait exporting({.Off = {m_AsciiButton, m_ExcelButton}});
  m_LastExportPath = QFileInfo(chosen).absolutePath();
  const TFileResult written = ExportStoreToRamAscii(file.string(), comment, m_Source, AsciiLayoutOf(Host->Options()));
  // The cursor is restored before a message can open, so the user does not answer it under a busy
  // cursor.
  exporting.RestoreCursor();
  if (!written) ShowUserMessage(written.Message);
}

void TfrmSpectrum3D::ExportToExcelBtnClick() {
  LogUserAction("3D EXCEL EXPORT CLICKED");
  if (m_Shown.ScanCount == 0) return;
  QPointer<TfrmSpectrum3D> self(this);
  WriteDebugLog("start excel export...");
  TBusyWait exporting({.Off = {m_AsciiButton, m_ExcelButton}});
  TExcelAutomation automation;
  automation.DefaultFolder = fs::u8path(GetDefaultPath().toStdString());
  automation.ModeUnit = ModeAxisTitle(m_Mode);
  bool written = false;
  // Two nested try blocks: the inner one gives the shown record its type back on any exception and
  // passes the exception on; the outer one closes the automation and reports the error.
  try {
    automation.AddSheetEntry(SerialText(m_Shown.Identity.m_SerialNumber), m_Shown.MeasConfig.m_StartPixel,
                             m_Shown.MeasConfig.m_StopPixel, 0);
    int count = 0;
    automation.PrepareWorkbook({}, count);
    // The shown scans hold the mode's values already: written as they are, not computed once more.
    const uint8_t type = m_Shown.MeasType;
    m_Shown.MeasType = 0;
    try {
      written = automation.WriteSpectrum3D(automation.Entries[0], {}, m_Shown);
    } catch (...) {
      m_Shown.MeasType = type;
      throw;
    }
    m_Shown.MeasType = type;
  } catch (const std::exception& e) {
    automation.Finish();
    exporting.RestoreCursor();
    ShowUserMessage(std::string("The Excel export failed: ") + e.what());
    return;
  }
  exporting.RestoreCursor();
  // WriteSpectrum3D can also fail without an exception; the automation is then finished here,
  // without a message from this method.
  if (!written) {
    automation.Finish();
    return;
  }
  // The success path hands the automation on instead of calling Finish here. The view may be
  // closed meanwhile, so it is checked again before the method goes on.
  const bool saved = FinishWorkbook(automation, this);
  if (!self) return;
  WriteDebugLog(saved ? "excel export DONE" : "excel export: workbook not saved");
}

// Without a surface the picture is a grab of the placeholder, or a null image when that is missing
// too. With one, the requested size wins, then the size of the 3D container on screen, and 800 x
// 500 when the container is missing or empty.
QImage TfrmSpectrum3D::SurfacePicture(std::optional<QSize> size) const {
  if (m_Surface == nullptr) return m_Placeholder != nullptr ? m_Placeholder->grab().toImage() : QImage();
  if (size) return SurfaceImage(*size);
  const QWidget* container = m_Main3d->findChild<QWidget*>("Chart_3DContainer");
  return SurfaceImage(container != nullptr && !container->size().isEmpty() ? container->size() : QSize(800, 500));
}

void TfrmSpectrum3D::SaveGraphBtnClick() {
  LogUserAction("3D SAVE RTF CLICKED");
  if (!m_DataPresent) return;
  QPointer<TfrmSpectrum3D> self(this);
  std::string comment;
  // Calls the dialog directly and not through Comment(), so the report asks for its comment even
  // when save comments are suppressed.
  const bool commented = AskComment(this, comment);
  if (!self || !commented) return;
  const QString chosen = AskFileName(FileDialog, this,
                                     {.Mode = TFileDialogMode::Save,
                                      .Title = tr("Save"),
                                      .Folder = GetDefaultPath(),
                                      .Filter = tr("RTF files (*.rtf *.RTF)"),
                                      .Extension = "RTF",
                                      .ExtensionRequired = true});
  if (!self || chosen.isEmpty()) return;
  const fs::path file = RtfReportFileName(fs::u8path(chosen.toStdString()));
  // The pictures go straight into the report: no file is written or removed on the way.
  auto chartPng = [this](const char* name) {
    // The chart is looked up by its object name, so renaming the widget would leave the report
    // without that picture: an unknown name gives empty bytes.
    auto* view = findChild<QChartView*>(name);
    const QByteArray png = view != nullptr ? RenderChartPicture(*view, TPictureFormat::Png) : QByteArray();
    return png.toStdString();
  };
  // Texts from the window and from file names may hold backslashes or braces, which are control
  // characters in RTF.
  const auto text = [](const QString& t) { return RtfEscape(t.toStdString()); };
  std::vector<TRtfPart> parts;
  parts.push_back(TRtfPart::Line("\\f0 \\fs24 \\b Lumetra 3D Charts \\b0"));
  parts.push_back(TRtfPart::Line("\\par " + RtfEscape(comment)));
  // The report's own size: the window may show the surface small (a few hundred pixels wide).
  parts.push_back(TRtfPart::Png(PngBytes(SurfacePicture(kReportSurfaceSize))));
  parts.push_back(TRtfPart::Png(chartPng("Chart_2D1")));
  // The trailing blanks keep the number apart from the timestamp, whose part below has no \par of
  // its own.
  parts.push_back(TRtfPart::Line("\\par Measurement # : " + text(m_MeasNum->text()) + std::string(9, ' ')));
  parts.push_back(TRtfPart::Line("Timestamp : " + text(m_Timestamp->text()) + " ms"));
  // Empty for live data and for bursts, so the label then stands alone.
  parts.push_back(TRtfPart::Line("\\par Filename : " + text(SelectedFileName()) + "  "));
  parts.push_back(TRtfPart::Line("File Date/Time : " + text(SelectedFileDate())));
  parts.push_back(TRtfPart::Png(chartPng("Chart_2D2")));
  parts.push_back(TRtfPart::Line("\\par Pixel # : " + text(m_PixelNum->text()) + std::string(6, ' ')));
  parts.push_back(TRtfPart::Line("Wavelength : " + text(m_WavelengthEdt->text()) + " nm"));
  std::string error;
  if (!platform::WriteFileAtomically(file, BuildRtfDocument(TRtfPage::Portrait, parts), &error))
    ShowUserMessage("The report could not be saved as " + file.string() + ": " + error);
}

void TfrmSpectrum3D::ExportGraphClick(int tag) {
  LogUserAction("3D EXPORT GRAPH CLICKED");
  if (!m_Surface) {
    ShowUserMessage(kNoOpenGL);
    return;
  }
  static const char* const kFilters[] = {"BMP files (*.bmp *.BMP)", "JPG files (*.jpg *.JPG)",
                                         "PNG files (*.png *.PNG)", "PDF Document (*.pdf)"};
  static const char* const kSuffixes[] = {"bmp", "jpg", "png", "pdf"};
  // The tag indexes both tables with tag - 1, so anything outside 1 to 4 must stop here.
  if (tag < 1 || tag > 4) return;
  QPointer<TfrmSpectrum3D> self(this);
  QString file = AskFileName(FileDialog, this,
                             {.Mode = TFileDialogMode::Save,
                              .Title = tr("Save"),
                              .Folder = FolderOr(m_LastGraphPath),
                              .Filter = tr(kFilters[tag - 1]),
                              .Extension = kSuffixes[tag - 1]});
  if (!self || file.isEmpty()) return;
  // A name without an extension gets the one of the format: "view" becomes "view.png" for tag 3. A
  // name that has any extension is kept as typed.
  if (QFileInfo(file).suffix().isEmpty()) {
    file += QString(".") + kSuffixes[tag - 1];
    // A dialog that answered the name without its extension asked about that name, not this file.
    if (!AskReplaceFiles(this, tr("Save"), {file}) || !self) return;
  }
  m_LastGraphPath = QFileInfo(file).absolutePath();
  const QImage image = SurfacePicture();
  const QSize size = image.size();
  bool ok = false;
  if (tag == 4) {
    QPdfWriter pdf(file);
    // One point for each pixel of the image: a picture of 800 x 500 gives a page of 800 x 500
    // points, so the page has the picture's proportions.
    pdf.setPageSize(QPageSize(QSizeF(size), QPageSize::Point));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    ok = painter.begin(&pdf);
    if (ok) {
      // The writer's width and height are in its own device units, far finer than points, so the
      // image is stretched to the page instead of being drawn at its pixel size in a corner.
      painter.drawImage(QRect(QPoint(0, 0), QSize(pdf.width(), pdf.height())), image);
      // Ending the painter finishes the document, so its result decides whether the export
      // succeeded.
      ok = painter.end();
    }
  } else {
    // The format is passed explicitly, so the menu entry decides it even when the typed extension
    // names another. JPEG is written with quality 95; -1 leaves the other formats at their
    // default.
    ok = image.save(file, kSuffixes[tag - 1], tag == 2 ? 95 : -1);
  }
  if (!ok) ShowUserMessage("Could not write " + file.toStdString());
}

}  // namespace lumetra8::spectrum3d
