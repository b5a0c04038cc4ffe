// The message windows and screen helpers, under the offscreen platform.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QValueAxis>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AxisProbe.h"
#include "SharedSource/AxisTicks.h"
#include "SharedSource/BusyWait.h"
#include "SharedSource/CalcWorker.h"
#include "SharedSource/ChartAxes.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/GuiHelpers.h"
#include "GuiTestSupport.h"
#include "SharedSource/MessageFrm.h"
#include "SharedSource/NestedWait.h"
#include "SharedSource/QtUserMessages.h"
#include "SharedSource/QueuedWake.h"
#include "TempDir.h"
#include "support/WorkingFolder.h"

namespace lumetra8 {
namespace {

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "shared-gui-test";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
  }
  void SetUp() override {
    SetDebugLogEnabled(true);
    InstallQtUserMessages();
  }
  void TearDown() override {
    SetUserMessageSink(nullptr);
    SetDebugLogEnabled(false);
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    WaitProcessingMessages(20);
  }
  std::string Log() const { return test::ReadBytes(DebugLogPath()); }

  test::TempDir dir;
  test::EnvGuard profile{"USERPROFILE", dir.path().string()};
};

using test::AnswerNextModal;

TEST_F(GuiTest, MessageFormClosesItselfAtItsFirstTick) {
  TMessageFrm form;
  EXPECT_TRUE(form.AutoClose);
  EXPECT_EQ(form.Timer1->interval(), 3000);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  form.MsgText->setText("Device connected");
  form.Timer1->setInterval(30);
  form.show();
  EXPECT_TRUE(WaitProcessingMessagesUntil([&] { return !form.isVisible(); }, 3000));
  EXPECT_FALSE(form.Timer1->isActive());
  EXPECT_NE(Log().find(": **MESSAGE: Device connected\n"), std::string::npos);
}

TEST_F(GuiTest, MessageFormWithoutAutoCloseStays) {
  TMessageFrm form;
  form.AutoClose = false;
  form.Timer1->setInterval(10);
  EXPECT_FALSE(form.Timer1->isActive()) << "not shown, nothing to time";
  form.show();
  WaitProcessingMessages(150);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.Timer1->isActive());
  // Released while shown, it closes at its next tick; hidden, its timer rests.
  form.AutoClose = true;
  EXPECT_TRUE(WaitProcessingMessagesUntil([&] { return !form.isVisible(); }, 3000));
  EXPECT_FALSE(form.Timer1->isActive());
  form.AutoClose = false;
  form.show();
  form.hide();
  EXPECT_FALSE(form.Timer1->isActive());
}

// Placed or in their own place (the middle of the screen), they step right and down, on the screen.
TEST_F(GuiTest, TimedMessagesCascadeAndCloseThemselves) {
  for (const int corner : {100, -1}) {
    SCOPED_TRACE(corner);
    for (int i = 0; i < 3; ++i) {
      ShowTimedMessage("Equidistant export is not supported!", TMsgDlgType::Error, 0, 300, corner, corner);
    }
    EXPECT_EQ(TimedMessagesShown(), 3);
    std::vector<QPoint> places;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        EXPECT_TRUE(box->buttons().isEmpty());
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_TRUE(box->screen()->availableGeometry().contains(box->frameGeometry()));
        places.push_back(box->pos());
      }
    }
    std::sort(places.begin(), places.end(), [](QPoint a, QPoint b) { return a.x() < b.x(); });
    ASSERT_EQ(places.size(), 3u);
    if (corner >= 0) {
      EXPECT_EQ(places[0], QPoint(corner, corner));
    }
    for (size_t i = 1; i < places.size(); ++i)
      EXPECT_EQ(places[i] - places[i - 1], QPoint(80, 80)) << places[i].x() << ", " << places[i].y();
    EXPECT_TRUE(WaitProcessingMessagesUntil([] { return TimedMessagesShown() == 0; }, 3000));
    // The closed ones freed before the next round counts the boxes.
    EXPECT_TRUE(WaitProcessingMessagesUntil(
        [] {
          const QWidgetList windows = QApplication::topLevelWidgets();
          return std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return qobject_cast<QMessageBox*>(w); });
        },
        3000));
  }
}

// Where a window that stays until read comes up beside one of the other kind it would cover: the
// nearest clear place below, above, right or left of what it meets, on the screen; where it meets
// nothing, where it was; where no place is clear, the one that covers least. Never at the very place of one of its own
// kind: a second note stands off the first as the notes cascade, and the cascade stays on the screen: a step past its
// bottom or right edge goes on from its top or left edge.
TEST(ClearPlace, BesideWhatItWouldCoverOnTheScreen) {
  const QRect screen(0, 0, 1280, 1024);
  const QRect small(0, 0, 1280, 800);
  const QRect error(430, 412, 420, 200);
  // Five notes cascaded from the middle of the small screen, the last just above its bottom edge.
  std::vector<QRect> five;
  for (int i = 0; i < 5; ++i) five.emplace_back(440 + 80 * i, 325 + 80 * i, 400, 150);
  std::vector<QRect> six = five;
  six.emplace_back(840, 74, 400, 150);
  struct TCase {
    const char* Name;
    QRect Frame;
    std::vector<QRect> Taken;
    QPoint Place;
    std::vector<QRect> Kin = {};
    QRect Screen = QRect(0, 0, 1280, 1024);
    bool Clear = true;  // a clear place on the screen exists
  };
  const TCase cases[] = {
      {"meets nothing", QRect(100, 100, 300, 120), {error}, QPoint(100, 100)},
      {"over the error window: below it", QRect(440, 450, 400, 130), {error}, QPoint(440, 620)},
      {"no room below: above", QRect(440, 820, 400, 130), {QRect(430, 800, 420, 200)}, QPoint(440, 662)},
      {"no room below or above: right", QRect(150, 350, 300, 500), {QRect(100, 300, 420, 400)}, QPoint(528, 350)},
      {"at the screen's right edge: left", QRect(950, 350, 300, 500), {QRect(900, 300, 380, 400)}, QPoint(592, 350)},
      {"below taken by another: above",
       QRect(440, 450, 400, 130),
       {error, QRect(430, 620, 420, 150)},
       QPoint(440, 274)},
      {"partly off the screen: below, on it",
       QRect(1100, 150, 400, 130),
       {QRect(1000, 100, 280, 200)},
       QPoint(880, 308)},
      {"no clear place: where it was", QRect(100, 100, 300, 120), {screen}, QPoint(100, 100)},
      {"a second note where the first is: cascaded",
       QRect(100, 100, 300, 120),
       {error},
       QPoint(180, 180),
       {QRect(100, 100, 300, 120)}},
      {"a second note over the error window, the first below it: above",
       QRect(440, 450, 400, 130),
       {error},
       QPoint(440, 274),
       {QRect(440, 620, 400, 130)}},
      {"a third note, the first two below and above it: cascaded below",
       QRect(440, 450, 400, 130),
       {error},
       QPoint(520, 700),
       {QRect(440, 620, 400, 130), QRect(440, 274, 400, 130)}},
      {"the sixth note on a small screen: from its top", QRect(440, 325, 400, 150), {}, QPoint(840, 74), five, small},
      {"the seventh: on from there, from its left", QRect(440, 325, 400, 150), {}, QPoint(39, 154), six, small},
      {"the cascade past the right edge: from the left",
       QRect(880, 100, 400, 150),
       {},
       QPoint(79, 180),
       {QRect(880, 100, 400, 150)},
       small},
      {"placed past the screen's corner: on it", QRect(1200, 900, 400, 150), {}, QPoint(880, 650), {}, small},
      // The main window's tool bars and a docked spectrum window's ribbon on a laptop's screen, five notes
      // cascaded from below the ribbon: the sixth, over the ribbon where it comes, would go below the
      // ribbon, where the first stands; the cascade from there wraps to the tool bars, and goes on over
      // them to the first clear place.
      {"the sixth note by the tool bars and the ribbon: on to a clear place",
       QRect(448, 318, 383, 109),
       {QRect(289, 230, 988, 108), QRect(1, 98, 664, 74), QRect(665, 98, 614, 74), QRect(1, 69, 1278, 29)},
       QPoint(270, 374),
       {QRect(448, 346, 383, 109), QRect(528, 426, 383, 109), QRect(608, 506, 383, 109), QRect(688, 586, 383, 109),
        QRect(768, 666, 383, 109)},
       small},
      {"no clear place on a small screen: where it covers least, below before above",
       QRect(428, 298, 424, 204),
       {QRect(326, 194, 628, 412)},
       QPoint(428, 596),
       {},
       small,
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QPoint place = ClearPlace(c.Frame, c.Taken, c.Screen, c.Kin);
    EXPECT_EQ(place, c.Place) << place.x() << ", " << place.y();
    const QRect moved(place, c.Frame.size());
    for (const QRect& kin : c.Kin) EXPECT_NE(kin.topLeft(), place);
    EXPECT_TRUE(c.Screen.contains(moved));
    if (place == c.Frame.topLeft() || !c.Clear) continue;
    for (const QRect& taken : c.Taken) EXPECT_FALSE(taken.intersects(moved));
  }
}

// A wait the user sees: the busy cursor, its controls off, its word shown and, where asked, its window
// kept open (neither Escape nor the close button ends it) for as long as it runs; afterwards each control
// as it was before, also when one went meanwhile, and the window closes again.
TEST_F(GuiTest, ABusyWaitHoldsItsWindowAndGivesAllBackAsItWas) {
  struct TCase {
    const char* Name;
    bool Held;
    Qt::CursorShape Cursor;
  };
  const TCase cases[] = {{"in a dialog it holds open", true, Qt::WaitCursor},
                         {"in a dialog it leaves alone", false, Qt::BusyCursor}};
  const auto escape = [](QWidget& window) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QDialog window;
    auto* word = new QLabel("Waiting ...", &window);
    word->hide();
    auto* on = new QPushButton("OK", &window);
    auto* off = new QPushButton("Apply", &window);
    off->setEnabled(false);
    QPointer<QPushButton> gone = new QPushButton("Cancel", &window);
    window.show();
    {
      TBusyWait wait({.Off = {on, off, gone}, .Word = word, .Window = c.Held ? &window : nullptr, .Cursor = c.Cursor});
      ASSERT_NE(QApplication::overrideCursor(), nullptr);
      EXPECT_EQ(QApplication::overrideCursor()->shape(), c.Cursor);
      EXPECT_FALSE(on->isEnabled());
      EXPECT_FALSE(gone->isEnabled());
      EXPECT_TRUE(word->isVisible());
      escape(window);
      EXPECT_EQ(window.isVisible(), c.Held) << "Escape";
      window.show();
      window.windowHandle()->close();
      EXPECT_EQ(window.isVisible(), c.Held) << "the close button";
      window.show();
      delete gone.data();
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(on->isEnabled());
    EXPECT_FALSE(off->isEnabled()) << "off before the wait, off after it";
    EXPECT_FALSE(word->isVisible());
    escape(window);
    EXPECT_FALSE(window.isVisible()) << "held after the wait";
  }
}

TEST_F(GuiTest, MessageFromAWorkerIsShownByTheGuiThread) {
  QString shownText;
  QThread* shownOn = nullptr;
  AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
    shownText = box->text();
    shownOn = QThread::currentThread();
    box->accept();
  });
  std::thread worker([] { ShowUserMessage("Saving failed"); });
  worker.join();  // the worker does not wait for the user
  EXPECT_TRUE(WaitProcessingMessagesUntil([&] { return !shownText.isEmpty(); }, 3000));
  EXPECT_EQ(shownText, "Saving failed");
  EXPECT_EQ(shownOn, QApplication::instance()->thread());
  EXPECT_NE(Log().find(": USER MSG: Saving failed\n"), std::string::npos);
}

// Messages raised while a modal dialog is open belong to that dialog, whichever window is active (none
// here, as when the user works in another program): they come above it and can be answered. Boxes of
// another owner were stacked below the dialog by the window manager and refused input while it ran.
TEST_F(GuiTest, MessagesRaisedWhileAModalDialogIsOpenComeAboveIt) {
  QWidget main;
  main.setObjectName(QStringLiteral("MainWindow"));
  main.show();
  InstallQtUserMessages([&main] { return &main; });
  QDialog dialog(&main);
  dialog.setObjectName(QStringLiteral("SelectionDialog"));
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.show();
  QApplication::setActiveWindow(nullptr);
  ASSERT_EQ(QApplication::activeModalWidget(), &dialog);

  QString owner;
  QWindow* stackedOver = nullptr;
  AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
    owner = box->parentWidget() != nullptr ? box->parentWidget()->objectName() : QStringLiteral("none");
    stackedOver = box->windowHandle() != nullptr ? box->windowHandle()->transientParent() : nullptr;
    box->accept();
  });
  ShowUserMessage("Error in OSP_PrepareMeasure");
  EXPECT_EQ(owner, "SelectionDialog");
  EXPECT_EQ(stackedOver, dialog.windowHandle());

  ShowTimedMessage("Spectrometer lost", TMsgDlgType::Information, mbOK, 5000, -1, -1);
  QPointer<QMessageBox> timed;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "TimedMessage" && w->isVisible()) timed = qobject_cast<QMessageBox*>(w);
  ASSERT_FALSE(timed.isNull());
  EXPECT_EQ(timed->parentWidget(), &dialog);
  ASSERT_NE(timed->windowHandle(), nullptr);
  EXPECT_EQ(timed->windowHandle()->transientParent(), dialog.windowHandle());
  delete timed.data();

  // No modal dialog: the main window's, not the active window's (one that waits for no answer, such as the error
  // window, would come to own a box whose own window may be handed to it next).
  dialog.hide();
  QWidget active;
  active.setObjectName(QStringLiteral("ErrorWindow"));
  active.show();
  QApplication::setActiveWindow(&active);
  AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
    owner = box->parentWidget() != nullptr ? box->parentWidget()->objectName() : QStringLiteral("none");
    box->accept();
  });
  ShowUserMessage("Saved");
  EXPECT_EQ(owner, "MainWindow");
}

// A timed note raised above a modal dialog (a board lost while the selection dialog is open) outlives
// that dialog when it closes within the note's time, also when a dialog opened from it closes first: it
// goes to the window below and stays, where it was, until its time is up.
TEST_F(GuiTest, ATimedNoteOutlivesTheDialogsItWasRaisedAbove) {
  QWidget main;
  main.setObjectName(QStringLiteral("MainWindow"));
  main.show();
  auto* dialog = new QDialog(&main);
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->show();
  auto* inner = new QDialog(dialog);
  inner->setWindowModality(Qt::ApplicationModal);
  inner->show();
  ASSERT_EQ(QApplication::activeModalWidget(), inner);

  ShowTimedMessage("Spectrometer with serial number ETHSEL003 was\ndisconnected due to a communication problem",
                   TMsgDlgType::Information, 0, 1500, 400, 400);
  QPointer<QMessageBox> note;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "TimedMessage" && w->isVisible()) note = qobject_cast<QMessageBox*>(w);
  ASSERT_FALSE(note.isNull());
  ASSERT_EQ(note->parentWidget(), inner);
  const QPoint position = note->pos();

  inner->accept();
  delete inner;
  ASSERT_FALSE(note.isNull());
  EXPECT_EQ(note->parentWidget(), dialog);
  EXPECT_TRUE(note->isVisible());
  dialog->accept();
  delete dialog;
  ASSERT_FALSE(note.isNull()) << "gone with the dialog";
  EXPECT_EQ(note->parentWidget(), &main);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->pos(), position);
  EXPECT_EQ(TimedMessagesShown(), 1);
  // Its time still ends it.
  EXPECT_TRUE(WaitProcessingMessagesUntil([&] { return note.isNull(); }, 5000));
  EXPECT_EQ(TimedMessagesShown(), 0);
}

// A calculation worker's wake runs the window's call on the GUI thread, and not at all once the
// window has gone with the call still queued.
TEST_F(GuiTest, QueuedWakeRunsOnTheGuiThreadAndNotAfterItsReceiverWent) {
  auto* window = new QObject;
  int calls = 0;
  QThread* calledOn = nullptr;
  const std::function<void()> wake = QueuedWake(window, [&] {
    ++calls;
    calledOn = QThread::currentThread();
  });
  std::thread worker(wake);
  worker.join();  // the worker does not wait for the GUI thread
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(WaitProcessingMessagesUntil([&] { return calls == 1; }, 3000));
  EXPECT_EQ(calledOn, QApplication::instance()->thread());

  std::thread late(wake);
  late.join();
  delete window;
  WaitProcessingMessages(20);
  EXPECT_EQ(calls, 1);
}

// A calculation worker carries on after its wake (it waits for the next input) while the GUI thread
// runs the woken call: the queued hand-over is all that orders the two, and each result reaches the
// GUI thread whole and once.
TEST_F(GuiTest, AWorkersWakeRunsOnTheGuiThreadWhileTheWorkerCarriesOn) {
  auto* window = new QObject;
  std::vector<std::vector<int>> shown;
  std::vector<QThread*> shownOn;
  std::unique_ptr<TCalcWorker<int, std::vector<int>>> worker;
  worker = std::make_unique<TCalcWorker<int, std::vector<int>>>(
      TCalcHandOver::Latest, [](const int& n, const std::atomic<bool>&) { return std::vector<int>(size_t(n), n); },
      QueuedWake(window, [&] {
        if (const auto result = worker->Take()) shown.push_back(*result);
        shownOn.push_back(QThread::currentThread());
      }));
  for (int n = 1; n <= 5; ++n) {
    ASSERT_TRUE(worker->Post(n));
    ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return shown.size() == size_t(n); }, 3000)) << n;
    EXPECT_EQ(shown.back(), std::vector<int>(size_t(n), n));
  }
  WaitProcessingMessages(20);
  EXPECT_EQ(shown.size(), 5u);
  for (QThread* thread : shownOn) EXPECT_EQ(thread, QApplication::instance()->thread());
  worker.reset();
  delete window;
}

TEST_F(GuiTest, CommentDialogStoresWindows1252Text) {
  std::array<char, 130> comment;
  comment.fill('x');
  AnswerNextModal<QInputDialog>([](QInputDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Comment");
    EXPECT_TRUE(dialog->textValue().isEmpty());
    dialog->setTextValue(QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \xCE\xA9"));
    dialog->accept();
  });
  EXPECT_TRUE(EditCommentDialog("Comment", "Enter a comment", comment));
  EXPECT_EQ(std::string(comment.data(), 8), "caf\xE9 \x80 ?");
  EXPECT_EQ(comment[8], '\0');
  EXPECT_EQ(comment[129], '\0');

  comment.fill('x');
  AnswerNextModal<QInputDialog>([](QInputDialog* dialog) {
    dialog->setTextValue(QString(200, 'a'));
    dialog->accept();
  });
  EXPECT_TRUE(EditCommentDialog("Comment", "Enter a comment", comment));
  EXPECT_EQ(std::string(comment.data(), 130), std::string(130, 'a'));

  comment.fill('x');
  AnswerNextModal<QInputDialog>([](QInputDialog* dialog) {
    dialog->setTextValue("discarded");
    dialog->reject();
  });
  EXPECT_FALSE(EditCommentDialog("Comment", "Enter a comment", comment));
  EXPECT_EQ(std::count(comment.begin(), comment.end(), '\0'), 130);

  // The window asking goes away while the dialog runs: a cancel, and nothing freed twice.
  comment.fill('x');
  auto* asking = new QWidget;
  AnswerNextModal<QInputDialog>([&](QInputDialog* dialog) {
    dialog->setTextValue("lost");
    delete asking;
  });
  EXPECT_FALSE(EditCommentDialog("Comment", "Enter a comment", comment, asking));
  EXPECT_EQ(std::count(comment.begin(), comment.end(), '\0'), 130);
}

TEST_F(GuiTest, HeapDialogsAnswerAndSurviveTheirWindowGoing) {
  // Yes and No, then the asking window freed while the question is open: a No, nothing freed twice.
  AnswerNextModal<QMessageBox>([](QMessageBox* box) {
    EXPECT_EQ(box->text(), "Replace?");
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_TRUE(AskYesNo(nullptr, "Files", "Replace?"));
  AnswerNextModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
  EXPECT_FALSE(AskYesNo(nullptr, "Files", "Replace?"));
  auto* asking = new QWidget;
  AnswerNextModal<QMessageBox>([&](QMessageBox*) { delete asking; });
  EXPECT_FALSE(AskYesNo(asking, "Files", "Replace?"));

  // Several files chosen at once; the same window going away gives no files.
  const std::filesystem::path folder = dir.path() / "files";
  std::filesystem::create_directories(folder);
  for (const char* name : {"a.txt", "b.txt"}) test::WriteBytes(folder / name, "x");
  AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
    dialog->selectFile("\"a.txt\" \"b.txt\"");
    static_cast<QDialog*>(dialog)->accept();
  });
  const QStringList chosen =
      RunOpenFilesDialog(nullptr, "Open", QString::fromStdString(folder.string()), "Text (*.txt)");
  ASSERT_EQ(chosen.size(), 2);
  EXPECT_TRUE(chosen[0].endsWith("a.txt"));
  asking = new QWidget;
  AnswerNextModal<QFileDialog>([&](QFileDialog*) { delete asking; });
  EXPECT_TRUE(RunOpenFilesDialog(asking, "Open", QString::fromStdString(folder.string()), "").isEmpty());
}

TEST_F(GuiTest, AFileDialogsAnswerGetsARequiredExtensionOnlyWhenSaving) {
  struct TCase {
    TFileDialogMode Mode;
    bool Required;
    const char* Answer;
    const char* Expected;
  };
  for (const TCase& c :
       {TCase{TFileDialogMode::Save, true, "/d/run", "/d/run.cal.xml"},
        TCase{TFileDialogMode::Save, true, "/d/run.txt", "/d/run.txt.cal.xml"},
        TCase{TFileDialogMode::Save, true, "/d/run.CAL.XML", "/d/run.CAL.XML"},
        TCase{TFileDialogMode::Save, true, "/d/run.", "/d/run.cal.xml"}, TCase{TFileDialogMode::Save, true, "", ""},
        TCase{TFileDialogMode::Save, false, "/d/run", "/d/run"},
        TCase{TFileDialogMode::OpenExisting, true, "/d/run", "/d/run"}}) {
    TFileDialogRequest seen;
    const TFileDialog answer = [&](QWidget*, const TFileDialogRequest& request) {
      seen = request;
      return QString(c.Answer).isEmpty() ? QStringList() : QStringList{c.Answer, "/d/second"};
    };
    const QString file = AskFileName(
        answer, nullptr, {.Mode = c.Mode, .Title = "T", .Extension = "cal.xml", .ExtensionRequired = c.Required});
    EXPECT_EQ(file, c.Expected) << c.Answer;
    EXPECT_EQ(seen.Title, "T");
  }
}

// A name typed without an extension, or with one the chosen filter does not list (a dot of a date or of
// "2.5ms"), gets the default one, whatever the program's current folder holds: Qt's dialog looked for a
// folder of the typed name there, not in the dialog's folder, and then wrote the name as typed. A name
// the filter lists keeps its extension, in any case; the filter chosen decides. A folder of that name in
// the dialog's folder is opened, as Qt's dialog does; the question about replacing names the file that
// will be written.
TEST_F(GuiTest, ANameTheFilterDoesNotListGetsTheDefaultExtensionWhateverTheCurrentFolderHolds) {
  struct TCase {
    TFileDialogMode Mode;
    const char* Typed;
    const char* InDialogFolder;  // a file ("name") or a folder ("name/") there beforehand; none when empty
    const char* Asked;           // the file the question about replacing names; none when empty
    const char* Chosen;          // relative to the dialog's folder; empty: the dialog stayed open
    const char* Filter = "Pictures (*.png)";
    const char* Selected = "";  // the filter shown first; the first when empty
  };
  for (const TCase& c :
       {TCase{TFileDialogMode::Save, "run", "", "", "run.png"},
        TCase{TFileDialogMode::Save, "run", "run.png", "run.png", "run.png"},
        TCase{TFileDialogMode::Save, "run.v2", "", "", "run.v2.png"},
        TCase{TFileDialogMode::Save, "sample.2026", "", "", "sample.2026.png"},
        TCase{TFileDialogMode::Save, "run.", "", "", "run.png"},
        TCase{TFileDialogMode::Save, "run.PNG", "", "", "run.PNG"}, TCase{TFileDialogMode::Save, "run", "run/", "", ""},
        TCase{TFileDialogMode::Save, "photo.JPG", "", "", "photo.JPG", "Pictures (*.png *.jpg)"},
        TCase{TFileDialogMode::Save, "2.5ms", "", "", "2.5ms.png", "Pictures (*.png *.jpg)"},
        TCase{TFileDialogMode::Save, "sample.2026", "", "", "sample.2026", "Pictures (*.png);;All files (*)",
              "All files (*)"},
        TCase{TFileDialogMode::Save, "run", "", "", "run.png", "Pictures (*.png);;All files (*)", "All files (*)"},
        TCase{TFileDialogMode::OpenOrNew, "run", "run.png", "", "run.png"},
        TCase{TFileDialogMode::OpenOrNew, "sample.2026", "", "", "sample.2026.png"}}) {
    SCOPED_TRACE(std::string(c.Typed) + " / " + c.InDialogFolder + " / " + c.Filter);
    test::TempDir current, folder;
    // The program's current folder holds folders of the names typed.
    std::filesystem::create_directories(current.path() / "run");
    std::optional<support::WorkingFolder> inCurrent(std::in_place, current.path());
    const std::string made = c.InDialogFolder;
    if (made.ends_with('/'))
      std::filesystem::create_directories(folder.path() / made);
    else if (!made.empty())
      test::WriteBytes(folder.path() / made, "kept");
    const QString shownFilter = *c.Selected != '\0' ? QString(c.Selected) : QString(c.Filter).section(";;", 0, 0);
    QString asked;
    bool stillOpen = false;
    AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
      if (*c.Asked != '\0')
        AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
          asked = box->text();
          box->button(QMessageBox::Yes)->click();
        });
      test::TypeFileNameAndEnter(dialog, c.Typed);
      stillOpen = dialog->isVisible();
      EXPECT_EQ(dialog->selectedNameFilter(), shownFilter);
      if (stillOpen) dialog->reject();
    });
    const QString file = AskFileName(StandardFileDialog, nullptr,
                                     {.Mode = c.Mode,
                                      .Folder = QString::fromStdString(folder.path().string()),
                                      .Filter = c.Filter,
                                      .SelectedFilter = c.Selected,
                                      .Extension = "png"});
    inCurrent.reset();
    if (*c.Asked == '\0')
      EXPECT_TRUE(asked.isEmpty()) << asked.toStdString();
    else
      EXPECT_TRUE(asked.startsWith(QString(c.Asked) + " already exists")) << asked.toStdString();
    EXPECT_EQ(stillOpen, *c.Chosen == '\0');
    EXPECT_EQ(file.toStdString(), *c.Chosen == '\0' ? std::string() : (folder.path() / c.Chosen).string());
  }
}

// Qt's own save dialog with a required extension, a name typed without it: the question about replacing
// is asked about the file that will be written, No keeps the dialog open and the file untouched.
TEST_F(GuiTest, AStandardSaveAsksAboutTheFileWithItsRequiredExtension) {
  struct TCase {
    const char* Typed;
    const char* Asked;  // the file the question names; none when empty
    bool Yes;
    const char* Chosen;  // empty: cancelled after the question
  };
  for (const TCase& c :
       {TCase{"run", "run.cal.xml", false, ""}, TCase{"run", "run.cal.xml", true, "run.cal.xml"},
        TCase{"run.txt", "run.txt.cal.xml", false, ""}, TCase{"run.cal.xml", "run.cal.xml", true, "run.cal.xml"},
        TCase{"plain", "", false, "plain.cal.xml"}}) {
    SCOPED_TRACE(c.Typed);
    test::TempDir dir;
    for (const char* name : {"run.cal.xml", "run.txt.cal.xml", "plain"}) test::WriteBytes(dir.path() / name, "kept");
    QString asked;
    bool stillOpen = false;
    AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
      if (*c.Asked != '\0')
        AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
          asked = box->text();
          box->button(c.Yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
      test::TypeFileNameAndEnter(dialog, c.Typed);
      stillOpen = dialog->isVisible();
      if (stillOpen) dialog->reject();
    });
    const QString file = AskFileName(StandardFileDialog, nullptr,
                                     {.Mode = TFileDialogMode::Save,
                                      .Folder = QString::fromStdString(dir.path().string()),
                                      .Filter = "Calibration (*.cal.xml)",
                                      .Extension = "cal.xml",
                                      .ExtensionRequired = true});
    if (*c.Asked == '\0')
      EXPECT_TRUE(asked.isEmpty()) << asked.toStdString();
    else
      EXPECT_TRUE(asked.startsWith(QString(c.Asked) + " already exists")) << asked.toStdString();
    EXPECT_EQ(stillOpen, *c.Chosen == '\0');
    EXPECT_EQ(file, *c.Chosen == '\0' ? QString() : QString::fromStdString((dir.path() / c.Chosen).string()));
    for (const char* name : {"run.cal.xml", "run.txt.cal.xml", "plain"})
      EXPECT_EQ(test::ReadBytes(dir.path() / name), "kept") << name;
  }
}

// Whatever dialog answers a save (the desktop's, a window's stand-in), a name that is taken is asked about
// once, by the program's one question: No asks for the name again with the declined one proposed and
// leaves the file as it was, Yes takes it. A request that asks about its files itself is left to do so;
// opening never asks.
TEST_F(GuiTest, ASaveOverATakenNameIsAskedAboutWhicheverDialogAnswers) {
  struct TCase {
    TFileDialogMode Mode;
    bool Confirm;
    const char* There;  // in the folder beforehand: "file", "folder", "link" (a broken one) or nothing
    std::vector<QMessageBox::StandardButton> Answers;  // to the questions, in turn
    int Named;                                         // answers of the dialog with the name before a Cancel
    int Dialogs;                                       // how often the dialog was asked
    bool Chosen;
  };
  using B = QMessageBox;
  for (const TCase& c : {TCase{TFileDialogMode::Save, true, "file", {B::No}, 1, 2, false},
                         TCase{TFileDialogMode::Save, true, "file", {B::No, B::Yes}, 2, 2, true},
                         TCase{TFileDialogMode::Save, true, "file", {B::Yes}, 1, 1, true},
                         TCase{TFileDialogMode::Save, true, "link", {B::No}, 1, 2, false},
                         TCase{TFileDialogMode::Save, true, "", {}, 1, 1, true},
                         TCase{TFileDialogMode::Save, false, "file", {}, 1, 1, true},
                         TCase{TFileDialogMode::OpenOrNew, true, "file", {}, 1, 1, true}}) {
    SCOPED_TRACE(std::string(c.There) + (c.Confirm ? " / asking" : " / caller asks") + " / " +
                 std::to_string(c.Answers.size()));
    test::TempDir dir;
    const std::filesystem::path target = dir.path() / "run.txt";
    if (std::string_view(c.There) == "file") test::WriteBytes(target, "kept\r\n");
    if (std::string_view(c.There) == "link") std::filesystem::create_symlink(dir.path() / "elsewhere.txt", target);
    const QString name = QString::fromStdString(target.string());
    std::vector<QString> proposed;
    // The stand-in answers the name, then cancels, as a user who gives up.
    const TFileDialog dialog = [&](QWidget*, const TFileDialogRequest& r) {
      proposed.push_back(r.FileName);
      return int(proposed.size()) <= c.Named ? QStringList{name} : QStringList{};
    };
    std::size_t answered = 0;
    test::TAnswerEveryBox questions(
        [&](QMessageBox*) { return answered < c.Answers.size() ? c.Answers[answered++] : QMessageBox::Cancel; });
    const QString file = AskFileName(
        dialog, nullptr, {.Mode = c.Mode, .Title = "Save", .FileName = "first.txt", .ConfirmOverwrite = c.Confirm});
    EXPECT_EQ(questions.Texts, std::vector<std::string>(c.Answers.size(),
                                                        "run.txt already exists.\nDo you want to "
                                                        "replace it?"));
    ASSERT_EQ(proposed.size(), std::size_t(c.Dialogs));
    EXPECT_EQ(proposed[0], "first.txt");
    if (c.Dialogs > 1) {
      EXPECT_EQ(proposed[1], name) << "the declined name is proposed again";
    }
    EXPECT_EQ(file, c.Chosen ? name : QString());
    if (std::string_view(c.There) == "file") {
      EXPECT_EQ(test::ReadBytes(target), "kept\r\n");
    }
    if (std::string_view(c.There) == "link") {
      EXPECT_TRUE(std::filesystem::is_symlink(target));
    }
  }
}

// An opener that cannot be started: missing, the user is told which package provides it; present
// but failing to start, the file is named alone.
TEST_F(GuiTest, AnOpenerThatCannotStartIsNamedWithItsPackageWhenMissing) {
  const std::string target = (dir.path() / "open me.xlsx").string();
  test::WriteBytes(target, "x");
  struct TCase {
    const char* Opener;  // the xdg-open on the path; none when empty
    std::string Told;
  };
  for (const TCase& c :
       {TCase{"", "Unable to open " + target + ": xdg-open is missing; the package xdg-utils provides it"},
        TCase{"#!/nonexistent/interpreter\n", "Unable to open " + target}}) {
    SCOPED_TRACE(c.Opener);
    test::TempDir programs;
    if (*c.Opener != '\0') {
      test::WriteBytes(programs.path() / "xdg-open", c.Opener);
      std::filesystem::permissions(programs.path() / "xdg-open", std::filesystem::perms::owner_all);
    }
    const test::EnvGuard path("PATH", programs.path().string());
    const auto messages = std::make_shared<TRecordingMessageSink>();
    const auto previous = SetUserMessageSink(messages);
    EXPECT_FALSE(OpenDocument(QString::fromStdString(target)));
    SetUserMessageSink(previous);
    EXPECT_EQ(messages->UserMessages(), std::vector<std::string>{c.Told});
  }
}

TEST_F(GuiTest, HeapDialogsOfTheProgramAnswerAndGoWithTheirWindow) {
  {
    THeapDialog<QInputDialog> dialog(nullptr);
    AnswerNextModal<QInputDialog>([](QInputDialog* d) {
      d->setTextValue("kept");
      d->accept();
    });
    ASSERT_EQ(dialog.Exec(), QDialog::Accepted);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->textValue(), "kept");
  }
  auto* asking = new QWidget;
  THeapDialog<QInputDialog> dialog(asking);
  AnswerNextModal<QInputDialog>([&](QInputDialog* d) {
    d->setTextValue("lost");
    delete asking;
  });
  EXPECT_EQ(dialog.Exec(), QDialog::Rejected) << "the window went and took the dialog";
  EXPECT_FALSE(dialog);

  // The information box goes the same way.
  asking = new QWidget;
  AnswerNextModal<QMessageBox>([&](QMessageBox*) { delete asking; });
  ShowInformation(asking, "Files", "Too long");
}

TEST_F(GuiTest, OnlyLocalFilesAreTakenFromADrop) {
  QMimeData dropped;
  dropped.setUrls({QUrl::fromLocalFile("/data/a.Raw8"), QUrl("https://example.invalid/b.Raw8"),
                   QUrl::fromLocalFile("/data/c d.Raw8")});
  EXPECT_EQ(LocalFilesOf(dropped), (QStringList{"/data/a.Raw8", "/data/c d.Raw8"}));
}

TEST_F(GuiTest, TextWidthGrowsWithTheText) {
  QFont font("Tahoma");
  font.setPixelSize(21);
  const int narrow = TextWidthForFont("ii", font);
  const int wide = TextWidthForFont("WWWW", font);
  EXPECT_EQ(TextWidthForFont("", font), 0);
  EXPECT_GT(narrow, 0);
  EXPECT_GT(wide, narrow);
}

TEST_F(GuiTest, WaitingIsBoundedAndRunsQueuedWork) {
  QElapsedTimer clock;
  clock.start();
  WaitProcessingMessages(60);
  EXPECT_GE(clock.elapsed(), 60);

  bool ran = false;
  QTimer::singleShot(20, [&] { ran = true; });
  EXPECT_TRUE(WaitProcessingMessagesUntil([&] { return ran; }, 5000));
  EXPECT_FALSE(WaitProcessingMessagesUntil([] { return false; }, 30));
}

// A wait that runs inside the delivery of one queued call (a device's message) must still deliver the
// calls queued before it (another device's result it waits for): with both queued before the first is
// delivered, Qt's own event processing left the second waiting until something new was posted.
TEST_F(GuiTest, AWaitInsideAQueuedCallDeliversTheCallsQueuedBeforeIt) {
  using TWait = std::function<bool(const std::function<bool()>&)>;
  const std::vector<std::pair<const char*, TWait>> waits = {
      {"WaitProcessingMessagesUntil",
       [](const std::function<bool()>& done) { return WaitProcessingMessagesUntil(done, 2000); }},
      {"TNestedWait::ProcessEvents",
       [](const std::function<bool()>& done) {
         QElapsedTimer clock;
         clock.start();
         while (!done() && clock.elapsed() < 2000) {
           TNestedWait::ProcessEvents();
           QThread::msleep(5);
         }
         return done();
       }},
  };
  for (const auto& [name, wait] : waits) {
    SCOPED_TRACE(name);
    QObject first;
    QObject second;
    bool delivered = false;
    bool seenInside = false;
    bool ran = false;
    QMetaObject::invokeMethod(
        &first,
        [&, wait = wait] {
          seenInside = wait([&] { return delivered; });
          ran = true;
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        &second, [&] { delivered = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(test::WaitFor([&] { return ran; }, 5000));
    EXPECT_TRUE(seenInside);
  }
}

// --- What goes away during a nested wait ------------------------------------------------------------

// Counts its own destruction; `alive` is false once it is freed.
struct TTracked {
  explicit TTracked(bool& alive) : Alive(alive) { Alive = true; }
  ~TTracked() { Alive = false; }
  bool& Alive;
};

// Runs the GUI thread's events from the test's own level (no wait runs) until `done` holds.
bool PumpFree(const std::function<bool()>& done) { return test::WaitFor(done, 5000); }

TEST_F(GuiTest, WhatGoesAwayDuringAWaitIsFreedOnceTheOutermostHasReturned) {
  // No wait: freed at once.
  bool now = false;
  TNestedWait::DeferDelete(std::make_unique<TTracked>(now));
  EXPECT_FALSE(now);
  EXPECT_FALSE(TNestedWait::Running());

  // Inside two nested waits: kept until both have returned, and the code that waited still finds it.
  bool kept = false, innerRan = false, stillThereAfterInner = false;
  TTracked* seen = nullptr;
  QTimer::singleShot(0, [&] {
    auto object = std::make_unique<TTracked>(kept);
    seen = object.get();
    QTimer::singleShot(0, [&, owned = object.release()]() mutable {
      EXPECT_EQ(TNestedWait::Depth(), 2);
      TNestedWait::DeferDelete(std::unique_ptr<TTracked>(owned));
      innerRan = true;
    });
    WaitProcessingMessagesUntil([&] { return innerRan; }, 5000);  // the inner wait
    stillThereAfterInner = kept && seen->Alive;
  });
  WaitProcessingMessagesUntil([&] { return innerRan; }, 5000);  // the outer wait, as a handler's
  EXPECT_TRUE(stillThereAfterInner);
  EXPECT_EQ(TNestedWait::Depth(), 0);
  EXPECT_TRUE(PumpFree([&] { return !kept; }));
  EXPECT_EQ(TNestedWait::PendingCount(), 0);
}

TEST_F(GuiTest, AModalWindowCountsAsAWaitAndAWindowGoesTheSameWay) {
  auto* panel = new QLabel("panel");
  QPointer<QLabel> watch(panel);
  bool deferredWhileShown = false;
  AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
    EXPECT_TRUE(TNestedWait::Running());
    TNestedWait::DeferDelete(panel);
    deferredWhileShown = !watch.isNull();
    box->accept();
    // Closed, but its loop still runs this handler until exec() returns.
    EXPECT_TRUE(TNestedWait::Running());
  });
  QMessageBox box(QMessageBox::Information, "Lumetra 8", "Question", QMessageBox::Ok);
  box.exec();
  EXPECT_TRUE(deferredWhileShown);
  EXPECT_FALSE(watch.isNull()) << "kept while the box's handler goes on";
  EXPECT_TRUE(PumpFree([&] { return watch.isNull(); }));

  // A window that goes with its parent meanwhile is forgotten, not freed twice.
  auto* parent = new QWidget;
  auto* child = new QLabel("child", parent);
  {
    TNestedWait wait;
    TNestedWait::DeferDelete(child);
    EXPECT_EQ(TNestedWait::PendingCount(), 1);
    delete parent;
    EXPECT_EQ(TNestedWait::PendingCount(), 0);
  }
  WaitProcessingMessages(20);
}

TEST_F(GuiTest, AnOwnerThatEndsTakesWhatItHandedOverWithIt) {
  bool first = false, second = false, other = false;
  const int owner = 0, another = 0;
  {
    TNestedWait wait;
    TNestedWait::DeferDelete(std::make_unique<TTracked>(first), &owner);
    TNestedWait::DeferDelete(std::make_unique<TTracked>(other), &another);
    TNestedWait::DeferDelete(std::make_unique<TTracked>(second), &owner);
    TNestedWait::FreePendingOf(&owner);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(other);
    TNestedWait::FreeAllPending();
    EXPECT_FALSE(other);
  }
  EXPECT_EQ(TNestedWait::PendingCount(), 0);
}

// ---- chart axes -------------------------------------------------------------------------------------

// A chart as the program shows one, laid out on screen, so that Qt Charts places ticks on every change.
struct TAxisChart {
  TAxisChart() {
    view.resize(700, 450);
    auto* series = new QLineSeries;
    series->append(0, 0);
    series->append(1, 1);
    view.chart()->addSeries(series);
    view.chart()->addAxis(x, Qt::AlignBottom);
    view.chart()->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    view.show();
    QApplication::processEvents();
  }
  QChartView view;
  QValueAxis* x = new QValueAxis;
  QValueAxis* y = new QValueAxis;
};

// The label texts Qt Charts writes at the axis' ticks.
QStringList LabelsOf(const QValueAxis* axis) {
  QStringList labels;
  const double interval = axis->tickInterval();
  const double first = axis->tickAnchor() - std::floor((axis->tickAnchor() - axis->min()) / interval) * interval;
  for (double v = first; v <= axis->max() + interval * 1e-9; v += interval)
    labels << QString::asprintf(axis->labelFormat().toLatin1().constData(), v);
  return labels;
}

bool OneTwoFive(double interval) {
  const double mantissa = interval / std::pow(10.0, std::floor(std::log10(interval) + 1e-9));
  for (double step : {1.0, 2.0, 5.0})
    if (std::fabs(mantissa - step) < 1e-9) return true;
  return false;
}

TEST_F(GuiTest, AxisRangeJumpsEitherWayNeverLayOutMoreThanAFewDozenTicks) {
  // Ranges of the measure modes (scope, absorbance, percent), a spectrometer's wavelengths, a zoom into
  // less than a nanometre, and the extremes from 1e-9 to 1e9 wide, near zero and far from it.
  const std::pair<double, double> ranges[] = {{-200, 70000},  {-0.2, 5},      {-5, 105},    {174.029, 1100.5},
                                              {400.3, 401.2}, {0, 1e-9},      {0, 1e9},     {-1e9, 1e9},
                                              {5e-9, 6e-9},   {1e6, 1e6 + 1}, {-3e8, -2e8}, {0.001, 0.0011}};
  TAxisChart c;
  test::TAxisProbe probe(c.y);
  for (const auto& from : ranges)
    for (const auto& to : ranges) {
      if (from == to) continue;
      for (int ticks : {4, 12}) {
        ASSERT_TRUE(SetAxisRange(c.y, from.first, from.second, ticks));
        probe.Reset();
        ASSERT_TRUE(SetAxisRange(c.y, to.first, to.second, ticks));
        const std::string jump = std::to_string(from.first) + ".." + std::to_string(from.second) + " -> " +
                                 std::to_string(to.first) + ".." + std::to_string(to.second);
        EXPECT_GT(probe.Signals(), 0) << jump;
        EXPECT_LE(probe.Most(), 30) << jump << ": " << probe.Worst();
        EXPECT_DOUBLE_EQ(c.y->min(), to.first) << jump;
        EXPECT_DOUBLE_EQ(c.y->max(), to.second) << jump;
        ASSERT_EQ(c.y->tickType(), QValueAxis::TicksDynamic) << jump;
        EXPECT_TRUE(OneTwoFive(c.y->tickInterval())) << jump << ": " << c.y->tickInterval();
        const QStringList labels = LabelsOf(c.y);
        EXPECT_GE(labels.size(), 2) << jump;
        EXPECT_LE(labels.size(), ticks + 1) << jump;
        EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size())
            << jump << ": labels alike: " << labels.join(' ').toStdString();
      }
    }
}

TEST_F(GuiTest, AxisKeepsItsTicksWhenQtChartsZoomsByItself) {
  TAxisChart c;
  ASSERT_TRUE(SetAxisRange(c.x, 0, 1e6));
  ASSERT_TRUE(SetAxisRange(c.y, -200, 70000));
  const QStringList labelsX = LabelsOf(c.x), labelsY = LabelsOf(c.y);
  test::TAxisProbe probeX(c.x), probeY(c.y);
  const QRectF plot = c.view.chart()->plotArea();
  // A rubber band a few pixels wide, three times: the range gets about a hundred thousandth as wide,
  // then back at once. Qt Charts changes the ranges itself; each gets round ticks all the same.
  for (int i = 0; i < 3; ++i) {
    const double before = c.y->tickInterval();
    c.view.chart()->zoomIn(QRectF(plot.center(), QSizeF(plot.width() / 50, plot.height() / 50)));
    EXPECT_LT(c.y->tickInterval(), before) << i;
    for (const QValueAxis* axis : {c.x, c.y}) {
      const QStringList labels = LabelsOf(axis);
      const std::string where = std::to_string(i) + " " + std::to_string(axis->min()) + ".." +
                                std::to_string(axis->max()) + ": " + labels.join(' ').toStdString();
      EXPECT_EQ(axis->tickType(), QValueAxis::TicksDynamic) << where;
      EXPECT_TRUE(OneTwoFive(axis->tickInterval())) << where;
      EXPECT_GE(labels.size(), 2) << where;
      EXPECT_LE(labels.size(), kDefaultAxisTicks + 1) << where;
      EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size()) << where;
    }
  }
  c.view.chart()->zoomReset();
  EXPECT_DOUBLE_EQ(c.x->max(), 1e6);
  EXPECT_DOUBLE_EQ(c.y->max(), 70000);
  EXPECT_EQ(LabelsOf(c.x), labelsX);
  EXPECT_EQ(LabelsOf(c.y), labelsY);
  EXPECT_GT(probeY.Signals(), 0);
  EXPECT_LE(probeX.Most(), 30) << probeX.Worst();
  EXPECT_LE(probeY.Most(), 30) << probeY.Worst();
}

TEST_F(GuiTest, AxisLabelsAreRoundNumbers) {
  const struct {
    double min, max;
    int ticks;
    const char* labels;
  } cases[] = {
      {174.029, 1100.5, 8, "200 400 600 800 1000"},                    // not 174.029, 405.6...
      {1.3, 3.8, 6, "1.5 2.0 2.5 3.0 3.5"},                            // not 1.3 .. 3.8
      {0, 21267551.5, 5, "0 5000000 10000000 15000000 20000000"},      // not 21267551.5
      {-0.2, 5, 6, "0 1 2 3 4 5"},                                     // absorbance
      {0, 1e9, 5, "0.0e+00 2.0e+08 4.0e+08 6.0e+08 8.0e+08 1.0e+09"},  // plain digits would run long
      {0, 1e-9, 5, "0.0e+00 2.0e-10 4.0e-10 6.0e-10 8.0e-10 1.0e-09"},
      {400.3, 401.2, 4, "400.5 401.0"},
  };
  TAxisChart c;
  for (const auto& k : cases) {
    ASSERT_TRUE(SetAxisRange(c.x, k.min, k.max, k.ticks));
    EXPECT_EQ(LabelsOf(c.x).join(' ').toStdString(), k.labels) << k.min << ".." << k.max;
  }
}

TEST_F(GuiTest, AxisRangesThatCannotBeShownAreRefusedOrShownWithFixedTicks) {
  TAxisChart c;
  ASSERT_TRUE(SetAxisRange(c.y, 0, 10));
  EXPECT_FALSE(SetAxisRange(c.y, 0, INFINITY));
  EXPECT_FALSE(SetAxisRange(c.y, NAN, 1));
  EXPECT_DOUBLE_EQ(c.y->max(), 10) << "a refused range leaves the axis as it was";
  ASSERT_TRUE(SetAxisRange(c.y, 7, 3));
  EXPECT_DOUBLE_EQ(c.y->min(), 3) << "ends in either order";
  ASSERT_TRUE(SetAxisRange(c.y, 5, 5)) << "both ends alike, as the user set them";
  EXPECT_EQ(c.y->min(), 5);
  EXPECT_EQ(c.y->max(), 5);
  EXPECT_EQ(c.y->tickType(), QValueAxis::TicksFixed);
  // Too narrow for its values to tell ticks apart: a fixed handful of ticks, never a loop that does
  // not advance.
  test::TAxisProbe probe(c.y);
  ASSERT_TRUE(SetAxisRange(c.y, 1e9, 1e9 + 1e-6));
  EXPECT_EQ(c.y->tickType(), QValueAxis::TicksFixed);
  EXPECT_LE(probe.Most(), 30) << probe.Worst();

  QChartView view;
  auto* log = new QLogValueAxis;
  view.chart()->addAxis(log, Qt::AlignLeft);
  EXPECT_FALSE(SetAxisRange(log, 0, 100)) << "a logarithmic axis starts above 0";
  ASSERT_TRUE(SetAxisRange(log, 1e-300, 70000));
  EXPECT_GE(std::log10(log->min()), std::log10(70000) - kMaxLogDecades - 1e-9);
}

}  // namespace
}  // namespace lumetra8
