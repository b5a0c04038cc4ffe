// The 3D view in the program's host, offscreen: no OpenGL there, so the placeholder stands in for the
// surface while the 2D charts, the measure modes, the zoom and the session keep working.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QChart>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QValueAxis>

#include <filesystem>

#include "PictureTestSupport.h"
#include "Spectrum3DTestSupport.h"

namespace lumetra8::spectrum3d {
namespace {

using test::Burst;
using test::Spectrum3DWindowTest;
namespace fs = std::filesystem;

TEST_F(Spectrum3DWindowTest, PlaceholderInsteadOfTheSurfaceAndLiveBurst) {
  TfrmSpectrum3D& window = StartWindow();
  EXPECT_EQ(window.Surface(), nullptr);
  ASSERT_NE(window.Placeholder(), nullptr);
  EXPECT_EQ(window.Placeholder()->text(), "3D display needs OpenGL");
  EXPECT_TRUE(window.SurfaceImage(QSize(100, 100)).isNull());
  // The placeholder is drawn with its text.
  const QImage picture = lumetra8::test::Picture(*window.Placeholder());
  EXPECT_GT(lumetra8::test::InkIn(picture, picture.rect()).Pixels, 20);

  EXPECT_FALSE(window.DataPresent());
  Post(Burst(50));
  ASSERT_TRUE(window.DataPresent());
  EXPECT_EQ(window.Shown().ScanCount, 50u);
  EXPECT_EQ(window.SpectrumSeries()->count(), 256);
  EXPECT_EQ(window.TraceSeries()->count(), 50);
  EXPECT_EQ(window.SpectrumSeries()->at(3), QPointF(306, 1003));
  EXPECT_EQ(window.Grid().MeasStep, 1);
  EXPECT_EQ(window.Grid().PixelStep, 3);
  EXPECT_EQ(window.findChild<QLineEdit*>("EdtMeasNum")->text(), "  1");

  // A single spectrum leaves the burst on show.
  Post(Burst(1));
  EXPECT_EQ(window.Shown().ScanCount, 50u);

  // Scope minus dark, then absorbance through the buttons.
  window.findChild<QAbstractButton*>("ScopeDarkModeBtn")->click();
  EXPECT_EQ(window.Mode(), 1);
  EXPECT_EQ(window.SpectrumSeries()->at(3).y(), 903);
  window.findChild<QAbstractButton*>("AbsorbanceModeBtn")->click();
  EXPECT_EQ(window.Mode(), 2);
  EXPECT_NEAR(window.SpectrumSeries()->at(3).y(), std::log10(4900.0 / 903.0), 1e-9);
  EXPECT_EQ(window.DefaultYMax(), 105);
  EXPECT_EQ(window.SpectrumChart()->title(), "2D Absorbance vs Wavelength");
  window.findChild<QAbstractButton*>("IrradianceModeBtn")->click();
  EXPECT_EQ(window.DefaultYMax(), 105);

  // Zoom entries with a comma; unzoom restores.
  window.findChild<QAbstractButton*>("ScopeModeBtn")->click();
  window.findChild<QLineEdit*>("EdtLowWav")->setText("320,5");
  window.findChild<QLineEdit*>("EdtUpWav")->setText("400");
  window.findChild<QLineEdit*>("EdtLowMeas")->setText("3");
  window.findChild<QLineEdit*>("EdtUpMeas")->setText("10");
  window.findChild<QPushButton*>("ZoomBtn")->click();
  EXPECT_EQ(window.Ranges().FirstPixel, 10);
  EXPECT_EQ(window.Ranges().LastPixel, 50);
  EXPECT_EQ(window.Ranges().FirstMeas, 2);
  EXPECT_EQ(window.Ranges().LastMeas, 9);
  EXPECT_EQ(window.TraceSeries()->count(), 8);
  EXPECT_EQ(window.SpectrumSeries()->count(), 41);
  window.SelectMeasurement(40);
  EXPECT_EQ(window.SelectedMeasurement(), 9);
  window.findChild<QPushButton*>("UnZoomBtn")->click();
  EXPECT_EQ(window.Ranges().LastMeas, 49);
  EXPECT_EQ(window.TraceSeries()->count(), 50);
  EXPECT_TRUE(m_messages->UserMessages().empty());
}

TEST_F(Spectrum3DWindowTest, ModeViewOptionsAndDeviceSurviveARestart) {
  TfrmSpectrum3D& window = StartWindow();
  Post(Burst(5));
  window.SetMode(3);
  window.SetViewOption(2, true);
  window.SetViewOption(3, false);
  EXPECT_EQ(window.SelectedSerial(), "S3DA");
  TfrmSpectrum3D* again = Restart();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Mode(), 3);
  EXPECT_TRUE(again->ViewOption(2));
  EXPECT_FALSE(again->ViewOption(3));
  EXPECT_TRUE(again->findChild<QLineEdit*>("EdtUpCount")->isEnabled());
  EXPECT_EQ(again->SelectedSerial(), "S3DA");
}

TEST_F(Spectrum3DWindowTest, StoreToRamRoundTripAsciiExportAndNoImageWithoutOpenGL) {
  TfrmSpectrum3D& window = StartWindow();
  int comments = 0;
  window.AskComment = [&](QWidget*, std::string& comment) {
    comment = "burst one";
    return ++comments > 0;
  };
  EXPECT_FALSE(window.findChild<QWidget*>("SaveSTRBtn")->isEnabled());
  Post(Burst(12, 128));
  EXPECT_TRUE(window.findChild<QWidget*>("SaveSTRBtn")->isEnabled());
  window.SetMode(1);
  const fs::path out = Settings() / "out";
  fs::create_directories(out);
  const auto before = [&] {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(m_data)) files.push_back(e.path());
    return files;
  }();
  QString asked;
  window.AskSaveFile = [&](QWidget*, const QString& title, const QString&, const QString&) {
    asked = title;
    return QString::fromStdString((out / "burst").string());
  };
  window.SaveSTRBtnClick();
  EXPECT_TRUE(asked.startsWith("Save Store to Ram Session for "));
  EXPECT_EQ(comments, 1);
  ASSERT_TRUE(fs::exists(out / "burst.STR8"));

  // The raw scans come back; the mode's values are computed from them again.
  window.SetMode(0);
  window.AskOpenFile = [&](QWidget*, const QString&, const QString&, const QString&) {
    return QString::fromStdString((out / "burst.STR8").string());
  };
  window.LoadStRBtnClick();
  ASSERT_EQ(window.Shown().ScanCount, 12u);
  const PlugSpectrumType original = Burst(12, 128);
  EXPECT_EQ(window.Shown().Scans[7][33], original.Scans[7][33]);
  EXPECT_TRUE(window.findChild<QLabel*>("DataTitle")->text().contains("(12 measurements)"));

  // ASCII: the serial joins the name.
  window.AskSaveFile = [&](QWidget*, const QString&, const QString&, const QString&) {
    return QString::fromStdString((out / "spectrum_run_1.txt").string());
  };
  window.ExportToAsciiBtnClick();
  bool exported = false;
  for (const auto& e : fs::directory_iterator(out))
    exported = exported || (e.path().extension() == ".TXT" && e.path().filename().string().rfind("spectrum_", 0) == 0);
  EXPECT_TRUE(exported);

  // Without OpenGL the image export says so and writes nothing.
  window.AskSaveFile = [&](QWidget*, const QString&, const QString&, const QString&) {
    return QString::fromStdString((out / "surface.png").string());
  };
  window.ExportGraphClick(3);
  EXPECT_FALSE(fs::exists(out / "surface.png"));
  EXPECT_EQ(m_messages->UserMessages(), std::vector<std::string>{"3D display needs OpenGL"});
  // Nothing was written to the data folder.
  std::vector<fs::path> after;
  for (const auto& e : fs::recursive_directory_iterator(m_data)) after.push_back(e.path());
  EXPECT_EQ(after, before);
}

TEST_F(Spectrum3DWindowTest, MissingStoreToRamFileLoadsNothing) {
  TfrmSpectrum3D& window = StartWindow();
  Post(Burst(4));
  window.AskOpenFile = [&](QWidget*, const QString&, const QString&, const QString&) {
    return QString::fromStdString((m_data / "gone.STR8").string());
  };
  window.LoadStRBtnClick();
  EXPECT_EQ(window.Shown().ScanCount, 4u);
  ASSERT_EQ(m_messages->UserMessages().size(), 1u);
}

}  // namespace
}  // namespace lumetra8::spectrum3d
