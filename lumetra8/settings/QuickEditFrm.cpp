/*
 * Gives the panels' small value editors their shared behaviour. BindEditor ties a subclass's edit
 * and its two buttons to the dialog. Both buttons and Enter run the subclass's ValidateValue
 * before accept(), so a caller that sees the dialog accepted reads a value that has been through
 * validation.
 */
#include "settings/QuickEditFrm.h"

#include <QAbstractSpinBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace lumetra8 {

TQuickEditFrm::TQuickEditFrm(QWidget* owner) : QDialog(owner, Qt::Tool) {}

void TQuickEditFrm::BindEditor(QAbstractSpinBox* edit, QPushButton* setOne, QPushButton* setAll) {
  m_Edit = edit;
  for (QPushButton* button : {setOne, setAll}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  connect(setOne, &QPushButton::clicked, this, [this] { AcceptFor(false); });
  connect(setAll, &QPushButton::clicked, this, [this] { AcceptFor(true); });
}

// SetAll is written before accept(), because accept() ends exec() and the caller may read the flag
// at once.
void TQuickEditFrm::AcceptFor(bool all) {
  ValidateValue();
  SetAll = all;
  accept();
}

void TQuickEditFrm::PlaceBeside(const QWidget* link) {
  const QPoint at = link != nullptr ? link->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
  // A dialog that was never shown still has its default size: lay it out first, so that it is placed
  // by the size it will show.
  ensurePolished();
  adjustSize();
  QPoint topLeft(at.x() + 100, at.y() - height() / 2);
  const QScreen* screen = QGuiApplication::screenAt(at);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect room = screen->availableGeometry();
    // std::clamp needs its low bound not above its high one, hence the inner max: a dialog 900
    // wide on a screen 800 wide would give -100 against 0 and now sits at the left edge.
    topLeft.setX(std::clamp(topLeft.x(), room.left(), std::max(room.left(), room.right() + 1 - width())));
    topLeft.setY(std::clamp(topLeft.y(), room.top(), std::max(room.top(), room.bottom() + 1 - height())));
  }
  move(topLeft);
}

void TQuickEditFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_Edit == nullptr) return;
  m_Edit->setFocus();
  m_Edit->selectAll();
}

void TQuickEditFrm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    ValidateValue();
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace lumetra8
