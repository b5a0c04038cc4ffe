/*
 * Ties a winmsg window to Qt's event loop. A post runs Dispatch, which queues DeliverNext; that
 * asks winmsg for the next message, which comes through HandleMessage to the handler. Both
 * callbacks get `this` as their context.
 */
#include "SharedSource/QtMessageWindow.h"

#include <QMetaObject>

#include <utility>

#include "winmsg.h"

namespace lumetra8 {

TQtMessageWindow::TQtMessageWindow(THandler handler, QObject* parent) : QObject(parent), m_Handler(std::move(handler)) {
  m_Handle = winmsg_CreateDispatchedWindow(&TQtMessageWindow::HandleMessage, this, &TQtMessageWindow::Dispatch, this);
}

TQtMessageWindow::~TQtMessageWindow() {
  if (m_Handle != 0) winmsg_DestroyWindow(m_Handle);
}

void TQtMessageWindow::DeliverNext() { winmsg_DeliverNext(m_Handle); }

void TQtMessageWindow::HandleMessage(void* context, uintptr_t, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto* self = static_cast<TQtMessageWindow*>(context);
  if (self->m_Handler) self->m_Handler(message, wParam, lParam);
}

// Runs on the posting thread: it only schedules the slot, by name, on the window's own thread.
void TQtMessageWindow::Dispatch(void* dispatcherContext, uintptr_t) {
  // The slot is looked up by its name at run time, so renaming DeliverNext alone still compiles
  // but stops delivery.
  QMetaObject::invokeMethod(static_cast<TQtMessageWindow*>(dispatcherContext), "DeliverNext", Qt::QueuedConnection);
}

}  // namespace lumetra8
