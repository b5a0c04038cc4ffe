#include "SharedSource/QtUserMessages.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <utility>

#include "SharedSource/NestedWait.h"
#include "SharedSource/WindowFit.h"

namespace lumetra8 {

namespace {

int gTimedShown = 0;  // GUI thread only

// The kind of a window that stays until read (TStayingWindow), kept on the window itself.
constexpr char kStayingKind[] = "lumetraStayingWindow";
// Between a window and the one it keeps clear of.
constexpr int kClearGap = 8;
// Right and down, from one timed note to the next.
constexpr int kCascadeStep = 80;

// The tool bars of `window` on screen (the main window's, a spectrum window's ribbon): what the user
// presses next. A window standing over them takes the click meant for Start or Export.
void AddToolBarsOf(const QWidget& window, std::vector<QRect>& taken) {
  for (const QToolBar* bar : window.findChildren<QToolBar*>())
    if (bar->isVisible()) taken.emplace_back(bar->mapToGlobal(QPoint(0, 0)), bar->size());
}

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::Warning:
      return QMessageBox::Warning;
    case TMsgDlgType::Error:
      return QMessageBox::Critical;
    case TMsgDlgType::Information:
      return QMessageBox::Information;
    case TMsgDlgType::Confirmation:
      return QMessageBox::Question;
    case TMsgDlgType::Custom:
      break;
  }
  return QMessageBox::NoIcon;
}

QString CaptionOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::Warning:
      return QApplication::translate("TimedMessage", "Warning");
    case TMsgDlgType::Error:
      return QApplication::translate("TimedMessage", "Error");
    case TMsgDlgType::Information:
      return QApplication::translate("TimedMessage", "Information");
    case TMsgDlgType::Confirmation:
      return QApplication::translate("TimedMessage", "Confirm");
    case TMsgDlgType::Custom:
      break;
  }
  return QApplication::applicationDisplayName();
}

QMessageBox::StandardButtons ButtonsOf(uint32_t mask) {
  static constexpr std::array<std::pair<uint32_t, QMessageBox::StandardButton>, 12> kButtons = {{
      {mbYes, QMessageBox::Yes},
      {mbNo, QMessageBox::No},
      {mbOK, QMessageBox::Ok},
      {mbCancel, QMessageBox::Cancel},
      {mbAbort, QMessageBox::Abort},
      {mbRetry, QMessageBox::Retry},
      {mbIgnore, QMessageBox::Ignore},
      {mbAll, QMessageBox::YesToAll},
      {mbNoToAll, QMessageBox::NoToAll},
      {mbYesToAll, QMessageBox::YesToAll},
      {mbHelp, QMessageBox::Help},
      {mbClose, QMessageBox::Close},
  }};
  QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
  for (const auto& [bit, button] : kButtons) {
    if (mask & bit) buttons |= button;
  }
  return buttons;
}

// The program's main window (InstallQtUserMessages), or null.
std::function<QWidget*()>& MainWindowOfMessages() {
  static std::function<QWidget*()> mainWindow;  // GUI thread only
  return mainWindow;
}

void ShowMessageBox(const std::string& text) {
  // Owned by the window it is about, never by whatever is active: a window that waits for no answer (the error
  // window, a note) would be the owner of a box whose own window may be handed to it next.
  QWidget* main = MainWindowOfMessages() ? MainWindowOfMessages()() : nullptr;
  // On the heap: an owner freed while the box runs takes the box with it.
  QPointer<QMessageBox> box = new QMessageBox(QMessageBox::NoIcon, QApplication::applicationDisplayName(),
                                              QString::fromStdString(text), QMessageBox::Ok, MessageOwner(main));
  box->setObjectName(QStringLiteral("UserMessage"));
  box->exec();
  delete box.data();
}

// A timed note shown while a modal dialog is open belongs to that dialog (so that it comes above it).
// When the dialog closes within the note's time, the note goes to the window the dialog was shown above
// (or stands alone) and stays for the rest of its time instead of going with the dialog.
class TNoteOwnerWatch : public QObject {
 public:
  explicit TNoteOwnerWatch(QWidget* note) : QObject(note), m_Note(note) { Watch(note->parentWidget()); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    QWidget* owner = m_Note->parentWidget();
    if (watched != owner || event->type() != QEvent::Hide || owner->isVisible()) return false;
    owner->removeEventFilter(this);
    QWidget* next = owner->parentWidget() != nullptr ? owner->parentWidget()->window() : nullptr;
    // A note already taken off (its time is up) is not brought back.
    const bool shown = !m_Note->isHidden();
    const QPoint position = m_Note->pos();
    m_Note->setParent(next, m_Note->windowFlags());
    m_Note->move(position);
    if (shown) m_Note->show();
    Watch(next);
    return false;
  }

 private:
  void Watch(QWidget* owner) {
    if (owner != nullptr && owner->isModal()) owner->installEventFilter(this);
  }
  QWidget* m_Note;
};

// A modal window coming up takes the place of the notes and the error window it would meet: one above it
// covers what the user must answer first, and cannot be answered itself while the modal window runs (Qt
// refuses it input), and one below it is not seen. They go clear of it, as of every modal window on screen.
class TModalWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || m_Queued || !watched->isWidgetType()) return false;
    const auto* window = static_cast<const QWidget*>(watched);
    if (!window->isWindow() || !window->isModal() || window->property(kStayingKind).isValid()) return false;
    m_Queued = true;
    // Once it stands at its place: a dialog is put there as it is shown.
    QMetaObject::invokeMethod(
        this,
        [this] {
          m_Queued = false;
          for (QWidget* staying : QApplication::topLevelWidgets()) {
            const QVariant kind = staying->property(kStayingKind);
            if (kind.isValid() && staying->isVisible())
              PlaceClearOfOtherKind(*staying, static_cast<TStayingWindow>(kind.toInt()));
          }
        },
        Qt::QueuedConnection);
    return false;
  }

 private:
  bool m_Queued = false;
};

void WatchModalWindows() {
  static QPointer<TModalWatch> watch;  // GUI thread only; goes with the application
  if (!watch.isNull()) return;
  watch = new TModalWatch(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(watch);
}

void ShowTimedDialog(const TimedMessage& message) {
  auto* box = new QMessageBox(IconOf(message.DlgType), CaptionOf(message.DlgType), QString::fromStdString(message.Text),
                              QMessageBox::NoButton, MessageOwner(nullptr));
  box->setObjectName(QStringLiteral("TimedMessage"));
  box->setStandardButtons(ButtonsOf(message.Buttons));  // no automatic OK button when none is asked for
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  LeaveTheKeyboardToTheUser(*box);
  new TNoteOwnerWatch(box);
  box->show();
  QPoint position = box->pos();
  if (message.Left >= 0) position.setX(message.Left);
  if (message.Top >= 0) position.setY(message.Top);
  box->move(position);
  // Where another note stands already, it cascades on from there (ClearPlace), on the screen.
  PlaceClearOfOtherKind(*box, TStayingWindow::Note);
  ++gTimedShown;
  QObject::connect(box, &QObject::destroyed, [] { --gTimedShown; });
  // A box without buttons refuses close(); hide and free it instead.
  QTimer::singleShot(std::max(0, message.DurationMs), box, [box] {
    box->hide();
    box->deleteLater();
  });
}

// Runs `work` on the GUI thread: at once there, queued from any other thread.
template <class Work>
void OnGuiThread(QObject* context, Work work) {
  if (QThread::currentThread() == context->thread()) {
    work();
  } else {
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
  }
}

class TQtMessageSink : public TUserMessageSink {
 public:
  TQtMessageSink() : m_Context(new QObject) {}
  // The last owner may be a worker thread; the context is deleted on its own thread.
  ~TQtMessageSink() override { m_Context->deleteLater(); }
  TQtMessageSink(const TQtMessageSink&) = delete;
  TQtMessageSink& operator=(const TQtMessageSink&) = delete;
  // Shown once the device manager's work that raised them has ended (a box would be a wait inside it).
  void UserMessage(const std::string& text) override {
    OnGuiThread(m_Context,
                [context = m_Context, text] { TNestedWait::AfterTheWork(context, [text] { ShowMessageBox(text); }); });
  }
  void TimedMessage(const lumetra8::TimedMessage& message) override {
    OnGuiThread(m_Context, [context = m_Context, message] {
      TNestedWait::AfterTheWork(context, [message] { ShowTimedDialog(message); });
    });
  }

 private:
  QObject* m_Context;  // lives on the GUI thread; queued work runs there
};

}  // namespace

QWidget* MessageOwner(QWidget* fallback) {
  QWidget* modal = QApplication::activeModalWidget();
  return modal != nullptr ? modal : fallback;
}

void InstallQtUserMessages(std::function<QWidget*()> mainWindow) {
  MainWindowOfMessages() = std::move(mainWindow);
  SetUserMessageSink(std::make_shared<TQtMessageSink>());
}

int TimedMessagesShown() { return gTimedShown; }

void LeaveTheKeyboardToTheUser(QWidget& note) {
  // Asks the window manager not to activate it as it maps (_NET_WM_USER_TIME 0 on X11).
  note.setAttribute(Qt::WA_ShowWithoutActivating);
}

void PlaceClearOfOtherKind(QWidget& window, TStayingWindow kind) {
  window.setProperty(kStayingKind, static_cast<int>(kind));
  WatchModalWindows();
  // Placed at the size it will keep: a message box fits itself to its text once its layout is asked.
  QCoreApplication::sendPostedEvents(&window, QEvent::LayoutRequest);
  std::vector<QRect> taken, kin;
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (other == &window || !other->isVisible()) continue;
    const QVariant otherKind = other->property(kStayingKind);
    if (otherKind.isValid())
      (otherKind.toInt() != static_cast<int>(kind) ? taken : kin).push_back(FrameOnScreen(*other));
    else if (other->isModal())
      taken.push_back(FrameOnScreen(*other));
    else
      AddToolBarsOf(*other, taken);
  }
  const QScreen* screen = window.screen();
  if (screen == nullptr) return;
  const QRect frame = FrameOnScreen(window);
  const QPoint place = ClearPlace(frame, taken, screen->availableGeometry(), kin);
  // The frame moves with the window: by the same step whether or not the window manager has drawn it.
  if (place != frame.topLeft()) window.move(window.pos() + (place - frame.topLeft()));
}

QPoint ClearPlace(const QRect& frame, const std::vector<QRect>& taken, const QRect& area,
                  const std::vector<QRect>& kin) {
  const int width = frame.width();
  const int height = frame.height();
  // The top-left corners at which the frame lies on the screen (at its top-left, where it is larger).
  const QRect corners(area.topLeft(),
                      QSize(std::max(1, area.width() - width + 1), std::max(1, area.height() - height + 1)));
  const auto onScreen = [&corners](QPoint corner) {
    return QPoint(std::clamp(corner.x(), corners.left(), corners.right()),
                  std::clamp(corner.y(), corners.top(), corners.bottom()));
  };
  // How much of what is taken a place covers: none where it is clear.
  const auto covered = [&taken](const QRect& place) {
    std::int64_t pixels = 0;
    for (const QRect& other : taken) {
      const QRect common = other.intersected(place);
      pixels += std::int64_t(common.width()) * common.height();
    }
    return pixels;
  };
  // Where one of its kind stands already, it steps on as the notes cascade, so that neither hides the other.
  // A step past the screen's right or bottom edge goes on from its left or top edge. As many steps as there
  // are of its kind find a place none stands at, unless the steps come round to one taken again. A cascade
  // that comes to a place over what is taken (a step wrapped to the tool bars at the screen's top) goes on
  // over it to the next clear place, as far as once round the screen; where it finds none it stays where
  // its kind let it.
  const auto step = [&corners](QPoint corner) {
    corner += QPoint(kCascadeStep, kCascadeStep);
    if (corner.x() > corners.right()) corner.setX(corners.left() + (corner.x() - corners.left()) % corners.width());
    if (corner.y() > corners.bottom()) corner.setY(corners.top() + (corner.y() - corners.top()) % corners.height());
    return corner;
  };
  const std::size_t round = std::size_t(std::max(corners.width(), corners.height()) / kCascadeStep + 1);
  const auto cascaded = [&](QPoint corner) {
    const auto standing = [&kin](QPoint place) {
      return std::any_of(kin.begin(), kin.end(), [&place](const QRect& other) { return other.topLeft() == place; });
    };
    std::size_t steps = 0;
    for (; steps < kin.size() && standing(corner); ++steps) corner = step(corner);
    if (steps == 0) return corner;
    QPoint onward = corner;
    for (std::size_t more = 0; more < round && (standing(onward) || covered(QRect(onward, frame.size())) > 0); ++more)
      onward = step(onward);
    return standing(onward) || covered(QRect(onward, frame.size())) > 0 ? corner : onward;
  };
  const auto distance = [&frame](QPoint corner) {
    return std::abs(corner.x() - frame.x()) + std::abs(corner.y() - frame.y());
  };
  const QPoint start = cascaded(onScreen(frame.topLeft()));
  std::int64_t bestCovered = covered(QRect(start, frame.size()));
  if (bestCovered == 0) return start;
  // Where it meets what is taken, the nearest place beside that is clear; where none is, the one that
  // covers least, so that as much of both is seen as the screen has room for.
  QPoint best = start;
  int bestDistance = distance(start);
  // Along the side it moves by, it stays where it was as far as the screen lets it.
  const QPoint kept = onScreen(frame.topLeft());
  for (const QRect& other : taken) {
    const std::array<QPoint, 4> beside = {
        QPoint(kept.x(), other.bottom() + 1 + kClearGap), QPoint(kept.x(), other.top() - kClearGap - height),
        QPoint(other.right() + 1 + kClearGap, kept.y()), QPoint(other.left() - kClearGap - width, kept.y())};
    for (const QPoint& side : beside) {
      const QPoint corner = cascaded(onScreen(side));
      const std::int64_t coveredThere = covered(QRect(corner, frame.size()));
      const int away = distance(corner);
      // The first of equally good places: below before above, before right and left.
      if (coveredThere < bestCovered || (coveredThere == bestCovered && away < bestDistance)) {
        best = corner;
        bestCovered = coveredThere;
        bestDistance = away;
      }
    }
  }
  return best;
}

}  // namespace lumetra8
