#pragma once
// The irradiance window in the program's host, for the widget tests: the application registered and
// installed, started by the real application manager over simulated spectrometers, spectra posted as
// the host posts them, user messages recorded, the file dialogs answered by the test and the clock
// fixed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTabWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HostGuiTestSupport.h"
#include "IrradTestSupport.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/WallClock.h"
#include "apps/irradiance/IrradDialogs.h"
#include "apps/irradiance/IrradMainFrm.h"
#include "apps/irradiance/IrradSettingsForm.h"
#include "apps/irradiance/IrradianceApplication.h"
#include "host/SpectrumView.h"

namespace lumetra8::irradiance::test {

namespace fs = std::filesystem;
using lumetra8::test::HostGuiTest;

// 2024-03-07 09:05:02.
inline QDateTime FixedNow() { return QDateTime(QDate(2024, 3, 7), QTime(9, 5, 2)); }

// What every irradiance widget test installs and puts back: user messages recorded, the dialogs and
// the clock, the user's decimal sign.
class TIrradTestEnvironment {
 public:
  TIrradTestEnvironment()
      : Messages(std::make_shared<TRecordingMessageSink>()),
        m_OldSink(SetUserMessageSink(Messages)),
        m_Dialogs(IrradDialogs()) {
    SetWallClock(
        [] { return *TryEncodeDateTime({.Year = 2024, .Month = 3, .Day = 7, .Hour = 9, .Minute = 5, .Second = 2}); });
    IrradDialogs().FileDialog = [](QWidget*, const TFileDialogRequest&) { return QStringList(); };
  }
  ~TIrradTestEnvironment() {
    SetUserDecimalSeparator('.');
    IrradDialogs() = m_Dialogs;
    SetWallClock(nullptr);
    SetUserMessageSink(m_OldSink);
  }
  TIrradTestEnvironment(const TIrradTestEnvironment&) = delete;
  TIrradTestEnvironment& operator=(const TIrradTestEnvironment&) = delete;

  const std::shared_ptr<TRecordingMessageSink> Messages;

 private:
  std::shared_ptr<TUserMessageSink> m_OldSink;
  TIrradDialogs m_Dialogs;
};

class IrradWindowTest : public HostGuiTest {
 protected:
  void SetUp() override {
    HostGuiTest::SetUp();
    RegisterIrradianceApplication();
    m_Env = std::make_unique<TIrradTestEnvironment>();
    m_Messages = m_Env->Messages;
    m_Data = Settings() / "data";
    fs::create_directories(m_Data);
    WriteInstalled({"Irradiance"});
  }
  void TearDown() override {
    m_Env.reset();
    HostGuiTest::TearDown();
    UnregisterIrradianceWindowClass();
  }

  void MakeManagerWithData() { MakeManagerIn(m_Data); }
  // Starts the application over simulated spectrometers (one unless named) with the data folder.
  TMainFrm& StartWindow(const std::vector<std::string>& serials = {"IRRA"}) {
    for (const std::string& serial : serials) m_Sims.push_back(&AddSim(serial));
    MakeManagerWithData();
    EXPECT_GT(Start("Irradiance"), 0);
    return *Window(0);
  }
  // The windows saved in a session, a new program (a new application manager) and the windows
  // restored from the session: the first irradiance window, or null.
  TMainFrm* Restart(const fs::path& session) {
    RestartManager(session, m_Data);
    return Window(0);
  }
  static TMainFrm* Window(int index) { return AppWindow<TMainFrm>("Irradiance", index); }

  // Hands the application a spectrum of the device, as the host does at the end of a round.
  void Post(TDeviceBase& device, PlugSpectrumType spectrum) {
    const TSpectrumView view(spectrum);
    Host("Irradiance").PostMeasurement(IdOf(device), view.Record(), 3);
  }
  // Posts while running and waits for the display step.
  void PostAndShow(TMainFrm& window, TDeviceBase& device, const PlugSpectrumType& spectrum) {
    const int shown = window.ResultsShown();
    Post(device, spectrum);
    ASSERT_TRUE(ProcessUntil([&] { return window.ResultsShown() > shown; })) << "no display step";
  }
  // The window computes live spectra (the main program measures, the window follows). The host's
  // answers to earlier questions about the measuring state (none measures here) come first.
  static void Run(TMainFrm& window) {
    ProcessPending();
    window.MeasStatusChanged(1);
    ASSERT_TRUE(window.Running());
  }

  static QString LabelText(QWidget& window, const char* name) {
    auto* label = window.findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QString();
  }
  static QString ResultOf(TMainFrm& window, int id) {
    QWidget* panel = window.FindValuePanel(id);
    return panel != nullptr ? LabelText(*panel, "ResultLabel") : QString("<no panel>");
  }

  // Writes the settings of the window's channel through the dialog's state.
  void UseParameters(TMainFrm& window, std::initializer_list<int> ids, double from = 400, double to = 700) {
    TIrradSettings s;
    s.Load(window.SettingsForm().SettingsFile(), 350, 900);
    s.InUse.fill(false);
    for (int id : ids) {
      s.InUse[size_t(id)] = true;
      s.Start[size_t(id)] = from;
      s.End[size_t(id)] = to;
    }
    s.PeakFrom = from;
    s.PeakTo = to;
    ASSERT_TRUE(s.Save(window.SettingsForm().SettingsFile(), 1, window.SelectedSerial()));
    window.LoadParameterSettings();
    window.BuildValuePanels();
  }

  std::unique_ptr<TIrradTestEnvironment> m_Env;
  std::shared_ptr<TRecordingMessageSink> m_Messages;
  fs::path m_Data;
  std::vector<TDeviceBase*> m_Sims;
};

}  // namespace lumetra8::irradiance::test
