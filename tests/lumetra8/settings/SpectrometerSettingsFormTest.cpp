// The spectrometer settings dialog offscreen, bound to library spectrometers on emulated USB boards:
// what OK writes, what acts at once, the calibrations and the reflectance tables, and a board that
// goes away while its dialog is open.

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <set>
#include <fstream>
#include <sstream>

#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/devices/HWDeviceTestSupport.h"
#include "devices/DeviceManager.h"
#include "devices/ErrorForm.h"
#include "settings/ExplainFrm.h"
#include "devices/MuxDeviceFOS_DualShutter.h"
#include "settings/IrradCalFrm.h"
#include "SharedSource/NumberText.h"
#include "settings/SettingsFileDialogs.h"
#include "settings/SettingsForm.h"
#include "settings/SpectrometerSettingsRules.h"
#include "SharedSource/XMLLib.h"
#include "SharedSource/NestedWait.h"
#include "support/EmulatorProcess.h"

namespace lumetra8::test {
namespace {

// Binary mode keeps carriage returns, so callers can compare a file byte for byte, as with
// "kept\r\n" below. A file that cannot be opened gives an empty string, not an error, so a failed
// read shows up in the caller's own check.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file dialogs of the settings code with a scripted queue. A test puts its answers in
// m_FileAnswers before the click that opens a dialog, and reads in m_Requests afterwards what the
// dialog was asked to show.
class SettingsFormTest : public HWDeviceTest {
 protected:
  void SetUp() override {
    HWDeviceTest::SetUp();
    SetUserDecimalSeparator('.');
    // The hook captures this, so it must be taken out before the fixture dies. The request is
    // recorded before the queue is looked at, so a dialog that gets no answer is recorded too.
    m_PreviousFiles = SetSettingsFileDialogHook([this](QWidget*, const TFileDialogRequest& request) {
      m_Requests.push_back(request);
      // With the queue empty the dialog counts as cancelled. A test that wants a cancel leaves
      // m_FileAnswers empty; a test that wants a file must queue one answer for each dialog,
      // because each answer is used up.
      if (m_FileAnswers.empty()) return QStringList();
      TFileChoice choice = m_FileAnswers.front();
      m_FileAnswers.erase(m_FileAnswers.begin());
      return QStringList{choice.FileName};
    });
  }
  void TearDown() override {
    // The former hook goes back first, while the fixture is still whole, so no dialog request can
    // reach a lambda whose object is being torn down.
    SetSettingsFileDialogHook(m_PreviousFiles);
    HWDeviceTest::TearDown();
  }

  // Shows the form without exec(), so the call returns at once and the test drives the form
  // itself. The caller owns it. In "form = Open(device)" the new form is built and bound before
  // the old one is destroyed, so for a moment both are bound to the device.
  std::unique_ptr<TSettingsForm> Open(THWDevice& device) {
    auto form = std::make_unique<TSettingsForm>();
    form->AssignDevice(device);
    form->show();
    return form;
  }
  // Uses click(), not setChecked(), because only a click emits clicked(), as a user's tick does. A
  // box already in the wanted state is left alone, since a click would reverse it. A disabled box
  // ignores the click.
  static void Tick(QCheckBox* box, bool on) {
    if (box->isChecked() != on) box->click();
  }

  // File dialog requests in the order they came. It grows over the whole test, so tests that count
  // requests clear it first.
  std::vector<TFileDialogRequest> m_Requests;
  // Answers still to be given, taken from the front. The hook uses only the FileName of each.
  std::vector<TFileChoice> m_FileAnswers;
  // The hook that was in force before SetUp, kept so that TearDown can put it back.
  TFileDialog m_PreviousFiles;
};

// The edits are in microseconds and the device stores ticks of 1/48 microsecond. The delay has an
// offset of one tick: 2.0 gives 2.0 * 48 + 1 = 97, 0.0 gives 1, and -1/48 = -0.020833 gives 0, the
// lowest value.
TEST_F(SettingsFormTest, DelaysAreStoredAsTicks) {
  THWDevice& device = Active(Variant::Usb4300, "DLY1", 3);  // detector type 3 can drive a laser
  struct {
    double intDelay;
    uint32_t ticks;
  } cases[] = {{-0.020833333, 0}, {0.0, 1}, {2.0, 97}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.intDelay);
    auto form = Open(device);
    form->IntDelayEdt->setValue(c.intDelay);
    // The exit handler is called directly because setValue moves no focus, so nothing here would
    // trigger it. It has to run before the check, which expects the edit to show the value that
    // the stored ticks stand for.
    form->IntDelayEdtExit();
    EXPECT_NEAR(form->IntDelayEdt->value(), IntDelayMicroseconds(c.ticks), 1e-3);
    form->OKBtnClick();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    // The unary plus makes a temporary copy of the field. The gtest macros take their arguments by
    // const reference, and such a reference cannot bind to a member of a packed structure; the
    // same plus stands before the other configuration fields read in these tests.
    EXPECT_EQ(+device.m_ActiveConfig.m_IntegrationDelay, c.ticks);
  }
  auto form = Open(device);
  ASSERT_TRUE(form->NORLaser->isEnabled());
  Tick(form->NORLaser, true);
  // The width has no offset tick, unlike the delay: 1.01 * 48 = 48.48 becomes 48 ticks, and 48
  // ticks are exactly 1.0 microsecond, which the edit then shows.
  form->LaserWidthEdt->setValue(1.01);
  form->LaserWidthEdtExit();
  EXPECT_DOUBLE_EQ(form->LaserWidthEdt->value(), 1.0);
  form->OKBtnClick();
  EXPECT_EQ(+device.m_ActiveConfig.m_LaserWidth, 48u);
  // Below the minimum the integration delay is raised with a warning.
  form = Open(device);
  form->IntDelayEdt->setValue(-3);
  form->IntDelayEdtExit();
  // The message rounds the minimum of -1/48 = -0.020833 to three decimals, hence -0.021, while the
  // edit is compared with the finer value.
  EXPECT_EQ(UserMessages().back(), "Changed integration delay to required minimum of -0.021");
  EXPECT_NEAR(form->IntDelayEdt->value(), -0.0208, 1e-3);
  // A detector that cannot drive a laser has the laser switched off.
  THWDevice& plain = Active(Variant::Usb4200, "DLY2", 1);
  form = Open(plain);
  EXPECT_FALSE(form->NORLaser->isEnabled());
  form->OKBtnClick();
  EXPECT_EQ(+plain.m_ActiveConfig.m_LaserWidth, 0u);
}

// The three combo boxes write codes from different ranges into one array: index 1 for the spectrum
// is stored as 1, index 2 for the reference as 4 and index 1 for dark as 5. Reopening the form
// checks the way back from code to index.
TEST_F(SettingsFormTest, PinActionsRoundTripAndPinLabelsFollowTheBoard) {
  THWDevice& device = Active(Variant::Usb4300, "PIN1");
  auto form = Open(device);
  EXPECT_EQ(form->PinSpectrumLbl->text(), "Pin 7");
  EXPECT_EQ(form->PinReferenceLbl->text(), "Pin 16");
  EXPECT_EQ(form->PinDarkLbl->text(), "Pin 24");
  form->SaveOnPinSaveSpectrum->setCurrentIndex(1);
  form->SaveOnPinSaveReference->setCurrentIndex(2);
  form->SaveOnPinSaveDark->setCurrentIndex(1);
  form->OKBtnClick();
  EXPECT_EQ(device.DigitalInOpts, (std::array<uint8_t, 3>{1, 4, 5}));
  form = Open(device);
  EXPECT_EQ(form->SaveOnPinSaveSpectrum->currentIndex(), 1);
  EXPECT_EQ(form->SaveOnPinSaveReference->currentIndex(), 2);
  EXPECT_EQ(form->SaveOnPinSaveDark->currentIndex(), 1);

  // The labels depend on the hardware version as well as on the board type: the two Usb4050 rows
  // differ only in that number, yet the spectrum pin is 2 for one and 5 for the other.
  struct {
    Variant variant;
    uint32_t hardware;
    const char *spectrum, *reference, *dark;
  } boards[] = {{Variant::Usb4050, 0x03000010, "Pin 2", "Pin 3", "Pin 1"},
                {Variant::Usb4050, 0x03000000, "Pin 5", "Pin 3", "Pin 7"},
                {Variant::Usb4200, 0x03000000, "Pin 3", "Pin 4", "Pin 1"}};
  int n = 0;
  for (const auto& b : boards) {
    // Each board needs a serial of its own, because the boards of earlier rounds are not unplugged
    // within the test.
    const std::string serial = "PINB" + std::to_string(n++);
    SCOPED_TRACE(serial);
    THWDevice& other = Active(b.variant, serial, 1, 2048,
                              [&](boardemu::BoardOptions& o, DeviceConfigType&) { o.hardwareVersion = b.hardware; });
    form = Open(other);
    EXPECT_EQ(form->PinSpectrumLbl->text(), b.spectrum);
    EXPECT_EQ(form->PinReferenceLbl->text(), b.reference);
    EXPECT_EQ(form->PinDarkLbl->text(), b.dark);
  }
}

TEST_F(SettingsFormTest, LightSourceOutputsActAtOnce) {
  // Plugs, creates and activates in separate steps to get hold of the board model. The checks read
  // the outputs of the emulated board itself, so they prove that a click reached the hardware and
  // not only the form.
  boardemu::BoardModel& board = PlugBoard(Variant::Usb4200, "LS1");
  THWDevice& device = Create("LS1");
  device.Activate();
  auto form = Open(device);
  form->PageControl1->setCurrentWidget(form->findChild<QWidget*>("LightSourcesSheet"));
  // The halogen source is on while output 1 is low.
  form->NorLightHal->click();
  EXPECT_TRUE(form->NorLightHalEnabled->isChecked());
  EXPECT_EQ(board.DigitalOutput(1), 0);
  form->NorLightHalEnabled->click();
  EXPECT_EQ(board.DigitalOutput(1), 1);
  // Outputs 8 and 5 encode the intensity mode together: mode 0 raises only output 5, mode 2 only
  // output 8, and mode 1 neither. Both high does not occur among the three modes.
  struct {
    int mode;
    uint8_t out8, out5;
  } modes[] = {{0, 0, 1}, {1, 0, 0}, {2, 1, 0}};
  for (const auto& m : modes) {
    form->NorLightIntensityMode->setCurrentIndex(m.mode);
    // Called directly because setCurrentIndex emits no change signal when the index is already the
    // current one, which can be so for mode 0.
    form->NorLightIntensityModeChange();
    EXPECT_EQ(board.DigitalOutput(8), m.out8) << m.mode;
    EXPECT_EQ(board.DigitalOutput(5), m.out5) << m.mode;
  }
  // The LED's PWM goes with OK.
  Tick(form->NORLED, true);
  // Unlike the halogen and the intensity mode, these two values are checked on the board only
  // after OK.
  form->DutyCycleEdt->setValue(40);
  form->FrequencyEdt->setValue(2000);
  form->OKBtnClick();
  EXPECT_EQ(board.PwmOutput(0).duty, 40);
  EXPECT_EQ(board.PwmOutput(0).frequency, 2000u);
  form = Open(device);
  Tick(form->NORLED, false);
  form->OKBtnClick();
  // Switching the LED off is seen on the board as a duty of 0; the frequency is not checked, as it
  // has no effect at that duty.
  EXPECT_EQ(board.PwmOutput(0).duty, 0);
}

TEST_F(SettingsFormTest, InfoButtonsExplainTheLedAndTheXenonLimits) {
  THWDevice& device = Active(Variant::Usb4200, "INF1");
  auto form = Open(device);
  struct {
    QPushButton* button;
    const char* text;
  } cases[] = {{form->InfoBtn1, "Pulse Width Modulation"}, {form->InfoBtn2, "NrOfFlashesPerScan"}};
  for (const auto& c : cases) {
    QString shown;
    // The answer must be armed before the click, since the explanation is modal and the click does
    // not return until it is closed. The callback copies the text out while the window still
    // exists, then accepts it so that the test can go on.
    AnswerNextModal<TExplainFrm>([&](TExplainFrm* explain) {
      shown = explain->HtmlLines().join("\n");
      explain->accept();
    });
    c.button->click();
    EXPECT_TRUE(shown.contains(c.text)) << shown.toStdString();
  }
}

// Shows which part of the Xenon state acts at once and which goes with OK. Unticking the box
// resets the flashes and the frequency limit in the device immediately; the strobe control and
// XeDevice are checked only after OK.
TEST_F(SettingsFormTest, XenonOffStoresNoStrobeAndTheDefaultLimit) {
  THWDevice& device = Active(Variant::Usb4200, "XE1");
  device.FlashesPerScan = 3;
  device.FrequencyLimit = 50;
  device.XeDevice = 1;
  MeasConfigType config = device.m_ActiveConfig;
  config.m_IntegrationTime = 100;
  config.m_StrobeControl = 3;
  device.SetMeasConfig(config);
  auto form = Open(device);
  EXPECT_TRUE(form->NORXE->isChecked());
  form->LightSourcesSheetShow();
  // Three flashes at no more than 50 Hz need 3 / 50 s = 60 ms. That fits the integration time of
  // 100 ms set above, so the starting state is an allowed one.
  EXPECT_FLOAT_EQ(form->XenonMinimum(), 60.0f);
  Tick(form->NORXE, false);
  EXPECT_EQ(device.FlashesPerScan, 0);
  EXPECT_FLOAT_EQ(device.FrequencyLimit, 100.0f);
  form->OKBtnClick();
  EXPECT_EQ(+device.m_ActiveConfig.m_StrobeControl, 0);
  EXPECT_EQ(device.XeDevice, 0);
  EXPECT_FLOAT_EQ(device.FrequencyLimit, 100.0f);

  // Too many flashes for the integration time: refused with the limit named.
  form = Open(device);
  Tick(form->NORXE, true);
  // The spin box would otherwise cut 20 down to its own maximum, and the frequency check would
  // never see a count that is too high.
  form->FlashesPerScanEdt->setMaximum(100);
  form->FlashesPerScanEdt->setValue(20);  // 20 flashes in 100 ms = 200 Hz
  EXPECT_EQ(UserMessages().back(), "This will exceed 100.0Hz on the Xenon Light Source!");
  EXPECT_EQ(form->FlashesPerScanEdt->value(), 0);
  // Nothing of the refused count stays in the device, also after Cancel.
  EXPECT_EQ(device.FlashesPerScan, 0);
  // The strobe control exists twice, in the active configuration and in the device's configuration
  // block. Both are checked before and after Cancel, because a refused count left in either one
  // would remain with the device.
  EXPECT_EQ(+device.m_ActiveConfig.m_StrobeControl, 0);
  EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_StrobeControl, 0);
  form->reject();
  EXPECT_EQ(+device.m_ActiveConfig.m_StrobeControl, 0);
  EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_StrobeControl, 0);
}

TEST_F(SettingsFormTest, ABadCoefficientChangesNothing) {
  THWDevice& device = Active(Variant::Usb4200, "BAD1");
  // Copies taken before the dialog opens. The form then changes two valid settings together with
  // the one bad coefficient, so an OK that applied settings one by one and stopped at the error
  // would show up as a changed scan count or dark setting.
  const uint16_t scans = device.StoreToRamSize;
  const auto coefficients = device.m_Spectrum.WavelengthCoefficients;
  const bool dynamicDark = device.GetDynamicDark();
  auto form = Open(device);
  form->StoreToRamEdt->setValue(scans + 5);
  form->DarkCorrEnableCheckBox->setChecked(!dynamicDark);
  form->CoefEdits[2]->setText("2,5e-5x");
  form->OKBtnClick();
  // The comma is accepted as a decimal mark, so only the trailing x makes this text invalid. The
  // message names the field and quotes the text as typed.
  EXPECT_EQ(UserMessages().back(), "Number Format Error!\nSecond Coefficient: \"2,5e-5x\" is not a number.");
  EXPECT_NE(form->result(), QDialog::Accepted);
  EXPECT_EQ(device.StoreToRamSize, scans);
  EXPECT_EQ(device.GetDynamicDark(), dynamicDark);
  EXPECT_EQ(device.m_Spectrum.WavelengthCoefficients, coefficients);
  // Corrected, the same dialog applies everything, a comma as decimal mark included.
  form->CoefEdits[2]->setText("-2,5e-5");
  form->OKBtnClick();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(device.StoreToRamSize, scans + 5);
  EXPECT_DOUBLE_EQ(device.m_Spectrum.WavelengthCoefficients[2], -2.5e-5);
}

TEST_F(SettingsFormTest, EnterInTheAveragesAppliesTheDialog) {
  THWDevice& device = Active(Variant::Usb4200, "ENT1");
  auto form = Open(device);
  // The window is activated and the edit focused first, so that Return arrives as it would from
  // the keyboard. No button is pressed and OKBtnClick is not called; the key alone must apply the
  // 17 averages.
  form->activateWindow();
  form->NumAveragesEdt->setFocus();
  form->NumAveragesEdt->setValue(17);
  QTest::keyClick(form->NumAveragesEdt, Qt::Key_Return);
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(device.GetAverages(), 17u);
}

// Enter applies and closes the dialog from the six measurement edits only; in every other edit it
// confirms what was typed and the dialog stays open.
TEST_F(SettingsFormTest, EnterClosesOnlyFromTheSixMeasurementEdits) {
  THWDevice& device = Active(Variant::Usb4200, "ENT2");
  // Object names of the edits where Return applies and closes. An edit added to or taken from that
  // group in the form must be changed here and in the final count.
  const std::set<QString> closing{"IntTimeEdt",  "NumAveragesEdt", "SmoothPixelEdt",
                                  "StartWavEdt", "StopWavEdt",     "StoreToRamEdt"};
  std::vector<QString> names;
  {
    // This form serves only to collect the names. Each edit is then tried in a fresh form, because
    // a closing edit ends its form.
    auto form = Open(device);
    for (QWidget* w : form->findChildren<QWidget*>()) {
      // A Qt spin box contains a line edit of its own. The parent test leaves that inner one out,
      // so a spin box counts once and not as two edits.
      const bool edit = qobject_cast<QAbstractSpinBox*>(w) != nullptr ||
                        (qobject_cast<QLineEdit*>(w) != nullptr && !qobject_cast<QAbstractSpinBox*>(w->parentWidget()));
      if (edit && !w->objectName().isEmpty()) names.push_back(w->objectName());
    }
  }
  // Guards against a search that finds nothing, which would make the loop below pass without
  // trying a single edit.
  ASSERT_GE(names.size(), 20u);
  int closed = 0;
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    auto form = Open(device);
    auto* edit = form->findChild<QWidget*>(name);
    ASSERT_NE(edit, nullptr);
    // Its page in front and its group shown, as the user would have them.
    for (QWidget* page = edit; page != nullptr; page = page->parentWidget())
      if (form->PageControl1->indexOf(page) >= 0) form->PageControl1->setCurrentWidget(page);
    // A hidden or disabled widget cannot take the focus, so the whole chain of parents is shown
    // and enabled, up to but not including the form itself.
    for (QWidget* w = edit; w != nullptr && w != form.get(); w = w->parentWidget()) {
      w->setVisible(true);
      w->setEnabled(true);
    }
    form->activateWindow();
    edit->setFocus();
    // The focus comes with the window's activation.
    ASSERT_TRUE(WaitFor([&] { return edit->hasFocus(); }));
    QTest::keyClick(edit, Qt::Key_Return);
    const bool shouldClose = closing.count(name) > 0;
    EXPECT_EQ(form->isVisible(), !shouldClose);
    EXPECT_EQ(form->result() == QDialog::Accepted, shouldClose);
    closed += !form->isVisible();
  }
  // Catches what the loop cannot: a name in the closing set that no longer exists in the form is
  // never visited there, and only the total would then fall short of six.
  EXPECT_EQ(closed, 6);
}

// A time typed past the device's limits reaches OK, which names the limit and takes it.
TEST_F(SettingsFormTest, IntegrationTimeLimitsAreReportedNotClamped) {
  THWDevice& device = Active(Variant::Usb4200, "LIM1");
  // Taken from the device, so the cases follow its real limits: twice the highest time and half
  // the lowest are out of range for whatever board is emulated.
  const float low = device.m_MinIntegrationTime, high = device.m_MaxIntegrationTime;
  struct {
    double ms;
    const char* message;
    float limit;
  } cases[] = {{high * 2.0, "Highest allowed Integration Time is", high},
               {low / 2.0, "Lowest allowed Integration Time is", low}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto form = Open(device);
    // The edit may show the time in another unit than the stored one. The ratio of the shown to
    // the stored value converts the milliseconds of the case into what has to be typed.
    const double factor = form->IntTimeEdt->value() / device.m_ActiveConfig.m_IntegrationTime;
    form->activateWindow();
    form->IntTimeEdt->setFocus();
    form->IntTimeEdt->selectAll();
    // Typed by key and not set with setValue, which clamps to the range of the spin box without a
    // word. With the old text selected, the keys replace it, and interpretText then turns the text
    // into the value without leaving the edit.
    QTest::keyClicks(form->IntTimeEdt, QString::number(c.ms * factor, 'f', form->IntTimeEdt->decimals()));
    form->IntTimeEdt->interpretText();
    EXPECT_NEAR(form->IntTimeEdt->value(), c.ms * factor, std::pow(10.0, -form->IntTimeEdt->decimals()))
        << "the edit keeps what was typed";
    const size_t before = UserMessages().size();
    form->OKBtnClick();
    ASSERT_EQ(UserMessages().size(), before + 1);
    // rfind with position 0 can match only at the start, so this means "begins with"; the limit
    // and its unit follow in the message.
    EXPECT_EQ(UserMessages().back().rfind(c.message, 0), 0u) << UserMessages().back();
    // OK does not refuse such a time: the message names the limit and the device then runs at that
    // limit, not at its former time.
    EXPECT_FLOAT_EQ(device.m_ActiveConfig.m_IntegrationTime, c.limit);
  }
}

// "Please edit the central column only!" comes when a cell of another column is pressed.
TEST_F(SettingsFormTest, CalibrationTableAsksForTheCentralColumnOnPress) {
  THWDevice& device = Active(Variant::Usb4200, "GRD1");
  auto form = Open(device);
  form->PageControl1->setCurrentWidget(form->findChild<QWidget*>("WaveCoefSheet"));
  form->CalibrateBox->setVisible(true);
  // Lets the newly shown box be laid out, since the cell rectangles used below are only valid
  // after that.
  QApplication::processEvents();
  QTableWidget* grid = form->AdvStringGrid1;
  const auto press = [&](int column) {
    // The mouse events go to the viewport, because an item view receives its mouse input there and
    // visualRect gives coordinates in it.
    const QRect cell = grid->visualRect(grid->model()->index(0, column));
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, cell.center());
  };
  const size_t before = UserMessages().size();
  press(1);
  EXPECT_EQ(UserMessages().size(), before);
  press(0);
  ASSERT_EQ(UserMessages().size(), before + 1);
  EXPECT_EQ(UserMessages().back(), "Please edit the\rcentral column only!");
  // The outer columns 0 and 2 each bring one message per press and column 1 brings none, so the
  // count ends exactly two higher.
  press(2);
  EXPECT_EQ(UserMessages().size(), before + 2);
}

TEST_F(SettingsFormTest, RestoreAllBringsBackTheFactoryBlock) {
  boardemu::BoardModel& board = PlugBoard(Variant::Usb4200, "FAC1");
  THWDevice& device = Create("FAC1");
  device.Activate();
  // Read from the board before the calibration is overwritten. The board then holds this value
  // plus 50, so a restore that did nothing cannot pass.
  const float factory = board.Config().m_Detector.m_WavelengthFit[0];
  device.StoreWavelengthCalibration({factory + 50, 0.5, 0, 0, 0});
  auto form = Open(device);
  // The question comes up on each click. Cancel must leave the board's block as it is; the second
  // click, answered with OK, brings back the factory value, refreshes the edit and closes the form
  // as accepted.
  Services().Answers = {mbCancel};
  form->RestoreAllBtnClick();
  EXPECT_EQ(+board.Config().m_Detector.m_WavelengthFit[0], factory + 50);
  Services().Answers = {mbOK};
  form->RestoreAllBtnClick();
  EXPECT_EQ(Services().Questions.back().Text,
            "Do you want to restore ALL Spectrometer Settings\rfrom the Original Factory Settings?");
  EXPECT_EQ(+board.Config().m_Detector.m_WavelengthFit[0], factory);
  EXPECT_EQ(form->CoefEdits[0]->text().toStdString(), FormatCoefficient(factory));
  EXPECT_EQ(form->result(), QDialog::Accepted);
}

TEST_F(SettingsFormTest, IntensityCalibrationToTheEepromAndBack) {
  boardemu::BoardModel& board = PlugBoard(Variant::Usb4200, "EEP1");
  THWDevice& device = Create("EEP1");
  device.Activate();
  TIrrad irrad;
  // Two points of equal value make a flat lamp of 2 from 100 to 3000, which covers the record's
  // wavelengths of 200 to 200 + 2047 * 0.4 = 1018.8. Reference less dark is 800 in each pixel, so
  // nothing varies along the detector but the wavelength.
  irrad.SetLampPoints({100, 3000}, {2, 2});
  PlugSpectrumType record = device.m_Spectrum;
  record.PixelCount = 2048;
  record.MeasConfig = device.m_ActiveConfig;
  record.MeasConfig.m_IntegrationTime = 25;
  record.MeasConfig.m_SmoothPixels = 3;
  record.Wavelength.assign(2048, 0);
  for (int p = 0; p < 2048; ++p) record.Wavelength[size_t(p)] = 200 + p * 0.4;
  record.Reference.assign(2048, 1000);
  record.Dark.assign(2048, 200);
  TSaveIrradFrm save;
  save.SetDevice(&device);
  save.SetIrrad(&irrad);
  save.SetSpectrum(record);
  save.SetDiameter(3900);
  // Setting the diameter to 3900 has already chosen button 1, as 3900 is above the limit of 3000
  // that the diameter test below pins down.
  EXPECT_EQ(save.RadioGroup1->checkedId(), 1);
  save.SaveToEepromClick();
  EXPECT_EQ(UserMessages().back(), "Calibration saved to EEPROM");
  // The calibration's place in the board's block.
  const DeviceConfigType onBoard = board.Config();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&onBoard);
  uint16_t smoothing;
  float time, factor0;
  uint32_t diameter;
  // The offsets are the fixed layout of the block on the board: smoothing at 256, time at 259,
  // first factor at 263. The floats are not aligned, so they are copied out bytewise and not read
  // through a pointer. From 263 to 16647 there are 16384 bytes, room for 4096 floats.
  std::memcpy(&smoothing, bytes + 256, 2);
  std::memcpy(&time, bytes + 259, 4);
  std::memcpy(&factor0, bytes + 263, 4);
  std::memcpy(&diameter, bytes + 16648, 4);
  EXPECT_EQ(smoothing, 3);
  EXPECT_FLOAT_EQ(time, 25);
  EXPECT_FLOAT_EQ(factor0, 100);
  EXPECT_EQ(bytes[16647], 1);
  EXPECT_EQ(diameter, 3900u);

  auto form = Open(device);
  // The form was opened after the save, and the button reads the calibration back from the board.
  // The labels must show what was stored in the record, the time with two decimals.
  form->BtnReadFromEepromClick();
  EXPECT_EQ(UserMessages().back(), "Calibration loaded from EEPROM!");
  EXPECT_EQ(form->IrrFiberDiaLbl->text(), "3900");
  EXPECT_EQ(form->IrrIntTimeLbl->text(), "25.00");
  EXPECT_EQ(form->IrrSmoothPixLbl->text(), "3");

  // The board refusing the write is reported, not "saved".
  board.InjectFault(boardemu::Fault::NegativeAnswer(0x02, 1));
  save.SaveToEepromClick();
  EXPECT_EQ(UserMessages().back(), "The calibration could not be saved to the EEPROM!");
}

TEST_F(SettingsFormTest, CalibrationFilesAreWrittenAndLoaded) {
  THWDevice& device = Active(Variant::Usb4200, "FIL1");
  TIrrad irrad;
  irrad.SetLampPoints({100, 3000}, {2, 2});
  TSaveIrradFrm save;
  save.SetDevice(&device);
  save.SetIrrad(&irrad);
  PlugSpectrumType record = device.m_Spectrum;
  record.PixelCount = 2048;
  record.MeasConfig = device.m_ActiveConfig;
  record.MeasConfig.m_IntegrationTime = 40;
  // The record carries stray-light correction switched on, which differs from the device's
  // setting. Loading the file later must therefore bring the mismatch warning.
  record.StrayLight.SLSEnabled = 1;
  record.Wavelength.assign(2048, 500);
  record.Reference.assign(2048, 1000);
  record.Dark.assign(2048, 200);
  save.SetSpectrum(record);
  save.SetDiameter(2500);
  // Given without an extension. The diameter of 2500 makes it a bare fibre calibration, so the
  // file appears as cal.fbr.
  const std::string name = (m_Dir.path() / "cal").string();
  m_FileAnswers = {{QString::fromStdString(name)}};
  save.SaveToFileClick();
  EXPECT_EQ(UserMessages().back(), "Calibration saved to file");
  ASSERT_TRUE(std::filesystem::exists(name + ".fbr"));
  // Not overwritten when the user says no.
  std::filesystem::resize_file(name + ".fbr", 10);
  Services().Answers = {mbNo};
  m_FileAnswers = {{QString::fromStdString(name + ".fbr")}};
  save.SaveToFileClick();
  EXPECT_EQ(std::filesystem::file_size(name + ".fbr"), 10u);
  EXPECT_EQ(Services().Questions.back().Text, name + ".fbr already exists. Overwrite?");
  Services().Answers = {mbYes};
  m_FileAnswers = {{QString::fromStdString(name + ".fbr")}};
  save.SaveToFileClick();
  EXPECT_GT(std::filesystem::file_size(name + ".fbr"), 10000u);

  // Loaded on the irradiance page: installed, with the stray-light mismatch reported.
  device.SetIntensityCalibration(0, 0, std::vector<float>(2048, 0.0f), 0);
  auto form = Open(device);
  m_FileAnswers = {{QString::fromStdString(name + ".fbr")}};
  form->BtnLoadCalibrationFromFileClick();
  const std::vector<std::string> messages = UserMessages();
  // The warning and the acceptance are the last two messages, in that order: a stray-light
  // mismatch is reported but does not stop the calibration from being installed.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2],
            "The Stray Light Correction settings of the Intensity Calibration must match the current Stray Light "
            "Correction settings!");
  EXPECT_EQ(messages.back(), "Calibration Accepted");
  EXPECT_EQ(form->IrrIntTimeLbl->text(), "40.00");
  EXPECT_EQ(form->IrrFiberDiaLbl->text(), "2500");
  EXPECT_FLOAT_EQ(+device.m_DeviceConfig->m_IntensityCalib.m_CalibFactors[0], 100.0f);

  // A damaged file installs nothing.
  std::ofstream(name + "-bad.fbr") << "lamp.lmp\r\n2048\r\n40\r\n2500\r\n1\r\n";
  m_FileAnswers = {{QString::fromStdString(name + "-bad.fbr")}};
  form->BtnLoadCalibrationFromFileClick();
  EXPECT_NE(UserMessages().back().find("No calibration loaded"), std::string::npos);
  EXPECT_FLOAT_EQ(+device.m_DeviceConfig->m_IntensityCalib.m_CalibFactors[0], 100.0f);
}

TEST_F(SettingsFormTest, DiameterChoosesBareFibreOrDiffuser) {
  THWDevice& device = Active(Variant::Usb4200, "DIA1");
  TIrrad irrad;
  TSaveIrradFrm save;
  save.SetDevice(&device);
  save.SetIrrad(&irrad);
  save.SetSpectrum(device.m_Spectrum);
  // The limit lies between these two values: 3000 is still a bare fibre with .fbr, and 3001 is
  // already a diffuser with .dfr.
  struct {
    uint32_t diameter;
    int kind;
    const char* extension;
    const char* filter;
  } cases[] = {{3000, 0, ".fbr", "Fiber Calibration File (*.fbr)"},
               {3001, 1, ".dfr", "Diffusor Calibration File (*.dfr)"}};
  for (const auto& c : cases) {
    save.SetDiameter(c.diameter);
    EXPECT_EQ(save.RadioGroup1->checkedId(), c.kind);
    // Cleared in each round so that the size check below counts the dialogs of this diameter only.
    m_Requests.clear();
    save.SaveToFileClick();  // cancelled: the calibration is installed all the same
    ASSERT_EQ(m_Requests.size(), 1u);
    // The dialog is offered a full file name and not just a folder: the device's serial with the
    // extension that fits the diameter.
    EXPECT_TRUE(m_Requests[0].Folder.endsWith(QString("DIA1") + c.extension)) << m_Requests[0].Folder.toStdString();
    EXPECT_EQ(m_Requests[0].SelectedFilter, c.filter);
    EXPECT_EQ(+device.m_DeviceConfig->m_IntensityCalibDiameter, c.diameter);
  }
}

// Goes through the conditions one at a time. A valid lamp alone does not enable the button, nor
// does a lamp with a saved dark; a measured reference must be there too. A dark that was only
// loaded disables it again, although the other two still hold.
TEST_F(SettingsFormTest, SaveCalibrationNeedsLampDarkAndReference) {
  THWDevice& device = Active(Variant::Usb4200, "RDY1");
  TIrradCalFrm cal;
  cal.AssignDevice(device);
  cal.show();
  EXPECT_FALSE(cal.SaveCalButton->isEnabled());
  const std::string lamp = (m_Dir.path() / "lamp.lmp").string();
  std::ofstream(lamp) << "200 1\n900 2\n";
  m_FileAnswers = {{QString::fromStdString(lamp)}};
  cal.SelectLampFileButtonClick();
  EXPECT_TRUE(cal.Irrad().LampValid());
  EXPECT_FALSE(cal.SaveCalButton->isEnabled());
  // The states are set directly in the device, past the form, so RefreshStatus has to be called
  // before the button follows them.
  device.m_DarkState = kDarkSaved;
  cal.RefreshStatus();
  EXPECT_FALSE(cal.SaveCalButton->isEnabled());
  device.m_ReferenceState = kReferenceMeasured;
  cal.RefreshStatus();
  EXPECT_TRUE(cal.SaveCalButton->isEnabled());
  device.m_DarkState = kDarkLoaded;
  cal.RefreshStatus();
  EXPECT_FALSE(cal.SaveCalButton->isEnabled());
  EXPECT_EQ(cal.DarkOkLbl->text(), "Please update your DARK spectrum");
  // A device diameter of 0 or 1 opens with 3900.
  device.SetSampleDiameter(1);
  // Hiding and showing makes the form take up the diameter again. The replacement is also written
  // to the device and does not stay in the edit alone.
  cal.hide();
  cal.show();
  EXPECT_EQ(cal.edtDiameter->text(), "3900");
  EXPECT_EQ(device.GetSampleDiameter(), 3900u);
}

TEST_F(SettingsFormTest, LampEditorSavesExactlyItsRowsAndTheLampLocationIsKept) {
  THWDevice& device = Active(Variant::Usb4200, "LMP1");
  device.SaveToDeviceList(true);  // the device list exists, as after any OK
  const std::filesystem::path folder = m_Dir.path() / "lamps";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "cal.lmp") << "300 1\r\n400 2\r\n500 0.000004\r\n600 4\r\n";
  {
    TIrradCalFrm cal;
    cal.AssignDevice(device);
    m_FileAnswers = {{QString::fromStdString((folder / "cal.lmp").string())}};
    cal.SelectLampFileButtonClick();
    ASSERT_EQ(cal.Irrad().LampPointCount(), 4);
    // The editor with three rows: the saved table holds exactly those three points.
    TIrradLampFrm editor;
    // The editor works on the calibration form's own lamp table through this pointer, so that form
    // must outlive the editor. It is also why the point count of the calibration form changes when
    // the editor saves.
    editor.Irrad = &cal.Irrad();
    editor.FormShow();
    // Four points plus one further row. Row 0 is the first point, so row 2 holds the value
    // 0.000004 and row 3 the point that is removed next.
    ASSERT_EQ(editor.StringGrid1->rowCount(), 5);
    EXPECT_TRUE(editor.StringGrid1->item(2, 1)->text().endsWith("000004")) << "a small value is shown whole";
    // An empty wavelength takes the row out of the saved table, which leaves three of the four
    // points.
    editor.StringGrid1->item(3, 0)->setText("");
    editor.StringGrid1->item(1, 1)->setText("2,5");
    m_FileAnswers = {{QString::fromStdString((folder / "edited").string())}};
    editor.SaveAsClick();
    EXPECT_EQ(cal.Irrad().LampPointCount(), 3);
    EXPECT_FLOAT_EQ(cal.Irrad().LampValue(1), 2.5f);
    TIrrad reread;
    EXPECT_TRUE(reread.ReadLampFile((folder / "edited.lmp").string()));
    EXPECT_EQ(reread.LampPointCount(), 3);
    // Compared exactly and not within a tolerance: the file must hold enough digits to give back
    // the same float.
    EXPECT_EQ(reread.LampValue(2), 0.000004f);
    cal.reject();  // closing writes the lamp's place under the device's element
  }
  TIrradCalFrm again;
  again.AssignDevice(device);
  // The kept location is that of the file selected in the calibration form. Saving the edited
  // table under another name did not move it, so the original four points are read again.
  EXPECT_EQ(again.edtLampFile->text().toStdString(), (folder / "cal.lmp").string());
  EXPECT_EQ(again.Irrad().LampPointCount(), 4);
}

// Checks the default table and its file first, then a grid with one bad cell, then a file that
// cannot be written. The argument true stands for the white standard, false for the dark one.
TEST_F(SettingsFormTest, ReflectanceDefaultSaveAndBadCells) {
  THWDevice& device = Active(Variant::Usb4200, "REF1");
  auto form = Open(device);
  Services().Answers = {mbOK};
  form->DefaultReflectanceClick(true);
  const std::string name = (m_Dir.path() / "white").string();
  m_FileAnswers = {{QString::fromStdString(name)}};
  form->SaveReflectanceClick(true);
  const std::string text = ReadText(name + ".wst");
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_NE(line.find("100.00000"), std::string::npos) << line;
  }
  // One line for each entry of the table, and the loop has already found 100.00000 in each line it
  // read.
  EXPECT_EQ(count, 471);

  // One bad cell with a good one behind it. The save stops before any file dialog opens, but the
  // good cell has been taken into the device by then: entry 4 is 55.
  form->WhiteReflectanceGrid->item(3, 1)->setText("9x");
  form->WhiteReflectanceGrid->item(4, 1)->setText("55");
  m_Requests.clear();
  form->SaveReflectanceClick(true);
  EXPECT_EQ(UserMessages().back(), "Wrong Input!");
  EXPECT_TRUE(m_Requests.empty());
  EXPECT_FLOAT_EQ(device.m_Spectrum.WhiteReflectance[4], 55.0f);

  // A file that cannot be written is reported.
  form->WhiteReflectanceGrid->item(3, 1)->setText("9");
  // The folder "missing" is never created, so the file cannot be opened for writing.
  m_FileAnswers = {{QString::fromStdString((m_Dir.path() / "missing" / "w.wst").string())}};
  form->SaveReflectanceClick(true);
  EXPECT_NE(UserMessages().back().find("could not be written"), std::string::npos);
}

// A standard saved under a name typed without its extension, with that file there already: the question
// names the file that would be written, and No leaves it byte for byte.
TEST_F(SettingsFormTest, SavingAStandardOverAnExistingOneAsksAboutIt) {
  THWDevice& device = Active(Variant::Usb4200, "REF2");
  auto form = Open(device);
  const std::filesystem::path there = m_Dir.path() / "white.wst";
  { std::ofstream(there, std::ios::binary) << "kept\r\n"; }
  m_FileAnswers = {{QString::fromStdString((m_Dir.path() / "white").string())}};
  // This question is a real QMessageBox and does not go through the program services, so it is
  // answered here and not through Services().Answers. The comparison below also proves that
  // exactly one box came up.
  TAnswerEveryBox questions([](QMessageBox*) { return QMessageBox::No; });
  form->SaveReflectanceClick(true);
  EXPECT_EQ(questions.Texts, std::vector<std::string>{"white.wst already exists.\nDo you want to replace it?"});
  EXPECT_EQ(ReadText(there), "kept\r\n");
}

// A standard that cannot be read is said, and the one in force stays, with the name of its file.
TEST_F(SettingsFormTest, UnreadableReflectanceStandardKeepsThePreviousOne) {
  THWDevice& device = Active(Variant::Usb4200, "REF2");
  auto form = Open(device);
  const std::filesystem::path good = m_Dir.path() / "good.wst";
  std::ofstream(good) << "400 90\n405 91\n";
  m_FileAnswers = {{QString::fromStdString(good.string())}};
  form->LoadReflectanceClick(true);
  // Entry 50 of the table belongs to 400 nm, the first line of the file.
  ASSERT_FLOAT_EQ(device.m_Spectrum.WhiteReflectance[50], 90.0f);
  ASSERT_EQ(device.m_WhiteReflectanceFile, good.string());

  const std::filesystem::path folder = m_Dir.path() / "folder.wst";
  std::filesystem::create_directories(folder);
  const std::filesystem::path words = m_Dir.path() / "words.wst";
  std::ofstream(words) << "no numbers here\n";
  // Three different failures: a file that does not exist, a folder with the name of a file, and a
  // readable file without a single number. Each must give exactly one message and leave the table,
  // the file name and the grid alone.
  for (const std::filesystem::path& bad : {m_Dir.path() / "missing.wst", folder, words}) {
    SCOPED_TRACE(bad.string());
    const size_t messages = UserMessages().size();
    m_FileAnswers = {{QString::fromStdString(bad.string())}};
    form->LoadReflectanceClick(true);
    ASSERT_EQ(UserMessages().size(), messages + 1);
    EXPECT_NE(UserMessages().back().find("previous standard is kept"), std::string::npos);
    EXPECT_FLOAT_EQ(device.m_Spectrum.WhiteReflectance[50], 90.0f);
    EXPECT_EQ(device.m_WhiteReflectanceFile, good.string());
    EXPECT_EQ(form->WhiteReflectanceGrid->item(50, 1)->text().toDouble(), 90.0);
  }
}

// A value that is no finite number would reach every pixel's correction: the file is refused with its
// line named, through either Load button, and both standards in force stay as they were.
TEST_F(SettingsFormTest, AReflectanceStandardWithAnInfiniteValueIsRefusedWithItsLine) {
  THWDevice& device = Active(Variant::Usb4200, "REF3");
  auto form = Open(device);
  const struct {
    const char* What;
    const char* Text;
    const char* Named;
  } cases[] = {
      {"past the double range", "160 50\r\n165 1e400\r\n170 60\r\n", "line 2 (\"165 1e400\")"},
      {"past the single range", "400 1e39\n", "line 1 (\"400 1e39\")"},
      {"negative", "# white tile\n\n400 -2e400\n", "line 3 (\"400 -2e400\")"},
  };
  for (const bool white : {true, false}) {
    const std::filesystem::path good = m_Dir.path() / "good.std";
    std::ofstream(good) << "400 90\n";
    m_FileAnswers = {{QString::fromStdString(good.string())}};
    form->findChild<QPushButton*>(white ? "LoadWhiteButton" : "LoadDarkBtn")->click();
    // A reference into the device, not a copy, so the checks after each refused file see the table
    // as it is at that time.
    TReflectanceTable& table = white ? device.m_Spectrum.WhiteReflectance : device.m_Spectrum.DarkReflectance;
    ASSERT_FLOAT_EQ(table[50], 90.0f);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(white ? "white, " : "dark, ") + c.What);
      const std::filesystem::path bad = m_Dir.path() / "bad.std";
      std::ofstream(bad, std::ios::binary) << c.Text;
      const size_t messages = UserMessages().size();
      m_FileAnswers = {{QString::fromStdString(bad.string())}};
      form->findChild<QPushButton*>(white ? "LoadWhiteButton" : "LoadDarkBtn")->click();
      ASSERT_EQ(UserMessages().size(), messages + 1);
      const std::string said = UserMessages().back();
      EXPECT_NE(said.find(bad.string()), std::string::npos) << said;
      EXPECT_NE(said.find(c.Named), std::string::npos) << said;
      EXPECT_NE(said.find("previous standard is kept"), std::string::npos) << said;
      for (const float value : table) EXPECT_TRUE(std::isfinite(value));
      EXPECT_FLOAT_EQ(table[50], 90.0f);
      // The good file names only 400 nm, and this entry, far below it, has the default: 100 for
      // white, 0 for dark. At 5 nm an entry it lies 47 steps lower, at 165 nm, the very wavelength
      // of the first refused value.
      EXPECT_FLOAT_EQ(table[3], white ? 100.0f : 0.0f);
      EXPECT_EQ(white ? device.m_WhiteReflectanceFile : device.m_DarkReflectanceFile, good.string());
    }
  }
}

// --- Devices that go away ---------------------------------------------------------------------------

class SettingsManagerTest : public SettingsFormTest {
 protected:
  void SetUp() override {
    SettingsFormTest::SetUp();
    // The manager initialises the library itself and searches the bus at every list update.
    OSP_Done();
    // Has to be set before the manager is built and searches; the Ethernet test below uses 1
    // instead.
    Services().OptionsValue.CommInterfaceOption = 0;
    m_Manager = std::make_unique<TDeviceManager>();
  }
  void TearDown() override {
    // The manager and its devices go before the base class takes down the bus and the services
    // they work with.
    m_Manager.reset();
    SettingsFormTest::TearDown();
  }
  // Plugs a board and lets the manager find it. The emulated device is remembered by serial, so
  // that a test can pull the board later. The check is an EXPECT because an ASSERT returns without
  // a value, which a function that returns a reference does not allow.
  THWDevice& Listed(const std::string& serial) {
    usbemu::EmulatedUsbDevice& usb = m_Bus->Plug(quorix::test::Board(Variant::Usb4200, serial, 2048));
    m_Usb[serial] = &usb;
    m_Manager->UpdateDeviceList();
    auto* device = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial(serial));
    EXPECT_NE(device, nullptr);
    return *device;
  }
  // The board goes away: the manager deletes its device (as its list update does for a board the
  // library no longer reports).
  void Unplug(const std::string& serial) {
    m_Bus->Unplug(*m_Usb[serial]);
    TDeviceBase* device = m_Manager->FindDeviceBySerial(serial);
    ASSERT_NE(device, nullptr);
    m_Manager->DeleteDeviceAndSort(device);
  }
  // The stored device list as the next run will read it.
  std::string StoredDeviceList() {
    TXMLLib xml;
    xml.Open(Settings() / "DeviceList.Xml");
    xml.SelectSection(kDeviceListRoot);
    return xml.SaveToString();
  }
  std::unique_ptr<TDeviceManager> m_Manager;
  // Points to boards that the emulated bus owns, by serial, for a later unplugging.
  std::map<std::string, usbemu::EmulatedUsbDevice*> m_Usb;
};

// "Restore ALL" with the board gone (pulled while the question was open): the restore fails and says
// so, and the stored entry and the name the user gave stay for the next run.
TEST_F(SettingsManagerTest, AFailedRestoreAllKeepsTheStoredSettingsAndTheName) {
  THWDevice& device = Listed("RST1");
  device.SetFriendlyName("Lab bench");
  device.SaveToDeviceList(true);
  ASSERT_NE(StoredDeviceList().find("Lab bench"), std::string::npos);
  const std::string before = StoredDeviceList();
  auto form = Open(device);
  // Only the bus loses the board here; the Unplug helper would delete the device as well. The
  // manager still lists it, so the form remains open and the restore fails at the board.
  m_Bus->Unplug(*m_Usb["RST1"]);
  const size_t messages = UserMessages().size();
  Services().Answers = {mbOK};
  form->RestoreAllBtnClick();
  EXPECT_EQ(StoredDeviceList(), before);
  ASSERT_NE(m_Manager->FindDeviceBySerial("RST1"), nullptr);
  EXPECT_EQ(device.GetFriendlyName(), "Lab bench");
  ASSERT_GT(UserMessages().size(), messages);
  EXPECT_TRUE(UserMessages().back().starts_with("The factory settings could not be restored")) << UserMessages().back();
  EXPECT_NE(form->result(), QDialog::Accepted);
}

// Questions and messages as the program shows them, in modal boxes: each is answered from inside a
// nested wait that keeps the GUI thread's events flowing, as the box's own loop does.
class BoxServices : public TMemoryProgramServices {
 public:
  // What the user does while the question is open, and the button then pressed. When it is empty,
  // DefaultAnswer is returned at once.
  std::function<TMsgDlgButton(uint32_t)> Answer;
  TMsgDlgButton AskUser(const std::string& text, TMsgDlgType type, uint32_t buttons) override {
    Questions.push_back({text, type, buttons});
    // Looks unused, but its lifetime is the point: it marks a nested wait until the function
    // returns, so Answer runs under the same conditions as code inside a modal box.
    TNestedWait box;
    return Answer ? Answer(buttons) : DefaultAnswer;
  }
};
class BoxMessages : public TRecordingMessageSink {
 public:
  // Runs while the message is open. It can cause further messages, and then UserMessage is entered
  // again from within it, so a handler that acts once must guard itself.
  std::function<void()> Shown;
  void UserMessage(const std::string& text) override {
    TRecordingMessageSink::UserMessage(text);
    TNestedWait box;
    if (Shown) Shown();
  }
};

// The Ethernet board's emulator is killed while the "Restore ALL" question is open; the user answers
// OK, then Return (the error window that comes up) and Escape (the box that says the restore failed),
// while the program takes the board off its list. The program lives on, and neither the stored entry
// nor the name changes.
TEST_F(SettingsManagerTest, AnEthernetBoardKilledAtTheRestoreAllQuestionChangesNothingStored) {
  auto services = std::make_shared<BoxServices>();
  services->ExperimentFolderValue = Services().ExperimentFolderValue;
  services->Files->SetDataFolder(Settings().string() + "/");
  services->Files->SetOutputFolder(Settings().string() + "/");
  services->OptionsValue = Services().OptionsValue;
  // The interface option and the serial must be set before the list update below, which is where
  // the board is found.
  services->OptionsValue.CommInterfaceOption = 1;  // USB and Ethernet
  services->EthernetSerials = {"RSTETH1"};
  m_Services = services;
  SetProgramServices(services);
  auto messages = std::make_shared<BoxMessages>();
  m_Messages = messages;
  SetUserMessageSink(messages);

  auto emulator = std::make_unique<quorix::test::EmulatorProcess>("RSTETH1", "127.0.0.2",
                                                                  std::vector<std::string>{"--scan-us", "2000"});
  ASSERT_TRUE(emulator->Ready());
  m_Manager->UpdateDeviceList();
  auto* device = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial("RSTETH1"));
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->IsActive());
  device->SetFriendlyName("Lab bench");
  device->SaveToDeviceList(true);
  ASSERT_NE(StoredDeviceList().find("Lab bench"), std::string::npos);
  const std::string before = StoredDeviceList();

  ShowSpectrometerSettingsDialog(*device, false, nullptr);
  // Returns the form that the call above opened. The QPointer becomes null when the form is
  // deleted, so the test can watch for that without touching a dead object.
  QPointer<TSettingsForm> form = OpenSpectrometerSettings(*device);
  ASSERT_TRUE(form);
  bool asked = false, told = false, returned = false;
  // Kills the board with the question still open and lets events run for 300 ms, so the program
  // can notice the loss before OK arrives.
  services->Answer = [&](uint32_t) {
    asked = true;
    emulator->Kill();
    PumpFor(300);
    return mbOK;
  };
  messages->Shown = [&] {
    // The list update and the pumping below can bring further messages that enter this handler
    // again; only the first one may act.
    if (told) return;
    told = true;
    PumpFor(100);
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* error = qobject_cast<TErrorform*>(window); error != nullptr && error->isVisible()) {
        QTest::keyClick(error, Qt::Key_Return);
        returned = true;
      }
    // The program's list update lets the board go while the box is still open.
    m_Manager->UpdateDeviceList();
    PumpFor(100);
    // Escape.
  };
  form->findChild<QPushButton*>("RestoreAllBtn")->click();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(told);
  EXPECT_EQ(m_Manager->FindDeviceBySerial("RSTETH1"), nullptr);
  // Back in the program's own loop: what was kept aside is freed now.
  EXPECT_TRUE(PumpUntil(
      [&] {
        // Deferred deletions wait for the event loop and are therefore delivered by hand on each
        // pass. Success needs both: nothing kept aside by nested waits, and the form itself gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return TNestedWait::PendingCount() == 0 && form.isNull();
      },
      5000));
  EXPECT_EQ(StoredDeviceList(), before);
  // Recorded and not checked, because the test does not require that the error window came up.
  RecordProperty("ErrorWindowAnswered", returned ? "yes" : "no");
  m_Manager->UpdateDeviceList();
  EXPECT_EQ(StoredDeviceList(), before);
  if (form) form->close();
}

// Covers both ways to open the dialog. A free-standing one closes when the board goes and is
// deleted a little later; a modal one ends its own loop, so that the call that opened it returns.
TEST_F(SettingsManagerTest, AnUnpluggedBoardClosesItsDialogs) {
  THWDevice& device = Listed("GONE1");
  // Free-standing: the dialog frees itself.
  ShowSpectrometerSettingsDialog(device, false, nullptr);
  QPointer<TSettingsForm> form = OpenSpectrometerSettings(device);
  ASSERT_TRUE(form);
  ShowSpectrometerSettingsDialog(device, false, nullptr);  // bound again, not a second one
  EXPECT_EQ(OpenSpectrometerSettings(device), form.data());
  Unplug("GONE1");
  EXPECT_EQ(m_Manager->FindDeviceBySerial("GONE1"), nullptr);
  // Either outcome is right at this point: the form may be deleted already, or hidden and waiting
  // for its deferred deletion.
  EXPECT_TRUE(!form || !form->isVisible());
  // Deferred deletions run when control is back in an event loop, as in the program.
  PumpUntil(
      [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form.isNull();
      },
      5000);
  EXPECT_TRUE(form.isNull());

  // Modal: the dialog is rejected and returns.
  THWDevice& second = Listed("GONE2");
  bool closed = false;
  // Set up before the modal call, which does not return while the dialog is open. The timer fires
  // inside the dialog's own event loop and pulls the board there. After that call "second" refers
  // to a deleted device and is not used again.
  QTimer::singleShot(0, [&] {
    auto* modal = qobject_cast<TSettingsForm*>(QApplication::activeModalWidget());
    ASSERT_NE(modal, nullptr);
    Unplug("GONE2");
    closed = true;
  });
  ShowSpectrometerSettingsDialog(second, true, nullptr);
  EXPECT_TRUE(closed);
  EXPECT_EQ(m_Manager->FindDeviceBySerial("GONE2"), nullptr);
}

TEST_F(SettingsManagerTest, ADualShutterOnTheSameOutputResetsTheOption) {
  THWDevice& device = Listed("DSH1");
  OspIdentityType identity = quorix::test::IdentityOf("SHUT1");
  auto* shutter = dynamic_cast<TMuxDeviceFOS_DualShutter*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindDualShutterSwitch, identity, nullptr, 0));
  ASSERT_NE(shutter, nullptr);
  shutter->SetParentDevice(&device);
  // Port 3 conflicts with the trigger on dark but not with output 1, which is asked about further
  // down. The same shutter thus serves for both the refused and the accepted choice, until it is
  // moved to port 1.
  shutter->SetChannel1Port(3);
  auto form = Open(device);
  form->TriggerOnDarkChkbox->click();
  EXPECT_FALSE(form->TriggerOnDarkChkbox->isChecked());
  EXPECT_EQ(UserMessages().back(),
            std::string("Warning: the ") + kDeviceKindNames[4] +
                " uses an I/O channel for shutter 1 that conflicts with this option.\r\nPlease select another I/O "
                "channel before using this option.");
  // An output the shutter does not use stays chosen.
  const size_t messages = UserMessages().size();
  form->SaveOnPinSaveSpectrum->setCurrentIndex(1);
  // The handler gets the output number and the box that chose it, so on a conflict it can reset
  // that box. With the shutter on port 1 the same call puts the index back to 0.
  form->IoOptionChanged(1, form->SaveOnPinSaveSpectrum);
  EXPECT_EQ(form->SaveOnPinSaveSpectrum->currentIndex(), 1);
  EXPECT_EQ(UserMessages().size(), messages);
  shutter->SetChannel1Port(1);
  form->IoOptionChanged(1, form->SaveOnPinSaveSpectrum);
  EXPECT_EQ(form->SaveOnPinSaveSpectrum->currentIndex(), 0);
}

TEST_F(SettingsManagerTest, OkWhileMeasuringStopsAndRestarts) {
  THWDevice& device = Listed("RUN1");
  auto form = Open(device);
  const int64_t idleStart = device.m_StartTick;
  // Moves the test's clock, so that a start at this time would leave a different start tick.
  // Without it a restart within the same millisecond would go unseen.
  Clock().Advance(std::chrono::seconds(1));
  form->OKBtnClick();
  EXPECT_EQ(device.m_StartTick, idleStart) << "idle: nothing is started";
  EXPECT_FALSE(m_Manager->Measuring());

  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  const int64_t firstStart = device.m_StartTick;
  Clock().Advance(std::chrono::seconds(1));
  form = Open(device);
  form->NumAveragesEdt->setValue(4);
  form->OKBtnClick();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(device.GetAverages(), 4u);
  EXPECT_TRUE(m_Manager->Measuring());
  // The clock moved one second between the two starts and ticks are milliseconds, so a restart
  // shows as exactly 1000 more.
  EXPECT_EQ(device.m_StartTick, firstStart + 1000) << "measuring: stopped, applied and started again";
  EXPECT_EQ(+device.m_ActiveConfig.m_NrAverages, 4u);
  m_Manager->Ask({TRunCommand::Stop});
}

// The integration time typed into the dialog while the run waits in a step delay (its board at rest between rounds)
// is the user's: the run ends, the time is set at rest and the run goes on at the step's own time; its end leaves the
// typed time on the board and in the settings. Decided by the board, which is idle there, the time was set inside the
// run, the step measured at it, and the run's end gave back the time saved at its start.
TEST_F(SettingsManagerTest, ATimeTypedInAStepDelayIsTheUsersOnceTheRunEnds) {
  THWDevice& device = Listed("DELAY1");
  // Three different times tell the sources apart: 10 is the device's own before the run, 30 the
  // step's and 55 the one typed. A 10 at the end would mean that the time saved at the start had
  // come back over the user's.
  device.SetIntegrationTime(10);
  OptionsRecordType& options = Services().OptionsValue;
  options.DelaysEnabled = true;
  options.DelaysNrSteps = 1;
  options.DelaySteps[0] = TDelayStep{.Delay = 600000, .IntegrationTime = 30, .NrMeasurements = 1};
  options.DelaysIncludeIntegrationTime = true;
  options.DelaysUseLoops = true;
  options.DelaysInfiniteLoops = true;
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  ASSERT_EQ(m_Manager->RunState(), TRunState::StepDelay);
  ASSERT_FLOAT_EQ(device.GetIntegrationTime(), 30);
  ASSERT_TRUE(device.IsMeasurementComplete()) << "the board rests in the delay";

  auto form = Open(device);
  // Taken while the device is at the step's 30 ms. Only the ratio matters, so the result is the
  // unit of the edit whichever time is in force.
  const double factor = form->IntTimeEdt->value() / device.m_ActiveConfig.m_IntegrationTime;
  form->activateWindow();
  form->IntTimeEdt->setFocus();
  form->IntTimeEdt->selectAll();
  QTest::keyClicks(form->IntTimeEdt, QString::number(55 * factor, 'f', form->IntTimeEdt->decimals()));
  form->IntTimeEdt->interpretText();
  form->OKBtnClick();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  // The run goes on, from its first step, at the step's time.
  EXPECT_TRUE(m_Manager->RunUnderWay());
  EXPECT_EQ(m_Manager->RunState(), TRunState::StepDelay);
  EXPECT_FLOAT_EQ(device.GetIntegrationTime(), 30) << "the step measures at its own time, not the one typed";
  m_Manager->Ask({TRunCommand::Stop});
  EXPECT_FALSE(m_Manager->RunUnderWay());
  EXPECT_FLOAT_EQ(device.GetIntegrationTime(), 55) << "the run's end kept the time typed";
  EXPECT_EQ(m_Manager->SaveAllDeviceSettings(true), "");
  // The angle brackets make sure that 55 is the whole content of an XML element and not part of a
  // longer number.
  EXPECT_NE(StoredDeviceList().find(">55<"), std::string::npos) << StoredDeviceList();
}

// OK while measuring waits for the first scan of the restarted run before the dialog closes: meanwhile the
// dialog says so, the cursor is busy and its buttons are off; afterwards all is as before. Idle, OK does
// not wait and says nothing.
TEST_F(SettingsManagerTest, OkSaysThatItWaitsForTheFirstScan) {
  THWDevice& device = Listed("WAIT1");
  struct TSeen {
    int Said = 0;  // event-loop passes with the word shown
    // Both start as true and one bad pass turns them false for good. They would also stay true if
    // no wait was ever seen, so they mean something only together with a count in Said above zero.
    bool AlwaysBusy = true, AlwaysOff = true;
    QString Text;
  };
  const auto watch = [&](TSettingsForm& form, TSeen& seen) {
    // The timer is a child of the form and ends with it. At an interval of 0 it fires on each pass
    // of the event loop, so it looks at the form from within the wait while OKBtnClick is still
    // running.
    auto* timer = new QTimer(&form);
    QObject::connect(timer, &QTimer::timeout, [&form, &seen] {
      auto* word = form.findChild<QLabel*>("WaitingLbl");
      if (word == nullptr || !word->isVisible()) return;
      ++seen.Said;
      seen.Text = word->text();
      const QCursor* cursor = QApplication::overrideCursor();
      seen.AlwaysBusy = seen.AlwaysBusy && cursor != nullptr && cursor->shape() == Qt::WaitCursor;
      seen.AlwaysOff = seen.AlwaysOff && !form.findChild<QPushButton*>("OKBtn")->isEnabled() &&
                       !form.findChild<QPushButton*>("CancelBtn")->isEnabled();
    });
    timer->start(0);
  };
  const auto allBack = [](TSettingsForm& form) {
    auto* word = form.findChild<QLabel*>("WaitingLbl");
    EXPECT_TRUE(word == nullptr || !word->isVisible());
    // No override cursor at all may be left. One that was set but not restored would keep the
    // whole program looking busy.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(form.findChild<QPushButton*>("OKBtn")->isEnabled());
    EXPECT_TRUE(form.findChild<QPushButton*>("CancelBtn")->isEnabled());
  };

  auto form = Open(device);
  TSeen idle;
  watch(*form, idle);
  form->OKBtnClick();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(idle.Said, 0) << "idle: nothing waits";
  allBack(*form);

  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  form = Open(device);
  TSeen measuring;
  watch(*form, measuring);
  form->OKBtnClick();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_GT(measuring.Said, 0) << "the wait said nothing";
  EXPECT_EQ(measuring.Text, "Waiting for the first scan with the new settings ...");
  EXPECT_TRUE(measuring.AlwaysBusy) << "the busy cursor";
  EXPECT_TRUE(measuring.AlwaysOff) << "OK and Cancel off";
  allBack(*form);
  EXPECT_TRUE(m_Manager->Measuring());
  m_Manager->Ask({TRunCommand::Stop});
}

// While OK waits for the first scan the dialog cannot be walked away from: Escape and its close button do
// nothing, as its greyed Cancel does, and opening the board's settings again shows it still waiting. Its
// settings take no input meanwhile, so nothing typed is dropped when it closes itself as the wait ends.
TEST_F(SettingsManagerTest, WhileOkWaitsTheDialogCanNeitherBeShutNorTyped) {
  THWDevice& device = Listed("HOLD1");
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  ShowSpectrometerSettingsDialog(device, false, nullptr);
  QPointer<TSettingsForm> form = OpenSpectrometerSettings(device);
  ASSERT_TRUE(form);
  struct TSeen {
    // The starting values are the failing ones, so a wait that was never caught fails the test
    // instead of passing unseen.
    bool Tried = false, AfterEscape = false, AfterClose = false, StayedWaiting = false, Typed = true;
  } seen;
  auto* timer = new QTimer(form);
  QObject::connect(timer, &QTimer::timeout, [&] {
    auto* word = form->findChild<QLabel*>("WaitingLbl");
    if (seen.Tried || word == nullptr || !word->isVisible()) return;
    // Set before the actions, which can run events and so fire this timer again; the sequence must
    // happen once only.
    seen.Tried = true;
    QWidget* focus = form->focusWidget();
    QTest::keyClick(focus != nullptr ? focus : form.data(), Qt::Key_Escape);
    seen.AfterEscape = form->isVisible();
    // Brings the form back if Escape did shut it, so that the check of the close button stands on
    // its own.
    if (!seen.AfterEscape) form->show();
    // Closes through the window handle and not through QWidget::close(), so the request takes the
    // path of one that comes from the window system.
    form->windowHandle()->close();  // as the title bar's close button
    seen.AfterClose = form->isVisible();
    ShowSpectrometerSettingsDialog(device, false, nullptr);
    seen.StayedWaiting = OpenSpectrometerSettings(device) == form.data() && form->isVisible() && word->isVisible();
    const QString name = form->FriendlyEdt->text();
    QTest::keyClicks(form->FriendlyEdt, "x");
    seen.Typed = form->FriendlyEdt->isEnabled() || form->IntTimeEdt->isEnabled() || form->FriendlyEdt->text() != name;
  });
  timer->start(0);
  form->OKBtnClick();
  EXPECT_TRUE(seen.Tried) << "no wait";
  EXPECT_TRUE(seen.AfterEscape) << "Escape shut it during the wait";
  EXPECT_TRUE(seen.AfterClose) << "its close button shut it during the wait";
  EXPECT_TRUE(seen.StayedWaiting) << "opened again, not waiting";
  EXPECT_FALSE(seen.Typed) << "the settings took input during the wait";
  ASSERT_TRUE(form);
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_FALSE(form->isVisible()) << "the wait ended and the dialog stayed";
  EXPECT_TRUE(form->FriendlyEdt->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Closed now, as any time but the wait.
  ShowSpectrometerSettingsDialog(device, false, nullptr);
  EXPECT_TRUE(form->close());
  m_Manager->Ask({TRunCommand::Stop});
  // The form was opened free-standing and no smart pointer owns it, so the test deletes it before
  // the manager and its device go. If it is gone already the pointer is null, and deleting null
  // does nothing.
  delete form.data();
}

// --- Wavelength calibration end to end ----------------------------------------------------------------

TEST_F(SettingsFormTest, WavelengthCalibrationOfALampScan) {
  THWDevice& device = Active(Variant::Usb4200, "WCAL1");
  // The scan of a mercury-argon lamp on a spectrometer whose true calibration is this cubic, while
  // its present one is 0.4 nm off.
  const std::array<double, 5> truth = {180.0, 0.35, -2.0e-5, 1.0e-9, 0.0};
  auto poly = [](const std::array<double, 5>& c, double x) {
    return c[0] + x * (c[1] + x * (c[2] + x * (c[3] + x * c[4])));
  };
  // Inverts the calibration with Newton's method, starting from the straight line. For 253.652 nm
  // the start is 73.652 / 0.35 = 210.4 and the result about pixel 213.0. The slope leaves out the
  // fourth-order term, which is right only while the last coefficient is 0.
  auto pixelOf = [&](double nm) {
    double x = (nm - truth[0]) / truth[1];
    for (int i = 0; i < 60; ++i) x -= (poly(truth, x) - nm) / (truth[1] + 2 * truth[2] * x + 3 * truth[3] * x * x);
    return x;
  };
  std::array<double, 5> present = truth;
  present[0] += 0.4;
  device.m_Spectrum.WavelengthCoefficients = present;
  device.SetWavelengthCoefficients(present);
  const std::pair<double, double> lines[] = {{253.652, 9000},  {334.148, 2500}, {404.656, 12000}, {435.834, 30000},
                                             {546.075, 40000}, {576.960, 8000}, {579.070, 7000},  {696.543, 5000},
                                             {763.511, 20000}, {811.531, 15000}};
  device.m_Spectrum.ScanCount = 1;
  device.m_Spectrum.Scans.assign(1, std::vector<double>(2048, 500.0));
  // Builds each line as a Gaussian with a standard deviation of 2 pixels on a level of 500. The
  // pair at 576.960 and 579.070 nm lies about 7 pixels apart, so it still shows two peaks. The
  // cubic ends near 821 nm at pixel 2047, so the last line at 811.531 is on the detector.
  for (int p = 0; p < 2048; ++p)
    for (const auto& [nm, height] : lines)
      device.m_Spectrum.Scans[0][size_t(p)] +=
          std::round(height * std::exp(-0.5 * std::pow((p - pixelOf(nm)) / 2.0, 2)));
  device.m_Spectrum.MeasConfig.m_StopPixel = 2047;

  auto form = Open(device);
  form->PageControl1->setCurrentWidget(form->findChild<QWidget*>("WaveCoefSheet"));
  form->CalibrateBtnClick();
  EXPECT_TRUE(form->CalibrateBox->isVisible());
  // Ten points for the ten lines above. The question before the fit must name the same number,
  // which shows that no line was lost on the way.
  form->Edit1->setText("10");
  form->FitOrderGrp->button(1)->click();
  form->FindPeaksBtnClick();
  for (int row = 0; row < 10; ++row) EXPECT_FALSE(form->AdvStringGrid1->item(row, 1)->text().isEmpty()) << row;
  form->SortWavBtnClick();
  EXPECT_EQ(form->AdvStringGrid1->item(0, 1)->text(), " 253.65");
  Services().Answers = {mbOK};
  form->CalculateBtnClick();
  ASSERT_FALSE(Services().Questions.empty());
  EXPECT_NE(Services().Questions.back().Text.find("10 Points Used"), std::string::npos);
  // Checked at both ends and in the middle, where a wrong fit would drift apart from the truth.
  // The limit of 0.03 nm is far below the 0.4 nm error at the start, so an unchanged calibration
  // fails.
  for (int p : {0, 1024, 2047})
    EXPECT_NEAR(poly(device.m_Spectrum.WavelengthCoefficients, p), poly(truth, p), 0.03) << p;
  // The stored settings hold the new calibration, not the one before it.
  TXMLLib xml;
  xml.Open(Settings() / "DeviceList.Xml");
  xml.SelectSection(kDeviceListRoot);
  const std::string stored = xml.SaveToString();
  // Only the first eight characters are searched for, so the stored text may differ in its last
  // digits.
  const std::string c0 = FormatGeneral(device.m_Spectrum.WavelengthCoefficients[0], '.');
  EXPECT_NE(stored.find(c0.substr(0, 8)), std::string::npos) << c0;
  const std::filesystem::path certificate = Settings() / "WCAL1.rtf";
  ASSERT_TRUE(std::filesystem::exists(certificate));
  EXPECT_NE(ReadText(certificate).find("Serial Number     : WCAL1"), std::string::npos);
}

// The same calibration as above, but the scan is measured: the emulated board produces the lines
// and the spectrum comes in through a single run of the manager. Its starting error comes from the
// board's stored block and not from values set in the device.
TEST_F(SettingsManagerTest, ABoardWithEmissionLinesIsCalibratedEndToEnd) {
  // The board's true calibration is this cubic; the one stored in it is 0.4 nm off.
  const std::array<double, 5> truth = {180.0, 0.35, -2.0e-5, 1.0e-9, 0.0};
  auto poly = [](const std::array<double, 5>& c, double x) {
    return c[0] + x * (c[1] + x * (c[2] + x * (c[3] + x * c[4])));
  };
  auto pixelOf = [&](double nm) {
    double x = (nm - truth[0]) / truth[1];
    for (int i = 0; i < 60; ++i) x -= (poly(truth, x) - nm) / (truth[1] + 2 * truth[2] * x + 3 * truth[3] * x * x);
    return x;
  };
  boardemu::BoardOptions options = quorix::test::Board(Variant::Usb4200, "LAMP1", 2048);
  auto config = boardemu::DefaultConfig(1, 2048);
  const float stored[5] = {180.4f, 0.35f, -2.0e-5f, 1.0e-9f, 0.0f};
  std::memcpy(config->m_Detector.m_WavelengthFit, stored, sizeof stored);
  options.config = config;
  const std::pair<double, double> lines[] = {{253.652, 9000},  {334.148, 2500}, {404.656, 12000}, {435.834, 30000},
                                             {546.075, 40000}, {576.960, 8000}, {579.070, 7000},  {696.543, 5000},
                                             {763.511, 20000}, {811.531, 15000}};
  // Each line is given as pixel position, height and width, so the true cubic enters only through
  // the pixel positions. The block on the board knows nothing of it.
  for (const auto& [nm, height] : lines) options.emissionLines.push_back({pixelOf(nm), height, 2.0});
  m_Usb["LAMP1"] = &m_Bus->Plug(std::move(options));
  m_Manager->UpdateDeviceList();
  auto* device = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial("LAMP1"));
  ASSERT_NE(device, nullptr);

  m_Manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  // A single run ends by itself. Both conditions are needed: the run is over and a scan has
  // arrived, since before the first scan there is nothing to find peaks in.
  ASSERT_TRUE(PumpUntil([&] { return !m_Manager->Measuring() && device->m_Spectrum.ScanCount > 0; }, 20000));

  auto form = Open(*device);
  form->PageControl1->setCurrentWidget(form->findChild<QWidget*>("WaveCoefSheet"));
  form->CalibrateBtnClick();
  form->Edit1->setText("10");
  form->FitOrderGrp->button(1)->click();
  form->FindPeaksBtnClick();
  form->SortWavBtnClick();
  // The rows follow the list only because the list is in rising order and the table was just
  // sorted by wavelength. The table shows two decimals, so 334.148 is expected as 334.15.
  for (int row = 0; row < 10; ++row)
    EXPECT_EQ(form->AdvStringGrid1->item(row, 1)->text().trimmed().toDouble(), std::round(lines[row].first * 100) / 100)
        << row;
  Services().Answers = {mbOK};
  form->CalculateBtnClick();
  for (int p : {0, 1024, 2047})
    EXPECT_NEAR(poly(device->m_Spectrum.WavelengthCoefficients, p), poly(truth, p), 0.03) << p;
  const std::filesystem::path certificate = Settings() / "LAMP1.rtf";
  ASSERT_TRUE(std::filesystem::exists(certificate));
  // Runs only with SETTINGS_KEEP set to a folder: the certificate and a picture of the form are
  // copied there to be looked at. Without the variable the test leaves nothing outside its own
  // folders.
  if (const char* keep = std::getenv("SETTINGS_KEEP")) {
    std::filesystem::create_directories(keep);
    std::filesystem::copy_file(certificate, std::filesystem::path(keep) / "LAMP1.rtf",
                               std::filesystem::copy_options::overwrite_existing);
    form->resize(1100, 700);
    EXPECT_TRUE(form->grab().save(
        QString::fromStdString((std::filesystem::path(keep) / "wavelength-calibration.png").string())));
  }
}

}  // namespace
}  // namespace lumetra8::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Comes after gtest has taken its own options from the command line and before the first test,
  // since no widget can be created without a QApplication.
  lumetra8::test::EnsureQApplication("settings-form-test");
  return RUN_ALL_TESTS();
}
