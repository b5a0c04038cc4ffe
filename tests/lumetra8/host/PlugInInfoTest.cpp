// Binding and calling applications: test libraries built from the public header, built-in tables,
// and the messages applications post to the host.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "lumetra8/SharedSource/TempDir.h"
#include "SharedSource/GuiHelpers.h"
#include "HostTestHelpers.h"
#include "host/BuiltInApplications.h"
#include "host/PlugInDeviceRequests.h"
#include "host/PlugInInfo.h"
#include "host/SpectrumView.h"
#include "SharedSource/OptionsRecord.h"
#include "plugins/EchoPlugin.h"
#include "winmsg.h"

namespace lumetra8 {
namespace {

// The longest time a test waits for messages. It is a limit and not a delay, since a wait ends as
// soon as its condition holds.
constexpr int kWaitMs = 10000;

// Supplies the application object that pixmaps need and a profile folder of the test's own. m_Temp
// is declared before m_Profile, so the guard on the variable is destroyed before the folder it
// points to.
class PlugInInfoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance() == nullptr) {
      // QGuiApplication keeps referring to argc and argv, so they are static. The object is made
      // only if there is none, as Qt allows one per process, and it stays for the tests that
      // follow.
      static int argc = 1;
      static char name[] = "test_host_plugins";
      static char* argv[] = {name, nullptr};
      new QGuiApplication(argc, argv);
    }
  }
  void SetUp() override { m_Profile = std::make_unique<test::EnvGuard>("USERPROFILE", m_Temp.path().string()); }

  test::TempDir m_Temp;
  std::unique_ptr<test::EnvGuard> m_Profile;
};

bool IsLoaded(const char* path) {
  // RTLD_NOLOAD returns a handle only if the library is already loaded, so asking does not load
  // it. A handle obtained this way still raises the reference count, hence the dlclose.
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

// The echo library's record, reached through the copy the host loaded.
EchoRecord& Echo() {
  // Closing the extra handle right away leaves the library to the host's own handle. The record is
  // therefore valid only while a bound TPlugInInfo keeps the library loaded.
  void* handle = ::dlopen(ECHO_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(handle, nullptr);
  auto fn = reinterpret_cast<EchoRecordFn>(::dlsym(handle, "Echo_Record"));
  ::dlclose(handle);
  return *fn();
}

// Sets the text the library will report as its caption, passed as pointer and length. As with
// Echo, the library must be bound, because the function is called after the extra handle is
// closed.
void SetEchoCaption(const std::u16string& caption) {
  void* handle = ::dlopen(ECHO_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  auto fn = reinterpret_cast<EchoSetCaptionFn>(::dlsym(handle, "Echo_SetCaption"));
  ::dlclose(handle);
  fn(caption.data(), caption.size());
}

// This library has the required entries and none of the optional ones. Each optional call must
// then answer -1, false or an empty result without reaching for a null entry.
TEST_F(PlugInInfoTest, APlainCLibraryIsBoundByFileNameAndEveryOtherCallDoesNothing) {
  TPlugInInfo info(MINIMAL_PLUGIN);
  ASSERT_TRUE(info.Bind());
  EXPECT_TRUE(info.Bound());
  EXPECT_EQ(info.Name(), QStringLiteral("Minimal C"));
  EXPECT_EQ(info.TypeCode(), LUMETRA_APP_TAB);
  EXPECT_TRUE(info.HasForm());
  EXPECT_EQ(info.Version(), 0x10203);
  EXPECT_TRUE(info.Optional());
  EXPECT_FALSE(info.Installed()) << "the manager decides";
  EXPECT_FALSE(info.IsBuiltIn());

  info.Activate();
  EXPECT_TRUE(info.Initialised());
  EXPECT_EQ(info.StartForm(nullptr, false), -1);
  EXPECT_EQ(info.FormCount(), 0);
  QString caption = "before";
  EXPECT_EQ(info.GetCaption(1, caption), -1);
  // With no caption entry the caller's text is replaced by "Unknown". An application that has the
  // entry but reports a failure leaves the text as it was, which the caption test below shows.
  EXPECT_EQ(caption, "Unknown");
  EXPECT_EQ(info.SetDefaultPath("/tmp"), -1);
  EXPECT_EQ(info.SetMeasStatus(1), -1);
  EXPECT_EQ(info.SendDeviceList(0, nullptr), -1);
  EXPECT_EQ(info.SetDeviceParam(0, LUMETRA_PARAM_OPTIONS, nullptr), -1);
  EXPECT_EQ(info.PushResult(TResultRecord{}, nullptr), -1);
  EXPECT_FALSE(info.CloseForm(1));
  EXPECT_EQ(info.Unload(), -1);
  EXPECT_FALSE(info.PostToApplication(WM_PLUGIN_MEASSTATUS, 0, 1));
  EXPECT_TRUE(info.LoadBitmap(0).isNull());
}

TEST_F(PlugInInfoTest, ALibraryWithoutARequiredEntryIsReleased) {
  {
    TPlugInInfo info(NOFORM_PLUGIN);
    EXPECT_FALSE(info.Bind());
    EXPECT_FALSE(info.Bound());
    // Checked while info still exists, so it is the failed Bind that released the library and not
    // the destructor.
    EXPECT_FALSE(IsLoaded(NOFORM_PLUGIN));
    EXPECT_EQ(info.StartForm(nullptr, true), -1);
  }
  {
    TPlugInInfo info(NULLNAME_PLUGIN);
    EXPECT_FALSE(info.Bind()) << "an application without a name";
    EXPECT_FALSE(IsLoaded(NULLNAME_PLUGIN));
  }
  TPlugInInfo missing((m_Temp.path() / "Absent.plugin.so").string());
  EXPECT_FALSE(missing.Bind());
  TPlugInInfo notALibrary((m_Temp.path() / "Text.plugin.so").string());
  // The file is there by the time Bind runs, so this case fails on the content, while the one
  // before it fails because the file is absent.
  test::WriteBytes(m_Temp.path() / "Text.plugin.so", "not a library");
  EXPECT_FALSE(notALibrary.Bind());
}

// Image files are named after the application's name in capitals, here "MINIMAL C", and not after
// the library file. The library is copied so that the images can be placed beside it in the
// temporary folder.
TEST_F(PlugInInfoTest, ButtonImagesLieBesideTheLibrary) {
  const auto copy = m_Temp.path() / "Minimal.plugin.so";
  std::filesystem::copy_file(MINIMAL_PLUGIN, copy);
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString((m_Temp.path() / "MINIMAL C.png").string())));
  image.fill(Qt::blue);
  ASSERT_TRUE(image.save(QString::fromStdString((m_Temp.path() / "MINIMAL C_C1.png").string())));
  TPlugInInfo info("Minimal.plugin.so", copy);
  ASSERT_TRUE(info.Bind());
  EXPECT_EQ(info.Bitmap().size(), QSize(4, 4));
  // Index 2 reads the file ending in _C1, so the index is not the number in the file name. The two
  // images have the same size, and the blue pixel shows which one was loaded.
  EXPECT_EQ(info.LoadBitmap(2).toImage().pixelColor(0, 0), QColor(Qt::blue));
  EXPECT_TRUE(info.LoadBitmap(1).isNull());
}

// Binds and activates the echo library, which records what it receives so that the tests can
// compare it through Echo().
class EchoTest : public PlugInInfoTest {
 protected:
  void SetUp() override {
    PlugInInfoTest::SetUp();
    m_Info = std::make_unique<TPlugInInfo>(ECHO_PLUGIN);
    ASSERT_TRUE(m_Info->Bind());
    m_Info->Activate();
    // The application's window becomes known only once messages are processed, so activation is
    // complete after this wait. If the wait fails, the test body is not run.
    ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return m_Info->ApplicationWindow() != 0; }, kWaitMs));
  }
  void TearDown() override { m_Info.reset(); }

  std::unique_ptr<TPlugInInfo> m_Info;
};

TEST_F(EchoTest, BindsWithItsUnicodeNameAndAnnouncesItsWindow) {
  // The literal is split because a hex escape takes in every hex digit that follows it: without
  // the break, the c after \xAF would become part of the escape.
  EXPECT_EQ(m_Info->Name(), QString::fromUtf8("\xC3\x9Cn\xC3\xAF"
                                              "c\xC3\xB6"
                                              "d\xC3\xA9 echo"));
  EXPECT_EQ(m_Info->TypeCode(), LUMETRA_APP_TAB_WITH_BUTTON);
  EXPECT_EQ(Echo().HostWindow, m_Info->HostWindow());
  EXPECT_EQ(m_Info->ApplicationWindow(), Echo().OwnWindow);
  EXPECT_TRUE(m_Info->PostToApplication(WM_PLUGIN_MEASSTATUS, 0, 1));
}

TEST_F(EchoTest, TextArrivesAsWholeUtf8Characters) {
  // 40,000 characters, two bytes each: the buffer takes 16,383 of them (32,766 bytes).
  QString path;
  for (int i = 0; i < 40000; ++i) path += QChar(0x00E9);
  EXPECT_EQ(m_Info->SetDefaultPath(path), 0);
  EXPECT_EQ(Echo().DefaultPath.size(), 32766u);
  // Odd-length prefix: 'a' then the two-byte characters; the cut never splits one.
  EXPECT_EQ(m_Info->SetDefaultPath("a" + path), 0);
  // 'a' and 16,382 characters take 1 + 32,764 = 32,765 bytes. One more character would make
  // 32,767, and no more than 32,766 fit.
  EXPECT_EQ(Echo().DefaultPath.size(), 32765u);
  // Decoding gives one QChar per whole character. Half a character at the end would decode to a
  // replacement character and make the count one too high.
  EXPECT_EQ(QString::fromUtf8(Echo().DefaultPath.c_str()).size(), 1 + 32764 / 2);

  EXPECT_EQ(m_Info->SetExperimentName(QString::fromUtf8("\xC3\x9Cn\xC3\xAF"
                                                        "c\xC3\xB6"
                                                        "d\xC3\xA9")),
            0);
  EXPECT_EQ(Echo().ExperimentName,
            "\xC3\x9Cn\xC3\xAF"
            "c\xC3\xB6"
            "d\xC3\xA9");

  EXPECT_EQ(m_Info->SaveSession(4, "/x/f.ses.xml", "plugins", "Echo\\4"), 0);
  EXPECT_EQ(Echo().Session, (std::vector<std::string>{"4", "/x/f.ses.xml", "plugins", "Echo\\4"}));
}

// Captions cross the interface as UTF-16. One of 999 units comes back whole, while one of 1000 is
// refused and not cut short.
TEST_F(EchoTest, CaptionsOfUpTo999UnitsComeBackWhole) {
  const std::u16string c999(999, u'x');
  SetEchoCaption(c999);
  QString caption;
  EXPECT_EQ(m_Info->GetCaption(100, caption), 0);
  EXPECT_EQ(caption.size(), 999);

  // A different letter is used so that even a partly copied caption would show in the text that
  // has to stay.
  SetEchoCaption(std::u16string(1000, u'y'));
  EXPECT_EQ(m_Info->GetCaption(100, caption), -1);
  EXPECT_EQ(caption.size(), 999) << "the host's caption stays";
  EXPECT_TRUE(caption.startsWith('x'));

  // The text has three UTF-16 units although it takes four bytes in UTF-8, so a mix-up of the two
  // lengths would show in the comparison.
  EXPECT_EQ(m_Info->SetCaption(100, QString::fromUtf8("T\xC3\xA4"
                                                      "b")),
            0);
  EXPECT_EQ(Echo().CaptionSet, u"T\u00E4b");
  EXPECT_TRUE(Echo().CaptionTerminated);
}

TEST_F(EchoTest, DeviceListsAndParameters) {
  // An empty list is sent as count 0 with a null pointer, and the call still reaches the
  // application and succeeds.
  EXPECT_EQ(m_Info->SendDeviceList(0, nullptr), 0);
  EXPECT_EQ(Echo().DeviceCount, 0);
  EXPECT_TRUE(Echo().DeviceListNull);

  const TDeviceListEntry list[] = {test::Entry("S1", 11), test::Entry("MUX", 12, 2)};
  EXPECT_EQ(m_Info->SendDeviceList(2, list), 0);
  ASSERT_EQ(Echo().Devices.size(), 2u);
  // The unary plus makes a copy of the value. EXPECT_EQ takes its arguments by reference, and a
  // member of a packed record cannot be bound to one.
  EXPECT_EQ(+Echo().Devices[1].m_DeviceId, 12);
  EXPECT_EQ(Echo().Devices[1].m_DeviceKind, 2);

  OptionsRecordType options;
  options.AutoConfIntTime = 1234;
  const auto image = OptionsRecordToImage(options);
  EXPECT_EQ(m_Info->SetDeviceParam(0, LUMETRA_PARAM_OPTIONS, image.data()), 0);
  // The options arrive as an image of 3,211 bytes, and the comparison covers all of them. A
  // changed field size or order in the record would alter what applications read.
  ASSERT_EQ(Echo().ParamBytes.size(), 3211u);
  EXPECT_EQ(std::memcmp(Echo().ParamBytes.data(), image.data(), image.size()), 0);

  const LumetraMergeInfo merge = MakeMergeInfo("Group", true);
  EXPECT_EQ(m_Info->SetDeviceParam(11, LUMETRA_PARAM_MERGE_INFO, &merge), 0);
  // The flag passed as true is expected at byte offset 64 of the record, which pins the layout the
  // application relies on.
  EXPECT_EQ(Echo().ParamBytes[64], 1);
}

// Takes a spectrum the whole way round: a view of it is posted, the application keeps a copy, and
// that copy is turned back into a spectrum. The values from MakeSpectrum differ by scan and pixel,
// so swapped or shifted data would not compare equal.
TEST_F(EchoTest, ASpectrumViewIsReadBackEqual) {
  const PlugSpectrumType spectrum = test::MakeSpectrum(300, 3, 8);
  TSpectrumView view(spectrum);
  EXPECT_EQ(m_Info->PostMeasurement(11, view.Record(), LUMETRA_POST_ROUND_END), 0);
  EXPECT_EQ(Echo().PostedDevice, 11);
  EXPECT_EQ(Echo().PostedStatus, 2);
  PlugSpectrumType back;
  ASSERT_TRUE(SpectrumFromView(Echo().Spectrum.Record, back));
  // Writing both fixed parts as bytes compares their fields in one step. The variable-length
  // arrays are not covered by that and are compared separately below.
  uint8_t a[kPlugSpectrumFixedSize], b[kPlugSpectrumFixedSize];
  WritePlugSpectrumFixedPart(spectrum, a);
  WritePlugSpectrumFixedPart(back, b);
  EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
  EXPECT_EQ(back.Scans[2], spectrum.Scans[2]);
  EXPECT_EQ(back.TimeStamps, spectrum.TimeStamps);
  EXPECT_EQ(back.IrradianceCal, spectrum.IrradianceCal);
  EXPECT_EQ(+back.DstrStatus.m_TotalScans, 77u);
}

TEST_F(EchoTest, FormsAndAThrowingEntry) {
  Echo().Undocked.clear();
  const int32_t first = m_Info->StartForm(nullptr, false);
  const int32_t second = m_Info->StartForm(nullptr, true);
  EXPECT_EQ(second, first + 1);
  // The second argument of StartForm is false for the first window only, so its id is the only one
  // recorded as undocked.
  EXPECT_EQ(Echo().Undocked, std::vector<int32_t>{first});
  EXPECT_EQ(m_Info->FormCount(), 2);
  EXPECT_EQ(m_Info->IndexOfForm(second), 1);
  // Two forms have the indexes 0 and 1. An index past the end gives -1, the value a failed
  // StartForm gives too.
  EXPECT_EQ(m_Info->FormIdAt(2), -1);

  EXPECT_EQ(m_Info->Unload(), -1) << "the exception stays in the host";
}

// Writes each request with its arguments as text into one list, so a single comparison covers
// values and order. The measuring flag is what the host gets when it asks whether a measurement
// runs.
struct RecordedRequests : TPlugInDeviceRequests {
  void SetSelectedDeviceId(int32_t id) override { calls.push_back("select " + std::to_string(id)); }
  void UpdateDeviceList() override { calls.push_back("update"); }
  void SetDeviceLineColor(int32_t id, int32_t colour) override {
    calls.push_back("colour " + std::to_string(id) + " " + std::to_string(colour));
  }
  bool Measuring() const override { return measuring; }
  void SetDeviceDigitalOut(int32_t id, uint32_t packed) override {
    calls.push_back("digital " + std::to_string(id) + " " + std::to_string(packed));
  }
  void SetDeviceAnalogOut(int32_t id, uint32_t packed) override {
    calls.push_back("analog " + std::to_string(id) + " " + std::to_string(packed));
  }
  std::vector<std::string> calls;
  bool measuring = false;
};

// Receives the events of TPlugInInfo. The sender of a closed form is kept as well, since a handler
// may serve more than one application.
struct FormEvents {
  void Closed(void* sender, int32_t id) { closed.push_back(id), this->sender = sender; }
  void Caption(void*, int32_t id) { captions.push_back(id); }
  void Event(void*) { ++events; }
  std::vector<int32_t> closed, captions;
  void* sender = nullptr;
  int events = 0;
};

// Posts the messages an application can send to the host window and checks what the host makes of
// them: requests go to the device interface, form messages become events, and a status question is
// answered back to the application.
TEST_F(EchoTest, MessagesFromTheApplication) {
  RecordedRequests requests;
  m_Info->SetDeviceRequests(&requests);
  FormEvents events;
  TDelegateList::AddValue(m_Info->OnFormClosed, TValueEvent(&events, &FormEvents::Closed));
  TDelegateList::AddValue(m_Info->OnCaptionChanged, TValueEvent(&events, &FormEvents::Caption));
  TDelegateList::AddNotify(m_Info->OnApplicationEvent, TNotifyEvent(&events, &FormEvents::Event));
  const int32_t form = m_Info->StartForm(nullptr, true);
  // Emptied so that the replies counted below belong to the questions asked in this test.
  Echo().MeasStatus.clear();

  const uintptr_t host = m_Info->HostWindow();
  ASSERT_TRUE(winmsg_PostMessage(host, WM_PLUGIN_FORMCLOSED, 4711, 0));  // unknown form
  ASSERT_TRUE(winmsg_PostMessage(host, WM_PLUGIN_GETMEASSTATUS, 0, 0));
  // The cast to int32_t comes first, so the negative id is sign-extended when it is widened. The
  // host has to narrow it again to arrive at -5.
  ASSERT_TRUE(winmsg_PostMessage(host, WM_PLUGIN_SELECTDEVICE, uintptr_t(int32_t(-5)), 0));
  ASSERT_TRUE(winmsg_PostMessage(host, WM_PLUGIN_UPDATEDEVICES, 0, 0));
  ASSERT_TRUE(winmsg_PostMessage(host, WM_PLUGIN_DEVICECOLOR, 11, 0xFF00));
  ASSERT_TRUE(winmsg_PostMessage(host, WM_PLUGIN_DIGITALOUT, 11, 0x30001));
  ASSERT_TRUE(winmsg_PostMessage(host, WM_PLUGIN_ANALOGOUT, 11, (2 << 16) | 50000));
  ASSERT_TRUE(winmsg_PostMessage(host, 0x8004, 0, 0));  // ignored
  ASSERT_TRUE(winmsg_PostMessage(host, 0x800B, 0, 0));  // ignored
  ASSERT_TRUE(winmsg_PostMessage(host, WM_PLUGIN_CAPTION, uintptr_t(form), 0));
  ASSERT_TRUE(winmsg_PostMessage(host, WM_PLUGIN_EVENT, 0, 0));
  ASSERT_TRUE(winmsg_PostMessage(host, WM_PLUGIN_FORMCLOSED, uintptr_t(form), 0));
  // The message that closes the started form is posted last. Messages are handled in the order
  // they were posted, so once two closings are recorded the ones between them have been dealt
  // with.
  ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return events.closed.size() == 2; }, kWaitMs));

  // The closing of an unknown form is reported too, but only the started form was in the list that
  // FormCount counts.
  EXPECT_EQ(events.closed, (std::vector<int32_t>{4711, form}));
  EXPECT_EQ(events.sender, m_Info.get());
  EXPECT_EQ(events.captions, std::vector<int32_t>{form});
  EXPECT_EQ(events.events, 1);
  EXPECT_EQ(m_Info->FormCount(), 0);
  EXPECT_EQ(Echo().MeasStatus, std::vector<int32_t>{0}) << "answered even without any measurement";
  // 0xFF00 is 65280, 0x30001 is 196609, and (2 << 16) | 50000 is 131072 + 50000 = 181072. The host
  // passes the packed values on as they are and does not take them apart.
  EXPECT_EQ(requests.calls, (std::vector<std::string>{"select -5", "update", "colour 11 65280", "digital 11 196609",
                                                      "analog 11 181072"}));

  requests.measuring = true;
  ASSERT_TRUE(winmsg_PostMessage(host, WM_PLUGIN_GETMEASSTATUS, 0, 0));
  ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return Echo().MeasStatus.size() == 2; }, kWaitMs));
  EXPECT_EQ(Echo().MeasStatus.back(), 1);
  // The delegates point to the local events object, which ends with this function, while m_Info
  // lives until TearDown. They are removed so that a late event cannot reach an object that is
  // gone.
  TDelegateList::Clear(m_Info->OnFormClosed);
  TDelegateList::Clear(m_Info->OnCaptionChanged);
  TDelegateList::Clear(m_Info->OnApplicationEvent);
}

// ---- Built-in applications ---------------------------------------------------------------------

int g_NameCalls = 0;
// This counter and g_NameCalls show whether and how often the host called into a table. They are
// global because table entries are plain functions, so the test resets them before it binds.
int g_InitialiseCalls = 0;
int32_t CoreType() { return LUMETRA_APP_TAB_WITH_BUTTON; }
const char16_t* CoreName() {
  ++g_NameCalls;
  return u"From the table";
}
uint8_t CoreHasForm() { return 1; }
int32_t CoreVersion() { return 0x10000; }
// The comma expression counts the call and then returns 0.
int32_t CoreInitialise(uintptr_t) { return ++g_InitialiseCalls, 0; }
int32_t CoreStart(uintptr_t, void*) { return 1; }
// Doubling the id shows that both the argument and the result pass through: 21 must come back as
// 42.
int32_t CoreAfterLoad(int32_t formId) { return formId * 2; }

LumetraSlotTable CoreTable() {
  // The braces set every entry to null, so the ones not assigned below count as absent.
  LumetraSlotTable t{};
  t.OSP_PlugIn = CoreType;
  t.OSP_GetName = CoreName;
  t.OSP_HasForm = CoreHasForm;
  t.OSP_GetVersion = CoreVersion;
  t.OSP_Initialize = CoreInitialise;
  t.OSP_StartForm = CoreStart;
  t.AfterLoadSession = CoreAfterLoad;
  return t;
}

// The second argument of the registration makes the difference. With true the application is
// installed, not optional and named by its registered text. With false it is optional, not
// installed at first, and asked for its name through the table.
TEST_F(PlugInInfoTest, BuiltInApplicationsBindFromTheirRegisteredTables) {
  // The registry is shared by the whole process, so it is emptied before the test and again at its
  // end.
  ClearBuiltInApplications();
  RegisterBuiltInApplication("Spectrum", true, CoreTable(), "SPECTRUM1D");
  RegisterBuiltInApplication("Color", false, CoreTable(), "COLOR");
  EXPECT_EQ(BuiltInApplicationNames(), (std::vector<std::string>{"Spectrum", "Color"}));
  g_NameCalls = g_InitialiseCalls = 0;

  TPlugInInfo core("Spectrum");
  ASSERT_TRUE(core.Bind());
  EXPECT_TRUE(core.IsBuiltIn());
  EXPECT_EQ(core.Name(), "Spectrum");
  EXPECT_EQ(g_NameCalls, 0) << "a core application's name is its fixed text";
  EXPECT_TRUE(core.Installed());
  EXPECT_FALSE(core.Optional());
  EXPECT_EQ(core.Version(), 0x10000);
  EXPECT_EQ(core.Slots().OSP_StartForm, nullptr) << "window entries come with the first start";
  // The table does have a start entry, but it is withheld until Activate, so a start before that
  // gives -1. AfterLoadSession is no window entry and works at once.
  EXPECT_EQ(core.StartForm(nullptr, true), -1);
  EXPECT_EQ(core.AfterLoadSession(21), 42);
  core.Activate();
  // A second activation must not initialise the application again, hence the count of 1 below.
  core.Activate();
  EXPECT_EQ(g_InitialiseCalls, 1);
  EXPECT_EQ(core.StartForm(nullptr, true), 1);

  TPlugInInfo optional("Color");
  ASSERT_TRUE(optional.Bind());
  EXPECT_EQ(optional.Name(), "From the table");
  EXPECT_EQ(g_NameCalls, 1);
  EXPECT_FALSE(optional.Installed());
  EXPECT_TRUE(optional.Optional());

  TPlugInInfo unknown("Spectrum2");  // not built in and no such file
  EXPECT_FALSE(unknown.Bind());
  ClearBuiltInApplications();
}

}  // namespace
}  // namespace lumetra8
