// The accessories page offscreen, driven by objectName, against a device manager of the test's own.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/devices/DeviceTestSupport.h"
#include "lumetra8/devices/SimulatedMotorBoard.h"
#include "devices/DeviceManager.h"
#include "settings/DevicesFrm.h"
#include "settings/OptionsDialogRules.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8::test {
namespace {

// Builds the page over a fresh manager for each test and works it as a user would: it presses the
// real buttons and answers the add dialog from a prepared callback. Results are then read from
// both sides, the page's entry list and selection on one and the manager's devices on the other.
// The message sink is shared by the whole process, so the fixture swaps in a recording one and
// puts the former one back.
class DevicesFrmTest : public DeviceTest {
 protected:
  // QApplication has to exist before a widget is constructed, and the manager before the frame,
  // which is given a reference to it. The sink goes in ahead of both so that their messages are
  // recorded.
  void SetUp() override {
    EnsureQApplication();
    DeviceTest::SetUp();
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Messages);
    m_Manager = std::make_unique<TDeviceManager>();
    m_Manager->SimulatedDeviceSeed = 5;
    m_Frame = std::make_unique<TDevicesFrm>(*m_Manager);
  }
  // Takes things down in reverse: the frame refers to the manager and so goes first, and the
  // recording sink stays until both are gone.
  void TearDown() override {
    m_Frame.reset();
    m_Manager.reset();
    SetUserMessageSink(m_PreviousSink);
    DeviceTest::TearDown();
  }
  // Presses "Add" and answers the add dialog with the kind's entry and a name.
  std::string AddThroughDialog(int32_t kind, const std::string& name = {}) {
    // Filled by the callback while the dialog is open, and still empty if no dialog appeared. The
    // callback is registered before the click that opens the dialog, because the click returns
    // after the dialog has closed.
    std::string shownSerial;
    AnswerNextModal<TAddDeviceForm>([&, kind, name](TAddDeviceForm* form) {
      auto* kinds = form->findChild<QComboBox*>("SelectDeviceBox");
      // The entry is found by its stored kind, so the order of the box does not matter.
      kinds->setCurrentIndex(kinds->findData(kind));
      // Read after the kind is chosen, since the serial shown depends on it: "ABSORB000" for one
      // kind, "MUXFOS000" for another.
      shownSerial = form->findChild<QLabel*>("GeneratedSerial")->text().toStdString();
      form->findChild<QLineEdit*>("FriendlyNameEdt")->setText(QString::fromStdString(name));
      form->accept();
    });
    m_Frame->findChild<QPushButton*>("NewDeviceBtn")->click();
    return shownSerial;
  }
  QListWidget& List() { return *m_Frame->findChild<QListWidget*>("DeviceListBox"); }

  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
  std::unique_ptr<TDeviceManager> m_Manager;
  std::unique_ptr<TDevicesFrm> m_Frame;
};

TEST_F(DevicesFrmTest, AddedAccessoriesGetTheNextSerialOfTheirPrefix) {
  EXPECT_EQ(AddThroughDialog(kDeviceKindAbsorbanceSwitch), "ABSORB000");
  EXPECT_EQ(AddThroughDialog(kDeviceKindAbsorbanceSwitch, "Second"), "ABSORB001");
  EXPECT_EQ(AddThroughDialog(kDeviceKindInlineSwitch), "MUXFOS000");
  // Both switch kinds draw on the MUXFOS prefix, so the dual shutter continues at 001 after the
  // inline switch.
  EXPECT_EQ(AddThroughDialog(kDeviceKindDualShutterSwitch), "MUXFOS001");
  EXPECT_EQ(m_Frame->EntrySerials(), (std::vector<std::string>{"ABSORB000", "ABSORB001", "MUXFOS000", "MUXFOS001"}));
  // The new entry is selected; names default to the serial.
  EXPECT_EQ(m_Frame->SelectedIndex(), 3);
  EXPECT_EQ(List().item(0)->text().toStdString(), "ABSORB000");
  EXPECT_EQ(List().item(1)->text().toStdString(), "Second");
}

TEST_F(DevicesFrmTest, TheNameTypedForANewAccessoryIsKeptBesideAnExistingDeviceList) {
  // The device list exists, as it does in every running program, and knows nothing yet of the new
  // accessories.
  std::ofstream(Settings() / "DeviceList.Xml")
      << "<?xml version=\"1.0\" encoding=\"Windows-1252\" standalone=\"no\"?>\n<DeviceList><Version>8.1</Version>"
      << "</DeviceList>\n";
  // The literals are split before the "5" because a hex escape takes in every hex digit that
  // follows, and "\xAC5" would be one escape. The typed text is UTF-8 with a u-umlaut and a euro
  // sign. The second row types nothing and expects the serial as its name.
  const struct {
    int32_t Kind;
    std::string Typed, Serial, Shown;
  } rows[] = {
      {kDeviceKindAbsorbanceSwitch,
       "K\xC3\xBCvette \xE2\x82\xAC"
       "5",
       "ABSORB000",
       "K\xC3\xBCvette \xE2\x82\xAC"
       "5"},
      {kDeviceKindInlineSwitch, "", "MUXFOS000", "MUXFOS000"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(AddThroughDialog(row.Kind, row.Typed), row.Serial);
    const TDeviceBase* device = m_Manager->FindDeviceBySerial(row.Serial);
    ASSERT_NE(device, nullptr) << row.Serial;
    EXPECT_EQ(device->FriendlyNameText(), row.Shown) << row.Serial;
    EXPECT_EQ(List().item(m_Frame->SelectedIndex())->text().toStdString(), row.Shown) << row.Serial;
  }
}

TEST_F(DevicesFrmTest, SecondMotorisedMultiplexerIsRefused) {
  // The multiplexer connects to the simulated stepper board on a clock that runs.
  platform::SetClock(std::make_shared<platform::ScaledClock>(25));
  // The board must be in place before the first add, which already connects to it.
  ASSERT_TRUE(Sim().Configure(MakeBoard(phidget22sim::Board::Hub, 1, 0)));
  AddThroughDialog(kDeviceKindMotorMultiplexer);
  AddThroughDialog(kDeviceKindMotorMultiplexer);
  EXPECT_EQ(m_Frame->EntrySerials(), std::vector<std::string>{"MUXFOM000"});
  EXPECT_EQ(m_Messages->UserMessages(), std::vector<std::string>{kSecondMultiplexerMessage});
}

TEST_F(DevicesFrmTest, DeletingSelectsTheEntryBeforeOrTheNewFirst) {
  for (int i = 0; i < 3; ++i) AddThroughDialog(kDeviceKindBeamCombiner);
  m_Frame->SelectBySerial("BEAMCO000");
  // Deleting index 0 of three leaves index 0 selected, now BEAMCO001. Deleting BEAMCO002 at index
  // 1 then moves the selection back to 0, and deleting the last entry gives -1.
  m_Frame->findChild<QPushButton*>("DelDeviceBtn")->click();
  EXPECT_EQ(m_Frame->EntrySerials(), (std::vector<std::string>{"BEAMCO001", "BEAMCO002"}));
  EXPECT_EQ(m_Frame->SelectedIndex(), 0);
  EXPECT_EQ(m_Manager->FindDeviceBySerial("BEAMCO000"), nullptr);
  m_Frame->SelectBySerial("BEAMCO002");
  m_Frame->DelDeviceBtnClick();
  EXPECT_EQ(m_Frame->SelectedIndex(), 0);
  m_Frame->DelDeviceBtnClick();
  EXPECT_TRUE(m_Frame->EntrySerials().empty());
  EXPECT_EQ(m_Frame->SelectedIndex(), -1);
  m_Frame->DelDeviceBtnClick();  // nothing selected: nothing happens
}

TEST_F(DevicesFrmTest, RefreshListsAccessoriesTheManagerGained) {
  // Added straight to the manager, so the page learns of it through Refresh. The second Refresh
  // shows that the entry is not listed twice.
  AddAccessory(*m_Manager, kDeviceKindBeamSplitter, "BEAMSP000", "Splitter");
  m_Frame->Refresh();
  m_Frame->Refresh();
  ASSERT_EQ(m_Frame->EntrySerials(), std::vector<std::string>{"BEAMSP000"});
  EXPECT_EQ(List().item(0)->text().toStdString(), "Splitter");
  EXPECT_EQ(m_Frame->SelectedIndex(), 0);
}

}  // namespace
}  // namespace lumetra8::test
