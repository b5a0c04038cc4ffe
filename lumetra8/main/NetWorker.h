#pragma once
// The program's network work, kept off the GUI thread: the update check's download and the issue
// report's mail. One worker thread takes one request at a time; each transfer has a connect and a total
// time-out and stops when the worker is aborted (at close, before the thread is joined). Answers wait in
// a mailbox; the wake function (any thread) tells the GUI thread to take them. No Qt below the wake.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumetra8 {

// --- The update check's document --------------------------------------------------------------------

struct TVersionNumbers {
  int32_t Major = 0, Minor = 0, Sub = 0, Build = 0;
  auto operator<=>(const TVersionNumbers&) const = default;
};

struct TUpdateInfo {
  TVersionNumbers Newest;
  std::string DownloadLink;
};

// The server's "<Version>" document; nothing when the body does not begin with "<Version>" or is not
// well formed. Missing numbers read 0, a missing link `defaultLink`.
std::optional<TUpdateInfo> ParseVersionDocument(const std::string& body, const std::string& defaultLink);
// Whether the server's version is newer: (major, minor, sub, build) compared in that order.
inline bool IsNewer(const TVersionNumbers& current, const TVersionNumbers& newest) { return current < newest; }
// The address of the version document: https unless the setting names http explicitly; empty when
// the setting is empty (no check).
std::string VersionDocumentUrl(const std::string& server);
// Only http and https links are opened.
bool IsOpenableLink(const std::string& link);

// --- Mail ----------------------------------------------------------------------------------------------

// An address the mail may carry: something@something, no CR, LF, "<" or ">".
bool IsMailAddress(const std::string& address);

struct TMailRequest {
  std::string Host;  // SMTP server
  int32_t Port = 25;
  std::string From, To, Subject, Text;
};

// --- The worker ----------------------------------------------------------------------------------------

struct TNetAnswer {
  enum class Kind { Download, Mail } What = Kind::Download;
  bool Ok = false;
  std::string Body;   // the download's body
  std::string Error;  // why it failed
  uint64_t Id = 0;
};

class TNetWorker {
 public:
  // Larger bodies are refused: the version document is small.
  static constexpr std::size_t kMaxBody = 64 * 1024;

  explicit TNetWorker(std::function<void()> wake);
  ~TNetWorker();  // aborts the transfer running and joins the thread
  TNetWorker(const TNetWorker&) = delete;
  TNetWorker& operator=(const TNetWorker&) = delete;

  std::chrono::milliseconds ConnectTimeout{5000};
  std::chrono::milliseconds TotalTimeout{15000};
  // A CA bundle to trust instead of the system's (tests).
  std::string CaFile;

  // Queue a request; the answer carries the id returned.
  uint64_t Download(const std::string& url);
  uint64_t SendMail(const TMailRequest& mail);
  // Stops the running transfer and drops the queued ones; the thread is joined by the destructor.
  void Abort();
  // The answers that arrived, oldest first.
  std::vector<TNetAnswer> Take();

 private:
  struct Job {
    TNetAnswer::Kind What;
    uint64_t Id;
    std::string Url;
    TMailRequest Mail;
  };
  void Run();
  TNetAnswer DoDownload(const Job& job);
  TNetAnswer DoMail(const Job& job);
  uint64_t Queue(Job job);

  std::function<void()> m_Wake;
  std::mutex m_Mutex;
  std::condition_variable m_Cv;
  std::deque<Job> m_Jobs;
  std::vector<TNetAnswer> m_Answers;
  uint64_t m_NextId = 1;
  bool m_Abort = false;
  std::string m_CaFile;
  std::thread m_Thread;
};

}  // namespace lumetra8
