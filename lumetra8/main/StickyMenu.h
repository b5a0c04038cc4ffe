#pragma once
// A drop-down menu of check items that stays open while the user ticks them: a click (or Return,
// Enter, Space) on a check item toggles it in place; anything else (a plain item, a click outside,
// Escape) behaves as in every menu. What the items choose is taken when the menu closes.
//
// GUI thread only.

#include <QMenu>

namespace lumetra8 {

class TStickyMenu : public QMenu {
  Q_OBJECT

 public:
  explicit TStickyMenu(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Toggles `item` when it is an enabled check item; false leaves the event to the menu.
  static bool ToggleInPlace(QAction* item);

  // A release toggles only after a press inside the menu: the press that opened the menu from its
  // button is released elsewhere.
  bool m_PressedInside = false;
};

}  // namespace lumetra8
