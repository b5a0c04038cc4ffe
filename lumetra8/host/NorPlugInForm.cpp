#include "host/NorPlugInForm.h"

#include <QAbstractNativeEventFilter>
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
#include <qguiapplication_platform.h>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <cstdlib>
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

// What the X server tells of the floating windows' frames, which are the window manager's windows and so
// reach no widget: the pointer entering a frame, and new margins of a frame (_NET_FRAME_EXTENTS).
class TFrameEvents final : public QAbstractNativeEventFilter {
 public:
  static void Watch(TNorPlugInForm& form) {
    static TFrameEvents* events = nullptr;  // GUI thread only; lives as long as the program
    if (events == nullptr) {
      events = new TFrameEvents;
      QCoreApplication::instance()->installNativeEventFilter(events);
    }
    events->m_Forms.removeIf([](const QPointer<TNorPlugInForm>& form) { return form.isNull(); });
    if (!events->m_Forms.contains(&form)) events->m_Forms.push_back(&form);
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override {
#if QT_CONFIG(xcb)
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_ENTER_NOTIFY) {
      const xcb_window_t frame = reinterpret_cast<const xcb_enter_notify_event_t*>(event)->event;
      for (const QPointer<TNorPlugInForm>& form : m_Forms)
        if (!form.isNull() && form->m_XFrame == frame) form->PointerEnteredFrame();
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (property->atom != FrameExtentsAtom()) return false;
      for (const QPointer<TNorPlugInForm>& form : m_Forms) {
        const QWindow* native = form.isNull() ? nullptr : form->windowHandle();
        if (native != nullptr && native->handle() != nullptr && native->winId() == property->window) {
          form->m_FrameTold = true;
          form->SettleInTileLater();
        }
      }
    }
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return false;
  }

 private:
#if QT_CONFIG(xcb)
  static xcb_atom_t FrameExtentsAtom() {
    static xcb_atom_t atom = XCB_NONE;
    if (atom != XCB_NONE) return atom;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) return XCB_NONE;
    static const char kName[] = "_NET_FRAME_EXTENTS";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
    if (reply != nullptr) atom = reply->atom;
    std::free(reply);
    return atom;
  }
#endif

  QList<QPointer<TNorPlugInForm>> m_Forms;
};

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
  connect(&m_FrameWatch, &QTimer::timeout, this, [this] { WatchFrame(); });
}

void TNorPlugInForm::WatchFrame() {
  if (!isWindow() || !isVisible()) return m_FrameWatch.stop();
  if (!m_Tile.isNull() && !m_TileReached) SettleInTile();
  if (Pager) WatchFramePress();
  const QPoint cursor = QCursor::pos();
  const bool onFrame = frameGeometry().contains(cursor) && !geometry().contains(cursor);
  const bool tileWaits = !m_Tile.isNull() && !m_TileReached && m_TileRequests < kTileRequests;
  // Nothing to look for until the pointer comes onto the frame again (the X server tells) or a tile is given.
  if (!tileWaits && !onFrame && !m_HeldOnFrame && !m_Moving) m_FrameWatch.stop();
}

void TNorPlugInForm::PointerEnteredFrame() {
  if (!isWindow() || !isVisible() || !Pager || m_FrameWatch.isActive()) return;
  // The first look at once: the user may press on the frame as soon as the pointer is there, and a
  // button already held when the program hears of the pointer entering was pressed there.
  const QPoint cursor = QCursor::pos();
  m_RestingOnFrame = frameGeometry().contains(cursor) && !geometry().contains(cursor);
  if (m_RestingOnFrame && PointerButtonHeld()) {
    m_HeldOnFrame = true;
    m_LetGo.invalidate();
    m_RestingOnFrame = false;
  }
  m_FrameWatch.start();
}

void TNorPlugInForm::NoteFrame() {
  const TDrawnFrame drawn = DrawnFrameOf(*this);
  if (drawn.FrameId == 0 || drawn.FrameId == m_XFrame) return;
  m_XFrame = drawn.FrameId;
  ReportPointerEntering(m_XFrame);
}

void TNorPlugInForm::WatchFramePress() {
  const QPoint cursor = QCursor::pos();
  if (PointerButtonHeld()) {
    // Pressed where the pointer rested on the frame the window manager draws: the window manager may
    // move the frame with the pointer and tell nobody until the button is let go.
    if (m_RestingOnFrame) m_HeldOnFrame = true;
    if (m_HeldOnFrame) m_LetGo.invalidate();
    m_RestingOnFrame = false;
    return;
  }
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
  m_Tile = QRect();
  m_FrameWatch.stop();
  // Floated again, the window gets a frame of its own.
  m_XFrame = 0;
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
  // A page shows only while it is the pager's current one: shown behind the tabs' back, a page other than
  // the current lies over the current page until the user changes tabs.
  if (TabPager() == nullptr || TabPager()->currentWidget() == this) show();
  Docked = true;
  if (parentWidget() != nullptr) PrevParent = parentWidget();
}

void TNorPlugInForm::BecomeWindow() {
  RemoveFromPager();
  // A window of the main window's, as a desktop program's tool windows are: the window manager keeps it
  // above the main window when that is clicked, and it goes with it. A form with no pager has no owner.
  QWidget* owner = Pager ? Pager->window() : nullptr;
  if (owner == this) owner = nullptr;
  const Qt::WindowType kind = owner != nullptr ? Qt::Tool : Qt::Window;
  if (!isWindow() || parentWidget() != owner || windowType() != kind) setParent(owner, kind);
}

void TNorPlugInForm::FloatAt(const QRect& screenRect) {
  TPlacing placing(*this);
  m_Tile = QRect();
  BecomeWindow();
  setGeometry(screenRect);
  show();
  m_PlacedAt = {screenRect.topLeft(), geometry().topLeft()};
  Docked = false;
  m_HeldOnFrame = false;
  m_RestingOnFrame = false;
  TFrameEvents::Watch(*this);
  // The window manager frames the window once it is on screen: then the X server is asked to report the
  // pointer entering that frame.
  if (QWindow* native = windowHandle()) native->installEventFilter(this);
  // Whether the pointer rests on the frame is seen at the first look.
  if (Pager) m_FrameWatch.start();
}

void TNorPlugInForm::FloatInFrame(const QRect& frame) { FloatInTile(frame, true); }

void TNorPlugInForm::FloatInClient(const QRect& client) { FloatInTile(client, false); }

void TNorPlugInForm::FloatInTile(const QRect& tile, bool frame) {
  // Decided before the window manager sees the window: one larger than its tile it places itself.
  const QMargins margins = frame ? FrameMarginsOf(*this) : QMargins();
  if (!FitsIn(tile.marginsRemoved(margins).size())) {
    // A window of its own first: a scroll area makes native windows of whatever holds a native child
    // (the 3D view), and a native page made a window unmapped would not be framed by the window manager.
    TPlacing placing(*this);
    BecomeWindow();
    ScrollContent();
  }
  FloatAt(tile.marginsRemoved(margins));
  // Over the main window the command was chosen in.
  raise();
  m_Tile = tile;
  m_TileIsFrame = frame;
  m_TileReached = false;
  m_TileRequests = 0;
  m_FrameAsked = false;
  m_FrameWatch.start();
  SettleInTile();
}

bool TNorPlugInForm::LiesInTile() const { return m_Tile.isNull() || !isWindow() || m_TileReached; }

bool TNorPlugInForm::FitsIn(QSize size) const {
  QSize least = minimumSize();
  if (const QLayout* content = layout()) {
    least = least.expandedTo(content->totalMinimumSize());
    // Word-wrapped texts grow taller as the window narrows.
    if (content->hasHeightForWidth())
      least.setHeight(std::max(least.height(), content->totalMinimumHeightForWidth(size.width())));
  }
  return least.width() <= size.width() && least.height() <= size.height();
}

void TNorPlugInForm::SettleInTile() {
  m_SettlePending = false;
  if (m_Tile.isNull() || !isWindow() || !isVisible() || m_Moving || m_Placing > 0) return;
  // The user has the window in hand (a drag or a resize of its frame): it is the user's to place now.
  if (m_HeldOnFrame) {
    m_Tile = QRect();
    return;
  }
  const QWindow* native = windowHandle();
  if (native == nullptr) return;
  const TDrawnFrame drawn = DrawnFrameOf(*this);
  QMargins margins;
  if (!drawn.Frame.isNull()) {
    // The margins of the frame drawn, as the X server holds it: Qt learns of them only later.
    margins = QMargins(drawn.Client.left() - drawn.Frame.left(), drawn.Client.top() - drawn.Frame.top(),
                       drawn.Frame.right() - drawn.Client.right(), drawn.Frame.bottom() - drawn.Client.bottom());
    if (drawn.FrameId != m_XFrame) {
      m_XFrame = drawn.FrameId;
      ReportPointerEntering(m_XFrame);
    }

  } else if (QGuiApplication::platformName() == QLatin1String("xcb") && !native->isExposed()) {
    // Not framed yet: the window manager frames the window before it is first on screen. The X server may
    // hold it unmapped after the window manager has dealt with its map (a window just made of a page):
    // asked for frame margins, the window manager answers after every request made before, and a window
    // still unmapped then is mapped again.
    if (!UnmappedOnServer(*this)) return;
    if (!m_FrameAsked) {
      m_FrameAsked = true;
      m_FrameTold = false;
      AskFrameExtents(*this);
    } else if (m_FrameTold && m_TileRequests < kTileRequests) {
      ++m_TileRequests;
      m_FrameAsked = false;
      MapOnServer(*this);
    }
    return;
  } else {
    // No window manager's frame (none runs, or no X server): Qt's account is the one there is. Where the
    // window manager framed the main window it frames this one too, and Qt's account is no proof.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && Pager &&
        !DrawnFrameOf(*Pager->window()).Frame.isNull())
      return;
    margins = m_TileIsFrame ? FrameMarginsOf(*this) : QMargins();
  }
  const QRect client = m_TileIsFrame ? m_Tile.marginsRemoved(margins) : m_Tile;
  const QRect lies = drawn.Frame.isNull() ? geometry() : drawn.Client;
  if (lies == client && geometry() == client && FitsIn(client.size())) {
    m_TileReached = true;
    return;
  }
  m_TileReached = false;
  if (m_TileRequests >= kTileRequests) return;
  ++m_TileRequests;
  TPlacing placing(*this);
  if (!FitsIn(client.size())) ScrollContent();
  setGeometry(client);
  // A size the window refuses (a least size its content sets in no way this window could tell) is
  // given up for a scrolled content.
  if (size() != client.size() && ScrollContent()) setGeometry(client);
  // Qt asks the X server only for what differs from its own account, which may already be the tile
  // while the X server holds another rectangle (a page's native window made a window keeps its size).
  if (!drawn.Frame.isNull() && geometry() == client && drawn.Client != client) RequestWindowRect(*this, client);
  m_PlacedAt.push_back(client.topLeft());
  m_PlacedAt.push_back(geometry().topLeft());
  if (!m_FrameWatch.isActive()) m_FrameWatch.start();
}

void TNorPlugInForm::SettleInTileLater() {
  if (m_Tile.isNull() || m_SettlePending) return;
  m_SettlePending = true;
  QMetaObject::invokeMethod(
      this, [this] { SettleInTile(); }, Qt::QueuedConnection);
}

bool TNorPlugInForm::ScrollContent() {
  QLayout* content = layout();
  if (m_ContentScroller != nullptr || content == nullptr) return false;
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
  return true;
}

bool TNorPlugInForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() &&
      (event->type() == QEvent::Expose || event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    // The window manager told where the window lies: the tile is checked once the event has run.
    if (event->type() == QEvent::Expose && m_XFrame == 0) NoteFrame();
    SettleInTileLater();
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Drag-to-dock -------------------------------------------------------------------------------

void TNorPlugInForm::BeginMove() {
  Docked = false;
  m_Tile = QRect();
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
  // The pointer left the window, it may be on its frame now.
  if (event->type() == QEvent::Leave && isWindow()) PointerEnteredFrame();
  // The content laid out anew may need more room than the tile gives.
  if (event->type() == QEvent::LayoutRequest && isWindow()) SettleInTileLater();
  // Moved or resized by anyone but the user's drag: the tile is checked again.
  if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && isWindow() && !m_Moving)
    SettleInTileLater();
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
  // Back where it was, as a tile: a window whose content needs more room than it had then (a window that
  // was tiled scrolled its content) scrolls again rather than growing over the windows beside it.
  FloatInClient(primary != nullptr ? PlaceOnScreens(stored, screens, primary->availableGeometry()) : stored);
}

void TNorPlugInForm::DeliverResultPushed(const TResultRecord& record, const void* value) {
  AssertGuiThread("TNorPlugInForm.ResultPushed");
  ResultPushed(record, value);
}

}  // namespace lumetra8
