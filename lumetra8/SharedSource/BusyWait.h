#pragma once
// A wait the user sees while the event loop keeps turning: the busy cursor over the program, the
// controls that would enter the wait again (or whose input the wait would not take) off, a word that
// says what is awaited, and the window it runs in kept open, since neither its close button nor Escape
// can end the work. All is given back however the wait ends, also when a part of it went meanwhile:
// each control as it was when the wait began.
//
// GUI thread only.

#include <QPointer>
#include <Qt>

#include <utility>
#include <vector>

class QObject;
class QWidget;

namespace lumetra8 {

struct TBusyWaitParts {
  std::vector<QWidget*> Off;  // turned off for the wait
  QWidget* Word = nullptr;    // shown for the wait
  QWidget* Window = nullptr;  // its close button and Escape do nothing during the wait
  Qt::CursorShape Cursor = Qt::WaitCursor;
};

class TBusyWait {
 public:
  explicit TBusyWait(const TBusyWaitParts& parts);
  ~TBusyWait();
  TBusyWait(const TBusyWait&) = delete;
  TBusyWait& operator=(const TBusyWait&) = delete;

  // Before the user is asked something: the normal cursor for the rest of the wait.
  void RestoreCursor();

 private:
  std::vector<std::pair<QPointer<QWidget>, bool>> m_Off;  // with whether each was on
  QPointer<QWidget> m_Word;
  QPointer<QObject> m_Hold;
  bool m_Cursor = true;
};

}  // namespace lumetra8
