// Shared by the widget tests that look at windows as drawn: the grab, the kept PNG, and pixel checks a
// person would make (a text is there, readable and whole; a control lies inside its window).
#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTreeWidget>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumetra8::test {

// The widget as a user sees it, after the pending layout and paint events.
inline QImage Picture(QWidget& widget) {
  QApplication::processEvents();
  QApplication::processEvents();
  return widget.grab().toImage();
}

// Keeps the picture for a person to look at, in the folder named by the environment variable
// `folderVariable` (the build's pictures folder), else in `fallback`.
inline bool KeepPicture(const QImage& image, const char* folderVariable, const std::string& name,
                        const std::filesystem::path& fallback) {
  const char* folder = std::getenv(folderVariable);
  const std::filesystem::path dir = folder != nullptr ? std::filesystem::path(folder) : fallback;
  return image.save(QString::fromStdString((dir / name).string()));
}

// A child's rectangle in the coordinates of `top` (one of its ancestors).
inline QRect RectIn(const QWidget& child, const QWidget& top) {
  return QRect(child.mapTo(&top, QPoint(0, 0)), child.size());
}

// How many different colours the area holds, sampling every `step`-th pixel.
inline size_t DistinctColours(const QImage& image, const QRect& area, int step = 1) {
  std::set<QRgb> colours;
  const QRect inside = area & image.rect();
  for (int y = inside.top(); y <= inside.bottom(); y += step)
    for (int x = inside.left(); x <= inside.right(); x += step) colours.insert(image.pixel(x, y));
  return colours.size();
}

// The most common colour of the area: its background.
inline QRgb Background(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  const QRect inside = area & image.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y)];
  QRgb best = 0;
  int most = -1;
  for (const auto& [colour, n] : counts)
    if (n > most) best = colour, most = n;
  return best;
}

inline int ColourDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// What a text leaves in its area: the pixels that stand out from the background, the columns they lie in
// and how strongly the strongest one stands out.
struct TInk {
  int Pixels = 0;
  int Left = -1, Right = -1;  // the first and last column with ink, in image coordinates
  int Top = -1, Bottom = -1;  // the first and last row with ink
  int Contrast = 0;
  bool Touches(int column) const { return Pixels > 0 && Left <= column && column <= Right; }
};

inline TInk InkIn(const QImage& image, const QRect& area, int threshold = 40) {
  TInk ink;
  const QRect inside = area & image.rect();
  if (inside.isEmpty()) return ink;
  const QRgb background = Background(image, inside);
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const int d = ColourDistance(image.pixel(x, y), background);
      ink.Contrast = std::max(ink.Contrast, d);
      if (d < threshold) continue;
      ++ink.Pixels;
      if (ink.Left < 0 || x < ink.Left) ink.Left = x;
      if (x > ink.Right) ink.Right = x;
      if (ink.Top < 0) ink.Top = y;
      ink.Bottom = y;
    }
  return ink;
}

// Visible widgets of `window` that reach past its edge; what lies in a scrolled view is cut by the view
// and not counted.
inline std::vector<std::string> OutsideWindow(QWidget& window) {
  std::vector<std::string> outside;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&window) || w->isWindow()) continue;
    bool scrolled = false;
    for (QWidget* p = w->parentWidget(); p && p != &window; p = p->parentWidget())
      if (auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
        scrolled = true;
    if (scrolled) continue;
    if (!window.rect().contains(RectIn(*w, window)))
      outside.push_back(w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString());
  }
  return outside;
}

// Every visible label and button with a text of `window` (within `area` when given) shows it on the
// picture: there is ink, it contrasts with its background, and a label's text is not cut at its right
// edge. Returns one line per fault.
inline std::vector<std::string> TextFaults(QWidget& window, const QImage& image, const QRect& area = QRect()) {
  std::vector<std::string> faults;
  const QRect shown = area.isNull() ? window.rect() : area;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&window) || w->width() < 4 || w->height() < 4) continue;
    auto* label = qobject_cast<QLabel*>(w);
    auto* button = qobject_cast<QAbstractButton*>(w);
    QString text = label ? label->text() : button ? button->text() : QString();
    if (text.trimmed().isEmpty()) continue;
    const QRect rect = RectIn(*w, window);
    if (!shown.contains(rect)) continue;
    const std::string name = (w->objectName().isEmpty() ? text : w->objectName()).toStdString();
    const TInk ink = InkIn(image, rect);
    if (ink.Pixels < 4) {
      faults.push_back(name + ": no text drawn");
      continue;
    }
    if (w->isEnabled() && ink.Contrast < 100) faults.push_back(name + ": text hardly stands out");
    // A label's text is laid out from its left: ink in its last column of a label narrower than its
    // text is a text cut short.
    if (label && !label->wordWrap() && (label->alignment() & Qt::AlignLeft) && ink.Touches(rect.right()) &&
        label->width() < label->sizeHint().width())
      faults.push_back(name + ": text cut at the right edge");
  }
  return faults;
}

// Visible line edits of `window` whose text is wider than the room they give it: the user sees only a
// part of the text (a path without its start, a name without its end).
inline std::vector<std::string> CutLineEdits(QWidget& window) {
  std::vector<std::string> cut;
  for (QLineEdit* edit : window.findChildren<QLineEdit*>()) {
    if (!edit->isVisibleTo(&window) || edit->text().isEmpty()) continue;
    // Spin boxes and date edits keep a line edit of their own, sized by their style.
    if (qobject_cast<QAbstractSpinBox*>(edit->parentWidget())) continue;
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QRect area = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    const int room = area.width() - margins.left() - margins.right() - 4;  // the edit's own 2-pixel margins
    if (edit->fontMetrics().horizontalAdvance(edit->text()) > room)
      cut.push_back((edit->objectName().isEmpty() ? QString("line edit") : edit->objectName()).toStdString() + ": " +
                    edit->text().toStdString());
  }
  return cut;
}

// Column titles and cell texts of a tree or list that the view cuts with an ellipsis: the room Qt's styles
// give a text is the column less the text margins on both sides (and a check box where the cell has one).
inline std::vector<std::string> CutItemTexts(QTreeWidget& view) {
  std::vector<std::string> cut;
  QStyle* style = view.style();
  const int textMargin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
  const int checkRoom = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &view) +
                        2 * style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view);
  const auto fits = [](const QFontMetrics& metrics, const QString& text, int room) {
    return metrics.elidedText(text, Qt::ElideRight, room) == text;
  };
  QHeaderView* header = view.header();
  const int headerMargin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  for (int c = 0; c < view.columnCount(); ++c) {
    if (view.isColumnHidden(c)) continue;
    const QString title = view.headerItem()->text(c);
    if (!header->isHidden() && !title.isEmpty() &&
        !fits(header->fontMetrics(), title, header->sectionSize(c) - 2 * headerMargin))
      cut.push_back("title: " + title.toStdString());
    for (int r = 0; r < view.topLevelItemCount(); ++r) {
      QTreeWidgetItem* item = view.topLevelItem(r);
      const QString text = item->text(c);
      if (text.isEmpty()) continue;
      int room = view.columnWidth(c) - 2 * textMargin;
      if (c == 0) room -= view.indentation() * (view.rootIsDecorated() ? 1 : 0);
      if (item->data(c, Qt::CheckStateRole).isValid()) room -= checkRoom;
      if (!fits(QFontMetrics(item->font(c)), text, room)) cut.push_back("cell: " + text.toStdString());
    }
  }
  return cut;
}

}  // namespace lumetra8::test
