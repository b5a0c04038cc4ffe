#pragma once
// TLS peers of the tests on 127.0.0.1 (the tests run in a network namespace of their own): a test CA
// and server certificates made with the openssl command when the test starts, an https server and an
// SMTP server that offers STARTTLS. Each records what reached it, so a test can tell a refused
// certificate from a delivered request.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "lumetra8/SharedSource/TempDir.h"
#include "NetTestSupport.h"

namespace lumetra8::test {

// A test CA with a server certificate for 127.0.0.1 and localhost, a certificate of the same CA for
// another name, and a second CA with a certificate for 127.0.0.1.
class TestCertificates {
 public:
  TestCertificates() {
    WriteBytes(File("openssl.cnf"),
               "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Lumetra Test\n"
               "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
               "subjectKeyIdentifier = hash\n"
               "[server]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
               "extendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1,DNS:localhost\n"
               "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
               "[othername]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
               "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:other.invalid\n");
    m_Ok = MakeCa("ca", "Lumetra Test CA") && MakeCa("otherca", "Other Test CA") &&
           MakeServer("server", "ca", "server") && MakeServer("wrongname", "ca", "othername") &&
           MakeServer("foreign", "otherca", "server");
  }
  bool Ok() const { return m_Ok; }
  std::string Ca() const { return File("ca.pem").string(); }
  std::string OtherCa() const { return File("otherca.pem").string(); }
  // Certificate and key of a server: "server", "wrongname" (right CA, other name), "foreign" (other CA).
  std::string Certificate(const std::string& name) const { return File(name + ".pem").string(); }
  std::string Key(const std::string& name) const { return File(name + ".key").string(); }

 private:
  std::filesystem::path File(const std::string& name) const { return m_Dir.path() / name; }
  static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  std::string Config() const { return " -config '" + File("openssl.cnf").string() + "'"; }
  static std::string NewKey() { return " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"; }
  bool MakeCa(const std::string& name, const std::string& subject) const {
    return Run("openssl req -x509" + Config() + " -extensions ca" + NewKey() + " -keyout '" + Key(name) + "' -out '" +
               Certificate(name) + "' -days 2 -subj '/CN=" + subject + "'");
  }
  bool MakeServer(const std::string& name, const std::string& ca, const std::string& section) const {
    const std::string request = File(name + ".csr").string();
    return Run("openssl req -new" + Config() + NewKey() + " -keyout '" + Key(name) + "' -out '" + request +
               "' -subj /CN=localhost") &&
           Run("openssl x509 -req -in '" + request + "' -CA '" + Certificate(ca) + "' -CAkey '" + Key(ca) +
               "' -set_serial " + std::to_string(++m_Serial) + " -days 2 -extfile '" + File("openssl.cnf").string() +
               "' -extensions " + section + " -out '" + Certificate(name) + "'");
  }

  TempDir m_Dir;
  mutable int m_Serial = 1;
  bool m_Ok = false;
};

// One side of a connection, clear or TLS.
class Channel {
 public:
  explicit Channel(int fd) : m_Fd(fd) {}
  ~Channel() {
    if (m_Ssl != nullptr) {
      SSL_shutdown(m_Ssl);
      SSL_free(m_Ssl);
    }
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The server's handshake; false when the client gave up (for example over the certificate).
  bool Accept(SSL_CTX* context) {
    m_Ssl = SSL_new(context);
    SSL_set_fd(m_Ssl, m_Fd);
    if (SSL_accept(m_Ssl) == 1) return true;
    ERR_clear_error();
    SSL_free(m_Ssl);
    m_Ssl = nullptr;
    return false;
  }
  bool Secure() const { return m_Ssl != nullptr; }
  std::string ReadUntil(const std::string& end) {
    std::string data;
    char c;
    while (data.size() < 1 << 20 && Read(&c)) {
      data += c;
      if (data.ends_with(end)) break;
    }
    return data;
  }
  void Send(const std::string& text) {
    if (m_Ssl != nullptr)
      SSL_write(m_Ssl, text.data(), static_cast<int>(text.size()));
    else
      lumetra8::test::Send(m_Fd, text);
  }

 private:
  bool Read(char* c) { return m_Ssl != nullptr ? SSL_read(m_Ssl, c, 1) == 1 : recv(m_Fd, c, 1, 0) == 1; }
  int m_Fd;
  SSL* m_Ssl = nullptr;
};

inline SSL_CTX* ServerContext(const std::string& certificate, const std::string& key) {
  // A client that hangs up mid-answer must not end the test: TLS writes have no MSG_NOSIGNAL.
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_chain_file(context, certificate.c_str());
  SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM);
  return context;
}

// An https server that answers every request with the body set last.
struct HttpsServer {
  HttpsServer(const std::string& certificate, const std::string& key) : Context(ServerContext(certificate, key)) {}
  ~HttpsServer() = default;
  int Port() const { return Server.Port(); }
  int Requests() {
    std::lock_guard l(Mutex);
    return m_Requests;
  }
  void SetBody(const std::string& body) {
    std::lock_guard l(Mutex);
    m_Body = body;
  }

  struct ContextFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  std::unique_ptr<SSL_CTX, ContextFree> Context;
  std::mutex Mutex;
  int m_Requests = 0;
  std::string m_Body;
  LoopbackServer Server{[this](int fd) {
    Channel channel(fd);
    if (!channel.Accept(Context.get())) return;
    if (channel.ReadUntil("\r\n\r\n").empty()) return;
    std::string body;
    {
      std::lock_guard l(Mutex);
      ++m_Requests;
      body = m_Body;
    }
    channel.Send(HttpAnswer(body));
  }};
};

// An SMTP server that offers STARTTLS and records the mail and whether it came encrypted.
struct StartTlsSmtpServer {
  StartTlsSmtpServer(const std::string& certificate, const std::string& key)
      : Context(ServerContext(certificate, key)) {}

  std::mutex Mutex;
  std::string MailFrom, RcptTo, Data;
  bool DataOverTls = false;
  std::unique_ptr<SSL_CTX, HttpsServer::ContextFree> Context;
  LoopbackServer Server{[this](int fd) {
    Channel channel(fd);
    channel.Send("220 test ESMTP\r\n");
    for (;;) {
      const std::string line = channel.ReadUntil("\r\n");
      if (line.empty()) return;
      const std::string verb = line.substr(0, 4);
      if (verb == "EHLO") {
        channel.Send(channel.Secure() ? "250-test\r\n250 SIZE 1000000\r\n"
                                      : "250-test\r\n250-STARTTLS\r\n250 SIZE 1000000\r\n");
      } else if (verb == "STAR") {
        channel.Send("220 go ahead\r\n");
        if (!channel.Accept(Context.get())) return;
      } else if (verb == "MAIL") {
        std::lock_guard l(Mutex);
        MailFrom = line;
        channel.Send("250 ok\r\n");
      } else if (verb == "RCPT") {
        std::lock_guard l(Mutex);
        RcptTo = line;
        channel.Send("250 ok\r\n");
      } else if (verb == "DATA") {
        channel.Send("354 go\r\n");
        const std::string data = channel.ReadUntil("\r\n.\r\n");
        {
          std::lock_guard l(Mutex);
          Data = data;
          DataOverTls = channel.Secure();
        }
        channel.Send("250 queued\r\n");
      } else if (verb == "QUIT") {
        channel.Send("221 bye\r\n");
        return;
      } else {
        channel.Send("250 ok\r\n");
      }
    }
  }};
};

}  // namespace lumetra8::test
