#include "SharedSource/WindowFit.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <qguiapplication_platform.h>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <map>

namespace lumetra8 {

namespace {

// Windows of these kinds have no title bar of the desktop's, and place themselves.
bool IsPopupKind(const QWidget& window) {
  switch (window.windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
    case Qt::SubWindow:
    case Qt::ForeignWindow:
    case Qt::CoverWindow:
      return true;
    default:
      return false;
  }
}

// The frame a desktop draws around a window, for a window shown before any other has a frame to tell
// (the program's first window): a title bar above it and a thin border.
constexpr QMargins kUndrawnFrame(2, 30, 2, 2);

// The margins the frame adds around the window's own geometry. A window with a title bar whose frame is
// not drawn yet, as no other window's is, keeps room for one.
QMargins FrameMargins(const QWidget& window) {
  // The native window's account first: the widget's own frame geometry follows the window manager's frame only
  // after some later move or resize, and until then reads as no frame at all.
  if (const QWindow* native = window.isWindow() ? window.windowHandle() : nullptr; native != nullptr) {
    const QMargins margins = native->frameMargins();
    if (!margins.isNull()) return margins;
  }
  const QRect frame = FrameOnScreen(window);
  const QRect inner = window.geometry();
  if (frame == inner && !window.windowFlags().testFlag(Qt::FramelessWindowHint)) return kUndrawnFrame;
  return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
          frame.bottom() - inner.bottom()};
}

// The window's size on its screen: its title whole, within the area the frame leaves, never below its
// minimum nor above its maximum.
QSize FittedSize(const QWidget& window, QSize room, const QMargins& margins) {
  QSize size = window.size();
  if (!window.windowFlags().testFlag(Qt::FramelessWindowHint)) {
    const int titled = TitleBarWidth(window.windowTitle(), QApplication::font()) - margins.left() - margins.right();
    size.setWidth(std::max(size.width(), titled));
  }
  return size.boundedTo(room).expandedTo(window.minimumSize()).boundedTo(window.maximumSize());
}

// The offset that brings `frame` onto `area` (its top-left edge first where it is larger).
QPoint OntoArea(const QRect& frame, const QRect& area) {
  const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
  const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
  return QPoint(x, y) - frame.topLeft();
}

class TWindowFitter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && watched->isWindowType()) {
      FitOnceFramed(static_cast<QWindow*>(watched));
      return false;
    }
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow() || IsPopupKind(*window)) return false;
    FitWindowOnScreen(*window);
    // Once more when what the show set off has settled, if that changed its size: a window that fills
    // itself as it shows (a list, a page chosen) may take its final size only then.
    QTimer::singleShot(0, window, [window, shown = window->size()] {
      if (window->isVisible() && window->size() != shown) FitWindowOnScreen(*window);
    });
    // Fitted with margins told by another window or assumed: once more with its own frame, which the
    // window manager has drawn by the time the window is first on screen.
    std::erase_if(m_Unframed, [](const auto& entry) { return entry.second.isNull(); });
    if (QWindow* native = window->windowHandle()) m_Unframed[native] = window;
    return false;
  }

 private:
  void FitOnceFramed(QWindow* native) {
    const auto shown = m_Unframed.find(native);
    if (shown == m_Unframed.end() || !native->isExposed()) return;
    const QPointer<QWidget> window = shown->second;
    m_Unframed.erase(shown);
    if (window.isNull() || !window->isVisible() || window->windowHandle() != native) return;
    FitWindowOnScreen(*window);
  }

  // Windows shown and not yet on screen, by their native window.
  std::map<QWindow*, QPointer<QWidget>> m_Unframed;
};

}  // namespace

QRect FrameOnScreen(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  if (frame != window.geometry()) return frame;
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (!other->isVisible()) continue;
    const QRect outer = other->frameGeometry();
    const QRect inner = other->geometry();
    if (outer == inner) continue;
    return window.geometry().adjusted(outer.left() - inner.left(), outer.top() - inner.top(),
                                      outer.right() - inner.right(), outer.bottom() - inner.bottom());
  }
  return frame;
}

QMargins FrameMarginsOf(const QWidget& window) { return FrameMargins(window); }

#if QT_CONFIG(xcb)
namespace {

// The program's connection to its X server; null on other platforms (the offscreen one may name a
// connection it never opened).
xcb_connection_t* XConnection() {
  const auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                        ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                        : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

// Where the X window lies on the screen, its border included; null when the server does not answer.
QRect ServerRect(xcb_connection_t* connection, xcb_window_t window, xcb_window_t root) {
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
  if (geometry == nullptr) return {};
  const int border = geometry->border_width;
  const QSize size(geometry->width + 2 * border, geometry->height + 2 * border);
  std::free(geometry);
  xcb_translate_coordinates_reply_t* origin =
      xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
  if (origin == nullptr) return {};
  const QRect rect(QPoint(origin->dst_x - border, origin->dst_y - border), size);
  std::free(origin);
  return rect;
}

}  // namespace
#endif

TDrawnFrame DrawnFrameOf(const QWidget& window) {
#if QT_CONFIG(xcb)
  xcb_connection_t* connection = XConnection();
  const QWindow* native = window.isWindow() ? window.windowHandle() : nullptr;
  if (connection == nullptr || native == nullptr || native->handle() == nullptr) return {};
  const auto client = static_cast<xcb_window_t>(native->winId());
  // The frame is the client's ancestor that lies in the root window.
  xcb_window_t frame = client;
  xcb_window_t root = XCB_NONE;
  for (int depth = 0; depth < 8; ++depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, frame), nullptr);
    if (tree == nullptr) return {};
    root = tree->root;
    const xcb_window_t parent = tree->parent;
    std::free(tree);
    if (parent == root || parent == XCB_NONE) break;
    frame = parent;
  }
  if (frame == client) return {};
  TDrawnFrame drawn{ServerRect(connection, frame, root), ServerRect(connection, client, root), frame};
  if (drawn.Frame.isNull() || drawn.Client.isNull()) return {};
  return drawn;
#else
  Q_UNUSED(window);
  return {};
#endif
}

void RequestWindowRect(const QWidget& window, const QRect& rect) {
#if QT_CONFIG(xcb)
  xcb_connection_t* connection = XConnection();
  const QWindow* native = window.isWindow() ? window.windowHandle() : nullptr;
  if (connection == nullptr || native == nullptr || native->handle() == nullptr) return;
  // The position is the window's own, not its frame's, as Qt asks for it (static gravity).
  const uint32_t values[] = {static_cast<uint32_t>(rect.x()), static_cast<uint32_t>(rect.y()),
                             static_cast<uint32_t>(rect.width()), static_cast<uint32_t>(rect.height())};
  xcb_configure_window(connection, static_cast<xcb_window_t>(native->winId()),
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  xcb_flush(connection);
#else
  Q_UNUSED(window);
  Q_UNUSED(rect);
#endif
}

#if QT_CONFIG(xcb)
namespace {

// The X window of a top-level widget that has one; 0 otherwise or off X11.
xcb_window_t NativeWindowOf(const QWidget& window) {
  const QWindow* native = window.isWindow() ? window.windowHandle() : nullptr;
  return native != nullptr && native->handle() != nullptr ? static_cast<xcb_window_t>(native->winId()) : XCB_NONE;
}

}  // namespace
#endif

bool UnmappedOnServer(const QWidget& window) {
#if QT_CONFIG(xcb)
  xcb_connection_t* connection = XConnection();
  const xcb_window_t id = NativeWindowOf(window);
  if (connection == nullptr || id == XCB_NONE) return false;
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
  if (attributes == nullptr) return false;
  const bool unmapped = attributes->map_state == XCB_MAP_STATE_UNMAPPED;
  std::free(attributes);
  return unmapped;
#else
  Q_UNUSED(window);
  return false;
#endif
}

void AskFrameExtents(const QWidget& window) {
#if QT_CONFIG(xcb)
  xcb_connection_t* connection = XConnection();
  const xcb_window_t id = NativeWindowOf(window);
  if (connection == nullptr || id == XCB_NONE) return;
  static const char kName[] = "_NET_REQUEST_FRAME_EXTENTS";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
  if (atom == nullptr) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
  message.type = atom->atom;
  std::free(atom);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
#else
  Q_UNUSED(window);
#endif
}

void MapOnServer(const QWidget& window) {
#if QT_CONFIG(xcb)
  xcb_connection_t* connection = XConnection();
  const xcb_window_t id = NativeWindowOf(window);
  if (connection == nullptr || id == XCB_NONE) return;
  xcb_map_window(connection, id);
  xcb_flush(connection);
#else
  Q_UNUSED(window);
#endif
}

void ReportPointerEntering(uintptr_t frameId) {
#if QT_CONFIG(xcb)
  xcb_connection_t* connection = XConnection();
  if (connection == nullptr || frameId == 0) return;
  // The mask is the program's own on that window: the window manager's selections stay as they are.
  const uint32_t mask = XCB_EVENT_MASK_ENTER_WINDOW;
  xcb_change_window_attributes(connection, static_cast<xcb_window_t>(frameId), XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection);
#else
  Q_UNUSED(frameId);
#endif
}

bool PointerButtonHeld() {
#if QT_CONFIG(xcb)
  if (xcb_connection_t* connection = XConnection()) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen == nullptr) return false;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
    if (reply == nullptr) return false;
    const bool held = (reply->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3)) != 0;
    std::free(reply);
    return held;
  }
#endif
  return QGuiApplication::mouseButtons() != Qt::NoButton;
}

int TitleBarWidth(const QString& title, const QFont& font) {
  QFont bold(font);
  bold.setBold(true);
  return QFontMetrics(bold).horizontalAdvance(title) + kTitleBarButtonsWidth;
}

void FitWindowOnScreen(QWidget& window) {
  if (!window.isWindow() || IsPopupKind(window)) return;
  if (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
  const QScreen* screen = window.screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QMargins margins = FrameMargins(window);
  const QSize size = FittedSize(window, area.size().shrunkBy(margins), margins);
  QRect placed = window.geometry();
  if (size != placed.size()) {
    // Qt centred the window over its owner or the screen unless the program placed it.
    const QPoint centre = placed.center();
    placed.setSize(size);
    if (!window.testAttribute(Qt::WA_Moved)) placed.moveCenter(centre);
  }
  placed.translate(OntoArea(placed.marginsAdded(margins), area));
  if (placed.size() != window.size()) window.resize(placed.size());
  const QPoint step = placed.topLeft() - window.geometry().topLeft();
  if (step.isNull()) return;
  // Moved by the fit, not by the program: a dialog shown again is centred again by Qt, as before.
  const bool placedByProgram = window.testAttribute(Qt::WA_Moved);
  window.move(window.pos() + step);
  window.setAttribute(Qt::WA_Moved, placedByProgram);
}

void KeepWindowsOnScreen() {
  static QPointer<TWindowFitter> fitter;  // GUI thread only; goes with the application
  if (!fitter.isNull()) return;
  fitter = new TWindowFitter(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(fitter);
}

}  // namespace lumetra8
