// The update-check dialog and the issue report window over the network worker, offscreen, against the
// tests' own HTTP and SMTP servers on the loopback address. Links go to recording URL handlers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QUrl>
#include <QUrlQuery>

#include <curl/curl.h>

#include <functional>
#include <string>
#include <vector>

#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/SharedSource/TempDir.h"
#include "main/CheckForUpdateFrm.h"
#include "SharedSource/XMLLib.h"
#include "NetTestSupport.h"
#include "main/ReportIssueFrm.h"
#include "TlsTestSupport.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8::test {

// QDesktopServices calls its handler by slot name through the meta-object, so this class needs
// Q_OBJECT and a public slot. Because Q_OBJECT stands in a .cpp, the generated
// UpdateReportTest.moc has to be included at the file's end.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> Urls;
 public slots:
  void Open(const QUrl& url) { Urls.push_back(url); }
};

namespace {

class UpdateReportTest : public ::testing::Test {
 protected:
  // curl's global state is set up once, before any dialog of the suite starts a transfer, and
  // released after the last test.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }
  void SetUp() override {
    EnsureQApplication();
    // The file, javascript and mailto schemes are captured along with the web ones, so a link that
    // should have been refused shows up in m_Urls instead of reaching the desktop. The string must
    // match the slot's name, since Qt looks it up at run time.
    for (const char* scheme : {"http", "https", "file", "javascript", "mailto"})
      QDesktopServices::setUrlHandler(scheme, &m_Urls, "Open");
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Messages);
  }
  // URL handlers and the message sink are process-wide while m_Urls dies with the fixture, so both
  // are put back here before the next test.
  void TearDown() override {
    for (const char* scheme : {"http", "https", "file", "javascript", "mailto"})
      QDesktopServices::unsetUrlHandler(scheme);
    SetUserMessageSink(m_PreviousSink);
  }
  // Every call writes the same path, so two dialogs in one test share one file and a later call
  // changes what is stored there. The server text goes into the XML unescaped and must hold no
  // markup characters.
  std::filesystem::path Settings(const std::string& server, bool check = true) {
    const auto file = m_Dir / "appsettings.xml";
    WriteBytes(file, "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version><CheckForUpdate>" +
                         std::string(check ? "1" : "0") + "</CheckForUpdate><UpdateServer>" + server +
                         "</UpdateServer></OSP_DEFAULT_APPLICATION_SETTINGS>");
    return file;
  }
  // Runs the start-up check against a server answering `body`; answers whether the dialog opened.
  bool StartupCheck(const std::string& body, TVersionNumbers* newest = nullptr, std::string* link = nullptr) {
    LoopbackServer server([&](int fd) {
      // The blank line ends the request's headers; the answer is sent only after the whole request
      // head has been read.
      ReadUntil(fd, "\r\n\r\n");
      Send(fd, HttpAnswer(body));
    });
    // Each body is judged against a running version of 8.16.1.0. The dialog is declared after the
    // server, so it is destroyed first, while the server still exists.
    TCheckForUpdateFrm dialog(Settings("http://127.0.0.1:" + std::to_string(server.Port())), {8, 16, 1, 0});
    bool answered = false;
    dialog.OnAnswer = [&] { answered = true; };
    EXPECT_TRUE(dialog.CheckAtStartup());
    // WaitFor lets events be handled, which is how the worker's answer gets to OnAnswer; the
    // results below are meaningful only after that.
    EXPECT_TRUE(WaitFor([&] { return answered; }));
    if (newest != nullptr) *newest = dialog.Newest();
    if (link != nullptr) *link = dialog.DownloadLink();
    // Visibility has to be read before hide(), as it is the only sign that the check opened the
    // dialog.
    const bool opened = dialog.isVisible();
    dialog.hide();
    return opened;
  }

  TempDir m_Dir;
  UrlRecorder m_Urls;
  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
};

TEST_F(UpdateReportTest, TheDialogOpensAtStartOnlyForANewerVersion) {
  TVersionNumbers newest;
  EXPECT_TRUE(StartupCheck(Document(8, 16, 2, 0), &newest));
  EXPECT_EQ(newest, (TVersionNumbers{8, 16, 2, 0}));
  EXPECT_FALSE(StartupCheck(Document(8, 16, 1, 0)));
  EXPECT_TRUE(StartupCheck(Document(200, 0, 0, 0), &newest));
  // An answer that is no version document counts as no version: Newest() is all zeros, which is
  // below any running version, and the dialog stays closed.
  EXPECT_FALSE(StartupCheck("<html><body>Service unavailable</body></html>", &newest));
  EXPECT_EQ(newest, TVersionNumbers{});
  // The version element holds 102400 spaces and no number, so this large answer must also end in
  // all zeros.
  EXPECT_FALSE(StartupCheck("<Version>" + std::string(100 * 1024, ' ') + "</Version>", &newest));
  EXPECT_EQ(newest, TVersionNumbers{});
}

TEST_F(UpdateReportTest, OverHttpsOnlyTheTrustedCaMakesAnUpdateKnown) {
  TestCertificates certificates;
  ASSERT_TRUE(certificates.Ok()) << "the openssl command could not make the test CA";
  HttpsServer server(certificates.Certificate("server"), certificates.Key("server"));
  server.SetBody(Document(9, 0, 0, 0));
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "with the test CA" : "without it");
    // One server serves both rounds, so its request count is compared with the count at the start
    // of the round, not with zero.
    const int before = server.Requests();
    {
      // No scheme in the setting: the check goes over https.
      TCheckForUpdateFrm dialog(Settings("127.0.0.1:" + std::to_string(server.Port())), {8, 16, 1, 0});
      // The CA file has to be set before CheckAtStartup begins the transfer. In the second round
      // it is left out, and the server's certificate then has no known issuer.
      if (trusted) dialog.Worker().CaFile = certificates.Ca();
      bool answered = false;
      dialog.OnAnswer = [&] { answered = true; };
      EXPECT_TRUE(dialog.CheckAtStartup());
      ASSERT_TRUE(WaitFor([&] { return answered; }));
      EXPECT_EQ(dialog.isVisible(), trusted);
      EXPECT_EQ(dialog.Newest(), trusted ? (TVersionNumbers{9, 0, 0, 0}) : TVersionNumbers{});
      dialog.hide();
    }
    // The shown dialog may ask once more; an untrusted server never sees a request.
    if (trusted)
      EXPECT_GE(server.Requests(), before + 1);
    else
      EXPECT_EQ(server.Requests(), before);
  }
}

TEST_F(UpdateReportTest, NoServerOrASwitchedOffCheckAsksNobody) {
  TCheckForUpdateFrm noServer(Settings(""), {8, 1, 0, 0});
  EXPECT_FALSE(noServer.CheckNow());
  // A server address is set here, so the false below can come only from the switched-off check.
  TCheckForUpdateFrm off(Settings("http://127.0.0.1:9", false), {8, 1, 0, 0});
  EXPECT_FALSE(off.CheckAtStartup());
}

// Unticked before any settings file exists, the choice starts the file and holds at the next start.
TEST_F(UpdateReportTest, TheUpdateCheckChoiceStartsTheSettingsFile) {
  const auto file = m_Dir / "fresh" / "appsettings.xml";
  // Only the folder is made; the settings file itself is left for the dialog to create.
  std::filesystem::create_directories(file.parent_path());
  {
    TCheckForUpdateFrm dialog(file, {8, 1, 0, 0});
    dialog.findChild<QCheckBox*>("CheckOnStartup")->setChecked(false);
    dialog.reject();
  }
  ASSERT_TRUE(std::filesystem::exists(file));
  // A settings file that does not exist yet is a normal first start and must raise no message to
  // the user.
  EXPECT_TRUE(m_Messages->UserMessages().empty());
  TCheckForUpdateFrm again(file, {8, 1, 0, 0});
  EXPECT_FALSE(again.findChild<QCheckBox*>("CheckOnStartup")->isChecked());
  TXMLLib xml;
  xml.Open(file);
  xml.SelectSection("OSP_DEFAULT_APPLICATION_SETTINGS");
  EXPECT_EQ(xml.ReadString("Version", ""), "8.1");
}

// The handler holds the connection open without answering until release is set. The flag is
// declared before the server because the handler reads it by reference.
TEST_F(UpdateReportTest, ASilentServerLeavesTheWindowResponsive) {
  std::atomic<bool> release{false};
  LoopbackServer server([&](int fd) {
    ReadUntil(fd, "\r\n\r\n");
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  {
    TCheckForUpdateFrm dialog(Settings("http://127.0.0.1:" + std::to_string(server.Port())), {8, 1, 0, 0});
    QElapsedTimer timer;
    // Started before the check, so a CheckAtStartup that blocked on the network would also use up
    // the 2000 ms.
    timer.start();
    EXPECT_TRUE(dialog.CheckAtStartup());
    bool ticked = false;
    // A zero timer fires only when the event loop runs, so ticked proves that events are handled
    // during the transfer.
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(WaitFor([&] { return ticked; }, 2000)) << "events are handled while the server is silent";
    EXPECT_LT(timer.elapsed(), 2000);
  }  // closing aborts the transfer and joins the worker
  release = true;
}

TEST_F(UpdateReportTest, AServerThatDoesNotAnswerIsSaidToBeOutOfReach) {
  std::atomic<bool> release{false};
  LoopbackServer silent([&](int fd) {
    ReadUntil(fd, "\r\n\r\n");
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  int closedPort = 0;
  {
    // This server lives just long enough to be given a port; after the closing brace nothing
    // listens there and a connection is refused.
    LoopbackServer gone([](int) {});
    closedPort = gone.Port();
  }
  // Two different failures, a timeout after the request and a refused connection, must lead to the
  // same text for the user.
  for (const int port : {silent.Port(), closedPort}) {
    const std::string server = "http://127.0.0.1:" + std::to_string(port);
    SCOPED_TRACE(server);
    TCheckForUpdateFrm dialog(Settings(server), {8, 1, 0, 0});
    EXPECT_EQ(dialog.windowTitle(), "Checking for updates");
    // Shortened before CheckNow so that the silent server's round ends after 300 ms.
    dialog.Worker().TotalTimeout = std::chrono::milliseconds(300);
    bool answered = false;
    dialog.OnAnswer = [&] { answered = true; };
    auto* newest = dialog.findChild<QLabel*>("NewestVersion");
    ASSERT_NE(newest, nullptr);
    dialog.CheckNow();
    // No events are handled between CheckNow and this line, so the label must change within the
    // call itself.
    EXPECT_TRUE(newest->text().startsWith("Newest Version: checking " + QString::fromStdString(server)))
        << newest->text().toStdString();
    ASSERT_TRUE(WaitFor([&] { return answered; }));
    const std::string shown = newest->text().toStdString();
    EXPECT_NE(shown.find("could not reach " + server), std::string::npos) << shown;
    // The all-zero version stands for "unknown" inside the dialog and must not be shown as if it
    // were a real one.
    EXPECT_EQ(shown.find("0.0.0.0"), std::string::npos) << shown;
    // isVisibleTo asks about the button's own state relative to the dialog, so the check holds
    // even when the dialog is not on the screen.
    EXPECT_FALSE(dialog.findChild<QPushButton*>("UpdateBtn")->isVisibleTo(&dialog));
  }
  release = true;

  TCheckForUpdateFrm noServer(Settings(""), {8, 1, 0, 0});
  EXPECT_EQ(noServer.findChild<QLabel*>("NewestVersion")->text(), "Newest Version: unknown (no update server is set)");
}

TEST_F(UpdateReportTest, TheStartUpSwitchIsKeptAlsoBeforeTheSettingsFileExists) {
  const auto file = m_Dir.path() / "appsettings.xml";
  {
    TCheckForUpdateFrm dialog(file, {8, 1, 0, 0});
    EXPECT_TRUE(dialog.CheckOnStartup()) << "the default";
    dialog.findChild<QCheckBox*>("CheckOnStartup")->setChecked(false);
    // Closing with the button must store the choice, as reject() does in the test above.
    dialog.findChild<QPushButton*>("CloseBtn")->click();
  }
  // The next start reads the choice.
  TCheckForUpdateFrm again(file, {8, 1, 0, 0});
  EXPECT_FALSE(again.CheckOnStartup());
  EXPECT_FALSE(again.CheckAtStartup());
}

TEST_F(UpdateReportTest, OnlyWebLinksAreOpened) {
  std::string link;
  for (const auto& [target, opened] : std::vector<std::pair<std::string, bool>>{
           {"https://example.invalid/download", true}, {"file:///etc/passwd", false}, {"javascript:alert(1)", false}}) {
    SCOPED_TRACE(target);
    // The recorder is shared by all rounds; without clearing it, the link opened in the first
    // would be counted in the next two.
    m_Urls.Urls.clear();
    LoopbackServer server([&](int fd) {
      ReadUntil(fd, "\r\n\r\n");
      Send(fd, HttpAnswer(Document(9, 0, 0, 0, target)));
    });
    TCheckForUpdateFrm dialog(Settings("http://127.0.0.1:" + std::to_string(server.Port())), {8, 1, 0, 0});
    bool answered = false;
    dialog.OnAnswer = [&] { answered = true; };
    dialog.CheckNow();
    ASSERT_TRUE(WaitFor([&] { return answered; }));
    // DownloadLink() returns even a refused target unchanged, so the scheme is judged when the
    // button is clicked, not when the answer is read.
    ASSERT_EQ(dialog.DownloadLink(), target);
    dialog.UpdateBtnClick();
    EXPECT_EQ(m_Urls.Urls.size(), opened ? 1u : 0u);
  }
}

TEST_F(UpdateReportTest, AReportArrivesByMailWithTheLog) {
  SmtpServer smtp;
  TReportIssueFrm report("8.1.0.0");
  report.Host = "127.0.0.1";
  report.Port = smtp.Server.Port();
  report.From = "user@example.invalid";
  report.To = "support@example.invalid";
  report.AddLogLine("DEVICE ERROR -200");
  report.findChild<QPlainTextEdit*>("Description")->setPlainText("It stops after an hour.");
  bool finished = false;
  report.OnFinished = [&] { finished = true; };
  report.SendReport();
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  // Nothing went to the mail program: the mailto fallback is for a failed or unconfigured mail
  // server only.
  EXPECT_TRUE(m_Urls.Urls.empty());
  // The SMTP server's record is shared with the code that serves the connection, so it is read
  // under its mutex.
  std::lock_guard lock(smtp.Mutex);
  EXPECT_NE(smtp.MailFrom.find("<user@example.invalid>"), std::string::npos);
  EXPECT_NE(smtp.RcptTo.find("<support@example.invalid>"), std::string::npos);
  EXPECT_NE(smtp.Data.find("Subject: Bug report Lumetra 8"), std::string::npos);
  // The description comes first, then the "logging:" line, then the log, with CRLF line ends as
  // mail requires.
  EXPECT_NE(smtp.Data.find("It stops after an hour.\r\nlogging:\r\n"), std::string::npos);
  EXPECT_NE(smtp.Data.find("Version: 8.1.0.0"), std::string::npos);
  EXPECT_NE(smtp.Data.find("DEVICE ERROR -200"), std::string::npos);
  EXPECT_NE(report.LogText().indexOf("Finished send report mail"), -1);
}

TEST_F(UpdateReportTest, ARefusedRecipientFallsBackToTheMailProgramWithTheWholeText) {
  SmtpServer smtp;
  // The recipient set below begins with this text, so the server turns it down and the mail is not
  // accepted.
  smtp.Refused = "support@";
  TReportIssueFrm report("8.1.0.0");
  report.Host = "127.0.0.1";
  report.Port = smtp.Server.Port();
  report.From = "user@example.invalid";
  report.To = "support@example.invalid";
  // These characters have a meaning in a URL. Unescaped, the "&" would end the body after "Crash "
  // and the "#" would start a fragment, so the body comes back whole only if each was
  // percent-encoded.
  const QString description = QStringLiteral("Crash & burn? 100% = bad #1\nsecond line");
  report.findChild<QPlainTextEdit*>("Description")->setPlainText(description);
  bool finished = false;
  report.OnFinished = [&] { finished = true; };
  const QString expectedStart = description + QStringLiteral("\r\nlogging:\r\n");
  report.SendReport();
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  EXPECT_NE(report.LogText().indexOf("MAIL SERVER ERROR: "), -1);
  ASSERT_EQ(m_Urls.Urls.size(), 1u);
  const QUrl url = m_Urls.Urls[0];
  EXPECT_EQ(url.scheme(), "mailto");
  EXPECT_EQ(url.path(), "support@example.invalid");
  const QUrlQuery query(url);
  EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Bug report Lumetra 8");
  // Only the start is compared, because the log lines that follow include the mail server's error.
  EXPECT_TRUE(query.queryItemValue("body", QUrl::FullyDecoded).startsWith(expectedStart));
}

TEST_F(UpdateReportTest, AnEmptyHostGoesStraightToTheMailProgramAndALongReportIsCut) {
  TReportIssueFrm report("8.1.0.0");
  report.To = "support@example.invalid";
  report.findChild<QPlainTextEdit*>("Description")->setPlainText(QString(3000, QLatin1Char('x')));
  // Host is left unset, so no mail transfer runs: the link is opened inside the call and there is
  // no OnFinished to wait for.
  report.SendReport();
  ASSERT_EQ(m_Urls.Urls.size(), 1u);
  const QString body = QUrlQuery(m_Urls.Urls[0]).queryItemValue("body", QUrl::FullyDecoded);
  // The 3000 characters are cut to the first kMaxMailtoBody, and the notice checked below is added
  // after the cut, so the body is somewhat longer than that limit.
  EXPECT_TRUE(body.startsWith(QString(TReportIssueFrm::kMaxMailtoBody, QLatin1Char('x'))));
  EXPECT_TRUE(body.endsWith("[report cut here: too long for a mail link]"));
  EXPECT_NE(report.LogText().indexOf("Send report through default mail application"), -1);

  m_Urls.Urls.clear();
  report.findChild<QPlainTextEdit*>("Description")->setPlainText("");
  // With an empty description nothing is sent; the user gets a message instead.
  report.SendReport();
  EXPECT_TRUE(m_Urls.Urls.empty());
  // The whole list is compared, so this also shows that the long report above raised no message.
  EXPECT_EQ(m_Messages->UserMessages(), (std::vector<std::string>{"Please provide a bug or issue descriptiton..."}));
}

}  // namespace
}  // namespace lumetra8::test

#include "UpdateReportTest.moc"
