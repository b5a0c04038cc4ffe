#pragma once
// Small helpers the thin-film widgets share: naming a widget as it is made, and strings across the
// Qt boundary (UTF-8 both ways).

#include <QString>

#include <string>

namespace lumetra8::thinfilm::widgets {

template <class W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

}  // namespace lumetra8::thinfilm::widgets
