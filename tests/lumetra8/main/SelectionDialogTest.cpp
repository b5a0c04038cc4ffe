// "Spectrometer Selection" with two Ethernet boards of quorix-emu on loopback, in a network namespace
// of the test's own: one free, one that reports itself in use over USB. The list shows each board
// once however often "Update" is pressed; the board in use is grey and cannot be chosen; Apply adds
// and removes the chosen board at once and keeps the choice in the settings; Cancel changes nothing.
// The searches run beside the dialog, which shows what it searches and keeps handling events; applying
// names each spectrometer it works on, and a chosen board that is not in use by then is named with the
// reason. A failed search keeps the rows and says so, and a list that grows while it is searched is
// shown whole. Only boards on USB are listed as such. Nothing in the lists is cut at a column's edge.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>

#include "ExportTestSupport.h"
#include "MainTestSupport.h"
#include "lumetra8/SharedSource/DebugLogCapture.h"
#include "lumetra8/SharedSource/PictureTestSupport.h"
#include "devices/ErrorForm.h"
#include "devices/ErrorReport.h"
#include "devices/ScopeDeviceBase.h"
#include "main/SpectrometerSelectionFrm.h"
#include "main/WorkProgress.h"
#include "SharedSource/QtUserMessages.h"
#include "support/EmulatorProcess.h"

// The test's hold on the library's refresh of the Ethernet boards and on its list (linked with --wrap):
// work a test arms runs once, on the search's thread, just before the call.
namespace {
class TArmedWork {
 public:
  void Arm(std::function<void()> work) {
    std::lock_guard lock(m_Lock);
    m_Work = std::move(work);
  }
  bool Armed() const {
    std::lock_guard lock(m_Lock);
    return static_cast<bool>(m_Work);
  }
  void Disarm() { Arm({}); }
  void RunOnce() {
    std::function<void()> work;
    {
      std::lock_guard lock(m_Lock);
      work.swap(m_Work);
    }
    if (work) work();
  }

 private:
  mutable std::mutex m_Lock;
  std::function<void()> m_Work;
};
TArmedWork gBeforeRefresh;
TArmedWork gBeforeList;
}  // namespace
extern "C" int32_t __real_OSP_UpdateETHDevices(uint32_t size, uint32_t* required, EthDeviceType* list);
extern "C" int32_t __wrap_OSP_UpdateETHDevices(uint32_t size, uint32_t* required, EthDeviceType* list) {
  gBeforeRefresh.RunOnce();
  return __real_OSP_UpdateETHDevices(size, required, list);
}
extern "C" int32_t __real_OSP_GetList(uint32_t size, uint32_t* required, OspIdentityType* list);
extern "C" int32_t __wrap_OSP_GetList(uint32_t size, uint32_t* required, OspIdentityType* list) {
  gBeforeList.RunOnce();
  return __real_OSP_GetList(size, required, list);
}

namespace lumetra8::test {
namespace {

constexpr int kSerialColumn = 1;
constexpr int kStatusColumn = 2;

class SelectionDialogTest : public MainTest {
 protected:
  void SetUp() override {
    MainTest::SetUp();
    m_Free.emplace("ETHSEL001", "127.0.0.2", std::vector<std::string>{"--scan-us", "2000"});
    m_UsedOverUsb.emplace("ETHSEL002", "127.0.0.3", std::vector<std::string>{"--status", "2"});
    ASSERT_TRUE(m_Free->Ready()) << m_Free->ReadyLine();
    ASSERT_TRUE(m_UsedOverUsb->Ready()) << m_UsedOverUsb->ReadyLine();
  }
  // The boards go after the device manager (the fixture's TearDown) has let them go.
  void TearDown() override {
    MainTest::TearDown();
    m_Free.reset();
    m_UsedOverUsb.reset();
    // The window of the library's errors is one per process, and later tests look at it: what a test
    // brought up there goes with that test. (A board pulled while it measures may fail the next
    // round's preparation before its loss is seen, as the machine's load decides.)
    if (TErrorform* form = ErrorForm(); form != nullptr) form->hide();
  }
  static QTreeWidgetItem* Row(TSpectrometerSelectionFrm& dialog, const std::string& serial) {
    const auto found = dialog.EthList()->findItems(QString::fromStdString(serial), Qt::MatchExactly, kSerialColumn);
    return found.size() == 1 ? found[0] : nullptr;
  }
  // The serial numbers a list shows, top to bottom.
  static std::vector<std::string> Serials(const QTreeWidget& list) {
    std::vector<std::string> serials;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
      serials.push_back(list.topLevelItem(i)->text(kSerialColumn).toStdString());
    return serials;
  }
  // Runs the USB search of the dialog's show, or the network search of "Update", to its end.
  static void Search(TSpectrometerSelectionFrm& dialog, bool network) {
    if (network)
      dialog.UpdateEthBtnClick();
    else
      dialog.FormShow();
    ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }));
  }
  static void Apply(TSpectrometerSelectionFrm& dialog) {
    dialog.findChild<QPushButton*>("ApplyBtn")->click();
    ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  std::vector<std::string> DeviceSerials() const {
    std::vector<std::string> serials;
    for (int32_t i = 0; i < m_Manager->DeviceCount(); ++i) serials.push_back(m_Manager->GetDevice(i)->Serial());
    return serials;
  }

  std::optional<quorix::test::EmulatorProcess> m_Free;
  std::optional<quorix::test::EmulatorProcess> m_UsedOverUsb;
};

TEST_F(SelectionDialogTest, EachBoardIsListedOnceAndABoardInUseCannotBeChosen) {
  TSpectrometerSelectionFrm dialog(*m_Settings);
  Search(dialog, false);
  EXPECT_EQ(dialog.UsbList()->topLevelItemCount(), 0);
  EXPECT_EQ(dialog.EthList()->topLevelItemCount(), 0) << "the network is searched only on Update";

  Search(dialog, true);
  Search(dialog, true);
  ASSERT_EQ(dialog.EthList()->topLevelItemCount(), 2);
  QTreeWidgetItem* free = Row(dialog, "ETHSEL001");
  QTreeWidgetItem* used = Row(dialog, "ETHSEL002");
  ASSERT_NE(free, nullptr);
  ASSERT_NE(used, nullptr);
  EXPECT_EQ(free->text(kStatusColumn), "ETH_AVAILABLE");
  EXPECT_EQ(free->text(4), "127.0.0.2");
  EXPECT_NE(free->text(3).toInt(), 0);
  EXPECT_EQ(used->text(kStatusColumn), "ETH_ALREADY_IN_USE_USB");
  EXPECT_EQ(used->text(4), "127.0.0.3");
  EXPECT_TRUE(free->flags() & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(used->flags() & Qt::ItemIsUserCheckable);
  EXPECT_NE(used->foreground(kSerialColumn), free->foreground(kSerialColumn)) << "grey text";

  dialog.findChild<QPushButton*>("SelectAllEthBtn")->click();
  EXPECT_EQ(free->checkState(0), Qt::Checked);
  EXPECT_EQ(used->checkState(0), Qt::Unchecked);

  // Cancel after changing the marks: nothing is stored, nothing added.
  dialog.findChild<QPushButton*>("CancelBtn")->click();
  EXPECT_TRUE(DeviceSerials().empty());
  EXPECT_FALSE(m_Settings->HasEthernetSerial("ETHSEL001"));
  EXPECT_EQ(m_Services->Options().CommInterfaceOption, 0);
  EXPECT_FALSE(std::filesystem::exists(Settings("New Experiment.ses.xml")));
}

// "Update" whose search the library answers with an error found nothing out: the rows stay as they
// were, and the user is told. The library fails where the search starts (another program has taken the
// port the boards send their data to) or where the boards found are asked again (the library was ended
// meanwhile); or its list grows each time it is asked for (a board on USB is plugged in before every ask),
// and the search stops asking: no call of the library failed, and the program says what happened in its
// own words.
TEST_F(SelectionDialogTest, AFailedUpdateKeepsTheRowsAndSaysSo) {
  enum class TFault { PortTaken, LibraryEndedBeforeTheRefresh, ListGrowsAtEveryAsk };
  struct TCase {
    const char* Name;
    TFault Fault;
    std::string Said;
  };
  const auto failed = [](const std::string& error) {
    return "The search for spectrometers failed (" + error +
           "). The list of spectrometers is kept as it was; search again to update it.";
  };
  int plugged = 0;
  // Another search of the program lists a new board on USB just before the list is asked for, every time.
  std::function<void()> plugBeforeTheList = [&] {
    m_Bus->Plug(quorix::test::Board(boardemu::Variant::Usb4200, "USBGROW" + std::to_string(++plugged)));
    OSP_UpdateUSBDevices();
    gBeforeList.Arm(plugBeforeTheList);
  };
  const std::string grew =
      "The list of spectrometers kept growing while it was read (spectrometers were still being switched on or "
      "connected), so the search stopped. The list of spectrometers is kept as it was; search again to update it.";
  for (const TCase& c : {TCase{"port taken", TFault::PortTaken, failed("Error in communication, code: -16")},
                         TCase{"library ended before the refresh", TFault::LibraryEndedBeforeTheRefresh,
                               failed("DLL is not initialized, code: -20")},
                         TCase{"list grows at every ask", TFault::ListGrowsAtEveryAsk, grew}}) {
    SCOPED_TRACE(c.Name);
    TSpectrometerSelectionFrm dialog(*m_Settings);
    Search(dialog, true);
    ASSERT_EQ(dialog.EthList()->topLevelItemCount(), 2);
    std::optional<quorix::test::HeldPort> other;
    switch (c.Fault) {
      case TFault::PortTaken:
        // The library starts again, and another program has taken the port meanwhile.
        OSP_Done();
        other.emplace();
        ASSERT_TRUE(other->Held());
        break;
      case TFault::LibraryEndedBeforeTheRefresh:
        gBeforeRefresh.Arm([] { OSP_Done(); });
        break;
      case TFault::ListGrowsAtEveryAsk:
        gBeforeList.Arm(plugBeforeTheList);
        break;
    }
    const std::size_t said = UserMessages().size();
    Search(dialog, true);
    other.reset();
    EXPECT_FALSE(gBeforeRefresh.Armed()) << "the boards were asked again";
    gBeforeRefresh.Disarm();
    gBeforeList.Disarm();
    EXPECT_EQ(dialog.EthList()->topLevelItemCount(), 2);
    EXPECT_NE(Row(dialog, "ETHSEL001"), nullptr);
    ASSERT_EQ(UserMessages().size(), said + 1);
    EXPECT_EQ(UserMessages().back(), c.Said);
  }
  EXPECT_EQ(plugged, 4) << "asked four times";
}

// The library's list grows while the network is searched: a board switched on answers the refresh of
// the Ethernet boards but not the count before it, or another search of the program lists one between
// the refresh and the list. The library then fills none of the records made for the count and says how
// much it needs: the search asks again with that size, and every board keeps its row. (A board listed
// after the refresh has no network record of that search: the next "Update" shows it.)
TEST_F(SelectionDialogTest, ABoardListedWhileTheNetworkIsSearchedLeavesEveryRowShown) {
  struct TCase {
    const char* Name;
    TArmedWork* Before;
    const char* Serial;
    const char* Address;
    std::vector<std::string> Shown;
  };
  const TCase cases[] = {{"between the count and the refresh",
                          &gBeforeRefresh,
                          "ETHSEL004",
                          "127.0.0.5",
                          {"ETHSEL001", "ETHSEL002", "ETHSEL004"}},
                         {"between the refresh and the list",
                          &gBeforeList,
                          "ETHSEL005",
                          "127.0.0.6",
                          {"ETHSEL001", "ETHSEL002", "ETHSEL004"}}};
  std::vector<std::unique_ptr<quorix::test::EmulatorProcess>> late(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Name);
    TSpectrometerSelectionFrm dialog(*m_Settings);
    c.Before->Arm([&, listAfterwards = c.Before == &gBeforeList] {
      late[i] = std::make_unique<quorix::test::EmulatorProcess>(c.Serial, c.Address);
      if (listAfterwards) OSP_Init(static_cast<int16_t>(-1));
    });
    Search(dialog, true);
    EXPECT_FALSE(c.Before->Armed());
    c.Before->Disarm();
    ASSERT_TRUE(late[i] != nullptr && late[i]->Ready());
    std::vector<std::string> shown = Serials(*dialog.EthList());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, c.Shown);
    const QTreeWidgetItem* first = Row(dialog, "ETHSEL001");
    EXPECT_EQ(first != nullptr ? first->text(4) : QString(), "127.0.0.2") << "with its network record";
    Search(dialog, true);
    EXPECT_NE(Row(dialog, c.Serial), nullptr) << "listed at the next Update";
  }
}

// A network board whose activation failed has the status UNKNOWN until the network is searched again.
// It is still no USB board: the USB list, which goes by each board's interface, leaves it out and shows
// the board on USB.
TEST_F(SelectionDialogTest, ANetworkBoardWhoseActivationFailedIsNotListedAmongTheUsbBoards) {
  m_Bus->Plug(quorix::test::Board(boardemu::Variant::Usb4200, "USBSEL001"));
  ASSERT_EQ(OSP_Init(static_cast<int16_t>(-1)), 3);
  OspIdentityType identity = Identity("ETHSEL001", "");
  m_Free->Kill();
  OSP_Activate(&identity);
  ASSERT_EQ(identity.m_Status, UNKNOWN) << "the activation failed";

  TSpectrometerSelectionFrm dialog(*m_Settings);
  Search(dialog, false);
  EXPECT_EQ(Serials(*dialog.UsbList()), std::vector<std::string>{"USBSEL001"});
  ASSERT_EQ(dialog.UsbList()->topLevelItemCount(), 1);
  EXPECT_EQ(dialog.UsbList()->topLevelItem(0)->text(kStatusColumn), "USB_AVAILABLE");
}

TEST_F(SelectionDialogTest, ApplyAddsTheChosenBoardAtOnceAndUncheckingItRemovesIt) {
  {
    TSpectrometerSelectionFrm dialog(*m_Settings);
    Search(dialog, false);
    Search(dialog, true);
    ASSERT_NE(Row(dialog, "ETHSEL001"), nullptr);
    dialog.findChild<QPushButton*>("SelectAllEthBtn")->click();
    // While the spectrometer is added, the note names it and nothing can be pressed.
    struct Watch {
      TSpectrometerSelectionFrm* Dialog;
      QString Shown;
      bool ButtonsOff = false;
      void ListChanged(void*) {
        if (!Dialog->Progress()->Working() || !Shown.isEmpty()) return;
        Shown = Dialog->Progress()->Text();
        ButtonsOff = !Dialog->findChild<QPushButton*>("ApplyBtn")->isEnabled();
      }
    } watch{&dialog, {}, false};
    TDelegateList::AddNotify(m_Manager->OnDeviceListChanged, TNotifyEvent(&watch, &Watch::ListChanged));
    Apply(dialog);
    TDelegateList::RemoveNotify(m_Manager->OnDeviceListChanged, TNotifyEvent(&watch, &Watch::ListChanged));
    EXPECT_EQ(watch.Shown, "Adding spectrometer ETHSEL001 (1 of 1) ...");
    EXPECT_TRUE(watch.ButtonsOff);
    EXPECT_FALSE(dialog.Progress()->Working());
  }
  EXPECT_EQ(DeviceSerials(), std::vector<std::string>{"ETHSEL001"});
  EXPECT_EQ(m_Services->Options().CommInterfaceOption, 1) << "Ethernet / USB";
  EXPECT_TRUE(m_Settings->HasEthernetSerial("ETHSEL001"));
  EXPECT_FALSE(m_Settings->HasEthernetSerial("ETHSEL002"));
  EXPECT_TRUE(std::filesystem::exists(Settings("New Experiment.ses.xml"))) << "applying saves all settings";

  {
    TSpectrometerSelectionFrm dialog(*m_Settings);
    Search(dialog, false);
    Search(dialog, true);
    QTreeWidgetItem* chosen = Row(dialog, "ETHSEL001");
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->text(kStatusColumn), "ETH_IN_USE_BY_APPLICATION");
    EXPECT_EQ(chosen->checkState(0), Qt::Checked) << "the stored choice";
    dialog.findChild<QPushButton*>("DeselectAllEthBtn")->click();
    Apply(dialog);
  }
  EXPECT_TRUE(DeviceSerials().empty());
  EXPECT_FALSE(m_Settings->HasEthernetSerial("ETHSEL001"));
}

// Every press of the dialog is a "USER ACTION" line of the log: Update, Select All, Deselect All, Apply and Cancel.
TEST_F(SelectionDialogTest, EveryPressIsAUserActionOfTheLog) {
  DebugLogCapture log;
  const auto press = [&](TSpectrometerSelectionFrm& dialog, const char* button) {
    dialog.findChild<QPushButton*>(button)->click();
    ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }));
  };
  {
    TSpectrometerSelectionFrm dialog(*m_Settings);
    Search(dialog, false);
    for (const char* button : {"UpdateEthBtn", "SelectAllEthBtn", "DeselectAllEthBtn", "ApplyBtn"})
      ASSERT_NO_FATAL_FAILURE(press(dialog, button));
  }
  {
    TSpectrometerSelectionFrm dialog(*m_Settings);
    Search(dialog, false);
    ASSERT_NO_FATAL_FAILURE(press(dialog, "CancelBtn"));
  }
  const std::string text = log.Text();
  for (const char* line : {"UPDATE", "SELECT ALL", "DESELECT ALL", "APPLY", "CANCEL"})
    EXPECT_NE(text.find(std::string("USER ACTION: SELECT SPECTROMETERS ") + line + " CLICKED\n"), std::string::npos)
        << line << " is not in the log:\n"
        << text;
}

// The board's emulator is killed while it measures and started again on the same address: the
// dialog lists it as chosen, and Apply takes it back, measuring again.
TEST_F(SelectionDialogTest, ApplyTakesBackABoardThatWasLostAndIsBack) {
  const auto apply = [&](bool expectChecked) {
    TSpectrometerSelectionFrm dialog(*m_Settings);
    Search(dialog, false);
    Search(dialog, true);
    QTreeWidgetItem* row = Row(dialog, "ETHSEL001");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->checkState(0), expectChecked ? Qt::Checked : Qt::Unchecked);
    row->setCheckState(0, Qt::Checked);
    Apply(dialog);
  };
  const auto board = [&] { return m_Manager->FindDeviceBySerial("ETHSEL001"); };
  int spectra = 0;
  struct Count {
    int* Spectra;
    void NewData(void*, int32_t) { ++*Spectra; }
  } count{&spectra};
  TDelegateList::AddValue(m_Manager->OnNewData, TValueEvent(&count, &Count::NewData));
  const auto measures = [&] {
    const int before = spectra;
    if (!m_Manager->Measuring()) m_Manager->Ask({TRunCommand::StartStop});
    return WaitFor([&] { return spectra >= before + 3; });
  };

  // The name its panel and menus show.
  const auto name = [&] { return static_cast<TScopeDeviceBase*>(board())->GetFriendlyName(); };
  apply(false);
  ASSERT_NE(board(), nullptr);
  ASSERT_TRUE(board()->IsActive());
  EXPECT_EQ(name(), "ETHSEL001");
  EXPECT_TRUE(measures());

  m_Free->Kill();
  ASSERT_TRUE(WaitFor([&] { return board() == nullptr || !board()->IsActive(); })) << "the board is lost";
  if (m_Manager->Measuring()) m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(WaitFor([&] { return !m_Manager->Measuring(); }));
  m_Free.reset();
  m_Free.emplace("ETHSEL001", "127.0.0.2", std::vector<std::string>{"--scan-us", "2000"});
  ASSERT_TRUE(m_Free->Ready()) << m_Free->ReadyLine();

  apply(true);
  ASSERT_NE(board(), nullptr);
  EXPECT_TRUE(board()->IsActive()) << "taken back by Apply";
  EXPECT_EQ(name(), "ETHSEL001") << "as before the loss, not the name the board reports";
  EXPECT_TRUE(measures()) << "measuring again";
  if (m_Manager->Measuring()) m_Manager->Ask({TRunCommand::StartStop});
  EXPECT_TRUE(WaitFor([&] { return !m_Manager->Measuring(); }));
  TDelegateList::RemoveValue(m_Manager->OnNewData, TValueEvent(&count, &Count::NewData));
}

// Notes as the user sees them, on the screen; messages that wait for an answer are only recorded. Where
// a note came up on the screen is kept with its text.
class TNotesOnScreen : public TUserMessageSink {
 public:
  TNotesOnScreen(std::shared_ptr<TUserMessageSink> screen, std::shared_ptr<TRecordingMessageSink> record)
      : m_Screen(std::move(screen)), m_Record(std::move(record)) {}
  void UserMessage(const std::string& text) override { m_Record->UserMessage(text); }
  void TimedMessage(const lumetra8::TimedMessage& message) override {
    m_Record->TimedMessage(message);
    m_Screen->TimedMessage(message);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->objectName() == "TimedMessage" &&
                                                     box->isVisible() && box->text().toStdString() == message.Text)
        Places.emplace_back(message.Text, box->frameGeometry());
  }

  std::vector<std::pair<std::string, QRect>> Places;

 private:
  std::shared_ptr<TUserMessageSink> m_Screen;
  std::shared_ptr<TRecordingMessageSink> m_Record;
};

// The note on the screen that names the board first, if any.
QPointer<QMessageBox> NoteNaming(const QString& board) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w);
        box != nullptr && box->objectName() == "TimedMessage" && box->isVisible() && box->text().startsWith(board))
      return box;
  return nullptr;
}

// Three boards in use, listed and ticked; two are pulled from the network after "Update" and are lost
// before Apply, and one of them is back by then but held by another program. Applying tries to take them
// back and names them, with their addresses and the reasons, in the program's own words and in one note:
// no call of the library failed, so the library's error window (where "Do not show this error again"
// would silence that call's real errors) is left out of it. The note stays when the dialog has gone; the
// other board stays in use.
TEST_F(SelectionDialogTest, ABoardGoneAtApplyIsNamedWithTheReason) {
  InstallQtUserMessages();
  const auto notes = std::make_shared<TNotesOnScreen>(SetUserMessageSink(nullptr), m_Messages);
  SetUserMessageSink(notes);
  const std::vector<std::string> measuring{"--scan-us", "2000"};
  std::optional<quorix::test::EmulatorProcess> gone;
  std::optional<quorix::test::EmulatorProcess> held;
  gone.emplace("ETHSEL003", "127.0.0.4", measuring);
  held.emplace("ETHSEL004", "127.0.0.5", measuring);
  ASSERT_TRUE(gone->Ready()) << gone->ReadyLine();
  ASSERT_TRUE(held->Ready()) << held->ReadyLine();
  {
    TSpectrometerSelectionFrm dialog(*m_Settings);
    Search(dialog, true);
    dialog.findChild<QPushButton*>("SelectAllEthBtn")->click();
    Apply(dialog);
  }
  ASSERT_EQ(DeviceSerials(), (std::vector<std::string>{"ETHSEL001", "ETHSEL003", "ETHSEL004"}));
  const auto active = [&](const char* serial) {
    TDeviceBase* board = m_Manager->FindDeviceBySerial(serial);
    return board != nullptr && board->IsActive();
  };
  ASSERT_TRUE(active("ETHSEL003") && active("ETHSEL004"));
  QPointer<QMessageBox> note;
  {
    TSpectrometerSelectionFrm dialog(*m_Settings);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }));
    Search(dialog, true);
    for (const char* serial : {"ETHSEL003", "ETHSEL004"}) {
      ASSERT_NE(Row(dialog, serial), nullptr) << serial;
      EXPECT_EQ(Row(dialog, serial)->checkState(0), Qt::Checked) << serial;
    }
    gone->Kill();
    held->Kill();
    ASSERT_TRUE(WaitFor([&] { return !active("ETHSEL003") && !active("ETHSEL004"); })) << "the boards are lost";
    // The notes of the loss come up clear of the dialog, which the user goes on answering.
    for (const char* serial : {"ETHSEL003", "ETHSEL004"}) {
      const std::string lost = std::string("Spectrometer with serial number ") + serial + " was";
      const auto place = std::find_if(notes->Places.begin(), notes->Places.end(),
                                      [&](const auto& shown) { return shown.first.starts_with(lost); });
      ASSERT_NE(place, notes->Places.end()) << serial;
      EXPECT_FALSE(place->second.intersects(dialog.frameGeometry())) << serial;
    }
    held.reset();
    held.emplace("ETHSEL004", "127.0.0.5", std::vector<std::string>{"--status", "1"});
    ASSERT_TRUE(held->Ready()) << held->ReadyLine();
    Apply(dialog);
    EXPECT_FALSE(dialog.isVisible());
    note = NoteNaming("Spectrometer ETHSEL003 ");
  }
  ASSERT_FALSE(note.isNull()) << "no note, or it went with the dialog";
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text().toStdString(),
            "Spectrometer ETHSEL003 (127.0.0.4) did not answer the search for spectrometers when the selection was "
            "applied, and is not used. Check that it is switched on and connected, then choose it again in "
            "Spectrometer Selection.\n\n"
            "Spectrometer ETHSEL004 (127.0.0.5) is in use by another program and is not used here. Choose it again in "
            "Spectrometer Selection once the other program has let it go.");
  delete note.data();
  EXPECT_EQ(DeviceSerials(), std::vector<std::string>{"ETHSEL001"});
  EXPECT_TRUE(active("ETHSEL001"));
  // The user ticks "Do not show this error again" in any error window Apply brought up.
  TErrorform* form = ErrorForm();
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->isVisible()) << form->Memo1->toPlainText().toStdString();
  if (form->isVisible()) {
    form->CheckBox1->setChecked(true);
    form->OKButtonClick();
  }
  // The library's own "not found" from the calls of the search is still told.
  for (const char* call : {"OSP_UpdateETHDevices", "OSP_GetList"}) {
    SCOPED_TRACE(call);
    EXPECT_FALSE(ShowSpectrometerError(ERR_DEVICE_NOT_FOUND, "ETHSEL009", call));
    EXPECT_TRUE(form->isVisible());
    form->close();
  }
  gone.reset();
  held.reset();
}

// Adding a board waits seconds for the network's answers: the dialog names the board meanwhile and
// the event loop goes on turning (the windows keep redrawing).
TEST_F(SelectionDialogTest, ApplyingKeepsTheEventLoopTurning) {
  TSpectrometerSelectionFrm dialog(*m_Settings);
  dialog.show();
  ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }));
  Search(dialog, true);
  dialog.findChild<QPushButton*>("SelectAllEthBtn")->click();
  int ticksWhileApplying = 0;
  QString text;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (!dialog.Busy()) return;
    ++ticksWhileApplying;
    text = dialog.Progress()->Text();
  });
  timer.start(20);
  dialog.findChild<QPushButton*>("ApplyBtn")->click();
  ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }));
  EXPECT_GE(ticksWhileApplying, 10) << "the search of the device list runs beside the GUI thread";
  EXPECT_EQ(text, "Adding spectrometer ETHSEL001 (1 of 1) ...");
  EXPECT_EQ(DeviceSerials(), std::vector<std::string>{"ETHSEL001"});
  ASSERT_NE(m_Manager->FindDeviceBySerial("ETHSEL001"), nullptr);
  EXPECT_TRUE(m_Manager->FindDeviceBySerial("ETHSEL001")->IsActive());
}

TEST_F(SelectionDialogTest, TheSearchRunsBesideTheDialogWhichShowsWhatItSearches) {
  TSpectrometerSelectionFrm dialog(*m_Settings);
  dialog.show();
  ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); })) << "the USB search of the show";

  // A timer of the test fires while the network is searched: the event loop keeps turning.
  int ticks = 0;
  int ticksWhileSearching = 0;
  bool progressShown = false;
  QString text;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    if (!dialog.Busy()) return;
    ++ticksWhileSearching;
    progressShown = progressShown || dialog.Progress()->isVisible();
    text = dialog.Progress()->Text();
  });
  timer.start(20);
  dialog.findChild<QPushButton*>("UpdateEthBtn")->click();
  EXPECT_TRUE(dialog.Busy()) << "the search runs after the click has returned";
  EXPECT_FALSE(dialog.findChild<QPushButton*>("UpdateEthBtn")->isEnabled());
  // Closing the window while searching waits for the search: its result still arrives and fills the list.
  dialog.reject();
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }));
  EXPECT_GE(ticksWhileSearching, 10) << "the discovery waits two seconds for answers";
  EXPECT_TRUE(progressShown);
  EXPECT_EQ(text, "Searching the network for spectrometers ...");
  EXPECT_EQ(dialog.EthList()->topLevelItemCount(), 2);
  EXPECT_FALSE(dialog.isVisible()) << "the close asked for meanwhile";
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(DeviceSerials().empty());
}

// "Update" with the same boards leaves the dialog as wide as it was; a board more, with wider texts, is
// shown whole, every column in sight.
TEST_F(SelectionDialogTest, TheDialogsWidthFollowsItsRows) {
  TSpectrometerSelectionFrm dialog(*m_Settings);
  dialog.show();
  ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }));
  const auto update = [&] {
    Search(dialog, true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return dialog.width();
  };
  const int width = update();
  ASSERT_EQ(dialog.EthList()->topLevelItemCount(), 2);
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(update(), width) << "Update " << i;

  quorix::test::EmulatorProcess wide("WWWWWWWW5", "127.0.0.100");
  ASSERT_TRUE(wide.Ready()) << wide.ReadyLine();
  EXPECT_GE(update(), width);
  ASSERT_EQ(dialog.EthList()->topLevelItemCount(), 3);
  QTreeWidget* list = dialog.EthList();
  EXPECT_EQ(CutItemTexts(*list), std::vector<std::string>{});
  EXPECT_LE(list->header()->length(), list->viewport()->width()) << "every column in sight";
  const int wider = dialog.width();
  EXPECT_EQ(update(), wider) << "Update with the three";
}

TEST_F(SelectionDialogTest, TitlesAndSerialNumbersAreNotCut) {
  TSpectrometerSelectionFrm dialog(*m_Settings);
  dialog.show();
  ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }));
  Search(dialog, true);
  ASSERT_EQ(dialog.EthList()->topLevelItemCount(), 2);
  const QImage picture = Picture(dialog);
  KeepPicture(picture, "MAIN_PICTURE_DIR", "selection-dialog.png", m_Dir.path());
  EXPECT_EQ(TextFaults(dialog, picture), std::vector<std::string>{});
  EXPECT_EQ(OutsideWindow(dialog), std::vector<std::string>{});
  for (QTreeWidget* list : {dialog.UsbList(), dialog.EthList()}) {
    SCOPED_TRACE(list->objectName().toStdString());
    EXPECT_EQ(CutItemTexts(*list), std::vector<std::string>{});
    // Every column is seen without scrolling.
    EXPECT_LE(list->header()->length(), list->viewport()->width());
  }
}

}  // namespace
}  // namespace lumetra8::test
