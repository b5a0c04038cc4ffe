// The global options dialog offscreen, driven by objectName, against the real device manager: boards on
// the emulated USB bus, simulated spectrometers, an absorbance switch; the in-memory options host and
// program services. Pictures of every page are checked by their pixels and kept in the build folder.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lumetra8/SharedSource/PictureTestSupport.h"
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/SharedSource/PictureTestSupport.h"
#include "SharedSource/DebugLog.h"
#include "devices/DeviceManager.h"
#include "settings/DevicesFrm.h"
#include "lumetra8/devices/HWDeviceTestSupport.h"
#include "devices/MuxDeviceFOS_DualShutter.h"
#include "settings/OptionFrames.h"
#include "settings/OptionsDialogRules.h"
#include "settings/OptionsForm.h"
#include "settings/OptionsHost.h"
#include "devices/ScopeDeviceBase.h"
#include "settings/SelectDeviceFrm.h"
#include "devices/SimDevice.h"
#include "lumetra8/devices/TestScope.h"
#include "support/OwnProcess.h"
#include "support/PlantedLink.h"

namespace lumetra8::test {
namespace {

class OptionsFormTest : public DeviceTest {
 protected:
  void SetUp() override {
    EnsureQApplication();
    DeviceTest::SetUp();
    m_Bus = std::make_unique<usbemu::EmulatedUsbBus>();
    usbemu::EmulatedUsbBus* bus = m_Bus.get();
    quorix::SetUsbBusFactory([bus] { return std::shared_ptr<quorix::UsbBus>(bus, [](quorix::UsbBus*) {}); });
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Messages);
    Services().OptionsValue.CommInterfaceOption = 0;
    m_Manager = std::make_unique<TDeviceManager>();
    m_Manager->SimulatedDeviceSeed = 11;
    m_Form = std::make_unique<TOptionsForm>(*m_Manager, m_Host);
  }
  void TearDown() override {
    // A test that ticked "Save log information" leaves no log on for the next.
    SetDebugLogEnabled(false);
    SetOptionsInputQueryHook({});
    SetOptionsFolderDialogHook({});
    m_Form.reset();
    ProgramMergeGroups().Replace({});
    m_Manager.reset();
    OSP_Done();
    quorix::SetUsbBusFactory({});
    m_Bus.reset();
    SetUserMessageSink(m_PreviousSink);
    DeviceTest::TearDown();
  }

  OptionsRecordType& Options() { return Services().OptionsValue; }
  // A board listed by the manager: "0668" for the compact board, "0669" for the 4300.
  THWDevice& Board(Variant variant, const std::string& serial, const std::string& name) {
    boardemu::BoardOptions options = quorix::test::Board(variant, serial, 2048);
    options.friendlyName = name;
    m_Usb[serial] = &m_Bus->Plug(std::move(options));
    m_Manager->UpdateDeviceList();
    auto* device = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial(serial));
    EXPECT_NE(device, nullptr) << serial;
    return *device;
  }
  // The board goes away while the dialog is open: the manager deletes its device, as its list update
  // does after a USB removal.
  void Unplug(const std::string& serial) {
    m_Bus->Unplug(*m_Usb[serial]);
    TDeviceBase* device = m_Manager->FindDeviceBySerial(serial);
    ASSERT_NE(device, nullptr);
    m_Manager->DeleteDeviceAndSort(device);
  }
  TSimDevice& AddSim(const std::string& serial) {
    return static_cast<TSimDevice&>(
        *m_Manager->AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, MakeIdentity(serial, serial), nullptr, 0));
  }
  void Open() {
    m_Form->show();
    QCoreApplication::processEvents();
  }
  void Ok() {
    Find<QPushButton>("okbtn")->click();
    QCoreApplication::processEvents();
  }
  // Controls rebuilt in a handler leave when control is back in an event loop; they go first, so that
  // a name finds the control that is shown.
  template <class W>
  W* Find(const QString& name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* widget = m_Form->findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  std::vector<std::string> Questions() const {
    std::vector<std::string> texts;
    for (const auto& q : m_Services->Questions) texts.push_back(q.Text);
    return texts;
  }
  TExternalTriggerFrame* TriggerFrame(const std::string& serial) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return m_Form->findChild<TExternalTriggerFrame*>(QString::fromStdString("TriggerFrame" + serial));
  }

  // The wavelengths a spectrometer covers, first to last pixel.
  static void SetRange(TScopeDeviceBase& device, double first, double last) {
    const int32_t n = device.PixelLimit();
    device.m_ActiveConfig.m_StartPixel = 0;
    device.m_ActiveConfig.m_StopPixel = static_cast<uint16_t>(std::max(n - 1, 0));
    for (int32_t i = 0; i < n; ++i)
      device.m_MeasData.Wavelength[static_cast<std::size_t>(i)] = first + (last - first) * i / std::max(n - 1, 1);
  }
  // Answers the merge frame's picker with its first entry.
  void PickFirstMember() {
    AnswerNextModal<TSelectDeviceFrm>([](TSelectDeviceFrm* picker) {
      picker->findChild<QListWidget*>("HTMListBox1")->item(0)->setSelected(true);
      picker->findChild<QPushButton*>("Button1")->click();
    });
    Find<QPushButton>("AddMemberBtn")->click();
  }

  // The texts of the notes that do not wait, in the order they were shown.
  std::vector<std::string> NoteTexts() const {
    std::vector<std::string> texts;
    for (const TimedMessage& note : m_Messages->TimedMessages()) texts.push_back(note.Text);
    return texts;
  }

  std::unique_ptr<usbemu::EmulatedUsbBus> m_Bus;
  std::map<std::string, usbemu::EmulatedUsbDevice*> m_Usb;
  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
  std::unique_ptr<TDeviceManager> m_Manager;
  TMemoryOptionsHost m_Host;
  std::unique_ptr<TOptionsForm> m_Form;
};

// --- OK and Cancel -----------------------------------------------------------------------------------

TEST_F(OptionsFormTest, OkStoresEveryPageAndCancelKeepsOnlyWhatIsWrittenAtOnce) {
  AddSim("SIM0000001");
  const std::filesystem::path folder = m_Dir.path() / "saved";
  std::filesystem::create_directories(folder);
  Open();

  using Field = std::function<double(const OptionsRecordType&)>;
  const std::vector<std::tuple<const char*, int, Field>> spins = {
      {"AutoConfIntTimeEdt", 1234, [](const OptionsRecordType& o) { return o.AutoConfIntTime; }},
      {"ScansToSaveEdt", 7, [](const OptionsRecordType& o) { return o.NumberOfScansToSave; }},
      {"WaveNrDec", 5, [](const OptionsRecordType& o) { return o.WavelengthNrDecimals; }},
      {"MeasNrDec", 15, [](const OptionsRecordType& o) { return o.MeasurementNrDecimals; }},
      {"edtDelaysNrLoops", 9, [](const OptionsRecordType& o) { return o.DelaysNrLoops; }},
      {"LIBSnrMeas", 12, [](const OptionsRecordType& o) { return o.LibsOptions.NrMeasurements; }},
      {"LibsnrAvgs", 3, [](const OptionsRecordType& o) { return o.LibsOptions.NrAverages; }},
      {"LibsInterval", 2000, [](const OptionsRecordType& o) { return o.LibsOptions.Interval; }}};
  for (const auto& [name, value, field] : spins) Find<QSpinBox>(name)->setValue(value);
  const std::vector<std::tuple<const char*, double, Field>> floats = {
      {"DelayBeforeFirstEdt", 1.5, [](const OptionsRecordType& o) { return o.SaveDelayBeforeFirst; }},
      {"DelayBetweenEdt", 2.25, [](const OptionsRecordType& o) { return o.SaveDelayBetween; }},
      {"StartWavEquiEdt", 300.5, [](const OptionsRecordType& o) { return o.StartWavEqui; }},
      {"StopWavEquiEdt", 800.0, [](const OptionsRecordType& o) { return o.StopWavEqui; }},
      {"IntervalEquiEdt", 0.5, [](const OptionsRecordType& o) { return o.IntervalEqui; }},
      {"LibsLaserWidth", 20.0, [](const OptionsRecordType& o) { return o.LibsOptions.LaserWidth; }},
      {"PreScanDelay", 6000.0, [](const OptionsRecordType& o) { return o.LibsOptions.PreScanDelay; }}};
  for (const auto& [name, value, field] : floats) Find<QDoubleSpinBox>(name)->setValue(value);
  // Each box is clicked to the state opposite to the record's.
  const std::vector<std::pair<const char*, std::function<bool(const OptionsRecordType&)>>> checks = {
      {"SuppressSaveCommentsChk", [](const OptionsRecordType& o) { return o.SuppressSaveComments; }},
      {"SuppressASCIIHeaderChk", [](const OptionsRecordType& o) { return o.SuppressAsciiHeader; }},
      {"EquidistantChk", [](const OptionsRecordType& o) { return o.SaveASCIIEquidist; }},
      {"DXEquidistChk", [](const OptionsRecordType& o) { return o.SaveJCAMPDXEquidist; }},
      {"SPCEquidistChk", [](const OptionsRecordType& o) { return o.SaveGRAMSSPCEquidist; }},
      {"SaveAsSTRChk", [](const OptionsRecordType& o) { return o.SaveScansAsSTR; }},
      {"SaveAsFastAsPossChk", [](const OptionsRecordType& o) { return o.SaveAsFastAsPossible; }},
      {"DisableScreenSaverCheck", [](const OptionsRecordType& o) { return o.DisableScreenSaver; }},
      {"DisablePowerManagementCheck", [](const OptionsRecordType& o) { return o.DisablePowerManagement; }},
      {"AutoIncFileNameChk", [](const OptionsRecordType& o) { return o.AutoIncrementFilename; }},
      {"IntegralsChk", [](const OptionsRecordType& o) { return o.CalculateIntegrals; }}};
  std::vector<bool> wanted;
  for (const auto& [name, field] : checks) {
    wanted.push_back(!field(Options()));
    Find<QCheckBox>(name)->click();
  }
  Find<QRadioButton>("CommSelectionRGrpItem1")->click();
  Find<QCheckBox>("AutoSaveEnabled")->click();
  Find<QSpinBox>("LineWidth")->setValue(3);
  Find<QLineEdit>("SavePFolder")->setText(QString::fromStdString(folder.string()));
  Find<QLineEdit>("AutoNameUserEdit")->setText("Run");

  Ok();
  EXPECT_FALSE(m_Form->isVisible());
  const OptionsRecordType& o = Options();
  for (const auto& [name, value, field] : spins) EXPECT_EQ(field(o), value) << name;
  for (const auto& [name, value, field] : floats)
    EXPECT_FLOAT_EQ(static_cast<float>(field(o)), static_cast<float>(value)) << name;
  for (std::size_t i = 0; i < checks.size(); ++i) EXPECT_EQ(checks[i].second(o), wanted[i]) << checks[i].first;
  EXPECT_EQ(o.CommInterfaceOption, 1);
  EXPECT_EQ(o.SavePeriodicallyFolder, folder.string() + "/");
  EXPECT_EQ(o.AutoNameOptions.FixedTextUtf8(), "Run");
  EXPECT_TRUE(m_Host.AutoSave);
  EXPECT_EQ(m_Host.LineWidths, std::vector<int32_t>{3});
  ASSERT_EQ(m_Host.Sent.size(), 1u);
  EXPECT_EQ(m_Host.Sent[0].AutoConfIntTime, 1234);
  EXPECT_TRUE(m_Messages->UserMessages().empty());

  // Cancel: the log switch has written the record; the cycle time and the delay editor have not.
  Open();
  EXPECT_EQ(Find<QSpinBox>("AutoConfIntTimeEdt")->value(), 1234);
  Find<QSpinBox>("AutoConfIntTimeEdt")->setValue(99);
  const bool logs = o.SaveLogInfo;
  Find<QCheckBox>("SaveLogsChk")->click();
  ASSERT_TRUE(m_Form->SelectPage("tabDelays"));
  const bool delays = o.DelaysEnabled;
  if (!Find<QCheckBox>("chkUseDelays")->isChecked()) Find<QCheckBox>("chkUseDelays")->click();
  const int32_t steps = o.DelaysNrSteps;
  Find<QPushButton>("btnAddDelayStep")->click();
  Find<QPushButton>("BitBtn1")->click();
  EXPECT_FALSE(m_Form->isVisible());
  EXPECT_EQ(o.AutoConfIntTime, 1234);
  EXPECT_EQ(o.SaveLogInfo, !logs);
  EXPECT_EQ(o.DelaysEnabled, delays);
  EXPECT_EQ(o.DelaysNrSteps, steps);
  EXPECT_EQ(m_Host.Sent.size(), 1u);
  Open();
  EXPECT_EQ(Find<QSpinBox>("AutoConfIntTimeEdt")->value(), 1234);
  ASSERT_TRUE(m_Form->SelectPage("tabDelays"));
  EXPECT_EQ(Find<QTableWidget>("gridDelaySteps")->rowCount(), steps) << "the cancelled step is shown again";
}

// A value the record cannot hold never reaches it, and a missing folder stops nothing: OK always ends by
// handing the options on.
TEST_F(OptionsFormTest, OkRunsToTheEndWhateverTheFieldsHold) {
  AddSim("SIM0000001");
  Options().SavePeriodicallyFolder = m_Dir.path().string() + "/";
  Open();
  Find<QSpinBox>("WaveNrDec")->setValue(99);
  Find<QSpinBox>("AutoConfIntTimeEdt")->setValue(1);
  Find<QDoubleSpinBox>("IntervalEquiEdt")->setValue(0.0);
  Find<QLineEdit>("SavePFolder")->setText(QString::fromStdString((m_Dir.path() / "missing").string()));
  Ok();
  EXPECT_EQ(m_Messages->UserMessages(), std::vector<std::string>{"Directory does not exist!"});
  const OptionsRecordType& o = Options();
  EXPECT_EQ(o.SavePeriodicallyFolder, m_Dir.path().string() + "/");
  EXPECT_EQ(o.WavelengthNrDecimals, 15);
  EXPECT_EQ(o.AutoConfIntTime, 10);
  EXPECT_FLOAT_EQ(o.IntervalEqui, 0.01f);
  ASSERT_EQ(m_Host.Sent.size(), 1u);
  EXPECT_EQ(m_Host.Sent[0].WavelengthNrDecimals, 15);
}

// The library's log follows the profile of the process's first log for the rest of the process, so
// this runs in a process of its own, started anew for each run of the test: with "Save log information"
// OK switches the library log on and it writes the library's version.
TEST_F(OptionsFormTest, LibraryLogIsSwitchedOnByOk) {
  if (!support::InOwnProcess()) {
    const auto run = support::RunInOwnProcess();
    EXPECT_EQ(run.Status, 0) << run.Output;
    return;
  }
  AddSim("SIM0000001");
  Open();
  if (!Find<QCheckBox>("SaveLogsChk")->isChecked()) Find<QCheckBox>("SaveLogsChk")->click();
  Find<QLineEdit>("SavePFolder")->setText(QString::fromStdString((m_Dir.path() / "missing").string()));
  Ok();
  EXPECT_TRUE(Options().SaveLogInfo);
  ASSERT_EQ(m_Host.Sent.size(), 1u);
  EXPECT_TRUE(m_Host.Sent[0].SaveLogInfo);
  const std::filesystem::path log = m_Dir.path() / "quorix.log";
  const auto logText = [&] {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // The library writes its file in blocks of lines: more lines make it write the dialog's.
  char version[16];
  for (int i = 0; i < 60; ++i) OSP_GetDLLVersion(version);
  const auto switchedOn = [&] {
    const std::string text = logText();
    const std::size_t on = text.find("OSP_EnableLogging");
    return on != std::string::npos && text.find("OSP_GetDLLVersion: 9.14.0.0", on) != std::string::npos;
  };
  EXPECT_TRUE(PumpUntil(switchedOn)) << logText();
  OSP_EnableLogging(0);
}

// "Save log information" switches the program's debug log at the click itself, as it changes the record,
// not at OK (whose own switch follows the record): a line written between the click and the dialog's
// close, and one after it, are in the log when the box was ticked and not when it was unticked, whether
// the dialog ends with OK or with Cancel (which keeps the record's switch). OK's own line follows the tick.
TEST_F(OptionsFormTest, SaveLogInformationSwitchesTheProgramsLogAtOnce) {
  struct Row {
    bool tick;
    const char* close;
  };
  for (const Row row : {Row{true, "okbtn"}, Row{true, "BitBtn1"}, Row{false, "okbtn"}, Row{false, "BitBtn1"}}) {
    SCOPED_TRACE(std::string(row.tick ? "ticked" : "unticked") + ", then " + row.close);
    std::filesystem::remove(DebugLogPath());
    // The log as the program left it: on with the record's tick, off without it.
    Options().SaveLogInfo = !row.tick;
    FollowSaveLogInfo(!row.tick);
    WriteDebugLog("USER ACTION: before the dialog");
    const std::string before = std::filesystem::exists(DebugLogPath()) ? ReadBytes(DebugLogPath()) : "";

    Open();
    Find<QCheckBox>("SaveLogsChk")->click();
    EXPECT_EQ(Options().SaveLogInfo, row.tick);
    WriteDebugLog("USER ACTION: between the click and the close");
    Find<QPushButton>(row.close)->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_Form->isVisible());
    EXPECT_EQ(Options().SaveLogInfo, row.tick);
    WriteDebugLog("USER ACTION: after the close");

    const std::string log = std::filesystem::exists(DebugLogPath()) ? ReadBytes(DebugLogPath()) : "";
    if (!row.tick) {
      EXPECT_EQ(log, before);
      continue;
    }
    const auto created = log.find("This Logfile was created on ");
    const auto between = log.find(": USER ACTION: between the click and the close\n");
    const auto after = log.find(": USER ACTION: after the close\n");
    EXPECT_NE(created, std::string::npos) << log;
    EXPECT_NE(between, std::string::npos) << log;
    EXPECT_NE(after, std::string::npos) << log;
    EXPECT_LT(created, between) << log;
    EXPECT_LT(between, after) << log;
    if (std::string(row.close) == "okbtn") {
      const auto ok = log.find(": OSP_EnableLogging(true)\n");
      EXPECT_LT(between, ok) << log;
      EXPECT_LT(ok, after) << log;
    }
  }
}

// "Save log information" ticked while a link lies at the log's name (dangling, or to a file of the user's):
// the tick itself says that the log cannot be written, naming the file and why, and says it once, however
// many lines are lost after it and whether the dialog ends with OK or Cancel; nothing is written through
// the link. With a log that can be written the tick says nothing.
TEST_F(OptionsFormTest, SaveLogInformationTickedOverALinkSaysOnceThatTheLogCannotBeWritten) {
  struct Row {
    const char* name;
    std::optional<support::LinkTarget> link;
    const char* close;
  };
  const Row rows[] = {{"a writable log", std::nullopt, "okbtn"},
                      {"a dangling link", support::LinkTarget::Missing, "okbtn"},
                      {"a link to a file of the user's", support::LinkTarget::Existing, "BitBtn1"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Options().SaveLogInfo = false;
    FollowSaveLogInfo(false);
    std::filesystem::remove(DebugLogPath());
    std::filesystem::remove(DebugLogPath().parent_path() / support::PlantedLink::kVictimName);
    std::optional<support::PlantedLink> link;
    if (row.link) link.emplace(DebugLogPath(), *row.link);
    const std::size_t before = NoteTexts().size();

    Open();
    Find<QCheckBox>("SaveLogsChk")->click();
    ASSERT_TRUE(Options().SaveLogInfo);
    std::vector<std::string> said = NoteTexts();
    said.erase(said.begin(), said.begin() + std::ptrdiff_t(before));
    if (!row.link) {
      EXPECT_EQ(said, std::vector<std::string>{});
    } else {
      ASSERT_EQ(said.size(), 1u);
      EXPECT_NE(said[0].find("log information cannot be saved"), std::string::npos) << said[0];
      EXPECT_NE(said[0].find("\"" + DebugLogPath().string() + "\" is a link"), std::string::npos) << said[0];
    }
    for (int i = 0; i < 20; ++i) WriteDebugLog("USER ACTION: a line of the dialog");
    Find<QPushButton>(row.close)->click();
    QCoreApplication::processEvents();
    WriteDebugLog("USER ACTION: after the close");
    EXPECT_EQ(NoteTexts().size(), before + said.size());
    if (link) {
      EXPECT_EQ(link->Changes(), "");
    } else {
      EXPECT_NE(ReadBytes(DebugLogPath()).find(": USER ACTION: after the close\n"), std::string::npos);
    }
  }
}

// A board unplugged while the dialog is open: its trigger frame and digital-input binding are skipped
// at OK (the device object is gone), the rest is applied.
TEST_F(OptionsFormTest, ABoardUnpluggedInsideTheOpenDialogIsSkippedAtOk) {
  Board(Variant::Usb4050, "GONE00001", "Gone");
  THWDevice& kept = Board(Variant::Usb4300, "KEPT00001", "Kept");
  Open();
  ASSERT_NE(TriggerFrame("GONE00001"), nullptr);
  ASSERT_NE(TriggerFrame("KEPT00001"), nullptr);
  auto* pins = Find<QComboBox>("SelectGlobalDigitalIn");
  pins->setCurrentIndex(pins->findText("Gone"));
  Find<QComboBox>("Pin7Box")->setCurrentIndex(2);
  TriggerFrame("GONE00001")->findChild<QCheckBox*>("tEnable")->click();
  TriggerFrame("KEPT00001")->findChild<QCheckBox*>("tEnable")->click();
  TriggerFrame("KEPT00001")->findChild<QSpinBox*>("nrScansTrigger")->setValue(40000);
  Unplug("GONE00001");
  Ok();
  EXPECT_EQ(m_Manager->FindDeviceBySerial("GONE00001"), nullptr);
  EXPECT_TRUE(kept.ExternalTrigger);
  EXPECT_EQ(kept.ScansPerTrigger, 32767);
  EXPECT_EQ(m_Host.Sent.size(), 1u);
  EXPECT_TRUE(m_Form->TriggerFrames().empty());
}

// --- Pages -------------------------------------------------------------------------------------------

TEST_F(OptionsFormTest, PagesFollowTheirButtonsAndTheCallersInitialPage) {
  AddSim("SIM0000001");
  Options().LibsOptions.Enabled = true;
  Open();
  const QStringList withoutLibs{"AutoConfIntTimeSheet",
                                "DeviceList",
                                "MergeSettingsSheet",
                                "NonLinearitySheet",
                                "ExternalTriggerSheet",
                                "CorrectDriftChannelSheet",
                                "SavePeriodicallySheet",
                                "CommSelection",
                                "WindowsOptionsSheet",
                                "LookAndFeel",
                                "TabSheet1",
                                "tabDelays",
                                "SaveOptionsSheet"};
  EXPECT_EQ(m_Form->ButtonPages(), withoutLibs);
  EXPECT_FALSE(Options().LibsOptions.Enabled);
  EXPECT_EQ(m_Form->CurrentPage(), "SaveOptionsSheet");
  for (const QString& page : withoutLibs) {
    Find<QToolButton>("Btn" + page)->click();
    EXPECT_EQ(m_Form->CurrentPage(), page);
    int checked = 0;
    for (const QString& other : withoutLibs) checked += Find<QToolButton>("Btn" + other)->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(Find<QToolButton>("Btn" + page)->isChecked());
  }
  // The pages without a button are there and never reached.
  for (const char* hidden :
       {"IntegralsSheet", "SaveOnDIGInSheet", "CorrectDriftFOSSheet", "BatteryVoltageSheet", "MultiplexerSheet"}) {
    EXPECT_NE(m_Form->findChild<QWidget*>(hidden), nullptr) << hidden;
    EXPECT_FALSE(m_Form->SelectPage(hidden));
  }
  Find<QPushButton>("BitBtn1")->click();

  // The main window's automatic-saving switch: the periodic-saving page with the box preset on, once.
  m_Host.AutoSave = false;
  m_Form->InitialPage = "SavePeriodicallySheet";
  m_Form->InitAutoSaveEnabled(true);
  Open();
  EXPECT_EQ(m_Form->CurrentPage(), "SavePeriodicallySheet");
  EXPECT_TRUE(Find<QCheckBox>("AutoSaveEnabled")->isChecked());
  Find<QPushButton>("BitBtn1")->click();
  m_Form->InitialPage = "NoSuchSheet";
  Open();
  EXPECT_EQ(m_Form->CurrentPage(), "");
  EXPECT_FALSE(Find<QCheckBox>("AutoSaveEnabled")->isChecked());
  // The host's change notice reaches the open dialog.
  m_Host.SetAutoSaveSpectra(true);
  EXPECT_TRUE(Find<QCheckBox>("AutoSaveEnabled")->isChecked());
  Find<QPushButton>("BitBtn1")->click();

  // A board brings the LIBS button, in its place, and it stays.
  Board(Variant::Usb4300, "LIBS00001", "Libs");
  m_Form->InitialPage = "SaveOptionsSheet";
  Open();
  EXPECT_EQ(m_Form->ButtonPages().indexOf("LIBSSheet"), 3);
  Find<QPushButton>("BitBtn1")->click();
  EXPECT_EQ(m_Form->ButtonPages().size(), withoutLibs.size() + 1);
}

TEST_F(OptionsFormTest, NameSourcesNonLinearityAndSingleScanTrigger) {
  AddSim("SIM0000001");
  Options().UseNonLinearityCorrection = true;
  Options().AutoIncrementFilename = true;
  Options().AutoNameOptions = {};
  Options().AutoNameOptions.UseCaption = true;
  Options().SingleScanTrigger = true;
  Open();
  // Unticking the last name source ticks "Experiment Name"; ticking another unticks the first three.
  auto* names = Find<TCheckGroup>("AutoNameCheckGrp");
  EXPECT_TRUE(names->isVisible());
  names->Item(kNameCaption)->click();
  EXPECT_TRUE(names->Checked(kNameExperiment));
  names->Item(kNameUserText)->click();
  EXPECT_EQ((std::vector<bool>{names->Checked(0), names->Checked(1), names->Checked(2)}),
            (std::vector<bool>{false, false, true}));
  names->Item(kNameDate)->click();
  Find<QCheckBox>("AutoIncFileNameChk")->click();
  EXPECT_FALSE(names->isVisible());
  // The simulated spectrometer has no non-linearity correction and no "0669" board.
  EXPECT_FALSE(Find<QCheckBox>("UseNonLinearityCorrectionChk")->isEnabled());
  EXPECT_FALSE(Find<QCheckBox>("SSTChk")->isEnabled());
  EXPECT_FALSE(Find<QCheckBox>("SSTChk")->isChecked());
  Ok();
  EXPECT_TRUE(Options().AutoNameOptions.UseFixedText);
  EXPECT_FALSE(Options().AutoNameOptions.UseCaption);
  EXPECT_TRUE(Options().AutoNameOptions.AddDate);
  EXPECT_FALSE(Options().UseNonLinearityCorrection);
  EXPECT_FALSE(Options().SingleScanTrigger);

  // With the "0669" board the switch can be set, and its frame then shows 1 scan per trigger, fixed.
  THWDevice& board = Board(Variant::Usb4300, "TRV000001", "Trv");
  board.ScansPerTrigger = 5;
  Open();
  auto* sst = Find<QCheckBox>("SSTChk");
  ASSERT_TRUE(sst->isEnabled());
  auto* scans = TriggerFrame("TRV000001")->findChild<QSpinBox*>("nrScansTrigger");
  EXPECT_EQ(scans->value(), 5);
  EXPECT_FALSE(scans->isReadOnly());
  sst->click();
  EXPECT_TRUE(scans->isReadOnly());
  EXPECT_FALSE(scans->isEnabled());
  EXPECT_EQ(scans->value(), 1);
  Ok();
  EXPECT_TRUE(Options().SingleScanTrigger);
  EXPECT_EQ(board.ScansPerTrigger, 1);
}

// --- Measurement delays ------------------------------------------------------------------------------

TEST_F(OptionsFormTest, DelayStepsAreEditedForOkToStoreAndATriggerSwitchesTheDelaysOff) {
  AddSim("SIM0000001");
  Options().DelaysEnabled = true;
  Options().DelaysNrSteps = 0;
  Options().DelaysIncludeIntegrationTime = false;
  Open();
  ASSERT_TRUE(m_Form->SelectPage("tabDelays"));
  auto* grid = Find<QTableWidget>("gridDelaySteps");
  auto* add = Find<QPushButton>("btnAddDelayStep");
  EXPECT_EQ(grid->columnCount(), 5);
  for (int i = 0; i < 3; ++i) add->click();
  ASSERT_EQ(grid->rowCount(), 3);
  // Typed values stay within the editors' limits.
  Find<QSpinBox>("StepDelay0")->setValue(7);
  Find<QSpinBox>("StepMeas2")->setValue(4);
  EXPECT_EQ(Find<QSpinBox>("StepDelay0")->minimum(), 0);
  EXPECT_EQ(Find<QSpinBox>("StepMeas2")->minimum(), 1);
  // Up and down swap neighbours; the first row has no up, the last no down.
  EXPECT_EQ(grid->findChild<QPushButton*>("StepUp0"), nullptr);
  EXPECT_EQ(grid->findChild<QPushButton*>("StepDown2"), nullptr);
  Find<QPushButton>("StepDown0")->click();
  EXPECT_EQ(Find<QSpinBox>("StepDelay1")->value(), 7);
  Find<QPushButton>("StepUp2")->click();
  EXPECT_EQ(Find<QSpinBox>("StepMeas1")->value(), 4);
  EXPECT_EQ(Find<QSpinBox>("StepDelay2")->value(), 7);
  // The integration-time column.
  Find<QCheckBox>("chkIncludeIntegrationTime")->click();
  EXPECT_EQ(grid->columnCount(), 6);
  EXPECT_DOUBLE_EQ(Find<QDoubleSpinBox>("StepIntTime0")->minimum(), 0.001);
  Find<QDoubleSpinBox>("StepIntTime0")->setValue(12.5);
  // Nothing of it is in force before OK.
  EXPECT_EQ(Options().DelaysNrSteps, 0);
  EXPECT_FALSE(Options().DelaysIncludeIntegrationTime);
  Ok();
  EXPECT_EQ(Options().DelaysNrSteps, 3);
  EXPECT_EQ(Options().DelaySteps[1].NrMeasurements, 4);
  EXPECT_EQ(Options().DelaySteps[2].Delay, 7);
  EXPECT_FLOAT_EQ(Options().DelaySteps[0].IntegrationTime, 12.5f);
  EXPECT_TRUE(Options().DelaysIncludeIntegrationTime);
  EXPECT_TRUE(Options().DelaysEnabled);

  // 255 steps: "Add Step" is off; a delete turns it on; "Clear" leaves the header only.
  for (int i = 3; i < 254; ++i) AddDelayStep(Options());
  Open();
  ASSERT_TRUE(m_Form->SelectPage("tabDelays"));
  ASSERT_TRUE(add->isEnabled());
  add->click();
  EXPECT_EQ(grid->rowCount(), 255);
  EXPECT_FALSE(add->isEnabled());
  Find<QPushButton>("StepDelete0")->click();
  EXPECT_EQ(grid->rowCount(), 254);
  EXPECT_TRUE(add->isEnabled());
  Find<QPushButton>("btnClearDelaySteps")->click();
  EXPECT_EQ(grid->rowCount(), 0);
  EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Delay [ms]");

  // An enabled external trigger disables the page and OK stores the delays off.
  TriggerFrame("SIM0000001")->findChild<QCheckBox*>("tEnable")->click();
  ASSERT_TRUE(m_Form->SelectPage("tabDelays"));
  EXPECT_FALSE(Find<QGroupBox>("grpDelays")->isEnabled());
  EXPECT_FALSE(Find<QCheckBox>("chkUseDelays")->isChecked());
  Ok();
  EXPECT_FALSE(Options().DelaysEnabled);
  EXPECT_EQ(Options().DelaysNrSteps, 0);
}

// A step's integration time goes to every spectrometer: typed beyond the longest one of them takes (the
// simulated board's 60 s), it is shown clamped to that once its editing ends, with a note naming the
// column, and OK stores what is shown.
TEST_F(OptionsFormTest, AStepsIntegrationTimeBeyondTheSpectrometersLongestIsClampedBeforeOk) {
  const TSimDevice& sim = AddSim("SIM0000001");
  Options().DelaysEnabled = true;
  Options().DelaysNrSteps = 0;
  Options().DelaysIncludeIntegrationTime = true;
  Open();
  ASSERT_TRUE(m_Form->SelectPage("tabDelays"));
  Find<QPushButton>("btnAddDelayStep")->click();
  auto* time = Find<QDoubleSpinBox>("StepIntTime0");
  time->setFocus();
  time->selectAll();
  QTest::keyClicks(time, "99999999");
  EXPECT_EQ(time->cleanText(), "99999999");
  QTest::keyClick(time, Qt::Key_Tab);
  QCoreApplication::processEvents();  // the note comes once the key is done with
  EXPECT_EQ(time->value(), double(sim.m_MaxIntegrationTime));
  EXPECT_EQ(QToolTip::text().toStdString(), "Integration Time [ms] takes numbers from 0.001 to 60000.000.");
  Ok();
  EXPECT_FLOAT_EQ(Options().DelaySteps[0].IntegrationTime, sim.m_MaxIntegrationTime);
}

// The step table's editors and buttons are drawn whole, each in a column as wide as it asks: steps added
// to the empty table, the integration time's column added, a step deleted, the steps OK stored there as
// the dialog opens again. The buttons' columns have no caption: their widths came from the buttons alone.
TEST_F(OptionsFormTest, TheDelayStepsEditorsAndButtonsAreDrawnWhole) {
  AddSim("SIM0000001");
  Options().DelaysEnabled = false;
  Options().DelaysIncludeIntegrationTime = false;
  Options().DelaysNrSteps = 0;
  Open();
  ASSERT_TRUE(m_Form->SelectPage("tabDelays"));
  Find<QCheckBox>("chkUseDelays")->click();
  for (int i = 0; i < 3; ++i) Find<QPushButton>("btnAddDelayStep")->click();
  const auto drawnWhole = [&](const char* when) {
    SCOPED_TRACE(when);
    QCoreApplication::processEvents();
    auto* grid = Find<QTableWidget>("gridDelaySteps");
    int widgets = 0;
    for (int row = 0; row < grid->rowCount(); ++row)
      for (int column = 0; column < grid->columnCount(); ++column) {
        QWidget* cell = grid->cellWidget(row, column);
        if (cell == nullptr) continue;
        ++widgets;
        EXPECT_GE(grid->columnWidth(column), cell->sizeHint().width()) << cell->objectName().toStdString();
        EXPECT_GE(cell->width(), cell->sizeHint().width()) << cell->objectName().toStdString();
        if (auto* button = qobject_cast<QPushButton*>(cell)) {
          EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()))
              << button->text().toStdString();
        }
      }
    EXPECT_GT(widgets, 0);
  };
  drawnWhole("steps added to the empty table as the delays are switched on");
  Find<QCheckBox>("chkIncludeIntegrationTime")->click();
  drawnWhole("the integration time's column added");
  Find<QPushButton>("StepDelete1")->click();
  drawnWhole("a step deleted");
  Ok();
  Open();
  ASSERT_TRUE(m_Form->SelectPage("tabDelays"));
  drawnWhole("steps there as the dialog opens again");
}

// --- Frames ------------------------------------------------------------------------------------------

TEST_F(OptionsFormTest, DriftSourcesThroughTheFrame) {
  TSimDevice& only = AddSim("SIM0000001");
  only.DriftSourceIdentity = "SIM0000009";
  Open();
  auto* sources = Find<QComboBox>("ComboBox1");
  EXPECT_EQ(sources->count(), 1);
  EXPECT_EQ(sources->itemText(0), "Off");
  EXPECT_TRUE(only.DriftSourceIdentity.empty());
  Find<QPushButton>("BitBtn1")->click();

  TSimDevice& second = AddSim("SIM0000002");
  TSimDevice& third = AddSim("SIM0000003");
  Open();
  ASSERT_EQ(sources->count(), 4);
  TDriftCorrectionFrame* frame = m_Form->DriftFrame();
  frame->SelectSource(sources->findText(QString::fromStdString(only.GetFriendlyName())));
  EXPECT_EQ(frame->Source().Serial(), "SIM0000001");
  EXPECT_EQ(frame->RowSerials(), (std::vector<std::string>{"SIM0000002", "SIM0000003"}));
  EXPECT_TRUE(Find<QDoubleSpinBox>("IntTimeEdt")->isEnabled());
  // Every column of the grid shows its whole title.
  ASSERT_TRUE(m_Form->SelectPage("CorrectDriftChannelSheet"));
  {
    auto* grid = Find<QTableWidget>("DriftCorrectChannels");
    QHeaderView* header = grid->horizontalHeader();
    const QImage picture = Picture(*header);
    for (int column = 0; column < grid->columnCount(); ++column) {
      const QString title = grid->horizontalHeaderItem(column)->text();
      SCOPED_TRACE(title.toStdString());
      const int wanted = header->fontMetrics().horizontalAdvance(title);
      EXPECT_GE(header->sectionSize(column), wanted);
      const QRect section(header->sectionViewportPosition(column), 0, header->sectionSize(column), header->height());
      const TInk ink = InkIn(picture, section.adjusted(1, 1, -1, -1));
      EXPECT_GE(ink.Right - ink.Left + 1, wanted * 9 / 10) << "the title is cut";
    }
  }
  Find<QCheckBox>("DriftCorrect_SIM0000002")->click();
  Find<QCheckBox>("DriftCorrect_SIM0000003")->click();
  EXPECT_EQ(second.DriftSourceIdentity, "SIM0000001");
  EXPECT_EQ(third.DriftSourceIdentity, "SIM0000001");
  Find<QSpinBox>("DriftAverages_SIM0000003")->setValue(9);
  EXPECT_EQ(third.GetAverages(), 9u);
  // A new source clears every pointer to the previous one.
  frame->SelectSource(sources->findText(QString::fromStdString(second.GetFriendlyName())));
  EXPECT_TRUE(second.DriftSourceIdentity.empty());
  EXPECT_TRUE(third.DriftSourceIdentity.empty());
  Find<QCheckBox>("DriftCorrect_SIM0000003")->click();
  EXPECT_EQ(third.DriftSourceIdentity, "SIM0000002");
  // "Off" clears them all.
  frame->SelectSource(0);
  EXPECT_TRUE(third.DriftSourceIdentity.empty());
  EXPECT_FALSE(Find<QDoubleSpinBox>("IntTimeEdt")->isEnabled());
  EXPECT_TRUE(frame->RowSerials().empty());
}

TEST_F(OptionsFormTest, MergeGroupsThroughTheFrame) {
  TSimDevice& a = AddSim("SIM0000001");
  TSimDevice& b = AddSim("SIM0000002");
  Open();
  ASSERT_TRUE(m_Form->SelectPage("MergeSettingsSheet"));
  auto* groups = Find<QListWidget>("GroupListBox");
  auto* members = Find<QListWidget>("MemberListBox");
  auto* addMember = Find<QPushButton>("AddMemberBtn");
  EXPECT_EQ(Find<QPlainTextEdit>("HelpMemo")->toPlainText(), "To merge channels you first need to create a group");
  EXPECT_FALSE(addMember->isEnabled());
  // Long names are shortened as typed; a serial or a repeat is ignored.
  std::vector<QString> answers{"Wavelength1234", "SIM0000001", "Wavelength1234"};
  std::vector<QString> proposals;
  SetOptionsInputQueryHook([&](const QString&, const QString&, const QString& initial) -> std::optional<QString> {
    proposals.push_back(initial);
    QString answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  });
  for (int i = 0; i < 3; ++i) Find<QPushButton>("NewGroupBtn")->click();
  EXPECT_EQ(proposals, (std::vector<QString>{"Merge0", "Merge1", "Merge1"}));
  ASSERT_EQ(groups->count(), 1);
  EXPECT_EQ(groups->item(0)->text(), "Wavelengt4");
  EXPECT_EQ(ProgramMergeGroups().Names(), std::vector<std::string>{"Wavelengt4"});
  EXPECT_TRUE(addMember->isEnabled());

  // One member: unticked and its tick out of reach; a second ticks the group.
  // The picker lists the spectrometers in no group, in list order; the first is chosen.
  PickFirstMember();
  EXPECT_EQ(m_Form->MergeFrame()->MemberSerials(), std::vector<std::string>{"SIM0000001"});
  EXPECT_EQ(a.MergeGroupName, "Wavelengt4");
  EXPECT_EQ(groups->item(0)->checkState(), Qt::Unchecked);
  EXPECT_FALSE(groups->item(0)->flags() & Qt::ItemIsUserCheckable);
  PickFirstMember();
  EXPECT_EQ(m_Form->MergeFrame()->MemberSerials(), (std::vector<std::string>{"SIM0000001", "SIM0000002"}));
  EXPECT_EQ(groups->item(0)->checkState(), Qt::Checked);
  EXPECT_TRUE(groups->item(0)->flags() & Qt::ItemIsUserCheckable);
  EXPECT_TRUE(a.MergeEnabled && b.MergeEnabled);
  // Every spectrometer is in a group: nothing is left to add.
  EXPECT_FALSE(addMember->isEnabled());
  // Removing one of two disables the group.
  members->setCurrentRow(1);
  Find<QPushButton>("DelMemberBtn")->click();
  EXPECT_TRUE(b.MergeGroupName.empty());
  EXPECT_FALSE(a.MergeEnabled);
  EXPECT_FALSE(groups->item(0)->flags() & Qt::ItemIsUserCheckable);
  Find<QPushButton>("DelGroupBtn")->click();
  EXPECT_EQ(groups->count(), 0);
  EXPECT_TRUE(a.MergeGroupName.empty());
}

TEST_F(OptionsFormTest, AMemberThatLeavesAGapInTheGroupsRangeIsTakenOutAgain) {
  TSimDevice& a = AddSim("SIM0000001");
  TSimDevice& b = AddSim("SIM0000002");
  TSimDevice& c = AddSim("SIM0000003");
  SetRange(a, 200, 500);
  SetRange(b, 450, 800);
  SetRange(c, 850, 900);
  a.MergeGroupName = b.MergeGroupName = "Pair";
  m_Manager->SetMergeGroupEnabled("Pair", true);
  ASSERT_TRUE(m_Manager->CheckMergeGroups());
  Open();
  ASSERT_TRUE(m_Form->SelectPage("MergeSettingsSheet"));
  auto* groups = Find<QListWidget>("GroupListBox");
  ASSERT_EQ(groups->count(), 1);
  EXPECT_EQ(groups->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(m_Form->MergeFrame()->SelectedGroup(), "Pair");
  PickFirstMember();
  EXPECT_TRUE(c.MergeGroupName.empty());
  EXPECT_EQ(m_Form->MergeFrame()->MemberSerials(), (std::vector<std::string>{"SIM0000001", "SIM0000002"}));
  EXPECT_TRUE(a.MergeEnabled && b.MergeEnabled);
  EXPECT_EQ(groups->item(0)->checkState(), Qt::Checked);
  ASSERT_EQ(m_Messages->UserMessages().size(), 1u);
  EXPECT_EQ(m_Messages->UserMessages()[0].rfind("Error in merge group Pair", 0), 0u);
}

TEST_F(OptionsFormTest, DigitalInputActionsAndTheTriggerConflictThroughTheFrames) {
  THWDevice& board = Board(Variant::Usb4050, "PINS00001", "Pins");
  board.DigitalInOpts = {1, 3, 6};
  Open();
  EXPECT_FALSE(m_Form->DigInFrame()->isEnabled());
  auto* devices = Find<QComboBox>("SelectGlobalDigitalIn");
  devices->setCurrentIndex(devices->findText("Pins"));
  EXPECT_TRUE(m_Form->DigInFrame()->isEnabled());
  EXPECT_EQ(Find<QComboBox>("Pin7Box")->currentIndex(), 1);
  EXPECT_EQ(Find<QComboBox>("Pin16Box")->currentIndex(), 1);
  EXPECT_EQ(Find<QComboBox>("Pin24Box")->currentIndex(), 2);
  Find<QComboBox>("Pin16Box")->setCurrentIndex(2);
  Find<QComboBox>("Pin24Box")->setCurrentIndex(0);
  Ok();
  EXPECT_EQ(board.DigitalInOpts, (std::array<uint8_t, 3>{1, 4, 0}));

  // A dual-shutter switch on output 0 of the board refuses the trigger.
  auto* shutter =
      static_cast<TMuxDeviceFOS_DualShutter*>(AddAccessory(*m_Manager, kDeviceKindDualShutterSwitch, "MUXFOS000", ""));
  ASSERT_NE(shutter, nullptr);
  shutter->SetParentDevice(&board);
  shutter->SetChannel1Port(0);
  Open();
  auto* enable = TriggerFrame("PINS00001")->findChild<QCheckBox*>("tEnable");
  enable->click();
  EXPECT_FALSE(enable->isChecked());
  ASSERT_EQ(Questions().size(), 1u);
  EXPECT_EQ(Questions()[0], std::string("Warning: the ") + kDeviceKindNames[kDeviceKindDualShutterSwitch] +
                                " uses an I/O channel for shutter 1 that conflicts with this option.\r\n"
                                "Please select another I/O channel before using this option.");
  EXPECT_EQ(m_Services->Questions[0].Type, TMsgDlgType::Error);
  Ok();
  EXPECT_FALSE(board.ExternalTrigger);
}

// --- Pictures ----------------------------------------------------------------------------------------

// Every page with a button, with two boards and an absorbance switch listed: each picture is saved and
// must show the page's own controls, not an empty or uniform area.
TEST_F(OptionsFormTest, EveryPageIsDrawnWithItsControls) {
  Board(Variant::Usb4050, "CMP000001", "Compact");
  Board(Variant::Usb4300, "TRV000001", "Trv");
  ASSERT_NE(AddAccessory(*m_Manager, kDeviceKindAbsorbanceSwitch, "ABSORB000", "Absorb"), nullptr);
  Options().DelaysEnabled = true;
  Options().DelaysNrSteps = 2;
  Open();
  auto* stack = Find<QStackedWidget>("PageControl");
  const QStringList pages = m_Form->ButtonPages();
  ASSERT_EQ(pages.size(), 14);
  for (const QString& page : pages) {
    ASSERT_TRUE(m_Form->SelectPage(page));
    QCoreApplication::processEvents();
    const QImage image = Picture(*m_Form);
    ASSERT_FALSE(image.isNull()) << page.toStdString();
    EXPECT_TRUE(KeepPicture(image, "OPTIONS_IMAGE_DIR", "options_" + page.toStdString() + ".png", m_Dir.path()));
    // The page area: more than a background and a frame.
    const QRect area = stack->geometry();
    EXPECT_GT(DistinctColours(image, area.adjusted(0, 0, -1, -1), 2), 8u) << page.toStdString();
    // Each visible control of the page leaves its own marks inside its rectangle.
    QWidget* shown = stack->currentWidget();
    int checked = 0;
    for (QWidget* control : shown->findChildren<QWidget*>()) {
      if (!control->isVisible() || control->width() < 8 || control->height() < 8) continue;
      if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QAbstractSpinBox*>(control) &&
          !qobject_cast<QComboBox*>(control) && !qobject_cast<QLineEdit*>(control))
        continue;
      const QRect rect(control->mapTo(m_Form.get(), QPoint(0, 0)), control->size());
      EXPECT_GT(DistinctColours(image, rect.adjusted(0, 0, -1, -1)), 1u)
          << page.toStdString() << " " << control->objectName().toStdString();
      ++checked;
    }
    EXPECT_GT(checked, 0) << page.toStdString();
    EXPECT_TRUE(Find<QToolButton>("Btn" + page)->isChecked());
  }
}

}  // namespace
}  // namespace lumetra8::test
