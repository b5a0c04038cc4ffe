/*
 * Checks a dialog's start and end fields against each other. RangesInOrder asks RangeFault about
 * each range in turn and stops at the first fault. It shows the message, then brings the end
 * field's tab forward before giving it the focus.
 */
#include "SharedSource/RangeFields.h"

#include <QDoubleSpinBox>
#include <QStackedWidget>
#include <QTabWidget>

#include "SharedSource/UserMessages.h"

namespace lumetra8 {

namespace {

QString Quoted(const QString& name) { return "\"" + name.trimmed() + "\""; }

// The tab the field lies on comes to the front, so that the user sees the field the message names.
void ShowTabOf(QWidget* field) {
  // Climbs to the top, so nested tab widgets all switch. QTabWidget keeps its pages in an inner
  // QStackedWidget, so `w` is the page there.
  for (QWidget* w = field; w != nullptr && w->parentWidget() != nullptr; w = w->parentWidget()) {
    auto* pages = qobject_cast<QStackedWidget*>(w->parentWidget());
    if (auto* tabs = pages != nullptr ? qobject_cast<QTabWidget*>(pages->parentWidget()) : nullptr)
      tabs->setCurrentWidget(w);
  }
}

}  // namespace

std::string RangeFault(const TFieldRange& range) {
  if (range.Start == nullptr || range.End == nullptr) return {};
  const double start = range.Start->value(), end = range.End->value();
  const bool apart = range.Ends == TRangeEnds::Apart;
  // 400 to 400 passes as MayMeet but is a fault as Apart.
  if (apart ? end > start : end >= start) return {};
  const QString what = range.What.trimmed();
  const QString text = (what.isEmpty() ? QString() : what + ": ") + Quoted(range.EndName) + " (" +
                       range.End->cleanText() + (apart ? ") must lie above " : ") must not lie below ") +
                       Quoted(range.StartName) + " (" + range.Start->cleanText() + ").";
  return text.toStdString();
}

bool RangesInOrder(const std::vector<TFieldRange>& ranges) {
  for (const TFieldRange& range : ranges) {
    const std::string fault = RangeFault(range);
    if (fault.empty()) continue;
    // A message box can run its own event loop, in which the dialog may be freed; this guarded
    // copy then turns null.
    const QPointer<QDoubleSpinBox> end = range.End;
    ShowUserMessage(fault);
    if (end != nullptr) {
      ShowTabOf(end);
      end->setFocus(Qt::OtherFocusReason);
      end->selectAll();
    }
    return false;
  }
  return true;
}

}  // namespace lumetra8
