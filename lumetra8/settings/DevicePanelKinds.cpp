// The panel class of each device kind.
#include "settings/DevicePanels.h"
#include "settings/MultiplexPanel.h"
#include "settings/MultiplexerPanel.h"
#include "settings/SpectrometerPanel.h"

namespace lumetra8 {

// Picks the panel class from the device's kind and returns a panel that already stands in the
// group, since the TBasePanel constructor adds it there. The six accessory kinds share
// TMultiplexerPanel. A null device or a kind outside the switch gives null, which
// TDevicePanels::AddPanel takes as nothing to keep. The caller owns the result.
std::unique_ptr<TBasePanel> MakeDevicePanel(TPanelGroup* group, int listIndex, TDeviceBase* device,
                                            const QString& styler) {
  if (device == nullptr) return nullptr;
  switch (device->Kind) {
    case kDeviceKindLibrarySpectrometer:
      return std::make_unique<TSpectrometerPanel>(group, listIndex, device, styler);
    case kDeviceKindMultiplexChannel:
      return std::make_unique<TMultiplexPanel>(group, listIndex, device, styler);
    case kDeviceKindMotorMultiplexer:
    case kDeviceKindInlineSwitch:
    case kDeviceKindDualShutterSwitch:
    case kDeviceKindAbsorbanceSwitch:
    case kDeviceKindBeamCombiner:
    case kDeviceKindBeamSplitter:
      return std::make_unique<TMultiplexerPanel>(group, listIndex, device, styler);
    case kDeviceKindSimulatedSpectrometer:
      return std::make_unique<TSimDevicePanel>(group, listIndex, device, styler);
    default:
      return nullptr;
  }
}

}  // namespace lumetra8
