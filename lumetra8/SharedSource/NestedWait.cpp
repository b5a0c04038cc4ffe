#include "SharedSource/NestedWait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <QEvent>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace lumetra8 {

namespace {

// How often kept objects are offered for freeing while a modal window nobody counted stays shown.
constexpr int kRetryMs = 50;

struct TKept {
  std::shared_ptr<void> Object;
  QPointer<QObject> Window;
  bool IsWindow = false;
  const void* Owner = nullptr;
};

int g_depth = 0;
int g_mainLoopLevel = 0;
bool g_endAsked = false;
bool g_retryScheduled = false;
// The wait observer (SetWaitObserver); none in the program.
std::shared_ptr<const std::function<void()>> g_waitObserver;

// Never destroyed: whatever is still kept when the process ends must not be freed after Qt is gone.
std::vector<TKept>& Kept() {
  static auto* const kept = new std::vector<TKept>;
  return *kept;
}

void Free(TKept& kept) {
  if (kept.IsWindow)
    delete kept.Window.data();
  else
    kept.Object.reset();
}

// Frees in the order handed over; a destructor that hands over more is served in the same round.
void FreeWhere(bool (*matches)(const TKept&, const void*), const void* owner) {
  for (;;) {
    std::vector<TKept> due;
    auto& kept = Kept();
    for (auto it = kept.begin(); it != kept.end();) {
      if (matches(*it, owner)) {
        due.push_back(std::move(*it));
        it = kept.erase(it);
      } else {
        ++it;
      }
    }
    if (due.empty()) return;
    for (TKept& entry : due) Free(entry);
  }
}

bool Any(const TKept&, const void*) { return true; }
bool OfOwner(const TKept& kept, const void* owner) { return kept.Owner == owner; }

void ScheduleDrain(int ms);

void Drain() {
  if (Kept().empty()) return;
  if (TNestedWait::Running()) {
    ScheduleDrain(kRetryMs);
    return;
  }
  FreeWhere(Any, nullptr);
}

void ScheduleDrain(int ms) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  if (ms > 0) {
    if (g_retryScheduled) return;
    g_retryScheduled = true;
    QTimer::singleShot(ms, app, [] {
      g_retryScheduled = false;
      Drain();
    });
    return;
  }
  QTimer::singleShot(0, app, [] { Drain(); });
}

bool g_holdUserInput = false;
int g_letUserInputThrough = 0;

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    // A key a shortcut takes (F2) reaches its action as this, not as a key press.
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::ContextMenu:
      return true;
    default:
      return false;
  }
}

// Keeps the user's input aside while it is held, each event with its receiver, and posts it again once it is not.
class TUserInputHold : public QObject {
 public:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (!g_holdUserInput || g_letUserInputThrough > 0 || !IsUserInput(event->type())) return false;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
        (QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr))
      return false;
    m_Held.push_back({QPointer<QObject>(receiver), std::unique_ptr<QEvent>(event->clone())});
    return true;
  }
  void Release() {
    // Posted in the order they came, ahead of what comes next: held again, in the same order, should the next work
    // have begun before they are delivered.
    std::vector<THeld> held = std::exchange(m_Held, {});
    for (THeld& entry : held)
      if (entry.Receiver) QCoreApplication::postEvent(entry.Receiver.data(), entry.Event.release());
  }
  int Count() const { return static_cast<int>(m_Held.size()); }

 private:
  struct THeld {
    QPointer<QObject> Receiver;
    std::unique_ptr<QEvent> Event;
  };
  std::vector<THeld> m_Held;
};

// Installed on the application the first time input is held; never destroyed, as the kept objects.
TUserInputHold* UserInputHold() {
  static TUserInputHold* hold = nullptr;
  QCoreApplication* app = QCoreApplication::instance();
  if (hold == nullptr && app != nullptr) {
    hold = new TUserInputHold;
    app->installEventFilter(hold);
  }
  return hold;
}

// What waits for the work that holds the user's input to end (AfterTheWork), in the order asked.
struct TAfterWork {
  QPointer<QObject> Context;
  std::function<void()> Show;
};

std::deque<TAfterWork>& AfterWork() {
  static auto* const waiting = new std::deque<TAfterWork>;
  return *waiting;
}

bool g_afterWorkArmed = false;
// The event loop level at which the work that holds the user's input began.
int g_holdLoopLevel = 0;

// True inside that work, but for a modal window it opened, which runs a loop of its own: what the user does there,
// and what that brings up, is the window's, shown with it.
bool InsideTheWork() { return g_holdUserInput && QThread::currentThread()->loopLevel() <= g_holdLoopLevel; }

void DrainAfterWork();

void ArmAfterWork() {
  // The work's own waits let the timer through: it looks again until the work has ended.
  constexpr int kLookAgainMs = 20;
  if (g_afterWorkArmed) return;
  g_afterWorkArmed = true;
  QTimer::singleShot(kLookAgainMs, QCoreApplication::instance(), [] {
    g_afterWorkArmed = false;
    DrainAfterWork();
  });
}

void DrainAfterWork() {
  auto& waiting = AfterWork();
  while (!waiting.empty()) {
    // What one shows may begin another work (a press answered in its box): the rest waits for that one too.
    if (InsideTheWork()) {
      ArmAfterWork();
      return;
    }
    TAfterWork next = std::move(waiting.front());
    waiting.pop_front();
    if (next.Context) next.Show();
  }
}

}  // namespace

void TNestedWait::HoldUserInput(bool hold) {
  if (hold == g_holdUserInput) return;
  g_holdUserInput = hold;
  if (hold) g_holdLoopLevel = QThread::currentThread()->loopLevel();
  TUserInputHold* held = UserInputHold();
  if (!hold && held != nullptr) held->Release();
}

bool TNestedWait::UserInputHeld() { return g_holdUserInput && g_letUserInputThrough == 0; }

void TNestedWait::AfterTheWork(QObject* context, std::function<void()> show) {
  auto& waiting = AfterWork();
  if (QCoreApplication::instance() == nullptr || (!InsideTheWork() && waiting.empty())) {
    show();
    return;
  }
  waiting.push_back({context, std::move(show)});
  ArmAfterWork();
}

int TNestedWait::HeldUserInputCount() {
  TUserInputHold* held = UserInputHold();
  return held != nullptr ? held->Count() : 0;
}

TNestedWait::TLetUserInputThrough::TLetUserInputThrough() { ++g_letUserInputThrough; }

TNestedWait::TLetUserInputThrough::~TLetUserInputThrough() { --g_letUserInputThrough; }

TNestedWait::TNestedWait() {
  ++g_depth;
  // Held while it runs: an observer that replaces itself meanwhile is not freed under its own feet.
  if (const auto observer = g_waitObserver) (*observer)();
}

void TNestedWait::SetWaitObserver(std::function<void()> observer) {
  g_waitObserver = observer ? std::make_shared<const std::function<void()>>(std::move(observer)) : nullptr;
}

TNestedWait::~TNestedWait() {
  // Freed from the event loop, not here: the code that waited still runs on its objects.
  if (--g_depth == 0 && !Kept().empty()) ScheduleDrain(0);
}

int TNestedWait::Depth() { return g_depth; }

int TNestedWait::Level() { return g_depth + QThread::currentThread()->loopLevel(); }

void TNestedWait::SetMainLoopLevel(int level) { g_mainLoopLevel = level; }

bool TNestedWait::EndAsked() { return g_endAsked; }

void TNestedWait::SetEndAsked(bool asked) { g_endAsked = asked; }

bool TNestedWait::Running() {
  if (g_depth > 0) return true;
  if (QThread::currentThread()->loopLevel() > g_mainLoopLevel) return true;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  return QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr;
}

void TNestedWait::ProcessEvents() {
  TNestedWait wait;
  DeliverEvents();
}

void TNestedWait::DeliverEvents() {
  QCoreApplication::processEvents();
  // Inside the delivery of one posted event, processEvents leaves the events posted before that
  // delivery began until something new is posted; the result a wait is for may be one of them.
  QCoreApplication::sendPostedEvents();
}

void TNestedWait::DeferDelete(QObject* object) {
  if (object == nullptr) return;
  if (!Running()) {
    delete object;
    return;
  }
  Keep(nullptr, object, nullptr);
}

void TNestedWait::DeferDeleteLater(QObject* object) {
  if (object == nullptr) return;
  if (!Running()) {
    object->deleteLater();
    return;
  }
  Keep(nullptr, object, nullptr);
}

void TNestedWait::Keep(std::shared_ptr<void> object, QObject* window, const void* owner) {
  if (window == nullptr && !Running()) {
    object.reset();
    return;
  }
  Kept().push_back({std::move(object), window, window != nullptr, owner});
  ScheduleDrain(kRetryMs);
}

int TNestedWait::PendingCount() {
  int count = 0;
  for (const TKept& kept : Kept())
    if (!kept.IsWindow || !kept.Window.isNull()) ++count;
  return count;
}

void TNestedWait::FreePendingOf(const void* owner) { FreeWhere(OfOwner, owner); }

void TNestedWait::FreeAllPending() { FreeWhere(Any, nullptr); }

}  // namespace lumetra8
