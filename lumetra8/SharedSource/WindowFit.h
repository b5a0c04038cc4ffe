#pragma once
// Windows that fit the screen they open on. Every top-level window of the program comes up with its
// frame on its screen's available area, and wide enough for the desktop's title bar to show its title
// whole: a dialog laid out by its controls alone may be narrower than its title (a short input box with
// a long caption), and the title bar then cuts the caption the user reads to know what is asked.
// GUI thread only.

#include <QMargins>
#include <QRect>

#include <cstdint>

class QFont;
class QString;
class QWidget;

namespace lumetra8 {

// Room the desktop's title bar takes beside the title: the window's icon at its left, the minimise,
// maximise and close buttons at its right, and the gaps between them.
inline constexpr int kTitleBarButtonsWidth = 140;

// The window's frame on screen. A window just shown has no frame from the window manager yet: it gets
// the margins of another window's frame, which it will have much the same.
QRect FrameOnScreen(const QWidget& window);

// The margins the window's frame adds around its own geometry: its own frame once the window manager has
// drawn it, else another window's, else room for a title bar and a thin border.
QMargins FrameMarginsOf(const QWidget& window);

// Whether a mouse button is held down now, wherever the pointer is: on X11 the X server's pointer state,
// which also sees a press on a frame the window manager draws (the program gets no event for that), else
// the buttons Qt has seen pressed.
bool PointerButtonHeld();

// The frame the window manager drew round a top-level window and the window inside it, as the X server
// holds them now (its own account, not Qt's, which follows the window manager's replies only as they come).
// All null when the window is not framed (not mapped yet, no window manager) or the platform is not X11.
struct TDrawnFrame {
  QRect Frame;
  QRect Client;
  uintptr_t FrameId = 0;  // the window manager's frame window
};
TDrawnFrame DrawnFrameOf(const QWidget& window);

// Asks the window manager, through the X server, to give the top-level window that rectangle (the
// window's own, without its frame), whatever Qt takes the window to have already: Qt asks only for a
// change of its own account, which may be ahead of the X server's. Nothing off X11.
void RequestWindowRect(const QWidget& window, const QRect& rect);

// Whether the X server holds the top-level window unmapped (false off X11).
bool UnmappedOnServer(const QWidget& window);

// Asks the window manager for the margins of the frame it would draw round the window
// (_NET_REQUEST_FRAME_EXTENTS): it answers by setting _NET_FRAME_EXTENTS on the window once it has dealt
// with every request the program made before. Nothing off X11.
void AskFrameExtents(const QWidget& window);

// Maps the top-level window on the X server again (a request the window manager gets anew), whatever Qt
// takes the window's state to be. Nothing off X11.
void MapOnServer(const QWidget& window);

// Asks the X server to tell the program when the pointer enters the window `frameId` (a frame the window
// manager drew): a native event the program's native event filters see. Nothing off X11.
void ReportPointerEntering(uintptr_t frameId);

// The frame width at which the title bar shows `title` whole. The title bar's font is the desktop's
// own; the program's font in bold is as wide as the ones desktops use, or wider.
int TitleBarWidth(const QString& title, const QFont& font);

// Widens `window` (a top-level window at the size it will show) to its title, as far as its screen lets
// it, makes it no larger than the screen's available area, and moves its frame onto that area. A window
// placed by the program keeps its left edge as it widens; one Qt centred keeps its centre. A window
// cannot become smaller than its minimum size: one that needs more than the screen is at fault itself.
// Popups (menus, lists, tips), frameless windows' titles and maximised or full-screen windows are left
// as they are.
void FitWindowOnScreen(QWidget& window);

// From now on every top-level window is fitted as it is shown (FitWindowOnScreen), once more when the
// events its showing set off have run, if they changed its size, and once more when it is first on
// screen: the window manager has drawn its frame by then, and the frame the window was fitted with at
// its show (assumed, or another window's) may not be the one drawn. Call once the application object
// exists; calls after the first do nothing.
void KeepWindowsOnScreen();

}  // namespace lumetra8
