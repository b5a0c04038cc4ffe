#pragma once
// The base of every application window (and of the experiment panel and the open and convert
// dialogs): the link to its application's host object, the virtual operations through which the host
// drives the window, docking into the main window's pager and floating out of it, drag-to-dock, and
// the window rectangle in session files.
//
// Docked means: a page of the pager (a QTabWidget), or a child of the container the window was
// started in when that is no pager. Floating means: a top-level window of its own, a tool window of the
// pager's window (the main window), which the window manager keeps above it.
//
// Drag-to-dock: a floating window the user drags, the mouse button held, so that the cursor lies in the
// band from the pager's client top down to kDockBandHeight pixels below it snaps onto the pager and is
// docked when the drag ends. Qt reports window-manager moves only as QEvent::Move, with no start and no
// end, and some window managers report a drag only once it is over. A Move is the user's drag while a
// mouse button is held, or shortly after one held on the window's frame was let go (the X server tells:
// the press on the frame the window manager draws reaches no window of ours, so a floating window asks
// every kFrameWatchMs while the pointer is on its frame, which the X server reports it entering); a move
// the window manager makes by itself is none. The drag ends once the button
// is let go and no Move came for kMoveSettleMs. Placing floating windows needs an X11 session (xcb);
// under Wayland the compositor places top-level windows itself.
//
// GUI thread only.

#include <QElapsedTimer>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/ResultInfo.h"
#include "host/SessionLocation.h"
#include "lumetra_plugin.h"

class QTabWidget;

namespace lumetra8 {

class TPlugBase;
class TSeriesList;
class TFrameEvents;

inline constexpr int kDockBandHeight = 25;
inline constexpr int kMoveSettleMs = 250;
// How often a floating window looks at its frame: while the pointer is on it (whether the user holds a
// mouse button there) and while the window waits to lie in its tile.
inline constexpr int kFrameWatchMs = 40;
// How many times a window asks the window manager for its tile before it leaves it where it lies.
inline constexpr int kTileRequests = 40;

// Whether a cursor at `cursor`, relative to the pager's client origin, lies in the docking band:
// inside the client's width, from its top down to kDockBandHeight pixels below it.
bool InDockBand(QPoint cursor, QSize client);

// Where a floating window with the stored rectangle goes: the rectangle itself when it meets one of
// the screens, else a rectangle of the same size (no larger than the primary screen) at the primary
// screen's top left, so that a window saved on a screen that is gone can still be reached.
QRect PlaceOnScreens(const QRect& stored, const QList<QRect>& screens, const QRect& primary);

// Side used when the main window itself docks the form.
enum class TDockSide : uint8_t { FillClient, Top };

class TNorPlugInForm : public QWidget {
  Q_OBJECT

 public:
  // `host` may be null (experiment panel, open and convert dialogs).
  explicit TNorPlugInForm(TPlugBase* host, QWidget* parent = nullptr);
  ~TNorPlugInForm() override;

  // --- Fields the host object and the main window set ---------------------------------------------
  bool Docked = true;
  QPointer<QWidget> PrevParent;
  TSeriesList* SeriesList = nullptr;  // not owned; set by windows that show graph series
  int32_t FormId = 0;                 // 0: not started by a host object
  int32_t InstanceNumber = 0;
  QString AppName;
  uintptr_t HostWindow = 0;  // the application's message window in the application manager
  TPlugBase* Host = nullptr;
  QPointer<QWidget> Pager;  // the pager (a QTabWidget) or the container the window docks into
  TDockSide DockSide = TDockSide::FillClient;
  bool DockedAtStart = false;
  // What the window publishes for the history windows: a name and its latest value.
  QString PublishedValueName;
  double PublishedValue = 0;

  bool Moving() const { return m_Moving; }

  // --- Services for descendants -------------------------------------------------------------------
  // The experiment name and default folder last given to the host object; empty without one.
  QString GetExperimentName() const;
  QString GetDefaultPath() const;
  // Posts to HostWindow; false when it does not exist.
  bool PostToHost(uint32_t message, uintptr_t wParam, intptr_t lParam) const;

  // --- Docking --------------------------------------------------------------------------------------
  // Docks into the pager (a page at the end, or the container's child); nothing without a pager.
  void DockIntoPager();
  // Makes the window a top-level window at that screen rectangle.
  void FloatAt(const QRect& screenRect);
  // Makes the window a top-level window whose frame, title bar included, covers that screen rectangle
  // (a tile): it is checked against the frame the window manager drew, as the X server holds it, and
  // placed again until it lies there. A window whose content needs more room than the tile gives shows
  // it in a scroll area from then on, so that it keeps to its tile and every command stays in reach.
  void FloatInFrame(const QRect& frame);
  // The same for a window whose own rectangle, without its frame, is to be `client` (a window put back
  // where a session file has it).
  void FloatInClient(const QRect& client);
  bool IsFloating() const { return isWindow(); }
  // Whether a tiled window lies in its tile as the X server holds it; true for a window not in a tile.
  bool LiesInTile() const;
  // Whether the window is looking at its frame now (a tile waiting, the pointer on the frame).
  bool WatchingFrame() const { return m_FrameWatch.isActive(); }
  // The pager as a QTabWidget, or null when the window docks into a plain container.
  QTabWidget* TabPager() const;

  // --- The three steps of a drag (the window-manager move feeds them; tests call them directly) ---
  void BeginMove();
  void TrackMove(QPoint cursorGlobal);
  void EndMove();

  // Installed by the host object: runs instead of FormClose when the window closes (it calls
  // FormClose itself), and the closed window is then freed. A form without it is only hidden.
  std::function<void(TNorPlugInForm&)> CloseHandler;

  // --- Virtual operations (the host object calls them) --------------------------------------------
  // Sets the caption (and the page's tab text); with FormId > 0 tells the host so the tab follows.
  virtual void ChangeCaption(const QString& caption);
  virtual int32_t SaveOptions() { return 0; }
  // Status 1 one device of a round, 2 the round's last device, 3 a single device.
  virtual void MeasurementArrived(int32_t /*deviceId*/, int32_t /*status*/) {}
  virtual void ResultPushed(const TResultRecord& /*record*/, const void* /*value*/) {}
  virtual void ResetChart(int32_t /*how*/) {}
  virtual void DeviceAppearanceChanged() {}
  virtual void UpdateDeviceList() {}
  virtual void MeasStatusChanged(int32_t /*status*/) {}
  virtual void DeviceChanged(int32_t /*deviceId*/) {}
  virtual void FormClose() {}
  virtual void SetDocked(bool /*docked*/) {}
  // Writes "WindowPos" below the path (all zeros while docked); descendants add their keys after it.
  virtual void SaveSession(const TSessionLocation& location);
  // Reads "WindowPos": all zeros (or no file) docks, anything else floats at that rectangle.
  virtual void LoadSession(const TSessionLocation& location);
  virtual void ProcessSessionData() {}
  virtual void SetDefaultPath(const QString& /*folder*/) {}
  // The host object holds a new copy of the program's options.
  virtual void OptionsChanged() {}
  virtual void ResultListChanged() {}

  // A description of one of this window's results: its form instance is the instance number.
  TResultInfo MakeResultInfo(int32_t type, int32_t key, std::string label = {}, std::string unit = {}) const {
    return TResultInfo{
        .type = type, .formInstance = InstanceNumber, .key = key, .label = std::move(label), .unit = std::move(unit)};
  }

  // The host's way to ResultPushed: asserts the GUI thread, as every window hook runs there.
  void DeliverResultPushed(const TResultRecord& record, const void* value);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Moves and reparenting done by the form itself are no drags.
  struct TPlacing;
  friend class TFrameEvents;

  void RemoveFromPager();
  // Makes the form a top-level window owned by the pager's window (none without a pager).
  void BecomeWindow();
  // Floats the window in m_Tile (a frame or the window's own rectangle).
  void FloatInTile(const QRect& tile, bool frame);
  // Compares the window with its tile as the X server holds it and asks for the tile again when it does
  // not lie there; the frame watch runs until it does.
  void SettleInTile();
  // The same once the events under way have run (a layout that grew, a move the window manager told).
  void SettleInTileLater();
  // One look at the frame: the tile, and a mouse button held on the frame; stops when nothing waits.
  void WatchFrame();
  // Notes a mouse button held on the window's frame, and when it was let go.
  void WatchFramePress();
  // The pointer came onto the frame the window manager drew (the X server told).
  void PointerEnteredFrame();
  // Asks the X server to report the pointer entering the frame drawn round the window.
  void NoteFrame();
  // Whether a move of the window now is the user's drag.
  bool UserIsDragging() const;
  // Whether the window's content lays out in that size.
  bool FitsIn(QSize size) const;
  // Moves the window's layout, with everything it holds, into a scroll area filling the window; false
  // when it is there already or the window has no layout.
  bool ScrollContent();

  bool m_Moving = false;
  int m_Placing = 0;
  // Where the form last put itself (asked for, and as the window system took it): the window
  // system reports that move later, and it is no drag.
  QList<QPoint> m_PlacedAt;
  // The tile the window is to lie in (null: none): its frame's, or its own rectangle's; whether it lies
  // there as the X server last told, and how often it was placed there since it was given the tile.
  QRect m_Tile;
  bool m_TileIsFrame = true;
  bool m_TileReached = false;
  int m_TileRequests = 0;
  bool m_SettlePending = false;
  // Frame margins asked of the window manager for a window the X server holds unmapped, and whether it
  // has answered since.
  bool m_FrameAsked = false;
  bool m_FrameTold = false;
  // The frame window the window manager drew round the window, whose entering the X server reports.
  uintptr_t m_XFrame = 0;
  QWidget* m_ContentScroller = nullptr;
  QColor m_SavedColor;
  std::vector<bool> m_SavedChildVisible;
  QTimer m_MoveSettle;
  // A button held on the frame since the last drag ended, and how long ago it was let go (invalid: held).
  QTimer m_FrameWatch;
  bool m_HeldOnFrame = false;
  bool m_RestingOnFrame = false;
  QElapsedTimer m_LetGo;
};

}  // namespace lumetra8
