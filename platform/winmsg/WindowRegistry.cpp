#include "winmsg/WindowRegistry.h"

namespace winmsg {

WindowRegistry& WindowRegistry::Instance() {
  // Never destroyed: threads of other libraries may still post while the process exits.
  static auto* registry = new WindowRegistry;
  return *registry;
}

uintptr_t WindowRegistry::Create(WinMsgHandler handler, void* context, WinMsgDispatcher dispatcher,
                                 void* dispatcherContext) {
  std::lock_guard lock(mutex_);
  if (next_ < WINMSG_FIRST_HANDLE) return 0;  // wrapped around: every handle has been used
  const uintptr_t hwnd = next_;
  windows_.emplace(hwnd, std::make_shared<MessageWindow>(hwnd, handler, context, dispatcher, dispatcherContext));
  ++next_;
  return hwnd;
}

std::shared_ptr<MessageWindow> WindowRegistry::Find(uintptr_t hwnd) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<MessageWindow> WindowRegistry::Remove(uintptr_t hwnd) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  if (it == windows_.end()) return nullptr;
  auto window = std::move(it->second);
  windows_.erase(it);
  return window;
}

}  // namespace winmsg
