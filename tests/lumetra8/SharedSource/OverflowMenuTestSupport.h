#pragma once
// A tool bar's "»" menu as a user meets it: opened with a click, its items read or clicked while it is
// up (it runs its own event loop, so the work is done from inside that loop). GUI thread only.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "lumetra8/SharedSource/GuiTestSupport.h"

namespace lumetra8::test {

// The "»" button of a tool bar.
inline QToolButton* OverflowButton(const QToolBar& bar) { return bar.findChild<QToolButton*>("qt_toolbar_ext_button"); }

// Clicks "»" as a user does and, while the menu it opens is up, runs `inside` on that menu; whatever is
// still open after is closed.
inline void WithOverflowOpen(QToolButton& more, const std::function<void(QMenu& menu)>& inside) {
  bool ran = false;
  QTimer::singleShot(0, [&] {
    QMenu* menu = nullptr;
    const bool open =
        WaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 5000);
    if (open)
      inside(*menu);
    else
      ADD_FAILURE() << "no menu came up at \u00bb";
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    ran = true;
  });
  QTest::mouseClick(&more, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return ran; }, 10000));
}

// The named items of a menu and of its submenus.
inline void MenuItems(const QMenu& menu, std::map<QString, const QAction*>& items) {
  for (const QAction* item : menu.actions()) {
    if (!item->objectName().isEmpty()) items[item->objectName()] = item;
    if (const QMenu* submenu = item->menu()) MenuItems(*submenu, items);
  }
}

// Clicks the item named `name` in the open menu, opening the submenu that holds it first.
inline void ClickMenuItem(QMenu& menu, const QString& name) {
  for (QAction* item : menu.actions()) {
    std::map<QString, const QAction*> inside;
    if (QMenu* submenu = item->menu()) MenuItems(*submenu, inside);
    if (item->objectName() != name && inside.count(name) == 0) continue;
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(item).center());
    if (item->objectName() == name) return;
    ASSERT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == item->menu(); }, 5000))
        << item->text().toStdString() << " did not open";
    return ClickMenuItem(*item->menu(), name);
  }
  ADD_FAILURE() << name.toStdString() << " is not in the menu";
}

}  // namespace lumetra8::test
