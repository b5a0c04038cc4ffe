// The View menu's tiling commands on a laptop's screen (Xvfb at 1280x800 with openbox, an X server of the
// test's own): each tiles one, two and three windows of every application kind with frames the window
// manager draws inside the screen's available area, no two frames overlapping, every command button of a
// window inside it; Dock All brings them back with the spectrum window's ribbon filled. A window docks
// only on a drag the user makes with the mouse button held: the window manager's own move of a window
// just floated, chosen from the keyboard while the pointer rests on the pager's tabs, leaves it floating.
// Tiles stay above the main window when it is clicked and take its menu keys; a tiled layout saved with the
// experiment comes back as saved; pages behind the current one stay hidden; a tile that lies in place no
// longer watches its frame.
#include "MainWindowTestSupport.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QToolBar>
#include <QWindow>

#include <map>
#include <set>
#include <sstream>

#include "lumetra8/SharedSource/DrawnFrames.h"
#include "lumetra8/SharedSource/XvfbSupport.h"
#include "SharedSource/WindowFit.h"
#include "apps/spectrum3d/Spectrum3DForm.h"
#include "host/NorPlugInForm.h"
#include "host/PlugInInfo.h"
#include "host/PlugInManager.h"
#include "main/AppSession.h"
#include "main/ApplicationSettings.h"
#include "main/LoadExperimentFrm.h"
#include "main/ProgramStart.h"

namespace lumetra8::test {
namespace {

std::string Text(const QRect& r) { return RectText(r); }

// Started before main, so that the QApplication meets it.
const TXvfbServer gDesktop(TWindowManager::Openbox, "1280x800x24");

constexpr const char* kBoard = "TILING001";

// The output of a program run to its end (empty when it could not run).
QString Output(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForFinished(10000)) return {};
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The X windows a root property of the window manager's lists (_NET_CLIENT_LIST_STACKING: bottom to top),
// as xprop reads them.
std::vector<unsigned long> RootWindowList(const char* property) {
  std::vector<unsigned long> ids;
  const QString text = Output(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromLatin1(property)});
  for (const QRegularExpressionMatch& id : QRegularExpression(QStringLiteral("0x[0-9a-f]+")).globalMatch(text))
    ids.push_back(id.captured(0).toULong(nullptr, 16));
  return ids;
}

// A button its tool bar hid for want of room, in reach behind the bar's "»".
bool BehindOverflow(const QWidget& button) {
  const auto* bar = qobject_cast<const QToolBar*>(button.parentWidget());
  if (bar == nullptr) return false;
  const auto* more = bar->findChild<QWidget*>("qt_toolbar_ext_button");
  if (more == nullptr || !more->isVisible()) return false;
  for (QAction* action : bar->actions())
    if (bar->widgetForAction(action) == &button) return action->isVisible();
  return false;
}

// The buttons of a window that the user sees, by name (or text), with where they lie in it.
std::map<std::string, QRect> ShownButtons(const QWidget& window) {
  std::map<std::string, QRect> shown;
  for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->window() != &window || InScrolledView(*button, window)) continue;
    // The tool bars' own "»" and the tab bars' scroll arrows come and go with the room.
    const QString name = button->objectName();
    if (name.startsWith("qt_") || qobject_cast<const QTabBar*>(button->parentWidget()) != nullptr) continue;
    std::string key = name.isEmpty() ? button->text().toStdString() : name.toStdString();
    if (key.empty()) continue;
    shown[key] = QRect(button->mapTo(&window, QPoint(0, 0)), button->size());
  }
  return shown;
}

class TilingTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // Every application of the program, its windows fitted onto the screen as the program fits them.
    RegisterProgramApplications();
    KeepWindowsOnScreen();
    ASSERT_FALSE(gDesktop.Display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(gDesktop.WindowManagerReady()) << "openbox did not take the display";
    ASSERT_EQ(RunQuietly({"xdotool", "version"}), 0) << "xdotool is needed to move the pointer";
    Plug(kBoard);
    Start();
    // As the program comes up on a desktop: framed by the window manager, maximised at its first activation.
    ASSERT_TRUE(WaitFor([&] { return m_Window->isMaximized(); }, 10000)) << "the main window was not maximised";
    for (int i = 0; i < Applications().ApplicationCount(); ++i) {
      TPlugInInfo* app = Applications().GetApplication(i);
      // The tiling commands arrange the windows of the applications shown on the pager's pages.
      if (!app->HasForm() || (app->TypeCode() != LUMETRA_APP_TAB_WITH_BUTTON && app->TypeCode() != LUMETRA_APP_TAB))
        continue;
      if (!Applications().IsInstalled(app->FileName())) {
        const std::string failure = Applications().Install(app->FileName());
        ASSERT_EQ(failure, "") << app->Name().toStdString();
      }
      m_Kinds.push_back(app->Name());
    }
  }
  void TearDown() override {
    RunQuietly({"xdotool", "mouseup", "1"});
    CloseAll();
    MainWindowTest::TearDown();
    // The 3D view's surface outlives its window for the next one; the program frees it as it quits.
    spectrum3d::FreeKeptSurface();
  }

  TPlugInManager& Applications() { return TPlugInManager::GetInstance(); }
  QRect Area() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
  QAction& Command(const char* name) { return *m_Window->findChild<QAction*>(name); }
  // The frame drawn round a tiled window once the program has found it lying in its tile, as the X server
  // holds it; as drawn, if that never comes.
  QRect TiledFrame(const TNorPlugInForm& window, std::string* seen) {
    const bool fitted = WaitFor([&] { return window.LiesInTile(); }, 2000);
    const QRect frame = DrawnFrame(window, seen);
    if (!fitted && seen != nullptr) *seen += "; never lay in its tile";
    return frame;
  }
  void Settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
  }

  // The application windows open now (docked or floating), in the order they were started.
  std::vector<TNorPlugInForm*> Windows() {
    std::vector<TNorPlugInForm*> windows;
    for (const QPointer<TNorPlugInForm>& form : m_Opened)
      if (!form.isNull()) windows.push_back(form.data());
    return windows;
  }
  // Opens a window of the application as the program opens it: a page of the main window's pager.
  TNorPlugInForm* Open(const QString& application) {
    const int32_t id = Applications().StartApplication(application, QString(), m_Window->Pager());
    if (id < 0) return nullptr;
    for (QWidget* widget : QApplication::allWidgets())
      if (auto* form = qobject_cast<TNorPlugInForm*>(widget);
          form && form->AppName == application && form->FormId == id)
        m_Opened.push_back(form);
    Settle();
    return Windows().back();
  }
  void CloseAll() {
    for (TNorPlugInForm* form : Windows()) form->close();
    m_Opened.clear();
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // Whether every page of the pager but the current one is hidden: a page shown behind the tabs' back
  // is painted over the page the user chose. The names of those shown.
  std::string PagesShownBehind() {
    std::string shown;
    const QTabWidget& pager = *m_Window->Pager();
    for (int i = 0; i < pager.count(); ++i)
      if (i != pager.currentIndex() && pager.widget(i)->isVisible())
        shown += pager.widget(i)->windowTitle().toStdString() + " ";
    return shown;
  }
  // The tab windows open now, docked (a page behind the current one is hidden) or floating, whoever opened
  // them (the main window opens the first).
  std::vector<TNorPlugInForm*> TabWindows() {
    std::vector<TNorPlugInForm*> forms;
    for (QWidget* widget : QApplication::allWidgets())
      if (auto* form = qobject_cast<TNorPlugInForm*>(widget); form != nullptr && form->FormId > 0)
        forms.push_back(form);
    return forms;
  }
  // Clicks the main window's left panel with the pointer, as a user does, and waits until the window
  // manager has made it the active window (which it does after raising it).
  void ClickMainWindow() {
    const QWidget* panel = m_Window->findChild<QWidget*>("LeftPanel");
    ASSERT_NE(panel, nullptr);
    const QPoint at = panel->mapToGlobal(QPoint(panel->width() / 2, panel->height() * 2 / 3));
    ASSERT_EQ(RunQuietly({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}), 0);
    const unsigned long main = m_Window->winId();
    ASSERT_TRUE(WaitFor(
        [&] {
          const std::vector<unsigned long> active = RootWindowList("_NET_ACTIVE_WINDOW");
          return !active.empty() && active.front() == main;
        },
        10000))
        << "the window manager did not activate the main window";
  }

  std::vector<QString> m_Kinds;
  std::vector<QPointer<TNorPlugInForm>> m_Opened;
  std::set<QString> m_SingleWindow;
};

// The commands a floating window of these kinds is used by, by the names of their buttons.
const std::map<QString, std::vector<std::string>> kCommandsOf = {
    {"Color", {"StartStopBtn", "SaveBtn", "OpenBtn"}},
    {"TimeSeries", {"StartStopBtn", "NewButton", "ParametersBtn"}},
};

struct TTileCommand {
  const char* Action;
  const char* Name;
};
constexpr TTileCommand kTileCommands[] = {
    {"TileHorizontallyAction", "Tile Horizontally"},
    {"TileVerticallyAction", "Tile Vertically"},
    {"TileInGridAction", "Tile in Grid"},
};

// One, two and three windows of every kind, tiled by each command: every frame the window manager draws
// lies inside the screen's available area, no two overlap, and each window shows every command button it
// showed on its page, inside it. Dock All brings them back onto pages.
TEST_F(TilingTest, TilesLieInsideTheScreenWithoutOverlapAndKeepTheirCommands) {
  ASSERT_GE(m_Kinds.size(), 8u);
  int tiled = 0;
  for (const QString& kind : m_Kinds) {
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE(kind.toStdString() + " x" + std::to_string(n));
      std::map<TNorPlugInForm*, std::map<std::string, QRect>> onPage;
      for (int k = 0; k < n && !m_SingleWindow.count(kind); ++k) {
        // An application of one window opens no second one.
        if (Open(kind) == nullptr && k == 1) m_SingleWindow.insert(kind);
        ASSERT_TRUE(int(Windows().size()) == k + 1 || m_SingleWindow.count(kind)) << "no window opened";
      }
      if (int(Windows().size()) != n) {
        CloseAll();
        continue;
      }
      EXPECT_EQ(PagesShownBehind(), "") << "pages shown behind the current one as they opened";
      for (TNorPlugInForm* form : Windows()) {
        m_Window->Pager()->setCurrentWidget(form);
        Settle();
        onPage[form] = ShownButtons(*form);
      }
      // A spectrum window whose ribbon the user minimised on its page opens it as it is released.
      if (kind == "Spectrum" && n == 3) Windows().front()->findChild<QAction*>("MenuItem1")->trigger();
      for (const TTileCommand& command : kTileCommands) {
        SCOPED_TRACE(command.Name);
        Command(command.Action).trigger();
        Settle();
        std::vector<QRect> frames;
        for (TNorPlugInForm* form : Windows()) {
          ASSERT_TRUE(form->IsFloating()) << "a window stayed docked";
          std::string seen;
          const QRect frame = TiledFrame(*form, &seen);
          ASSERT_FALSE(frame.isEmpty()) << "the window manager did not frame " << form->windowTitle().toStdString()
                                        << (form->findChild<QWidget*>("ContentScroller") ? " (scrolled)" : "")
                                        << " where the program put it: " << seen;
          EXPECT_TRUE(Area().contains(frame)) << "its frame " << Text(frame) << " leaves the screen " << Text(Area());
          for (const QRect& other : frames)
            EXPECT_FALSE(frame.intersects(other))
                << form->windowTitle().toStdString() << ": its frame " << Text(frame) << " overlaps " << Text(other)
                << "; " << seen << ", least size " << Text(QRect(QPoint(), form->minimumSizeHint()));
          // Tiles of one column (or row) line up: none steps aside and comes out narrower (or shorter).
          if (!frames.empty() && std::string(command.Action) == "TileHorizontallyAction") {
            EXPECT_TRUE(frame.left() == frames.front().left() && frame.width() == frames.front().width())
                << form->windowTitle().toStdString() << ": " << Text(frame) << " beside " << Text(frames.front());
          }
          if (!frames.empty() && std::string(command.Action) == "TileVerticallyAction") {
            EXPECT_TRUE(frame.top() == frames.front().top() && frame.height() == frames.front().height())
                << form->windowTitle().toStdString() << ": " << Text(frame) << " beside " << Text(frames.front());
          }
          frames.push_back(frame);
          Settle();
          const std::map<std::string, QRect> shown = ShownButtons(*form);
          if (const auto commands = kCommandsOf.find(kind); commands != kCommandsOf.end())
            for (const std::string& name : commands->second) {
              const auto* button = form->findChild<QAbstractButton*>(QString::fromStdString(name));
              EXPECT_TRUE(button != nullptr &&
                          (BehindOverflow(*button) ||
                           (button->isVisible() && (shown.count(name) != 0 || InScrolledView(*button, *form)))))
                  << form->windowTitle().toStdString() << ": " << name << " is not in reach";
            }
          for (const auto& [name, place] : onPage[form]) {
            const auto it = shown.find(name);
            if (it == shown.end())
              ADD_FAILURE() << form->windowTitle().toStdString() << ": " << name << " is gone";
            else if (!form->rect().contains(it->second))
              ADD_FAILURE() << form->windowTitle().toStdString() << ": " << name << " at " << Text(it->second)
                            << " lies outside " << Text(form->rect());
          }
        }
      }
      ++tiled;
      Command("DockAllAction").trigger();
      Settle();
      EXPECT_EQ(PagesShownBehind(), "") << "pages shown behind the current one after Dock All";
      for (TNorPlugInForm* form : Windows()) {
        EXPECT_FALSE(form->IsFloating()) << "Dock All left it floating";
        // The spectrum window's ribbon shows its Home page's commands on the page it is docked on.
        const QToolBar* page = form->findChild<QToolBar*>("HomePage");
        if (page != nullptr) {
          m_Window->Pager()->setCurrentWidget(form);
          Settle();
          int shown = 0;
          for (const QAbstractButton* button : page->findChildren<QAbstractButton*>())
            shown +=
                button->isVisible() && page->rect().intersects(QRect(button->mapTo(page, QPoint(0, 0)), button->size()))
                    ? 1
                    : 0;
          EXPECT_GT(shown, 0) << form->windowTitle().toStdString() << ": its page " << page->objectName().toStdString()
                              << " shows no command after Dock All";
        }
      }
      // Tiled once more from the pages, each window is framed on the screen again.
      Command("TileInGridAction").trigger();
      Settle();
      for (TNorPlugInForm* form : Windows()) {
        std::string seen;
        const QRect frame = TiledFrame(*form, &seen);
        EXPECT_TRUE(!frame.isEmpty() && Area().contains(frame))
            << form->windowTitle().toStdString() << " tiled again: " << Text(frame) << "; " << seen;
      }
      CloseAll();
    }
  }
  EXPECT_GE(tiled, 2 * int(m_Kinds.size())) << "most kinds open more than one window";
}

// A tiling command chosen from the keyboard (Alt+V and the arrow keys, as the X server takes them) while
// the pointer rests on the pager's tab strip: the window manager's moves of the windows just floated are
// no drag, and every window stays floating. A drag of a window's title bar with the button held, into the
// band at the pager's top, docks it when the button is let go.
TEST_F(TilingTest, OnlyTheUsersDragWithTheButtonHeldDocksAWindow) {
  ASSERT_NE(Open("Spectrum"), nullptr);
  ASSERT_NE(Open("TimeSeries"), nullptr);
  QTabWidget& pager = *m_Window->Pager();
  const QPoint tabs = pager.mapToGlobal(pager.tabBar()->geometry().center());
  ASSERT_TRUE(InDockBand(tabs - pager.mapToGlobal(QPoint(0, 0)), pager.size())) << "the tab strip lies below the band";
  const auto pointAt = [](QPoint at) {
    return RunQuietly({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y())}) == 0;
  };
  const int commands = static_cast<int>(std::size(kTileCommands));
  for (int index = 0; index < commands; ++index) {
    SCOPED_TRACE(kTileCommands[index].Name);
    ASSERT_TRUE(pointAt(tabs));
    ASSERT_TRUE(gDesktop.ActivateWindow(m_Window->winId()));
    ASSERT_TRUE(WaitFor([&] { return m_Window->isActiveWindow(); }, 10000)) << "the main window has no focus";
    std::vector<std::string> keys{"xdotool", "key", "--delay", "50", "alt+v"};
    // The menu opens with no item chosen: the first Down chooses the first.
    for (int down = 0; down <= index; ++down) keys.push_back("Down");
    keys.push_back("Return");
    ASSERT_EQ(RunQuietly(keys), 0);
    ASSERT_TRUE(WaitFor([&] { return Windows().front()->IsFloating(); }, 10000)) << "the command did not run";
    for (TNorPlugInForm* form : Windows()) ASSERT_FALSE(DrawnFrame(*form).isEmpty()) << "not framed";
    // Longer than a move takes to end: a move taken for a drag would have docked the window by then.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3 * kMoveSettleMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (TNorPlugInForm* form : Windows()) {
      EXPECT_TRUE(form->IsFloating()) << form->windowTitle().toStdString() << " was docked";
      EXPECT_FALSE(form->Moving()) << form->windowTitle().toStdString() << " is taken to be dragged";
    }
  }

  // The user's drag: the title bar held and carried into the band.
  TNorPlugInForm& form = *Windows().back();
  ASSERT_TRUE(form.IsFloating());
  ASSERT_TRUE(gDesktop.ActivateWindow(form.winId()));
  ASSERT_TRUE(WaitFor([&] { return form.isActiveWindow(); }, 10000)) << "the window was not raised";
  const QRect frame = DrawnFrame(form);
  ASSERT_FALSE(frame.isEmpty());
  const QPoint title(frame.center().x(), (frame.top() + form.geometry().top()) / 2);
  ASSERT_TRUE(pointAt(title));
  // The pointer rests on the title bar a moment before the press, as a user's hand does.
  QElapsedTimer rested;
  rested.start();
  while (rested.elapsed() < 3 * kFrameWatchMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(RunQuietly({"xdotool", "mousedown", "1"}), 0);
  const QPoint band = pager.mapToGlobal(QPoint(pager.width() / 2, kDockBandHeight / 2));
  for (int step = 1; step <= 8; ++step) {
    ASSERT_TRUE(pointAt(title + (band - title) * step / 8));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // The window manager tells the move once the button is let go (openbox does): docked only then.
  EXPECT_TRUE(form.IsFloating()) << "docked while the button is held";
  ASSERT_EQ(RunQuietly({"xdotool", "mouseup", "1"}), 0);
  EXPECT_TRUE(WaitFor([&] { return !form.IsFloating(); }, 5000)) << "the window was not docked";
  EXPECT_GE(pager.indexOf(&form), 0);
  EXPECT_TRUE(Windows().front()->IsFloating()) << "the other window was docked with it";
}

}  // namespace
}  // namespace lumetra8::test

namespace lumetra8::test {
namespace {

// Tiled by each command with three and five windows open, the windows float over the main window as its
// tool windows: a click on the main window (as on its left panel) leaves every one of them above it in
// the window manager's stacking order, and the main window's menu keys (Alt+V) work in them.
TEST_F(TilingTest, TilesStayAboveTheMainWindowWhenItIsClicked) {
  const QString kinds[] = {"TimeSeries", "Spectrum", "Color", "Spectrum", "TimeSeries"};
  for (const int n : {3, 5}) {
    SCOPED_TRACE(std::to_string(n) + " windows");
    CloseAll();
    // The main window opened one spectrum window as it started.
    while (int(TabWindows().size()) < n) ASSERT_NE(Open(kinds[TabWindows().size() % std::size(kinds)]), nullptr);
    for (const TTileCommand& command : kTileCommands) {
      SCOPED_TRACE(command.Name);
      Command(command.Action).trigger();
      Settle();
      const std::vector<TNorPlugInForm*> tiles = TabWindows();
      ASSERT_EQ(int(tiles.size()), n);
      for (TNorPlugInForm* form : tiles) {
        ASSERT_TRUE(form->IsFloating());
        ASSERT_FALSE(TiledFrame(*form, nullptr).isEmpty()) << form->windowTitle().toStdString() << " not framed";
      }
      ASSERT_NO_FATAL_FAILURE(ClickMainWindow());
      const std::vector<unsigned long> stacking = RootWindowList("_NET_CLIENT_LIST_STACKING");
      const auto place = [&](unsigned long id) {
        return std::find(stacking.begin(), stacking.end(), id) - stacking.begin();
      };
      const auto main = place(m_Window->winId());
      ASSERT_LT(main, std::ssize(stacking)) << "the main window is not in the stacking order";
      for (TNorPlugInForm* form : tiles) {
        EXPECT_TRUE(form->isVisible() && form->windowHandle()->isExposed()) << form->windowTitle().toStdString();
        const auto at = place(form->winId());
        EXPECT_TRUE(at < std::ssize(stacking) && at > main)
            << form->windowTitle().toStdString() << " lies behind the main window after a click on it";
      }
      // The View menu's key from a floating window, the active one.
      TNorPlugInForm& floating = *tiles.back();
      ASSERT_TRUE(gDesktop.ActivateWindow(floating.winId()));
      ASSERT_TRUE(WaitFor([&] { return floating.isActiveWindow(); }, 10000)) << "the window was not activated";
      const auto* view = m_Window->findChild<QMenu*>("ViewMenu");
      ASSERT_NE(view, nullptr);
      ASSERT_EQ(RunQuietly({"xdotool", "key", "alt+v"}), 0);
      EXPECT_TRUE(WaitFor([&] { return view->isVisible(); }, 10000))
          << "Alt+V in " << floating.windowTitle().toStdString() << " did not open the View menu";
      ASSERT_EQ(RunQuietly({"xdotool", "key", "Escape"}), 0);
      ASSERT_TRUE(WaitFor([&] { return !view->isVisible(); }, 10000));
      // A floating spectrum window's ribbon has a tab of the same key as the main window's File menu: the
      // menu's key is the menu's, as on a page.
      for (TNorPlugInForm* form : tiles) {
        if (form->findChild<QToolBar*>("HomePage") == nullptr) continue;
        ASSERT_TRUE(gDesktop.ActivateWindow(form->winId()));
        ASSERT_TRUE(WaitFor([&] { return form->isActiveWindow(); }, 10000)) << "the window was not activated";
        const auto* file = m_Window->findChild<QMenu*>("FileMenu");
        ASSERT_EQ(RunQuietly({"xdotool", "key", "alt+f"}), 0);
        EXPECT_TRUE(WaitFor([&] { return file->isVisible(); }, 10000))
            << "Alt+F in " << form->windowTitle().toStdString() << " did not open the File menu";
        ASSERT_EQ(RunQuietly({"xdotool", "key", "Escape"}), 0);
        ASSERT_TRUE(WaitFor([&] { return !file->isVisible(); }, 10000));
        break;
      }
    }
    Command("DockAllAction").trigger();
    Settle();
  }
}

// A tiled layout saved with the experiment comes back as it was saved when the experiment is loaded after
// Dock All: every frame where it was, inside the screen, none overlapping; a window whose content needs
// more room than it had scrolls it again rather than growing over the windows beside it.
TEST_F(TilingTest, ATiledLayoutSavedWithTheExperimentComesBackAsSaved) {
  CloseAll();
  for (const char* kind : {"Spectrum", "TimeSeries", "Chemometry"}) ASSERT_NE(Open(kind), nullptr);
  Command("TileInGridAction").trigger();
  Settle();
  std::map<std::string, QRect> saved;
  for (TNorPlugInForm* form : TabWindows()) {
    std::string seen;
    const QRect frame = TiledFrame(*form, &seen);
    ASSERT_FALSE(frame.isEmpty()) << form->windowTitle().toStdString() << ": " << seen;
    saved[form->windowTitle().toStdString()] = frame;
  }
  ASSERT_EQ(saved.size(), 4u);
  const std::filesystem::path folder = m_Dir.path() / "experiments";
  std::filesystem::create_directories(folder);
  TAppSession& session = *m_Window->Session();
  session.SetExperimentName("Tiled run");
  session.SetExperimentFolder(folder.string());
  ASSERT_TRUE(session.SaveExperimentAs());
  Command("DockAllAction").trigger();
  Settle();
  m_Opened.clear();

  m_Window->Settings()->AddRecentFile((folder / "Tiled run.ses.xml").string());
  session.ShowLoadDialog();
  ASSERT_NE(session.LoadDialog(), nullptr);
  ASSERT_EQ(session.LoadDialog()->SelectedPath(), (folder / "Tiled run.ses.xml").string());
  session.LoadDialog()->findChild<QPushButton*>("OpenBtn")->click();
  Settle();

  std::vector<QRect> frames;
  std::map<std::string, QRect> loaded;
  for (TNorPlugInForm* form : TabWindows()) {
    m_Opened.push_back(form);
    ASSERT_TRUE(form->IsFloating()) << form->windowTitle().toStdString() << " came back docked";
    std::string seen;
    const QRect frame = TiledFrame(*form, &seen);
    const std::string name = form->windowTitle().toStdString();
    loaded[name] = frame;
    EXPECT_EQ(Text(frame), Text(saved[name]))
        << name << ": " << seen << ", least size " << Text(QRect(QPoint(), form->minimumSizeHint()));
    EXPECT_TRUE(Area().contains(frame)) << name << ": its frame " << Text(frame) << " leaves the screen";
    for (const QRect& other : frames)
      EXPECT_FALSE(frame.intersects(other)) << name << ": its frame " << Text(frame) << " overlaps " << Text(other);
    frames.push_back(frame);
  }
  EXPECT_EQ(loaded.size(), saved.size());
}

// A tiled window looks at its frame only while it waits to lie in its tile (or the pointer is on its
// frame): once it lies there, with the pointer elsewhere, its frame watch is at rest.
TEST_F(TilingTest, TheFrameWatchRestsOnceTheTilesLieInPlace) {
  ASSERT_NE(Open("TimeSeries"), nullptr);
  const QWidget* panel = m_Window->findChild<QWidget*>("LeftPanel");
  const QPoint away = panel->mapToGlobal(panel->rect().center());
  ASSERT_EQ(RunQuietly({"xdotool", "mousemove", std::to_string(away.x()), std::to_string(away.y())}), 0);
  Command("TileVerticallyAction").trigger();
  Settle();
  for (TNorPlugInForm* form : TabWindows()) {
    ASSERT_FALSE(TiledFrame(*form, nullptr).isEmpty());
    EXPECT_TRUE(WaitFor([&] { return !form->WatchingFrame(); }, 10000))
        << form->windowTitle().toStdString() << " keeps watching its frame";
  }
}

}  // namespace
}  // namespace lumetra8::test
