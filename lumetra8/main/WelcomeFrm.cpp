/*
 * Builds the splash window and keeps its device lines in step with the device manager. The
 * constructor subscribes to two manager events and the destructor takes the same two handlers off
 * again. A list event adds lines for devices that have none yet, while a device event rewrites the
 * text of one existing line. Lines are found through their object name, which is made from the
 * serial, so no separate table is kept. Both handlers do nothing while the window is hidden, so
 * FormShow has to come first.
 */
#include "main/WelcomeFrm.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "devices/DeviceManager.h"

namespace lumetra8 {

QString WelcomeStatusWord(uint8_t status) {
  switch (status) {
    case 0:
      return QObject::tr("Unknown");
    case 1:
    // Two status values share each word: 1 and 4, 2 and 5, 3 and 6.
    case 4:
      return QObject::tr("Available");
    case 2:
    case 5:
      return QObject::tr("Activated");
    case 3:
    case 6:
      return QObject::tr("In use");
    default:
      return {};
  }
}

TWelcomeF::TWelcomeF(const QString& firstLine, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("WelcomeF"));
  resize(434, 531);
  setStyleSheet(QStringLiteral("TWelcomeF, QWidget#WelcomeF { background: #1d3f6e; } QLabel { color: white; }"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(32, 32, 8, 8);
  m_First = new QLabel(firstLine, this);
  m_First->setObjectName(QStringLiteral("FirstLine"));
  m_First->setTextFormat(Qt::PlainText);
  QFont big = m_First->font();
  big.setBold(true);
  big.setPixelSize(21);
  m_First->setFont(big);
  m_Second = new QLabel(this);
  m_Second->setObjectName(QStringLiteral("SecondLine"));
  m_Second->setVisible(false);
  m_Lines = new QWidget(this);
  m_Lines->setObjectName(QStringLiteral("DeviceLines"));
  m_LinesLayout = new QVBoxLayout(m_Lines);
  layout->addWidget(m_First);
  layout->addWidget(m_Second);
  layout->addWidget(m_Lines, 1);
  TDeviceManager& manager = GetDeviceManager();
  TDelegateList::AddNotify(manager.OnDeviceListChanged, TNotifyEvent(this, &TWelcomeF::DeviceListChanged));
  TDelegateList::AddNotify(manager.OnDeviceChanged, TNotifyEvent(this, &TWelcomeF::DeviceChanged));
  m_Subscribed = true;
}

TWelcomeF::~TWelcomeF() {
  // Getting the manager would make one if none existed, so its presence is checked first; at
  // shutdown it may already be gone.
  if (m_Subscribed && HasDeviceManager()) {
    TDeviceManager& manager = GetDeviceManager();
    TDelegateList::RemoveNotify(manager.OnDeviceListChanged, TNotifyEvent(this, &TWelcomeF::DeviceListChanged));
    TDelegateList::RemoveNotify(manager.OnDeviceChanged, TNotifyEvent(this, &TWelcomeF::DeviceChanged));
  }
}

void TWelcomeF::FormShow() {
  m_Second->setText(tr("Searching for connected spectrometers"));
  m_Second->setVisible(true);
  // Lines of an earlier showing go, so the list starts empty. findChildren returns its own list,
  // so deleting the labels does not disturb the loop.
  for (QLabel* line : m_Lines->findChildren<QLabel*>()) delete line;
  CentreOnScreen();
  show();
  // Paints now instead of at the next turn of the event loop, which may be held up by the work
  // that follows.
  repaint();
}

void TWelcomeF::CentreOnScreen() {
  // The screen the main window will appear on; before it is shown that is the primary one.
  const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = geometry();
  // Only the position changes: a 434 by 531 window on an available area of 1920 by 1040 at the
  // origin gets its top left corner at (743, 254).
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

QLabel* TWelcomeF::DeviceLine(const std::string& serial) const {
  // The name must be built exactly as in AddDeviceLine: serial "123" is looked up as "lbl123".
  return m_Lines->findChild<QLabel*>(QStringLiteral("lbl") + QString::fromStdString(serial));
}

QString TWelcomeF::LineText(void* device) const {
  auto* base = static_cast<TDeviceBase*>(device);
  return tr("Serialnr") + QStringLiteral(": ") + QString::fromStdString(base->Serial()) + QLatin1Char(' ') +
         tr("Status") + QStringLiteral(": ") + WelcomeStatusWord(static_cast<uint8_t>(base->Identity.m_Status));
}

void TWelcomeF::AddDeviceLine(void* device) {
  const std::string serial = static_cast<TDeviceBase*>(device)->Serial();
  // The list event can come repeatedly with the same devices; a serial that has a line already
  // gets no second one.
  if (DeviceLine(serial) != nullptr) return;
  auto* line = new QLabel(LineText(device), m_Lines);
  line->setObjectName(QStringLiteral("lbl") + QString::fromStdString(serial));
  line->setTextFormat(Qt::PlainText);
  m_LinesLayout->addWidget(line);
}

void TWelcomeF::DeviceListChanged(void*) {
  if (!isVisible()) return;
  TDeviceManager& manager = GetDeviceManager();
  if (manager.DeviceCount() == 0) {
    m_Second->setText(tr("No spectrometers found"));
    return;
  }
  for (int32_t i = 0; i < manager.DeviceCount(); ++i)
    if (TDeviceBase* device = manager.GetDevice(i)) AddDeviceLine(device);
  m_Second->setVisible(false);
}

void TWelcomeF::DeviceChanged(void* device) {
  if (!isVisible() || device == nullptr) return;
  // A device without a line is skipped here; its line is made by the list event.
  if (QLabel* line = DeviceLine(static_cast<TDeviceBase*>(device)->Serial())) line->setText(LineText(device));
}

}  // namespace lumetra8
