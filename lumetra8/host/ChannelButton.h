#pragma once
// The "Channel" button of an application window: its menu has one checkable item per device of the
// store, in store order, named by the device's friendly name; the item of the followed device is
// checked. GUI thread only.

#include <QString>
#include <QToolButton>

#include <cstdint>
#include <optional>
#include <string>

#include "host/Devices.h"

namespace lumetra8 {

class TChannelButton : public QToolButton {
  Q_OBJECT

 public:
  // `objectName` is the name tests and stored settings find the button by; the menu is
  // "SelectChannelMenu".
  explicit TChannelButton(const char* objectName, QWidget* parent = nullptr);

  // Makes the items anew from the store and answers the device to follow: the remembered one (by
  // serial) when the store has it, the first when none is remembered, and none when the remembered
  // one is missing: it is taken again when it comes back, not replaced by another. Checks that
  // device's item only.
  TDevicePtr Refill(TDevices* devices, const std::string& rememberedSerial);
  // Checks the item of `deviceId` and unchecks the others (all of them for nothing).
  void CheckOnly(std::optional<int32_t> deviceId);
  // The device of the item named `name` (case-insensitive), as sessions keep the device; nothing
  // when no item has that name.
  std::optional<int32_t> ItemNamed(const QString& name) const;

 signals:
  // The user chose a device's item; it is checked already.
  void ChannelChosen(int32_t deviceId);
};

// The title over an application's live values: "Live data from:" and the device's friendly name,
// followed by `warnings` (rich text, see WarningText) when there are any.
QString LiveDataTitle(const std::string& friendlyName, const QString& warnings = {});
// A warning of the live data title in the warning colour.
QString WarningText(const QString& text);

}  // namespace lumetra8
