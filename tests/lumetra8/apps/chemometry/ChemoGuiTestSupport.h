#pragma once
// The chemometry window in the program's host, for the widget tests: the application registered and
// installed, started by the real application manager over simulated spectrometers, spectra posted as
// the host posts them, the published values read back from the program's result store through the
// result callbacks, user messages recorded, questions answered by the in-memory program services, the
// file and print dialogs answered by the test and the wall clock fixed.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTabWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChemoTestSupport.h"
#include "HostGuiTestSupport.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/WallClock.h"
#include "apps/chemometry/ChemoDialogs.h"
#include "apps/chemometry/ChemoMetric.h"
#include "apps/chemometry/ChemoSettingsFrm.h"
#include "apps/chemometry/ChemometryApplication.h"
#include "host/ResultStorage.h"
#include "host/SpectrumView.h"

namespace lumetra8::chemometry::test {

namespace fs = std::filesystem;
using lumetra8::test::HostGuiTest;

// 2024-03-07 09:05:02.
inline TDateTime FixedNow() {
  return *TryEncodeDateTime({.Year = 2024, .Month = 3, .Day = 7, .Hour = 9, .Minute = 5, .Second = 2});
}

// Calls of the three publishing callbacks, forwarded to the program's store.
struct TPublishCalls {
  int Added = 0;
  int Removed = 0;
  int Updated = 0;
};
inline TPublishCalls& PublishCalls() {
  static TPublishCalls calls;
  return calls;
}
inline int32_t CountingAdd(TResultRecord r) {
  ++PublishCalls().Added;
  return TResultStorage::AddCallback()(r);
}
inline int32_t CountingRemove(TResultRecord r) {
  ++PublishCalls().Removed;
  return TResultStorage::RemoveCallback()(r);
}
inline int32_t CountingUpdate(TResultRecord r, const void* value) {
  ++PublishCalls().Updated;
  return TResultStorage::UpdateCallback()(r, value);
}

inline TTestDefine TestNamed(const std::string& name) {
  TTestDefine test;
  test.TestName = name;
  return test;
}

// Writes a test definition and the calibration of its test (linear unless slope2 is given) into the
// data folder's "chem/".
inline fs::path WriteTest(const fs::path& dataFolder, TTestDefine test, double intercept, double slope,
                          double slope2 = 0) {
  fs::create_directories(dataFolder / "chem");
  const fs::path file = dataFolder / "chem" / (test.TestName + ".tdf.xml");
  EXPECT_TRUE(WriteTestDefinition(file, test));
  TCalibration c;
  c.TestName = test.TestName;
  c.CalibDate = FixedNow();
  c.Calibrators = {{0.0, intercept, intercept}, {1.0, intercept + slope + slope2, intercept + slope + slope2}};
  c.Intercept = intercept;
  c.Slope = slope;
  c.Slope2 = slope2;
  c.QuadFit = slope2 != 0;
  EXPECT_TRUE(WriteCalibration(*CalibrationFile(dataFolder, test.TestName), c));
  return file;
}

// What every chemometry widget test installs and puts back: user messages recorded, the dialogs, the
// wall clock and the user's decimal sign.
class TChemoTestEnvironment {
 public:
  TChemoTestEnvironment()
      : Messages(std::make_shared<TRecordingMessageSink>()),
        m_OldSink(SetUserMessageSink(Messages)),
        m_Dialogs(ChemoDialogs()) {
    SetWallClock(&FixedNow);
  }
  ~TChemoTestEnvironment() {
    SetUserDecimalSeparator('.');
    ChemoDialogs() = m_Dialogs;
    SetUserMessageSink(m_OldSink);
    SetWallClock(nullptr);
  }
  TChemoTestEnvironment(const TChemoTestEnvironment&) = delete;
  TChemoTestEnvironment& operator=(const TChemoTestEnvironment&) = delete;

  const std::shared_ptr<TRecordingMessageSink> Messages;

 private:
  std::shared_ptr<TUserMessageSink> m_OldSink;
  TChemoDialogs m_Dialogs;
};

class ChemoWindowTest : public HostGuiTest {
 protected:
  void SetUp() override {
    HostGuiTest::SetUp();
    RegisterChemometryApplication();
    m_Env = std::make_unique<TChemoTestEnvironment>();
    m_Messages = m_Env->Messages;
    m_Data = Settings() / "data";
    fs::create_directories(m_Data);
    WriteInstalled({"Chemometry"});
    PublishCalls() = {};
  }
  void TearDown() override {
    m_Env.reset();
    HostGuiTest::TearDown();
    UnregisterChemometryWindowClass();
  }

  // Starts the application over simulated spectrometers (one unless named) with the data folder.
  TChemoMetric& StartWindow(const std::vector<std::string>& serials = {"CHEMA"}) {
    for (const std::string& serial : serials) m_Sims.push_back(&AddSim(serial));
    MakeManagerIn(m_Data);
    EXPECT_GT(Start("Chemometry"), 0);
    return *Window(0);
  }
  // The windows saved in a session, a new program (a new application manager) and the windows
  // restored from the session: the first chemometry window, or null.
  TChemoMetric* Restart() {
    RestartManager(SessionFile(), m_Data);
    return Window(0);
  }
  static TChemoMetric* Window(int index) { return AppWindow<TChemoMetric>("Chemometry", index); }
  // Counts the publishing calls from now on.
  static void CountPublishing() {
    TPlugBase& host = Host("Chemometry");
    host.SetStorageCallback(&CountingAdd);
    host.SetRemoveCallback(&CountingRemove);
    host.SetUpdateCallback(&CountingUpdate);
  }

  // Hands the window's application a spectrum of the device, as the host does at the end of a round.
  void Post(TDeviceBase& device, PlugSpectrumType spectrum) {
    const std::string serial = SerialOf(device);
    std::fill(std::begin(spectrum.Identity.m_SerialNumber), std::end(spectrum.Identity.m_SerialNumber), '\0');
    std::copy(serial.begin(), serial.end(), std::begin(spectrum.Identity.m_SerialNumber));
    const TSpectrumView view(spectrum);
    Host("Chemometry").PostMeasurement(IdOf(device), view.Record(), 3);
  }
  static std::string SerialOf(TDeviceBase& device) {
    TDevicePtr entry = Host("Chemometry").Devices()->FindById(IdOf(device));
    return entry ? entry->Serial() : std::string();
  }

  // The published records of the program's store.
  std::vector<TResultRecord> Published() const { return m_Manager->Results().GetList(); }
  // The value of the window's result, read through the program's result callback.
  static std::optional<std::pair<double, double>> PublishedValue(int instance = 0) {
    TResultRecord record{};
    const std::string name = "Chemometry";
    std::copy(name.begin(), name.end(), record.m_ApplicationName);
    record.m_FormInstance = instance;
    record.m_Key = 0;
    record.m_ResultType = LUMETRA_RESULT_CHEMO;
    const void* value = nullptr;
    if (TResultStorage::GetResultCallback()(record, &value) != 0 || value == nullptr) return std::nullopt;
    const auto* v = static_cast<const double*>(value);
    return std::make_pair(v[0], v[1]);
  }
  // Delivers what the store holds for the applications.
  void DeliverResults() { ProcessPending(); }

  // The window measures the test with a calibration line through (0, intercept) with that slope.
  void UseTest(TChemoMetric& window, const TTestDefine& test, double intercept, double slope) {
    window.Settings().LoadTestWithCalibration(WriteTest(m_Data, test, intercept, slope));
  }

  // Records a spectrum a second for eight seconds.
  void RecordSome(TChemoMetric& window, const std::function<void(int)>& post) {
    window.StartRecClick();
    for (int i = 0; i < 8; ++i) {
      post(i);
      Clock().Advance(std::chrono::seconds(1));
    }
  }

  static QString LabelText(TChemoMetric& window, const char* name) {
    auto* label = window.findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QString();
  }

  std::unique_ptr<TChemoTestEnvironment> m_Env;
  std::shared_ptr<TRecordingMessageSink> m_Messages;
  fs::path m_Data;
  std::vector<TDeviceBase*> m_Sims;
};

}  // namespace lumetra8::chemometry::test
