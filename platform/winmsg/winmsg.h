/* winmsg: message windows named by integer handles, in place of hidden windows and PostMessage.
 *
 * One registry per process (this is a shared library so that the device library and the program
 * share it). A window is created with a handler; any thread may post to it; the creator chooses
 * how messages reach the handler:
 *   - queue mode (winmsg_CreateWindow): the creator pumps with winmsg_GetMessage and
 *     winmsg_DispatchMessage (or winmsg_PumpMessages) on a thread of its choice;
 *   - dispatcher mode (winmsg_CreateDispatchedWindow): after each post winmsg calls the creator's
 *     dispatcher, which must only schedule a call of winmsg_DeliverNext on the creator's thread
 *     (the GUI binds it to a queued invocation on its event loop) and must not block.
 * Messages to one window reach its handler in the order they were posted, as long as one thread
 * delivers for that window.
 *
 * Handles count up from 0x10000, are never 0 and never reused within a process, so a stale handle
 * is simply unknown: posting to it returns false and delivers nothing.
 *
 * Lifetime: once winmsg_DestroyWindow returns, neither the handler nor the dispatcher of that
 * window runs or will run again, so their contexts may be freed. A handler may destroy its own
 * window; the call then returns at once and the running handler call is the last one. */
#ifndef PLATFORM_WINMSG_WINMSG_H
#define PLATFORM_WINMSG_WINMSG_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#define WINMSG_API extern "C" __attribute__((visibility("default")))
#else
#define WINMSG_API __attribute__((visibility("default")))
#endif

/* The first handle given out; smaller values are never window handles. */
#define WINMSG_FIRST_HANDLE ((uintptr_t)0x10000)
/* Messages waiting for one window at most; a post beyond that fails, as a full Windows queue does. */
#define WINMSG_QUEUE_LIMIT 10000

typedef struct WinMsgMessage {
  uintptr_t hwnd;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
} WinMsgMessage;

typedef void (*WinMsgHandler)(void* context, uintptr_t hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
/* Called on the posting thread after a message was queued for hwnd; schedules one
 * winmsg_DeliverNext(hwnd) on the creator's thread. */
typedef void (*WinMsgDispatcher)(void* dispatcherContext, uintptr_t hwnd);

/* Creates a window whose creator pumps its queue. Returns 0 when handler is null. */
WINMSG_API uintptr_t winmsg_CreateWindow(WinMsgHandler handler, void* context);
/* Creates a window whose messages are handed over through dispatcher. Returns 0 when handler or
 * dispatcher is null. */
WINMSG_API uintptr_t winmsg_CreateDispatchedWindow(WinMsgHandler handler, void* context, WinMsgDispatcher dispatcher,
                                                   void* dispatcherContext);
/* Drops the window and its waiting messages; waits for a handler or dispatcher call running on
 * another thread to return. False for an unknown or already destroyed handle. */
WINMSG_API bool winmsg_DestroyWindow(uintptr_t hwnd);
WINMSG_API bool winmsg_IsWindow(uintptr_t hwnd);

/* Thread-safe. False (and nothing delivered) for an unknown or destroyed handle or a full queue. */
WINMSG_API bool winmsg_PostMessage(uintptr_t hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);

/* Queue mode: waits at most timeoutMs (negative counts as 0) for the oldest message of hwnd.
 * Returns 1 with *out filled, 0 on time-out, -1 when the window is unknown or was destroyed. */
WINMSG_API int winmsg_GetMessage(uintptr_t hwnd, WinMsgMessage* out, int32_t timeoutMs);
/* Calls the handler of msg->hwnd with the message; false when that window no longer exists. */
WINMSG_API bool winmsg_DispatchMessage(const WinMsgMessage* msg);
/* Queue mode: waits at most timeoutMs for a first message, then dispatches every message already
 * waiting. Returns the number dispatched, -1 when the window is unknown or was destroyed. */
WINMSG_API int winmsg_PumpMessages(uintptr_t hwnd, int32_t timeoutMs);

/* Dispatcher mode: hands the oldest waiting message of hwnd to its handler. Returns 1 when one was
 * delivered, 0 when none was waiting, -1 when the window is unknown or was destroyed. */
WINMSG_API int winmsg_DeliverNext(uintptr_t hwnd);

#endif
