// The 3D view in the program's host, offscreen: no OpenGL there, so the placeholder stands in for the
// surface while the 2D charts, the measure modes, the zoom and the session keep working.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QChartView>
#include <QTabBar>
#include <QTest>
#include <QChart>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QScrollBar>
#include <QValueAxis>

#include <filesystem>

#include "PictureTestSupport.h"
#include "Spectrum3DTestSupport.h"

namespace lumetra8::spectrum3d {
namespace {

using test::Burst;
using test::Spectrum3DWindowTest;
namespace fs = std::filesystem;

// The tests in this suite run in order on one window, so each block starts from the state the
// block before it left. StartWindow adds one simulated spectrometer and pumps the pending events
// before it returns the window.
TEST_F(Spectrum3DWindowTest, PlaceholderInsteadOfTheSurfaceAndLiveBurst) {
  TfrmSpectrum3D& window = StartWindow();
  EXPECT_EQ(window.Surface(), nullptr);
  ASSERT_NE(window.Placeholder(), nullptr);
  EXPECT_EQ(window.Placeholder()->text(), "3D display needs OpenGL");
  // A null image, not a blank one, is the answer when there is no surface to grab, and the image
  // export at the end of the store-to-RAM test relies on the same absence.
  EXPECT_TRUE(window.SurfaceImage(QSize(100, 100)).isNull());
  // The placeholder is drawn with its text.
  const QImage picture = lumetra8::test::Picture(*window.Placeholder());
  EXPECT_GT(lumetra8::test::InkIn(picture, picture.rect()).Pixels, 20);

  EXPECT_FALSE(window.DataPresent());
  // Burst(50) takes the defaults: 256 pixels, 10 counts more per scan and 1 more per pixel, so any
  // value can be worked out from its scan and pixel.
  Post(Burst(50));
  ASSERT_TRUE(window.DataPresent());
  EXPECT_EQ(window.Shown().ScanCount, 50u);
  EXPECT_EQ(window.SpectrumSeries()->count(), 256);
  EXPECT_EQ(window.TraceSeries()->count(), 50);
  // Pixel 3 lies at 300 + 2 * 3 = 306 nm and holds 1000 + 10 * 0 + 3 = 1003 counts, which also
  // shows that measurement 0 is the one selected at first.
  EXPECT_EQ(window.SpectrumSeries()->at(3), QPointF(306, 1003));
  EXPECT_EQ(window.Grid().MeasStep, 1);
  // With 256 pixels the grid takes every third one, while the 50 measurements all stay. The 2D
  // charts are not thinned: the spectrum series above still has 256 points.
  EXPECT_EQ(window.Grid().PixelStep, 3);
  // The entry counts measurements from 1 and pads to three characters, so index 0 reads "  1".
  EXPECT_EQ(window.findChild<QLineEdit*>("EdtMeasNum")->text(), "  1");

  // A single spectrum leaves the burst on show.
  Post(Burst(1));
  EXPECT_EQ(window.Shown().ScanCount, 50u);

  // Scope minus dark, then absorbance through the buttons.
  window.findChild<QAbstractButton*>("ScopeDarkModeBtn")->click();
  EXPECT_EQ(window.Mode(), 1);
  // The dark is 100 everywhere, so pixel 3 drops from 1003 to 903.
  EXPECT_EQ(window.SpectrumSeries()->at(3).y(), 903);
  window.findChild<QAbstractButton*>("AbsorbanceModeBtn")->click();
  EXPECT_EQ(window.Mode(), 2);
  // Reference and sample both lose the dark: (5000 - 100) / (1003 - 100) = 4900 / 903, whose
  // logarithm is about 0.7345.
  EXPECT_NEAR(window.SpectrumSeries()->at(3).y(), std::log10(4900.0 / 903.0), 1e-9);
  EXPECT_EQ(window.DefaultYMax(), 105);
  EXPECT_EQ(window.SpectrumChart()->title(), "2D Absorbance vs Wavelength");
  window.findChild<QAbstractButton*>("IrradianceModeBtn")->click();
  EXPECT_EQ(window.DefaultYMax(), 105);

  // Zoom entries with a comma; unzoom restores.
  window.findChild<QAbstractButton*>("ScopeModeBtn")->click();
  // The bounds turn into pixels by the axis 300 + 2p: 320.5 nm gives 10.25 and so pixel 10, 400 nm
  // gives pixel 50. A comma that was not read as a decimal sign would give another lower bound.
  window.findChild<QLineEdit*>("EdtLowWav")->setText("320,5");
  window.findChild<QLineEdit*>("EdtUpWav")->setText("400");
  // Measurements are typed from 1, the ranges count from 0: 3 to 10 become indexes 2 to 9. Both
  // ends belong to the range, hence 8 trace points and 50 - 10 + 1 = 41 spectrum points below.
  window.findChild<QLineEdit*>("EdtLowMeas")->setText("3");
  window.findChild<QLineEdit*>("EdtUpMeas")->setText("10");
  window.findChild<QPushButton*>("ZoomBtn")->click();
  EXPECT_EQ(window.Ranges().FirstPixel, 10);
  EXPECT_EQ(window.Ranges().LastPixel, 50);
  EXPECT_EQ(window.Ranges().FirstMeas, 2);
  EXPECT_EQ(window.Ranges().LastMeas, 9);
  EXPECT_EQ(window.TraceSeries()->count(), 8);
  EXPECT_EQ(window.SpectrumSeries()->count(), 41);
  // Measurement 40 lies outside the zoomed range 2..9, so the selection is held at the nearest end
  // instead of leaving the range.
  window.SelectMeasurement(40);
  EXPECT_EQ(window.SelectedMeasurement(), 9);
  window.findChild<QPushButton*>("UnZoomBtn")->click();
  EXPECT_EQ(window.Ranges().LastMeas, 49);
  EXPECT_EQ(window.TraceSeries()->count(), 50);
  EXPECT_TRUE(m_Messages->UserMessages().empty());
}

TEST_F(Spectrum3DWindowTest, TwoDimensionalZoomsFollowTheRubberBandAndARightClickUndoes) {
  TfrmSpectrum3D& window = StartWindow();
  // The size is fixed and the events are processed before any plot area is read, because the mouse
  // positions below are computed from the finished layout.
  window.resize(1400, 900);
  ProcessPending();
  Post(Burst(50));
  auto* view1 = window.findChild<QChartView*>("Chart_2D1");
  ASSERT_NE(view1, nullptr);
  // The axes are fetched once and read again after the zooms. The cast is unchecked, so it holds
  // only as long as the first horizontal axis of both charts is a QValueAxis.
  QValueAxis* wav = static_cast<QValueAxis*>(window.SpectrumChart()->axes(Qt::Horizontal).first());
  QValueAxis* meas = static_cast<QValueAxis*>(window.TraceChart()->axes(Qt::Horizontal).first());

  // A band over the middle of the spectrum chart, drawn with the mouse.
  const QRectF plot = window.SpectrumChart()->plotArea();
  // Plot positions are scene coordinates and mouse events need viewport coordinates, hence the
  // mapping. The 5 keeps both corners of the band just inside the plot.
  const QPoint from = view1->mapFromScene(plot.topLeft() + QPointF(plot.width() * 0.3, 5));
  const QPoint to = view1->mapFromScene(plot.topLeft() + QPointF(plot.width() * 0.6, plot.height() - 5));
  // The events go to the viewport, since that is the widget of a QChartView that receives the
  // mouse. The moves between press and release are what draw the band.
  QTest::mousePress(view1->viewport(), Qt::LeftButton, {}, from);
  QTest::mouseMove(view1->viewport(), (from + to) / 2);
  QTest::mouseMove(view1->viewport(), to);
  QTest::mouseRelease(view1->viewport(), Qt::LeftButton, {}, to);
  // This inverts the axis 300 + 2p and cuts off the fraction. On an axis of 300..810 nm the band
  // from 30 % to 60 % would cover 453..606 nm, pixels 76 to 153, so the bounds 50 and 180 below
  // leave room for axis margins.
  const int first = int((wav->min() - 300) / 2), last = int((wav->max() - 300) / 2);
  EXPECT_GT(first, 50);
  EXPECT_LT(last, 180);
  EXPECT_EQ(window.Ranges().FirstPixel, first);
  EXPECT_EQ(window.Ranges().LastPixel, last);
  // The band spans nearly the full height, yet a zoom in the spectrum chart narrows the pixels and
  // leaves the measurements alone.
  EXPECT_EQ(window.Ranges().FirstMeas, 0);
  EXPECT_EQ(window.Ranges().LastMeas, 49);
  EXPECT_EQ(window.SelectedPixel(), first);  // pixel 0 left the range
  EXPECT_EQ(window.findChild<QLineEdit*>("edtpixel")->text(), QString::asprintf("%3d", first + 1));
  // The grid's columns hold wavelengths, not pixel numbers, and begin exactly at the first pixel
  // in range whatever the pixel step is.
  EXPECT_EQ(window.Grid().Columns.front(), 300 + 2 * first);

  // A right click brings the whole spectrum back; the value entries get the data's extremes.
  QTest::mouseClick(view1->viewport(), Qt::RightButton, {}, from);
  EXPECT_EQ(window.Ranges().FirstPixel, 0);
  EXPECT_EQ(window.Ranges().LastPixel, 255);
  EXPECT_EQ(window.SpectrumSeries()->count(), 256);
  // The lowest value is scan 0, pixel 0 with 1000 counts, the highest scan 49, pixel 255 with 1000
  // + 490 + 255 = 1745. Both are padded to seven characters.
  EXPECT_EQ(window.findChild<QLineEdit*>("EdtLowCount")->text(), "   1000");
  EXPECT_EQ(window.findChild<QLineEdit*>("EdtUpCount")->text(), "   1745");

  // The trace chart: measurement numbers 10.4..20.6 are measurements 10..21 (indexes 9..20).
  window.SelectMeasurement(30);
  // The axis is set and the handler called directly, so the fractions are known exactly. Cutting
  // off the fraction at the upper end would give measurement 20 and not 21.
  meas->setRange(10.4, 20.6);
  window.Chart_2D2Zoom();
  EXPECT_EQ(window.Ranges().FirstMeas, 9);
  EXPECT_EQ(window.Ranges().LastMeas, 20);
  EXPECT_EQ(window.TraceSeries()->count(), 12);
  // The selected measurement 30 is beyond the new last index 20 and moves to it.
  EXPECT_EQ(window.SelectedMeasurement(), 20);
  // Unlike Ranges(), the grid's rows count measurements from 1, so indexes 9..20 appear as 10..21.
  EXPECT_EQ(window.Grid().Rows.front(), 10);
  EXPECT_EQ(window.Grid().Rows.back(), 21);
  // Undoing it restores every measurement and keeps the pixels.
  window.Chart_2D2UndoZoom();
  EXPECT_EQ(window.Ranges().FirstMeas, 0);
  EXPECT_EQ(window.Ranges().LastMeas, 49);
  EXPECT_EQ(window.TraceSeries()->count(), 50);
  EXPECT_EQ(window.Ranges().LastPixel, 255);
  // Page steps of the measurement bar: by 10, and not past the end.
  auto* bar = window.findChild<QScrollBar*>("ScrollBar1");
  // From 35 one page leads to 45. A second page would need 55, past the last index 49, and is
  // dropped rather than shortened to 49. The single step afterwards shows that the bar still works
  // from 45.
  window.SelectMeasurement(35);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(window.SelectedMeasurement(), 45);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(window.SelectedMeasurement(), 45);
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(window.SelectedMeasurement(), 46);
  EXPECT_EQ(window.findChild<QLineEdit*>("EdtMeasNum")->text(), " 47");
  // A click without a band changes nothing.
  QTest::mouseClick(view1->viewport(), Qt::LeftButton, {}, from);
  EXPECT_EQ(window.Ranges().FirstPixel, 0);
  EXPECT_TRUE(m_Messages->UserMessages().empty());
}

TEST_F(Spectrum3DWindowTest, RibbonCollapsesWhenFloatingAndTheChartKeepsItsShape) {
  TfrmSpectrum3D& window = StartWindow();
  auto* pages = window.findChild<QWidget*>("RibbonPages");
  ASSERT_NE(pages, nullptr);
  EXPECT_FALSE(window.RibbonCollapsed());
  // Docking drives the ribbon both ways: a floating window collapses it and docking again opens
  // it, with no click on the ribbon.
  window.SetDocked(false);
  EXPECT_TRUE(window.RibbonCollapsed());
  window.SetDocked(true);
  EXPECT_FALSE(window.RibbonCollapsed());
  // The ribbon's pop-up menu toggles it, a tab brings it back.
  QAction* minimize = window.findChild<QAction*>("MinimizeRibbon");
  ASSERT_NE(minimize, nullptr);
  minimize->trigger();
  EXPECT_TRUE(window.RibbonCollapsed());
  // The action's check mark has to follow the ribbon's state, since it is what the pop-up menu
  // shows.
  EXPECT_TRUE(minimize->isChecked());
  auto* tabs = window.findChild<QTabBar*>("RibbonTabs");
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), "&View");
  // One click on the second tab both opens the collapsed ribbon and selects that tab.
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  EXPECT_FALSE(window.RibbonCollapsed());
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_NE(window.findChild<QWidget*>("OpenSTRBtn"), nullptr);

  // Wide or tall, the 3D chart stays 16:10 inside its panel, centred across.
  auto* panel = window.findChild<QWidget*>("main3dPanel");
  // At 1500 x 700 the height decides and the chart is 1120 x 700. At 700 x 1200 the width decides
  // and the height is about 437. 640 x 400 is 16:10 already and is filled completely.
  for (const QSize size : {QSize(1500, 700), QSize(700, 1200), QSize(640, 400)}) {
    panel->resize(size);
    const QRect chart = window.Placeholder()->geometry();
    // The tolerance takes up whole-pixel rounding: 700 x 437 has the ratio 1.602.
    EXPECT_NEAR(double(chart.width()) / chart.height(), 1.6, 0.01) << chart.width() << "x" << chart.height();
    EXPECT_TRUE(panel->rect().contains(chart)) << panel->width() << "x" << panel->height() << " " << chart.x() << ","
                                               << chart.y() << " " << chart.width() << "x" << chart.height();
    // QRect::right() is left + width - 1, hence the extra 1 in the right margin. An odd remainder
    // cannot be split evenly, so the margins may differ by one pixel.
    EXPECT_LE(std::abs(chart.left() - (panel->width() - chart.right() - 1)), 1);
    // At least one side touches the panel's full extent, which rules out a chart of the right
    // shape that is needlessly small.
    EXPECT_TRUE(chart.width() == panel->width() || chart.height() == panel->height());
  }
}

TEST_F(Spectrum3DWindowTest, ModeViewOptionsAndDeviceSurviveARestart) {
  TfrmSpectrum3D& window = StartWindow();
  Post(Burst(5));
  // Mode and options are set away from each other, one option on and one off, so that a restart
  // that gave every option the same value would be noticed.
  window.SetMode(3);
  window.SetViewOption(2, true);
  window.SetViewOption(3, false);
  EXPECT_EQ(window.SelectedSerial(), "S3DA");
  // Restart reads the session file over the same data folder. From here on the checks go through
  // the new window and no longer through the first reference.
  TfrmSpectrum3D* again = Restart();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Mode(), 3);
  EXPECT_TRUE(again->ViewOption(2));
  EXPECT_FALSE(again->ViewOption(3));
  // The restored state has to reach the controls too, not just the values the window reports.
  EXPECT_TRUE(again->findChild<QLineEdit*>("EdtUpCount")->isEnabled());
  EXPECT_EQ(again->SelectedSerial(), "S3DA");
}

TEST_F(Spectrum3DWindowTest, StoreToRamRoundTripAsciiExportAndNoImageWithoutOpenGL) {
  TfrmSpectrum3D& window = StartWindow();
  int comments = 0;
  // The hook replaces the comment dialog. It fills in the text, counts its calls and returns true
  // each time, which lets the save go on.
  window.AskComment = [&](QWidget*, std::string& comment) {
    comment = "burst one";
    return ++comments > 0;
  };
  // There is nothing to save before the first burst, so the button stays disabled until data
  // arrives.
  EXPECT_FALSE(window.findChild<QWidget*>("SaveSTRBtn")->isEnabled());
  Post(Burst(12, 128));
  EXPECT_TRUE(window.findChild<QWidget*>("SaveSTRBtn")->isEnabled());
  // Saving in scope-minus-dark mode tells raw scans from displayed values: had the displayed
  // values been stored, the comparison after loading would be off by the dark of 100.
  window.SetMode(1);
  const fs::path out = Settings() / "out";
  fs::create_directories(out);
  // The lambda runs at once and lists the data folder before anything is saved. The comparison at
  // the end covers paths only, not the contents of files.
  const auto before = [&] {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(m_Data)) files.push_back(e.path());
    return files;
  }();
  QString asked;
  // The chosen name has no extension, and the file checked below is burst.STR8, so the save adds
  // it. The title is kept because it is the sign that the right dialog was asked for.
  window.FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    asked = request.Title;
    return QStringList{QString::fromStdString((out / "burst").string())};
  };
  window.SaveSTRBtnClick();
  EXPECT_TRUE(asked.startsWith("Save Store to Ram Session for "));
  EXPECT_EQ(comments, 1);
  ASSERT_TRUE(fs::exists(out / "burst.STR8"));

  // The raw scans come back; the mode's values are computed from them again.
  window.SetMode(0);
  window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((out / "burst.STR8").string())};
  };
  window.LoadStRBtnClick();
  ASSERT_EQ(window.Shown().ScanCount, 12u);
  const PlugSpectrumType original = Burst(12, 128);
  // Scan 7, pixel 33 is 1000 + 70 + 33 = 1103 counts, compared exactly because the stored scans
  // must not lose precision.
  EXPECT_EQ(window.Shown().Scans[7][33], original.Scans[7][33]);
  EXPECT_TRUE(window.findChild<QLabel*>("DataTitle")->text().contains("(12 measurements)"));

  // ASCII: the serial joins the name.
  window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((out / "spectrum_run_1.txt").string())};
  };
  window.ExportToAsciiBtnClick();
  bool exported = false;
  // The serial becomes part of the name, so the test looks for the prefix and the extension
  // instead of one full name. The extension is .TXT although .txt was chosen.
  for (const auto& e : fs::directory_iterator(out))
    exported = exported || (e.path().extension() == ".TXT" && e.path().filename().string().rfind("spectrum_", 0) == 0);
  EXPECT_TRUE(exported);

  // Without OpenGL the image export says so and writes nothing.
  window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((out / "surface.png").string())};
  };
  window.ExportGraphClick(3);
  EXPECT_FALSE(fs::exists(out / "surface.png"));
  // The list must hold exactly this one entry, which also proves that the save, the load and the
  // ASCII export before it reported nothing.
  EXPECT_EQ(m_Messages->UserMessages(), std::vector<std::string>{"3D display needs OpenGL"});
  // Nothing was written to the data folder.
  std::vector<fs::path> after;
  for (const auto& e : fs::recursive_directory_iterator(m_Data)) after.push_back(e.path());
  EXPECT_EQ(after, before);
}

TEST_F(Spectrum3DWindowTest, MissingStoreToRamFileLoadsNothing) {
  TfrmSpectrum3D& window = StartWindow();
  Post(Burst(4));
  window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    // No test step creates this file, so the dialog returns a path that cannot be opened.
    return QStringList{QString::fromStdString((m_Data / "gone.STR8").string())};
  };
  window.LoadStRBtnClick();
  // The burst of four measurements stays on show, so a failed load must not clear the data first.
  EXPECT_EQ(window.Shown().ScanCount, 4u);
  ASSERT_EQ(m_Messages->UserMessages().size(), 1u);
}

// A window's part of a session that cannot be written is told with the window and the file.
TEST_F(Spectrum3DWindowTest, SessionSettingsThatCannotBeWrittenAreSaidSo) {
  TfrmSpectrum3D& window = StartWindow();
  // The helper provokes the failed write and checks the text. The recorded messages are printed
  // when it does not find what it expects.
  EXPECT_TRUE(SessionNotSavedIsSaid(window, *m_Messages)) << ::testing::PrintToString(m_Messages->UserMessages());
}

}  // namespace
}  // namespace lumetra8::spectrum3d
