// A spectrometer unplugged while a handler waits: an interruption, the shutters' settling at Start, a
// question box or window opened by a handler, a fibre switch's step. The main window's USB removal runs
// inside the wait and takes the device off the list; what waited returns quietly, nothing freed is
// touched, and the board that stays goes on measuring.
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <optional>

#include "MainWindowTestSupport.h"
#include "SharedSource/NestedWait.h"
#include "devices/HWDevice.h"
#include "devices/MuxDeviceFOS.h"
#include "settings/ExplainFrm.h"
#include "settings/IntEditFrm.h"
#include "settings/SettingsForm.h"

namespace lumetra8::test {
namespace {

// Sorted by friendly name: the board that stays comes first.
const std::string kStay = "STAY00001";
const std::string kGone = "GONE00002";

enum class TWait {
  IntegrationTime,
  ShuttersAtStart,
  RestoreAllQuestion,
  ExplanationWindow,
  NotMeasuringQuestion,
  IntegrationTimeEditor,
  FibreSwitchStep
};

struct TUnplugCase {
  const char* Name;
  TWait Wait;
  // The board that goes never finishes a scan: its measurement stays outstanding.
  bool GoneNeverScans;
};

// Named, not dumped byte by byte: the dump would read the padding after GoneNeverScans, which is
// never written.
void PrintTo(const TUnplugCase& c, std::ostream* os) { *os << c.Name; }

class UnplugDuringWaitTest : public MainWindowTest, public ::testing::WithParamInterface<TUnplugCase> {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    boardemu::BoardOptions stay = quorix::test::Board(boardemu::Variant::Usb4200, kStay, 2048);
    stay.friendlyName = "Alpha stays";
    m_Stay = &m_Bus->Plug(stay);
    boardemu::BoardOptions gone = quorix::test::Board(boardemu::Variant::Usb4200, kGone, 2048);
    gone.friendlyName = "Beta goes";
    if (GetParam().GoneNeverScans) gone.scanPeriod = std::chrono::minutes(10);
    m_Gone = &m_Bus->Plug(gone);
  }
  void TearDown() override {
    m_Poll.reset();
    m_Log.reset();
    m_Services->AnswerNo = true;
    MainWindowTest::TearDown();
  }

  THWDevice* Listed(const std::string& serial) {
    return dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial(serial));
  }
  // True while the board that goes has an interruption waiting for its outstanding scan.
  bool GoneInterrupted() {
    THWDevice* device = Listed(kGone);
    return device != nullptr && device->m_InterruptRequested;
  }
  // The board goes, and the main window's USB removal runs, as the USB component raises it.
  void Unplug() {
    m_Bus->Unplug(*m_Gone);
    m_Window->UsbRemoval();
    m_Unplugged = true;
  }
  // Unplugs once, from inside the first wait in which `inside` holds, then runs `after` there.
  void UnplugDuring(std::function<bool()> inside, std::function<void()> after = {}) {
    m_Poll = std::make_unique<QTimer>();
    QObject::connect(m_Poll.get(), &QTimer::timeout, [this, inside, after] {
      if (m_Unplugged || !inside()) return;
      m_Poll->stop();
      Unplug();
      if (after) after();
    });
    m_Poll->start(2);
  }
  // The window stays open a while after the board went, as it would for the user, then is answered.
  static void AnswerLater(QWidget* window, std::function<void()> answer) {
    QTimer::singleShot(100, window, std::move(answer));
  }
  // Measuring until the board that goes has its scan outstanding.
  void MeasureUntilGoneOutstanding() {
    StartStop().click();
    ASSERT_TRUE(WaitFor([&] { return Listed(kGone) != nullptr && Listed(kGone)->Measuring(); }));
  }
  void StopMeasuring() {
    if (m_Manager->Measuring()) StartStop().click();
    ASSERT_TRUE(WaitFor([&] { return !m_Manager->Measuring(); }));
  }
  TSettingsForm& SettingsOfGone() {
    m_Services->ShowSpectrometerSettings(*Listed(kGone), false);
    m_Settings = OpenSpectrometerSettings(*Listed(kGone));
    EXPECT_FALSE(m_Settings.isNull());
    return *m_Settings;
  }
  // Boxes are shown (and answered by the test) instead of being answered No at once.
  void AskForReal() { m_Services->AnswerNo = false; }
  // What a failure says of the measuring: the manager's and each listed spectrometer's state, and the
  // manager's and devices' trace of the measuring since the last Start.
  std::string MeasuringStates() {
    std::string text = std::string("manager measuring: ") + (m_Manager->Measuring() ? "yes" : "no");
    for (int32_t i = 0; i < m_Manager->DeviceCount(); ++i)
      if (auto* device = dynamic_cast<THWDevice*>(m_Manager->GetDevice(i))) text += "\n" + device->MeasuringState();
    if (m_Log) text += m_Log->MeasuringTrace();
    return text;
  }

  usbemu::EmulatedUsbDevice* m_Stay = nullptr;
  usbemu::EmulatedUsbDevice* m_Gone = nullptr;
  std::unique_ptr<QTimer> m_Poll;
  QPointer<TSettingsForm> m_Settings;
  std::optional<DebugLogCapture> m_Log;
  bool m_Unplugged = false;
};

TEST_P(UnplugDuringWaitTest, TheWaitReturnsQuietlyAndTheOtherBoardGoesOnMeasuring) {
  Start();
  // After the start: its options load switches the log as the working experiment says (off).
  m_Log.emplace();
  ASSERT_NE(Listed(kStay), nullptr);
  ASSERT_NE(Listed(kGone), nullptr);
  ASSERT_EQ(m_Manager->GetDevice(0)->Serial(), kStay);
  const QString gonePanel = QString::fromStdString("dev" + kGone);
  ASSERT_NE(m_Window->findChild<QWidget*>(gonePanel), nullptr);

  switch (GetParam().Wait) {
    case TWait::IntegrationTime: {
      MeasureUntilGoneOutstanding();
      UnplugDuring([&] { return GoneInterrupted(); });
      Listed(kGone)->SetIntegrationTime(25);
      break;
    }
    case TWait::ShuttersAtStart: {
      // The second board goes while the first one's shutter settles.
      Listed(kStay)->ShutExceptWhenMeasuring = true;
      Listed(kGone)->ShutExceptWhenMeasuring = true;
      UnplugDuring([&] { return m_Stay->Board().DigitalOutput(3) != 0; });
      StartStop().click();
      // The unplugging stopped every board before the first round: that start is over, shutters shut.
      ASSERT_TRUE(WaitFor([&] { return m_Unplugged && !m_Manager->RunUnderWay(); }));
      EXPECT_FALSE(m_Manager->Measuring());
      EXPECT_FALSE(Listed(kStay)->Measuring());
      EXPECT_EQ(m_Stay->Board().DigitalOutput(3), 0);
      EXPECT_EQ(StartStop().property("measuring").toBool(), false);
      break;
    }
    case TWait::RestoreAllQuestion: {
      TSettingsForm& form = SettingsOfGone();
      AskForReal();
      AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
        Unplug();
        AnswerLater(box, [box] { box->button(QMessageBox::Ok)->click(); });
      });
      form.RestoreAllBtn->click();
      break;
    }
    case TWait::ExplanationWindow: {
      TSettingsForm& form = SettingsOfGone();
      AnswerNextModal<TExplainFrm>([&](TExplainFrm* explain) {
        Unplug();
        AnswerLater(explain, [explain] { explain->accept(); });
      });
      form.InfoBtn1->click();
      break;
    }
    case TWait::NotMeasuringQuestion: {
      StartStop().click();
      ASSERT_TRUE(WaitFor([&] { return m_Rounds >= 1; }));
      StopMeasuring();
      auto* saveDark = m_Window->findChild<QWidget*>(gonePanel)->findChild<QToolButton*>("SaveDarkBtn");
      ASSERT_NE(saveDark, nullptr);
      AskForReal();
      AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
        EXPECT_TRUE(box->text().startsWith("You are currently not measuring")) << box->text().toStdString();
        Unplug();
        AnswerLater(box, [box] { box->button(QMessageBox::Ok)->click(); });
      });
      saveDark->click();
      break;
    }
    case TWait::IntegrationTimeEditor: {
      auto* link = m_Window->findChild<QWidget*>(gonePanel)->findChild<QLabel*>("IntTimeLabel");
      ASSERT_NE(link, nullptr);
      bool closed = false;
      AnswerNextModal<TIntEditFrm>([&](TIntEditFrm* editor) {
        Unplug();
        // The editor of a device that went closes with it.
        closed = !editor->isVisible();
        if (!closed) editor->reject();
      });
      emit link->linkActivated(QStringLiteral("editint"));
      EXPECT_TRUE(closed);
      break;
    }
    case TWait::FibreSwitchStep: {
      auto* fibreSwitch = dynamic_cast<TMuxDeviceFOS*>(
          m_Manager->AddDeviceAndUpdate(kDeviceKindInlineSwitch, quorix::test::IdentityOf("FOS000001"), nullptr, 0));
      ASSERT_NE(fibreSwitch, nullptr);
      fibreSwitch->SetParentDevice(Listed(kGone));
      MeasureUntilGoneOutstanding();
      UnplugDuring([&] { return GoneInterrupted(); });
      // The switch drives the spectrometer's outputs, each change an interruption of its measurement.
      fibreSwitch->SetCurrentChannel(2);
      EXPECT_NE(m_Manager->FindDeviceBySerial("FOS000001"), nullptr);
      break;
    }
  }
  m_Services->AnswerNo = true;
  EXPECT_TRUE(m_Unplugged);
  EXPECT_EQ(Listed(kGone), nullptr);
  ASSERT_NE(Listed(kStay), nullptr);
  // Freed once the waits are over: the device, its panel and its settings dialog.
  EXPECT_TRUE(WaitFor([&] {
    return TNestedWait::PendingCount() == 0 && m_Window->findChild<QWidget*>(gonePanel) == nullptr &&
           m_Settings.isNull();
  }));

  // The USB component's own notice of the removal follows, after its settling delay, and stops
  // measuring as every removal does: a start before it would be stopped by it.
  EXPECT_TRUE(WaitFor([&] { return m_Log->Text().find("TComponentUSB > removal raised") != std::string::npos; }));

  // The board that stayed measures on.
  StopMeasuring();
  const int rounds = m_Rounds;
  StartStop().click();
  EXPECT_TRUE(WaitFor([&] { return m_Rounds >= rounds + 2; })) << MeasuringStates();
  StopMeasuring();
}

INSTANTIATE_TEST_SUITE_P(
    Waits, UnplugDuringWaitTest,
    ::testing::Values(TUnplugCase{"InterruptionOfAnIntegrationTimeChange", TWait::IntegrationTime, true},
                      TUnplugCase{"ShutterSettlingAtStart", TWait::ShuttersAtStart, false},
                      TUnplugCase{"RestoreAllQuestionOfTheSettingsDialog", TWait::RestoreAllQuestion, false},
                      TUnplugCase{"ExplanationWindowOfTheSettingsDialog", TWait::ExplanationWindow, false},
                      TUnplugCase{"NotMeasuringQuestionOfTheSidePanel", TWait::NotMeasuringQuestion, false},
                      TUnplugCase{"IntegrationTimeEditorOfTheSidePanel", TWait::IntegrationTimeEditor, false},
                      TUnplugCase{"FibreSwitchStep", TWait::FibreSwitchStep, true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace lumetra8::test
