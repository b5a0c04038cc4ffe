#include "host/NorPlugInForm.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QMoveEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <filesystem>

#include "devices/DeviceFiles.h"
#include "SharedSource/WindowFit.h"
#include "SharedSource/XMLLib.h"
#include "host/PlugBase.h"
#include "host/SessionFile.h"
#include "winmsg.h"

namespace lumetra8 {

namespace {

// Semi-transparent while dragged, so the pager shows through (150 of 255).
constexpr double kDragOpacity = 150.0 / 255.0;

std::string Key(const std::string& path, const char* name) { return path + "WindowPos\\" + name; }

}  // namespace

struct TNorPlugInForm::TPlacing {
  explicit TPlacing(TNorPlugInForm& form) : Form(form) { ++Form.m_Placing; }
  ~TPlacing() { --Form.m_Placing; }
  TNorPlugInForm& Form;
};

bool InDockBand(QPoint cursor, QSize client) {
  return cursor.x() >= 0 && cursor.x() <= client.width() && cursor.y() >= 0 && cursor.y() <= kDockBandHeight;
}

QRect PlaceOnScreens(const QRect& stored, const QList<QRect>& screens, const QRect& primary) {
  for (const QRect& screen : screens) {
    if (screen.intersects(stored)) return stored;
  }
  const QSize size = stored.size().boundedTo(primary.size());
  return QRect(primary.topLeft(), size);
}

TNorPlugInForm::TNorPlugInForm(TPlugBase* host, QWidget* parent) : QWidget(parent), Host(host) {
  PrevParent = parent;
  m_MoveSettle.setSingleShot(true);
  m_MoveSettle.setInterval(kMoveSettleMs);
  connect(&m_MoveSettle, &QTimer::timeout, this, [this] {
    // The user rests with the window in hand: the drag ends when the button is let go.
    if (PointerButtonHeld()) return m_MoveSettle.start();
    EndMove();
  });
  m_FrameWatch.setInterval(kFrameWatchMs);
  connect(&m_FrameWatch, &QTimer::timeout, this, [this] { WatchFramePress(); });
}

void TNorPlugInForm::WatchFramePress() {
  if (!isWindow() || !isVisible() || !Pager) return m_FrameWatch.stop();
  const QPoint cursor = QCursor::pos();
  if (PointerButtonHeld()) {
    // Pressed where the pointer rested on the frame the window manager draws: the window manager may
    // move the frame with the pointer and tell nobody until the button is let go.
    if (m_RestingOnFrame) m_HeldOnFrame = true;
    if (m_HeldOnFrame) m_LetGo.invalidate();
    m_RestingOnFrame = false;
    return;
  }
  // The window manager may tell the margins of the frame it drew after the window is on screen, with no
  // event of the window's own to say so: a tiled window takes them at the next look.
  FitIntoFrameTile();
  // On the frame, not in the window, where a press is the window's own.
  m_RestingOnFrame = frameGeometry().contains(cursor) && !geometry().contains(cursor);
  if (m_HeldOnFrame && !m_LetGo.isValid()) m_LetGo.start();
  if (m_HeldOnFrame && m_LetGo.elapsed() > kMoveSettleMs && !m_Moving) m_HeldOnFrame = false;
}

bool TNorPlugInForm::UserIsDragging() const {
  if (m_Moving || PointerButtonHeld()) return true;
  // Some window managers tell the move only once the button is let go.
  return m_HeldOnFrame && (!m_LetGo.isValid() || m_LetGo.elapsed() <= kMoveSettleMs);
}

TNorPlugInForm::~TNorPlugInForm() = default;

QString TNorPlugInForm::GetExperimentName() const { return Host ? Host->ExperimentName() : QString(); }

QString TNorPlugInForm::GetDefaultPath() const { return Host ? Host->DefaultPath() : QString(); }

bool TNorPlugInForm::PostToHost(uint32_t message, uintptr_t wParam, intptr_t lParam) const {
  return HostWindow != 0 && winmsg_PostMessage(HostWindow, message, wParam, lParam);
}

QTabWidget* TNorPlugInForm::TabPager() const { return qobject_cast<QTabWidget*>(Pager.data()); }

// ---- Docking ------------------------------------------------------------------------------------

void TNorPlugInForm::RemoveFromPager() {
  if (QTabWidget* tabs = TabPager()) {
    const int index = tabs->indexOf(this);
    if (index >= 0) tabs->removeTab(index);
  }
}

void TNorPlugInForm::DockIntoPager() {
  if (!Pager) return;
  TPlacing placing(*this);
  m_FrameTile = QRect();
  if (QTabWidget* tabs = TabPager()) {
    if (tabs->indexOf(this) < 0) tabs->addTab(this, windowTitle());
  } else if (parentWidget() != Pager.data()) {
    setParent(Pager.data(), Qt::Widget);
    if (QLayout* layout = Pager->layout()) {
      layout->addWidget(this);
    } else {
      setGeometry(Pager->rect());
    }
  }
  show();
  Docked = true;
  if (parentWidget() != nullptr) PrevParent = parentWidget();
}

void TNorPlugInForm::FloatAt(const QRect& screenRect) {
  TPlacing placing(*this);
  m_FrameTile = QRect();
  const bool wasWindow = isWindow();
  RemoveFromPager();
  if (!wasWindow) setParent(nullptr, Qt::Window);
  setGeometry(screenRect);
  show();
  m_PlacedAt = {screenRect.topLeft(), geometry().topLeft()};
  Docked = false;
  m_HeldOnFrame = false;
  m_RestingOnFrame = false;
  if (Pager) m_FrameWatch.start();
}

void TNorPlugInForm::FloatInFrame(const QRect& frame) {
  // Decided before the window manager sees the window: one larger than its tile it places itself.
  const QMargins margins = FrameMarginsOf(*this);
  if (!FitsIn(frame.marginsRemoved(margins).size())) {
    // A window of its own first: a scroll area makes native windows of whatever holds a native child
    // (the 3D view), and a native page made a window unmapped would not be framed by the window manager.
    TPlacing placing(*this);
    RemoveFromPager();
    if (!isWindow()) setParent(nullptr, Qt::Window);
    ScrollContent();
  }
  FloatAt(frame.marginsRemoved(margins));
  // Over the main window the command was chosen in.
  raise();
  m_FrameTile = frame;
  m_TileMargins = margins;
  // The window manager frames the window only once it is on screen: its own margins are known then.
  if (QWindow* native = windowHandle()) native->installEventFilter(this);
  FitIntoFrameTile();
}

bool TNorPlugInForm::FittedToFrameTile() const {
  return m_FrameTile.isNull() || !isWindow() || FrameMarginsOf(*this) == m_TileMargins;
}

bool TNorPlugInForm::FitsIn(QSize size) const {
  QSize least = minimumSize();
  if (const QLayout* content = layout()) least = least.expandedTo(content->totalMinimumSize());
  return least.width() <= size.width() && least.height() <= size.height();
}

void TNorPlugInForm::FitIntoFrameTile() {
  if (m_FrameTile.isNull() || !isWindow() || m_Moving) return;
  const QMargins margins = FrameMarginsOf(*this);
  if (margins == m_TileMargins) return;
  m_TileMargins = margins;
  TPlacing placing(*this);
  const QRect client = m_FrameTile.marginsRemoved(margins);
  if (!FitsIn(client.size())) ScrollContent();
  setGeometry(client);
  m_PlacedAt.push_back(client.topLeft());
  m_PlacedAt.push_back(geometry().topLeft());
}

void TNorPlugInForm::ScrollContent() {
  QLayout* content = layout();
  if (m_ContentScroller != nullptr || content == nullptr) return;
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("ScrolledContent"));
  // The layout moves with every widget it holds.
  view->setLayout(content);
  auto* scroller = new QScrollArea;
  scroller->setObjectName(QStringLiteral("ContentScroller"));
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->setWidget(view);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroller);
  m_ContentScroller = scroller;
}

bool TNorPlugInForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() &&
      (event->type() == QEvent::Expose || event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    FitIntoFrameTile();
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Drag-to-dock -------------------------------------------------------------------------------

void TNorPlugInForm::BeginMove() {
  Docked = false;
  m_FrameTile = QRect();
  if (!Pager) return;
  m_Moving = true;
  setWindowOpacity(kDragOpacity);
  m_SavedColor = palette().color(QPalette::Window);
  QPalette shaded = palette();
  shaded.setColor(QPalette::Window, palette().color(QPalette::Dark));
  setPalette(shaded);
  setAutoFillBackground(true);
  // Only the empty frame travels with the cursor.
  m_SavedChildVisible.clear();
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->isWindow()) continue;
    m_SavedChildVisible.push_back(!child->isHidden());
    child->hide();
  }
}

void TNorPlugInForm::TrackMove(QPoint cursorGlobal) {
  if (!Pager || !m_Moving) return;
  const QPoint origin = Pager->mapToGlobal(QPoint(0, 0));
  if (InDockBand(cursorGlobal - origin, Pager->size())) {
    TPlacing placing(*this);
    setGeometry(QRect(origin, Pager->size()));
    m_PlacedAt = {origin, geometry().topLeft()};
    Docked = true;
  } else {
    Docked = false;
  }
}

void TNorPlugInForm::EndMove() {
  m_MoveSettle.stop();
  if (!Pager) return;
  size_t i = 0;
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->isWindow()) continue;
    if (i >= m_SavedChildVisible.size()) break;
    child->setVisible(m_SavedChildVisible[i++]);
  }
  m_SavedChildVisible.clear();
  if (m_SavedColor.isValid()) {
    QPalette restored = palette();
    restored.setColor(QPalette::Window, m_SavedColor);
    setPalette(restored);
  }
  setWindowOpacity(1.0);
  m_Moving = false;
  m_HeldOnFrame = false;
  if (Docked) {
    DockIntoPager();
    SetDocked(true);
  }
}

bool TNorPlugInForm::event(QEvent* event) {
  if (event->type() == QEvent::Move && m_Placing == 0 && isWindow() && isVisible() &&
      !m_PlacedAt.contains(static_cast<QMoveEvent*>(event)->pos())) {
    if (!Pager) {
      Docked = false;
    } else if (UserIsDragging()) {
      // Only the user's drag, the mouse button held, docks: the window manager also moves a window by
      // itself (placing one just floated beside its frame, or a move chosen from the keyboard) while the
      // pointer may rest anywhere, over the pager's tabs too.
      if (!m_Moving) BeginMove();
      TrackMove(QCursor::pos());
      m_MoveSettle.start();
    }
  }
  return QWidget::event(event);
}

void TNorPlugInForm::closeEvent(QCloseEvent* event) {
  event->accept();
  if (!CloseHandler) {
    // A form the program owns (the experiment panel, a dialog) is only hidden; its owner frees it.
    FormClose();
    return;
  }
  CloseHandler(*this);
  RemoveFromPager();
  // A closed application window is gone for good, as a page and as a window.
  deleteLater();
}

// ---- Virtual operations with a base behaviour -----------------------------------------------------

void TNorPlugInForm::ChangeCaption(const QString& caption) {
  setWindowTitle(caption);
  if (QTabWidget* tabs = TabPager()) {
    const int index = tabs->indexOf(this);
    if (index >= 0) tabs->setTabText(index, caption);
  }
  if (FormId > 0) PostToHost(WM_PLUGIN_CAPTION, static_cast<uint32_t>(FormId), 1);
}

void TNorPlugInForm::SaveSession(const TSessionLocation& location) {
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) return;
  const std::string path = WithTrailingBackslash(location.Path);
  QRect rect;
  if (!Docked) rect = geometry();
  TXMLLib& xml = *session;
  // Right and bottom lie one past the window, as the files have always held them.
  xml.WriteInteger(Key(path, "Left"), Docked ? 0 : rect.left());
  xml.WriteInteger(Key(path, "Top"), Docked ? 0 : rect.top());
  xml.WriteInteger(Key(path, "Right"), Docked ? 0 : rect.left() + rect.width());
  xml.WriteInteger(Key(path, "Bottom"), Docked ? 0 : rect.top() + rect.height());
  SaveSessionFile(xml, windowTitle().toStdString());
}

void TNorPlugInForm::LoadSession(const TSessionLocation& location) {
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) {
    Docked = true;
    DockIntoPager();
    return;
  }
  const std::string path = WithTrailingBackslash(location.Path);
  const TXMLLib& xml = *session;
  const int left = xml.ReadInteger(Key(path, "Left"), 0);
  const int top = xml.ReadInteger(Key(path, "Top"), 0);
  const int right = xml.ReadInteger(Key(path, "Right"), 0);
  const int bottom = xml.ReadInteger(Key(path, "Bottom"), 0);
  Docked = left == 0 && top == 0 && right == 0 && bottom == 0;
  if (Docked) {
    DockIntoPager();
    return;
  }
  QList<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->availableGeometry());
  const QScreen* primary = QGuiApplication::primaryScreen();
  const QRect stored(QPoint(left, top), QSize(std::max(1, right - left), std::max(1, bottom - top)));
  FloatAt(primary != nullptr ? PlaceOnScreens(stored, screens, primary->availableGeometry()) : stored);
}

void TNorPlugInForm::DeliverResultPushed(const TResultRecord& record, const void* value) {
  AssertGuiThread("TNorPlugInForm.ResultPushed");
  ResultPushed(record, value);
}

}  // namespace lumetra8
