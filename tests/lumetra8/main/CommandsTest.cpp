// The main window's commands that open tools and dialogs, driven by their object names: the Tools menu
// starting its two applications through the application manager, "Tools for Plug In Accessories"
// installing a real application library that then has its button (also after a restart), "About" from
// both menus with the machine's memory, an application whose window is not part of the program saying
// so, the release notes and the error-suppression editor saying what they show (and a save of it that
// fails), the ribbon logo, the maximised first activation and the centred splash.
#include "MainWindowTestSupport.h"

#include <QDir>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTableWidget>
#include <QToolBar>
#include <QWindow>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "lumetra8/SharedSource/PictureTestSupport.h"
#include "host/NorPlugInForm.h"
#include "host/PlugInManager.h"
#include "host/PlugInMngFrm.h"
#include "host/ProgOptionsFrm.h"
#include "main/AboutBox.h"
#include "main/OspToolBarButton.h"
#include "main/SmallDialogs.h"
#include "SharedSource/QtText.h"
#include "support/WorkingFolder.h"

namespace lumetra8::test {
namespace {

// A window for the tool applications, whose own windows are not part of the program yet.
class TToolWindow : public TNorPlugInForm {
 public:
  explicit TToolWindow(TPlugBase& host) : TNorPlugInForm(&host) { setObjectName(QStringLiteral("ToolWindow")); }
};

class CommandsTest : public MainWindowTest {
 protected:
  void TearDown() override {
    for (const char* cls : {"TFWHMForm", "TFemtoForm"}) UnregisterFormClass(cls);
    MainWindowTest::TearDown();
  }
  QAction& Action(const char* name) {
    auto* action = m_Window->findChild<QAction*>(name);
    EXPECT_NE(action, nullptr) << name;
    return *action;
  }
  void Restart() {
    m_Window->close();
    m_Window.reset();
    Start();
  }
  std::vector<std::string> Messages() const { return m_Messages->UserMessages(); }
  bool SaidWith(const std::string& part) const {
    for (const std::string& message : Messages())
      if (message.find(part) != std::string::npos) return true;
    return false;
  }
  TNorPlugInForm* FloatingWindowOf(const QString& application) {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<TNorPlugInForm*>(window); form && form->AppName == application && form->isVisible())
        return form;
    return nullptr;
  }
};

TEST_F(CommandsTest, TheToolsMenuStartsFwhmInThePagerAndPeakTracingAsAWindowOfItsOwn) {
  for (const char* cls : {"TFWHMForm", "TFemtoForm"})
    RegisterFormClass(cls, [](TPlugBase& host) { return new TToolWindow(host); });
  Start();
  StartRecorder recorder;
  TPlugInManager& applications = TPlugInManager::GetInstance();
  TDelegateList::AddText(applications.OnApplicationStarted, TTextEvent(&recorder, &StartRecorder::Started));

  auto* tools = m_Window->findChild<QToolButton*>("ToolsBtn");
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->text(), "Tools");
  ASSERT_EQ(tools->menu(), m_Window->findChild<QMenu*>("ToolsMenu"));
  EXPECT_EQ(Action("ToolFwhm").text(), "Full Width Half Max (FWHM)");
  EXPECT_EQ(Action("ToolFwhm").data().toInt(), 1);
  EXPECT_FALSE(Action("ToolDemoMode").isVisible()) << "the simulator comes by itself";
  EXPECT_EQ(Action("ToolPeakTracing").text(), "Peak Tracing (pulsewidth fsec)");
  EXPECT_EQ(Action("ToolPeakTracing").data().toInt(), 3);

  QTabWidget* pager = m_Window->Pager();
  const int pages = pager->count();
  const std::size_t said = Messages().size();
  Action("ToolFwhm").trigger();
  EXPECT_EQ(recorder.Names, std::vector<std::string>{"FWHM"});
  ASSERT_EQ(pager->count(), pages + 1) << "FWHM docks into the pager";
  auto* fwhm = qobject_cast<TNorPlugInForm*>(pager->currentWidget());
  ASSERT_NE(fwhm, nullptr);
  EXPECT_EQ(fwhm->AppName, "FWHM");

  // FWHM has one window: asking again brings that one to the front.
  pager->setCurrentIndex(0);
  Action("ToolFwhm").trigger();
  EXPECT_EQ(pager->count(), pages + 1);
  EXPECT_EQ(pager->currentWidget(), fwhm);

  Action("ToolPeakTracing").trigger();
  EXPECT_EQ(recorder.Names, (std::vector<std::string>{"FWHM", "FWHM", "Femto"}));
  EXPECT_EQ(pager->count(), pages + 1) << "peak tracing does not go into the pager";
  TNorPlugInForm* femto = FloatingWindowOf("Femto");
  ASSERT_NE(femto, nullptr);
  EXPECT_TRUE(femto->isWindow());
  EXPECT_EQ(Messages().size(), said);
  TDelegateList::RemoveText(applications.OnApplicationStarted, TTextEvent(&recorder, &StartRecorder::Started));
}

// Peak Tracing windows (several may be open) float on screen beside the main window, below its menus,
// each where the others do not hide it, and as tool windows of the main window they stay above it.
TEST_F(CommandsTest, PeakTracingWindowsFloatBesideTheMainWindowAndAboveIt) {
  RegisterFormClass("TFemtoForm", [](TPlugBase& host) {
    auto* window = new TToolWindow(host);
    window->resize(300, 200);
    return window;
  });
  Start();
  const QRect screen = m_Window->screen()->availableGeometry();
  m_Window->setGeometry(screen);
  QApplication::processEvents();
  std::vector<TNorPlugInForm*> opened;
  for (int i = 0; i < 2; ++i) {
    std::set<QWidget*> before;
    for (QWidget* w : QApplication::topLevelWidgets()) before.insert(w);
    Action("ToolPeakTracing").trigger();
    QApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<TNorPlugInForm*>(w); form && !before.count(w) && form->AppName == "Femto")
        opened.push_back(form);
  }
  ASSERT_EQ(opened.size(), 2u);
  const QWidget* menus = m_Window->menuWidget();
  const int belowMenus = menus != nullptr ? menus->mapToGlobal(QPoint(0, menus->height())).y() : m_Window->y();
  for (TNorPlugInForm* form : opened) {
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowType(), Qt::Tool) << "a tool window";
    EXPECT_EQ(form->parentWidget(), m_Window.get()) << "of the main window, above it";
    ASSERT_NE(form->windowHandle(), nullptr);
    EXPECT_EQ(form->windowHandle()->transientParent(), m_Window->windowHandle());
    EXPECT_TRUE(screen.contains(form->geometry())) << "on screen";
    EXPECT_GE(form->geometry().top(), belowMenus) << "below the menus";
  }
  EXPECT_NE(opened[0]->geometry().topLeft(), opened[1]->geometry().topLeft()) << "the second does not hide the first";

  // Where the screen has room: beside the main window, right or else left; else over its right edge.
  const QRect wide(0, 0, 1600, 1000);
  const QSize size(300, 200);
  const struct {
    QRect Main;
    QPoint At;
  } cases[] = {
      {QRect(0, 0, 1200, 800), QPoint(1200, 70)},     // room on the right
      {QRect(400, 0, 1200, 800), QPoint(100, 70)},    // only on the left
      {QRect(0, 0, 1600, 900), QPoint(1279, 70)},     // none: inside, by the right edge
      {QRect(0, 850, 1600, 150), QPoint(1279, 800)},  // low on the screen: the whole window stays on it
  };
  for (const auto& c : cases) {
    const QRect placed = TOSPMain::ToolWindowPlace(c.Main, c.Main.top() + 30, size, wide, 0);
    EXPECT_EQ(placed.topLeft(), c.At) << c.Main.x() << "," << c.Main.y();
    EXPECT_TRUE(wide.contains(placed));
  }
  EXPECT_EQ(TOSPMain::ToolWindowPlace(QRect(0, 0, 1200, 800), 30, size, wide, 1).topLeft(), QPoint(1230, 100))
      << "a second one a step further";
}

// What the Peak Tracing windows look like at their first showing, and how often they are shown and
// hidden, seen by an event filter of the application.
class TFirstShowing : public QObject {
 public:
  struct TSeen {
    Qt::WindowType Type;
    QWidget* Parent;
    WId NativeWindow;
    int Shown = 0;
    int Hidden = 0;
  };
  std::map<QWidget*, TSeen> Seen;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* form = qobject_cast<TNorPlugInForm*>(watched);
    if (form == nullptr || form->AppName != "Femto") return false;
    if (event->type() == QEvent::Show) {
      if (!Seen.count(form)) Seen[form] = {form->windowType(), form->parentWidget(), form->internalWinId()};
      ++Seen[form].Shown;
    } else if (event->type() == QEvent::Hide && Seen.count(form)) {
      ++Seen[form].Hidden;
    }
    return false;
  }
};

// Peak Tracing is a tool window of the main window from its first showing on: it is shown once, as
// that, and keeps its native window through being brought to the front and through hiding and showing
// again. Made one after it was shown, it was withdrawn and shown anew as another kind of window, under
// the eyes of the window manager and of any tool holding its id.
TEST_F(CommandsTest, PeakTracingIsAToolWindowOfTheMainWindowFromItsFirstShowing) {
  RegisterFormClass("TFemtoForm", [](TPlugBase& host) { return new TToolWindow(host); });
  Start();
  TFirstShowing firstShowing;
  qApp->installEventFilter(&firstShowing);
  Action("ToolPeakTracing").trigger();
  QApplication::processEvents();
  qApp->removeEventFilter(&firstShowing);
  ASSERT_EQ(firstShowing.Seen.size(), 1u);
  auto* form = qobject_cast<TNorPlugInForm*>(firstShowing.Seen.begin()->first);
  const TFirstShowing::TSeen seen = firstShowing.Seen.begin()->second;
  EXPECT_EQ(seen.Type, Qt::Tool) << "a tool window when first shown";
  EXPECT_EQ(seen.Parent, m_Window.get()) << "of the main window when first shown";
  EXPECT_NE(seen.NativeWindow, WId(0));
  EXPECT_EQ(seen.Shown, 1);
  EXPECT_EQ(seen.Hidden, 0) << "withdrawn after it was first shown";

  ASSERT_TRUE(form->isVisible());
  EXPECT_EQ(form->windowType(), Qt::Tool);
  EXPECT_EQ(form->parentWidget(), m_Window.get());
  ASSERT_NE(form->windowHandle(), nullptr);
  EXPECT_EQ(form->windowHandle()->transientParent(), m_Window->windowHandle());
  EXPECT_EQ(form->internalWinId(), seen.NativeWindow) << "its first native window, after it was brought to the front";
  EXPECT_GE(form->width(), form->minimumSizeHint().width());
  form->hide();
  QApplication::processEvents();
  form->show();
  QApplication::processEvents();
  EXPECT_EQ(form->internalWinId(), seen.NativeWindow) << "shown again";
  EXPECT_EQ(form->windowHandle()->transientParent(), m_Window->windowHandle());
}

TEST_F(CommandsTest, AnApplicationWhoseWindowIsNotPartOfTheProgramSaysSo) {
  Start();
  auto* spectrum3D = m_Window->ApplicationsToolBar()->findChild<QToolButton*>("PlugInSpectrum3D");
  ASSERT_NE(spectrum3D, nullptr);
  const int pages = m_Window->Pager()->count();
  const std::size_t said = Messages().size();
  spectrum3D->click();
  EXPECT_EQ(m_Window->Pager()->count(), pages);
  ASSERT_EQ(Messages().size(), said + 1);
  EXPECT_TRUE(SaidWith("\"Spectrum3D\" cannot open a window")) << Messages().back();

  Action("ToolFwhm").trigger();
  ASSERT_EQ(Messages().size(), said + 2);
  EXPECT_TRUE(SaidWith("\"FWHM\" cannot open a window")) << Messages().back();
  EXPECT_EQ(m_Window->Pager()->count(), pages);
}

TEST_F(CommandsTest, ALibraryInstalledThroughThePlugInToolsGetsItsButtonAlsoAfterARestart) {
  std::filesystem::create_directories(m_SettingsDir / "plugins");
  std::filesystem::copy_file(ECHO_PLUGIN, m_SettingsDir / "plugins" / "Echo.plugin.so");
  Start();
  const QString button = QStringLiteral("PlugIn") + QString::fromUtf16(u"\u00DCn\u00EFc\u00F6d\u00E9 echo");
  TApplicationsToolBar* bar = m_Window->ApplicationsToolBar();
  EXPECT_EQ(bar->findChild<QToolButton*>(button), nullptr) << "found, not installed yet";

  int shown = 0;
  bool installed = false;
  // The answer always closes the dialog, so that a failed check cannot leave the test waiting.
  const auto install = [&](TProgOptionsFrm* dialog) {
    ++shown;
    EXPECT_EQ(dialog->windowTitle(), "Options for Lumetra");
    auto* available = dialog->findChild<QListWidget*>("AvailablePlugIns");
    QListWidgetItem* echo = nullptr;
    for (int i = 0; available != nullptr && i < available->count(); ++i)
      if (TPlugInMngFrm::FileNameOf(*available->item(i)) == "Echo.plugin.so") echo = available->item(i);
    EXPECT_TRUE(available != nullptr && available->isVisible()) << "the management page is the first page";
    // The page says where a library must lie to be offered.
    auto* where = dialog->findChild<QLabel*>("LibraryFolders");
    EXPECT_TRUE(where != nullptr &&
                where->text().contains(QString::fromStdString((m_SettingsDir / "plugins").string())));
    EXPECT_NE(echo, nullptr) << "the library in the settings folder's plugins is offered";
    if (echo != nullptr) {
      available->setCurrentItem(echo);
      auto* installButton = dialog->findChild<QPushButton*>("InstallPlugIn");
      EXPECT_TRUE(installButton->isEnabled());
      installButton->click();
      installed = dialog->findChild<QListWidget*>("PluginList")->count() == 1;
    }
    dialog->findChild<QPushButton*>("OkBtn")->click();
  };
  AnswerNextModal<TProgOptionsFrm>(install);
  Action("PlugInToolsAction").trigger();
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(installed);
  EXPECT_NE(bar->findChild<QToolButton*>(button), nullptr) << "the installed application has its button";

  // The dialog is made once: showing it again shows the same pages.
  TProgOptionsFrm* tools = m_Window->PlugInTools();
  ASSERT_NE(tools, nullptr);
  AnswerNextModal<TProgOptionsFrm>([&](TProgOptionsFrm* dialog) {
    EXPECT_EQ(dialog, tools);
    EXPECT_EQ(dialog->Pager()->count(), 1);
    dialog->findChild<QPushButton*>("CancelBtn")->click();
  });
  Action("PlugInToolsAction").trigger();

  Restart();
  EXPECT_NE(m_Window->ApplicationsToolBar()->findChild<QToolButton*>(button), nullptr) << "ospapp.ini kept it";
}

TEST_F(CommandsTest, AboutOpensFromTheFileMenuAndFromTheHelpMenu) {
  Start();
  for (const char* name : {"FileAboutAction", "AboutAction"}) {
    SCOPED_TRACE(name);
    bool opened = false;
    AnswerNextModal<TAboutBox>([&](TAboutBox* about) {
      opened = true;
      about->accept();
    });
    Action(name).trigger();
    EXPECT_TRUE(opened);
  }
  EXPECT_EQ(Action("PlugInToolsAction").toolTip(), "Utilities to install plug-in applications");
}

// Each board's row names its detector under "Detector:", between its serial number and its firmware,
// each column under its heading: the names are the detector table's, the longest of 19 characters too.
TEST_F(CommandsTest, TheAboutBoxNamesEachBoardsDetectorUnderItsHeading) {
  const struct {
    const char* Serial;
    uint8_t Type;
    const char* Detector;
  } boards[] = {{"DETA00001", 5, "TCD1304"}, {"DETB00002", 29, "HAMS11155-02_SINGLE"}};
  for (const auto& b : boards) {
    boardemu::BoardOptions options = quorix::test::Board(boardemu::Variant::Usb4200, b.Serial, 2048);
    options.config = boardemu::DefaultConfig(b.Type, 2048);
    options.firmwareVersion = 0x0102030A;  // 1.2.3.10
    m_Bus->Plug(options);
  }
  Start();
  QString headings;
  QStringList rows;
  AnswerNextModal<TAboutBox>([&](TAboutBox* about) {
    headings = about->findChild<QLabel*>(QStringLiteral("Headings"))->text();
    const auto* list = about->findChild<QListWidget*>(QStringLiteral("DeviceList"));
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    about->accept();
  });
  Action("AboutAction").trigger();
  const qsizetype detectorAt = headings.indexOf(QStringLiteral("Detector:"));
  const qsizetype firmwareAt = headings.indexOf(QStringLiteral("Firmware:"));
  ASSERT_GT(detectorAt, headings.indexOf(QStringLiteral("Serial Number:"))) << headings.toStdString();
  ASSERT_GT(firmwareAt, detectorAt) << headings.toStdString();
  ASSERT_EQ(rows.size(), qsizetype(std::size(boards))) << rows.join('\n').toStdString();
  for (const auto& b : boards) {
    SCOPED_TRACE(b.Serial);
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const QString& r) { return r.startsWith(b.Serial); });
    ASSERT_NE(row, rows.end()) << rows.join('\n').toStdString();
    EXPECT_EQ(row->mid(detectorAt, firmwareAt - detectorAt).trimmed().toStdString(), b.Detector);
    EXPECT_EQ(row->mid(firmwareAt).section(' ', 0, 0).toStdString(), "1.2.3.10");
  }
}

TEST_F(CommandsTest, TheAboutBoxShowsThePhysicalMemory) {
  // The total as the kernel states it, read apart from the program.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long long kib = 0;
  while (meminfo >> key)
    if (key == "MemTotal:") {
      meminfo >> kib;
      break;
    }
  ASSERT_GT(kib, 0);
  Start();
  QString memory = QStringLiteral("(no about box)");
  AnswerNextModal<TAboutBox>([&](TAboutBox* about) {
    memory = about->findChild<QLabel*>(QStringLiteral("Memory"))->text();
    about->accept();
  });
  Action("AboutAction").trigger();
  EXPECT_EQ(memory.toStdString(), "Physical memory: " + std::to_string(kib / 1024) + " MB");
}

TEST_F(CommandsTest, ReleaseNotesThatAreNotInstalledSayWhereTheyWereLookedFor) {
  Start();
  TempDir resources;
  m_Window->ResourceFolder = resources.path();
  const std::size_t said = Messages().size();
  Action("ReleaseNotesAction").trigger();
  ASSERT_EQ(Messages().size(), said + 1);
  EXPECT_TRUE(SaidWith(resources.path().string())) << Messages().back();

  WriteBytes(resources.path() / "8.1.0.version", "first notes");
  bool shown = false;
  AnswerNextModal<TVersionChangesForm>([&](TVersionChangesForm* notes) {
    shown = notes->Pages()->count() == 1;
    notes->accept();
  });
  Action("ReleaseNotesAction").trigger();
  EXPECT_TRUE(shown);
  EXPECT_EQ(Messages().size(), said + 1);
}

TEST_F(CommandsTest, TheErrorSuppressionEditorTitlesItsColumns) {
  WriteBytes(m_SettingsDir / "Errors.ini", "[OSP_Measure]\nERR_TIMEOUT=1\nERR_INVALID_PARAMETER=0\n");
  TEditErrorReportingForm editor(m_SettingsDir / "Errors.ini");
  editor.FormShow();
  QTableWidget* grid = editor.Grid();
  ASSERT_EQ(grid->columnCount(), 32);
  EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Function");
  EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), "Error");
  EXPECT_EQ(grid->horizontalHeaderItem(31)->text(), "Error");
  EXPECT_FALSE(grid->verticalHeader()->isVisibleTo(&editor));
  EXPECT_EQ(grid->item(0, 0)->text(), "OSP_Measure");
  EXPECT_EQ(grid->item(0, 1)->checkState(), Qt::Checked);
}

TEST_F(CommandsTest, AnErrorSuppressionSaveThatFailsIsSaidAndKeepsTheChoicesOnScreen) {
  const std::filesystem::path file = m_SettingsDir / "Errors.ini";
  WriteBytes(file, "[OSP_Measure]\nERR_TIMEOUT=1\n");
  TEditErrorReportingForm editor(file);
  editor.show();
  editor.FormShow();
  editor.Grid()->item(0, 1)->setCheckState(Qt::Unchecked);
  // The file cannot be written any more: a folder has taken its name.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  const std::size_t said = Messages().size();
  editor.findChild<QPushButton*>(QStringLiteral("SaveBtn"))->click();
  ASSERT_EQ(Messages().size(), said + 1);
  EXPECT_TRUE(SaidWith(file.string())) << Messages().back();
  EXPECT_TRUE(editor.isVisible()) << "the dialog closed as if the choice had been kept";
  EXPECT_EQ(editor.Grid()->item(0, 1)->checkState(), Qt::Unchecked);

  // Once the file can be written again the same Save keeps the choice and closes.
  std::filesystem::remove(file);
  editor.findChild<QPushButton*>(QStringLiteral("SaveBtn"))->click();
  EXPECT_EQ(Messages().size(), said + 1);
  EXPECT_FALSE(editor.isVisible());
  const auto rows = ReadErrorSuppression(file);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Keys, (std::vector<std::pair<std::string, bool>>{{"ERR_TIMEOUT", false}}));
}

// Errors.ini is in Windows-1252: names beyond ASCII show as they read, and Save updates the file's own
// section and key in the file's encoding instead of adding new ones.
TEST_F(CommandsTest, TheErrorSuppressionEditorKeepsTheFilesEncoding) {
  Start();
  const std::filesystem::path file = m_SettingsDir / "Errors.ini";
  WriteBytes(file, "[K\xfchlung]\r\nFehler \xb5 (-5)=0\r\n");
  QString section, key;
  bool saved = false;
  AnswerNextModal<TEditErrorReportingForm>([&](TEditErrorReportingForm* editor) {
    QTableWidget* grid = editor->Grid();
    section = grid->item(0, 0)->text();
    key = grid->item(0, 1)->text();
    grid->item(0, 1)->setCheckState(Qt::Checked);
    editor->findChild<QPushButton*>(QStringLiteral("SaveBtn"))->click();
    saved = !editor->isVisible();
  });
  Action("ErrorSuppressionAction").trigger();
  EXPECT_EQ(section, QStringLiteral(u"Kühlung"));
  EXPECT_EQ(key, QStringLiteral(u"Fehler µ (-5)"));
  EXPECT_TRUE(saved);
  EXPECT_EQ(ReadBytes(file), "[K\xfchlung]\r\nFehler \xb5 (-5)=1\r\n");
}

// --- The ribbon logo, the first activation, the splash ----------------------------------------------

class RibbonLogoTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    m_WorkingFolder.emplace(m_Work.path());
  }
  void TearDown() override {
    m_WorkingFolder.reset();
    CommandsTest::TearDown();
  }
  static void SaveImage(const char* name, QColor colour, const char* format) {
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromLatin1(name), format));
  }
  // The logo's colour as drawn, or nothing when the logo bar is hidden.
  std::optional<QColor> LogoColour() {
    auto* bar = m_Window->findChild<QToolBar*>("LogoBar");
    QLabel* logo = m_Window->RibbonLogo();
    if (bar == nullptr || logo == nullptr || !bar->isVisibleTo(m_Window.get())) return std::nullopt;
    const QImage image = Picture(*m_Window);
    const QRect rect = RectIn(*logo, *m_Window);
    // A user finds the logo at the right end of the ribbon, inside the window.
    EXPECT_TRUE(m_Window->rect().contains(rect));
    EXPECT_GT(rect.left(), m_Window->width() / 2);
    return QColor(image.pixel(rect.center()));
  }
  TempDir m_Work;
  std::optional<support::WorkingFolder> m_WorkingFolder;
};

TEST_F(RibbonLogoTest, OemLogoPngComesBeforeOemLogoJpg) {
  SaveImage("oemlogo.jpg", Qt::blue, "JPG");
  SaveImage("oemlogo.png", Qt::red, "PNG");
  Start();
  auto colour = LogoColour();
  ASSERT_TRUE(colour.has_value());
  EXPECT_LT(ColourDistance(colour->rgb(), QColor(Qt::red).rgb()), 30);
  EXPECT_LE(m_Window->RibbonLogo()->pixmap().height(), 48) << "no higher than the ribbon's buttons";

  // A png that cannot be read: the jpg.
  WriteBytes(m_Work.path() / "oemlogo.png", "not a picture");
  Restart();
  colour = LogoColour();
  ASSERT_TRUE(colour.has_value());
  EXPECT_LT(ColourDistance(colour->rgb(), QColor(Qt::blue).rgb()), 30);

  std::filesystem::remove(m_Work.path() / "oemlogo.png");
  std::filesystem::remove(m_Work.path() / "oemlogo.jpg");
  Restart();
  EXPECT_FALSE(LogoColour().has_value()) << "no logo, no logo bar";
}

// --- The ribbon's context menu ----------------------------------------------------------------------------
// A right-click on the tool bars opens the ribbon's menu with its two check items, and nothing else: the ribbon
// shrinks to its quick-access row (Start/Stop and the menus stay) and back, the spectrometer panel hides, giving
// the pager its width, and comes back. Each click is logged.

class RibbonMenuTest : public CommandsTest {
 protected:
  // Right-clicks the widget of that name through the main window's native window, as the window system
  // delivers a user's click, and answers the menu that opens.
  QMenu* RightClick(const char* name) {
    auto* widget = m_Window->findChild<QWidget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    if (widget == nullptr) return nullptr;
    QTest::mouseClick(m_Window->windowHandle(), Qt::RightButton, {},
                      widget->mapTo(m_Window.get(), widget->rect().center()));
    QMenu* menu = nullptr;
    EXPECT_TRUE(
        WaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 5000))
        << "no menu at a right-click on " << name;
    return menu;
  }
  // Clicks the menu's item of that name; the menu closes.
  static void Choose(QMenu& menu, const char* name) {
    QAction* item = nullptr;
    for (QAction* candidate : menu.actions())
      if (candidate->objectName() == QLatin1String(name)) item = candidate;
    ASSERT_NE(item, nullptr) << name;
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(item).center());
    EXPECT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == nullptr; }, 5000));
  }
  // The check marks of the menu's items, by name, in menu order.
  static std::vector<std::pair<std::string, bool>> Items(const QMenu& menu) {
    std::vector<std::pair<std::string, bool>> items;
    for (const QAction* item : menu.actions()) items.emplace_back(item->objectName().toStdString(), item->isChecked());
    return items;
  }
  bool Hidden(const char* name) { return m_Window->findChild<QWidget*>(name)->isHidden(); }
};

TEST_F(RibbonMenuTest, ShrinksTheRibbonAndHidesTheSpectrometerPanel) {
  Start();
  QApplication::setActiveWindow(m_Window.get());
  DebugLogCapture log;
  QMenu* menu = RightClick("DarkBtn");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->objectName(), "RibbonMenu");
  EXPECT_EQ(Items(*menu), (std::vector<std::pair<std::string, bool>>{{"MinimizeRibbonAction", false},
                                                                     {"HideSpectrometerPanelAction", false}}));
  EXPECT_EQ(menu->actions()[0]->text(), "Minimize the ribbon");
  EXPECT_EQ(menu->actions()[1]->text(), "Hide the spectrometer panel");
  for (const QAction* item : menu->actions()) EXPECT_TRUE(item->isEnabled()) << item->objectName().toStdString();

  const int pagerWidth = m_Window->Pager()->width();
  ASSERT_NO_FATAL_FAILURE(Choose(*menu, "HideSpectrometerPanelAction"));
  EXPECT_TRUE(Hidden("LeftPanel"));
  EXPECT_TRUE(WaitFor([&] { return m_Window->Pager()->width() > pagerWidth; }, 5000)) << "the pager took its width";

  menu = RightClick("ApplicationsBar");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Items(*menu), (std::vector<std::pair<std::string, bool>>{{"MinimizeRibbonAction", false},
                                                                     {"HideSpectrometerPanelAction", true}}));
  ASSERT_NO_FATAL_FAILURE(Choose(*menu, "MinimizeRibbonAction"));
  EXPECT_TRUE(Hidden("HomeToolBar"));
  EXPECT_TRUE(Hidden("ApplicationsBar"));
  EXPECT_FALSE(Hidden("QuickAccessToolBar")) << "the quick-access row stays, with Start/Stop";
  EXPECT_TRUE(m_Window->findChild<QWidget*>("QATStartStopBtn")->isVisible());

  // The shrunk ribbon's row opens the same menu, on a button or beside it.
  for (const char* name : {"QuickAccessToolBar", "QATOptionsBtn"}) {
    SCOPED_TRACE(name);
    menu = RightClick(name);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Items(*menu), (std::vector<std::pair<std::string, bool>>{{"MinimizeRibbonAction", true},
                                                                       {"HideSpectrometerPanelAction", true}}));
    menu->close();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == nullptr; }, 5000));
  }
  menu = RightClick("QuickAccessToolBar");
  ASSERT_NE(menu, nullptr);
  ASSERT_NO_FATAL_FAILURE(Choose(*menu, "MinimizeRibbonAction"));
  EXPECT_FALSE(Hidden("HomeToolBar"));
  EXPECT_FALSE(Hidden("ApplicationsBar"));
  menu = RightClick("DarkBtn");
  ASSERT_NE(menu, nullptr);
  ASSERT_NO_FATAL_FAILURE(Choose(*menu, "HideSpectrometerPanelAction"));
  EXPECT_FALSE(Hidden("LeftPanel"));
  EXPECT_TRUE(WaitFor([&] { return m_Window->Pager()->width() == pagerWidth; }, 5000));

  const std::string lines = log.Text();
  const auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = lines.find(line); at != std::string::npos; at = lines.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("USER ACTION: MINIMIZE RIBBON CLICKED"), 2u) << lines;
  EXPECT_EQ(count("USER ACTION: HIDE SPECTROMETER PANEL CLICKED"), 2u) << lines;
}

// --- The File menu's keys ------------------------------------------------------------------------------------
// Alt+F opens the File menu, also beside a docked page whose ribbon has a "&File" tab (as the spectrum window's
// has), and each item's underlined key chooses it: N, L, S, 7, C (the converter's list of formats) and T. The items
// read as they are named. What they open is closed again.

TEST_F(CommandsTest, AltFThenAnItemsKeyChoosesIt) {
  Start();
  ASSERT_GE(m_Window->Pager()->count(), 1);
  auto* ribbon = new QTabBar(m_Window->Pager()->widget(0));
  ribbon->addTab(QStringLiteral("&Home"));
  ribbon->addTab(QStringLiteral("&File"));
  ribbon->show();
  auto* file = m_Window->findChild<QMenu*>("FileMenu");
  auto* convert = m_Window->findChild<QMenu*>("ConvertFileMenu");
  ASSERT_NE(file, nullptr);
  ASSERT_NE(convert, nullptr);
  std::vector<std::string> chosen;
  for (QAction* item : file->actions())
    QObject::connect(item, &QAction::triggered,
                     [&chosen, item] { chosen.push_back(item->objectName().toStdString()); });
  // Whatever an item opens modally is closed again.
  std::vector<std::string> opened;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&opened] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      opened.push_back(modal->objectName().toStdString());
      modal->close();
    }
  });
  closer.start(5);
  struct TKey {
    Qt::Key Key;
    const char* Item;
    const char* Caption;
    const char* Opens;  // the window the item opens
  };
  const TKey keys[] = {
      {Qt::Key_N, "NewExperimentAction", "New Experiment", "NewExperimentDialog"},
      {Qt::Key_L, "LoadExperimentAction", "Load Experiment", "LoadExperimentFrm"},
      {Qt::Key_S, "SaveExperimentAction", "Save Experiment", "SaveExperimentFrm"},
      {Qt::Key_7, "ConvertNor7Action", "Convert from Lumetra 7 to Lumetra 8", "NORConvertForm"},
      {Qt::Key_C, "ConvertFileAction", "Convert File To", "ConvertFileMenu"},
      {Qt::Key_T, "PlugInToolsAction", "Tools for Plug In Accessories", "ProgOptionsFrm"},
  };
  for (const TKey& key : keys) {
    SCOPED_TRACE(key.Item);
    auto* item = m_Window->findChild<QAction*>(key.Item);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(WithoutAmpersands(item->text()).toStdString(), key.Caption);
    chosen.clear();
    opened.clear();
    QApplication::setActiveWindow(m_Window.get());
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == m_Window.get(); }, 5000));
    QTest::keyClick(m_Window.get(), Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == file; }, 5000)) << "Alt+F opens File";
    EXPECT_EQ(ribbon->currentIndex(), 0) << "the page's ribbon keeps its tab";
    QTest::keyClick(file, key.Key);
    if (key.Key == Qt::Key_C) {
      // A list of its own, which the same keys walk.
      ASSERT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == convert; }, 5000));
      convert->close();
      file->close();
      ASSERT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == nullptr; }, 5000));
      continue;
    }
    EXPECT_EQ(chosen, std::vector<std::string>{key.Item});
    // "Load Experiment" is not modal: closed once it has become the active window.
    if (auto* load = m_Window->findChild<QWidget*>("LoadExperimentFrm"); load != nullptr && load->isVisible()) {
      opened.push_back("LoadExperimentFrm");
      EXPECT_TRUE(WaitFor([&] { return QApplication::activeWindow() == load; }, 5000));
      load->close();
      EXPECT_TRUE(WaitFor([&] { return QApplication::activeWindow() != load; }, 5000));
    }
    EXPECT_EQ(opened, std::vector<std::string>{key.Opens});
  }
}

// Alt and a menu's letter, pressed as the keyboard presses it (into the window, whose key then goes to
// the menu just opened), open that menu and choose nothing in it: Alt+H opens Help, whose "&Help" item
// (the user guide) shares its letter, and Alt+F opens File; with the focus in the spectrum page, and in a
// docked page whose ribbon has tabs of the same letters, which keep their tab; also held past the
// keyboard's repeat delay, its repeats reaching the open menu. The next letter then chooses its item.
TEST_F(CommandsTest, AltAndAMenusLetterOpenTheMenuAndChooseNothingInIt) {
  Start();
  m_Window->ResourceFolder = LUMETRA_SHARE_DIR;
  ASSERT_GE(m_Window->Pager()->count(), 1);
  QWidget* page = m_Window->Pager()->widget(0);
  auto* ribbon = new QTabBar(page);
  ribbon->addTab(QStringLiteral("&Home"));
  ribbon->addTab(QStringLiteral("&Help"));
  ribbon->addTab(QStringLiteral("&File"));
  ribbon->hide();
  std::vector<std::string> chosen;
  for (QMenu* menu : {m_Window->findChild<QMenu*>("HelpMenu"), m_Window->findChild<QMenu*>("FileMenu")}) {
    ASSERT_NE(menu, nullptr);
    for (QAction* item : menu->actions())
      QObject::connect(item, &QAction::triggered,
                       [&chosen, item] { chosen.push_back(item->objectName().toStdString()); });
  }
  // What an item opens modally is closed again.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  closer.start(5);
  struct TRow {
    const char* Name;
    bool Ribbon;       // the focus in a page whose ribbon has tabs of the menus' letters
    Qt::Key MenuKey;   // pressed with Alt
    const char* Menu;  // the menu it opens
    Qt::Key ItemKey;   // pressed next
    const char* Item;  // the item that chooses
    int Repeats;       // of the menu's key held
  };
  const TRow rows[] = {
      {"Alt+H, then H", false, Qt::Key_H, "HelpMenu", Qt::Key_H, "HelpItem", 0},
      {"Alt+H, then H, beside a ribbon's Home and Help", true, Qt::Key_H, "HelpMenu", Qt::Key_H, "HelpItem", 0},
      {"Alt+H held, then H", false, Qt::Key_H, "HelpMenu", Qt::Key_H, "HelpItem", 5},
      {"Alt+F, then A", false, Qt::Key_F, "FileMenu", Qt::Key_A, "FileAboutAction", 0},
      {"Alt+F, then A, beside a ribbon's File", true, Qt::Key_F, "FileMenu", Qt::Key_A, "FileAboutAction", 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    ribbon->setVisible(row.Ribbon);
    ribbon->setCurrentIndex(0);
    QWidget* focus = row.Ribbon ? static_cast<QWidget*>(ribbon) : page;
    QApplication::setActiveWindow(m_Window.get());
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == m_Window.get(); }, 5000));
    focus->setFocus();
    ASSERT_TRUE(WaitFor([&] { return focus->hasFocus(); }, 5000));
    chosen.clear();
    auto* menu = m_Window->findChild<QMenu*>(row.Menu);
    QWindow* window = m_Window->windowHandle();
    QTest::keyPress(window, row.MenuKey, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == menu; }, 5000)) << "the menu did not open";
    // Held: the keyboard's repeats, each a release and a press marked as repeats.
    const QString letter = QKeySequence(row.MenuKey).toString().toLower();
    for (int i = 0; i < row.Repeats; ++i) {
      QTest::simulateEvent(window, false, row.MenuKey, Qt::AltModifier, letter, true);
      QTest::simulateEvent(window, true, row.MenuKey, Qt::AltModifier, letter, true);
    }
    QTest::keyRelease(window, row.MenuKey, Qt::AltModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), menu) << "the menu closed";
    EXPECT_TRUE(chosen.empty()) << "chosen: " << chosen.front();
    EXPECT_TRUE(m_Window->HelpWindow() == nullptr || !m_Window->HelpWindow()->isVisible()) << "the user guide opened";
    EXPECT_EQ(ribbon->currentIndex(), 0) << "the page's ribbon keeps its tab";
    QTest::keyClick(m_Window->windowHandle(), row.ItemKey);
    ASSERT_TRUE(WaitFor([&] { return !chosen.empty(); }, 5000)) << "the letter chose nothing";
    EXPECT_EQ(chosen, std::vector<std::string>{row.Item});
    ASSERT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == nullptr; }, 5000));
    if (std::string(row.Item) == "HelpItem") {
      ASSERT_NE(m_Window->HelpWindow(), nullptr);
      EXPECT_TRUE(m_Window->HelpWindow()->isVisible()) << "H did not open the user guide";
      m_Window->HelpWindow()->close();
    }
  }
}

TEST_F(CommandsTest, TheWindowIsMaximisedOnItsFirstActivationOnly) {
  Start();
  QApplication::setActiveWindow(m_Window.get());
  ASSERT_TRUE(WaitFor([&] { return m_Window->isMaximized(); }));
  m_Window->showNormal();
  QApplication::setActiveWindow(nullptr);
  QApplication::setActiveWindow(m_Window.get());
  QCoreApplication::processEvents();
  EXPECT_FALSE(m_Window->isMaximized());
}

TEST_F(CommandsTest, TheSplashIsCentredOnTheScreen) {
  TWelcomeF splash(QStringLiteral("Lumetra 8"));
  splash.FormShow();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((splash.geometry().center() - screen.center()).manhattanLength(), 2)
      << "splash " << splash.geometry().center().x() << "," << splash.geometry().center().y();
  EXPECT_EQ(splash.size(), QSize(434, 531));
}

}  // namespace
}  // namespace lumetra8::test
