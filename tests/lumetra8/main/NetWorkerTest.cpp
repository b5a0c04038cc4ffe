// The update check's document and the network worker against small HTTP and SMTP servers of the test
// on the loopback address (the test runs in a network namespace of its own).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "main/NetWorker.h"

namespace lumetra8::test {
namespace {

// Waits (on this thread) for the worker's answer.
class Waiter {
 public:
  // The returned function points to this object, so a Waiter is declared before its worker and
  // outlives it. Wakes are counted and never reset: after Wait(1), Wait(2) waits for one more, and
  // a wake that came early is not lost.
  std::function<void()> Wake() {
    return [this] {
      std::lock_guard lock(m_Mutex);
      ++m_Wakes;
      m_Cv.notify_all();
    };
  }
  bool Wait(int wakes, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(m_Mutex);
    return m_Cv.wait_for(lock, limit, [&] { return m_Wakes >= wakes; });
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Cv;
  int m_Wakes = 0;
};

class NetWorkerTest : public ::testing::Test {
 protected:
  // libcurl's global set-up runs once, before any test of the suite starts a worker thread.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }
};

TEST(VersionDocument, ComparesTheFourNumbersInOrder) {
  const TVersionNumbers current{8, 16, 1, 0};
  struct Case {
    std::string Body;
    bool Parsed;
    bool Newer;
  };
  const std::vector<Case> cases{
      {Document(8, 16, 1, 0), true, false},
      {Document(8, 16, 2, 0), true, true},
      {Document(9, 0, 0, 0), true, true},
      {Document(200, 0, 0, 0), true, true},  // a major of 128 or more is newer, not negative
      {Document(8, 15, 99, 99), true, false},
      {"<?xml version=\"1.0\"?>" + Document(9, 0, 0, 0), false, false},
      {"<html><body>Not found</body></html>", false, false},
      {"<Version><MajorVersion>9", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Body);
    const auto info = ParseVersionDocument(c.Body, "https://default.invalid/");
    ASSERT_EQ(info.has_value(), c.Parsed);
    if (info) {
      EXPECT_EQ(IsNewer(current, info->Newest), c.Newer);
    }
  }
  // Missing numbers count as 0 and a missing link is replaced by the default one.
  const auto noLink =
      ParseVersionDocument("<Version><MajorVersion>9</MajorVersion></Version>", "https://default.invalid/");
  ASSERT_TRUE(noLink);
  EXPECT_EQ(noLink->DownloadLink, "https://default.invalid/");
  EXPECT_EQ(noLink->Newest, (TVersionNumbers{9, 0, 0, 0}));
}

TEST(VersionDocument, AddressesLinksAndMailAddresses) {
  EXPECT_EQ(VersionDocumentUrl(""), "");
  EXPECT_EQ(VersionDocumentUrl("updates.example.invalid/"), "https://updates.example.invalid/version.xml");
  EXPECT_EQ(VersionDocumentUrl("http://127.0.0.1:8080"), "http://127.0.0.1:8080/version.xml");
  for (const char* ok : {"https://example.invalid/download", "HTTP://example.invalid/"})
    EXPECT_TRUE(IsOpenableLink(ok)) << ok;
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "https://", "ftp://x/", ""})
    EXPECT_FALSE(IsOpenableLink(bad)) << bad;
  EXPECT_TRUE(IsMailAddress("support@example.invalid"));
  // A line break inside an address would end the SMTP command and begin another, so it is refused
  // along with a missing or doubled "@", an empty half and angle brackets.
  for (const char* bad : {"no-at-sign", "a@b\r\nRCPT TO:<x@y>", "a@b\n", "@b", "a@", "a@b@c", "<a@b>"})
    EXPECT_FALSE(IsMailAddress(bad)) << bad;
}

TEST_F(NetWorkerTest, DownloadsTheDocumentAndRefusesOversizedBodies) {
  std::string nextBody = Document(8, 2, 0, 0);
  // `nextBody` is captured by reference, so the second download gets whatever the test has put
  // there by then.
  LoopbackServer server([&](int fd) {
    ReadUntil(fd, "\r\n\r\n");
    Send(fd, HttpAnswer(nextBody));
  });
  Waiter waiter;
  TNetWorker worker(waiter.Wake());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/version.xml";
  const uint64_t id = worker.Download(url);
  ASSERT_TRUE(waiter.Wait(1));
  auto answers = worker.Take();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Id, id);
  ASSERT_TRUE(answers[0].Ok) << answers[0].Error;
  EXPECT_EQ(answers[0].Body, Document(8, 2, 0, 0));

  // 102419 bytes with the tags. The answer must be a failure with an empty body, not a truncated
  // document.
  nextBody = "<Version>" + std::string(100 * 1024, 'x') + "</Version>";
  worker.Download(url);
  ASSERT_TRUE(waiter.Wait(2));
  answers = worker.Take();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].Ok);
  EXPECT_TRUE(answers[0].Body.empty());
}

TEST_F(NetWorkerTest, ASilentServerEndsInTheTimeOutAndAnAbortEndsAtOnce) {
  std::atomic<bool> release{false};
  // The callback takes the request and then holds the connection without answering until `release`
  // is set. As the server handles one connection at a time, the second download below waits
  // unaccepted behind the first.
  LoopbackServer server([&](int fd) {
    ReadUntil(fd, "\r\n\r\n");
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/version.xml";
  {
    Waiter waiter;
    TNetWorker worker(waiter.Wake());
    // Set before Download, so that this transfer already runs under the short limit.
    worker.TotalTimeout = std::chrono::milliseconds(300);
    worker.Download(url);
    ASSERT_TRUE(waiter.Wait(1));
    const auto answers = worker.Take();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].Ok);
  }
  // Taken outside the block, so the measured time includes the worker's destructor. The 100 ms
  // pause lets the transfer get under way before it is aborted.
  const auto before = std::chrono::steady_clock::now();
  {
    TNetWorker worker(nullptr);
    worker.Download(url);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }  // the destructor aborts the transfer and joins
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  // Lets the callback return; without it the server's destructor would wait for its thread for
  // ever.
  release = true;
}

TEST_F(NetWorkerTest, AReportMailArrivesWhole) {
  SmtpServer smtp;
  Waiter waiter;
  TNetWorker worker(waiter.Wake());
  // The line ".hidden line" begins with a dot, which SMTP requires the sender to double, because a
  // lone dot ends the mail. The server stores the raw data, so "..hidden line" is expected below.
  TMailRequest mail{"127.0.0.1",
                    smtp.Server.Port(),
                    "user@example.invalid",
                    "support@example.invalid",
                    "Bug report Lumetra 8",
                    "It stops.\r\nlogging:\r\n.hidden line\r\n14-12-2026 10:00:00,Version: 8.1.0.0"};
  worker.SendMail(mail);
  ASSERT_TRUE(waiter.Wait(1));
  const auto answers = worker.Take();
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].Ok) << answers[0].Error;
  std::lock_guard lock(smtp.Mutex);
  EXPECT_NE(smtp.MailFrom.find("<user@example.invalid>"), std::string::npos);
  EXPECT_NE(smtp.RcptTo.find("<support@example.invalid>"), std::string::npos);
  EXPECT_NE(smtp.Data.find("Subject: Bug report Lumetra 8\r\n"), std::string::npos);
  EXPECT_NE(smtp.Data.find("It stops.\r\nlogging:\r\n..hidden line\r\n"), std::string::npos) << smtp.Data;
  EXPECT_NE(smtp.Data.find("Version: 8.1.0.0"), std::string::npos);
}

TEST_F(NetWorkerTest, ARefusedRecipientOrABadAddressFails) {
  SmtpServer smtp;
  smtp.Refused = "support@";
  Waiter waiter;
  TNetWorker worker(waiter.Wake());
  worker.SendMail({"127.0.0.1", smtp.Server.Port(), "user@example.invalid", "support@example.invalid", "s", "t"});
  // Both mails are sent without waiting in between, and the answers must come in the same order:
  // first the server's refusal, then the address with a line break, whose fixed error text comes
  // from the address check.
  worker.SendMail(
      {"127.0.0.1", smtp.Server.Port(), "user@example.invalid\r\nRCPT TO:<x@y>", "support@example.invalid", "s", "t"});
  ASSERT_TRUE(waiter.Wait(2));
  const auto answers = worker.Take();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[0].Ok);
  EXPECT_FALSE(answers[0].Error.empty());
  EXPECT_FALSE(answers[1].Ok);
  EXPECT_EQ(answers[1].Error, "invalid mail address");
}

}  // namespace
}  // namespace lumetra8::test
