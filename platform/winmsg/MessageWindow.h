#pragma once
// One message window: its waiting messages, its handler and the calls into the creator's code
// that are running right now, so that destroying the window can wait for them to end.

#include "winmsg.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace winmsg {

class MessageWindow {
 public:
  MessageWindow(uintptr_t handle, WinMsgHandler handler, void* context, WinMsgDispatcher dispatcher,
                void* dispatcherContext);

  // Queues the message and, in dispatcher mode, asks the creator to deliver it.
  bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // 1 with the oldest message in *out, 0 when none arrived within `wait`, -1 once destroyed.
  int Take(WinMsgMessage* out, std::chrono::milliseconds wait);
  size_t Waiting();
  // Runs the handler with msg; false once destroyed.
  bool Handle(const WinMsgMessage& msg);
  // Drops waiting messages, refuses everything from now on and waits until no handler or
  // dispatcher call is running on another thread.
  void Destroy();

 private:
  class CreatorCall;

  bool CalledOnlyFromThisThread() const;

  const uintptr_t m_Handle;
  const WinMsgHandler m_Handler;
  void* const m_Context;
  const WinMsgDispatcher m_Dispatcher;
  void* const m_DispatcherContext;

  std::mutex m_Mutex;
  std::condition_variable m_Arrived;
  std::condition_variable m_Idle;
  std::deque<WinMsgMessage> m_Queue;
  bool m_Destroyed = false;
  // Threads now inside the handler or the dispatcher of this window, one entry per call.
  std::vector<std::thread::id> m_Running;
};

}  // namespace winmsg
