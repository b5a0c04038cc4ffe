// Experiments over the real application manager: the windows of the applications go into the
// experiment file and come back in a fresh profile, with their captions and their own settings.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTranslator>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "history/HCFRecord.h"
#include "history/HistoryChartView.h"
#include "history/HistorySettingsDialogs.h"
#include "history/TimeSeriesChild.h"
#include "main/HostApplications.h"
#include "main/LoadExperimentFrm.h"
#include "main/ProgramStart.h"
#include "MainTestSupport.h"
#include "host/BuiltInApplications.h"
#include "host/BuiltInEntryTables.h"
#include "host/FormFactory.h"
#include "host/NorPlugInForm.h"
#include "host/PlugBase.h"
#include "host/PlugInManager.h"
#include "host/SessionFile.h"
#include "support/FileSizeLimit.h"

namespace lumetra8::test {
namespace {

// A window that keeps one setting of its own in the experiment.
class TSettingWindow : public TNorPlugInForm {
 public:
  explicit TSettingWindow(TPlugBase& host) : TNorPlugInForm(&host) {}
  // The base class writes its part first and the file is opened only afterwards, so the Setting is
  // added to what the base has already stored. The window title goes to SaveSessionFile because a
  // failed save is reported under it, as in "Spectrum 1: the settings could not be saved to ...".
  void SaveSession(const TSessionLocation& location) override {
    TNorPlugInForm::SaveSession(location);
    TXMLLib xml;
    xml.Open(location.File);
    xml.SelectSection(location.Root);
    // The location's path is the window's own branch, so the key differs by kind of save:
    // plugins\Plug1\Form1\Setting in an experiment, plugin_default\Spectrum_default\Setting in the
    // working state.
    xml.WriteString(WithTrailingBackslash(location.Path) + "Setting", Setting);
    SaveSessionFile(xml, windowTitle().toStdString());
  }
  void LoadSession(const TSessionLocation& location) override {
    TNorPlugInForm::LoadSession(location);
    TXMLLib xml;
    xml.Open(location.File);
    xml.SelectSection(location.Root);
    // A file without the key gives an empty string, so a restored window never keeps an earlier
    // value.
    Setting = xml.ReadString(WithTrailingBackslash(location.Path) + "Setting", "");
  }
  std::string Setting;
};

// Runs the main program over a real TPlugInManager in place of the base fixture's m_Applications.
// MakeHost and FreeHost are separate from SetUp and TearDown so that a test can throw the host
// away midway and build a new one, as a restart of the program would.
class ExperimentHostTest : public MainTest {
 protected:
  // The program is stopped before the host is swapped and started again at the end, because
  // MakeHost must have pointed m_ApplicationsInUse at the new host by the time StartProgram runs.
  void SetUp() override {
    MainTest::SetUp();
    StopProgram();
    RegisterBuiltInApplications();
    // Both class names produce a TSettingWindow, which is what lets Window() cast the windows of
    // Spectrum and TimeSeries alike.
    for (const char* cls : {"TfrmMDIChild", "TTimeSeriesChild"})
      RegisterFormClass(cls, [](TPlugBase& host) { return new TSettingWindow(host); });
    m_Pager = std::make_unique<QTabWidget>();
    MakeHost();
    StartProgram();
  }
  // Takes things down in the reverse order of SetUp. The pager goes after the host, which was
  // given a raw pointer to it, and the form classes are unregistered only when FreeHost has
  // flushed the closed windows.
  void TearDown() override {
    StopProgram();
    FreeHost();
    m_Pager.reset();
    QCoreApplication::processEvents();
    for (const char* cls : {"TfrmMDIChild", "TTimeSeriesChild"}) UnregisterFormClass(cls);
    ClearBuiltInApplications();
    MainTest::TearDown();
  }
  void MakeHost() {
    m_Host = std::make_unique<TPlugInManager>();
    m_Host->SetTabPager(m_Pager.get());
    m_HostApplications = std::make_unique<THostApplications>(*m_Host);
    m_ApplicationsInUse = m_HostApplications.get();
  }
  // Call it with the program stopped. The shared pointer is turned back to m_Applications first so
  // that it never dangles, and the adapter goes before the manager it was built on.
  void FreeHost() {
    m_ApplicationsInUse = &m_Applications;
    m_HostApplications.reset();
    m_Host.reset();
    // Closed windows are freed late: free them while their classes are still known.
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      // Without a running event loop processEvents does not deliver deferred deletes, so they are
      // sent explicitly. Freeing one window can post further events, which the next pass picks up.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Gives null when the application is unknown or its window is not a TSettingWindow. The tests
  // use the result unchecked, so they first assert that the window was started or restored.
  TSettingWindow* Window(const char* application, int index) {
    TPlugBase* host = TPlugBase::Find(application);
    return host != nullptr ? dynamic_cast<TSettingWindow*>(host->FormAt(index)) : nullptr;
  }
  // Zero stands for an unknown application as well as for one without windows.
  int FormCount(const char* application) {
    TPlugBase* host = TPlugBase::Find(application);
    return host != nullptr ? host->FormCount() : 0;
  }

  // Declared before the host so that it is destroyed after it, even if TearDown does not get to
  // the explicit resets.
  std::unique_ptr<QTabWidget> m_Pager;
  std::unique_ptr<TPlugInManager> m_Host;
  std::unique_ptr<THostApplications> m_HostApplications;
};

TEST_F(ExperimentHostTest, AnExperimentSavedAndReopenedInAFreshProfileComesBackWhole) {
  const auto folder = m_Dir.path() / "experiments";
  std::filesystem::create_directories(folder);
  AddSim("SIM0001", "First");
  m_Settings->Pager = m_Pager.get();
  // A positive result is the id of the new window, which FindForm accepts.
  ASSERT_GT(m_Host->StartApplication("Spectrum", "Spectrum 1", m_Pager.get()), 0);
  ASSERT_GT(m_Host->StartApplication("TimeSeries", "History 1", m_Pager.get()), 0);
  Window("Spectrum", 0)->Setting = "zoomed";
  Window("TimeSeries", 0)->Setting = "integral 400-500";
  m_Panel->SetExperimentName("Coating run");
  m_Panel->SetExperimentFolder(folder.string());
  m_Panel->SetDescription("batch 7");
  ProgramServices().Options().AutoConfIntTime = 1234;
  ProgramServices().Options().WavelengthNrDecimals = 5;
  m_Settings->MeasureMode = -3;
  ASSERT_TRUE(m_Panel->SaveExperimentAs());
  m_Settings->SaveAll(true);
  m_Panel->ClosePanel();

  // A fresh profile and a fresh program: nothing of the run above is in memory.
  StopProgram();
  FreeHost();
  TempDir freshProfile;
  // Moves the profile to an empty folder. The experiment lies under m_Dir, outside that profile,
  // so it is the only thing carried over.
  EnvGuard fresh("USERPROFILE", freshProfile.path().string());
  m_SettingsDir = freshProfile.path() / "Quelmar" / "Lumetra8";
  std::filesystem::create_directories(m_SettingsDir);
  // The options are reached through ProgramServices(), not through the host objects rebuilt here.
  // Without this reset, 1234 and 5 could be left over from the first run and the checks below
  // would prove nothing.
  SetOptionDefaults(ProgramServices().Options());
  MakeHost();
  StartProgram();
  m_Settings->Pager = m_Pager.get();
  // No window exists before the load, so those counted later must come from the experiment file.
  EXPECT_EQ(FormCount("Spectrum"), 0);
  // The fresh profile knows no experiments. This entry is what the load dialog preselects.
  m_Settings->AddRecentFile((folder / "Coating run.ses.xml").string());

  m_Panel->ShowLoadDialog();
  TLoadExperimentFrm* dialog = m_Panel->LoadDialog();
  ASSERT_EQ(dialog->SelectedPath(), (folder / "Coating run.ses.xml").string());
  auto* grid = dialog->findChild<QTableWidget*>("ApplicationsGrid");
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->rowCount(), 2);
  dialog->findChild<QPushButton*>("OpenBtn")->click();
  EXPECT_FALSE(dialog->isVisible());

  EXPECT_EQ(m_Panel->ExperimentName(), "Coating run");
  // The folder was set without a closing slash and comes back with one.
  EXPECT_EQ(m_Panel->ExperimentFolder(), folder.string() + "/");
  EXPECT_EQ(m_Panel->Description(), "batch 7");
  EXPECT_EQ(m_Host->DefaultPath(), QString::fromStdString(folder.string() + "/"));
  EXPECT_EQ(m_Host->ExperimentName(), "Coating run");
  EXPECT_EQ(ProgramServices().Options().AutoConfIntTime, 1234);
  EXPECT_EQ(ProgramServices().Options().WavelengthNrDecimals, 5);
  EXPECT_EQ(m_Settings->MeasureMode, -3);
  EXPECT_EQ(m_Manager->ScanMode(), -3);
  EXPECT_FALSE(m_Settings->NoExperiment);
  ASSERT_EQ(FormCount("Spectrum"), 1);
  ASSERT_EQ(FormCount("TimeSeries"), 1);
  EXPECT_EQ(Window("Spectrum", 0)->Setting, "zoomed");
  EXPECT_EQ(Window("TimeSeries", 0)->Setting, "integral 400-500");
  // The same pager served the first run, so two tabs also show that the tabs of the closed windows
  // are gone.
  EXPECT_EQ(m_Pager->count(), 2);
}

// An irradiance channel's value axis names its parameter as the channel's settings list it, in the
// language the program loaded: an experiment holding the channel, saved in English, opened by a
// program that reads the language file of its settings folder.
TEST_F(ExperimentHostTest, AnIrradianceChannelsValueAxisIsInTheProgramsLanguage) {
  // The variable holds the path of a compiled language file, which is copied into the settings
  // folder further down.
  const char* qm = std::getenv("LUMETRA_TEST_QM");
  if (qm == nullptr) GTEST_SKIP() << "no lrelease to compile the language file";
  // From here TimeSeries opens real chart windows, so the test casts to TTimeSeriesChild itself;
  // Window() would return null for them.
  RegisterTimeSeriesWindowClass(std::make_shared<const THistoryServices>(ProgramHistoryServices()));
  const auto folder = m_Dir.path() / "experiments";
  std::filesystem::create_directories(folder);
  THCFRecord lamp;
  lamp.function = "Lamp";
  lamp.ftype = kHistoryIrradiance;
  lamp.mmode = 4;
  // An index into HistoryIrradianceNames, looked up again with 51 at the end of the test.
  lamp.irradparam = 51;
  ASSERT_TRUE(WriteFunctionFile(FunctionFilePath(folder, "Lamp"), lamp));
  m_Settings->Pager = m_Pager.get();
  m_Panel->SetExperimentName("Lamp run");
  m_Panel->SetExperimentFolder(folder.string());
  const int32_t id = m_Host->StartApplication("TimeSeries", "History 1", m_Pager.get());
  ASSERT_GT(id, 0);
  auto* channel = dynamic_cast<TTimeSeriesChild*>(TPlugBase::Find("TimeSeries")->FindForm(id));
  ASSERT_NE(channel, nullptr);
  auto* functions = channel->findChild<QComboBox*>("FunctionListbox");
  ASSERT_NE(functions, nullptr);
  const int index = functions->findText("Lamp");
  ASSERT_GE(index, 0);
  functions->setCurrentIndex(index);
  // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the signal
  // is raised by hand to make the channel take the function.
  emit functions->activated(index);
  EXPECT_EQ(channel->Chart().YTitle().toStdString(), "Irradiance [\u00b5Watt/cm2]");
  ASSERT_TRUE(m_Panel->SaveExperimentAs());
  m_Panel->ClosePanel();

  // The next start reads the language chosen in the settings folder before any window is made.
  StopProgram();
  FreeHost();
  {
    TXMLLib xml;
    xml.Open(m_SettingsDir / "appsettings.xml");
    xml.SelectSection(kSettingsRoot);
    // The code must match the suffix of the file copied below: "xx" goes with lumetra8_xx.qm.
    xml.WriteString("Program\\Language", "xx");
    ASSERT_TRUE(xml.Save());
  }
  std::filesystem::copy_file(qm, m_SettingsDir / "lumetra8_xx.qm");
  // A QTranslator removes itself from the application when destroyed, so the language ends with
  // this test.
  QTranslator translator;
  ASSERT_TRUE(InstallLocaliser(translator, m_SettingsDir));
  MakeHost();
  StartProgram();
  m_Settings->Pager = m_Pager.get();
  m_Settings->LoadApplicationSettings(folder / "Lamp run.ses.xml");
  // Loading the file and making its windows are separate steps, and the load comes first.
  m_Settings->RestorePluginWindows();
  ASSERT_EQ(FormCount("TimeSeries"), 1);
  channel = dynamic_cast<TTimeSeriesChild*>(TPlugBase::Find("TimeSeries")->FormAt(0));
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->windowTitle(), "F00 Lamp");
  EXPECT_EQ(channel->Chart().YTitle().toStdString(), "Bestrahlungsst\u00e4rke [\u00b5W/cm\u00b2]");
  EXPECT_EQ(HistoryIrradianceNames(*channel->Services())[51], "Bestrahlungsst\u00e4rke") << "as the settings list it";
}

// The file is refused for its version, 8.0. Its name, Beta, must not reach the panel, and the
// RestorePluginWindows call that follows must leave the open window alone.
TEST_F(ExperimentHostTest, ABetaExperimentKeepsTheOpenWindows) {
  ASSERT_GT(m_Host->StartApplication("Spectrum", "Spectrum 1", m_Pager.get()), 0);
  const auto file = m_Dir.path() / "Beta.ses.xml";
  WriteBytes(file,
             "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.0</Version><Experiment><name>Beta</name></Experiment>"
             "<plugins><PluginNumber>0</PluginNumber></plugins></OSP_DEFAULT_APPLICATION_SETTINGS>");
  m_Settings->LoadApplicationSettings(file);
  m_Settings->RestorePluginWindows();
  EXPECT_EQ(UserMessages(), (std::vector<std::string>{"Beta version session files not supported!"}));
  EXPECT_EQ(m_Panel->ExperimentName(), kNewExperimentName);
  EXPECT_EQ(FormCount("Spectrum"), 1);
}

// A window whose part a full disk keeps out fails the experiment's save: the user is told which window
// and which experiment, and the experiment file saved before stays as it was, not replaced by one
// that would open without the window's settings.
TEST_F(ExperimentHostTest, AWindowPartNotWrittenFailsTheExperiment) {
  const auto folder = m_Dir.path() / "experiments";
  std::filesystem::create_directories(folder);
  m_Settings->Pager = m_Pager.get();
  ASSERT_GT(m_Host->StartApplication("Spectrum", "Spectrum 1", m_Pager.get()), 0);
  Window("Spectrum", 0)->Setting = "first";
  m_Panel->SetExperimentName("Full disk");
  m_Panel->SetExperimentFolder(folder.string());
  ASSERT_TRUE(m_Panel->SaveExperiment());
  const auto file = folder / "Full disk.ses.xml";
  // Reads in binary mode so that the comparison after the failed save is byte for byte.
  const auto bytes = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string saved = bytes(file);
  ASSERT_EQ(Read(file, "plugins\\Plug1\\Form1\\Setting"), "first");

  // The rest of the experiment fits; the window's part does not.
  Window("Spectrum", 0)->Setting = std::string(256 * 1024, 'x');
  {
    // The limit is 65536 bytes and the Setting alone has 262144, so the window's part cannot fit.
    // The limit ends with the block, before the files are examined.
    support::FileSizeLimit full(64 * 1024);
    EXPECT_FALSE(m_Panel->SaveExperiment());
  }
  ASSERT_EQ(UserMessages().size(), 1u) << ::testing::PrintToString(UserMessages());
  const std::string told = UserMessages()[0];
  // rfind from position 0 returns 0 only if the message starts with this text.
  EXPECT_EQ(told.rfind("The experiment could not be saved to " + file.string() + ": ", 0), 0u) << told;
  EXPECT_NE(told.find("Spectrum 1: the settings could not be saved to " + file.string()), std::string::npos) << told;
  // The system's own text for a write beyond the file size limit has to reach the user.
  EXPECT_NE(told.find("File too large"), std::string::npos) << told;
  EXPECT_EQ(bytes(file), saved);
  std::size_t entries = 0;
  // Each regular file adds one, as true converts to 1.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) entries += entry.is_regular_file();
  EXPECT_EQ(entries, 1u);  // no work copy left behind
}

// With no experiment saved, SaveAll writes to New Experiment.ses.xml and stores the window as its
// application's default, caption included.
TEST_F(ExperimentHostTest, TheWorkingStateHoldsTheApplicationsDefaults) {
  ASSERT_GT(m_Host->StartApplication("Spectrum", "Spectrum 1", m_Pager.get()), 0);
  Window("Spectrum", 0)->Setting = "default view";
  ASSERT_TRUE(m_Settings->SaveAll(true));
  const auto file = Settings("New Experiment.ses.xml");
  EXPECT_EQ(Read(file, "plugin_default\\Spectrum_default\\Caption"), "Spectrum 1");
  EXPECT_EQ(Read(file, "plugin_default\\Spectrum_default\\Setting"), "default view");
  // Read answers "<missing>" for an absent key: the open window must not be recorded in an
  // experiment's window list.
  EXPECT_EQ(Read(file, "plugins\\PluginNumber"), "<missing>");
}

}  // namespace
}  // namespace lumetra8::test
