/*
 * Builds a strip of application buttons whose widgets are placed by position, not by a layout.
 * Each new button takes its x from the strip's Tag and moves Tag on, so the order of construction
 * is the order on screen; a click starts the application through the plug-in manager.
 */
#include "main/OspToolBarButton.h"

#include <QDebug>
#include <QFontMetrics>
#include <QIcon>

#include <algorithm>

#include "host/PlugInInfo.h"
#include "host/PlugInManager.h"

namespace lumetra8 {

TApplicationsToolBar::TApplicationsToolBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ApplicationsToolBar"));
}

QSize TApplicationsToolBar::sizeHint() const {
  return {std::max(Tag + TOspToolBarButton::kGap, 1), TOspToolBarButton::kTop + TOspToolBarButton::kHeight + 2};
}

TOspToolBarButton::TOspToolBarButton(TApplicationsToolBar* toolbar, TPlugInInfo& application)
    : m_Toolbar(toolbar), m_Application(application) {
  auto* button = new QToolButton(toolbar);
  m_Button = button;
  button->setFont(toolbar->font());
  button->setObjectName(QLatin1String(kApplicationButtonPrefix) + application.Name());
  button->setText(application.Name());
  if (!application.Bitmap().isNull()) {
    button->setIcon(QIcon(application.Bitmap()));
    button->setIconSize(application.Bitmap().size());
  }
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setAutoRaise(true);
  QObject::connect(button, &QToolButton::clicked, button, [this] { PlugInClick(); });

  // A name 40 pixels wide gives 48, raised to 54; the next button then starts 56 further right.
  const int width = std::max(QFontMetrics(button->font()).horizontalAdvance(application.Name()) + 8, kMinWidth);
  button->setGeometry(toolbar->Tag, kTop, width, kHeight);
  toolbar->Tag += width + kGap;
  toolbar->setFixedWidth(toolbar->Tag + kGap);
  toolbar->updateGeometry();
  button->show();
}

// The strip may have deleted its child already; the QPointer is then null and delete does nothing.
TOspToolBarButton::~TOspToolBarButton() { delete m_Button.data(); }

void TOspToolBarButton::PlugInClick() {
  qDebug().noquote() << "TOspToolBarButton.PlugInClick >" << m_Application.Name();
  TPlugInManager::GetInstance().StartApplication(m_Application.Name(), QString(), m_Toolbar.data());
}

}  // namespace lumetra8
