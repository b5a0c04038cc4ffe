#pragma once
// The process's table of message windows by handle.

#include "winmsg/MessageWindow.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace winmsg {

class WindowRegistry {
 public:
  static WindowRegistry& Instance();

  // The new window's handle, or 0 when no handle is left.
  uintptr_t Create(WinMsgHandler handler, void* context, WinMsgDispatcher dispatcher, void* dispatcherContext);
  // The window, or null for an unknown handle. The caller's reference keeps the object alive
  // (not the window: a destroyed window refuses everything).
  std::shared_ptr<MessageWindow> Find(uintptr_t hwnd);
  // Takes the window out of the table; null when it was not there.
  std::shared_ptr<MessageWindow> Remove(uintptr_t hwnd);

 private:
  WindowRegistry() = default;

  std::mutex m_Mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<MessageWindow>> m_Windows;
  // Counts up and never goes back, so a handle is never given twice.
  uintptr_t m_Next = WINMSG_FIRST_HANDLE;
};

}  // namespace winmsg
