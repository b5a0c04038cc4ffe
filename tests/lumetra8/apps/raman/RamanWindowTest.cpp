// The Raman window in the program's host (offscreen): registration, the laser wavelength and its
// session keys, scales and markers, the calibration dialog, and a restart.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QToolButton>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QMenu>
#include <QAction>
#include <QApplication>
#include <QMouseEvent>

#include <cmath>

#include "RamanTestSupport.h"
#include "SpectrumTestSupport.h"
#include "SharedSource/XMLLib.h"
#include "SharedSource/XmlCodec.h"
#include "apps/raman/LaserCalibFrm.h"
#include "host/BuiltInApplications.h"
#include "host/PlugInManager.h"
#include "spectrum/SeriesFormDialogs.h"
#include "spectrum/SeriesPicker.h"
#include "spectrum/window/SpectrumDialogs.h"

namespace lumetra8::raman::test {
namespace {

using lumetra8::test::Gaussian;

// Found by object name, so renaming the spin box in the window makes this return null and the
// tests that dereference it crash.
QDoubleSpinBox* LaserEdit(TfrmRamanScp& w) { return w.findChild<QDoubleSpinBox*>("RamanWaveEdt"); }

// The x values the chart draws for its first curve.
std::vector<double> DrawnX(TfrmRamanScp& w) {
  // Points of all curves are joined in the order of their ids; with one spectrum shown, that is
  // the single curve's x values. An id without a line series is skipped.
  std::vector<double> xs;
  for (int32_t id : w.Chart().CurveIds())
    if (QLineSeries* s = w.Chart().CurveSeries(id))
      for (const QPointF& p : s->points()) xs.push_back(p.x());
  return xs;
}

// ---- registration ---------------------------------------------------------------------------------

TEST_F(RamanWindowTest, TheApplicationIsBuiltInWithItsImagesAndEntries) {
  // SetUp has already registered the application, so the entry is found here before a manager
  // exists.
  const auto app = FindBuiltInApplication("Zerezudoru");
  ASSERT_TRUE(app);
  EXPECT_FALSE(app->Core);
  EXPECT_EQ(app->ImageName, "ZEREZUDORU");
  const LumetraSlotTable& t = app->Slots;
  EXPECT_EQ(t.OSP_PlugIn(), 4321);
  EXPECT_EQ(std::u16string(t.OSP_GetName()), u"Zerezudoru");
  EXPECT_EQ(t.OSP_GetVersion(), 0x10000);
  EXPECT_NE(t.OSP_SaveSession, nullptr);
  EXPECT_NE(t.OSP_LoadSession, nullptr);
  EXPECT_NE(t.OSP_StartForm, nullptr);
  // No results: nothing published, nothing followed, no after-load step.
  for (const void* entry :
       {(const void*)t.OSP_SetStorageCallback, (const void*)t.OSP_SetRemoveCallback,
        (const void*)t.OSP_SetUpdateCallback, (const void*)t.OSP_SetGetResultCallback, (const void*)t.OSP_ResultList,
        (const void*)t.OSP_PushResult, (const void*)t.AfterLoadSession})
    EXPECT_EQ(entry, nullptr);
  // A QPixmap built from a missing or unreadable resource is null, so this checks both that the
  // image is linked in and that it decodes.
  EXPECT_FALSE(QPixmap(":/applications/ZEREZUDORU.png").isNull());
  for (int i = 0; i <= 6; ++i) EXPECT_FALSE(QPixmap(QString(":/applications/ZEREZUDORU_C%1.png").arg(i)).isNull()) << i;
  const std::string ini = lumetra8::test::ReadFile(fs::path(LUMETRA_SHARE_DIR) / "ospapp.ini");
  EXPECT_NE(ini.find("Zerezudoru=Installed"), std::string::npos);
  // SetUp wrote the application into the installed list, which has to be done before the manager
  // is made for the last check to hold.
  MakeManager();
  TPlugInInfo* installed = m_Manager->FindByFileName("Zerezudoru");
  ASSERT_NE(installed, nullptr);
  EXPECT_TRUE(installed->Installed());
}

// ---- laser wavelength -----------------------------------------------------------------------------

TEST_F(RamanWindowTest, AFreshProfileShows532AndDrawsTheSpectrumAtFiniteShifts) {
  TfrmRamanScp& w = StartWindow();
  // The simulated spectrometer holds 0 as its laser wavelength.
  EXPECT_EQ(DeviceLaserWavelength(*Host("Zerezudoru").Devices()->GetItem(0)), 0);
  // A device value of 0 is not used as a wavelength; the window falls back to 532.
  EXPECT_EQ(w.LaserWavelength(), 532.0);
  EXPECT_EQ(LaserEdit(w)->value(), 532.0);
  ShowSpectrum(w);
  const std::vector<double> xs = DrawnX(w);
  ASSERT_GT(xs.size(), 100u);
  for (double x : xs) {
    // A shift is 1e7 * (1/laser - 1/wavelength), so a laser of 0 taken over from the device would
    // give infinite values here.
    EXPECT_TRUE(std::isfinite(x));
    // Pixels at or below the laser line have shifts of zero or less and must not be drawn.
    EXPECT_GT(x, 0.01);
  }
  EXPECT_EQ(w.Chart().BottomTitle(), "Raman Shift [1/cm]");
  EXPECT_GT(w.ShownRange().Max, w.ShownRange().Min);
}

// The handler is called directly, because the spin box would clamp a value to its own range before
// passing it on.
TEST_F(RamanWindowTest, TheLaserEditTakesOnly150To3000) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  // Taken with the laser at 532. At 500 the same pixels move up by 1e7 * (1/500 - 1/532), about
  // 1203 1/cm, so the shown maximum must differ afterwards.
  const TRange before = w.ShownRange();
  for (double ignored : {149.99, 3000.01, 0.0}) {
    w.RamanWaveEdtChange(ignored);
    EXPECT_EQ(w.LaserWavelength(), 532.0) << ignored;
  }
  w.RamanWaveEdtChange(500);
  EXPECT_EQ(w.LaserWavelength(), 500.0);
  // The range follows a new laser.
  EXPECT_NE(w.ShownRange().Max, before.Max);
  // The chart thread works on the same list, so the series is read under the lock. The series
  // holds its own copy of the laser wavelength, which must change along with the window's.
  TSeriesListLock lock(w.Series());
  EXPECT_EQ(w.Series().FindLiveSeries(IdOf(*m_Sims[0]))->LaserWavelength, 500.0);
}

TEST_F(RamanWindowTest, TheSessionKeysRoundTripAndSurviveARestart) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  // The half nanometre also shows that the session keeps the fraction.
  w.RamanWaveEdtChange(785.5);
  w.SelectMode(1);
  w.SetSplined(true);
  w.findChild<QCheckBox*>("GridCheck")->setChecked(false);
  w.findChild<QCheckBox*>("InvertXAxisCheck")->setChecked(true);
  w.PresetScales().SetSlot(1, {100, 1500, -5, 900});
  // The restart replaces the program that owned the first window, so w must not be used from here
  // on.
  TfrmRamanScp* restored = Restart();
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->LaserWavelength(), 785.5);
  EXPECT_EQ(LaserEdit(*restored)->value(), 785.5);
  EXPECT_EQ(restored->MeasurementMode(), 1);
  // The mode is checked twice, as the window's value and as the pressed button, since a restore
  // could set one without the other.
  EXPECT_TRUE(restored->findChild<QToolButton*>("ScopeDarkModeBtn")->isChecked());
  EXPECT_TRUE(restored->findChild<QToolButton*>("SplineOnBtn")->isChecked());
  EXPECT_FALSE(restored->findChild<QCheckBox*>("GridCheck")->isChecked());
  EXPECT_TRUE(restored->findChild<QCheckBox*>("InvertXAxisCheck")->isChecked());
  EXPECT_EQ(restored->PresetScales().Slot(1), (TPresetScale{100, 1500, -5, 900}));
}

// The backslash separates the levels of a session key. Written raw, this serial would split into a
// section "AB C" with a key "D" below it.
TEST_F(RamanWindowTest, ASerialWithSpacesAndABackslashIsOneKey) {
  TfrmRamanScp& w = StartWindow({"AB C\\D"});
  w.RamanWaveEdtChange(633);
  const fs::path session = SessionFile();
  w.SaveSession({session.string(), "OSP_DEFAULT_APPLICATION_SETTINGS", "plugins\\Plug1\\Form1"});
  TXMLLib xml;
  xml.Open(session);
  xml.SelectSection("OSP_DEFAULT_APPLICATION_SETTINGS");
  const std::string key = "plugins\\Plug1\\Form1\\RamanWavelength\\" + ElementNameOf("AB C\\D");
  // The default of -1 cannot be a stored laser, so reading 633 proves that the encoded key exists.
  EXPECT_EQ(xml.ReadFloat(key, -1), 633);
  // Getting the default back shows that no key was cut off at the backslash.
  EXPECT_EQ(xml.ReadFloat("plugins\\Plug1\\Form1\\RamanWavelength\\AB C", -1), -1);
}

TEST_F(RamanWindowTest, StoredLaserValuesOutsideTheRangeAreNotTaken) {
  TfrmRamanScp& w = StartWindow();
  const fs::path session = SessionFile();
  const TSessionLocation at{session.string(), "OSP_DEFAULT_APPLICATION_SETTINGS", "plugins\\P\\F"};
  const std::string key =
      "plugins\\P\\F\\RamanWavelength\\" + ElementNameOf(Host("Zerezudoru").Devices()->GetItem(0)->Serial());
  // The cases run in order on one window. "-3" follows 785, so 532 there shows that a refused
  // value brings back the default instead of leaving the previous laser. "nan" fails every
  // comparison, so a test for "below 150 or above 3000" alone would let it through.
  const struct {
    const char* stored;
    double shown;
  } cases[] = {{"0", 532}, {"1e9", 532}, {"149.99", 532}, {"nan", 532}, {"785", 785}, {"-3", 532}};
  for (const auto& c : cases) {
    TXMLLib xml;
    xml.Open(session);
    xml.SelectSection(at.Root);
    // Written as text so that forms such as "nan" and "1e9" reach the loader exactly as listed.
    xml.WriteString(key, c.stored);
    ASSERT_TRUE(xml.Save());
    w.LoadSession(at);
    EXPECT_EQ(w.LaserWavelength(), c.shown) << c.stored;
  }
}

TEST_F(RamanWindowTest, SavingToAFileThatDoesNotExistSetsTheDevicesLaserOnly) {
  TfrmRamanScp& w = StartWindow();
  w.RamanWaveEdtChange(785);
  const fs::path missing = Settings() / "missing.ses.xml";
  w.SaveSession({missing.string(), "OSP_DEFAULT_APPLICATION_SETTINGS", "plugins\\P\\F"});
  // The save must not create the file; the laser goes to the device all the same.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FLOAT_EQ(DeviceLaserWavelength(*Host("Zerezudoru").Devices()->GetItem(0)), 785.0f);
  // Read back from the device when no file exists.
  w.RamanWaveEdtChange(600);
  // The window was just set to 600, so 785 can come only from the value the save left in the
  // device.
  w.LoadSession({missing.string(), "OSP_DEFAULT_APPLICATION_SETTINGS", "plugins\\P\\F"});
  EXPECT_EQ(w.LaserWavelength(), 785.0);
}

// ---- scales -----------------------------------------------------------------------------------------

TEST_F(RamanWindowTest, LogarithmicOnAndOffRestoresTheModesDefaultRange) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  // A scale unlike the mode's default, so that the checks below can tell a restored default from a
  // kept zoom.
  w.Zoom(500, 900, 10, 2000);
  EXPECT_TRUE(w.UserScale());
  auto* log = w.findChild<QCheckBox*>("LogarithmicCheck");
  log->setChecked(true);
  // The zoom's lower limit of 10 is replaced as well: switching to logarithmic sets the minimum to
  // 0.
  EXPECT_EQ(w.Thread().GetYMin(), 0);
  log->setChecked(false);
  // Switching back gives the default of -200 to 70000, not the zoomed 10 to 2000.
  EXPECT_EQ(w.Thread().GetYMin(), -200);
  EXPECT_EQ(w.Thread().GetYMax(), 70000);
}

TEST_F(RamanWindowTest, AutoScaleKeepsANegativeTopAboveTheDataAndAnEmptyChartsRange) {
  TfrmRamanScp& empty = StartWindow({});
  empty.Thread().SetYMin(-1);
  empty.Thread().SetYMax(1);
  // Without a spectrometer there is no data to scale to, so the limits set above must stay as they
  // are.
  empty.AutoScaleYAxisBtnClick();
  EXPECT_EQ(empty.Thread().GetYMin(), -1);
  EXPECT_EQ(empty.Thread().GetYMax(), 1);
}

TEST_F(RamanWindowTest, AutoScaleWithNegativeValues) {
  TfrmRamanScp& w = StartWindow();
  PlugSpectrumType s = SimSpectrum();
  // Turns counts into negative values: 0 becomes -100 and 20000 becomes -120, so the largest count
  // is now the lowest point.
  for (double& v : s.Scans[0]) v = -100 - v / 1000;
  Post(0, s);
  // Auto scale works from the series, which the posted spectrum reaches later on the chart thread;
  // without the wait it could scale to older data or none.
  WaitForLiveSpectrum(w, 0);
  w.GraphicResetBtnClick();
  w.AutoScaleYAxisBtnClick();
  double top = -1e300, bottom = 1e300;
  {
    TSeriesListLock lock(w.Series());
    const TSeriesInfo* live = w.Series().FindLiveSeries(IdOf(*m_Sims[0]));
    top = live->MaxInRange(w.ShownRange().Min, w.ShownRange().Max);
    bottom = live->MinInRange(w.ShownRange().Min, w.ShownRange().Max);
  }
  // Guards the test itself: if the data in range were not negative, the two checks below would say
  // nothing about this case.
  ASSERT_LT(top, 0);
  // A margin made by multiplying fails for negative data: -100 * 1.1 is -110, which lies below the
  // top and would cut the curve off.
  EXPECT_GT(w.Thread().GetYMax(), top);
  EXPECT_LT(w.Thread().GetYMin(), bottom);
}

TEST_F(RamanWindowTest, EditCancelKeepsThePresetAndTheScaleShown) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  // The preset and the zoom below differ in all four limits, so each later check shows which of
  // the two a value came from.
  w.PresetScales().SetSlot(0, {200, 1000, -5, 3000});
  w.Zoom(300, 1200, -10, 4000);
  // The answer is set up before EditClick because the modal dialog holds that call until it is
  // closed.
  lumetra8::test::AnswerNextModal<TPresetScaleSetting>([](TPresetScaleSetting* d) {
    d->YMaxEdit->setValue(5);
    static_cast<QDialog*>(d)->reject();
  });
  w.EditClick();
  // The 5 typed into the dialog must reach neither the preset nor the axes.
  EXPECT_EQ(w.PresetScales().Slot(0), (TPresetScale{200, 1000, -5, 3000}));
  EXPECT_EQ(w.Thread().GetXMax(), 1200);
  EXPECT_EQ(w.Thread().GetYMax(), 4000);
  EXPECT_TRUE(w.UserScale());
  // "OK" takes the edits, starting from the scale shown.
  lumetra8::test::AnswerNextModal<TPresetScaleSetting>([](TPresetScaleSetting* d) {
    d->XMaxEdit->setValue(1500);
    static_cast<QDialog*>(d)->accept();
  });
  w.EditClick();
  // The one edited field is 1500. The other three limits, 300, -10 and 4000, come from the zoom
  // and not from the old preset's 200, -5 and 3000.
  EXPECT_EQ(w.PresetScales().Slot(0), (TPresetScale{300, 1500, -10, 4000}));
  EXPECT_EQ(w.Thread().GetXMax(), 1500);
}

TEST_F(RamanWindowTest, EveryModeKeepsItsOwnScaleRow) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  w.Zoom(300, 1200, -10, 4000);
  w.SelectMode(1);
  // Mode 1 had no x row yet: it takes the shift range of the data.
  EXPECT_NE(w.Thread().GetXMax(), 1200);
  // Gives mode 1 limits unlike mode 0's, so a row shared by both modes would show up when
  // switching back.
  w.Zoom(400, 800, -1, 100);
  w.SelectMode(0);
  EXPECT_EQ(w.Thread().GetXMin(), 300);
  EXPECT_EQ(w.Thread().GetYMax(), 4000);
}

// ---- markers and the picker ---------------------------------------------------------------------

TEST_F(RamanWindowTest, APeakAtTheAxisZeroAddsNoMarkerAValleyAndAnFwhmDo) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  // Takes the list lock anew for each count, as the chart thread uses the list between the calls.
  auto count = [&](TSeriesKind kind) {
    TSeriesListLock lock(w.Series());
    return std::count_if(w.Series().Items().begin(), w.Series().Items().end(),
                         [&](const TSeriesInfo* s) { return s->Kind == kind; });
  };
  // One live series: the picker is not shown and that series is used.
  w.AddMarkerAt(TMarkerAction::Peak, 0);
  EXPECT_EQ(count(TSeriesKind::skPeak), 0);
  w.AddMarkerAt(TMarkerAction::Valley, 0);
  // A valley is stored with the same kind as a peak, so it counts here, and the peak added at 700
  // below makes two.
  EXPECT_EQ(count(TSeriesKind::skPeak), 1);
  w.AddMarkerAt(TMarkerAction::Fwhm, 0);
  EXPECT_EQ(count(TSeriesKind::skFwhm), 1);
  w.AddMarkerAt(TMarkerAction::Peak, 700);
  EXPECT_EQ(count(TSeriesKind::skPeak), 2);
  // With markers beside the live series there is still nothing to choose.
  EXPECT_FALSE(w.Picker().Prepare(w.Series()));
  w.ClearAllClick();
  EXPECT_EQ(count(TSeriesKind::skPeak), 0);
  EXPECT_EQ(count(TSeriesKind::skFwhm), 0);
}

TEST_F(RamanWindowTest, ThePickerOffersLiveSpectraAndKeepsTheEarlierChoice) {
  TfrmRamanScp& w = StartWindow({"SIMA", "SIMB"});
  ShowSpectrum(w);
  TSelectSerieForm& picker = w.Picker();
  ASSERT_TRUE(picker.Prepare(w.Series()));
  // Both spectrometers are offered although a spectrum was posted for the first one only.
  ASSERT_EQ(picker.HTMListBox1->count(), 2);
  picker.HTMListBox1->setCurrentRow(1);
  const int32_t chosen = picker.SelectedId();
  // Preparing the picker again must keep the chosen row instead of going back to the first.
  ASSERT_TRUE(picker.Prepare(w.Series()));
  EXPECT_EQ(picker.SelectedId(), chosen);
  EXPECT_EQ(picker.HTMListBox1->currentRow(), 1);
  // The replaceable picker answers the window's marker actions.
  SpectrumWindowDialogs().PickSeries = [chosen](QWidget*, TSeriesList&) { return chosen; };
  w.AddMarkerAt(TMarkerAction::Fwhm, 700);
  TSeriesListLock lock(w.Series());
  // The new marker is expected at the end of the list, behind the two live series.
  const TSeriesInfo* marker = w.Series().Items().back();
  ASSERT_EQ(marker->Kind, TSeriesKind::skFwhm);
  EXPECT_EQ(marker->Parent->Id, chosen);
}

TEST_F(RamanWindowTest, TheCursorLevelIsInterpolatedAndShownInTheStatusLine) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  int32_t id = -1;
  std::vector<double> xs, ys;
  {
    TSeriesListLock lock(w.Series());
    const TSeriesInfo* s = w.Series().FindLiveSeries(IdOf(*m_Sims[0]));
    id = s->Id;
    // Both arrays are cut by the same First and Count, so xs[i] and ys[i] belong to the same
    // pixel. They are copied because the series may change once the lock is released.
    xs.assign(s->X.begin() + s->First, s->X.begin() + s->First + s->Count);
    ys.assign(s->Y.begin() + s->First, s->Y.begin() + s->First + s->Count);
  }
  w.AssignCursor(id);
  ASSERT_TRUE(w.Chart().CursorX());
  size_t i = 0;
  while (i < xs.size() && xs[i] < 1000) ++i;
  // Makes sure that a right-hand neighbour exists before xs[i + 1] is read.
  ASSERT_LT(i + 1, xs.size());
  const double x = (xs[i] + xs[i + 1]) / 2;
  w.findChild<QDoubleSpinBox*>("CursorXSpinEdit")->setValue(x);
  w.CursorOKBtnClick();
  // Straight line between the two neighbours. At the midpoint it is their mean: levels of 100 and
  // 140 give 120.
  const double expected = ys[i] + (x - xs[i]) * (ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]);
  // The spin box rounds x to its decimals, so the level can differ slightly from the one
  // calculated for the exact midpoint.
  EXPECT_NEAR(*w.Chart().BaseLine(), expected, 0.01);
  EXPECT_TRUE(w.StatusText().contains("Raman Shift:")) << w.StatusText().toStdString();
  // An id of -1 takes the cursor away together with its level line.
  w.AssignCursor(-1);
  EXPECT_FALSE(w.Chart().CursorX());
  EXPECT_FALSE(w.Chart().BaseLine());
}

// ---- calibration --------------------------------------------------------------------------------

TEST_F(RamanWindowTest, TheCalibrationMeasuresTheSelectedDeviceOnlyAndAcceptSetsTheLaser) {
  TfrmRamanScp& w = StartWindow({"SIMA", "SIMB"});
  ShowSpectrum(w);
  TLaserCalibFrm& cal = w.Calibration();
  w.CalibrateClick();
  EXPECT_TRUE(cal.isVisible());
  ASSERT_EQ(cal.DevSelectBox->count(), 2);
  EXPECT_EQ(cal.SelectedDevice(), IdOf(*m_Sims[0]));
  EXPECT_FALSE(cal.IsRunning());
  // A line 733.515 cm-1 above a laser at 532.3 nm, seen by a window that assumes 532.
  PlugSpectrumType line = SimSpectrum();
  const double at = WavelengthOfRamanShift(532.3, 733.515);
  // Replaces the whole scan by a flat 100 counts and one line of 30000 with a sigma of 1 nm, so
  // there is a single peak to find.
  for (size_t p = 0; p < line.Scans[0].size(); ++p)
    line.Scans[0][p] = 100 + Gaussian(line.Wavelength[p], at, 1.0, 30000);
  Post(1, line);  // not running: nothing measured
  EXPECT_EQ(cal.MeasuredWaveEdt->value(), 0);
  cal.StartStopClick();
  EXPECT_TRUE(cal.IsRunning());
  EXPECT_EQ(cal.StartButton->text(), "Stop");
  Post(1, line);  // another device
  EXPECT_EQ(cal.MeasuredWaveEdt->value(), 0);
  // The result is checked without waiting, so the dialog must measure within the post itself and
  // not on the chart thread.
  Post(0, line);
  // λL + λ(line) - λ(733.515 cm-1 of λL), shown with two decimals.
  const double expected = 532.0 + at - WavelengthOfRamanShift(532.0, 733.515);
  // In numbers: 532 + 553.93 - 553.60 = 532.32. That is not quite the true 532.3, because an
  // offset of 0.3 nm at the laser grows to about 0.325 nm at the line.
  EXPECT_NEAR(cal.MeasuredWaveEdt->value(), expected, 0.011);
  // Measuring leaves the laser in use alone; it changes only when the result is accepted.
  EXPECT_EQ(cal.LaserWaveEdt->value(), 532.0);
  cal.AcceptClick();
  EXPECT_FALSE(cal.IsRunning());
  EXPECT_NEAR(w.LaserWavelength(), expected, 0.011);
  // A measured value outside 150..3000 nm is refused.
  w.CalibrateClick();
  // Below the lower limit of 150, so accepting must leave the laser found by the first
  // calibration.
  cal.MeasuredWaveEdt->setValue(100);
  const double laser = w.LaserWavelength();
  cal.AcceptClick();
  EXPECT_EQ(w.LaserWavelength(), laser);
}

TEST_F(RamanWindowTest, ClosingTheWindowWhileTheScaleDialogIsOpenIsSafe) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  lumetra8::test::AnswerNextModal<TPresetScaleSetting>([](TPresetScaleSetting*) {
    // Runs inside the dialog's own event loop, so EditClick is still on the stack when its window
    // is closed and has to return without touching it.
    Host("Zerezudoru").CloseForm(Window(0)->FormId);
    ProcessPending();
  });
  w.EditClick();
  ProcessPending();
  // The window is looked up again because w may refer to a destroyed object by now.
  EXPECT_EQ(Window(0), nullptr);
}

// ---- the legend -----------------------------------------------------------------------------------

void Press(TfrmRamanScp& w, QPoint at, Qt::MouseButton button) {
  // Mouse events go to the viewport, where a scrolling view receives them. The last button
  // argument is the state after the event: the button is held after the press, and none is after
  // the release.
  QMouseEvent down(QEvent::MouseButtonPress, at, w.Chart().mapToGlobal(at), button, button, Qt::NoModifier);
  QApplication::sendEvent(w.Chart().viewport(), &down);
  QMouseEvent up(QEvent::MouseButtonRelease, at, w.Chart().mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w.Chart().viewport(), &up);
}

void Drag(TfrmRamanScp& w, QPoint from, QPoint to) {
  QMouseEvent down(QEvent::MouseButtonPress, from, w.Chart().mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w.Chart().viewport(), &down);
  // A move is caused by no button, but the left one has to be reported as held or it would not
  // count as a drag.
  QMouseEvent move(QEvent::MouseMove, to, w.Chart().mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.Chart().viewport(), &move);
  QMouseEvent up(QEvent::MouseButtonRelease, to, w.Chart().mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QApplication::sendEvent(w.Chart().viewport(), &up);
}

TEST_F(RamanWindowTest, TheLegendsMenuActsOnTheLineOfTheEntryPressedAndTheFirstEntryTakesNoPress) {
  TfrmRamanScp& w = StartWindow({"SIMA", "SIMB"});
  ShowSpectrum(w, 0);
  ShowSpectrum(w, 1);
  w.findChild<QCheckBox*>("ShowLegendCheck")->setChecked(true);
  int32_t a = -1, b = -1;
  {
    TSeriesListLock lock(w.Series());
    // Ids are kept instead of pointers, since a series may be removed by the chart or the window
    // once the lock is gone.
    a = w.Series().FindLiveSeries(IdOf(*m_Sims[0]))->Id;
    b = w.Series().FindLiveSeries(IdOf(*m_Sims[1]))->Id;
  }
  // Markers have no entry: one entry per line, in the list's order.
  SpectrumWindowDialogs().PickSeries = [a](QWidget*, TSeriesList&) { return a; };
  w.AddMarkerAt(TMarkerAction::Fwhm, w.ShownRange().Min + 100);
  // The legend lays its entries out once the chart has drawn both lines and the marker's band.
  std::vector<TSpectrumChart::TLegendEntry> entries;
  ASSERT_TRUE(ChartUntil([&] {
    const QList<QAbstractSeries*> drawn = w.Chart().chart()->series();
    const bool band = std::any_of(drawn.begin(), drawn.end(),
                                  [](QAbstractSeries* s) { return s->type() == QAbstractSeries::SeriesTypeArea; });
    // Copied to the outer variable because the later presses aim at these rectangles.
    entries = w.Chart().LegendEntries();
    return band && entries.size() == 2;
  })) << entries.size();
  EXPECT_EQ(entries[0].CurveId, a);
  EXPECT_EQ(entries[1].CurveId, b);
  auto* legendMenu = w.findChild<QMenu*>("LegendPopupMenu");
  auto* chartMenu = w.findChild<QMenu*>("ChartPopupMenu");
  ASSERT_NE(legendMenu, nullptr);

  // The first entry takes no press: no menu, and a drag from it zooms nothing.
  Press(w, entries[0].Rect.center(), Qt::RightButton);
  EXPECT_FALSE(legendMenu->isVisible());
  EXPECT_FALSE(chartMenu->isVisible());
  Drag(w, entries[0].Rect.center(), entries[0].Rect.center() + QPoint(250, 200));
  EXPECT_FALSE(w.UserScale());

  // A right press on another entry opens the legend's menu for its line.
  Press(w, entries[1].Rect.center(), Qt::RightButton);
  EXPECT_TRUE(legendMenu->isVisible());
  EXPECT_FALSE(chartMenu->isVisible());
  // The press stores the line it hit. The menu's actions are triggered directly below, with the
  // menu hidden, and work on this stored line.
  EXPECT_EQ(w.LegendSeries(), b);
  legendMenu->hide();
  QStringList items;
  for (QAction* action : legendMenu->actions()) items << action->text();
  // The ampersands mark the keyboard letters and are part of the action's text.
  EXPECT_EQ(items, (QStringList{"Spectrum &Info", "&Line Editor", "&Remove Line", "Locate &Spectrometer"}));

  // Line Editor: the line and its spectrometer take the colour; a cancelled dialog changes nothing.
  const TSeriesFormDialogs dialogs = SeriesFormDialogs();
  // An empty optional stands for a cancelled dialog.
  SeriesFormDialogs().ChooseColour = [](QWidget*, const QColor&) { return std::optional<QColor>(); };
  int32_t before = 0;
  {
    TSeriesListLock lock(w.Series());
    before = w.Series().FindSeries(b)->Colour;
  }
  legendMenu->findChild<QAction*>("LineEditor1")->trigger();
  ProcessPending();
  {
    TSeriesListLock lock(w.Series());
    EXPECT_EQ(w.Series().FindSeries(b)->Colour, before);
  }
  SeriesFormDialogs().ChooseColour = [](QWidget*, const QColor&) { return std::optional<QColor>(QColor(10, 20, 30)); };
  legendMenu->findChild<QAction*>("LineEditor1")->trigger();
  ProcessPending();
  // TearDown restores only the window dialogs, so these shared ones are put back here, before
  // later checks and tests.
  SeriesFormDialogs() = dialogs;
  const int32_t chosen = int32_t(WindowsValueOfColour(QColor(10, 20, 30)));
  {
    TSeriesListLock lock(w.Series());
    EXPECT_EQ(w.Series().FindSeries(b)->Colour, chosen);
    // The other line must keep its own colour.
    EXPECT_NE(w.Series().FindSeries(a)->Colour, chosen);
  }
  EXPECT_EQ(Host("Zerezudoru").Devices()->FindById(IdOf(*m_Sims[1]))->LineColor(), chosen);

  // Locate Spectrometer: the line's spectrometer becomes the program's selected one.
  legendMenu->findChild<QAction*>("LocateSpectrometer1")->trigger();
  ProcessPending();
  EXPECT_EQ(m_Devices->SelectedDeviceId(), m_Sims[1]->DeviceId);

  // Remove Line: the line goes, and with it its entry.
  legendMenu->findChild<QAction*>("RemoveLine1")->trigger();
  // The chart drops the line, and the legend its entry, at the chart thread's next frame.
  EXPECT_TRUE(ProcessUntil([&] {
    // Frames fall due on the program clock, which stands still unless the test moves it; without
    // this step the line would stay on the chart.
    Clock().Advance(std::chrono::milliseconds(20));
    entries = w.Chart().LegendEntries();
    return w.Chart().CurveSeries(b) == nullptr && entries.size() == 1;
  })) << entries.size();
  {
    TSeriesListLock lock(w.Series());
    EXPECT_EQ(w.Series().FindSeries(b), nullptr);
    EXPECT_NE(w.Series().FindSeries(a), nullptr);
  }
  // The wait above reports a failure but goes on, so the size is asserted before the first entry
  // is read.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].CurveId, a);

  // A hidden legend takes no press: a drag there zooms.
  w.findChild<QCheckBox*>("ShowLegendCheck")->setChecked(false);
  EXPECT_TRUE(w.Chart().LegendEntries().empty());
  // The legend has no entries now; the rectangle is the copy from before, the place where the
  // hidden entry was. The same drag zoomed nothing while the legend was shown.
  Drag(w, entries[0].Rect.center(), entries[0].Rect.center() + QPoint(250, 200));
  EXPECT_TRUE(w.UserScale());
}

// A window's part of a session that cannot be written is told with the window and the file.
TEST_F(RamanWindowTest, SessionSettingsThatCannotBeWrittenAreSaidSo) {
  TfrmRamanScp& window = StartWindow();
  // The recorded messages are printed on failure, to show what was said instead.
  EXPECT_TRUE(SessionNotSavedIsSaid(window, *m_Messages)) << ::testing::PrintToString(m_Messages->UserMessages());
}

}  // namespace
}  // namespace lumetra8::raman::test
