/*
 * Holds the busy state for the lifetime of a TBusyWait: the constructor applies it and the
 * destructor undoes it. Widgets are held by QPointer, so one destroyed during the wait is skipped.
 */
#include "SharedSource/BusyWait.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace lumetra8 {

namespace {

// Refuses what would close the window it watches: the close button (or close()) and Escape.
class THoldOpen : public QObject {
 public:
  explicit THoldOpen(QWidget* window) : QObject(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      event->ignore();
      return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) return true;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

TBusyWait::TBusyWait(const TBusyWaitParts& parts) : m_Word(parts.Word) {
  QApplication::setOverrideCursor(parts.Cursor);
  for (QWidget* widget : parts.Off) {
    if (widget == nullptr) continue;
    // Reads the widget's own flag, not isEnabled(): one that is off only through its parent counts
    // as on, and is not left disabled itself afterwards.
    m_Off.emplace_back(widget, !widget->testAttribute(Qt::WA_ForceDisabled));
    widget->setEnabled(false);
  }
  if (parts.Window != nullptr) m_Hold = new THoldOpen(parts.Window);
  if (m_Word) m_Word->show();
}

TBusyWait::~TBusyWait() {
  RestoreCursor();
  // Null when the window, its parent, has already destroyed it.
  delete m_Hold.data();
  if (m_Word) m_Word->hide();
  for (const auto& [widget, on] : m_Off)
    if (widget) widget->setEnabled(on);
}

void TBusyWait::RestoreCursor() {
  // Override cursors stack: a second restore would take off someone else's.
  if (m_Cursor) QApplication::restoreOverrideCursor();
  m_Cursor = false;
}

}  // namespace lumetra8
