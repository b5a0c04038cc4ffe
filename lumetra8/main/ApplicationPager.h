#pragma once
// The main window's pager: every docked application window sits on a page of its own. The pager
// never removes a page itself: closing a page asks the window's application to close the window, and
// the page goes with it. A page's caption follows its window's caption, and a right click on a tab
// renames the window through its application.
//
// GUI thread only.

#include <QTabWidget>

class QMouseEvent;

namespace lumetra8 {

class TApplicationPager : public QTabWidget {
  Q_OBJECT

 public:
  explicit TApplicationPager(QWidget* parent = nullptr);

  // The close button of page `index`: an application window is closed through the application manager;
  // then the page before it becomes active (the page that was closed is never chosen).
  void ClosePage(int index);
  // A page went: the one page left becomes active.
  void ClosedPage();
  // A window came onto page `index`: the page takes the window's caption (an empty one keeps the page's).
  void DockDrop(int index);
  // A mouse button pressed at `tabBarPos` (tab bar coordinates): the right button on a tab asks for a
  // new name of that page's window.
  void MouseDown(Qt::MouseButton button, QPoint tabBarPos);

  // The room the tabs need, not the pages: a page's minimum never makes the main window larger, so the
  // main window keeps within its screen whatever page is open. Each page lays out in the room it gets.
  QSize minimumSizeHint() const override;

 protected:
  void tabInserted(int index) override;
  void tabRemoved(int index) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void RenamePage(int index);
  // The page of `page` takes the window's caption.
  void FollowCaption(QWidget& page);
};

}  // namespace lumetra8
