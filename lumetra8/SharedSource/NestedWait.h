#pragma once
// Nested waits and what goes away during them. GUI thread only.
//
// A handler that keeps the GUI thread's events flowing before it returns (a bounded wait for a device,
// a modal window's loop) runs other handlers inside itself, and one of them may remove what the waiting
// handler still works on: a spectrometer unplugged, the settings dialog or side panel of that
// spectrometer closed. Such objects are handed to DeferDelete. While a nested wait runs they are only
// kept aside; they are freed once the outermost wait has returned and the program's own event loop has
// control again, so no handler that waited ever runs on freed memory. The handler checks, after its
// wait, that its objects are still there (by id, QPointer or the device's Removed()) and returns quietly
// when they are not.
//
// A wait counts while a TNestedWait lives on the stack (every pumping wait of the program holds one),
// while an event loop runs above the program's own (a modal window's exec(), a menu's, whoever runs
// it: also after the window has closed and until exec() has returned), and while a modal or popup
// window is shown.
//
// Once the desktop or the system has asked the program to end (a signal), or its main window has
// closed, nobody is there any more to answer a question or to wait for: the program's own waits give
// up (the pumped wait, WaitProcessingMessagesUntil, for all that wait through it) and its closes ask
// nothing (EndAsked).

#include <QPointer>

#include <functional>
#include <memory>

class QObject;

namespace lumetra8 {

class TNestedWait {
 public:
  TNestedWait();
  ~TNestedWait();
  TNestedWait(const TNestedWait&) = delete;
  TNestedWait& operator=(const TNestedWait&) = delete;

  // Waits entered and not yet left.
  static int Depth();
  // How deep the GUI thread runs in waits and event loops: the waits entered and not yet left, and the
  // event loops running (a modal window's exec(), a message box's, any QEventLoop). Whatever the events
  // run inside a wait or a loop runs deeper than the code that waits there.
  static int Level();
  // True while a wait runs: a TNestedWait, a loop above the program's own, a modal or popup window.
  static bool Running();
  // The end has come, the one state of it: a wait of the program's own gives up rather than hold it,
  // and a close asks nothing, taking the answer that replaces nothing and loses nothing. Set by the
  // first of the end signals the desktop or the system sends (taken back only when they go before the
  // end has begun), and by the program's end once its main window has closed (EndProgram), whose close
  // has asked the user what it asks before.
  static bool EndAsked();
  static void SetEndAsked(bool asked);
  // The level of the program's own event loop: 1 while QApplication::exec() runs it. Code that pumps
  // events from outside any loop (a test's body) keeps the 0 it starts with.
  static void SetMainLoopLevel(int level);

  // Called as each wait begins, inside it (a TNestedWait is made): what a user may do while the program waits
  // there reaches it at that point. A test delivers its press at the wait it counts to; the program sets none.
  static void SetWaitObserver(std::function<void()> observer);

  // User input (keys, the mouse, the wheel, touch) is held while the device manager's own work is under way
  // (HoldUserInput, set by that work), so that no press is carried out in the middle of it: each event held is
  // delivered after the work, in order. A wait a Stop must end lets it through (TLetUserInputThrough), and so do a
  // modal window and a popup shown meanwhile, where the user answers what the work asks.
  static void HoldUserInput(bool hold);
  static bool UserInputHeld();
  // What that work raises for the user (a box, a note, the error window) comes once it has ended: a window opened
  // inside the work would be a wait inside it, or be handed about while the work still runs. Runs `show` at once
  // when no such work runs, or from the loop of a modal window the work opened (what the user does there is that
  // window's), else from the program's loop, looked at again every 20 ms until the work has ended (its waits let
  // the timer through). Dropped with `context`; in the order asked.
  static void AfterTheWork(QObject* context, std::function<void()> show);
  // User input events held and not yet delivered again.
  static int HeldUserInputCount();
  class TLetUserInputThrough {
   public:
    TLetUserInputThrough();
    ~TLetUserInputThrough();
    TLetUserInputThrough(const TLetUserInputThrough&) = delete;
    TLetUserInputThrough& operator=(const TLetUserInputThrough&) = delete;
  };

  // One round of the GUI thread's events, counted as a nested wait, with every posted event delivered.
  static void ProcessEvents();
  // The same round, not counted: for code that runs inside a wait of its own.
  static void DeliverEvents();

  // Frees the object at once when no wait runs, else once the last has returned. `owner` tags it for
  // FreePendingOf.
  template <typename T>
  static void DeferDelete(std::unique_ptr<T> object, const void* owner = nullptr) {
    if (object) Keep(std::shared_ptr<void>(std::move(object)), nullptr, owner);
  }
  // A window (or another object of Qt's): deleted at once when no wait runs, else once the last wait
  // has returned. Freed on its own meanwhile (with its parent): forgotten.
  static void DeferDelete(QObject* object);
  // The same for an object whose own handler may be running now: Qt's deleteLater when no wait runs.
  static void DeferDeleteLater(QObject* object);

  // Objects kept aside and not yet freed.
  static int PendingCount();
  // Frees at once what `owner` handed over: an owner that ends takes its objects with it.
  static void FreePendingOf(const void* owner);
  // Frees everything kept aside at once: the end of the program, or of a test.
  static void FreeAllPending();

 private:
  static void Keep(std::shared_ptr<void> object, QObject* window, const void* owner);
};

}  // namespace lumetra8
