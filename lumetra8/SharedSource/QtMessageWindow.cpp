#include "SharedSource/QtMessageWindow.h"

#include <QMetaObject>

#include <utility>

#include "winmsg.h"

namespace lumetra8 {

TQtMessageWindow::TQtMessageWindow(THandler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {
  handle_ = winmsg_CreateDispatchedWindow(&TQtMessageWindow::HandleMessage, this, &TQtMessageWindow::Dispatch, this);
}

TQtMessageWindow::~TQtMessageWindow() {
  if (handle_ != 0) winmsg_DestroyWindow(handle_);
}

void TQtMessageWindow::DeliverNext() { winmsg_DeliverNext(handle_); }

void TQtMessageWindow::HandleMessage(void* context, uintptr_t, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto* self = static_cast<TQtMessageWindow*>(context);
  if (self->handler_) self->handler_(message, wParam, lParam);
}

// Runs on the posting thread: it only schedules the slot, by name, on the window's own thread.
void TQtMessageWindow::Dispatch(void* dispatcherContext, uintptr_t) {
  QMetaObject::invokeMethod(static_cast<TQtMessageWindow*>(dispatcherContext), "DeliverNext", Qt::QueuedConnection);
}

}  // namespace lumetra8
