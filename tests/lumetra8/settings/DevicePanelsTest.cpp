// The device panels against the real device manager: boards on the emulated USB bus, the simulated
// spectrometer, switches on a board's outputs, multiplexer channels; offscreen, controls by objectName,
// modal windows answered by AnswerNextModal, tickers driven by Tick() and the manual clock.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "SharedSource/GuiHelpers.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "devices/ClockTimer.h"
#include "devices/DeviceManager.h"
#include "settings/DevicePanels.h"
#include "lumetra8/SharedSource/DebugLogCapture.h"
#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/devices/HWDeviceTestSupport.h"
#include "settings/IntEditFrm.h"
#include "SharedSource/MessageFrm.h"
#include "devices/MultiplexChannel.h"
#include "settings/MultiplexPanel.h"
#include "devices/MultiplexerBase.h"
#include "settings/MultiplexerPanel.h"
#include "devices/MuxDeviceFOM.h"
#include "devices/MuxDeviceFOS.h"
#include "settings/NrStrEditFrm.h"
#include "devices/SimDevice.h"
#include "lumetra8/devices/SimulatedMotorBoard.h"
#include "settings/SpectrometerPanel.h"
#include "lumetra8/devices/TestScope.h"
#include "support/WorkingFolder.h"

namespace lumetra8::test {
namespace {

int ImageOf(QToolButton* button) { return button == nullptr ? -1 : button->property("imageIndex").toInt(); }

class PanelsTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    m_Bus = std::make_unique<usbemu::EmulatedUsbBus>();
    usbemu::EmulatedUsbBus* bus = m_Bus.get();
    quorix::SetUsbBusFactory([bus] { return std::shared_ptr<quorix::UsbBus>(bus, [](quorix::UsbBus*) {}); });
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Messages);
    Services().OptionsValue.CommInterfaceOption = 0;
    m_Manager = std::make_unique<TDeviceManager>();
    m_Manager->SimulatedDeviceSeed = 7;
    m_Group = std::make_unique<TPanelGroup>();
    m_Group->resize(290, 1400);
    m_Group->show();
    m_Panels = std::make_unique<TDevicePanels>(m_Group.get(), DefaultNormalPanelStyler());
    m_Panels->ActiveStyler = DefaultActivePanelStyler();
    m_Panels->ToolBarStyler = DefaultToolBarStyler();
    m_Panels->Images = &DefaultPanelImages();
  }
  void TearDown() override {
    m_Panels.reset();
    m_Group.reset();
    m_Manager.reset();
    OSP_Done();
    quorix::SetUsbBusFactory({});
    m_Bus.reset();
    SetUserMessageSink(m_PreviousSink);
    DeviceTest::TearDown();
  }

  THWDevice& Board(const std::string& serial, const std::string& name, uint8_t detector = 1,
                   const std::function<void(DeviceConfigType&)>& change = {}) {
    boardemu::BoardOptions options = quorix::test::Board(Variant::Usb4200, serial, 2048);
    options.friendlyName = name;
    auto config = boardemu::DefaultConfig(detector, 2048);
    if (change) change(*config);
    options.config = config;
    m_Boards[serial] = &m_Bus->Plug(std::move(options)).Board();
    m_Manager->UpdateDeviceList();
    auto* device = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial(serial));
    EXPECT_NE(device, nullptr) << serial;
    return *device;
  }
  TSimDevice& AddSim(const std::string& serial) {
    return static_cast<TSimDevice&>(
        *m_Manager->AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, MakeIdentity(serial), nullptr, 0));
  }
  template <class Panel>
  Panel& PanelOf(const TDeviceBase& device) {
    auto* panel = dynamic_cast<Panel*>(m_Panels->PanelOf(&device));
    EXPECT_NE(panel, nullptr) << device.Serial();
    return *panel;
  }
  std::vector<std::string> ManagerOrder() {
    std::vector<std::string> serials;
    for (int32_t i = 0; i < m_Manager->DeviceCount(); ++i) serials.push_back(m_Manager->GetDevice(i)->Serial());
    return serials;
  }
  std::vector<std::string> GroupOrder() {
    std::vector<std::string> serials;
    for (int i = 0; i < m_Group->Count(); ++i) serials.push_back(m_Group->Panel(i)->objectName().mid(3).toStdString());
    return serials;
  }
  std::vector<std::string> Questions() const {
    std::vector<std::string> texts;
    for (const auto& q : m_Services->Questions) texts.push_back(q.Text);
    return texts;
  }
  int CountQuestions(const std::string& text) const {
    int n = 0;
    for (const auto& q : m_Services->Questions) n += q.Text == text ? 1 : 0;
    return n;
  }
  // Measures until the device has handed on at least one scan.
  void MeasureOnce(TScopeDeviceBase& device) {
    m_Manager->SetScanMode(kScanModeSingle);
    ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
    ASSERT_TRUE(PumpUntil([&] { return !m_Manager->Measuring() && device.m_Spectrum.ScanCount > 0; }));
  }
  void SaveImage(QWidget& widget, const char* name) {
    const char* folder = std::getenv("PANELS_IMAGE_DIR");
    const std::filesystem::path dir = folder != nullptr ? folder : m_Dir.path().string();
    widget.grab().save(QString::fromStdString((dir / name).string()));
  }

  std::unique_ptr<usbemu::EmulatedUsbBus> m_Bus;
  std::map<std::string, boardemu::BoardModel*> m_Boards;
  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
  std::unique_ptr<TDeviceManager> m_Manager;
  std::unique_ptr<TPanelGroup> m_Group;
  std::unique_ptr<TDevicePanels> m_Panels;
};

// --- The list ---------------------------------------------------------------------------------------

TEST_F(PanelsTest, SevenSpectrometersReorderAndRemoval) {
  std::vector<TSimDevice*> sims;
  for (int i = 0; i < 7; ++i) sims.push_back(&AddSim("SIM000000" + std::to_string(i)));
  ASSERT_EQ(m_Panels->Count(), 7);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    TBasePanel& panel = PanelOf<TSimDevicePanel>(*sims[static_cast<size_t>(i)]);
    EXPECT_EQ(panel.Collapsed(), i == 6);
    EXPECT_EQ(panel.GroupPanel()->objectName().toStdString(), "devSIM000000" + std::to_string(i));
  }
  EXPECT_EQ(GroupOrder(), ManagerOrder());

  // A change that only reorders keeps every panel object and follows PanelPos.
  std::vector<TBasePanel*> before;
  for (int i = 0; i < m_Panels->Count(); ++i) before.push_back(m_Panels->Panel(i));
  for (int i = 0; i < 7; ++i) sims[static_cast<size_t>(i)]->PanelPos = 7 - i;
  m_Manager->SortAndUpdateList();
  std::vector<TBasePanel*> after;
  for (int i = 0; i < m_Panels->Count(); ++i) after.push_back(m_Panels->Panel(i));
  EXPECT_EQ(after, before);
  EXPECT_EQ(ManagerOrder().front(), "SIM0000006");
  EXPECT_EQ(GroupOrder(), ManagerOrder());
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(m_Group->IndexOf(PanelOf<TSimDevicePanel>(*sims[static_cast<size_t>(i)]).GroupPanel()), 6 - i);

  // Removing the last and the first of three.
  for (int i = 6; i >= 3; --i) {
    TDeviceBase* doomed = sims[static_cast<size_t>(i)];
    m_Manager->DeleteDeviceAndSort(doomed);
  }
  ASSERT_EQ(m_Panels->Count(), 3);
  TBasePanel* first = &PanelOf<TSimDevicePanel>(*sims[1]);
  TBasePanel* second = &PanelOf<TSimDevicePanel>(*sims[2]);
  TDeviceBase* last = sims[0];
  m_Manager->DeleteDeviceAndSort(last);
  ASSERT_EQ(m_Panels->Count(), 2);
  EXPECT_EQ(&PanelOf<TSimDevicePanel>(*sims[1]), first);
  EXPECT_EQ(&PanelOf<TSimDevicePanel>(*sims[2]), second);
  EXPECT_EQ(GroupOrder(), ManagerOrder());
  TDeviceBase* head = sims[2];
  m_Manager->DeleteDeviceAndSort(head);
  ASSERT_EQ(m_Panels->Count(), 1);
  EXPECT_EQ(m_Panels->Panel(0), first);
  EXPECT_EQ(GroupOrder(), std::vector<std::string>{"SIM0000001"});
  // A deleted device without a panel changes nothing; an index outside is ignored.
  m_Panels->RemovePanel(5);
  m_Panels->DeviceRemoved(nullptr);
  EXPECT_EQ(m_Panels->Count(), 1);
}

TEST_F(PanelsTest, AccessoriesGetNoHighlightNorIndicatorsAndUnknownKindsNoPanel) {
  TSimDevice& sim = AddSim("SIM0000001");
  m_Panels->SetIndicators(IndicatorFlags::Make(false, true, false));
  auto* combiner = static_cast<TMultiplexerBase*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("COMB1"), nullptr, 0));
  ASSERT_NE(combiner, nullptr);
  TMultiplexerPanel& accessory = PanelOf<TMultiplexerPanel>(*combiner);
  auto& simPanel = PanelOf<TSimDevicePanel>(sim);
  EXPECT_TRUE(simPanel.Indicators().ScanCounter());
  EXPECT_FALSE(simPanel.Indicators().ProgressBar());
  // The accessory keeps the all-on default: the list never passed it the switches.
  EXPECT_TRUE(accessory.Indicators().ProgressBar());
  m_Manager->SetSelectedDeviceId(combiner->DeviceId);
  EXPECT_EQ(accessory.GroupPanel()->Styler(), DefaultNormalPanelStyler());
  m_Manager->SetSelectedDeviceId(sim.DeviceId);
  EXPECT_EQ(simPanel.GroupPanel()->Styler(), DefaultActivePanelStyler());

  // Captions: the name escaped, a bar in the line colour for spectrometers, the name alone for accessories.
  TDeviceBase* named =
      m_Manager->AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, MakeIdentity("SIM0000009", "A<b>&C"), nullptr, 0);
  const QString caption = PanelOf<TSimDevicePanel>(*named).GroupPanel()->CaptionHtml();
  EXPECT_TRUE(caption.startsWith("<b>A&lt;b&gt;&amp;C  <span style=\"background-color:#")) << caption.toStdString();
  EXPECT_EQ(accessory.GroupPanel()->CaptionHtml(), "<b>COMB1  <FONT face=\"Terminal\"></FONT></b>");

  TDeviceBase strange(MakeIdentity("ODD"), 9);
  m_Panels->AddPanel(&strange, 0);
  EXPECT_EQ(m_Panels->Count(), 3);
  EXPECT_EQ(m_Group->Count(), 3);
}

TEST_F(PanelsTest, DraggingBAboveAWritesPanelPositions) {
  TSimDevice& a = AddSim("SIMA");
  TSimDevice& b = AddSim("SIMB");
  TSimDevice& c = AddSim("SIMC");
  ASSERT_EQ(GroupOrder(), (std::vector<std::string>{"SIMA", "SIMB", "SIMC"}));
  TGroupPanel* panelB = PanelOf<TSimDevicePanel>(b).GroupPanel();
  TPanelCaption* caption = panelB->Caption();
  const QPoint start(40, 10);
  QTest::mousePress(caption, Qt::LeftButton, {}, start);
  QTest::mouseMove(caption, start - QPoint(0, panelB->y() + 30));
  EXPECT_LT(panelB->y(), PanelOf<TSimDevicePanel>(a).GroupPanel()->y());
  QTest::mouseRelease(caption, Qt::LeftButton, {}, start - QPoint(0, panelB->y() + 30));
  EXPECT_EQ(b.PanelPos, 1);
  EXPECT_EQ(a.PanelPos, 2);
  EXPECT_EQ(c.PanelPos, 3);
  EXPECT_EQ(ManagerOrder(), (std::vector<std::string>{"SIMB", "SIMA", "SIMC"}));
  EXPECT_EQ(GroupOrder(), ManagerOrder());
  EXPECT_EQ(panelB->y(), 0);
}

// --- Spectrometer panel -------------------------------------------------------------------------------

TEST_F(PanelsTest, SaveDarkWithAndWithoutScans) {
  THWDevice& board = Board("BOARD0001", "Alpha");
  auto& panel = PanelOf<TSpectrometerPanel>(board);
  EXPECT_EQ(ImageOf(panel.ActivateBtn), 9);
  EXPECT_EQ(ImageOf(panel.SettingsBtn), 6);
  QTest::mouseClick(panel.SettingsBtn, Qt::LeftButton);
  QTest::mouseClick(panel.SettingsBtn, Qt::LeftButton);
  EXPECT_EQ(m_Services->SettingsShown, (std::vector<TScopeDeviceBase*>{&board, &board}));
  EXPECT_EQ(panel.ActivateBtn->property("hintLine").toString(), "Channel is Enabled");
  // No scan yet: the reminder, nothing sent.
  QTest::mouseClick(panel.SaveDarkBtn, Qt::LeftButton);
  EXPECT_EQ(Questions(),
            std::vector<std::string>{"No data available for Alpha\rPlease press Start to take measurements"});
  EXPECT_EQ(board.DarkState(), kDarkNone);
  EXPECT_EQ(m_Manager->PendingDarks(), 0);

  MeasureOnce(board);
  m_Services->Questions.clear();
  bool infoShownWhilePending = false;
  struct Watch {
    TSpectrometerPanel* Panel;
    bool* Shown;
    void Dark(void* sender) {
      if (static_cast<TScopeDeviceBase*>(sender)->DarkState() == kDarkPending)
        *Shown = Panel->InfoWindow()->isVisible() &&
                 Panel->InfoWindow()->property("messageText").toString() == "Saving Dark,\rplease wait...";
    }
  } watch{&panel, &infoShownWhilePending};
  TDelegateList::AddNotify(board.OnDarkChanged, TNotifyEvent(&watch, &Watch::Dark));
  // The box that says it was saved waits for the user: the run measures on meanwhile.
  int scansWhileAsked = -1;
  m_Services->WhileAsked = [&](const TMemoryProgramServices::Question& question) {
    if (question.Text.rfind("Dark Spectrum Saved", 0) != 0) return;
    const int32_t before = board.m_ScansReceived;
    PumpUntil([&] { return board.m_ScansReceived >= before + 3; }, 3000);
    scansWhileAsked = board.m_ScansReceived - before;
  };
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  QTest::mouseClick(panel.SaveDarkBtn, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return board.DarkState() == kDarkSaved && !Questions().empty(); }));
  m_Services->WhileAsked = nullptr;
  EXPECT_GE(scansWhileAsked, 3) << "the run waited for the box";
  EXPECT_TRUE(infoShownWhilePending);
  EXPECT_FALSE(panel.InfoWindow()->isVisible());
  EXPECT_EQ(Questions(), std::vector<std::string>{"Dark Spectrum Saved for: Alpha"});
  EXPECT_EQ(ImageOf(panel.SaveDarkBtn), 1);

  // A device that closes a shutter for its dark says nothing when it is saved.
  board.ShutTriggerOnSaveDark = true;
  board.SetIntegrationTime(board.m_ActiveConfig.m_IntegrationTime + 1);  // the dark goes stale
  QTest::mouseClick(panel.SaveDarkBtn, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return board.DarkState() == kDarkSaved; }));
  EXPECT_EQ(CountQuestions("Dark Spectrum Saved for: Alpha"), 1);

  // Save Reference: the box once the reference is measured with the current settings.
  QTest::mouseClick(panel.SaveReferenceBtn, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] {
    return board.ReferenceState() == kReferenceMeasured && CountQuestions("Reference Spectrum Saved for: Alpha") > 0;
  }));
  EXPECT_EQ(CountQuestions("Reference Spectrum Saved for: Alpha"), 1);
  EXPECT_EQ(ImageOf(panel.SaveReferenceBtn), 4);
  m_Manager->Ask({TRunCommand::Stop});
  TDelegateList::RemoveNotify(board.OnDarkChanged, TNotifyEvent(&watch, &Watch::Dark));
}

// In a run's first step delay no scan has come in yet and the button reads Stop: the board's Save Dark follows the
// run, not the data. It asks for no Start and hands the dark to the run, which takes it from its coming scans.
TEST_F(PanelsTest, SaveDarkInARunsFirstStepDelayHandsTheDarkToTheRun) {
  THWDevice& board = Board("BOARD0001", "Alpha");
  auto& panel = PanelOf<TSpectrometerPanel>(board);
  OptionsRecordType& options = Services().OptionsValue;
  options.DelaysEnabled = true;
  options.DelaysNrSteps = 1;
  options.DelaySteps[0] = {60000, board.m_ActiveConfig.m_IntegrationTime, 1};
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  // The test's clock stands: the run waits in its first step delay.
  ASSERT_TRUE(PumpUntil([&] { return m_Manager->RunState() == TRunState::StepDelay; }))
      << RunStateName(m_Manager->RunState());
  ASSERT_EQ(board.m_Spectrum.ScanCount, 0u);
  ASSERT_TRUE(m_Manager->RunUnderWay());

  QTest::mouseClick(panel.SaveDarkBtn, Qt::LeftButton);
  EXPECT_EQ(Questions(), std::vector<std::string>{}) << "told to press Start while the run is under way";
  EXPECT_EQ(board.DarkState(), kDarkPending) << "the dark was not handed to the run";
  m_Manager->Ask({TRunCommand::Stop});
  options.DelaysEnabled = false;

  // At rest, with no scan, Start is asked for as before.
  m_Services->Questions.clear();
  QTest::mouseClick(panel.SaveDarkBtn, Qt::LeftButton);
  EXPECT_EQ(Questions(),
            std::vector<std::string>{"No data available for Alpha\rPlease press Start to take measurements"});
}

TEST_F(PanelsTest, DeactivateAndActivateRestoreWhatThePanelRemembered) {
  THWDevice& board = Board("BOARD0001", "Alpha");
  auto& panel = PanelOf<TSpectrometerPanel>(board);
  // A first activation from the panel keeps what the device brings (never zeros).
  m_Manager->Ask({TRunCommand::BoardDeactivated, board.DeviceId});
  ASSERT_FALSE(board.IsActive());
  EXPECT_EQ(ImageOf(panel.ActivateBtn), 8);
  EXPECT_FALSE(panel.SaveDarkBtn->isEnabled());
  QTest::mouseClick(panel.ActivateBtn, Qt::LeftButton);
  ASSERT_TRUE(board.IsActive());
  EXPECT_GT(board.m_ActiveConfig.m_IntegrationTime, 0);
  EXPECT_GE(board.m_ActiveConfig.m_NrAverages, 1u);
  EXPECT_GE(board.StoreToRamSize, 1);

  board.SetIntegrationTime(15);
  board.SetAverages(3);
  board.SetStoreToRamSize(7);
  QTest::mouseClick(panel.ActivateBtn, Qt::LeftButton);
  ASSERT_FALSE(board.IsActive());
  board.SetStoreToRamSize(1);
  QTest::mouseClick(panel.ActivateBtn, Qt::LeftButton);
  ASSERT_TRUE(board.IsActive());
  EXPECT_FLOAT_EQ(board.m_ActiveConfig.m_IntegrationTime, 15);
  EXPECT_EQ(board.m_ActiveConfig.m_NrAverages, 3u);
  EXPECT_EQ(board.StoreToRamSize, 7);
  EXPECT_EQ(ImageOf(panel.ActivateBtn), 9);
}

// A press of Start/Stop posted as the board's integration time changes: the setting's own wait delivers it.
struct TPressAsTheTimeChanges {
  TDeviceManager* Manager = nullptr;
  bool Posted = false;
  bool UnderWayAtPress = false;
  void ParametersChanged(void*, int32_t) {
    if (std::exchange(Posted, true)) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this] {
          UnderWayAtPress = Manager->RunUnderWay();
          Manager->Ask({TRunCommand::StartStop});
        },
        Qt::QueuedConnection);
  }
};

// The edit while measuring stops the run, sets the time and starts it again as one command: a press let in by
// the setting's wait is the Stop the button offers, begins no run in the change, and leaves the program at rest.
TEST_F(PanelsTest, APressWhileTheEditSetsTheTimeStopsTheRun) {
  THWDevice& board = Board("EDIT00001", "Edit", 4);
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  ASSERT_TRUE(m_Manager->RunUnderWay());
  TPressAsTheTimeChanges press{m_Manager.get()};
  TDelegateList::AddValue(board.OnParametersChanged, TValueEvent(&press, &TPressAsTheTimeChanges::ParametersChanged));
  auto& panel = PanelOf<TSpectrometerPanel>(board);
  AnswerNextModal<TIntEditFrm>([](TIntEditFrm* editor) {
    editor->SetValueMs(7);
    QTest::mouseClick(editor->SetNewIntegrationBtn, Qt::LeftButton);
  });
  emit panel.IntTimeLabel->linkActivated("editint");
  TDelegateList::RemoveValue(board.OnParametersChanged,
                             TValueEvent(&press, &TPressAsTheTimeChanges::ParametersChanged));
  ASSERT_TRUE(press.Posted);
  EXPECT_TRUE(press.UnderWayAtPress) << "the press came while the button read Start";
  EXPECT_FLOAT_EQ(board.m_ActiveConfig.m_IntegrationTime, 7);
  EXPECT_FALSE(m_Manager->RunUnderWay()) << "the Stop pressed in the change was undone";
  ASSERT_TRUE(PumpUntil([&] { return board.IsMeasurementComplete(); }));
  EXPECT_FALSE(m_Manager->Measuring());
}

TEST_F(PanelsTest, SetAllIntegrationTimeClampsEachDeviceAndLeavesTheSwitch) {
  THWDevice& fast = Board("FAST00001", "Fast", 4);  // shortest 0.01 ms
  THWDevice& slow = Board("SLOW00001", "Slow", 1);  // shortest 2 ms
  ASSERT_LT(fast.m_MinIntegrationTime, 1.0f);
  ASSERT_GT(slow.m_MinIntegrationTime, 1.0f);
  auto* combiner = static_cast<TMultiplexerBase*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("COMB1"), nullptr, 0));
  combiner->SetCommonChannelCount(1);
  combiner->SetUseAllSelectableChannels(false);
  combiner->SetUsedChannelCount(1);
  combiner->SetCommonChannelDevice(0, &slow);
  auto* channel = dynamic_cast<TMultiplexChannel*>(m_Manager->FindDeviceBySerial("SLOW000b01"));
  ASSERT_NE(channel, nullptr);
  const int32_t combinerPosition = combiner->CurrentPosition();

  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  auto& panel = PanelOf<TSpectrometerPanel>(fast);
  AnswerNextModal<TIntEditFrm>([](TIntEditFrm* editor) {
    editor->SetValueMs(1);
    QTest::mouseClick(editor->SetAllIntegrationBtn, Qt::LeftButton);
  });
  emit panel.IntTimeLabel->linkActivated("editint");
  EXPECT_FLOAT_EQ(fast.m_ActiveConfig.m_IntegrationTime, 1);
  EXPECT_FLOAT_EQ(slow.m_ActiveConfig.m_IntegrationTime, slow.m_MinIntegrationTime);
  EXPECT_FLOAT_EQ(channel->m_ActiveConfig.m_IntegrationTime,
                  std::clamp(1.0f, channel->m_MinIntegrationTime, channel->m_MaxIntegrationTime));
  EXPECT_EQ(combiner->CurrentPosition(), combinerPosition);
  EXPECT_TRUE(m_Manager->Measuring());
  m_Manager->Ask({TRunCommand::Stop});

  // Store-to-RAM scans with Set All: both spectrometers, nothing else.
  AnswerNextModal<TNrStrEditFrm>([](TNrStrEditFrm* editor) {
    editor->SetValue(5);
    QTest::mouseClick(editor->SetAllValueBtn, Qt::LeftButton);
  });
  emit panel.StoreToRamLabel->linkActivated("editStoreToRam");
  EXPECT_EQ(fast.StoreToRamSize, 5);
  EXPECT_EQ(slow.StoreToRamSize, 5);
  EXPECT_EQ(panel.StoreToRamLabel->text().toStdString(), StoreToRamLine(5));
}

// A quick editor opens beside its link, by the size it shows: its left 100 pixels right of the link,
// its middle at the link's top, and all of it on the screen also when the link lies at the screen's foot.
TEST_F(PanelsTest, QuickEditorsOpenBesideTheirLinkOnTheScreen) {
  THWDevice& board = Board("PLACE0001", "Place");
  auto& panel = PanelOf<TSpectrometerPanel>(board);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  struct {
    const char* link;
    QLabel* label;
  } links[] = {{"editint", panel.IntTimeLabel}, {"editAverages", panel.AveragingLabel}};
  for (const bool foot : {false, true}) {
    for (const auto& l : links) {
      SCOPED_TRACE(std::string(l.link) + (foot ? " at the foot of the screen" : ""));
      const int labelY = l.label->mapTo(m_Group.get(), QPoint(0, 0)).y();
      m_Group->move(screen.left() + 20, (foot ? screen.bottom() - 10 : screen.top() + 300) - labelY);
      QApplication::processEvents();
      const QPoint at = l.label->mapToGlobal(QPoint(0, 0));
      QRect placed;
      QSize natural;
      const auto look = [&](QDialog* editor) {
        // Where it was put: the window's own position (its frame, if any, is the platform's).
        placed = QRect(editor->pos(), editor->size());
        natural = editor->sizeHint();
        editor->reject();
      };
      if (std::string(l.link) == "editint")
        AnswerNextModal<TIntEditFrm>(look);
      else
        AnswerNextModal<TNrStrEditFrm>(look);
      emit l.label->linkActivated(l.link);
      ASSERT_FALSE(placed.isNull());
      EXPECT_EQ(placed.height(), natural.height()) << "placed by the size it shows";
      EXPECT_TRUE(screen.contains(placed))
          << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
      if (!foot) {
        EXPECT_EQ(placed.left(), at.x() + 100);
        EXPECT_LE(std::abs(placed.top() + placed.height() / 2 - at.y()), 1);
      }
    }
  }
}

TEST_F(PanelsTest, StatusTableFromTheTicker) {
  THWDevice& board = Board("COOL00001", "Cool", 3, [](DeviceConfigType& config) {
    config.m_TecEnable = 1;
    config.m_TecSetpoint = -10;
  });
  auto& panel = PanelOf<TSpectrometerPanel>(board);
  // The timer ticks too while events run; the test's own ticks decide what is checked.
  TSpectrometerThread& ticker = *panel.Thread();

  // Cycle time: averages x integration time x scans in store to RAM, else the device's own.
  board.SetAverages(2);
  board.SetIntegrationTime(30);
  board.SetStoreToRamSize(4);
  m_Manager->SetScanMode(kScanModeStoreToRam);
  EXPECT_DOUBLE_EQ(panel.CycleTime(), 2 * 30 * 4);
  EXPECT_DOUBLE_EQ(ticker.CycleTime(), 240);
  m_Manager->SetScanMode(kScanModeContinuous);
  EXPECT_DOUBLE_EQ(panel.CycleTime(), board.GetCycleTime());
  EXPECT_TRUE(panel.StoreToRamLabel->isHidden());

  // Lines of the info panel: 1, 2, 3.
  const int labelBottom = panel.AveragingLabel->y() + panel.AveragingLabel->height();
  for (auto [flags, lines] :
       {std::pair{IndicatorFlags::Make(true, false, false), 1}, std::pair{IndicatorFlags::Make(true, true, false), 2},
        std::pair{IndicatorFlags::Make(true, true, true), 3}}) {
    m_Panels->SetIndicators(flags);
    EXPECT_EQ(panel.InfoPanel->height(), labelBottom + 18 * lines);
    EXPECT_EQ(panel.GroupPanel()->FullHeight(), panel.InfoPanel->height() + panel.InfoPanel->y() + 4);
  }

  MeasureOnce(board);
  ticker.Tick();
  const QString text = panel.StatusLabel->property("statusHtml").toString();
  EXPECT_TRUE(text.contains("Measurements: 1<BR>")) << text.toStdString();
  EXPECT_TRUE(
      text.contains("Detector Temp [\xC2\xB0"
                    "C]:"))
      << text.toStdString();
  char setPoint[32];
  std::snprintf(setPoint, sizeof setPoint, "(%5.1f)<BR>", static_cast<double>(board.m_DeviceConfig->m_TecSetpoint));
  EXPECT_TRUE(text.contains(setPoint)) << text.toStdString();

  // Saturation, custom reflectance, the store-to-RAM buffer, the dark check with its hint.
  board.m_Spectrum.Saturated = 1;
  board.m_Spectrum.CustomReflectance = 1;
  board.m_StrayLight.SLSAvailable = board.m_StrayLight.SLSEnabled = 1;
  board.m_DstrStatus.m_TotalScans = 8;
  board.m_DstrStatus.m_UsedScans = 3;
  board.m_DstrStatus.m_Overflow = 1;
  m_Manager->SetScanMode(kScanModeDynamicStoreToRam);
  ticker.RequestRefresh();
  ticker.Tick();
  const QString full = panel.StatusLabel->property("statusHtml").toString();
  EXPECT_TRUE(
      full.startsWith("<FONT color=\"clred\">Saturated</FONT>DSTR buffer: 37.5% "
                      "<FONT color=\"clred\">Overflow</FONT>"))
      << full.toStdString();
  EXPECT_TRUE(full.contains(" CR<BR>"));
  EXPECT_EQ(panel.StatusLabel->toolTip().toStdString(), DarkCheckHint(board.m_StrayLight.DarkStatus));
  EXPECT_TRUE(panel.StatusLabel->text().contains("color=\"red\""));

  // Measuring, the temperature is refreshed at the tenth pass without events, not before.
  m_Manager->SetScanMode(kScanModeContinuous);
  board.m_Spectrum.Saturated = 0;
  ticker.SetMeasuring(true);
  EXPECT_EQ(ticker.Interval(), TSpectrometerThread::kIntervalMs);
  for (int i = 0; i < 9; ++i) {
    ticker.Tick();
    EXPECT_TRUE(panel.StatusLabel->property("statusHtml").toString().contains("Saturated")) << i;
  }
  ticker.Tick();
  EXPECT_FALSE(panel.StatusLabel->property("statusHtml").toString().contains("Saturated"));
  // At rest only the cooled detector's temperature changes: a tick a second, each one a refresh, and the
  // short interval again as soon as a measurement starts.
  ticker.SetMeasuring(false);
  ticker.Tick();
  EXPECT_TRUE(ticker.Ticking());
  EXPECT_EQ(ticker.Interval(), TSpectrometerThread::kTemperatureIntervalMs);
  board.m_Spectrum.Saturated = 1;
  ticker.Tick();
  EXPECT_TRUE(panel.StatusLabel->property("statusHtml").toString().contains("Saturated"));
  board.m_Spectrum.Saturated = 0;
  ticker.SetMeasuring(true);
  EXPECT_EQ(ticker.Interval(), TSpectrometerThread::kIntervalMs);
  ticker.SetMeasuring(false);

  // The bar: hidden with the indicator off or at 800 ms continuous, shown in store to RAM.
  ticker.SetCycleTime(800);
  ticker.Tick();
  EXPECT_FALSE(ticker.Bar().Visible);
  ticker.SetCycleTime(2000);
  ticker.Tick();
  EXPECT_TRUE(ticker.Bar().Visible);
  EXPECT_EQ(ticker.Bar().Maximum, 2000);
  ticker.SetMeasuring(true);
  board.m_StartTick = PanelClockMs();
  Clock().Advance(std::chrono::milliseconds(500));
  ticker.Tick();
  EXPECT_EQ(ticker.Bar().Position, 500);
  Clock().Advance(std::chrono::milliseconds(1450));
  ticker.Tick();
  EXPECT_EQ(ticker.Bar().Position, 2000);
  ticker.SetMeasuring(false);
  ticker.Tick();
  EXPECT_EQ(ticker.Bar().Position, 0);
  ticker.SetCycleTime(800);
  m_Manager->SetScanMode(kScanModeStoreToRam);
  ticker.Tick();
  EXPECT_TRUE(ticker.Bar().Visible);
  m_Panels->SetIndicators(IndicatorFlags::Make(false, true, true));
  ticker.SetCycleTime(5000);
  ticker.Tick();
  EXPECT_FALSE(ticker.Bar().Visible);
  EXPECT_TRUE(panel.ProgressBar->isHidden());
}

// --- Simulated panel ------------------------------------------------------------------------------------

TEST_F(PanelsTest, SimulatedPanelDifferences) {
  TSimDevice& sim = AddSim("00000000");
  auto& panel = PanelOf<TSimDevicePanel>(sim);
  EXPECT_EQ(panel.SettingsBtn, nullptr);
  EXPECT_EQ(panel.SaveDarkBtn->x(), (panel.GroupPanel()->width() - 2 - 215) / 2 + 43);
  EXPECT_EQ(panel.StatusLabel->text(), "Status");
  // Dynamic store to RAM keeps the averaging line; store to RAM shows the scans.
  m_Manager->SetScanMode(kScanModeDynamicStoreToRam);
  EXPECT_FALSE(panel.AveragingLabel->isHidden());
  EXPECT_TRUE(panel.StoreToRamLabel->isHidden());
  m_Manager->SetScanMode(kScanModeStoreToRam);
  EXPECT_TRUE(panel.AveragingLabel->isHidden());
  EXPECT_FALSE(panel.StoreToRamLabel->isHidden());
  // Its own count, written directly, for this device only even with Set All.
  TSimDevice& other = AddSim("00000001");
  AnswerNextModal<TNrStrEditFrm>([](TNrStrEditFrm* editor) {
    editor->SetValue(12);
    QTest::mouseClick(editor->SetAllValueBtn, Qt::LeftButton);
  });
  emit panel.StoreToRamLabel->linkActivated("editStoreToRam");
  EXPECT_EQ(sim.StoreToRamSize, 12);
  EXPECT_EQ(other.StoreToRamSize, 1);
  EXPECT_EQ(panel.StoreToRamLabel->text().toStdString(), StoreToRamLine(12));
  // Save Dark without a scan: the lower-case reminder.
  QTest::mouseClick(panel.SaveDarkBtn, Qt::LeftButton);
  EXPECT_EQ(Questions().back(),
            "No data available for " + sim.GetFriendlyName() + "\rPlease press start to take measurements");
  // The status: counter, no temperature line.
  panel.Thread()->RequestRefresh();
  panel.Thread()->Tick();
  EXPECT_EQ(panel.StatusLabel->property("statusHtml").toString().toStdString(), "<BR>Measurements: 0<BR>");
}

// --- Channel panel -------------------------------------------------------------------------------------

// Switches wait for their settling on the platform clock: these tests let it run, at real speed. The
// emulated boards scan in real time while the bound on an interrupted scan (a few seconds) is counted on
// that clock: a faster clock shrank it below what a busy machine needs, and the interruption then
// stopped measuring.
void UseRunningClock() { platform::SetClock(std::make_shared<platform::ScaledClock>(1)); }

// A beam combiner of two used channels behind `board` ("CHAN00001"): its first channel.
TMultiplexChannel* CombinedChannel(TDeviceManager& manager, THWDevice& board) {
  auto* combiner = static_cast<TMultiplexerBase*>(
      manager.AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("COMB1"), nullptr, 0));
  combiner->SetCommonChannelCount(1);
  combiner->SetUseAllSelectableChannels(false);
  combiner->SetUsedChannelCount(2);
  combiner->SetCommonChannelDevice(0, &board);
  return dynamic_cast<TMultiplexChannel*>(manager.FindDeviceBySerial("CHAN000b01"));
}

TEST_F(PanelsTest, ChannelPanelCountsScansAndSavesDarkThroughTheManager) {
  UseRunningClock();
  DebugLogCapture log;
  THWDevice& board = Board("CHAN00001", "Chan");
  auto* channel = CombinedChannel(*m_Manager, board);
  ASSERT_NE(channel, nullptr);
  auto& panel = PanelOf<TMultiplexPanel>(*channel);
  EXPECT_EQ(panel.MeasurementsLabel->text(), "Measurements: 0<BR>");
  EXPECT_EQ(panel.GroupPanel()->findChild<QProgressBar*>(), nullptr);
  EXPECT_EQ(panel.GroupPanel()->findChild<QLabel*>("StatusLabel"), nullptr);
  EXPECT_TRUE(PanelOf<TSpectrometerPanel>(board).GroupPanel()->isHidden());  // multiplexed

  // Save Dark while idle: the manager measures for it; the label counts the channel's scans.
  EXPECT_FALSE(m_Manager->Measuring());
  QTest::mouseClick(panel.SaveDarkBtn, Qt::LeftButton);
  // Scans arriving show the manager measures for it; Measuring() alone may catch the pause between two
  // rounds, which the start's shutter wait can already have reached on a busy machine.
  ASSERT_TRUE(PumpUntil([&] { return channel->m_ScansReceived >= 2; }))
      << "channel scans " << channel->m_ScansReceived << ", manager measuring " << m_Manager->Measuring() << ", "
      << board.MeasuringState() << log.MeasuringTrace();
  EXPECT_EQ(panel.MeasurementsLabel->text().toStdString(),
            "Measurements: " + std::to_string(channel->m_ScansReceived) + "<BR>");
  m_Manager->Ask({TRunCommand::Stop});

  // Set All in its averages editor changes only the channel.
  auto* other = dynamic_cast<TMultiplexChannel*>(m_Manager->FindDeviceBySerial("CHAN000b02"));
  ASSERT_NE(other, nullptr);
  const uint32_t boardAverages = board.m_ActiveConfig.m_NrAverages;
  const uint32_t otherAverages = other->m_ActiveConfig.m_NrAverages;
  AnswerNextModal<TNrStrEditFrm>([](TNrStrEditFrm* editor) {
    editor->SetValue(9);
    QTest::mouseClick(editor->SetAllValueBtn, Qt::LeftButton);
  });
  emit panel.AveragingLabel->linkActivated("editAverages");
  EXPECT_EQ(channel->m_ActiveConfig.m_NrAverages, 9u);
  EXPECT_EQ(board.m_ActiveConfig.m_NrAverages, boardAverages);
  EXPECT_EQ(other->m_ActiveConfig.m_NrAverages, otherAverages);
  EXPECT_EQ(panel.AveragingLabel->text().toStdString(), AveragingLine(9));
}

// Every press of a channel's panel is a "USER ACTION" line of the log naming the channel, as the board panel's are:
// Save Dark, Save Reference, Auto Configure, Activate and its two editors.
TEST_F(PanelsTest, EveryPressOfAChannelsPanelIsAUserActionOfTheLog) {
  UseRunningClock();
  DebugLogCapture log;
  THWDevice& board = Board("CHAN00001", "Chan");
  auto* channel = CombinedChannel(*m_Manager, board);
  ASSERT_NE(channel, nullptr);
  auto& panel = PanelOf<TMultiplexPanel>(*channel);
  const auto editorLink = [&](QLabel* label, const char* link) {
    return [label, link] {
      AnswerNextModal<QDialog>([](QDialog* editor) { editor->reject(); });
      emit label->linkActivated(QString::fromLatin1(link));
    };
  };
  struct TPress {
    const char* Line;
    std::function<void()> Press;
  };
  const TPress presses[] = {
      {"SAVE DARK BUTTON CLICKED", [&] { QTest::mouseClick(panel.SaveDarkBtn, Qt::LeftButton); }},
      {"SAVE REFERENCE BUTTON CLICKED", [&] { QTest::mouseClick(panel.SaveReferenceBtn, Qt::LeftButton); }},
      {"AUTO CONFIGURE BUTTON CLICKED", [&] { QTest::mouseClick(panel.AutoConfigureBtn, Qt::LeftButton); }},
      {"EDIT AVERAGES CLICKED", editorLink(panel.AveragingLabel, "editAverages")},
      {"EDIT INTEGRATION TIME CLICKED", editorLink(panel.IntTimeLabel, "editint")},
      {"ACTIVATE BUTTON CLICKED", [&] { QTest::mouseClick(panel.ActivateBtn, Qt::LeftButton); }},
  };
  for (const TPress& press : presses) {
    SCOPED_TRACE(press.Line);
    const std::string line = std::string("USER ACTION: ") + press.Line + " - CHAN000b01\n";
    const size_t before = log.Text().size();
    press.Press();
    m_Manager->Ask({TRunCommand::Stop});
    const std::string text = log.Text().substr(before);
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
}

// --- Accessory panel ---------------------------------------------------------------------------------

TEST_F(PanelsTest, AccessoryPanelOnASwitchOfABoard) {
  UseRunningClock();
  THWDevice& board = Board("BOARD0001", "Alpha");
  auto* fos = static_cast<TMuxDeviceFOS*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindInlineSwitch, MakeIdentity("FOS0000001"), nullptr, 0));
  ASSERT_NE(fos, nullptr);
  fos->SetParentDevice(&board);
  fos->SetCommonChannelDevice(0, &board);
  auto& panel = PanelOf<TMultiplexerPanel>(*fos);
  ASSERT_NE(panel.SequencerBtn, nullptr);
  EXPECT_EQ(panel.OnOffBtn, nullptr);
  EXPECT_EQ(ImageOf(panel.AccessorySettingsBtn), 15);
  EXPECT_EQ(panel.InfoPanel->height(), panel.SequencerCheck->y() + panel.SequencerCheck->height() + 5);

  // Channel box: disabled with the sequencer on or the switch inactive.
  EXPECT_TRUE(fos->IsActive());
  EXPECT_TRUE(panel.ChannelBox->isEnabled());
  panel.SequencerCheck->click();
  EXPECT_TRUE(fos->SequencerEnabled());
  EXPECT_FALSE(panel.ChannelBox->isEnabled());
  panel.SequencerCheck->click();
  EXPECT_FALSE(fos->SequencerEnabled());
  EXPECT_TRUE(panel.ChannelBox->isEnabled());
  fos->SetActive(false);
  panel.OnStatusChange(fos);
  EXPECT_FALSE(panel.ChannelBox->isEnabled());
  fos->SetActive(true);
  panel.OnStatusChange(fos);
  EXPECT_TRUE(panel.ChannelBox->isEnabled());

  // A used count below the current channel moves the switch, and the board's output follows.
  ASSERT_EQ(fos->SelectableChannelCount(), 2);
  fos->SetUsedChannelCount(2);
  fos->SetUseAllSelectableChannels(false);
  ASSERT_EQ(panel.ChannelBox->count(), 3);
  panel.ChannelBox->setCurrentIndex(1);
  emit panel.ChannelBox->activated(1);
  ASSERT_EQ(fos->CurrentPosition(), 1);
  EXPECT_EQ(m_Boards["BOARD0001"]->DigitalOutput(7), 1);
  panel.ChannelBox->setCurrentIndex(2);
  emit panel.ChannelBox->activated(2);
  ASSERT_EQ(fos->CurrentPosition(), 2);
  EXPECT_EQ(m_Boards["BOARD0001"]->DigitalOutput(7), 0);
  fos->SetUsedChannelCount(1);
  EXPECT_EQ(fos->CurrentPosition(), 1);
  EXPECT_EQ(m_Boards["BOARD0001"]->DigitalOutput(7), 1);
  EXPECT_EQ(panel.ChannelBox->count(), 2);
  EXPECT_EQ(panel.ChannelBox->currentIndex(), 1);

  // The step table: 20, 100 and 0 become 50, 150 and 1.
  TMultiplexerSequencerFrm& sequencer = *panel.SequencerWindow();
  sequencer.RefreshGrid();
  EXPECT_EQ(sequencer.SequenceGrid->horizontalHeaderItem(4)->text(), "Delete");
  EXPECT_EQ(sequencer.SequenceGrid->rowCount(), fos->StepCount() + 1);
  const int row = fos->StepCount();  // the empty row gets a step as it is edited
  sequencer.SequenceGrid->item(row, 1)->setText("20");
  QCoreApplication::processEvents();
  sequencer.SequenceGrid->item(row, 2)->setText("100");
  QCoreApplication::processEvents();
  sequencer.SequenceGrid->item(row, 3)->setText("0");
  QCoreApplication::processEvents();
  ASSERT_EQ(fos->StepCount(), row + 1);
  TSequenceStep step;
  fos->GetSequenceStep(row, step);
  EXPECT_EQ(step.SettlingTime, 50);
  EXPECT_EQ(step.Delay, 150);
  EXPECT_EQ(step.Measurements, 1);
  EXPECT_EQ(sequencer.SequenceGrid->item(row, 1)->text(), "50");
  EXPECT_EQ(sequencer.SequenceGrid->item(row, 2)->text(), "150");
}

// The sequence is set as its window closes: a step at a position the switch has no outputs for ("Unknown", 0,
// offered in the list) is told then, and not while the sequence is edited.
TEST_F(PanelsTest, ASequenceSetWithAPositionTheSwitchCannotReachIsTold) {
  UseRunningClock();
  THWDevice& board = Board("BOARD0001", "Alpha");
  auto* fos = static_cast<TMuxDeviceFOS*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindInlineSwitch, MakeIdentity("FOS0000001"), nullptr, 0));
  ASSERT_NE(fos, nullptr);
  fos->SetParentDevice(&board);
  auto& panel = PanelOf<TMultiplexerPanel>(*fos);
  const size_t before = m_Messages->UserMessages().size();
  bool edited = false;
  AnswerNextModal<TMultiplexerSequencerFrm>([&](TMultiplexerSequencerFrm* sequencer) {
    for (int position : {1, 0, 2}) {
      QTest::mouseClick(sequencer->AddStepBtn, Qt::LeftButton);
      const int row = fos->StepCount() - 1;
      auto* combo = qobject_cast<QComboBox*>(sequencer->SequenceGrid->cellWidget(row, 0));
      ASSERT_NE(combo, nullptr);
      combo->setCurrentIndex(position);
      emit combo->activated(position);
      QCoreApplication::processEvents();
    }
    edited = m_Messages->UserMessages().size() == before;
    QTest::mouseClick(sequencer->OKBtn, Qt::LeftButton);
  });
  panel.SequencerBtn->click();
  EXPECT_TRUE(edited) << "told while the sequence was edited";
  ASSERT_EQ(fos->StepCount(), 3);
  const auto messages = m_Messages->UserMessages();
  ASSERT_EQ(messages.size(), before + 1);
  EXPECT_EQ(messages.back(),
            "The sequence of FOS0000001 has positions it cannot reach: step 2 (position 0). A step at such a position "
            "is not measured.");
}

TEST_F(PanelsTest, AccessoryTickerCountdownAndBar) {
  THWDevice& board = Board("BOARD0001", "Alpha");
  auto* absorb = static_cast<TMultiplexerBase*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindAbsorbanceSwitch, MakeIdentity("ABS0000001"), nullptr, 0));
  absorb->SetCommonChannelDevice(0, &board);
  auto& panel = PanelOf<TMultiplexerPanel>(*absorb);
  EXPECT_EQ(panel.SequencerBtn, nullptr);
  EXPECT_EQ(panel.SequencerCheck, nullptr);
  EXPECT_EQ(panel.SequencerLabel, nullptr);
  EXPECT_EQ(panel.InfoPanel->height(), panel.CountdownLabel->y() + panel.CountdownLabel->height() + 5);

  // The round's bar: the cycle time is the longest averages x integration time of the bound spectrometers.
  TMultiplexerThread& ticker = *panel.Thread();
  board.SetAverages(1);
  board.SetIntegrationTime(900);
  EXPECT_DOUBLE_EQ(ticker.CycleTime(), 900);
  ticker.StartRound();
  ticker.Tick();
  EXPECT_FALSE(ticker.Bar().Visible);
  EXPECT_TRUE(panel.ProgressBar->isHidden());
  board.SetAverages(3);
  EXPECT_DOUBLE_EQ(ticker.CycleTime(), 2700);
  panel.NewData(m_Manager.get(), 0);
  ticker.Tick();
  EXPECT_TRUE(ticker.Bar().Visible);
  EXPECT_EQ(ticker.Bar().Position, 2700);  // full for one refresh
  // Each refresh shows the position the one before took.
  Clock().Advance(std::chrono::milliseconds(700));
  ticker.Tick();
  EXPECT_EQ(ticker.Bar().Position, 0);
  ticker.Tick();
  EXPECT_EQ(ticker.Bar().Position, 700);
  ticker.StopRound();
  ticker.Tick();
  EXPECT_EQ(ticker.Bar().Position, 0);

  // The countdown: "---" without the sequencer or outside a round, else the remaining delay.
  EXPECT_EQ(panel.CountdownLabel->text(), "Time to next switch: ---");
  absorb->SetDefaultSequence(true);
  ASSERT_TRUE(absorb->SequencerEnabled());
  ticker.Tick();
  EXPECT_EQ(panel.CountdownLabel->text(), "Time to next switch: ---");
  ticker.StartRound();
  ticker.Tick();
  EXPECT_EQ(panel.CountdownLabel->text().toStdString(), CountdownText(true, true, absorb->RemainingStepDelay()));
  EXPECT_EQ(panel.CountdownLabel->text(), "Time to next switch: &lt;1 Seconds");
}

// A beam combiner's sequence in a run, its second position settling ten minutes: while it settles there the
// panel shows that position and the settling left, not the first position and the step's delay long run out.
TEST_F(PanelsTest, AccessoryPanelShowsTheMoveSettlingUnderWay) {
  platform::SetClock(std::make_shared<platform::ScaledClock>(25));
  THWDevice& board = Board("BOARD0001", "Alpha");
  auto* beam = static_cast<TMultiplexerBase*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("COMB1"), nullptr, 0));
  ASSERT_NE(beam, nullptr);
  beam->SetCommonChannelDevice(0, &board);
  constexpr int32_t kLongMs = 600000;
  for (const auto& [position, settling] : {std::pair{1, 200}, std::pair{2, kLongMs}}) {
    const int32_t index = beam->StepCount();
    beam->AddSequenceStep();
    beam->SetStepPosition(index, position);
    beam->SetStepSettlingTime(index, settling);
    beam->SetStepDelay(index, 150);
  }
  beam->SetSequencerEnabled(true);
  auto& panel = PanelOf<TMultiplexerPanel>(*beam);
  const auto& outputs = *m_Boards["BOARD0001"];
  // Looked at inside the move's wait, which lets the GUI thread's events through: the panel as the user sees it
  // at its ticks once the second position's outputs are set (its settling begins right after), then the run
  // stopped. The settling lasts 24 s of real time; the panel has 5 s to show it.
  struct TSeen {
    bool Done = false;
    QString Channel;
    QString Countdown;
    std::optional<std::chrono::steady_clock::time_point> SetAt;
  };
  auto seen = std::make_shared<TSeen>();
  std::function<void()> look = [&, seen] {
    const bool set = beam->CurrentStep() == 1 && outputs.DigitalOutput(7) == 0 && outputs.DigitalOutput(4) == 1;
    if (set) {
      if (!seen->SetAt) seen->SetAt = std::chrono::steady_clock::now();
      panel.Thread()->Tick();
      seen->Channel = panel.ChannelBox->currentText();
      seen->Countdown = panel.CountdownLabel->text();
    }
    if (!set || (!seen->Countdown.startsWith("Settling") &&
                 std::chrono::steady_clock::now() - *seen->SetAt < std::chrono::seconds(5))) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), look, Qt::QueuedConnection);
      return;
    }
    seen->Done = true;
    m_Manager->Ask({TRunCommand::StartStop});
  };
  QMetaObject::invokeMethod(QCoreApplication::instance(), look, Qt::QueuedConnection);
  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return seen->Done && !m_Manager->RunUnderWay(); }, 60000));
  EXPECT_EQ(seen->Channel.toStdString(), "Channel 2");
  const QRegularExpressionMatch left = QRegularExpression("^Settling: (\\d+) Seconds$").match(seen->Countdown);
  ASSERT_TRUE(left.hasMatch()) << seen->Countdown.toStdString();
  EXPECT_GT(left.captured(1).toInt(), kLongMs / 1000 - 60) << "the settling left";
  EXPECT_LE(left.captured(1).toInt(), kLongMs / 1000);
}

TEST_F(PanelsTest, AccessoryReleaseStopsTickingBeforeItsControlsGo) {
  THWDevice& board = Board("BOARD0001", "Alpha");
  auto* absorb = static_cast<TMultiplexerBase*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindAbsorbanceSwitch, MakeIdentity("ABS0000001"), nullptr, 0));
  absorb->SetCommonChannelDevice(0, &board);
  auto& panel = PanelOf<TMultiplexerPanel>(*absorb);
  TMultiplexerThread* ticker = panel.Thread();
  ASSERT_TRUE(ticker->Ticking());
  panel.Release();
  EXPECT_FALSE(ticker->Ticking());
  EXPECT_EQ(panel.GroupPanel(), nullptr);
  // Nothing reaches the controls that went: no event subscriber, no tick.
  TDelegateList::InvokeValue(m_Manager->OnNewData, m_Manager.get(), 0);
  TDelegateList::InvokeNotify(m_Manager->OnMeasuringChanged, m_Manager.get());
  TDelegateList::InvokeNotify(absorb->OnStatusChanged, absorb);
  TDelegateList::InvokeNotify(absorb->OnSelectableChannelsChanged, absorb);
  ticker->Tick();
  WaitProcessingMessages(250);
  EXPECT_EQ(m_Group->IndexOf(nullptr), -1);
}

// The motorised multiplexer on the simulated stepper: switched off and on from its panel, and a refused
// activation that the user asked for reported once.
TEST_F(PanelsTest, MotorisedMultiplexerOnOff) {
  platform::SetClock(std::make_shared<platform::ScaledClock>(25));
  const support::WorkingFolder workingFolder(m_Dir.path());  // the motor library keeps its INI file there
  ASSERT_TRUE(Sim().Configure(MakeBoard(phidget22sim::Board::Hub, 1, 0)));
  auto* fom = dynamic_cast<TMuxDeviceFOM*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindMotorMultiplexer, MakeIdentity("FOM0000001"), nullptr, 0));
  ASSERT_NE(fom, nullptr);
  struct Errors {
    int Count = 0;
    void Error(void*, int32_t, const std::string&) { ++Count; }
  } errors;
  TDelegateList::Add(fom->OnError, TErrorEvent(&errors, &Errors::Error));
  auto settled = [&](bool active) {
    return WaitProcessingMessagesUntil([&] { return fom->IsActive() == active && !fom->IsMoving(); }, 60000);
  };
  ASSERT_TRUE(settled(true));
  auto& panel = PanelOf<TMultiplexerPanel>(*fom);
  ASSERT_NE(panel.OnOffBtn, nullptr);
  EXPECT_EQ(panel.OnOffBtn->x(), panel.SequencerBtn->x() + 2 * 43);  // one slot left empty
  EXPECT_EQ(ImageOf(panel.OnOffBtn), 9);
  EXPECT_EQ(panel.ChannelBox->count(), fom->SelectableChannelCount() + 1);

  // The user's own switch-off reports nothing.
  QTest::mouseClick(panel.OnOffBtn, Qt::LeftButton);
  ASSERT_TRUE(settled(false));
  EXPECT_EQ(ImageOf(panel.OnOffBtn), 8);
  EXPECT_FALSE(panel.ChannelBox->isEnabled());
  EXPECT_EQ(errors.Count, 0);
  QTest::mouseClick(panel.OnOffBtn, Qt::LeftButton);
  ASSERT_TRUE(settled(true));
  EXPECT_EQ(ImageOf(panel.OnOffBtn), 9);
  EXPECT_TRUE(panel.ChannelBox->isEnabled());
  EXPECT_FALSE(panel.OnRequested());
  QTest::mouseClick(panel.OnOffBtn, Qt::LeftButton);
  ASSERT_TRUE(settled(false));
  EXPECT_EQ(errors.Count, 0);

  // Without the board the activation asked for from the panel fails: it is reported (by the device,
  // which clears the panel's mark), and a later change of state brings no stale report.
  ASSERT_TRUE(Sim().Configure(MakeBoard(phidget22sim::Board::None, 0, 0)));
  const int before = errors.Count;
  QTest::mouseClick(panel.OnOffBtn, Qt::LeftButton);
  ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return !panel.OnRequested(); }, 10000));
  ASSERT_TRUE(settled(false));
  WaitProcessingMessages(300);
  const int reported = errors.Count;
  EXPECT_GT(reported, before);
  EXPECT_EQ(ImageOf(panel.OnOffBtn), 8);
  TDelegateList::InvokeNotify(fom->OnStatusChanged, fom);  // a later change of state says nothing more
  EXPECT_EQ(errors.Count, reported);
  TDelegateList::Remove(fom->OnError, TErrorEvent(&errors, &Errors::Error));
  TDeviceBase* doomed = fom;
  m_Manager->DeleteDeviceAndSort(doomed);
}

// --- Pictures -------------------------------------------------------------------------------------------

// Pixels of the picture in the colour, within a small tolerance.
int CountColour(const QImage& image, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) < 8 && std::abs(c.green() - colour.green()) < 8 &&
          std::abs(c.blue() - colour.blue()) < 8)
        ++n;
    }
  return n;
}

QColor LineColour(const TScopeDeviceBase& device) {
  return QColor(device.LineColor & 0xFF, (device.LineColor >> 8) & 0xFF, (device.LineColor >> 16) & 0xFF);
}

TEST_F(PanelsTest, PanelsPicture) {
  THWDevice& alpha = Board("ALPHA0001", "Alpha");
  THWDevice& beta = Board("BETA00001", "Beta");
  auto* absorb = static_cast<TMultiplexerBase*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindAbsorbanceSwitch, MakeIdentity("ABS0000001"), nullptr, 0));
  absorb->SetCommonChannelDevice(0, &beta);
  TMultiplexChannel* channel = nullptr;
  for (int32_t i = 0; i < m_Manager->DeviceCount(); ++i)
    if (auto* c = dynamic_cast<TMultiplexChannel*>(m_Manager->GetDevice(i)); c != nullptr && channel == nullptr)
      channel = c;
  ASSERT_NE(channel, nullptr);
  m_Panels->SetIndicators(IndicatorFlags::Make(true, true, false));
  MeasureOnce(alpha);
  auto& panel = PanelOf<TSpectrometerPanel>(alpha);
  panel.Thread()->SetCycleTime(4000);
  panel.Thread()->SetMeasuring(true);
  alpha.m_StartTick = PanelClockMs();
  Clock().Advance(std::chrono::milliseconds(1500));
  panel.Thread()->RequestRefresh();
  panel.Thread()->Tick();
  QCoreApplication::processEvents();
  const QImage image = m_Group->Content()->grab().toImage();
  SaveImage(*m_Group->Content(), "panels.png");
  // Caption bars and the progress bar in the spectrometers' line colours, the counted scans.
  EXPECT_GT(CountColour(image, LineColour(alpha)), 600);
  EXPECT_GT(CountColour(image, LineColour(*channel)), 100);
  ASSERT_GE(alpha.m_ScansReceived, 1);
  EXPECT_TRUE(panel.StatusLabel->text().contains(QString("Measurements: %1").arg(alpha.m_ScansReceived)));
  EXPECT_TRUE(panel.ProgressBar->isVisible());
  EXPECT_EQ(panel.ProgressBar->value(), 1500);
  // The status label's words are drawn: dark text in the info panel.
  const QRect status(panel.StatusLabel->mapTo(m_Group->Content(), QPoint(0, 0)), panel.StatusLabel->size());
  EXPECT_GT(CountColour(image.copy(status), Qt::black), 20);
}

TEST_F(PanelsTest, DemoPicture) {
  m_Manager->AddSimulatedDeviceIfEmpty();
  ASSERT_EQ(m_Manager->DeviceCount(), 1);
  auto& sim = static_cast<TSimDevice&>(*m_Manager->GetDevice(0));
  auto& panel = PanelOf<TSimDevicePanel>(sim);
  m_Panels->SetIndicators(IndicatorFlags::Make(true, true, false));
  sim.SetIntegrationTime(1000);
  sim.StoreToRamSize = 4;
  m_Manager->SetScanMode(kScanModeStoreToRam);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  sim.SetAverages(1);  // the cycle time reaches the ticker with a parameters change
  EXPECT_DOUBLE_EQ(panel.Thread()->CycleTime(), 4000);
  panel.MeasuringChanged(m_Manager.get());
  Clock().Advance(std::chrono::milliseconds(1000));
  panel.Thread()->RequestRefresh();
  panel.Thread()->Tick();
  EXPECT_TRUE(panel.Thread()->Bar().Visible);
  EXPECT_EQ(panel.Thread()->Bar().Position, 1000);
  QCoreApplication::processEvents();
  const QImage image = m_Group->Content()->grab().toImage();
  SaveImage(*m_Group->Content(), "demo.png");
  EXPECT_GT(CountColour(image, LineColour(sim)), 400);
  EXPECT_FALSE(panel.StoreToRamLabel->isHidden());
  EXPECT_TRUE(panel.StatusLabel->text().contains("Measurements: 0"));
  m_Manager->Ask({TRunCommand::Stop});
}

// At rest the tickers stop; the first change after rest (a measurement, a refresh, a round) starts them
// again and is shown at their next tick.
TEST_F(PanelsTest, TickersRestUntilWhatTheyShowCanChange) {
  const auto rests = [](auto& ticker) { return WaitProcessingMessagesUntil([&] { return !ticker.Ticking(); }, 3000); };
  // Holds while the events of 400 ms are handled: the ticker keeps going.
  const auto keepsTicking = [](auto& ticker) {
    return !WaitProcessingMessagesUntil([&] { return !ticker.Ticking(); }, 400);
  };

  TSimDevice& sim = AddSim("00000000");
  auto& panel = PanelOf<TSimDevicePanel>(sim);
  TSpectrometerThread& ticker = *panel.Thread();
  EXPECT_TRUE(rests(ticker));
  EXPECT_TRUE(ticker.Running()) << "resting is not stopped";
  // A refresh at rest: the new count shows within one interval, then it rests again.
  sim.m_ScansReceived = 42;
  ticker.RequestRefresh();
  EXPECT_TRUE(ticker.Ticking());
  EXPECT_TRUE(
      WaitProcessingMessagesUntil([&] { return panel.StatusLabel->text().contains("Measurements: 42"); }, 3000));
  EXPECT_TRUE(rests(ticker));
  // Measuring keeps it going; the end puts the bar back to 0 and lets it rest.
  ticker.SetCycleTime(4000);
  sim.m_StartTick = PanelClockMs();
  ticker.SetMeasuring(true);
  EXPECT_TRUE(keepsTicking(ticker));
  Clock().Advance(std::chrono::milliseconds(1000));
  EXPECT_TRUE(WaitProcessingMessagesUntil([&] { return ticker.Bar().Position == 1000; }, 3000));
  ticker.SetMeasuring(false);
  EXPECT_TRUE(rests(ticker));
  EXPECT_EQ(ticker.Bar().Position, 0);

  THWDevice& board = Board("BOARD0001", "Alpha");
  auto* absorb = static_cast<TMultiplexerBase*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindAbsorbanceSwitch, MakeIdentity("ABS0000001"), nullptr, 0));
  absorb->SetCommonChannelDevice(0, &board);
  auto& accessory = PanelOf<TMultiplexerPanel>(*absorb);
  TMultiplexerThread& mux = *accessory.Thread();
  EXPECT_TRUE(rests(mux));
  absorb->SetDefaultSequence(true);
  mux.StartRound();
  EXPECT_TRUE(keepsTicking(mux));
  EXPECT_EQ(accessory.CountdownLabel->text(), "Time to next switch: &lt;1 Seconds");
  mux.StopRound();
  EXPECT_TRUE(rests(mux));
  EXPECT_EQ(accessory.CountdownLabel->text(), "Time to next switch: ---");
}

}  // namespace
}  // namespace lumetra8::test
