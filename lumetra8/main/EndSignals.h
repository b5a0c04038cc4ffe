#pragma once
// The end the desktop or the system asks for (SIGTERM, SIGHUP, SIGINT), taken as the user's close of
// the main window, so that the settings, the working experiment and the open windows are saved as at
// any close. The handler only writes a byte into a socket pair, an async-signal-safe call; the GUI
// thread reads it through a socket notifier. Dialogs still open are closed first (as Cancel), as a user
// must before closing the main window, and so is whatever their closes bring up, at any depth; then the
// window is closed from the program's own event loop. Nobody is there to answer what a close would ask
// or to wait with the program: from the signal on, the program's waits give up and its closes ask
// nothing (TNestedWait::EndAsked), also a close of the user's already under way with its question open.
//
// A signal that comes once the window has closed ends the program at once (EndProgram): nothing that
// is still open may keep a program without its main window running. A further signal while the close
// runs changes nothing, and neither does one after EndBegun (Ctrl+C pressed twice, an end asked for
// again): what the end saves and frees must not be cut short.
//
// One object at a time, made and freed on the GUI thread; freeing it puts the previous handlers back,
// unless the end has begun.

#include <QObject>

#include <signal.h>

#include <array>

class QSocketNotifier;
class QWidget;

namespace lumetra8 {

// The program's end once its main window has closed: the end has come (TNestedWait::EndAsked, so that
// no wait of the program's own holds it), every other window still open (a timed note, the device
// error window) is closed with it and the event loop ends. Qt's own end at the last window closed would
// wait for those windows, and a note taken off at its time is hidden, not closed, so that end would
// never come. GUI thread only.
void EndProgram(QWidget& mainWindow);

class TEndSignals : public QObject {
 public:
  explicit TEndSignals(QWidget& window);
  ~TEndSignals() override;
  TEndSignals(const TEndSignals&) = delete;
  TEndSignals& operator=(const TEndSignals&) = delete;

  // False when the socket pair or a handler could not be set up (the signals then end the program as
  // before).
  bool Installed() const { return m_Installed; }
  // The program's event loop is over: the window may go, and from now until the process is gone the
  // signals change nothing.
  void EndBegun();

 private:
  void Arrived();
  void CloseWindowWhenNoDialogIsOpen();
  // Until the window is gone, every dialog its close shows is closed (as Cancel) in turn.
  void KeepClosingWhatTheCloseShows();
  // Closes the popup or modal dialog on top, if any.
  static void CloseTopDialog();

  QWidget& m_Window;
  std::array<int, 2> m_Pair{-1, -1};
  QSocketNotifier* m_Notifier = nullptr;
  std::array<struct sigaction, 3> m_Previous{};
  bool m_Installed = false;
  bool m_Arrived = false;
  bool m_EndBegun = false;
};

}  // namespace lumetra8
