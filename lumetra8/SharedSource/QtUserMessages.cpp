#include "SharedSource/QtUserMessages.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <utility>

namespace lumetra8 {

namespace {

int gTimedShown = 0;  // GUI thread only

// The kind of a window that stays until read (TStayingWindow), kept on the window itself.
constexpr char kStayingKind[] = "lumetraStayingWindow";
// Between a window and the one it keeps clear of.
constexpr int kClearGap = 8;
// Right and down, from one timed note to the next.
constexpr int kCascadeStep = 80;

// The window's frame on screen. A window just shown has no frame from the window manager yet: it gets
// the margins of another window's frame, which it will have much the same.
QRect FrameOf(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  if (frame != window.geometry()) return frame;
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (!other->isVisible()) continue;
    const QRect outer = other->frameGeometry();
    const QRect inner = other->geometry();
    if (outer == inner) continue;
    return window.geometry().adjusted(outer.left() - inner.left(), outer.top() - inner.top(),
                                      outer.right() - inner.right(), outer.bottom() - inner.bottom());
  }
  return frame;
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

void ShowMessageBox(const std::string& text) {
  // On the heap: an owner freed while the box runs takes the box with it.
  QPointer<QMessageBox> box =
      new QMessageBox(QMessageBox::NoIcon, QApplication::applicationDisplayName(), QString::fromStdString(text),
                      QMessageBox::Ok, MessageOwner(QApplication::activeWindow()));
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

void ShowTimedDialog(const TimedMessage& message) {
  auto* box = new QMessageBox(IconOf(message.DlgType), CaptionOf(message.DlgType), QString::fromStdString(message.Text),
                              QMessageBox::NoButton, MessageOwner(nullptr));
  box->setObjectName(QStringLiteral("TimedMessage"));
  box->setStandardButtons(ButtonsOf(message.Buttons));  // no automatic OK button when none is asked for
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  new TNoteOwnerWatch(box);
  box->show();
  const int step = kCascadeStep * gTimedShown;
  QPoint position = box->pos();
  if (message.Left >= 0) position.setX(message.Left + step);
  if (message.Top >= 0) position.setY(message.Top + step);
  box->move(position);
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
  void UserMessage(const std::string& text) override {
    OnGuiThread(m_Context, [text] { ShowMessageBox(text); });
  }
  void TimedMessage(const lumetra8::TimedMessage& message) override {
    OnGuiThread(m_Context, [message] { ShowTimedDialog(message); });
  }

 private:
  QObject* m_Context;  // lives on the GUI thread; queued work runs there
};

}  // namespace

QWidget* MessageOwner(QWidget* fallback) {
  QWidget* modal = QApplication::activeModalWidget();
  return modal != nullptr ? modal : fallback;
}

void InstallQtUserMessages() { SetUserMessageSink(std::make_shared<TQtMessageSink>()); }

int TimedMessagesShown() { return gTimedShown; }

void PlaceClearOfOtherKind(QWidget& window, TStayingWindow kind) {
  window.setProperty(kStayingKind, static_cast<int>(kind));
  // Placed at the size it will keep: a message box fits itself to its text once its layout is asked.
  QCoreApplication::sendPostedEvents(&window, QEvent::LayoutRequest);
  std::vector<QRect> taken, kin;
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (other == &window || !other->isVisible()) continue;
    const QVariant otherKind = other->property(kStayingKind);
    if (otherKind.isValid()) (otherKind.toInt() != static_cast<int>(kind) ? taken : kin).push_back(FrameOf(*other));
  }
  const QScreen* screen = window.screen();
  if ((taken.empty() && kin.empty()) || screen == nullptr) return;
  const QRect frame = FrameOf(window);
  const QPoint place = ClearPlace(frame, taken, screen->availableGeometry(), kin);
  // The frame moves with the window: by the same step whether or not the window manager has drawn it.
  if (place != frame.topLeft()) window.move(window.pos() + (place - frame.topLeft()));
}

QPoint ClearPlace(const QRect& frame, const std::vector<QRect>& taken, const QRect& area,
                  const std::vector<QRect>& kin) {
  const auto clear = [&taken](const QRect& place) {
    return std::none_of(taken.begin(), taken.end(), [&place](const QRect& other) { return other.intersects(place); });
  };
  // Where one of its kind stands already, it steps on as the notes cascade, so that neither hides the other.
  const auto cascaded = [&kin](QPoint corner) {
    const auto standing = [&corner](const QRect& other) { return other.topLeft() == corner; };
    while (std::any_of(kin.begin(), kin.end(), standing)) corner += QPoint(kCascadeStep, kCascadeStep);
    return corner;
  };
  const QPoint start = cascaded(frame.topLeft());
  if (clear(QRect(start, frame.size()))) return start;
  const int width = frame.width();
  const int height = frame.height();
  // Along the side it moves by, it stays where it was as far as the screen lets it.
  const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - width));
  const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height));
  std::optional<QPoint> best;
  int bestDistance = 0;
  for (const QRect& other : taken) {
    const std::array<QPoint, 4> beside = {
        QPoint(x, other.bottom() + 1 + kClearGap), QPoint(x, other.top() - kClearGap - height),
        QPoint(other.right() + 1 + kClearGap, y), QPoint(other.left() - kClearGap - width, y)};
    for (const QPoint& side : beside) {
      const QPoint corner = cascaded(side);
      const QRect place(corner, frame.size());
      if (!area.contains(place) || !clear(place)) continue;
      const int distance = std::abs(corner.x() - frame.x()) + std::abs(corner.y() - frame.y());
      // The first of equally near places: below before above, before right and left.
      if (!best || distance < bestDistance) {
        best = corner;
        bestDistance = distance;
      }
    }
  }
  return best.value_or(start);
}

}  // namespace lumetra8
