#include "winmsg/WindowRegistry.h"

namespace winmsg {

WindowRegistry& WindowRegistry::Instance() {
  // Never destroyed: threads of other libraries may still post while the process exits.
  static auto* registry = new WindowRegistry;
  return *registry;
}

uintptr_t WindowRegistry::Create(WinMsgHandler handler, void* context, WinMsgDispatcher dispatcher,
                                 void* dispatcherContext) {
  std::lock_guard lock(m_Mutex);
  if (m_Next < WINMSG_FIRST_HANDLE) return 0;  // wrapped around: every handle has been used
  const uintptr_t hwnd = m_Next;
  m_Windows.emplace(hwnd, std::make_shared<MessageWindow>(hwnd, handler, context, dispatcher, dispatcherContext));
  ++m_Next;
  return hwnd;
}

std::shared_ptr<MessageWindow> WindowRegistry::Find(uintptr_t hwnd) {
  std::lock_guard lock(m_Mutex);
  auto it = m_Windows.find(hwnd);
  return it == m_Windows.end() ? nullptr : it->second;
}

std::shared_ptr<MessageWindow> WindowRegistry::Remove(uintptr_t hwnd) {
  std::lock_guard lock(m_Mutex);
  auto it = m_Windows.find(hwnd);
  if (it == m_Windows.end()) return nullptr;
  auto window = std::move(it->second);
  m_Windows.erase(it);
  return window;
}

}  // namespace winmsg
