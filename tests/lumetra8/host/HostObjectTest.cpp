// The host objects of the built-in applications, driven through the application manager.
#include <cstring>
#include <thread>

#include "HostGuiTestSupport.h"
#include "HostTestHelpers.h"
#include "host/Devices.h"
#include "host/ResultStorage.h"
#include "host/SpectrumView.h"
#include "winmsg.h"

namespace lumetra8::test {
namespace {

// Drives the application manager with host objects and recording test windows, and checks what
// passes between the device manager, the hosts, their device stores, the result storage and the
// windows. The fixture adds one simulated spectrometer once the base class has made the device
// manager; a test then makes the application manager, starts applications by name and looks at
// what their windows recorded. Many host calls are checked as soon as they return, while posted
// messages and values from other threads need ProcessUntil to run the event loop first. The
// placement table is tested without the fixture.
class HostObjectTest : public HostGuiTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because AddSim works on the device manager created there.
    HostGuiTest::SetUp();
    m_Sim = &AddSim("SIMA");
  }
  // Borrowed: the device was made through m_Devices, which TearDown resets, so the pointer is for
  // use within a test body.
  TDeviceBase* m_Sim = nullptr;
};

TEST_F(HostObjectTest, InstanceNumbersAreReusedFormIdsNever) {
  MakeManager();
  const int32_t first = Start("Spectrum");
  const int32_t second = Start("Spectrum");
  ASSERT_GT(first, 0);
  ASSERT_GT(second, first);
  EXPECT_EQ(Window("Spectrum", 0)->windowTitle(), QString("Spectrum 1"));
  EXPECT_EQ(Window("Spectrum", 1)->windowTitle(), QString("Spectrum 2"));
  EXPECT_EQ(m_Pager->count(), 2);
  m_Manager->CloseForm("Spectrum", first);
  EXPECT_EQ(m_Pager->count(), 1);
  const int32_t third = Start("Spectrum");
  EXPECT_GT(third, second);
  // The number 1 in the caption was freed by closing the first window and is taken again, while
  // the form id goes on rising. A stale id therefore cannot hit a newer window.
  EXPECT_EQ(Host("Spectrum").FindForm(third)->windowTitle(), QString("Spectrum 1"));
  EXPECT_EQ(m_Pager->currentWidget(), Host("Spectrum").FindForm(third));
  EXPECT_EQ(m_Manager->FindByName("Spectrum")->FormCount(), 2);
}

TEST_F(HostObjectTest, RefusedStartsAnswerMinusOne) {
  // The library is copied and listed as installed before the manager is made, so that the refusal
  // below is about its type code and not about a missing application.
  CopyPlugin(ODDTYPE_PLUGIN);
  WriteInstalled({"OddType.plugin.so"});
  MakeManager();
  EXPECT_GT(Start("FWHM"), 0);
  // A second FWHM window is refused, and the count below shows that the first one stays.
  EXPECT_EQ(Start("FWHM"), -1);
  EXPECT_EQ(Host("FWHM").FormCount(), 1);
  EXPECT_EQ(Start("TimeSeries"), -1);  // no window class registered
  EXPECT_EQ(Start("Odd type"), -1);    // a type code the program does not know
  EXPECT_EQ(Start("No such application"), -1);
  // Only the one successful start has added a page; the refused ones leave none behind.
  EXPECT_EQ(m_Pager->count(), 1);
}

TEST_F(HostObjectTest, StoreOnlySpectraReachTheStoreButNoWindow) {
  MakeManager();
  Start("Spectrum");
  TTestWindow* window = Window("Spectrum", 0);
  TDevices* store = Host("Spectrum").Devices();
  const TDevicePtr entry = store->FindById(IdOf(*m_Sim));
  ASSERT_NE(entry, nullptr);
  const uint32_t stamp = entry->DataStamp();
  const PlugSpectrumType spectrum = MakeSpectrum(32, 2, 5);
  const TSpectrumView view(spectrum);
  // With status 0 the spectrum goes into the store, seen by the new stamp and the 32 pixels, but
  // no window is told.
  Host("Spectrum").PostMeasurement(IdOf(*m_Sim), view.Record(), 0);
  EXPECT_NE(entry->DataStamp(), stamp);
  PlugSpectrumType copy;
  entry->GetSpectrum(copy);
  EXPECT_EQ(copy.PixelCount, 32u);
  EXPECT_TRUE(window->Arrived.empty());
  // The same record with a status other than 0 also reaches the window, which is given the device
  // id and the status 3.
  Host("Spectrum").PostMeasurement(IdOf(*m_Sim), view.Record(), 3);
  EXPECT_EQ(window->Arrived, (std::vector<TTestWindow::TArrival>{{IdOf(*m_Sim), 3}}));
}

TEST_F(HostObjectTest, OptionsWithDeviceIdZeroChangeOnlyTheOptionsCopy) {
  // Set before the manager starts the application, since the host receives the program's options
  // at its start.
  Services().OptionsValue.SuppressSaveComments = false;
  MakeManager();
  Start("Spectrum");
  TTestWindow* window = Window("Spectrum", 0);
  const TDevicePtr entry = Host("Spectrum").Devices()->FindById(IdOf(*m_Sim));
  const int32_t colour = entry->LineColor();
  // Counted after the start, so that notifications from starting up do not blur the comparison
  // below.
  const size_t changes = window->Changed.size();
  EXPECT_FALSE(Host("Spectrum").Options().SuppressSaveComments);
  OptionsRecordType options = Services().OptionsValue;
  options.SuppressSaveComments = true;
  options.WavelengthNrDecimals = 5;
  const auto image = OptionsRecordToImage(options);
  // Device id 0 addresses the application's options and no device: the entry's colour and the
  // number of change calls stay the same.
  Host("Spectrum").SetDeviceParam(0, LUMETRA_PARAM_OPTIONS, image.data());
  EXPECT_TRUE(Host("Spectrum").Options().SuppressSaveComments);
  EXPECT_EQ(Host("Spectrum").Options().WavelengthNrDecimals, 5);
  EXPECT_EQ(entry->LineColor(), colour);
  EXPECT_EQ(window->Changed.size(), changes);
  // The manager sends the program's options with every start and on request.
  Services().OptionsValue.WavelengthNrDecimals = 7;
  m_Manager->SendOptions();
  // The program's own options replace the whole copy, so the 5 set directly on the host gives way
  // to 7.
  EXPECT_EQ(Host("Spectrum").Options().WavelengthNrDecimals, 7);
}

TEST_F(HostObjectTest, EmptyCaptionRedocksAFloatingWindowWhoseDockFlagIsSet) {
  MakeManager();
  const int32_t id = Start("Spectrum");
  TTestWindow* window = Window("Spectrum", 0);
  window->FloatAt(QRect(50, 50, 200, 150));
  ASSERT_TRUE(window->IsFloating());
  // Floating alone does not clear the dock flag, and that flag is what lets the empty caption
  // below bring the window back.
  ASSERT_TRUE(window->DockedAtStart);
  m_Manager->SetCaption("Spectrum", id, QString());
  EXPECT_FALSE(window->IsFloating());
  EXPECT_GE(m_Pager->indexOf(window), 0);
  // The empty caption also restores the default title made from the application name and instance
  // number.
  EXPECT_EQ(window->windowTitle(), QString("Spectrum 1"));
  // A window placed away from the origin lost the flag and stays where it is.
  Host("Spectrum").SetPosition(id, 30, 40, 200, 150, LUMETRA_POSITION_FLOAT);
  m_Manager->SetCaption("Spectrum", id, QString("Moved"));
  EXPECT_TRUE(window->IsFloating());
  EXPECT_EQ(window->windowTitle(), QString("Moved"));
}

TEST_F(HostObjectTest, AShrunkResultListIsAppliedBeforeTheWindowsHearOfIt) {
  // The base fixture registers window classes for Spectrum and FWHM only; without this one a start
  // of TimeSeries is refused. TearDown unregisters it.
  RegisterFormClass("TTimeSeriesChild", [](TPlugBase& host) { return new TTestWindow(host); });
  MakeManager();
  Start("TimeSeries");
  TTestWindow* window = Window("TimeSeries", 0);
  const TResultRecord a = MakeResultRecord("Spectrum", 0, "Peak", "nm", 1, 5);
  const TResultRecord b = MakeResultRecord("Spectrum", 0, "Valley", "nm", 2, 6);
  const TResultRecord both[] = {a, b};
  // Drops the counts recorded while starting, so that only the two calls below are compared.
  window->ResultCounts.clear();
  Host("TimeSeries").SetResultList(2, both);
  Host("TimeSeries").SetResultList(1, &b);
  // The window notes the size of the host's list at the moment it is told. A host that told its
  // windows before applying the shorter list would give 2 and 2.
  EXPECT_EQ(window->ResultCounts, (std::vector<size_t>{2, 1}));
  ASSERT_EQ(Host("TimeSeries").PublishedResults().size(), 1u);
  EXPECT_TRUE(SameResult(Host("TimeSeries").PublishedResults()[0], b));
  // The same result under a new label (its window renamed): the list shows the new label.
  const TResultRecord renamed[] = {MakeResultRecord("Spectrum", 0, "Trough", "nm", 2, 6), a};
  Host("TimeSeries").SetResultList(2, renamed);
  const std::vector<TResultRecord>& published = Host("TimeSeries").PublishedResults();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(std::string(published[0].m_Label), "Trough");
  // The list keeps the order in which it was delivered: the renamed result first, then the one
  // that had been dropped before.
  EXPECT_TRUE(SameResult(published[1], a));
}

TEST_F(HostObjectTest, RegisteredResultsCarryLabelAndUnitAtTheirOffsets) {
  MakeManager();
  Start("Spectrum");
  Host("Spectrum")
      .RegisterResult(TResultInfo{.type = LUMETRA_RESULT_FWHM,
                                  .formInstance = 0,
                                  .key = 7,
                                  .label = "Peak width of the first band",
                                  .unit = "nm"});
  const auto list = m_Manager->Results().GetList();
  ASSERT_EQ(list.size(), 1u);
  // Read as raw bytes, so that the offsets 40 for the label and 105 for the unit are tested as
  // another module would see them.
  const auto* bytes = reinterpret_cast<const char*>(&list[0]);
  EXPECT_STREQ(bytes, "Spectrum");
  EXPECT_STREQ(bytes + 40, "Peak width of the first band");
  EXPECT_STREQ(bytes + 105, "nm");
  EXPECT_EQ(list[0].m_Key, 7);
  // Label and unit are left empty here and the result is still found: type, instance and key are
  // enough to identify it within its application.
  Host("Spectrum")
      .UnregisterResult(TResultInfo{.type = LUMETRA_RESULT_FWHM, .formInstance = 0, .key = 7, .label = {}, .unit = {}});
  EXPECT_EQ(m_Manager->Results().Count(), 0);
}

TEST_F(HostObjectTest, FemtoPublishesItsPulseWidth) {
  MakeManager();
  ASSERT_NE(m_Manager->EnsureStarted("Femto"), nullptr);
  const TResultInfo info{.type = LUMETRA_RESULT_FEMTO, .formInstance = 0, .key = 1, .label = "Pulse", .unit = "fs"};
  Host("Femto").RegisterResult(info);
  const LumetraResultValue40 value{3, 0, {41.5, 2, 3, 4}};
  Host("Femto").UpdateResult(info, &value);
  const void* read = nullptr;
  ASSERT_TRUE(m_Manager->Results().GetValue(Host("Femto").MakeRecord(info), &read));
  // The value went in with a leading 3 and a nested array; it is read back as a row of doubles,
  // 3.0 at index 0 and 41.5 at index 1.
  EXPECT_EQ(static_cast<const double*>(read)[0], 3.0);
  EXPECT_EQ(static_cast<const double*>(read)[1], 41.5);
}

TEST_F(HostObjectTest, ValuesPublishedOnAWorkerThreadReachEveryWindowOnTheGuiThread) {
  RegisterFormClass("TTimeSeriesChild", [](TPlugBase& host) { return new TTestWindow(host); });
  MakeManager();
  Start("Spectrum");
  Start("TimeSeries");
  Start("TimeSeries");
  const TResultInfo info{.type = LUMETRA_RESULT_PEAK, .formInstance = 0, .key = 3, .label = "Peak", .unit = "nm"};
  Host("Spectrum").RegisterResult(info);
  TTestWindow* a = Window("TimeSeries", 0);
  TTestWindow* b = Window("TimeSeries", 1);
  // Waits until TimeSeries knows the result, so that the worker's values are published to an
  // application that already lists it.
  ASSERT_TRUE(ProcessUntil([&] { return Host("TimeSeries").PublishedResults().size() == 1; }));
  std::thread worker([&] {
    for (int i = 1; i <= 100; ++i) {
      const LumetraResultValue32 value{i, 0, {0.5, 0, 0}};
      Host("Spectrum").UpdateResult(info, &value);
    }
  });
  // Once the worker has ended, 100 is certain to be the last value published.
  worker.join();
  // One push to each window is not enough, as it may carry an early value; the storage must also
  // have nothing pending.
  ASSERT_TRUE(ProcessUntil([&] { return a->Pushed > 0 && b->Pushed > 0 && !m_Manager->Results().HasPending(); }));
  for (TTestWindow* w : {a, b}) {
    EXPECT_TRUE(w->PushedOnGuiThread);
    // Only the final value is required. The test does not ask for 100 pushes, so values in between
    // may be skipped.
    EXPECT_EQ(w->LastPushed, 100.0);
  }
}

TEST_F(HostObjectTest, RequestsOfApplicationsReachTheDeviceManager) {
  TDeviceBase& other = AddSim("SIMB");
  MakeManager();
  Start("Spectrum");
  TPlugInInfo* app = m_Manager->FindByName("Spectrum");
  // Posting only queues the message, so the effect on the device manager is awaited through the
  // event loop.
  ASSERT_TRUE(winmsg_PostMessage(app->HostWindow(), WM_PLUGIN_SELECTDEVICE, uint32_t(IdOf(other)), 0));
  ASSERT_TRUE(ProcessUntil([&] { return m_Devices->SelectedDeviceId() == other.DeviceId; }));
  ASSERT_TRUE(winmsg_PostMessage(app->HostWindow(), WM_PLUGIN_DEVICECOLOR, uint32_t(IdOf(other)), 0x123456));
  ASSERT_TRUE(ProcessUntil([&] { return static_cast<TScopeDeviceBase&>(other).LineColor == 0x123456u; }));
}

TEST_F(HostObjectTest, DeviceManagerEventsReachTheWindows) {
  MakeManager();
  Start("Spectrum");
  TTestWindow* window = Window("Spectrum", 0);
  // The application announces its window asynchronously; messages need it.
  ASSERT_TRUE(ProcessUntil([&] { return m_Manager->FindByName("Spectrum")->ApplicationWindow() != 0; }));
  window->MeasStatus.clear();
  TDelegateList::InvokeNotify(m_Devices->OnMeasuringChanged, m_Devices.get());
  ASSERT_TRUE(ProcessUntil([&] { return !window->MeasStatus.empty(); }));
  // No measurement was started, so the single status passed on is 0.
  EXPECT_EQ(window->MeasStatus, (std::vector<int32_t>{0}));

  auto& scope = static_cast<TScopeDeviceBase&>(*m_Sim);
  scope.m_DarkState = kDarkSaved;
  window->Changed.clear();
  TDelegateList::InvokeNotify(m_Devices->OnDarkRefSaved, m_Sim);
  // Checked without running the event loop: the saved dark state is in the application's store
  // when the notification returns.
  EXPECT_EQ(Host("Spectrum").Devices()->FindById(IdOf(*m_Sim))->DarkState(), kDarkSaved);
  // Reference and dark state each tell the windows.
  EXPECT_EQ(window->Changed, (std::vector<int32_t>{IdOf(*m_Sim), IdOf(*m_Sim)}));

  scope.LineColor = 0x00AB00;
  TDelegateList::InvokeValue(m_Devices->OnDeviceParamsChanged, m_Sim, 0);
  EXPECT_EQ(Host("Spectrum").Devices()->FindById(IdOf(*m_Sim))->LineColor(), 0x00AB00);
  // Unlike the colour in the store, the call to the window is awaited through the event loop.
  ASSERT_TRUE(ProcessUntil([&] { return window->AppearanceChanges > 0; }));
}

TEST(ArrangementTest, Table) {
  const QSize pager(1010, 610);
  const QPoint origin(100, 50);
  struct Case {
    int n;
    int columns, rows, width, height, mode;
  };
  // The usable area is 1010 - 10 by 610 - 10, that is 1000 by 600. Five windows take three columns
  // and two rows, each 1000 / 3 = 333 wide and 600 / 2 = 300 high. One window gets mode 0, three
  // or five get mode 4.
  for (const Case& c : {Case{1, 1, 1, 1000, 600, 0}, Case{3, 2, 2, 500, 300, 4}, Case{5, 3, 2, 333, 300, 4}}) {
    const auto grid = ArrangementPlacements(TArrangement::Grid, c.n, pager, origin);
    ASSERT_EQ(grid.size(), size_t(c.n));
    for (int k = 0; k < c.n; ++k) {
      const TPlacement& p = grid[size_t(k)];
      // Filled row by row from the origin moved by 10 each way. Window 4 of five is in column 1,
      // row 1, at x = 110 + 333 = 443 and y = 60 + 300 = 360.
      EXPECT_EQ(p.Rect, QRect(110 + (k % c.columns) * c.width, 60 + (k / c.columns) * c.height, c.width, c.height))
          << c.n << " windows, window " << k;
      EXPECT_EQ(p.Mode, c.mode);
    }
    // The row count is read from the last window: for five, (360 - 60) / 300 + 1 = 2.
    EXPECT_EQ((grid.back().Rect.y() - 60) / c.height + 1, c.rows);
  }
  const auto side = ArrangementPlacements(TArrangement::SideBySide, 2, pager, origin);
  // Tiles in one row or column line up: the last is as large as the first.
  EXPECT_EQ(side[1], (TPlacement{QRect(110 + 500, 60, 500, 600), 0}));
  const auto stacked = ArrangementPlacements(TArrangement::Stacked, 3, pager, origin);
  // Three stacked windows share the height, 600 / 3 = 200 each, so the third begins at y = 60 +
  // 400 = 460 with the full width.
  EXPECT_EQ(stacked[2], (TPlacement{QRect(110, 60 + 2 * 200, 1000, 200), 4}));
  const auto docked = ArrangementPlacements(TArrangement::Docked, 2, pager, origin);
  // Docked windows get the pager's whole size from its own corner, without the screen origin or
  // the margin of 10.
  EXPECT_EQ(docked[0], (TPlacement{QRect(0, 0, 1010, 610), 8}));
  EXPECT_TRUE(ArrangementPlacements(TArrangement::Docked, 0, pager, origin).empty());
}

TEST_F(HostObjectTest, ArrangementsPlaceTheTabWindowsAndDockAllBringsThemBack) {
  MakeManager();
  m_Manager->DockAll();  // nothing started: nothing happens
  EXPECT_TRUE(m_Manager->DockingEnabled());
  Start("Spectrum");
  Start("Spectrum");
  Start("FWHM");
  m_Manager->ArrangeGrid();
  // Arranging switches docking off for the manager as a whole, until DockAll switches it on again.
  EXPECT_FALSE(m_Manager->DockingEnabled());
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Window("Spectrum", i)->IsFloating());
  EXPECT_TRUE(Window("FWHM", 0)->IsFloating());
  EXPECT_EQ(Window("FWHM", 0)->DockedCalls, (std::vector<bool>{false}));  // mode 4 with three windows
  m_Manager->DockAll();
  EXPECT_TRUE(m_Manager->DockingEnabled());
  // All three windows are pages again, the two of Spectrum and the one of FWHM.
  EXPECT_EQ(m_Pager->count(), 3);
  EXPECT_FALSE(Window("FWHM", 0)->IsFloating());
}

}  // namespace
}  // namespace lumetra8::test
