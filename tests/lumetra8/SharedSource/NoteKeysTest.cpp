// The program's notes that wait for no answer, on an X server of the test's own with a window manager
// (openbox), keys pressed through the X server (xdotool, XTEST) as a user presses them: the window the
// user works in keeps the keyboard while a note comes up, so its keys (F2 to stop an auto-configure whose
// "busy" note is up) reach it. The offscreen platform activates every window it shows and cannot show this.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <string>

#include "GuiTestSupport.h"
#include "SharedSource/MessageFrm.h"
#include "SharedSource/QtUserMessages.h"
#include "SharedSource/UserMessages.h"
#include "TempDir.h"
#include "XvfbSupport.h"

namespace lumetra8 {
namespace {

// Started before main, so the QApplication meets the display.
const test::TXvfbServer gServer(test::TWindowManager::Openbox, "1280x800x24");

class NoteKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureQApplication("note-keys-test");
    InstallQtUserMessages();
  }
  void SetUp() override {
    ASSERT_FALSE(gServer.Display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(gServer.WindowManagerReady()) << "openbox did not take the display " << gServer.Display();
    ASSERT_EQ(test::RunQuietly({"xdotool", "version"}), 0) << "xdotool is needed to press keys through the X server";
  }

  test::TempDir dir;
  test::EnvGuard home{"HOME", dir.path().string()};
};

// A busy note of a spectrometer panel (no owner), a note of a window (owned by it) and a timed message
// come up over the window the user works in; F2 pressed then reaches the window, as its keys do.
TEST_F(NoteKeys, ANoteThatWaitsForNoAnswerLeavesTheKeyboardToTheWindowWorkedIn) {
  QMainWindow window;
  window.setWindowTitle("Worked in");
  window.setCentralWidget(new QLabel("measuring"));
  window.setGeometry(100, 100, 800, 500);
  int presses = 0;
  auto* key = new QAction(&window);
  key->setShortcut(QKeySequence(Qt::Key_F2));
  key->setShortcutContext(Qt::WindowShortcut);
  window.addAction(key);
  QObject::connect(key, &QAction::triggered, [&presses] { ++presses; });
  window.show();
  ASSERT_TRUE(test::WaitFor([&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); }));

  struct TRow {
    const char* Name;
    std::function<QWidget*()> Show;
  };
  const TRow rows[] = {
      {"a panel's busy note",
       [] {
         auto* note = new TMessageFrm(nullptr);
         note->AutoClose = false;
         note->MsgText->setText("Autoconfigure busy,\nplease wait...");
         note->show();
         return note;
       }},
      {"a window's own note",
       [&window] {
         auto* note = new TMessageFrm(&window);
         note->MsgText->setText("File Saved");
         note->Timer1->setInterval(60000);
         note->show();
         return note;
       }},
      {"a timed message",
       [] {
         ShowTimedMessage("Unable to save spectrum data: the folder is gone", TMsgDlgType::Error, mbOK, 60000, -1, -1);
         for (QWidget* shown : QApplication::topLevelWidgets())
           if (shown->objectName() == "TimedMessage" && shown->isVisible()) return shown;
         return static_cast<QWidget*>(nullptr);
       }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    ASSERT_TRUE(gServer.ActivateWindow(window.windowHandle()->winId()));
    ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == &window; }, 10000));
    QPointer<QWidget> note = row.Show();
    ASSERT_FALSE(note.isNull());
    ASSERT_TRUE(test::WaitFor([&] { return note->windowHandle() != nullptr && note->windowHandle()->isExposed(); }));
    // The window manager took the note on and chose where the keyboard goes as it did; a request of ours
    // that it answers after that (a move) tells when that is behind us.
    const QPoint before = note->pos();
    const QPoint target = before.x() == 640 ? QPoint(600, 400) : QPoint(640, 400);
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(note->windowHandle()->winId()));
    ASSERT_EQ(test::RunQuietly({"wmctrl", "-i", "-r", id, "-e",
                                "0," + std::to_string(target.x()) + "," + std::to_string(target.y()) + ",-1,-1"}),
              0);
    ASSERT_TRUE(test::WaitFor([&] { return note->pos() != before; }, 10000)) << "the window manager did not move it";
    EXPECT_EQ(QApplication::activeWindow(), &window) << "the note took the keyboard";

    const int pressed = presses;
    ASSERT_EQ(test::RunQuietly({"xdotool", "key", "F2"}), 0);
    EXPECT_TRUE(test::WaitFor([&] { return presses == pressed + 1; }, 5000)) << "F2 did not reach the window";
    EXPECT_TRUE(note->isVisible()) << "the note went before the key was pressed";
    delete note.data();
  }
}

}  // namespace
}  // namespace lumetra8
