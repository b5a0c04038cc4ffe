// The series panels, the picker and the periodic-saving and live-output forms, offscreen, driven by
// object names over a real series list, real files in a temporary profile and workbooks read back by
// an independent reader.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QHeaderView>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QSpinBox>
#include <QTableWidget>

#include <QRegularExpression>

#include <fstream>
#include <thread>

#include "SharedSource/GuiHelpers.h"
#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/SharedSource/PictureTestSupport.h"
#include "lumetra8/SharedSource/PostedEvents.h"
#include "spectrum/LiveOutputFrm.h"
#include "spectrum/PeriodicSaveFrm.h"
#include "host/PlugInText.h"
#include "spectrum/SeriesAdmFrm.h"
#include "spectrum/SeriesFormDialogs.h"
#include "spectrum/SeriesList.h"
#include "spectrum/SeriesPicker.h"
#include "SpectrumTestSupport.h"
#include "SharedSource/UserMessages.h"
#include "platform/excel/XlsxProbe.h"
#include "host/Devices.h"
#include "host/PlugBase.h"
#include "winmsg.h"

namespace fs = std::filesystem;

namespace lumetra8::test {
namespace {

// Drives the panel, picker, periodic-saving and live-output forms as a user would, by clicking and
// editing widgets found by name, and checks the effect on the series list, the files and the
// messages. SeriesPanelsGui supplies the host, the list, a recording message sink and replaceable
// dialogs, and the other fixtures build on it. Series data is touched under TSeriesListLock, while
// work done on other threads reaches the widgets only once the event loop runs, hence the many
// waits. The last part draws whole windows and measures their pixels.
double Flat(double) { return 1000; }

// Keeps the event loop running while it waits, which a plain sleep would not do: calls posted to
// the GUI thread would stay undelivered. It gives up at the limit and returns the outcome, so
// callers wrap it in an expectation.
bool ProcessUntil(const std::function<bool()>& done) { return WaitProcessingMessagesUntil(done, 10000); }

template <class W>
W* Child(QWidget* parent, const QString& name) {
  // A missing child is reported with its name before the null pointer goes back to the caller, so
  // the log tells which object name no longer matches.
  W* w = parent->findChild<W*>(name);
  EXPECT_NE(w, nullptr) << name.toStdString();
  return w;
}

// The pattern accepts only names that end in digits, and the id itself is read from the Tag
// property. Sorting makes the result independent of the order of the children. Tests also rely on
// later series having larger ids, so the last entry is the newest one.
std::vector<int32_t> PanelIds(QWidget& form) {
  std::vector<int32_t> ids;
  for (QFrame* f : form.findChildren<QFrame*>(QRegularExpression("^SeriePanel\\d+$")))
    ids.push_back(f->property("Tag").toInt());
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A directory is listed in no particular order, so the names are sorted before tests compare them
// with a fixed list.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Messages the host window receives from the panels.
struct THostInbox {
  // Does nothing on purpose: messages are taken from the queue by Next instead of being handled
  // here.
  static void Handler(void*, uintptr_t, uint32_t, uintptr_t, intptr_t) {}
  uintptr_t Window = winmsg_CreateWindow(&THostInbox::Handler, nullptr);
  ~THostInbox() { winmsg_DestroyWindow(Window); }
  // The first waiting message with that number.
  std::optional<WinMsgMessage> Next(uint32_t message) {
    // Messages with other numbers are taken out and dropped on the way, so a test that expects
    // several kinds must ask for them in the order they arrive. Nothing is returned once
    // winmsg_GetMessage stops delivering.
    WinMsgMessage m{};
    while (winmsg_GetMessage(Window, &m, 2000) == 1)
      if (m.message == message) return m;
    return std::nullopt;
  }
};

class SeriesPanelsGui : public ::testing::Test {
 protected:
  // The order matters: the sink is in place before the host and the list start, so whatever they
  // tell the user is recorded, and the list is made from the devices of a host that is already
  // initialised.
  void SetUp() override {
    EnsureQApplication();
    // Keeps a copy of the dialog hooks. Tests replace entries in the shared object that
    // SeriesFormDialogs returns, and without the copy a replaced hook would reach into the next
    // test.
    m_Dialogs = SeriesFormDialogs();
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_OldSink = SetUserMessageSink(m_Messages);
    host.Initialize(inbox.Window);
    list = std::make_unique<TSeriesList>(host.Devices());
    // The first device name holds a markup tag, so a panel that fails to escape names shows up in
    // the tests.
    const std::vector<TDeviceListEntry> entries = {MakeDeviceListEntry("AAAA000001", "<b>x", 1, 1, 8),
                                                   MakeDeviceListEntry("BBBB000002", "Second", 2, 1, 8)};
    host.Devices()->SetDeviceList(int32_t(entries.size()), entries.data());
  }
  // Puts back the two things that outlive the fixture, the dialog hooks and the message sink.
  void TearDown() override {
    SeriesFormDialogs() = m_Dialogs;
    SetUserMessageSink(m_OldSink);
  }
  // The whole record is valid here, from pixel 0 to the last, so the start value expected in a
  // panel is Wavelengths(200)[0].
  int32_t AddLive(const std::string& serial, int32_t deviceId, int pixels = 200) {
    PlugSpectrumType r = MakeRecord(pixels, 0, pixels - 1, Flat, serial, "Dev " + serial);
    return list->AddLiveSeries(r, {.DeviceId = deviceId});
  }
  int32_t AddFile(const std::string& name, const std::string& serial, const std::string& tag = {}) {
    PlugSpectrumType r = MakeRecord(200, 0, 199, Flat, serial, "File " + serial);
    if (!tag.empty()) SetFixedText(r.MergeGroupName, tag);
    TFileSeriesOptions o;
    o.FileName = name;
    o.GroupTag = tag;
    return list->AddFileSeries(r, o);
  }
  // One refresh of the list. Tests call it before they show a form when they need a list without
  // pending changes, so that a later redraw request can only come from what the test does.
  void Pass() {
    double a = 1, b = 0;
    list->RefreshSeries(a, b);
  }
  // Copies the id out under the lock, so the caller needs none and keeps no pointer to the series.
  int32_t DeviceIdOf(int32_t id) {
    TSeriesListLock lock(*list);
    return list->FindSeries(id)->DeviceId;
  }
  std::vector<std::string> Messages() const { return m_Messages->UserMessages(); }

  QApplication& app = EnsureQApplication();  // before the widget members of the fixtures below
  TProfile profile;
  THostInbox inbox;
  TPlugBase host{"PanelsTest", "TPanelsTestWindow", 0};
  // Built on the devices of host, which in turn posts to the window of inbox. Declared after both,
  // it is destroyed before them.
  std::unique_ptr<TSeriesList> list;
  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_OldSink;
  TSeriesFormDialogs m_Dialogs;
};

// ---- series panels -----------------------------------------------------------------------------

TEST_F(SeriesPanelsGui, OnePanelPerSeriesWithEscapedNamesAndOneCaptionLine) {
  const int32_t a = AddLive("AAAA000001", 1);
  const int32_t b = AddLive("BBBB000002", 2);
  const int32_t f = AddFile("/data/<i>one.Raw8", "FFFF000003");
  const int32_t member = AddFile("/data/group.Raw8", "MMMM000004", "GRP");
  ASSERT_GE(member, 0);
  const int32_t band = list->AddIntegralMarker({.ParentId = a, .Start = 300, .Stop = 400});
  TSeriesAdmFrm form;
  // The host gives the form access to the device list, and that is where the name shown for the
  // live series comes from: device 1 is listed as "<b>x", while the record itself says "Dev
  // AAAA000001".
  form.Host = &host;
  form.SetSeriesList(list.get());
  form.show();
  EXPECT_EQ(PanelIds(form), (std::vector<int32_t>{a, b, f, band}));
  // A merge member is in the list but has no panel of its own, so looking for it gives null.
  EXPECT_EQ(form.FindPanel(member), nullptr);

  // Device and file names are text, never markup.
  QFrame* live = form.FindPanel(a);
  auto* name = Child<QLabel>(live, "spectrometerSerial");
  // The outer bold tags belong to the panel. Only the name between them is escaped, so "<b>x"
  // becomes "&lt;b&gt;x" and is drawn as typed.
  EXPECT_EQ(name->text(), "<b>&lt;b&gt;x</b>");
  EXPECT_EQ(Child<QLabel>(form.FindPanel(f), "spectrometerSerial")->text(), "<b>/data/&lt;i&gt;one.Raw8</b>");
  EXPECT_EQ(Child<QLabel>(form.FindPanel(f), "CommentLbl")->text(), "test");

  form.RebuildFrames();
  form.RebuildFrames();
  // The panel pointer was taken before the two rebuilds and is still used here, so a rebuild must
  // keep the panel of a series that stays. The captions must also appear once, not once per
  // rebuild.
  EXPECT_EQ(Child<QLabel>(live, "StartWlLbl")->text(), "Start Wavelength [nm]:");
  EXPECT_EQ(Child<QLabel>(live, "StopWlLbl")->text(), "Stop Wavelength [nm]:");
  EXPECT_EQ(Child<QLabel>(live, "StartWlValue")->text(), QString::fromStdString(PanelNumber(Wavelengths(200)[0])));
  auto* edit = Child<QDoubleSpinBox>(form.FindPanel(band), "StartWavEdt");
  EXPECT_DOUBLE_EQ(edit->value(), 300);
  // Setting the value emits the same change signal as typing does, and the panel writes it
  // straight to the marker without a confirm step.
  edit->setValue(310.5);
  TSeriesListLock lock(*list);
  EXPECT_DOUBLE_EQ(list->FindSeries(band)->X1, 310.5);
}

TEST_F(SeriesPanelsGui, RemovingASpectrumRemovesItsMarkersPanelsAndCloseReportsChanges) {
  const int32_t a = AddLive("AAAA000001", 1);
  const int32_t f = AddFile("/data/one.Raw8", "FFFF000003");
  const int32_t peak = list->AddPeakMarker({.ParentId = f, .StartX = 400});
  const int32_t fwhm = list->AddFwhmMarker({.ParentId = f, .StartX = 400});
  ASSERT_GE(peak, 0);
  ASSERT_GE(fwhm, 0);
  TSeriesAdmFrm form;
  form.SetSeriesList(list.get());
  int redraws = 0;
  // Counts the redraw requests. The form is meant to ask once when it closes after a change,
  // however many edits were made, and not at all otherwise.
  QObject::connect(&form, &TSeriesAdmFrm::ChartsUpdateNeeded, [&] { ++redraws; });
  Pass();  // the spectra and their markers: nothing is left changed
  form.show();
  EXPECT_EQ(PanelIds(form), (std::vector<int32_t>{a, f, peak, fwhm}));
  form.close();
  EXPECT_EQ(redraws, 0) << "closing without a change asks for no redraw";

  form.show();
  // The peak and the FWHM marker hang on this spectrum, so one click has to take away three panels
  // and leave only the live one.
  Child<QPushButton>(form.FindPanel(f), "RemoveBtn")->click();
  EXPECT_EQ(PanelIds(form), (std::vector<int32_t>{a}));
  {
    TSeriesListLock lock(*list);
    EXPECT_EQ(list->FindSeries(peak), nullptr);
  }
  Child<QPushButton>(&form, "CloseFormBtn")->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(redraws, 1);
  // The removed panels go once the event loop runs; nothing else does.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Removed panels are deleted later rather than at once, and until the deferred deletes are sent
  // they still count as children. Afterwards only the frame of the live series is left.
  EXPECT_EQ(form.findChildren<TBaseFrame*>().size(), 1);
}

TEST_F(SeriesPanelsGui, NewBandThroughThePickerAndCloseAllLoaded) {
  const int32_t a = AddLive("AAAA000001", 1);
  const int32_t f = AddFile("/data/one.Raw8", "FFFF000003");
  const int32_t g = AddFile("/data/two.Raw8", "GGGG000004");
  Pass();
  TSeriesAdmFrm form;
  form.SetSeriesList(list.get());
  int redraws = 0;
  QObject::connect(&form, &TSeriesAdmFrm::ChartsUpdateNeeded, [&] { ++redraws; });
  form.show();
  // Three candidates: the picker asks; the second line is double-clicked.
  AnswerNextModal<TSelectSerieForm>([](TSelectSerieForm* picker) {
    // The lines follow the order of the list, a, f, g, so item 1 is the loaded file f, which must
    // end up as the parent of the new band.
    ASSERT_EQ(picker->HTMListBox1->count(), 3);
    emit picker->HTMListBox1->itemDoubleClicked(picker->HTMListBox1->item(1));
  });
  // The click does not return until the modal picker closes, so the answer had to be prepared
  // before it. The other way round, the test would hang in the dialog.
  Child<QPushButton>(&form, "NewIntegralBtn")->click();
  EXPECT_TRUE(form.MarkersAdded());
  std::vector<int32_t> ids = PanelIds(form);
  ASSERT_EQ(ids.size(), 4u);
  // The ids are sorted and the band was made last, so it is at the back.
  const int32_t band = ids.back();
  {
    TSeriesListLock lock(*list);
    const TSeriesInfo* s = list->FindSeries(band);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Kind, TSeriesKind::skIntegral);
    EXPECT_EQ(s->Parent->Id, f);
    // A new band starts out over the whole valid range of its parent, here pixels 0 to 199, with a
    // factor of 1.
    EXPECT_DOUBLE_EQ(s->X1, Wavelengths(200)[0]);
    EXPECT_DOUBLE_EQ(s->X2, Wavelengths(200)[199]);
    EXPECT_DOUBLE_EQ(s->Factor, 1);
  }
  // Takes away both loaded files and, along with f, the band on it. The live series is not a
  // loaded one and stays.
  Child<QPushButton>(&form, "CloseAllLoadedBtn")->click();
  EXPECT_EQ(PanelIds(form), (std::vector<int32_t>{a}));
  {
    TSeriesListLock lock(*list);
    EXPECT_EQ(list->FindSeries(g), nullptr);
    EXPECT_NE(list->FindSeries(a), nullptr);
  }
  form.close();
  // The new band and the closed files together lead to a single request, made when the form
  // closes.
  EXPECT_EQ(redraws, 1);
}

TEST_F(SeriesPanelsGui, ColourWidthVisibleAndSplineActOnTheSeries) {
  const int32_t a = AddLive("AAAA000001", 1);
  Pass();
  TSeriesAdmFrm form;
  form.Host = &host;
  form.SetSeriesList(list.get());
  form.show();
  QFrame* panel = form.FindPanel(a);
  // The colour before any choice. It is also what the host must be told after the cancelled
  // dialog.
  int32_t before = 0;
  {
    TSeriesListLock lock(*list);
    before = list->FindSeries(a)->Colour;
  }
  // The custom item with a cancelled dialog keeps the colour, and the host still hears of it.
  SeriesFormDialogs().ChooseColour = [](QWidget*, const QColor&) { return std::optional<QColor>(); };
  auto* colours = Child<QComboBox>(panel, "DevGraphColor");
  // The custom colour is the last entry of the box. The signal is emitted by hand because Qt sends
  // activated only for a choice by the user, not when the index is set in code.
  emit colours->activated(colours->count() - 1);
  {
    TSeriesListLock lock(*list);
    EXPECT_EQ(list->FindSeries(a)->Colour, before);
  }
  auto message = inbox.Next(WM_PLUGIN_DEVICECOLOR);
  ASSERT_TRUE(message);
  // wParam carries the device id and lParam the colour, so the host can assign the change without
  // access to the series list.
  EXPECT_EQ(message->wParam, uintptr_t(DeviceIdOf(a)));
  EXPECT_EQ(message->lParam, before);

  SeriesFormDialogs().ChooseColour = [](QWidget*, const QColor&) { return std::optional<QColor>(QColor(10, 20, 30)); };
  emit colours->activated(colours->count() - 1);
  Child<QSpinBox>(panel, "GraphLineWidth")->setValue(7);
  // A click toggles the box: the series starts visible and not splined, so one click on each
  // leaves Active false and Splined true.
  Child<QCheckBox>(panel, "VisibleCheck")->click();
  Child<QCheckBox>(panel, "SplineCheck")->click();
  TSeriesListLock lock(*list);
  const TSeriesInfo& s = *list->FindSeries(a);
  // Colours are stored in the Windows order with blue in the high byte: red 10, green 20, blue 30
  // gives 0x1E140A.
  EXPECT_EQ(s.Colour, int32_t(WindowsValueOfColour(QColor(10, 20, 30))));
  EXPECT_EQ(s.LineWidth, 7);
  EXPECT_FALSE(s.Active);
  EXPECT_TRUE(s.Splined);
}

TEST_F(SeriesPanelsGui, ASeriesMadeOnAnotherThreadReachesThePanelsThroughTheEventLoop) {
  // One series is there from the start, so the form is already showing a panel when the list
  // changes behind its back.
  AddLive("AAAA000001", 1);
  TSeriesAdmFrm form;
  form.SetSeriesList(list.get());
  form.show();
  int32_t added = -1;
  std::thread other([&] { added = AddFile("/data/late.Raw8", "LLLL000005"); });
  // Joining first makes the id written by the other thread readable here. It also proves that
  // adding a series does not wait for the GUI thread, which is blocked at this point.
  other.join();
  ASSERT_GE(added, 0);
  // Widgets may only be made on the GUI thread, so the panel cannot exist before the event loop
  // has run. Removal takes the same way below.
  EXPECT_TRUE(ProcessUntil([&] { return form.FindPanel(added) != nullptr; }));
  std::thread remover([&] { list->RemoveSeries(added); });
  remover.join();
  EXPECT_TRUE(ProcessUntil([&] { return form.FindPanel(added) == nullptr; }));
}

// The panels' figures follow new data at the next refresh tick; with nothing new the refresh rests.
TEST_F(SeriesPanelsGui, TheRefreshRestsUntilNewDataArrives) {
  const int32_t a = AddLive("AAAA000001", 1);
  TSeriesAdmFrm form;
  form.Host = &host;
  form.SetSeriesList(list.get());
  form.show();
  // Showing the form starts the refresh. With no new data it must come to rest by itself, which
  // the next line waits for.
  EXPECT_TRUE(form.Refreshing());
  EXPECT_TRUE(ProcessUntil([&] { return !form.Refreshing(); }));
  {
    TSeriesListLock lock(*list);
    // Changes the record directly, with no change flag set, so the new figure can reach the label
    // only through the refresh asked for below.
    list->FindSeries(a)->Spectrum.Wavelength[0] = 123.25;
  }
  form.RefreshSoon();
  EXPECT_TRUE(form.Refreshing());
  // The label is fetched once and watched while the refresh runs, so the refresh has to update the
  // panel's texts in place and not replace the panel.
  QLabel* start = Child<QLabel>(form.FindPanel(a), "StartWlValue");
  EXPECT_TRUE(ProcessUntil([&] { return start->text() == QString::fromStdString(PanelNumber(123.25)); }))
      << start->text().toStdString();
  EXPECT_TRUE(ProcessUntil([&] { return !form.Refreshing(); }));
  // A hidden form ignores the request. The panels are not visible, so a running refresh would be
  // wasted work.
  form.hide();
  form.RefreshSoon();
  EXPECT_FALSE(form.Refreshing()) << "hidden, nothing to refresh";
}

// ---- picker ------------------------------------------------------------------------------------

TEST_F(SeriesPanelsGui, PickerShowsPenColourSwatchesAndActsAloneOnOneCandidate) {
  const int32_t a = AddLive("AAAA000001", 1);
  TSelectSerieForm picker;
  // One candidate: no dialog, the series itself.
  EXPECT_EQ(ChooseSeries(picker, *list), std::optional<int32_t>(a));
  // A second candidate is what makes the picker ask from here on.
  const int32_t b = AddLive("BBBB000002", 2);
  {
    TSeriesListLock lock(*list);
    list->FindSeries(a)->Colour = 0x0000FF;  // red
    list->FindSeries(b)->Colour = 0xFF0000;  // blue
    // A title that looks like markup. The row must show it literally, with the bold face coming
    // from the font of the item.
    list->FindSeries(b)->Title = "<b>not bold";
  }
  EXPECT_TRUE(picker.Prepare(*list));
  ASSERT_EQ(picker.HTMListBox1->count(), 2);
  const QImage red = picker.HTMListBox1->item(0)->icon().pixmap(32, 12).toImage();
  const QImage blue = picker.HTMListBox1->item(1)->icon().pixmap(32, 12).toImage();
  // Samples the middle of the 32 by 12 swatch, where the line runs. Blue sits in the high byte of
  // the stored value, so 0x0000FF has to come out red and 0xFF0000 blue.
  EXPECT_EQ(QColor(red.pixel(16, 6)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(blue.pixel(16, 6)), QColor(0, 0, 255));
  EXPECT_EQ(qAlpha(blue.pixel(16, 0)), 0) << "a line, not a block";
  EXPECT_EQ(picker.HTMListBox1->item(1)->text(), "<b>not bold");
  EXPECT_TRUE(picker.HTMListBox1->item(1)->font().bold());

  // The last choice stays selected; a cancelled picker chooses nothing.
  emit picker.HTMListBox1->itemClicked(picker.HTMListBox1->item(1));
  // Set up before ChooseSeries, which blocks until the dialog is closed. Row 1 must already be
  // current because the click on it was remembered from before.
  AnswerNextModal<TSelectSerieForm>([](TSelectSerieForm* p) {
    EXPECT_EQ(p->HTMListBox1->currentRow(), 1);
    p->reject();
  });
  // Nothing chosen is different from a choice of the old series, yet the remembered row survives
  // the cancel: pressing OK right afterwards gives b.
  EXPECT_EQ(ChooseSeries(picker, *list), std::nullopt);
  AnswerNextModal<TSelectSerieForm>([](TSelectSerieForm* p) { p->OKBtn->click(); });
  EXPECT_EQ(ChooseSeries(picker, *list), std::optional<int32_t>(b));
}

// ---- periodic saving ---------------------------------------------------------------------------

class PeriodicSaveGui : public SeriesPanelsGui {
 protected:
  // The base class makes the list, so it has to run before the form can be given one.
  void SetUp() override {
    SeriesPanelsGui::SetUp();
    out = profile.Path() / "out";
    fs::create_directories(out);
    form.SetDefaultFolder(profile.Path().string() + "/");
    form.SetSeriesList(list.get());
  }
  void TearDown() override {
    // The form lets go of the list while both still exist, before the base class puts the shared
    // hooks back.
    form.SetSeriesList(nullptr);
    SeriesPanelsGui::TearDown();
  }
  // One publishing step of the chart thread.
  void Publish(const std::string& key) {
    {
      // Saving reads the series and needs the lock. AfterPass runs once it is released, so the
      // follow-up work of the form does not hold up the list.
      TSeriesListLock lock(*list);
      form.SaveSeriesIfDue(key);
    }
    form.AfterPass();
  }
  template <class W>
  W* Cell(int row, int column) {
    // Some cells hold the control itself, others a container around it, such as a check box
    // centred in its cell. The control is tried first and then looked for among the children.
    auto* w = qobject_cast<W*>(form.SettingsGrid->cellWidget(row, column));
    if (!w && form.SettingsGrid->cellWidget(row, column))
      w = form.SettingsGrid->cellWidget(row, column)->findChild<W*>();
    EXPECT_NE(w, nullptr) << row << "," << column;
    return w;
  }

  // The form gets a fixed clock, so nothing it derives from the current time depends on when the
  // test runs.
  TSavePeriodicallyFrm form{nullptr, [] { return *TryEncodeDateTime({2026, 3, 7, 14, 5, 9, 0}); }};
  fs::path out;
};

TEST_F(PeriodicSaveGui, OutputsAreMadeAndEditedThroughTheGrid) {
  // With an empty list there is nothing to choose from: the user is told and no row appears.
  Child<QPushButton>(&form, "AddOutputBtn")->click();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"No spectra to be saved"}));
  EXPECT_EQ(form.SettingsGrid->rowCount(), 0);

  // A loaded spectrum is no candidate: the one live series is taken without asking.
  AddFile("/data/one.Raw8", "FFFF000003");
  AddLive("AAAA000001", 1);
  form.show();
  Child<QPushButton>(&form, "AddOutputBtn")->click();
  ASSERT_EQ(form.SettingsGrid->rowCount(), 1);
  EXPECT_EQ(form.SettingsGrid->item(0, TSavePeriodicallyFrm::colId)->text(), "Dev AAAA000001");
  EXPECT_TRUE(form.SettingsGrid->item(0, 0)->font().bold());
  // The item in the first column carries the handle of its saver entry. Entries are found by this
  // handle and not by the row number.
  const int32_t handle = form.SettingsGrid->item(0, 0)->data(Qt::UserRole).toInt();
  EXPECT_EQ(Cell<QSpinBox>(0, TSavePeriodicallyFrm::colInterval)->value(), 1000);
  // Each edit goes straight into the entry, so no apply step is needed before the entry is read
  // back further down.
  Cell<QSpinBox>(0, TSavePeriodicallyFrm::colScans)->setValue(2);
  Cell<QSpinBox>(0, TSavePeriodicallyFrm::colInterval)->setValue(0);
  EXPECT_EQ(Cell<QSpinBox>(0, TSavePeriodicallyFrm::colDelay)->minimum(), 0);
  // The folder dialog is replaced by a hook that returns the path without a final slash. The form
  // adds it, as the stored location shows.
  SeriesFormDialogs().ChooseFolder = [this](QWidget*, const QString&) {
    return std::optional<QString>(QString::fromStdString(out.string()));
  };
  Cell<QPushButton>(0, TSavePeriodicallyFrm::colLocation)->click();
  Cell<QCheckBox>(0, TSavePeriodicallyFrm::colAscii)->setChecked(true);
  // A copy of the entry, so it shows the state at this moment and does not follow later edits.
  TOutputToSave e = *form.Saver().Entry(handle);
  EXPECT_EQ(e.NumberOfScans, 2);
  EXPECT_EQ(e.Interval, 0);
  EXPECT_EQ(e.Location, out.string() + "/");
  EXPECT_TRUE(e.Ascii);
  EXPECT_EQ(form.Saver().LastFolder(), out.string() + "/");

  // Measuring locks the grid; the two files are written.
  form.SetMeasuring(1);
  // Both the button and the editors inside the rows are locked during a measurement, so an entry
  // cannot change under the thread that is saving.
  EXPECT_FALSE(Child<QPushButton>(&form, "AddOutputBtn")->isEnabled());
  EXPECT_FALSE(Cell<QSpinBox>(0, TSavePeriodicallyFrm::colScans)->isEnabled());
  EXPECT_EQ(Child<QLabel>(&form, "InfoLabel")->text(), "Values are not editable during a measurement!");
  // Interval 0 makes every publish due, but the entry is limited to two scans. Of the four
  // publishes the first two write files 0001 and 0002, and the others write nothing.
  for (int i = 0; i < 4; ++i) Publish("AAAA000001");
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"AAAA000001_0001.Raw8.txt", "AAAA000001_0002.Raw8.txt"}));
  EXPECT_EQ(form.SavedFiles(), 2);
  form.SetMeasuring(0);
  EXPECT_TRUE(Child<QPushButton>(&form, "AddOutputBtn")->isEnabled());
  EXPECT_EQ(Child<QLabel>(&form, "InfoLabel")->text(),
            "\"Nr Scans\" zero means endless.\n\"Interval\" zero is as fast as possible");

  // The delete button sits in the very row it removes, so the test waits for the row to go instead
  // of expecting it gone when the click returns.
  Cell<QPushButton>(0, TSavePeriodicallyFrm::colDelete)->click();
  EXPECT_TRUE(ProcessUntil([&] { return form.SettingsGrid->rowCount() == 0; }));
  EXPECT_FALSE(form.HasOutputs());
}

TEST_F(PeriodicSaveGui, AllNumbersTakenIsShownOnceAndNothingIsOverwritten) {
  const int32_t a = AddLive("AAAA000001", 1);
  const int32_t handle = form.Saver().AddEntryForSeries(a);
  // Entries are edited as a copy and handed back with UpdateEntry, which finds the right one by
  // the handle inside the copy.
  TOutputToSave e = *form.Saver().Entry(handle);
  e.Interval = 0;
  e.Location = out.string() + "/";
  ASSERT_TRUE(form.Saver().UpdateEntry(e));
  // Occupies every four-digit number, from _0001 to _9999, so no free name is left for a save. The
  // content "kept" would reveal a file that was written over.
  for (int n = 1; n <= 9999; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "AAAA000001_%04d.Raw8", n);
    std::ofstream(out / name) << "kept";
  }
  form.SetMeasuring(1);
  // Saved from another thread, as the chart thread does.
  std::thread chart([&] {
    // Three tries, so that a message shown per failed save would be seen three times and not once.
    for (int i = 0; i < 3; ++i) Publish("AAAA000001");
  });
  chart.join();
  EXPECT_TRUE(ProcessUntil([&] { return !Messages().empty(); }));
  // The three saves are over: what they handed the GUI thread is delivered, and told once.
  EXPECT_TRUE(DeliverPosted());
  EXPECT_EQ(Messages().size(), 1u);
  std::ifstream last(out / "AAAA000001_9999.Raw8");
  std::string text;
  last >> text;
  EXPECT_EQ(text, "kept");
  // The count shows that no file was added under another kind of name, and the text above that the
  // last one was not touched.
  EXPECT_EQ(FilesIn(out).size(), 9999u);
}

TEST_F(PeriodicSaveGui, SessionKeysRoundTripThroughTheForm) {
  const int32_t a = AddLive("AAAA000001", 1);
  form.Saver().AddEntryForSeries(a);
  const fs::path session = profile.Path() / "s.ses.xml";
  // Saving puts its keys below an existing root element, so the test starts with a file that has
  // an empty one.
  std::ofstream(session) << "<?xml version=\"1.0\"?><root/>";
  EXPECT_EQ(form.SaveSettingsToXML(session.string(), "root", "Spectrum_1"), "");
  // A second form that has never seen the entry: its row can only come from the session file. The
  // series list is set first, so that the loaded keys have series to refer to.
  TSavePeriodicallyFrm other;
  other.SetSeriesList(list.get());
  other.LoadSettingsFromXML(session.string(), "root", "Spectrum_1");
  ASSERT_EQ(other.SettingsGrid->rowCount(), 1);
  EXPECT_EQ(other.SettingsGrid->item(0, 0)->text(), "Dev AAAA000001");
  // This form is local and would otherwise still be attached to the list when it is destroyed.
  other.SetSeriesList(nullptr);
}

// ---- live output -------------------------------------------------------------------------------

class LiveOutputGui : public SeriesPanelsGui {
 protected:
  // The list is not attached here, unlike in the periodic-saving fixture: the tests first add
  // their series and then attach it, or watch the rows appear.
  void SetUp() override {
    SeriesPanelsGui::SetUp();
    data = profile.Path() / "data";
    fs::create_directories(data);
    form.SetDefaultFolder(data.string());
  }
  void TearDown() override {
    form.SetSeriesList(nullptr);
    SeriesPanelsGui::TearDown();
  }
  template <class W>
  W* Cell(int row, int column) {
    QWidget* cell = form.OutputGrid->cellWidget(row, column);
    auto* w = qobject_cast<W*>(cell);
    if (!w && cell) w = cell->findChild<W*>();
    EXPECT_NE(w, nullptr) << row << "," << column;
    return w;
  }
  void Scan(const std::string& key, uint32_t stamp) {
    {
      TSeriesListLock lock(*list);
      // Stamps the record as if a new scan had arrived. Only the last time stamp is set, and under
      // the same lock as the output, so stamp and data belong together.
      for (TSeriesInfo* s : list->Items())
        if (s->Key == key) s->Spectrum.TimeStamps.back() = stamp;
      form.OutputScan(key, data.string());
    }
    form.AfterPass();
  }

  bool NewFileRBtnChecked() const { return form.NewFileRBtn->isChecked(); }
  // The series' output writes every scan, a column each, up to `scans` (0: endless).
  void OutputEveryScan(const std::string& key, int32_t scans) {
    // Outputs are found by the series key, not by an id. The copy is changed and handed back as a
    // whole, so the scheduler never sees half of the new settings.
    TOutputTo o = *form.Scheduler().Output(key);
    o.Active = true;
    o.Interval = 0;
    o.OutputType = 1;
    o.NumberOfScans = scans;
    ASSERT_TRUE(form.Scheduler().UpdateOutput(o));
  }

  TLiveOutputSelectFrm form;
  fs::path data;
};

TEST_F(LiveOutputGui, RowsFollowTheSeriesAndEditTheOutputs) {
  AddLive("AAAA000001", 1, 10);
  form.SetSeriesList(list.get());
  form.show();
  // Attaching the list makes a row for each live series by itself. Unlike periodic saving, no
  // output has to be added by hand.
  ASSERT_EQ(form.OutputGrid->rowCount(), 1);
  EXPECT_EQ(form.OutputGrid->item(0, 0)->text(), "Dev AAAA000001");
  EXPECT_EQ(Cell<QSpinBox>(0, TLiveOutputSelectFrm::colInterval)->value(), 1000);
  EXPECT_FALSE(Cell<QCheckBox>(0, TLiveOutputSelectFrm::colActive)->isChecked());
  Cell<QSpinBox>(0, TLiveOutputSelectFrm::colScans)->setValue(3);
  Cell<QSpinBox>(0, TLiveOutputSelectFrm::colInterval)->setValue(0);
  Cell<QCheckBox>(0, TLiveOutputSelectFrm::colActive)->setChecked(true);
  // The two output types are radio buttons inside one cell, so the button is found by name within
  // it. Column per scan is type 1.
  Cell<QWidget>(0, TLiveOutputSelectFrm::colType)->findChild<QRadioButton*>("ColumnPerScanRBtn")->click();
  const TOutputTo o = *form.Scheduler().Output("AAAA000001");
  EXPECT_EQ(o.NumberOfScans, 3);
  EXPECT_EQ(o.Interval, 0);
  EXPECT_TRUE(o.Active);
  EXPECT_EQ(o.OutputType, 1);

  // A series added on another thread reaches the grid through the event loop.
  std::thread other([&] { AddLive("BBBB000002", 2, 10); });
  other.join();
  // The row for the new series cannot be there yet when the thread has ended, since the grid is
  // only changed on the GUI thread.
  EXPECT_TRUE(ProcessUntil([&] { return form.OutputGrid->rowCount() == 2; }));
  EXPECT_EQ(form.OutputGrid->item(1, 0)->text(), "Dev BBBB000002");
}

TEST_F(LiveOutputGui, ScansGoIntoANewWorkbookShownInTheForm) {
  AddLive("AAAA000001", 1, 10);
  form.SetSeriesList(list.get());
  OutputEveryScan("AAAA000001", 3);
  form.show();
  // With a new workbook selected there is no existing file to check, so the check passes.
  EXPECT_TRUE(form.CheckExistingFile());
  form.StartOutput();
  // The stamps are written relative to the first: 1000, 1500 and 2250 become 0, 500 and 1250. The
  // fourth scan would give 2000 but is past the limit of three.
  for (uint32_t stamp : {1000u, 1500u, 2250u, 3000u}) Scan("AAAA000001", stamp);
  form.StopOutput();
  const fs::path file = form.Scheduler().WorkbookFile();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.parent_path(), data);
  EXPECT_TRUE(ProcessUntil([&] { return form.WorkbookLbl->text().contains(QString::fromStdString(file.string())); }));
  const auto sheets = excel_probe::ReadBack(file);
  // The sheet carries the key of the series, here its serial number.
  const auto sheet = std::find_if(sheets.begin(), sheets.end(), [](const auto& s) { return s.name == "AAAA000001"; });
  ASSERT_NE(sheet, sheets.end());
  // A missing cell or one that is not a number gives -1, a value that none of the comparisons
  // expects, so it fails there instead of throwing.
  const auto number = [&](int row, int column) {
    const auto it = sheet->cells.find({row, column});
    return it != sheet->cells.end() && std::holds_alternative<double>(it->second) ? std::get<double>(it->second) : -1.0;
  };
  // Three scans, one column each, time stamps from the first; the fourth is beyond Nr Scans.
  EXPECT_EQ(number(4, 2), 0);
  EXPECT_EQ(number(4, 3), 500);
  EXPECT_EQ(number(4, 4), 1250);
  EXPECT_EQ(sheet->cells.count({4, 5}), 0u);
  // Row 4 holds the relative stamps, so this 1000 is the constant level of the Flat spectrum.
  EXPECT_EQ(number(6, 2), 1000);
}

// Into an existing workbook it cannot keep whole (one formula), with a workbook of the name it would go
// to open from another folder: every scan counted written lands under the next free name, the form shows
// that file, and the user is told once what was not kept and where the output went. A plain workbook is
// written back, and nothing is said.
TEST_F(LiveOutputGui, AnExistingWorkbookSaysWhatItCannotKeepAndTheScansLandUnderAFreeName) {
  // One application object shared by the whole process, the same one that holds workbooks open by
  // name. Whatever stays open here would influence later tests.
  platform::excel::Application& shared = platform::excel::Application::Shared();
  // Each close shortens the collection, and its items are counted from 1. Closing the first one
  // until none is left avoids stepping over any.
  const auto closeAll = [&shared] {
    while (shared.Workbooks().Count() > 0) shared.Workbooks().Item(1).Close();
  };
  struct TCase {
    const char* Name;
    bool Formula;
    const char* Written;
  };
  AddLive("AAAA000001", 1, 10);
  form.SetSeriesList(list.get());
  // Zero scans means endless, so all ten scans of each case must be written.
  OutputEveryScan("AAAA000001", 0);
  form.show();
  // Both cases run on the same form and list, so the second also shows that a new start begins
  // counting afresh: ScansWritten is 10 again and not 20.
  for (const TCase& c : {TCase{"rich.xlsx", true, "rich_2.xlsx"}, TCase{"plain.xlsx", false, "plain.xlsx"}}) {
    SCOPED_TRACE(c.Name);
    // Both makers leave a sheet named "Measured" in the workbook, which is looked for at the end.
    // Only the first one also puts in a formula.
    const fs::path existing = data / c.Name;
    (c.Formula ? excel_probe::MakeWithFormulaOpenpyxl : excel_probe::MakeWithOpenpyxl)(existing);
    const support::TempFolder elsewhere;
    // An application of its own writes the workbook, and the shared one then opens it. The name
    // rich_1.xlsx is thereby taken among the open workbooks although the data folder has no such
    // file, and the output must move on to rich_2.xlsx.
    platform::excel::Application().Workbooks().Add().SaveAs(elsewhere / "rich_1.xlsx");
    shared.Workbooks().Open(elsewhere / "rich_1.xlsx");
    // Messages pile up over both cases, so each one compares only what was added after this count.
    const size_t told = Messages().size();
    form.ExistingFileRBtn->click();
    SeriesFormDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
      return QStringList{QString::fromStdString(existing.string())};
    };
    form.FilenameBtn->click();
    ASSERT_TRUE(form.CheckExistingFile());
    form.StartOutput();
    // Ten scans stamped 1000 to 1009 fill columns 2 to 11, so the last column holds 9 in the time
    // stamp row.
    for (uint32_t stamp = 1000; stamp < 1010; ++stamp) Scan("AAAA000001", stamp);
    form.StopOutput();
    EXPECT_EQ(form.Scheduler().Output("AAAA000001")->ScansWritten, 10);
    const fs::path file = data / c.Written;
    EXPECT_EQ(form.Scheduler().WorkbookFile(), file);
    EXPECT_TRUE(ProcessUntil([&] { return form.WorkbookLbl->text().contains(QString::fromStdString(file.string())); }));
    // Messages are handed to the GUI thread. Delivering them all first ensures that a second,
    // unwanted message would be seen as well.
    ASSERT_TRUE(DeliverPosted());
    const std::vector<std::string> all = Messages();
    const std::vector<std::string> said(all.begin() + std::ptrdiff_t(told), all.end());
    if (c.Formula) {
      EXPECT_EQ(said, std::vector<std::string>{"\"rich.xlsx\" is kept as it is, since it cannot be written back whole. "
                                               "Formulas are replaced by their last calculated values. The spectra go "
                                               "to \"rich_2.xlsx\"."});
      // The name was skipped because of the open workbook, not because of a file, so nothing may
      // have been created under it here.
      EXPECT_FALSE(fs::exists(data / "rich_1.xlsx"));
    } else {
      EXPECT_EQ(said, std::vector<std::string>{});
    }
    const auto sheets = excel_probe::ReadBack(file);
    const auto sheet = std::find_if(sheets.begin(), sheets.end(), [](const auto& s) { return s.name == "AAAA000001"; });
    ASSERT_NE(sheet, sheets.end());
    // One column per scan, B to K, time stamps from the first.
    EXPECT_EQ(sheet->cells.at({4, 11}), platform::excel::CellValue(9.0));
    EXPECT_EQ(sheet->cells.count({4, 12}), 0u);
    // The sheet that was there before must still be present next to the new one, in the copy as
    // well as in the file written back.
    EXPECT_TRUE(std::any_of(sheets.begin(), sheets.end(), [](const auto& s) { return s.name == "Measured"; }));
    // Leaves no open workbook behind: rich_1.xlsx is opened again in the second case, from another
    // temporary folder.
    closeAll();
  }
}

TEST_F(LiveOutputGui, AMissingExistingWorkbookSwitchesTheChoiceOff) {
  AddLive("AAAA000001", 1, 10);
  form.SetSeriesList(list.get());
  form.show();
  EXPECT_TRUE(NewFileRBtnChecked());
  EXPECT_FALSE(form.FilenameBtn->isEnabled());
  form.ExistingFileRBtn->click();
  EXPECT_TRUE(form.FilenameBtn->isEnabled());
  EXPECT_TRUE(form.Scheduler().UseExistingFile());
  // Only a path. The file is never created, which is what the checks below depend on.
  const fs::path gone = data / "gone.xlsx";
  SeriesFormDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    // The dialog has to start in the default folder given to the form in SetUp, since no workbook
    // was chosen before.
    EXPECT_EQ(request.Folder.toStdString(), data.string());
    return QStringList{QString::fromStdString(gone.string())};
  };
  form.FilenameBtn->click();
  EXPECT_EQ(form.FilenameEdt->text().toStdString(), gone.string());
  // The first close is refused: the user is told about the missing file, the window stays open and
  // the choice goes back to a new workbook. A second close would then succeed.
  form.CloseWindowBtn->click();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"The Excel file \"" + gone.string() + "\" does not exist."}));
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(NewFileRBtnChecked());
  EXPECT_FALSE(form.Scheduler().UseExistingFile());
  // The chart thread's check switches the choice off too; the form follows.
  form.ExistingFileRBtn->click();
  // The check answers at once on the calling thread, but the radio button belongs to the GUI
  // thread. It is therefore awaited through the event loop instead of being read after the join.
  std::thread chart([&] { EXPECT_FALSE(form.CheckExistingFile()); });
  chart.join();
  EXPECT_TRUE(ProcessUntil([&] { return NewFileRBtnChecked(); }));
  form.CloseWindowBtn->click();
  EXPECT_FALSE(form.isVisible());
}

// ---- pictures ----------------------------------------------------------------------------------

// The windows as drawn at their normal size, kept in the build folder for a person to look at.
constexpr const char* kPictureFolder = "SPECTRUM_PICTURE_DIR";

// A level of 1000 with a single peak at 520, so the peak, FWHM and integral markers placed around
// 520 have something to measure.
double Peaked(double nm) { return 1000 + Gaussian(nm, 520, 25, 30000); }

// The captions of the header's sections that are wider than their sections (drawn cut short).
std::vector<std::string> CutHeaders(QHeaderView& header) {
  std::vector<std::string> cut;
  // The style leaves its margin on both sides of a caption, hence twice. With a margin of 4, a
  // caption 60 pixels wide needs a section of at least 68.
  const int margin = 2 * header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
  for (int section = 0; section < header.count(); ++section) {
    const QString text = header.model()->headerData(section, header.orientation()).toString();
    if (header.fontMetrics().horizontalAdvance(text) + margin > header.sectionSize(section))
      cut.push_back(text.toStdString());
  }
  return cut;
}

// Pixels of `colour` within the area (a swatch or a curve in that colour).
int PixelsOf(const QImage& image, const QRect& area, const QColor& colour) {
  int n = 0;
  // Clipped to the image, since reading a pixel outside it is not valid. The loops run up to and
  // including bottom and right, which in a QRect are the last row and column inside.
  const QRect inside = area & image.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (ColourDistance(image.pixel(x, y), colour.rgb()) < 24) ++n;
  return n;
}

// The lists of faults are compared with an empty list and not merely counted, so a failure names
// the texts concerned.
void ExpectWholeTexts(QWidget& window, const QImage& image, const std::string& what, const QRect& area = QRect()) {
  EXPECT_EQ(TextFaults(window, image, area), std::vector<std::string>{}) << what;
  EXPECT_EQ(OutsideWindow(window), std::vector<std::string>{}) << what;
  EXPECT_EQ(CutLineEdits(window), std::vector<std::string>{}) << what;
}

// The first ink column of the upper and of the lower half of a two-line text: equal when both lines
// start at the margin.
std::pair<int, int> LineStarts(const QImage& image, const QRect& label) {
  const TInk all = InkIn(image, label);
  // Splits the drawn rows and not the label, which may be taller than its text. With ink from row
  // 10 to 39 the middle is 24: the upper half covers 10 to 23 and the lower half 25 to 39.
  const int middle = (all.Top + all.Bottom) / 2;
  const QRect upper(label.left(), all.Top, label.width(), middle - all.Top);
  const QRect lower(label.left(), middle + 1, label.width(), all.Bottom - middle);
  return {InkIn(image, upper).Left, InkIn(image, lower).Left};
}

// The check box of every row of the column is drawn in the middle of its cell, not against its border.
void ExpectCentredCheckBoxes(QTableWidget& grid, int column, const QImage& image, const QRect& view) {
  for (int row = 0; row < grid.rowCount(); ++row) {
    // visualRect counts from the corner of the viewport, while the picture shows the whole window,
    // so the cell is moved by the position of the view.
    const QRect cell = grid.visualRect(grid.model()->index(row, column)).translated(view.topLeft());
    // One pixel is taken off each side so that grid lines do not count as ink. An empty cell would
    // have no meaningful centre, and the assertion below stops before it is computed.
    const TInk ink = InkIn(image, cell.adjusted(1, 1, -1, -1));
    ASSERT_GT(ink.Pixels, 10) << row;
    EXPECT_NEAR((ink.Left + ink.Right) / 2.0, cell.center().x(), 3) << "row " << row;
  }
}

// Every cell of the grid lies inside its view and holds something drawn.
void ExpectEveryCellShown(QTableWidget& grid, const QImage& image, const QRect& view) {
  for (int row = 0; row < grid.rowCount(); ++row)
    for (int column = 0; column < grid.columnCount(); ++column) {
      const QRect cell = grid.visualRect(grid.model()->index(row, column)).translated(view.topLeft());
      // Both checks are needed: a cell scrolled out of view could still lie over something drawn,
      // and a cell in view could be blank.
      EXPECT_TRUE(view.contains(cell)) << row << "," << column << " out of view";
      EXPECT_GT(InkIn(image, cell.adjusted(1, 1, -1, -1)).Pixels, 4) << row << "," << column << " empty";
    }
}

class WindowPictures : public SeriesPanelsGui {
 protected:
  void SetUp() override {
    SeriesPanelsGui::SetUp();
    const std::vector<TDeviceListEntry> entries = {MakeDeviceListEntry("EEEE000005", "Lab bench NIR", 5, 1, 8),
                                                   MakeDeviceListEntry("CCCC000003", "Left half", 3, 1, 8),
                                                   MakeDeviceListEntry("DDDD000004", "Right half", 4, 1, 8)};
    // Replaces the device list set by the base class, so panels of devices 3, 4 and 5 show these
    // names.
    host.Devices()->SetDeviceList(int32_t(entries.size()), entries.data());
  }
  // Full-size records of 2048 pixels, valid from 10 to 2000. Within a group, device 4 is shifted
  // by 400 so that the two members cover different wavelengths, as halves of one merged spectrum
  // would.
  int32_t AddPeakedLive(const std::string& serial, int32_t deviceId, const std::string& group = {}) {
    PlugSpectrumType r = MakeRecord(2048, 10, 2000, Peaked, serial, "Dev " + serial);
    if (!group.empty()) {
      SetFixedText(r.MergeGroupName, group);
      if (deviceId == 4)
        for (double& w : r.Wavelength) w += 400;
    }
    return list->AddLiveSeries(r, {.DeviceId = deviceId});
  }
  void SetColour(int32_t id, int32_t colour) {
    TSeriesListLock lock(*list);
    list->FindSeries(id)->Colour = colour;
  }
  int32_t ColourOf(int32_t id) {
    TSeriesListLock lock(*list);
    return list->FindSeries(id)->Colour;
  }
  fs::path Fallback() const { return profile.Path(); }
};

// Every kind of panel in "Graph parameters": each panel's texts are whole and readable, its swatch
// has the series' pen colour, its border is drawn on both sides (the panels fit the window's width),
// and the buttons row lies inside the window.
TEST_F(WindowPictures, GraphParametersShowsEveryPanelKindWhole) {
  const int32_t live = AddPeakedLive("EEEE000005", 5);
  AddPeakedLive("CCCC000003", 3, "MERGE01");
  AddPeakedLive("DDDD000004", 4, "MERGE01");
  PlugSpectrumType r = MakeRecord(2048, 10, 2000, Peaked, "FFFF000006", "Loaded");
  SetFixedText(r.Comment, "Sample 12 of the morning series, lamp warm for an hour, 3 averages, cuvette 10 mm");
  TFileSeriesOptions loaded;
  loaded.FileName = "/home/user/Lumetra/data/Sample_0012.Raw8";
  const int32_t file = list->AddFileSeries(r, loaded);
  ASSERT_GE(file, 0);
  const int32_t integral = list->AddIntegralMarker({.ParentId = live, .Start = 480, .Stop = 560});
  const int32_t average = list->AddAverageMarker({.ParentId = file, .Start = 400, .Stop = 450.5});
  const int32_t fwhm = list->AddFwhmMarker({.ParentId = live, .StartX = 520});
  const int32_t peak = list->AddPeakMarker({.ParentId = file, .PeakMode = true, .StartX = 520});
  const int32_t valley = list->AddPeakMarker({.ParentId = live, .PeakMode = false, .StartX = 700});
  // Checked before anything is drawn: a marker that could not be made would otherwise only show up
  // as a wrong number of panels.
  for (int32_t id : {integral, average, fwhm, peak, valley}) ASSERT_GE(id, 0);
  Pass();
  Pass();
  SetColour(live, 0x0000FF);  // red
  SetColour(file, 0x008000);  // green
  TSeriesAdmFrm form;
  form.Host = &host;
  form.SetSeriesList(list.get());
  form.show();
  form.RebuildFrames();
  const std::vector<int32_t> ids = PanelIds(form);
  // Live members of a merge group keep their panels, unlike loaded ones. That makes three live,
  // one merged, one loaded and five markers.
  ASSERT_EQ(ids.size(), 10u) << "three live (two of them merged), merged, loaded and five markers";

  const QImage window = Picture(form);
  EXPECT_TRUE(KeepPicture(window, kPictureFolder, "graph-parameters.png", Fallback()));
  // Limited to the visible part of the scroll area, because a panel cut by its lower edge is
  // normal there. The whole group is checked separately in its own picture.
  ExpectWholeTexts(form, window, "window", RectIn(*form.findChild<QScrollArea*>()->viewport(), form));
  auto* scroll = form.findChild<QScrollArea*>();
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << "the panels are wider than the window";

  // The whole panel group, every panel in it.
  auto* group = form.findChild<QWidget*>("SeriesPanel");
  const QImage panels = Picture(*group);
  EXPECT_TRUE(KeepPicture(panels, kPictureFolder, "graph-parameters-panels.png", Fallback()));
  EXPECT_EQ(TextFaults(*group, panels), std::vector<std::string>{});
  const QColor border = ColourOfWindowsValue(8554384);
  for (int32_t id : ids) {
    QFrame* panel = form.FindPanel(id);
    // The panel's place within the group, because the picture measured here is that of the group
    // and not of the window.
    const QRect rect = RectIn(*panel, *group);
    EXPECT_TRUE(group->rect().contains(rect)) << id;
    // The border: on the left and on the right column of the panel, inside the viewport.
    const QRect viewport(QPoint(0, 0), scroll->viewport()->size());
    EXPECT_LE(rect.right(), viewport.right()) << "panel " << id << " reaches past the window";
    // A border counts as drawn when it fills more than half of the column's height, so a few
    // pixels of similar colour are not enough.
    for (int column : {rect.left(), rect.right()})
      EXPECT_GT(PixelsOf(panels, QRect(column, rect.top(), 1, rect.height()), border), rect.height() / 2)
          << "panel " << id << " column " << column;
    // Panels without a colour box are skipped. For the others the swatch is compared with the
    // colour in the list, including the colours that the test did not set itself.
    if (auto* colours = panel->findChild<QComboBox*>("DevGraphColor")) {
      const int32_t colour = ColourOf(id);
      EXPECT_GT(PixelsOf(panels, RectIn(*colours, *group), ColourOfWindowsValue(uint32_t(colour))), 20)
          << "panel " << id << " swatch";
    }
  }
  // The values shown are the series' own.
  EXPECT_EQ(Child<QLabel>(form.FindPanel(live), "spectrometerSerial")->text(), "<b>Lab bench NIR</b>");
  EXPECT_EQ(Child<QLabel>(form.FindPanel(file), "CommentLbl")->text(),
            "Sample 12 of the morning series, lamp warm for an hour, 3 averages, cuvette 10 mm");
  // The titles ("Integral of", "FWHM", "Peak" ...) are a bold line of ordinary height, not a banner.
  const int line = group->fontMetrics().height();
  // Counted so that the loop cannot pass by finding no title at all: each of the five markers must
  // have one.
  int titles = 0;
  for (QLabel* title : group->findChildren<QLabel*>("TitleLbl")) {
    const TInk ink = InkIn(panels, RectIn(*title, *group));
    ASSERT_GT(ink.Pixels, 10);
    // One and a half times the line height is the limit: with a line of 16 pixels a title may be
    // 24 tall, while a second line would exceed that.
    EXPECT_LE(ink.Bottom - ink.Top + 1, line * 3 / 2) << title->text().toStdString();
    ++titles;
  }
  EXPECT_EQ(titles, 5);
}

// The picker lists one row per candidate, each row with its line sample in the series' pen colour and
// the series' title, all rows in view.
TEST_F(WindowPictures, PickerShowsEveryCandidateWithItsColour) {
  const int32_t a = AddPeakedLive("AAAA000001", 1);
  const int32_t b = AddPeakedLive("BBBB000002", 2);
  const int32_t f = AddFile("/home/user/Lumetra/data/Sample_0012.Raw8", "FFFF000005");
  SetColour(a, 0x0000FF);
  SetColour(b, 0xFF0000);
  SetColour(f, 0x008000);
  TSelectSerieForm picker;
  // Three candidates, so there is something to ask. The window is then shown without a modal loop,
  // which lets the test go on and take its picture.
  ASSERT_TRUE(picker.Prepare(*list));
  picker.show();
  const QImage image = Picture(picker);
  EXPECT_TRUE(KeepPicture(image, kPictureFolder, "select-device.png", Fallback()));
  ExpectWholeTexts(picker, image, "picker");
  QListWidget* rows = picker.HTMListBox1;
  ASSERT_EQ(rows->count(), 3);
  const QRect view = RectIn(*rows->viewport(), picker);
  for (int i = 0; i < rows->count(); ++i) {
    const QRect row = rows->visualItemRect(rows->item(i)).translated(view.topLeft());
    EXPECT_TRUE(view.contains(row)) << "row " << i << " out of view";
    // Each row carries the id of its series, so its colour is checked against that series and not
    // against an assumed order.
    const int32_t id = rows->item(i)->data(Qt::UserRole).toInt();
    EXPECT_GT(PixelsOf(image, row, ColourOfWindowsValue(uint32_t(ColourOf(id)))), 30) << "row " << i;
    // The title right of the swatch.
    const TInk text = InkIn(image, row.adjusted(rows->iconSize().width() + 8, 0, 0, 0));
    // Counted only from 8 pixels right of the icon onwards, so the swatch cannot pass for a title.
    EXPECT_GT(text.Pixels, 20) << "row " << i;
  }
}

// "Save Periodically" with two outputs: every row's name and numbers are drawn, every column's header
// is whole, and the buttons and the information text are inside the window.
TEST_F(WindowPictures, SavePeriodicallyShowsItsRowsWhole) {
  const int32_t a = AddPeakedLive("AAAA000001", 1);
  const int32_t b = AddPeakedLive("BBBB000002", 2);
  TSavePeriodicallyFrm form;
  // A lab's everyday data folder, longer than the location cell at the window's normal size, and the same
  // whatever the temporary folder is called here: it is shown by its end, the whole in the tooltip.
  const QString folder = "/home/maximiliane.oberhuber/Quelmar/Lumetra8/Data/";
  form.SetDefaultFolder(folder.toStdString());
  form.SetSeriesList(list.get());
  // Both entries start with the default folder that was set before. The long path in the location
  // cells comes from there.
  form.Saver().AddEntryForSeries(a);
  form.Saver().AddEntryForSeries(b);
  form.show();
  const QImage image = Picture(form);
  const auto locations = form.findChildren<QLineEdit*>("LocationEdt");
  EXPECT_EQ(locations.size(), 2);
  for (QLineEdit* location : locations) {
    // The cell shows only the end of a path that is too long, so the tooltip is where the user can
    // read all of it.
    EXPECT_EQ(location->toolTip().toStdString(), folder.toStdString());
    EXPECT_TRUE(location->text().endsWith("/Lumetra8/Data/")) << location->text().toStdString();
  }
  EXPECT_TRUE(KeepPicture(image, kPictureFolder, "save-periodically.png", Fallback()));
  ExpectWholeTexts(form, image, "save periodically");
  QTableWidget* grid = form.SettingsGrid;
  ASSERT_EQ(grid->rowCount(), 2);
  const QRect view = RectIn(*grid->viewport(), form);
  ExpectEveryCellShown(*grid, image, view);
  EXPECT_EQ(CutHeaders(*grid->horizontalHeader()), std::vector<std::string>{});
  EXPECT_GT(InkIn(image, RectIn(*form.InfoLabel, form)).Pixels, 20);
  const auto [first, second] = LineStarts(image, RectIn(*form.InfoLabel, form));
  EXPECT_EQ(first, second) << "both lines of the information start at the margin";
  // A series name on one line.
  const QRect name = grid->visualRect(grid->model()->index(0, 0)).translated(view.topLeft());
  const TInk nameInk = InkIn(image, name.adjusted(1, 1, -1, -1));
  EXPECT_LE(nameInk.Bottom - nameInk.Top + 1, grid->fontMetrics().height()) << "the name is wrapped";
  // Names in the grid are bold and bold text is wider, so the width must be measured with that
  // font. The normal one could report a cut name as fitting.
  QFont bold = grid->font();
  bold.setBold(true);
  EXPECT_LE(QFontMetrics(bold).horizontalAdvance(grid->item(0, 0)->text()) + 6, name.width()) << "the name is cut";
  // A second check, on the picture itself: ink reaching the right edge of the cell would mean that
  // the name runs on beyond it.
  EXPECT_LT(nameInk.Right, name.right() - 2) << "the name is cut";
  ExpectCentredCheckBoxes(*grid, TSavePeriodicallyFrm::colAscii, image, view);
  form.SetSeriesList(nullptr);
}

// "Live output" with two live series: the export choice, every row and every header whole.
TEST_F(WindowPictures, LiveOutputShowsItsRowsWhole) {
  AddPeakedLive("AAAA000001", 1);
  AddPeakedLive("BBBB000002", 2);
  TLiveOutputSelectFrm form;
  // The folder is only named here and not created, as this test starts no output.
  form.SetDefaultFolder((profile.Path() / "data").string());
  form.SetSeriesList(list.get());
  form.show();
  const QImage image = Picture(form);
  EXPECT_TRUE(KeepPicture(image, kPictureFolder, "live-output.png", Fallback()));
  ExpectWholeTexts(form, image, "live output");
  QTableWidget* grid = form.OutputGrid;
  ASSERT_EQ(grid->rowCount(), 2);
  const QRect view = RectIn(*grid->viewport(), form);
  ExpectEveryCellShown(*grid, image, view);
  EXPECT_EQ(CutHeaders(*grid->horizontalHeader()), std::vector<std::string>{});
  const auto [first, second] = LineStarts(image, RectIn(*form.InfoLabel, form));
  EXPECT_EQ(first, second) << "both lines of the information start at the margin";
  ExpectCentredCheckBoxes(*grid, TLiveOutputSelectFrm::colActive, image, view);
  // The header reaches the grid's right edge: its last column of the viewport is header, not white.
  const QRect header = RectIn(*grid->horizontalHeader(), form);
  // Compares two points in the same column near the right edge, one at the height of the header
  // and one at the bottom of the view. Equal colours would mean that the header ends too early.
  EXPECT_NE(image.pixel(view.right() - 1, header.center().y()), image.pixel(view.right() - 1, view.bottom() - 2));
  form.SetSeriesList(nullptr);
}

}  // namespace
}  // namespace lumetra8::test
