/*
 * Implements a window as a mutex-guarded message queue plus a list of the threads now inside the
 * creator's code. Post fills the queue and Take empties it, while Handle runs the handler on
 * whatever message it is given, without touching the queue. Calls out run with the mutex released;
 * Destroy sets the flag that refuses later work, then waits on that list.
 */
#include "winmsg/MessageWindow.h"

#include <algorithm>

namespace winmsg {

// Marks one call into the creator's code (handler or dispatcher) for the time it runs, so that
// Destroy can wait for it. Entered with the window's mutex held, which it releases for the call.
class MessageWindow::CreatorCall {
 public:
  CreatorCall(MessageWindow& window, std::unique_lock<std::mutex>& lock) : m_Window(window), m_Lock(lock) {
    m_Window.m_Running.push_back(std::this_thread::get_id());
    m_Lock.unlock();
  }
  ~CreatorCall() {
    m_Lock.lock();
    auto& running = m_Window.m_Running;
    // Erases one entry only: a thread in nested calls is listed once for each, and the outer ones
    // must stay.
    running.erase(std::find(running.begin(), running.end(), std::this_thread::get_id()));
    m_Window.m_Idle.notify_all();
  }
  CreatorCall(const CreatorCall&) = delete;
  CreatorCall& operator=(const CreatorCall&) = delete;

 private:
  MessageWindow& m_Window;
  std::unique_lock<std::mutex>& m_Lock;
};

MessageWindow::MessageWindow(uintptr_t handle, WinMsgHandler handler, void* context, WinMsgDispatcher dispatcher,
                             void* dispatcherContext)
    : m_Handle(handle),
      m_Handler(handler),
      m_Context(context),
      m_Dispatcher(dispatcher),
      m_DispatcherContext(dispatcherContext) {}

bool MessageWindow::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::unique_lock lock(m_Mutex);
  if (m_Destroyed || m_Queue.size() >= WINMSG_QUEUE_LIMIT) return false;
  m_Queue.push_back(WinMsgMessage{m_Handle, message, wParam, lParam});
  m_Arrived.notify_one();
  if (m_Dispatcher != nullptr) {
    CreatorCall call(*this, lock);
    m_Dispatcher(m_DispatcherContext, m_Handle);
  }
  return true;
}

int MessageWindow::Take(WinMsgMessage* out, std::chrono::milliseconds wait) {
  std::unique_lock lock(m_Mutex);
  // The condition is tested before sleeping, so a wait of 0 still finds a message already queued.
  m_Arrived.wait_for(lock, wait, [this] { return m_Destroyed || !m_Queue.empty(); });
  if (m_Destroyed) return -1;
  if (m_Queue.empty()) return 0;
  *out = m_Queue.front();
  m_Queue.pop_front();
  return 1;
}

size_t MessageWindow::Waiting() {
  std::lock_guard lock(m_Mutex);
  return m_Queue.size();
}

bool MessageWindow::Handle(const WinMsgMessage& msg) {
  std::unique_lock lock(m_Mutex);
  // Tested under the same lock that registers the call, so either Destroy sees this call in
  // m_Running or this call sees m_Destroyed.
  if (m_Destroyed) return false;
  CreatorCall call(*this, lock);
  m_Handler(m_Context, msg.hwnd, msg.message, msg.wParam, msg.lParam);
  return true;
}

void MessageWindow::Destroy() {
  std::unique_lock lock(m_Mutex);
  m_Destroyed = true;
  m_Queue.clear();
  m_Arrived.notify_all();
  // A handler that destroys its own window must not wait for itself.
  m_Idle.wait(lock, [this] { return CalledOnlyFromThisThread(); });
}

bool MessageWindow::CalledOnlyFromThisThread() const {
  const auto self = std::this_thread::get_id();
  // An empty list passes. For thread A, {A, A} passes, but {A, B} waits until B's entry is gone.
  return std::all_of(m_Running.begin(), m_Running.end(), [self](auto id) { return id == self; });
}

}  // namespace winmsg
