#pragma once
// A small modal dialog that lets the user choose one or more devices from a list the caller fills:
// each entry is a swatch of the device's line colour and its friendly name in bold. Serials excluded
// beforehand are never listed; after OK the chosen serials are read back in list order.

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "quorix.h"

class QListWidget;
class QPushButton;

namespace lumetra8 {

class TSelectDeviceFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TSelectDeviceFrm(QWidget* parent = nullptr);

  void ClearExcluded();
  // Excludes the identity's serial (up to 10 characters) unless it is excluded already.
  void ExcludeDevice(const OspIdentityType& identity);
  int32_t ExcludedCount() const { return static_cast<int32_t>(m_Excluded.size()); }
  int32_t IndexOfExcluded(const std::string& serial) const;

  void ClearDevices();
  // Lists the device unless its serial is excluded. `color` holds blue in the high and red in the low
  // byte, as the devices' line colours do.
  void AddDevice(const OspIdentityType& identity, uint32_t color);
  int32_t DeviceCount() const { return static_cast<int32_t>(m_Serials.size()); }
  void SetMultiSelect(bool multi);

  int32_t SelectedCount() const { return static_cast<int32_t>(m_Selection.size()); }
  // The serial at `index` of the selection; empty for an index outside it.
  std::string GetSelected(int32_t index) const;

 private:
  void Confirm();
  void CancelChoice();

  QListWidget* m_List = nullptr;
  std::vector<std::string> m_Serials;  // one per list entry
  std::vector<std::string> m_Excluded;
  std::vector<std::string> m_Selection;
};

}  // namespace lumetra8
