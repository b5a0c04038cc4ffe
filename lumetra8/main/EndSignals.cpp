#include "main/EndSignals.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

// Nothing may cut the end short once it has begun; a handler (not SIG_IGN) so that a program started
// meanwhile does not inherit the signals ignored.
void OnSignalAtTheEnd(int /*signal*/) {}

}  // namespace

void EndProgram(QWidget& mainWindow) {
  WriteDebugLog("MAIN WINDOW CLOSED: ENDING LUMETRA");
  // A wait the close ran inside, or one still to come, holds the end no longer.
  TNestedWait::SetEndAsked(true);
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
  if (!m_EndBegun) {
    for (size_t i = 0; i < kEndSignals.size(); ++i) ::sigaction(kEndSignals[i], &m_Previous[i], nullptr);
    if (m_Arrived) TNestedWait::SetEndAsked(false);
  }
  gWriteEnd = -1;
  delete m_Notifier;
  ::close(m_Pair[0]);
  ::close(m_Pair[1]);
}

void TEndSignals::EndBegun() {
  if (m_Pair[0] < 0 || m_EndBegun) return;
  m_EndBegun = true;
  struct sigaction action {};
  action.sa_handler = &OnSignalAtTheEnd;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kEndSignals) ::sigaction(signal, &action, nullptr);
  // A byte written before is never read: the window it would close may be gone.
  delete m_Notifier;
  m_Notifier = nullptr;
}

void TEndSignals::Arrived() {
  char bytes[16];
  while (::read(m_Pair[1], bytes, sizeof bytes) > 0) {}
  const bool again = std::exchange(m_Arrived, true);
  // Closed and saved already, yet still here: the signal ends what is left.
  if (m_Window.isHidden()) {
    WriteDebugLog("END SIGNAL RECEIVED: ENDING LUMETRA");
    return EndProgram(m_Window);
  }
  // The close the first one began goes on; closing what it shows now would cancel its saving.
  if (again) {
    WriteDebugLog("END SIGNAL RECEIVED: THE CLOSE GOES ON");
    return;
  }
  WriteDebugLog("END SIGNAL RECEIVED: CLOSING LUMETRA");
  TNestedWait::SetEndAsked(true);
  CloseWindowWhenNoDialogIsOpen();
}

void TEndSignals::CloseWindowWhenNoDialogIsOpen() {
  // Closing the main window under a dialog's loop would free what the dialog's caller works on next.
  if (TNestedWait::Running()) {
    // Set before the dialog is closed: its close may bring up a message of its own and wait in that
    // message's loop, where only this poll comes to close it.
    QTimer::singleShot(kDialogPollMs, this, &TEndSignals::CloseWindowWhenNoDialogIsOpen);
    CloseTopDialog();
    return;
  }
  // What the close itself brings up (a message that a save failed) goes as well: nobody is there to
  // answer it, and the close has more to save after it.
  KeepClosingWhatTheCloseShows();
  m_Window.close();
}

void TEndSignals::KeepClosingWhatTheCloseShows() {
  QTimer::singleShot(kDialogPollMs, this, [this] {
    if (m_Window.isHidden()) return;
    CloseTopDialog();
    KeepClosingWhatTheCloseShows();
  });
}

void TEndSignals::CloseTopDialog() {
  if (QWidget* popup = QApplication::activePopupWidget())
    popup->close();
  else if (QWidget* modal = QApplication::activeModalWidget())
    modal->close();
}

}  // namespace lumetra8
