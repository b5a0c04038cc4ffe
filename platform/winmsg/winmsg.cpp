// The C interface over the window registry. Nothing here lets an exception escape.
#include "winmsg.h"

#include "winmsg/WindowRegistry.h"

#include <algorithm>
#include <chrono>

using winmsg::WindowRegistry;

namespace {

std::chrono::milliseconds BoundedWait(int32_t timeoutMs) {
  // A timeout of -5 becomes 0 ms; 250 stays 250 ms.
  return std::chrono::milliseconds(std::max<int32_t>(timeoutMs, 0));
}

uintptr_t Create(WinMsgHandler handler, void* context, WinMsgDispatcher dispatcher, void* dispatcherContext) {
  try {
    return WindowRegistry::Instance().Create(handler, context, dispatcher, dispatcherContext);
  } catch (...) {
    return 0;
  }
}

}  // namespace

uintptr_t winmsg_CreateWindow(WinMsgHandler handler, void* context) {
  // Handle calls the handler without a null test, so null must be refused here.
  if (handler == nullptr) return 0;
  // The null dispatcher selects queue mode: Post then only queues and wakes a waiting Take.
  return Create(handler, context, nullptr, nullptr);
}

uintptr_t winmsg_CreateDispatchedWindow(WinMsgHandler handler, void* context, WinMsgDispatcher dispatcher,
                                        void* dispatcherContext) {
  if (handler == nullptr || dispatcher == nullptr) return 0;
  return Create(handler, context, dispatcher, dispatcherContext);
}

bool winmsg_DestroyWindow(uintptr_t hwnd) {
  // Leaving the table first makes new lookups fail during the wait, and of two concurrent calls
  // only one gets the window. This reference keeps the object alive until Destroy returns.
  auto window = WindowRegistry::Instance().Remove(hwnd);
  if (!window) return false;
  window->Destroy();
  return true;
}

bool winmsg_IsWindow(uintptr_t hwnd) { return WindowRegistry::Instance().Find(hwnd) != nullptr; }

bool winmsg_PostMessage(uintptr_t hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  try {
    auto window = WindowRegistry::Instance().Find(hwnd);
    return window && window->Post(message, wParam, lParam);
  } catch (...) {
    return false;
  }
}

int winmsg_GetMessage(uintptr_t hwnd, WinMsgMessage* out, int32_t timeoutMs) {
  auto window = WindowRegistry::Instance().Find(hwnd);
  if (!window || out == nullptr) return -1;
  return window->Take(out, BoundedWait(timeoutMs));
}

bool winmsg_DispatchMessage(const WinMsgMessage* msg) {
  if (msg == nullptr) return false;
  auto window = WindowRegistry::Instance().Find(msg->hwnd);
  return window && window->Handle(*msg);
}

int winmsg_PumpMessages(uintptr_t hwnd, int32_t timeoutMs) {
  auto window = WindowRegistry::Instance().Find(hwnd);
  if (!window) return -1;
  WinMsgMessage msg;
  // Only this first Take may block; its 0 or -1 is passed on as the result.
  if (const int first = window->Take(&msg, BoundedWait(timeoutMs)); first != 1) return first;
  // Only what is waiting now: a handler that posts to its own window must not keep us here.
  size_t left = window->Waiting();
  int dispatched = 0;
  // With three messages queued, the first Take leaves 2 in left, so two more are taken and 3 is
  // returned; one posted by a handler meanwhile waits for the next pump.
  do {
    // Fails when the window was destroyed after the Take; that message is not counted. If the
    // handler destroys the window itself, its call counts and the next Take ends the loop.
    if (!window->Handle(msg)) break;
    ++dispatched;
  } while (left-- > 0 && window->Take(&msg, std::chrono::milliseconds(0)) == 1);
  return dispatched;
}

int winmsg_DeliverNext(uintptr_t hwnd) {
  auto window = WindowRegistry::Instance().Find(hwnd);
  if (!window) return -1;
  WinMsgMessage msg;
  const int result = window->Take(&msg, std::chrono::milliseconds(0));
  if (result != 1) return result;
  // The window can be destroyed between Take and Handle; the message taken is then dropped.
  return window->Handle(msg) ? 1 : -1;
}
