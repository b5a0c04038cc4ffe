#pragma once
// The GUI's message sink: message boxes and self-closing timed dialogs, always on the GUI thread.

#include <memory>

#include "SharedSource/UserMessages.h"

class QWidget;

namespace lumetra8 {

// The window a message shown now belongs to: the modal dialog that is open, else `fallback`. A message
// window of another owner is stacked below that dialog by the window manager and refused input by Qt
// for as long as the dialog runs; one of the dialog's own comes above it and can be answered.
QWidget* MessageOwner(QWidget* fallback);

// Installs the Qt sink for ShowUserMessage and ShowTimedMessage. Call on the GUI thread once the
// application object exists. A message from a worker thread is queued to the GUI thread, so the
// worker never waits for the user.
void InstallQtUserMessages();

// Timed dialogs currently on screen (they cascade by this count).
int TimedMessagesShown();

}  // namespace lumetra8
