#pragma once
// The GUI's message sink: message boxes and self-closing timed dialogs, always on the GUI thread.

#include <QPoint>
#include <QRect>

#include <functional>
#include <memory>
#include <vector>

#include "SharedSource/UserMessages.h"

class QWidget;

namespace lumetra8 {

// The window a message shown now belongs to: the modal dialog that is open, else `fallback`. A message
// window of another owner is stacked below that dialog by the window manager and refused input by Qt
// for as long as the dialog runs; one of the dialog's own comes above it and can be answered.
QWidget* MessageOwner(QWidget* fallback);

// Installs the Qt sink for ShowUserMessage and ShowTimedMessage. Call on the GUI thread once the
// application object exists. A message from a worker thread is queued to the GUI thread, so the
// worker never waits for the user. `mainWindow` names the program's main window (null while there is
// none): a message box belongs to the modal dialog open, else to it. A message or note raised inside the
// device manager's own work comes once that work has ended (TNestedWait::AfterTheWork).
void InstallQtUserMessages(std::function<QWidget*()> mainWindow = {});

// Timed dialogs currently on screen.
int TimedMessagesShown();

// Makes `note`, a top-level window of the program's own that waits for no answer (a "please wait" note,
// a timed message), come up without taking the keyboard: the window the user works in keeps it, so F2
// and that window's keys go on working while the note is up. A click on the note still gives it the
// keyboard (its OK button then takes Enter). Call before the note is first shown.
void LeaveTheKeyboardToTheUser(QWidget& note);

// Windows that stay until the user has read them, of two kinds: the timed notes and the device error
// window. One refusal raises both at once, and each would come up over the middle of the main window:
// so each comes up where it covers no window of the other kind, and both are read at once (notes among
// themselves cascade).
enum class TStayingWindow { Note, DeviceError };

// Marks `window` (shown, at its size) as of that kind and moves it clear of the other kind's windows, of
// the modal windows and of the other windows' tool bars on screen (the main window's, a spectrum window's
// ribbon: where the user presses next), and off the places of its own kind's, by ClearPlace. A frame the window
// manager has not drawn yet counts as large as another window's frame. From then on, whenever a modal
// window comes up, the windows of both kinds on screen go clear of it the same way: one that covered it
// could not be answered (Qt refuses it input while the modal window runs), one behind it not be seen.
void PlaceClearOfOtherKind(QWidget& window, TStayingWindow kind);

// The rule, as geometry: the top-left for `frame` (a window's frame where it would come up) that meets
// none of `taken`, inside `area` (the screen). A frame reaching past the area is moved onto it. Where it
// meets one of `taken`, it moves beside one of them, below, above, right or left with a gap, as far as
// `area` lets it, to the nearest such place that meets none; where none is clear, to the one of them (or
// where it was) that covers least of them, nearest first, so that as much of all is seen. Wherever it
// comes, a place that is the top-left of one of `kin` (windows of its own kind) is stepped on 80 pixels
// right and down, as the timed notes cascade, until it is none's; a step past the area's right or bottom
// edge goes on from its left or top edge, so that every place lies inside the area. A cascade that comes
// to a place meeting one of `taken` goes on over it to the next clear place, as far as once round the
// area, so that a wrapped cascade does not come down over what is taken at the screen's top.
QPoint ClearPlace(const QRect& frame, const std::vector<QRect>& taken, const QRect& area,
                  const std::vector<QRect>& kin = {});

}  // namespace lumetra8
