#pragma once
// What the X server holds of a floating window and of the frame a window manager drew round it, read
// with xwininfo (an independent reader, not Qt's account), and where a button lies in reach: for the
// tests that place windows on a desktop of their own (XvfbSupport.h with a window manager).
#include <QAbstractScrollArea>
#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <sstream>
#include <string>

#include "lumetra8/SharedSource/GuiTestSupport.h"

namespace lumetra8::test {

inline std::string RectText(const QRect& r) {
  std::ostringstream text;
  text << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  return text.str();
}

// An X window as the X server holds it: where it lies on the screen, its border included, and the
// window it lies in.
struct TServerWindow {
  QRect Outer;
  QString Parent;
  QString Root;
};

inline TServerWindow ServerWindow(const QString& id) {
  QProcess xwininfo;
  xwininfo.start(QStringLiteral("xwininfo"),
                 {QStringLiteral("-id"), id, QStringLiteral("-stats"), QStringLiteral("-tree")});
  if (!xwininfo.waitForFinished(10000)) return {};
  const QString info = QString::fromLocal8Bit(xwininfo.readAllStandardOutput());
  const auto field = [&info](const char* pattern) {
    return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::MultilineOption)
        .match(info)
        .captured(1);
  };
  const int border = field(R"(^\s*Border width:\s*(\d+))").toInt();
  const QRect inner(field(R"(^\s*Absolute upper-left X:\s*(-?\d+))").toInt(),
                    field(R"(^\s*Absolute upper-left Y:\s*(-?\d+))").toInt(), field(R"(^\s*Width:\s*(\d+))").toInt(),
                    field(R"(^\s*Height:\s*(\d+))").toInt());
  return {inner.marginsAdded(QMargins(border, border, border, border)), field(R"(Parent window id:\s*(0x[0-9a-f]+))"),
          field(R"(Root window id:\s*(0x[0-9a-f]+))")};
}

// The frame the window manager drew round `window`, as the X server holds it, once the window rests on
// screen where the program last asked it to be (the X server has the window where Qt has it, and the
// frame where the window manager's account of its margins puts it); empty when that did not come about.
// `seen`, when given, says how far it came.
inline QRect DrawnFrame(const QWidget& window, std::string* seen = nullptr) {
  QRect frame;
  const bool drawn = WaitFor(
      [&] {
        const QWindow* native = window.windowHandle();
        if (seen != nullptr)
          *seen = std::string(native == nullptr     ? "no native window"
                              : native->isExposed() ? "exposed"
                                                    : "not exposed") +
                  (native != nullptr && native->frameMargins().isNull() ? ", no frame" : "") +
                  (window.isVisible() ? ", visible" : ", hidden") + " state " +
                  std::to_string(int(window.windowState()));
        if (native == nullptr || !native->isExposed() || native->frameMargins().isNull()) return false;
        const TServerWindow client = ServerWindow(QStringLiteral("0x%1").arg(native->winId(), 0, 16));
        if (client.Parent.isEmpty() || client.Parent == client.Root) return false;
        frame = ServerWindow(client.Parent).Outer;
        if (seen != nullptr)
          *seen = "the X server has it at " + RectText(client.Outer) + " in a frame at " + RectText(frame) +
                  ", Qt at " + RectText(window.geometry());
        return client.Outer == window.geometry() && frame == window.geometry().marginsAdded(native->frameMargins());
      },
      10000);
  return drawn ? frame : QRect();
}

// A button the user scrolls to (inside a scroll area's view) is in reach wherever it lies.
inline bool InScrolledView(const QWidget& widget, const QWidget& window) {
  for (const QWidget* w = widget.parentWidget(); w != nullptr && w != &window; w = w->parentWidget()) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
    if (area != nullptr && area->viewport() == w) return true;
  }
  return false;
}

}  // namespace lumetra8::test
