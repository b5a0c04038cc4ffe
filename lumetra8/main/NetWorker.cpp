/*
 * Checks the texts of the update document and the mail with plain functions and runs the transfers
 * on one worker thread. Queue puts a job in m_Jobs and wakes Run, which hands it to DoDownload or
 * DoMail, stores the answer in m_Answers and calls the wake function; Take then empties that
 * mailbox. m_Mutex guards the job queue, the answers, the abort flag and the CA file's copy, and
 * is not held while libcurl works, because the Progress callback locks it too. m_Abort is never
 * cleared, so an aborted worker takes no more jobs.
 */
#include "main/NetWorker.h"

#include <pthread.h>
#include <curl/curl.h>
#include <pugixml.hpp>

#include <atomic>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace lumetra8 {

// --- Document ----------------------------------------------------------------------------------------

std::optional<TUpdateInfo> ParseVersionDocument(const std::string& body, const std::string& defaultLink) {
  // Anything in front of the tag, even a space or an XML declaration, makes the body count as no
  // version document.
  if (body.compare(0, 9, "<Version>") != 0) return std::nullopt;
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size())) return std::nullopt;
  const pugi::xml_node root = doc.child("Version");
  const auto number = [&](const char* name) {
    const pugi::xml_node node = root.child(name);
    return node ? node.text().as_int(0) : 0;
  };
  TUpdateInfo info;
  info.Newest = {number("MajorVersion"), number("MinorVersion"), number("SubVersion"), number("BuildVersion")};
  const pugi::xml_node link = root.child("DownloadLink");
  // A link element that is there but empty gives an empty link, not defaultLink.
  info.DownloadLink = link ? std::string(link.text().as_string()) : defaultLink;
  return info;
}

std::string VersionDocumentUrl(const std::string& server) {
  if (server.empty()) return {};
  std::string base = server;
  if (base.find("://") == std::string::npos) base = "https://" + base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/version.xml";
}

bool IsOpenableLink(const std::string& link) {
  std::string lower;
  for (char c : link.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (lower.starts_with("https://") && link.size() > 8) || (lower.starts_with("http://") && link.size() > 7);
}

bool IsMailAddress(const std::string& address) {
  if (address.find_first_of("\r\n<> \t") != std::string::npos) return false;
  const auto at = address.find('@');
  // Exactly one "@" with text on both sides: "a@b" passes, "@b", "a@" and "a@b@c" do not.
  return at != std::string::npos && at > 0 && at + 1 < address.size() && address.find('@', at + 1) == std::string::npos;
}

// --- Worker ----------------------------------------------------------------------------------------

namespace {

// What one transfer shares with its libcurl callbacks; Abort and Mutex point into the worker,
// which outlives the transfer because its destructor joins the thread.
struct Transfer {
  std::string Body;
  bool TooLarge = false;
  const bool* Abort = nullptr;
  std::mutex* Mutex = nullptr;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->Body.size() + n > TNetWorker::kMaxBody) {
    t->TooLarge = true;
    return 0;  // ends the transfer
  }
  t->Body.append(data, n);
  return n;
}

// libcurl calls this again and again during a transfer, even when no data moves; an answer other
// than 0 makes curl_easy_perform return with an error.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  std::lock_guard lock(*t->Mutex);
  return *t->Abort ? 1 : 0;
}

struct MailSource {
  std::string Data;
  size_t Offset = 0;
};

// Hands out the next piece of the mail; 0 at the end tells libcurl that the upload is complete. A
// 20-byte mail read through an 8-byte buffer goes out as 8, 8, 4 and 0.
size_t ReadMail(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<MailSource*>(user);
  const size_t n = std::min(size * count, source->Data.size() - source->Offset);
  std::memcpy(buffer, source->Data.data() + source->Offset, n);
  source->Offset += n;
  return n;
}

// SMTP bodies: CR LF line ends (libcurl doubles a leading "." itself).
std::string MailBody(const TMailRequest& mail) {
  std::string text = "From: " + mail.From + "\r\nTo: " + mail.To + "\r\nSubject: " + mail.Subject +
                     "\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n";
  std::string line;
  const auto flush = [&] {
    text += line + "\r\n";
    line.clear();
  };
  // A CR is dropped and each LF ends a line, so "a\r\nb" and "a\nb" both become "a\r\nb\r\n".
  for (size_t i = 0; i < mail.Text.size(); ++i) {
    const char c = mail.Text[i];
    if (c == '\r') continue;
    if (c == '\n')
      flush();
    else
      line += c;
  }
  if (!line.empty()) flush();
  return text;
}

}  // namespace

TNetWorker::TNetWorker(std::function<void()> wake) : m_Wake(std::move(wake)) {
  // Started in the body, when the other members are initialised, since Run uses them at once.
  m_Thread = std::thread([this] { Run(); });
  pthread_setname_np(m_Thread.native_handle(), "network");
}

TNetWorker::~TNetWorker() {
  Abort();
  if (m_Thread.joinable()) m_Thread.join();
}

uint64_t TNetWorker::Queue(Job job) {
  std::lock_guard lock(m_Mutex);
  job.Id = m_NextId++;
  // The worker reads this copy under the lock, so CaFile must be set before the request is queued.
  m_CaFile = CaFile;
  m_Jobs.push_back(std::move(job));
  m_Cv.notify_all();
  return m_Jobs.back().Id;
}

uint64_t TNetWorker::Download(const std::string& url) { return Queue({TNetAnswer::Kind::Download, 0, url, {}}); }

uint64_t TNetWorker::SendMail(const TMailRequest& mail) { return Queue({TNetAnswer::Kind::Mail, 0, {}, mail}); }

void TNetWorker::Abort() {
  std::lock_guard lock(m_Mutex);
  m_Abort = true;
  m_Jobs.clear();
  m_Cv.notify_all();
}

std::vector<TNetAnswer> TNetWorker::Take() {
  std::lock_guard lock(m_Mutex);
  return std::exchange(m_Answers, {});
}

void TNetWorker::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(m_Mutex);
      m_Cv.wait(lock, [this] { return m_Abort || !m_Jobs.empty(); });
      if (m_Abort) return;
      job = std::move(m_Jobs.front());
      m_Jobs.pop_front();
    }
    TNetAnswer answer = job.What == TNetAnswer::Kind::Download ? DoDownload(job) : DoMail(job);
    answer.Id = job.Id;
    {
      std::lock_guard lock(m_Mutex);
      // An abort during the transfer drops its answer, and the wake function is not called.
      if (m_Abort) return;
      m_Answers.push_back(std::move(answer));
    }
    // Called without the lock, so the wake function may itself call Take.
    if (m_Wake) m_Wake();
  }
}

TNetAnswer TNetWorker::DoDownload(const Job& job) {
  TNetAnswer answer;
  answer.What = TNetAnswer::Kind::Download;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    answer.Error = "cannot start a transfer";
    return answer;
  }
  Transfer transfer;
  transfer.Abort = &m_Abort;
  transfer.Mutex = &m_Mutex;
  std::string caFile;
  {
    std::lock_guard lock(m_Mutex);
    caFile = m_CaFile;
  }
  curl_easy_setopt(curl, CURLOPT_URL, job.Url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Lumetra8");
  // Keeps libcurl from using signals for time-outs, which do not go with threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(TotalTimeout.count()));
  // Refuses a body whose announced size is too large before reading it; WriteBody catches those
  // sent without a size.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE, static_cast<long>(kMaxBody));
  // HTTP statuses of 400 and above count as failures instead of giving an error page as the body.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // Progress is only called with this switched off; otherwise an abort would have to wait for the
  // time-out.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // Always the server's current answer.
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  const CURLcode code = curl_easy_perform(curl);
  // libcurl does not copy the list, so it is freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code == CURLE_OK && !transfer.TooLarge) {
    answer.Ok = true;
    answer.Body = std::move(transfer.Body);
  } else {
    answer.Error = transfer.TooLarge ? "answer larger than 64 KiB" : curl_easy_strerror(code);
  }
  return answer;
}

TNetAnswer TNetWorker::DoMail(const Job& job) {
  TNetAnswer answer;
  answer.What = TNetAnswer::Kind::Mail;
  const TMailRequest& mail = job.Mail;
  if (!IsMailAddress(mail.From) || !IsMailAddress(mail.To)) {
    answer.Error = "invalid mail address";
    return answer;
  }
  // The host goes into the smtp URL below, where a slash would start a path.
  if (mail.Host.empty() || mail.Host.find_first_of("/\r\n ") != std::string::npos) {
    answer.Error = "invalid mail server";
    return answer;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    answer.Error = "cannot start a transfer";
    return answer;
  }
  Transfer transfer;
  transfer.Abort = &m_Abort;
  transfer.Mutex = &m_Mutex;
  std::string caFile;
  {
    std::lock_guard lock(m_Mutex);
    caFile = m_CaFile;
  }
  MailSource source{MailBody(mail), 0};
  const std::string url = "smtp://" + mail.Host + ":" + std::to_string(mail.Port);
  curl_slist* recipients = curl_slist_append(nullptr, ("<" + mail.To + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  // libcurl copies string options, so the temporary may go after the call.
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + mail.From + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadMail);
  curl_easy_setopt(curl, CURLOPT_READDATA, &source);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(TotalTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  answer.Ok = code == CURLE_OK;
  if (!answer.Ok) answer.Error = curl_easy_strerror(code);
  return answer;
}

}  // namespace lumetra8
