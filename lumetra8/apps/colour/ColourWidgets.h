#pragma once
// Small widget helpers the object-colour windows share: named widgets, swatches in a packed colour,
// and numbers in the user's locale. GUI thread only.

#include <QColor>
#include <QLabel>
#include <QLocale>
#include <QString>

#include "SharedSource/GuiHelpers.h"
#include "SharedSource/QtText.h"
#include "calculations/colour/ColourMath.h"

namespace lumetra8::colour {

inline QColor ToQColor(TPackedColour c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// The swatch's background in the colour, its text in the contrasting colour.
inline void PaintSwatch(QLabel* swatch, TPackedColour colour) {
  QPalette palette = swatch->palette();
  palette.setColor(QPalette::Window, ToQColor(colour));
  palette.setColor(QPalette::WindowText, ToQColor(ContrastTextColor(colour)));
  swatch->setPalette(palette);
  swatch->setAutoFillBackground(true);
  swatch->update();
}

inline char LocaleDecimalSeparator() { return DecimalSeparatorOf(QLocale()); }

// A number with its decimals and the locale's separator, without group separators.
inline QString LocaleFixed(double value, int decimals) {
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(value, 'f', decimals);
}

}  // namespace lumetra8::colour
