// The main window's tool bars and help links: "buttons.ini" read and written (a damaged or unreadable
// file shows every button and is never replaced), the quick-access choice surviving a restart, the
// Applications tool bar following the installed applications, the user guide in the program's own
// window, and the Help menu's files and web pages handed to a recording stand-in for xdg-open on the
// PATH.
#include "MainWindowTestSupport.h"

#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "ini/IniFile.h"
#include "main/OspToolBarButton.h"
#include "main/QuickAccessButtons.h"
#include "host/PlugInInfo.h"
#include "host/PlugInManager.h"
#include "lumetra_plugin.h"

namespace lumetra8::test {

namespace {

// --- buttons.ini --------------------------------------------------------------------------------------

std::vector<bool> Shown(std::initializer_list<int> bits) {
  // Position i in the list stands for the key "buttoni" in the file, so Shown({1, 0, 1, 0, 1})
  // means that button1 and button3 are hidden. Any number other than 0 counts as shown.
  std::vector<bool> shown;
  for (int bit : bits) shown.push_back(bit != 0);
  return shown;
}

TEST(ButtonIni, ReadsEachKeyAndShowsWhatIsMissingOrDamaged) {
  TempDir dir;
  const auto file = dir.path() / kButtonIniName;
  struct Case {
    const char* Name;
    std::string Text;  // nullptr-like: "<none>" for no file
    std::vector<bool> Expected;
  };
  // A value is read as a whole number, hexadecimal included, and 0 hides the button: 0x0 hides
  // button2, while 2, -1 and 0x10 show theirs. Text that is not entirely a number, such as "0zz",
  // leaves the default, which is shown. The garbage case passes a length because its first byte is
  // zero, where a plain C string would end.
  const std::vector<Case> cases{
      {"no file", "<none>", Shown({1, 1, 1, 1, 1})},
      {"two hidden", "[QAT]\nbutton1=0\nbutton3=0\n", Shown({1, 0, 1, 0, 1})},
      {"names in any case, CR LF", "[qat]\r\nBUTTON0=0\r\nButton4 = 0 \r\n", Shown({0, 1, 1, 1, 0})},
      {"other numbers", "[QAT]\nbutton0=2\nbutton1=-1\nbutton2=0x0\nbutton3=0x10\n", Shown({1, 1, 0, 1, 1})},
      {"not numbers keep the default", "[QAT]\nbutton0=no\nbutton1=\nbutton2=0zz\nbutton3=false\n",
       Shown({1, 1, 1, 1, 1})},
      {"other section only", "[Other]\nbutton0=0\n", Shown({1, 1, 1, 1, 1})},
      {"binary garbage", std::string("\x00\xff\x01[QAT\n=\n\x7f", 10), Shown({1, 1, 1, 1, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // All cases share one path, so the file of the case before has to go first; otherwise the "no
    // file" case could read leftover text.
    std::filesystem::remove(file);
    if (c.Text != "<none>") WriteBytes(file, c.Text);
    EXPECT_EQ(ReadButtonIni(file, kQuickAccessButtonCount), c.Expected);
  }
}

TEST(ButtonIni, WritingKeepsTheRestOfTheFileAndNeverReplacesOneItCannotRead) {
  TempDir dir;
  const auto file = dir.path() / kButtonIniName;
  // No file exists yet, so this write creates the section and one key for each button, hidden or
  // shown, in index order.
  EXPECT_TRUE(WriteButtonIni(file, Shown({1, 0, 1, 1, 0})));
  EXPECT_EQ(ReadBytes(file), "[QAT]\nbutton0=1\nbutton1=0\nbutton2=1\nbutton3=1\nbutton4=0\n");

  // The second write meets a file with CR LF line ends, a comment and a foreign section. It has to
  // change button2 from 0 to 1 and add the other four keys without losing the rest.
  WriteBytes(file, "; chosen by hand\r\n[QAT]\r\nbutton2=0\r\n[Other]\r\nkey=value\r\n");
  EXPECT_TRUE(WriteButtonIni(file, Shown({0, 1, 1, 1, 1})));
  const auto ini = platform::ini::IniFile::Load(file);
  EXPECT_EQ(ini.GetString("Other", "key", ""), "value");
  // The comment is 16 characters long and CR LF makes it 18, so this also checks that the first
  // line kept its line end.
  EXPECT_EQ(ReadBytes(file).substr(0, 18), "; chosen by hand\r\n");
  EXPECT_EQ(ReadButtonIni(file, kQuickAccessButtonCount), Shown({0, 1, 1, 1, 1}));

  // A folder where the file should be: every button shows, nothing is written over it.
  const auto folder = dir.path() / "folder" / kButtonIniName;
  // The last part of this path is the ini file's own name, so a directory now stands exactly where
  // the file would be opened.
  std::filesystem::create_directories(folder);
  EXPECT_EQ(ReadButtonIni(folder, kQuickAccessButtonCount), Shown({1, 1, 1, 1, 1}));
  std::string error;
  // The failure has to show in both ways: a false result and a text in the caller's string. The
  // other calls here leave that argument out.
  EXPECT_FALSE(WriteButtonIni(folder, Shown({0, 0, 0, 0, 0}), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  // A file that cannot be read (not as root: root reads it all the same).
  if (geteuid() != 0) {
    // The text goes in before the permissions are taken away, and they are given back before the
    // comparison, because the test has to read the file itself to see that the refused write left
    // button0=0 in place.
    WriteBytes(file, "[QAT]\nbutton0=0\n");
    ::chmod(file.c_str(), 0);
    EXPECT_FALSE(WriteButtonIni(file, Shown({1, 1, 1, 1, 1})));
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(ReadBytes(file), "[QAT]\nbutton0=0\n");
  }
}

// --- The quick-access tool bar ------------------------------------------------------------------------

class ToolBarsTest : public MainWindowTest {
 protected:
  QToolButton* QatButton(const char* name) { return m_Window->findChild<QToolButton*>(name); }
  // isVisibleTo asks whether the button would show if the window did, so the result does not
  // depend on the window being on screen. The name must exist: a button that is not found gives a
  // null pointer here.
  bool Visible(const char* name) { return QatButton(name)->isVisibleTo(m_Window.get()); }
  // The order is that of the keys and menu entries: entry i here belongs to "QATItem" plus i and
  // to "button" plus i in the file. QATDarkBtn, at index 2, is therefore hidden by QATItem2 and
  // stored as button2=0.
  static constexpr const char* kQat[] = {"QATOptionsBtn", "QATStartStopBtn", "QATDarkBtn", "QATReferenceBtn",
                                         "QATAutoConfigureBtn"};
};

TEST_F(ToolBarsTest, AQuickAccessButtonHiddenThroughTheMenuStaysHiddenAfterARestart) {
  Start();
  for (const char* name : kQat) EXPECT_TRUE(Visible(name)) << name << ": no buttons.ini shows every button";
  auto* menu = m_Window->findChild<QMenu*>("QATMenu");
  ASSERT_NE(menu, nullptr);
  // The count is asserted, not just expected, because the text of entry 2 is read by index below.
  ASSERT_EQ(menu->actions().size(), kQuickAccessButtonCount);
  EXPECT_EQ(menu->title(), "Customize Quick Access Toolbar");
  EXPECT_EQ(menu->actions()[2]->text(), "Save Dark for All Channels");

  // popup returns at once, whereas exec would block the test until the menu closed. That is why
  // the test then waits for the menu to become visible.
  menu->popup(m_Window->mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
  // The entries start ticked, so one trigger each unticks 2 and 4. The stored result is then 1, 1,
  // 0, 1, 0.
  menu->findChild<QAction*>("QATItem2")->trigger();
  menu->findChild<QAction*>("QATItem4")->trigger();
  menu->hide();  // closing the menu applies and stores the choice
  EXPECT_TRUE(WaitFor([&] { return !Visible("QATDarkBtn") && !Visible("QATAutoConfigureBtn"); }));
  EXPECT_TRUE(Visible("QATReferenceBtn"));
  EXPECT_EQ(ReadButtonIni(m_SettingsDir / kButtonIniName, kQuickAccessButtonCount), Shown({1, 1, 0, 1, 0}));

  // The quick-access Start/Stop is the Start/Stop button.
  QatButton("QATStartStopBtn")->click();
  EXPECT_TRUE(m_Manager->Measuring());
  EXPECT_EQ(QatButton("QATStartStopBtn")->text(), "Stop");
  QatButton("QATStartStopBtn")->click();
  // Stopping may take a while after the click, so the test waits for the manager to report it. It
  // then calls SyncUITimer itself, so that the button's text is up to date before it is read.
  ASSERT_TRUE(WaitFor([&] { return !m_Manager->Measuring(); }));
  m_Window->SyncUITimer();
  EXPECT_EQ(QatButton("QATStartStopBtn")->text(), "Start");

  // The first window is closed and destroyed before Start makes the second, so the hidden buttons
  // can come back only from what was stored in the settings folder.
  m_Window->close();
  m_Window.reset();
  Start();
  // The tool bar shows and hides its buttons when it lays itself out.
  EXPECT_TRUE(WaitFor([&] { return !Visible("QATDarkBtn") && !Visible("QATAutoConfigureBtn"); }));
  EXPECT_TRUE(Visible("QATReferenceBtn"));
  // The menu's ticks must be restored along with the buttons. If they were not, the next closing
  // of the menu could store a different choice from the one on screen.
  EXPECT_FALSE(m_Window->findChild<QAction*>("QATItem2")->isChecked());
  EXPECT_TRUE(m_Window->findChild<QAction*>("QATItem0")->isChecked());
}

TEST_F(ToolBarsTest, TheCustomisationMenuStaysOpenWhileSeveralButtonsAreTicked) {
  Start();
  auto* menu = m_Window->findChild<QMenu*>("QATMenu");
  ASSERT_NE(menu, nullptr);
  menu->popup(m_Window->mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
  QAction* options = menu->findChild<QAction*>("QATItem0");
  QAction* reference = menu->findChild<QAction*>("QATItem3");
  // A real click at the entry's position goes through the menu's own mouse handling, where an
  // ordinary QMenu would close. Calling trigger() on the action would bypass that and prove
  // nothing about the menu staying open.
  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(options).center());
  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(reference).center());
  // Pending events run first, so that a close that was merely queued would show up in the check
  // that follows.
  QCoreApplication::processEvents();
  EXPECT_TRUE(menu->isVisible()) << "the menu stays open while the user ticks";
  EXPECT_FALSE(options->isChecked());
  EXPECT_FALSE(reference->isChecked());
  // The keyboard ticks in place as well.
  menu->setActiveAction(reference);
  // Return acts on the active entry and would close an ordinary QMenu as well. Reference was
  // unticked by the mouse, so this second toggle ticks it again.
  QTest::keyClick(menu, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_TRUE(menu->isVisible());
  EXPECT_TRUE(reference->isChecked());
  // Nothing is applied or written while the menu is open.
  EXPECT_TRUE(Visible("QATOptionsBtn"));
  // The Options entry is already unticked here, yet its button still shows and no file exists: the
  // ticks are a pending choice until the menu closes.
  EXPECT_FALSE(std::filesystem::exists(m_SettingsDir / kButtonIniName));

  // Escape does not cancel the choice; it closes the menu and so applies it. Options was toggled
  // once and Reference twice, which leaves 0, 1, 1, 1, 1.
  QTest::keyClick(menu, Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return !menu->isVisible(); }));
  EXPECT_TRUE(WaitFor([&] { return !Visible("QATOptionsBtn"); }));
  EXPECT_TRUE(Visible("QATReferenceBtn"));
  EXPECT_EQ(ReadButtonIni(m_SettingsDir / kButtonIniName, kQuickAccessButtonCount), Shown({0, 1, 1, 1, 1}));
}

TEST_F(ToolBarsTest, ADamagedButtonsIniShowsEveryButton) {
  // The damaged file has to be in place before Start, because the window takes its choice from it
  // when it starts. Neither value is a number, so both buttons fall back to being shown.
  WriteBytes(m_SettingsDir / kButtonIniName, std::string("[QAT]\nbutton0=\x01\x02\nbutton1=hidden\n\xff\xfe", 30));
  Start();
  // Menu entry and button are checked in pairs by index, so a window that showed the buttons but
  // left their entries unticked would fail too.
  for (int i = 0; i < kQuickAccessButtonCount; ++i) {
    EXPECT_TRUE(m_Window->findChild<QAction*>(QStringLiteral("QATItem%1").arg(i))->isChecked()) << i;
    EXPECT_TRUE(Visible(kQat[i])) << kQat[i];
  }
}

// --- The Applications tool bar --------------------------------------------------------------------------

// Optional applications of the tests: each answers its own type code, window flag and name.
template <int32_t Type, bool Form, const char16_t* Name>
LumetraSlotTable OptionalTable() {
  // The slots take plain function pointers, to which only lambdas without captures convert. Type,
  // Form and Name are therefore template parameters, so that each combination gets functions of
  // its own. Slots not set here stay zero from the braces.
  LumetraSlotTable t{};
  t.OSP_PlugIn = [] { return Type; };
  t.OSP_HasForm = []() -> uint8_t { return Form ? 1 : 0; };
  t.OSP_GetVersion = []() -> int32_t { return 1; };
  t.OSP_GetName = [] { return Name; };
  return t;
}
// These names are arrays at namespace scope because a template argument of pointer type needs an
// object with static storage; a string literal is not allowed there.
constexpr char16_t kColour[] = u"Colour";
constexpr char16_t kLongName[] = u"Irradiance and colour of light, measured";
constexpr char16_t kTabOnly[] = u"Tab only";
constexpr char16_t kNoWindow[] = u"No window";

TEST_F(ToolBarsTest, TheApplicationsToolBarHasOneButtonPerTabApplicationWithAButton) {
  // The four applications differ in what decides about a button. Color and Irradiance have the
  // type with a button and a window, Chemometry has the type without a button, and Thinfilm has
  // the right type but reports no window.
  RegisterBuiltInApplication("Color", false, OptionalTable<LUMETRA_APP_TAB_WITH_BUTTON, true, kColour>(), "");
  RegisterBuiltInApplication("Irradiance", false, OptionalTable<LUMETRA_APP_TAB_WITH_BUTTON, true, kLongName>(), "");
  RegisterBuiltInApplication("Chemometry", false, OptionalTable<LUMETRA_APP_TAB, true, kTabOnly>(), "");
  RegisterBuiltInApplication("Thinfilm", false, OptionalTable<LUMETRA_APP_TAB_WITH_BUTTON, false, kNoWindow>(), "");
  // Nothing optional installed yet (and no default installation file copied in).
  WriteBytes(m_SettingsDir / "ospapp.ini", "[InstalledPlugIn]\n");
  Start();
  TApplicationsToolBar* bar = m_Window->ApplicationsToolBar();
  ASSERT_NE(bar, nullptr);
  // The label stands for a control on the bar that is no application button. The bar owns it as
  // its parent, and it has to outlive each rebuild as well as the closing of the window.
  auto* logo = new QLabel(QStringLiteral("logo"), bar);
  logo->setObjectName(QStringLiteral("Logo"));

  // The buttons in the manager's order, from x = 0, 2 pixels apart, each at least 54 wide.
  const auto buttons = [&] {
    // Walking children() keeps the order in which the buttons were added, which the layout check
    // relies on. The name prefix leaves out the logo and any other control.
    std::vector<QToolButton*> found;
    for (QObject* child : bar->children())
      if (auto* button = qobject_cast<QToolButton*>(child);
          button != nullptr && button->objectName().startsWith("PlugIn"))
        found.push_back(button);
    return found;
  };
  const auto names = [&] {
    std::vector<QString> list;
    for (QToolButton* button : buttons()) list.push_back(button->objectName());
    return list;
  };
  // Each button starts where the one before ended plus 2. Three buttons of the smallest width
  // would lie at 0, 56 and 112, and Tag would be 168: it includes the gap after the last one. Text
  // up to 46 pixels wide fits the smallest width, since 8 are added to it.
  const auto checkLayout = [&] {
    int x = 0;
    for (QToolButton* button : buttons()) {
      SCOPED_TRACE(button->objectName().toStdString());
      EXPECT_EQ(button->geometry(),
                QRect(x, 4, std::max(button->fontMetrics().horizontalAdvance(button->text()) + 8, 54), 60));
      x += button->width() + 2;
    }
    EXPECT_EQ(bar->Tag, x);
  };
  TPlugInManager& manager = TPlugInManager::GetInstance();
  const std::vector<QString> core{"PlugInSpectrum", "PlugInSpectrum3D", "PlugInTimeSeries"};
  EXPECT_EQ(names(), core);
  checkLayout();

  // Install returns an error text, so an empty string means success. The test asks for no rebuild
  // afterwards: the bar has to follow the manager by itself.
  EXPECT_EQ(manager.Install("Color"), "");
  EXPECT_EQ(manager.Install("Chemometry"), "");
  EXPECT_EQ(manager.Install("Thinfilm"), "");
  EXPECT_EQ(manager.Install("Irradiance"), "");
  std::vector<QString> all = core;
  all.insert(all.end(), {"PlugInColour", "PlugInIrradiance and colour of light, measured"});
  EXPECT_EQ(names(), all) << "no button for a tab application without one, nor for one without windows";
  checkLayout();
  QToolButton* colour = bar->findChild<QToolButton*>("PlugInColour");
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->width(), 54) << "a short name gets the smallest button";
  EXPECT_GT(bar->findChild<QToolButton*>("PlugInIrradiance and colour of light, measured")->width(), 54);
  // An application is looked up by its registered file name, "Color", while the button is named
  // after what its name slot answers, "Colour".
  const TPlugInInfo* colourApp = manager.FindByFileName("Color");
  // The index counts all children of the bar, the logo included, and so is not the button's
  // position among the application buttons.
  EXPECT_EQ(m_Window->FindApplicationButton(*colourApp), bar->children().indexOf(colour));

  // Several rebuilds: still one button each, laid out from 0 again; the other control stays.
  m_Window->RebuildApplicationButtons();
  m_Window->RebuildApplicationButtons();
  EXPECT_EQ(names(), all);
  checkLayout();
  EXPECT_EQ(bar->findChild<QLabel*>("Logo"), logo);

  // The recorder is local while the manager outlives this test, so the handler must come off again
  // before the recorder is destroyed. An equal event, built from the same object and method, is
  // what removes it.
  StartRecorder recorder;
  TDelegateList::AddText(manager.OnApplicationStarted, TTextEvent(&recorder, &StartRecorder::Started));
  bar->findChild<QToolButton*>("PlugInColour")->click();
  TDelegateList::RemoveText(manager.OnApplicationStarted, TTextEvent(&recorder, &StartRecorder::Started));
  EXPECT_EQ(recorder.Names, std::vector<std::string>{"Colour"});

  EXPECT_EQ(manager.Uninstall("Color"), "");
  // The button has to be gone as soon as Uninstall returns, and the layout check then proves that
  // the buttons after it moved up to close the gap.
  EXPECT_EQ(bar->findChild<QToolButton*>("PlugInColour"), nullptr);
  checkLayout();

  m_Window->close();
  // The window is closed here but not destroyed, so the bar can still be asked for its children.
  EXPECT_TRUE(buttons().empty()) << "the buttons go when the window closes";
  EXPECT_EQ(bar->findChild<QLabel*>("Logo"), logo);
}

// --- Help links -------------------------------------------------------------------------------------------

// xdg-open as the program finds it on the PATH: a script that records what it was handed, one line
// each, and ends with the exit status the test chose.
class TRecordingOpener {
 public:
  // The test's folder goes in front of the old PATH, so its xdg-open is found before an installed
  // one, while the rest stays reachable because the script needs cat.
  TRecordingOpener() : m_Path("PATH", m_Bin.path().string() + ":" + std::getenv("PATH")) {
    const std::string record = (m_Bin.path() / "opened").string();
    const std::string status = (m_Bin.path() / "status").string();
    // The quotes around $1 keep a path with spaces on one line, and >> adds to the lines of
    // earlier runs. Without a status file cat prints nothing and fails, so echo supplies 0.
    WriteBytes(m_Bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\nexit $(cat '" +
                                              status + "' 2>/dev/null || echo 0)\n");
    ::chmod((m_Bin.path() / "xdg-open").c_str(), 0755);
  }
  // The script reads the file anew at each run, so a status set here holds for all later runs
  // until another is set.
  void EndWith(int status) { WriteBytes(m_Bin.path() / "status", std::to_string(status)); }
  // What it was handed, once every opener started has ended and the program has seen its end.
  std::vector<std::string> Opened() const {
    // This works because the openers run as QProcess children of the application object. Waiting
    // until none is running ensures that the script has written its line before the record is
    // read.
    EXPECT_TRUE(WaitFor([] {
      for (const QProcess* process : QCoreApplication::instance()->findChildren<QProcess*>())
        if (process->state() != QProcess::NotRunning) return false;
      return true;
    }));
    // The list holds everything handed over since the opener was made, not since the last call, so
    // tests compare the whole list or its growing size.
    std::vector<std::string> lines;
    std::istringstream text(ReadBytes(m_Bin.path() / "opened"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

 private:
  // The order of these two members matters: the folder must exist before the new PATH is built
  // from it, and as members are destroyed in reverse, it is still there when m_Path goes.
  TempDir m_Bin;
  EnvGuard m_Path;
};

class HelpLinksTest : public MainWindowTest {
 protected:
  QAction& Item(const char* name) { return *m_Window->findChild<QAction*>(name); }
  // Starts the window with its resources in a folder of the test's and its messages recorded.
  void StartWithResources() {
    // The sink and the folder are set on a window that is already running, so messages from its
    // start are not in the record and tests can expect an empty list.
    Start();
    m_Messages = std::make_shared<TRecordingMessageSink>();
    SetUserMessageSink(m_Messages);
    m_Window->ResourceFolder = m_Resources.path();
  }
  // As a member of the fixture, the opener is built before SetUp and the test body run, so PATH
  // already leads to the script when the window starts.
  TRecordingOpener m_Opener;
  TempDir m_Resources;
};

TEST_F(HelpLinksTest, TheHelpFilesComeFromTheProgramResourcesAndAMissingOneIsReported) {
  StartWithResources();
  const TempDir& resources = m_Resources;
  std::filesystem::create_directories(resources.path() / "Help");
  WriteBytes(resources.path() / "Help" / "LUMETRA 8 Manual.pdf", "%PDF-1.4\n");

  // With the PDF present, Help hands its full path to xdg-open and makes no window of its own.
  Item("HelpItem").trigger();
  EXPECT_EQ(m_Opener.Opened(), std::vector<std::string>{(resources.path() / "Help" / "LUMETRA 8 Manual.pdf").string()});
  EXPECT_TRUE(m_Messages->UserMessages().empty());
  EXPECT_EQ(m_Window->HelpWindow(), nullptr);

  Item("VBScriptItem").trigger();
  EXPECT_EQ(m_Opener.Opened().size(), 1u) << "a missing file is not handed on";
  EXPECT_EQ(m_Messages->UserMessages(),
            std::vector<std::string>{"Unable to open " + (resources.path() / "Help" / "vbscrip5.chm").string()});
  // The same entry now finds its file without a restart, so the check for the file is made at each
  // trigger.
  WriteBytes(resources.path() / "Help" / "vbscrip5.chm", "ITSF");
  Item("VBScriptItem").trigger();
  ASSERT_EQ(m_Opener.Opened().size(), 2u);
  EXPECT_TRUE(m_Opener.Opened()[1].ends_with("/Help/vbscrip5.chm"));
}

// The guide needs no browser: its window reads the HTML, also with no xdg-open at all. Places in the
// guide stay in the window; links that leave it go to xdg-open, whose failure is told with its status.
TEST_F(HelpLinksTest, WithoutAPdfManualHelpShowsTheUserGuideInItsOwnWindow) {
  StartWithResources();
  const auto guide = m_Resources.path() / "Help" / "LUMETRA 8 Manual.html";

  // With neither PDF nor HTML there, the message names the HTML guide, which is the last one
  // tried.
  Item("HelpItem").trigger();
  EXPECT_EQ(m_Window->HelpWindow(), nullptr);
  EXPECT_EQ(m_Messages->UserMessages(), std::vector<std::string>{"Unable to open " + guide.string()});
  // A fresh sink drops the message just checked, so the empty list expected below speaks for the
  // later steps alone.
  m_Messages = std::make_shared<TRecordingMessageSink>();
  SetUserMessageSink(m_Messages);

  std::filesystem::create_directories(guide.parent_path());
  std::filesystem::copy_file(std::filesystem::path(LUMETRA_SHARE_DIR) / "Help" / "LUMETRA 8 Manual.html", guide);
  {
    // PATH leads to an empty folder just inside this block, so showing the guide cannot depend on
    // a program. The links followed later need the recording script again.
    const TempDir noPrograms;
    const EnvGuard path("PATH", noPrograms.path().string());
    Item("HelpItem").trigger();
  }
  THelpWindow* help = m_Window->HelpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->windowTitle(), "Lumetra 8 for Linux: user guide");
  const QString text = help->Browser()->toPlainText();
  for (const char* heading : {"Demo mode", "Saving and loading", "Where files are kept"})
    EXPECT_TRUE(text.contains(heading)) << heading;
  EXPECT_TRUE(m_Messages->UserMessages().empty());
  // Help again brings the same window forward.
  Item("HelpItem").trigger();
  EXPECT_EQ(m_Window->HelpWindow(), help);

  // A link that is just a fragment stays in the guide. toLocalFile leaves the fragment out, so the
  // source still compares equal to the guide's path.
  help->FollowLink(QUrl("#files"));
  EXPECT_EQ(help->Browser()->source().toLocalFile().toStdString(), guide.string());
  EXPECT_TRUE(m_Opener.Opened().empty());

  const std::string page = "https://www.example.invalid/lumetra";
  help->FollowLink(QUrl(QString::fromStdString(page)));
  EXPECT_EQ(m_Opener.Opened(), std::vector<std::string>{page});
  EXPECT_TRUE(m_Messages->UserMessages().empty());
  m_Opener.EndWith(3);  // no program to open it: xdg-open's own status
  // The relative link is resolved against the guide's folder. No such file is made, yet the path
  // is handed over, unlike a missing file of the Help menu, and the failure is told from the exit
  // status.
  help->FollowLink(QUrl("release.html"));
  const std::string other = (guide.parent_path() / "release.html").string();
  EXPECT_EQ(m_Opener.Opened(), (std::vector<std::string>{page, other}));
  EXPECT_EQ(m_Messages->UserMessages(),
            std::vector<std::string>{"Unable to open " + other + ": xdg-open ended with exit status 3"});
}

TEST_F(HelpLinksTest, OnlyWebPagesOfTheSettingsAreOpened) {
  Start();
  m_Messages = std::make_shared<TRecordingMessageSink>();
  SetUserMessageSink(m_Messages);
  // No address set: the entries are not offered.
  auto* help = m_Window->findChild<QMenu*>("HelpMenu");
  ASSERT_NE(help, nullptr);
  // The entries are shown or hidden when the menu is about to open. Emitting the signal runs that
  // step without putting a menu on screen.
  emit help->aboutToShow();
  EXPECT_FALSE(Item("WebsiteItem").isVisible());
  EXPECT_FALSE(Item("VideosItem").isVisible());
  // Triggering the entry although it is hidden covers the second check: nothing is handed over,
  // and the message names the setting that has no value.
  Item("WebsiteItem").trigger();
  EXPECT_TRUE(m_Opener.Opened().empty());
  ASSERT_EQ(m_Messages->UserMessages().size(), 1u);
  EXPECT_NE(m_Messages->UserMessages()[0].find("Program\\WebSite"), std::string::npos);

  // Opened() accumulates, so the expected size is counted along: it becomes 1 with the http
  // address and must stay 1 for the file and javascript ones.
  size_t opened = 0;
  for (const auto& [link, open] :
       std::vector<std::pair<std::string, bool>>{{"http://www.example.invalid/lumetra", true},
                                                 {"file:///etc/passwd", false},
                                                 {"javascript:alert(1)", false}}) {
    SCOPED_TRACE(link);
    // The file is rewritten while the window is open, so the address has to be read from it again
    // and not kept from the start.
    WriteBytes(m_SettingsDir / "appsettings.xml",
               "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version><Program><WebSite>" + link +
                   "</WebSite></Program></OSP_DEFAULT_APPLICATION_SETTINGS>");
    emit help->aboutToShow();
    // The entry is offered for any address that is set, even one that will be refused; the kind of
    // address is judged when the entry is triggered.
    EXPECT_TRUE(Item("WebsiteItem").isVisible());
    EXPECT_FALSE(Item("VideosItem").isVisible());
    Item("WebsiteItem").trigger();
    if (open) ++opened;
    const std::vector<std::string> handed = m_Opener.Opened();
    ASSERT_EQ(handed.size(), opened);
    if (open) {
      EXPECT_EQ(handed.back(), link);
    } else {
      EXPECT_EQ(m_Messages->UserMessages().back(), "Unable to open " + link);
    }
  }
}

TEST_F(HelpLinksTest, TheWebAddressesOfTheSettingsSurviveARestart) {
  WriteBytes(m_SettingsDir / "appsettings.xml",
             "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version><Program><WebSite>https://www.example.invalid/"
             "</WebSite><Videos>https://videos.example.invalid/lumetra</Videos></Program>"
             "</OSP_DEFAULT_APPLICATION_SETTINGS>");
  Start();
  // The first window is closed and destroyed before the second starts. Whatever closing does to
  // the settings file, the addresses must still be in it afterwards.
  m_Window->close();
  m_Window.reset();
  Start();
  emit m_Window->findChild<QMenu*>("HelpMenu")->aboutToShow();
  // The visibility is asserted first, because a hidden entry would mean that the address was lost
  // and the trigger below would have nothing to open.
  ASSERT_TRUE(Item("VideosItem").isVisible());
  Item("VideosItem").trigger();
  EXPECT_EQ(m_Opener.Opened(), std::vector<std::string>{"https://videos.example.invalid/lumetra"});
}

}  // namespace
}  // namespace lumetra8::test
