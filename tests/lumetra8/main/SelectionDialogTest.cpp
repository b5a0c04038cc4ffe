// "Spectrometer Selection" with two Ethernet boards of quorix-emu on loopback, in a network namespace
// of the test's own: one free, one that reports itself in use over USB. The list shows each board
// once however often "Update" is pressed; the board in use is grey and cannot be chosen; Apply adds
// and removes the chosen board at once and keeps the choice in the settings; Cancel changes nothing.
// The searches run beside the dialog, which shows what it searches and keeps handling events; applying
// names each spectrometer it works on, and a chosen board that is gone by then is named with the reason.
// A failed search keeps the rows and says so. Nothing in the lists is cut at a column's edge.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <optional>

#include "MainTestSupport.h"
#include "lumetra8/SharedSource/PictureTestSupport.h"
#include "devices/ErrorForm.h"
#include "devices/ScopeDeviceBase.h"
#include "main/SpectrometerSelectionFrm.h"
#include "main/WorkProgress.h"
#include "support/EmulatorProcess.h"

// The test's hold on the library's refresh of the Ethernet boards (linked with --wrap): armed, it ends
// the library just before the refresh, which then answers as the real library does when not initialised.
namespace {
std::atomic<bool> gEndLibraryBeforeRefresh{false};
}  // namespace
extern "C" int32_t __real_OSP_UpdateETHDevices(uint32_t size, uint32_t* required, EthDeviceType* list);
extern "C" int32_t __wrap_OSP_UpdateETHDevices(uint32_t size, uint32_t* required, EthDeviceType* list) {
  if (gEndLibraryBeforeRefresh.exchange(false)) OSP_Done();
  return __real_OSP_UpdateETHDevices(size, required, list);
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
  }
  static QTreeWidgetItem* Row(TSpectrometerSelectionFrm& dialog, const std::string& serial) {
    const auto found = dialog.EthList()->findItems(QString::fromStdString(serial), Qt::MatchExactly, kSerialColumn);
    return found.size() == 1 ? found[0] : nullptr;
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
// meanwhile).
TEST_F(SelectionDialogTest, AFailedUpdateKeepsTheRowsAndSaysSo) {
  struct TCase {
    const char* Name;
    bool PortTaken;
    const char* Said;
  };
  for (const TCase& c : {TCase{"port taken", true, "Error in communication, code: -16"},
                         TCase{"library ended before the refresh", false, "DLL is not initialized, code: -20"}}) {
    SCOPED_TRACE(c.Name);
    TSpectrometerSelectionFrm dialog(*m_Settings);
    Search(dialog, true);
    ASSERT_EQ(dialog.EthList()->topLevelItemCount(), 2);
    std::optional<quorix::test::HeldPort> other;
    if (c.PortTaken) {
      // The library starts again, and another program has taken the port meanwhile.
      OSP_Done();
      other.emplace();
      ASSERT_TRUE(other->Held());
    } else {
      gEndLibraryBeforeRefresh = true;
    }
    const std::size_t said = UserMessages().size();
    Search(dialog, true);
    other.reset();
    EXPECT_FALSE(gEndLibraryBeforeRefresh) << "the boards were asked again";
    gEndLibraryBeforeRefresh = false;
    EXPECT_EQ(dialog.EthList()->topLevelItemCount(), 2);
    EXPECT_NE(Row(dialog, "ETHSEL001"), nullptr);
    ASSERT_EQ(UserMessages().size(), said + 1);
    EXPECT_EQ(UserMessages().back().rfind(std::string("The search for spectrometers failed (") + c.Said + ")", 0), 0u)
        << UserMessages().back();
  }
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
    if (!m_Manager->Measuring()) m_Manager->StartStopMeasuring();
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
  if (m_Manager->Measuring()) m_Manager->StartStopMeasuring();
  ASSERT_TRUE(WaitFor([&] { return !m_Manager->Measuring(); }));
  m_Free.reset();
  m_Free.emplace("ETHSEL001", "127.0.0.2", std::vector<std::string>{"--scan-us", "2000"});
  ASSERT_TRUE(m_Free->Ready()) << m_Free->ReadyLine();

  apply(true);
  ASSERT_NE(board(), nullptr);
  EXPECT_TRUE(board()->IsActive()) << "taken back by Apply";
  EXPECT_EQ(name(), "ETHSEL001") << "as before the loss, not the name the board reports";
  EXPECT_TRUE(measures()) << "measuring again";
  if (m_Manager->Measuring()) m_Manager->StartStopMeasuring();
  EXPECT_TRUE(WaitFor([&] { return !m_Manager->Measuring(); }));
  TDelegateList::RemoveValue(m_Manager->OnNewData, TValueEvent(&count, &Count::NewData));
}

// Two boards in use, listed and ticked; one is pulled from the network after "Update" and is lost before
// Apply. Applying tries to take it back, and names it with the library's reason in the error window,
// which stays when the dialog has gone; the other board stays in use.
TEST_F(SelectionDialogTest, ABoardGoneAtApplyIsNamedWithTheReason) {
  std::optional<quorix::test::EmulatorProcess> second;
  second.emplace("ETHSEL003", "127.0.0.4", std::vector<std::string>{"--scan-us", "2000"});
  ASSERT_TRUE(second->Ready()) << second->ReadyLine();
  {
    TSpectrometerSelectionFrm dialog(*m_Settings);
    Search(dialog, true);
    dialog.findChild<QPushButton*>("SelectAllEthBtn")->click();
    Apply(dialog);
  }
  ASSERT_EQ(DeviceSerials(), (std::vector<std::string>{"ETHSEL001", "ETHSEL003"}));
  const auto board = [&] { return m_Manager->FindDeviceBySerial("ETHSEL003"); };
  ASSERT_TRUE(board()->IsActive());
  {
    TSpectrometerSelectionFrm dialog(*m_Settings);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }));
    Search(dialog, true);
    ASSERT_NE(Row(dialog, "ETHSEL003"), nullptr);
    EXPECT_EQ(Row(dialog, "ETHSEL003")->checkState(0), Qt::Checked);
    second->Kill();
    ASSERT_TRUE(WaitFor([&] { return board() == nullptr || !board()->IsActive(); })) << "the board is lost";
    Apply(dialog);
    EXPECT_FALSE(dialog.isVisible());
  }
  EXPECT_EQ(DeviceSerials(), std::vector<std::string>{"ETHSEL001"});
  EXPECT_TRUE(m_Manager->FindDeviceBySerial("ETHSEL001")->IsActive());
  TErrorform* form = ErrorForm();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible()) << "the error window outlives the dialog";
  EXPECT_EQ(form->ErrorCode(), ERR_DEVICE_NOT_FOUND);
  EXPECT_EQ(form->FunctionName(), "OSP_UpdateETHDevices");
  EXPECT_EQ(form->Memo1->toPlainText(),
            "Spectrometer: ETHSEL003\nError in OSP_UpdateETHDevices\nOpening communication failed or communication "
            "timed out\ncode:-3");
  form->close();
  second.reset();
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
