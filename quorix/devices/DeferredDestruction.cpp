#include "devices/DeferredDestruction.h"

#include <pthread.h>

#include "protocol/LibraryThread.h"

namespace quorix {

namespace {

// Joins a hand-over thread still running when the library is unloaded (or the process ends).
struct UnloadGuard {
  ~UnloadGuard() { DeferredDestruction::Instance().WaitIdle(); }
} g_UnloadGuard;

}  // namespace

DeferredDestruction& DeferredDestruction::Instance() {
  // Never destroyed: registry and devices may be destroyed by static destructors of any order.
  static DeferredDestruction* instance = new DeferredDestruction;
  return *instance;
}

bool DeferredDestruction::OnHandOverThread() {
  std::lock_guard lock(m_Mutex);
  return m_Running && std::this_thread::get_id() == m_ThreadId;
}

void DeferredDestruction::Post(std::function<void()> destroy) {
  std::thread finished;
  {
    std::lock_guard lock(m_Mutex);
    m_Queue.push_back(std::move(destroy));
    if (m_Running) return;
    // A thread that ended after its last hand-over is joined before the next one starts; it has
    // nothing left to do but return.
    finished = std::move(m_Thread);
    m_Running = true;
    m_Thread = std::thread([this] { Run(); });
    pthread_setname_np(m_Thread.native_handle(), "quorix cleanup");
    m_ThreadId = m_Thread.get_id();
  }
  if (finished.joinable()) finished.join();
}

void DeferredDestruction::Drain(std::unique_lock<std::mutex>& lock) {
  while (!m_Queue.empty()) {
    std::function<void()> destroy = std::move(m_Queue.front());
    m_Queue.pop_front();
    ++m_InProgress;
    lock.unlock();
    destroy();
    destroy = nullptr;
    lock.lock();
    --m_InProgress;
  }
}

void DeferredDestruction::Run() {
  MarkLibraryThread();
  std::unique_lock lock(m_Mutex);
  Drain(lock);
  m_Running = false;
  m_Done.notify_all();
}

bool DeferredDestruction::Idle() {
  std::lock_guard lock(m_Mutex);
  return !m_Running && m_Queue.empty() && m_InProgress == 0;
}

void DeferredDestruction::WaitIdle() {
  std::unique_lock lock(m_Mutex);
  if (m_Running && std::this_thread::get_id() == m_ThreadId) {
    Drain(lock);
    return;
  }
  m_Done.wait(lock, [this] { return !m_Running && m_Queue.empty() && m_InProgress == 0; });
  std::thread finished = std::move(m_Thread);
  lock.unlock();
  if (finished.joinable()) finished.join();
}

}  // namespace quorix
