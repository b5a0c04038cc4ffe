// The 3D view's surface on a display of the test's own (Xvfb, software OpenGL), looked at from straight
// above: the range gradient runs blue to red with the values, the inversions and the transposition move
// it, and the measurement overlay is one black line.

#include <gtest/gtest.h>

#include <Q3DCamera>
#include <Q3DScene>
#include <Q3DSurface>
#include <QChart>
#include <QAbstractButton>
#include <QCheckBox>
#include <QLineSeries>
#include <QPointer>
#include <QSurface3DSeries>
#include <QToolButton>
#include <QValue3DAxis>
#include <QValueAxis>

#include <cmath>

#include <filesystem>
#include <fstream>

#include "PictureTestSupport.h"
#include "Spectrum3DTestSupport.h"
#include "XvfbSupport.h"

namespace lumetra8::spectrum3d {
namespace {

using test::Burst;
using test::Pictures;
namespace fs = std::filesystem;
using test::Spectrum3DWindowTest;

// Started before main, so the QApplication meets the display.
lumetra8::test::TXvfbServer g_Xvfb;

const QSize kImage(640, 480);

bool Blue(QRgb c) { return qBlue(c) > qRed(c) + 60 && qBlue(c) > qGreen(c); }
bool Red(QRgb c) { return qRed(c) > qBlue(c) + 60 && qRed(c) > qGreen(c); }
// The first and last coloured pixel of a row (or a column).
std::pair<QRgb, QRgb> Ends(const QImage& image, bool row, int at) {
  const int n = row ? image.width() : image.height();
  int first = -1, last = -1;
  for (int i = 0; i < n; ++i) {
    const QRgb c = row ? image.pixel(i, at) : image.pixel(at, i);
    if (Blue(c) || Red(c)) {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0) return {0, 0};
  const int inset = std::max(2, (last - first) / 20);
  return row ? std::make_pair(image.pixel(first + inset, at), image.pixel(last - inset, at))
             : std::make_pair(image.pixel(at, first + inset), image.pixel(at, last - inset));
}

// The longest run of near-black pixels in any row.
int LongestBlackRun(const QImage& image) {
  int best = 0;
  for (int y = 0; y < image.height(); ++y) {
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      run = qRed(c) < 70 && qGreen(c) < 70 && qBlue(c) < 70 ? run + 1 : 0;
      best = std::max(best, run);
    }
  }
  return best;
}

class Spectrum3DSurfaceTest : public Spectrum3DWindowTest {
 protected:
  // The test runs no event loop to its end: the surface the last window left is freed here, so that
  // the leak check sees what the windows themselves leave.
  void TearDown() override {
    Spectrum3DWindowTest::TearDown();
    FreeKeptSurface();
  }
};

TEST_F(Spectrum3DSurfaceTest, TopViewGradientInversionsTranspositionAndOverlay) {
  ASSERT_FALSE(g_Xvfb.Display().empty()) << "no X display could be started";
  TfrmSpectrum3D& window = StartWindow();
  ASSERT_NE(window.Surface(), nullptr) << "no OpenGL context on " << g_Xvfb.Display();
  EXPECT_EQ(window.Placeholder(), nullptr);
  window.Surface()->scene()->activeCamera()->setCameraPreset(Q3DCamera::CameraPresetDirectlyAbove);
  EXPECT_TRUE(window.Surface()->isOrthoProjection());

  // Values rising with wavelength, nearly flat over the measurements.
  Post(Burst(60, 512, 0.5, 10));
  ASSERT_TRUE(window.DataPresent());
  QImage image = window.SurfaceImage(kImage);
  ASSERT_FALSE(image.isNull());
  auto [left, right] = Ends(image, true, image.height() / 2);
  EXPECT_TRUE(Blue(left)) << std::hex << left;
  EXPECT_TRUE(Red(right)) << std::hex << right;

  // X inverted: red on the left.
  window.SetViewOption(1, true);
  image = window.SurfaceImage(kImage);
  std::tie(left, right) = Ends(image, true, image.height() / 2);
  EXPECT_TRUE(Red(left)) << std::hex << left;
  EXPECT_TRUE(Blue(right)) << std::hex << right;
  window.SetViewOption(1, false);

  // Transposed: wavelength along the depth, so the colour runs up and down and a row keeps one colour.
  window.SetViewOption(2, true);
  image = window.SurfaceImage(kImage);
  std::tie(left, right) = Ends(image, true, image.height() / 2);
  EXPECT_EQ(Blue(left), Blue(right));
  EXPECT_EQ(Red(left), Red(right));
  const auto [top, bottom] = Ends(image, false, image.width() / 2);
  EXPECT_NE(Blue(top), Blue(bottom)) << std::hex << top << " " << bottom;
  window.SetViewOption(2, false);

  // The selected measurement's spectrum as one black line across the surface.
  image = window.SurfaceImage(kImage);
  const int before = LongestBlackRun(image);
  window.SelectMeasurement(30);
  window.SetOverlay(true, true);
  image = window.SurfaceImage(kImage);
  EXPECT_GT(LongestBlackRun(image), std::max(before + 100, kImage.width() / 3));
  lumetra8::test::KeepPicture(image, "SPECTRUM3D_PICTURE_DIR", "surface3d.png", m_Data);
  std::tie(left, right) = Ends(image, true, image.height() / 2);
  EXPECT_TRUE(Blue(left) || Red(right));
}

// The surface's axes and the 2D charts below it label round 1-2-5 steps, whatever the values (counts
// of tens of millions gave labels like 21267551.5); the picture at the window's usual size is kept to
// be looked at.
TEST_F(Spectrum3DSurfaceTest, AxisLabelsAreRoundSteps) {
  ASSERT_FALSE(g_Xvfb.Display().empty()) << "no X display could be started";
  TfrmSpectrum3D& window = StartWindow();
  ASSERT_NE(window.Surface(), nullptr) << "no OpenGL context on " << g_Xvfb.Display();
  window.SetViewOption(3, true);  // autoscale: the axis follows the values
  Post(Burst(60, 512, 354459.19, 1.5));
  ASSERT_TRUE(window.DataPresent());
  const auto isRoundStep = [](const QStringList& labels) {
    if (labels.size() < 2) return false;
    const double step = labels[1].toDouble() - labels[0].toDouble();
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    bool oneTwoFive = false;
    for (double m : {1.0, 2.0, 5.0}) oneTwoFive |= std::fabs(mantissa - m) < 1e-6;
    for (const QString& label : labels)
      if (std::fabs(std::remainder(label.toDouble(), step)) > step * 1e-6) return false;
    return oneTwoFive;
  };
  for (QValue3DAxis* axis : {window.Surface()->axisX(), window.Surface()->axisY(), window.Surface()->axisZ()}) {
    const QStringList labels = axis->labels();
    EXPECT_TRUE(isRoundStep(labels)) << axis->title().toStdString() << ": " << labels.join(' ').toStdString();
    EXPECT_LE(labels.size(), 7) << axis->title().toStdString();
  }
  for (auto* chart : window.findChildren<QChart*>())
    for (QAbstractAxis* a : chart->axes())
      if (auto* axis = qobject_cast<QValueAxis*>(a)) {
        EXPECT_EQ(axis->tickType(), QValueAxis::TicksDynamic) << axis->titleText().toStdString();
      }
  lumetra8::test::KeepPicture(window.SurfaceImage(QSize(560, 340)), "SPECTRUM3D_PICTURE_DIR", "surface3d_labels.png",
                              m_Data);
}

// Scope minus dark below zero, without the autoscale: both 2D charts show their line inside their value
// axis, the surface stays inside its own axis (it would otherwise spill over its labels) and every
// label of a negative value keeps its minus sign; the same with values on both sides of zero. The
// pictures are kept to be looked at.
TEST_F(Spectrum3DSurfaceTest, NegativeValuesStayInsideTheChartsAndKeepTheirMinusSigns) {
  ASSERT_FALSE(g_Xvfb.Display().empty()) << "no X display could be started";
  TfrmSpectrum3D& window = StartWindow();
  ASSERT_NE(window.Surface(), nullptr) << "no OpenGL context on " << g_Xvfb.Display();
  auto* autoscale = window.findChild<QCheckBox*>("ViewOpt3");
  ASSERT_NE(autoscale, nullptr);
  window.findChild<QToolButton*>("ScopeDarkModeBtn")->click();
  const struct {
    const char* What;
    double Dark;  // under scans of 1000 + 1.5 s + p counts: 60 scans of 512 pixels
    const char* Picture;
  } cases[] = {{"all below zero", 3000, "below"}, {"on both sides of zero", 1300, "across"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const double lowest = 1000 - c.Dark, highest = 1000 + 1.5 * 59 + 511 - c.Dark;
    const auto check = [&](const std::string& when) {
      SCOPED_TRACE(when);
      ASSERT_FALSE(autoscale->isChecked());
      for (QChart* chart : {window.SpectrumChart(), window.TraceChart()}) {
        SCOPED_TRACE(chart->title().toStdString());
        const auto* y = static_cast<QValueAxis*>(chart->axes(Qt::Vertical).first());
        const auto* line = static_cast<QLineSeries*>(chart->series().first());
        ASSERT_GT(line->count(), 1);
        int inside = 0;
        for (const QPointF& p : line->points()) inside += p.y() >= y->min() && p.y() <= y->max();
        EXPECT_EQ(inside, line->count()) << "value axis " << y->min() << " .. " << y->max();
      }
      QValue3DAxis* axis = window.Surface()->axisY();
      EXPECT_LE(axis->min(), lowest);
      EXPECT_GE(axis->max(), std::min(highest, 0.0));
      const QSurfaceDataArray* array = window.Surface()->seriesList().first()->dataProxy()->array();
      ASSERT_NE(array, nullptr);
      ASSERT_FALSE(array->isEmpty());
      float low = 0, high = 0;
      bool any = false;
      for (const QSurfaceDataRow* row : *array)
        for (const QSurfaceDataItem& item : *row) {
          low = any ? std::min(low, item.y()) : item.y();
          high = any ? std::max(high, item.y()) : item.y();
          any = true;
        }
      EXPECT_GE(low, axis->min()) << "the surface leaves its axis below";
      EXPECT_LE(high, axis->max()) << "the surface leaves its axis above";
      EXPECT_LT(low, float(lowest + 1)) << "the surface is cut off at the bottom";
      QStringList labels = axis->labels();
      ASSERT_GE(labels.size(), 2) << labels.join(' ').toStdString();
      // Negative labels carry the typographic minus, which stays visible as the labels shrink.
      for (QString& label : labels) {
        EXPECT_FALSE(label.contains('-')) << label.toStdString();
        label.replace(QChar(0x2212), '-');
      }
      const double step = labels[1].toDouble() - labels[0].toDouble();
      EXPECT_GT(step, 0);
      for (qsizetype i = 0; i < labels.size(); ++i) {
        bool number = false;
        const double value = labels[i].toDouble(&number);
        ASSERT_TRUE(number) << labels[i].toStdString();
        EXPECT_NEAR(value, labels[0].toDouble() + double(i) * step, std::fabs(step) * 1e-6)
            << "labels in order: " << labels.join(' ').toStdString();
        EXPECT_GE(value, axis->min() - std::fabs(step) * 1e-6) << labels.join(' ').toStdString();
        EXPECT_LE(value, axis->max() + std::fabs(step) * 1e-6) << labels.join(' ').toStdString();
      }
      // The labels reach down to the lowest values: one below zero carries its minus sign.
      EXPECT_LT(labels[0].toDouble() - axis->min(), step) << labels.join(' ').toStdString();
      if (axis->max() < 0 || labels[0].toDouble() < 0) {
        EXPECT_TRUE(labels[0].startsWith('-')) << labels.join(' ').toStdString();
      }
      lumetra8::test::KeepPicture(window.SurfaceImage(QSize(560, 340)), "SPECTRUM3D_PICTURE_DIR",
                                  std::string("surface3d_negative_") + c.Picture + "_" + when + ".png", m_Data);
      lumetra8::test::KeepPicture(window.grab().toImage(), "SPECTRUM3D_PICTURE_DIR",
                                  std::string("window3d_negative_") + c.Picture + "_" + when + ".png", m_Data);
    };
    PlugSpectrumType burst = Burst(60, 512, 1.5, 1.0);
    burst.Dark.assign(512, c.Dark);
    // Data taken with the autoscale off; then taken with it on and switched off over the data, as the
    // user does; then the view unzoomed.
    if (autoscale->isChecked()) autoscale->click();
    Post(burst);
    ASSERT_TRUE(window.DataPresent());
    check("taken");
    autoscale->click();
    Post(burst);
    autoscale->click();
    check("autoscale_off");
    window.findChild<QAbstractButton*>("UnZoomBtn")->click();
    check("unzoomed");
  }
}

// A closed window's surface serves the next 3D window (its OpenGL context and compiled programs with
// it): emptied of the closed window's series and axes, its camera back where a new window's is, and
// drawing the new window's data. A window opened beside another has a surface of its own, which goes
// with its window when one is kept already.
TEST_F(Spectrum3DSurfaceTest, TheNextWindowTakesAClosedWindowsSurfaceEmptied) {
  ASSERT_FALSE(g_Xvfb.Display().empty()) << "no X display could be started";
  TfrmSpectrum3D& first = StartWindow();
  ASSERT_NE(first.Surface(), nullptr) << "no OpenGL context on " << g_Xvfb.Display();
  Post(Burst(60, 512, 0.5, 10));
  const QPointer<Q3DSurface> surface = first.Surface();
  const QPointer<QSurface3DSeries> closedSeries = surface->seriesList().front();
  const QPointer<QValue3DAxis> closedAxis = surface->axisX();
  Q3DCamera* camera = surface->scene()->activeCamera();
  camera->setCameraPreset(Q3DCamera::CameraPresetDirectlyAbove);
  camera->setTarget(QVector3D(0.5f, 0.2f, 0));

  ASSERT_GT(Start("Spectrum3D"), 0);
  ProcessPending();
  TfrmSpectrum3D* beside = AppWindow<TfrmSpectrum3D>("Spectrum3D", 1);
  ASSERT_NE(beside, nullptr);
  ASSERT_NE(beside->Surface(), nullptr);
  EXPECT_NE(beside->Surface(), surface.data());
  const QPointer<Q3DSurface> besideSurface = beside->Surface();
  m_Manager->CloseForm("Spectrum3D", first.FormId);
  ProcessPending();
  m_Manager->CloseForm("Spectrum3D", beside->FormId);
  ProcessPending();
  ASSERT_EQ(Host("Spectrum3D").FormCount(), 0);
  ASSERT_FALSE(surface.isNull()) << "the first closed window's surface was not kept";
  EXPECT_TRUE(besideSurface.isNull()) << "a second surface was kept";
  EXPECT_TRUE(closedSeries.isNull());
  EXPECT_TRUE(closedAxis.isNull());

  ASSERT_GT(Start("Spectrum3D"), 0);
  ProcessPending();
  TfrmSpectrum3D* next = Window();
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(next->Surface(), surface.data());
  EXPECT_EQ(surface->seriesList().size(), 3);
  EXPECT_EQ(surface->axes().size(), 3);
  EXPECT_EQ(camera->cameraPreset(), Q3DCamera::CameraPresetIsometricRight);
  EXPECT_EQ(camera->target(), QVector3D());
  camera->setCameraPreset(Q3DCamera::CameraPresetDirectlyAbove);
  Post(Burst(60, 512, 0.5, 10));
  ASSERT_TRUE(next->DataPresent());
  const QImage image = next->SurfaceImage(kImage);
  ASSERT_FALSE(image.isNull());
  const auto [left, right] = Ends(image, true, image.height() / 2);
  EXPECT_TRUE(Blue(left)) << std::hex << left;
  EXPECT_TRUE(Red(right)) << std::hex << right;
}

TEST_F(Spectrum3DSurfaceTest, TheReportAndThePngExportShowTheSurfaceAndTheGraphFolderIsKept) {
  ASSERT_FALSE(g_Xvfb.Display().empty()) << "no X display could be started";
  TfrmSpectrum3D& window = StartWindow();
  ASSERT_NE(window.Surface(), nullptr) << "no OpenGL context on " << g_Xvfb.Display();
  window.Surface()->scene()->activeCamera()->setCameraPreset(Q3DCamera::CameraPresetDirectlyAbove);
  Post(Burst(60, 512, 0.5, 10));
  const fs::path out = Settings() / "pictures";
  fs::create_directories(out);
  const auto blueToRed = [](const QImage& image, const char* what) {
    ASSERT_FALSE(image.isNull()) << what;
    const auto [left, right] = Ends(image, true, image.height() / 2);
    EXPECT_TRUE(Blue(left)) << what << " " << std::hex << left;
    EXPECT_TRUE(Red(right)) << what << " " << std::hex << right;
  };

  window.AskComment = [](QWidget*, std::string& comment) {
    comment = "surface";
    return true;
  };
  window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((out / "report.rtf").string())};
  };
  window.SaveGraphBtnClick();
  std::ifstream in(out / "report.rtf", std::ios::binary);
  const std::vector<std::string> pictures = Pictures(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_EQ(pictures.size(), 3u);
  const QImage reported = QImage::fromData(QByteArray::fromStdString(pictures[0]), "PNG");
  blueToRed(reported, "report");
  // At the report's size, not the few hundred pixels the window shows the surface at.
  const QWidget* shown = window.findChild<QWidget*>("Chart_3DContainer");
  ASSERT_NE(shown, nullptr);
  EXPECT_NE(shown->size(), TfrmSpectrum3D::kReportSurfaceSize);
  EXPECT_EQ(reported.size(), TfrmSpectrum3D::kReportSurfaceSize);

  window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((out / "surface").string())};
  };
  window.ExportGraphClick(3);
  blueToRed(QImage(QString::fromStdString((out / "surface.png").string())), "png export");
  EXPECT_TRUE(m_Messages->UserMessages().empty());

  TfrmSpectrum3D* again = Restart();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->LastFolders()[2].toStdString(), out.string());
}

}  // namespace
}  // namespace lumetra8::spectrum3d
