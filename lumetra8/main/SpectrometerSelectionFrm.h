#pragma once
// "Spectrometer Selection": the spectrometers the device library finds on USB (listed only) and on the
// network (checked ones are used). The choice is kept as the settings' list of Ethernet serial numbers
// and applied to the device manager at once.
//
// The library's searches wait for the buses and the network's answers for seconds: they run on a thread
// of the dialog's own while a progress note shows what is searched, and their result is handed to the
// GUI thread through a mailbox. Applying goes one spectrometer at a time, the note naming it: the
// device manager's search for its list runs on that thread too, and the manager (GUI thread) then
// takes what was found. While either runs, the dialog's buttons are off and a request to close it
// waits for the work to end.
//
// The dialog runs on the GUI thread; only the search functions below run on the search thread.

#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/DeviceManager.h"
#include "quorix.h"

class QPushButton;
class QTreeWidget;

namespace lumetra8 {

class TWorkProgress;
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

// What one search of the device library found: the identities (only as many as the library filled) and,
// for the network, the Ethernet records. Error holds the library's error when the search failed (then
// nothing was found out, and the lists stay as they were).
struct TSelectionSearch {
  bool Network = false;
  std::vector<OspIdentityType> Identities;
  // USB search: each identity's interface type (OSP_GetComType; -1 for one the library no longer lists).
  std::vector<int32_t> Interfaces;
  std::vector<EthDeviceType> Records;
  int32_t Error = 0;
};
// The USB search of the dialog's show: the library's calls in their order, with the pause for its
// notices between listing and searching again. The network search of "Update" is the device manager's,
// every board asked. Any thread; no Qt.
TSelectionSearch SearchUsb();
TSelectionSearch SearchNetwork();

class TSpectrometerSelectionFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TSpectrometerSelectionFrm(TXMLApplicationSettings& settings, QWidget* parent = nullptr);
  // Waits for a search still running: it writes into this dialog's mailbox.
  ~TSpectrometerSelectionFrm() override;

  // Empties both lists and starts the USB search.
  void FormShow();
  // Empties the Ethernet list and starts the network search.
  void UpdateEthBtnClick();
  void SelectAll(bool checked);
  // Adds the newly checked Ethernet spectrometers, takes anew the checked ones that are listed but not
  // active (a board that was lost and is back) and removes the unchecked ones, one after the other,
  // then closes the dialog. A checked board that is not in use then (the search no longer finds it, or
  // another program holds it) is named with the reason in a note that stays when the dialog closes.
  void ApplyBtnClick();
  // A search or the applying runs.
  bool Busy() const { return m_Searching || m_Applying; }
  QTreeWidget* UsbList() const { return m_Usb; }
  QTreeWidget* EthList() const { return m_Eth; }
  TWorkProgress* Progress() const { return m_Progress; }

  // The search thread's wakes: take the result out of the mailbox (GUI thread).
  Q_INVOKABLE void SearchDone();
  Q_INVOKABLE void ListSearchDone();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  enum class TApplyKind { Add, Remove, Reactivate };
  struct TApplyStep {
    std::string Serial;
    TApplyKind Kind = TApplyKind::Add;
    std::string Address;  // as the list shows it
  };
  void StartSearch(bool network);
  void ShowUsb(const TSelectionSearch& found);
  void ShowNetwork(const TSelectionSearch& found);
  void ApplyStep(std::size_t index);
  // The settings and the device list before the step's search (GUI thread).
  void PrepareApplyStep(const TApplyStep& step);
  // After the step's search (GUI thread): a board to be used that is not in use now is named, with its
  // address and the reason, in the note shown when the last step is done.
  void TellNotFound(const TApplyStep& step, const TDeviceSearchResult& found);
  QString NotUsedText(const TApplyStep& step, const TDeviceSearchResult& found) const;
  void EndWork();
  void AddEthRow(const TEthernetRow& row);
  void FitColumns();

  TXMLApplicationSettings& m_Settings;
  QTreeWidget* m_Usb = nullptr;
  QTreeWidget* m_Eth = nullptr;
  std::vector<QPushButton*> m_Buttons;
  TWorkProgress* m_Progress = nullptr;
  bool m_Searching = false;
  bool m_Applying = false;
  std::vector<TApplyStep> m_Steps;
  std::size_t m_Step = 0;
  // What the steps so far could not bring into use, and why.
  QStringList m_NotUsed;
  // A close asked for while the work ran: done once it has ended.
  std::optional<int> m_CloseWith;

  std::thread m_Search;
  std::mutex m_MailboxLock;
  std::optional<TSelectionSearch> m_Mailbox;         // under m_MailboxLock
  std::optional<TDeviceSearchResult> m_ListMailbox;  // under m_MailboxLock
};

}  // namespace lumetra8
