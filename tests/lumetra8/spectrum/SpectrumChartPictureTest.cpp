// The spectrum chart as drawn: in the widget's grab, the curve lies where Qt Charts maps its values and
// nowhere 10 % of the y range above; after a zoom, on the wavenumber, inverted and logarithmic axes,
// and in the saved PNG, the SVG and the PDF.

#include <gtest/gtest.h>

#include <QValueAxis>

#include <QApplication>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QProcess>
#include <QSvgRenderer>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/SharedSource/TempDir.h"
#include "atomicfile/AtomicFile.h"
#include "SharedSource/PixelMath.h"
#include "spectrum/window/ChartPictures.h"
#include "spectrum/window/SpectrumChart.h"

namespace lumetra8 {
namespace {

constexpr int32_t kRed = 0x0000FF;  // Windows colour value: red in the low byte

struct TCurveData {
  std::vector<double> X, Y;
};

// A broad peak on a baseline, in the values a scope shows; `offset` pushes part of it to 0 and below.
TCurveData Spectrum(double offset = 0) {
  TCurveData d;
  for (double nm = 300; nm <= 900; nm += 0.5) {
    d.X.push_back(nm);
    d.Y.push_back(2000 + 40000 * std::exp(-(nm - 600) * (nm - 600) / (2 * 90 * 90)) + offset);
  }
  return d;
}

TChartFrame Frame(const TCurveData& d, double xMin, double xMax, double yMin, double yMax, bool wavenumbers = false,
                  bool inverted = false) {
  TChartFrame f;
  f.HasAxes = true;
  f.InvertXAxis = inverted;
  f.Axes = {yMin, yMax, xMin, xMax, "Scope [ADC Counts]", wavenumbers ? "Wavenumber [cm-1]" : "Wavelength [nm]"};
  TFrameCurve c;
  c.Id = 0;
  c.Colour = kRed;
  c.LineWidth = 2;
  c.Title = "USB1";
  for (size_t i = 0; i < d.X.size(); ++i) {
    c.X.push_back(wavenumbers ? WavelengthToWavenumber(d.X[i]) : d.X[i]);
    c.Y.push_back(d.Y[i]);
  }
  f.Curves.push_back(c);
  return f;
}

bool IsRed(QRgb p) { return qRed(p) > 180 && qGreen(p) < 90 && qBlue(p) < 90; }

bool RedNear(const QImage& image, QPointF at, int slack) {
  for (int dy = -slack; dy <= slack; ++dy)
    for (int dx = -slack; dx <= slack; ++dx) {
      const QPoint p(int(std::lround(at.x())) + dx, int(std::lround(at.y())) + dy);
      if (image.rect().contains(p) && IsRed(image.pixel(p))) return true;
    }
  return false;
}

// The widget pixel of a stored value, by Qt Charts' own mapping.
QPointF Mapped(TSpectrumChart& chart, double x, double y) {
  QLineSeries* series = chart.CurveSeries(0);
  const QPointF inChart = chart.chart()->mapToPosition(QPointF(x, y), series);
  return chart.mapFromScene(chart.chart()->mapToScene(inChart));
}

// Checks 40 wavelengths of the visible range: the curve at its value, and nothing 10 % higher.
void CheckPicture(TSpectrumChart& chart, const QImage& image, const TCurveData& d, bool wavenumbers, double from,
                  double to, const char* what) {
  const TRange y = chart.YRange();
  const double above = 0.1 * (y.Max - y.Min);
  int checked = 0;
  for (int k = 0; k < 40; ++k) {
    const double nm = from + (to - from) * (k + 0.5) / 40;
    const size_t i = static_cast<size_t>(std::lround((nm - d.X.front()) / 0.5));
    const double x = wavenumbers ? WavelengthToWavenumber(d.X[i]) : d.X[i];
    const double value = chart.Logarithmic() ? std::max(d.Y[i], 1.0) : d.Y[i];
    const QPointF at = Mapped(chart, x, value);
    if (!chart.PlotArea().adjusted(3, 3, -3, -3).contains(at)) continue;
    ++checked;
    EXPECT_TRUE(RedNear(image, at, 2)) << what << ": no curve at " << nm << " nm (" << at.x() << "," << at.y() << ")";
    if (!chart.Logarithmic()) {
      const QPointF high = Mapped(chart, x, d.Y[i] + above);
      if (chart.PlotArea().contains(high)) {
        EXPECT_FALSE(RedNear(image, high, 0)) << what << ": curve 10 % above at " << nm << " nm";
      }
    }
  }
  EXPECT_GE(checked, 30) << what;
}

class SpectrumChartPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureQApplication();
    chart.resize(900, 560);
    chart.show();
    QApplication::processEvents();
  }
  QImage Grab() {
    QApplication::processEvents();
    return chart.grab().toImage();
  }
  // The application must exist before the chart.
  bool m_App = (test::EnsureQApplication(), true);
  TSpectrumChart chart;
};

TEST_F(SpectrumChartPicture, CurveWhereItsValuesMapInEveryAxisSetting) {
  const TCurveData d = Spectrum();
  chart.ShowFrame(Frame(d, 200, 1000, -200, 70000));
  CheckPicture(chart, Grab(), d, false, 305, 895, "plain");

  chart.SetXRange(450, 750);
  chart.SetYRange(20000, 50000);
  CheckPicture(chart, Grab(), d, false, 452, 748, "zoomed");

  chart.ShowFrame(Frame(d, WavelengthToWavenumber(950), WavelengthToWavenumber(250), -200, 70000, true));
  CheckPicture(chart, Grab(), d, true, 305, 895, "wavenumbers");

  chart.ShowFrame(Frame(d, 200, 1000, -200, 70000, false, true));
  EXPECT_TRUE(chart.Inverted());
  CheckPicture(chart, Grab(), d, false, 305, 895, "inverted");
  // Inverted: the short wavelengths are on the right.
  EXPECT_GT(Mapped(chart, 400, 2000).x(), Mapped(chart, 800, 2000).x());
}

TEST_F(SpectrumChartPicture, LogarithmicAxisDrawsValuesAtOrBelowZeroAtItsMinimum) {
  const TCurveData d = Spectrum(-3000);  // the flanks lie below 0, as in scope minus dark
  chart.ShowFrame(Frame(d, 200, 1000, 0, 70000));
  chart.SetLogarithmic(true);
  chart.SetYRange(0, 70000);
  EXPECT_EQ(chart.YRange().Min, 0) << "the range keeps its 0";
  const QImage image = Grab();
  QLineSeries* series = chart.CurveSeries(0);
  ASSERT_TRUE(series);
  EXPECT_EQ(series->count(), static_cast<int>(d.X.size())) << "every point is drawn";
  // Points above 0 lie where their values map; points at or below 0 at the axis minimum.
  int positive = 0, floor = 0;
  for (int k = 0; k < 40; ++k) {
    const size_t i = static_cast<size_t>(k) * (d.X.size() - 1) / 39;
    const bool above = d.Y[i] > 0;
    const QPointF at = above ? Mapped(chart, d.X[i], d.Y[i]) : chart.PixelOf(d.X[i], d.Y[i]);
    if (!chart.PlotArea().adjusted(-1, -1, 1, 1).contains(at)) continue;
    (above ? positive : floor)++;
    EXPECT_TRUE(RedNear(image, at, 2)) << "log axis at " << d.X[i] << " nm, value " << d.Y[i];
  }
  EXPECT_GT(positive, 20);
  EXPECT_GT(floor, 3);
}

TEST_F(SpectrumChartPicture, PngSvgAndPdfShowTheSameChart) {
  const TCurveData d = Spectrum();
  chart.ShowFrame(Frame(d, 200, 1000, -200, 70000));
  QApplication::processEvents();

  // The PNG as saved, kept in the build folder for a person to look at.
  std::string error;
  ASSERT_TRUE(SaveChartPicture(chart, TPictureFormat::Png, "spectrum.png", &error)) << error;
  QImage png("spectrum.png");
  ASSERT_FALSE(png.isNull());
  ASSERT_EQ(png.size(), chart.size());
  CheckPicture(chart, png, d, false, 305, 895, "png");

  const QByteArray svg = RenderChartPicture(chart, TPictureFormat::Svg);
  QSvgRenderer renderer(svg);
  ASSERT_TRUE(renderer.isValid());
  QImage svgImage(chart.size(), QImage::Format_ARGB32);
  svgImage.fill(Qt::white);
  {
    QPainter painter(&svgImage);
    renderer.render(&painter, QRectF(QPointF(), QSizeF(chart.size())));
  }
  CheckPicture(chart, svgImage, d, false, 305, 895, "svg");

  test::TempDir dir;
  const auto pdfFile = dir.path() / "chart.pdf";
  ASSERT_TRUE(SaveChartPicture(chart, TPictureFormat::Pdf, pdfFile, &error)) << error;
  QProcess pdftotext;
  pdftotext.start("pdftotext", {QString::fromStdString(pdfFile.string()), "-"});
  ASSERT_TRUE(pdftotext.waitForFinished(60000));
  const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
  EXPECT_TRUE(text.contains("Wavelength [nm]")) << text.toStdString();
  EXPECT_TRUE(text.contains("Scope [ADC Counts]")) << text.toStdString();
  EXPECT_TRUE(text.contains("600")) << text.toStdString();
  EXPECT_TRUE(text.contains("70000")) << text.toStdString();
}

TEST_F(SpectrumChartPicture, OwnItemsAndClicks) {
  const TCurveData d = Spectrum();
  chart.ShowFrame(Frame(d, 200, 1000, -200, 70000));
  chart.SetCursor(600);
  chart.SetBaseLine(10000);
  chart.SetVisibleSpectrum(true);
  chart.SetUvRegions(true);
  const QImage image = Grab();
  // The cursor is a black vertical line at 600 nm, halfway up the plot.
  const QPointF cursor = chart.PixelOf(600, 20000);
  bool black = false;
  for (int dx = -1; dx <= 1; ++dx) black |= qGray(image.pixel(int(cursor.x()) + dx, int(cursor.y()))) < 60;
  EXPECT_TRUE(black);
  // Inside the 500-550 nm band the background is tinted, outside the bands it is not; looked at
  // halfway between two horizontal grid lines.
  auto* left = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).value(0));
  ASSERT_NE(left, nullptr);
  const double between = left->tickAnchor() + left->tickInterval() * (std::floor(50000 / left->tickInterval()) + 0.5);
  const QRgb inBand = image.pixel(chart.PixelOf(525, between).toPoint());
  const QRgb outside = image.pixel(chart.PixelOf(900, between).toPoint());
  EXPECT_NE(inBand, outside);

  int clicks = 0;
  QObject::connect(&chart, &TSpectrumChart::RightClicked, [&] { ++clicks; });
  auto rightClick = [&](int moved) {
    const QPoint press(300, 300);
    QMouseEvent down(QEvent::MouseButtonPress, press, chart.mapToGlobal(press), Qt::RightButton, Qt::RightButton,
                     Qt::NoModifier);
    QApplication::sendEvent(chart.viewport(), &down);
    const QPoint release(300 + moved, 300);
    QMouseEvent up(QEvent::MouseButtonRelease, release, chart.mapToGlobal(release), Qt::RightButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(chart.viewport(), &up);
  };
  rightClick(9);
  EXPECT_EQ(clicks, 1);
  rightClick(10);
  EXPECT_EQ(clicks, 1);

  std::vector<int> actions;
  QObject::connect(&chart, &TSpectrumChart::MarkerClick, [&](int action, double) { actions.push_back(action); });
  for (auto mods :
       {Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier),
        Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::AltModifier), Qt::KeyboardModifiers(Qt::AltModifier)}) {
    const QPoint at(400, 300);
    QMouseEvent down(QEvent::MouseButtonPress, at, chart.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, mods);
    QApplication::sendEvent(chart.viewport(), &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, chart.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, mods);
    QApplication::sendEvent(chart.viewport(), &up);
  }
  EXPECT_EQ(actions,
            (std::vector<int>{int(TClickAction::FindPeak), int(TClickAction::FindValley), int(TClickAction::Fwhm)}));
}

}  // namespace
}  // namespace lumetra8
