// The base form of application windows: window position in session files, docking, drag-to-dock,
// caption messages.
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMoveEvent>
#include <QTest>
#include <QScreen>

#include "HostGuiTestSupport.h"
#include "SharedSource/QtMessageWindow.h"
#include "lumetra8/SharedSource/PostedEvents.h"
#include "host/SessionFile.h"

namespace lumetra8::test {
namespace {

// Gives a test a visible 600 by 400 pager to dock into and a session file in a temporary folder.
// WritePos and ReadPos go to the XML directly, so the tests check what the form stored and not
// what it remembers.
class NorPlugInFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQApplication();
    m_Pager = std::make_unique<QTabWidget>();
    m_Pager->resize(600, 400);
    m_Pager->show();
    m_File = m_Dir / "Form.ses.xml";
    // The version gives the file content that a test can recognise when it is opened. There is no
    // W section yet, so a position found there was written by the form or by WritePos.
    WriteFile(m_File, "<?xml version=\"1.0\"?>\n<Root><Version>8.1</Version></Root>\n");
  }
  TSessionLocation Location() { return TSessionLocation{.File = m_File.string(), .Root = "Root", .Path = "W"}; }
  void WritePos(int left, int top, int right, int bottom) {
    TXMLLib xml;
    xml.Open(m_File);
    xml.SelectSection("Root");
    xml.WriteInteger("W\\WindowPos\\Left", left);
    xml.WriteInteger("W\\WindowPos\\Top", top);
    xml.WriteInteger("W\\WindowPos\\Right", right);
    xml.WriteInteger("W\\WindowPos\\Bottom", bottom);
    xml.Save();
  }
  // The default of -1 tells a key that was never written from the 0 that a docked window stores.
  int ReadPos(const char* key) {
    TXMLLib xml;
    xml.Open(m_File);
    xml.SelectSection("Root");
    return xml.ReadInteger(std::string("W\\WindowPos\\") + key, -1);
  }

  TempDir m_Dir;
  std::filesystem::path m_File;
  // Made once the application exists; the forms of a test are destroyed before it.
  std::unique_ptr<QTabWidget> m_Pager;
};

// The ends of the band count as inside: y from 0 to 25 and x from 0 to the client width. So x =
// 300 still docks in a client 300 pixels wide, although its last pixel column is 299.
TEST(DockBandTest, TwentyFivePixelsBelowTheClientTopDockTwentySixDoNot) {
  const QSize client(300, 200);
  EXPECT_TRUE(InDockBand({0, 0}, client));
  EXPECT_TRUE(InDockBand({150, 25}, client));
  EXPECT_FALSE(InDockBand({150, 26}, client));
  EXPECT_TRUE(InDockBand({300, 10}, client));
  EXPECT_FALSE(InDockBand({301, 10}, client));
  EXPECT_FALSE(InDockBand({-1, 10}, client));
  EXPECT_FALSE(InDockBand({10, -1}, client));
}

TEST(PlaceOnScreensTest, KeepsVisibleRectanglesAndBringsLostOnesBack) {
  const QList<QRect> screens{QRect(0, 0, 800, 600), QRect(800, 0, 1024, 768)};
  EXPECT_EQ(PlaceOnScreens(QRect(900, 100, 300, 200), screens, screens[0]), QRect(900, 100, 300, 200));
  // This rectangle reaches from -250 to 50 across and from -150 to 50 down. A corner of 50 by 50
  // pixels is still on the first screen, which is enough to leave it alone.
  EXPECT_EQ(PlaceOnScreens(QRect(-250, -150, 300, 200), screens, screens[0]), QRect(-250, -150, 300, 200));
  EXPECT_EQ(PlaceOnScreens(QRect(5000, 4000, 300, 200), screens, screens[0]), QRect(0, 0, 300, 200));
  // A lost rectangle goes to the top left of the fallback screen and keeps its size if it fits.
  // This one, 3000 by 2000, is cut to the screen's 800 by 600.
  EXPECT_EQ(PlaceOnScreens(QRect(-5000, 0, 3000, 2000), screens, screens[0]), QRect(0, 0, 800, 600));
}

// Four zeros stand for a docked window in the file, in both directions: a docked form saves them,
// and loading them docks the form. Other values are the edges of a floating window.
TEST_F(NorPlugInFormTest, WindowPositionRoundTrips) {
  TNorPlugInForm form(nullptr);
  form.Pager = m_Pager.get();
  form.DockIntoPager();
  form.SaveSession(Location());
  for (const char* key : {"Left", "Top", "Right", "Bottom"}) EXPECT_EQ(ReadPos(key), 0) << key;

  WritePos(0, 0, 0, 0);
  form.LoadSession(Location());
  EXPECT_TRUE(form.Docked);
  EXPECT_FALSE(form.IsFloating());
  EXPECT_EQ(m_Pager->indexOf(&form), 0);

  WritePos(40, 30, 340, 230);
  form.LoadSession(Location());
  EXPECT_FALSE(form.Docked);
  EXPECT_TRUE(form.IsFloating());
  EXPECT_EQ(m_Pager->indexOf(&form), -1);
  // Right and Bottom are stored as left plus width and top plus height: 340 - 40 = 300 and 230 -
  // 30 = 200. QRect::right() would give 339, so using it for saving would shrink the window by a
  // pixel on each round trip.
  EXPECT_EQ(form.geometry(), QRect(40, 30, 300, 200));
  form.SaveSession(Location());
  EXPECT_EQ(ReadPos("Left"), 40);
  EXPECT_EQ(ReadPos("Bottom"), 230);

  // Saved on a screen that is gone: moved onto the primary screen, floating.
  WritePos(9000, 7000, 9300, 7200);
  form.LoadSession(Location());
  EXPECT_TRUE(form.IsFloating());
  const QRect primary = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(primary.intersects(form.geometry()));
  EXPECT_EQ(form.size(), QSize(300, 200));

  // No file: docked.
  std::filesystem::remove(m_File);
  form.LoadSession(Location());
  EXPECT_TRUE(form.Docked);
  EXPECT_EQ(m_Pager->indexOf(&form), 0);
  // Saving does not create a missing session file, so the removed file must still be absent
  // afterwards.
  form.SaveSession(Location());
  EXPECT_FALSE(std::filesystem::exists(m_File));
}

// For a missing file the second argument decides: Skip gives nothing, Start gives a new document.
// It makes no difference for a folder, which is refused both ways, and an empty name is refused
// even with Start.
TEST_F(NorPlugInFormTest, SessionFileOpensOnlyAsARegularFile) {
  const std::filesystem::path folder = m_Dir / "Folder.ses.xml";
  std::filesystem::create_directory(folder);
  const std::filesystem::path missing = m_Dir / "Missing.ses.xml";
  struct Case {
    std::string File;
    TMissingSession Missing;
    bool Opened;
  };
  const Case cases[] = {
      {m_File.string(), TMissingSession::Skip, true},
      {m_File.string(), TMissingSession::Start, true},
      {missing.string(), TMissingSession::Skip, false},
      {missing.string(), TMissingSession::Start, true},
      {folder.string(), TMissingSession::Skip, false},
      {folder.string(), TMissingSession::Start, false},
      {"", TMissingSession::Start, false},
  };
  for (const Case& c : cases) {
    const std::optional<TXMLLib> xml = OpenSessionFile({.File = c.File, .Root = "Root", .Path = ""}, c.Missing);
    EXPECT_EQ(xml.has_value(), c.Opened) << c.File << " " << int(c.Missing);
    // The missing file opened with Start has no stored version, so the content is checked only
    // where a file exists on disk.
    if (xml && std::filesystem::exists(c.File)) {
      EXPECT_EQ(xml->ReadString("Version", ""), "8.1") << c.File;
    }
  }

  // A window whose session names a folder docks and leaves the folder where it is.
  TNorPlugInForm form(nullptr);
  form.Pager = m_Pager.get();
  // The form is made to float first. Otherwise the docked state expected after loading from the
  // folder could simply be the state it had before.
  WritePos(40, 30, 340, 230);
  form.LoadSession(Location());
  ASSERT_TRUE(form.IsFloating());
  const TSessionLocation inFolder{.File = folder.string(), .Root = "Root", .Path = "W"};
  form.SaveSession(inFolder);
  form.LoadSession(inFolder);
  EXPECT_TRUE(form.Docked);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The two entries are Form.ses.xml and Folder.ses.xml. A third would mean that saving had left a
  // file beside the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_Dir.path()), std::filesystem::directory_iterator()), 2);
}

// Drives a drag by hand in the order BeginMove, TrackMove, EndMove. Tracking sets Docked as soon
// as the pointer is in the band, and once EndMove has run the form must be a tab of the pager with
// its content shown again.
TEST_F(NorPlugInFormTest, DraggedIntoTheBandDocksWhenTheMoveEnds) {
  TNorPlugInForm form(nullptr);
  auto* child = new QLabel("content", &form);
  form.Pager = m_Pager.get();
  form.FloatAt(QRect(100, 100, 200, 150));
  // TrackMove takes global positions, so the pager's own origin is added. Offset 25 is then the
  // last row of the band and 26 the first row below it.
  const QPoint origin = m_Pager->mapToGlobal(QPoint(0, 0));

  form.BeginMove();
  EXPECT_TRUE(form.Moving());
  // isHidden reports whether the label itself was hidden. isVisible would also depend on whether
  // the form is shown.
  EXPECT_TRUE(child->isHidden());
  form.TrackMove(origin + QPoint(50, 26));
  EXPECT_FALSE(form.Docked);
  form.TrackMove(origin + QPoint(50, 25));
  EXPECT_TRUE(form.Docked);
  form.EndMove();
  EXPECT_FALSE(form.Moving());
  EXPECT_FALSE(child->isHidden());
  EXPECT_FALSE(form.IsFloating());
  EXPECT_EQ(m_Pager->indexOf(&form), 0);

  // Out of the band the window floats on.
  form.FloatAt(QRect(100, 100, 200, 150));
  form.BeginMove();
  form.TrackMove(origin + QPoint(50, 200));
  form.EndMove();
  EXPECT_TRUE(form.IsFloating());
  EXPECT_FALSE(child->isHidden());
}

// Here the form gets move events and no BeginMove or EndMove. It must take a move for a drag only
// while a mouse button is held, and end the drag by itself once the button is up and the moves
// have stopped.
TEST_F(NorPlugInFormTest, AWindowManagerMoveEndsWhenTheMovesSettle) {
  TNorPlugInForm form(nullptr);
  auto* child = new QLabel("content", &form);
  form.Pager = m_Pager.get();
  form.FloatAt(QRect(100, 100, 200, 150));
  // The form's own placement is no drag.
  EXPECT_FALSE(form.Moving()) << "after FloatAt";
  // The event carries the position the form already has from FloatAt, as the echo of its own
  // placement would.
  QMoveEvent own(form.geometry().topLeft(), QPoint(0, 0));
  QCoreApplication::sendEvent(&form, &own);
  EXPECT_FALSE(form.Moving());
  // Nor is a move the window manager makes by itself, no mouse button held.
  QMoveEvent placed(form.geometry().topLeft() + QPoint(0, 29), form.geometry().topLeft());
  QCoreApplication::sendEvent(&form, &placed);
  EXPECT_FALSE(form.Moving()) << "a move with no button held";
  EXPECT_FALSE(child->isHidden());
  // The user's drag: the button held.
  QTest::mousePress(&form, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  // Makes sure the simulated press shows in the application's button state. Without it the drag
  // would not start and the checks below would fail for a misleading reason.
  ASSERT_EQ(QGuiApplication::mouseButtons(), Qt::LeftButton);
  QMoveEvent dragged(form.geometry().topLeft() + QPoint(30, 20), form.geometry().topLeft());
  QCoreApplication::sendEvent(&form, &dragged);
  EXPECT_TRUE(form.Moving());
  EXPECT_TRUE(child->isHidden());
  // Held, the drag goes on however long no move comes.
  QElapsedTimer held;
  // Three settle times with events running would let a timer that ignores the button end the drag,
  // so the check after the loop would catch it.
  held.start();
  while (held.elapsed() < 3 * kMoveSettleMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_TRUE(form.Moving()) << "ended with the button held";
  QTest::mouseRelease(&form, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  // Bounded by time, not by passes: a pass can return at once, long before the settle time is over.
  QElapsedTimer waited;
  waited.start();
  while (form.Moving() && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_FALSE(form.Moving());
  EXPECT_FALSE(child->isHidden());
}

// With no pager there is nothing to dock into: BeginMove clears Docked but starts no move.
// TrackMove and EndMove must then change nothing, and the content is never left hidden.
TEST_F(NorPlugInFormTest, WithoutPagerAMoveOnlyUndocks) {
  TNorPlugInForm form(nullptr);
  auto* child = new QLabel("content", &form);
  form.BeginMove();
  EXPECT_FALSE(form.Moving());
  EXPECT_FALSE(form.Docked);
  form.TrackMove(QPoint(0, 0));
  form.EndMove();
  EXPECT_FALSE(form.Docked);
  EXPECT_FALSE(child->isHidden());
}

TEST_F(NorPlugInFormTest, ClosingAFormWithoutHostOnlyHidesIt) {
  QPointer<TNorPlugInForm> form = new TNorPlugInForm(nullptr);
  form->Pager = m_Pager.get();
  form->DockIntoPager();
  form->close();
  // Runs pending deleteLater calls now, so a form that deletes itself on close would be gone here
  // and the QPointer would be null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(form.isNull());
  EXPECT_EQ(m_Pager->indexOf(form), 0);
  // The form goes before the fixture's pager, of which it is still a tab.
  delete form.data();
}

// A form counts as started once it has a FormId. Until then a caption change reaches the tab but
// is not posted to the host, since there is no id to send with it.
TEST_F(NorPlugInFormTest, CaptionChangesReachTheHostOnlyForStartedWindows) {
  std::vector<std::pair<uint32_t, uintptr_t>> received;
  TQtMessageWindow host([&](uint32_t message, uintptr_t wParam, intptr_t) { received.emplace_back(message, wParam); });
  TNorPlugInForm form(nullptr);
  form.Pager = m_Pager.get();
  form.DockIntoPager();
  form.HostWindow = host.Handle();
  form.ChangeCaption("Not started");
  // Posted messages are delivered before the check, so an empty list means that nothing was sent
  // and not that it is still on its way.
  ASSERT_TRUE(DeliverPosted());
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(m_Pager->tabText(0), QString("Not started"));
  form.FormId = 5;
  form.ChangeCaption("Started");
  ASSERT_TRUE(WaitFor([&] { return !received.empty(); }));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (std::pair<uint32_t, uintptr_t>{WM_PLUGIN_CAPTION, 5}));
}

}  // namespace
}  // namespace lumetra8::test
