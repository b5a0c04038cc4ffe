// The main window's pager over the real application manager, offscreen: stand-in spectrum windows
// (real application windows started by the "Spectrum" application) on its pages. Closing a page closes
// its window through the application and activates the page before it; a page's caption follows its
// window; a right click on a tab renames the window through its application. The rules below the
// widgets are tested on their own first.
#include "MainWindowTestSupport.h"

#include <QInputDialog>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "host/NorPlugInForm.h"
#include "host/PlugInInfo.h"
#include "host/PlugInManager.h"
#include "main/PagerRules.h"

namespace lumetra8::test {
namespace {

// --- The rules ------------------------------------------------------------------------------------------

TEST(PagerRules, ThePreviousPageWrapsAndSkipsHiddenDisabledAndLeavingPages) {
  constexpr TPageState on{true, true}, hidden{false, true}, disabled{true, false};
  struct Case {
    const char* Name;
    std::vector<TPageState> Pages;
    int From, Leaving, Expected;
  };
  const std::vector<Case> cases{
      {"the page before", {on, on, on}, 1, -1, 0},
      {"from the first to the last", {on, on, on}, 0, -1, 2},
      {"over a hidden page", {on, hidden, on}, 2, -1, 0},
      {"over a disabled page, wrapping", {on, disabled, on}, 0, -1, 2},
      {"the leaving page is not chosen", {on, on, on, on}, 3, 2, 1},
      {"the page itself leaving, wrapping", {on, on}, 0, 0, 1},
      {"no other page", {on}, 0, 0, -1},
      {"every other page hidden or disabled", {hidden, disabled, on}, 2, -1, -1},
      {"no pages", {}, 0, -1, -1},
      {"from outside the pages", {on, on}, 2, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(PreviousPage(c.Pages, c.From, c.Leaving), c.Expected);
  }
}

TEST(PagerRules, OnlyTheLastPageLeftIsActivatedAndOnlyATabIsRenamed) {
  EXPECT_EQ(PageToActivateAfterClose(0), -1);
  EXPECT_EQ(PageToActivateAfterClose(1), 0);
  EXPECT_EQ(PageToActivateAfterClose(2), -1);
  const struct {
    int HotTab, Docked, Expected;
  } renames[] = {{-1, 3, -1}, {0, 3, 0}, {2, 3, 2}, {3, 3, -1}, {0, 0, -1}};
  for (const auto& r : renames) EXPECT_EQ(PageToRename(r.HotTab, r.Docked), r.Expected) << r.HotTab << "/" << r.Docked;
}

// --- The pager of the main window -----------------------------------------------------------------------

class PagerTest : public MainWindowTest {
 protected:
  QTabWidget& Pager() { return *m_Window->findChild<QTabWidget*>("AppPager"); }
  QTabBar& Tabs() { return *Pager().tabBar(); }
  std::vector<QString> Captions() {
    std::vector<QString> captions;
    for (int i = 0; i < Pager().count(); ++i) captions.push_back(Pager().tabText(i));
    return captions;
  }
  QString Active() { return Pager().tabText(Pager().currentIndex()); }
  int OpenSpectrum() { return TPlugInManager::GetInstance().StartApplication("Spectrum", QString(), nullptr); }
  int SpectrumWindows() { return TPlugInManager::GetInstance().FindStarted("Spectrum")->FormCount(); }
  TNorPlugInForm* Form(int page) { return qobject_cast<TNorPlugInForm*>(Pager().widget(page)); }
  int PageOf(const QString& caption) {
    for (int i = 0; i < Pager().count(); ++i)
      if (Pager().tabText(i) == caption) return i;
    return -1;
  }
  // The close button on a tab, as the user presses it.
  void PressClose(const QString& caption) {
    const int page = PageOf(caption);
    ASSERT_GE(page, 0) << caption.toStdString();
    QWidget* button = Tabs().tabButton(page, QTabBar::RightSide);
    if (button == nullptr) button = Tabs().tabButton(page, QTabBar::LeftSide);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Runs `action`; each input box shown meanwhile is handed to `answer`. Answers how many were shown.
  int InputBoxesDuring(const std::function<void()>& action, const std::function<void(QInputDialog&)>& answer) {
    int shown = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
        ++shown;
        answer(*dialog);
      }
    });
    poll.start();
    action();
    return shown;
  }
  void RightClickTab(int page) {
    QTest::mouseClick(&Tabs(), Qt::RightButton, Qt::NoModifier, Tabs().tabRect(page).center());
  }
};

TEST_F(PagerTest, ClosingAPageClosesItsWindowAndActivatesThePageBeforeIt) {
  Start();
  for (int i = 0; i < 3; ++i) ASSERT_GT(OpenSpectrum(), 0);
  ASSERT_EQ(Captions(), (std::vector<QString>{"Spectrum 1", "Spectrum 2", "Spectrum 3", "Spectrum 4"}));
  ASSERT_EQ(SpectrumWindows(), 4);

  Pager().setCurrentIndex(2);
  PressClose("Spectrum 3");
  EXPECT_EQ(Captions(), (std::vector<QString>{"Spectrum 1", "Spectrum 2", "Spectrum 4"}));
  EXPECT_EQ(SpectrumWindows(), 3) << "the application closed its window";
  EXPECT_EQ(Active(), "Spectrum 2");

  // From the first page back to the last.
  Pager().setCurrentIndex(0);
  PressClose("Spectrum 1");
  EXPECT_EQ(Captions(), (std::vector<QString>{"Spectrum 2", "Spectrum 4"}));
  EXPECT_EQ(Active(), "Spectrum 4");

  // Hidden and disabled pages are stepped over.
  auto* plain = new QWidget;
  plain->setObjectName("PlainPage");
  Pager().addTab(plain, "Plain");
  ASSERT_GT(OpenSpectrum(), 0);
  ASSERT_EQ(Pager().count(), 4);
  const QString newest = Pager().tabText(3);
  Pager().setTabEnabled(PageOf("Plain"), false);
  Pager().setTabVisible(PageOf("Spectrum 4"), false);
  PressClose(newest);
  EXPECT_EQ(Active(), "Spectrum 2");
  EXPECT_EQ(SpectrumWindows(), 2);

  // A page that holds no application window stays, and so do the windows: only the page before it
  // becomes active.
  Pager().setTabEnabled(PageOf("Plain"), true);
  Pager().setTabVisible(PageOf("Spectrum 4"), true);
  Pager().setCurrentIndex(PageOf("Plain"));
  PressClose("Plain");
  EXPECT_EQ(Captions(), (std::vector<QString>{"Spectrum 2", "Spectrum 4", "Plain"}));
  EXPECT_EQ(SpectrumWindows(), 2);
  EXPECT_EQ(Active(), "Spectrum 4");
  delete plain;
  ASSERT_EQ(Captions(), (std::vector<QString>{"Spectrum 2", "Spectrum 4"}));

  // The last but one page closed: the page left is active, even when no step could reach it.
  Pager().setCurrentIndex(0);
  Pager().setTabEnabled(PageOf("Spectrum 4"), false);
  PressClose("Spectrum 2");
  EXPECT_EQ(Captions(), std::vector<QString>{"Spectrum 4"});
  EXPECT_EQ(Pager().currentIndex(), 0);
  EXPECT_EQ(SpectrumWindows(), 1);
}

// The page left is hidden: the pager alone would leave no page active.
TEST_F(PagerTest, APageClosedByItsApplicationLeavesTheLastPageActive) {
  Start();
  ASSERT_GT(OpenSpectrum(), 0);
  Pager().setCurrentIndex(1);
  Pager().setTabVisible(0, false);
  TNorPlugInForm* second = Form(1);
  ASSERT_NE(second, nullptr);
  TPlugInManager::GetInstance().CloseForm("Spectrum", second->FormId);
  EXPECT_EQ(Captions(), std::vector<QString>{"Spectrum 1"});
  EXPECT_EQ(Pager().currentIndex(), 0);
}

TEST_F(PagerTest, APageCaptionFollowsItsWindow) {
  Start();
  TNorPlugInForm* form = Form(0);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(Pager().tabText(0), "Spectrum 1");

  form->setWindowTitle("Set by the window");
  EXPECT_EQ(Pager().tabText(0), "Set by the window");
  TPlugInManager::GetInstance().SetCaption("Spectrum", form->FormId, "Set through the manager");
  EXPECT_EQ(Pager().tabText(0), "Set through the manager");
  EXPECT_EQ(form->windowTitle(), "Set through the manager");
  form->setWindowTitle(QString());
  EXPECT_EQ(Pager().tabText(0), "Set through the manager") << "an empty caption never blanks a page";
  form->setWindowTitle("Set through the manager");

  // Floated out, renamed, docked again: the page takes the window's caption.
  form->FloatAt(QRect(40, 40, 300, 200));
  ASSERT_EQ(Pager().count(), 0);
  form->setWindowTitle("Renamed while floating");
  form->DockIntoPager();
  ASSERT_EQ(Pager().count(), 1);
  EXPECT_EQ(Pager().tabText(0), "Renamed while floating");
  // Whoever puts the window onto a page, the page shows the window's caption.
  form->FloatAt(QRect(40, 40, 300, 200));
  Pager().insertTab(0, form, "Another text");
  EXPECT_EQ(Pager().tabText(0), "Renamed while floating");

  // A window off the pager changes no page.
  ASSERT_GT(OpenSpectrum(), 0);
  form->FloatAt(QRect(40, 40, 300, 200));
  form->setWindowTitle("Off the pager");
  EXPECT_EQ(Captions(), std::vector<QString>{"Spectrum 2"});
}

TEST_F(PagerTest, ARightClickOnATabRenamesItsWindowThroughItsApplication) {
  Start();
  ASSERT_GT(OpenSpectrum(), 0);
  TNorPlugInForm* second = Form(1);
  ASSERT_NE(second, nullptr);
  QString title, prompt, value, name;
  EXPECT_EQ(InputBoxesDuring([&] { RightClickTab(1); },
                             [&](QInputDialog& dialog) {
                               title = dialog.windowTitle();
                               prompt = dialog.labelText();
                               value = dialog.textValue();
                               name = dialog.objectName();
                               dialog.setTextValue("My measurement");
                               dialog.accept();
                             }),
            1);
  EXPECT_EQ(title, "Change Page Name");
  EXPECT_EQ(prompt, " Enter Name");
  EXPECT_EQ(value, "Spectrum 2");
  EXPECT_EQ(name, "ChangePageNameDlg");
  EXPECT_EQ(Captions(), (std::vector<QString>{"Spectrum 1", "My measurement"}));
  EXPECT_EQ(second->windowTitle(), "My measurement") << "the application set its window's caption";

  // Cancelled: the caption stays.
  EXPECT_EQ(InputBoxesDuring([&] { RightClickTab(1); },
                             [](QInputDialog& dialog) {
                               dialog.setTextValue("Not this");
                               dialog.reject();
                             }),
            1);
  EXPECT_EQ(Captions(), (std::vector<QString>{"Spectrum 1", "My measurement"}));

  // Outside any tab, with the left button, or on a page without an application window: no input box.
  const auto cancel = [](QInputDialog& dialog) { dialog.reject(); };
  const QPoint beside(Tabs().geometry().right() + 20, Tabs().geometry().center().y());
  ASSERT_LT(beside.x(), Pager().width());
  EXPECT_EQ(InputBoxesDuring([&] { QTest::mouseClick(&Pager(), Qt::RightButton, Qt::NoModifier, beside); }, cancel), 0);
  EXPECT_EQ(
      InputBoxesDuring([&] { QTest::mouseClick(&Tabs(), Qt::LeftButton, Qt::NoModifier, Tabs().tabRect(0).center()); },
                       cancel),
      0);
  auto* plain = new QWidget;
  Pager().addTab(plain, "Plain");
  EXPECT_EQ(InputBoxesDuring([&] { RightClickTab(2); }, cancel), 0);
  delete plain;
  EXPECT_EQ(Captions(), (std::vector<QString>{"Spectrum 1", "My measurement"}));
}

}  // namespace
}  // namespace lumetra8::test
