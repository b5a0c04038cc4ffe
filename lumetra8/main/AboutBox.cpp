/*
 * Builds the About dialog: a column of labels with product, version, library, system and memory
 * text around a fixed-pitch table of the connected spectrometers. The constructor takes the
 * program version from the main object, the table rows from the device manager and the memory size
 * from the kernel, all read once, so an open dialog does not follow later device changes. Headings
 * and rows share the column widths and the table font, which keeps them aligned.
 */
#include "main/AboutBox.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

#include <cstring>

#include "devices/DeviceManager.h"
#include "devices/HWDevice.h"
#include "main/MainWindow.h"
#include "quorix.h"

namespace lumetra8 {

namespace {

// Columns of the device table; the headings use the same widths and the same fixed-pitch font. A
// detector's name has up to 19 characters: its column keeps a blank after the longest.
constexpr int kSerialWidth = -15;
constexpr int kDetectorWidth = -20;
// A negative width makes QString::arg pad on the right, so the text is left-aligned. Longer text
// is not cut; it pushes the columns after it to the right.
constexpr int kVersionColumn = -12;

QFont TableFont() { return QFont(QStringLiteral("Monospace"), 8); }

QString Bytes4(const TVersionBytes& v) { return QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]); }

// The library's name of the board's detector; question marks for a type it does not know.
QString DetectorName(const THWDevice& hw) {
  // Zeroed, with one byte beyond the 20 that are read, so the name comes out empty if the call
  // writes nothing.
  char name[21] = {};
  OSP_GetDetectorName(hw.Handle(), hw.DetectorType(), name);
  return QString::fromLatin1(name, qsizetype(strnlen(name, 20)));
}

QLabel* PlainLabel(const QString& text, const QString& name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  // Left to itself, QLabel would guess the format and could render text that looks like markup as
  // rich text.
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// Never returns an empty list: without a manager or a matching device, one row says so.
QStringList AboutDeviceRows() {
  QStringList rows;
  if (!HasDeviceManager()) return {QStringLiteral("No spectrometer connected")};
  TDeviceManager& manager = GetDeviceManager();
  for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
    TDeviceBase* device = manager.GetDevice(i);
    // The kind check must come before the cast, since static_cast does not verify the type.
    if (device == nullptr || device->Kind != kDeviceKindLibrarySpectrometer) continue;
    const auto* hw = static_cast<const THWDevice*>(device);
    const TVersionBytes& usb = hw->UsbControllerVersion();
    // The last two bytes form one number, high byte first: bytes 1, 3, 1, 4 give "1.3.260". Four
    // zero bytes are shown as N/A.
    QString fx3 = QStringLiteral("%1.%2.%3").arg(usb[0]).arg(usb[1]).arg((usb[2] << 8) | usb[3]);
    if (fx3 == QStringLiteral("0.0.0")) fx3 = QStringLiteral("N/A");
    rows << QStringLiteral("%1%2%3%4%5")
                .arg(QString::fromStdString(device->Serial()), kSerialWidth)
                .arg(DetectorName(*hw), kDetectorWidth)
                .arg(Bytes4(hw->FirmwareVersion()), kVersionColumn)
                .arg(Bytes4(hw->FpgaVersion()), kVersionColumn)
                .arg(fx3, kVersionColumn);
  }
  // Simulated devices and accessories have no firmware to show.
  if (rows.isEmpty()) rows << QStringLiteral("No spectrometer connected");
  return rows;
}

QString MemoryText() {
  QFile file(QStringLiteral("/proc/meminfo"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // The kernel gives its files a size of 0, so a read until atEnd() would read nothing: read it whole.
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (!line.startsWith("MemTotal:")) continue;
    // simplified() reduces the run of blanks to one, so the number is parts[1]. It counts kB:
    // 16314332 becomes 15931 MB, rounded down.
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() >= 2) return QStringLiteral("Physical memory: %1 MB").arg(parts[1].toLongLong() / 1024);
  }
  // An empty text when the file cannot be opened or has no usable line; the dialog then shows an
  // empty label.
  return {};
}

TAboutBox::TAboutBox(const TOSPMain& main, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(tr("About") + QStringLiteral(" Lumetra\u00A9"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PlainLabel(QStringLiteral("Lumetra\u00A9"), QStringLiteral("ProductName"), this));
  layout->addWidget(PlainLabel(QStringLiteral("%1 %2.%3.%4.%5")
                                   .arg(tr("Version"))
                                   .arg(main.VersionMajor)
                                   .arg(main.VersionMinor)
                                   .arg(main.VersionRelease)
                                   .arg(main.VersionBuild),
                               QStringLiteral("Version"), this));
  auto* headings = PlainLabel(QStringLiteral("%1%2%3%4%5")
                                  .arg(tr("Serial Number:"), kSerialWidth)
                                  .arg(tr("Detector:"), kDetectorWidth)
                                  .arg(tr("Firmware:"), kVersionColumn)
                                  .arg(tr("FPGA:"), kVersionColumn)
                                  .arg(QStringLiteral("FX3:"), kVersionColumn),
                              QStringLiteral("Headings"), this);
  headings->setFont(TableFont());
  layout->addWidget(headings);
  auto* list = new QListWidget(this);
  list->setObjectName(QStringLiteral("DeviceList"));
  list->setFont(TableFont());
  list->addItems(AboutDeviceRows());
  layout->addWidget(list);
  char version[16] = {};
  // Without a device the buffer stays zeroed and the version label is added empty.
  if (HasDeviceManager() && GetDeviceManager().DeviceCount() > 0) OSP_GetDLLVersion(version);
  version[sizeof version - 1] = '\0';
  layout->addWidget(
      PlainLabel(version[0] != '\0' ? tr("Quorix DLL version: ") + QString::fromLatin1(version) : QString(),
                 QStringLiteral("LibraryVersion"), this));
  layout->addWidget(PlainLabel(QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() +
                                   QLatin1Char(' ') + QSysInfo::kernelVersion() + QLatin1Char(')'),
                               QStringLiteral("OperatingSystem"), this));
  layout->addWidget(PlainLabel(MemoryText(), QStringLiteral("Memory"), this));
  auto* ok = new QPushButton(tr("OK"), this);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok);
}

}  // namespace lumetra8
