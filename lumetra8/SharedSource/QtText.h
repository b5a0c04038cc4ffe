#pragma once
// Text between the widgets and the Qt-free code below them. Every std::string of the program holds
// UTF-8 (file names included), so the conversion is the same everywhere: one pair, used by every window.

#include <QLocale>
#include <QString>

#include <string>
#include <string_view>

namespace lumetra8 {

// UTF-8 text as Qt text.
inline QString Q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

// Qt text as UTF-8.
inline std::string S(const QString& text) { return text.toStdString(); }

// A caption without its shortcut marks, as the user reads it.
inline QString WithoutAmpersands(QString text) { return text.remove(QLatin1Char('&')); }

// The locale's decimal sign as the number routines take it: "," where the locale writes a comma, else
// "." (the routines read and write no other sign).
inline char DecimalSeparatorOf(const QLocale& locale) {
  return locale.decimalPoint() == QLatin1String(",") ? ',' : '.';
}

}  // namespace lumetra8
