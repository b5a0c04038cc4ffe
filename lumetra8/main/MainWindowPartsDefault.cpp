#include "MainWindowPartsDefault.h"

#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "DevicePanels.h"
#include "PanelGroup.h"

namespace lumetra8 {

namespace {

// The panel group with the panels over it; the panels go (and leave the device manager) first.
class TDevicePanelsWidget : public QWidget {
 public:
  explicit TDevicePanelsWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DevicePanels"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_group = new TPanelGroup(this);
    layout->addWidget(m_group);
    Panels = std::make_unique<TDevicePanels>(m_group, DefaultNormalPanelStyler());
    Panels->ActiveStyler = DefaultActivePanelStyler();
    Panels->ToolBarStyler = DefaultToolBarStyler();
    Panels->Images = &DefaultPanelImages();
  }
  ~TDevicePanelsWidget() override { Panels.reset(); }
  std::unique_ptr<TDevicePanels> Panels;

 private:
  TPanelGroup* m_group = nullptr;
};

}  // namespace

TMainWindowParts DefaultMainWindowParts() {
  TMainWindowParts parts;
  parts.MakeDevicePanels = [](QWidget* parent) -> QWidget* { return new TDevicePanelsWidget(parent); };
  parts.SetIndicators = [](QWidget* panels, const std::array<bool, 3>& on) {
    if (auto* widget = dynamic_cast<TDevicePanelsWidget*>(panels); widget != nullptr && widget->Panels)
      widget->Panels->SetIndicators(IndicatorFlags::Make(on[0], on[1], on[2]));
  };
  return parts;
}

}  // namespace lumetra8
