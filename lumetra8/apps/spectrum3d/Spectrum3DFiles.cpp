// The 3D view's files: ".STR8" bursts loaded and saved, the raw scans exported as text and the surface
// as an image.
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QMenu>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>
#include <memory>
#include <new>

#include "SharedSource/DebugLog.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/records/StoreToRamArrayType.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "apps/spectrum3d/Spectrum3DForm.h"
#include "files/SpectrumFileIO.h"
#include "files/exports/AsciiExport.h"
#include "host/Devices.h"
#include "host/PlugBase.h"

namespace lumetra8::spectrum3d {

QWidget* TfrmSpectrum3D::BuildFileBars() {
  auto* files = Named(new QGroupBox(tr("Single File (*.str)")), "FilesGroup");
  auto* filesLayout = new QGridLayout(files);
  auto* openStr = Named(new QPushButton(tr("Open")), "OpenSTRBtn");
  auto* saveStr = Named(new QPushButton(tr("Save")), "SaveSTRBtn");
  auto* ascii = Named(new QPushButton(tr("Ascii")), "ExportToAsciiBtn");
  auto* image = Named(new QToolButton, "ExportBtn");
  image->setText(tr("Export"));
  image->setPopupMode(QToolButton::InstantPopup);
  auto* imageMenu = new QMenu(image);
  const char* const kImageTexts[] = {"Windows Bitmap (*.bmp)", "Compressed bitmap (*.jpg)",
                                     "Portable Network Graphics  (*.png)", "Acrobat Reader (*.pdf)"};
  for (int tag = 1; tag <= 4; ++tag)
    connect(imageMenu->addAction(tr(kImageTexts[tag - 1])), &QAction::triggered, this,
            [this, tag] { ExportGraphClick(tag); });
  image->setMenu(imageMenu);
  connect(openStr, &QPushButton::clicked, this, &TfrmSpectrum3D::LoadStRBtnClick);
  connect(saveStr, &QPushButton::clicked, this, &TfrmSpectrum3D::SaveSTRBtnClick);
  connect(ascii, &QPushButton::clicked, this, &TfrmSpectrum3D::ExportToAsciiBtnClick);
  filesLayout->addWidget(openStr, 0, 0);
  filesLayout->addWidget(saveStr, 0, 1);
  filesLayout->addWidget(ascii, 1, 0);
  filesLayout->addWidget(image, 1, 1);
  m_DataButtons = {saveStr, ascii, image};
  return files;
}

// ---- Files ----------------------------------------------------------------------------------------

QString TfrmSpectrum3D::FolderOr(const QString& folder) const { return folder.isEmpty() ? GetDefaultPath() : folder; }

bool TfrmSpectrum3D::Comment(std::string& comment) {
  if (Host->Options().SuppressSaveComments) return true;
  QPointer<TfrmSpectrum3D> self(this);
  const bool ok = AskComment(this, comment);
  return self && ok;
}

void TfrmSpectrum3D::LoadStRBtnClick() {
  LogUserAction("3D OPEN STR CLICKED");
  QPointer<TfrmSpectrum3D> self(this);
  const QString file = AskOpenFile(this, tr("Open"), FolderOr(m_LastStrPath), tr("STR8 files (*.str8 *.STR8)"));
  if (!self || file.isEmpty()) return;
  m_LastStrPath = QString::fromStdString(std::filesystem::u8path(file.toStdString()).parent_path().string());
  try {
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
    m_Source = std::move(source);
  } catch (const std::bad_alloc&) {
    ShowUserMessage("Not enough memory!");
    return;
  }
  // Loaded data stays on show until the spectrometer is chosen again.
  m_DeviceId.reset();
  const int n = ShowTaken();
  ShowTitle(tr("Loaded file: ") + "<P align=\"center\"><B>" +
            QStringLiteral("%1 (%2 measurements)").arg(file).arg(n).toHtmlEscaped() + " </B></P>");
}

void TfrmSpectrum3D::SaveSTRBtnClick() {
  LogUserAction("3D SAVE STR CLICKED");
  if (m_Source.ScanCount == 0) return;
  m_Source.MeasType = uint8_t(m_Mode);
  m_Shown.MeasType = uint8_t(m_Mode);
  std::string comment = CommentText(m_Source.Comment);
  if (!Comment(comment)) return;
  SetFixedText(m_Source.Comment, comment);
  QPointer<TfrmSpectrum3D> self(this);
  QString file = AskSaveFile(this, tr("Save Store to Ram Session for ") + windowTitle(), FolderOr(m_LastStrPath),
                             tr("STR8 files (*.str8 *.STR8)"));
  if (!self || file.isEmpty()) return;
  if (QFileInfo(file).suffix().toUpper() != "STR8") file += ".STR8";
  try {
    auto burst = std::make_unique<StoreToRamArrayType>();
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
  m_LastStrPath = QFileInfo(file).absolutePath();
}

void TfrmSpectrum3D::ExportToAsciiBtnClick() {
  LogUserAction("3D ASCII EXPORT CLICKED");
  if (m_Source.ScanCount == 0) return;
  std::string comment;
  if (!Comment(comment)) return;
  QPointer<TfrmSpectrum3D> self(this);
  const QString chosen = AskSaveFile(this, tr("Save"), FolderOr(m_LastExportPath), tr("Text files (*.txt *.TXT)"));
  if (!self || chosen.isEmpty()) return;
  m_LastExportPath = QFileInfo(chosen).absolutePath();
  const std::filesystem::path file =
      AsciiExportName(std::filesystem::u8path(chosen.toStdString()), SerialText(m_Source.Identity.m_SerialNumber));
  const OptionsRecordType& o = Host->Options();
  TAsciiLayout layout;
  layout.NoHeader = o.SuppressAsciiHeader;
  layout.Equidistant = o.SaveASCIIEquidist;
  layout.Grid = {o.StartWavEqui, o.StopWavEqui, o.IntervalEqui};
  const TFileResult written = ExportStoreToRamAscii(file.string(), comment, m_Source, layout);
  if (!written) ShowUserMessage(written.Message);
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
  if (tag < 1 || tag > 4) return;
  QPointer<TfrmSpectrum3D> self(this);
  QString file = AskSaveFile(this, tr("Save"), FolderOr(m_LastGraphPath), tr(kFilters[tag - 1]));
  if (!self || file.isEmpty()) return;
  if (QFileInfo(file).suffix().isEmpty()) file += QString(".") + kSuffixes[tag - 1];
  m_LastGraphPath = QFileInfo(file).absolutePath();
  const QWidget* container = m_Main3d->findChild<QWidget*>("Chart_3DContainer");
  const QSize size = container != nullptr && !container->size().isEmpty() ? container->size() : QSize(800, 500);
  const QImage image = SurfaceImage(size);
  bool ok = false;
  if (tag == 4) {
    QPdfWriter pdf(file);
    pdf.setPageSize(QPageSize(QSizeF(size), QPageSize::Point));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    ok = painter.begin(&pdf);
    if (ok) {
      painter.drawImage(QRect(QPoint(0, 0), QSize(pdf.width(), pdf.height())), image);
      ok = painter.end();
    }
  } else {
    ok = image.save(file, kSuffixes[tag - 1], tag == 2 ? 95 : -1);
  }
  if (!ok) ShowUserMessage("Could not write " + file.toStdString());
}

}  // namespace lumetra8::spectrum3d
