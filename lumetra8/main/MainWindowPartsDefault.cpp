/*
 * Fills the main window's table of functions with working ones for the device panels, the options
 * dialog, the spectrometer settings and the USB component. The panel widget is handed to the
 * caller under its Qt parent and passed back in for the indicators. The options and USB entries
 * instead keep their state in holders that their lambdas share, so it lasts as long as a copy of
 * those functions does.
 */
#include "main/MainWindowPartsDefault.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "devices/ComponentUSB.h"
#include "devices/DeviceManager.h"
#include "settings/DevicePanels.h"
#include "main/MainWindow.h"
#include "settings/OptionsForm.h"
#include "settings/PanelGroup.h"
#include "main/ProgramOptionsHost.h"
#include "devices/ProgramServices.h"
#include "settings/SettingsForm.h"

namespace lumetra8 {

namespace {

// The panel group with the panels over it; the panels go (and leave the device manager) first.
class TDevicePanelsWidget : public QWidget {
 public:
  explicit TDevicePanelsWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DevicePanels"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Group = new TPanelGroup(this);
    layout->addWidget(m_Group);
    Panels = std::make_unique<TDevicePanels>(m_Group, DefaultNormalPanelStyler());
    Panels->ActiveStyler = DefaultActivePanelStyler();
    Panels->ToolBarStyler = DefaultToolBarStyler();
    Panels->Images = &DefaultPanelImages();
  }
  // The group is a child widget, deleted only in QWidget's destructor after this body, so the
  // panels go while it still exists.
  ~TDevicePanelsWidget() override { Panels.reset(); }
  std::unique_ptr<TDevicePanels> Panels;

 private:
  TPanelGroup* m_Group = nullptr;
};

// The USB component with the main window's two handlers; unsubscribes before the component goes.
class TUsbComponentHolder {
 public:
  TUsbComponentHolder(QObject* owner, std::function<void()> arrival, std::function<void()> removal)
      : m_Component(owner), m_Arrival(std::move(arrival)), m_Removal(std::move(removal)) {
    // The event is bound to this object's address, so the holder must not move; MakeUsbComponent
    // keeps it on the heap.
    TDelegateList::AddNotify(m_Component.OnArrival, TNotifyEvent(this, &TUsbComponentHolder::Arrived));
    TDelegateList::AddNotify(m_Component.OnRemoval, TNotifyEvent(this, &TUsbComponentHolder::Removed));
  }
  ~TUsbComponentHolder() {
    TDelegateList::RemoveNotify(m_Component.OnArrival, TNotifyEvent(this, &TUsbComponentHolder::Arrived));
    TDelegateList::RemoveNotify(m_Component.OnRemoval, TNotifyEvent(this, &TUsbComponentHolder::Removed));
  }
  uintptr_t WindowHandle() const { return m_Component.WindowHandle(); }

 private:
  void Arrived(void*) { m_Arrival(); }
  void Removed(void*) { m_Removal(); }

  // Declared first, so it outlives both handlers when the members are destroyed.
  TComponentUSB m_Component;
  std::function<void()> m_Arrival;
  std::function<void()> m_Removal;
};

// The one options dialog of the main window, made at its first showing and kept between showings; it
// goes before its host, and before the main window frees the device manager it works on.
class TOptionsDialogHolder {
 public:
  // The pointer is null if the parent has already deleted the dialog, and the delete then does
  // nothing.
  ~TOptionsDialogHolder() { delete m_Form.data(); }

  void Show(QWidget* parent, bool switchAutoSaveOn) {
    // Also true after the dialog was deleted with an earlier parent; host and dialog are then made
    // anew for this one.
    if (m_Form.isNull()) {
      m_Window = qobject_cast<TOSPMain*>(parent);
      m_Host = std::make_unique<TProgramOptionsHost>(
          [this]() -> TXMLApplicationSettings* { return m_Window.isNull() ? nullptr : m_Window->Settings(); });
      m_Form = new TOptionsForm(GetDeviceManager(), *m_Host, parent);
    }
    if (switchAutoSaveOn) {
      m_Form->InitialPage = QStringLiteral("SavePeriodicallySheet");
      m_Form->InitAutoSaveEnabled(true);
    }
    m_Form->exec();
    // The dialog can be deleted while exec() runs its event loop, hence the second check. Without
    // the reset, ShowOptions after ShowAutoSaveOptions would open on the periodic-saving page
    // again.
    if (!m_Form.isNull()) m_Form->InitialPage = QStringLiteral("SaveOptionsSheet");
  }

 private:
  QPointer<TOSPMain> m_Window;
  std::unique_ptr<TProgramOptionsHost> m_Host;
  QPointer<TOptionsForm> m_Form;
};

}  // namespace

TMainWindowParts DefaultMainWindowParts() {
  TMainWindowParts parts;
  parts.MakeDevicePanels = [](QWidget* parent) -> QWidget* { return new TDevicePanelsWidget(parent); };
  parts.SetIndicators = [](QWidget* panels, const std::array<bool, 3>& on) {
    // The cast is dynamic_cast because the class has no Q_OBJECT macro; a null or foreign widget
    // is ignored.
    if (auto* widget = dynamic_cast<TDevicePanelsWidget*>(panels); widget != nullptr && widget->Panels)
      widget->Panels->SetIndicators(IndicatorFlags::Make(on[0], on[1], on[2]));
  };
  parts.SpectrometerSettings = [](TScopeDeviceBase& device, bool modal) {
    ShowSpectrometerSettingsDialog(device, modal, ProgramServices().MainWindow());
  };
  auto options = std::make_shared<TOptionsDialogHolder>();
  parts.ShowOptions = [options](QWidget* parent) { options->Show(parent, false); };
  parts.ShowAutoSaveOptions = [options](QWidget* parent) { options->Show(parent, true); };
  // std::function needs copyable captures, which a unique_ptr is not, so both lambdas share this
  // slot. It is empty until MakeUsbComponent runs, and freeing it empty or twice does nothing.
  auto usb = std::make_shared<std::unique_ptr<TUsbComponentHolder>>();
  parts.MakeUsbComponent = [usb](QWidget* owner, std::function<void()> arrival, std::function<void()> removal) {
    *usb = std::make_unique<TUsbComponentHolder>(owner, std::move(arrival), std::move(removal));
    return (*usb)->WindowHandle();
  };
  parts.FreeUsbComponent = [usb] { usb->reset(); };
  return parts;
}

}  // namespace lumetra8
