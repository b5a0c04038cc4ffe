#include "main/SpectrometerSelectionFrm.h"

#include <pthread.h>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <cstring>

#include "main/ApplicationSettings.h"
#include "SharedSource/DebugLog.h"
#include "devices/DeviceManager.h"
#include "devices/HWDevice.h"
#include "devices/ProgramServices.h"
#include "main/WorkProgress.h"

namespace lumetra8 {

namespace {

constexpr int kSerialColumn = 1;
constexpr int kAddressColumn = 4;

// The library posts its notices while it lists; it is given this long before it is asked again.
constexpr auto kNoticePause = std::chrono::milliseconds(100);

// Widths of the columns where their texts need no more room.
constexpr int kUsbWidths[] = {20, 80, 180};
constexpr int kEthWidths[] = {20, 80, 180, 50, 100, 100};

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

TSelectionSearch SearchUsb() {
  TSelectionSearch found;
  WriteDebugLog("OSP_Init");
  int32_t n = OSP_Init(0);
  if (n < 0) found.Error = n;
  if (n > 0) {
    found.Identities.resize(static_cast<std::size_t>(n));
    if (const int32_t listed = GetLibraryList(found.Identities); listed < 0) {
      found.Identities.clear();
      found.Error = listed;
      return found;
    }
    std::this_thread::sleep_for(kNoticePause);
    WriteDebugLog("OSP_UpdateUSBDevices");
    n = std::min<int32_t>(OSP_UpdateUSBDevices(), static_cast<int32_t>(found.Identities.size()));
  }
  found.Identities.resize(static_cast<std::size_t>(std::max<int32_t>(n, 0)));
  // The list holds the network boards the library knows too; only the interface tells them apart.
  for (const OspIdentityType& identity : found.Identities) {
    int32_t type = -1;
    OSP_GetComType(&identity, &type);
    found.Interfaces.push_back(type);
  }
  return found;
}

TSelectionSearch SearchNetwork() {
  TDeviceSearchRequest request;
  request.CommInterface = 1;
  request.AskEachBoard = true;
  TDeviceSearchResult result = TDeviceManager::SearchDevices(request);
  TSelectionSearch found;
  found.Network = true;
  found.Identities = std::move(result.Records);
  found.Records = std::move(result.EthRecords);
  found.Error = result.Error;
  return found;
}

TSpectrometerSelectionFrm::TSpectrometerSelectionFrm(TXMLApplicationSettings& settings, QWidget* parent)
    : QDialog(parent), m_Settings(settings) {
  setObjectName(QStringLiteral("SpectrometerSelectionFrm"));
  setWindowTitle(tr("Spectrometer Selection"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("USB Spectrometers"), this));
  m_Usb = new QTreeWidget(this);
  m_Usb->setObjectName(QStringLiteral("USBListBox"));
  m_Usb->setHeaderLabels({QString(), tr("Serial Number"), tr("Status")});
  m_Usb->setRootIsDecorated(false);
  layout->addWidget(m_Usb);
  layout->addWidget(new QLabel(tr("Ethernet Spectrometers"), this));
  m_Eth = new QTreeWidget(this);
  m_Eth->setObjectName(QStringLiteral("ETHListBox"));
  m_Eth->setHeaderLabels(
      {QString(), tr("Serial Number"), tr("Status"), tr("Port"), tr("IP Address"), tr("Connected to")});
  m_Eth->setRootIsDecorated(false);
  layout->addWidget(m_Eth);
  auto* buttons = new QHBoxLayout;
  const auto button = [&](const QString& caption, const QString& name, auto handler) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    connect(b, &QPushButton::clicked, this, handler);
    buttons->addWidget(b);
    m_Buttons.push_back(b);
    return b;
  };
  // Every press is a user action of the log.
  button(tr("Update"), QStringLiteral("UpdateEthBtn"), [this] {
    WriteDebugLog("USER ACTION: SELECT SPECTROMETERS UPDATE CLICKED");
    UpdateEthBtnClick();
  });
  button(tr("Select All"), QStringLiteral("SelectAllEthBtn"), [this] {
    WriteDebugLog("USER ACTION: SELECT SPECTROMETERS SELECT ALL CLICKED");
    SelectAll(true);
  });
  button(tr("Deselect All"), QStringLiteral("DeselectAllEthBtn"), [this] {
    WriteDebugLog("USER ACTION: SELECT SPECTROMETERS DESELECT ALL CLICKED");
    SelectAll(false);
  });
  buttons->addStretch(1);
  button(tr("Apply"), QStringLiteral("ApplyBtn"), [this] {
    WriteDebugLog("USER ACTION: SELECT SPECTROMETERS APPLY CLICKED");
    ApplyBtnClick();
  })->setDefault(true);
  button(tr("Cancel"), QStringLiteral("CancelBtn"), [this] {
    WriteDebugLog("USER ACTION: SELECT SPECTROMETERS CANCEL CLICKED");
    reject();
  });
  layout->addLayout(buttons);
  m_Progress = new TWorkProgress(this);
  FitColumns();
}

TSpectrometerSelectionFrm::~TSpectrometerSelectionFrm() {
  if (m_Search.joinable()) m_Search.join();
}

void TSpectrometerSelectionFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TSpectrometerSelectionFrm::FormShow() {
  // Shown again while the last search runs: that search's answer fills the lists.
  if (Busy()) return;
  m_Usb->clear();
  m_Eth->clear();
  StartSearch(false);
}

void TSpectrometerSelectionFrm::StartSearch(bool network) {
  // The last search has handed over its result: its thread ends at once.
  if (m_Search.joinable()) m_Search.join();
  m_Searching = true;
  for (QPushButton* button : m_Buttons) button->setEnabled(false);
  m_Progress->Show(network ? tr("Searching the network for spectrometers ...")
                           : tr("Searching for spectrometers on USB ..."));
  m_Search = std::thread([this, network] {
    TSelectionSearch found = network ? SearchNetwork() : SearchUsb();
    {
      std::lock_guard lock(m_MailboxLock);
      m_Mailbox = std::move(found);
    }
    // The dialog waits for this thread before it goes, so it is there to be woken.
    QMetaObject::invokeMethod(this, "SearchDone", Qt::QueuedConnection);
  });
  pthread_setname_np(m_Search.native_handle(), "device search");
}

void TSpectrometerSelectionFrm::SearchDone() {
  std::optional<TSelectionSearch> found;
  {
    std::lock_guard lock(m_MailboxLock);
    found.swap(m_Mailbox);
  }
  if (!found) return;
  m_Searching = false;
  if (found->Error == 0) {
    if (found->Network)
      ShowNetwork(*found);
    else
      ShowUsb(*found);
  }
  EndWork();
  if (found->Error != 0) TDeviceManager::TellSearchFailed(found->Error);
}

void TSpectrometerSelectionFrm::EndWork() {
  m_Progress->End();
  for (QPushButton* button : m_Buttons) button->setEnabled(true);
  if (m_CloseWith) {
    const int result = *m_CloseWith;
    m_CloseWith.reset();
    QDialog::done(result);
  }
}

void TSpectrometerSelectionFrm::done(int result) {
  if (Busy()) {
    m_CloseWith = result;
    return;
  }
  QDialog::done(result);
}

void TSpectrometerSelectionFrm::ShowUsb(const TSelectionSearch& found) {
  for (std::size_t i = 0; i < found.Identities.size() && i < found.Interfaces.size(); ++i) {
    if (!IsUsbInterface(found.Interfaces[i])) continue;
    const OspIdentityType& identity = found.Identities[i];
    auto* item = new QTreeWidgetItem(m_Usb);
    item->setText(kSerialColumn,
                  QString::fromStdString(SerialOf(identity.m_SerialNumber, sizeof identity.m_SerialNumber)));
    item->setText(2, QString::fromLatin1(SelectionStatusName(identity.m_Status)));
  }
  FitColumns();
}

void TSpectrometerSelectionFrm::ShowNetwork(const TSelectionSearch& found) {
  m_Eth->clear();
  for (const TEthernetRow& row : EthernetRows(found.Identities, found.Records,
                                              [this](const std::string& s) { return m_Settings.HasEthernetSerial(s); }))
    AddEthRow(row);
  FitColumns();
}

void TSpectrometerSelectionFrm::FitColumns() {
  // The widths the lists were drawn for, widened where a title or a value would be cut.
  for (auto [list, widths, count] :
       {std::tuple{m_Usb, kUsbWidths, std::size(kUsbWidths)}, std::tuple{m_Eth, kEthWidths, std::size(kEthWidths)}}) {
    // The room the columns need, from their texts: the last column stretches to the list's edge, so the
    // header's length is the list's width, and a list made as wide as that would grow at every fit.
    int needed = 0;
    const QAbstractItemView& view = *list;  // the texts' widths are asked of any item view
    for (int c = 0; c < static_cast<int>(count); ++c) {
      const int width = std::max({widths[c], view.sizeHintForColumn(c), list->header()->sectionSizeHint(c)});
      list->setColumnWidth(c, width);
      needed += width;
    }
    // Every column in sight: the dialog grows with its lists.
    list->setMinimumWidth(needed + 2 * list->frameWidth() +
                          list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list));
  }
}

void TSpectrometerSelectionFrm::AddEthRow(const TEthernetRow& row) {
  auto* item = new QTreeWidgetItem(m_Eth);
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
  if (Busy()) return;
  // The rows stay until the search has found the boards: a search that fails keeps them.
  StartSearch(true);
}

void TSpectrometerSelectionFrm::SelectAll(bool checked) {
  for (int i = 0; i < m_Eth->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_Eth->topLevelItem(i);
    if (item->data(0, Qt::UserRole).toBool()) item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  }
}

void TSpectrometerSelectionFrm::ApplyBtnClick() {
  if (Busy()) return;
  TDeviceManager& manager = GetDeviceManager();
  m_Steps.clear();
  m_NotUsed.clear();
  for (int i = 0; i < m_Eth->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_Eth->topLevelItem(i);
    const std::string serial = item->text(kSerialColumn).toStdString();
    const bool checked = item->checkState(0) == Qt::Checked;
    TDeviceBase* listed = manager.FindDeviceBySerial(serial);
    const std::string address = item->text(kAddressColumn).toStdString();
    if (checked && listed == nullptr)
      m_Steps.push_back({serial, TApplyKind::Add, address});
    else if (!checked && listed != nullptr)
      m_Steps.push_back({serial, TApplyKind::Remove, address});
    else if (checked && listed->Kind == kDeviceKindLibrarySpectrometer && !listed->IsActive())
      m_Steps.push_back({serial, TApplyKind::Reactivate, address});
  }
  m_Applying = true;
  for (QPushButton* button : m_Buttons) button->setEnabled(false);
  ApplyStep(0);
}

void TSpectrometerSelectionFrm::ApplyStep(std::size_t index) {
  if (index >= m_Steps.size()) {
    m_Applying = false;
    m_CloseWith.reset();
    EndWork();
    // One note for every board: notes of their own would lie one over the other. It does not wait, and
    // stays when the dialog closes now.
    if (!m_NotUsed.isEmpty())
      ShowMeasuringNote(m_NotUsed.join(QStringLiteral("\n\n")).toStdString(), TMsgDlgType::Warning);
    m_NotUsed.clear();
    accept();
    return;
  }
  m_Step = index;
  const TApplyStep& step = m_Steps[index];
  const QString serial = QString::fromStdString(step.Serial);
  const QString text = step.Kind == TApplyKind::Add      ? tr("Adding spectrometer %1 (%2 of %3) ...")
                       : step.Kind == TApplyKind::Remove ? tr("Removing spectrometer %1 (%2 of %3) ...")
                                                         : tr("Reactivating spectrometer %1 (%2 of %3) ...");
  m_Progress->Show(text.arg(serial).arg(index + 1).arg(m_Steps.size()));
  PrepareApplyStep(step);
  // The device manager's search waits seconds for the network's answers: it runs on the dialog's
  // thread while the note stays painted and the windows go on drawing.
  const TDeviceSearchRequest request = GetDeviceManager().PrepareDeviceSearch();
  if (m_Search.joinable()) m_Search.join();
  m_Search = std::thread([this, request] {
    TDeviceSearchResult found = TDeviceManager::SearchDevices(request);
    {
      std::lock_guard lock(m_MailboxLock);
      m_ListMailbox = std::move(found);
    }
    QMetaObject::invokeMethod(this, "ListSearchDone", Qt::QueuedConnection);
  });
  pthread_setname_np(m_Search.native_handle(), "device search");
}

void TSpectrometerSelectionFrm::PrepareApplyStep(const TApplyStep& step) {
  TDeviceManager& manager = GetDeviceManager();
  // The list may have changed during the steps before: what is done is decided now.
  TDeviceBase* listed = manager.FindDeviceBySerial(step.Serial);
  switch (step.Kind) {
    case TApplyKind::Add:
      if (listed != nullptr) return;
      ProgramServices().Options().CommInterfaceOption = 1;
      m_Settings.AddEthernetSerial(step.Serial);
      m_Settings.SaveAll();
      return;
    case TApplyKind::Remove: {
      if (listed == nullptr) return;
      m_Settings.RemoveEthernetSerial(step.Serial);
      m_Settings.SaveAll();
      OspIdentityType identity{};
      std::memcpy(identity.m_SerialNumber, step.Serial.data(),
                  std::min(step.Serial.size(), sizeof identity.m_SerialNumber - 1));
      manager.RemoveDevice(identity);
      return;
    }
    case TApplyKind::Reactivate:
      // Let go as a lost board is, and taken anew when the search finds it: its link to the library
      // is gone with the board that went.
      if (auto* hw = dynamic_cast<THWDevice*>(listed); hw != nullptr && !hw->IsActive()) hw->SetConnectionLost();
      return;
  }
}

void TSpectrometerSelectionFrm::ListSearchDone() {
  std::optional<TDeviceSearchResult> found;
  {
    std::lock_guard lock(m_MailboxLock);
    found.swap(m_ListMailbox);
  }
  if (!found) return;
  GetDeviceManager().UpdateDeviceList(*found);
  TellNotFound(m_Steps[m_Step], *found);
  // The event loop turns between two spectrometers.
  const std::size_t next = m_Step + 1;
  QTimer::singleShot(0, this, [this, next] { ApplyStep(next); });
}

void TSpectrometerSelectionFrm::TellNotFound(const TApplyStep& step, const TDeviceSearchResult& found) {
  // A failed search has said so already; a board found but not activated, the error window too.
  if (step.Kind == TApplyKind::Remove || found.Error != 0) return;
  if (GetDeviceManager().FindDeviceBySerial(step.Serial) != nullptr) return;
  // No call of the library failed: the program says it in its own words, leaving the user's choices of
  // library errors alone.
  m_NotUsed.push_back(NotUsedText(step, found));
}

QString TSpectrometerSelectionFrm::NotUsedText(const TApplyStep& step, const TDeviceSearchResult& found) const {
  const QString board =
      tr("Spectrometer %1 (%2)").arg(QString::fromStdString(step.Serial), QString::fromStdString(step.Address));
  const auto record = std::find_if(found.Records.begin(), found.Records.end(), [&](const OspIdentityType& r) {
    return SerialOf(r.m_SerialNumber, sizeof r.m_SerialNumber) == step.Serial;
  });
  if (record == found.Records.end())
    return tr("%1 did not answer the search for spectrometers when the selection was applied, and is not used. "
              "Check that it is switched on and connected, then choose it again in Spectrometer Selection.")
        .arg(board);
  switch (record->m_Status) {
    case ETH_IN_USE_BY_OTHER:
      return tr("%1 is in use by another program and is not used here. Choose it again in Spectrometer Selection "
                "once the other program has let it go.")
          .arg(board);
    case ETH_ALREADY_IN_USE_USB:
      return tr("%1 is in use over USB and is not used over the network.").arg(board);
    default:
      return tr("%1 was found with the status %2 when the selection was applied, and is not used.")
          .arg(board, QString::fromLatin1(SelectionStatusName(record->m_Status)));
  }
}

}  // namespace lumetra8
