// The accessory setup frames, the accessories page showing them and the accessory settings window of
// an accessory panel, against the real device manager: boards on the emulated USB bus, switches on
// their outputs, the motorised multiplexer on the simulated stepper. Offscreen, controls by objectName,
// modal windows answered by AnswerNextModal. The clock runs: a listed motorised multiplexer waits on it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>

#include "settings/AccessoryFrames.h"
#include "devices/DeviceManager.h"
#include "settings/DevicePanels.h"
#include "settings/DevicesFrm.h"
#include "devices/ErrorForm.h"
#include "SharedSource/GuiHelpers.h"
#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/devices/HWDeviceTestSupport.h"
#include "devices/MultiplexerBase.h"
#include "settings/MultiplexerPanel.h"
#include "devices/MuxDeviceFOM.h"
#include "devices/MuxDeviceFOS_DualShutter.h"
#include "settings/OptionsDialogRules.h"
#include "lumetra8/devices/SimulatedMotorBoard.h"
#include "support/WorkingFolder.h"

namespace lumetra8::test {
namespace {

// Drives the setup frames as a user would and checks both directions: what the controls show once
// a device is bound, and what the device holds after a choice. A test creates its devices through
// the fixture helpers, shows one in a frame, works the controls and then reads the device, the
// emulated board's outputs or the recorded questions. Bus, manager, group box and frame host are
// shared by the helpers and are built in order of dependence, so they are released in reverse.
// Later tests reach the frames through the settings window and the accessories page, and the last
// one recognises each kind's picture by its accent colour.
class AccessoryFramesTest : public DeviceTest {
 protected:
  // The clock, the bus factory, the message sink and the hub board are all in place before the
  // device manager is made, so nothing the manager does can meet the real ones. If the assertion
  // on the hub board fails, GoogleTest skips the test body but still runs TearDown, which then
  // resets pointers that are still null.
  void SetUp() override {
    DeviceTest::SetUp();
    platform::SetClock(std::make_shared<platform::ScaledClock>(25));
    m_Bus = std::make_unique<usbemu::EmulatedUsbBus>();
    usbemu::EmulatedUsbBus* bus = m_Bus.get();
    // The shared_ptr handed out has an empty deleter because m_Bus owns the bus. Dropping the last
    // library reference therefore frees nothing, and the factory must be cleared before m_Bus is
    // reset, or it would hand out a dangling pointer.
    quorix::SetUsbBusFactory([bus] { return std::shared_ptr<quorix::UsbBus>(bus, [](quorix::UsbBus*) {}); });
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Messages);
    Services().OptionsValue.CommInterfaceOption = 0;
    m_WorkingFolder.emplace(m_Dir.path());  // the motor library keeps its INI file there
    ASSERT_TRUE(Sim().Configure(MakeBoard(phidget22sim::Board::Hub, 1, 0)));
    m_Manager = std::make_unique<TDeviceManager>();
    m_Manager->SimulatedDeviceSeed = 11;
    m_Box = std::make_unique<QGroupBox>();
    m_Box->resize(640, 420);
    m_Host = std::make_unique<TAccessoryFrameHost>(*m_Manager, m_Box.get());
  }
  // Releases in reverse order of use: the host refers to the box and the manager, so it goes
  // first. The bus outlives the manager and OSP_Done, and its factory is withdrawn before the bus
  // itself is destroyed. The working folder lies in the base fixture's m_Dir, so it is given up
  // before the base tears down.
  void TearDown() override {
    m_Host.reset();
    m_Box.reset();
    m_Manager.reset();
    OSP_Done();
    quorix::SetUsbBusFactory({});
    m_Bus.reset();
    SetUserMessageSink(m_PreviousSink);
    m_WorkingFolder.reset();
    DeviceTest::TearDown();
  }

  // Plugs a board into the bus, has the manager search for it and returns the device found under
  // that serial. The board model is kept in m_Boards as well, so that a test can read output
  // levels from the hardware side instead of trusting the device object.
  THWDevice& Board(const std::string& serial, Variant variant = Variant::Usb4200) {
    boardemu::BoardOptions options = quorix::test::Board(variant, serial, 2048);
    options.friendlyName = serial;
    m_Boards[serial] = &m_Bus->Plug(std::move(options)).Board();
    m_Manager->UpdateDeviceList();
    auto* device = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial(serial));
    EXPECT_NE(device, nullptr) << serial;
    EXPECT_TRUE(device != nullptr && device->IsActive()) << serial;
    return *device;
  }
  TMultiplexerBase& Accessory(DeviceKind kind, const std::string& serial) {
    auto* device = AddAccessory(*m_Manager, kind, serial, "");
    EXPECT_NE(device, nullptr);
    return static_cast<TMultiplexerBase&>(*device);
  }
  // The dynamic_cast makes the test fail when the host picks a frame class that does not fit the
  // device kind. The host keeps ownership; the reference is only borrowed.
  template <class Frame>
  Frame& Show(TDeviceBase& device) {
    auto* frame = dynamic_cast<Frame*>(m_Host->Show(&device));
    EXPECT_NE(frame, nullptr);
    return *frame;
  }
  // Chooses an entry of a list as the user does.
  static void Choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so it is
    // emitted by hand. Events are then processed so that queued work is done before the caller
    // checks the result.
    emit box->activated(index);
    QCoreApplication::processEvents();
  }
  // Entries carry the serial as item data, so the lookup does not depend on the text shown or on
  // the order. The assertion leaves only this helper; the calling test goes on after recording the
  // failure.
  static void ChooseSerial(QComboBox* box, const std::string& serial) {
    const int index = box->findData(QString::fromStdString(serial));
    ASSERT_GE(index, 0) << serial;
    Choose(box, index);
  }
  std::vector<std::string> QuestionTexts() const {
    std::vector<std::string> texts;
    for (const auto& q : m_Services->Questions) texts.push_back(q.Text);
    return texts;
  }
  // Counts the devices that stand for single multiplexer channels. Tests compare this number
  // before and after a change to see whether the channel devices were rebuilt.
  int ChannelDevices() const {
    int n = 0;
    for (int32_t i = 0; i < m_Manager->DeviceCount(); ++i)
      n += m_Manager->GetDevice(i)->Kind == kDeviceKindMultiplexChannel ? 1 : 0;
    return n;
  }
  // Adds the motorised multiplexer to the manager and returns once it is active and at rest, so
  // callers start from a settled connection and not from the middle of an activation.
  TMuxDeviceFOM& ListedMultiplexer() {
    auto* fom = dynamic_cast<TMuxDeviceFOM*>(AddAccessory(*m_Manager, kDeviceKindMotorMultiplexer, "MUXFOM000", ""));
    EXPECT_NE(fom, nullptr);
    EXPECT_TRUE(Settled(*fom, true));
    return *fom;
  }
  // Keeps messages flowing while it waits, because activation and movement finish in the
  // background. Both conditions count: a multiplexer in the wanted state that still moves is not
  // settled. The result is false if the limit passes first.
  static bool Settled(TMuxDeviceFOM& fom, bool active) {
    return WaitProcessingMessagesUntil([&] { return fom.IsActive() == active && !fom.IsMoving(); }, 60000);
  }

  std::unique_ptr<usbemu::EmulatedUsbBus> m_Bus;
  // Borrowed pointers by serial; the bus owns the boards, so they are invalid once m_Bus is reset.
  std::map<std::string, boardemu::BoardModel*> m_Boards;
  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
  std::optional<support::WorkingFolder> m_WorkingFolder;
  std::unique_ptr<TDeviceManager> m_Manager;
  std::unique_ptr<QGroupBox> m_Box;
  std::unique_ptr<TAccessoryFrameHost> m_Host;
};

// --- The switch frames, one table of kinds ----------------------------------------------------------

TEST_F(AccessoryFramesTest, EachSwitchFrameShowsItsDeviceAndWritesBack) {
  THWDevice& alpha = Board("ALPHA");
  THWDevice& beta = Board("BETA");
  struct {
    DeviceKind kind;
    const char* frame;
    bool parent;  // the first list chooses the spectrometer whose outputs drive it
    bool names;
    bool shutter;
  } kinds[] = {
      {kDeviceKindInlineSwitch, "MuxFrmFOS", true, false, false},
      {kDeviceKindDualShutterSwitch, "MuxFrmFOS_DualShutter", true, false, true},
      {kDeviceKindAbsorbanceSwitch, "MuxFrmABSORB", false, true, true},
      {kDeviceKindBeamCombiner, "MuxFrmBeamCombiner", false, true, true},
      {kDeviceKindBeamSplitter, "MuxFrmBeamSplitter", false, true, true},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.frame);
    // The kind's number ends the serial, which keeps the serials apart even where two kinds have
    // the same prefix.
    TMultiplexerBase& mux = Accessory(k.kind, AccessorySerialPrefix(k.kind) + "00" + std::to_string(k.kind));
    if (k.parent) {
      ASSERT_TRUE(SetSwitchParent(*m_Manager, mux, "BETA"));
    }
    ASSERT_TRUE(BindCommonChannel(*m_Manager, mux, 0, "BETA"));
    mux.SetCurrentChannel(1);
    // The two flags are opposite on purpose, so the checkbox state tells which spectrometer the
    // frame has read. They are set again on each pass because the click at the end of the previous
    // pass has switched ALPHA's flag on.
    alpha.ShutTriggerOnSaveDark = false;
    beta.ShutTriggerOnSaveDark = true;

    // Loaded from the device.
    TMuxSetupFrame* frame = m_Host->Show(&mux);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->objectName(), k.frame);
    EXPECT_EQ(frame->Device(), &mux);
    auto* selected = frame->findChild<QComboBox*>("SelectedDeviceBox");
    auto* position = frame->findChild<QComboBox*>("PositionBox");
    ASSERT_NE(selected, nullptr);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(selected->currentData().toString(), "BETA");
    // A list that binds common channel 0 starts with "Unknown"; a list that chooses the parent has
    // no such entry. The comparison checks both cases at once.
    EXPECT_EQ(selected->itemText(0) == "Unknown", !k.parent);
    EXPECT_EQ(position->currentIndex(), 1);
    auto* shutter = frame->findChild<QCheckBox*>("TTLShutterOnSaveDark");
    EXPECT_EQ(shutter != nullptr, k.shutter);
    if (shutter != nullptr) {
      EXPECT_TRUE(shutter->isChecked());
    }

    // Written back at once.
    ChooseSerial(selected, "ALPHA");
    // The same control writes to different places: to the parent for the inline and dual-shutter
    // switches, to common channel 0 for the other three.
    EXPECT_EQ(k.parent ? SwitchParentSerial(mux) : CommonChannelSpectrometer(mux, 0), "ALPHA");
    // Where a frame has a separate list for the common channel, the parent and the bound
    // spectrometer are chosen independently, so this one is moved to ALPHA too.
    if (auto* common = frame->findChild<QComboBox*>("CommonDeviceBox")) {
      ChooseSerial(common, "ALPHA");
      EXPECT_EQ(CommonChannelSpectrometer(mux, 0), "ALPHA");
    }
    if (!k.parent) {
      // "Unknown" leaves the spectrometer bound.
      Choose(selected, 0);
      EXPECT_EQ(CommonChannelSpectrometer(mux, 0), "ALPHA");
    }
    // The list index is the position itself, so entry 2 moves the switch to position 2. The name
    // check below relies on the same numbering when it reads entry 1 for channel 1.
    Choose(position, 2);
    EXPECT_EQ(mux.CurrentPosition(), 2);
    if (k.names) {
      auto* first = frame->findChild<QLineEdit*>("channel1name");
      auto* second = frame->findChild<QLineEdit*>("channel2name");
      first->setText("Sample");
      second->setText("Reference");
      // setText does not emit editingFinished, so it is emitted by hand. One signal from the first
      // field has to store both names, and relabelling the position list must not disturb the
      // selected position 2.
      emit first->editingFinished();
      EXPECT_EQ(mux.ChannelName(1), "Sample");
      EXPECT_EQ(mux.ChannelName(2), "Reference");
      EXPECT_EQ(position->itemText(1), "Sample");
      EXPECT_EQ(position->currentIndex(), 2);
      auto* seconds = frame->findChild<QSpinBox*>("SwitchTime");
      EXPECT_EQ(seconds->minimum(), 1);
      EXPECT_EQ(seconds->maximum(), 65535);
    }
    if (shutter != nullptr) {
      // The click toggles, so this also proves that the box followed the change of spectrometer.
      // ALPHA's flag was false, so the box must be clear by now and the click sets it. Had it
      // still shown BETA's true, the click would have written false to ALPHA.
      shutter->click();
      EXPECT_TRUE(alpha.ShutTriggerOnSaveDark);
      EXPECT_TRUE(beta.ShutTriggerOnSaveDark);  // no longer the switch's spectrometer: untouched
    }
  }
}

// A spectrometer that goes while a frame lists it: choosing its entry changes nothing and the list is
// filled again without it.
TEST_F(AccessoryFramesTest, AnEntryWhoseSpectrometerWentIsSkipped) {
  Board("ALPHA");
  struct {
    DeviceKind kind;
    const char* list;
    bool parent;  // the list sets the parent, else common channel 0
  } cases[] = {{kDeviceKindInlineSwitch, "SelectedDeviceBox", true},
               {kDeviceKindInlineSwitch, "CommonDeviceBox", false},
               {kDeviceKindDualShutterSwitch, "SelectedDeviceBox", true},
               {kDeviceKindAbsorbanceSwitch, "SelectedDeviceBox", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " of " + std::to_string(c.kind));
    const std::string serial = "SIMGONE" + std::to_string(n);
    // n is increased only here, so the spectrometer and the switch of one pass share a number:
    // SIMGONE0 goes with a switch ending in 010. The growing number also keeps the two inline
    // switches of the table apart.
    TMultiplexerBase& mux = Accessory(c.kind, AccessorySerialPrefix(c.kind) + "01" + std::to_string(n++));
    // The absorbance switch has no parent and SetSwitchParent would return false for it, so only
    // the other kinds get one.
    if (c.kind != kDeviceKindAbsorbanceSwitch) {
      ASSERT_TRUE(SetSwitchParent(*m_Manager, mux, "ALPHA"));
    }
    ASSERT_TRUE(BindCommonChannel(*m_Manager, mux, 0, "ALPHA"));
    // The spectrometer is added before the frame is shown, so the list is filled with it.
    TDeviceBase* sim =
        m_Manager->AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, AccessoryIdentity(serial, ""), nullptr, 0);
    auto* list = m_Host->Show(&mux)->findChild<QComboBox*>(c.list);
    const int stale = list->findData(QString::fromStdString(serial));
    ASSERT_GE(stale, 0);
    // The entry's index was taken beforehand, and the spectrometer goes while the list still shows
    // it. Choosing that index then asks for a serial the manager no longer knows, so the binding
    // to ALPHA must survive and the refilled list must lack the entry.
    m_Manager->DeleteDeviceAndSort(sim);
    Choose(list, stale);
    EXPECT_EQ(c.parent ? SwitchParentSerial(mux) : CommonChannelSpectrometer(mux, 0), "ALPHA");
    EXPECT_EQ(list->findData(QString::fromStdString(serial)), -1);
  }
}

TEST_F(AccessoryFramesTest, AutomaticSwitchingSetsTheDefaultSequenceAndItsTime) {
  Board("ALPHA");
  for (DeviceKind kind : {kDeviceKindAbsorbanceSwitch, kDeviceKindBeamCombiner, kDeviceKindBeamSplitter}) {
    SCOPED_TRACE(int(kind));
    TMultiplexerBase& mux = Accessory(kind, AccessorySerialPrefix(kind) + "000");
    ASSERT_TRUE(BindCommonChannel(*m_Manager, mux, 0, "ALPHA"));
    TMuxFrmSwitchPair& frame = Show<TMuxFrmSwitchPair>(mux);
    // A switch without a sequence starts as switched by the user, which makes the click on
    // AutoSwitch a real change.
    EXPECT_TRUE(frame.UserSwitch->isChecked());
    frame.AutoSwitch->click();
    frame.SwitchTime->setValue(5);
    EXPECT_TRUE(mux.IsDefaultSequence());
    EXPECT_TRUE(mux.SequencerEnabled());
    // The frame takes seconds and the sequence step stores milliseconds, so 5 becomes 5000.
    EXPECT_EQ(mux.GetStepDelay(1), 5000);
    // Shown again from the device.
    m_Host->Clear();
    // The frame was cleared in between, so these values can only have come from the device and not
    // from what the controls still held.
    TMuxFrmSwitchPair& again = Show<TMuxFrmSwitchPair>(mux);
    EXPECT_TRUE(again.AutoSwitch->isChecked());
    EXPECT_EQ(again.SwitchTime->value(), 5);
    again.UserSwitch->click();
    EXPECT_FALSE(mux.SequencerEnabled());
    EXPECT_TRUE(again.UserSwitch->isChecked());
    // The absorbance switch stores its time in both modes, so the field stays open for editing.
    // For the beam combiner and splitter the time belongs to automatic switching alone, and the
    // field is locked.
    EXPECT_EQ(again.SwitchTime->isEnabled(), kind == kDeviceKindAbsorbanceSwitch);
  }
}

TEST_F(AccessoryFramesTest, DualShutterOutputsFollowTheParentBoard) {
  Board("BIG", Variant::Usb4300);
  THWDevice& small = Board("SMALL", Variant::Usb4050);
  auto& shutter = static_cast<TMuxDeviceFOS_DualShutter&>(Accessory(kDeviceKindDualShutterSwitch, "MUXFOS000"));
  auto& frame = Show<TMuxFrmFOS_DualShutter>(shutter);

  // Any board but the compact one: no I/O group, shutter 1 on output 7, shutter 2 on output 4.
  ChooseSerial(frame.SelectedDeviceBox, "BIG");
  EXPECT_TRUE(frame.IOChannelsGroup->isHidden());
  EXPECT_EQ(shutter.Channel1Port(), 7);
  Choose(frame.PositionBox, 1);
  // The levels are read from the emulated board, so this covers the whole way from the list to the
  // pins. Position 1 raises output 7 and leaves 4 low; position 2 swaps them.
  EXPECT_EQ(m_Boards["BIG"]->DigitalOutput(7), 1);
  EXPECT_EQ(m_Boards["BIG"]->DigitalOutput(4), 0);
  Choose(frame.PositionBox, 2);
  EXPECT_EQ(m_Boards["BIG"]->DigitalOutput(7), 0);
  EXPECT_EQ(m_Boards["BIG"]->DigitalOutput(4), 1);

  // The compact board: the shown output (DO4 at first) is taken.
  ChooseSerial(frame.SelectedDeviceBox, "SMALL");
  EXPECT_FALSE(frame.IOChannelsGroup->isHidden());
  // Outputs count from 0 and labels from 1: port 3 is shown as DO4, and the second shutter's fixed
  // DO5 is output 4. The list index equals the output number, so choosing entry 1 below gives port
  // 1.
  EXPECT_EQ(shutter.Channel1Port(), 3);
  EXPECT_EQ(frame.ComboBox1->currentText(), "DO5");
  EXPECT_FALSE(frame.ComboBox1->isEnabled());
  Choose(frame.DoChannelSelect, 1);
  ASSERT_EQ(shutter.Channel1Port(), 1);
  EXPECT_TRUE(m_Services->Questions.empty());

  // An output another option of the board uses is refused with its reason; the previous one stays.
  struct {
    const char* option;
    int32_t output;
    // Switches the conflicting option on the board on or off, so that one loop can test a refusal
    // and then the same choice without the conflict.
    std::function<void(bool)> set;
  } uses[] = {
      {"save dark pin", 0, [&](bool on) { small.DigitalInOpts[2] = on ? 1 : 0; }},
      {"external trigger", 0, [&](bool on) { small.m_ActiveConfig.m_TriggerMode = on ? 1 : 0; }},
      {"save reference pin", 2, [&](bool on) { small.DigitalInOpts[1] = on ? 1 : 0; }},
      {"shutter on save dark", 3, [&](bool on) { small.ShutTriggerOnSaveDark = on; }},
  };
  for (const auto& use : uses) {
    SCOPED_TRACE(use.option);
    use.set(true);
    // The count before the choice singles out the messages of this step: exactly one more on
    // refusal, and still only one more after the option is off and the output is accepted.
    const std::size_t asked = m_Services->Questions.size();
    Choose(frame.DoChannelSelect, use.output);
    ASSERT_EQ(m_Services->Questions.size(), asked + 1);
    EXPECT_EQ(m_Services->Questions.back().Text, ShutterOutputRefusal(use.output));
    EXPECT_NE(m_Services->Questions.back().Text.find(ShutterOutputReason(use.output)), std::string::npos);
    EXPECT_EQ(m_Services->Questions.back().Type, TMsgDlgType::Error);
    // A refusal changes neither side: the device keeps output 1 and the list jumps back to entry
    // 1, so the two do not drift apart.
    EXPECT_EQ(shutter.Channel1Port(), 1);
    EXPECT_EQ(frame.DoChannelSelect->currentIndex(), 1);
    use.set(false);
    Choose(frame.DoChannelSelect, use.output);
    EXPECT_EQ(shutter.Channel1Port(), use.output);
    EXPECT_EQ(m_Services->Questions.size(), asked + 1);
    // Returns to output 1, the starting point the next row's refusal check expects.
    Choose(frame.DoChannelSelect, 1);
  }

  // Entering the frame the first time checks the outputs: the strobe on DO5 is warned about.
  small.m_ActiveConfig.m_StrobeControl = 1;
  // The frame was bound while its group box was hidden, so the check on first entry is still
  // outstanding. Showing the box triggers it, and the warning may arrive only after some events,
  // hence the wait.
  m_Box->show();
  ASSERT_TRUE(PumpUntil([&] {
    const auto texts = QuestionTexts();
    return std::find(texts.begin(), texts.end(), SecondShutterWarning()) != texts.end();
  }));
  small.m_ActiveConfig.m_StrobeControl = 0;
}

// --- The motorised multiplexer ---------------------------------------------------------------------

TEST_F(AccessoryFramesTest, MultiplexerFrameOnTheHubBoard) {
  TMuxDeviceFOM& fom = ListedMultiplexer();
  auto& frame = Show<TMuxFrmFOM>(fom);
  // The hub board's type switches give two common channels of eight: shown, not chosen.
  EXPECT_FALSE(frame.ConnectBtn->isEnabled());
  EXPECT_TRUE(frame.DisconnectBtn->isEnabled());
  EXPECT_FALSE(frame.USBcom->isEnabled());
  EXPECT_TRUE(frame.USBcom->isChecked());
  EXPECT_FALSE(frame.CommonChannelNr->isEnabled());
  EXPECT_EQ(frame.CommonChannelNr->currentText(), "2");
  EXPECT_EQ(frame.SelectableChanelNr->text(), "8");
  EXPECT_EQ(frame.CommonLinkageGrid->rowCount(), 2);
  // One entry for each selectable channel; with two common channels of eight that is 8.
  EXPECT_EQ(frame.cmbUseNumberOfChannels->count(), 8);
  EXPECT_EQ(frame.CommPort->minimum(), 1);
  EXPECT_EQ(frame.CommPort->maximum(), 255);
  // "0" common channels changes nothing.
  frame.CommonChannelNrChange(0);
  EXPECT_EQ(fom.CommonChannelCount(), 2);

  // A spectrometer linked to a common channel through the grid; "None" unlinks it.
  Board("ALPHA0001");
  // The board was plugged in after the grid had been filled. Binding the same device again refills
  // the lists, so the new spectrometer can be found in them.
  frame.BindDevice(&fom);
  auto* linked = qobject_cast<QComboBox*>(frame.CommonLinkageGrid->cellWidget(1, 1));
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->currentText(), "None");
  ChooseSerial(linked, "ALPHA0001");
  EXPECT_EQ(CommonChannelSpectrometer(fom, 1), "ALPHA0001");
  // One linked spectrometer gives one channel device for each of the 8 selectable channels.
  EXPECT_EQ(ChannelDevices(), 8);
  Choose(linked, 0);
  EXPECT_EQ(CommonChannelSpectrometer(fom, 1), "");

  // Switched off, the connection can be chosen for the next activation.
  frame.DisconnectBtn->click();
  ASSERT_TRUE(Settled(fom, false));
  EXPECT_TRUE(frame.ConnectBtn->isEnabled());
  EXPECT_FALSE(frame.DisconnectBtn->isEnabled());
  EXPECT_FALSE(frame.CommPort->isEnabled());
  frame.RS232com->click();
  EXPECT_EQ(fom.GetConnectionType(), 1);
  // The port matters only for the serial connection, type 1, so it opens with that choice and is
  // locked again when USB, type 0, is chosen.
  EXPECT_TRUE(frame.CommPort->isEnabled());
  frame.CommPort->setValue(5);
  EXPECT_EQ(fom.GetConnectionPort(), 5u);
  frame.USBcom->click();
  EXPECT_EQ(fom.GetConnectionType(), 0);
  EXPECT_FALSE(frame.CommPort->isEnabled());

  // Without the board the activation is refused: the driver's text reaches the user once, through
  // the device's own report, and the frame adds none.
  ASSERT_TRUE(Sim().Configure(MakeBoard(phidget22sim::Board::None, 0, 0)));
  struct Errors {
    std::vector<std::string> Texts;
    void Error(void*, int32_t, const std::string& text) { Texts.push_back(text); }
  } errors;
  // The listener points at a local object while the multiplexer lives on in the manager, so it
  // must be removed before the test ends; otherwise a later error would call into a destroyed
  // object.
  TDelegateList::Add(fom.OnError, TErrorEvent(&errors, &Errors::Error));
  frame.ConnectBtn->click();
  ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return !errors.Texts.empty(); }, 60000));
  ASSERT_TRUE(Settled(fom, false));
  // Waits on after the first report, so that a second one would have time to arrive before the
  // count is checked.
  WaitProcessingMessages(300);
  ASSERT_EQ(errors.Texts.size(), 1u);
  ASSERT_FALSE(errors.Texts[0].empty());
  for (const std::string& text : QuestionTexts()) EXPECT_NE(text, errors.Texts[0]);
  ASSERT_NE(ErrorForm(), nullptr);
  EXPECT_TRUE(ErrorForm()->Memo1->toPlainText().contains(QString::fromStdString(errors.Texts[0])));
  // A later change of state reports nothing.
  const std::size_t asked = m_Services->Questions.size();
  TDelegateList::InvokeNotify(fom.OnStatusChanged, &fom);
  EXPECT_EQ(m_Services->Questions.size(), asked);
  TDelegateList::Remove(fom.OnError, TErrorEvent(&errors, &Errors::Error));
  ErrorForm()->close();
}

TEST_F(AccessoryFramesTest, ChannelLimitAsksBeforeCuttingTheSequence) {
  // Not listed: the frame alone changes the multiplexer's channel use, without a connection.
  auto fom = std::make_unique<TMuxDeviceFOM>(AccessoryIdentity("MUXFOM000", ""));
  fom->AddSequenceStep();
  // Position 5 is what the limits are measured against: a limit of 3 channels cuts it off, a limit
  // of 6 does not.
  fom->SetStepPosition(0, 5);
  auto& frame = Show<TMuxFrmFOM>(*fom);
  ASSERT_EQ(frame.cmbUseNumberOfChannels->count(), 16);
  EXPECT_TRUE(frame.radioChannelsUseAll->isChecked());
  EXPECT_FALSE(frame.cmbUseNumberOfChannels->isEnabled());

  // Only sets the index without activated, so the count is prepared before the limit is in force
  // and no question is asked yet. Index 2 means 3 channels.
  frame.cmbUseNumberOfChannels->setCurrentIndex(2);
  m_Services->Answers = {mbNo};
  frame.radioChannelsUseLimit->click();
  EXPECT_EQ(QuestionTexts(), std::vector<std::string>{kSequenceOutsideLimitQuestion});
  EXPECT_TRUE(fom->UseAllSelectableChannels());
  // After No, the radio button must fall back to "all", or the frame would show a limit the device
  // does not have.
  EXPECT_TRUE(frame.radioChannelsUseAll->isChecked());
  EXPECT_FALSE(frame.cmbUseNumberOfChannels->isEnabled());

  m_Services->Answers = {mbYes};
  frame.radioChannelsUseLimit->click();
  EXPECT_FALSE(fom->UseAllSelectableChannels());
  EXPECT_EQ(fom->UsedChannelCount(), 3);
  EXPECT_TRUE(frame.cmbUseNumberOfChannels->isEnabled());

  // A smaller count asks again; No keeps the count.
  m_Services->Answers = {mbNo};
  Choose(frame.cmbUseNumberOfChannels, 0);
  // Three in total: the refused limit, the accepted limit and this smaller count. Even after the
  // Yes, the sequence still reaches beyond a single channel, so a count of 1 has to ask again.
  EXPECT_EQ(m_Services->Questions.size(), 3u);
  EXPECT_EQ(fom->UsedChannelCount(), 3);
  EXPECT_EQ(frame.cmbUseNumberOfChannels->currentIndex(), 2);
  // A count that keeps the sequence asks nothing.
  Choose(frame.cmbUseNumberOfChannels, 5);
  EXPECT_EQ(m_Services->Questions.size(), 3u);
  EXPECT_EQ(fom->UsedChannelCount(), 6);

  // A new layout makes the limit all of its selectable channels.
  Choose(frame.CommonChannelNr, 2);
  EXPECT_EQ(fom->CommonChannelCount(), 2);
  EXPECT_EQ(frame.SelectableChanelNr->text(), "8");
  EXPECT_EQ(frame.CommonLinkageGrid->rowCount(), 2);
  // The limit of 6 is not carried over: the new layout has 8 selectable channels and the limit
  // becomes 8.
  EXPECT_EQ(fom->UsedChannelCount(), 8);
  EXPECT_EQ(frame.cmbUseNumberOfChannels->currentText(), "8");
  // Never seen active: nothing to rebuild.
  EXPECT_FALSE(frame.HasChannelUseChanged());
  // The test owns this multiplexer and the manager does not know it, so the frame has to let go of
  // it before it is destroyed.
  m_Host->Clear();
  EXPECT_EQ(frame.Device(), nullptr);
  fom.reset();
}

// --- Hosts ----------------------------------------------------------------------------------------------

// The side panels the multiplexer is shown in.
struct TSidePanels {
  // Declared before Panels, which takes its address when constructed and must be destroyed first.
  TPanelGroup Group;
  TDevicePanels Panels{&Group, DefaultNormalPanelStyler()};
  TSidePanels() {
    Group.resize(290, 900);
    Panels.Images = &DefaultPanelImages();
  }
};

TEST_F(AccessoryFramesTest, SettingsWindowFromThePanelRebuildsChannelsAfterALimit) {
  THWDevice& alpha = Board("ALPHA0001");
  TMuxDeviceFOM& fom = ListedMultiplexer();
  fom.SetCommonChannelDevice(0, &alpha);
  m_Manager->UpdateDeviceList();
  ASSERT_EQ(ChannelDevices(), 8);
  TSidePanels sidePanels;
  // The panels were created after the previous update, so the list is updated once more to give
  // them a chance to build one for the multiplexer.
  m_Manager->UpdateDeviceList();
  auto* panel = dynamic_cast<TMultiplexerPanel*>(sidePanels.Panels.PanelOf(&fom));
  ASSERT_NE(panel, nullptr);

  m_Services->DefaultAnswer = mbYes;
  TMuxFrmFOM* shown = nullptr;
  // Set up before the click, because the click opens a modal window and returns only when that
  // window is closed. The handler rejects the window if the expected frame is not there, so a
  // failure ends the test and does not hang it.
  AnswerNextModal<TShowSettingsFrm>([&](TShowSettingsFrm* window) {
    shown = window->findChild<TMuxFrmFOM*>("MuxFrmFOM");
    if (shown == nullptr || shown->Device() != &fom || !shown->isVisible()) {
      window->reject();
      return;
    }
    shown->cmbUseNumberOfChannels->setCurrentIndex(2);
    shown->radioChannelsUseLimit->click();
    window->findChild<QPushButton*>("okbtn")->click();
  });
  auto* button = panel->GroupPanel()->findChild<QToolButton*>("AccessorySettingsBtn");
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(fom.UsedChannelCount(), 3);
  // The limit of 3 brings the channel devices down from 8 to 3, which shows that closing the
  // window rebuilt them.
  EXPECT_EQ(ChannelDevices(), 3);
  // Closed, the window lets go of the device.
  EXPECT_EQ(shown->Device(), nullptr);

  // Opened again and closed without a change: the channels stay.
  AnswerNextModal<TShowSettingsFrm>([](TShowSettingsFrm* window) { window->okbtnClick(); });
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(ChannelDevices(), 3);
}

// The frame sets the limit as it is chosen: a window closed from its title bar rebuilds the channels too.
TEST_F(AccessoryFramesTest, SettingsWindowClosedWithoutOkStillRebuildsChannelsAfterALimit) {
  THWDevice& alpha = Board("ALPHA0001");
  TMuxDeviceFOM& fom = ListedMultiplexer();
  fom.SetCommonChannelDevice(0, &alpha);
  m_Manager->UpdateDeviceList();
  ASSERT_EQ(ChannelDevices(), 8);
  TSidePanels sidePanels;
  m_Manager->UpdateDeviceList();
  auto* panel = dynamic_cast<TMultiplexerPanel*>(sidePanels.Panels.PanelOf(&fom));
  ASSERT_NE(panel, nullptr);

  m_Services->DefaultAnswer = mbYes;
  // Set only when the handler got as far as choosing the limit. Without it, a window rejected
  // early would look like a missing rebuild.
  bool changed = false;
  AnswerNextModal<TShowSettingsFrm>([&](TShowSettingsFrm* window) {
    auto* shown = window->findChild<TMuxFrmFOM*>("MuxFrmFOM");
    if (shown == nullptr || shown->Device() != &fom || !shown->isVisible()) {
      window->reject();
      return;
    }
    shown->cmbUseNumberOfChannels->setCurrentIndex(2);
    shown->radioChannelsUseLimit->click();
    changed = true;
    window->close();
  });
  QTest::mouseClick(panel->GroupPanel()->findChild<QToolButton*>("AccessorySettingsBtn"), Qt::LeftButton);
  ASSERT_TRUE(changed);
  EXPECT_EQ(fom.UsedChannelCount(), 3);
  EXPECT_EQ(ChannelDevices(), 3);
}

TEST_F(AccessoryFramesTest, AccessoriesPageShowsTheSelectedAccessorysFrame) {
  Board("ALPHA");
  TMultiplexerBase& absorb = Accessory(kDeviceKindAbsorbanceSwitch, "ABSORB000");
  TMultiplexerBase& combiner = Accessory(kDeviceKindBeamCombiner, "BEAMCO000");
  Accessory(kDeviceKindBeamCombiner, "BEAMCO001");
  TDevicesFrm page(*m_Manager);
  page.resize(900, 500);
  page.show();
  page.Refresh();
  // Refresh selects the first row, here the absorbance switch. The rows hold accessories only, so
  // the spectrometer ALPHA takes none, and the two combiners are rows 1 and 2.
  auto* absorbFrame = page.findChild<TMuxFrmABSORB*>("MuxFrmABSORB");
  ASSERT_NE(absorbFrame, nullptr);
  EXPECT_EQ(absorbFrame->parentWidget()->objectName(), "DevicesGroupBox");
  EXPECT_EQ(absorbFrame->Device(), &absorb);
  EXPECT_TRUE(absorbFrame->isVisible());

  auto* list = page.findChild<QListWidget*>("DeviceListBox");
  list->setCurrentRow(1);
  auto* combinerFrame = page.findChild<TMuxFrmBeamCombiner*>("MuxFrmBeamCombiner");
  ASSERT_NE(combinerFrame, nullptr);
  EXPECT_EQ(combinerFrame->Device(), &combiner);
  EXPECT_TRUE(combinerFrame->isVisible());
  // A frame out of sight must not keep its device; otherwise it could go on writing to it or
  // outlive it.
  EXPECT_EQ(absorbFrame->Device(), nullptr);
  EXPECT_FALSE(absorbFrame->isVisible());
  // The same frame serves the next device of its kind.
  list->setCurrentRow(2);
  EXPECT_EQ(page.findChildren<TMuxFrmBeamCombiner*>().size(), 1);
  EXPECT_EQ(combinerFrame->Device(), m_Manager->FindDeviceBySerial("BEAMCO001"));

  // Deleting: the frame lets go first, then the entry before is shown.
  page.findChild<QPushButton*>("DelDeviceBtn")->click();
  EXPECT_EQ(m_Manager->FindDeviceBySerial("BEAMCO001"), nullptr);
  EXPECT_EQ(combinerFrame->Device(), &combiner);
  // A device the manager deletes otherwise is let go of as well.
  TDeviceBase* doomed = &combiner;
  // Bypasses the page's delete button, so the frame can learn of the deletion only from the
  // manager. It must drop its pointer, as the combiner no longer exists afterwards.
  m_Manager->DeleteDeviceAndSort(doomed);
  EXPECT_EQ(combinerFrame->Device(), nullptr);
  page.SelectBySerial("ABSORB000");
  EXPECT_EQ(absorbFrame->Device(), &absorb);
}

// --- Pictures -------------------------------------------------------------------------------------------

int CountColour(const QImage& image, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Each colour component may differ by up to 11, which allows for smoothed edges and scaling.
      // For a red of 31, values from 20 to 42 count as a match.
      if (std::abs(c.red() - colour.red()) < 12 && std::abs(c.green() - colour.green()) < 12 &&
          std::abs(c.blue() - colour.blue()) < 12)
        ++n;
    }
  return n;
}

TEST_F(AccessoryFramesTest, EachFrameShowsItsKindsPicture) {
  // The combiner and the splitter share one accent colour, so the comparison with other kinds
  // below skips equal colours.
  const std::map<DeviceKind, QColor> accents{
      {kDeviceKindMotorMultiplexer, QColor(0x1f, 0x6f, 0xd0)},  {kDeviceKindInlineSwitch, QColor(0x2e, 0x9e, 0x44)},
      {kDeviceKindDualShutterSwitch, QColor(0xd0, 0x7a, 0x1f)}, {kDeviceKindAbsorbanceSwitch, QColor(0x8e, 0x2b, 0xbf)},
      {kDeviceKindBeamCombiner, QColor(0xc0, 0x28, 0x2d)},      {kDeviceKindBeamSplitter, QColor(0xc0, 0x28, 0x2d)}};
  // With this variable set, the pictures and frames are also saved there for viewing. The checks
  // run the same way without it.
  const char* dir = std::getenv("ACCESSORY_IMAGE_DIR");
  for (const auto& [kind, accent] : accents) {
    SCOPED_TRACE(int(kind));
    // Created without a parent widget, so the test owns the frame and frees it at the end of each
    // pass.
    std::unique_ptr<TMuxSetupFrame> frame(MakeSetupFrame(*m_Manager, kind, nullptr));
    ASSERT_NE(frame, nullptr);
    frame->resize(640, 420);
    const QImage picture = frame->DevImage->grab().toImage();
    if (dir != nullptr) {
      picture.save(QString("%1/accessory-%2.png").arg(dir).arg(int(kind)));
      frame->grab().save(QString("%1/frame-%2.png").arg(dir).arg(int(kind)));
    }
    // The grabbed image is measured in device pixels: at a ratio of 2, the 160 by 120 picture
    // arrives as 320 by 240.
    ASSERT_EQ(picture.size(), QSize(160, 120) * picture.devicePixelRatio());
    EXPECT_GT(CountColour(picture, accent), 300);
    for (const auto& [otherKind, other] : accents) {
      if (other != accent) {
        EXPECT_LT(CountColour(picture, other), 30) << int(otherKind);
      }
    }
  }
  // The add dialog shows the picture of the kind chosen.
  TAddDeviceForm add(*m_Manager);
  auto* kinds = add.findChild<QComboBox*>("SelectDeviceBox");
  kinds->setCurrentIndex(kinds->findData(int(kDeviceKindAbsorbanceSwitch)));
  const QImage chosen = add.findChild<QLabel*>("DevImage")->pixmap().toImage();
  EXPECT_GT(CountColour(chosen, accents.at(kDeviceKindAbsorbanceSwitch)), 300);
  EXPECT_LT(CountColour(chosen, accents.at(kDeviceKindMotorMultiplexer)), 30);

  for (DeviceKind kind :
       {kDeviceKindLibrarySpectrometer, kDeviceKindMultiplexChannel, kDeviceKindSimulatedSpectrometer}) {
    // These kinds have no setup frame: the picture is empty and the frame pointer null, so callers
    // have to expect both.
    EXPECT_TRUE(AccessoryPicture(kind).isNull());
    EXPECT_EQ(MakeSetupFrame(*m_Manager, kind, nullptr), nullptr);
  }
}

}  // namespace
}  // namespace lumetra8::test
