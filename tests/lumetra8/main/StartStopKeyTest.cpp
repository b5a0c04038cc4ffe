// Keys of the main window on the real lumetra8 program, on an X server of the test's own with a window
// manager (openbox): each key is pressed through the X server (xdotool, XTEST) into the window the window
// manager gave the focus, as a user presses it. F2 starts and stops measuring again and again while the
// button's caption changes, with the focus in the chart of a docked page, in the left panel, and in an
// application window floated out of the pager; a modal dialog over the program keeps it for itself. Alt+F
// and Alt+H open the File and Help menus and choose nothing, also held; L and H there open "Load
// Experiment" and the user guide.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "lumetra8/SharedSource/XvfbSupport.h"
#include "lumetra8/main/ProgramTestSupport.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// Started before main, so the program inherits DISPLAY and QT_QPA_PLATFORM=xcb.
const TXvfbServer gKeyServer(TWindowManager::Openbox);

class StartStopKeyTest : public ProgramOnDisplayTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gKeyServer.Display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(gKeyServer.WindowManagerReady()) << "openbox did not take the display " << gKeyServer.Display();
    ASSERT_EQ(RunQuietly({"xdotool", "version"}), 0) << "xdotool is needed to press keys through the X server";
    ProgramOnDisplayTest::SetUp();
    // A fresh profile finds no spectrometer: the program goes on in demo mode.
    ASSERT_NO_FATAL_FAILURE(Start(m_Dir.path()));
  }
  void Activate(const std::string& id) { ProgramOnDisplayTest::Activate(gKeyServer, id); }
  // F2 pressed and released through the X server; measuring is then `measuring`.
  void PressF2(bool measuring) {
    ASSERT_EQ(RunQuietly({"xdotool", "key", "F2"}), 0);
    const std::string expected = measuring ? "yes" : "no";
    ASSERT_TRUE(Until([&] { return Do("measuring") == expected; }, 10s))
        << "F2 did not " << (measuring ? "start" : "stop") << " measuring";
  }
  // Opens a modal dialog with `command`, presses F2 in it and closes it through the window manager, as
  // its frame's close button does. The close request reaches the program through the X server after
  // the key, so once the dialog is gone the key has been handled: measuring must be as before.
  void PressF2InModalDialog(const std::string& command, const std::string& dialog) {
    const std::string before = Do("measuring");
    ASSERT_EQ(Do(command), "ok");
    std::string id;
    ASSERT_TRUE(Until([&] { return (id = Do("winid " + dialog)).rfind("0x", 0) == 0; }, 10s)) << id;
    ASSERT_NO_FATAL_FAILURE(Activate(id));
    ASSERT_EQ(RunQuietly({"xdotool", "key", "F2"}), 0);
    ASSERT_TRUE(gKeyServer.CloseWindow(std::stoul(id, nullptr, 16))) << "wmctrl could not ask to close " << id;
    ASSERT_TRUE(Until([&] { return Do("shown " + dialog) == "no" && Do("modal") == "none"; }, 10s))
        << dialog << " did not close";
    ASSERT_EQ(Do("measuring"), before) << "F2 in the modal " << dialog << " reached the program";
  }
};

TEST_F(StartStopKeyTest, F2StartsAndStopsMeasuringWhereverTheUserWorks) {
  const std::string main = Do("winid OSPMain");
  ASSERT_NO_FATAL_FAILURE(Activate(main));
  ASSERT_EQ(Do("measuring"), "no");

  // The chart of the spectrum window, a page of the pager: start, stop, start.
  ASSERT_EQ(Do("focus Chart1"), "ok");
  for (const bool measuring : {true, false, true}) ASSERT_NO_FATAL_FAILURE(PressF2(measuring));
  ASSERT_EQ(Do("focus LeftPanel"), "ok");
  ASSERT_NO_FATAL_FAILURE(PressF2(false));
  ASSERT_NO_FATAL_FAILURE(PressF2(true));

  // A modal dialog has the key for itself: F2 neither stops measuring (the About box) nor starts it (the
  // converter of previous-version files, a modal window of the program's own kind); closed, F2 works again.
  ASSERT_NO_FATAL_FAILURE(PressF2InModalDialog("trigger FileAboutAction", "AboutBox"));
  ASSERT_NO_FATAL_FAILURE(Activate(main));
  ASSERT_EQ(Do("focus Chart1"), "ok");
  ASSERT_NO_FATAL_FAILURE(PressF2(false));
  ASSERT_NO_FATAL_FAILURE(PressF2InModalDialog("trigger ConvertNor7Action", "NORConvertForm"));
  ASSERT_NO_FATAL_FAILURE(Activate(main));
  ASSERT_EQ(Do("focus Chart1"), "ok");
  ASSERT_NO_FATAL_FAILURE(PressF2(true));

  // The spectrum window floated out of the pager, a window of its own with the focus.
  ASSERT_EQ(Do("trigger TileInGridAction"), "ok");
  std::string floated;
  ASSERT_TRUE(Until([&] { return (floated = Do("appwinid Spectrum 0")).rfind("0x", 0) == 0; }, 10s)) << floated;
  ASSERT_NO_FATAL_FAILURE(Activate(floated));
  ASSERT_NO_FATAL_FAILURE(PressF2(false));
  ASSERT_NO_FATAL_FAILURE(PressF2(true));
  ASSERT_NO_FATAL_FAILURE(PressF2(false));

  ASSERT_EQ(Do("trigger ExitAction"), "ok");
  const std::optional<int> exitCode = m_Program->WaitForEnd(Scaled(30s));
  ASSERT_TRUE(exitCode.has_value()) << "the program did not end after Exit";
  EXPECT_EQ(*exitCode, 0) << m_Program->HowItEnded();
}

// Alt and a menu's letter open that menu and choose nothing in it, also where the menu has an item of the
// same letter (Help's "&Help", the user guide) and the focus is in a page whose ribbon has a tab of it
// ("&Home", "&File"), and held past the X server's repeat delay (660 ms), its repeats reaching the open
// menu; the next letter chooses its item, and the menu closes.
TEST_F(StartStopKeyTest, AltAndAMenusLetterOpenTheMenuThenALetterChoosesItsItem) {
  struct TRow {
    const char* MenuKeys;  // as xdotool names them
    bool Held;
    const char* Menu;
    const char* ItemKey;
    const char* Opens;  // the window the item opens
  };
  const TRow rows[] = {
      {"alt+f", false, "FileMenu", "l", "LoadExperimentFrm"},
      {"alt+h", false, "HelpMenu", "h", "HelpWindow"},
      {"alt+h", true, "HelpMenu", "h", "HelpWindow"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.MenuKeys) + (row.Held ? " held" : ""));
    ASSERT_NO_FATAL_FAILURE(Activate(Do("winid OSPMain")));
    ASSERT_EQ(Do("focus Chart1"), "ok");
    if (row.Held) {
      ASSERT_EQ(RunQuietly({"xdotool", "keydown", row.MenuKeys}), 0);
      ASSERT_TRUE(Until([&] { return Do(std::string("shown ") + row.Menu) == "yes"; }, 10s)) << "the menu did not open";
      // Past the repeat delay, for about ten repeats; the first of them is handled long before the key
      // is let go.
      std::this_thread::sleep_for(1100ms);
      ASSERT_EQ(RunQuietly({"xdotool", "keyup", row.MenuKeys}), 0);
      EXPECT_EQ(Do(std::string("shown ") + row.Opens), "no") << "a repeat of the menu's key chose an item";
    } else {
      ASSERT_EQ(RunQuietly({"xdotool", "key", row.MenuKeys}), 0);
    }
    ASSERT_TRUE(Until([&] { return Do(std::string("shown ") + row.Menu) == "yes"; }, 10s))
        << (row.Held ? "the menu closed" : "the menu did not open");
    // The press went to the menu as it opened: handled before the menu is seen open.
    EXPECT_EQ(Do(std::string("shown ") + row.Opens), "no") << "the menu's key chose an item";
    ASSERT_EQ(RunQuietly({"xdotool", "key", row.ItemKey}), 0);
    ASSERT_TRUE(Until([&] { return Do(std::string("shown ") + row.Opens) == "yes"; }, 10s))
        << row.ItemKey << " did not open " << row.Opens;
    EXPECT_EQ(Do(std::string("shown ") + row.Menu), "no") << "the menu closes as its item is chosen";
    ASSERT_EQ(Do(std::string("close ") + row.Opens), "ok");
    ASSERT_TRUE(Until([&] { return Do(std::string("shown ") + row.Opens) == "no"; }, 10s));
  }
  ASSERT_EQ(Do("trigger ExitAction"), "ok");
  const std::optional<int> exitCode = m_Program->WaitForEnd(Scaled(30s));
  ASSERT_TRUE(exitCode.has_value()) << "the program did not end after Exit";
  EXPECT_EQ(*exitCode, 0) << m_Program->HowItEnded();
}

}  // namespace
}  // namespace lumetra8::test
