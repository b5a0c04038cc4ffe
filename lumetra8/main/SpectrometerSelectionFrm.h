#pragma once
// "Spectrometer Selection": the spectrometers the device library finds on USB (listed only) and on the
// network (checked ones are used). The choice is kept as the settings' list of Ethernet serial numbers
// and applied to the device manager at once. GUI thread only.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quorix.h"

class QTreeWidget;

namespace lumetra8 {

class TXMLApplicationSettings;

// The name of an identity status byte.
const char* SelectionStatusName(uint8_t status);
// "%d.%d.%d.%d" of the four bytes in memory order.
std::string AddressText(uint32_t address);

struct TEthernetRow {
  std::string Serial;
  uint8_t Status = 0;
  uint16_t Port = 0;
  std::string Address;
  std::string ConnectedTo;
  bool Selectable = false;
  bool Checked = false;
};

// The Ethernet list's rows: every identity with an Ethernet status, each serial once, its port and
// addresses from the network record with the same serial number (the network list is made later and
// may have lost or reordered devices; an identity without a record there is left out).
std::vector<TEthernetRow> EthernetRows(const std::vector<OspIdentityType>& identities,
                                       const std::vector<EthDeviceType>& records,
                                       const std::function<bool(const std::string&)>& chosen);

class TSpectrometerSelectionFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TSpectrometerSelectionFrm(TXMLApplicationSettings& settings, QWidget* parent = nullptr);

  void FormShow();
  void UpdateEthBtnClick();
  void SelectAll(bool checked);
  void ApplyBtnClick();
  QTreeWidget* UsbList() const { return m_usb; }
  QTreeWidget* EthList() const { return m_eth; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void AddEthRow(const TEthernetRow& row);

  TXMLApplicationSettings& m_settings;
  QTreeWidget* m_usb = nullptr;
  QTreeWidget* m_eth = nullptr;
};

}  // namespace lumetra8
