#include "winmsg/MessageWindow.h"

#include <algorithm>

namespace winmsg {

// Marks one call into the creator's code (handler or dispatcher) for the time it runs, so that
// Destroy can wait for it. Entered with the window's mutex held, which it releases for the call.
class MessageWindow::CreatorCall {
 public:
  CreatorCall(MessageWindow& window, std::unique_lock<std::mutex>& lock) : window_(window), lock_(lock) {
    window_.running_.push_back(std::this_thread::get_id());
    lock_.unlock();
  }
  ~CreatorCall() {
    lock_.lock();
    auto& running = window_.running_;
    running.erase(std::find(running.begin(), running.end(), std::this_thread::get_id()));
    window_.idle_.notify_all();
  }
  CreatorCall(const CreatorCall&) = delete;
  CreatorCall& operator=(const CreatorCall&) = delete;

 private:
  MessageWindow& window_;
  std::unique_lock<std::mutex>& lock_;
};

MessageWindow::MessageWindow(uintptr_t handle, WinMsgHandler handler, void* context, WinMsgDispatcher dispatcher,
                             void* dispatcherContext)
    : handle_(handle),
      handler_(handler),
      context_(context),
      dispatcher_(dispatcher),
      dispatcherContext_(dispatcherContext) {}

bool MessageWindow::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::unique_lock lock(mutex_);
  if (destroyed_ || queue_.size() >= WINMSG_QUEUE_LIMIT) return false;
  queue_.push_back(WinMsgMessage{handle_, message, wParam, lParam});
  arrived_.notify_one();
  if (dispatcher_ != nullptr) {
    CreatorCall call(*this, lock);
    dispatcher_(dispatcherContext_, handle_);
  }
  return true;
}

int MessageWindow::Take(WinMsgMessage* out, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, wait, [this] { return destroyed_ || !queue_.empty(); });
  if (destroyed_) return -1;
  if (queue_.empty()) return 0;
  *out = queue_.front();
  queue_.pop_front();
  return 1;
}

size_t MessageWindow::Waiting() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool MessageWindow::Handle(const WinMsgMessage& msg) {
  std::unique_lock lock(mutex_);
  if (destroyed_) return false;
  CreatorCall call(*this, lock);
  handler_(context_, msg.hwnd, msg.message, msg.wParam, msg.lParam);
  return true;
}

void MessageWindow::Destroy() {
  std::unique_lock lock(mutex_);
  destroyed_ = true;
  queue_.clear();
  arrived_.notify_all();
  // A handler that destroys its own window must not wait for itself.
  idle_.wait(lock, [this] { return CalledOnlyFromThisThread(); });
}

bool MessageWindow::CalledOnlyFromThisThread() const {
  const auto self = std::this_thread::get_id();
  return std::all_of(running_.begin(), running_.end(), [self](auto id) { return id == self; });
}

}  // namespace winmsg
