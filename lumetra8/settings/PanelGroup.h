#pragma once
// The column of collapsible captioned panels at the side of the main window. The group holds its panels
// in a list whose order is their position index (0 on top), puts a new panel on top, renumbers when one
// is removed and stacks the panels in that order inside a scroll area. A panel's caption shows HTML,
// collapses and expands on a double click or its button, and can be dragged up or down; at the end of a
// drag the panel reports the move and the group lays the column out again.
//
// Stylers are style sheets. GUI thread only.

#include <QFrame>
#include <QIcon>
#include <QScrollArea>
#include <QString>

#include <functional>
#include <vector>

class QLabel;
class QToolButton;

namespace lumetra8 {

class TPanelGroup;

// The panel images, indexed as the panels use them (dark, reference, settings, auto-configure, active,
// sequencer and accessory settings).
using TPanelImageList = std::vector<QIcon>;
const TPanelImageList& DefaultPanelImages();
// Indices into the panel images of the buttons the panels change.
constexpr int kImageSettings = 6;
constexpr int kImageAutoConfigure = 7;
constexpr int kImageInactive = 8;
constexpr int kImageActive = 9;
constexpr int kImageAutoConfiguring = 10;
constexpr int kImageSequencer = 14;
constexpr int kImageAccessorySettings = 15;
// Shows image `index` of `images` on the button and keeps the index as the button's "imageIndex".
void SetButtonImage(QToolButton* button, const TPanelImageList* images, int index);

// Style sheets of a normal and a highlighted panel and of the panels' tool bars.
QString DefaultNormalPanelStyler();
QString DefaultActivePanelStyler();
QString DefaultToolBarStyler();

class TPanelCaption : public QFrame {
  Q_OBJECT

 public:
  explicit TPanelCaption(QWidget* parent);
  QLabel* Text;
  QToolButton* CollapseButton;

  std::function<void()> OnDoubleClick;
  std::function<void(int dy)> OnDrag;
  std::function<void()> OnDragEnd;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  bool m_Pressed = false;
  bool m_Dragged = false;
  int m_PressY = 0;
};

class TGroupPanel : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kCaptionHeight = 22;

  explicit TGroupPanel(TPanelGroup* group, QWidget* parent);

  TPanelCaption* Caption() const { return m_Caption; }
  void SetCaptionHtml(const QString& html);
  QString CaptionHtml() const;
  int CaptionHeight() const { return kCaptionHeight; }

  bool Collapsed() const { return m_Collapsed; }
  void SetCollapsed(bool collapsed);
  int FullHeight() const { return m_FullHeight; }
  void SetFullHeight(int height);
  // What the column gives the panel: the caption alone when collapsed.
  int CurrentHeight() const { return m_Collapsed ? kCaptionHeight : m_FullHeight; }
  void SetStyler(const QString& styler);
  QString Styler() const { return m_Styler; }
  int Tag = 0;
  bool Movable = false;

  // Position in the group's list (0 on top).
  int PositionIndex() const;
  void SetPositionIndex(int index);

  // The caption's double click (the owner decides what it does; without one it toggles).
  std::function<void()> OnCaptionDoubleClick;
  // The end of a drag of the caption.
  std::function<void()> OnEndMove;

 private:
  TPanelGroup* m_Group;
  TPanelCaption* m_Caption;
  QString m_Styler;
  bool m_Collapsed = false;
  int m_FullHeight = 120;
};

class TPanelGroup : public QScrollArea {
  Q_OBJECT

 public:
  explicit TPanelGroup(QWidget* parent = nullptr);
  ~TPanelGroup() override;

  // A new panel on top of the column, not shown yet.
  TGroupPanel* AddPanel();
  // Takes the panel out of the column and hides it; the panels below move up. It is freed once no
  // nested wait runs (TNestedWait).
  void RemovePanel(TGroupPanel* panel);
  int Count() const { return static_cast<int>(m_Panels.size()); }
  TGroupPanel* Panel(int index) const;
  int IndexOf(const TGroupPanel* panel) const;
  // Moves the panel to `index`, held inside the list.
  void SetPositionIndex(TGroupPanel* panel, int index);

  // Layout is held back while an update runs.
  void BeginUpdate();
  void EndUpdate();
  void Arrange();
  // The width every panel is given.
  int PanelWidth() const;
  // The panel that holds the content.
  QWidget* Content() const { return m_Content; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class TGroupPanel;
  void Drag(TGroupPanel* panel, int dy);

  QWidget* m_Content;
  std::vector<TGroupPanel*> m_Panels;
  int m_Updates = 0;
};

}  // namespace lumetra8
