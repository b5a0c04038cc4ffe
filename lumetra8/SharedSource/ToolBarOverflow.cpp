#include "SharedSource/ToolBarOverflow.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QButtonGroup>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <map>
#include <vector>

namespace lumetra8 {
namespace {

// What one opening of the menu made; freed at the next opening, or with the menu.
class TOverflowItems : public QObject {
 public:
  explicit TOverflowItems(QMenu& menu) : QObject(&menu) { setObjectName(kName); }
  ~TOverflowItems() override {
    for (const QPointer<QMenu>& submenu : m_Submenus) delete submenu.data();
  }
  static constexpr const char* kName = "OverflowItems";

  void AddHidden(QToolBar& bar, QMenu& menu);

 private:
  void AddWidget(QWidget& widget, QMenu& menu);
  void AddControls(QWidget& group, QMenu& menu);
  void AddButton(QAbstractButton& button, QMenu& menu);
  QActionGroup* RadioGroupOf(QAbstractButton& button);

  std::vector<QPointer<QMenu>> m_Submenus;
  // Radio buttons that exclude each other, by their button group (or parent, for auto-exclusive ones).
  std::map<QObject*, QActionGroup*> m_RadioGroups;
};

// The label that captions a group; empty when it has none.
QString CaptionOf(const QWidget& group) {
  if (group.objectName().isEmpty()) return {};
  const auto* caption = group.findChild<QLabel*>(group.objectName() + "Caption", Qt::FindDirectChildrenOnly);
  return caption != nullptr ? caption->text() : QString();
}

void TOverflowItems::AddHidden(QToolBar& bar, QMenu& menu) {
  for (QAction* action : bar.actions()) {
    QWidget* widget = bar.widgetForAction(action);
    // The bar hides the widgets of the actions it has no room for; a hidden action is hidden anyway.
    if (!action->isVisible() || widget == nullptr || !widget->isHidden()) continue;
    if (action->isSeparator())
      menu.addSeparator();
    else if (qobject_cast<QWidgetAction*>(action) != nullptr)
      AddWidget(*widget, menu);
    else
      menu.addAction(action);
  }
}

void TOverflowItems::AddWidget(QWidget& widget, QMenu& menu) {
  if (auto* button = qobject_cast<QAbstractButton*>(&widget)) return AddButton(*button, menu);
  if (auto* label = qobject_cast<QLabel*>(&widget)) {
    if (!label->text().isEmpty()) menu.addSection(label->text());
    return;
  }
  const QString caption = CaptionOf(widget);
  if (caption.isEmpty()) return AddControls(widget, menu);
  auto* submenu = new QMenu(caption, &menu);
  submenu->setObjectName(widget.objectName() + "Menu");
  m_Submenus.emplace_back(submenu);
  menu.addMenu(submenu);
  AddControls(widget, *submenu);
}

void TOverflowItems::AddControls(QWidget& group, QMenu& menu) {
  const QString captionName = group.objectName() + "Caption";
  for (QWidget* child : group.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->isHidden() || child->objectName() == captionName) continue;
    AddWidget(*child, menu);
  }
}

QActionGroup* TOverflowItems::RadioGroupOf(QAbstractButton& button) {
  QObject* key = button.group();
  if (key == nullptr && button.autoExclusive()) key = button.parentWidget();
  if (key == nullptr) return nullptr;
  QActionGroup*& group = m_RadioGroups[key];
  if (group == nullptr) group = new QActionGroup(this);
  return group;
}

void TOverflowItems::AddButton(QAbstractButton& button, QMenu& menu) {
  auto* item = new QAction(button.icon(), button.text(), this);
  item->setObjectName(button.objectName());
  item->setToolTip(button.toolTip());
  item->setEnabled(button.isEnabled());
  auto* tool = qobject_cast<QToolButton*>(&button);
  QMenu* dropDown = tool != nullptr ? tool->menu() : nullptr;
  if (dropDown != nullptr && tool->popupMode() == QToolButton::InstantPopup) {
    // The button does nothing but open its menu: the same menu, which fills itself as it opens.
    item->setMenu(dropDown);
    menu.addAction(item);
    return;
  }
  if (button.isCheckable()) {
    item->setCheckable(true);
    item->setChecked(button.isChecked());
    if (QActionGroup* radios = RadioGroupOf(button)) radios->addAction(item);
  }
  // Clicked as the user clicks it, so that it changes and tells its handlers as it does on the bar.
  QObject::connect(item, &QAction::triggered, &button, [target = QPointer<QAbstractButton>(&button)] {
    if (target) target->click();
  });
  menu.addAction(item);
  if (dropDown != nullptr) menu.addActions(dropDown->actions());
}

// Keeps the "»" button of a bar usable. Qt disables it when all the bar hid are widgets, since its menu
// would hold none of them; it does so at each layout, also while the window is disabled, where the
// button is not told and would stay disabled once the window is enabled again.
class TOverflowButtonKeeper : public QObject {
 public:
  TOverflowButtonKeeper(QToolBar& bar, QToolButton& more) : QObject(&more), m_More(more) {
    bar.installEventFilter(this);
    more.installEventFilter(this);
    Keep();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange) Keep();
    return false;
  }

 private:
  // Only the bar's own disabling is undone: a disabled window still disables the button with it.
  void Keep() {
    if (m_More.testAttribute(Qt::WA_ForceDisabled)) m_More.setEnabled(true);
  }

  QToolButton& m_More;
};

}  // namespace

void OfferHiddenWidgetsInOverflow(QToolBar& bar) {
  // Qt's name for the bar's "»" button; its menu is the one the bar fills and clears at each layout.
  auto* more = bar.findChild<QToolButton*>("qt_toolbar_ext_button");
  QMenu* menu = more != nullptr ? more->menu() : nullptr;
  if (menu == nullptr) return;
  menu->setObjectName(bar.objectName() + "Overflow");
  new TOverflowButtonKeeper(bar, *more);
  QObject::connect(menu, &QMenu::aboutToShow, &bar, [&bar, menu] {
    // What the bar put there (separators of the hidden widgets and its hidden actions) is put again here,
    // in the bar's order, with the widgets' commands between.
    menu->clear();
    delete menu->findChild<QObject*>(TOverflowItems::kName, Qt::FindDirectChildrenOnly);
    (new TOverflowItems(*menu))->AddHidden(bar, *menu);
  });
}

}  // namespace lumetra8
