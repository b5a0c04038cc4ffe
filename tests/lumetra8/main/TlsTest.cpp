// The network worker over TLS against the test's own servers on 127.0.0.1, with a CA made by the
// openssl command for this run: the version document comes over https only from a server whose
// certificate the trusted CA issued for that address, and a report mail goes encrypted when the mail
// server offers STARTTLS and not at all when its certificate is refused. No Qt: these run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "main/NetWorker.h"
#include "TlsTestSupport.h"

namespace lumetra8::test {
namespace {

class Waiter {
 public:
  std::function<void()> Wake() {
    return [this] {
      std::lock_guard lock(m_Mutex);
      ++m_Wakes;
      m_Cv.notify_all();
    };
  }
  bool Wait(int wakes) {
    std::unique_lock lock(m_Mutex);
    return m_Cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_Wakes >= wakes; });
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Cv;
  int m_Wakes = 0;
};

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    s_certificates = new TestCertificates;
  }
  static void TearDownTestSuite() {
    delete s_certificates;
    s_certificates = nullptr;
    curl_global_cleanup();
  }
  void SetUp() override { ASSERT_TRUE(Certificates().Ok()) << "the openssl command could not make the test CA"; }
  static const TestCertificates& Certificates() { return *s_certificates; }

  // One request of a fresh worker trusting `ca` (empty: the system's CAs); its answer.
  static TNetAnswer Download(const std::string& url, const std::string& ca) {
    Waiter waiter;
    TNetWorker worker(waiter.Wake());
    worker.CaFile = ca;
    worker.Download(url);
    EXPECT_TRUE(waiter.Wait(1));
    auto answers = worker.Take();
    return answers.size() == 1 ? answers[0] : TNetAnswer{};
  }
  static TNetAnswer Mail(int port, const std::string& ca) {
    Waiter waiter;
    TNetWorker worker(waiter.Wake());
    worker.CaFile = ca;
    worker.SendMail({"127.0.0.1", port, "user@example.invalid", "support@example.invalid", "Bug report Lumetra 8",
                     "It stops.\r\nlogging:\r\nVersion: 8.1.0.0"});
    EXPECT_TRUE(waiter.Wait(1));
    auto answers = worker.Take();
    return answers.size() == 1 ? answers[0] : TNetAnswer{};
  }

  static inline TestCertificates* s_certificates = nullptr;
};

TEST_F(TlsTest, TheVersionDocumentComesOnlyFromAServerTheTrustedCaIssuedForThatAddress) {
  struct Case {
    const char* Name;
    std::string Certificate;  // the server's
    std::string Ca;           // trusted by the worker
    bool Delivered;
  };
  const std::vector<Case> cases{
      {"the test CA's certificate for 127.0.0.1", "server", Certificates().Ca(), true},
      {"no CA given: the system's CAs do not know the test CA", "server", "", false},
      {"another CA trusted", "server", Certificates().OtherCa(), false},
      {"a certificate for another name", "wrongname", Certificates().Ca(), false},
      {"a certificate of another CA", "foreign", Certificates().Ca(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HttpsServer server(Certificates().Certificate(c.Certificate), Certificates().Key(c.Certificate));
    server.SetBody(Document(9, 0, 0, 0));
    // A server named without a scheme is asked over https.
    const TNetAnswer answer = Download(VersionDocumentUrl("127.0.0.1:" + std::to_string(server.Port())), c.Ca);
    EXPECT_EQ(answer.Ok, c.Delivered) << answer.Error;
    EXPECT_EQ(answer.Body, c.Delivered ? Document(9, 0, 0, 0) : "");
    EXPECT_EQ(server.Requests(), c.Delivered ? 1 : 0) << "a refused server never sees the request";
  }
}

TEST_F(TlsTest, AReportMailGoesEncryptedAndNotAtAllWhenTheCertificateIsRefused) {
  {
    StartTlsSmtpServer smtp(Certificates().Certificate("server"), Certificates().Key("server"));
    const TNetAnswer answer = Mail(smtp.Server.Port(), Certificates().Ca());
    ASSERT_TRUE(answer.Ok) << answer.Error;
    std::lock_guard lock(smtp.Mutex);
    EXPECT_TRUE(smtp.DataOverTls);
    EXPECT_NE(smtp.MailFrom.find("<user@example.invalid>"), std::string::npos);
    EXPECT_NE(smtp.Data.find("Subject: Bug report Lumetra 8\r\n"), std::string::npos);
    EXPECT_NE(smtp.Data.find("It stops.\r\nlogging:\r\nVersion: 8.1.0.0"), std::string::npos);
  }
  for (const std::string& certificate : {std::string("foreign"), std::string("wrongname")}) {
    SCOPED_TRACE(certificate);
    StartTlsSmtpServer smtp(Certificates().Certificate(certificate), Certificates().Key(certificate));
    const TNetAnswer answer = Mail(smtp.Server.Port(), Certificates().Ca());
    EXPECT_FALSE(answer.Ok);
    EXPECT_FALSE(answer.Error.empty());
    std::lock_guard lock(smtp.Mutex);
    EXPECT_TRUE(smtp.MailFrom.empty()) << "nothing goes on in clear text after a refused certificate";
    EXPECT_TRUE(smtp.Data.empty());
  }
}

}  // namespace
}  // namespace lumetra8::test
