// The application manager: round statuses, discovery and installation, sessions.
#include <dlfcn.h>
#include <unistd.h>

#include "HostGuiTestSupport.h"
#include "SharedSource/QtText.h"
#include "plugins/EchoPlugin.h"
#include "ini/IniFile.h"
#include "profile/UserProfile.h"
#include "host/Devices.h"
#include "host/PlugInText.h"
#include "host/ResultStorage.h"
#include "support/WorkingFolder.h"

namespace lumetra8::test {
namespace {

// ---- Statuses ------------------------------------------------------------------------------------

TEST(NewDataStatusesTest, Table) {
  // The flag is true for the devices that can get a status and false for the accessory, which gets
  // none in any row below. Id 13 stands last in one list and first in the other, to show that
  // "last" is counted among the flagged entries alone: with 13 at the end, 12 still gets status 2.
  const std::vector<TDeviceKindEntry> scopesThenAccessory{{11, true}, {12, true}, {13, false}};
  const std::vector<TDeviceKindEntry> accessoryFirst{{13, false}, {11, true}};
  struct Case {
    const char* what;
    int32_t id;
    std::vector<TDeviceKindEntry> devices;
    std::vector<TPostStatus> expected;
  };
  // The id picks the case. 0 ends a round: each flagged device gets 1, but the last one gets 2, so
  // a lone flagged device gives just {11, 2}. A device's own id gives 3 to that device, and -1
  // gives 0 to each flagged one. An accessory's id, an unknown id and an empty list give an empty
  // result.
  const std::vector<Case> cases{
      {"round end, accessory last", 0, scopesThenAccessory, {{11, 1}, {12, 2}}},
      {"round end, accessory first", 0, accessoryFirst, {{11, 2}}},
      {"single device", 12, scopesThenAccessory, {{12, 3}}},
      {"single accessory", 13, scopesThenAccessory, {}},
      {"store only", -1, scopesThenAccessory, {{11, 0}, {12, 0}}},
      {"unknown id", 99, scopesThenAccessory, {}},
      {"empty list", 0, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(NewDataStatuses(c.id, c.devices), c.expected) << c.what;
}

class PlugInManagerTest : public HostGuiTest {};

TEST_F(PlugInManagerTest, RoundEndThroughTheDeviceManagerGivesTheLastSpectrometerStatus2) {
  TDeviceBase& first = AddSim("SIMA");
  TDeviceBase& second = AddSim("SIMB");
  MakeManager();
  ASSERT_GT(Start("Spectrum"), 0);
  // The pointer is used without further checks below, so a missing window has to end the test
  // here.
  TTestWindow* window = Window("Spectrum", 0);
  ASSERT_NE(window, nullptr);
  // The device list is ordered by the manager; the statuses follow that order.
  const int32_t lastId = IdOf(*m_Devices->GetDevice(m_Devices->DeviceCount() - 1));
  // The expected order is taken from the manager's list and not from the order of the AddSim
  // calls, so the other id is whichever of the two is not last.
  const int32_t firstId = lastId == IdOf(first) ? IdOf(second) : IdOf(first);
  // The value 0 marks the round end. Though only `first` is the sender, the window gets both ids
  // from this one event, with status 1 and then 2.
  TDelegateList::InvokeValue(m_Devices->OnNewData, &first, 0);
  EXPECT_EQ(window->Arrived, (std::vector<TTestWindow::TArrival>{{firstId, 1}, {lastId, 2}}));
  // Arrived only grows, so it is emptied to let the next comparison see the single arrival with
  // status 3.
  window->Arrived.clear();
  TDelegateList::InvokeValue(m_Devices->OnNewData, &first, IdOf(first));
  EXPECT_EQ(window->Arrived, (std::vector<TTestWindow::TArrival>{{IdOf(first), 3}}));
}

// ---- Discovery and installation ------------------------------------------------------------------

TEST_F(PlugInManagerTest, LibrariesComeFromThePlugInFolderNeverFromTheWorkingFolder) {
  const std::filesystem::path work = m_Dir.path() / "work";
  std::filesystem::create_directories(work);
  // This library lies only in the working folder and Minimal only in the plug-in folder, so each
  // lookup below shows which folder was searched.
  std::filesystem::copy_file(ODDTYPE_PLUGIN, work / std::filesystem::path(ODDTYPE_PLUGIN).filename());
  CopyPlugin(MINIMAL_PLUGIN);
  {
    // The guard lives just as long as this block, so the working folder is changed while the
    // manager is made and discovers its applications, and not during the checks.
    const support::WorkingFolder inWork(work);
    MakeManager();
  }
  EXPECT_EQ(m_Manager->FindByFileName(std::filesystem::path(ODDTYPE_PLUGIN).filename().string()), nullptr);
  ASSERT_NE(m_Manager->FindByFileName("Minimal.plugin.so"), nullptr);
  EXPECT_EQ(m_Manager->FindByFileName("Minimal.plugin.so")->Name(), QString("Minimal C"));
  // The core applications first, in their order.
  ASSERT_GE(m_Manager->ApplicationCount(), 6);
  // Five core names and Minimal make the least count of six asserted above, which also keeps these
  // indexes in range.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m_Manager->GetApplication(i)->FileName(), kCoreApplicationNames[size_t(i)]);
}

TEST_F(PlugInManagerTest, SecondDiscoveryAddsNothingAndKeepsTheColourCounter) {
  CopyPlugin(MINIMAL_PLUGIN);
  CopyPlugin(OBJECTCOLOUR_PLUGIN);
  // Only Minimal gets an entry. Object_Colour is left without one, to show further down that its
  // type is enough.
  WriteInstalled({"Minimal.plugin.so"});
  MakeManager();
  const int count = m_Manager->ApplicationCount();
  EXPECT_EQ(m_Manager->ColourCounter(), 1);  // one installed optional application
  int changes = 0;
  struct Counter {
    int* n;
    void Changed(void*) { ++*n; }
  } counter{&changes};
  // The event binds the object's address to the method, so `counter` must stay alive until it is
  // removed again.
  TDelegateList::AddNotify(m_Manager->OnApplicationsChanged, TNotifyEvent(&counter, &Counter::Changed));
  m_Manager->Discover();
  // An equal event, built anew from the same object and method, takes the handler out. `counter`
  // is a local, so this must happen before the test returns and the fixture tears the manager
  // down.
  TDelegateList::RemoveNotify(m_Manager->OnApplicationsChanged, TNotifyEvent(&counter, &Counter::Changed));
  EXPECT_EQ(m_Manager->ApplicationCount(), count);
  EXPECT_EQ(m_Manager->ColourCounter(), 1);
  // The event is raised once for the discovery even though no application was added, so a listener
  // must not take it as proof of a new one.
  EXPECT_EQ(changes, 1);
  // Type 1234 counts as installed without an entry; Minimal by its entry.
  EXPECT_TRUE(m_Manager->FindByFileName("Object_Colour.plugin.so")->Installed());
  EXPECT_TRUE(m_Manager->FindByFileName("Minimal.plugin.so")->Installed());
  // This is Object_Colour. It does not raise the colour counter, which stays at 1 with both
  // libraries installed.
  EXPECT_EQ(m_Manager->AlwaysInstalledCount(), 1);
}

TEST_F(PlugInManagerTest, InstallAndUninstallWriteTheIniOnlyWhenTheStateChanges) {
  CopyPlugin(MINIMAL_PLUGIN);
  MakeManager();
  int changes = 0;
  struct Counter {
    int* n;
    void Changed(void*) { ++*n; }
  } counter{&changes};
  TDelegateList::AddNotify(m_Manager->OnInstallationChanged, TNotifyEvent(&counter, &Counter::Changed));
  EXPECT_FALSE(m_Manager->FindByFileName("Minimal.plugin.so")->Installed());
  EXPECT_EQ(Start("Minimal C"), -1);  // not installed
  // An empty answer means that nothing went wrong; on failure the answer is the text for the user.
  EXPECT_EQ(m_Manager->Install("Minimal.plugin.so"), "");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(platform::ini::ReadProfileString(m_Manager->InstallationFile(), "InstalledPlugIn", "Minimal.plugin.so", ""),
            "Installed");
  // The whole text is kept, so that the repeated Install can be shown to leave the file's content
  // alone and to raise no second event.
  const std::string before = ReadFile(m_Manager->InstallationFile());
  EXPECT_EQ(m_Manager->Install("Minimal.plugin.so"), "");
  EXPECT_EQ(ReadFile(m_Manager->InstallationFile()), before);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(m_Manager->Uninstall("Minimal.plugin.so"), "");
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(m_Manager->FindByFileName("Minimal.plugin.so")->Installed());
  EXPECT_FALSE(m_Manager->IsInstalled("Minimal.plugin.so"));
  // A core application stays installed.
  EXPECT_EQ(m_Manager->Uninstall("Spectrum"), "");
  // The empty answer above does not say that the state changed: for a core application it comes
  // back although nothing was uninstalled. A caller who needs the state has to ask Installed().
  EXPECT_TRUE(m_Manager->FindByFileName("Spectrum")->Installed());
  TDelegateList::RemoveNotify(m_Manager->OnInstallationChanged, TNotifyEvent(&counter, &Counter::Changed));
}

// The installation file cannot be written (a folder in its place, which stops root too): the user is told
// with the file's name, and the application is neither installed nor uninstalled in this run.
TEST_F(PlugInManagerTest, AnInstallationFileNotWrittenIsToldAndChangesNothing) {
  CopyPlugin(MINIMAL_PLUGIN);
  MakeManager();
  // remove is no error when the file does not exist yet, so this works whether or not the manager
  // has written one.
  std::filesystem::remove(m_Manager->InstallationFile());
  std::filesystem::create_directories(m_Manager->InstallationFile());
  const std::string told = m_Manager->Install("Minimal.plugin.so");
  EXPECT_NE(told.find(m_Manager->InstallationFile().string()), std::string::npos) << told;
  // The state in memory must follow the file: if it changed before the write had succeeded, this
  // run and the next one would disagree.
  EXPECT_FALSE(m_Manager->FindByFileName("Minimal.plugin.so")->Installed());

  // The path is a folder now; remove takes it away only because it is empty. Install can then
  // write a real file, which gives the second half an installed application to start from.
  std::filesystem::remove(m_Manager->InstallationFile());
  ASSERT_EQ(m_Manager->Install("Minimal.plugin.so"), "");
  std::filesystem::remove(m_Manager->InstallationFile());
  std::filesystem::create_directories(m_Manager->InstallationFile());
  EXPECT_NE(m_Manager->Uninstall("Minimal.plugin.so").find(m_Manager->InstallationFile().string()), std::string::npos);
  // The entry is gone from the disk along with the file, but the uninstall itself failed, so the
  // running manager still counts the application as installed.
  EXPECT_TRUE(m_Manager->FindByFileName("Minimal.plugin.so")->Installed());
}

TEST_F(PlugInManagerTest, TheDefaultInstallationFileComesFromTheProgramResources) {
  const auto resources = platform::ProgramResourceDir();
  std::filesystem::create_directories(resources);
  WriteFile(resources / "ospapp.ini", "[InstalledPlugIn]\nMinimal.plugin.so=Installed\n");
  CopyPlugin(MINIMAL_PLUGIN);
  MakeManager();
  // The default is taken away as soon as the manager exists, so the checks below rest on the copy
  // in the settings folder.
  std::filesystem::remove(resources / "ospapp.ini");
  EXPECT_TRUE(m_Manager->FindByFileName("Minimal.plugin.so")->Installed());
  EXPECT_EQ(ReadFile(Settings() / "ospapp.ini"), "[InstalledPlugIn]\nMinimal.plugin.so=Installed\n");
  // An existing file is the user's: never replaced.
  m_Manager.reset();
  // The user's file has the section but no entry. If the default were copied over it, Minimal
  // would count as installed and the last check would fail.
  WriteFile(Settings() / "ospapp.ini", "[InstalledPlugIn]\n");
  WriteFile(resources / "ospapp.ini", "[InstalledPlugIn]\nMinimal.plugin.so=Installed\n");
  MakeManager();
  std::filesystem::remove(resources / "ospapp.ini");
  EXPECT_FALSE(m_Manager->FindByFileName("Minimal.plugin.so")->Installed());
}

TEST_F(PlugInManagerTest, StartedApplicationsGetTheExperimentFolderNameDevicesAndParameters) {
  TDeviceBase& sim = AddSim("SIMA");
  MakeManager();
  // Both values are set before the application starts, so they can reach it only if the start
  // hands them over.
  m_Manager->SetDefaultPath("/data/experiments");
  m_Manager->SetExperimentName("Run 7");
  ASSERT_GT(Start("Spectrum"), 0);
  // The path was given without a closing slash; the manager adds one, and this form is handed over
  // at the start.
  EXPECT_EQ(Host("Spectrum").DefaultPath(), QString("/data/experiments/"));
  EXPECT_EQ(Host("Spectrum").ExperimentName(), QString("Run 7"));
  m_Manager->SetDefaultPath("/data/other");
  // A change while the application runs is passed on as it was given: the host now holds
  // "/data/other" while the manager keeps "/data/other/". Code that appends file names must not
  // count on the slash here.
  EXPECT_EQ(Host("Spectrum").DefaultPath(), QString("/data/other"));
  EXPECT_EQ(m_Manager->DefaultPath(), QString("/data/other/"));

  TDevices* store = Host("Spectrum").Devices();
  ASSERT_EQ(store->Count(), 1);
  const TDevicePtr entry = store->FindById(IdOf(sim));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Serial(), "SIMA");
  // static_cast checks nothing at run time; it holds because the device made by AddSim is a
  // spectrometer.
  EXPECT_EQ(uint32_t(entry->LineColor()), static_cast<TScopeDeviceBase&>(sim).LineColor);
  EXPECT_EQ(entry->Active(), sim.Active);
  // At least one update is asked for and not an exact number, so further notices during the start
  // do no harm.
  EXPECT_GE(Window("Spectrum", 0)->DeviceListUpdates, 1);

  // A second spectrometer reaches the started application's store through the list event.
  AddSim("SIMB");
  // `store` was fetched before the second device came, so the application's store has to grow in
  // place and must not be replaced by a new one.
  EXPECT_EQ(store->Count(), 2);
}

// An application library started as the program starts one: the window its windows are opened with is
// the host window it was initialised with, the one that takes its messages.
TEST_F(PlugInManagerTest, ALibrarysWindowsAreOpenedWithTheHostWindowItWasInitialisedWith) {
  CopyPlugin(ECHO_PLUGIN);
  // The path must be that of the copy in the plug-in folder, since the loader would treat the
  // built original as a different library with its own data.
  const std::filesystem::path copy = m_Plugins / std::filesystem::path(ECHO_PLUGIN).filename();
  WriteInstalled({copy.filename().string()});
  MakeManager();
  TPlugInInfo* echo = m_Manager->FindByFileName(copy.filename().string());
  ASSERT_NE(echo, nullptr);
  ASSERT_GE(Start(S(echo->Name()).c_str()), 0);
  // RTLD_NOLOAD loads nothing and gives a handle only if the library is already in the process. It
  // therefore proves that the start loaded this copy, and the record read through it is the one
  // the application filled.
  void* library = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  // Closing the handle gives back only the reference taken here. The one held since the start
  // keeps the library loaded, so the function can still be called below.
  const auto record = reinterpret_cast<EchoRecordFn>(::dlsym(library, "Echo_Record"));
  ::dlclose(library);
  ASSERT_NE(record, nullptr);
  // Checked first because two windows that were both 0 would pass the comparisons that follow.
  EXPECT_NE(record()->HostWindow, 0u);
  EXPECT_EQ(record()->StartFormWindow, record()->HostWindow);
  EXPECT_EQ(record()->HostWindow, echo->HostWindow());
}

TEST_F(PlugInManagerTest, DestroyingTheManagerUnloadsTheApplicationsAndDisconnectsTheStore) {
  MakeManager();
  // Binding makes no host object; the first start does.
  EXPECT_EQ(TPlugBase::Find("Spectrum3D"), nullptr);
  Start("Spectrum");
  ASSERT_NE(TPlugBase::Find("Spectrum"), nullptr);
  // A QPointer turns null when its widget is destroyed, so the window's end can be checked without
  // touching freed memory.
  QPointer<QWidget> window = Window("Spectrum", 0);
  m_Manager.reset();
  // Qt carries out deferred deletions from the event loop, so pending events are run before the
  // widgets are checked.
  ProcessPending();
  EXPECT_EQ(TPlugBase::Find("Spectrum"), nullptr);
  EXPECT_TRUE(window.isNull());
  // The pager belongs to the fixture and outlives the manager, so a page left behind would be
  // counted here.
  EXPECT_EQ(m_Pager->count(), 0);
  // Callbacks an application kept do nothing now.
  EXPECT_EQ(TResultStorage::AddCallback()(MakeResultRecord("Spectrum", 0, "x", "y", 1, 2)), 0);
  // The device manager's events reach no freed manager.
  TDelegateList::InvokeNotify(m_Devices->OnDeviceListChanged, m_Devices.get());
}

// ---- Sessions ------------------------------------------------------------------------------------

// A built-in application of the test (under an optional name) with two windows and every session
// entry, recording what reaches it.
struct TFakeApp {
  // The slot table takes plain function pointers without an object, so the state has to be static.
  // It outlasts a test, which is why Register resets it.
  static inline int32_t NextForm = 1000;
  static inline std::vector<int32_t> Open;
  static inline std::vector<std::pair<int32_t, std::string>> Loaded;
  static inline std::vector<int32_t> Saved;
  static inline int32_t RefuseFrom = 0;  // start answers -1 from this many open windows on (0: never)

  static int32_t PlugIn() { return LUMETRA_APP_TAB; }
  static const char16_t* Name() { return u"Thinfilm"; }
  static uint8_t HasForm() { return 1; }
  static int32_t Version() { return 1; }
  // With RefuseFrom at 2, the first two calls open 1000 and 1001; the third finds two windows open
  // and answers -1. A refused call uses up no id.
  static int32_t StartForm(uintptr_t, void*) {
    if (RefuseFrom > 0 && int32_t(Open.size()) >= RefuseFrom) return -1;
    Open.push_back(NextForm);
    return NextForm++;
  }
  // std::erase gives the number of removed ids, so a second close of the same window answers 0.
  static uint8_t CloseForm(int32_t id) { return std::erase(Open, id) > 0 ? 1 : 0; }
  // On entry `length` is the buffer's size in characters with room for the closing zero; on return
  // it is the text's length without it. Id 1000 gives "Thin 0": 6 characters, so a size below 7 is
  // refused and the buffer stays untouched.
  static int32_t GetCaption(int32_t id, char16_t* buffer, int32_t* length) {
    const std::u16string text = u"Thin " + std::u16string(1, char16_t(u'0' + id % 10));
    if (int32_t(text.size()) + 1 > *length) return -1;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    *length = int32_t(text.size());
    return 0;
  }
  static int32_t Save(int32_t id, const char*, const char*, const char*) {
    Saved.push_back(id);
    return 0;
  }
  // The last text is the place inside the session document, such as "plugins\Plug2\Form1", and is
  // what the tests compare.
  static int32_t Load(int32_t id, const char*, const char*, const char* path) {
    Loaded.emplace_back(id, path);
    return 0;
  }
  // The call goes to a list shared with the test windows and not to one of its own, so the order
  // across applications can be checked.
  static int32_t AfterLoad(int32_t id) {
    AfterLoadCalls().push_back(id);
    return 0;
  }
  static void Register() {
    NextForm = 1000;
    Open.clear();
    Loaded.clear();
    Saved.clear();
    RefuseFrom = 0;
    // The braces zero the table, so slots that are not set below stay null.
    LumetraSlotTable t{};
    t.OSP_PlugIn = &PlugIn;
    t.OSP_GetName = &Name;
    t.OSP_HasForm = &HasForm;
    t.OSP_GetVersion = &Version;
    t.OSP_StartForm = &StartForm;
    t.OSP_CloseForm = &CloseForm;
    t.OSP_GetCaption = &GetCaption;
    t.OSP_SaveSession = &Save;
    t.OSP_LoadSession = &Load;
    t.AfterLoadSession = &AfterLoad;
    RegisterBuiltInApplication("Thinfilm", false, t, "");
  }
};

class SessionTest : public PlugInManagerTest {
 protected:
  void SetUp() override {
    PlugInManagerTest::SetUp();
    // All of this must come before MakeManager, which finds the application and reads its entry.
    // Thinfilm is optional, so without the entry Start would answer -1.
    TFakeApp::Register();
    WriteInstalled({"Thinfilm"});
    AddSim("SIMA");
    MakeManager();
  }
  // The section is chosen before the document is returned, so the tests give paths relative to it,
  // such as "plugins\PluginNumber".
  TXMLLib Open(const std::filesystem::path& file) {
    TXMLLib xml;
    xml.Open(file);
    xml.SelectSection("OSP_DEFAULT_APPLICATION_SETTINGS");
    return xml;
  }
};

TEST_F(SessionTest, InParentApplicationsAreNotNumberedAmongTheTabApplications) {
  // Femto is started first, so it would take number 1 if it were counted. Three applications run,
  // but the file must count two, with Spectrum as Plug1.
  m_Manager->EnsureStarted("Femto");
  ASSERT_GT(Start("Spectrum"), 0);
  ASSERT_GT(Start("FWHM"), 0);
  const auto file = SessionFile();
  m_Manager->SaveSession(false, Plugins(file));
  TXMLLib xml = Open(file);
  EXPECT_EQ(xml.ReadInteger("plugins\\PluginNumber", -1), 2);
  EXPECT_EQ(xml.ReadString("plugins\\Plug1\\PlugName", ""), "Spectrum");
  EXPECT_EQ(xml.ReadString("plugins\\Plug2\\PlugName", ""), "FWHM");
  // The default comes back because there is no third entry, so Femto was not put at the end
  // either.
  EXPECT_EQ(xml.ReadString("plugins\\Plug3\\PlugName", "none"), "none");
  EXPECT_EQ(xml.ReadString("plugins\\Plug1\\Form1\\Caption", ""), "Spectrum 1");
}

TEST_F(SessionTest, SavedAndReopenedGivesTheSameWindowsCaptionsAndSettings) {
  const int32_t a = Start("Spectrum", "Left one");
  const int32_t b = Start("Spectrum", "Right one");
  // Form ids grow with each start; the check after the load relies on it to tell new windows from
  // old ones.
  ASSERT_GT(b, a);
  Window("Spectrum", 0)->Setting = "alpha";
  Window("Spectrum", 1)->Setting = "beta";
  const QRect floating(120, 90, 300, 200);
  // One window floats and the other stays docked, so both kinds of placement pass through the
  // file.
  Window("Spectrum", 1)->FloatAt(floating);
  ASSERT_GT(Start("Thinfilm"), 0);
  ASSERT_GT(Start("Thinfilm"), 0);
  const auto file = SessionFile();
  m_Manager->SaveSession(false, Plugins(file));
  EXPECT_EQ(TFakeApp::Saved.size(), 2u);

  // Open windows are closed by the load and the file's windows come back.
  m_Manager->LoadSession(Plugins(file), m_Pager.get());
  // The closed windows have to be gone before windows are looked up by index; the pointers are
  // then fetched anew.
  ProcessPending();
  ASSERT_EQ(Host("Spectrum").FormCount(), 2);
  TTestWindow* first = Window("Spectrum", 0);
  TTestWindow* second = Window("Spectrum", 1);
  EXPECT_EQ(first->windowTitle(), QString("Left one"));
  EXPECT_EQ(second->windowTitle(), QString("Right one"));
  EXPECT_EQ(first->Setting, "alpha");
  EXPECT_EQ(second->Setting, "beta");
  EXPECT_TRUE(first->Docked);
  EXPECT_FALSE(second->Docked);
  EXPECT_EQ(second->geometry(), floating);
  EXPECT_EQ(first->LoadedFrom, "plugins\\Plug1\\Form1");
  // The first two windows, 1000 and 1001, left the list through CloseForm. Only the loaded ones,
  // 1002 and 1003, are in it.
  EXPECT_EQ(TFakeApp::Open.size(), 2u);

  // Four after-load calls, each window with its own new form id, after every window was loaded.
  const std::vector<int32_t> expected{first->FormId, second->FormId, TFakeApp::Open[0], TFakeApp::Open[1]};
  EXPECT_EQ(AfterLoadCalls(), expected);
  EXPECT_GT(first->FormId, b);
  ASSERT_EQ(TFakeApp::Loaded.size(), 2u);
  // Thinfilm was started after Spectrum, so it is Plug2, and its form numbers begin again at 1.
  EXPECT_EQ(TFakeApp::Loaded[0], (std::pair<int32_t, std::string>{TFakeApp::Open[0], "plugins\\Plug2\\Form1"}));
}

TEST_F(SessionTest, DefaultVariantWritesTheFirstWindowOfEachApplicationOnly) {
  Start("Spectrum", "First");
  Start("Spectrum", "Second");
  Start("Thinfilm");
  const auto file = SessionFile();
  m_Manager->SaveSession(
      true,
      TSessionLocation{.File = file.string(), .Root = "OSP_DEFAULT_APPLICATION_SETTINGS", .Path = "plugin_default"});
  TXMLLib xml = Open(file);
  EXPECT_EQ(xml.ReadString("plugin_default\\Spectrum_default\\Caption", ""), "First");
  // The first Thinfilm window has id 1000, whose last digit gives this caption.
  EXPECT_EQ(xml.ReadString("plugin_default\\Thinfilm_default\\Caption", ""), "Thin 0");
  // The default variant writes no count: its entries are found by the application's name, so the
  // fallback -1 comes back.
  EXPECT_EQ(xml.ReadInteger("plugin_default\\PluginNumber", -1), -1);
  EXPECT_EQ(TFakeApp::Saved, (std::vector<int32_t>{TFakeApp::Open[0]}));
  const std::string text = ReadFile(file);
  // The raw text is searched, so the second window's caption cannot hide under a path this test
  // does not read.
  EXPECT_EQ(text.find("Second"), std::string::npos);
}

TEST_F(SessionTest, RefusedFilesKeepTheOpenWindows) {
  Start("Spectrum");
  Start("Spectrum");
  struct Case {
    const char* what;
    const char* body;
  };
  // Only the first row has the wrong version. The other two carry 8.1, so the count alone is the
  // reason for their refusal.
  const Case cases[] = {
      {"older version", "<Version>8.0</Version><plugins><PluginNumber>1</PluginNumber></plugins>"},
      {"absurd count", "<Version>8.1</Version><plugins><PluginNumber>1000000</PluginNumber></plugins>"},
      {"negative count", "<Version>8.1</Version><plugins><PluginNumber>-4</PluginNumber></plugins>"},
  };
  for (const Case& c : cases) {
    const auto file = Settings() / "Refused.ses.xml";
    WriteFile(file, std::string("<?xml version=\"1.0\"?>\n<OSP_DEFAULT_APPLICATION_SETTINGS>") + c.body +
                        "</OSP_DEFAULT_APPLICATION_SETTINGS>\n");
    m_Manager->LoadSession(Plugins(file), m_Pager.get());
    ProcessPending();
    // Both the host's count and the manager's own are checked. The refusal has to come before any
    // window is closed, or they would drop from 2.
    EXPECT_EQ(Host("Spectrum").FormCount(), 2) << c.what;
    EXPECT_EQ(m_Manager->FindByName("Spectrum")->FormCount(), 2) << c.what;
  }
}

TEST_F(SessionTest, RefusedWindowsGetNoSessionCalls) {
  const auto file = Settings() / "Two.ses.xml";
  // FWHM is asked for two windows but opens one. Thinfilm is asked for three and, with RefuseFrom
  // at 2, opens two.
  WriteFile(file,
            "<?xml version=\"1.0\"?>\n<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version><plugins>"
            "<PluginNumber>2</PluginNumber>"
            "<Plug1><PlugName>FWHM</PlugName><NumberOfForms>2</NumberOfForms>"
            "<Form1><Caption>Width</Caption></Form1><Form2><Caption>Again</Caption></Form2></Plug1>"
            "<Plug2><PlugName>Thinfilm</PlugName><NumberOfForms>3</NumberOfForms></Plug2>"
            "</plugins></OSP_DEFAULT_APPLICATION_SETTINGS>\n");
  TFakeApp::RefuseFrom = 2;
  m_Manager->LoadSession(Plugins(file), m_Pager.get());
  EXPECT_EQ(Host("FWHM").FormCount(), 1);
  EXPECT_EQ(Window("FWHM", 0)->windowTitle(), QString("Width"));
  // Two windows of the three opened; only they were loaded and called after the load.
  EXPECT_EQ(TFakeApp::Open.size(), 2u);
  ASSERT_EQ(TFakeApp::Loaded.size(), 2u);
  // The shared list holds just Thinfilm's ids in opening order: the refused window's -1 never
  // reaches a session call.
  EXPECT_EQ(AfterLoadCalls(), TFakeApp::Open);
}

TEST_F(SessionTest, WindowCountsAreBounded) {
  const auto file = Settings() / "Many.ses.xml";
  WriteFile(file,
            "<?xml version=\"1.0\"?>\n<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version><plugins>"
            "<PluginNumber>1</PluginNumber>"
            "<Plug1><PlugName>Thinfilm</PlugName><NumberOfForms>100000</NumberOfForms></Plug1>"
            "</plugins></OSP_DEFAULT_APPLICATION_SETTINGS>\n");
  m_Manager->LoadSession(Plugins(file), m_Pager.get());
  // RefuseFrom is 0, so the application would open every window asked for; the manager does the
  // stopping. Too many windows are cut to the limit, while an absurd number of applications
  // refuses the whole file.
  EXPECT_EQ(TFakeApp::Open.size(), size_t(kMaxSessionWindows));
}

}  // namespace
}  // namespace lumetra8::test
