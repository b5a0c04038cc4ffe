#include "main/SpectrometerSelectionFrm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "main/ApplicationSettings.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/GuiHelpers.h"
#include "devices/DeviceManager.h"
#include "devices/ProgramServices.h"

namespace lumetra8 {

namespace {

constexpr int kSerialColumn = 1;

std::string SerialOf(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

const char* SelectionStatusName(uint8_t status) {
  static constexpr const char* kNames[] = {"UNKNOWN",
                                           "USB_AVAILABLE",
                                           "USB_IN_USE_BY_APPLICATION",
                                           "USB_IN_USE_BY_OTHER",
                                           "ETH_AVAILABLE",
                                           "ETH_IN_USE_BY_APPLICATION",
                                           "ETH_IN_USE_BY_OTHER",
                                           "ETH_ALREADY_IN_USE_USB"};
  return status < std::size(kNames) ? kNames[status] : "";
}

std::string AddressText(uint32_t address) {
  uint8_t b[4];
  std::memcpy(b, &address, 4);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::vector<TEthernetRow> EthernetRows(const std::vector<OspIdentityType>& identities,
                                       const std::vector<EthDeviceType>& records,
                                       const std::function<bool(const std::string&)>& chosen) {
  std::vector<TEthernetRow> rows;
  for (const OspIdentityType& identity : identities) {
    if (identity.m_Status <= 3) continue;
    const std::string serial = SerialOf(identity.m_SerialNumber, sizeof identity.m_SerialNumber);
    if (serial.empty() ||
        std::any_of(rows.begin(), rows.end(), [&](const TEthernetRow& r) { return r.Serial == serial; }))
      continue;
    const auto record = std::find_if(records.begin(), records.end(), [&](const EthDeviceType& r) {
      return SerialOf(r.m_SerialNumber, sizeof r.m_SerialNumber) == serial;
    });
    if (record == records.end()) continue;
    TEthernetRow row;
    row.Serial = serial;
    row.Status = identity.m_Status;
    row.Port = record->m_Port;
    row.Address = AddressText(record->m_RemoteIp);
    row.ConnectedTo = AddressText(record->m_LocalIp);
    row.Selectable = identity.m_Status == 4 || identity.m_Status == 5;
    row.Checked = row.Selectable && chosen && chosen(serial);
    rows.push_back(std::move(row));
  }
  return rows;
}

TSpectrometerSelectionFrm::TSpectrometerSelectionFrm(TXMLApplicationSettings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings) {
  setObjectName(QStringLiteral("SpectrometerSelectionFrm"));
  setWindowTitle(tr("Spectrometer Selection"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("USB Spectrometers"), this));
  m_usb = new QTreeWidget(this);
  m_usb->setObjectName(QStringLiteral("USBListBox"));
  m_usb->setHeaderLabels({QString(), tr("Serial Number"), tr("Status")});
  m_usb->setRootIsDecorated(false);
  layout->addWidget(m_usb);
  layout->addWidget(new QLabel(tr("Ethernet Spectrometers"), this));
  m_eth = new QTreeWidget(this);
  m_eth->setObjectName(QStringLiteral("ETHListBox"));
  m_eth->setHeaderLabels(
      {QString(), tr("Serial Number"), tr("Status"), tr("Port"), tr("IP Address"), tr("Connected to")});
  m_eth->setRootIsDecorated(false);
  layout->addWidget(m_eth);
  auto* buttons = new QHBoxLayout;
  const auto button = [&](const QString& caption, const QString& name, auto handler) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    connect(b, &QPushButton::clicked, this, handler);
    buttons->addWidget(b);
    return b;
  };
  button(tr("Update"), QStringLiteral("UpdateEthBtn"), [this] { UpdateEthBtnClick(); });
  button(tr("Select All"), QStringLiteral("SelectAllEthBtn"), [this] { SelectAll(true); });
  button(tr("Deselect All"), QStringLiteral("DeselectAllEthBtn"), [this] { SelectAll(false); });
  buttons->addStretch(1);
  button(tr("Apply"), QStringLiteral("ApplyBtn"), [this] { ApplyBtnClick(); })->setDefault(true);
  button(tr("Cancel"), QStringLiteral("CancelBtn"), [this] { reject(); });
  layout->addLayout(buttons);
}

void TSpectrometerSelectionFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TSpectrometerSelectionFrm::FormShow() {
  m_usb->clear();
  m_eth->clear();
  WriteDebugLog("OSP_Init");
  int32_t n = OSP_Init(0);
  std::vector<OspIdentityType> identities;
  if (n > 0) {
    identities.resize(static_cast<std::size_t>(n));
    uint32_t required = 0;
    WriteDebugLog("OSP_GetList");
    OSP_GetList(static_cast<uint32_t>(identities.size() * sizeof(OspIdentityType)), &required, identities.data());
    WaitProcessingMessages(100);
    WriteDebugLog("OSP_UpdateUSBDevices");
    n = std::min<int32_t>(OSP_UpdateUSBDevices(), static_cast<int32_t>(identities.size()));
  }
  for (int32_t i = 0; i < n; ++i) {
    const OspIdentityType& identity = identities[static_cast<std::size_t>(i)];
    if (identity.m_Status > 3) continue;
    auto* item = new QTreeWidgetItem(m_usb);
    item->setText(kSerialColumn,
                  QString::fromStdString(SerialOf(identity.m_SerialNumber, sizeof identity.m_SerialNumber)));
    item->setText(2, QString::fromLatin1(SelectionStatusName(identity.m_Status)));
  }
  const int usbWidths[] = {20, 80, 180};
  for (int c = 0; c < 3; ++c) m_usb->setColumnWidth(c, usbWidths[c]);
  const int ethWidths[] = {20, 80, 180, 50, 100, 100};
  for (int c = 0; c < 6; ++c) m_eth->setColumnWidth(c, ethWidths[c]);
}

void TSpectrometerSelectionFrm::AddEthRow(const TEthernetRow& row) {
  auto* item = new QTreeWidgetItem(m_eth);
  item->setText(kSerialColumn, QString::fromStdString(row.Serial));
  item->setText(2, QString::fromLatin1(SelectionStatusName(row.Status)));
  item->setText(3, QString::number(row.Port));
  item->setText(4, QString::fromStdString(row.Address));
  item->setText(5, QString::fromStdString(row.ConnectedTo));
  item->setCheckState(0, row.Checked ? Qt::Checked : Qt::Unchecked);
  if (!row.Selectable) {
    // Grey, and its check mark cannot change.
    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    for (int c = 0; c < 6; ++c)
      item->setForeground(c, QApplication::palette().brush(QPalette::Disabled, QPalette::Text));
  }
  item->setData(0, Qt::UserRole, row.Selectable);
}

void TSpectrometerSelectionFrm::UpdateEthBtnClick() {
  m_eth->clear();
  WriteDebugLog("OSP_Init");
  const int32_t n = OSP_Init(-1);
  if (n <= 0) return;
  std::vector<OspIdentityType> identities(static_cast<std::size_t>(n));
  std::vector<EthDeviceType> records(static_cast<std::size_t>(n));
  uint32_t required = 0;
  WriteDebugLog("OSP_GetList");
  int32_t count =
      OSP_GetList(static_cast<uint32_t>(identities.size() * sizeof(OspIdentityType)), &required, identities.data());
  WaitProcessingMessages(100);
  WriteDebugLog("OSP_UpdateETHDevices");
  const int32_t found =
      OSP_UpdateETHDevices(static_cast<uint32_t>(records.size() * sizeof(EthDeviceType)), &required, records.data());
  if (found <= 0) return;
  count = std::clamp<int32_t>(count, 0, n);
  identities.resize(static_cast<std::size_t>(count));
  records.resize(static_cast<std::size_t>(std::min(found, n)));
  for (const TEthernetRow& row :
       EthernetRows(identities, records, [this](const std::string& s) { return m_settings.HasEthernetSerial(s); }))
    AddEthRow(row);
}

void TSpectrometerSelectionFrm::SelectAll(bool checked) {
  for (int i = 0; i < m_eth->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_eth->topLevelItem(i);
    if (item->data(0, Qt::UserRole).toBool()) item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  }
}

void TSpectrometerSelectionFrm::ApplyBtnClick() {
  TDeviceManager& manager = GetDeviceManager();
  for (int i = 0; i < m_eth->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_eth->topLevelItem(i);
    const std::string serial = item->text(kSerialColumn).toStdString();
    OspIdentityType identity{};
    std::memcpy(identity.m_SerialNumber, serial.data(), std::min(serial.size(), sizeof identity.m_SerialNumber - 1));
    const bool known = manager.FindDeviceBySerial(serial) != nullptr;
    if (item->checkState(0) == Qt::Checked && !known) {
      ProgramServices().Options().CommInterfaceOption = 1;
      m_settings.AddEthernetSerial(serial);
      m_settings.SaveAll();
      manager.AddDeviceAndUpdate(kDeviceKindLibrarySpectrometer, identity, nullptr, 0);
      manager.UpdateDeviceList();
    } else if (item->checkState(0) != Qt::Checked && known) {
      m_settings.RemoveEthernetSerial(serial);
      m_settings.SaveAll();
      manager.RemoveDevice(identity);
      manager.UpdateDeviceList();
    }
  }
  accept();
}

}  // namespace lumetra8
