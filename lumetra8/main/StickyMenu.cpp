/*
 * Keeps the menu open by handling some events before QMenu sees them. Mouse release and key press
 * both ask ToggleInPlace; when it toggles an item the event ends there, otherwise QMenu handles it
 * and closes as usual. The press handler only records where the press fell, for the release that
 * follows.
 */
#include "main/StickyMenu.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <utility>

namespace lumetra8 {

TStickyMenu::TStickyMenu(QWidget* parent) : QMenu(parent) {}

bool TStickyMenu::ToggleInPlace(QAction* item) {
  // An item that opens a submenu is left to QMenu even when it is checkable.
  if (item == nullptr || !item->isCheckable() || !item->isEnabled() || item->isSeparator() || item->menu() != nullptr)
    return false;
  item->trigger();
  return true;
}

void TStickyMenu::mousePressEvent(QMouseEvent* event) {
  m_PressedInside = rect().contains(event->position().toPoint());
  QMenu::mousePressEvent(event);
}

void TStickyMenu::mouseReleaseEvent(QMouseEvent* event) {
  // The exchange clears the flag on every release, whatever the button, so one press serves one
  // release at most.
  const bool pressedInside = std::exchange(m_PressedInside, false);
  if (pressedInside && event->button() == Qt::LeftButton && ToggleInPlace(actionAt(event->position().toPoint()))) {
    event->accept();
    return;
  }
  QMenu::mouseReleaseEvent(event);
}

void TStickyMenu::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && ToggleInPlace(activeAction())) {
    event->accept();
    return;
  }
  QMenu::keyPressEvent(event);
}

}  // namespace lumetra8
