#pragma once
// The end the desktop or the system asks for (SIGTERM, SIGHUP, SIGINT), taken as the user's close of
// the main window, so that the settings, the working experiment and the open windows are saved as at
// any close. The handler only writes a byte into a socket pair, an async-signal-safe call; the GUI
// thread reads it through a socket notifier. Dialogs still open are closed first (as Cancel), as a user
// must before closing the main window; then the window is closed from the program's own event loop.
//
// A signal that comes once the window has closed ends the program at once (EndProgram): nothing that
// is still open may keep a program without its main window running.
//
// One object at a time, made and freed on the GUI thread; freeing it puts the previous handlers back.

#include <QObject>

#include <signal.h>

#include <array>

class QSocketNotifier;
class QWidget;

namespace lumetra8 {

// The program's end once its main window has closed: every other window still open (a timed note, the
// device error window) is closed with it and the event loop ends. Qt's own end at the last window
// closed would wait for those windows, and a note taken off at its time is hidden, not closed, so that
// end would never come. GUI thread only.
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

 private:
  void Arrived();
  void CloseWindowWhenNoDialogIsOpen();

  QWidget& m_Window;
  std::array<int, 2> m_Pair{-1, -1};
  QSocketNotifier* m_Notifier = nullptr;
  std::array<struct sigaction, 3> m_Previous{};
  bool m_Installed = false;
};

}  // namespace lumetra8
