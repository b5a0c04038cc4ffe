#include "main/EndSignals.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "SharedSource/DebugLog.h"
#include "SharedSource/NestedWait.h"

namespace lumetra8 {

namespace {

constexpr std::array<int, 3> kEndSignals{SIGTERM, SIGHUP, SIGINT};
// How often a close waits for a dialog to go (ms).
constexpr int kDialogPollMs = 50;

// The write end for the handler: set before the handlers are installed, cleared after they are gone.
volatile sig_atomic_t gWriteEnd = -1;

void OnEndSignal(int /*signal*/) {
  const int saved = errno;
  const char byte = 1;
  // A full socket already holds a wake-up: the byte is not needed.
  [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &byte, 1);
  errno = saved;
}

}  // namespace

void EndProgram(QWidget& mainWindow) {
  WriteDebugLog("MAIN WINDOW CLOSED: ENDING LUMETRA");
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window == &mainWindow || !window->isVisible()) continue;
    // A note without buttons refuses to close: it is taken off as its time would.
    if (!window->close()) window->hide();
  }
  QCoreApplication::exit(0);
}

TEndSignals::TEndSignals(QWidget& window) : m_Window(window) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_Pair.data()) != 0) {
    WriteDebugLog("End signals: no socket pair; the desktop's end is not saved");
    return;
  }
  gWriteEnd = m_Pair[0];
  m_Notifier = new QSocketNotifier(m_Pair[1], QSocketNotifier::Read, this);
  connect(m_Notifier, &QSocketNotifier::activated, this, &TEndSignals::Arrived);
  struct sigaction action {};
  action.sa_handler = &OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  m_Installed = true;
  for (size_t i = 0; i < kEndSignals.size(); ++i)
    if (::sigaction(kEndSignals[i], &action, &m_Previous[i]) != 0) m_Installed = false;
}

TEndSignals::~TEndSignals() {
  if (m_Pair[0] < 0) return;
  for (size_t i = 0; i < kEndSignals.size(); ++i) ::sigaction(kEndSignals[i], &m_Previous[i], nullptr);
  gWriteEnd = -1;
  delete m_Notifier;
  ::close(m_Pair[0]);
  ::close(m_Pair[1]);
}

void TEndSignals::Arrived() {
  char bytes[16];
  while (::read(m_Pair[1], bytes, sizeof bytes) > 0) {}
  WriteDebugLog("END SIGNAL RECEIVED: CLOSING LUMETRA");
  // Closed and saved already, yet still here: the signal ends what is left.
  if (m_Window.isHidden()) return EndProgram(m_Window);
  CloseWindowWhenNoDialogIsOpen();
}

void TEndSignals::CloseWindowWhenNoDialogIsOpen() {
  // Closing the main window under a dialog's loop would free what the dialog's caller works on next.
  if (QWidget* popup = QApplication::activePopupWidget())
    popup->close();
  else if (QWidget* modal = QApplication::activeModalWidget())
    modal->close();
  if (QApplication::activePopupWidget() != nullptr || QApplication::activeModalWidget() != nullptr ||
      TNestedWait::Running()) {
    QTimer::singleShot(kDialogPollMs, this, &TEndSignals::CloseWindowWhenNoDialogIsOpen);
    return;
  }
  m_Window.close();
}

}  // namespace lumetra8
