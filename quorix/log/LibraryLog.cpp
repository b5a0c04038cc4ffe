#include "log/LibraryLog.h"

#include "profile/UserProfile.h"
#include "log/LogFile.h"
#include "log/LogLine.h"

#include <pthread.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>

namespace quorix {

namespace {

std::filesystem::path ProfileLogPath() { return platform::UserProfileDir() / "quorix.log"; }

// The log never reports a failure to its callers, not even running out of memory or threads.
template <class Work>
void NeverThrow(Work&& work) noexcept {
  try {
    work();
  } catch (...) {}
}

}  // namespace

// Two locks: callers only ever take queueMutex, and only for a push, so a slow disk never stalls
// them. fileMutex belongs to the writer while it writes and to a rotation, so the two never meet.
// The writer takes them one after the other, never nested; StartWriter nests queue inside file.
struct LibraryLog::Impl {
  explicit Impl(std::filesystem::path path, bool followsProfile)
      : file(std::move(path)), followsProfile(followsProfile) {}

  void StartWriter(const std::string& timeStamp);
  void Enqueue(std::string line);
  void WriteLogMessagesToFile();
  void Stop();

  std::mutex queueMutex;  // guards queue, running, enqueued, written
  std::condition_variable queueSignal;
  std::condition_variable drained;
  std::deque<std::string> queue;
  bool running = true;
  uint64_t enqueued = 0;
  uint64_t written = 0;

  std::mutex fileMutex;  // guards file, fileInitialised, the writer thread's start
  LogFile file;
  std::thread writer;
  bool fileInitialised = false;
  const bool followsProfile;

  std::atomic<bool> enabled{false};
  std::atomic<bool> writerStarted{false};
};

void LibraryLog::Impl::StartWriter(const std::string& timeStamp) {
  std::lock_guard fileLock(fileMutex);
  if (writerStarted) return;
  // Without a file the writer stays unstarted; the caller's line still waits in the queue and the
  // next line tries again.
  if (!file.IsOpen() && !file.OpenForAppend()) return;
  writer = std::thread(&Impl::WriteLogMessagesToFile, this);
  pthread_setname_np(writer.native_handle(), "quorix log");
  Enqueue(LogBannerLine(timeStamp));
  // Set after the banner is queued, so that no other line can come before it.
  writerStarted = true;
}

void LibraryLog::Impl::Enqueue(std::string line) {
  if (line.empty()) return;
  {
    std::lock_guard lock(queueMutex);
    if (queue.size() < kQueueLimit) {  // else dropped: a caller never waits for the disk
      queue.push_back(std::move(line));
      ++enqueued;
    }
  }
  queueSignal.notify_one();
}

void LibraryLog::Impl::WriteLogMessagesToFile() {
  std::deque<std::string> batch;
  for (;;) {
    {
      std::unique_lock lock(queueMutex);
      queueSignal.wait(lock, [this] { return !queue.empty() || !running; });
      if (queue.empty()) break;  // stopped and nothing left
      batch.swap(queue);
    }
    {
      std::lock_guard fileLock(fileMutex);
      for (const auto& line : batch) file.WriteLine(line);
    }
    {
      std::lock_guard lock(queueMutex);
      written += batch.size();
    }
    drained.notify_all();
    batch.clear();
  }
  std::printf("writeLogmessagesToFile DONE\n");
  std::fflush(stdout);
}

void LibraryLog::Impl::Stop() {
  {
    std::lock_guard lock(queueMutex);
    running = false;
  }
  queueSignal.notify_all();
  std::thread ending;
  {
    std::lock_guard fileLock(fileMutex);
    ending = std::move(writer);
  }
  if (ending.joinable()) ending.join();  // writes the remaining lines first
  std::lock_guard fileLock(fileMutex);
  file.Close();
}

LibraryLog& LibraryLog::Instance() {
  // The object itself outlives the exit-time destructors, so that a library thread still logging
  // while the process ends finds a stopped log rather than freed memory; the writer is drained,
  // joined and the file closed at unload all the same.
  static LibraryLog* const log = new LibraryLog;
  struct StopAtUnload {
    ~StopAtUnload() { log->m_Impl->Stop(); }
  };
  static StopAtUnload stopAtUnload;
  return *log;
}

LibraryLog::LibraryLog() : m_Impl(new Impl(ProfileLogPath(), true)) {}
LibraryLog::LibraryLog(std::filesystem::path path) : m_Impl(new Impl(std::move(path), false)) {}

LibraryLog::~LibraryLog() {
  m_Impl->Stop();
  delete m_Impl;
}

bool LibraryLog::Enabled() const { return m_Impl->enabled; }

void LibraryLog::SetEnabled(bool on) {
  std::lock_guard fileLock(m_Impl->fileMutex);
  const bool was = m_Impl->enabled.exchange(on);
  if (on && !was) NeverThrow([&] { m_Impl->file.Rotate(); });
}

void LibraryLog::InitLogFile() {
  std::lock_guard fileLock(m_Impl->fileMutex);
  if (m_Impl->fileInitialised) return;
  NeverThrow([&] {
    if (m_Impl->followsProfile) m_Impl->file.SetPath(ProfileLogPath());
    if (m_Impl->enabled) {
      m_Impl->file.Rotate();
      m_Impl->fileInitialised = true;
    }
  });
}

void LibraryLog::Log(std::string_view text) {
  if (!m_Impl->enabled) return;
  NeverThrow([&] {
    const std::string stamp = LogTimeStamp(std::chrono::system_clock::now());
    if (!m_Impl->writerStarted) m_Impl->StartWriter(stamp);
    std::string line;
    line.reserve(stamp.size() + 3 + text.size());
    line.append(stamp).append(" - ").append(text);
    m_Impl->Enqueue(std::move(line));
  });
}

void LibraryLog::Log(std::string_view tag, std::string_view text) {
  if (!m_Impl->enabled) return;
  NeverThrow([&] {
    std::string line;
    line.reserve(tag.size() + text.size() + 4);
    line.append("[").append(tag).append("]: ").append(text);
    Log(line);
  });
}

void LibraryLog::Log(std::string_view tag, std::string_view text, int16_t number) {
  Log(tag, text, static_cast<int32_t>(number));
}

void LibraryLog::Log(std::string_view tag, std::string_view text, int32_t number) {
  if (!m_Impl->enabled) return;
  NeverThrow([&] { Log(tag, WithNumber(text, number)); });
}

void LibraryLog::Log(std::string_view tag, std::string_view text, uint32_t number) {
  if (!m_Impl->enabled) return;
  NeverThrow([&] { Log(tag, WithNumber(text, number)); });
}

void LibraryLog::Log(std::string_view text, uint32_t number) {
  if (!m_Impl->enabled) return;
  NeverThrow([&] { Log(WithNumber(text, number)); });
}

std::string WithNumber(std::string_view text, long long number) {
  std::string line(text);
  // One blank between text and number, also after a text that ends with its own blank.
  if (line.empty() || line.back() != ' ') line += ' ';
  return line + std::to_string(number);
}

void LibraryLog::Flush() {
  if (!m_Impl->writerStarted) return;
  {
    std::unique_lock lock(m_Impl->queueMutex);
    const uint64_t target = m_Impl->enqueued;
    m_Impl->drained.wait(lock, [&] { return m_Impl->written >= target || !m_Impl->running; });
  }
  std::lock_guard fileLock(m_Impl->fileMutex);
  m_Impl->file.Flush();
}

void LibraryLog::EndWriter() {
  NeverThrow([&] {
    m_Impl->Stop();
    std::lock_guard fileLock(m_Impl->fileMutex);
    std::lock_guard lock(m_Impl->queueMutex);
    m_Impl->running = true;
    m_Impl->writerStarted = false;
  });
}

std::filesystem::path LibraryLog::Path() const {
  std::lock_guard fileLock(m_Impl->fileMutex);
  return m_Impl->file.Path();
}

std::unique_lock<std::mutex> LibraryLog::HoldFileForTest() { return std::unique_lock(m_Impl->fileMutex); }

}  // namespace quorix
