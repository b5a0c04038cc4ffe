#pragma once
// The wake handler a calculation worker (SharedSource/CalcWorker.h) gets from a window: it queues
// `call` on the receiver's thread and returns at once. Made on the receiver's thread (the window's
// constructor), which is where `call` is kept and run; the worker thread only signals. The worker must
// be stopped before the receiver goes; Qt then drops the calls still queued for it, so no result
// reaches a window that is gone.

#include <functional>

class QObject;

namespace lumetra8 {

std::function<void()> QueuedWake(QObject* receiver, std::function<void()> call);

}  // namespace lumetra8
