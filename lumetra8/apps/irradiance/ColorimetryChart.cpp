/*
 * Paints the diagram image behind a chart of three series and keeps both in step through the axes.
 * The image is computed pixel by pixel on first use and then reused; each background repaint maps
 * its corners through the current axis ranges, so a zoom changes the axes and never the image. The
 * constructor leaves the series empty: DrawSpectralLocus fills the first two and ShowPoint the
 * third. DrawSpectralLocus also fills the wavelength lists, which run parallel to the series
 * points and which the tooltips search by index.
 */
#include "apps/irradiance/ColorimetryChart.h"
#include "SharedSource/ChartAxes.h"

#include <QChart>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QScatterSeries>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include "calculations/irradiance/IrradianceCalc.h"

namespace lumetra8::irradiance {

namespace {

constexpr int kDiagramPixelsX = 400;  // 0.002 per pixel
// 0.9 over 450 rows is 0.002 per pixel too, so the picture has the same scale in x and y.
constexpr int kDiagramPixelsY = 450;
constexpr int kLocusFirst = 360;
constexpr int kLocusTurn = 504;  // the two locus series meet here
constexpr int kLocusLast = 688;
constexpr int kOutlineLast = 700;  // beyond it the locus only folds back on itself
constexpr double kEqualEnergy = 0.333;
constexpr qreal kMarkerSize = 4;

// IEC 61966-2-1: XYZ to linear sRGB, then its transfer function.
double Encode(double linear) {
  // Expects a value in 0..1: 1 gives 1.055 - 0.055 = 1, and both branches give about 0.0405 at the
  // threshold.
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// Wavelengths without a chromaticity are left out, so the outline can have fewer points than the
// range has wavelengths.
QPolygonF LocusOutline() {
  QPolygonF outline;
  for (int n = kLocusFirst; n <= kOutlineLast; ++n)
    if (const auto c = ChromaticityOf(0, n)) outline << QPointF(c->x, c->y);
  return outline;  // closed by the purple line from its last point to its first
}

QString NmText(int nm) { return QString::asprintf("%d nm", nm); }

}  // namespace

QRgb ColourOfChromaticity(double x, double y) {
  // Written as a negation so that NaN is caught along with zero and negative y, before the
  // divisions by y.
  if (!(y > 0)) return qRgb(255, 255, 255);
  const double X = x / y, Y = 1, Z = (1 - x - y) / y;
  double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
  double g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
  double b = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
  // A chromaticity outside the sRGB triangle gives a negative channel; it is cut to 0 because
  // Encode would otherwise carry it into the colour.
  r = std::max(r, 0.0);
  g = std::max(g, 0.0);
  b = std::max(b, 0.0);
  // Scaling by the largest channel gives full brightness. For x = y = 0.333 the linear values are
  // about 1.203, 0.949 and 0.912, which become 255, 230 and 226.
  const double top = std::max({r, g, b});
  // With all three channels cut to 0, the division below would be 0 / 0.
  if (!(top > 0)) return qRgb(255, 255, 255);
  const auto channel = [&](double v) { return int(std::lround(255 * Encode(v / top))); };
  return qRgb(channel(r), channel(g), channel(b));
}

const QImage& ChromaticityDiagram() {
  static const QImage image = [] {
    QImage picture(kDiagramPixelsX, kDiagramPixelsY, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const QPolygonF outline = LocusOutline();
    // Fewer than three points enclose no area, so the picture stays white.
    if (outline.size() < 3) return picture;
    for (int row = 0; row < kDiagramPixelsY; ++row) {
      // Rows run downwards while y runs upwards, and the half takes the pixel's centre: row 0 is y
      // = 0.899, row 449 is y = 0.001.
      const double y = TColorimetryChart::kDiagramHeight * (kDiagramPixelsY - row - 0.5) / kDiagramPixelsY;
      auto* line = reinterpret_cast<QRgb*>(picture.scanLine(row));
      for (int col = 0; col < kDiagramPixelsX; ++col) {
        const double x = TColorimetryChart::kDiagramWidth * (col + 0.5) / kDiagramPixelsX;
        if (outline.containsPoint(QPointF(x, y), Qt::OddEvenFill)) line[col] = ColourOfChromaticity(x, y);
      }
    }
    return picture;
  }();
  return image;
}

// The chart is handed to the view's constructor: a view made without one makes its own, and setChart
// would only release that one, never free it.
TColorimetryChart::TColorimetryChart(QWidget* parent) : QChartView(new QChart, parent) {
  setObjectName("ColorimetryChart");
  QChart* chart = this->chart();
  chart->legend()->hide();
  // The view draws the diagram under the series, so the chart's own backgrounds stay off.
  chart->setBackgroundVisible(false);
  chart->setPlotAreaBackgroundVisible(false);
  setBackgroundBrush(Qt::white);
  setRenderHint(QPainter::Antialiasing);
  // The picture behind the series moves with the axes, so the whole viewport is repainted rather
  // than only the areas the series touch.
  setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  setRubberBand(QChartView::RectangleRubberBand);

  m_X = new QValueAxis;
  m_X->setTitleText("x");
  m_Y = new QValueAxis;
  m_Y->setTitleText("y");
  // The chart takes ownership of the axes here and of the series in addSeries; the members are
  // plain pointers that must not be deleted. A series has to be in the chart before an axis can be
  // attached to it.
  chart->addAxis(m_X, Qt::AlignBottom);
  chart->addAxis(m_Y, Qt::AlignLeft);
  // The whole diagram with a tick every 0.1; a zoom keeps as many ticks at the finer round steps.
  SetAxisRange(m_X, 0, kDiagramWidth, kDiagramTicks);
  // The view opens with y up to 0.846, while undoing a zoom asks for the picture's full 0.9.
  SetAxisRange(m_Y, 0, kStartHeight, kDiagramTicks + 1);

  m_Series1 = new QScatterSeries;
  m_Series2 = new QScatterSeries;
  for (QScatterSeries* s : {m_Series1, m_Series2}) {
    s->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    s->setMarkerSize(kMarkerSize);
    s->setColor(Qt::black);
    s->setBorderColor(Qt::black);
  }
  m_Series1->setName("Series1");
  m_Series2->setName("Series2");
  m_Series3 = new QLineSeries;
  m_Series3->setName("Series3");
  QPen pen(Qt::black);
  pen.setWidth(2);
  m_Series3->setPen(pen);
  // A line through a single point draws nothing, so the markers are what shows the equal-energy
  // point when there is no valid measurement.
  m_Series3->setPointsVisible(true);
  for (QXYSeries* s : std::initializer_list<QXYSeries*>{m_Series1, m_Series2, m_Series3}) {
    chart->addSeries(s);
    s->attachAxis(m_X);
    s->attachAxis(m_Y);
  }
  const auto tip = [this](const std::vector<int>* nm, QScatterSeries* series) {
    connect(series, &QScatterSeries::hovered, this, [this, nm, series](const QPointF& point, bool state) {
      if (!state) {
        QToolTip::hideText();
        return;
      }
      // The hover signal gives coordinates and no index, so the point is looked up by equality;
      // its position in the series is also its position in the wavelength list.
      const QList<QPointF> points = series->points();
      for (qsizetype i = 0; i < points.size() && size_t(i) < nm->size(); ++i)
        if (points[i] == point) {
          QToolTip::showText(QCursor::pos(), NmText((*nm)[size_t(i)]), this);
          return;
        }
    });
  };
  tip(&m_Nm1, m_Series1);
  tip(&m_Nm2, m_Series2);
}

// Can be called repeatedly. A wavelength is stored only together with its point, which keeps list
// and series parallel even where a chromaticity is missing; with none missing, index 4 of the
// first series is 500 nm.
void TColorimetryChart::DrawSpectralLocus() {
  m_Series1->clear();
  m_Series2->clear();
  m_Nm1.clear();
  m_Nm2.clear();
  QList<QPointF> first, second;
  for (int n = kLocusTurn; n >= kLocusFirst; --n)
    if (const auto c = ChromaticityOf(0, n)) {
      first << QPointF(c->x, c->y);
      m_Nm1.push_back(n);
    }
  for (int n = kLocusTurn + 1; n <= kLocusLast; ++n)
    if (const auto c = ChromaticityOf(0, n)) {
      second << QPointF(c->x, c->y);
      m_Nm2.push_back(n);
    }
  m_Series1->replace(first);
  m_Series2->replace(second);
  viewport()->update();
}

// Draws a line from the equal-energy point to the measured one, or just the first point when the
// measurement is not valid.
void TColorimetryChart::ShowPoint(bool show, bool valid, QPointF measured) {
  m_Series3->clear();
  if (!show) return;
  QList<QPointF> points{QPointF(kEqualEnergy, kEqualEnergy)};
  if (valid) points << measured;
  m_Series3->replace(points);
}

// Widens a too narrow axis upwards from its lower end: a zoom to 0.30..0.34 asks for 0.30..0.40.
void TColorimetryChart::ColorimetryChartZoom() {
  for (QValueAxis* axis : {m_Y, m_X})
    if (axis->max() - axis->min() < kMinSpan) SetAxisRange(axis, axis->min(), axis->min() + kMinSpan);
}

void TColorimetryChart::ColorimetryChartUndoZoom() {
  SetAxisRange(m_X, 0, kDiagramWidth);
  SetAxisRange(m_Y, 0, kDiagramHeight);
}

// The right button does not reach the base class, whose own handling would zoom out by a step
// instead of restoring the full ranges. For the left button the base class must run first: it
// applies the rubber band to the axes, and only then can the span be checked.
void TColorimetryChart::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    ColorimetryChartUndoZoom();
    event->accept();
    return;
  }
  QChartView::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) ColorimetryChartZoom();
}

void TColorimetryChart::drawBackground(QPainter* painter, const QRectF& rect) {
  QChartView::drawBackground(painter, rect);
  QChart* c = chart();
  if (c == nullptr) return;
  // The image's top left corner is the largest y. When zoomed in, these corners lie outside the
  // plot area, and the clip below keeps the picture off the axis labels.
  const QPointF topLeft = c->mapToScene(c->mapToPosition(QPointF(0, kDiagramHeight)));
  const QPointF bottomRight = c->mapToScene(c->mapToPosition(QPointF(kDiagramWidth, 0)));
  painter->save();
  painter->setClipRect(c->mapRectToScene(c->plotArea()));
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF(topLeft, bottomRight), ChromaticityDiagram());
  painter->restore();
}

}  // namespace lumetra8::irradiance
