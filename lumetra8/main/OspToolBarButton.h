#pragma once
// The Applications tool bar of the main window: one button per installed application that opens as a
// tab window and has its own button (type code 4321). The buttons are placed by hand, left to right,
// 2 pixels apart; the strip's Tag holds the x at which the next one goes. A button's object name is
// "PlugIn" + the application's name: that is how the tool bar tells application buttons from its
// other controls and from each other.
//
// GUI thread only.

#include <QPointer>
#include <QToolButton>
#include <QWidget>

namespace lumetra8 {

class TPlugInInfo;

inline constexpr const char* kApplicationButtonPrefix = "PlugIn";

class TApplicationsToolBar : public QWidget {
 public:
  explicit TApplicationsToolBar(QWidget* parent = nullptr);
  // The x at which the next button is placed (0 when empty).
  int Tag = 0;
  QSize sizeHint() const override;
};

// One application's button on the Applications tool bar; owns the button widget.
class TOspToolBarButton {
 public:
  static constexpr int kTop = 4;
  static constexpr int kHeight = 60;
  static constexpr int kMinWidth = 54;
  static constexpr int kGap = 2;

  TOspToolBarButton(TApplicationsToolBar* toolbar, TPlugInInfo& application);
  // Takes the button off the tool bar and frees it.
  ~TOspToolBarButton();
  TOspToolBarButton(const TOspToolBarButton&) = delete;
  TOspToolBarButton& operator=(const TOspToolBarButton&) = delete;

  // Starts a window of the application, with the tool bar as parent control.
  void PlugInClick();
  QToolButton* Button() const { return m_Button.data(); }
  TPlugInInfo& Application() const { return m_Application; }

 private:
  QPointer<TApplicationsToolBar> m_Toolbar;
  TPlugInInfo& m_Application;
  QPointer<QToolButton> m_Button;
};

}  // namespace lumetra8
