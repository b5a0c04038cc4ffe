/*
 * Turns the device-change messages of a hidden window into two delayed events. A message passes
 * from WindowProc to DeviceChange, which filters it by product id, shows an information window and
 * restarts the arrival or the removal timer; when that timer runs out, it raises OnArrival or
 * OnRemoval. Live components stand in one shared list, which RegisterUsbNotificationWindows walks
 * to register their windows again.
 */
#include "devices/ComponentUSB.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "SharedSource/DebugLog.h"
#include "devices/DeviceFiles.h"
#include "SharedSource/MessageFrm.h"
#include "devices/ProgramServices.h"
#include "SharedSource/QtMessageWindow.h"
#include "SharedSource/UserMessages.h"
#include "quorix.h"

namespace lumetra8 {

namespace {

// The live components, for the registration after every list update.
std::vector<TComponentUSB*> g_components;

constexpr int kInfoWidth = 200;
constexpr int kInfoHeight = 100;
// Both are longer than the delay of the event they go with: 6000 ms against 5000 for an arrival,
// 3000 against 500 for a removal.
constexpr int kArrivalInfoMs = 6000;
constexpr int kRemovalInfoMs = 3000;

}  // namespace

TComponentUSB::TComponentUSB(QObject* owner) {
  AssertGuiThread("TComponentUSB::TComponentUSB");
  m_Window = std::make_unique<TQtMessageWindow>(
      [this](uint32_t message, uintptr_t wParam, intptr_t lParam) { WindowProc(message, wParam, lParam); }, owner);
  m_ArrivalTimer.SetInterval(kArrivalDelayMs);
  m_ArrivalTimer.OnTimer = [this] {
    // A TClockTimer ticks again and again while enabled, so it is switched off before the handlers
    // run; one restart gives one event.
    m_ArrivalTimer.SetEnabled(false);
    WriteDebugLog("TComponentUSB > arrival raised");
    TDelegateList::InvokeNotify(OnArrival, this);
  };
  m_RemovalTimer.SetInterval(kRemovalDelayMs);
  m_RemovalTimer.OnTimer = [this] {
    m_RemovalTimer.SetEnabled(false);
    WriteDebugLog("TComponentUSB > removal raised");
    TDelegateList::InvokeNotify(OnRemoval, this);
  };
  g_components.push_back(this);
  Register();
}

TComponentUSB::~TComponentUSB() {
  // Off the list first, so that a registration round in progress, which looks each component up
  // before using it, skips this one.
  g_components.erase(std::remove(g_components.begin(), g_components.end(), this), g_components.end());
  // The window goes first: no notice reaches the timers while they are destroyed.
  m_Window.reset();
}

uintptr_t TComponentUSB::WindowHandle() const { return m_Window->Handle(); }

// The ids are hexadecimal: 0x066A to 0x066F lie between the last two and are refused.
bool TComponentUSB::IsSpectrometerProduct(uint16_t productId) {
  return productId == 0x0667 || productId == 0x0668 || productId == 0x0669 || productId == 0x0670;
}

bool TComponentUSB::Register() {
  if (OSP_Register(WindowHandle())) return true;
  WriteDebugLog("TComponentUSB.Register > OSP_Register failed");
  if (!m_FailureShown) {
    // Set before the message is shown, so a registration that fails again meanwhile is only
    // logged. A later success does not clear it.
    m_FailureShown = true;
    ShowUserMessage("Error in OSP_Register: spectrometers plugged in from now on are not detected.");
  }
  return false;
}

void TComponentUSB::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message != kWmDeviceChange) return;
  if (wParam != kDeviceArrival && wParam != kDeviceRemoveComplete) return;
  DeviceChange(wParam, lParam);
}

// The low 16 bits of `id` hold the product id: 0x12340668 gives 0x0668, which passes.
void TComponentUSB::DeviceChange(uintptr_t event, intptr_t id) {
  // The library has already kept only its accepted vendor ids.
  if (!IsSpectrometerProduct(static_cast<uint16_t>(static_cast<uintptr_t>(id) & 0xFFFF))) return;
  if (event == kDeviceArrival) {
    WriteDebugLog("TComponentUSB > spectrometer arrived");
    m_ArrivalTimer.SetEnabled(false);
    // Starts the full delay again: arrivals at 0 and 3000 ms raise OnArrival once, at 8000. A
    // pending removal keeps its own count.
    m_ArrivalTimer.SetEnabled(true);
    ShowInformation("New Quorix detected, rebuilding list\rPlease wait a few seconds", kArrivalInfoMs);
  } else {
    WriteDebugLog("TComponentUSB > spectrometer removed");
    ShowInformation("Quorix removed, rebuilding list\rPlease wait a few seconds", kRemovalInfoMs);
    m_RemovalTimer.SetEnabled(false);
    m_RemovalTimer.SetEnabled(true);
  }
}

void TComponentUSB::ShowInformation(const char* text, int durationMs) {
  // The text is also the translation key, so it is looked up with its '\r' before that becomes a
  // line break.
  const QString shown = QCoreApplication::translate("TComponentUSB", text).replace('\r', '\n');
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    // No screen to show it on: the trace keeps it.
    WriteDebugLog("**MESSAGE: " + shown.toStdString());
    return;
  }
  auto* info = new TMessageFrm(HasProgramServices() ? ProgramServices().MainWindow() : nullptr);
  // No pointer to the window is kept here; closing it frees it.
  info->setAttribute(Qt::WA_DeleteOnClose);
  info->MsgText->setText(shown);
  QFont font = info->MsgText->font();
  font.setPointSize(8);
  font.setBold(false);
  info->MsgText->setFont(font);
  info->setFixedSize(kInfoWidth, kInfoHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Centres the window: an area of 1920 x 1040 at (0, 0) puts its corner at (860, 470).
    info->move(area.left() + area.width() / 2 - kInfoWidth / 2, area.top() + area.height() / 2 - kInfoHeight / 2);
  }
  info->Timer1->setInterval(durationMs);
  info->show();
}

void RegisterUsbNotificationWindows() {
  // A registration may show a message, whose handlers could make or free a component.
  const std::vector<TComponentUSB*> components = g_components;
  // A component made during the loop is not in the copy, but its constructor has registered it.
  for (TComponentUSB* component : components)
    if (std::find(g_components.begin(), g_components.end(), component) != g_components.end()) component->Register();
}

}  // namespace lumetra8
