#pragma once
// Small helpers the thin-film widgets share: strings across the
// Qt boundary (UTF-8 both ways).

#include <QString>

#include <string>

#include "SharedSource/GuiHelpers.h"

namespace lumetra8::thinfilm::widgets {

using lumetra8::Named;

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

}  // namespace lumetra8::thinfilm::widgets
