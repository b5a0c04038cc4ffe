/*
 * Builds a scrolling column of collapsible panels that can be dragged by their captions, plus the
 * default icons and style sheets for them. The caption turns mouse events into callbacks, the
 * panel decides what they mean, and the group owns the order and the geometry. The order of
 * m_Panels is the order on screen from top to bottom. Changes of height, order or width end in
 * Arrange, which does nothing while an update is open; a drag moves a panel without touching the
 * order, so the next Arrange puts it back.
 */
#include "settings/PanelGroup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>

#include "SharedSource/NestedWait.h"

namespace lumetra8 {
namespace {

constexpr int kMinimumPanelWidth = 250;
constexpr int kPanelSpacing = 2;
constexpr int kImageSize = 32;

// A ring glyph has a white disc with a thick coloured outline, otherwise the disc is filled and
// thinly outlined in a darker shade. The 2 pixel inset leaves room for the pen: 3 pixels wide, it
// reaches 1.5 beyond the circle and still stays inside the pixmap.
QIcon Glyph(const QColor& fill, const QColor& ink, const QString& text, bool ring = false) {
  QPixmap pixmap(kImageSize, kImageSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(ring ? fill : fill.darker(140), ring ? 3 : 1));
  painter.setBrush(ring ? QBrush(Qt::white) : QBrush(fill));
  painter.drawEllipse(QRectF(2, 2, kImageSize - 4, kImageSize - 4));
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(text.size() > 1 ? 11 : 15);
  painter.setFont(font);
  painter.setPen(ink);
  painter.drawText(QRect(0, 0, kImageSize, kImageSize), Qt::AlignCenter, text);
  return QIcon(pixmap);
}

QIcon Power(const QColor& fill) {
  QPixmap pixmap(kImageSize, kImageSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawEllipse(QRectF(2, 2, kImageSize - 4, kImageSize - 4));
  painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. Starting at 120
  // and spanning 300 degrees, the arc ends at 60, which leaves a gap at the top for the upright
  // line.
  painter.drawArc(QRectF(9, 9, 14, 14), 120 * 16, 300 * 16);
  painter.drawLine(16, 7, 16, 15);
  return QIcon(pixmap);
}

}  // namespace

// Callers pick images by position, so an entry may be replaced but not removed or moved; the
// spares keep 14 and 15 in place. The list is built at the first call, which needs a running GUI
// application because it paints pixmaps.
const TPanelImageList& DefaultPanelImages() {
  static const TPanelImageList images = [] {
    TPanelImageList list;
    list.push_back(Glyph(QColor(230, 170, 0), Qt::black, "D"));          // 0 dark, may be out of date
    list.push_back(Glyph(QColor(0, 150, 60), Qt::white, "D"));           // 1 dark valid
    list.push_back(Glyph(QColor(120, 120, 120), Qt::black, "D", true));  // 2 no dark
    list.push_back(Glyph(QColor(230, 170, 0), Qt::black, "R"));          // 3 reference loaded
    list.push_back(Glyph(QColor(0, 150, 60), Qt::white, "R"));           // 4 reference measured
    list.push_back(Glyph(QColor(120, 120, 120), Qt::black, "R", true));  // 5 no reference
    list.push_back(Glyph(QColor(60, 90, 160), Qt::white, "S"));          // 6 settings
    list.push_back(Glyph(QColor(90, 60, 160), Qt::white, "A"));          // 7 auto-configure
    list.push_back(Power(QColor(190, 30, 30)));                          // 8 inactive
    list.push_back(Power(QColor(20, 160, 40)));                          // 9 active
    list.push_back(Glyph(QColor(240, 120, 0), Qt::white, "A"));          // 10 auto-configuring
    list.push_back(Glyph(QColor(200, 200, 200), Qt::black, "?"));        // 11 spare
    list.push_back(Glyph(QColor(200, 200, 200), Qt::black, "?"));        // 12 spare
    list.push_back(Glyph(QColor(200, 200, 200), Qt::black, "?"));        // 13 spare
    list.push_back(Glyph(QColor(0, 120, 140), Qt::white, "Sq"));         // 14 sequencer
    list.push_back(Glyph(QColor(100, 100, 40), Qt::white, "Ac"));        // 15 accessory settings
    return list;
  }();
  return images;
}

void SetButtonImage(QToolButton* button, const TPanelImageList* images, int index) {
  if (button == nullptr) return;
  // The property records the index asked for, even when there is no list or the index is outside
  // it; the button then keeps its former icon.
  button->setProperty("imageIndex", index);
  if (images != nullptr && index >= 0 && index < static_cast<int>(images->size()))
    button->setIcon((*images)[static_cast<size_t>(index)]);
}

QString DefaultNormalPanelStyler() {
  // Style sheets write the namespace separator :: as two dashes. Renaming either class or the
  // namespace silently disables these rules unless the selectors change too.
  return "lumetra8--TGroupPanel { background: white; border: 1px solid #8c9bb0; }"
         "lumetra8--TPanelCaption { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #eef2f8, stop:1 "
         "#c9d4e4);"
         " border-bottom: 1px solid #8c9bb0; }";
}

QString DefaultActivePanelStyler() {
  return "lumetra8--TGroupPanel { background: white; border: 1px solid #d08000; }"
         "lumetra8--TPanelCaption { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fff3d0, stop:1 "
         "#f5c060);"
         " border-bottom: 1px solid #d08000; }";
}

QString DefaultToolBarStyler() { return "QWidget#PanelToolBar { background: #f4f6fa; }"; }

// --- Caption ------------------------------------------------------------------------------------------

TPanelCaption::TPanelCaption(QWidget* parent) : QFrame(parent) {
  setObjectName("Caption");
  Text = new QLabel(this);
  Text->setObjectName("CaptionText");
  Text->setTextFormat(Qt::RichText);
  // The label lets the caption take the mouse: the drag and the double click are the caption's.
  Text->setAttribute(Qt::WA_TransparentForMouseEvents);
  CollapseButton = new QToolButton(this);
  CollapseButton->setObjectName("CollapseButton");
  CollapseButton->setAutoRaise(true);
  CollapseButton->setFixedSize(18, 18);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 2, 0);
  layout->addWidget(Text, 1);
  layout->addWidget(CollapseButton);
}

void TPanelCaption::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    m_Pressed = true;
    m_Dragged = false;
    // Global coordinates are needed because the caption moves along with its panel during a drag,
    // which would shift local ones.
    m_PressY = event->globalPosition().toPoint().y();
  }
  QFrame::mousePressEvent(event);
}

void TPanelCaption::mouseMoveEvent(QMouseEvent* event) {
  if (m_Pressed) {
    const int y = event->globalPosition().toPoint().y();
    if (y != m_PressY) {
      m_Dragged = true;
      if (OnDrag) OnDrag(y - m_PressY);
      // Each callback gets only the step since the last one: pressed at 100 and moved to 104, then
      // 110, it reports 4 and 6.
      m_PressY = y;
    }
  }
  QFrame::mouseMoveEvent(event);
}

void TPanelCaption::mouseReleaseEvent(QMouseEvent* event) {
  // A press without vertical movement is a plain click and ends no drag. The flags are cleared
  // before the handler runs, since it may not return to a living caption.
  const bool ended = m_Pressed && m_Dragged;
  m_Pressed = false;
  m_Dragged = false;
  QFrame::mouseReleaseEvent(event);
  // Last: the handler may free this caption.
  if (ended && OnDragEnd) {
    // The copy keeps the callable alive if the handler destroys the caption that holds the
    // original.
    const std::function<void()> handler = OnDragEnd;
    handler();
  }
}

void TPanelCaption::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt's base implementation forwards to mousePressEvent, so a left double click also counts as a
  // press until the button is released.
  QFrame::mouseDoubleClickEvent(event);
  if (OnDoubleClick) OnDoubleClick();
}

// --- Panel --------------------------------------------------------------------------------------------

TGroupPanel::TGroupPanel(TPanelGroup* group, QWidget* parent) : QFrame(parent), m_Group(group) {
  m_Caption = new TPanelCaption(this);
  m_Caption->setGeometry(0, 0, width(), kCaptionHeight);
  // An owner's handler replaces the collapse toggle rather than adding to it.
  m_Caption->OnDoubleClick = [this] {
    if (OnCaptionDoubleClick)
      OnCaptionDoubleClick();
    else
      SetCollapsed(!m_Collapsed);
  };
  m_Caption->OnDrag = [this](int dy) {
    if (Movable) m_Group->Drag(this, dy);
  };
  m_Caption->OnDragEnd = [this] {
    if (!Movable || !OnEndMove) return;
    // The handler may rebuild the column, this panel included: it runs from a copy, and only the group
    // is touched afterwards, to put an unmoved column back in place.
    const std::function<void()> handler = OnEndMove;
    QPointer<TPanelGroup> group(m_Group);
    handler();
    if (group) group->Arrange();
  };
  // The button takes the same path as the double click, so an owner's handler governs both.
  connect(m_Caption->CollapseButton, &QToolButton::clicked, this, [this] { m_Caption->OnDoubleClick(); });
  // This already calls Arrange on the group, so m_Group must be set by now. The new panel is not
  // yet in the group's list and is not laid out here.
  SetCollapsed(false);
}

// The label is set to rich text, so literal characters such as < and & must arrive escaped.
void TGroupPanel::SetCaptionHtml(const QString& html) { m_Caption->Text->setText(html); }
QString TGroupPanel::CaptionHtml() const { return m_Caption->Text->text(); }

void TGroupPanel::SetCollapsed(bool collapsed) {
  m_Collapsed = collapsed;
  m_Caption->CollapseButton->setArrowType(collapsed ? Qt::DownArrow : Qt::UpArrow);
  m_Group->Arrange();
}

void TGroupPanel::SetFullHeight(int height) {
  // A height below the caption's is raised to it, so the caption is not cut off.
  m_FullHeight = std::max(height, kCaptionHeight);
  m_Group->Arrange();
}

void TGroupPanel::SetStyler(const QString& styler) {
  m_Styler = styler;
  setStyleSheet(styler);
}

int TGroupPanel::PositionIndex() const { return m_Group->IndexOf(this); }
void TGroupPanel::SetPositionIndex(int index) { m_Group->SetPositionIndex(this, index); }

// --- Group --------------------------------------------------------------------------------------------

TPanelGroup::TPanelGroup(QWidget* parent) : QScrollArea(parent) {
  setObjectName("ToolsPanelGroup");
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_Content = new QWidget;
  m_Content->setObjectName("PanelGroupContent");
  setWidget(m_Content);
  // Arrange sizes the content itself; a resizable widget would be stretched by the scroll area
  // instead.
  setWidgetResizable(false);
  resize(kMinimumPanelWidth + 20, 600);
}

TPanelGroup::~TPanelGroup() {
  // Panels go with the content; nothing may lay them out while they go.
  m_Updates = 1;
  m_Panels.clear();
}

TGroupPanel* TPanelGroup::AddPanel() {
  auto* panel = new TGroupPanel(this, m_Content);
  panel->resize(PanelWidth(), panel->CurrentHeight());
  // New panels go to the top of the column and push the others down one index.
  m_Panels.insert(m_Panels.begin(), panel);
  // Shown by its owner once its controls are built: controls added to a shown panel stay hidden.
  Arrange();
  return panel;
}

void TPanelGroup::RemovePanel(TGroupPanel* panel) {
  auto it = std::find(m_Panels.begin(), m_Panels.end(), panel);
  if (it == m_Panels.end()) return;
  // Taken off the list first, so no later layout reaches a panel waiting to be deleted. A panel
  // that is not in the list is left alone.
  m_Panels.erase(it);
  panel->hide();
  // One of its buttons' handlers may be waiting further up the stack (a question box).
  TNestedWait::DeferDelete(panel);
  Arrange();
}

TGroupPanel* TPanelGroup::Panel(int index) const {
  return index >= 0 && index < Count() ? m_Panels[static_cast<size_t>(index)] : nullptr;
}

int TPanelGroup::IndexOf(const TGroupPanel* panel) const {
  auto it = std::find(m_Panels.begin(), m_Panels.end(), panel);
  return it == m_Panels.end() ? -1 : static_cast<int>(it - m_Panels.begin());
}

void TPanelGroup::SetPositionIndex(TGroupPanel* panel, int index) {
  const int from = IndexOf(panel);
  if (from < 0) return;
  // The check above proves that the list is not empty, so the upper bound is at least 0.
  const int to = std::clamp(index, 0, Count() - 1);
  if (from == to) return;
  m_Panels.erase(m_Panels.begin() + from);
  // The index is the final position, counted after the removal: moving A to 2 in A B C D gives B C
  // A D.
  m_Panels.insert(m_Panels.begin() + to, panel);
  Arrange();
}

void TPanelGroup::BeginUpdate() { ++m_Updates; }

// Updates nest: only the call that brings the counter to 0 lays out the column.
void TPanelGroup::EndUpdate() {
  if (m_Updates > 0) --m_Updates;
  Arrange();
}

// Below the minimum width the panels keep 250 pixels and are cut off at the right, as there is no
// horizontal scroll bar.
int TPanelGroup::PanelWidth() const { return std::max(viewport()->width(), kMinimumPanelWidth); }

void TPanelGroup::Arrange() {
  if (m_Updates > 0) return;
  int y = 0;
  const int width = PanelWidth();
  for (TGroupPanel* panel : m_Panels) {
    // Hidden panels take no room but keep their index. Showing one needs another Arrange to give
    // it its place.
    if (panel->isHidden()) continue;
    panel->setGeometry(0, y, width, panel->CurrentHeight());
    panel->Caption()->setGeometry(0, 0, width, TGroupPanel::kCaptionHeight);
    // With heights 100 and 24 the second panel starts at 102 and the content becomes 128 high.
    y += panel->CurrentHeight() + kPanelSpacing;
  }
  // Kept last: the new size can show or hide the vertical scroll bar, which changes the viewport
  // width and re-enters this method through resizeEvent.
  m_Content->resize(width, std::max(y, 1));
}

void TPanelGroup::Drag(TGroupPanel* panel, int dy) {
  // Raised so that it passes over its neighbours, which stay where they are during the drag.
  panel->raise();
  panel->move(panel->x(), panel->y() + dy);
}

void TPanelGroup::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  Arrange();
}

}  // namespace lumetra8
