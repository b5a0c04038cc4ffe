#include "main/ApplicationPager.h"

#include <QEvent>
#include <QInputDialog>
#include <QMouseEvent>
#include <QPointer>
#include <QTabBar>

#include <algorithm>
#include <vector>

#include "host/NorPlugInForm.h"
#include "host/PlugInManager.h"
#include "main/PagerRules.h"

namespace lumetra8 {

namespace {

// The least room the pager keeps for a page, each way.
constexpr int kEmptyPageSide = 100;

// An application window: a form its application started (the host gave it a form id).
TNorPlugInForm* ApplicationWindow(QWidget* page) {
  auto* form = qobject_cast<TNorPlugInForm*>(page);
  return form != nullptr && form->FormId > 0 ? form : nullptr;
}

}  // namespace

TApplicationPager::TApplicationPager(QWidget* parent) : QTabWidget(parent) {
  setObjectName(QStringLiteral("AppPager"));
  setTabsClosable(true);
  setMovable(true);
  connect(this, &QTabWidget::tabCloseRequested, this, [this](int index) { ClosePage(index); });
  tabBar()->installEventFilter(this);
}

QSize TApplicationPager::minimumSizeHint() const {
  // The tab bar, and a small page below it: what a page needs beyond that is the page's to lay out in.
  const QSize tabs = tabBar()->isHidden() ? QSize() : tabBar()->minimumSizeHint();
  return QSize(std::max(tabs.width(), kEmptyPageSide), tabs.height() + kEmptyPageSide);
}

void TApplicationPager::ClosePage(int index) {
  QWidget* page = widget(index);
  if (page == nullptr) return;
  TNorPlugInForm* form = ApplicationWindow(page);
  TPlugInManager* manager = TPlugInManager::Instance();
  const bool closing = form != nullptr && manager != nullptr;
  // Chosen before the window goes: its page leaves the pager while it closes, and the indexes move.
  std::vector<TPageState> pages;
  for (int i = 0; i < count(); ++i) pages.push_back({isTabVisible(i), isTabEnabled(i)});
  const int previous = PreviousPage(pages, index, closing ? index : -1);
  const QPointer<QWidget> target = previous >= 0 ? widget(previous) : nullptr;
  if (closing) {
    const QString application = form->AppName;
    manager->CloseForm(application, form->FormId);
  }
  if (target != nullptr && indexOf(target) >= 0) setCurrentWidget(target);
}

void TApplicationPager::ClosedPage() {
  const int page = PageToActivateAfterClose(count());
  if (page >= 0) setCurrentIndex(page);
}

void TApplicationPager::DockDrop(int index) {
  if (QWidget* page = widget(index)) FollowCaption(*page);
}

void TApplicationPager::FollowCaption(QWidget& page) {
  const int index = indexOf(&page);
  // A window without a caption leaves the page's own, as the host never sets an empty caption.
  if (index >= 0 && !page.windowTitle().isEmpty()) setTabText(index, page.windowTitle());
}

void TApplicationPager::MouseDown(Qt::MouseButton button, QPoint tabBarPos) {
  if (button != Qt::RightButton || count() == 0) return;
  const int page = PageToRename(tabBar()->tabAt(tabBarPos), count());
  if (page >= 0) RenamePage(page);
}

void TApplicationPager::RenamePage(int index) {
  const QPointer<TNorPlugInForm> form = ApplicationWindow(widget(index));
  if (form == nullptr) return;
  // On the heap: the pager may go while the box is open, and the box with it.
  const QPointer<QInputDialog> dialog = new QInputDialog(this);
  dialog->setObjectName(QStringLiteral("ChangePageNameDlg"));
  dialog->setWindowTitle(tr("Change Page Name"));
  dialog->setLabelText(tr(" Enter Name"));
  dialog->setInputMode(QInputDialog::TextInput);
  dialog->setTextValue(tabText(index));
  const bool accepted = dialog->exec() == QDialog::Accepted;
  if (dialog == nullptr) return;
  const QString caption = dialog->textValue();
  delete dialog;
  // Cancelling keeps the caption: nothing is handed on.
  if (!accepted || form == nullptr) return;
  // The caption is the application's: it sets it on its window, and the page follows the window.
  if (TPlugInManager* manager = TPlugInManager::Instance()) manager->SetCaption(form->AppName, form->FormId, caption);
}

void TApplicationPager::tabInserted(int index) {
  QTabWidget::tabInserted(index);
  if (QWidget* page = widget(index)) page->installEventFilter(this);
  DockDrop(index);
}

void TApplicationPager::tabRemoved(int index) {
  QTabWidget::tabRemoved(index);
  ClosedPage();
}

bool TApplicationPager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tabBar() && event->type() == QEvent::MouseButtonPress) {
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::RightButton) {
      MouseDown(press->button(), press->position().toPoint());
      return true;
    }
  } else if (event->type() == QEvent::WindowTitleChange && watched->isWidgetType()) {
    FollowCaption(*static_cast<QWidget*>(watched));
  }
  return QTabWidget::eventFilter(watched, event);
}

void TApplicationPager::mousePressEvent(QMouseEvent* event) {
  // Beside the tabs: the pager's own area, where no tab lies under the mouse.
  MouseDown(event->button(), tabBar()->mapFrom(this, event->position().toPoint()));
  QTabWidget::mousePressEvent(event);
}

}  // namespace lumetra8
