#pragma once
// The GUI's message sink: message boxes and self-closing timed dialogs, always on the GUI thread.

#include <memory>

#include "SharedSource/UserMessages.h"

namespace lumetra8 {

// Installs the Qt sink for ShowUserMessage and ShowTimedMessage. Call on the GUI thread once the
// application object exists. A message from a worker thread is queued to the GUI thread, so the
// worker never waits for the user.
void InstallQtUserMessages();

// Timed dialogs currently on screen (they cascade by this count).
int TimedMessagesShown();

}  // namespace lumetra8
